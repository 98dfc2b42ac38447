// Pop-up menus. A chosen item reaches the owner as WM_COMMAND with the item's id (posted after
// the menu closes, as the original does); items of a window's system menu arrive as
// WM_SYSCOMMAND instead.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "ui/winuser.h"

class CWnd;

struct MenuItem {
    UINT flags;
    UINT_PTR id;
    CString text;
};

class CMenu {
public:
    CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    // MF_STRING (optionally MF_CHECKED, MF_GRAYED) or MF_SEPARATOR.
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    // Shows the menu at (x, y) and returns when it closes; the choice is posted to `owner`.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT exclude = nullptr);

    const std::vector<MenuItem>& Items() const { return m_items; }

private:
    bool m_created = false;
    std::vector<MenuItem> m_items;
};
