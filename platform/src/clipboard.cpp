/*
 * Emulates the Windows global-memory and clipboard calls. A GlobalAlloc block is a plain heap
 * allocation whose address serves as the handle. A mutex-guarded table maps each block to its
 * requested size and lock count, and the other Global* calls reject any pointer not in that table.
 * The clipboard is one process-wide state: the registered provider, the thread that has the
 * clipboard open, and the provider captured when it was opened. Calls between OpenClipboard and
 * CloseClipboard must come from the opening thread, and SetClipboardData passes CF_TEXT to the
 * provider and then frees the block.
 */
#include "platform/clipboard.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/winerror.h"

namespace {

// Requested size (zero allowed) and lock count of one block; the table keys it by the block's
// address.
struct Block {
    SIZE_T size;
    int locks;
};

struct GlobalTable {
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;
};

GlobalTable& Globals() {
    static GlobalTable* table = new GlobalTable;  // outlives every static destructor
    return *table;
}

// registered is what the next OpenClipboard picks up; inUse is the provider captured at open, so
// re-registering while open does not change what Clear, SetText and Close reach; owner is set only
// while some thread has it open.
struct ClipboardState {
    std::mutex lock;
    IClipboardProvider* registered = nullptr;
    std::optional<std::thread::id> owner;
    IClipboardProvider* inUse = nullptr;
};

ClipboardState& Clipboard() {
    static ClipboardState* state = new ClipboardState;
    return *state;
}

// True only when the clipboard is open and the calling thread opened it.
bool OpenedHere(ClipboardState& c) { return c.owner && *c.owner == std::this_thread::get_id(); }

// The provider of the clipboard this thread has open, or nullptr with the error set.
bool ProviderOfOpenClipboard(IClipboardProvider** provider) {
    ClipboardState& c = Clipboard();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return false;
    }
    *provider = c.inUse;
    return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte request still allocates one byte so a distinct non-null handle comes back; the
    // table records 0, so GlobalSize reports 0.
    void* mem = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!mem) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    GlobalTable& t = Globals();
    std::lock_guard<std::mutex> guard(t.lock);
    // Assignment rather than insert, so an address reused after a free starts over with zero
    // locks.
    t.blocks[mem] = Block{bytes, 0};
    return mem;
}

LPVOID GlobalLock(HGLOBAL mem) {
    GlobalTable& t = Globals();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(mem);
    if (it == t.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Locking only counts; the pointer returned is the handle itself.
    ++it->second.locks;
    return mem;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    GlobalTable& t = Globals();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(mem);
    if (it == t.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The count never goes below zero: one lock followed by two unlocks returns FALSE both times.
    if (it->second.locks > 0) --it->second.locks;
    // As on Windows: FALSE with NO_ERROR once the block is no longer locked.
    SetLastError(NO_ERROR);
    return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    GlobalTable& t = Globals();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(mem);
    if (it == t.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (!mem) return nullptr;
    GlobalTable& t = Globals();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        // The entry is erased under the lock before the memory is freed; an unknown handle is
        // returned unchanged as failure, and its memory is left alone.
        if (t.blocks.erase(mem) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
    }
    std::free(mem);
    return nullptr;
}

void RegisterClipboardProvider(IClipboardProvider* provider) {
    ClipboardState& c = Clipboard();
    std::lock_guard<std::mutex> guard(c.lock);
    c.registered = provider;
}

BOOL OpenClipboard(HWND) {
    ClipboardState& c = Clipboard();
    IClipboardProvider* provider = nullptr;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        // Opening again from the owning thread succeeds without calling the provider's Open a
        // second time.
        if (OpenedHere(c)) return TRUE;
        if (c.owner) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Ownership is claimed before provider->Open runs outside the lock, so meanwhile any other
        // thread gets ERROR_ACCESS_DENIED.
        c.owner = std::this_thread::get_id();
        c.inUse = provider = c.registered;
    }
    // With no provider registered, opening still succeeds; later calls then see a null provider.
    if (!provider || provider->Open()) return TRUE;
    // Read before anything else can overwrite it; if the provider left no error,
    // ERROR_ACCESS_DENIED is reported instead.
    DWORD error = GetLastError();
    std::lock_guard<std::mutex> guard(c.lock);
    c.owner.reset();
    c.inUse = nullptr;
    SetLastError(error ? error : ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL EmptyClipboard() {
    IClipboardProvider* provider = nullptr;
    if (!ProviderOfOpenClipboard(&provider)) return FALSE;
    return provider ? provider->Clear() : TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
    IClipboardProvider* provider = nullptr;
    if (!ProviderOfOpenClipboard(&provider)) return nullptr;
    if (format != CF_TEXT || !mem) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Cleared so that a 0 from GlobalSize means an unknown handle only when ERROR_INVALID_HANDLE
    // is set; a zero-size block goes on.
    SetLastError(ERROR_SUCCESS);
    SIZE_T size = GlobalSize(mem);
    if (size == 0 && GetLastError() == ERROR_INVALID_HANDLE) return nullptr;
    if (!provider) {
        SetLastError(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
        return nullptr;
    }
    const char* bytes = static_cast<const char*>(mem);
    // strnlen stops at the block size or at the first NUL, whichever comes first, e.g. a 6-byte
    // block holding h, i, NUL, x, y, z gives "hi".
    std::string text(bytes, strnlen(bytes, size));
    // Cleared so that a failing provider that sets no error of its own is reported as
    // ERROR_ACCESS_DENIED.
    SetLastError(ERROR_SUCCESS);
    if (!provider->SetText(text)) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // On success the block is freed here, so the caller must not free it again.
    GlobalFree(mem);
    return mem;
}

BOOL CloseClipboard() {
    ClipboardState& c = Clipboard();
    IClipboardProvider* provider = nullptr;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (!OpenedHere(c)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        provider = c.inUse;
    }
    // The provider is closed outside the lock, and ownership is dropped only after Close returns,
    // so no other thread can open in between.
    if (provider) provider->Close();
    std::lock_guard<std::mutex> guard(c.lock);
    c.owner.reset();
    c.inUse = nullptr;
    return TRUE;
}
