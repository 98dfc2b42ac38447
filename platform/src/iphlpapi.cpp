/*
 * Answers GetAdaptersAddresses from getifaddrs, or from a source set with SetAdapterSource.
 * Address records are filtered to IPv4 and IPv6 and grouped by adapter name. Write then runs twice
 * with the same Layout rules: first to measure, then to fill the caller's buffer, so both passes
 * agree on every offset. ConvertLengthToIpv4Mask turns a prefix length into a network-order mask.
 */
#include "platform/iphlpapi.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/winerror.h"

namespace {

// Guards g_source, which holds the replacement for the system lookup; when it tests false,
// SystemAdapters is used.
std::mutex g_sourceLock;
AdapterSource g_source;

UINT8 PrefixLength(const sockaddr* mask) {
    if (!mask) return 0;
    const BYTE* bytes = nullptr;
    size_t length = 0;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        length = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        length = 16;
    }
    UINT8 bits = 0;
    for (size_t i = 0; i < length; ++i)
        for (int b = 7; b >= 0; --b) bits += (bytes[i] >> b) & 1;
    return bits;
}

ULONG SystemAdapters(std::vector<AdapterAddressRecord>& records) {
    ifaddrs* list = nullptr;
    // On failure there is no list to free, so the call returns at once.
    if (getifaddrs(&list) != 0) return Win32FromErrno(errno);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Skips entries with no address and families other than IPv4 and IPv6, such as link-layer
        // entries.
        if (!entry->ifa_addr) continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        AdapterAddressRecord record;
        record.adapterName = entry->ifa_name ? entry->ifa_name : "";
        record.ifIndex = entry->ifa_name ? if_nametoindex(entry->ifa_name) : 0;
        // Copies only as many bytes as the family's sockaddr holds.
        std::memcpy(&record.address, entry->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        record.prefixLength = PrefixLength(entry->ifa_netmask);
        records.push_back(record);
    }
    freeifaddrs(list);
    return ERROR_SUCCESS;
}

// Anything that is not IPv4 is sized as IPv6; Group has already dropped every other family.
size_t SockaddrLength(const SOCKADDR_STORAGE& address) {
    return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// Hands out aligned pieces of the caller's buffer; with no buffer it only counts.
class Layout {
public:
    Layout(BYTE* base, size_t size) : m_base(base), m_size(size) {}
    void* Take(size_t bytes, size_t alignment) {
        // Rounds the offset up to the alignment: 13 used with alignment 8 becomes 16.
        m_used = (m_used + alignment - 1) / alignment * alignment;
        // With no buffer, or when the piece does not fit, this yields null but still advances the
        // count, so measuring and writing end on the same total.
        void* at = m_base && m_used + bytes <= m_size ? m_base + m_used : nullptr;
        m_used += bytes;
        return at;
    }
    size_t Used() const { return m_used; }

private:
    BYTE* m_base;
    size_t m_size;
    size_t m_used = 0;
};

// Groups the records by adapter, keeping the order in which adapters and addresses came.
struct AdapterGroup {
    // The group's first record supplies the adapter's name and index.
    const AdapterAddressRecord* first;
    std::vector<const AdapterAddressRecord*> addresses;
};

std::vector<AdapterGroup> Group(const std::vector<AdapterAddressRecord>& records, ULONG family) {
    std::vector<AdapterGroup> groups;
    for (const AdapterAddressRecord& record : records) {
        if (record.address.ss_family != AF_INET && record.address.ss_family != AF_INET6) continue;
        if (family != AF_UNSPEC && record.address.ss_family != family) continue;
        AdapterGroup* group = nullptr;
        for (AdapterGroup& g : groups)
            if (g.first->adapterName == record.adapterName) group = &g;
        // The pointers in a group point into `records`, which must outlive the groups.
        if (!group) group = &groups.emplace_back(AdapterGroup{&record, {}});
        group->addresses.push_back(&record);
    }
    return groups;
}

// Lays the groups out in `buffer`, or only measures them when it is null; returns the bytes used.
size_t Write(const std::vector<AdapterGroup>& groups, BYTE* buffer, size_t size) {
    const bool writing = buffer != nullptr;
    Layout layout(buffer, size);
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const AdapterGroup& group : groups) {
        auto* adapter = static_cast<IP_ADAPTER_ADDRESSES*>(layout.Take(sizeof(IP_ADAPTER_ADDRESSES), 8));
        auto* name = static_cast<char*>(layout.Take(group.first->adapterName.size() + 1, 1));
        if (writing) {
            *adapter = IP_ADAPTER_ADDRESSES{nullptr, group.first->ifIndex, name, nullptr};
            std::memcpy(name, group.first->adapterName.c_str(), group.first->adapterName.size() + 1);
            if (previous) previous->Next = adapter;
            previous = adapter;
        }
        IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
        for (const AdapterAddressRecord* record : group.addresses) {
            auto* unicast =
                static_cast<IP_ADAPTER_UNICAST_ADDRESS*>(layout.Take(sizeof(IP_ADAPTER_UNICAST_ADDRESS), 8));
            size_t length = SockaddrLength(record->address);
            auto* address = static_cast<sockaddr*>(layout.Take(length, 8));
            // While measuring, both pieces have already been counted; only the copying and linking
            // are skipped.
            if (!writing) continue;
            std::memcpy(address, &record->address, length);
            *unicast = IP_ADAPTER_UNICAST_ADDRESS{nullptr, {address, static_cast<INT>(length)}, record->prefixLength};
            // Addresses are chained in the order they came; the first one hangs from the adapter.
            if (last)
                last->Next = unicast;
            else
                adapter->FirstUnicastAddress = unicast;
            last = unicast;
        }
    }
    return layout.Used();
}

}  // namespace

ULONG GetAdaptersAddresses(ULONG family, ULONG, PVOID reserved, IP_ADAPTER_ADDRESSES* addresses, ULONG* size) {
    // A null buffer is allowed only with *size 0, which asks for the size needed.
    if (!size || reserved || (*size && !addresses) ||
        (family != AF_UNSPEC && family != AF_INET && family != AF_INET6))
        return ERROR_INVALID_PARAMETER;
    // The source is copied under the lock and called outside it, so SetAdapterSource on another
    // thread never races with a running call.
    AdapterSource source;
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        source = g_source;
    }
    std::vector<AdapterAddressRecord> records;
    ULONG result = source ? source(records) : SystemAdapters(records);
    if (result != ERROR_SUCCESS) return result;
    std::vector<AdapterGroup> groups = Group(records, family);
    // No IPv4 or IPv6 address of the asked family gives ERROR_NO_DATA, and *size is left
    // unchanged.
    if (groups.empty()) return ERROR_NO_DATA;
    size_t needed = Write(groups, nullptr, 0);
    // Example: a first call with *size 0 gets the needed size and ERROR_BUFFER_OVERFLOW, and the
    // retry with that size succeeds.
    if (needed > *size) {
        // A size that ULONG cannot hold cannot be reported back to the caller.
        if (needed > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    Write(groups, reinterpret_cast<BYTE*>(addresses), *size);
    return ERROR_SUCCESS;
}

DWORD ConvertLengthToIpv4Mask(ULONG maskLength, ULONG* mask) {
    if (!mask) return ERROR_INVALID_PARAMETER;
    // A length over 32 still writes INADDR_NONE before failing.
    if (maskLength > 32) {
        *mask = INADDR_NONE;
        return ERROR_INVALID_PARAMETER;
    }
    // Zero is handled apart because shifting a 32-bit value by 32 is undefined. Length 24 gives
    // 0xFFFFFF00, stored as 255.255.255.0.
    uint32_t host = maskLength == 0 ? 0 : 0xFFFFFFFFu << (32 - maskLength);
    *mask = htonl(host);
    return ERROR_SUCCESS;
}

// Replaces the source for later calls; calls that already copied the old source keep using it.
void SetAdapterSource(AdapterSource source) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    g_source = std::move(source);
}
