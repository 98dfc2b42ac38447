/*
 * Appenders that print each formatted record to standard output and flush it at once.
 * CSlowResAppender is a console appender that also pauses for TimeOut milliseconds on every
 * record, half before the write and half after. AppendLocked runs while Append holds the appender
 * lock, so the whole pause also holds back other threads that log to the same appender.
 */
#include "logging/console_appender.h"

#include <strings.h>

#include <cstdio>

#include "logging/value_texts.h"
#include "platform/clock.h"

CConsoleAppender::CConsoleAppender(const char* name, int threshold)
    : CAppenderSkeleton(name, threshold, APPENDER_KIND_CONSOLE) {}

void CConsoleAppender::Write(const CString& text, const CLoggingEvent*) {
    std::printf("%s", text.GetString());
    std::fflush(stdout);
}

CSlowResAppender::CSlowResAppender(const char* name, int threshold) : CConsoleAppender(name, threshold) {}

CString CSlowResAppender::GetAppenderParams() const {
    CString line;
    line.Format("TimeOut:%u", static_cast<UINT>(m_nTimeOut));
    return line;
}

BOOL CSlowResAppender::SetParam(const char* name, const char* value) {
    if (CConsoleAppender::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    if (strcasecmp(name, "TimeOut") == 0) {
        // A negative pause would be taken as some 49 days by the unsigned sleep.
        LONG timeOut = TextToLong(value);
        m_nTimeOut = timeOut < 0 ? 0 : timeOut;
        return TRUE;
    }
    return FALSE;
}

CString CSlowResAppender::GetParam(const char* name) const {
    CString value = CConsoleAppender::GetParam(name);
    // An answer from the base class, or a null name, is returned as it is.
    if (!value.IsEmpty() || !name) return value;
    if (strcasecmp(name, "TimeOut") == 0) return FormatUInt(static_cast<UINT>(m_nTimeOut));
    return CString();
}

BOOL CSlowResAppender::AppendLocked(const CLoggingEvent& event) {
    // With a TimeOut of 1001, each sleep is 500 ms, so the odd millisecond is lost. A TimeOut of 0
    // or 1 gives no pause at all.
    const DWORD half = m_nTimeOut > 0 ? static_cast<DWORD>(m_nTimeOut / 2) : 0;
    if (half) Sleep(half);
    if (m_bOpened) {
        CString text;
        if (Format(event, text)) Write(text, &event);
    }
    if (half) Sleep(half);
    // TRUE is returned even when the appender was closed or formatting failed, once the pauses are
    // over.
    return TRUE;
}
