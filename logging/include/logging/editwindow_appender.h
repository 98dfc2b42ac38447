// The appender that shows the log in an edit control of the program's own windows.
#pragma once

#include "logging/appender_skeleton.h"
#include "platform/wintypes.h"

// An edit control that can show the log. The window that owns it registers it and passes the
// handle it gets to the appender through the "HWND" parameter; a handle that no registration
// gave (one read from an edited configuration, say) reaches no window at all.
class ILogEditControl {
public:
    virtual ~ILogEditControl() = default;
    virtual BOOL IsReadOnly() = 0;
    virtual void SetReadOnly(BOOL readOnly) = 0;
    virtual CString GetText() = 0;
    virtual void SetText(const char* text) = 0;
    // Lines as the control counts them: one more than its line breaks.
    virtual int GetLineCount() = 0;
    virtual void LineScroll(int characters, int lines) = 0;
};

// Gives the control a handle of its own; handles are never given twice in a process.
HWND RegisterLogEditWindow(ILogEditControl* control);
// From its return on, the handle names no window and no write reaches the control.
void UnregisterLogEditWindow(HWND window);
BOOL IsLogEditWindow(HWND window);

class CEditWindowAppender : public CAppenderSkeleton {
public:
    CEditWindowAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "EditWindowAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    // The control is the window's, already there: nothing to acquire and no header to show.
    BOOL Open(CString& error) override;
    void Write(const CString& text, const CLoggingEvent* event) override;

    HWND m_hWnd = nullptr;
    int m_bAutoScroll = 1;
    // The most lines kept: at the limit each record first drops the oldest line. A negative
    // number is no limit.
    int m_nMaxLines = -1;
};
