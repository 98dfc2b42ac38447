/*
 * Checks the text each layout class produces for one logging event, and how a layout behaves once
 * attached to an appender. The fixture installs a manual clock with a zero UTC offset, so the
 * timestamps in HTML rows, headers and footers are fixed. It also fills one event that each test
 * may change before formatting. FormatWith runs a layout's Format and returns its text, and fails
 * the test if Format reports false. The tests cover the basic, simple, null, CSV, HTML and pattern
 * layouts, including HTML escaping and the colour chosen for each level.
 */
#include <gtest/gtest.h>

#include <string>

#include "logging/layouts.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "logging/pattern_layout.h"
#include "platform/clock.h"
#include "support/recording_appender.h"

namespace {

class LayoutsTest : public ::testing::Test {
protected:
    // m_clock is declared before m_scoped, so it is already constructed when its address is
    // passed. The offset is zeroed so the local time set next is exactly the time the layouts
    // print.
    LayoutsTest() : m_scoped(&m_clock) {
        m_clock.SetUtcOffsetMinutes(0);
        // The SYSTEMTIME fields run year, month, day of week, day, hour, minute, second,
        // millisecond. The day-of-week value 2 never reaches the printed stamp, while the
        // millisecond 45 prints as ,045.
        m_clock.SetLocal(SYSTEMTIME{2025, 4, 2, 8, 14, 3, 7, 45});
        m_event.m_strMessage = "disk full";
        m_event.m_strCategory = "net.a";
        m_event.m_nLevel = LOGLEVEL_ERROR;
        // The elapsed value 12 is what the HTML layout writes into its first cell.
        m_event.m_dwElapsed = 12;
    }
    // Each call formats into a fresh CString, so no text from an earlier call carries into the
    // next. str() turns the result into a std::string for comparison with literals.
    std::string FormatWith(CLayoutSkeleton& layout) {
        CString out;
        EXPECT_TRUE(layout.Format(m_event, out));
        return out.str();
    }

    ManualClock m_clock;
    ScopedClock m_scoped;
    CLoggingEvent m_event;
};

TEST_F(LayoutsTest, BasicSimpleNull) {
    CBasicLayout basic;
    CSimpleLayout simple;
    CNullLayout null;
    EXPECT_EQ(FormatWith(basic), "disk full\r\n");
    EXPECT_EQ(FormatWith(simple), "ERROR - disk full\r\n");
    // LOGLEVEL_FORCE has no printed name, so the simple layout's level slot is empty and only the
    // " - " separator remains.
    m_event.m_nLevel = LOGLEVEL_FORCE;
    EXPECT_EQ(FormatWith(simple), " - disk full\r\n");
    EXPECT_EQ(FormatWith(null), "");
    CString header;
    // None of these three layouts has a header, a footer or a parameter, so each of the three
    // calls reports false for all of them.
    for (CLayoutSkeleton* l : {static_cast<CLayoutSkeleton*>(&basic), static_cast<CLayoutSkeleton*>(&simple),
                               static_cast<CLayoutSkeleton*>(&null)}) {
        EXPECT_FALSE(l->GetHeader(header, "c", "n"));
        EXPECT_FALSE(l->GetFooter(header, "c", "n"));
        EXPECT_FALSE(l->SetParam("Title", "x"));
    }
}

TEST_F(LayoutsTest, NullLayoutWritesAnEmptyText) {
    RecordingAppender rec;
    CNullLayout null;
    // The layout is attached by assigning m_pLayout directly, without the factory. The recorded
    // text is empty, yet one entry is still kept, so a layout that yields nothing still counts as
    // a write.
    rec.m_pLayout = &null;
    CLogger logger("x", LOGLEVEL_ALL, 1);
    logger.AddAppender(&rec);
    logger.Info("anything");
    EXPECT_EQ(rec.Texts(), std::vector<std::string>{""});
}

TEST_F(LayoutsTest, MalformedPatternSilencesTheAppender) {
    RecordingAppender rec;
    // %q is not a conversion the pattern layout accepts, so formatting fails. The logger's call
    // then records nothing, and a direct Append also reports false.
    CPatternLayout layout("%q");
    rec.m_pLayout = &layout;
    CLogger logger("x", LOGLEVEL_ALL, 1);
    logger.AddAppender(&rec);
    logger.Info("lost");
    EXPECT_EQ(rec.Count(), 0u);
    EXPECT_FALSE(rec.Append(m_event));
}

TEST_F(LayoutsTest, CsvHeaderAndPattern) {
    CCSVLayout csv;
    EXPECT_STREQ(csv.GetLayoutClassName(), "CSVLayout");
    // The sentinel text shows that GetHeader leaves its output untouched while no header parameter
    // is set.
    CString header = "untouched";
    EXPECT_FALSE(csv.GetHeader(header, "FileAppender", "csv"));
    EXPECT_EQ(header, "untouched");
    // Parameter names match without regard to case: the value is set as "header" and read back as
    // "Header".
    EXPECT_TRUE(csv.SetParam("header", "level;message"));
    EXPECT_TRUE(csv.SetParam("ConversionPattern", "%p;%m%n"));
    EXPECT_FALSE(csv.SetParam("Title", "x"));
    EXPECT_EQ(csv.GetParam("Header"), "level;message");
    EXPECT_EQ(csv.GetParam("ConversionPattern"), "%p;%m%n");
    EXPECT_TRUE(csv.GetHeader(header, "FileAppender", "csv"));
    // The header gets the same CRLF ending that %n gives each row.
    EXPECT_EQ(header, "level;message\r\n");
    // A separator inside the message is written as it stands, with no quoting, so this row has one
    // more field than the header.
    m_event.m_strMessage = "a;b";
    EXPECT_EQ(FormatWith(csv), "ERROR;a;b\r\n");
}

TEST_F(LayoutsTest, HtmlRowsAndColours) {
    CHTMLLayout html;
    // The row opens with <tr>, has no closing </tr>, and ends with a plain newline.
    EXPECT_EQ(FormatWith(html),
              "<tr><td>12</td><td>2025-04-08 14:03:07,045</td><td>net.a</td><td><font color=\"Red\">ERROR</font>"
              "</td><td>disk full</td>\n");
    struct {
        int level;
        const char* colour;
    } cases[] = {{0, "\"Magenta\""}, {300, "\"Red\""},   {400, "\"Yellow\""}, {700, "\"Green\""},
                 {600, "\"Black\""}, {500, "\"Black\""}, {800, "\"Black\""}};
    for (const auto& c : cases) EXPECT_STREQ(GetHTMLLevelColor(c.level), c.colour) << c.level;
}

TEST_F(LayoutsTest, HtmlEscapesEveryText) {
    CHTMLLayout html;
    m_event.m_strMessage = "<b>a & \"b\"</b>";
    m_event.m_strCategory = "x<y";
    std::string row = FormatWith(html);
    EXPECT_NE(row.find("<td>&lt;b&gt;a &amp; &quot;b&quot;&lt;/b&gt;</td>"), std::string::npos) << row;
    EXPECT_NE(row.find("<td>x&lt;y</td>"), std::string::npos) << row;

    // The title parameter is matched here as TITLE. It is escaped when written into the header, as
    // are the appender class and name in the start and end lines.
    EXPECT_TRUE(html.SetParam("TITLE", "Mine & <yours>"));
    CString header, footer;
    EXPECT_TRUE(html.GetHeader(header, "FileAppender", "a<b"));
    EXPECT_NE(header.Find("<title>Mine &amp; &lt;yours&gt;</title>"), -1);
    EXPECT_NE(header.Find("Appender FileAppender:a&lt;b - Log session start time"), -1);
    EXPECT_TRUE(html.GetFooter(footer, "FileAppender", "a<b"));
    EXPECT_NE(footer.Find("Appender FileAppender:a&lt;b - Log session end time"), -1);
}

TEST_F(LayoutsTest, HtmlHeaderAndFooter) {
    CHTMLLayout html;
    // The title parameter holds this default without any SetParam. Yet the header below shows a
    // title built from the appender class and name rather than the default.
    EXPECT_EQ(html.GetParam("Title"), "Quentra logging report");
    CString header;
    EXPECT_TRUE(html.GetHeader(header, "FileAppender", "HtmlLog"));
    std::string expected =
        "<html><head><title>HTML layout FileAppender:HtmlLog log messages report</title>"
        "<style type=\"text/css\">"
        "body,table,td,div {font-family:Verdana, Arial, sans-serif; font-size:10pt; background-color:#ece9d8;  }\n"
        "a:link {color:#4040C0; text-decoration:underline;  }\n"
        "a:visited {color:#4040C0; text-decoration:underline;  }\n"
        "a:hover {color:#C0C000; text-decoration:underline;  }\n"
        "table {border-collapse:collapse; border-color:#C0C0C0; border:solid 1 px;  }\n"
        "th {font-size:12pt; color:#3232a0; background-color:#f2f3f4; border:solid 1px; padding:2 px; "
        "margin-left:4 px; margin-top:2 px; margin-bottom:2 px;  }\n"
        "td {border:solid 1px; padding:2 px; margin-left:4 px; margin-top:2 px; margin-bottom:2 px;  }\n"
        "</style></head><body topmargin=6 leftmargin=6 ><hr size=2 noshade>"
        "Appender FileAppender:HtmlLog - Log session start time 2025-04-08 14:03:07,045"
        "<br><br>E:means Ellapsed time<br><br>"
        "<table cellspacing=0 cellpadding=4 border=1 bordercolor=#224466 width=\"100%\"><tr><th>E</th><th>Date</th>"
        "<th>Logger</th><th>Level</th><th>Message</th></tr>\n";
    // The whole string is compared, so any change to the stylesheet or the table head breaks this
    // test. Both the start and end times come from the fixed clock.
    EXPECT_EQ(header.str(), expected);
    CString footer;
    EXPECT_TRUE(html.GetFooter(footer, "FileAppender", "HtmlLog"));
    EXPECT_EQ(footer.str(),
              "</table><br>Appender FileAppender:HtmlLog - Log session end time 2025-04-08 14:03:07,045"
              "<hr size=2 noshade></body></html>\n");
}

}  // namespace
