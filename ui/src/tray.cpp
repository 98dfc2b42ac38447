/*
 * Implements Shell_NotifyIconA over a list of tray icons keyed by owner window and id. Adding
 * needs a dialog owner and records the icon only after the back end shows it. Modifying copies the
 * fields named by uFlags and tells the back end. Deleting removes the icon from the back end, then
 * from the list.
 */
#include <cstddef>
#include <cstring>

#include "core.h"
#include "logging/logger.h"
#include "ui/tray.h"

using namespace ui::detail;

namespace {

TrayIcon* FindTray(HWND owner, UINT id) {
    for (TrayIcon& t : TrayIcons()) {
        if (t.owner == owner && t.id == id) return &t;
    }
    return nullptr;
}

void Apply(TrayIcon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_MESSAGE) icon.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON) icon.icon = data.hIcon;
    // The tip is copied up to its first NUL but never past the fixed array, so an unterminated tip
    // yields the whole array.
    if (data.uFlags & NIF_TIP) icon.tip.assign(data.szTip, strnlen(data.szTip, sizeof data.szTip));
}

}  // namespace

BOOL Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data) {
    RequireMainThread("Shell_NotifyIcon");
    // The record must reach at least past the tip: older, shorter records are not ours.
    if (!data || data->cbSize < offsetof(NOTIFYICONDATAA, dwState)) return FALSE;
    TrayIcon* existing = FindTray(data->hWnd, data->uID);
    switch (message) {
    case NIM_ADD: {
        if (existing || !FindDialogWindow(data->hWnd)) return FALSE;
        TrayIcon icon;
        icon.owner = data->hWnd;
        icon.id = data->uID;
        Apply(icon, *data);
        if (!CurrentBackend()->TrayAvailable() || !CurrentBackend()->TrayShow(icon)) {
            Log()->Error("The desktop shows no notification-area icons");
            return FALSE;
        }
        // The icon is recorded only once the back end has shown it, so a failed add leaves no
        // entry behind.
        TrayIcons().push_back(icon);
        return TRUE;
    }
    case NIM_MODIFY:
        if (!existing) return FALSE;
        Apply(*existing, *data);
        CurrentBackend()->TrayUpdate(*existing);
        return TRUE;
    case NIM_DELETE: {
        if (!existing) return FALSE;
        CurrentBackend()->TrayRemove(*existing);
        auto& icons = TrayIcons();
        // existing points into this same vector, so its offset from data() is the index to erase.
        icons.erase(icons.begin() + (existing - icons.data()));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

bool IsTrayAvailable() {
    RequireMainThread("IsTrayAvailable");
    return CurrentBackend()->TrayAvailable();
}
