/*
 * Exercises CIPAddressEntry and CIPAddressList with gtest. Entries are built from IPv4 and IPv6
 * addresses, from sockaddrs or from nothing, and the tests check their texts, ports, masks and
 * comparisons. Lists are filled by hand, by name resolution or from the adapter source. Helpers in
 * the anonymous namespace turn address literals into IN_ADDR, IN6_ADDR and AdapterAddressRecord
 * values. The IPAddressListTest fixture installs a fake adapter source through SetAdapterSource
 * and clears it in TearDown, so each list test sees only the records it hands to UseAdapters.
 */
#include "addresses/ipaddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "platform/environment.h"
#include "platform/iphlpapi.h"
#include "platform/winerror.h"

namespace {

// Parses a dotted IPv4 literal with inet_pton; a bad literal fails the running test without
// stopping it, names the text, and returns the zeroed address.
IN_ADDR V4(const char* text) {
    IN_ADDR in{};
    EXPECT_EQ(inet_pton(AF_INET, text, &in), 1) << text;
    return in;
}

// Same as V4 for IPv6 literals, returning all zero bytes when parsing fails.
IN6_ADDR V6(const char* text) {
    IN6_ADDR in6{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6), 1) << text;
    return in6;
}

// Asks for the bracketed form, so IPv6 entries compare as "[::1]" while IPv4 ones stay bare; list
// tests compare entries by this text.
std::string Address(const CIPAddressEntry* e) { return std::string(e->GetAddressText(TRUE)); }

// A colon anywhere in the text picks IPv6, which also gets the given flow info; anything else is
// filled as IPv4. Neither gets a port, so list ports come only from the service passed to the
// list.
AdapterAddressRecord Record(const char* adapter, const char* text, UINT8 prefix, uint32_t flowInfo = 0) {
    AdapterAddressRecord record;
    record.adapterName = adapter;
    record.prefixLength = prefix;
    if (std::strchr(text, ':')) {
        auto* sa = reinterpret_cast<SOCKADDR_IN6*>(&record.address);
        sa->sin6_family = AF_INET6;
        sa->sin6_flowinfo = flowInfo;
        sa->sin6_addr = V6(text);
        // A fixed scope id of 2, which LocalAdaptersWithMasksAndPorts expects to find again in the
        // list's entry.
        sa->sin6_scope_id = 2;
    } else {
        auto* sa = reinterpret_cast<SOCKADDR_IN*>(&record.address);
        sa->sin_family = AF_INET;
        sa->sin_addr = V4(text);
    }
    return record;
}

// Puts an adapter list of the test's own in place of the system's.
class IPAddressListTest : public ::testing::Test {
protected:
    // Clearing the source after each test keeps one test's fake adapters from reaching the next.
    void TearDown() override { SetAdapterSource(nullptr); }
    // The lambda captures the records by value, so it outlives the caller's vector; each query
    // copies the whole set into out and reports ERROR_SUCCESS.
    void UseAdapters(std::vector<AdapterAddressRecord> records) {
        SetAdapterSource([records](std::vector<AdapterAddressRecord>& out) {
            out = records;
            return static_cast<ULONG>(ERROR_SUCCESS);
        });
    }
    static std::vector<AdapterAddressRecord> Sample() {
        return {Record("eth0", "192.168.1.20", 24), Record("eth0", "fe80::1", 64), Record("lo", "127.0.0.1", 8),
                Record("lo", "::1", 128), Record("odd", "255.255.255.255", 32), Record("wlan0", "10.1.2.3", 16)};
    }
};

}  // namespace

// A default-built entry has no family and no sockaddr, and every accessor gives zero, null or
// empty text. GetIPv4Value gives 0xFFFFFFFF, and SetPort does not turn the entry into a real one.
TEST(IPAddressEntry, EmptyEntry) {
    CIPAddressEntry e;
    EXPECT_EQ(e.GetFamily(), 0);
    EXPECT_EQ(e.GetSockAddr(), nullptr);
    EXPECT_EQ(e.GetSockAddrLen(), 0);
    EXPECT_EQ(e.GetAddressBytes(), nullptr);
    EXPECT_EQ(e.GetAddressLength(), 0);
    EXPECT_EQ(e.GetIPVersion(), 0);
    EXPECT_STREQ(e.GetIPVersionText(), "[UnknownVersion]");
    EXPECT_EQ(e.GetPort(), 0);
    EXPECT_EQ(std::string(e.GetPortText()), "0");
    EXPECT_TRUE(e.IsNone());
    EXPECT_TRUE(e.IsEmptyEntry());
    EXPECT_EQ(e.GetIPv4Value(), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(e.GetAddressText()), "");
    SOCKADDR copy = e.CopySockAddr();
    EXPECT_EQ(copy.sa_family, 0);
    e.SetPort(80);
    EXPECT_TRUE(e.IsEmptyEntry());
    IN_ADDR out;
    // GetIPv4Address fails with nullptr but still writes zero into the caller's IN_ADDR.
    EXPECT_EQ(e.GetIPv4Address(&out), nullptr);
    EXPECT_EQ(out.s_addr, 0u);
}

// Placement new over buffers filled with different byte patterns. The test passes only if the
// constructors leave no pattern byte where IsEqual looks.
TEST(IPAddressEntry, EntriesAreZeroFilled) {
    // Build two entries of the same address over different garbage: they must compare equal.
    alignas(CIPAddressEntry) unsigned char first[sizeof(CIPAddressEntry)], second[sizeof(CIPAddressEntry)];
    std::memset(first, 0xAA, sizeof first);
    std::memset(second, 0x55, sizeof second);
    IN_ADDR in = V4("192.0.2.7");
    IN6_ADDR in6 = V6("2001:db8::7");
    auto* a = new (first) CIPAddressEntry(&in, 514);
    auto* b = new (second) CIPAddressEntry(&in, 514);
    EXPECT_TRUE(a->IsEqual(*b));
    a = new (first) CIPAddressEntry(&in6, 514);
    std::memset(second, 0x11, sizeof second);
    b = new (second) CIPAddressEntry(&in6, 514);
    EXPECT_TRUE(a->IsEqual(*b));
    std::memset(first, 0x77, sizeof first);
    // The default constructor is checked over garbage too: it must still read as the empty entry.
    a = new (first) CIPAddressEntry();
    EXPECT_TRUE(a->IsEmptyEntry());
}

// An IPv4 entry has a 16-byte sockaddr and 4 address bytes. GetPort returns host order by default
// and network order with TRUE.
TEST(IPAddressEntry, IPv4FromAnAddress) {
    IN_ADDR in = V4("192.0.2.7");
    CIPAddressEntry e(&in, 514);
    EXPECT_EQ(e.GetFamily(), AF_INET);
    EXPECT_EQ(e.GetSockAddrLen(), 16);
    EXPECT_EQ(e.GetAddressLength(), 4);
    EXPECT_STREQ(e.GetIPVersionText(), "4");
    EXPECT_EQ(e.GetPort(), 514);
    EXPECT_EQ(e.GetPort(TRUE), htons(514));
    EXPECT_EQ(e.GetIPv4Value(), in.s_addr);
    EXPECT_EQ(e.GetInAddrPtr()->s_addr, in.s_addr);
    EXPECT_FALSE(e.IsNone());
    EXPECT_EQ(std::string(e.GetAddressText(TRUE)), "192.0.2.7");  // brackets are for IPv6 only
    EXPECT_EQ(std::string(e.GetNetmaskText()), "0.0.0.0");
    EXPECT_EQ(std::string(e.GetBroadcastText()), "255.255.255.255");
    // The constructor taking a raw network-order s_addr and the one taking an IN_ADDR pointer must
    // give equal entries.
    EXPECT_TRUE(e.IsEqual(CIPAddressEntry(in.s_addr, 514)));
    SOCKADDR_IN sa = e.CopySockAddrIn();
    // Round trip: the copied SOCKADDR_IN rebuilds an equal entry.
    EXPECT_TRUE(CIPAddressEntry(&sa).IsEqual(e));

    // The copy-with-port constructor sets only the new entry's port; the source keeps 514.
    CIPAddressEntry moved(e, 80);
    EXPECT_EQ(moved.GetPort(), 80);
    EXPECT_EQ(e.GetPort(), 514);
    IN_ADDR out;
    ASSERT_EQ(e.GetIPv4Address(&out), &out);
    EXPECT_EQ(out.s_addr, in.s_addr);
    IN6_ADDR out6;
    EXPECT_EQ(e.GetIPv6Address(&out6), nullptr);

    IN_ADDR loop = V4("127.0.0.1");
    EXPECT_TRUE(CIPAddressEntry(&loop, 0).IsIPv4LoopbackAddress());
    EXPECT_FALSE(e.IsIPv4LoopbackAddress());
    // The static overload checks a bare IN_ADDR without building an entry.
    EXPECT_TRUE(CIPAddressEntry::IsIPv4LoopbackAddress(&loop));

    SOCKADDR_IN host{};
    host.sin_family = AF_INET;
    host.sin_addr = V4("192.168.1.20");
    CIPAddressEntry masked;
    masked.SetIPv4WithMask(&host, htonl(0xFFFFFF00u));
    EXPECT_EQ(std::string(masked.GetNetmaskText()), "255.255.255.0");
    EXPECT_EQ(std::string(masked.GetBroadcastText()), "192.168.1.255");
}

// IPv6 entries use 28-byte sockaddrs and print brackets only on request. Without a mask they
// report all-ones netmask and broadcast.
TEST(IPAddressEntry, IPv6FromAnAddressIsNotNone) {
    IN6_ADDR in6 = V6("::1");
    CIPAddressEntry e(&in6, 8080);
    EXPECT_EQ(e.GetFamily(), AF_INET6);
    EXPECT_FALSE(e.IsNone());
    // Flow info starts at zero for an entry built from a bare IN6_ADDR.
    EXPECT_EQ(e.CopySockAddrIn6().sin6_flowinfo, 0u);
    EXPECT_EQ(e.GetSockAddrLen(), 28);
    EXPECT_STREQ(e.GetIPVersionText(), "6");
    EXPECT_EQ(e.GetPort(), 8080);
    EXPECT_EQ(std::string(e.GetAddressText(TRUE)), "[::1]");
    EXPECT_EQ(std::string(e.GetAddressText(FALSE)), "::1");
    EXPECT_EQ(std::string(e.GetNetmaskText()), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_EQ(std::string(e.GetBroadcastText(TRUE)), "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]");
    EXPECT_TRUE(e.IsIPv6LoopbackAddress());
    EXPECT_FALSE(e.IsIPv4LoopbackAddress());
    IN6_ADDR out6;
    ASSERT_EQ(e.GetIPv6Address(&out6), &out6);
    EXPECT_EQ(std::memcmp(&out6, &in6, 16), 0);
    IN_ADDR out;
    EXPECT_EQ(e.GetIPv4Address(&out), nullptr);
    SOCKADDR_IN6 sa = e.CopySockAddrIn6();
    EXPECT_TRUE(CIPAddressEntry(&sa).IsEqual(e));
}

// A zero-length buffer is left untouched, and a fixed marker text comes back. A buffer too short
// for the family is emptied, and a family-specific marker comes back. The cut-offs: 20 bytes is
// too short for IPv4 and 22 is enough; 64 is too short for IPv6 and 65 is enough.
TEST(IPAddressEntry, TextsIntoCallerBuffers) {
    IN_ADDR in = V4("192.0.2.7");
    IN6_ADDR in6 = V6("2001:db8::7");
    CIPAddressEntry v4(&in, 65535), v6(&in6, 1);
    char buffer[80];

    std::strcpy(buffer, "keep");
    EXPECT_STREQ(v4.GetAddressText(buffer, 0), "[BufferToSmall)]");
    EXPECT_STREQ(buffer, "keep");
    EXPECT_STREQ(v4.GetAddressText(buffer, 20), "[BufferToSmall(v4)]");
    EXPECT_STREQ(buffer, "");
    EXPECT_STREQ(v4.GetAddressText(buffer, 22), "192.0.2.7");
    std::strcpy(buffer, "keep");
    EXPECT_STREQ(v6.GetNetmaskText(buffer, 64), "[BufferToSmall(v6)]");
    EXPECT_STREQ(buffer, "");
    EXPECT_STREQ(v6.GetAddressText(buffer, 65, TRUE), "[2001:db8::7]");
    // The empty entry writes an empty string and returns the buffer itself, not a marker.
    EXPECT_EQ(CIPAddressEntry().GetAddressText(buffer, 80), buffer);
    EXPECT_STREQ(buffer, "");

    // Port texts stay inside the buffer they are given.
    char port[6];
    // Six bytes hold "65535" and its terminator. With three bytes the result is empty and
    // buffer[3] stays 'x', so nothing is written past the given size.
    EXPECT_STREQ(v4.GetPortText(port, sizeof port), "65535");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(v4.GetPortText(buffer, 3), "");
    EXPECT_EQ(buffer[3], 'x');
    // A null buffer of size zero still yields an empty string.
    EXPECT_STREQ(v4.GetPortText(nullptr, 0), "");
}

// The parse helpers return the caller's pointer on success and nullptr on a bad literal; a failed
// IPv4 parse leaves 0 in the output.
TEST(IPAddressEntry, ParsingAndLookups) {
    IN_ADDR in;
    EXPECT_EQ(CIPAddressEntry::ParseIPv4Address("10.0.0.1", &in), &in);
    EXPECT_EQ(in.s_addr, htonl(0x0A000001u));
    EXPECT_EQ(CIPAddressEntry::ParseIPv4Address("10.0.0.256", &in), nullptr);
    EXPECT_EQ(in.s_addr, 0u);
    EXPECT_EQ(CIPAddressEntry::ParseIPv4Address(nullptr, &in), nullptr);
    IN6_ADDR in6;
    EXPECT_EQ(CIPAddressEntry::ParseIPv6Address("fe80::1", &in6), &in6);
    EXPECT_EQ(CIPAddressEntry::ParseIPv6Address("fe80:::1", &in6), nullptr);

    IN_ADDR loop = V4("127.0.0.1");
    CIPAddressEntry e(&loop, 514);
    char host[64], service[32];
    std::strcpy(service, "keep");
    EXPECT_STREQ(e.GetHostName(host, sizeof host, service, sizeof service, FALSE), "127.0.0.1");
    EXPECT_STREQ(service, "keep");
    CIPAddressEntry none;
    // For the empty entry the host comes back empty, and with TRUE the service buffer is emptied
    // too.
    EXPECT_STREQ(none.GetHostName(host, sizeof host, service, sizeof service, TRUE), "");
    EXPECT_STREQ(service, "");
    EXPECT_EQ(std::string(none.GetHostName()), "");

    // A reverse lookup must not leave the machine: only try it where the hosts file answers.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool known = false;
    while (std::getline(hosts, line)) known = known || line.rfind("127.0.0.1", 0) == 0;
    if (!known) GTEST_SKIP() << "127.0.0.1 is not in /etc/hosts";
    // With a hosts entry, both the name and, with TRUE, the service text come back non-empty.
    EXPECT_FALSE(std::string(e.GetHostName()).empty());
    EXPECT_STRNE(e.GetHostName(host, sizeof host, service, sizeof service, TRUE), "");
    EXPECT_STRNE(service, "");
}

// GetEntry(family, n) counts within one family and clamps n to that family's last entry. Family 0
// counts over the whole list and clamps the same way. A family with no entries, such as AF_UNIX
// here, gives the empty entry. For example, AF_INET with n=5 gives the second IPv4 entry,
// 192.0.2.3.
TEST_F(IPAddressListTest, EntriesByFamily) {
    CIPAddressList list;
    IN_ADDR a = V4("192.0.2.1"), c = V4("192.0.2.3");
    IN6_ADDR b = V6("2001:db8::2");
    list.push_back(CIPAddressEntry(&a, 1));
    list.push_back(CIPAddressEntry(&b, 2));
    list.push_back(CIPAddressEntry(&c, 3));
    EXPECT_EQ(list.GetIPv4Count(), 2u);
    EXPECT_EQ(list.GetIPv6Count(), 1u);
    struct {
        USHORT family;
        size_t n;
        const char* address;
    } cases[] = {
        {AF_INET, 0, "192.0.2.1"},  {AF_INET, 1, "192.0.2.3"},  {AF_INET, 5, "192.0.2.3"},
        {AF_INET6, 0, "[2001:db8::2]"}, {AF_INET6, 3, "[2001:db8::2]"}, {0, 1, "[2001:db8::2]"},
        {0, 10, "192.0.2.3"},       {AF_UNIX, 0, ""},
    };
    for (auto& t : cases) EXPECT_EQ(Address(list.GetEntry(t.family, t.n)), t.address) << t.family << "/" << t.n;
    // GetAt clamps the same way: index 10 in a three-entry list gives the last entry.
    EXPECT_EQ(Address(list.GetAt(10)), "192.0.2.3");
    EXPECT_EQ(Address(list.GetAt(1)), "[2001:db8::2]");

    // A family the list does not hold gives the empty entry, never one of the other family.
    CIPAddressList v4only;
    v4only.SetIPv4(&a, 514);
    const CIPAddressEntry* missing = v4only.GetEntry(AF_INET6, 0);
    EXPECT_TRUE(missing->IsEmptyEntry());
    EXPECT_EQ(missing->GetSockAddr(), nullptr);

    CIPAddressList empty;
    // On an empty list every family returns the shared CIPAddressEntry::Empty() object itself,
    // compared by address.
    for (USHORT family : {0, AF_INET, AF_INET6}) {
        EXPECT_EQ(empty.GetEntry(family, 0), &CIPAddressEntry::Empty());
        EXPECT_EQ(empty.GetEntry(family, 0)->GetSockAddrLen(), 0);
    }
    EXPECT_EQ(empty.GetAt(0), &CIPAddressEntry::Empty());
}

// SetIPv4 leaves one entry each time: after the second call the size is still 1.
TEST_F(IPAddressListTest, SetAndContainIPv4) {
    CIPAddressList list;
    list.SetIPv4(htonl(0x7F000001u), 514);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Address(list.GetAt(0)), "127.0.0.1");
    EXPECT_EQ(list.GetAt(0)->GetPort(), 514);
    IN_ADDR loop = V4("127.0.0.1"), other = V4("127.0.0.2");
    EXPECT_FALSE(list.ContainsIPv4(&loop));  // the port takes part in the comparison
    // Set again with port 0, the entry now matches the bare address.
    list.SetIPv4(&loop, 0);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.ContainsIPv4(&loop));
    EXPECT_FALSE(list.ContainsIPv4(&other));
    // A copied list keeps its entries.
    CIPAddressList copy = list;
    EXPECT_TRUE(copy.ContainsIPv4(&loop));
}

TEST_F(IPAddressListTest, ResolvesLiteralAddressesByName) {
    CIPAddressList list("127.0.0.1", "514", TRUE);
    ASSERT_EQ(list.size(), 1u);
    const CIPAddressEntry* e = list.GetEntry(AF_INET, 0);
    EXPECT_EQ(Address(e), "127.0.0.1");
    EXPECT_EQ(e->GetPort(), 514);
    EXPECT_EQ(std::string(e->GetNetmaskText()), "0.0.0.0");
    EXPECT_EQ(std::string(e->GetBroadcastText()), "255.255.255.255");

    // Name lookups are never filtered for loopback.
    ASSERT_TRUE(list.Resolve("::1", "80", FALSE));
    ASSERT_EQ(list.GetIPv6Count(), 1u);
    EXPECT_EQ(Address(list.GetEntry(AF_INET6, 0)), "[::1]");
    EXPECT_EQ(list.GetEntry(AF_INET6, 0)->GetPort(), 80);

    // A null service gives port 0.
    ASSERT_TRUE(list.Resolve("127.0.0.1", nullptr, TRUE));
    EXPECT_EQ(list.GetAt(0)->GetPort(), 0);
    IN_ADDR loop = V4("127.0.0.1");
    EXPECT_TRUE(list.ContainsIPv4(&loop));

    // A port above 65535, a number that overflows and an unknown service name each make Resolve
    // fail and leave the list empty.
    for (const char* service : {"70000", "99999999999999999999", "no-such-service-here"}) {
        EXPECT_FALSE(list.Resolve("127.0.0.1", service, TRUE)) << service;
        EXPECT_TRUE(list.empty()) << service;
    }
}

TEST_F(IPAddressListTest, LocalAdaptersWithMasksAndPorts) {
    UseAdapters(Sample());
    CIPAddressList list(nullptr, "514", FALSE);
    ASSERT_EQ(list.size(), 3u);  // loopback and the none address left out
    EXPECT_EQ(Address(list.GetAt(0)), "192.168.1.20");
    EXPECT_EQ(std::string(list.GetAt(0)->GetNetmaskText()), "255.255.255.0");
    EXPECT_EQ(std::string(list.GetAt(0)->GetBroadcastText()), "192.168.1.255");
    EXPECT_EQ(Address(list.GetAt(1)), "[fe80::1]");
    EXPECT_EQ(list.GetAt(1)->CopySockAddrIn6().sin6_scope_id, 2u);
    EXPECT_EQ(Address(list.GetAt(2)), "10.1.2.3");
    EXPECT_EQ(std::string(list.GetAt(2)->GetBroadcastText()), "10.1.255.255");
    for (const CIPAddressEntry& e : list) EXPECT_EQ(e.GetPort(), 514);

    // TRUE keeps loopback: the lo records land at positions 2 and 3, and /8 becomes 255.0.0.0.
    ASSERT_TRUE(list.Resolve(nullptr, nullptr, TRUE));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(Address(list.GetAt(2)), "127.0.0.1");
    EXPECT_EQ(std::string(list.GetAt(2)->GetNetmaskText()), "255.0.0.0");
    EXPECT_EQ(Address(list.GetAt(3)), "[::1]");
    EXPECT_EQ(list.GetAt(0)->GetPort(), 0);

    // "abc" and the empty text succeed with port 0. Numbers up to 65535 become the port, and
    // larger ones fail and empty the list.
    struct {
        const char* service;
        BOOL ok;
        USHORT port;
    } services[] = {
        {"abc", TRUE, 0}, {"", TRUE, 0}, {"0", TRUE, 0}, {"65535", TRUE, 65535}, {"40000", TRUE, 40000},
        {"65536", FALSE, 0}, {"99999999999", FALSE, 0},
    };
    for (auto& s : services) {
        EXPECT_EQ(list.Resolve(nullptr, s.service, FALSE), s.ok) << s.service;
        if (s.ok)
            EXPECT_EQ(list.GetAt(0)->GetPort(), s.port) << s.service;
        else
            EXPECT_TRUE(list.empty()) << s.service;
    }
    // A 64-character service text fails while 63 characters succeed, so the length bound lies
    // between them.
    EXPECT_FALSE(list.Resolve(nullptr, std::string(64, 'a').c_str(), FALSE));
    EXPECT_TRUE(list.Resolve(nullptr, std::string(63, 'a').c_str(), FALSE));

    // Runs only where the services database knows ssh; s_port is in network order, hence ntohs.
    servent* known = getservbyname("ssh", "tcp");
    if (known) {
        ASSERT_TRUE(list.Resolve(nullptr, "ssh", FALSE));
        EXPECT_EQ(list.GetAt(0)->GetPort(), ntohs(static_cast<uint16_t>(known->s_port)));
    }
}

// A host equal to COMPUTERNAME yields the adapter list, three entries with loopback left out. The
// match is case-sensitive, so the upper-case spelling goes through name resolution and yields the
// single IPv6 literal.
TEST_F(IPAddressListTest, OwnComputerNameMeansTheLocalAdapters) {
    UseAdapters(Sample());
    char saved[300];
    DWORD had = GetEnvironmentVariableA("COMPUTERNAME", saved, sizeof saved);
    // A literal address as the computer name keeps the by-name path away from any resolver.
    ASSERT_TRUE(SetEnvironmentVariableA("COMPUTERNAME", "::ffff:127.0.0.1"));
    CIPAddressList local("::ffff:127.0.0.1", nullptr, FALSE);
    EXPECT_EQ(local.size(), 3u);
    CIPAddressList byName("::FFFF:127.0.0.1", nullptr, FALSE);  // differs in case only
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName.GetAt(0)->GetFamily(), AF_INET6);
    // Restores the earlier value, or removes the variable when it was unset or did not fit the
    // buffer.
    SetEnvironmentVariableA("COMPUTERNAME", had && had < sizeof saved ? saved : nullptr);
}

TEST_F(IPAddressListTest, AdapterQueryErrors) {
    UseAdapters({});
    CIPAddressList list;
    list.SetIPv4(htonl(0x7F000001u), 1);
    EXPECT_TRUE(list.Resolve(nullptr, nullptr, TRUE));  // no data: an empty list
    EXPECT_TRUE(list.empty());

    // Any error code from the source makes Resolve fail.
    SetAdapterSource([](std::vector<AdapterAddressRecord>&) { return static_cast<ULONG>(ERROR_NOT_ENOUGH_MEMORY); });
    EXPECT_FALSE(list.Resolve(nullptr, nullptr, TRUE));

    // More addresses than the first buffer holds: the second call gets the size asked for.
    std::vector<AdapterAddressRecord> many;
    // 1000 distinct addresses, 250 for each third octet: i = 999 gives 10.0.3.250.
    for (int i = 0; i < 1000; ++i) {
        std::string text = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        many.push_back(Record("eth0", text.c_str(), 16));
    }
    UseAdapters(many);
    ASSERT_TRUE(list.Resolve(nullptr, nullptr, TRUE));
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(Address(list.GetAt(999)), "10.0.3.250");

    // A list that grows on every call overflows three times: the resolve gives up.
    int calls = 0;
    // Call k returns k times 1000 records, so every query is larger than the one before. Resolve
    // makes three calls, fails, and leaves the list empty.
    SetAdapterSource([&calls, many](std::vector<AdapterAddressRecord>& out) {
        ++calls;
        for (int i = 0; i < calls; ++i) out.insert(out.end(), many.begin(), many.end());
        return static_cast<ULONG>(ERROR_SUCCESS);
    });
    EXPECT_FALSE(list.Resolve(nullptr, nullptr, TRUE));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(list.empty());
}
