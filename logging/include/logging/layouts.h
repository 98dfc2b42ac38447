// The basic, simple, null, CSV and HTML layouts.
#pragma once

#include "logging/layout_skeleton.h"
#include "logging/pattern_layout.h"
#include "platform/carray.h"
#include "platform/cstring.h"

class CBasicLayout : public CLayoutSkeleton {
public:
    const char* GetLayoutClassName() const override { return "BasicLayout"; }
    BOOL Format(const CLoggingEvent& event, CString& out) override;
};

class CSimpleLayout : public CLayoutSkeleton {
public:
    const char* GetLayoutClassName() const override { return "SimpleLayout"; }
    BOOL Format(const CLoggingEvent& event, CString& out) override;
};

// Accepts every event and leaves the text as the appender passed it (empty).
class CNullLayout : public CLayoutSkeleton {
public:
    const char* GetLayoutClassName() const override { return "NullLayout"; }
    BOOL Format(const CLoggingEvent&, CString&) override { return TRUE; }
};

// The pattern layout with a line of column names written when the destination opens.
class CCSVLayout : public CPatternLayout {
public:
    const char* GetLayoutClassName() const override { return "CSVLayout"; }
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    BOOL GetHeader(CString& out, const char* appenderClassName, const char* appenderName) override;

    CString m_strHeader;
};

// One CSS rule of the HTML page head.
class CHTMLStyle {
public:
    explicit CHTMLStyle(const char* selector) : m_strSelector(selector) {}
    CHTMLStyle& Add(const char* name, const char* value);
    CString GetText() const;

    CString m_strSelector;
    CStringArray m_items;
};

class CHTMLLayout : public CLayoutSkeleton {
public:
    const char* GetLayoutClassName() const override { return "HTMLLayout"; }
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    BOOL GetHeader(CString& out, const char* appenderClassName, const char* appenderName) override;
    BOOL GetFooter(CString& out, const char* appenderClassName, const char* appenderName) override;
    BOOL Format(const CLoggingEvent& event, CString& out) override;

    CString m_strTitle = "Quentra logging report";
};

// The colour attribute of a level in an HTML row, with its double quotes.
const char* GetHTMLLevelColor(int level);
// The text with &, <, > and " written as HTML entities.
CString EscapeHtml(const char* text);
