/*
 * Builds configuration texts for the logging reader, with CRLF line ends. The default one is a
 * fixed text: a console appender at info, a basic layout, and the root at all. The generated one
 * always has a UDP console appender to localhost, port 4899, and, if asked, a console appender,
 * both with the same pattern layout. It then adds a category entry for each named category, and
 * the root with the requested level, each referring to those appenders.
 */
#include "logging/layouts.h"
#include "logging/log_factory.h"
#include "logging/logger_utility.h"

namespace {

// A text pasted into an attribute value: entities for the XML specials, and the backslash doubled
// because the configuration reader takes it as an escape character.
CString XmlValue(const char* text) {
    // Entities are put in first and backslashes doubled last. The entity texts contain no
    // backslash, so the second step cannot spoil the first.
    CString out = EscapeHtml(text);
    out.Replace("'", "&apos;");
    out.Replace("\\", "\\\\");
    return out;
}

void Line(CString& out, const char* text) {
    out += text;
    out += "\r\n";
}

void AppenderRefs(CString& out, BOOL withConsole) {
    Line(out, "        <appender-ref ref=\"LFDefaultUDPConsoleAppender\"/>");
    if (withConsole) Line(out, "        <appender-ref ref=\"LFDefaultConsoleAppender\"/>");
}

void PatternLayoutLines(CString& out) {
    Line(out, "        <layout class=\"PatternLayout\">");
    // The param name is written without quotes, which the configuration reader accepts.
    Line(out, "            <param name=ConversionPattern value=\"%d [%-5p][%-12c{1}] %m %n\"/>");
    Line(out, "        </layout>");
}

}  // namespace

// The text is a string literal; the caller must neither free it nor change it.
const char* CLogFactory::GetDefaultConfiguration() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<logger:configuration replace=\"false\">\r\n"
           "    <appender name=\"DefaultAppender\" class=\"ConsoleAppender\">\r\n"
           "        <param name=\"Threshold\" value=\"info\"/>\r\n"
           "        <layout class=\"BasicLayout\"/>\r\n"
           "    </appender>\r\n"
           "    <root>\r\n"
           "        <priority value=\"all\"/>\r\n"
           "        <appender-ref ref=\"DefaultAppender\"/>\r\n"
           "    </root>\r\n"
           "</logger:configuration>\r\n";
}

CString CLogFactory::GetDefaultUDPConfiguration(int rootLevel, const char* categories, int categoryLevel,
                                                BOOL withConsole) {
    CString out;
    Line(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    Line(out, "");
    Line(out, "<logger:configuration replace=\"false\">");
    Line(out, "");
    Line(out, "    <appender name=\"LFDefaultUDPConsoleAppender\" class=\"UDPConsoleColorAppender\">");
    Line(out, "        <param name=\"Hosts\" value=\"localhost\"/>");
    Line(out, "        <param name=\"Port\" value=\"4899\"/>");
    PatternLayoutLines(out);
    Line(out, "    </appender>");
    Line(out, "");
    if (withConsole) {
        Line(out, "    <appender name=\"LFDefaultConsoleAppender\" class=\"ConsoleAppender\">");
        PatternLayoutLines(out);
        Line(out, "    </appender>");
        Line(out, "");
    }
    // Categories come as a comma list of "name" or "name:level". For "Net:debug,Db", Net gets
    // debug, and Db gets the name of categoryLevel.
    if (categories && *categories) {
        CStringArray items;
        SplitString(items, categories, ",");
        for (const CString& item : items) {
            CStringArray parts;
            SplitString(parts, item, ":");
            CString priority = parts.GetSize() > 1 ? parts[1] : CString(GetLevelName(categoryLevel));
            // Both the category name and its level pass through XmlValue before they go into the
            // attribute.
            Line(out, CString("    <category name=\"") + XmlValue(parts[0]) + "\" additivity=\"false\">");
            Line(out, CString("        <priority value=\"") + XmlValue(priority) + "\"/>");
            AppenderRefs(out, withConsole);
            Line(out, "    </category>");
        }
        Line(out, "");
    }
    Line(out, "    <root>");
    Line(out, CString("        <priority value=\"") + XmlValue(GetLevelName(rootLevel)) + "\"/>");
    AppenderRefs(out, withConsole);
    Line(out, "    </root>");
    Line(out, "");
    Line(out, "</logger:configuration>");
    return out;
}
