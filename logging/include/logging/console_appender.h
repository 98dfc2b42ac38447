// The appenders that print the log on the standard output: plainly, or paced for a destination
// that cannot keep up with a burst of records.
#pragma once

#include "logging/appender_skeleton.h"

class CConsoleAppender : public CAppenderSkeleton {
public:
    CConsoleAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "ConsoleAppender"; }
    CString GetAppenderParams() const override { return CString(); }
    void Write(const CString& text, const CLoggingEvent* event) override;
};

// Holds its lock for about TimeOut milliseconds per record, half before and half after the
// record is printed, so that every thread logging through it waits its turn.
class CSlowResAppender : public CConsoleAppender {
public:
    CSlowResAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "SlowResourceAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;

    // Milliseconds per record; a negative value counts as 0.
    int m_nTimeOut = 100;

protected:
    // Holds the lock for the time-out around the printed record.
    BOOL AppendLocked(const CLoggingEvent& event) override;
};
