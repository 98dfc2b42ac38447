/*
 * Checks GetAdaptersAddresses and ConvertLengthToIpv4Mask from platform/iphlpapi.h.
 * SetAdapterSource installs a lambda that fills AdapterAddressRecord entries, built here by
 * V4Record and V6Record. GetAdaptersAddresses lays these records out as linked
 * IP_ADAPTER_ADDRESSES lists under the usual size protocol, and SourceGuard clears the source when
 * a test ends. SystemListAnswers calls it with no source set by the test and accepts any of three
 * results.
 */
#include "platform/iphlpapi.h"
#include "platform/winerror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

AdapterAddressRecord V4Record(const char* adapter, const char* text, UINT8 prefix) {
    AdapterAddressRecord record;
    record.adapterName = adapter;
    record.prefixLength = prefix;
    // The address storage is written as an IPv4 socket address: family AF_INET and the bytes
    // parsed from text.
    auto* sa = reinterpret_cast<SOCKADDR_IN*>(&record.address);
    sa->sin_family = AF_INET;
    inet_pton(AF_INET, text, &sa->sin_addr);
    return record;
}

AdapterAddressRecord V6Record(const char* adapter, const char* text, UINT8 prefix) {
    AdapterAddressRecord record;
    record.adapterName = adapter;
    record.prefixLength = prefix;
    auto* sa = reinterpret_cast<SOCKADDR_IN6*>(&record.address);
    sa->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &sa->sin6_addr);
    return record;
}

struct SourceGuard {
    // Clears the installed source when the test ends, also after a failed ASSERT, so the fake list
    // is not left in place.
    ~SourceGuard() { SetAdapterSource(nullptr); }
};

std::string Text(const SOCKET_ADDRESS& address) {
    char text[64] = "";
    // Picks sin_addr or sin6_addr by family; 64 bytes hold any IPv6 text form.
    const void* bytes = address.lpSockaddr->sa_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<SOCKADDR_IN*>(address.lpSockaddr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<SOCKADDR_IN6*>(address.lpSockaddr)->sin6_addr);
    inet_ntop(address.lpSockaddr->sa_family, bytes, text, sizeof text);
    return text;
}

}  // namespace

TEST(Adapters, BufferProtocolAndLayout) {
    SourceGuard guard;
    std::vector<AdapterAddressRecord> records = {V4Record("eth0", "192.168.1.20", 24), V4Record("lo", "127.0.0.1", 8),
                                                 V6Record("eth0", "fe80::1", 64), V6Record("lo", "::1", 128)};
    SetAdapterSource([records](std::vector<AdapterAddressRecord>& out) {
        out = records;
        return static_cast<ULONG>(ERROR_SUCCESS);
    });
    ULONG size = 0;
    // A null buffer with size 0 returns ERROR_BUFFER_OVERFLOW and writes back the size needed.
    ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    ASSERT_GT(size, 0u);
    // unsigned long long storage keeps the lists 8-byte aligned, and size / 8 + 1 words always
    // cover size bytes: 100 bytes gives 13 words, which is 104 bytes.
    std::vector<unsigned long long> storage(size / 8 + 1);
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data());
    ULONG small = size - 1;
    // One byte short still overflows, and the full size needed is written back.
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &small), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(small, size);
    ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, adapters, &size), ERROR_SUCCESS);

    std::vector<std::string> seen;
    for (auto* a = adapters; a; a = a->Next)
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
            seen.push_back(std::string(a->AdapterName) + " " + Text(u->Address) + "/" +
                           std::to_string(u->OnLinkPrefixLength) + " " + std::to_string(u->Address.iSockaddrLength));
    // Records are grouped by adapter in the order adapters first appear: eth0 v4, lo v4, eth0 v6,
    // lo v6 come out as both eth0 addresses, then both lo. iSockaddrLength is 16 for sockaddr_in
    // and 28 for sockaddr_in6.
    EXPECT_EQ(seen, (std::vector<std::string>{"eth0 192.168.1.20/24 16", "eth0 fe80::1/64 28", "lo 127.0.0.1/8 16",
                                              "lo ::1/128 28"}));

    size = static_cast<ULONG>(storage.size() * 8);
    // AF_INET6 keeps only IPv6 addresses, so the first unicast entry is IPv6.
    ASSERT_EQ(GetAdaptersAddresses(AF_INET6, 0, nullptr, adapters, &size), ERROR_SUCCESS);
    EXPECT_EQ(adapters->FirstUnicastAddress->Address.lpSockaddr->sa_family, AF_INET6);

    // A missing size pointer, an unsupported family or a non-null reserved argument each gives
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetAdaptersAddresses(AF_UNIX, 0, nullptr, adapters, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, &size, adapters, &size), ERROR_INVALID_PARAMETER);

    // A source that returns no records makes the call return ERROR_NO_DATA.
    SetAdapterSource([](std::vector<AdapterAddressRecord>&) { return static_cast<ULONG>(ERROR_SUCCESS); });
    EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &size), ERROR_NO_DATA);
}

TEST(Adapters, SystemListAnswers) {
    ULONG size = 0x8000;
    std::vector<unsigned long long> storage(size / 8);
    ULONG result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
    // The machine's own adapters decide the answer, so success, no adapters, or a list over 0x8000
    // bytes are all accepted.
    EXPECT_TRUE(result == ERROR_SUCCESS || result == ERROR_NO_DATA || result == ERROR_BUFFER_OVERFLOW) << result;
}

TEST(Adapters, PrefixLengthsToMasks) {
    struct {
        ULONG length;
        const char* mask;
    } cases[] = {{0, "0.0.0.0"}, {8, "255.0.0.0"}, {24, "255.255.255.0"}, {25, "255.255.255.128"}, {32, "255.255.255.255"}};
    for (auto& c : cases) {
        ULONG mask = 1;
        EXPECT_EQ(ConvertLengthToIpv4Mask(c.length, &mask), ERROR_SUCCESS);
        char text[16];
        inet_ntop(AF_INET, &mask, text, sizeof text);
        EXPECT_STREQ(text, c.mask) << c.length;
    }
    ULONG mask = 0;
    // A length over 32 fails and sets the mask to INADDR_NONE.
    EXPECT_EQ(ConvertLengthToIpv4Mask(33, &mask), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(mask, INADDR_NONE);
}
