/*
 * Tests CPatternLayout. The layout converts %d, %p, %t, %m, %c, %r, %a, %b, %n, %N and others,
 * with width and justification modifiers, backslash escapes and date sub-patterns. The lower-level
 * helpers ParseFormattingInfo, PadString, FormatDateTime and GetMonthName are checked directly.
 * The fixture installs a ManualClock at a fixed local time through ScopedClock and fills one
 * event, so every output is exact. Run builds a layout for one pattern and returns "<fail>" when
 * Format refuses it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "logging/log_level.h"
#include "logging/logger_utility.h"
#include "logging/pattern_layout.h"
#include "platform/clock.h"

namespace {

// 8 April 2025, 14:03:07.045 local time.
class PatternLayoutTest : public ::testing::Test {
protected:
    // m_clock is declared before m_scoped, so it is constructed before ScopedClock installs it.
    PatternLayoutTest() : m_scoped(&m_clock) {
        m_clock.SetUtcOffsetMinutes(120);
        SYSTEMTIME t{2025, 4, 2, 8, 14, 3, 7, 45};
        m_clock.SetLocal(t);
        m_event.m_strMessage = "Scanner found";
        m_event.m_strCategory = "net.havrel.Lumidex.Client";
        m_event.m_strThreadName = "5120";
        m_event.m_nLevel = LOGLEVEL_INFO;
        m_event.m_dwElapsed = 1500;
        m_event.m_strAppenderName = "Main";
        m_event.m_strAppenderClassName = "FileAppender";
    }

    // The formatted text, or "<fail:partial>" when Format refused the pattern.
    std::string Run(const char* pattern) {
        CPatternLayout layout(pattern);
        CString out;
        if (!layout.Format(m_event, out)) return "<fail>";
        return out.str();
    }

    ManualClock m_clock;
    ScopedClock m_scoped;
    CLoggingEvent m_event;
};

TEST_F(PatternLayoutTest, ApplicationPatternWorkedExample) {
    // %-5p left-justifies "INFO" to 5, %8t right-justifies "5120" to 8, and %n gives CRLF. Width
    // is only a minimum, so "NOTICE" stays whole, and FORCE's empty name becomes 5 blanks.
    EXPECT_EQ(Run("%d [%-5p][%8t] %m %n"), "2025-04-08 14:03:07,045 [INFO ][    5120] Scanner found \r\n");
    m_event.m_nLevel = LOGLEVEL_NOTICE;
    EXPECT_EQ(Run("[%-5p]"), "[NOTICE]");
    m_event.m_nLevel = LOGLEVEL_FORCE;
    EXPECT_EQ(Run("[%-5p]"), "[     ]");
}

TEST_F(PatternLayoutTest, Conversions) {
    m_event.m_nLevel = LOGLEVEL_WARN;
    m_event.m_strMessage = "disk low";
    // A default-constructed layout's pattern gives the level padded to 5, " - ", the message and
    // CRLF.
    EXPECT_EQ(Run(CPatternLayout().m_strPattern), "WARN  - disk low\r\n");
    m_event.m_strMessage = "abcdef";
    struct {
        const char* pattern;
        const char* output;
    } cases[] = {
        {"%3m", "abcdef"},
        {"%-8m|", "abcdef  |"},
        {"%+8m", "  abcdef"},
        {"%5.2m", "abcdef"},
        {"%-m|", "abcdef|"},
        {"%c{0}", ""},
        {"%c{x}", ""},
        {"%c", "net.havrel.Lumidex.Client"},
        {"%c{1}", "Client"},
        {"%c{2}", "Lumidex.Client"},
        {"%c{9}", "net.havrel.Lumidex.Client"},
        {"[%10R]", "[]"},
        {"%r", "1500"},
        {"%a/%b", "Main/FileAppender"},
        {"%p{xyz}", "WARN"},
        {"%N", "\n"},
        {"100%%", "100%"},
        {"%5% m", "abcdef"},
        {"a\\nb\\Nc\\\\d\\te", "a\r\nb\nc\\de"},
        {"%d{ABSOLUTE}|%d{absolute}", "14:03:07,045|14:03:07,045"},
        {"%d{HH:mm:ss}", "14:03:07"},
        {"%d{iso8601}", "2025-04-08 14:03:07,045"},
        {"%d{YY_MM_dd_HH_mm_ss}", "25-04-08 14:03:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.pattern), c.output) << c.pattern;
}

TEST_F(PatternLayoutTest, EnvironmentAndModuleConversions) {
    // %O and %u read COMPUTERNAME and USERNAME from the environment, and %M gives the executable's
    // name.
    setenv("COMPUTERNAME", "HOST1", 1);
    setenv("USERNAME", "jdoe", 1);
    EXPECT_EQ(Run("%O/%u"), "HOST1/jdoe");
    EXPECT_EQ(Run("%M"), std::string(GetExeFileName()));
    EXPECT_NE(Run("%M"), "[NoModuleName]");
}

TEST_F(PatternLayoutTest, MalformedPatternsFail) {
    // An unknown letter, a trailing '%', an unclosed brace or a modifier without a letter each
    // make Format fail.
    for (const char* pattern : {"%q", "abc%", "%c{1", "%5", "x%-"}) {
        EXPECT_EQ(Run(pattern), "<fail>") << pattern;
    }
}

TEST_F(PatternLayoutTest, TrailingBackslashEndsTheText) {
    // A backslash at the end of the pattern produces nothing.
    EXPECT_EQ(Run("ab\\"), "ab");
    EXPECT_EQ(Run("\\"), "");
    // The text after the pattern's end must not be taken for the escaped character.
    CString pattern("x\\n", 2);
    EXPECT_EQ(Run(pattern), "x");
}

// The clamp is 4096, since 4097 is reduced to it and 4096 is kept. Even width texts that overflow
// an int reduce to the clamp, and each value is padded at most to it.
TEST_F(PatternLayoutTest, HugeWidthsPadNoFurtherThanTheClamp) {
    m_event.m_strMessage = "abc";
    std::string pad(kMaxPatternWidth - 3, ' ');
    EXPECT_EQ(Run("%2147483647m"), pad + "abc");
    EXPECT_EQ(Run("%-99999999999m|"), "abc" + pad + "|");
    EXPECT_EQ(Run("%900000000m%900000000m"), pad + "abc" + pad + "abc");
    // A value longer than the clamp is written whole, never cut to it.
    std::string longer(kMaxPatternWidth + 500, 'x');
    m_event.m_strMessage = longer.c_str();
    EXPECT_EQ(Run("%9999m"), longer);
    CFormattingInfo info;
    // The return value counts the characters consumed, including the conversion letter.
    EXPECT_EQ(ParseFormattingInfo("4097m", info), 5);
    EXPECT_EQ(info.minWidth, kMaxPatternWidth);
    EXPECT_EQ(ParseFormattingInfo("4096m", info), 5);
    EXPECT_EQ(info.minWidth, 4096);
}

TEST_F(PatternLayoutTest, ConversionPatternParameter) {
    CPatternLayout layout;
    EXPECT_STREQ(layout.GetLayoutClassName(), "PatternLayout");
    // Only ConversionPattern is accepted, with its name matched regardless of case. There is no
    // header, and a null pattern becomes empty text.
    EXPECT_TRUE(layout.SetParam("conversionpattern", "%m"));
    EXPECT_EQ(layout.GetParam("ConversionPattern"), "%m");
    EXPECT_FALSE(layout.SetParam("Pattern", "%p"));
    EXPECT_EQ(layout.GetParam("Pattern"), "");
    CString out;
    EXPECT_FALSE(layout.GetHeader(out, "c", "n"));
    EXPECT_EQ(CPatternLayout(nullptr).m_strPattern, "");
}

// The result counts characters consumed through the letter and any closing brace. It is 0 without
// a letter or with an unclosed brace, in which case the remaining fields are not checked.
// rightJustify defaults to 1, and '-' clears it.
TEST(ParseFormattingInfo, ModifiersAndOptions) {
    struct {
        const char* text;
        int consumed;
        char conversion;
        int right;
        int width;
        const char* option;
    } cases[] = {
        {"-5p]", 3, 'p', 0, 5, ""},     {"8t]", 2, 't', 1, 8, ""},       {"+3m", 3, 'm', 1, 3, ""},
        {"5.2m", 4, 'm', 1, 5, ""},     {"-m", 2, 'm', 0, 0, ""},         {"c{1}x", 4, 'c', 1, 0, "1"},
        {"d{HH:mm}", 8, 'd', 1, 0, "HH:mm"}, {"c{1", 0, 'c', 1, 0, ""}, {"", 0, 0, 1, 0, ""},
        {"12", 0, 0, 1, 0, ""},
    };
    for (const auto& c : cases) {
        CFormattingInfo info;
        EXPECT_EQ(ParseFormattingInfo(c.text, info), c.consumed) << c.text;
        EXPECT_EQ(info.conversion, c.conversion) << c.text;
        if (c.consumed) {
            EXPECT_EQ(info.rightJustify, c.right) << c.text;
            EXPECT_EQ(info.minWidth, c.width) << c.text;
            EXPECT_EQ(info.option, c.option) << c.text;
        }
    }
    CFormattingInfo info;
    std::string longModifier(60, '0');
    // 60 leading zeros plus "7m" are consumed whole: 62 characters.
    EXPECT_EQ(ParseFormattingInfo((longModifier + "7m").c_str(), info), 62);
    EXPECT_EQ(info.conversion, 'm');
}

// Padding only adds spaces up to the width, and a width at or below the length, including a
// negative one, leaves the text unchanged.
TEST(PadString, NeverCuts) {
    EXPECT_EQ(PadString("ab", TRUE, 5), "   ab");
    EXPECT_EQ(PadString("ab", FALSE, 5), "ab   ");
    EXPECT_EQ(PadString("abcdef", TRUE, 3), "abcdef");
    EXPECT_EQ(PadString("ab", TRUE, -4), "ab");
    EXPECT_EQ(PadString("x", TRUE, 45), std::string(44, ' ') + "x");
}

// Quoted text is literal, '' gives one quote, and an unclosed quote runs to the end. One or two
// y's give a two-digit year. Counts beyond a field's natural length pad with zeros ("yyyyyy" to
// 002025, "MMMMMMM" to "00April"). hh is the 12-hour clock and a gives AM or PM.
TEST(FormatDateTime, DatePatterns) {
    SYSTEMTIME t{2025, 4, 2, 8, 14, 3, 7, 45};
    struct {
        const char* pattern;
        const char* output;
    } cases[] = {
        {"'.'yyyy-MM-dd", ".2025-04-08"},
        {"yy.MM.dd HH:mm", "25.04.08 14:03"},
        {"hh:mm a", "02:03 PM"},
        {"d MMMM yyyy", "8 April 2025"},
        {"'at' HH''mm", "at 1403"},
        {"'it''s' H", "it's 14"},
        {"yyyy--MM", "2025-04"},
        {"MMM", "Apr."},
        {"MMMMMMM", "00April"},
        {"SSS ss S", "045 07 45"},
        {"aaaa", "PM"},
        {"y", "25"},
        {"yyyyyy", "002025"},
        {"'open", "open"},
        {"dd''dd", "0808"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTimeAt(c.pattern, t), c.output) << c.pattern;

    SYSTEMTIME may{2025, 5, 0, 3, 0, 9, 0, 0};
    // "MMMM" pads the shorter "May" to four characters, and hour 0 shows as 12 AM.
    EXPECT_EQ(FormatDateTimeAt("MMMM", may), "0May");
    EXPECT_EQ(FormatDateTimeAt("MMM", may), "May.");
    EXPECT_EQ(FormatDateTimeAt("hh a", may), "12 AM");
    SYSTEMTIME noon{2025, 8, 0, 3, 12, 0, 0, 0};
    EXPECT_EQ(FormatDateTimeAt("hh a MMMM", noon), "12 PM August");
}

TEST(FormatDateTime, UsesTheInjectedClock) {
    ManualClock clock;
    ScopedClock scoped(&clock);
    clock.SetUtcOffsetMinutes(0);
    clock.SetLocal(SYSTEMTIME{2024, 12, 2, 31, 23, 59, 59, 999});
    // A null or empty pattern falls back to the default date form, read from the injected clock.
    EXPECT_EQ(FormatDateTime(nullptr), "2024-12-31 23:59:59,999");
    EXPECT_EQ(FormatDateTime(""), "2024-12-31 23:59:59,999");
}

TEST(GetMonthName, Tables) {
    const char* longNames[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
    // Months 1 to 12 index the name tables, short names end with '.', and 0 or 13 give
    // "[UnknownMonth]".
    for (int m = 1; m <= 12; ++m) EXPECT_STREQ(GetMonthName(m, TRUE), longNames[m - 1]);
    EXPECT_STREQ(GetMonthName(9, FALSE), "Sep.");
    EXPECT_STREQ(GetMonthName(0, TRUE), "[UnknownMonth]");
    EXPECT_STREQ(GetMonthName(13, FALSE), "[UnknownMonth]");
}

}  // namespace
