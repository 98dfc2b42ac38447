/*
 * Keeps a popup menu as an in-memory item list and hands it to the back end to show.
 * CreatePopupMenu must run first, since appending and tracking fail until it has. A chosen item
 * reaches the owner as a posted WM_COMMAND.
 */
#include "core.h"
#include "ui/menu.h"
#include "ui/wnd.h"

using namespace ui::detail;

BOOL CMenu::CreatePopupMenu() {
    if (m_created) return FALSE;
    m_created = true;
    m_items.clear();
    return TRUE;
}

BOOL CMenu::DestroyMenu() {
    if (!m_created) return FALSE;
    m_created = false;
    m_items.clear();
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
    if (!m_created) return FALSE;
    if (flags & MF_SEPARATOR) {
        m_items.push_back({MF_SEPARATOR, 0, CString()});
        return TRUE;
    }
    m_items.push_back({flags, id, CString(text ? text : "")});
    return TRUE;
}

// -1 marks a menu that was never created or has been destroyed.
int CMenu::GetMenuItemCount() const { return m_created ? static_cast<int>(m_items.size()) : -1; }

UINT CMenu::GetMenuItemID(int position) const {
    // An out-of-range position gives 0xFFFFFFFF; a separator gives 0.
    if (position < 0 || position >= static_cast<int>(m_items.size())) return static_cast<UINT>(-1);
    const MenuItem& item = m_items[static_cast<size_t>(position)];
    return item.flags & MF_SEPARATOR ? 0 : static_cast<UINT>(item.id);
}

BOOL CMenu::TrackPopupMenu(UINT, int x, int y, CWnd* owner, LPCRECT) {
    RequireMainThread("TrackPopupMenu");
    Window* window = owner ? FindDialogWindow(owner->m_hWnd) : nullptr;
    if (!m_created || !window) return FALSE;
    const UINT chosen = CurrentBackend()->TrackPopupMenu(m_items, window, POINT{x, y});
    // Zero means nothing was chosen. The id is the low word and the notification code is zero.
    // Because the message is posted, it arrives after this call has returned TRUE.
    if (chosen != 0) owner->PostMessage(WM_COMMAND, MAKELONG(chosen, 0), 0);
    return TRUE;
}
