// The event the appender tests log: a message at a level, nothing else filled in.
#pragma once

#include <string>

#include "logging/log_level.h"
#include "logging/logging_event.h"

inline CLoggingEvent Event(const std::string& message, int level = LOGLEVEL_INFO) {
    CLoggingEvent event;
    event.m_strMessage = message.c_str();
    event.m_nLevel = level;
    return event;
}
