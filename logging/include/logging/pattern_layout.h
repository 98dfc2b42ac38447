// The pattern layout, which writes an event by a conversion pattern, and the framework's date
// formatting.
#pragma once

#include "logging/layout_skeleton.h"
#include "platform/clock.h"
#include "platform/cstring.h"

class CPatternLayout : public CLayoutSkeleton {
public:
    CPatternLayout() : m_strPattern("%-5p - %m%n") {}
    explicit CPatternLayout(const char* pattern) : m_strPattern(pattern) {}

    const char* GetLayoutClassName() const override { return "PatternLayout"; }
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    // FALSE for a malformed pattern; out then holds a partial text that must not be written.
    BOOL Format(const CLoggingEvent& event, CString& out) override;

    CString m_strPattern;
};

// The widest padding a specifier can ask for.
constexpr int kMaxPatternWidth = 4096;

// One parsed %-specifier.
struct CFormattingInfo {
    char conversion = 0;
    CString option;
    int rightJustify = 1;
    int minWidth = 0;
};

// Reads a specifier from the text after its '%'; the number of characters consumed, 0 when the
// specifier cannot be completed.
int ParseFormattingInfo(const char* text, CFormattingInfo& info);
CString PadString(const char* text, BOOL rightJustify, int width);
CString FormatCategory(const char* loggerName, const char* option);
// The local time now, by the given format (NULL, "ISO8601", "ABSOLUTE", ... or a date pattern).
CString FormatDateTime(const char* format);
// The same for a given time; what FormatDateTime uses.
CString FormatDateTimeAt(const char* format, const SYSTEMTIME& time);
// The ISO form of a time ("2025-04-08 14:03:07,045") into `out`, which holds kIsoDateTimeSize
// bytes; its length.
constexpr size_t kIsoDateTimeSize = 64;
size_t FormatIsoDateTime(const SYSTEMTIME& time, char* out);
void FormatDateField(CString& out, const SYSTEMTIME& time, char letter, int count);
const char* GetMonthName(int month, BOOL longName);
