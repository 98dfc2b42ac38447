/*
 * Converts between account names and textual security identifiers, and finds the local machine's
 * name and domain. GetAccountSidText looks up an account and writes its SID as
 * "S-revision-authority-sub…", with AuthorityText formatting the authority. GetAccountNameFromSid
 * splits such text on '-', parses each field with ParseField, rebuilds a binary SID and asks the
 * system which account it belongs to. GetComputerSidAndDomain tries the computer name first, then
 * falls back to the USERDOMAIN variable and then the Winlogon CachePrimaryDomain registry value.
 * Along the way it appends progress lines to an optional report.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/registry.h"
#include "foundation/sysutil.h"
#include "foundation/tokenizer.h"
#include "platform/environment.h"
#include "platform/security.h"
#include "platform/winerror.h"

const char* const kWinlogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

namespace {

constexpr int kMaxSidSubAuthorities = 8;

// The identifier authority as Windows writes it: decimal when it fits 32 bits, else twelve
// hexadecimal digits after 0x.
CString AuthorityText(const SID_IDENTIFIER_AUTHORITY& authority) {
    const BYTE* v = authority.Value;
    CString text;
    // Authority bytes 0,0,0,0,0,5 give "5". Bytes 0,1,0,0,0,0 take the hex branch and give
    // "0x000100000000".
    if (v[0] || v[1]) {
        text.Format("0x%02X%02X%02X%02X%02X%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
    } else {
        DWORD low = (static_cast<DWORD>(v[2]) << 24) | (static_cast<DWORD>(v[3]) << 16) |
                    (static_cast<DWORD>(v[4]) << 8) | v[5];
        text.Format("%u", low);
    }
    return text;
}

// A whole decimal (or 0x hexadecimal, when allowed) number no larger than `max`.
bool ParseField(const CString& field, unsigned long long max, bool hexAllowed, unsigned long long& value) {
    const char* s = field.GetString();
    int base = 10;
    if (hexAllowed && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    }
    // An empty field, or a bare "0x", is rejected.
    if (!*s) return false;
    value = 0;
    for (; *s; ++s) {
        int digit = *s >= '0' && *s <= '9' ? *s - '0'
                    : base == 16 && *s >= 'a' && *s <= 'f' ? *s - 'a' + 10
                    : base == 16 && *s >= 'A' && *s <= 'F' ? *s - 'A' + 10
                                                           : -1;
        if (digit < 0) return false;
        // Checks value*base+digit ≤ max without overflowing. With max 0xFFFFFFFF, "4294967296"
        // fails at its last digit because 429496729 > (4294967295−6)/10 = 429496728, while
        // "4294967295" passes.
        if (value > (max - static_cast<unsigned long long>(digit)) / static_cast<unsigned long long>(base)) return false;
        value = value * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(digit);
    }
    return true;
}

CString DomainFromRegistry(bool* found) {
    CRegistry key(HKEY_LOCAL_MACHINE, kWinlogonKey, nullptr, KEY_READ);
    CString domain;
    *found = key.Open(FALSE) && key.QueryValue("CachePrimaryDomain", domain);
    return *found ? domain : CString();
}

void Report(CString* report, const CString& line) {
    if (report) *report += line;
}

}  // namespace

CString GetComputerNameString() {
    std::vector<char> name(100);
    DWORD size = static_cast<DWORD>(name.size());
    // The first try uses a 100-char buffer. On ERROR_BUFFER_OVERFLOW the call has stored the
    // needed size in size, and exactly one retry is made with that size.
    if (!GetComputerNameA(name.data(), &size)) {
        if (GetLastError() != ERROR_BUFFER_OVERFLOW) return CString();
        name.resize(size);
        if (!GetComputerNameA(name.data(), &size)) return CString();
    }
    return CString(name.data());
}

CString GetUserDomain() {
    CString domain = GetEnvVarCString("USERDOMAIN");
    // The environment variable wins; the registry is read only when it is empty or unset, and a
    // missing value yields an empty string.
    if (!domain.IsEmpty()) return domain;
    bool found = false;
    return DomainFromRegistry(&found);
}

BOOL GetAccountSidText(const char* account, CString& sidText) {
    DWORD sidSize = 0;
    DWORD domainSize = 256;
    std::vector<char> domain(domainSize);
    SID_NAME_USE use;
    // The first call has no SID buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER
    // while reporting the sizes needed. Success or any other error returns FALSE.
    if (LookupAccountNameA(nullptr, account, nullptr, &sidSize, domain.data(), &domainSize, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return FALSE;
    std::vector<BYTE> sid(sidSize);
    // The domain buffer only grows; it never shrinks below its first 256 chars.
    domain.resize(domainSize > domain.size() ? domainSize : domain.size());
    domainSize = static_cast<DWORD>(domain.size());
    if (!LookupAccountNameA(nullptr, account, sid.data(), &sidSize, domain.data(), &domainSize, &use)) return FALSE;
    PSID p = sid.data();
    BYTE count = *GetSidSubAuthorityCount(p);
    // A SID's first byte is its revision. Revision 1, authority 5 and sub-authorities 32 and 544
    // give "S-1-5-32-544".
    sidText.Format("S-%u-", static_cast<unsigned>(sid[0]));
    sidText += AuthorityText(*GetSidIdentifierAuthority(p));
    for (BYTE i = 0; i < count; ++i) sidText.AppendFormat("-%u", static_cast<unsigned>(*GetSidSubAuthority(p, i)));
    return TRUE;
}

BOOL GetAccountNameFromSid(const char* sidText, CString& name, CString& domain) {
    CTokenizer fields(sidText, '-');
    // Field 0 is "S", field 1 the revision (never parsed), field 2 the authority, and the rest are
    // sub-authorities. "S-1-5-32-544" has 5 fields and so 2 sub-authorities; 1 to 8 are accepted,
    // matching the eight slots passed below.
    int subCount = fields.GetCount() - 3;
    if (subCount < 1 || subCount > kMaxSidSubAuthorities) return FALSE;
    unsigned long long authorityValue = 0;
    if (!ParseField(fields.GetAt(2), 0xFFFFFFFFFFFFull, true, authorityValue)) return FALSE;
    SID_IDENTIFIER_AUTHORITY authority;
    // The 48-bit authority is spread big-endian over six bytes, so 5 becomes 0,0,0,0,0,5.
    for (int i = 0; i < 6; ++i) authority.Value[i] = static_cast<BYTE>(authorityValue >> (8 * (5 - i)));
    DWORD subs[kMaxSidSubAuthorities] = {};
    for (int i = 0; i < subCount; ++i) {
        unsigned long long value = 0;
        if (!ParseField(fields.GetAt(3 + i), 0xFFFFFFFFu, false, value)) return FALSE;
        subs[i] = static_cast<DWORD>(value);
    }
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, static_cast<BYTE>(subCount), subs[0], subs[1], subs[2], subs[3], subs[4],
                                  subs[5], subs[6], subs[7], &sid))
        return FALSE;
    BOOL ok = FALSE;
    if (IsValidSid(sid)) {
        std::vector<char> nameBuffer(200), domainBuffer(100);
        // The second attempt runs only after the buffers have grown to the sizes the failed call
        // reported; any other error ends the loop.
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            DWORD nameSize = static_cast<DWORD>(nameBuffer.size());
            DWORD domainSize = static_cast<DWORD>(domainBuffer.size());
            SID_NAME_USE use;
            ok = LookupAccountSidA(nullptr, sid, nameBuffer.data(), &nameSize, domainBuffer.data(), &domainSize, &use);
            if (!ok && GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
            if (!ok) {
                nameBuffer.resize(nameSize > nameBuffer.size() ? nameSize : nameBuffer.size());
                domainBuffer.resize(domainSize > domainBuffer.size() ? domainSize : domainBuffer.size());
            }
        }
        if (ok) {
            name = nameBuffer.data();
            domain = domainBuffer.data();
        }
    }
    // Reached on every path once allocation has succeeded, so the SID is always released.
    FreeSid(sid);
    return ok;
}

CString GetComputerSidAndDomain(CString* report) {
    CString sid;
    if (GetAccountSidText(GetComputerNameString(), sid)) return sid;
    Report(report, "Unable to get computer SID, maybe a domain controller, trying with env. variable...\r\n");
    CString domain = GetEnvVarCString("USERDOMAIN");
    if (domain.IsEmpty()) {
        CString line;
        line.Format("Env. var USERDOMAIN doesn't exist, trying to locate it in registry key %s...\r\n", kWinlogonKey);
        Report(report, line);
        bool found = false;
        domain = DomainFromRegistry(&found);
        if (!found) {
            Report(report, "Registry key not found.");
            return CString();
        }
        // A value that is present but empty is reported separately from a missing key.
        if (domain.IsEmpty()) {
            Report(report, "CachePrimaryDomain no set in registry\r\n");
            return CString();
        }
        line.Format("Domain is %s\r\n", domain.GetString());
        Report(report, line);
    }
    // The SID of the domain account stands in for the computer SID.
    return GetAccountSidText(domain, sid) ? sid : CString();
}
