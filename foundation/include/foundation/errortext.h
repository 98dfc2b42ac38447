// One-line English texts of Windows error codes for log lines and messages. Each function
// returns its own buffer, which the next call of the same function on the same thread
// overwrites; every thread has buffers of its own.
#pragma once

#include "platform/wintypes.h"

// "<system text> (<code as signed decimal>/<code as 8 hex digits>h)", or "Error %d/%08lXh" for a
// code without a text.
const char* Win32ErrorText(DWORD code);
const char* LastErrorText();
const char* CommDlgErrorText(int code);
const char* LastCommDlgErrorText();
const char* ServiceErrorText(DWORD code);
const char* LastServiceErrorText();
const char* ShellExecuteErrorText(int code);
