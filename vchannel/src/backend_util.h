// Helpers the three channel back ends share: reading the answers of session queries with their
// byte counts checked, and the error text format of the back ends.
#pragma once

#include <cstring>
#include <string>

#include "platform/wintypes.h"

namespace vcbackend {

inline DWORD ReadU32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
           (static_cast<DWORD>(b[3]) << 24);
}

inline WORD ReadU16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<WORD>(b[0] | (b[1] << 8));
}

// A text answer: at most `bytes` bytes, up to the first NUL.
inline std::string TakeText(const char* buffer, DWORD bytes) { return std::string(buffer, ::strnlen(buffer, bytes)); }

// The IPv4 address of a class-14 record, only when the record is long enough and says IPv4.
bool TakeIPv4(const char* buffer, DWORD bytes, unsigned char out[4]);
std::string IPv4Text(const unsigned char a[4]);

// "%s (%d/%08lXh)" of the system text of `code`, or "Error %d/%08lXh", into `text`.
const char* ErrorText(DWORD code, char* text, size_t size);

const char* ConnectStateName(int state);

// The local computer's name, as the terminal-services server name of this machine.
std::string LocalComputerName();

}  // namespace vcbackend
