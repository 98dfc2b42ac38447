/*
 * Tests the console-like appenders (console, slow-resource, Win32 debug and null) and the factory
 * that makes appenders by class name. RunThrough drives each appender through Start, Append and
 * Stop while gtest captures standard output and error, so one expected string can check header,
 * records and footer together. MarkLayout tags each of these so their order is visible, and it
 * refuses one message so the tests can see how an appender reports a record it cannot format. A
 * ManualClock installed through ScopedClock records the slow appender's pauses instead of waiting
 * them out.
 */
#include "logging/console_appender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/debug_appender.h"
#include "logging/log_factory.h"
#include "platform/clock.h"
#include "test_events.h"

namespace {

class MarkLayout : public CLayoutSkeleton {
public:
    BOOL GetHeader(CString& out, const char*, const char* appender) override {
        out = CString("[head ") + appender + "]\n";
        return TRUE;
    }
    BOOL GetFooter(CString& out, const char*, const char*) override {
        out = "[foot]\n";
        return TRUE;
    }
    // Returning FALSE for "unformattable" is the only way these tests make a layout fail.
    BOOL Format(const CLoggingEvent& event, CString& out) override {
        if (event.m_strMessage == "unformattable") return FALSE;
        out = "<" + event.m_strMessage + ">\n";
        return TRUE;
    }
};

// Opens, appends each message and closes, capturing what reaches standard output and error.
struct Captured {
    std::string out;
    std::string err;
    std::vector<BOOL> results;
};

// Both streams are captured before Start so the header is included; the errors from Start and Stop
// are discarded, and each Append result is kept in event order.
Captured RunThrough(CAppenderSkeleton& appender, const std::vector<CLoggingEvent>& events) {
    Captured run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CString error;
    appender.Start(error);
    for (const CLoggingEvent& e : events) run.results.push_back(appender.Append(e));
    appender.Stop(error);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

}  // namespace

TEST(ConsoleAppenders, WriteTheirRecordsWithHeaderAndFooterToTheirStream) {
    MarkLayout layout;
    CConsoleAppender console("con", LOGLEVEL_ALL);
    CSlowResAppender slow("slow", LOGLEVEL_ALL);
    CWin32DebugAppender debug("dbg", LOGLEVEL_ALL);
    // The raw record is expected as "raw\n" without angle brackets, so a raw-level event reaches
    // the stream without going through the layout's Format.
    const std::vector<CLoggingEvent> events = {Event("one"), Event("raw\n", LOGLEVEL_RAW), Event("unformattable")};
    struct Case {
        CAppenderSkeleton* appender;
        bool toStderr;
        std::vector<BOOL> results;  // the slow appender takes a record it cannot format as done
    } cases[] = {
        {&console, false, {TRUE, TRUE, FALSE}},
        {&slow, false, {TRUE, TRUE, TRUE}},
        {&debug, true, {TRUE, TRUE, FALSE}},
    };
    // Installed before any appender runs, so the slow appender's pauses only land in the clock's
    // list.
    ManualClock clock;
    ScopedClock scoped(&clock);
    for (Case& c : cases) {
        SCOPED_TRACE(c.appender->GetAppenderClassName());
        // The layout is declared before the appenders, so it outlives every pointer to it.
        c.appender->m_pLayout = &layout;
        Captured run = RunThrough(*c.appender, events);
        // In every case "unformattable" leaves nothing in the output, even where the slow appender
        // reports it as done.
        const std::string expected = "[head " + c.appender->m_strName.str() + "]\n<one>\nraw\n[foot]\n";
        // Output goes to the expected stream only, and the other stream must stay empty.
        EXPECT_EQ(c.toStderr ? run.err : run.out, expected);
        EXPECT_EQ(c.toStderr ? run.out : run.err, "");
        EXPECT_EQ(run.results, c.results);
    }
}

// Without Start, every appender refuses normal and raw records alike, writes nothing and does not
// pause.
TEST(ConsoleAppenders, NothingIsWrittenBeforeOpen) {
    CConsoleAppender console("con", LOGLEVEL_ALL);
    CSlowResAppender slow("slow", LOGLEVEL_ALL);
    CWin32DebugAppender debug("dbg", LOGLEVEL_ALL);
    CNullAppender null("null", LOGLEVEL_ALL);
    ManualClock clock;
    ScopedClock scoped(&clock);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (CAppenderSkeleton* a : std::vector<CAppenderSkeleton*>{&console, &slow, &debug, &null}) {
        EXPECT_FALSE(a->Append(Event("x"))) << a->GetAppenderClassName();
        EXPECT_FALSE(a->Append(Event("x", LOGLEVEL_RAW))) << a->GetAppenderClassName();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(clock.Sleeps().empty());
}

// Each record is held for its time-out in two halves using integer division: 100 gives 50 and 50,
// and 101 also gives 50 and 50. A time-out of 1 gives halves of 0, and no sleep is recorded for
// it. Two records therefore give four sleeps or none.
TEST(SlowResAppender, HoldsEachRecordForItsTimeOutInTwoHalves) {
    struct Case {
        const char* timeOut;
        std::vector<DWORD> sleeps;  // for two records
        const char* shown;
    } cases[] = {
        {nullptr, {50, 50, 50, 50}, "100"},  // the default
        {"101", {50, 50, 50, 50}, "101"},
        {"1", {}, "1"},
        {"0", {}, "0"},
        {"-100", {}, "0"},  // a negative time-out is no pause, not an endless one
        {"many", {}, "0"},
    };
    MarkLayout layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeOut ? c.timeOut : "default");
        CSlowResAppender slow("slow", LOGLEVEL_ALL);
        slow.m_pLayout = &layout;
        if (c.timeOut) {
            // The name is matched regardless of case: it is set as "timeout" and read back as
            // "TimeOut".
            EXPECT_TRUE(slow.SetParam("timeout", c.timeOut));
        }
        EXPECT_EQ(slow.GetParam("TimeOut"), c.shown);
        // The parameter text is "TimeOut:" followed by the value as GetParam shows it.
        EXPECT_EQ(slow.GetAppenderParams(), CString("TimeOut:") + c.shown);
        ManualClock clock;
        ScopedClock scoped(&clock);
        Captured run = RunThrough(slow, {Event("a"), Event("b")});
        EXPECT_EQ(clock.Sleeps(), c.sleeps);
        EXPECT_EQ(run.out, "[head slow]\n<a>\n<b>\n[foot]\n");
    }
}

// Once opened, the null appender takes even the record its layout refuses and raw records, yet
// writes nothing to either stream.
TEST(NullAppender, TakesEveryEventOnceOpenedAndWritesNothing) {
    MarkLayout layout;
    CNullAppender null("null", LOGLEVEL_ALL);
    null.m_pLayout = &layout;
    Captured run = RunThrough(null, {Event("a"), Event("unformattable"), Event("r", LOGLEVEL_RAW)});
    EXPECT_EQ(run.results, (std::vector<BOOL>{TRUE, TRUE, TRUE}));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(null.m_nKind, 8);
    EXPECT_STREQ(null.GetAppenderClassName(), "NullAppender");
}

// Class names are matched regardless of case, and each appender reports its canonical name. The
// threshold given to the factory is kept but is not readable as a parameter. The
// EditWindowAppender's MaxLines default is 4294967295, the largest 32-bit unsigned value.
TEST(OtherAppenders, FactoryMakesEachByItsClassNameButNotTheNullAppender) {
    struct Case {
        const char* className;
        const char* madeClass;
        int kind;
        const char* params;
    } cases[] = {
        {"consoleappender", "ConsoleAppender", 1, ""},
        {"SlowResourceAppender", "SlowResourceAppender", 1, "TimeOut:100"},
        {"EventLogAppender", "EventLogAppender", 4, ""},
        {"EDITWINDOWAPPENDER", "EditWindowAppender", 5, "MaxLines:4294967295, AutoScroll:true"},
        {"Win32DebugAppender", "Win32DebugAppender", 6, ""},
    };
    CLogFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        CAppenderSkeleton* a = factory.CreateAppender(c.className, c.className, LOGLEVEL_WARN);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->GetAppenderClassName(), c.madeClass);
        EXPECT_EQ(a->m_nKind, c.kind);
        EXPECT_EQ(a->m_nThreshold, LOGLEVEL_WARN);
        EXPECT_EQ(a->GetAppenderParams(), c.params);
        EXPECT_EQ(a->GetParam("Threshold"), "");
        EXPECT_TRUE(a->m_bOwned);
        EXPECT_FALSE(a->m_bOpened);
    }
    // The null appender can be constructed directly but not through the factory, which returns
    // null and leaves this message.
    EXPECT_EQ(factory.CreateAppender("NullAppender", "n", LOGLEVEL_WARN), nullptr);
    EXPECT_EQ(factory.GetLastError(), "Appender class 'NullAppender' not supported");
}
