/*
 * Hands out icon handles for the program's own integer icon resources and maps them back to
 * resource ids. LoadIconA gives each id one handle, GetIconResourceId reverses that, and IconData
 * uses it to reach the icon bytes. Both maps share one table behind one mutex.
 */
#include <map>
#include <mutex>

#include "core.h"
#include "platform/resources.h"
#include "platform/winerror.h"
#include "ui/winuser.h"

namespace {

struct IconTable {
    std::mutex lock;
    std::map<UINT, HICON> byId;
    std::map<HICON, UINT> ids;
    // Handles are counters, not pointers: the first new id gets 0x7104, the next 0x7108.
    uintptr_t next = 0x7100;
};

IconTable& Icons() {
    // The table is allocated once and never deleted, so it stays usable during static destruction.
    static IconTable* table = new IconTable;
    return *table;
}

}  // namespace

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
    // Only integer ids of the program's own resources are served; a module or a string name fails
    // with ERROR_RESOURCE_NAME_NOT_FOUND.
    if (module || !name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!FindResourceA(nullptr, name, RT_ICON)) return nullptr;
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    IconTable& t = Icons();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byId.find(id);
    // A repeated id gets its first handle back, so the two maps stay one-to-one.
    if (it != t.byId.end()) return it->second;
    t.next += 4;
    HICON icon = reinterpret_cast<HICON>(t.next);
    t.byId[id] = icon;
    t.ids[icon] = id;
    return icon;
}

UINT GetIconResourceId(HICON icon) {
    if (!icon) return 0;
    IconTable& t = Icons();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(icon);
    return it == t.ids.end() ? 0 : it->second;
}

namespace ui::detail {

bool IconData(HICON icon, const BYTE*& data, DWORD& size) {
    const UINT id = GetIconResourceId(icon);
    if (!id) return false;
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_ICON);
    if (!found) return false;
    data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    size = SizeofResource(nullptr, found);
    return data && size > 0;
}

}  // namespace ui::detail
