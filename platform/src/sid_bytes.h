// The byte image of a SID, shared by the account lookups and the security descriptors: revision,
// sub-authority count, six big-endian bytes of identifier authority, then the sub-authorities as
// little-endian 32-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/byte_records.h"
#include "platform/wintypes.h"

namespace platform_sid {

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxSubAuthorities = 15;

// Fields of a SID or ACL image whose size the caller has checked (SidSize, the ACL's header).
inline DWORD ReadU32(const BYTE* p) { return static_cast<DWORD>(byte_records::LoadLE(p, 4)); }
inline void WriteU32(BYTE* p, DWORD v) { byte_records::StoreLE(p, v, 4); }
inline WORD ReadU16(const BYTE* p) { return static_cast<WORD>(byte_records::LoadLE(p, 2)); }
inline void WriteU16(BYTE* p, WORD v) { byte_records::StoreLE(p, v, 2); }

// The size of the SID at `p` when `available` bytes hold a well-formed one, else 0.
inline size_t SidSize(const BYTE* p, size_t available) {
    if (!p || available < kHeaderSize || p[0] != 1 || p[1] > kMaxSubAuthorities) return 0;
    size_t size = kHeaderSize + 4u * p[1];
    return size <= available ? size : 0;
}

inline std::vector<BYTE> MakeSid(uint64_t authority, const std::vector<DWORD>& subs) {
    std::vector<BYTE> sid(kHeaderSize + 4 * subs.size());
    sid[0] = 1;
    sid[1] = static_cast<BYTE>(subs.size());
    for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
    for (size_t i = 0; i < subs.size(); ++i) WriteU32(&sid[kHeaderSize + 4 * i], subs[i]);
    return sid;
}

inline uint64_t Authority(const BYTE* sid) {
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) value = (value << 8) | sid[2 + i];
    return value;
}

// "S-1-5-21-..." with the authority in decimal, or in hexadecimal (0x and twelve digits) when
// it does not fit 32 bits, as Windows writes it.
inline std::string SidToText(const BYTE* sid) {
    uint64_t authority = Authority(sid);
    std::string text = "S-1-";
    if (authority >> 32) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
        text += hex;
    } else {
        text += std::to_string(authority);
    }
    for (BYTE i = 0; i < sid[1]; ++i) text += "-" + std::to_string(ReadU32(sid + kHeaderSize + 4 * i));
    return text;
}

// A decimal number of at most `max`, or 0x and hexadecimal digits when `hexAllowed`.
inline bool ParseNumber(const std::string& s, uint64_t max, bool hexAllowed, uint64_t& value) {
    size_t start = 0;
    int base = 10;
    if (hexAllowed && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        start = 2;
        base = 16;
    }
    if (start >= s.size()) return false;
    value = 0;
    for (size_t i = start; i < s.size(); ++i) {
        char c = s[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) return false;
        if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

// Parses "S-1-<authority>(-<sub-authority>)*"; false for anything else.
inline bool SidFromText(const std::string& text, std::vector<BYTE>& sid) {
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
    std::vector<std::string> fields;
    size_t pos = 2;
    for (;;) {
        size_t dash = text.find('-', pos);
        fields.push_back(text.substr(pos, dash == std::string::npos ? std::string::npos : dash - pos));
        if (dash == std::string::npos) break;
        pos = dash + 1;
    }
    if (fields.size() < 2 || fields.size() - 2 > kMaxSubAuthorities) return false;
    uint64_t revision = 0, authority = 0;
    if (!ParseNumber(fields[0], 0xFF, false, revision) || revision != 1) return false;
    if (!ParseNumber(fields[1], 0xFFFFFFFFFFFFull, true, authority)) return false;
    std::vector<DWORD> subs;
    for (size_t i = 2; i < fields.size(); ++i) {
        uint64_t sub = 0;
        if (!ParseNumber(fields[i], 0xFFFFFFFFu, false, sub)) return false;
        subs.push_back(static_cast<DWORD>(sub));
    }
    sid = MakeSid(authority, subs);
    return true;
}

}  // namespace platform_sid
