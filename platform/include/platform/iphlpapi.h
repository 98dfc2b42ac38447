// The local network adapters and their unicast addresses, laid out in a caller's buffer under
// the Windows size protocol. The addresses come from getifaddrs, or from a source a test puts in
// its place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "platform/wintypes.h"

struct SOCKET_ADDRESS {
    LPSOCKADDR lpSockaddr;
    INT iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    UINT8 OnLinkPrefixLength;
};

struct IP_ADAPTER_ADDRESSES {
    IP_ADAPTER_ADDRESSES* Next;
    DWORD IfIndex;
    char* AdapterName;
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
};

constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x0010;

// Fills `addresses` with one record per adapter, each with its unicast addresses of `family`
// (AF_UNSPEC, AF_INET or AF_INET6), in the order the system lists them. ERROR_BUFFER_OVERFLOW
// with `*size` set to the size needed when the buffer is too small; ERROR_NO_DATA when there is
// no address; ERROR_INVALID_PARAMETER for a null size, a null buffer with a size, a reserved
// pointer or another family; ERROR_NOT_ENOUGH_MEMORY or the source's own code when reading fails.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, IP_ADAPTER_ADDRESSES* addresses, ULONG* size);

// The IPv4 mask (network order) of a prefix length; ERROR_INVALID_PARAMETER and INADDR_NONE
// above 32.
DWORD ConvertLengthToIpv4Mask(ULONG maskLength, ULONG* mask);

// One unicast address of one adapter, as an adapter source reports it.
struct AdapterAddressRecord {
    std::string adapterName;
    DWORD ifIndex = 0;
    SOCKADDR_STORAGE address{};
    UINT8 prefixLength = 0;
};

// Tests: replaces the system's list. The source fills the records and returns ERROR_SUCCESS or
// the error GetAdaptersAddresses is to give; an empty function restores getifaddrs.
using AdapterSource = std::function<ULONG(std::vector<AdapterAddressRecord>& records)>;
void SetAdapterSource(AdapterSource source);
