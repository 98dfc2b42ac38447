// The appender that reports each record as an entry of the system's event log, under the
// appender's name as the event source.
#pragma once

#include "logging/appender_skeleton.h"
#include "platform/wintypes.h"

class CEventLogAppender : public CAppenderSkeleton {
public:
    CEventLogAppender(const char* name, int threshold);
    // Writes the footer and lets go of the source when it is still registered.
    ~CEventLogAppender() override;

    const char* GetAppenderClassName() const override { return "EventLogAppender"; }
    CString GetAppenderParams() const override { return CString(); }
    BOOL Open(CString& error) override;
    BOOL Close(CString& error) override;
    void Write(const CString& text, const CLoggingEvent* event) override;

    // The entry type a record of this level is reported as.
    static WORD EventTypeOfLevel(int level);

    HANDLE m_hEventSource = nullptr;
};
