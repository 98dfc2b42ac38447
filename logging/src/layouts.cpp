/*
 * Layouts that turn a logging event into text, with optional header and footer text written around
 * a session. Basic writes the message alone and Simple puts the level name in front, both ending
 * lines with "\r\n"; CSV adds a Header parameter on top of the pattern layout's own. The HTML
 * layout builds a page: GetHeader opens the document, style sheet and table, Format adds one row
 * per event, and GetFooter closes the table and the page, so they must run in that order.
 * EscapeHtml and GetHTMLLevelColor supply the escaped text and level colours.
 */
#include "logging/layouts.h"

#include <strings.h>

#include "logging/log_level.h"

BOOL CBasicLayout::Format(const CLoggingEvent& event, CString& out) {
    // Ends with "\r\n", unlike the skeleton layout's "\n".
    out = event.m_strMessage + "\r\n";
    return TRUE;
}

BOOL CSimpleLayout::Format(const CLoggingEvent& event, CString& out) {
    // A message "disk full" becomes the level's name, " - disk full" and "\r\n".
    out = CString(GetLevelName(event.m_nLevel)) + " - " + event.m_strMessage + "\r\n";
    return TRUE;
}

BOOL CCSVLayout::SetParam(const char* name, const char* value) {
    // The pattern layout is asked first, so "Header" is only handled here when CPatternLayout
    // refuses it; any other name returns FALSE.
    if (CPatternLayout::SetParam(name, value)) return TRUE;
    if (!name || strcasecmp(name, "Header") != 0) return FALSE;
    m_strHeader = value;
    return TRUE;
}

CString CCSVLayout::GetParam(const char* name) const {
    if (name && strcasecmp(name, "Header") == 0) return m_strHeader;
    return CPatternLayout::GetParam(name);
}

BOOL CCSVLayout::GetHeader(CString& out, const char*, const char*) {
    // An empty header gives FALSE and leaves out untouched, whereas the skeleton empties it.
    if (m_strHeader.IsEmpty()) return FALSE;
    out = m_strHeader + "\r\n";
    return TRUE;
}

CHTMLStyle& CHTMLStyle::Add(const char* name, const char* value) {
    CString item;
    // Name and value are joined by a colon as given; returning *this lets calls chain.
    item.Format("%s:%s", name, value);
    m_items.Add(item);
    return *this;
}

// Selector "a:link" with color and text-decoration gives "a:link {color:#4040C0;
// text-decoration:underline;  }", with "; " after every item.
CString CHTMLStyle::GetText() const {
    CString text = m_strSelector + " {";
    for (const CString& item : m_items) text += item + "; ";
    text += " }";
    return text;
}

// The colour comes back quoted, so it drops straight into a font color= attribute; levels not
// listed, LOGLEVEL_INFO among them, get Black.
const char* GetHTMLLevelColor(int level) {
    switch (level) {
        case LOGLEVEL_FATAL: return "\"Magenta\"";
        case LOGLEVEL_ERROR: return "\"Red\"";
        case LOGLEVEL_WARN: return "\"Yellow\"";
        case LOGLEVEL_DEBUG: return "\"Green\"";
        default: return "\"Black\"";
    }
}

// Only &, <, > and double quotes are replaced; every other character, the single quote included,
// is copied, and null gives an empty string.
CString EscapeHtml(const char* text) {
    CString out;
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *p; break;
        }
    }
    return out;
}

BOOL CHTMLLayout::SetParam(const char* name, const char* value) {
    // Title is the only parameter; GetParam answers an empty string for any other name.
    if (!name || strcasecmp(name, "Title") != 0) return FALSE;
    m_strTitle = value;
    return TRUE;
}

CString CHTMLLayout::GetParam(const char* name) const {
    if (name && strcasecmp(name, "Title") == 0) return m_strTitle;
    return CString();
}

BOOL CHTMLLayout::GetHeader(CString& out, const char* appenderClassName, const char* appenderName) {
    // The array order is the order the rules appear in the style sheet.
    CHTMLStyle styles[] = {CHTMLStyle("body,table,td,div"), CHTMLStyle("a:link"), CHTMLStyle("a:visited"),
                           CHTMLStyle("a:hover"),           CHTMLStyle("table"),  CHTMLStyle("th"),
                           CHTMLStyle("td")};
    styles[0].Add("font-family", "Verdana, Arial, sans-serif").Add("font-size", "10pt").Add("background-color", "#ece9d8");
    styles[1].Add("color", "#4040C0").Add("text-decoration", "underline");
    styles[2].Add("color", "#4040C0").Add("text-decoration", "underline");
    styles[3].Add("color", "#C0C000").Add("text-decoration", "underline");
    styles[4].Add("border-collapse", "collapse").Add("border-color", "#C0C0C0").Add("border", "solid 1 px");
    styles[5]
        .Add("font-size", "12pt")
        .Add("color", "#3232a0")
        .Add("background-color", "#f2f3f4")
        .Add("border", "solid 1px")
        .Add("padding", "2 px")
        .Add("margin-left", "4 px")
        .Add("margin-top", "2 px")
        .Add("margin-bottom", "2 px");
    styles[6]
        .Add("border", "solid 1px")
        .Add("padding", "2 px")
        .Add("margin-left", "4 px")
        .Add("margin-top", "2 px")
        .Add("margin-bottom", "2 px");

    CString title = m_strTitle;
    // When the title equals this one fixed text, it is replaced by a title naming the appender;
    // class "X" and name "y" give "HTML layout X:y log messages report".
    if (title == "Quentra logging report") {
        title.Format("HTML layout %s:%s log messages report", appenderClassName ? appenderClassName : "",
                     appenderName ? appenderName : "");
    }
    out.Format("<html><head><title>%s</title>", EscapeHtml(title).GetString());
    out += "<style type=\"text/css\">";
    for (const CHTMLStyle& style : styles) out += style.GetText() + "\n";
    out += "</style></head><body topmargin=6 leftmargin=6 ><hr size=2 noshade>";
    out += "Appender " + EscapeHtml(appenderClassName) + ":" + EscapeHtml(appenderName) +
           " - Log session start time " + FormatDateTime(nullptr);
    out += "<br><br>E:means Ellapsed time<br><br>";
    // The table stays open with five columns, which each Format row fills in order; GetFooter
    // closes it.
    out += "<table cellspacing=0 cellpadding=4 border=1 bordercolor=#224466 width=\"100%\"><tr><th>E</th>"
           "<th>Date</th><th>Logger</th><th>Level</th><th>Message</th></tr>\n";
    return TRUE;
}

BOOL CHTMLLayout::GetFooter(CString& out, const char* appenderClassName, const char* appenderName) {
    out = "</table><br>Appender " + EscapeHtml(appenderClassName) + ":" + EscapeHtml(appenderName) +
          " - Log session end time " + FormatDateTime(nullptr) + "<hr size=2 noshade></body></html>\n";
    return TRUE;
}

BOOL CHTMLLayout::Format(const CLoggingEvent& event, CString& out) {
    // The elapsed column prints m_dwElapsed as unsigned long. The date column comes from
    // FormatDateTime(nullptr) at formatting time, not from a field of the event. Category and
    // message are escaped; the level name is not.
    out.Format("<tr><td>%lu</td><td>", static_cast<unsigned long>(event.m_dwElapsed));
    out += FormatDateTime(nullptr) + "</td><td>" + EscapeHtml(event.m_strCategory) + "</td><td><font color=" +
           GetHTMLLevelColor(event.m_nLevel) + ">" + GetLevelName(event.m_nLevel) + "</font></td><td>" +
           EscapeHtml(event.m_strMessage) + "</td>\n";
    return TRUE;
}
