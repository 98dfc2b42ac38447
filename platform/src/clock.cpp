/*
 * Serves the Windows time calls through a swappable IClock: SetClock installs one, null reverts to
 * the real clock, and each public call reads CurrentClock at call time. RealClock reads the steady
 * and realtime clocks and the C library's local time zone. ManualClock is a mutex-guarded fake
 * whose time moves only through its setters, Advance and Sleep, and which records every Sleep.
 * FILETIMEs are 100-ns ticks since 1601-01-01 UTC held in 64 bits, and SYSTEMTIME conversions go
 * through the day-count helpers below.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/winerror.h"

namespace {

class RealClock : public IClock {
public:
    // Milliseconds from the steady clock's arbitrary start, so wall-clock changes do not move it.
    ULONGLONG TickCount64() override {
        auto d = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    ULONGLONG NowFileTime() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // tv_nsec stays below one billion, so it fits in uint32_t.
        return UnixSecondsToFileTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
    }
    LONG UtcOffsetMinutes(ULONGLONG utcFileTime) override {
        // Converts back to whole Unix seconds at 10,000,000 ticks each, truncating toward zero, to
        // ask the C library for the local time at that instant.
        time_t t = static_cast<time_t>((static_cast<int64_t>(utcFileTime) - static_cast<int64_t>(kFileTimeUnixEpoch)) /
                                       10000000);
        tm local{};
        // If localtime_r fails, the offset is 0, i.e. UTC.
        if (!localtime_r(&t, &local)) return 0;
        // tm_gmtoff is in seconds east of UTC, e.g. 3600 becomes 60 minutes.
        return static_cast<LONG>(local.tm_gmtoff / 60);
    }
    void Sleep(DWORD milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

// Null means the real clock; an installed clock must outlive every call that may read it.
std::atomic<IClock*> g_clock{nullptr};

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFrom1601(int y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls last. Worked case, 1601-01-01: y
    // becomes 1600, era 4, yoe 0, doy 306, doe 306, and 4*146097+306-719468 = -134774, so the
    // result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of year counted from March 1: March 1 gives 0, and January 1 gives (153*10+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01.
    const int64_t daysFrom1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return daysFrom1970 + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

// Inverse of DaysFrom1601: for days = 0, z = 584694, era 4, doe 306, yoe 0, mp 10, d 1 and m 1, so
// the year is 1600+1 = 1601.
void CivilFromDays1601(int64_t days, int& y, unsigned& m, unsigned& d) {
    int64_t z = days - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days within the era before dividing by 365, giving the year of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // mp 10 and 11 are January and February, which belong to the following civil year.
    y = static_cast<int>(yy + (m <= 2));
}

// 1900 is not a leap year; 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

IClock& SystemClock() {
    // Never destroyed: detached threads may still ask for the time while the process ends.
    static RealClock* clock = new RealClock;
    return *clock;
}

IClock& CurrentClock() {
    IClock* c = g_clock.load();
    return c ? *c : SystemClock();
}

void SetClock(IClock* clock) { g_clock.store(clock); }

// Starts at a fixed UTC instant set through SetUtc; the conversion ignores the wDayOfWeek field.
ManualClock::ManualClock() {
    SYSTEMTIME st{2026, 1, 4, 1, 12, 0, 0, 0};
    SetUtc(st);
}

ULONGLONG ManualClock::TickCount64() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tick;
}

ULONGLONG ManualClock::NowFileTime() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

LONG ManualClock::UtcOffsetMinutes(ULONGLONG) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offset;
}

// Does not block: it records the request and moves both the tick count and the wall time forward,
// so time passes instantly.
void ManualClock::Sleep(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.push_back(milliseconds);
    m_tick += milliseconds;
    // One millisecond is 10,000 ticks of 100 ns.
    m_now += static_cast<ULONGLONG>(milliseconds) * 10000ULL;
}

void ManualClock::SetUtc(const SYSTEMTIME& utc) {
    FILETIME ft{};
    // Invalid input makes the conversion fail and leave ft zeroed, so m_now becomes 0.
    SystemTimeToFileTime(&utc, &ft);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now = FileTimeToU64(ft);
}

void ManualClock::SetLocal(const SYSTEMTIME& local) {
    FILETIME ft{};
    SystemTimeToFileTime(&local, &ft);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Local time minus the offset (600,000,000 ticks per minute), e.g. with an offset of +60 a
    // local 13:00 is stored as 12:00 UTC.
    m_now = FileTimeToU64(ft) - static_cast<ULONGLONG>(static_cast<LONGLONG>(m_offset) * 600000000LL);
}

void ManualClock::SetUtcOffsetMinutes(LONG minutes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_now is left as is, so only the local readings shift.
    m_offset = minutes;
}

// Moves time without recording a sleep, so TotalSlept does not count it.
void ManualClock::Advance(ULONGLONG milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tick += milliseconds;
    m_now += milliseconds * 10000ULL;
}

std::vector<DWORD> ManualClock::Sleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

ULONGLONG ManualClock::TotalSlept() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    ULONGLONG total = 0;
    for (DWORD s : m_sleeps) total += s;
    return total;
}

ULONGLONG FileTimeToU64(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME U64ToFileTime(ULONGLONG v) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

ULONGLONG UnixSecondsToFileTime(int64_t seconds, uint32_t nanoseconds) {
    // Seconds at 10^7 ticks each plus the 1601-to-1970 offset, then nanoseconds truncated to
    // 100-ns units, e.g. 250 ns adds 2.
    return static_cast<ULONGLONG>(seconds * 10000000LL + static_cast<int64_t>(kFileTimeUnixEpoch)) + nanoseconds / 100;
}

// Truncated to 32 bits, so it wraps every 2^32 milliseconds.
DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock().TickCount64()); }

ULONGLONG GetTickCount64() { return CurrentClock().TickCount64(); }

void Sleep(DWORD milliseconds) { CurrentClock().Sleep(milliseconds); }

void GetSystemTimeAsFileTime(FILETIME* ft) {
    if (ft) *ft = U64ToFileTime(CurrentClock().NowFileTime());
}

void GetSystemTime(SYSTEMTIME* st) {
    if (!st) return;
    FILETIME ft = U64ToFileTime(CurrentClock().NowFileTime());
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
    if (!st) return;
    FILETIME utc = U64ToFileTime(CurrentClock().NowFileTime());
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, st);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG v = FileTimeToU64(*ft);
    // Values with the top bit set are rejected.
    if (v >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // 86,400 seconds times 10^7 ticks per second.
    const ULONGLONG perDay = 864000000000ULL;
    int64_t days = static_cast<int64_t>(v / perDay);
    ULONGLONG rest = v % perDay;
    int y;
    unsigned m, d;
    CivilFromDays1601(days, y, m, d);
    // Keeps the output within the year range that SystemTimeToFileTime accepts.
    if (y > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    // 36,000,000,000 ticks per hour; each remainder then yields minutes, seconds and milliseconds,
    // and ticks below one millisecond are dropped.
    st->wHour = static_cast<WORD>(rest / 36000000000ULL);
    rest %= 36000000000ULL;
    st->wMinute = static_cast<WORD>(rest / 600000000ULL);
    rest %= 600000000ULL;
    st->wSecond = static_cast<WORD>(rest / 10000000ULL);
    rest %= 10000000ULL;
    st->wMilliseconds = static_cast<WORD>(rest / 10000ULL);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // wDayOfWeek is not checked and plays no part in the result.
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // February 29 is accepted only in leap years.
    unsigned maxDay = kDays[st->wMonth - 1] + ((st->wMonth == 2 && IsLeap(st->wYear)) ? 1 : 0);
    if (st->wDay > maxDay) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = DaysFrom1601(st->wYear, st->wMonth, st->wDay);
    ULONGLONG v = static_cast<ULONGLONG>(days) * 864000000000ULL + st->wHour * 36000000000ULL +
                  st->wMinute * 600000000ULL + st->wSecond * 10000000ULL + st->wMilliseconds * 10000ULL;
    *ft = U64ToFileTime(v);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG v = FileTimeToU64(*utc);
    // The offset in force at that UTC instant, e.g. +120 minutes adds 72,000,000,000 ticks.
    LONGLONG offset = static_cast<LONGLONG>(CurrentClock().UtcOffsetMinutes(v)) * 600000000LL;
    *local = U64ToFileTime(static_cast<ULONGLONG>(static_cast<LONGLONG>(v) + offset));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG v = FileTimeToU64(*local);
    // The offset at the local instant read as UTC is right except within an hour of a change.
    LONGLONG offset = static_cast<LONGLONG>(CurrentClock().UtcOffsetMinutes(v)) * 600000000LL;
    *utc = U64ToFileTime(static_cast<ULONGLONG>(static_cast<LONGLONG>(v) - offset));
    return TRUE;
}
