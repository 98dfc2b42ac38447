// The level scale of the logging framework: the smaller the number, the more severe the line.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr int LOGLEVEL_UNDEFINED = -3;
constexpr int LOGLEVEL_OFF = -2;
constexpr int LOGLEVEL_FATAL = 0;
constexpr int LOGLEVEL_ALERT = 100;
constexpr int LOGLEVEL_CRITICAL = 200;
constexpr int LOGLEVEL_ERROR = 300;
constexpr int LOGLEVEL_WARN = 400;
constexpr int LOGLEVEL_NOTICE = 500;
constexpr int LOGLEVEL_INFO = 600;
constexpr int LOGLEVEL_DEBUG = 700;
constexpr int LOGLEVEL_TRACE = 800;
constexpr int LOGLEVEL_NOTSET = 900;
constexpr int LOGLEVEL_ALL = 1000;
// Lines from FORCE up pass every threshold; RAW lines are also written without layout.
constexpr int LOGLEVEL_FORCE = 9998;
constexpr int LOGLEVEL_RAW = 9999;

using LogLevel = int;

const char* GetLevelName(int level);
// LOGLEVEL_UNDEFINED for a word that names no level.
int ParseLevel(const char* word);

CString GetCurrentThreadName();

void SetNoAppenderLock(int noLock);
int IsNoAppenderLock();

// Neither is set by the program itself; they exist for diagnosis builds and tests.
extern int g_bNoAppenderLock;
extern int g_bLogDumpMD5;
