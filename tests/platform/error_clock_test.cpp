/*
 * Tests the per-thread last-error value and the mapping from errno to Win32 codes. It also covers
 * FormatMessageA's system texts and buffer rules, and the conversions between FILETIME and
 * SYSTEMTIME. ManualClock, installed through ScopedClock, replaces the real time source, so Sleep,
 * GetTickCount and the local-time and system-time calls advance only by the simulated amounts it
 * is given.
 */
#include "platform/clock.h"
#include "platform/winerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

TEST(LastError, IsPerThread) {
    SetLastError(5);
    std::thread t([] {
        // A new thread starts with a last error of 0, and its change does not reach the main
        // thread.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(2);
    });
    t.join();
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(LastError, ErrnoMapping) {
    struct {
        int err;
        DWORD code;
    } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EEXIST, 183}, {ENOTEMPTY, 145}, {ENOSPC, 112}, {EPIPE, 109}};
    for (auto& c : cases) EXPECT_EQ(Win32FromErrno(c.err), c.code) << c.err;
}

TEST(FormatMessage, SystemTextsEndInCrLf) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, 2, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                             nullptr);
    ASSERT_GT(n, 0u);
    // System message texts end in CRLF, and the allocated buffer is released through LocalHandle
    // and LocalFree.
    EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
    LocalFree(LocalHandle(text));

    char small[8];
    // The text does not fit into 8 bytes, so the call returns 0 with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, small, sizeof small, nullptr), 0u);
    // An unknown message id fails, and so does a lookup in a null module.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 12002, 0, small, sizeof small, nullptr), 0u);
}

TEST(Clock, FileTimeRoundTripsAcrossLeapDay) {
    // The fields go year, month, day of week, day, hour, minute, second and milliseconds; the day
    // of week is ignored on input and filled in on output.
    SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 999};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(back.wMilliseconds, 999);
    SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
    // 2023 is not a leap year, so 29 February is rejected.
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

TEST(Clock, UnixEpochMatches) {
    FILETIME ft = U64ToFileTime(kFileTimeUnixEpoch);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 4);
}

TEST(Clock, ManualClockDrivesSleepAndLocalTime) {
    ManualClock clock;
    ScopedClock use(&clock);
    clock.SetUtcOffsetMinutes(60);
    // The local time of 23:59:59.500 plus the 600 ms sleep gives 00:00:00.100 on 1 January 2027;
    // UTC is one hour behind, at 23:00:00.100 on 31 December 2026.
    clock.SetLocal(SYSTEMTIME{2026, 12, 0, 31, 23, 59, 59, 500});
    DWORD before = GetTickCount();
    Sleep(600);
    EXPECT_EQ(GetTickCount() - before, 600u);
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    EXPECT_EQ(local.wYear, 2027);
    EXPECT_EQ(local.wHour, 0);
    EXPECT_EQ(local.wMilliseconds, 100);
    EXPECT_EQ(utc.wYear, 2026);
    EXPECT_EQ(utc.wHour, 23);
    // Each Sleep call is recorded rather than actually waited.
    EXPECT_EQ(clock.Sleeps(), std::vector<DWORD>{600});
}
