/*
 * Creates appenders and layouts from the class names in a configuration. Each name is looked up in
 * a table by a case-insensitive linear search, so "fileappender" gives a CFileAppender. A null or
 * unknown name gives NULL. Each object comes from new and belongs to the caller.
 */
#include "logging/factory_classes.h"

#include <strings.h>

#include "logging/console_appender.h"
#include "logging/debug_appender.h"
#include "logging/editwindow_appender.h"
#include "logging/eventlog_appender.h"
#include "logging/file_appender.h"
#include "logging/layouts.h"
#include "logging/pattern_layout.h"
#include "logging/udp_appender.h"

namespace {

// Each instance gives the table an ordinary function pointer that constructs that class.
template <class T>
CAppenderSkeleton* MakeAppender(const char* name, int threshold) {
    return new T(name, threshold);
}

template <class T>
CLayoutSkeleton* MakeLayout() {
    return new T;
}

struct AppenderClass {
    const char* className;
    CAppenderSkeleton* (*make)(const char* name, int threshold);
};

struct LayoutClass {
    const char* className;
    CLayoutSkeleton* (*make)();
};

// One line per appender class the factory creates by name.
const AppenderClass kAppenderClasses[] = {
    {"ConsoleAppender", MakeAppender<CConsoleAppender>},
    {"DailyFileAppender", MakeAppender<CDailyFileAppender>},
    {"DailyRollingFileAppender", MakeAppender<CDailyRollingFileAppender>},
    {"EditWindowAppender", MakeAppender<CEditWindowAppender>},
    {"EventLogAppender", MakeAppender<CEventLogAppender>},
    {"FileAppender", MakeAppender<CFileAppender>},
    {"RollingFileAppender", MakeAppender<CRollingFileAppender>},
    {"SlowResourceAppender", MakeAppender<CSlowResAppender>},
    {"UDPConsoleAppender", MakeAppender<CUDPConsoleAppender>},
    {"UDPConsoleColorAppender", MakeAppender<CUDPConsoleColorAppender>},
    {"Win32DebugAppender", MakeAppender<CWin32DebugAppender>},
};

const LayoutClass kLayoutClasses[] = {
    {"BasicLayout", MakeLayout<CBasicLayout>},   {"CSVLayout", MakeLayout<CCSVLayout>},
    {"HTMLLayout", MakeLayout<CHTMLLayout>},     {"NullLayout", MakeLayout<CNullLayout>},
    {"PatternLayout", MakeLayout<CPatternLayout>}, {"SimpleLayout", MakeLayout<CSimpleLayout>},
};

}  // namespace

CAppenderSkeleton* MakeAppenderOfClass(const char* className, const char* appenderName, int threshold) {
    if (!className) return nullptr;
    for (const AppenderClass& c : kAppenderClasses) {
        // The first matching entry wins; entries with a null class name are passed over.
        if (c.className && strcasecmp(c.className, className) == 0) return c.make(appenderName, threshold);
    }
    return nullptr;
}

CLayoutSkeleton* MakeLayoutOfClass(const char* className) {
    if (!className) return nullptr;
    for (const LayoutClass& c : kLayoutClasses) {
        if (strcasecmp(c.className, className) == 0) return c.make();
    }
    return nullptr;
}
