// The program's own logger: the category the application, its dialog, its scans and its pipe
// server write to, and the one way their printf-style log helpers reach a logger.
#pragma once

#include <cstdarg>

class CLogger;

// A string literal, so that the built-in logging configuration can name the category inside its
// own text.
#define LUMIDEX_LOGGER_NAME "net.havrel.Lumidex"
constexpr const char* kProgramLoggerName = LUMIDEX_LOGGER_NAME;

// `own` when there is one, else the program's logger.
CLogger* ProgramLogger(CLogger* own = nullptr);

// One line formatted from `format` and `args`, dropped when there is no logger or the line is
// above its threshold.
void LogFormatted(CLogger* logger, int level, const char* format, va_list args);
