// An appender that keeps what it is given, for tests that check exact log lines. It is opened on
// construction unless asked otherwise, and uses the generic Append path (format under the
// appender's lock, then Write).
//
//   RecordingAppender rec;            // no layout: each line is the message and "\n"
//   CLogger* log = CLogFactory::GetLogger("net.havrel.common.registry");
//   log->AddAppender(&rec);           // remember to detach: see Detach below
//   ... code under test ...
//   EXPECT_EQ(rec.Messages(), std::vector<std::string>{"..."});
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/appender_skeleton.h"
#include "logging/logger.h"

class RecordingAppender : public CAppenderSkeleton {
public:
    struct Record {
        int level;            // the event's level; -1000 for texts without event (header, footer)
        std::string message;  // the event's message (empty without event)
        std::string text;     // the text as written, after the layout
    };

    explicit RecordingAppender(const char* name = "Recording", int threshold = LOGLEVEL_ALL, bool open = true)
        : CAppenderSkeleton(name, threshold, 0) {
        m_bOpened = open ? 1 : 0;
    }

    const char* GetAppenderClassName() const override { return "RecordingAppender"; }
    CString GetAppenderParams() const override { return CString(); }

    BOOL Open(CString& error) override {
        ++openCalls;
        if (failOpen) {
            error = openError.c_str();
            return FALSE;
        }
        return CAppenderSkeleton::Open(error);
    }
    BOOL Close(CString& error) override {
        ++closeCalls;
        if (failClose) {
            error = closeError.c_str();
            return FALSE;
        }
        return CAppenderSkeleton::Close(error);
    }
    void Write(const CString& text, const CLoggingEvent* event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({event ? event->m_nLevel : -1000, event ? event->m_strMessage.str() : std::string(),
                             text.str()});
    }

    std::vector<Record> Records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The written texts, in order (headers and footers included).
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Record& r : Records()) out.push_back(r.text);
        return out;
    }
    // The messages of the events received, in order.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const Record& r : Records()) {
            if (r.level != -1000) out.push_back(r.message);
        }
        return out;
    }
    // Everything written, joined.
    std::string Joined() const {
        std::string out;
        for (const Record& r : Records()) out += r.text;
        return out;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

    // Takes this appender out of a logger's list (a logger does not own its appenders, so one that
    // outlives a test's appender must forget it).
    void Detach(CLogger* logger) {
        for (int i = logger->m_appenders.GetSize() - 1; i >= 0; --i) {
            if (logger->m_appenders[i] == this) logger->m_appenders.RemoveAt(i);
        }
    }

    bool failOpen = false;
    bool failClose = false;
    std::string openError = "open refused";
    std::string closeError = "close refused";
    int openCalls = 0;
    int closeCalls = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

// Attaches a recording appender to a logger for the life of a scope.
class ScopedRecording {
public:
    explicit ScopedRecording(CLogger* logger, RecordingAppender& appender) : m_logger(logger), m_appender(appender) {
        m_logger->AddAppender(&m_appender);
    }
    ~ScopedRecording() { m_appender.Detach(m_logger); }
    ScopedRecording(const ScopedRecording&) = delete;
    ScopedRecording& operator=(const ScopedRecording&) = delete;

private:
    CLogger* m_logger;
    RecordingAppender& m_appender;
};
