// One log line on its way from a logger to its appenders.
#pragma once

#include <utility>

#include "logging/log_level.h"
#include "platform/cstring.h"

class CLoggingEvent {
public:
    CLoggingEvent() = default;
    // An event with its values from the start, as a logger builds it for each line.
    CLoggingEvent(const char* message, const CString& category, CString threadName, int level, DWORD elapsed)
        : m_strMessage(message),
          m_strCategory(category),
          m_strThreadName(std::move(threadName)),
          m_nLevel(level),
          m_dwElapsed(elapsed) {}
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
