// One hive in memory and its REGEDIT4 text form.
//
// The text is what regedit reads and writes: a "REGEDIT4" (or "Windows Registry Editor Version
// 5.00") first line, "[ROOT\path]" sections, and "name"=data or @=data lines with "string",
// dword:XXXXXXXX (exactly 8 digits), hex: (binary) and hex(N): (any other type) data with 2 digits
// to a byte, hex lists continued with a trailing backslash. Version 5 exports (UTF-16 with a BOM,
// or UTF-8) are accepted and their hex(1), hex(2) and hex(7) texts turned into UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/wintypes.h"

// Keys nest at most this deep below their root, as on Windows. A deeper key is refused when a hive
// is read and when a key is created, so that no hive text can drive the recursive walks over a
// tree (writing, copying, deleting) off the end of the stack.
constexpr size_t kRegMaxKeyDepth = 512;

struct RegHiveValue {
    std::string name;
    DWORD type = 0;
    std::string data;
};

struct RegHiveKey {
    std::string name;
    std::vector<RegHiveValue> values;  // in the order they were first set
    std::vector<RegHiveKey> subKeys;   // in upper-case name order

    RegHiveKey* FindSubKey(std::string_view subName);
    const RegHiveKey* FindSubKey(std::string_view subName) const;
    // The existing sub-key of that name, else a new one.
    RegHiveKey& AddSubKey(std::string_view subName);
    bool RemoveSubKey(std::string_view subName);
    RegHiveKey* Find(const std::vector<std::string>& path);

    RegHiveValue* FindValue(std::string_view valueName);
    // Replaces the data of an existing value in place (its position and name stay).
    void SetValue(std::string_view valueName, DWORD type, std::string data);
    bool RemoveValue(std::string_view valueName);
};

struct RegHiveParseError {
    int line = 0;
    std::string message;
};

// Reads `text` as the hive of `rootName` into `root` (which is emptied first). An empty text is
// an empty hive; any other must end with a line end, or it is taken for a file cut short.
bool ParseRegHive(std::string_view text, const char* rootName, RegHiveKey& root, RegHiveParseError* error);
std::string FormatRegHive(const RegHiveKey& root, const char* rootName);
