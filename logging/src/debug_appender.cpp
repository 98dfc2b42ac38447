#include "logging/debug_appender.h"

#include <cstdio>

namespace {

// What a debugger attached to the process would show; a debugger on this system reads the
// standard error stream.
void OutputDebugText(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

CWin32DebugAppender::CWin32DebugAppender(const char* name, int threshold)
    : CAppenderSkeleton(name, threshold, APPENDER_KIND_DEBUG) {}

void CWin32DebugAppender::Write(const CString& text, const CLoggingEvent*) { OutputDebugText(text); }

CNullAppender::CNullAppender(const char* name, int threshold) : CAppenderSkeleton(name, threshold, APPENDER_KIND_NULL) {}
