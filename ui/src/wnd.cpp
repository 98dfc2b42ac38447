/*
 * Implements the CWnd members and a few free window calls over the layer's window model. Most
 * members check for the main thread, look up the model Window by handle, work on that record and
 * pass changes to the current back end. A handle with no model behind it gives the call's empty
 * result: FALSE, zero, null, or an empty rect or text. Dialog item wrappers are made on demand and
 * kept in the dialog object per id.
 */
#include <cstring>

#include "core.h"
#include "ui/thread.h"
#include "ui/dialog.h"
#include "ui/msgbox.h"
#include "ui/wnd.h"

using namespace ui::detail;

namespace {

Window* Self(const CWnd* wnd, const char* what) {
    RequireMainThread(what);
    return Find(wnd->m_hWnd);
}

}  // namespace

BOOL CWnd::Attach(HWND window) {
    // Refuses when a handle is already held or the new one is null; Detach hands the old handle
    // back and clears it.
    if (m_hWnd || !window) return FALSE;
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND old = m_hWnd;
    m_hWnd = nullptr;
    return old;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    Window* w = Self(this, "EnableWindow");
    if (!w) return FALSE;
    // The result is whether the window was disabled before the call, not whether the call
    // succeeded.
    const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    SetEnabled(*w, enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    Window* w = Self(this, "IsWindowEnabled");
    return w && w->enabled ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int command) {
    Window* w = Self(this, "ShowWindow");
    if (!w) return FALSE;
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    SetVisible(*w, command);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    Window* w = Self(this, "IsWindowVisible");
    if (!w) return FALSE;
    // A control counts as visible only when both its own flag and its dialog's flag are set.
    if (w->isDialog) return w->visible ? TRUE : FALSE;
    Window* dialog = Find(w->dialog);
    return w->visible && dialog && dialog->visible ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    Window* w = Self(this, "IsIconic");
    return w && w->minimized ? TRUE : FALSE;
}

void CWnd::SetWindowText(LPCSTR text) {
    if (Window* w = Self(this, "SetWindowText")) ui::detail::SetText(*w, text ? text : "", true);
}

void CWnd::GetWindowText(CString& text) const {
    Window* w = Self(this, "GetWindowText");
    if (!w) {
        text.Empty();
        return;
    }
    // A combo's text is its selected item's text, and empty when nothing is selected (-1).
    if (!w->isDialog && w->kind == ControlKind::Combo) {
        text = w->selection >= 0 ? w->items[static_cast<size_t>(w->selection)].text : std::string();
        return;
    }
    text = w->text;
}

int CWnd::GetWindowText(LPSTR buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    CString text;
    GetWindowText(text);
    // Copies at most size-1 bytes and terminates: with size 4 and text "abcdef", the buffer gets
    // "abc" and 3 is returned.
    const int n = std::min(text.GetLength(), size - 1);
    std::memcpy(buffer, text.GetString(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

int CWnd::GetWindowTextLength() const {
    CString text;
    GetWindowText(text);
    return text.GetLength();
}

BOOL AllowSetForegroundWindow(DWORD) {
    // A worker (the mail sender) asks too: the windows change on the main thread, before the
    // program it is about to start can map its window.
    return ui::SendToMainThread([] { YieldTopmost(); }) ? TRUE : FALSE;
}

BOOL CWnd::SetForegroundWindow() {
    Window* w = Self(this, "SetForegroundWindow");
    // Only dialogs can be brought to the front; a control gives FALSE.
    if (!w || !w->isDialog) return FALSE;
    ++w->foregroundCount;
    BringBackTopmost(*w);
    CurrentBackend()->SetForeground(*w);
    return TRUE;
}

void CWnd::GetWindowRect(LPRECT rect) const {
    if (!rect) return;
    Window* w = Self(this, "GetWindowRect");
    *rect = w ? WindowRect(*w) : RECT{};
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (!rect) return;
    Window* w = Self(this, "GetClientRect");
    if (!w) {
        *rect = RECT{};
        return;
    }
    const RECT outer = WindowRect(*w);
    const POINT origin = ClientOrigin(*w);
    if (!w->isDialog) {
        *rect = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
        return;
    }
    // The frame is as wide on the right as on the left, and the bottom border is the side's.
    const LONG side = origin.x - outer.left;
    *rect = {0, 0, outer.right - outer.left - 2 * side, outer.bottom - origin.y - side};
}

void CWnd::ClientToScreen(LPPOINT point) const {
    if (!point) return;
    Window* w = Self(this, "ClientToScreen");
    if (!w) return;
    const POINT origin = ClientOrigin(*w);
    point->x += origin.x;
    point->y += origin.y;
}

void CWnd::ClientToScreen(LPRECT rect) const {
    if (!rect) return;
    Window* w = Self(this, "ClientToScreen");
    if (!w) return;
    const POINT origin = ClientOrigin(*w);
    rect->left += origin.x;
    rect->right += origin.x;
    rect->top += origin.y;
    rect->bottom += origin.y;
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
    Window* w = Self(this, "MoveWindow");
    if (!w) return;
    // Width and height become right and bottom: (10, 20, 100, 50) gives {10, 20, 110, 70}. The
    // repaint flag is ignored.
    CurrentBackend()->MoveWindow(*w, RECT{x, y, x + width, y + height});
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    Window* w = Self(this, "SetIcon");
    if (!w || !w->isDialog) return nullptr;
    // Big and small icons are held separately, and the previous icon of the chosen size is
    // returned.
    HICON& slot = bigIcon ? w->bigIcon : w->smallIcon;
    HICON old = slot;
    slot = icon;
    CurrentBackend()->Changed(*w, Change::Icon);
    return old;
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    Window* w = Self(this, "GetIcon");
    if (!w || !w->isDialog) return nullptr;
    return bigIcon ? w->bigIcon : w->smallIcon;
}

int CWnd::GetDlgCtrlID() const {
    Window* w = Self(this, "GetDlgCtrlID");
    return w && !w->isDialog ? w->id : 0;
}

DWORD CWnd::GetStyle() const {
    Window* w = Self(this, "GetStyle");
    if (!w) return 0;
    // The visible, disabled and minimized bits come from the model's flags rather than the stored
    // style, so they agree with ShowWindow, EnableWindow and iconizing.
    return (w->style & ~(WS_VISIBLE | WS_DISABLED)) | (w->visible ? WS_VISIBLE : 0) |
           (w->enabled ? 0 : WS_DISABLED) | (w->minimized ? WS_MINIMIZE : 0);
}

DWORD CWnd::GetExStyle() const {
    Window* w = Self(this, "GetExStyle");
    return w ? w->exStyle : 0;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    Window* w = Self(this, "ModifyStyle");
    if (!w) return FALSE;
    // Visibility and enabling have calls of their own; the rest are recorded for the back end.
    const DWORD kept = WS_VISIBLE | WS_DISABLED | WS_MINIMIZE;
    // Example: remove = WS_VISIBLE | WS_TABSTOP clears only WS_TABSTOP, and add = WS_DISABLED sets
    // nothing.
    w->style = (w->style & ~(remove & ~kept)) | (add & ~kept);
    CurrentBackend()->Changed(*w, Change::Style);
    return TRUE;
}

// Painting belongs to the back end, so these calls only check the thread.
void CWnd::Invalidate(BOOL) { RequireMainThread("Invalidate"); }
void CWnd::UpdateWindow() { RequireMainThread("UpdateWindow"); }

CWnd* CWnd::GetDlgItem(int id) const {
    Window* w = Self(this, "GetDlgItem");
    if (!w || !w->isDialog || !w->object) return nullptr;
    Window* control = FindControl(w->hwnd, id);
    if (!control) return nullptr;
    // The handle is refreshed on every call, so the kept wrapper for an id always points at the
    // control found now.
    auto& slot = DialogAccess::Items(w->object)[id];
    if (!slot) slot = std::make_unique<CWnd>();
    slot->m_hWnd = control->hwnd;
    return slot.get();
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
    if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
    text.Empty();
    if (CWnd* item = GetDlgItem(id)) item->GetWindowText(text);
    return text.GetLength();
}

void CWnd::CheckDlgButton(int id, UINT check) {
    Window* w = Self(this, "CheckDlgButton");
    Window* control = w ? FindControl(w->hwnd, id) : nullptr;
    if (control) SetCheck(*control, static_cast<int>(check));
}

UINT CWnd::IsDlgButtonChecked(int id) const {
    Window* w = Self(this, "IsDlgButtonChecked");
    Window* control = w ? FindControl(w->hwnd, id) : nullptr;
    return control ? static_cast<UINT>(control->check) : 0;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Self(this, "SendMessage");
    // Messages go straight to the dialog object's WindowProc on this thread; controls and dialogs
    // without an object get 0.
    if (!w || !w->isDialog || !w->object) return 0;
    return w->object->WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND target = m_hWnd;
    if (!target) return FALSE;
    // There is no thread check here. The handle, not the Window, is captured and looked up when
    // the posted function runs, so a window destroyed in between makes the post do nothing.
    return Post([target, message, wParam, lParam] {
               Window* w = Find(target);
               if (w && w->isDialog && w->object) w->object->WindowProc(message, wParam, lParam);
           })
               ? TRUE
               : FALSE;
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
    Window* w = Self(this, "GetSystemMenu");
    if (!w || !w->isDialog || !w->object) return nullptr;
    auto& menu = DialogAccess::SystemMenu(w->object);
    // revert drops the menu and returns null; otherwise an empty popup menu is made on first use
    // and kept in the dialog object.
    if (revert) {
        menu.reset();
        return nullptr;
    }
    if (!menu) {
        menu = std::make_unique<CMenu>();
        menu->CreatePopupMenu();
    }
    return menu.get();
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(m_hWnd, text, caption, type);
}

BOOL IsWindow(HWND window) {
    RequireMainThread("IsWindow");
    return Find(window) ? TRUE : FALSE;
}

BOOL GetCursorPos(LPPOINT point) {
    RequireMainThread("GetCursorPos");
    if (!point) return FALSE;
    return CurrentBackend()->GetCursorPos(*point) ? TRUE : FALSE;
}
