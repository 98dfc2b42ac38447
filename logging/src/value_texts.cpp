/*
 * Converts values to display text and back: Win32 error codes to messages, numbers and booleans to
 * strings, and configuration text to booleans, longs and ports.
 */
#include "logging/value_texts.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/crt.h"
#include "platform/winerror.h"

CString FormatWin32Error(DWORD code) {
    char* buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                             reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    CString result;
    if (n > 0 && buffer) {
        CString message(buffer);
        // Cutting at the first '\r' keeps only the message's first line, so code 5 gives that line
        // followed by " [5]".
        int cr = message.Find('\r');
        if (cr >= 0) message.Truncate(cr);
        result.Format("%s [%u]", message.GetString(), code);
    } else {
        result.Format("[Unknown error code:%u]", code);
    }
    if (buffer) LocalFree(buffer);
    return result;
}

CString GetLastErrorText() { return FormatWin32Error(GetLastError()); }

CString FormatUInt(UINT value) {
    CString text;
    text.Format("%u", value);
    return text;
}

CString FormatULong(ULONG value) {
    CString text;
    text.Format("%lu", static_cast<unsigned long>(value));
    return text;
}

CString BoolToText(BOOL value) { return value ? "true" : "false"; }

BOOL TextToBool(const char* text) {
    if (!text) return FALSE;
    // Only "true" in any letter case or exactly "1" is true; "yes" or " 1" give FALSE.
    return strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0;
}

LONG TextToLong(const char* text) {
    if (!text) return 0;
    return WinAtol(text);
}

USHORT PortFromText(const char* text) {
    if (!text) return 0;
    char digits[20];
    // At most 19 characters are copied, and strtoll reads only up to the first non-digit.
    std::strncpy(digits, text, 19);
    digits[19] = '\0';
    long long value = std::strtoll(digits, nullptr, 10);
    // A number outside the port range would silently wrap to another port.
    if (value < 1 || value > 65535) return 0;
    // The port is returned in network byte order: "8080" gives htons(8080), while "0", "70000" or
    // "abc" give 0.
    return htons(static_cast<USHORT>(value));
}
