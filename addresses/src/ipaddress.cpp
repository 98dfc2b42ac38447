/*
 * Builds and reads 60-byte address entries, and fills ordered lists of them. Each entry holds a
 * raw socket address plus netmask and broadcast bytes. The Set methods zero everything first, so
 * unused bytes stay zero and comparing whole entries byte by byte works. The family word at the
 * front decides how every getter reads the union. Resolve clears a list, then either asks
 * getaddrinfo for a name or walks GetAdaptersAddresses for the local computer, turning each result
 * into an entry. Lookups clamp their index and fall back to the shared Empty entry instead of
 * returning null.
 */
#include "addresses/ipaddress.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/environment.h"
#include "platform/iphlpapi.h"
#include "platform/winerror.h"

namespace {

constexpr size_t kIPv4TextRoom = 22;  // the room the texts are given, as the program always had
constexpr size_t kIPv6TextRoom = 65;
constexpr size_t kServiceRoom = 64;
constexpr size_t kComputerNameRoom = 300;
constexpr ULONG kAdapterBufferSize = 0x8000;

// An empty text counts as all digits, so callers treat "" as the number 0 or let it pass.
bool AllDigits(const char* text) {
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// The port of a service for the adapter path: the TCP service of that name, else the number
// it spells, else 0. A name too long for the service buffer or a number past 65535 is refused.
bool ServicePort(const char* service, USHORT* port) {
    *port = 0;
    // No service at all means port 0 and is accepted.
    if (!service) return true;
    // Checked before any lookup, so a name of 64 characters or more is refused whatever it spells.
    if (std::strlen(service) >= kServiceRoom) return false;
    servent entry{};
    servent* found = nullptr;
    char work[1024];
    // The reentrant lookup keeps its strings in `work`. s_port comes back in network order, hence
    // ntohs; ResolveLocal applies htons again when it sets the entry.
    if (getservbyname_r(service, "tcp", &entry, work, sizeof work, &found) == 0 && found) {
        *port = ntohs(static_cast<uint16_t>(found->s_port));
        return true;
    }
    // A name that is neither a known TCP service nor digits gives port 0 and is still accepted.
    if (!AllDigits(service)) return true;
    // Example: "8080" gives 8080, while "70000" is refused at the next line. Strtoul's saturated
    // result for a long digit run is refused the same way.
    unsigned long value = *service ? std::strtoul(service, nullptr, 10) : 0;
    if (value > 0xFFFF) return false;
    *port = static_cast<USHORT>(value);
    return true;
}

// getaddrinfo refuses most bad services itself; numbers past 65535 are refused here so that no
// platform wraps them.
bool NumericServiceInRange(const char* service) {
    // Names, the empty text and null are left for getaddrinfo to judge.
    if (!service || !*service || !AllDigits(service)) return true;
    // The length test comes first, so a long digit run never reaches strtoul. It also refuses
    // padded numbers such as "000080", which has six digits.
    return std::strlen(service) <= 5 && std::strtoul(service, nullptr, 10) <= 0xFFFF;
}

}  // namespace

const CIPAddressEntry& CIPAddressEntry::Empty() {
    // A local static, built once on first call by the default constructor, so it holds the cleared
    // pattern that IsEmptyEntry and IsNone recognise.
    static const CIPAddressEntry empty;
    return empty;
}

CIPAddressEntry::CIPAddressEntry() { Clear(); }

CIPAddressEntry::CIPAddressEntry(const ADDRINFOA* info) {
    Clear();
    SetFromAddrInfo(info);
}

CIPAddressEntry::CIPAddressEntry(const SOCKADDR_IN* sa) {
    Clear();
    // A bare socket address gets mask 0, so its broadcast becomes 255.255.255.255.
    SetIPv4WithMask(sa, 0);
}

CIPAddressEntry::CIPAddressEntry(const SOCKADDR_IN6* sa) {
    Clear();
    SetIPv6(sa);
}

CIPAddressEntry::CIPAddressEntry(const IN_ADDR* in, USHORT port) {
    Clear();
    // A null address leaves the cleared entry. Otherwise the temporary goes through the
    // SOCKADDR_IN constructor, so mask 0 and its broadcast apply here too.
    if (!in) return;
    SOCKADDR_IN sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = *in;
    *this = CIPAddressEntry(&sa);
}

// No Clear is needed here: the assignment from the IN_ADDR form overwrites all 60 bytes.
CIPAddressEntry::CIPAddressEntry(ULONG networkOrderAddress, USHORT port) {
    IN_ADDR in{};
    in.s_addr = networkOrderAddress;
    *this = CIPAddressEntry(&in, port);
}

CIPAddressEntry::CIPAddressEntry(const IN6_ADDR* in6, USHORT port) {
    Clear();
    if (!in6) return;
    // Zero-initialised, so the scope id and flow information stay 0.
    SOCKADDR_IN6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = *in6;
    SetIPv6(&sa);
}

// Copies the entry, then changes only the port; an entry of another family keeps its bytes as they
// were.
CIPAddressEntry::CIPAddressEntry(const CIPAddressEntry& other, USHORT port) : CIPAddressEntry(other) { SetPort(port); }

void CIPAddressEntry::Clear() {
    ZeroFill();
    // Bytes 4 to 7 are sin_addr for IPv4, so a cleared entry has family 0 and reads as
    // INADDR_NONE; IsNone tests exactly this word.
    std::memset(address.bytes + 4, 0xFF, 4);
}

// The Set methods call this so that bytes their sockaddr does not cover (16 to 27 for IPv4) and
// unused mask bytes are zero, which IsEqual's byte compare relies on.
void CIPAddressEntry::ZeroFill() {
    std::memset(address.bytes, 0, sizeof address.bytes);
    std::memset(netmask, 0, sizeof netmask);
    std::memset(broadcast, 0, sizeof broadcast);
}

void CIPAddressEntry::SetFromAddrInfo(const ADDRINFOA* info) {
    // Null input leaves the entry as it was, as do a family other than IPv4 or IPv6 and an
    // ai_addrlen too short for that family's sockaddr.
    if (!info || !info->ai_addr) return;
    if (info->ai_family == AF_INET && info->ai_addrlen >= sizeof(SOCKADDR_IN)) {
        *this = CIPAddressEntry(reinterpret_cast<const SOCKADDR_IN*>(info->ai_addr));
    } else if (info->ai_family == AF_INET6 && info->ai_addrlen >= sizeof(SOCKADDR_IN6)) {
        *this = CIPAddressEntry(reinterpret_cast<const SOCKADDR_IN6*>(info->ai_addr));
    }
}

void CIPAddressEntry::SetIPv4WithMask(const SOCKADDR_IN* sa, ULONG mask) {
    if (!sa) return;
    ZeroFill();
    std::memcpy(address.bytes, sa, sizeof(SOCKADDR_IN));
    std::memcpy(netmask, &mask, 4);
    ULONG cast = sa->sin_addr.s_addr | ~mask;
    std::memcpy(broadcast, &cast, 4);
}

void CIPAddressEntry::SetIPv6(const SOCKADDR_IN6* sa) {
    if (!sa) return;
    ZeroFill();
    std::memcpy(address.bytes, sa, sizeof(SOCKADDR_IN6));
    // IPv6 entries carry no prefix: mask and broadcast are all ones whatever the adapter's prefix
    // length.
    std::memset(netmask, 0xFF, sizeof netmask);
    std::memset(broadcast, 0xFF, sizeof broadcast);
}

void CIPAddressEntry::SetPort(USHORT port) {
    // in4.sin_port and in6.sin6_port share offset 2, so one write serves both families; GetPort
    // reads the same way.
    if (GetFamily() == AF_INET || GetFamily() == AF_INET6) address.in4.sin_port = htons(port);
}

// Null for a family with no known length, so it pairs directly with GetSockAddrLen in socket
// calls.
const SOCKADDR* CIPAddressEntry::GetSockAddr() const { return GetSockAddrLen() ? &address.sa : nullptr; }

int CIPAddressEntry::GetSockAddrLen() const {
    switch (GetFamily()) {
        case AF_INET: return sizeof(SOCKADDR_IN);
        case AF_INET6: return sizeof(SOCKADDR_IN6);
        default: return 0;
    }
}

const BYTE* CIPAddressEntry::GetAddressBytes() const {
    switch (GetFamily()) {
        case AF_INET: return reinterpret_cast<const BYTE*>(&address.in4.sin_addr);
        case AF_INET6: return reinterpret_cast<const BYTE*>(&address.in6.sin6_addr);
        default: return nullptr;
    }
}

int CIPAddressEntry::GetAddressLength() const {
    switch (GetFamily()) {
        case AF_INET: return 4;
        case AF_INET6: return 16;
        default: return 0;
    }
}

int CIPAddressEntry::GetIPVersion() const {
    switch (GetFamily()) {
        case AF_INET: return 4;
        case AF_INET6: return 6;
        default: return 0;
    }
}

const char* CIPAddressEntry::GetIPVersionText() const {
    switch (GetIPVersion()) {
        case 4: return "4";
        case 6: return "6";
        default: return "[UnknownVersion]";
    }
}

USHORT CIPAddressEntry::GetPort(BOOL networkOrder) const {
    if (GetFamily() != AF_INET && GetFamily() != AF_INET6) return 0;
    return networkOrder ? address.in4.sin_port : ntohs(address.in4.sin_port);
}

CString CIPAddressEntry::GetPortText() const {
    char text[8];
    // Eight bytes hold the longest port, 65535, plus the terminator.
    return CString(GetPortText(text, sizeof text));
}

const char* CIPAddressEntry::GetPortText(char* buffer, size_t size) const {
    if (!buffer || size == 0) return "";
    int n = std::snprintf(buffer, size, "%u", static_cast<unsigned>(GetPort()));
    // Truncated or failed output leaves an empty text rather than a partial number.
    if (n < 0 || static_cast<size_t>(n) >= size) buffer[0] = '\0';
    return buffer;
}

// Read without a family check; for an IPv6 entry these bytes are its flow information.
IN_ADDR CIPAddressEntry::GetInAddr() const { return address.in4.sin_addr; }

ULONG CIPAddressEntry::GetIPv4Value() const { return address.in4.sin_addr.s_addr; }

IN6_ADDR CIPAddressEntry::GetIn6Addr() const { return address.in6.sin6_addr; }

SOCKADDR_IN CIPAddressEntry::CopySockAddrIn() const { return address.in4; }

SOCKADDR CIPAddressEntry::CopySockAddr() const {
    SOCKADDR copy{};
    // Copies only sizeof(SOCKADDR) bytes, which for IPv6 covers the family, port, flow information
    // and just the start of the address.
    if (GetSockAddrLen()) std::memcpy(&copy, address.bytes, sizeof copy);
    return copy;
}

SOCKADDR_IN6 CIPAddressEntry::CopySockAddrIn6() const { return address.in6; }

IN_ADDR* CIPAddressEntry::GetIPv4Address(IN_ADDR* out) const {
    if (!out) return nullptr;
    // Zeroed before the family test, so a caller that ignores the null return still reads 0.0.0.0.
    out->s_addr = 0;
    if (GetFamily() != AF_INET) return nullptr;
    *out = address.in4.sin_addr;
    return out;
}

IN6_ADDR* CIPAddressEntry::GetIPv6Address(IN6_ADDR* out) const {
    if (!out) return nullptr;
    std::memset(out, 0, sizeof *out);
    if (GetFamily() != AF_INET6) return nullptr;
    *out = address.in6.sin6_addr;
    return out;
}

BOOL CIPAddressEntry::IsNone() const {
    ULONG word;
    // Read whatever the family; for IPv6 this word is sin6_flowinfo.
    std::memcpy(&word, address.bytes + 4, 4);
    return word == 0xFFFFFFFFu;
}

BOOL CIPAddressEntry::IsEqual(const CIPAddressEntry& other) const {
    // Compares all 60 bytes, port and mask included, so two entries for one address with different
    // ports are not equal.
    return std::memcmp(address.bytes, other.address.bytes, sizeof address.bytes) == 0 &&
           std::memcmp(netmask, other.netmask, sizeof netmask) == 0 &&
           std::memcmp(broadcast, other.broadcast, sizeof broadcast) == 0;
}

BOOL CIPAddressEntry::IsIPv4LoopbackAddress() const {
    return GetFamily() == AF_INET && IsIPv4LoopbackAddress(&address.in4.sin_addr);
}

BOOL CIPAddressEntry::IsIPv4LoopbackAddress(const IN_ADDR* in) { return in && in->s_addr == htonl(INADDR_LOOPBACK); }

BOOL CIPAddressEntry::IsIPv6LoopbackAddress() const {
    return GetFamily() == AF_INET6 && IsIPv6LoopbackAddress(&address.in6.sin6_addr);
}

BOOL CIPAddressEntry::IsIPv6LoopbackAddress(const IN6_ADDR* in6) {
    return in6 && std::memcmp(in6, &in6addr_loopback, sizeof *in6) == 0;
}

IN_ADDR* CIPAddressEntry::ParseIPv4Address(const char* text, IN_ADDR* out) {
    if (!out) return nullptr;
    out->s_addr = 0;
    return text && inet_pton(AF_INET, text, out) == 1 ? out : nullptr;
}

IN6_ADDR* CIPAddressEntry::ParseIPv6Address(const char* text, IN6_ADDR* out) {
    if (!out) return nullptr;
    std::memset(out, 0, sizeof *out);
    return text && inet_pton(AF_INET6, text, out) == 1 ? out : nullptr;
}

const char* CIPAddressEntry::FieldText(const BYTE* field, char* buffer, size_t size, BOOL brackets) const {
    // Checked before the buffer is touched, so a null or zero-sized buffer is never written.
    if (!buffer || size == 0) return "[BufferToSmall)]";
    // Emptied first, so the too-small returns below leave an empty buffer while handing back their
    // literal text.
    buffer[0] = '\0';
    const int family = GetFamily();
    if (family == AF_INET && size < kIPv4TextRoom) return "[BufferToSmall(v4)]";
    if (family == AF_INET6 && size < kIPv6TextRoom) return "[BufferToSmall(v6)]";
    // An entry of no known family, such as the empty entry, gives the empty text.
    if (family != AF_INET && family != AF_INET6) return buffer;
    // For IPv4 only the first 4 bytes of the field are read, so the netmask and broadcast fields
    // work just like the address.
    if (!inet_ntop(family, field, buffer, static_cast<socklen_t>(size))) {
        buffer[0] = '\0';
        return buffer;
    }
    size_t length = std::strlen(buffer);
    // Needs room for the text, two brackets and the terminator: "::1" needs a size of 6 or more.
    // With the required 65 bytes, every IPv6 text from inet_ntop fits.
    if (family == AF_INET6 && brackets && length + 2 < size) {
        // Source and destination overlap by one byte, hence memmove.
        std::memmove(buffer + 1, buffer, length);
        buffer[0] = '[';
        buffer[length + 1] = ']';
        buffer[length + 2] = '\0';
    }
    return buffer;
}

CString CIPAddressEntry::FieldText(const BYTE* field, BOOL brackets) const {
    // Sixty-seven bytes pass the 65-byte IPv6 check.
    char text[67];
    return CString(FieldText(field, text, sizeof text, brackets));
}

CString CIPAddressEntry::GetAddressText(BOOL brackets) const { return FieldText(GetAddressBytes(), brackets); }

const char* CIPAddressEntry::GetAddressText(char* buffer, size_t size, BOOL brackets) const {
    return FieldText(GetAddressBytes(), buffer, size, brackets);
}

CString CIPAddressEntry::GetNetmaskText(BOOL brackets) const { return FieldText(netmask, brackets); }

const char* CIPAddressEntry::GetNetmaskText(char* buffer, size_t size, BOOL brackets) const {
    return FieldText(netmask, buffer, size, brackets);
}

CString CIPAddressEntry::GetBroadcastText(BOOL brackets) const { return FieldText(broadcast, brackets); }

const char* CIPAddressEntry::GetBroadcastText(char* buffer, size_t size, BOOL brackets) const {
    return FieldText(broadcast, buffer, size, brackets);
}

CString CIPAddressEntry::GetHostName() const {
    char host[1025];
    return CString(GetHostName(host, sizeof host, TRUE));
}

const char* CIPAddressEntry::GetHostName(char* host, size_t hostSize, BOOL lookup) const {
    return GetHostName(host, hostSize, nullptr, 0, lookup);
}

const char* CIPAddressEntry::GetHostName(char* host, size_t hostSize, char* service, size_t serviceSize,
                                         BOOL lookup) const {
    if (!host || hostSize == 0) return "";
    if (!lookup) {
        // When the buffer is too small or the family is unknown, this leaves host empty, because
        // FieldText's returned literal is dropped.
        FieldText(GetAddressBytes(), host, hostSize, FALSE);
        return host;
    }
    // A service size of 0 makes getnameinfo skip the service.
    if (!service) serviceSize = 0;
    const SOCKADDR* sa = GetSockAddr();
    // NI_NAMEREQD makes a missing name an error instead of a numeric fallback. An entry without a
    // known family never reaches getnameinfo and fails as EAI_FAMILY.
    int error = sa ? getnameinfo(sa, static_cast<socklen_t>(GetSockAddrLen()), host, static_cast<socklen_t>(hostSize),
                                 service, static_cast<socklen_t>(serviceSize), NI_NAMEREQD)
                   : EAI_FAMILY;
    if (error != 0) {
        host[0] = '\0';
        if (service && serviceSize) service[0] = '\0';
    }
    return host;
}

CIPAddressList::CIPAddressList(const char* host, const char* service, BOOL includeLoopback) {
    Resolve(host, service, includeLoopback);
}

BOOL CIPAddressList::Resolve(const char* host, const char* service, BOOL includeLoopback) {
    // Cleared first, so every FALSE leaves the list empty.
    clear();
    if (host) {
        char computer[kComputerNameRoom];
        DWORD length = GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
        // An unset or overlong COMPUTERNAME becomes the empty text, and then a host of "" takes
        // the local path. While the variable is set, "" goes to getaddrinfo instead.
        if (length == 0 || length >= sizeof computer) computer[0] = '\0';
        // An exact, case-sensitive match: "HOST" goes local only if COMPUTERNAME is exactly
        // "HOST".
        if (std::strcmp(host, computer) != 0) return ResolveByName(host, service);
    }
    return ResolveLocal(service, includeLoopback);
}

BOOL CIPAddressList::ResolveByName(const char* host, const char* service) {
    if (!NumericServiceInRange(service)) return FALSE;
    addrinfo hints{};
    // The family is left unspecified, so both IPv4 and IPv6 come back. The socket type keeps
    // getaddrinfo from repeating each address once per protocol.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, service, &hints, &results) != 0) return FALSE;
    // Entries keep getaddrinfo's order. A result of another family still adds a cleared entry.
    for (const addrinfo* info = results; info; info = info->ai_next) push_back(CIPAddressEntry(info));
    freeaddrinfo(results);
    return TRUE;
}

BOOL CIPAddressList::ResolveLocal(const char* service, BOOL includeLoopback) {
    std::unique_ptr<void, decltype(&std::free)> buffer(std::malloc(kAdapterBufferSize), &std::free);
    if (!buffer) return FALSE;
    ULONG size = kAdapterBufferSize;
    // At most three calls. On ERROR_BUFFER_OVERFLOW the call stores the needed size in `size`, and
    // the buffer is reallocated to it.
    for (int call = 1;; ++call) {
        ULONG result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                            static_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
        if (result == ERROR_SUCCESS) break;
        // No adapter addresses at all counts as success with an empty list.
        if (result == ERROR_NO_DATA) return TRUE;
        if (result != ERROR_BUFFER_OVERFLOW || call == 3) return FALSE;
        buffer.reset(std::malloc(size));
        if (!buffer) return FALSE;
    }
    USHORT port = 0;
    // A refused service returns FALSE here with nothing added yet.
    if (!ServicePort(service, &port)) return FALSE;

    const auto* adapters = static_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter; adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            const SOCKADDR* sa = unicast->Address.lpSockaddr;
            const int length = unicast->Address.iSockaddrLength;
            CIPAddressEntry entry;
            // The length check guards the memcpy into a local sockaddr of the right size. Other
            // families leave `entry` cleared.
            if (sa && sa->sa_family == AF_INET && length >= static_cast<int>(sizeof(SOCKADDR_IN))) {
                SOCKADDR_IN v4;
                std::memcpy(&v4, sa, sizeof v4);
                if (!includeLoopback && CIPAddressEntry::IsIPv4LoopbackAddress(&v4.sin_addr)) continue;
                v4.sin_port = htons(port);
                ULONG mask = 0;
                ConvertLengthToIpv4Mask(unicast->OnLinkPrefixLength, &mask);
                entry.SetIPv4WithMask(&v4, mask);
            } else if (sa && sa->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(SOCKADDR_IN6))) {
                SOCKADDR_IN6 v6;
                std::memcpy(&v6, sa, sizeof v6);
                if (!includeLoopback && CIPAddressEntry::IsIPv6LoopbackAddress(&v6.sin6_addr)) continue;
                v6.sin6_port = htons(port);
                entry.SetIPv6(&v6);
            }
            // Skips entries left cleared by an unknown family or a short sockaddr.
            if (!entry.IsNone()) push_back(entry);
        }
    }
    return TRUE;
}

const CIPAddressEntry* CIPAddressList::GetAt(size_t n) const {
    if (empty()) return &CIPAddressEntry::Empty();
    // An index past the end clamps to the last entry.
    return &(*this)[n < size() ? n : size() - 1];
}

const CIPAddressEntry* CIPAddressList::GetEntry(USHORT family, size_t n) const {
    if (empty()) return &CIPAddressEntry::Empty();
    if (family == 0) return GetAt(n);
    if (family != AF_INET && family != AF_INET6) return &CIPAddressEntry::Empty();
    const CIPAddressEntry* last = nullptr;
    size_t seen = 0;
    for (const CIPAddressEntry& entry : *this) {
        if (entry.GetFamily() != family) continue;
        // n counts within the family. In a list v4, v6, v4, GetEntry(AF_INET, 1) is the third
        // entry and GetEntry(AF_INET6, 0) the second.
        if (seen++ == n) return &entry;
        last = &entry;
    }
    // Past the end of that family: its last entry; never an entry of another family.
    return last ? last : &CIPAddressEntry::Empty();
}

size_t CIPAddressList::GetIPv4Count() const {
    size_t count = 0;
    for (const CIPAddressEntry& entry : *this) count += entry.GetFamily() == AF_INET;
    return count;
}

size_t CIPAddressList::GetIPv6Count() const {
    size_t count = 0;
    for (const CIPAddressEntry& entry : *this) count += entry.GetFamily() == AF_INET6;
    return count;
}

void CIPAddressList::SetIPv4(ULONG networkOrderAddress, USHORT port) {
    clear();
    push_back(CIPAddressEntry(networkOrderAddress, port));
}

void CIPAddressList::SetIPv4(const IN_ADDR* in, USHORT port) {
    clear();
    // A null address leaves the list empty.
    if (in) push_back(CIPAddressEntry(in, port));
}

BOOL CIPAddressList::ContainsIPv4(const IN_ADDR* in) const {
    if (!in) return FALSE;
    // The probe has port 0, mask 0 and an all-ones broadcast. Because IsEqual compares every byte,
    // only entries built the same way match, such as those from SetIPv4 with port 0.
    CIPAddressEntry probe(in, 0);
    for (const CIPAddressEntry& entry : *this)
        if (entry.GetFamily() == AF_INET && entry.IsEqual(probe)) return TRUE;
    return FALSE;
}
