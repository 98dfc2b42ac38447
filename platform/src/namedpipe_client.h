// What the file layer needs of the pipe layer: CreateFileA on "\\.\pipe\NAME" opens a pipe's
// client side.
#pragma once

#include "platform/wintypes.h"

bool IsNamedPipePath(LPCSTR path);
// INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE OpenNamedPipeClient(LPCSTR path, DWORD access);
