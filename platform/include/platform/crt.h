// Small C run-time helpers with the Windows behaviour the program was written against.
#pragma once

#include "platform/wintypes.h"

// atol as on Windows, where long is 32 bits: leading white space, an optional sign, decimal
// digits; values beyond the 32-bit range saturate at LONG's limits; NULL or no digits give 0.
LONG WinAtol(const char* text);
inline int WinAtoi(const char* text) { return WinAtol(text); }

// ASCII case-insensitive comparisons (stricmp / strnicmp); NULL sorts before any text.
int WinStricmp(const char* a, const char* b);
int WinStrnicmp(const char* a, const char* b, size_t count);

// True for both path separators the program's texts may hold.
inline bool IsPathSeparator(char ch) { return ch == '\\' || ch == '/'; }
