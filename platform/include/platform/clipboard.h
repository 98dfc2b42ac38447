// The clipboard and the global memory blocks that carry its data.
//
// The layer keeps the Windows protocol (open, empty, set data, close; one thread at a time has
// the clipboard open) and hands the text to the desktop through a provider that the windowing
// back end registers at start. Without a provider, as in a session without a display, opening
// and emptying work but setting data fails with ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr UINT CF_TEXT = 1;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Global memory: the handle is also the block's address, for fixed and movable blocks alike.
// Unknown handles are refused with ERROR_INVALID_HANDLE.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
// NULL on success, the handle on failure.
HGLOBAL GlobalFree(HGLOBAL mem);

// The desktop's clipboard, as the windowing back end reaches it. Each call that fails returns
// FALSE with the last error set. Calls come from the thread that opened the clipboard; a back end
// whose toolkit allows the main thread only must carry them over itself.
class IClipboardProvider {
public:
    virtual ~IClipboardProvider() = default;
    virtual BOOL Open() = 0;
    virtual BOOL Clear() = 0;
    virtual BOOL SetText(const std::string& text) = 0;
    virtual void Close() = 0;
};

// Registers the provider (NULL removes it). The provider must stay alive until it is removed;
// a clipboard opened before the change keeps the provider it was opened with.
void RegisterClipboardProvider(IClipboardProvider* provider);

// `owner` is not used. Fails with ERROR_ACCESS_DENIED while another thread has the clipboard open
// and with the provider's error when the desktop refuses.
BOOL OpenClipboard(HWND owner);
// ERROR_CLIPBOARD_NOT_OPEN unless this thread has the clipboard open.
BOOL EmptyClipboard();
// CF_TEXT only (ERROR_NOT_SUPPORTED for other formats and for delayed rendering): the text up to
// the block's first NUL. On success the block belongs to the clipboard (it is freed here) and the
// handle is returned; on failure NULL and the caller keeps the block.
HANDLE SetClipboardData(UINT format, HANDLE mem);
BOOL CloseClipboard();
