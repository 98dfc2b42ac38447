/*
 * Picks a caller's logger, falling back to the program's named one, and forwards formatted
 * messages its threshold admits.
 */
#include "app/program_log.h"

#include "logging/log_factory.h"
#include "logging/logger.h"

CLogger* ProgramLogger(CLogger* own) { return own ? own : CLogFactory::GetLogger(kProgramLoggerName); }

void LogFormatted(CLogger* logger, int level, const char* format, va_list args) {
    if (!logger || logger->GetThreshold() < level) return;
    logger->LogV(level, format, args);
}
