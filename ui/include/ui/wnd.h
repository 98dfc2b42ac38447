// CWnd: a window of the dialog layer (a dialog or one of its controls), addressed by its handle.
// A handle whose window has closed names nothing: every call on it does nothing and reports
// failure, so an object may safely outlive its window. Every call runs on the main thread.
#pragma once

#include "platform/cstring.h"
#include "ui/winuser.h"

class CMenu;

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // Binds the object to an existing window (DDX_Control does this for dialog controls).
    BOOL Attach(HWND window);
    HWND Detach();

    // Previous state: nonzero when the window was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    // Previous state: nonzero when the window was visible before.
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowText(LPSTR buffer, int size) const;
    int GetWindowTextLength() const;
    BOOL SetForegroundWindow();
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    // Adds the client area's origin to both corners.
    void ClientToScreen(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    // Returns the icon set before in that slot.
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    int GetDlgCtrlID() const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();

    // The dialog's controls by id; NULL when there is no such control or the window has closed.
    // The returned object belongs to this window object.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, CString& text) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;

    // Messages to the window itself, handled on the main thread: Send handles it now and
    // returns the result; Post queues it and returns at once (callable from any thread).
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The window's system menu; items appended to it arrive as WM_SYSCOMMAND. NULL for a control.
    CMenu* GetSystemMenu(BOOL revert);

    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = 0);

    HWND m_hWnd = nullptr;
};
