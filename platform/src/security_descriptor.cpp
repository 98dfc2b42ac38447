/*
 * Converts an SDDL string into a self-relative security descriptor image, and validates and
 * measures such images. Parse walks the text one part at a time ("O:", "G:", "D:", "S:") and fills
 * a Parsed record with owner and group SID bytes and, for each ACL, its control bits and finished
 * ACE images. Build then writes the header and appends the owner, group, SACL and DACL in that
 * order, storing each one's offset in the header. DescriptorLength works the other way: it checks
 * each offset in an existing image and returns the furthest end it finds. ModeForNewObject turns
 * any valid descriptor into owner-only POSIX permissions.
 */
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "sid_bytes.h"

using namespace platform_sid;

namespace {

// Maps an SDDL code to its number; FindCode compares whole codes, so "G" never matches "GA".
struct Code {
    const char* text;
    DWORD value;
};

// Well-known SIDs that do not depend on a domain.
struct Alias {
    const char* text;
    const char* sid;
};

// SDDL two-letter aliases and the SID text each one stands for; ParseSid checks this table for
// every two-character SID field.
constexpr Alias kAliases[] = {
    {"AN", "S-1-5-7"},      {"AO", "S-1-5-32-548"}, {"AU", "S-1-5-11"},     {"BA", "S-1-5-32-544"},
    {"BG", "S-1-5-32-546"}, {"BO", "S-1-5-32-551"}, {"BU", "S-1-5-32-545"}, {"CG", "S-1-3-1"},
    {"CO", "S-1-3-0"},      {"ED", "S-1-5-9"},      {"IU", "S-1-5-4"},      {"LS", "S-1-5-19"},
    {"NO", "S-1-5-32-556"}, {"NS", "S-1-5-20"},     {"NU", "S-1-5-2"},      {"OW", "S-1-3-4"},
    {"PO", "S-1-5-32-550"}, {"PS", "S-1-5-10"},     {"PU", "S-1-5-32-547"}, {"RC", "S-1-5-12"},
    {"RD", "S-1-5-32-555"}, {"RE", "S-1-5-32-552"}, {"RU", "S-1-5-32-554"}, {"SO", "S-1-5-32-549"},
    {"SU", "S-1-5-6"},      {"SY", "S-1-5-18"},     {"WD", "S-1-1-0"},      {"WR", "S-1-5-33"},
};

// Access-right codes that ParseRights ors together, so "GRGW" gives 0x80000000 | 0x40000000 =
// 0xC0000000.
constexpr Code kRights[] = {
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000}, {"RC", 0x00020000},
    {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000}, {"RP", 0x00000010}, {"WP", 0x00000020},
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008}, {"LO", 0x00000080},
    {"DT", 0x00000040}, {"CR", 0x00000100}, {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116},
    {"FX", 0x001200A0}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006}, {"KX", 0x00020019},
};

constexpr Code kAceFlags[] = {
    {"CI", CONTAINER_INHERIT_ACE}, {"OI", OBJECT_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},      {"ID", INHERITED_ACE},      {"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {"FA", FAILED_ACCESS_ACE_FLAG},
};

// The ACE types this parser can build; ParseAce allows AU and AL only in a SACL, and A and D only
// in a DACL.
constexpr Code kAceTypes[] = {
    {"A", ACCESS_ALLOWED_ACE_TYPE},
    {"D", ACCESS_DENIED_ACE_TYPE},
    {"AU", SYSTEM_AUDIT_ACE_TYPE},
    {"AL", SYSTEM_ALARM_ACE_TYPE},
};

// Types Windows knows that need GUIDs, conditions or attributes.
constexpr const char* kUnsupportedAceTypes[] = {"OA", "OD", "OU", "OL", "XA", "XD", "ZA", "XU", "ML", "RA", "SP", "SI"};

// A parse failure and the error it reports.
struct Failure {
    DWORD code;
};

std::optional<DWORD> FindCode(const Code* table, size_t count, std::string_view text) {
    for (size_t i = 0; i < count; ++i)
        if (text == table[i].text) return table[i].value;
    return std::nullopt;
}

template <size_t N>
std::optional<DWORD> FindCode(const Code (&table)[N], std::string_view text) {
    return FindCode(table, N, text);
}

// Splits `text` into two-letter codes of `table` and ors their values.
template <size_t N>
bool CodesValue(const Code (&table)[N], std::string_view text, DWORD& value) {
    // An odd length cannot split into two-letter codes, so "GAG" fails here before any lookup.
    if (text.size() % 2 != 0) return false;
    value = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto code = FindCode(table, text.substr(i, 2));
        if (!code) return false;
        value |= *code;
    }
    return true;
}

// Two-character text is always read as an alias, so an unknown pair such as "XY" fails with
// ERROR_INVALID_SID and is never tried as "S-..." text.
bool ParseSid(std::string_view text, std::vector<BYTE>& sid, DWORD& error) {
    if (text.size() == 2) {
        for (const Alias& alias : kAliases)
            if (text == alias.text) return SidFromText(alias.sid, sid);
        error = ERROR_INVALID_SID;
        return false;
    }
    if (!SidFromText(std::string(text), sid)) {
        error = ERROR_INVALID_SID;
        return false;
    }
    return true;
}

bool ParseRights(std::string_view text, DWORD& mask) {
    if (text.empty()) return false;
    // A leading digit marks a numeric mask; anything else is read as a run of two-letter codes
    // from kRights.
    if (text[0] >= '0' && text[0] <= '9') {
        std::string digits(text);
        uint64_t value = 0;
        // A leading 0 not followed by x or X means octal: "0777" gives 7*64 + 7*8 + 7 = 511. A
        // lone "0" and decimal such as "10" go to ParseNumber, which reads "0x1F" as hex 31.
        bool octal = digits.size() > 1 && digits[0] == '0' && digits[1] != 'x' && digits[1] != 'X';
        if (octal) {
            for (size_t i = 1; i < digits.size(); ++i) {
                if (digits[i] < '0' || digits[i] > '7') return false;
                value = value * 8 + static_cast<uint64_t>(digits[i] - '0');
                // Checked after every digit, so a long octal run fails before the 64-bit
                // accumulator can wrap.
                if (value > 0xFFFFFFFFu) return false;
            }
        } else if (!ParseNumber(digits, 0xFFFFFFFFu, true, value)) {
            return false;
        }
        mask = static_cast<DWORD>(value);
        return true;
    }
    return CodesValue(kRights, text, mask);
}

// Splits on every ';' and keeps empty fields. "A;;GA;;;BA" gives six fields, with the second,
// fourth and fifth empty; text with no ';' gives one field.
std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t semi = text.find(';', start);
        fields.push_back(text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos) return fields;
        start = semi + 1;
    }
}

// One ACE's byte image from "type;flags;rights;guid;guid;sid".
bool ParseAce(std::string_view text, bool systemAcl, std::vector<BYTE>& ace, DWORD& error) {
    error = ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> f = SplitFields(text);
    // Six fields is the plain form. A seventh is let through here only so that it is reported
    // below as ERROR_NOT_SUPPORTED rather than as malformed.
    if (f.size() < 6 || f.size() > 7) return false;
    auto type = FindCode(kAceTypes, f[0]);
    if (!type) {
        for (const char* unsupported : kUnsupportedAceTypes)
            if (f[0] == unsupported) error = ERROR_NOT_SUPPORTED;
        return false;
    }
    bool auditType = *type == SYSTEM_AUDIT_ACE_TYPE || *type == SYSTEM_ALARM_ACE_TYPE;
    // A mismatch in either direction fails: an audit or alarm ACE in a DACL, or an allow or deny
    // ACE in a SACL.
    if (auditType != systemAcl) return false;
    // The object GUID fields must be empty, because the image written below has no room for them.
    if (f.size() == 7 || !f[3].empty() || !f[4].empty()) {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    DWORD flags = 0, mask = 0;
    if (!CodesValue(kAceFlags, f[1], flags) || !ParseRights(f[2], mask)) return false;
    std::vector<BYTE> sid;
    if (!ParseSid(f[5], sid, error)) return false;
    // The layout is type byte, flags byte, 16-bit total size, 32-bit mask, then the SID. For BA
    // (S-1-5-32-544) the SID is 8 + 4*2 = 16 bytes, so the size is kAceHeaderSize + 4 + 16.
    ace.assign(kAceHeaderSize + 4, 0);
    ace[0] = static_cast<BYTE>(*type);
    ace[1] = static_cast<BYTE>(flags);
    WriteU16(&ace[2], static_cast<WORD>(kAceHeaderSize + 4 + sid.size()));
    WriteU32(&ace[4], mask);
    ace.insert(ace.end(), sid.begin(), sid.end());
    return true;
}

// present rejects a second "D:" or "S:", nullAcl records NO_ACCESS_CONTROL, and control gathers
// the protected and auto-inherit bits.
struct AclPart {
    bool present = false;
    bool nullAcl = false;
    WORD control = 0;
    std::vector<std::vector<BYTE>> aces;
};

// An empty owner or group vector means absent, both for catching duplicates and for Build.
struct Parsed {
    std::vector<BYTE> owner, group;
    AclPart dacl, sacl;
};

// SID text such as "S-1-5" does not start a part, because a '-' follows the S, not a ':'.
bool IsPartStart(std::string_view text, size_t pos) {
    return pos + 1 < text.size() && text[pos + 1] == ':' &&
           (text[pos] == 'O' || text[pos] == 'G' || text[pos] == 'D' || text[pos] == 'S');
}

// Flags of an ACL up to its first ACE or the next part.
bool ParseAclFlags(std::string_view text, size_t& pos, bool systemAcl, AclPart& acl) {
    const WORD protectedBit = systemAcl ? SE_SACL_PROTECTED : SE_DACL_PROTECTED;
    const WORD inheritedBit = systemAcl ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED;
    const WORD requestBit = systemAcl ? SE_SACL_AUTO_INHERIT_REQ : SE_DACL_AUTO_INHERIT_REQ;
    while (pos < text.size() && text[pos] != '(' && !IsPartStart(text, pos)) {
        std::string_view rest = text.substr(pos);
        // NO_ACCESS_CONTROL is 17 characters long. The loop goes on after it, so
        // "PNO_ACCESS_CONTROL" sets both protected and null.
        if (rest.rfind("NO_ACCESS_CONTROL", 0) == 0) {
            acl.nullAcl = true;
            pos += 17;
        } else if (rest.rfind("AI", 0) == 0) {
            acl.control |= inheritedBit;
            pos += 2;
        } else if (rest.rfind("AR", 0) == 0) {
            acl.control |= requestBit;
            pos += 2;
        } else if (rest[0] == 'P') {
            acl.control |= protectedBit;
            pos += 1;
        } else {
            return false;
        }
    }
    return true;
}

bool ParseAcl(std::string_view text, size_t& pos, bool systemAcl, AclPart& acl, DWORD& error) {
    error = ERROR_INVALID_PARAMETER;
    if (acl.present) return false;
    acl.present = true;
    if (!ParseAclFlags(text, pos, systemAcl, acl)) return false;
    size_t total = kAclHeaderSize;
    while (pos < text.size() && text[pos] == '(') {
        size_t close = text.find(')', pos);
        // A null ACL has no ACEs, so any '(' after NO_ACCESS_CONTROL fails, as does a '(' that is
        // never closed.
        if (close == std::string_view::npos || acl.nullAcl) return false;
        std::vector<BYTE> ace;
        if (!ParseAce(text.substr(pos + 1, close - pos - 1), systemAcl, ace, error)) return false;
        total += ace.size();
        // The ACL size field is 16 bits, so header plus ACEs must stay within 0xFFFF.
        if (total > 0xFFFF) {
            error = ERROR_INVALID_ACL;
            return false;
        }
        acl.aces.push_back(std::move(ace));
        pos = close + 1;
    }
    // After the last ACE only the end of the text or the next part may follow; a stray space
    // fails.
    return pos == text.size() || IsPartStart(text, pos);
}

bool ParseOwnerOrGroup(std::string_view text, size_t& pos, std::vector<BYTE>& sid, DWORD& error) {
    error = ERROR_INVALID_PARAMETER;
    if (!sid.empty()) return false;
    size_t end = pos;
    while (end < text.size() && !IsPartStart(text, end)) ++end;
    // An empty SID run such as "O:G:..." fails.
    if (end == pos) return false;
    if (!ParseSid(text.substr(pos, end - pos), sid, error)) return false;
    pos = end;
    return true;
}

// Each part may appear once, in any order. Empty text succeeds, and Build turns it into a bare
// header.
bool Parse(std::string_view text, Parsed& out, DWORD& error) {
    size_t pos = 0;
    error = ERROR_INVALID_PARAMETER;
    while (pos < text.size()) {
        if (!IsPartStart(text, pos)) return false;
        char part = text[pos];
        pos += 2;
        bool ok = part == 'O'   ? ParseOwnerOrGroup(text, pos, out.owner, error)
                  : part == 'G' ? ParseOwnerOrGroup(text, pos, out.group, error)
                  : part == 'D' ? ParseAcl(text, pos, false, out.dacl, error)
                                : ParseAcl(text, pos, true, out.sacl, error);
        if (!ok) return false;
    }
    return true;
}

// The size was bounded to 0xFFFF in ParseAcl, so the WORD casts below keep the full value.
void AppendAcl(std::vector<BYTE>& out, const AclPart& acl) {
    size_t start = out.size();
    size_t size = kAclHeaderSize;
    for (const auto& ace : acl.aces) size += ace.size();
    out.resize(start + kAclHeaderSize, 0);
    out[start] = ACL_REVISION;
    WriteU16(&out[start + 2], static_cast<WORD>(size));
    WriteU16(&out[start + 4], static_cast<WORD>(acl.aces.size()));
    for (const auto& ace : acl.aces) out.insert(out.end(), ace.begin(), ace.end());
}

std::vector<BYTE> Build(const Parsed& p) {
    std::vector<BYTE> out(kSecurityDescriptorHeaderSize, 0);
    WORD control = SE_SELF_RELATIVE | p.dacl.control | p.sacl.control;
    if (p.dacl.present) control |= SE_DACL_PRESENT;
    if (p.sacl.present) control |= SE_SACL_PRESENT;
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    WriteU16(&out[2], control);
    // An absent owner or group leaves its offset zero. A present one takes the block's current end
    // as its offset, then its bytes are appended.
    auto place = [&out](size_t field, const std::vector<BYTE>& bytes) {
        if (bytes.empty()) return;
        WriteU32(&out[field], static_cast<DWORD>(out.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    place(4, p.owner);
    place(8, p.group);
    auto placeAcl = [&out](size_t field, const AclPart& acl) {
        // A null ACL still gets its PRESENT bit above but keeps offset zero; that pair is how a
        // present-but-null ACL is written.
        if (!acl.present || acl.nullAcl) return;
        WriteU32(&out[field], static_cast<DWORD>(out.size()));
        AppendAcl(out, acl);
    };
    placeAcl(12, p.sacl);
    placeAcl(16, p.dacl);
    return out;
}

// The end of the SID at `offset`, 0 when it is not a well-formed SID.
size_t SidEnd(const BYTE* sd, size_t offset, size_t limit) {
    // Offset 0 cannot be the end of a part, so 0 serves as failure.
    if (offset < kSecurityDescriptorHeaderSize || offset >= limit) return 0;
    size_t size = SidSize(sd + offset, limit - offset);
    return size ? offset + size : 0;
}

// The end of the ACL at `offset`, 0 when it or one of its ACEs is malformed.
size_t AclEnd(const BYTE* sd, size_t offset, size_t limit) {
    if (offset < kSecurityDescriptorHeaderSize || offset % 4 != 0 || limit - offset < kAclHeaderSize) return 0;
    const BYTE* acl = sd + offset;
    if (acl[0] != ACL_REVISION && acl[0] != ACL_REVISION_DS) return 0;
    size_t size = ReadU16(acl + 2);
    size_t count = ReadU16(acl + 4);
    if (size < kAclHeaderSize || size > limit - offset) return 0;
    size_t pos = kAclHeaderSize;
    for (size_t i = 0; i < count; ++i) {
        if (size - pos < kAceHeaderSize + 4) return 0;
        size_t aceSize = ReadU16(acl + pos + 2);
        // Each ACE needs a header and mask, a 4-aligned size, and must not run past the ACL's
        // declared size.
        if (aceSize < kAceHeaderSize + 4 || aceSize % 4 != 0 || aceSize > size - pos) return 0;
        // Only the basic types up to SYSTEM_ALARM_ACE_TYPE are known to carry a SID right after
        // the mask; other types are measured by their size field alone.
        if (acl[pos] <= SYSTEM_ALARM_ACE_TYPE &&
            SidSize(acl + pos + kAceHeaderSize + 4, aceSize - kAceHeaderSize - 4) == 0)
            return 0;
        pos += aceSize;
    }
    return offset + size;
}

// Validates and measures a self-relative descriptor. Nothing says how long the block is, so
// the reads are bounded by the largest descriptor the format can describe.
size_t DescriptorLength(const void* descriptor) {
    if (!descriptor) return 0;
    const BYTE* sd = static_cast<const BYTE*>(descriptor);
    if (sd[0] != SECURITY_DESCRIPTOR_REVISION) return 0;
    WORD control = ReadU16(sd + 2);
    if (!(control & SE_SELF_RELATIVE)) return 0;
    // The largest image possible: the header, two SIDs with the most sub-authorities, and two
    // 0xFFFF-byte ACLs.
    const size_t limit = kSecurityDescriptorHeaderSize + 2 * (kHeaderSize + 4 * kMaxSubAuthorities) + 2 * 0xFFFF;
    size_t end = kSecurityDescriptorHeaderSize;
    DWORD owner = ReadU32(sd + 4), group = ReadU32(sd + 8), sacl = ReadU32(sd + 12), dacl = ReadU32(sd + 16);
    // Keeps the furthest end seen, so parts in any order yield the extent of the whole image.
    auto take = [&end](size_t partEnd) {
        if (partEnd == 0) return false;
        if (partEnd > end) end = partEnd;
        return true;
    };
    if (owner && !take(SidEnd(sd, owner, limit))) return 0;
    if (group && !take(SidEnd(sd, group, limit))) return 0;
    // A nonzero ACL offset without its PRESENT bit fails; a PRESENT bit with offset zero (a null
    // ACL) passes.
    if (sacl && (!(control & SE_SACL_PRESENT) || !take(AclEnd(sd, sacl, limit)))) return 0;
    if (dacl && (!(control & SE_DACL_PRESENT) || !take(AclEnd(sd, dacl, limit)))) return 0;
    return end;
}

}  // namespace

// The result goes into a LocalAlloc block the caller owns, and *size gets its byte count when
// asked. Only SDDL_REVISION_1 is accepted.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
    if (!text || !descriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *descriptor = nullptr;
    if (revision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    Parsed parsed;
    DWORD error = ERROR_INVALID_PARAMETER;
    if (!Parse(text, parsed, error)) {
        SetLastError(error);
        return FALSE;
    }
    std::vector<BYTE> bytes = Build(parsed);
    void* mem = LocalAlloc(LMEM_FIXED, bytes.size());
    if (!mem) return FALSE;
    std::memcpy(mem, bytes.data(), bytes.size());
    *descriptor = mem;
    if (size) *size = static_cast<ULONG>(bytes.size());
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    if (DescriptorLength(descriptor) != 0) return TRUE;
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
    return static_cast<DWORD>(DescriptorLength(descriptor));
}

BOOL ModeForNewObject(const SECURITY_ATTRIBUTES* security, bool directory, mode_t defaultMode, mode_t* mode,
                      bool* ownerOnly) {
    bool restricted = security && security->lpSecurityDescriptor;
    if (restricted && !IsValidSecurityDescriptor(security->lpSecurityDescriptor)) return FALSE;
    // Any valid descriptor gives owner-only access, 0700 for directories and 0600 otherwise,
    // whatever its ACEs say; no descriptor gives defaultMode.
    if (mode) *mode = restricted ? (directory ? 0700 : 0600) : defaultMode;
    if (ownerOnly) *ownerOnly = restricted;
    return TRUE;
}
