// The notification-area (tray) icon. The icon's clicks reach the owner window as its callback
// message, wParam the icon's id, lParam the mouse message (WM_LBUTTONUP, WM_RBUTTONUP), on the
// main thread. Closing the owner window removes its icons.
#pragma once

#include "ui/winuser.h"

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The record the program fills; the fields past szTip are kept for its size and not used here.
struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    CHAR szInfo[256];
    UINT uTimeout;
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    BYTE guidItem[16];
    HICON hBalloonIcon;
};
static_assert(sizeof(void*) != 8 || sizeof(NOTIFYICONDATAA) == 528);
using NOTIFYICONDATA = NOTIFYICONDATAA;

// NIM_ADD needs a live owner window and an id not yet added for it; NIM_MODIFY and NIM_DELETE an
// icon that exists. FALSE when the desktop has no notification area (IsTrayAvailable).
BOOL Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data);
inline BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATAA* data) {
    return Shell_NotifyIconA(message, data);
}

// Whether the desktop shows tray icons; a program without one keeps its window reachable.
bool IsTrayAvailable();
