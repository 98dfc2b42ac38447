/*
 * Tests the event-log emulation that sends reports as syslog datagrams to a local sink. The flow
 * is RegisterEventSourceA, then ReportEventA, then DeregisterEventSource. A ManualClock fixes the
 * timestamp in each line. Registration fails when there is no syslog socket or when a remote
 * server is named. An unknown or already released handle makes report and deregister calls fail
 * with no output.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/winerror.h"
#include "support/syslog_sink.h"

TEST(EventLog, ReportsArriveAsSyslogDatagrams) {
    SyslogSink sink;
    ManualClock clock;
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 8, 9, 5, 7, 0});
    ScopedClock scoped(&clock);

    HANDLE h = RegisterEventSourceA(nullptr, "Lumidex/DEFAULT APPENDER");
    ASSERT_NE(h, nullptr);
    LPCSTR one[] = {"\nUnable to open file appender 'x.log' (The disk is full.)"};
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    LPCSTR two[] = {"first", "second"};
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, two, nullptr));
    EXPECT_TRUE(DeregisterEventSource(h));

    auto got = sink.Drain();
    ASSERT_EQ(got.size(), 2u);
    // Spaces in the source name become underscores, and the process id follows in brackets.
    std::string tag = "Lumidex/DEFAULT_APPENDER[" + std::to_string(getpid()) + "]: ";
    // Under syslog's facility*8+severity scheme, the priority is 1*8+3 for an error and 1*8+6 for
    // information. The day is space-padded to two characters.
    EXPECT_EQ(got[0], "<11>Apr  8 09:05:07 " + tag + "\nUnable to open file appender 'x.log' (The disk is full.)");
    // Several insertion strings are joined by single spaces.
    EXPECT_EQ(got[1], "<14>Apr  8 09:05:07 " + tag + "first second");
}

TEST(EventLog, RegisteringFailsWithoutASocket) {
    SyslogSink::Absent absent;
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceA(nullptr, "Lumidex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(EventLog, RefusesRemoteServersAndUnknownHandles) {
    SyslogSink sink;
    // Only a null or "." server is accepted; any other server name fails with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "Lumidex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    int notAHandle = 0;
    LPCSTR s[] = {"x"};
    EXPECT_FALSE(ReportEventA(&notAHandle, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, s, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeregisterEventSource(&notAHandle));

    HANDLE h = RegisterEventSourceA(".", "Lumidex");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(DeregisterEventSource(h));
    // A handle is valid only once, so deregistering it a second time fails.
    EXPECT_FALSE(DeregisterEventSource(h));
    EXPECT_TRUE(sink.Drain().empty());
}
