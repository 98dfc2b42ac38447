// One log line on its way from a logger to its appenders.
#pragma once

#include "logging/log_level.h"
#include "platform/cstring.h"

class CLoggingEvent {
public:
    CLoggingEvent() = default;
    virtual ~CLoggingEvent() = default;

    CString m_strMessage = "[MessageNotSet]";
    CString m_strCategory = "[CategoryNotSet]";
    CString m_strThreadName = "[ThreadNameNotSet]";
    int m_nLevel = LOGLEVEL_NOTSET;
    DWORD m_dwElapsed = 0;
    // Rewritten for each appender before it receives the event, so a layout can name it.
    CString m_strAppenderName;
    CString m_strAppenderClassName;
};
