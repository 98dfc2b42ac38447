// Terminal-services queries the program makes outside its channel libraries.
#pragma once

#include "platform/wintypes.h"

// Returned when no session is attached to the physical console.
constexpr DWORD WTS_NO_CONSOLE_SESSION = 0xFFFFFFFFu;

// The session attached to the physical console. The answer belongs to the terminal-services
// library of this system ("wtsapi32.dll", loaded the usual way, see platform/dynlib.h), which
// exports an entry of the same name; without the library or the entry the answer is
// WTS_NO_CONSOLE_SESSION, as when no session is attached.
DWORD WTSGetActiveConsoleSessionId();
