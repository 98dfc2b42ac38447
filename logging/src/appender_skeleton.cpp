/*
 * The shared base of the appenders. It keeps the name, threshold, kind, the Active and AutoStart
 * flags and an optional layout, and a critical section guards the destination. Start calls Open
 * under the lock and records in m_bOpened whether it worked; Append refuses records until then,
 * takes the lock and hands over to AppendLocked, which formats the event and passes the text to
 * Write. Open and Close here only write the layout's header and footer through Write, which does
 * nothing at this level, so derived classes supply the real destination.
 */
#include "logging/appender_skeleton.h"

#include <strings.h>

#include "logging/value_texts.h"

CAppenderSkeleton::CAppenderSkeleton() : m_strName("[NoAppenderName]") { InitializeCriticalSection(&m_cs); }

CAppenderSkeleton::CAppenderSkeleton(const char* name, int threshold, int kind)
    : m_strName(name), m_nThreshold(threshold), m_nKind(kind) {
    InitializeCriticalSection(&m_cs);
}

CAppenderSkeleton::~CAppenderSkeleton() { DeleteCriticalSection(&m_cs); }

// Unknown names return FALSE so that a derived SetParam can try its own names after this one. A
// Threshold text that ParseLevel cannot read also returns FALSE and leaves the old threshold in
// place.
BOOL CAppenderSkeleton::SetParam(const char* name, const char* value) {
    if (!name) return FALSE;
    if (strcasecmp(name, "Threshold") == 0) {
        int level = ParseLevel(value);
        if (level == LOGLEVEL_UNDEFINED) return FALSE;
        m_nThreshold = level;
        return TRUE;
    }
    if (strcasecmp(name, "Active") == 0) {
        m_bActive = TextToBool(value);
        return TRUE;
    }
    if (strcasecmp(name, "AutoStart") == 0) {
        m_bAutoStart = TextToBool(value);
        return TRUE;
    }
    return FALSE;
}

CString CAppenderSkeleton::GetParam(const char*) const { return CString(); }

BOOL CAppenderSkeleton::Open(CString&) {
    CString header;
    if (GetLayoutHeader(header)) Write(header, nullptr);
    return TRUE;
}

BOOL CAppenderSkeleton::Close(CString&) {
    CString footer;
    if (GetLayoutFooter(footer)) Write(footer, nullptr);
    return TRUE;
}

void CAppenderSkeleton::Write(const CString&, const CLoggingEvent*) {}

BOOL CAppenderSkeleton::Append(const CLoggingEvent& event) {
    // This first check is made without the lock, so records sent before Start or after Stop are
    // turned away without waiting for it.
    if (!m_bOpened) return FALSE;
    CAppenderLock lock(&m_cs);
    // Checked again under the lock: a stop on another thread may have closed the destination
    // while this record waited for it.
    if (!m_bOpened) return FALSE;
    return AppendLocked(event);
}

BOOL CAppenderSkeleton::AppendLocked(const CLoggingEvent& event) {
    CString text;
    if (!Format(event, text)) return FALSE;
    Write(text, &event);
    return TRUE;
}

BOOL CAppenderSkeleton::Format(const CLoggingEvent& event, CString& out) {
    // Raw events pass through unchanged, with no layout and no added line end.
    if (event.m_nLevel == LOGLEVEL_RAW) {
        out = event.m_strMessage;
        return TRUE;
    }
    if (m_pLayout) return m_pLayout->Format(event, out);
    // With no layout, an appender that requires one writes nothing for the record, and Append
    // returns FALSE. One that does not require a layout writes the bare message plus "\n", so
    // "disk full" becomes "disk full\n".
    if (RequiresLayout()) return FALSE;
    out = event.m_strMessage + "\n";
    return TRUE;
}

BOOL CAppenderSkeleton::Start(CString& error) {
    CAppenderLock lock(&m_cs);
    m_bOpened = Open(error) ? 1 : 0;
    return m_bOpened;
}

BOOL CAppenderSkeleton::Stop(CString& error) {
    // Under the lock, so no Append on another thread writes to a half-closed destination.
    CAppenderLock lock(&m_cs);
    BOOL closed = Close(error);
    // When Close fails, the appender stays marked as opened, and later records are still accepted.
    m_bOpened = closed ? 0 : 1;
    return closed;
}

BOOL CAppenderSkeleton::IsNamed(const char* name) const { return m_strName.CompareNoCase(name) == 0; }

BOOL CAppenderSkeleton::GetLayoutHeader(CString& out) {
    if (!m_pLayout) return FALSE;
    return m_pLayout->GetHeader(out, GetAppenderClassName(), m_strName);
}

BOOL CAppenderSkeleton::GetLayoutFooter(CString& out) {
    if (!m_pLayout) return FALSE;
    return m_pLayout->GetFooter(out, GetAppenderClassName(), m_strName);
}

// The no-lock setting is read once, at construction, so the destructor leaves the section only if
// this object entered it, even if the global setting changes in between.
CAppenderLock::CAppenderLock(CRITICAL_SECTION* cs) : m_bNoLock(g_bNoAppenderLock), m_pcs(cs) {
    if (!m_bNoLock) EnterCriticalSection(m_pcs);
}

CAppenderLock::~CAppenderLock() {
    if (!m_bNoLock) LeaveCriticalSection(m_pcs);
}
