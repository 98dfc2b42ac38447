// Process environment with Windows semantics: names compare without regard to case, and the
// calls follow the Windows buffer-size protocol. The first call (or the library's start-up)
// fills in the Windows variables the program reads when they are missing: COMPUTERNAME,
// USERNAME, USERPROFILE, APPDATA, TEMP and TMP.
#pragma once

#include "platform/wintypes.h"

// Value of `name` into `buffer`. Returns the length without the NUL on success; when `size` is
// too small, the size needed including the NUL (nothing written); 0 with ERROR_ENVVAR_NOT_FOUND
// when the variable is not set.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// Sets `name` (an existing variable whose name differs only in case is the one changed);
// a NULL value removes it.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// Replaces each %NAME% of a set variable by its value; unknown references stay as written.
// Returns the size of the result including its NUL, whether or not it fit into `size`
// (the caller compares); 0 on failure.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR buffer, DWORD size);

// Host name in upper case, without its domain. On success `*size` becomes the length without
// the NUL; a short buffer fails with ERROR_BUFFER_OVERFLOW and `*size` the size needed.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
// Login name of the process's user. On success `*size` becomes the length including the NUL;
// a short buffer fails with ERROR_INSUFFICIENT_BUFFER and `*size` the size needed.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

// Sets the Windows variables above when missing; runs once however often it is called.
void InitializeWindowsEnvironment();
