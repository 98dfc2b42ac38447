// Base of every appender: name, threshold, layout and state flags, the common parameters, and
// the one locked Append path; a concrete appender supplies only its write step (AppendLocked).
#pragma once

#include <atomic>

#include "logging/layout_skeleton.h"
#include "logging/logging_event.h"
#include "platform/cstring.h"
#include "platform/sync.h"

// Kind codes of the appender families.
constexpr int APPENDER_KIND_CONSOLE = 1;
constexpr int APPENDER_KIND_FILE = 2;
constexpr int APPENDER_KIND_UDP = 3;
constexpr int APPENDER_KIND_EVENTLOG = 4;
constexpr int APPENDER_KIND_EDITWINDOW = 5;
constexpr int APPENDER_KIND_DEBUG = 6;
constexpr int APPENDER_KIND_NULL = 8;

class CAppenderSkeleton {
public:
    CAppenderSkeleton();
    CAppenderSkeleton(const char* name, int threshold, int kind);
    virtual ~CAppenderSkeleton();
    CAppenderSkeleton(const CAppenderSkeleton&) = delete;
    CAppenderSkeleton& operator=(const CAppenderSkeleton&) = delete;

    virtual const char* GetAppenderClassName() const { return "SkeletonAppender"; }
    virtual CString GetAppenderParams() const { return "[GetAppenderParams not overloaded]"; }
    virtual BOOL SetParam(const char* name, const char* value);
    virtual CString GetParam(const char* name) const;
    virtual BOOL Open(CString& error);
    virtual BOOL Close(CString& error);
    // event is NULL for headers, footers and other texts that belong to no event.
    virtual void Write(const CString& text, const CLoggingEvent* event);
    virtual void Flush() {}
    // Hands the event to AppendLocked under the appender's lock, if the appender is started then.
    BOOL Append(const CLoggingEvent& event);
    virtual BOOL RequiresLayout() const { return FALSE; }

    BOOL Format(const CLoggingEvent& event, CString& out);
    // Open and Close under the appender's lock, setting m_bOpened from their result.
    BOOL Start(CString& error);
    BOOL Stop(CString& error);
    BOOL IsNamed(const char* name) const;
    BOOL GetLayoutHeader(CString& out);
    BOOL GetLayoutFooter(CString& out);

protected:
    // The write step, called with the lock held and the appender started: formats the event and
    // hands the text to Write.
    virtual BOOL AppendLocked(const CLoggingEvent& event);

public:
    CRITICAL_SECTION m_cs;
    CString m_strName;
    int m_nThreshold = LOGLEVEL_NOTSET;
    CLayoutSkeleton* m_pLayout = nullptr;  // not owned: the factory owns layouts
    int m_bActive = 1;
    // Read without the lock by Append's first look, so that a stopped appender costs no lock.
    std::atomic<int> m_bOpened{0};
    int m_bAutoStart = 1;
    int m_bOwned = 0;
    int m_nKind = 0;
};

// Holds an appender's critical section for a scope, unless appender locking is switched off. The
// switch is read once, so changing it meanwhile cannot unbalance the section.
class CAppenderLock {
public:
    explicit CAppenderLock(CRITICAL_SECTION* cs);
    ~CAppenderLock();
    CAppenderLock(const CAppenderLock&) = delete;
    CAppenderLock& operator=(const CAppenderLock&) = delete;

private:
    int m_bNoLock;
    CRITICAL_SECTION* m_pcs;
};
