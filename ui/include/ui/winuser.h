// Window types, messages, styles and the small free functions of the dialog layer: the names the
// program's dialog code is written with. Values are those the program's code and its peers expect.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using COLORREF = DWORD;
// An icon of the program's resources (or NULL); handles are never reused.
using HICON = struct HICON__*;

#define RGB(r, g, b) (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// A message as the dialog's pre-translation hook sees it.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Header of a control notification (WM_NOTIFY).
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// Messages.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_USER = 0x0400;

// Control notifications carried by WM_COMMAND (high word) or WM_NOTIFY (code).
constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT NM_RELEASEDCAPTURE = static_cast<UINT>(0 - 16);

// Dialog results and standard command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// Controls without an id of their own (labels, decorations).
constexpr int IDC_STATIC = -1;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// System commands (WM_SYSCOMMAND); the low four bits are the system's own.
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;

// Keys.
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;

// Window styles (templates and ModifyStyle).
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;  // on a top-level window
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD DS_MODALFRAME = 0x80u;
constexpr DWORD DS_SETFONT = 0x40u;
constexpr DWORD DS_FIXEDSYS = 0x08u;
constexpr DWORD DS_CENTER = 0x0800u;
constexpr DWORD BS_DEFPUSHBUTTON = 0x01u;
constexpr DWORD ES_NUMBER = 0x2000u;
constexpr DWORD CBS_SORT = 0x0100u;

// Button check states.
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// List errors.
constexpr int CB_ERR = -1;

// Menus.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;

// Before the program starts a program for the user to look at (a file manager, a mail composer):
// the program's topmost windows stop being topmost, so that program's window comes up in front of
// them instead of behind. A window is topmost again when the program brings it forward
// (ShowWindow SW_RESTORE or SW_SHOWNORMAL, SetForegroundWindow). Callable from any thread; FALSE
// when the user interface has shut down.
constexpr DWORD ASFW_ANY = 0xFFFFFFFFu;
BOOL AllowSetForegroundWindow(DWORD processId);

// TRUE when the handle names a window that is still open.
BOOL IsWindow(HWND window);
// The pointer's position on the screen; FALSE when the back end cannot tell.
BOOL GetCursorPos(LPPOINT point);
// An icon of the program's own resources (module NULL, icon type); NULL with the last error set
// when there is none. Icons live as long as the process; nothing needs destroying.
HICON LoadIconA(HINSTANCE module, LPCSTR name);
inline HICON LoadIcon(HINSTANCE module, LPCSTR name) { return LoadIconA(module, name); }
// The resource id behind an icon handle, 0 for NULL or a handle LoadIconA did not give.
UINT GetIconResourceId(HICON icon);
