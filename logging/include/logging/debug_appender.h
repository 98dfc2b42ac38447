// The appender that hands each record to the debugger's output channel, which is the standard
// error stream here; and the appender that accepts records and writes them nowhere.
#pragma once

#include "logging/appender_skeleton.h"

class CWin32DebugAppender : public CAppenderSkeleton {
public:
    CWin32DebugAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "Win32DebugAppender"; }
    CString GetAppenderParams() const override { return CString(); }
    void Write(const CString& text, const CLoggingEvent* event) override;
};

// Takes every record once opened and writes nothing. The factory does not make it by name; a
// program adds it itself where a destination is wanted that costs nothing.
class CNullAppender : public CAppenderSkeleton {
public:
    CNullAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "NullAppender"; }
    CString GetAppenderParams() const override { return CString(); }

protected:
    BOOL AppendLocked(const CLoggingEvent&) override { return TRUE; }
};
