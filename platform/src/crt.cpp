/*
 * Windows-style C runtime helpers: an atol that saturates instead of wrapping, and
 * case-insensitive compares that accept null pointers.
 */
#include "platform/crt.h"

#include <cctype>
#include <climits>
#include <cstdint>

LONG WinAtol(const char* text) {
    if (!text) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so that any number of
    // digits saturates instead of wrapping.
    int64_t value = 0;
    const int64_t limit = static_cast<int64_t>(INT32_MAX) + 1;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // Capped at 2^31 so that "-2147483648" still yields INT32_MIN, while "99999999999" yields
        // INT32_MAX; with no digits the result is 0.
        if (value > limit) value = limit;
    }
    if (negative) return value >= limit ? INT32_MIN : static_cast<LONG>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<LONG>(value);
}

int WinStricmp(const char* a, const char* b) {
    return WinStrnicmp(a, b, SIZE_MAX);
}

int WinStrnicmp(const char* a, const char* b, size_t count) {
    // Null sorts before any string, and two nulls compare equal.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (size_t i = 0; i < count; ++i) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
        // Both strings ended at the same point.
        if (ca == 0) return 0;
    }
    return 0;
}
