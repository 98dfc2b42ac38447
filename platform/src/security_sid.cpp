/*
 * Gives Linux users and groups Windows-style SIDs under a per-machine domain S-1-5-21-a-b-c, and
 * implements the basic SID calls over the byte image from sid_bytes.h. The three domain numbers
 * come from the first 24 hex digits of the machine-id file, or else from hashes of the computer
 * name, and are worked out again on every lookup. A uid maps to RID kAccountRidBase + 2*uid and a
 * gid to the next odd value, so FindBySid can tell them apart by parity. The Lookup calls follow
 * the two-call buffer protocol: when a buffer is too small they report the sizes needed.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/environment.h"
#include "platform/security.h"
#include "platform/winerror.h"
#include "sid_bytes.h"

// GetSidSubAuthority hands out pointers into the byte image: the host order must be the image's.
static_assert(std::endian::native == std::endian::little);

using namespace platform_sid;

namespace {

// The first sub-authority of the machine domain SID, ahead of the three machine numbers.
constexpr DWORD kDomainRid = 21;
constexpr DWORD kMaxRid = 0xFFFFFFFFu;

// Guards only the path; the file is read after the lock is released.
std::mutex g_machineLock;
std::string g_machineIdFile = "/etc/machine-id";

// 32-bit FNV-1a: each byte is xored in, then the hash is multiplied by the FNV prime.
DWORD Fnv1a(const std::string& text) {
    DWORD hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string ComputerName() {
    char name[256];
    DWORD size = sizeof name;
    // A fixed name is used when the host name cannot be read, so SIDs and domain names still come
    // out.
    return GetComputerNameA(name, &size) ? std::string(name) : std::string("LOCALHOST");
}

// The three numbers of the machine's domain identifier.
std::vector<DWORD> MachineNumbers() {
    std::string file;
    {
        std::lock_guard<std::mutex> guard(g_machineLock);
        file = g_machineIdFile;
    }
    std::ifstream in(file);
    std::string id;
    // Each 8-character slice must be hex, so an id starting "0123456789abcdef01234567" yields
    // 0x01234567, 0x89abcdef and 0x01234567. Any other character breaks out of the loop and falls
    // back to the host name.
    if (in && std::getline(in, id) && id.size() >= 24) {
        std::vector<DWORD> numbers;
        for (int i = 0; i < 3; ++i) {
            uint64_t value = 0;
            if (!ParseNumber("0x" + id.substr(static_cast<size_t>(i) * 8, 8), 0xFFFFFFFFu, true, value)) break;
            numbers.push_back(static_cast<DWORD>(value));
        }
        if (numbers.size() == 3) return numbers;
    }
    std::string host = ComputerName();
    // The distinct prefixes keep the three hashes of one host name apart.
    return {Fnv1a("1:" + host), Fnv1a("2:" + host), Fnv1a("3:" + host)};
}

std::vector<DWORD> MachineSubs() {
    std::vector<DWORD> subs{kDomainRid};
    for (DWORD n : MachineNumbers()) subs.push_back(n);
    return subs;
}

std::vector<BYTE> AccountSid(uint64_t rid) {
    std::vector<DWORD> subs = MachineSubs();
    subs.push_back(static_cast<DWORD>(rid));
    return MakeSid(SECURITY_NT_AUTHORITY_VALUE, subs);
}

std::optional<uint64_t> UserRid(uid_t uid) {
    // Users take even offsets and groups odd ones: uid 3 gives base + 6 and gid 3 gives base + 7.
    // The 64-bit sum turns down ids whose RID would pass 32 bits.
    uint64_t rid = kAccountRidBase + 2ull * uid;
    return rid <= kMaxRid ? std::optional<uint64_t>(rid) : std::nullopt;
}

std::optional<uint64_t> GroupRid(gid_t gid) {
    uint64_t rid = kAccountRidBase + 1 + 2ull * gid;
    return rid <= kMaxRid ? std::optional<uint64_t>(rid) : std::nullopt;
}

std::optional<uid_t> UidByName(const std::string& name) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_uid;
    return std::nullopt;
}

std::optional<gid_t> GidByName(const std::string& name) {
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buf(65536);
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_gid;
    return std::nullopt;
}

std::optional<std::string> UserName(uid_t uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
    return std::nullopt;
}

std::optional<std::string> GroupName(gid_t gid) {
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buf(65536);
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name) return found->gr_name;
    return std::nullopt;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only this computer answers: NULL, empty, or its own name (with or without a leading \\).
bool IsLocalSystem(LPCSTR system) {
    if (!system || !*system) return true;
    std::string name = system;
    if (name.rfind("\\\\", 0) == 0) name.erase(0, 2);
    return WinStricmp(name.c_str(), ComputerName().c_str()) == 0;
}

struct Account {
    std::vector<BYTE> sid;
    std::string name;
    SID_NAME_USE use;
};

// Linux names are case-sensitive and usually lower case; Windows callers may write any case.
std::optional<Account> FindByName(const std::string& name) {
    // The computer's own name resolves to the domain SID itself.
    if (WinStricmp(name.c_str(), ComputerName().c_str()) == 0)
        return Account{MakeSid(SECURITY_NT_AUTHORITY_VALUE, MachineSubs()), ComputerName(), SidTypeDomain};
    // The exact spelling is tried first, then lower case; for each spelling a user wins over a
    // group of the same name. A match whose RID overflows ends the search without trying the next
    // candidate.
    for (const std::string& candidate : {name, Lower(name)}) {
        if (auto uid = UidByName(candidate)) {
            if (auto rid = UserRid(*uid)) return Account{AccountSid(*rid), candidate, SidTypeUser};
            return std::nullopt;
        }
        if (auto gid = GidByName(candidate)) {
            if (auto rid = GroupRid(*gid)) return Account{AccountSid(*rid), candidate, SidTypeAlias};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Account> FindBySid(const BYTE* sid) {
    std::vector<DWORD> machine = MachineSubs();
    if (Authority(sid) != SECURITY_NT_AUTHORITY_VALUE) return std::nullopt;
    BYTE count = sid[1];
    // Only SIDs with the machine's four domain sub-authorities, plus at most one RID, can map to
    // an account.
    if (count < machine.size() || count > machine.size() + 1) return std::nullopt;
    for (size_t i = 0; i < machine.size(); ++i)
        if (ReadU32(sid + kHeaderSize + 4 * i) != machine[i]) return std::nullopt;
    // The only caller has passed this SID through IsValidSid, so its count sub-authorities lie
    // within the image.
    std::vector<BYTE> copy(sid, sid + kHeaderSize + 4 * count);
    if (count == machine.size()) return Account{copy, ComputerName(), SidTypeDomain};
    DWORD rid = ReadU32(sid + kHeaderSize + 4 * machine.size());
    if (rid < kAccountRidBase) return std::nullopt;
    // The offset's parity picks user or group: base + 7 gives offset 7, which is odd, so gid 3.
    DWORD offset = rid - kAccountRidBase;
    if (offset % 2 == 0) {
        auto name = UserName(static_cast<uid_t>(offset / 2));
        if (name) return Account{copy, *name, SidTypeUser};
    } else {
        auto name = GroupName(static_cast<gid_t>(offset / 2));
        if (name) return Account{copy, *name, SidTypeAlias};
    }
    return std::nullopt;
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Writes `text` when the buffer holds it and its NUL; else records the size needed.
bool TextFits(const std::string& text, LPSTR buffer, LPDWORD size) {
    // True only when both pointers are set and *size leaves room for the NUL.
    return buffer && size && *size >= text.size() + 1;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
    if (!authority || !sid || count == 0 || count > 8) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD all[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    uint64_t value = 0;
    // The six authority bytes are big-endian, the same order MakeSid writes.
    for (BYTE b : authority->Value) value = (value << 8) | b;
    std::vector<BYTE> bytes = MakeSid(value, std::vector<DWORD>(all, all + count));
    // Allocated with malloc so that FreeSid's free releases it.
    void* mem = std::malloc(bytes.size());
    if (!mem) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(mem, bytes.data(), bytes.size());
    *sid = mem;
    return TRUE;
}

PVOID FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid) {
    // The length is unknown, so the check is bounded by the largest SID, 8 + 4*15 = 68 bytes.
    return sid && SidSize(static_cast<const BYTE*>(sid), kHeaderSize + 4 * kMaxSubAuthorities) != 0;
}

DWORD GetLengthSid(PSID sid) {
    if (!IsValidSid(sid)) return 0;
    // The size comes from the count byte: two sub-authorities give 8 + 4*2 = 16.
    return static_cast<DWORD>(kHeaderSize + 4 * static_cast<const BYTE*>(sid)[1]);
}

PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid) {
    return reinterpret_cast<PSID_IDENTIFIER_AUTHORITY>(static_cast<BYTE*>(sid) + 2);
}

BYTE* GetSidSubAuthorityCount(PSID sid) { return static_cast<BYTE*>(sid) + 1; }

DWORD* GetSidSubAuthority(PSID sid, DWORD index) {
    return reinterpret_cast<DWORD*>(static_cast<BYTE*>(sid) + kHeaderSize + 4 * index);
}

BOOL EqualSid(PSID a, PSID b) {
    // An invalid SID sets ERROR_INVALID_SID. Otherwise the two SIDs must match byte for byte over
    // the same length.
    if (!IsValidSid(a) || !IsValidSid(b)) return Fail(ERROR_INVALID_SID);
    DWORD length = GetLengthSid(a);
    return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

BOOL LookupAccountNameA(LPCSTR system, LPCSTR account, PSID sid, LPDWORD sidSize, LPSTR domain, LPDWORD domainSize,
                        PSID_NAME_USE use) {
    if (!account || !sidSize || !domainSize) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsLocalSystem(system)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    std::string name = account;
    size_t slash = name.find('\\');
    if (slash != std::string::npos) {
        // A "DOMAIN\name" prefix must name this computer, in any case.
        if (WinStricmp(name.substr(0, slash).c_str(), ComputerName().c_str()) != 0) return Fail(ERROR_NONE_MAPPED);
        name.erase(0, slash + 1);
    }
    if (name.empty()) return Fail(ERROR_NONE_MAPPED);
    std::optional<Account> found = FindByName(name);
    if (!found) return Fail(ERROR_NONE_MAPPED);
    std::string domainName = ComputerName();
    bool sidFits = sid && *sidSize >= found->sid.size();
    // If either buffer is too small, both sizes needed are reported, the domain's counting its
    // NUL.
    if (!sidFits || !TextFits(domainName, domain, domainSize)) {
        *sidSize = static_cast<DWORD>(found->sid.size());
        *domainSize = static_cast<DWORD>(domainName.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // On success the domain size leaves out the NUL, while the needed size above counts it.
    std::memcpy(sid, found->sid.data(), found->sid.size());
    std::memcpy(domain, domainName.c_str(), domainName.size() + 1);
    *sidSize = static_cast<DWORD>(found->sid.size());
    *domainSize = static_cast<DWORD>(domainName.size());
    if (use) *use = found->use;
    return TRUE;
}

BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD nameSize, LPSTR domain, LPDWORD domainSize,
                       PSID_NAME_USE use) {
    if (!nameSize || !domainSize) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsValidSid(sid)) return Fail(ERROR_INVALID_SID);
    if (!IsLocalSystem(system)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    std::optional<Account> found = FindBySid(static_cast<const BYTE*>(sid));
    if (!found) return Fail(ERROR_NONE_MAPPED);
    std::string domainName = ComputerName();
    // Same protocol as LookupAccountNameA; both needed sizes count the NUL, and both sizes on
    // success leave it out.
    if (!TextFits(found->name, name, nameSize) || !TextFits(domainName, domain, domainSize)) {
        *nameSize = static_cast<DWORD>(found->name.size() + 1);
        *domainSize = static_cast<DWORD>(domainName.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(name, found->name.c_str(), found->name.size() + 1);
    std::memcpy(domain, domainName.c_str(), domainName.size() + 1);
    *nameSize = static_cast<DWORD>(found->name.size());
    *domainSize = static_cast<DWORD>(domainName.size());
    if (use) *use = found->use;
    return TRUE;
}

bool SidTextForUid(uid_t uid, std::string& text) {
    auto rid = UserRid(uid);
    // Fails when the uid's RID would not fit 32 bits.
    if (!rid) return false;
    text = SidToText(AccountSid(*rid).data());
    return true;
}

bool SidTextForGid(gid_t gid, std::string& text) {
    auto rid = GroupRid(gid);
    if (!rid) return false;
    text = SidToText(AccountSid(*rid).data());
    return true;
}

std::string MachineSidText() { return SidToText(MakeSid(SECURITY_NT_AUTHORITY_VALUE, MachineSubs()).data()); }

void SetMachineIdFile(const char* path) {
    std::lock_guard<std::mutex> guard(g_machineLock);
    // A null path restores the default; the next lookup reads the new file, since nothing is
    // cached.
    g_machineIdFile = path ? path : "/etc/machine-id";
}
