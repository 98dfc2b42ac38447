/*
 * Tests the emulated Windows account calls against this machine's users and groups. The fixture
 * points the machine identity at a file it writes, so the machine SID is fixed, and every user or
 * group SID is that SID plus one number derived from the id. LookupAccountNameA and
 * LookupAccountSidA are checked for the two-call size protocol, domain-qualified names, the
 * computer name itself, and unknown or remote accounts; SidAt decodes the binary SIDs they return.
 */
#include "platform/security.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "platform/environment.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

namespace {

// Reads a binary SID: revision byte, sub-authority count, a 6-byte big-endian authority from
// offset 2, then 32-bit little-endian sub-authorities from offset 8.
std::string SidAt(const BYTE* p) {
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | p[2 + i];
    std::string text = "S-" + std::to_string(p[0]) + "-" + std::to_string(authority);
    for (int i = 0; i < p[1]; ++i) {
        const BYTE* s = p + 8 + 4 * i;
        text += "-" + std::to_string(s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<DWORD>(s[3]) << 24));
    }
    return text;
}

std::string CurrentUser() {
    struct passwd* pw = getpwuid(geteuid());
    // Empty when the effective uid has no passwd entry, which the test using it treats as a
    // failure.
    return pw ? pw->pw_name : "";
}

class Accounts : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("machine-id", "0123456789abcdef0123456789abcdef\n");
        // Every SID below derives from this file's contents; TearDown returns to the default
        // source by passing nullptr.
        SetMachineIdFile((dir / "machine-id").c_str());
        char name[256];
        DWORD size = sizeof name;
        ASSERT_TRUE(GetComputerNameA(name, &size));
        computer = name;
    }
    void TearDown() override { SetMachineIdFile(nullptr); }

    TempDir dir;
    std::string computer;
    // 0x01234567, 0x89abcdef, 0x01234567
    const std::string machine = "S-1-5-21-19088743-2309737967-19088743";
};

}  // namespace

TEST_F(Accounts, SidsFollowTheMachineIdentityAndTheIds) {
    EXPECT_EQ(MachineSidText(), machine);
    std::string text;
    ASSERT_TRUE(SidTextForUid(0, text));
    // The expected numbers fit 1000 + 2 × uid for users and 1001 + 2 × gid for groups: uid 0 gives
    // 1000, uid 1001 gives 3002, gid 1001 gives 3003.
    EXPECT_EQ(text, machine + "-1000");
    ASSERT_TRUE(SidTextForUid(1001, text));
    EXPECT_EQ(text, machine + "-3002");
    ASSERT_TRUE(SidTextForGid(1001, text));
    EXPECT_EQ(text, machine + "-3003");
    EXPECT_TRUE(SidTextForUid(2147483147u, text));  // the largest id that fits
    EXPECT_EQ(text, machine + "-4294967294");
    // One more id would give 4294967296, past 32 bits, so it is refused.
    EXPECT_FALSE(SidTextForUid(2147483148u, text));

    // Without the identity file the host name stands in, the same on every call.
    SetMachineIdFile((dir / "missing").c_str());
    // The host-name fallback must give the same SID on every call and differ from the file's.
    std::string first = MachineSidText();
    EXPECT_EQ(first.rfind("S-1-5-21-", 0), 0u);
    EXPECT_EQ(MachineSidText(), first);
    EXPECT_NE(first, machine);
}

TEST_F(Accounts, NameToSidAndBack) {
    std::string user = CurrentUser();
    ASSERT_FALSE(user.empty());
    BYTE sid[68];
    char domain[256];
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    // Sizes first, as Windows callers ask.
    EXPECT_FALSE(LookupAccountNameA(nullptr, user.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(sidSize, 28u);  // five sub-authorities
    EXPECT_EQ(domainSize, computer.size() + 1);
    // An empty system name is accepted as this machine, and after success the domain size no
    // longer counts the NUL.
    ASSERT_TRUE(LookupAccountNameA("", user.c_str(), sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(use, SidTypeUser);
    EXPECT_EQ(domain, computer);
    EXPECT_EQ(domainSize, computer.size());
    std::string expected;
    ASSERT_TRUE(SidTextForUid(geteuid(), expected));
    EXPECT_EQ(SidAt(sid), expected);
    EXPECT_TRUE(IsValidSid(sid));
    // 28 bytes is the 8-byte header plus 4 for each of five sub-authorities.
    EXPECT_EQ(GetLengthSid(sid), 28u);
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), 5);
    EXPECT_EQ(GetSidIdentifierAuthority(sid)->Value[5], 5);

    char name[64];
    DWORD nameSize = 2;
    domainSize = sizeof domain;
    // A 2-byte name buffer is too small, so the needed size, NUL included, is written back.
    EXPECT_FALSE(LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(nameSize, user.size() + 1);
    nameSize = sizeof name;
    ASSERT_TRUE(LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(name, user);
    EXPECT_EQ(domain, computer);

    // The domain form and the computer itself.
    sidSize = sizeof sid;
    domainSize = sizeof domain;
    ASSERT_TRUE(LookupAccountNameA(nullptr, (computer + "\\" + user).c_str(), sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(SidAt(sid), expected);
    sidSize = sizeof sid;
    domainSize = sizeof domain;
    // The computer name alone resolves to the machine SID itself, typed as a domain.
    ASSERT_TRUE(LookupAccountNameA(nullptr, computer.c_str(), sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(use, SidTypeDomain);
    EXPECT_EQ(SidAt(sid), machine);
    // A group: root's group has gid 0.
    sidSize = sizeof sid;
    domainSize = sizeof domain;
    ASSERT_TRUE(LookupAccountNameA(nullptr, "root", sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(use, SidTypeUser);  // the user wins over the group of the same name
}

TEST_F(Accounts, UnknownNamesAndSids) {
    BYTE sid[68];
    char domain[64], name[64];
    DWORD sidSize = sizeof sid, domainSize = sizeof domain, nameSize = sizeof name;
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountNameA(nullptr, "no-such-account-here", sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    EXPECT_FALSE(LookupAccountNameA(nullptr, "OTHERPC\\root", sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    // A remote system name fails with a different error from an unknown account.
    EXPECT_FALSE(LookupAccountNameA("\\\\OTHERPC", "root", sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);

    SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
    PSID other = nullptr;
    // Another machine's account, and an id of this machine with no account.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1000, 0, 0, 0, &other));
    EXPECT_FALSE(LookupAccountSidA(nullptr, other, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    FreeSid(other);
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 19088743, 2309737967u, 19088743, 4000000000u, 0, 0, 0, &other));
    EXPECT_FALSE(LookupAccountSidA(nullptr, other, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    FreeSid(other);

    // Sub-authority counts of 0 and 9 are both refused; the error code is checked after the
    // second.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 0, 0, 0, 0, 0, 0, 0, 0, 0, &other));
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &other));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
