// Texts of numbers, booleans and Windows error codes as the logging framework writes and reads
// them: the appenders' parameters, their failure reports, and the error text the channel and
// scanner log lines carry. They stand on the platform alone, so every layer from the framework up
// may use them; foundation's error texts (foundation/errortext.h) have a form of their own.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

// "<system text> [<code>]", the text cut at its first CR; "[Unknown error code:<code>]" for a code
// without a text.
CString FormatWin32Error(DWORD code);
CString GetLastErrorText();

CString FormatUInt(UINT value);
CString FormatULong(ULONG value);
CString BoolToText(BOOL value);
// TRUE for "true" in any case and for "1".
BOOL TextToBool(const char* text);
// The decimal number at the start of the text, saturated at 32 bits; 0 for none.
LONG TextToLong(const char* text);
// The port in network byte order, or 0 when the text is no port number from 1 to 65535.
USHORT PortFromText(const char* text);
