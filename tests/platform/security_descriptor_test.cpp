/*
 * Tests conversion of SDDL text into self-relative security descriptors, byte-level validation of
 * those records, and the file modes CreateDirectoryA and CreateFileA give when passed one.
 * Descriptor wraps the conversion and reads little-endian fields from the result, and SidAt turns
 * a binary SID back into "S-" text, so tests compare layouts field by field. ModeOf and
 * ScopedUmask pin down the POSIX permission bits a creation produces.
 */
#include "platform/security_descriptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

namespace {

// A DACL of three entries, each allowing GA to the aliases LS, BA and OW.
constexpr const char* kWorkFolderSddl = "D:(A;;GA;;;LS)(A;;GA;;;BA)(A;;GA;;;OW)";

struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    DWORD error = 0;
    // If conversion fails, sd stays null and error keeps the code from GetLastError; size is
    // meaningful only on success.
    explicit Descriptor(const char* text, DWORD revision = SDDL_REVISION_1) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text, revision, &sd, &size)) error = GetLastError();
    }
    ~Descriptor() { LocalFree(sd); }
    const BYTE* bytes() const { return static_cast<const BYTE*>(sd); }
    // Little-endian reads with no bounds check, so callers must keep at within size.
    WORD U16(size_t at) const { return static_cast<WORD>(bytes()[at] | (bytes()[at + 1] << 8)); }
    DWORD U32(size_t at) const { return U16(at) | (static_cast<DWORD>(U16(at + 2)) << 16); }
};

std::string SidAt(const BYTE* p) {
    uint64_t authority = 0;
    // Bytes 2 to 7 hold the authority, most significant first. Sub-authorities follow at offset 8,
    // p[1] of them, each 4 bytes little-endian.
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | p[2 + i];
    // Example: bytes 1, 2, 0,0,0,0,0,5, then 32 and 544 give "S-1-5-32-544".
    std::string text = "S-" + std::to_string(p[0]) + "-" + std::to_string(authority);
    for (int i = 0; i < p[1]; ++i) {
        const BYTE* s = p + 8 + 4 * i;
        text += "-" + std::to_string(s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<DWORD>(s[3]) << 24));
    }
    return text;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    // Returns 0 when stat fails, so a mode of 0 means the path was not created.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }

private:
    mode_t m_old;
};

}  // namespace

TEST(SecurityDescriptor, WorkFolderTextBecomesASelfRelativeRecord) {
    Descriptor d(kWorkFolderSddl);
    ASSERT_TRUE(d.sd) << d.error;
    EXPECT_EQ(d.bytes()[0], 1);
    // The record is a 20-byte header laid out as revision, control word at 2, then offsets to
    // owner at 4, group at 8, SACL at 12 and DACL at 16. An offset of 0 means the part is absent.
    EXPECT_EQ(d.U16(2), SE_SELF_RELATIVE | SE_DACL_PRESENT);
    EXPECT_EQ(d.U32(4), 0u);  // no owner, group or SACL
    EXPECT_EQ(d.U32(12), 0u);
    size_t acl = d.U32(16);
    // The DACL must start right after the header.
    ASSERT_EQ(acl, kSecurityDescriptorHeaderSize);
    EXPECT_EQ(d.bytes()[acl], ACL_REVISION);
    EXPECT_EQ(d.U16(acl + 4), 3);  // ACE count
    // The ACL's size field at +2 covers all its entries, and the DACL is the last part of the
    // record.
    EXPECT_EQ(d.U16(acl + 2), d.size - acl);
    std::vector<std::string> sids;
    size_t ace = acl + kAclHeaderSize;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.bytes()[ace], ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(d.U32(ace + 4), 0x10000000u);  // GA
        sids.push_back(SidAt(d.bytes() + ace + 8));
        // Each entry holds its type at 0, size at +2, mask at +4 and SID at +8. Adding the size
        // steps to the next entry.
        ace += d.U16(ace + 2);
    }
    EXPECT_EQ(sids, (std::vector<std::string>{"S-1-5-19", "S-1-5-32-544", "S-1-3-4"}));
    // Three entries must end exactly at the record's end, so no padding is left.
    EXPECT_EQ(ace, d.size);
    EXPECT_TRUE(IsValidSecurityDescriptor(d.sd));
    EXPECT_EQ(GetSecurityDescriptorLength(d.sd), d.size);
}

TEST(SecurityDescriptor, EveryPartAndFlag) {
    Descriptor d("O:BAG:SYD:PAI(A;OICI;FA;;;BA)(D;;0x1F01FF;;;S-1-5-21-1-2-3-1001)S:(AU;SAFA;FRFW;;;WD)");
    ASSERT_TRUE(d.sd) << d.error;
    WORD control = d.U16(2);
    // P and AI in the DACL text set the protected and auto-inherited control bits.
    EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT | SE_DACL_PROTECTED |
                           SE_DACL_AUTO_INHERITED);
    EXPECT_EQ(SidAt(d.bytes() + d.U32(4)), "S-1-5-32-544");
    EXPECT_EQ(SidAt(d.bytes() + d.U32(8)), "S-1-5-18");
    size_t dacl = d.U32(16);
    // OICI lands in the flags byte at offset 1 of the first entry.
    EXPECT_EQ(d.bytes()[dacl + kAclHeaderSize + 1], OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    size_t second = dacl + kAclHeaderSize + d.U16(dacl + kAclHeaderSize + 2);
    EXPECT_EQ(d.bytes()[second], ACCESS_DENIED_ACE_TYPE);
    EXPECT_EQ(SidAt(d.bytes() + second + 8), "S-1-5-21-1-2-3-1001");
    size_t sacl = d.U32(12);
    EXPECT_EQ(d.bytes()[sacl + kAclHeaderSize], SYSTEM_AUDIT_ACE_TYPE);
    // The audit mask must combine the rights of both named groups, FR and FW.
    EXPECT_EQ(d.U32(sacl + kAclHeaderSize + 4), 0x00120089u | 0x00120116u);
    EXPECT_TRUE(IsValidSecurityDescriptor(d.sd));

    Descriptor nullDacl("D:NO_ACCESS_CONTROL");
    ASSERT_TRUE(nullDacl.sd);
    EXPECT_EQ(nullDacl.U16(2), SE_SELF_RELATIVE | SE_DACL_PRESENT);
    // NO_ACCESS_CONTROL gives a present DACL with offset 0, that is, a null DACL.
    EXPECT_EQ(nullDacl.U32(16), 0u);
    EXPECT_TRUE(IsValidSecurityDescriptor(nullDacl.sd));
}

TEST(SecurityDescriptor, MalformedTextIsRefused) {
    std::string manyAces = "D:";
    // Each entry carries a SID with five sub-authorities, which is 28 bytes, making each entry 36
    // bytes. 3000 entries need 108000 bytes, more than the 16-bit ACL size field can hold.
    for (int i = 0; i < 3000; ++i) manyAces += "(A;;GA;;;S-1-5-21-1-2-3-4)";
    struct {
        std::string text;
        DWORD error;
    } cases[] = {
        {"D:(A;;GA;;;LS", ERROR_INVALID_PARAMETER},
        {"D:(A;;GA;;;LS)junk", ERROR_INVALID_PARAMETER},
        {"D:(A;;ZZ;;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(A;;;;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(A;XY;GA;;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(Q;;GA;;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(A;;GA;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(AU;SA;GA;;;WD)", ERROR_INVALID_PARAMETER},  // an audit entry in the access list
        {"S:(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {"D:(A;;GA;;;LS)D:(A;;GA;;;BA)", ERROR_INVALID_PARAMETER},
        {"D:NO_ACCESS_CONTROL(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {"D:Q(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},
        {"X:BA", ERROR_INVALID_PARAMETER},
        {"O:", ERROR_INVALID_PARAMETER},
        {"(A;;GA;;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(A;;0x1FFFFFFFF;;;LS)", ERROR_INVALID_PARAMETER},
        {"D:(A;;GA;;;XX)", ERROR_INVALID_SID},
        {"O:S-1-5-4294967296", ERROR_INVALID_SID},
        {"O:S-2-5-18", ERROR_INVALID_SID},
        {"O:S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", ERROR_INVALID_SID},
        {"D:(OA;;GA;;;LS)", ERROR_NOT_SUPPORTED},
        {"D:(A;;GA;5f9a2b3c-0000-0000-0000-000000000000;;LS)", ERROR_NOT_SUPPORTED},
        {"D:(A;;GA;;;LS;(x))", ERROR_NOT_SUPPORTED},
        {manyAces, ERROR_INVALID_ACL},
    };
    for (const auto& c : cases) {
        Descriptor d(c.text.c_str());
        EXPECT_EQ(d.sd, nullptr) << c.text.substr(0, 60);
        EXPECT_EQ(d.error, c.error) << c.text.substr(0, 60);
    }
    Descriptor revision(kWorkFolderSddl, 2);
    EXPECT_EQ(revision.error, ERROR_UNKNOWN_REVISION);
    // Null output pointers are refused, not written through.
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(kWorkFolderSddl, 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SecurityDescriptor, DamagedRecordsAreInvalid) {
    Descriptor good(kWorkFolderSddl);
    ASSERT_TRUE(good.sd);
    size_t acl = good.U32(16);
    struct Damage {
        const char* what;
        size_t at;
        BYTE value;
    } damages[] = {
        {"revision", 0, 2},
        {"absolute form", 3, 0x00},
        {"ACL revision", acl, 7},
        {"ACL size beyond the entries", acl + 2, 0x08},
        {"entry size not a multiple of 4", acl + kAclHeaderSize + 2, 21},
        {"entry count beyond the ACL", acl + 4, 9},
        {"SID revision", acl + kAclHeaderSize + 8, 3},
        {"DACL offset inside the header", 16, 4},
    };
    for (const Damage& d : damages) {
        std::vector<BYTE> copy(good.bytes(), good.bytes() + good.size);
        // Records are copied before damage, so good stays intact for the next case.
        copy.resize(copy.size() + 64, 0);  // room for a read past the record's end to stay inside
        // Offset 3 is the high byte of the control word, which holds the self-relative flag.
        copy[d.at] = d.value;
        // Cleared first, so the check below proves the failing call set the code itself.
        SetLastError(0);
        EXPECT_FALSE(IsValidSecurityDescriptor(copy.data())) << d.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR) << d.what;
    }
    EXPECT_FALSE(IsValidSecurityDescriptor(nullptr));
}

// Any descriptor makes a new file or folder owner-only; no grant reaches group or other bits,
// whatever the umask.
TEST(SecurityDescriptor, CreationsAreOwnerOnly) {
    TempDir dir;
    // With a mask of 0, any bits missing from a new file or folder come from the descriptor
    // handling, not from the umask.
    ScopedUmask noMask(0);
    for (const char* text : {kWorkFolderSddl, "D:(A;;GA;;;WD)(A;;GA;;;IU)", "D:NO_ACCESS_CONTROL"}) {
        SCOPED_TRACE(text);
        Descriptor d(text);
        ASSERT_TRUE(d.sd);
        SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), d.sd, FALSE};
        // The three texts have different lengths, so each gets its own folder.
        std::string folder = dir / ("f" + std::to_string(std::strlen(text)));
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), &sa));
        EXPECT_EQ(ModeOf(folder), 0700u);
        std::string file = folder + "\\page.jpg";  // '\' as a separator
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        EXPECT_EQ(ModeOf(folder + "/page.jpg"), 0600u);
    }
    // Without a descriptor the defaults stand.
    ASSERT_TRUE(CreateDirectoryA((dir / "plain").c_str(), nullptr));
    // With umask 0 and no descriptor, folders get 0777 and files 0666.
    EXPECT_EQ(ModeOf(dir / "plain"), 0777u);
    SECURITY_ATTRIBUTES none{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    HANDLE h = CreateFileA((dir / "plain/x").c_str(), GENERIC_WRITE, 0, &none, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(ModeOf(dir / "plain/x"), 0666u);

    // A damaged descriptor creates nothing.
    BYTE junk[64] = {7};
    SECURITY_ATTRIBUTES bad{sizeof(SECURITY_ATTRIBUTES), junk, FALSE};
    EXPECT_FALSE(CreateDirectoryA((dir / "bad").c_str(), &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    EXPECT_EQ(CreateFileA((dir / "bad.jpg").c_str(), GENERIC_WRITE, 0, &bad, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    // Mode 0 means stat failed, so neither path was created.
    EXPECT_EQ(ModeOf(dir / "bad"), 0u);
    EXPECT_EQ(ModeOf(dir / "bad.jpg"), 0u);
}

