/*
 * Sends records to the system event log through an event source registered under the appender's
 * name. Open registers the source only once and writes the layout header. Close writes the footer,
 * then deregisters the source and clears the handle. The destructor closes a source still
 * registered, and Write does nothing without one.
 */
#include "logging/eventlog_appender.h"

#include "logging/value_texts.h"
#include "platform/eventlog.h"
#include "platform/winerror.h"

namespace {

constexpr WORD kEventCategory = 100;

}  // namespace

CEventLogAppender::CEventLogAppender(const char* name, int threshold)
    : CAppenderSkeleton(name, threshold, APPENDER_KIND_EVENTLOG) {}

CEventLogAppender::~CEventLogAppender() {
    if (!m_hEventSource) return;
    CString error;
    Close(error);
}

BOOL CEventLogAppender::Open(CString& error) {
    if (m_hEventSource) return TRUE;
    m_hEventSource = RegisterEventSourceA(nullptr, m_strName);
    if (!m_hEventSource) {
        error.Format("unable to register event source:%s", FormatWin32Error(GetLastError()).GetString());
        return FALSE;
    }
    CString header;
    if (GetLayoutHeader(header)) Write(header, nullptr);
    return TRUE;
}

BOOL CEventLogAppender::Close(CString& error) {
    if (!m_hEventSource) return TRUE;
    CString footer;
    if (GetLayoutFooter(footer)) Write(footer, nullptr);
    BOOL result = TRUE;
    if (!DeregisterEventSource(m_hEventSource)) {
        error.Format("unable to deregister event source:%s", FormatWin32Error(GetLastError()).GetString());
        result = FALSE;
    }
    // The handle is cleared even when deregistering failed, so a second Close does nothing.
    m_hEventSource = nullptr;
    return result;
}

WORD CEventLogAppender::EventTypeOfLevel(int level) {
    // Levels at or below LOGLEVEL_ERROR become errors, levels below LOGLEVEL_INFO become warnings,
    // and all others become information.
    if (level <= LOGLEVEL_ERROR) return EVENTLOG_ERROR_TYPE;
    if (level < LOGLEVEL_INFO) return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_INFORMATION_TYPE;
}

void CEventLogAppender::Write(const CString& text, const CLoggingEvent* event) {
    if (!m_hEventSource) return;
    // Header and footer texts come without an event and are logged as information.
    WORD type = event ? EventTypeOfLevel(event->m_nLevel) : EVENTLOG_INFORMATION_TYPE;
    LPCSTR strings[] = {text.GetString()};
    ReportEventA(m_hEventSource, type, kEventCategory, 0, nullptr, 1, 0, strings, nullptr);
}
