// IPv4 and IPv6 socket addresses with their network masks and broadcast addresses, and ordered
// lists of them resolved from a host name and service or read from the local adapters.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/cstring.h"
#include "platform/winsock.h"
#include "platform/wintypes.h"

class CIPAddressEntry {
public:
    // The socket address: SOCKADDR_IN in the first 16 bytes for AF_INET, SOCKADDR_IN6 over all
    // 28 for AF_INET6; the port always in network order.
    union SocketAddress {
        BYTE bytes[28];
        SOCKADDR sa;
        SOCKADDR_IN in4;
        SOCKADDR_IN6 in6;
    };

    // Every constructor starts from the empty entry: all bytes zero except the 32-bit word after
    // the port, which is 0xFFFFFFFF (INADDR_NONE).
    CIPAddressEntry();
    explicit CIPAddressEntry(const ADDRINFOA* info);
    explicit CIPAddressEntry(const SOCKADDR_IN* address);
    explicit CIPAddressEntry(const SOCKADDR_IN6* address);
    // IPv4 entries made from an address have mask 0 and broadcast 255.255.255.255, as those
    // resolved by name; IPv6 ones have mask and broadcast all ones and flow information 0.
    CIPAddressEntry(const IN_ADDR* address, USHORT port);
    CIPAddressEntry(ULONG networkOrderAddress, USHORT port);
    CIPAddressEntry(const IN6_ADDR* address, USHORT port);
    CIPAddressEntry(const CIPAddressEntry& other) = default;
    CIPAddressEntry(const CIPAddressEntry& other, USHORT port);
    CIPAddressEntry& operator=(const CIPAddressEntry& other) = default;

    // The shared empty entry that list lookups give when they have nothing else.
    static const CIPAddressEntry& Empty();

    void Clear();
    void SetFromAddrInfo(const ADDRINFOA* info);
    void SetIPv4WithMask(const SOCKADDR_IN* address, ULONG networkOrderMask);
    void SetIPv6(const SOCKADDR_IN6* address);
    void SetPort(USHORT port);

    USHORT GetFamily() const { return address.sa.sa_family; }
    const SOCKADDR* GetSockAddr() const;
    int GetSockAddrLen() const;
    const BYTE* GetAddressBytes() const;
    int GetAddressLength() const;
    int GetIPVersion() const;
    const char* GetIPVersionText() const;
    USHORT GetPort(BOOL networkOrder = FALSE) const;
    CString GetPortText() const;
    // Into a caller buffer of `size` bytes (6 hold every port); empty when it does not fit.
    const char* GetPortText(char* buffer, size_t size) const;
    IN_ADDR GetInAddr() const;
    ULONG GetIPv4Value() const;
    const IN_ADDR* GetInAddrPtr() const { return &address.in4.sin_addr; }
    IN6_ADDR GetIn6Addr() const;
    SOCKADDR_IN CopySockAddrIn() const;
    // All zero for an entry that is neither IPv4 nor IPv6.
    SOCKADDR CopySockAddr() const;
    SOCKADDR_IN6 CopySockAddrIn6() const;
    IN_ADDR* GetIPv4Address(IN_ADDR* out) const;
    IN6_ADDR* GetIPv6Address(IN6_ADDR* out) const;

    BOOL IsNone() const;
    BOOL IsEmptyEntry() const { return IsEqual(Empty()); }
    BOOL IsEqual(const CIPAddressEntry& other) const;
    BOOL IsIPv4LoopbackAddress() const;
    static BOOL IsIPv4LoopbackAddress(const IN_ADDR* address);
    BOOL IsIPv6LoopbackAddress() const;
    static BOOL IsIPv6LoopbackAddress(const IN6_ADDR* address);
    static IN_ADDR* ParseIPv4Address(const char* text, IN_ADDR* out);
    static IN6_ADDR* ParseIPv6Address(const char* text, IN6_ADDR* out);

    // Texts of the three fields in the entry's family. The buffer forms write into `buffer`
    // (size 0: "[BufferToSmall)]" and the buffer untouched; IPv4 needs 22 bytes, IPv6 65, else
    // "[BufferToSmall(v4)]" or "[BufferToSmall(v6)]" and an empty buffer). Brackets go around
    // IPv6 texts when they fit.
    CString GetAddressText(BOOL brackets = FALSE) const;
    const char* GetAddressText(char* buffer, size_t size, BOOL brackets = FALSE) const;
    CString GetNetmaskText(BOOL brackets = FALSE) const;
    const char* GetNetmaskText(char* buffer, size_t size, BOOL brackets = FALSE) const;
    CString GetBroadcastText(BOOL brackets = FALSE) const;
    const char* GetBroadcastText(char* buffer, size_t size, BOOL brackets = FALSE) const;

    // Reverse lookup of the address (a name is required); empty texts when it fails. Without
    // lookup the buffer forms give the numeric address and leave the service buffer alone.
    CString GetHostName() const;
    const char* GetHostName(char* host, size_t hostSize, BOOL lookup) const;
    const char* GetHostName(char* host, size_t hostSize, char* service, size_t serviceSize, BOOL lookup) const;

    SocketAddress address;
    BYTE netmask[16];
    BYTE broadcast[16];

private:
    const char* FieldText(const BYTE* field, char* buffer, size_t size, BOOL brackets) const;
    CString FieldText(const BYTE* field, BOOL brackets) const;
    void ZeroFill();
};

static_assert(sizeof(CIPAddressEntry) == 60, "address, netmask and broadcast, nothing else");

class CIPAddressList : public std::vector<CIPAddressEntry> {
public:
    CIPAddressList() = default;
    CIPAddressList(const char* host, const char* service, BOOL includeLoopback);

    // Replaces the entries: by name through getaddrinfo, or, for no host or the own computer's
    // name (COMPUTERNAME), from the local adapters. FALSE with the list empty when the lookup
    // fails or the service is refused (64 characters or more, or a port number above 65535).
    BOOL Resolve(const char* host, const char* service, BOOL includeLoopback);

    // Never null: entry n, the last one past the end, the empty entry for an empty list.
    const CIPAddressEntry* GetAt(size_t n) const;
    // Never null: the n-th entry of `family` (0: of any), the last of that family past the end,
    // the empty entry when the list holds none of it.
    const CIPAddressEntry* GetEntry(USHORT family, size_t n) const;
    size_t GetIPv4Count() const;
    size_t GetIPv6Count() const;
    void SetIPv4(ULONG networkOrderAddress, USHORT port);
    void SetIPv4(const IN_ADDR* address, USHORT port);
    BOOL ContainsIPv4(const IN_ADDR* address) const;

private:
    BOOL ResolveByName(const char* host, const char* service);
    BOOL ResolveLocal(const char* service, BOOL includeLoopback);
};
