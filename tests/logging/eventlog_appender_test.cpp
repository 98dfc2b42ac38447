/*
 * Checks the event-log appender against SyslogSink, a local syslog receiver. Entries turns each
 * datagram the sink drains into a severity, a source tag and a message. The tests cover how
 * logging levels map to severities, a single header even when Start is called twice, the footer
 * being sent both on Stop and on destruction, and the error texts when the source cannot be
 * registered or deregistered.
 */
#include "logging/eventlog_appender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/syslog_sink.h"
#include "test_events.h"

namespace {

class MarkLayout : public CLayoutSkeleton {
public:
    BOOL GetHeader(CString& out, const char*, const char*) override {
        out = "head";
        return TRUE;
    }
    BOOL GetFooter(CString& out, const char*, const char*) override {
        out = "foot";
        return TRUE;
    }
    BOOL Format(const CLoggingEvent& event, CString& out) override {
        out = event.m_strMessage;
        return TRUE;
    }
};

// The syslog severity (3 error, 4 warning, 6 information), the source tag and the message.
struct Entry {
    // This is the syslog priority with its facility masked off, leaving 0 to 7.
    int severity;
    std::string tag;
    std::string message;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.severity << " " << e.tag << " '" << e.message << "'}";
}

std::vector<Entry> Entries(SyslogSink& sink) {
    std::vector<Entry> out;
    for (const std::string& d : sink.Drain()) {
        // Each datagram begins "<priority>"; stoi reads from just after '<' and stops at '>'.
        int priority = std::stoi(d.substr(1));
        // The tag starts after the space that follows the time's first colon, ends at the '[' that
        // opens the process id, and the message follows "]: ".
        size_t tagStart = d.find(' ', d.find(':')) + 1;  // after "hh:mm:ss "
        size_t tagEnd = d.find('[', tagStart);
        size_t message = d.find("]: ", tagEnd) + 3;
        out.push_back({priority & 7, d.substr(tagStart, tagEnd - tagStart), d.substr(message)});
    }
    return out;
}

}  // namespace

TEST(EventLogAppender, ReportsEachRecordWithTheTypeOfItsLevel) {
    SyslogSink sink;
    MarkLayout layout;
    {
        CEventLogAppender appender("LumidexLog", LOGLEVEL_ALL);
        appender.m_pLayout = &layout;
        CString error;
        ASSERT_TRUE(appender.Start(error)) << error.GetString();
        ASSERT_TRUE(appender.Start(error));  // registered already: no second header
        // FATAL through ERROR map to severity 3, WARN and NOTICE to 4, and every other level, RAW
        // and FORCE included, to 6.
        const std::vector<std::pair<int, int>> levels = {
            {LOGLEVEL_FATAL, 3},  {LOGLEVEL_ALERT, 3}, {LOGLEVEL_CRITICAL, 3}, {LOGLEVEL_ERROR, 3},
            {LOGLEVEL_WARN, 4},   {LOGLEVEL_NOTICE, 4}, {LOGLEVEL_INFO, 6},    {LOGLEVEL_DEBUG, 6},
            {LOGLEVEL_TRACE, 6},  {LOGLEVEL_FORCE, 6}, {LOGLEVEL_RAW, 6},
        };
        EXPECT_EQ(Entries(sink), (std::vector<Entry>{{6, "LumidexLog", "head"}}));
        for (const auto& [level, severity] : levels) {
            std::string message = "level " + std::to_string(level);
            EXPECT_TRUE(appender.Append(Event(message.c_str(), level)));
            // Read at once: the sink's queue holds only a few datagrams before a report waits.
            EXPECT_EQ(Entries(sink), (std::vector<Entry>{{severity, "LumidexLog", message}}));
        }
        // Dropped without Stop: the footer still goes out, as an information entry.
    }
    EXPECT_EQ(Entries(sink), (std::vector<Entry>{{6, "LumidexLog", "foot"}}));
}

TEST(EventLogAppender, StopWritesTheFooterOnceAndLetsGoOfTheSource) {
    SyslogSink sink;
    MarkLayout layout;
    CEventLogAppender appender("src", LOGLEVEL_ALL);
    appender.m_pLayout = &layout;
    CString error;
    ASSERT_TRUE(appender.Start(error));
    EXPECT_TRUE(appender.Stop(error));
    // Stop lets go of the handle. A second Stop still succeeds, and later records are refused.
    EXPECT_EQ(appender.m_hEventSource, nullptr);
    EXPECT_TRUE(appender.Stop(error));
    EXPECT_FALSE(appender.Append(Event("late", LOGLEVEL_ERROR)));
    appender.Write("stray", nullptr);  // no source: nothing happens
    EXPECT_EQ(Entries(sink), (std::vector<Entry>{{6, "src", "head"}, {6, "src", "foot"}}));
}

TEST(EventLogAppender, FailuresToRegisterAndDeregisterAreReported) {
    CEventLogAppender appender("src", LOGLEVEL_ALL);
    {
        // While the sink is absent, Start fails with a prefix 32 characters long; the length check
        // requires some reason text after that prefix.
        SyslogSink::Absent absent;
        CString error;
        EXPECT_FALSE(appender.Start(error));
        EXPECT_EQ(error.Find("unable to register event source:"), 0) << error.GetString();
        EXPECT_GT(error.GetLength(), 32);
        EXPECT_FALSE(appender.Append(Event("x", LOGLEVEL_ERROR)));
    }
    // A source the event log does not know: the close fails, and the handle is let go anyway.
    int notASource = 0;
    // The address of a local int stands in as a handle the event log does not know, so Close
    // fails, yet the handle is cleared afterwards.
    appender.m_hEventSource = &notASource;
    CString error;
    EXPECT_FALSE(appender.Close(error));
    EXPECT_EQ(error.Find("unable to deregister event source:"), 0) << error.GetString();
    EXPECT_EQ(appender.m_hEventSource, nullptr);
}
