/*
 * Drives the edit-window appender against FakeEdit, an in-memory control. Registered puts FakeEdit
 * in the window registry, and the appender finds it by the decimal handle given in its HWND
 * parameter. The tests check line-ending conversion, making the control read-only, scrolling,
 * dropping lines at MaxLines, handles that name no registered window, and the parameter texts.
 */
#include "logging/editwindow_appender.h"
#include "test_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A multi-line edit control in memory, counting lines as the control does.
class FakeEdit : public ILogEditControl {
public:
    BOOL IsReadOnly() override { return readOnly; }
    void SetReadOnly(BOOL value) override {
        readOnly = value;
        ++readOnlyCalls;
    }
    CString GetText() override { return text.c_str(); }
    void SetText(const char* value) override { text = value; }
    // There is one line more than there are line feeds: "a\r\nb\r\nc" is 3 lines, empty text is 1,
    // and text ending in a line feed counts the empty line after it.
    int GetLineCount() override {
        int lines = 1;
        for (char c : text) lines += c == '\n';
        return lines;
    }
    // Each call is recorded as (characters, lines) so the tests can compare the whole scroll
    // history.
    void LineScroll(int characters, int lines) override { scrolls.push_back({characters, lines}); }

    BOOL readOnly = FALSE;
    int readOnlyCalls = 0;
    std::string text;
    std::vector<std::pair<int, int>> scrolls;
};

// Registers a control for the life of a scope.
class Registered {
public:
    explicit Registered(ILogEditControl* control) : handle(RegisterLogEditWindow(control)) {}
    // Unregistering on destruction leaves the handle stale, which the unregistered-handle test
    // relies on.
    ~Registered() { UnregisterLogEditWindow(handle); }
    // The handle is written as a signed decimal through intptr_t, the form the HWND parameter is
    // read in.
    std::string Param() const { return std::to_string(reinterpret_cast<intptr_t>(handle)); }
    HWND handle;
};

class Plain : public CLayoutSkeleton {
public:
    BOOL GetHeader(CString& out, const char*, const char*) override {
        out = "head\n";
        return TRUE;
    }
    BOOL GetFooter(CString& out, const char*, const char*) override {
        out = "foot\n";
        return TRUE;
    }
    BOOL Format(const CLoggingEvent& event, CString& out) override {
        out = event.m_strMessage;
        return TRUE;
    }
};

}  // namespace

TEST(EditWindowAppender, AppendsRecordsToTheRegisteredControlAndScrollsToTheEnd) {
    FakeEdit edit;
    Registered window(&edit);
    Plain layout;
    CEditWindowAppender appender("edit", LOGLEVEL_ALL);
    appender.m_pLayout = &layout;
    ASSERT_TRUE(appender.SetParam("hwnd", window.Param().c_str()));
    CString error;
    ASSERT_TRUE(appender.Start(error));
    // The layout has a header, but Start puts none into the control.
    EXPECT_EQ(edit.text, "") << "no header on open";
    EXPECT_TRUE(appender.Append(Event("one\n")));
    EXPECT_TRUE(appender.Append(Event("two\r\nthree\n")));
    // CR LF as it came, bare LF made CR LF; never CR CR LF, which the control would take as a
    // soft break of its own.
    EXPECT_EQ(edit.text, "one\r\ntwo\r\nthree\r\n");
    EXPECT_TRUE(edit.readOnly);
    EXPECT_EQ(edit.readOnlyCalls, 1) << "made read-only once, not at every record";
    // Scrolls go by the control's line count after each record: "one\r\n" is 2 lines, and after
    // the second record the text is 4 lines.
    EXPECT_EQ(edit.scrolls, (std::vector<std::pair<int, int>>{{0, 2}, {0, 4}}));
    EXPECT_TRUE(appender.Stop(error));
    // Stop writes the footer, and its bare line feed becomes CR LF like any record's.
    EXPECT_EQ(edit.text, "one\r\ntwo\r\nthree\r\nfoot\r\n");

    // After Stop, Write still reaches the control; the only thing checked here is that AutoScroll
    // off means no scroll.
    appender.SetParam("AutoScroll", "false");
    edit.scrolls.clear();
    appender.Write("quiet\n", nullptr);
    EXPECT_TRUE(edit.scrolls.empty());
}

// With 3 lines and MaxLines 3, "a\r\n" is dropped before "new\r\n" is added. With MaxLines 1, a
// single line that has no line end keeps its text. Negative limits drop nothing.
TEST(EditWindowAppender, AtMaxLinesEachRecordFirstDropsTheOldestLine) {
    struct Case {
        const char* maxLines;
        const char* before;
        const char* after;
    } cases[] = {
        {"3", "a\r\nb\r\nc", "b\r\ncnew\r\n"},
        {"4", "a\r\nb\r\nc", "a\r\nb\r\ncnew\r\n"},
        {"1", "no line end", "no line endnew\r\n"},
        {"-1", "a\r\nb\r\nc", "a\r\nb\r\ncnew\r\n"},
        {"-7", "a\r\nb\r\nc", "a\r\nb\r\ncnew\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxLines);
        FakeEdit edit;
        edit.text = c.before;
        Registered window(&edit);
        CEditWindowAppender appender("edit", LOGLEVEL_ALL);
        appender.SetParam("HWND", window.Param().c_str());
        EXPECT_TRUE(appender.SetParam("maxlines", c.maxLines));
        CString error;
        ASSERT_TRUE(appender.Start(error));
        EXPECT_TRUE(appender.Append(Event("new")));
        EXPECT_EQ(edit.text, c.after);
    }
}

// Zero, negative, arbitrary, stale and non-numeric handles are all accepted, and Start, Append and
// Stop all report TRUE, yet the control is never reached.
TEST(EditWindowAppender, HandlesThatNameNoRegisteredWindowReachNothing) {
    FakeEdit edit;
    edit.text = "untouched";
    HWND gone;
    {
        Registered window(&edit);
        gone = window.handle;
    }
    const std::string goneText = std::to_string(reinterpret_cast<intptr_t>(gone));
    for (const char* handle : {"0", "-1", "12345", goneText.c_str(), "window"}) {
        SCOPED_TRACE(handle);
        CEditWindowAppender appender("edit", LOGLEVEL_ALL);
        EXPECT_TRUE(appender.SetParam("HWND", handle));
        CString error;
        ASSERT_TRUE(appender.Start(error));
        EXPECT_TRUE(appender.Append(Event("lost\n")));
        EXPECT_TRUE(appender.Stop(error));
    }
    EXPECT_EQ(edit.text, "untouched");
    EXPECT_EQ(edit.readOnlyCalls, 0);
    EXPECT_FALSE(IsLogEditWindow(gone));
    // Registering a null control yields a null handle instead of an entry.
    EXPECT_EQ(RegisterLogEditWindow(nullptr), nullptr);
}

TEST(EditWindowAppender, ParametersAndTheirTexts) {
    CEditWindowAppender appender("edit", LOGLEVEL_ALL);
    EXPECT_EQ(appender.GetAppenderParams(), "MaxLines:4294967295, AutoScroll:true");
    EXPECT_TRUE(appender.SetParam("HWND", "-2"));
    // The value is sign-extended to the handle's width, so -2 stays -2.
    EXPECT_EQ(reinterpret_cast<intptr_t>(appender.m_hWnd), -2) << "widened with its sign";
    // The handle is settable but has no text of its own.
    EXPECT_EQ(appender.GetParam("HWND"), "");
    EXPECT_TRUE(appender.SetParam("MaxLines", "25"));
    // "0" is read as false for AutoScroll.
    EXPECT_TRUE(appender.SetParam("autoscroll", "0"));
    EXPECT_EQ(appender.GetParam("maxlines"), "25");
    EXPECT_EQ(appender.GetParam("AutoScroll"), "false");
    EXPECT_EQ(appender.GetAppenderParams(), "MaxLines:25, AutoScroll:false");
    // An unknown parameter name is refused.
    EXPECT_FALSE(appender.SetParam("Lines", "3"));
}
