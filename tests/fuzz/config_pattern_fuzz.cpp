// The texts of a logging configuration that layouts read at every record: a PatternLayout's
// ConversionPattern (%d{...} %-5p %8t %c{2} %m %n ...), a date pattern as %d{...} and the daily
// file appenders take it, a CSV header and an HTML title. The bytes are all of them at once.
#include <cstdint>
#include <cstring>
#include <string>

#include "logging/layouts.h"
#include "logging/log_level.h"
#include "logging/logging_event.h"
#include "logging/pattern_layout.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));  // a configuration value is a C string

    ManualClock clock;
    SYSTEMTIME now{2025, 4, 2, 8, 14, 3, 7, 45};
    clock.SetLocal(now);
    ScopedClock scoped(&clock);

    CLoggingEvent event("Scanner found", "net.havrel.Lumidex.Client", "5120", LOGLEVEL_INFO, 1500);
    event.m_strAppenderName = "Main";
    event.m_strAppenderClassName = "FileAppender";

    CPatternLayout layout(text.c_str());
    CString out;
    BOOL formatted = layout.Format(event, out);
    // Text without a specifier or an escape is written as it stands.
    if (text.find_first_of("%\\") == std::string::npos && (!formatted || out.str() != text)) __builtin_trap();

    CCSVLayout csv;
    csv.SetParam("Header", text.c_str());
    csv.SetParam("ConversionPattern", text.c_str());
    csv.GetHeader(out, "FileAppender", "Main");
    csv.Format(event, out);

    CHTMLLayout html;
    html.SetParam("Title", text.c_str());
    html.GetHeader(out, "FileAppender", "Main");
    html.Format(event, out);
    html.GetFooter(out, "FileAppender", "Main");

    FormatDateTimeAt(text.c_str(), now);
    FormatCategory("net.havrel.Lumidex.Client", text.c_str());
    CFormattingInfo info;
    ParseFormattingInfo(text.c_str(), info);
    return 0;
}
