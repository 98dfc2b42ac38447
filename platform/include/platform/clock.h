// Time: tick counts, wall-clock time as FILETIME/SYSTEMTIME, and sleeping, all through one
// replaceable clock so that tests of "after 5 seconds" or "at midnight" never wait.
#pragma once

#include <mutex>
#include <vector>

#include "platform/wintypes.h"

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual ULONGLONG TickCount64() = 0;
    // Now, in 100-nanosecond intervals since 1601-01-01 UTC.
    virtual ULONGLONG NowFileTime() = 0;
    // Minutes to add to a UTC time (given as FILETIME ticks) to get local time there.
    virtual LONG UtcOffsetMinutes(ULONGLONG utcFileTime) = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
};

// The real clock: monotonic ticks, the system time and the process's time zone.
IClock& SystemClock();
// The clock every call below goes through; SetClock(nullptr) restores the real one.
IClock& CurrentClock();
void SetClock(IClock* clock);

// A clock that only moves when told to: Sleep advances it and is recorded.
class ManualClock : public IClock {
public:
    ManualClock();
    ULONGLONG TickCount64() override;
    ULONGLONG NowFileTime() override;
    LONG UtcOffsetMinutes(ULONGLONG utcFileTime) override;
    void Sleep(DWORD milliseconds) override;

    void SetUtc(const SYSTEMTIME& utc);
    void SetLocal(const SYSTEMTIME& local);
    void SetUtcOffsetMinutes(LONG minutes);
    void Advance(ULONGLONG milliseconds);
    std::vector<DWORD> Sleeps() const;
    ULONGLONG TotalSlept() const;

private:
    mutable std::mutex m_mutex;
    ULONGLONG m_tick = 1000;
    ULONGLONG m_now = 0;
    LONG m_offset = 0;
    std::vector<DWORD> m_sleeps;
};

// Installs a clock for the life of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(IClock* clock) { SetClock(clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

ULONGLONG FileTimeToU64(const FILETIME& ft);
FILETIME U64ToFileTime(ULONGLONG v);
// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ULL;
ULONGLONG UnixSecondsToFileTime(int64_t seconds, uint32_t nanoseconds = 0);
