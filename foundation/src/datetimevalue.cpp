/*
 * Holds a date and time in SYSTEMTIME-style fields and converts it to and from a count of days or
 * seconds since 1 January of the member baseYear (proleptic Gregorian), FILETIME and SYSTEMTIME
 * records, and texts. Count-based setters go through SetSeconds, which finds the year with
 * YearFromDayCount and then the month with MonthFromDayOfYear. Getters go the other way through
 * GetDayCount. Field-based setters recompute the day of week with UpdateDayOfWeek. Local and UTC
 * conversions round-trip through FILETIME with the platform's calls. Formatting is chosen by a
 * numbered mode, and the locale modes expand the user locale's date and time patterns run by run
 * through ExpandPatternToken.
 */
#include "foundation/datetimevalue.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/locale.h"

namespace {

// Indexed by wDayOfWeek, 0 being Sunday as in SYSTEMTIME.
const char* const kEnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kEnglishLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kFrenchShortDays[7] = {"Dim.", "Lun.", "Mar.", "Mer.", "Jeu.", "Ven.", "Sam."};
const char* const kFrenchLongDays[7] = {"Dimanche", "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi"};
// Entry 0 is empty so that the index equals the month number 1 to 12; GetMonthName gives "" for
// month 0.
const char* const kEnglishShortMonths[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kEnglishLongMonths[13] = {"",     "January", "February",  "March",   "April",    "May",     "June",
                                            "July", "August",  "September", "October", "November", "December"};
// The escapes are UTF-8 byte sequences. "D\xC3\xA9" "c." is split in two literals so that the hex
// escape ends before 'c', which would otherwise be read as one more hex digit.
const char* const kFrenchShortMonths[13] = {"",      "Jan.",        "F\xC3\xA9v.", "Mars", "Avr.", "Mai",
                                            "Juin",  "Juil.",       "Ao\xC3\xBBt", "Sep.", "Oct.", "Nov.",
                                            "D\xC3\xA9" "c."};
const char* const kFrenchLongMonths[13] = {"",          "Janvier", "F\xC3\xA9vrier", "Mars",    "Avril",
                                           "Mai",       "Juin",    "Juillet",        "Ao\xC3\xBBt", "Septembre",
                                           "Octobre",   "Novembre", "D\xC3\xA9" "cembre"};

constexpr LONGLONG kSecondsPerDay = 86400;
// 400 * 365 + 100 leap years - 4 skipped centuries + 1 kept one = 146097.
constexpr LONGLONG kDaysPer400Years = 146097;
constexpr int kLastYear = 65535;  // the year field is 16 bits

// Rounds toward minus infinity where C++ '/' truncates: FloorDiv(-1, 4) gives 0 from '/', then
// subtracts 1 because the remainder is non-zero and the signs differ, giving -1. DaysBeforeYear
// relies on this for year 0 and below.
LONGLONG FloorDiv(LONGLONG a, LONGLONG b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Always 0 to 6, also for negatives: Mod7(-1) = (-1 + 7) % 7 = 6.
LONGLONG Mod7(LONGLONG a) { return ((a % 7) + 7) % 7; }

// Days from 1 January of year 1 (proleptic Gregorian) to 1 January of `year`.
LONGLONG DaysBeforeYear(LONGLONG year) {
    // Example for 1970: y = 1969, giving 718685 + 492 - 19 + 4 = 719162 days.
    LONGLONG y = year - 1;
    return 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// Months past December count as whole years of months, so 2024/13/01 reads as 2025-01-01.
LONGLONG DaysBeforeMonth(int year, int month) {
    LONGLONG days = 0;
    // A month of 0 or below adds nothing, so day 1 of month 0 counts as the start of January.
    for (int m = 1; m < month && m <= 12; ++m) days += CDateTimeValue::DaysInMonth(year, m);
    return days;
}

// atol as a 32-bit Windows long: leading blanks and sign, digits, anything after ignored,
// saturating at the 32-bit limits.
long Atol32(const char* text) {
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    // Texts beyond the long long range come back from strtoll saturated and are clamped here as
    // well.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<long>(v);
}

// atol of at most the first `limit` characters of [text, text + length).
WORD ReadField(const char* text, size_t length, size_t limit) {
    // The limit must stay below 16 for the part and its NUL to fit; every caller here passes 9.
    char part[16];
    size_t n = length < limit ? length : limit;
    std::memcpy(part, text, n);
    part[n] = '\0';
    // The WORD cast keeps the low 16 bits: "-1" becomes 65535 and "70000" becomes 4464.
    return static_cast<WORD>(Atol32(part));
}

// atol stops at the first character that is not a digit, so "05 rest" reads as 5.
WORD ReadRest(const char* text) { return static_cast<WORD>(Atol32(text)); }

}  // namespace

CDateTimeValue::CDateTimeValue() = default;

CDateTimeValue::CDateTimeValue(const FILETIME* fileTime, BOOL toLocal) { SetFromFileTime(fileTime, toLocal); }

CDateTimeValue::CDateTimeValue(const SYSTEMTIME* systemTime) { SetFromSystemTime(systemTime); }

CDateTimeValue::CDateTimeValue(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                               WORD milliseconds)
    : wMilliseconds(milliseconds),
      wSecond(second),
      wMinute(minute),
      wHour(hour),
      wDay(day),
      wMonth(month),
      wYear(year) {
    UpdateDayOfWeek();
}

CDateTimeValue::CDateTimeValue(const char* text) { SetFromText(text); }

CDateTimeValue::CDateTimeValue(ULONGLONG seconds) {
    // Counts above LLONG_MAX are ignored and the value keeps its default-initialized fields.
    if (seconds <= static_cast<ULONGLONG>(LLONG_MAX)) SetSeconds(static_cast<LONGLONG>(seconds));
}

// NOW_LOCAL and NOW_UTC are sentinels. Any other value is a second count from baseYear, and
// SetSeconds ignores a negative one.
CDateTimeValue::CDateTimeValue(LONGLONG secondsOrNow) {
    if (secondsOrNow == NOW_LOCAL)
        SetNow(TRUE);
    else if (secondsOrNow == NOW_UTC)
        SetNow(FALSE);
    else
        SetSeconds(secondsOrNow);
}

CDateTimeValue::CDateTimeValue(const CDateTimeValue& other) { *this = other; }

// Copies only the date and time fields. baseYear is not copied, so a copy keeps the base its own
// initializer gives, and its counts can differ from the source's.
CDateTimeValue& CDateTimeValue::operator=(const CDateTimeValue& other) {
    wMilliseconds = other.wMilliseconds;
    wSecond = other.wSecond;
    wMinute = other.wMinute;
    wHour = other.wHour;
    wDayOfWeek = other.wDayOfWeek;
    wDay = other.wDay;
    wMonth = other.wMonth;
    wYear = other.wYear;
    return *this;
}

// Example with base 1970 on 1970-01-01: 719162 + 0 + 1 = 719163, and 719163 mod 7 = 4, Thursday.
void CDateTimeValue::UpdateDayOfWeek() {
    // 1 January of year 1 was a Monday; counting from the base year's own first day keeps the
    // week right whatever the base year is.
    wDayOfWeek = static_cast<WORD>(Mod7(DaysBeforeYear(baseYear) + GetDayCount() + 1));
}

// wMilliseconds is left as it was. Example with base 1970: 365 * 86400 + 3661 gives 1971-01-01
// 01:01:01, since 1970 has 365 days.
BOOL CDateTimeValue::SetSeconds(LONGLONG seconds) {
    if (seconds < 0) return FALSE;
    LONGLONG days = seconds / kSecondsPerDay;
    // Rejects counts reaching 1 January 65536, so the year always fits its 16-bit field. On
    // failure no field changes.
    if (days >= DaysBeforeYear(kLastYear + 1) - DaysBeforeYear(baseYear)) return FALSE;
    LONGLONG rest = seconds % kSecondsPerDay;
    LONGLONG dayOfYear = 0;
    WORD year = YearFromDayCount(days, &dayOfYear);
    LONGLONG dayOfMonth = 0;
    int month = MonthFromDayOfYear(dayOfYear, &dayOfMonth, year);
    wYear = year;
    wMonth = static_cast<WORD>(month);
    wDay = static_cast<WORD>(dayOfMonth + 1);
    wHour = static_cast<WORD>(rest / 3600);
    wMinute = static_cast<WORD>(rest / 60 % 60);
    wSecond = static_cast<WORD>(rest % 60);
    // The same formula as UpdateDayOfWeek, fed with the day count already at hand.
    wDayOfWeek = static_cast<WORD>(Mod7(DaysBeforeYear(baseYear) + days + 1));
    return TRUE;
}

// 1500 gives the time at second 1 with 500 milliseconds. A failing SetSeconds leaves the fields as
// they were.
BOOL CDateTimeValue::SetMilliseconds(LONGLONG milliseconds) {
    if (milliseconds < 0 || !SetSeconds(milliseconds / 1000)) return FALSE;
    wMilliseconds = static_cast<WORD>(milliseconds % 1000);
    return TRUE;
}

// Resets to 1970-01-01 00:00:00.000, then reads "year/month/day hour:minute:second", with '-' also
// allowed for '/' and 'T' for the blank. Milliseconds are never read, and the result is always
// TRUE. Example: "2024-03-09T13:45:02" yields 2024, 3, 9, 13, 45, 2.
BOOL CDateTimeValue::SetFromText(const char* text) {
    wYear = 1970;
    wMonth = 1;
    wDay = 1;
    wHour = wMinute = wSecond = wMilliseconds = 0;
    if (!text) {
        UpdateDayOfWeek();
        return TRUE;
    }
    // '/' and '-' never occur inside a UTF-8 multibyte sequence, so a byte search is exact.
    const char* sep = std::strchr(text, '/');
    if (!sep) sep = std::strchr(text, '-');
    WORD* fields[] = {&wMonth, &wDay, &wHour, &wMinute, &wSecond};
    // What ends each field: '/' or '-' after the month, a blank or 'T' after the day, then ':'
    // twice. The second field has no ender and takes the rest.
    const char* enders[] = {"/-", " T", ":", ":"};
    if (!sep) {
        // Without any '/' or '-', the whole text is the year: "13:45" reads as year 13.
        wYear = ReadRest(text);
    } else {
        wYear = ReadField(text, static_cast<size_t>(sep - text), 9);
        const char* p = sep + 1;
        size_t i = 0;
        for (; i < 4; ++i) {
            const char* end = std::strpbrk(p, enders[i]);
            if (!end) break;
            *fields[i] = ReadField(p, static_cast<size_t>(end - p), 9);
            p = end + 1;
        }
        *fields[i] = ReadRest(p);
    }
    UpdateDayOfWeek();
    return TRUE;
}

// Fixes the base at 1970 before parsing, so this object's counts start then.
BOOL CDateTimeValue::SetFromTextAtBase(const char* text) {
    baseYear = 1970;
    SetFromText(text);
    return TRUE;
}

BOOL CDateTimeValue::SetFromFileTime(const FILETIME* fileTime, BOOL toLocal) {
    if (!fileTime) return FALSE;
    FILETIME source = *fileTime;
    // Without toLocal, the FILETIME's own clock is kept. On any failure the fields stay unchanged.
    if (toLocal && !FileTimeToLocalFileTime(fileTime, &source)) return FALSE;
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&source, &st)) return FALSE;
    SetFromSystemTime(&st);
    return TRUE;
}

// Copies the fields unchecked, including the day of week as given. A NULL record is ignored.
void CDateTimeValue::SetFromSystemTime(const SYSTEMTIME* st) {
    if (!st) return;
    wYear = st->wYear;
    wMonth = st->wMonth;
    wDayOfWeek = st->wDayOfWeek;
    wDay = st->wDay;
    wHour = st->wHour;
    wMinute = st->wMinute;
    wSecond = st->wSecond;
    wMilliseconds = st->wMilliseconds;
}

void CDateTimeValue::SetNow(BOOL local) {
    SYSTEMTIME st{};
    if (local)
        GetLocalTime(&st);
    else
        GetSystemTime(&st);
    SetFromSystemTime(&st);
}

// Second 0 is 1 January of baseYear at 00:00:00; wMilliseconds is not reset.
void CDateTimeValue::Reset() { SetSeconds(0); }

// Goes through SetFromText, so the milliseconds end up 0.
void CDateTimeValue::SetFarFuture() { SetFromText("2099/12/31 23:59:59"); }

void CDateTimeValue::SetMaxValue() {
    wYear = 9999;
    wMonth = 12;
    wDay = 31;
    wHour = 23;
    wMinute = 59;
    wSecond = 59;
    wMilliseconds = 999;
    // The day of week is fixed at 0 rather than computed, and IsMaxValue requires it.
    // UpdateDayOfWeek gives 5 for 9999-12-31, so only values set here, or copied from one, match.
    wDayOfWeek = 0;
}

BOOL CDateTimeValue::IsMaxValue() const {
    return wYear == 9999 && wMonth == 12 && wDay == 31 && wHour == 23 && wMinute == 59 && wSecond == 59 &&
           wMilliseconds == 999 && wDayOfWeek == 0;
}

// The number of days from 1 January of baseYear; it is negative before the base. Example with base
// 1970, for 2024-03-01: 0 + 60 + 738885 - 719162 = 19783. A wDay of 0 counts as the day before the
// 1st.
LONGLONG CDateTimeValue::GetDayCount() const {
    return (static_cast<LONGLONG>(wDay) - 1) + DaysBeforeMonth(wYear, wMonth) + DaysBeforeYear(wYear) -
           DaysBeforeYear(baseYear);
}

LONGLONG CDateTimeValue::GetSeconds() const {
    // Negative for times before the base. wMilliseconds is not included.
    return GetDayCount() * kSecondsPerDay + static_cast<LONGLONG>(wHour) * 3600 + wMinute * 60 + wSecond;
}

LONGLONG CDateTimeValue::GetMilliseconds() const { return GetSeconds() * 1000 + wMilliseconds; }

// 1-based: 1 January gives 1.
int CDateTimeValue::GetDayOfYear() const { return static_cast<int>(wDay + DaysBeforeMonth(wYear, wMonth)); }

// Removes whole 400-year cycles first, then walks year by year. A negative count skips both steps
// and returns baseYear with the negative remainder in rest. Example with base 1970: 146097 + 10
// gives 2370 with 10 left.
WORD CDateTimeValue::YearFromDayCount(LONGLONG dayCount, LONGLONG* rest) const {
    LONGLONG year = baseYear;
    // Every run of 400 Gregorian years has the same length, wherever it starts.
    if (dayCount > 0) {
        LONGLONG cycles = dayCount / kDaysPer400Years;
        year += cycles * 400;
        dayCount -= cycles * kDaysPer400Years;
    }
    // The cap stops at 65535 so that the WORD cast stays exact.
    while (dayCount >= DaysInYear(static_cast<int>(year)) && year < kLastYear) {
        dayCount -= DaysInYear(static_cast<int>(year));
        ++year;
    }
    if (rest) *rest = dayCount;
    return static_cast<WORD>(year);
}

void CDateTimeValue::ToSystemTime(SYSTEMTIME* st) const {
    if (!st) return;
    st->wYear = wYear;
    st->wMonth = wMonth;
    st->wDayOfWeek = wDayOfWeek;
    st->wDay = wDay;
    st->wHour = wHour;
    st->wMinute = wMinute;
    st->wSecond = wSecond;
    st->wMilliseconds = wMilliseconds;
}

BOOL CDateTimeValue::ToFileTime(FILETIME* fileTime) const {
    SYSTEMTIME st;
    ToSystemTime(&st);
    // The platform call fails when the fields are not a valid time, for example month 13.
    return SystemTimeToFileTime(&st, fileTime);
}

// Takes the stored fields as UTC. On failure nothing changes; on success the platform's day of
// week replaces the stored one.
BOOL CDateTimeValue::ToLocal() {
    FILETIME utc, local;
    SYSTEMTIME st;
    if (!ToFileTime(&utc) || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return FALSE;
    SetFromSystemTime(&st);
    return TRUE;
}

BOOL CDateTimeValue::ToUTC() {
    FILETIME local, utc;
    SYSTEMTIME st;
    if (!ToFileTime(&local) || !LocalFileTimeToFileTime(&local, &utc) || !FileTimeToSystemTime(&utc, &st))
        return FALSE;
    SetFromSystemTime(&st);
    return TRUE;
}

// A failed conversion is not reported: the copy comes back as it was.
CDateTimeValue CDateTimeValue::GetLocal() const {
    CDateTimeValue value(*this);
    value.ToLocal();
    return value;
}

CDateTimeValue CDateTimeValue::GetUTC() const {
    CDateTimeValue value(*this);
    value.ToUTC();
    return value;
}

// Also compares wDayOfWeek, unlike Compare, so two values that differ only there are unequal yet
// Compare gives 0.
bool CDateTimeValue::operator==(const CDateTimeValue& other) const {
    return wYear == other.wYear && wMonth == other.wMonth && wDay == other.wDay && wDayOfWeek == other.wDayOfWeek &&
           wHour == other.wHour && wMinute == other.wMinute && wSecond == other.wSecond &&
           wMilliseconds == other.wMilliseconds;
}

// Compares the stored fields from year down to milliseconds without normalizing them, so
// 2024/13/01 sorts after 2024/12/31.
int CDateTimeValue::Compare(const CDateTimeValue& other) const {
    const WORD mine[] = {wYear, wMonth, wDay, wHour, wMinute, wSecond, wMilliseconds};
    const WORD theirs[] = {other.wYear,   other.wMonth,  other.wDay,          other.wHour,
                           other.wMinute, other.wSecond, other.wMilliseconds};
    for (size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i)
        if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
    return 0;
}

// Goes through second counts, so out-of-range fields come back normalized: adding 0 to 2024/13/01
// gives 2025-01-01. Milliseconds are kept. An overflow, or a result before the base or past year
// 65535, leaves the value unchanged.
CDateTimeValue& CDateTimeValue::operator+=(LONGLONG seconds) {
    LONGLONG sum;
    if (!__builtin_add_overflow(GetSeconds(), seconds, &sum)) SetSeconds(sum);
    return *this;
}

CDateTimeValue& CDateTimeValue::operator-=(LONGLONG seconds) {
    LONGLONG difference;
    if (!__builtin_sub_overflow(GetSeconds(), seconds, &difference)) SetSeconds(difference);
    return *this;
}

// 1900 is not a leap year, 2000 is.
BOOL CDateTimeValue::IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int CDateTimeValue::DaysInYear(int year) { return IsLeapYear(year) ? 366 : 365; }

// Gives 0 for a month outside 1 to 12.
int CDateTimeValue::DaysInMonth(int year, int month) {
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kLengths[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Takes its arguments in the other order than DaysInMonth, and gives 0xFFFF instead of 0 for a bad
// month.
WORD CDateTimeValue::GetMonthLength(int month, int year) {
    int days = DaysInMonth(year, month);
    return days ? static_cast<WORD>(days) : static_cast<WORD>(0xFFFF);
}

// Day 0 maps to 4, Thursday, which is 1 January 1970, whatever baseYear is.
int CDateTimeValue::DayOfWeekFromDayCount(LONGLONG days) { return static_cast<int>(Mod7(days + 4)); }

// dayOfYear and rest are 0-based. Example for 2024, day 59: 59 - 31 = 28, which is below
// February's 29, so month 2 with rest 28, that is 29 February. A day past the year's end gives
// month 13.
int CDateTimeValue::MonthFromDayOfYear(LONGLONG dayOfYear, LONGLONG* rest, int year) {
    int month = 1;
    while (month <= 12 && dayOfYear >= DaysInMonth(year, month)) {
        dayOfYear -= DaysInMonth(year, month);
        ++month;
    }
    if (rest) *rest = dayOfYear;
    return month;
}

const char* CDateTimeValue::GetDayName(int dayOfWeek, BOOL longName, int language) {
    bool valid = dayOfWeek >= 0 && dayOfWeek < 7;
    switch (language) {
        case NAMES_ENGLISH:
            if (!valid) return "[None]";
            return longName ? kEnglishLongDays[dayOfWeek] : kEnglishShortDays[dayOfWeek];
        case NAMES_FRENCH:
            if (!valid) return "[Aucun]";
            return longName ? kFrenchLongDays[dayOfWeek] : kFrenchShortDays[dayOfWeek];
        default:
            return "[No language defined]";
    }
}

// Month 0 passes the check and gives the empty table entry.
const char* CDateTimeValue::GetMonthName(int month, BOOL longName, int language) {
    bool valid = month >= 0 && month <= 12;
    switch (language) {
        case NAMES_ENGLISH:
            if (!valid) return "[None])";
            return longName ? kEnglishLongMonths[month] : kEnglishShortMonths[month];
        case NAMES_FRENCH:
            if (!valid) return "[Aucun]";
            return longName ? kFrenchLongMonths[month] : kFrenchShortMonths[month];
        default:
            return "[No language defined]";
    }
}

// Modes 1 and 7 print the day count from baseYear instead of a date, then the separator and the
// time. With base 1970, 1970-01-02 12:00:00 in mode 1 with "+" gives "1+12:00:00". Mode 20 prints
// the stored fields with a 'Z' and does not convert them.
CString CDateTimeValue::Format(DWORD mode, const char* dayTimeSeparator) const {
    const char* separator = dayTimeSeparator ? dayTimeSeparator : "";
    const int Y = wYear, M = wMonth, D = wDay, h = wHour, m = wMinute, s = wSecond;
    CString text;
    switch (mode) {
        case 0:
        case 12: text.Format("%04d/%02d/%02d %02d:%02d:%02d", Y, M, D, h, m, s); break;
        case 1: text.Format("%lld%s%02d:%02d:%02d", static_cast<long long>(GetDayCount()), separator, h, m, s); break;
        case 2: text.Format("%04d/%02d/%02d", Y, M, D); break;
        case 3: text.Format("%02d/%02d/%04d %02d:%02d:%02d", D, M, Y, h, m, s); break;
        case 4: text.Format("%02d/%02d/%04d %02d:%02d:%02d", M, D, Y, h, m, s); break;
        case 5: text.Format("%02d/%02d %02d:%02d:%02d", D, M, h, m, s); break;
        case 6: text.Format("%02d/%02d %02d:%02d:%02d", M, D, h, m, s); break;
        case 7: text.Format("%lld%s%02d:%02d", static_cast<long long>(GetDayCount()), separator, h, m); break;
        case 8:
            text.Format("%s %d %s %d - %02d:%02d:%02d", GetDayName(TRUE), D, GetMonthName(TRUE), Y, h, m, s);
            break;
        case 9: text.Format("%02d/%02d/%04d %02d:%02d", D, M, Y, h, m); break;
        case 10: text.Format("%04d%02d%02d", Y, M, D); break;
        case 11:
        case 15: text.Format("%04d%02d%02d-%02d%02d%02d", Y, M, D, h, m, s); break;
        case 13: text.Format("%04d%02d%02d%02d%02d%02d%03d", Y, M, D, h, m, s, static_cast<int>(wMilliseconds)); break;
        case 14: text.Format("%02d:%02d:%02d", h, m, s); break;
        case 16: text.Format("%04d-%02d-%02d %02d:%02d:%02d", Y, M, D, h, m, s); break;
        case 20: text.Format("%04d-%02d-%02dT%02d:%02d:%02dZ", Y, M, D, h, m, s); break;
        // Modes 50 to 53 use the user locale's short or long date pattern, and 52 and 53 add its
        // time pattern.
        case 50: text = FormatLocale(LOCALE_SSHORTDATE, false); break;
        case 51: text = FormatLocale(LOCALE_SLONGDATE, false); break;
        case 52: text = FormatLocale(LOCALE_SSHORTDATE, true); break;
        case 53: text = FormatLocale(LOCALE_SLONGDATE, true); break;
        default: text.Format("[Unknown mode(%u)]", mode); break;
    }
    return text;
}

CString CDateTimeValue::FormatNowLocal(DWORD mode) {
    CDateTimeValue now;
    now.SetNow(TRUE);
    // The "+" separator only shows in modes 1 and 7.
    return now.Format(mode, "+");
}

CString CDateTimeValue::FormatNowUTC(DWORD mode) {
    CDateTimeValue now;
    now.SetNow(FALSE);
    return now.Format(mode, "+");
}

// Builds one pattern of at most 99 characters: the date pattern, then a blank and the time pattern
// when withTime. A part that the locale call cannot supply or fit stays empty.
CString CDateTimeValue::FormatLocale(DWORD dateItem, bool withTime) const {
    constexpr int kSize = 100;
    char pattern[kSize] = "";
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, dateItem, pattern, kSize)) pattern[0] = '\0';
    if (withTime) {
        size_t length = std::strlen(pattern);
        if (length + 1 < kSize) {
            pattern[length++] = ' ';
            pattern[length] = '\0';
            if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, pattern + length,
                                kSize - static_cast<int>(length)))
                pattern[length] = '\0';
        }
    }
    return FormatLocalePattern(pattern);
}

// Splits the pattern into alternating runs of letters and non-letters. Letter runs go to
// ExpandPatternToken and other runs are copied as they are: "dd/MM/yyyy" is read as dd, /, MM, /,
// yyyy.
CString CDateTimeValue::FormatLocalePattern(const char* pattern) const {
    constexpr size_t kLongestRun = 99;
    CString result;
    if (!pattern) return result;
    const char* p = pattern;
    while (*p) {
        bool letters = std::isalpha(static_cast<unsigned char>(*p)) != 0;
        const char* end = p;
        while (*end && (std::isalpha(static_cast<unsigned char>(*end)) != 0) == letters) ++end;
        size_t length = static_cast<size_t>(end - p);
        // A single run longer than 99 characters replaces the whole result with this marker.
        if (length > kLongestRun) return CString("[FormatStringTooLong]");
        std::string run(p, length);
        if (letters)
            result += ExpandPatternToken(run.c_str());
        else
            result += run.c_str();
        p = end;
    }
    return result;
}

CString CDateTimeValue::LocaleName(DWORD item) const {
    char name[16] = "";
    // Passes 15 as the size, so names that need more than 15 bytes fail and give an empty text.
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, item, name, 15)) name[0] = '\0';
    return CString(name);
}

// Tokens are case-sensitive ("M" is the month, "m" the minute), and any other letter run, such as
// "yyy", is copied as written. The 12-hour forms map 0 to 12 and 13 to 1. "tt" gives fixed
// "A.M."/"P.M." texts rather than the locale's.
CString CDateTimeValue::ExpandPatternToken(const char* token) const {
    CString text;
    if (!token) return text;
    const std::string t = token;
    const unsigned hour12 = wHour >= 12 ? wHour - 12u : wHour;
    if (t == "d") text.Format("%u", unsigned{wDay});
    else if (t == "dd") text.Format("%02u", unsigned{wDay});
    else if (t == "ddd" || t == "dddd") {
        // A day of week beyond 6 gives an empty text.
        if (wDayOfWeek > 6) return text;
        DWORD first = t == "ddd" ? LOCALE_SABBREVDAYNAME1 : LOCALE_SDAYNAME1;
        // The locale's weeks start on Monday (1) and end on Sunday (7).
        return LocaleName(first + (wDayOfWeek == 0 ? 6u : wDayOfWeek - 1u));
    } else if (t == "M") text.Format("%u", unsigned{wMonth});
    else if (t == "MM") text.Format("%02u", unsigned{wMonth});
    else if (t == "MMM" || t == "MMMM") {
        if (wMonth < 1 || wMonth > 12) return text;
        return LocaleName((t == "MMM" ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1) + wMonth - 1u);
    } else if (t == "yy") text.Format("%02u", wYear % 100u);
    else if (t == "yyyy") text.Format("%04u", unsigned{wYear});
    else if (t == "h") text.Format("%u", hour12 == 0 ? 12u : hour12);
    else if (t == "hh") text.Format("%02u", hour12 == 0 ? 12u : hour12);
    else if (t == "H") text.Format("%u", unsigned{wHour});
    else if (t == "HH") text.Format("%02u", unsigned{wHour});
    else if (t == "m") text.Format("%u", unsigned{wMinute});
    else if (t == "mm") text.Format("%02u", unsigned{wMinute});
    else if (t == "s") text.Format("%u", unsigned{wSecond});
    else if (t == "ss") text.Format("%02u", unsigned{wSecond});
    else if (t == "S") text.Format("%u", unsigned{wMilliseconds});
    else if (t == "SS") text.Format("%02u", unsigned{wMilliseconds});
    else if (t == "SSS") text.Format("%03u", unsigned{wMilliseconds});
    else if (t == "tt") text = wHour < 12 ? "A.M." : "P.M.";
    else text = token;
    return text;
}
