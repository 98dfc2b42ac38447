// A calendar date and time: broken-down fields that convert to and from second counts from a base
// year, FILETIME and SYSTEMTIME, local time and UTC and text, compare and add, and print in a set
// of numbered formats, the user's locale patterns among them.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

class CDateTimeValue {
public:
    // Languages of the day and month names.
    static constexpr int NAMES_ENGLISH = 0;
    static constexpr int NAMES_FRENCH = 1;
    // The second counts for "now" taken by the count constructor.
    static constexpr LONGLONG NOW_LOCAL = -1;
    static constexpr LONGLONG NOW_UTC = -2;

    CDateTimeValue();
    CDateTimeValue(const FILETIME* fileTime, BOOL toLocal);
    explicit CDateTimeValue(const SYSTEMTIME* systemTime);
    CDateTimeValue(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds);
    explicit CDateTimeValue(const char* text);
    explicit CDateTimeValue(ULONGLONG seconds);
    // NOW_LOCAL, NOW_UTC, or a second count.
    explicit CDateTimeValue(LONGLONG secondsOrNow);
    // A copy starts like every other value: base year 1970, English names.
    CDateTimeValue(const CDateTimeValue& other);
    CDateTimeValue& operator=(const CDateTimeValue& other);

    // Setting. A count that would end before the base year or after year 65535 is refused
    // (FALSE, value unchanged).
    BOOL SetSeconds(LONGLONG seconds);
    BOOL SetMilliseconds(LONGLONG milliseconds);
    BOOL SetFromText(const char* text);
    BOOL SetFromTextAtBase(const char* text);
    BOOL SetFromFileTime(const FILETIME* fileTime, BOOL toLocal);
    void SetFromSystemTime(const SYSTEMTIME* systemTime);
    void SetNow(BOOL local = TRUE);
    void Reset();
    void SetFarFuture();
    void SetMaxValue();
    void SetBaseYear(WORD year) { baseYear = year; }
    WORD GetBaseYear() const { return baseYear; }

    // Reading and converting.
    LONGLONG GetDayCount() const;
    LONGLONG GetSeconds() const;
    LONGLONG GetMilliseconds() const;
    int GetDayOfYear() const;
    WORD YearFromDayCount(LONGLONG dayCount, LONGLONG* rest) const;
    BOOL IsZero() const { return GetSeconds() == 0; }
    BOOL IsMaxValue() const;
    void ToSystemTime(SYSTEMTIME* systemTime) const;
    BOOL ToFileTime(FILETIME* fileTime) const;
    BOOL ToLocal();
    BOOL ToUTC();
    CDateTimeValue GetLocal() const;
    CDateTimeValue GetUTC() const;
    CString GetText() const { return Format(0, "+"); }

    // Comparison: == and != compare the eight fields (day of week included); the orderings go
    // year, month, day, hour, minute, second, milliseconds. With a count: the value's seconds.
    bool operator==(const CDateTimeValue& other) const;
    bool operator!=(const CDateTimeValue& other) const { return !(*this == other); }
    bool operator<(const CDateTimeValue& other) const { return Compare(other) < 0; }
    bool operator<=(const CDateTimeValue& other) const { return Compare(other) <= 0; }
    bool operator>(const CDateTimeValue& other) const { return Compare(other) > 0; }
    bool operator>=(const CDateTimeValue& other) const { return Compare(other) >= 0; }
    bool operator==(LONGLONG seconds) const { return GetSeconds() == seconds; }
    bool operator!=(LONGLONG seconds) const { return GetSeconds() != seconds; }
    bool operator<=(LONGLONG seconds) const { return GetSeconds() <= seconds; }
    bool operator>=(LONGLONG seconds) const { return GetSeconds() >= seconds; }

    // Arithmetic in seconds. += and -= keep the milliseconds and refuse a result outside what
    // SetSeconds takes, leaving the value as it was.
    LONGLONG operator+(int seconds) const { return GetSeconds() + seconds; }
    LONGLONG operator+(unsigned seconds) const { return GetSeconds() + seconds; }
    LONGLONG operator+(LONGLONG seconds) const { return GetSeconds() + seconds; }
    LONGLONG operator+(const CDateTimeValue& other) const { return GetSeconds() + other.GetSeconds(); }
    LONGLONG operator-(const CDateTimeValue& other) const { return GetSeconds() - other.GetSeconds(); }
    CDateTimeValue& operator+=(LONGLONG seconds);
    CDateTimeValue& operator-=(LONGLONG seconds);
    CDateTimeValue& operator+=(const CDateTimeValue& other) { return *this += other.GetSeconds(); }
    CDateTimeValue& operator-=(const CDateTimeValue& other) { return *this -= other.GetSeconds(); }

    // Calendar.
    static BOOL IsLeapYear(int year);
    static int DaysInYear(int year);
    static int DaysInMonth(int year, int month);
    static WORD GetMonthLength(int month, int year);
    // Days counted from 1 January 1970.
    static int DayOfWeekFromDayCount(LONGLONG days);
    static int MonthFromDayOfYear(LONGLONG dayOfYear, LONGLONG* rest, int year);

    // Names and formatting.
    const char* GetDayName(BOOL longName) const { return GetDayName(wDayOfWeek, longName, nameLanguage); }
    const char* GetMonthName(BOOL longName) const { return GetMonthName(wMonth, longName, nameLanguage); }
    static const char* GetDayName(int dayOfWeek, BOOL longName, int language);
    static const char* GetMonthName(int month, BOOL longName, int language);
    CString Format(DWORD mode, const char* dayTimeSeparator) const;
    static CString FormatNowLocal(DWORD mode);
    static CString FormatNowUTC(DWORD mode);
    CString FormatLocalePattern(const char* pattern) const;
    CString ExpandPatternToken(const char* token) const;

    WORD baseYear = 1970;
    WORD wMilliseconds = 0;
    WORD wSecond = 0;
    WORD wMinute = 0;
    WORD wHour = 0;
    WORD wDayOfWeek = 4;
    WORD wDay = 1;
    WORD wMonth = 1;
    WORD wYear = 1970;
    int nameLanguage = NAMES_ENGLISH;

private:
    int Compare(const CDateTimeValue& other) const;
    void UpdateDayOfWeek();
    CString FormatLocale(DWORD dateItem, bool withTime) const;
    CString LocaleName(DWORD item) const;
};
