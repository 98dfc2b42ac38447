/*
 * Answers Windows-style locale queries from the process environment. The user's language is taken
 * from an override set by SetUserLocaleOverride, or else from LC_ALL, LC_MESSAGES or LANG, mapped
 * through a language/region table. GetLocaleInfoA picks one of two built-in tables, French for any
 * French language and English for everything else. It copies the requested date, time, day or
 * month text, following the usual size-query rules. The system defaults simply return the user's.
 */
#include "platform/locale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winerror.h"

namespace {

struct LocaleTable {
    const char* shortDate;
    const char* longDate;
    const char* timeFormat;
    const char* days[7];  // Monday first, as the item numbers run
    const char* abbrevDays[7];
    const char* months[12];
    const char* abbrevMonths[12];
};

const LocaleTable kEnglishUS = {
    "M/d/yyyy",
    "dddd, MMMM d, yyyy",
    "h:mm:ss tt",
    {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
    {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
};

const LocaleTable kFrenchFrance = {
    "dd/MM/yyyy",
    "dddd d MMMM yyyy",
    "HH:mm:ss",
    {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
    {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."},
    {"janvier", "f\xC3\xA9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xC3\xBBt", "septembre", "octobre",
     "novembre", "d\xC3\xA9" "cembre"},
    {"janv.", "f\xC3\xA9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xC3\xBBt", "sept.", "oct.", "nov.",
     "d\xC3\xA9" "c."},
};

// Zero means no override; any nonzero LCID stored here takes precedence over the environment.
std::atomic<LCID> g_override{0};

struct LanguageName {
    const char* language;
    const char* region;  // nullptr: any region
    LANGID id;
};

// Region-specific names first: the first entry that matches wins.
const LanguageName kLanguages[] = {
    {"en", "GB", 0x0809}, {"en", "AU", 0x0c09}, {"en", "CA", 0x1009}, {"en", nullptr, LANGID_ENGLISH_US},
    {"fr", "BE", 0x080c}, {"fr", "CA", 0x0c0c}, {"fr", "CH", 0x100c}, {"fr", "LU", 0x140c},
    {"fr", nullptr, LANGID_FRENCH_FRANCE},
    {"de", nullptr, 0x0407},  {"it", nullptr, 0x0410}, {"es", nullptr, 0x0c0a}, {"nl", nullptr, 0x0413},
    {"pt", "BR", 0x0416},     {"pt", nullptr, 0x0816},
};

// "fr_FR.UTF-8@euro" -> language "fr", region "FR".
LANGID LangIdFromLocaleName(const char* name) {
    std::string text = name ? name : "";
    size_t end = text.find_first_of(".@");
    if (end != std::string::npos) text.resize(end);
    std::string language = text, region;
    size_t underscore = text.find('_');
    if (underscore != std::string::npos) {
        language = text.substr(0, underscore);
        region = text.substr(underscore + 1);
    }
    for (const LanguageName& entry : kLanguages) {
        if (language != entry.language) continue;
        // A null region matches any region or none. For example, "fr_CA" hits 0x0c0c, while
        // "fr_SN" falls through to the plain French entry.
        if (entry.region && region != entry.region) continue;
        return entry.id;
    }
    // Unmatched names such as "C", "POSIX" or an empty name give US English.
    return LANGID_ENGLISH_US;
}

const char* LocaleNameFromEnvironment() {
    // The first variable with a non-empty value wins, checked in this order; an empty value counts
    // as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return nullptr;
}

const LocaleTable& TableFor(LCID locale) {
    // The two default pseudo-locales and 0 resolve through GetUserDefaultLCID, so they honour the
    // override.
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == 0) locale = GetUserDefaultLCID();
    // Only the primary language is compared, so fr-CA (0x0c0c) also gets the France table, and
    // German (0x0407) gets English.
    return PRIMARYLANGID(LANGIDFROMLCID(locale)) == LANG_FRENCH ? kFrenchFrance : kEnglishUS;
}

const char* ItemText(const LocaleTable& table, LCTYPE type) {
    switch (type) {
        case LOCALE_SSHORTDATE: return table.shortDate;
        case LOCALE_SLONGDATE: return table.longDate;
        case LOCALE_STIMEFORMAT: return table.timeFormat;
        default: break;
    }
    // The day and month items map by offset, so LOCALE_SDAYNAME1 gives days[0], which is Monday.
    if (type >= LOCALE_SDAYNAME1 && type <= LOCALE_SDAYNAME7) return table.days[type - LOCALE_SDAYNAME1];
    if (type >= LOCALE_SABBREVDAYNAME1 && type <= LOCALE_SABBREVDAYNAME7)
        return table.abbrevDays[type - LOCALE_SABBREVDAYNAME1];
    if (type >= LOCALE_SMONTHNAME1 && type <= LOCALE_SMONTHNAME12) return table.months[type - LOCALE_SMONTHNAME1];
    if (type >= LOCALE_SABBREVMONTHNAME1 && type <= LOCALE_SABBREVMONTHNAME12)
        return table.abbrevMonths[type - LOCALE_SABBREVMONTHNAME1];
    // An unknown item yields null, which GetLocaleInfoA reports as ERROR_INVALID_PARAMETER.
    return nullptr;
}

}  // namespace

LANGID GetUserDefaultLangID() {
    LCID forced = g_override.load();
    // When an override is set, only its language part is returned and the environment is never
    // read.
    if (forced) return LANGIDFROMLCID(forced);
    return LangIdFromLocaleName(LocaleNameFromEnvironment());
}

LCID GetUserDefaultLCID() { return MAKELCID(GetUserDefaultLangID(), SORT_DEFAULT); }

LANGID GetSystemDefaultLangID() { return GetUserDefaultLangID(); }

LCID GetSystemDefaultLCID() { return GetUserDefaultLCID(); }

void SetUserLocaleOverride(LCID locale) { g_override.store(locale); }

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
    const char* text = ItemText(TableFor(locale), type);
    // A null data pointer is allowed only when size is 0, which is a length query.
    if (!text || size < 0 || (size > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The count is in bytes including the terminating NUL. "M/d/yyyy" needs 9: size 0 returns 9
    // without writing, size 8 fails with ERROR_INSUFFICIENT_BUFFER, and size 9 copies. UTF-8 names
    // need more bytes than letters.
    int needed = static_cast<int>(std::strlen(text)) + 1;
    if (size == 0) return needed;
    if (needed > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text, static_cast<size_t>(needed));
    return needed;
}
