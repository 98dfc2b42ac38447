/*
 * Exercises CDateTimeValue, a calendar value with a day of week, milliseconds, a base year and a
 * name language. The tests cover its numbered format modes, locale pattern tokens, second and
 * millisecond counts, arithmetic, text parsing, comparison and local/UTC conversion. Each test
 * builds values from fields, text or counts and mostly checks them through Text. Tests that read
 * the current time or the UTC offset install a ManualClock with ScopedClock, so both stay fixed.
 * Locale tests wrap their checks in ScopedUserLocale, so the user language is known inside each
 * block.
 */
#include "foundation/datetimevalue.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/clock.h"
#include "platform/locale.h"

namespace {

std::string Text(const CDateTimeValue& v, DWORD mode = 0) { return v.Format(mode, "+").GetString(); }

// Arguments run year, month, day, hour, minute, second, millisecond; 2024-05-17 10:20:30.123 is
// the reference value for most tests.
CDateTimeValue Sample() { return CDateTimeValue(2024, 5, 17, 10, 20, 30, 123); }

}  // namespace

// One date through every mode, so a change in any mode's layout shows up as a single failing row.
TEST(DateTimeValue, FormatModesOfOneDate) {
    CDateTimeValue v = Sample();
    // Days count from 0 for Sunday, and the constructor derives the weekday from the date.
    EXPECT_EQ(v.wDayOfWeek, 5);  // a Friday
    // In modes 1 and 7, 19860 is the number of days from 1970-01-01: 54 years with 13 leap days
    // give 19723, then 121 days up to May plus 16 more. Mode 17, 49, 54 and 0xFFFFFFFF print their
    // number unsigned inside the unknown-mode text.
    struct {
        DWORD mode;
        const char* text;
    } cases[] = {
        {0, "2024/05/17 10:20:30"},
        {1, "19860+10:20:30"},
        {2, "2024/05/17"},
        {3, "17/05/2024 10:20:30"},
        {4, "05/17/2024 10:20:30"},
        {5, "17/05 10:20:30"},
        {6, "05/17 10:20:30"},
        {7, "19860+10:20"},
        {8, "Friday 17 May 2024 - 10:20:30"},
        {9, "17/05/2024 10:20"},
        {10, "20240517"},
        {11, "20240517-102030"},
        {12, "2024/05/17 10:20:30"},
        {13, "20240517102030123"},  // the value's own milliseconds
        {14, "10:20:30"},
        {15, "20240517-102030"},
        {16, "2024-05-17 10:20:30"},
        {17, "[Unknown mode(17)]"},
        {20, "2024-05-17T10:20:30Z"},
        {49, "[Unknown mode(49)]"},
        {54, "[Unknown mode(54)]"},
        {0xFFFFFFFF, "[Unknown mode(4294967295)]"},
    };
    // The mode is streamed into the failure message, so a failing row names its mode.
    for (auto& c : cases) EXPECT_EQ(Text(v, c.mode), c.text) << "mode " << c.mode;
    // GetText gives the same layout as mode 0.
    EXPECT_EQ(std::string(v.GetText()), "2024/05/17 10:20:30");
    // 1970-01-02 is one day after the default base, and the day count is not zero-padded.
    EXPECT_EQ(Text(CDateTimeValue(1970, 1, 2, 3, 4, 5, 0), 1), "1+03:04:05");
    // Mode 7 drops the seconds and uses whatever separator text it is given.
    EXPECT_EQ(std::string(CDateTimeValue(1970, 1, 2, 3, 4, 5, 0).Format(7, " days ")), "1 days 03:04");
}

// The clock advances 345 ms between the two formats, and the text stays the same. Mode 13
// therefore reads wMilliseconds, padded here from 7 to three digits.
TEST(DateTimeValue, Mode13DoesNotDependOnTheTickCount) {
    ManualClock clock;
    ScopedClock scope(&clock);
    CDateTimeValue v = Sample();
    v.wMilliseconds = 7;
    std::string first = Text(v, 13);
    clock.Advance(345);
    EXPECT_EQ(Text(v, 13), first);
    EXPECT_EQ(first, "20240517102030007");
}

// GetMonthName and GetDayName take the number, TRUE for the long name, and a language, with 0 for
// English and 1 for French.
TEST(DateTimeValue, NamesInEnglishAndFrench) {
    CDateTimeValue august(2024, 8, 1, 9, 5, 0, 0);
    EXPECT_EQ(Text(august, 8), "Thursday 1 August 2024 - 09:05:00");
    // Switching nameLanguage changes the names that mode 8 writes, but not the layout.
    august.nameLanguage = CDateTimeValue::NAMES_FRENCH;
    EXPECT_EQ(Text(august, 8), "Jeudi 1 Ao\xC3\xBBt 2024 - 09:05:00");

    // Month 0 gives an empty string in both forms, unlike month 13, which gives a placeholder.
    struct {
        int month;
        const char* shortName;
        const char* longName;
    } french[] = {
        {1, "Jan.", "Janvier"},          {2, "F\xC3\xA9v.", "F\xC3\xA9vrier"}, {3, "Mars", "Mars"},
        {8, "Ao\xC3\xBBt", "Ao\xC3\xBBt"}, {9, "Sep.", "Septembre"},           {12, "D\xC3\xA9" "c.", "D\xC3\xA9" "cembre"},
        {0, "", ""},
    };
    for (auto& c : french) {
        EXPECT_STREQ(CDateTimeValue::GetMonthName(c.month, FALSE, 1), c.shortName) << c.month;
        EXPECT_STREQ(CDateTimeValue::GetMonthName(c.month, TRUE, 1), c.longName) << c.month;
    }
    // Out-of-range numbers (month 13, day 7) give a placeholder in the chosen language, and an
    // unknown language (2 or -1) gives its own text whatever the number.
    EXPECT_STREQ(CDateTimeValue::GetMonthName(8, FALSE, 0), "Aug");
    EXPECT_STREQ(CDateTimeValue::GetMonthName(13, TRUE, 0), "[None])");
    EXPECT_STREQ(CDateTimeValue::GetMonthName(13, TRUE, 1), "[Aucun]");
    EXPECT_STREQ(CDateTimeValue::GetMonthName(1, TRUE, 2), "[No language defined]");
    EXPECT_STREQ(CDateTimeValue::GetDayName(0, FALSE, 0), "Sun");
    EXPECT_STREQ(CDateTimeValue::GetDayName(6, TRUE, 1), "Samedi");
    EXPECT_STREQ(CDateTimeValue::GetDayName(0, FALSE, 1), "Dim.");
    EXPECT_STREQ(CDateTimeValue::GetDayName(7, TRUE, 0), "[None]");
    EXPECT_STREQ(CDateTimeValue::GetDayName(7, TRUE, 1), "[Aucun]");
    EXPECT_STREQ(CDateTimeValue::GetDayName(1, TRUE, -1), "[No language defined]");
}

// Modes 50 to 53 take the short date, long date and the two date-time patterns from the user
// locale in force. English adds the 12-hour "A.M." marker, while French uses a 24-hour clock.
TEST(DateTimeValue, LocalePatternsForEnglishAndFrench) {
    CDateTimeValue v = Sample();
    {
        ScopedUserLocale english(LANGID_ENGLISH_US);
        EXPECT_EQ(Text(v, 50), "5/17/2024");
        EXPECT_EQ(Text(v, 51), "Friday, May 17, 2024");
        EXPECT_EQ(Text(v, 52), "5/17/2024 10:20:30 A.M.");
        EXPECT_EQ(Text(v, 53), "Friday, May 17, 2024 10:20:30 A.M.");
        // FormatLocalePattern also expands the abbreviated day and month tokens with locale names.
        EXPECT_EQ(std::string(v.FormatLocalePattern("ddd MMM")), "Fri May");
    }
    {
        ScopedUserLocale french(LANGID_FRENCH_FRANCE);
        EXPECT_EQ(Text(v, 50), "17/05/2024");
        EXPECT_EQ(Text(v, 51), "vendredi 17 mai 2024");
        EXPECT_EQ(Text(v, 52), "17/05/2024 10:20:30");
        EXPECT_EQ(Text(v, 53), "vendredi 17 mai 2024 10:20:30");
        // 2024-12-01 is a Sunday, which checks the French short and long day and month names side
        // by side.
        CDateTimeValue sunday(2024, 12, 1, 0, 0, 0, 0);
        EXPECT_EQ(std::string(sunday.FormatLocalePattern("ddd dddd MMM MMMM")),
                  "dim. dimanche d\xC3\xA9" "c. d\xC3\xA9" "cembre");
    }
}

// Each row changes only the year and the hour, so the 12-hour and two-digit-year rules can be
// checked at their edges.
TEST(DateTimeValue, PatternTokens) {
    CDateTimeValue v = Sample();
    struct {
        WORD year;
        WORD hour;
        const char* pattern;
        const char* text;
    } cases[] = {
        {2024, 10, "h:mm:ss tt", "10:20:30 A.M."},
        {2024, 0, "h tt|hh|H|HH", "12 A.M.|12|0|00"},
        {2024, 12, "h tt", "12 P.M."},
        {2024, 13, "hh tt", "01 P.M."},
        {2024, 23, "h", "11"},
        {2024, 10, "d/dd/M/MM", "17/17/5/05"},
        {2024, 10, "m mm s ss", "20 20 30 30"},
        {2024, 10, "S|SS|SSS", "123|123|123"},
        {2024, 10, "yy yyyy", "24 2024"},
        {1999, 10, "yy", "99"},  // the year within its century, never a wrapped negative
        {2005, 10, "yy", "05"},
        {2024, 10, "gg", "gg"},
        {2024, 10, "yyyyMMdd", "yyyyMMdd"},  // one run of letters, not a known token
        {2024, 10, "'at' HH", "'at' 10"},    // quotes are copied, the letters inside are a token
        {2024, 10, "", ""},
    };
    for (auto& c : cases) {
        // The other fields stay as in Sample, including 123 ms for the S tokens.
        CDateTimeValue t(c.year, 5, 17, c.hour, 20, 30, 123);
        EXPECT_EQ(std::string(t.FormatLocalePattern(c.pattern)), c.text) << c.pattern;
    }
    // With 7 ms, each S token pads to its own length, giving 7, 07 and 007.
    CDateTimeValue small(2024, 5, 17, 10, 20, 30, 7);
    EXPECT_EQ(std::string(small.FormatLocalePattern("S SS SSS")), "7 07 007");
    // Five M's is longer than any month token, so the run comes back unchanged.
    EXPECT_EQ(std::string(v.ExpandPatternToken("MMMMM")), "MMMMM");
}

// The limit is on one run of a repeated character, not on the whole pattern. "HH" plus 99 dots
// (101 characters) formats, while 100 y's (100 characters) are refused.
TEST(DateTimeValue, OverlongPatternRuns) {
    CDateTimeValue v = Sample();
    EXPECT_EQ(std::string(v.FormatLocalePattern(std::string(100, 'y').c_str())), "[FormatStringTooLong]");
    EXPECT_EQ(std::string(v.FormatLocalePattern(("HH" + std::string(100, '.')).c_str())), "[FormatStringTooLong]");
    EXPECT_EQ(std::string(v.FormatLocalePattern(("HH" + std::string(99, '.')).c_str())), "10" + std::string(99, '.'));
}

// SetSeconds counts from the start of the base year, 1970 by default. 365 days land exactly on
// 1971-01-01 because 1970 is not a leap year.
TEST(DateTimeValue, SecondsAndDayOfWeek) {
    CDateTimeValue v;
    ASSERT_TRUE(v.SetSeconds(86400LL * 365));
    EXPECT_EQ(Text(v), "1971/01/01 00:00:00");
    EXPECT_EQ(v.wDayOfWeek, 5);
    ASSERT_TRUE(v.SetSeconds(0));
    EXPECT_EQ(Text(v), "1970/01/01 00:00:00");
    // 1970-01-01 was a Thursday, and a zero count is what IsZero reports.
    EXPECT_EQ(v.wDayOfWeek, 4);
    EXPECT_TRUE(v.IsZero());

    CDateTimeValue sample = Sample();
    // A seconds count carries no milliseconds, so the round trip keeps the date and time but sets
    // wMilliseconds to 0.
    CDateTimeValue back(static_cast<LONGLONG>(sample.GetSeconds()));
    EXPECT_EQ(Text(back), "2024/05/17 10:20:30");
    EXPECT_EQ(back.wDayOfWeek, 5);
    EXPECT_EQ(back.wMilliseconds, 0);

    // The millisecond form keeps the 123 ms, so the whole value compares equal.
    ASSERT_TRUE(v.SetMilliseconds(sample.GetMilliseconds()));
    EXPECT_EQ(v, sample);
    // Past 2106 the count no longer fits 32 bits; it must not wrap.
    CDateTimeValue far(2200, 1, 1, 0, 0, 0, 5);
    ASSERT_TRUE(v.SetMilliseconds(far.GetMilliseconds()));
    EXPECT_EQ(v, far);
}

// Both the weekday and the seconds round trip must come out the same whatever year the count
// starts from, from year 1 to 2024.
TEST(DateTimeValue, DayOfWeekHoldsForAnyBaseYear) {
    for (WORD base : {1, 1601, 1900, 1970, 2000, 2023, 2024}) {
        CDateTimeValue v;
        v.SetBaseYear(base);
        v.SetFromText("2024/05/17 10:20:30");
        EXPECT_EQ(v.wDayOfWeek, 5) << base;
        LONGLONG seconds = v.GetSeconds();
        CDateTimeValue w;
        w.SetBaseYear(base);
        ASSERT_TRUE(w.SetSeconds(seconds)) << base;
        EXPECT_EQ(Text(w), "2024/05/17 10:20:30") << base;
        EXPECT_EQ(w.wDayOfWeek, 5) << base;
    }
    CDateTimeValue v;
    v.SetBaseYear(2000);
    // Reset moves the value to the start of the base year, here 2000-01-01.
    v.Reset();
    EXPECT_EQ(Text(v), "2000/01/01 00:00:00");
    EXPECT_EQ(v.wDayOfWeek, 6);  // a Saturday
}

TEST(DateTimeValue, DayOfWeekMatchesTheSystemCalendar) {
    // Every day over a few centuries, checked against the FILETIME calendar.
    CDateTimeValue v(1899, 12, 25, 12, 0, 0, 0);
    // Steps of 13 days cover about 7020 dates. Because 13 and 7 share no factor, every weekday
    // comes up at every point in the range.
    for (int i = 0; i < 365 * 250; i += 13) {
        FILETIME ft;
        ASSERT_TRUE(v.ToFileTime(&ft));
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        ASSERT_EQ(v.wDayOfWeek, st.wDayOfWeek) << Text(v);
        ASSERT_EQ(v.wDay, st.wDay) << Text(v);
        // Adding a plain number shifts the value by that many seconds.
        v += 13 * 86400LL;
    }
}

// Years divisible by 400 (1600, 2000) are leap years, other century years (1900, 2100) are not,
// and 2024 is a leap year because it is divisible by 4.
TEST(DateTimeValue, LeapYears) {
    struct {
        int year;
        bool leap;
    } cases[] = {{2000, true}, {2024, true}, {1900, false}, {2100, false}, {2023, false}, {1600, true}};
    for (auto& c : cases) {
        EXPECT_EQ(CDateTimeValue::IsLeapYear(c.year) != 0, c.leap) << c.year;
        EXPECT_EQ(CDateTimeValue::DaysInYear(c.year), c.leap ? 366 : 365) << c.year;
        EXPECT_EQ(CDateTimeValue::DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
    }
    CDateTimeValue march(2000, 3, 1, 0, 0, 0, 0), feb(2000, 2, 1, 0, 0, 0, 0);
    // Subtracting two values gives seconds, so February's length shows up directly.
    EXPECT_EQ(march - feb, 29 * 86400LL);
    CDateTimeValue march2100(2100, 3, 1, 0, 0, 0, 0), feb2100(2100, 2, 1, 0, 0, 0, 0);
    EXPECT_EQ(march2100 - feb2100, 28 * 86400LL);
    EXPECT_EQ(CDateTimeValue(2024, 12, 31, 0, 0, 0, 0).GetDayOfYear(), 366);
    // DaysInMonth answers 0 for months outside 1 to 12, while GetMonthLength takes the month first
    // and answers 0xFFFF.
    EXPECT_EQ(CDateTimeValue::DaysInMonth(2024, 13), 0);
    EXPECT_EQ(CDateTimeValue::DaysInMonth(2024, 0), 0);
    EXPECT_EQ(CDateTimeValue::GetMonthLength(13, 2024), 0xFFFF);
    EXPECT_EQ(CDateTimeValue::GetMonthLength(4, 2024), 30);
    LONGLONG rest = -1;
    // The day of year counts from 0. Day 59 of 2024 comes after 31 + 28 days, so it falls in
    // February with 28 days left over, which is the 29th. In 2023 the same day is 1 March with
    // remainder 0, and day 366 of 2024 runs past December, giving month 13.
    EXPECT_EQ(CDateTimeValue::MonthFromDayOfYear(59, &rest, 2024), 2);  // 29 February
    EXPECT_EQ(rest, 28);
    EXPECT_EQ(CDateTimeValue::MonthFromDayOfYear(59, &rest, 2023), 3);
    EXPECT_EQ(rest, 0);
    EXPECT_EQ(CDateTimeValue::MonthFromDayOfYear(366, &rest, 2024), 13);
    // Day count 0 is 1970-01-01, a Thursday.
    EXPECT_EQ(CDateTimeValue::DayOfWeekFromDayCount(0), 4);
}

TEST(DateTimeValue, ArithmeticAcrossMonthAndYearEnds) {
    struct {
        CDateTimeValue start;
        LONGLONG seconds;
        const char* text;
        WORD dayOfWeek;
    } cases[] = {
        {CDateTimeValue(2023, 12, 31, 23, 59, 59, 0), 1, "2024/01/01 00:00:00", 1},
        {CDateTimeValue(2024, 2, 28, 12, 0, 0, 0), 86400, "2024/02/29 12:00:00", 4},
        {CDateTimeValue(2024, 2, 29, 12, 0, 0, 0), 86400, "2024/03/01 12:00:00", 5},
        {CDateTimeValue(2023, 2, 28, 12, 0, 0, 0), 86400, "2023/03/01 12:00:00", 3},
        {CDateTimeValue(2024, 1, 31, 23, 0, 0, 0), 3600, "2024/02/01 00:00:00", 4},
        {CDateTimeValue(2024, 1, 1, 0, 0, 0, 0), -1, "2023/12/31 23:59:59", 0},
        {CDateTimeValue(2024, 3, 1, 0, 0, 0, 0), -86400, "2024/02/29 00:00:00", 4},
        {CDateTimeValue(2024, 5, 17, 0, 0, 0, 0), 366LL * 86400, "2025/05/18 00:00:00", 0},
    };
    // Each start gets 250 ms to show that shifting by whole seconds never touches milliseconds,
    // and that subtracting the same count restores the exact start.
    for (auto& c : cases) {
        CDateTimeValue start = c.start;
        start.wMilliseconds = 250;
        CDateTimeValue v = start;
        v += c.seconds;
        EXPECT_EQ(Text(v), c.text);
        EXPECT_EQ(v.wDayOfWeek, c.dayOfWeek) << c.text;
        EXPECT_EQ(v.wMilliseconds, 250) << c.text;
        v -= c.seconds;
        EXPECT_EQ(v, start) << c.text;
    }
    CDateTimeValue a = Sample(), b = Sample();
    // Adding a value adds its own count from the base, so 01:00 on 1970-01-01 adds 3600 seconds.
    b += CDateTimeValue(1970, 1, 1, 1, 0, 0, 0);  // plus one hour of seconds
    EXPECT_EQ(b - a, 3600);
    EXPECT_EQ(a - b, -3600);
    // Value plus a number, or plus another value, gives a seconds count rather than a new value.
    EXPECT_EQ(a + 60, a.GetSeconds() + 60);
    EXPECT_EQ(a + 60u, a.GetSeconds() + 60);
    EXPECT_EQ(a + a, 2 * a.GetSeconds());
}

// Each change whose result would fall before the base or past 65535-12-31 23:59:59 leaves the
// value as it was. The setters return FALSE for a negative count or one too large.
TEST(DateTimeValue, CountsOutsideTheCalendarAreRefused) {
    CDateTimeValue v(1970, 1, 1, 0, 0, 10, 0);
    v -= 20;  // would end before the base year
    EXPECT_EQ(Text(v), "1970/01/01 00:00:10");
    v -= CDateTimeValue(1970, 1, 1, 0, 1, 0, 0);
    EXPECT_EQ(Text(v), "1970/01/01 00:00:10");
    EXPECT_FALSE(v.SetSeconds(-1));
    EXPECT_FALSE(v.SetSeconds(LLONG_MAX));
    EXPECT_FALSE(v.SetMilliseconds(-5));
    v += LLONG_MAX;
    EXPECT_EQ(Text(v), "1970/01/01 00:00:10");
    EXPECT_TRUE(v.SetSeconds(CDateTimeValue(65535, 12, 31, 23, 59, 59, 0).GetSeconds()));
    EXPECT_EQ(Text(v), "65535/12/31 23:59:59");
    v += 1;
    EXPECT_EQ(Text(v), "65535/12/31 23:59:59");
    CDateTimeValue huge(static_cast<ULONGLONG>(-3));  // stays at the start of the base year
    EXPECT_EQ(Text(huge), "1970/01/01 00:00:00");
}

// Missing parts default to the first month or day and to zero time. A 'T' is accepted between date
// and time, fractional seconds are dropped, and one-digit fields are read.
TEST(DateTimeValue, ParsingText) {
    struct {
        const char* text;
        const char* expected;
        WORD dayOfWeek;
    } cases[] = {
        {"2024/05/17 10:20:30", "2024/05/17 10:20:30", 5},
        {"2024-05-17T10:20:30", "2024/05/17 10:20:30", 5},
        {"2024/05/17", "2024/05/17 00:00:00", 5},
        {"2024/05/17 10:20:30.5", "2024/05/17 10:20:30", 5},
        {"2024/05/17 10", "2024/05/17 10:00:00", 5},
        {"2024/05/17 10:20", "2024/05/17 10:20:00", 5},
        {"2024/05", "2024/05/01 00:00:00", 3},
        {"2024", "2024/01/01 00:00:00", 1},
        {"2024/13/01", "2024/13/01 00:00:00", 3},  // unchecked: reads on into the next year
        {"2024/5/7", "2024/05/07 00:00:00", 2},
        {"", "0000/01/01 00:00:00", 6},
        {"1234567890123/01/01", "52501/01/01 00:00:00", 6},  // only the first 9 digits count
    };
    for (auto& c : cases) {
        CDateTimeValue v(c.text);
        EXPECT_EQ(Text(v), c.expected) << c.text;
        EXPECT_EQ(v.wDayOfWeek, c.dayOfWeek) << c.text;
        EXPECT_EQ(v.wMilliseconds, 0) << c.text;
    }
    CDateTimeValue far;
    // SetFarFuture gives the last second of 2099.
    far.SetFarFuture();
    EXPECT_EQ(Text(far), "2099/12/31 23:59:59");
    CDateTimeValue based;
    based.SetBaseYear(2000);
    // After parsing, the base year is the parsed year (1970), so one day past it is 86400 seconds.
    EXPECT_TRUE(based.SetFromTextAtBase("1970/01/02"));
    EXPECT_EQ(based.GetBaseYear(), 1970);
    EXPECT_EQ(based.GetSeconds(), 86400);
}

// Ordering goes down to milliseconds, so a 1 ms difference orders the values.
TEST(DateTimeValue, ComparisonAndCopy) {
    CDateTimeValue a = Sample(), b = Sample();
    b.wMilliseconds = 124;
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(b >= a);
    EXPECT_TRUE(a != b);
    b.wMilliseconds = 123;
    EXPECT_TRUE(a == b);
    b.wDayOfWeek = 3;  // ignored by the ordering, not by equality
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    // Against a number, the value compares its seconds count, so a <= count and a >= count - 1
    // both hold.
    EXPECT_TRUE(a == a.GetSeconds());
    EXPECT_TRUE(a != a.GetSeconds() + 1);
    EXPECT_TRUE(a <= a.GetSeconds());
    EXPECT_TRUE(a >= a.GetSeconds() - 1);
    CDateTimeValue year(2025, 1, 1, 0, 0, 0, 0);
    EXPECT_TRUE(a < year);

    // Assignment takes the date and time from a, but keeps the target's name language and base
    // year.
    CDateTimeValue french;
    french.nameLanguage = 1;
    french.SetBaseYear(2000);
    french = a;
    EXPECT_EQ(french.nameLanguage, 1);
    EXPECT_EQ(french.GetBaseYear(), 2000);
    EXPECT_EQ(french, a);

    // A default value is not the maximum, and SetMaxValue gives 9999-12-31 23:59:59.
    CDateTimeValue max;
    EXPECT_FALSE(max.IsMaxValue());
    max.SetMaxValue();
    EXPECT_TRUE(max.IsMaxValue());
    EXPECT_EQ(Text(max), "9999/12/31 23:59:59");
}

// The injected zone is UTC+2, so 23:30 UTC on 31 December becomes 01:30 local on 1 January 2025, a
// Wednesday, and the 500 ms carry over.
TEST(DateTimeValue, LocalAndUtcWithAnInjectedZone) {
    ManualClock clock;
    clock.SetUtcOffsetMinutes(120);
    ScopedClock scope(&clock);

    CDateTimeValue v(2024, 12, 31, 23, 30, 15, 500);
    CDateTimeValue local = v.GetLocal();
    EXPECT_EQ(Text(local), "2025/01/01 01:30:15");
    EXPECT_EQ(local.wDayOfWeek, 3);
    EXPECT_EQ(local.wMilliseconds, 500);
    EXPECT_EQ(local.GetUTC(), v);
    EXPECT_TRUE(v.ToLocal());
    EXPECT_EQ(v, local);
    EXPECT_TRUE(v.ToUTC());
    EXPECT_EQ(Text(v), "2024/12/31 23:30:15");

    // A month of 13 cannot be converted: ToLocal returns FALSE and leaves the value, and GetLocal
    // returns it unchanged.
    CDateTimeValue bad("2024/13/01");
    EXPECT_FALSE(bad.ToLocal());
    EXPECT_EQ(Text(bad), "2024/13/01 00:00:00");
    EXPECT_EQ(Text(bad.GetLocal()), "2024/13/01 00:00:00");

    // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds.
    SYSTEMTIME utc{2024, 5, 5, 17, 10, 20, 30, 250};
    clock.SetUtc(utc);
    EXPECT_EQ(std::string(CDateTimeValue::FormatNowUTC(0)), "2024/05/17 10:20:30");
    EXPECT_EQ(std::string(CDateTimeValue::FormatNowLocal(0)), "2024/05/17 12:20:30");
    // The NOW constructors read the injected clock, local being two hours ahead, and keep its 250
    // ms.
    CDateTimeValue nowLocal(CDateTimeValue::NOW_LOCAL), nowUtc(CDateTimeValue::NOW_UTC);
    EXPECT_EQ(Text(nowLocal, 13), "20240517122030250");
    EXPECT_EQ(Text(nowUtc, 13), "20240517102030250");
    EXPECT_EQ(nowUtc.wDayOfWeek, 5);

    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    // With FALSE, the FILETIME is read as UTC. With TRUE, it is shifted to local time.
    EXPECT_EQ(Text(CDateTimeValue(&ft, FALSE), 13), "20240517102030250");
    EXPECT_EQ(Text(CDateTimeValue(&ft, TRUE), 13), "20240517122030250");
    FILETIME round;
    ASSERT_TRUE(CDateTimeValue(&ft, FALSE).ToFileTime(&round));
    EXPECT_EQ(FileTimeToU64(round), FileTimeToU64(ft));
    SYSTEMTIME out{};
    // ToSystemTime fills the day of week and milliseconds as well as the date.
    CDateTimeValue(&utc).ToSystemTime(&out);
    EXPECT_EQ(out.wDayOfWeek, 5);
    EXPECT_EQ(out.wMilliseconds, 250);
}
