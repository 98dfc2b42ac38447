// What the parts of the xrdp terminal-services library share: the Win32 codes it reports and the
// last error it reports them through.
#pragma once

#include "platform/wintypes.h"

namespace xrdpbridge {

constexpr DWORD kErrInvalidHandle = 6;
constexpr DWORD kErrNotEnoughMemory = 8;
constexpr DWORD kErrNotSupported = 50;
constexpr DWORD kErrBadNetPath = 53;        // no xrdp session to reach from here
constexpr DWORD kErrBadNetName = 67;        // the channel server refused the channel's name
constexpr DWORD kErrInvalidParameter = 87;
constexpr DWORD kErrBrokenPipe = 109;
constexpr DWORD kErrModNotFound = 126;
constexpr DWORD kErrPipeNotConnected = 233;  // no channel server listening for the session
constexpr DWORD kErrWaitTimeout = 258;

// The program's last error when the loader handed us its setter, else our own per thread.
void SetError(DWORD code);
DWORD OwnLastError();

}  // namespace xrdpbridge
