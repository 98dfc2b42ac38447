/*
 * Checks the locale layer: how the user's language is chosen from LC_ALL, LC_MESSAGES and LANG,
 * how a ScopedUserLocale override takes precedence over them, what the English and French tables
 * return, and how GetLocaleInfoA reports sizes and errors. LocaleEnvironment sets the three
 * variables for one case and restores them when it goes out of scope, so each loop pass and each
 * test starts from the environment it found. Item wraps GetLocaleInfoA into a string and turns any
 * failure into a marker text, so a mismatch shows up readably in the assertion message.
 */
#include "platform/locale.h"
#include "platform/winerror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets the three locale variables for one test and puts the old values back.
class LocaleEnvironment {
public:
    // A null argument unsets the variable, while an empty string sets it to empty; the cases below
    // treat these two as different inputs.
    LocaleEnvironment(const char* all, const char* messages, const char* lang) {
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }
    // Each recorded variable goes back to how it was: one that existed gets its old text back, and
    // one that was absent is removed rather than left set to empty.
    ~LocaleEnvironment() {
        for (auto& [name, value] : m_saved) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The existence flag is kept apart from the text because an absent variable and an empty
        // one are restored differently. The old text is copied into a std::string before setenv
        // runs, since setenv may invalidate the pointer that getenv returned.
        m_saved.push_back({name, {old != nullptr, old ? old : ""}});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Each entry holds a variable name, then whether it existed and its old text.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

std::string Item(LCID locale, LCTYPE type) {
    char buffer[64];
    // 64 bytes holds every item these tests ask for. On failure the helper returns "<failed>", so
    // the buffer is never read when the call did not fill it.
    return GetLocaleInfoA(locale, type, buffer, sizeof buffer) ? buffer : "<failed>";
}

}  // namespace

TEST(Locale, UserLanguageFromEnvironment) {
    // Each case gives the three variables (null meaning unset) and the language expected. Together
    // the cases fix the order: a non-empty LC_ALL comes first, then LC_MESSAGES, then LANG. A
    // codeset or @modifier suffix is ignored and a bare "fr" is enough. "C", "POSIX", an unknown
    // locale and an empty environment all give the same result.
    struct {
        const char* all;
        const char* messages;
        const char* lang;
        LANGID expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "fr_FR.UTF-8", 0x040c},
        {"", "", "fr_FR.UTF-8", 0x040c},             // empty variables do not count
        {"C", nullptr, "fr_FR.UTF-8", 0x0409},        // LC_ALL wins
        {nullptr, "fr_CA.UTF-8", "en_US.UTF-8", 0x0c0c},  // then LC_MESSAGES
        {nullptr, nullptr, "fr", 0x040c},
        {nullptr, nullptr, "fr_FR@euro", 0x040c},
        {nullptr, nullptr, "en_GB.UTF-8", 0x0809},
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, "xx_YY", 0x0409},
    };
    for (auto& c : cases) {
        // env lives only for this pass, so its destructor restores the environment before the next
        // case sets its own values.
        LocaleEnvironment env(c.all, c.messages, c.lang);
        EXPECT_EQ(GetUserDefaultLangID(), c.expected) << (c.lang ? c.lang : "(unset)");
        // The LCID is expected to be the same number as the LANGID.
        EXPECT_EQ(GetUserDefaultLCID(), static_cast<LCID>(c.expected));
    }
}

TEST(Locale, OverrideWinsOverEnvironment) {
    // LANG is English, so the French override is visible while it lasts, and the English formats
    // show that it has ended.
    LocaleEnvironment env(nullptr, nullptr, "en_US.UTF-8");
    {
        // The override lasts until the closing brace; the checks after that brace show it is
        // undone there.
        ScopedUserLocale french(LANGID_FRENCH_FRANCE);
        EXPECT_EQ(GetUserDefaultLangID(), LANGID_FRENCH_FRANCE);
        // LOCALE_USER_DEFAULT follows the override too, not just GetUserDefaultLangID.
        EXPECT_EQ(Item(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), "dd/MM/yyyy");
    }
    EXPECT_EQ(GetUserDefaultLangID(), LANGID_ENGLISH_US);
    EXPECT_EQ(Item(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), "M/d/yyyy");
}

TEST(Locale, TablesOfBothLanguages) {
    EXPECT_EQ(Item(LANGID_ENGLISH_US, LOCALE_SLONGDATE), "dddd, MMMM d, yyyy");
    EXPECT_EQ(Item(LANGID_ENGLISH_US, LOCALE_STIMEFORMAT), "h:mm:ss tt");
    EXPECT_EQ(Item(LANGID_ENGLISH_US, LOCALE_SDAYNAME1), "Monday");
    EXPECT_EQ(Item(LANGID_ENGLISH_US, LOCALE_SABBREVDAYNAME7), "Sun");
    // LOCALE_SMONTHNAME1 + 7 gives the eighth month's name, so the month constants must run in
    // sequence.
    EXPECT_EQ(Item(LANGID_ENGLISH_US, LOCALE_SMONTHNAME1 + 7), "August");
    EXPECT_EQ(Item(LANGID_ENGLISH_US, LOCALE_SABBREVMONTHNAME12), "Dec");
    EXPECT_EQ(Item(LANGID_FRENCH_FRANCE, LOCALE_SLONGDATE), "dddd d MMMM yyyy");
    EXPECT_EQ(Item(LANGID_FRENCH_FRANCE, LOCALE_STIMEFORMAT), "HH:mm:ss");
    EXPECT_EQ(Item(LANGID_FRENCH_FRANCE, LOCALE_SDAYNAME7), "dimanche");
    // The expected French names are given as UTF-8 byte escapes, so the check does not depend on
    // how this file is encoded.
    EXPECT_EQ(Item(LANGID_FRENCH_FRANCE, LOCALE_SMONTHNAME1 + 1), "f\xC3\xA9vrier");
    EXPECT_EQ(Item(LANGID_FRENCH_FRANCE, LOCALE_SABBREVMONTHNAME1 + 7), "ao\xC3\xBBt");
    // Every French locale reads the French table; every other one the English table.
    EXPECT_EQ(Item(0x0c0c, LOCALE_SMONTHNAME1), "janvier");
    // 0x0407 is the code the environment test expects for de_DE; as a language other than French,
    // it reads the English table.
    EXPECT_EQ(Item(0x0407, LOCALE_SMONTHNAME1), "January");
}

TEST(Locale, BufferProtocol) {
    // A null buffer with size 0 asks for the needed size, which counts the terminating NUL: 9
    // letters + 1 = 10.
    EXPECT_EQ(GetLocaleInfoA(LANGID_ENGLISH_US, LOCALE_SDAYNAME1 + 2, nullptr, 0), 10);  // "Wednesday" + NUL
    char small[9] = "xxxxxxxx";
    // Clearing the error first means the check that follows sees an error set by this call and not
    // one left over from earlier.
    SetLastError(0);
    // A 9-byte buffer is one byte short, so the call fails and returns 0 instead of cutting the
    // text.
    EXPECT_EQ(GetLocaleInfoA(LANGID_ENGLISH_US, LOCALE_SDAYNAME1 + 2, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char exact[10];
    // A buffer of exactly the needed size succeeds and returns the same count, NUL included.
    EXPECT_EQ(GetLocaleInfoA(LANGID_ENGLISH_US, LOCALE_SDAYNAME1 + 2, exact, sizeof exact), 10);
    EXPECT_STREQ(exact, "Wednesday");
    // An LCTYPE that is not in the tables fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLocaleInfoA(LANGID_ENGLISH_US, 0x7777, exact, sizeof exact), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A null buffer only counts as a size query when the size is 0; with size 10 it is rejected.
    EXPECT_EQ(GetLocaleInfoA(LANGID_ENGLISH_US, LOCALE_SDAYNAME1 + 2, nullptr, 10), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
