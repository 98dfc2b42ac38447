/*
 * Tests for CRegistry against the platform registry layer: opening, closing and creating keys;
 * typed writes and reads; list-valued items; enumeration; deletion, copying and renaming of trees;
 * remote machines; root names; uninstall entries; and the log lines each step emits. Each test
 * runs in the RegistryTest fixture, which attaches a RecordingAppender to the registry's logger,
 * so tests can check CRegistry's debug output. The fixture's Raw helper reads stored bytes and
 * types without going through CRegistry, so each write is checked against what actually landed.
 * Many tests also compare GetLastResult with the thread's GetLastError, because some operations
 * set the thread error and others leave it alone.
 */
#include "foundation/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "logging/log_factory.h"
#include "platform/winerror.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"

namespace {

// Fixture shared by every test. It gives each test a RegistryDir, a logger at debug level and a
// recorder of that logger's messages.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The logger is reset before it is fetched by name, so the appender added below receives
        // CRegistry's messages for this test.
        CRegistry::ResetLogger();
        m_logger = CLogFactory::GetLogger("net.havrel.common.registry");
        // The debug threshold is needed because nearly every line the tests expect is logged at
        // debug level.
        m_logger->m_nThreshold = LOGLEVEL_DEBUG;
        m_logger->AddAppender(&m_rec);
    }
    // The recorder is a fixture member and is destroyed with it, while the logger outlives the
    // test, so it must be detached here.
    void TearDown() override { m_rec.Detach(m_logger); }

    // Returns the recorded messages and clears them, so later checks see only lines logged after
    // this call. Tests also call it just to discard earlier output.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines = m_rec.Messages();
        m_rec.Clear();
        return lines;
    }
    // True when any recorded message starts with the prefix. rfind(prefix, 0) can only match at
    // position 0. The recording is not cleared.
    bool Logged(const std::string& prefix) {
        std::vector<std::string> lines = m_rec.Messages();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // The raw bytes and type of a value, read straight from the platform.
    static std::string Raw(HKEY root, const char* key, const char* name, DWORD* type = nullptr) {
        // Returns the marker "<no key>" or "<missing>" instead of failing, so a missing key or
        // value shows up as a plain string mismatch.
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != 0) return "<no key>";
        // Values longer than 8192 bytes fail the query and come back as "<missing>". The largest
        // value this file measures is 6001 bytes.
        char buf[8192];
        DWORD size = sizeof buf;
        LONG rc = RegQueryValueExA(h, name, nullptr, type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(h);
        // size is the stored byte count, so a text's terminating NUL is kept. That is why expected
        // text bytes end in "\0".
        return rc == 0 ? std::string(buf, size) : "<missing>";
    }

    // The RegistryDir member lives as long as the test. The last test calls its WriteHive to write
    // a hive file.
    RegistryDir m_dir;
    CLogger* m_logger = nullptr;
    RecordingAppender m_rec;
};

}  // namespace

// A failed open on a missing key sets both the result code and the thread error to 2. The scope
// ends before the log is read, so the destructor's lines are recorded as well.
TEST_F(RegistryTest, OpenCloseAndTheirLogLines) {
    {
        CRegistry reg(HKEY_CURRENT_USER, "Software\\Missing", nullptr, KEY_READ);
        SetLastError(0);
        EXPECT_FALSE(reg.Open(FALSE));
        EXPECT_EQ(reg.GetLastResult(), 2);
        EXPECT_EQ(GetLastError(), 2u);
        EXPECT_EQ(reg.GetKey(), nullptr);
    }
    // The seven lines are the constructor, the open attempt, two error reports, and then the
    // destructor and Close. Close reports "not opened" because the open failed.
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "CRegistry::CRegistry (HKEY, TCHAR * Software\\Missing)");
    EXPECT_EQ(lines[1], "CRegistry::Open (subkey=Software\\Missing)");
    EXPECT_EQ(lines[2], "CRegistry::Open error (The system cannot find the file specified. (2/00000002h))");
    // Only the start and the end of this line are checked: the text between them is not pinned.
    EXPECT_EQ(lines[3].rfind("CRegistry::Open RegOpenKeyEx (The system cannot find the file specified.", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(")(Software\\Missing)"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "CRegistry::~CRegistry");
    EXPECT_EQ(lines[5], "CRegistry::Close Software\\Missing");
    EXPECT_EQ(lines[6], "CRegistry::Close Software\\Missing (not opened)");
    Lines();

    // The doubled backslash in the path is accepted. The KeyExists check below finds the created
    // key under single backslashes and in a different letter case.
    CRegistry reg(HKEY_CURRENT_USER, "Software\\\\New\\Key", nullptr, KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.Open(TRUE));
    // Open(TRUE) logs "Key created" when it has to create the key. The reopen at the end logs
    // plain "Open Ok!!!" because the key already exists.
    EXPECT_TRUE(Logged("CRegistry::Open Ok (Key created)!!!"));
    EXPECT_TRUE(CRegistry::KeyExists(HKEY_CURRENT_USER, "software\\new\\KEY"));
    Lines();
    EXPECT_TRUE(reg.Close());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"CRegistry::Close Software\\\\New\\Key",
                                                 "CRegistry::Close Software\\\\New\\Key Ok !!!"}));
    // A second Close on a closed key still returns TRUE and only logs "not opened".
    EXPECT_TRUE(reg.Close());
    EXPECT_TRUE(Logged("CRegistry::Close Software\\\\New\\Key (not opened)"));
    ASSERT_TRUE(reg.Open(FALSE));
    EXPECT_TRUE(Logged("CRegistry::Open Ok!!!"));
}

// Each SetValue overload picks the registry type and byte count from its argument's C++ type. The
// table below pins the exact bytes and type stored for each one.
TEST_F(RegistryTest, WritesUseTheTypesAndSizesOfTheirArguments) {
    CRegistry reg(HKEY_CURRENT_USER, "T");
    ASSERT_TRUE(reg.Open(TRUE));
    const BYTE blob[3] = {1, 2, 3};
    ASSERT_TRUE(reg.SetValue("sz", "abc"));
    ASSERT_TRUE(reg.SetValue("cs", CString("de")));
    ASSERT_TRUE(reg.SetValue("empty", CString()));
    // The DWORD is stored little-endian: 0x01020304 becomes bytes 04 03 02 01. The log shows it in
    // decimal as 16909060.
    ASSERT_TRUE(reg.SetValue("dw", static_cast<DWORD>(0x01020304)));
    // BYTE, WORD, int and long are all widened to a 4-byte REG_DWORD. For example, -2 is stored as
    // FE FF FF FF.
    ASSERT_TRUE(reg.SetValue("by", static_cast<BYTE>(0xAB)));
    ASSERT_TRUE(reg.SetValue("wo", static_cast<WORD>(0xABCD)));
    ASSERT_TRUE(reg.SetValue("in", -2));
    ASSERT_TRUE(reg.SetValue("lo", -3L));
    // A double has no registry type of its own, so it is stored as its 8 raw bytes under
    // REG_BINARY.
    ASSERT_TRUE(reg.SetValue("db", 1.5));
    ASSERT_TRUE(reg.SetValue("qw", static_cast<DWORD64>(0x0102030405060708ull)));
    ASSERT_TRUE(reg.SetValue("bin", blob, 3));
    // The length given, 4, counts the terminating NUL of "%A%".
    ASSERT_TRUE(reg.SetValueExpandSZ("ex", "%A%", 4));
    // The literal "a\0b\0" carries an implicit third NUL, so the 5 bytes passed are the whole
    // multi-string, ending in a double NUL.
    ASSERT_TRUE(reg.SetValueMultiSZ("ms", "a\0b\0", 5));
    // The type given is stored as-is, and only the 2 bytes asked for are written. The data is not
    // converted to match the type.
    ASSERT_TRUE(reg.SetValue("typed", REG_DWORD_BIG_ENDIAN, blob, 2));
    double d = 1.5;
    struct {
        const char* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {"sz", REG_SZ, std::string("abc\0", 4)},
        {"cs", REG_SZ, std::string("de\0", 3)},
        {"empty", REG_SZ, std::string("\0", 1)},
        {"dw", REG_DWORD, "\x04\x03\x02\x01"},
        {"by", REG_DWORD, std::string("\xAB\0\0\0", 4)},
        {"wo", REG_DWORD, std::string("\xCD\xAB\0\0", 4)},
        {"in", REG_DWORD, "\xFE\xFF\xFF\xFF"},
        {"lo", REG_DWORD, "\xFD\xFF\xFF\xFF"},
        {"db", REG_BINARY, std::string(reinterpret_cast<const char*>(&d), 8)},
        {"qw", REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {"bin", REG_BINARY, "\x01\x02\x03"},
        {"ex", REG_EXPAND_SZ, std::string("%A%\0", 4)},
        {"ms", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"typed", REG_DWORD_BIG_ENDIAN, "\x01\x02"},
    };
    // type is reset before each read so that a stale type from the previous case cannot match.
    for (auto& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(Raw(HKEY_CURRENT_USER, "T", c.name, &type), c.bytes) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    EXPECT_TRUE(Logged("CRegistry::SetValue (DWORD)(dw 16909060)"));
    EXPECT_TRUE(Logged("CRegistry::SetValue (TCHAR *)(sz 'abc' (3))"));
    EXPECT_TRUE(Logged("CRegistry::SetValue (CStrings 'de' (2))"));
    // Binary writes log the length and the first two bytes as hex, followed by "...".
    EXPECT_TRUE(Logged("CRegistry::SetValue (void *)(bin 3 01 02 ...)"));
    EXPECT_TRUE(Logged("CRegistry::SetValueMultiSZ (void *)(ms 5 61 00 ...)"));
    EXPECT_TRUE(Logged("CRegistry::SetValue (double)(db 1.500000)"));

    // A write through a key opened for reading fails with the code kept and set.
    CRegistry ro(HKEY_CURRENT_USER, "T", nullptr, KEY_READ);
    ASSERT_TRUE(ro.Open(FALSE));
    SetLastError(0);
    // Writing through the read-only handle fails with 5, which the log renders as "Access is
    // denied.". The code is both kept in GetLastResult and set as the thread's last error.
    EXPECT_FALSE(ro.SetValue("dw", static_cast<DWORD>(1)));
    EXPECT_EQ(ro.GetLastResult(), 5);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(Logged("CRegistry::SetValue (DWORD) RegSetValueEx (Access is denied."));
    EXPECT_FALSE(ro.SetValue("sz", "x"));
    EXPECT_TRUE(Logged("CRegistry::SetValue ('sz', TCHAR *) RegSetValueEx (Access is denied."));
}

// A fixed-size target takes the stored bytes from its start and zero-fills the bytes not covered.
// Data longer than the target fails instead of being cut.
TEST_F(RegistryTest, ReadsTakeAtMostTheirTargetAndLeaveTheRestZero) {
    CRegistry reg(HKEY_CURRENT_USER, "R");
    ASSERT_TRUE(reg.Open(TRUE));
    const BYTE two[2] = {0x34, 0x12};
    ASSERT_TRUE(reg.SetValue("two", two, 2));
    ASSERT_TRUE(reg.SetValue("abc", "abc"));
    ASSERT_TRUE(reg.SetValue("dw", static_cast<DWORD>(0x00414243)));
    ASSERT_TRUE(reg.SetValue("qw", static_cast<DWORD64>(1)));

    DWORD dw = 0xFFFFFFFF;
    // The 2 stored bytes 34 12 fill the low half of dw, and the top half becomes zero instead of
    // staying FF, giving 0x1234.
    ASSERT_TRUE(reg.QueryValue("two", dw));
    EXPECT_EQ(dw, 0x1234u);
    double dbl = -1;
    ASSERT_TRUE(reg.QueryValue("two", dbl));
    DWORD64 expectedBits = 0x1234;
    EXPECT_EQ(std::memcmp(&dbl, &expectedBits, 8), 0);
    DWORD64 q = ~0ull;
    // A 4-byte DWORD read into a 64-bit target gives the same number, with the upper four bytes
    // zeroed.
    ASSERT_TRUE(reg.QueryValue("dw", q));
    EXPECT_EQ(q, 0x00414243u);
    // The stored bytes are 61 62 63 00 ('a', 'b', 'c', NUL), which read little-endian give
    // 0x00636261.
    ASSERT_TRUE(reg.QueryValue("abc", dw));
    EXPECT_EQ(dw, 0x00636261u);  // the three characters and the NUL
    WORD w = 0;
    BYTE b = 0;
    // 0x00414243 is stored as 43 42 41 00. A WORD takes the first two bytes (0x4243) and a BYTE
    // takes the first one (0x43).
    ASSERT_TRUE(reg.QueryValue("dw", w));
    ASSERT_TRUE(reg.QueryValue("dw", b));
    EXPECT_EQ(w, 0x4243);
    EXPECT_EQ(b, 0x43);
    long l = 5;
    // A failed read leaves the target unchanged.
    EXPECT_FALSE(reg.QueryValue("missing", l));
    EXPECT_EQ(l, 5);
    dw = 7;
    SetLastError(0);
    // The 8 stored bytes do not fit a 4-byte target, so the read fails with 234, which the log
    // renders as "More data is available.". dw stays 7.
    EXPECT_FALSE(reg.QueryValue("qw", dw));  // 8 bytes do not fit in 4
    EXPECT_EQ(reg.GetLastResult(), 234);
    EXPECT_EQ(GetLastError(), 234u);
    EXPECT_EQ(dw, 7u);
    EXPECT_TRUE(Logged("CRegistry::QueryValue ('qw', DWORD) RegQueryValueEx (More data is available."));

    CString text;
    // A DWORD value read as text gives its bytes up to the first NUL: 43 42 41 00 reads as "CBA".
    ASSERT_TRUE(reg.QueryValue("dw", text));
    EXPECT_EQ(text, "CBA");

    // Caller buffers: at most size - 1 bytes, then a NUL; a buffer of 0 bytes holds nothing.
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // With a size of 0 the read fails and buf[0] still holds 'x', so nothing is written, not even
    // a NUL.
    EXPECT_FALSE(reg.QueryValue("abc", buf, static_cast<DWORD>(0)));
    EXPECT_EQ(buf[0], 'x');
    // At most size - 1 = 3 bytes are taken, but the stored "abc" has 4 bytes including its NUL, so
    // the read fails. A size of 5 leaves room for all 4.
    EXPECT_FALSE(reg.QueryValue("abc", buf, static_cast<DWORD>(4)));  // 4 bytes stored, 3 asked
    ASSERT_TRUE(reg.QueryValue("abc", buf, static_cast<DWORD>(5)));
    EXPECT_STREQ(buf, "abc");

    DWORD type = 0, size = sizeof buf;
    // The type-and-size form reports the stored type and the true byte count through its reference
    // arguments.
    ASSERT_TRUE(reg.QueryValue("two", type, buf, size));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 2u);
}

// A text is read back whole at every length: what a save stores, the next start reads.
TEST_F(RegistryTest, TextsAreReadWholeAtAnyLength) {
    CRegistry reg(HKEY_CURRENT_USER, "R");
    ASSERT_TRUE(reg.Open(TRUE));
    // The lengths sit just below, at and just above 4000 and about 4200, plus one very long text.
    // Any length must come back whole, whatever the method's internal buffer size.
    for (int length : {0, 3998, 3999, 4000, 4198, 100000}) {
        SCOPED_TRACE(length);
        const CString stored('t', length);
        ASSERT_TRUE(reg.SetValue("text", stored));
        // The log is cleared so that the ValVar check below can only match this read's line.
        m_rec.Clear();
        CString text = "previous";
        ASSERT_TRUE(reg.QueryValue("text", text));
        EXPECT_EQ(text.GetLength(), length);
        EXPECT_TRUE(text == stored);
        // ValVar is the stored byte count including the NUL. For length 3998 it is 3999.
        EXPECT_TRUE(Logged("CRegistry::QueryValue (CString) - ValVar:" + std::to_string(length + 1)));
    }

    // A text ends at its first NUL, and a value with none still reads as a text.
    const char nul[] = {'a', 'b', '\0', 'c', 'd'};
    // The 5 bytes include a NUL at index 2, so the text reads back as "ab" only.
    ASSERT_TRUE(reg.SetValue("nul", REG_SZ, nul, sizeof nul));
    ASSERT_TRUE(reg.SetValue("unended", REG_BINARY, "xyz", 3));
    CString text;
    ASSERT_TRUE(reg.QueryValue("nul", text));
    EXPECT_EQ(text, "ab");
    ASSERT_TRUE(reg.QueryValue("unended", text));
    EXPECT_EQ(text, "xyz");

    text = "previous";
    // A failed text read keeps the string's old content. It sets both the kept result and the
    // thread error to 2.
    EXPECT_FALSE(reg.QueryValue("missing", text));
    EXPECT_EQ(reg.GetLastResult(), 2);
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_EQ(text, "previous");
    EXPECT_TRUE(Logged("CRegistry::QueryValue ('missing', CString) RegQueryValueEx ("));
}

TEST_F(RegistryTest, ExistDeleteAndContains) {
    CRegistry reg(HKEY_CURRENT_USER, "V");
    ASSERT_TRUE(reg.Open(TRUE));
    ASSERT_TRUE(reg.SetValue("list", "alpha;beta"));
    // Value names match regardless of case.
    EXPECT_TRUE(reg.ExistValue("LIST"));
    SetLastError(0);
    // A missing value makes ExistValue set the thread's last error to 2.
    EXPECT_FALSE(reg.ExistValue("nope"));
    EXPECT_EQ(GetLastError(), 2u);
    // ValueContains is a substring test that ignores case. An empty needle matches any value that
    // exists, and "Alpha;" matches across the separator.
    EXPECT_TRUE(reg.ValueContains("list", "BETA"));
    EXPECT_TRUE(reg.ValueContains("list", ""));
    EXPECT_FALSE(reg.ValueContains("list", "gamma"));
    EXPECT_FALSE(reg.ValueContains("nope", ""));
    EXPECT_TRUE(CRegistry::ValueContains(HKEY_CURRENT_USER, "V", "list", "Alpha;"));
    // The static form only reads: a missing key gives FALSE, and the check below shows the key is
    // not created.
    EXPECT_FALSE(CRegistry::ValueContains(HKEY_CURRENT_USER, "NoKey", "list", ""));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "NoKey"));  // not created by the read

    SetLastError(0);
    // DeleteValue keeps the code 2 in GetLastResult but does not touch the thread error, unlike
    // ExistValue above.
    EXPECT_FALSE(reg.DeleteValue("nope"));
    EXPECT_EQ(reg.GetLastResult(), 2);
    EXPECT_EQ(GetLastError(), 0u);  // deletions leave the thread's last error alone
    EXPECT_TRUE(reg.DeleteValue("list"));
    EXPECT_FALSE(reg.ExistValue("list"));
}

// SetValueListItem treats the value as a list of items split by the separator. It adds or removes
// whole items, never substrings. Each row starts from the stored value (or none) and checks the
// text afterwards.
TEST_F(RegistryTest, ListItemsAreWholeItems) {
    CRegistry reg(HKEY_CURRENT_USER, "L");
    ASSERT_TRUE(reg.Open(TRUE));
    struct {
        const char* stored;  // nullptr: the value is missing
        BOOL remove;
        const char* item;
        const char* after;
    } cases[] = {
        {"a", FALSE, "b", "a;b"},     {"", FALSE, "b", ";b"},       {nullptr, FALSE, "b", "b"},
        {"a;b", FALSE, "b", "a;b"},   {"a;b", TRUE, "a", "b"},      {"a", TRUE, "a", ""},
        {"a;b", TRUE, "b", "a"},      {"a;b", TRUE, "c", "a;b"},    {nullptr, TRUE, "c", nullptr},
        {"ab", FALSE, "b", "ab;b"},   {"ab;b", TRUE, "b", "ab"},    {"xb;ab", TRUE, "b", "xb;ab"},
        {"a;bc;d", TRUE, "bc", "a;d"}, {"bb;b", TRUE, "b", "bb"},
    };
    for (auto& c : cases) {
        // Each row starts from a clean state. The result of this call is ignored because the value
        // is often already missing.
        reg.DeleteValue("v");
        if (c.stored) {
            ASSERT_TRUE(reg.SetValue("v", c.stored));
        }
        EXPECT_TRUE(reg.SetValueListItem(c.remove, "v", c.item, ";")) << (c.stored ? c.stored : "<none>") << c.item;
        // The "<missing>" marker stays when the query fails, which is how a missing value is
        // detected.
        CString now = "<missing>";
        reg.QueryValue("v", now);
        EXPECT_EQ(now, c.after ? c.after : "<missing>") << (c.stored ? c.stored : "<none>") << " " << c.item;
    }
    // Multi-character separators split the same way.
    ASSERT_TRUE(reg.SetValue("v", "one, two"));
    EXPECT_TRUE(reg.SetValueListItem(TRUE, "v", "one", ", "));
    CString now;
    reg.QueryValue("v", now);
    EXPECT_EQ(now, "two");
}

TEST_F(RegistryTest, ListItemFailuresLeaveTheValueAlone) {
    CRegistry reg(HKEY_CURRENT_USER, "L");
    ASSERT_TRUE(reg.Open(TRUE));
    // Too long to read: the list is not replaced by the item.
    CString huge('x', 6000);
    // 6000 characters plus the NUL are too long for the method to read, so both the add and the
    // remove fail with 234 and the value is left unchanged.
    ASSERT_TRUE(reg.SetValue("v", huge));
    EXPECT_FALSE(reg.SetValueListItem(FALSE, "v", "b", ";"));
    EXPECT_EQ(reg.GetLastResult(), 234);
    EXPECT_FALSE(reg.SetValueListItem(TRUE, "v", "b", ";"));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "L", "v").size(), 6001u);
    // A list that would no longer fit the buffer is not cut.
    CString full('y', 4990);
    // Adding ";0123456789" would give 4990 + 1 + 10 = 5001 characters, which no longer fit. The
    // call fails with ERROR_INSUFFICIENT_BUFFER and the stored 4991 bytes remain.
    ASSERT_TRUE(reg.SetValue("v", full));
    SetLastError(0);
    EXPECT_FALSE(reg.SetValueListItem(FALSE, "v", "0123456789", ";"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "L", "v").size(), 4991u);
    // The static form does not create the key.
    EXPECT_FALSE(CRegistry::SetValueListItem(HKEY_CURRENT_USER, "NoKey", FALSE, "v", "a", ";"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "NoKey"));
    EXPECT_TRUE(CRegistry::SetValueListItem(HKEY_CURRENT_USER, "L", FALSE, "w", "a", ";"));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "L", "w"), std::string("a\0", 2));
    // A key opened for reading learns that there is nothing to do, and may change nothing.
    CRegistry reader(HKEY_CURRENT_USER, "L", nullptr, KEY_READ);
    ASSERT_TRUE(reader.Open(FALSE));
    // When nothing would change (adding an item already present, or removing one that is absent),
    // the read-only handle still succeeds. Only a real change needs write access and fails with
    // ERROR_ACCESS_DENIED.
    EXPECT_TRUE(reader.SetValueListItem(FALSE, "w", "a", ";"));
    EXPECT_TRUE(reader.SetValueListItem(TRUE, "w", "b", ";"));
    EXPECT_FALSE(reader.SetValueListItem(FALSE, "w", "b", ";"));
    EXPECT_EQ(reader.GetLastResult(), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "L", "w"), std::string("a\0", 2));
}

// Items added at the same moment by several processes all arrive: each list is read and written
// back in one step under the hive's lock.
TEST_F(RegistryTest, ListItemsAddedByManyProcessesAtOnceAllArrive) {
    // Six processes each add twenty items to one value at the same moment. Any lost update would
    // leave fewer than 120 items.
    constexpr int kProcesses = 6;
    constexpr int kItems = 20;
    ASSERT_TRUE(CRegistry(HKEY_CURRENT_USER, "L").Open(TRUE));
    auto itemName = [](int process, int i) { return "p" + std::to_string(process) + "-" + std::to_string(i); };
    // The pipe acts as a start gate: each child blocks in read until every write end is closed,
    // and then read returns 0 (end of file).
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child closes its inherited write end. Otherwise its own copy would keep the
            // gate open forever.
            close(gate[1]);
            char go;
            // A read that returns data or an error ends the child with status 2 instead of letting
            // it race early.
            if (read(gate[0], &go, 1) != 0) _exit(2);  // all start when the gate closes
            for (int i = 0; i < kItems; ++i) {
                std::string item = itemName(p, i);
                // _exit ends the child without running the test framework's exit handlers in the
                // copied process. Status 1 means a failed add.
                if (!CRegistry::SetValueListItem(HKEY_CURRENT_USER, "L", FALSE, "v", item.c_str(), ";")) _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    // Closing the parent's ends after all forks releases every child at once.
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string list = Raw(HKEY_CURRENT_USER, "L", "v");
    ASSERT_FALSE(list.empty());
    // The stored text ends in its NUL, which must go before splitting on ';'.
    list.pop_back();  // its NUL
    std::vector<std::string> items;
    for (size_t start = 0;;) {
        size_t at = list.find(';', start);
        items.push_back(list.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kItems; ++i) expected.insert(itemName(p, i));
    // Comparing the count as well as the set catches duplicates, which the set alone would hide.
    EXPECT_EQ(items.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(items.begin(), items.end()), expected);
}

TEST_F(RegistryTest, KeyExistsIsAQuestionOfReading) {
    {
        CRegistry reg(HKEY_LOCAL_MACHINE, "Software\\M");
        ASSERT_TRUE(reg.Open(TRUE));
    }
    // With the hive made read-only, KeyExists still finds the key because it only reads. An open
    // asking for all access fails with 5.
    RegSetHiveReadOnly(HKEY_LOCAL_MACHINE, true);
    EXPECT_TRUE(CRegistry::KeyExists(HKEY_LOCAL_MACHINE, "Software\\M"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_LOCAL_MACHINE, "Software\\Other"));
    CRegistry all(HKEY_LOCAL_MACHINE, "Software\\M", nullptr, KEY_ALL_ACCESS);
    EXPECT_FALSE(all.Open(TRUE));
    EXPECT_EQ(all.GetLastResult(), 5);
}

TEST_F(RegistryTest, SubKeysEnumerationAndCounts) {
    CRegistry reg(HKEY_CURRENT_USER, "K");
    ASSERT_TRUE(reg.Open(TRUE));
    {
        // OpenSubKey returns a CRegistry that is already open on the child and creates the child
        // if it is missing.
        CRegistry sub = reg.OpenSubKey("Child");
        ASSERT_NE(sub.GetKey(), nullptr);  // handed back open
        EXPECT_TRUE(sub.SetValue("x", static_cast<DWORD>(1)));
    }
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "K\\Child", "x"), std::string("\x01\0\0\0", 4));
    reg.OpenSubKey("other");
    CString stored;
    // FindSubKey matches names regardless of case and returns the spelling stored in the registry,
    // "Child".
    EXPECT_TRUE(reg.FindSubKey("CHILD", &stored));
    EXPECT_EQ(stored, "Child");
    SetLastError(0);
    // A failed search keeps 259 ("No more data is available.") in GetLastResult but leaves the
    // thread error at 0.
    EXPECT_FALSE(reg.FindSubKey("nothing"));
    EXPECT_EQ(reg.GetLastResult(), 259);
    EXPECT_EQ(GetLastError(), 0u);
    // The count comes from enumerating until index 2 runs out, as the logged line shows.
    EXPECT_EQ(reg.GetSubKeyCount(), 2u);
    EXPECT_TRUE(Logged("CRegistry::EnumKey RegEnumKey Index:2 (No more data is available."));

    char name[16];
    // Sub-keys come back in creation order in this run: index 0 is "Child" and index 1 is "other".
    EXPECT_TRUE(reg.EnumKey(1, name, sizeof name));
    EXPECT_STREQ(name, "other");
    EXPECT_FALSE(reg.EnumKey(2, name, sizeof name));

    ASSERT_TRUE(reg.SetValue("a", "text"));
    const BYTE bytes[1] = {9};
    ASSERT_TRUE(reg.SetValue("binaryOne", bytes, 1));
    ASSERT_TRUE(reg.SetValue("n", static_cast<DWORD>(3)));
    ASSERT_TRUE(reg.SetValue("binaryTwo", bytes, 1));
    // The values are enumerated in the order they were set: a (0), binaryOne (1), n (2), binaryTwo
    // (3).
    EXPECT_EQ(reg.GetValueCount(), 4u);
    // EnumNextBinaryValue keeps a cursor, skips values that are not binary and resumes after the
    // last one found. ResetEnumCursor starts the search from index 0 again.
    EXPECT_TRUE(reg.EnumNextBinaryValue(name, sizeof name));
    EXPECT_STREQ(name, "binaryOne");
    EXPECT_TRUE(reg.EnumNextBinaryValue(name, sizeof name));  // from index 2 on
    EXPECT_STREQ(name, "binaryTwo");
    EXPECT_FALSE(reg.EnumNextBinaryValue(name, sizeof name));
    reg.ResetEnumCursor();
    EXPECT_TRUE(reg.EnumNextBinaryValue(name, sizeof name));
    EXPECT_STREQ(name, "binaryOne");

    DWORD nameSize = sizeof name, type = 0, dataSize = 0;
    LONG result = -1;
    // A null data pointer asks for the name and type only. The result code is also written through
    // the last argument.
    EXPECT_TRUE(reg.EnumValue(2, name, nameSize, type, nullptr, dataSize, &result));
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(type, REG_DWORD);
    // A name buffer of 4 cannot hold "binaryOne", so the call fails with 234.
    nameSize = 4;
    EXPECT_FALSE(reg.EnumValue(1, name, nameSize, type, nullptr, dataSize, &result));
    EXPECT_EQ(result, 234);
}

TEST_F(RegistryTest, DeletingValuesAndTrees) {
    CRegistry reg(HKEY_CURRENT_USER, "D");
    ASSERT_TRUE(reg.Open(TRUE));
    for (const char* v : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(reg.SetValue(v, v));
    // DeleteAllValues removes every value but keeps the key.
    EXPECT_TRUE(reg.DeleteAllValues());
    EXPECT_EQ(reg.GetValueCount(), 0u);

    for (const char* k : {"A\\B\\C", "A\\B2", "X"}) {
        CRegistry sub(HKEY_CURRENT_USER, CString("D\\") + k);
        ASSERT_TRUE(sub.Open(TRUE));
        ASSERT_TRUE(sub.SetValue("v", static_cast<DWORD>(1)));
    }
    SetLastError(0);
    // DeleteKey refuses a key that still has sub-keys, with 5, and leaves the thread error alone.
    EXPECT_FALSE(reg.DeleteKey("A"));  // it has sub-keys
    EXPECT_EQ(reg.GetLastResult(), 5);
    EXPECT_EQ(GetLastError(), 0u);

    // An empty name (or only backslashes) would name this key itself: refused, nothing wiped.
    ASSERT_TRUE(reg.SetValue("keep", "me"));
    // Both names would resolve to this key itself, so both are refused and the value "keep" and
    // both sub-keys survive.
    EXPECT_FALSE(reg.DeleteKeyAndSubKeys(""));
    EXPECT_FALSE(reg.DeleteKeyAndSubKeys("\\\\"));
    EXPECT_EQ(reg.GetSubKeyCount(), 2u);
    EXPECT_TRUE(reg.ExistValue("keep"));

    // The name matches regardless of case, and the whole tree under A is removed.
    EXPECT_TRUE(reg.DeleteKeyAndSubKeys("a"));
    EXPECT_TRUE(Logged("CRegistry::DeleteKeyAndSubKeys(LPCTSTR)(a) ok!!!"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "D\\A"));
    SetLastError(0);
    // Deleting the tree a second time fails and sets the thread error to 2.
    EXPECT_FALSE(reg.DeleteKeyAndSubKeys("a"));
    EXPECT_EQ(GetLastError(), 2u);

    EXPECT_TRUE(reg.DeleteSubKeys());
    EXPECT_EQ(reg.GetSubKeyCount(), 0u);

    // The static form splits at the last backslash and creates nothing.
    EXPECT_FALSE(CRegistry::DeleteKeyAndSubKeys(HKEY_CURRENT_USER, "NoSlash"));
    // The parent is only opened, never created, so a missing parent is not made by the attempt.
    EXPECT_FALSE(CRegistry::DeleteKeyAndSubKeys(HKEY_CURRENT_USER, "Nowhere\\Child"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "Nowhere"));
    // The trailing backslash leaves an empty child name, which is refused, so D itself survives.
    EXPECT_FALSE(CRegistry::DeleteKeyAndSubKeys(HKEY_CURRENT_USER, "D\\"));
    EXPECT_TRUE(CRegistry::KeyExists(HKEY_CURRENT_USER, "D"));
    {
        CRegistry sub(HKEY_CURRENT_USER, "D\\Y\\Z");
        ASSERT_TRUE(sub.Open(TRUE));
    }
    EXPECT_TRUE(CRegistry::DeleteKeyAndSubKeys(HKEY_CURRENT_USER, "D\\Y"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "D\\Y"));
}

TEST_F(RegistryTest, CopyAndRename) {
    CRegistry reg(HKEY_CURRENT_USER, "C");
    ASSERT_TRUE(reg.Open(TRUE));
    {
        CRegistry src(HKEY_CURRENT_USER, "C\\Src\\Deep");
        ASSERT_TRUE(src.Open(TRUE));
        ASSERT_TRUE(src.SetValue("d", static_cast<DWORD>(4)));
        CRegistry top(HKEY_CURRENT_USER, "C\\Src");
        ASSERT_TRUE(top.Open(FALSE));
        ASSERT_TRUE(top.SetValue("t", "top"));
    }
    // CopyKey copies a whole tree: values at the top and in every sub-key below it.
    EXPECT_TRUE(reg.CopyKey("Dst", "Src"));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "C\\Dst", "t"), std::string("top\0", 4));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "C\\Dst\\Deep", "d"), std::string("\x04\0\0\0", 4));

    // Into its own tree, or onto itself: refused before anything is written.
    EXPECT_FALSE(reg.CopyKey("Src\\Inner", "Src"));
    EXPECT_FALSE(reg.RenameKey("Src", "src"));
    EXPECT_FALSE(reg.RenameKey("Src", "SRC\\\\Below"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "C\\Src\\Inner"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "C\\Src\\Below"));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "C\\Src", "t"), std::string("top\0", 4));

    // A copy that cannot complete leaves the source where it was.
    EXPECT_FALSE(reg.RenameKey("Src", "bad\nname"));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "C\\Src\\Deep", "d"), std::string("\x04\0\0\0", 4));

    Lines();
    // A rename is logged as a copy to the new name, after which the source tree is gone.
    EXPECT_TRUE(reg.RenameKey("Src", "Moved"));
    EXPECT_TRUE(Logged("CRegistry::RenameKey this=C old=Src new=Moved"));
    EXPECT_TRUE(Logged("CRegistry::CopyKey this=C src=Src dst=Moved"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_CURRENT_USER, "C\\Src"));
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "C\\Moved\\Deep", "d"), std::string("\x04\0\0\0", 4));

    // Across roots with the static form.
    EXPECT_TRUE(CRegistry::CopyKey(HKEY_LOCAL_MACHINE, "Software\\Copy", HKEY_CURRENT_USER, "C\\Moved"));
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, "Software\\Copy\\Deep", "d"), std::string("\x04\0\0\0", 4));
    EXPECT_FALSE(CRegistry::CopyKey(HKEY_LOCAL_MACHINE, "Software\\Copy2", HKEY_CURRENT_USER, "C\\Missing"));
    // The same own-tree rule holds in the static form.
    EXPECT_FALSE(CRegistry::CopyKey(HKEY_CURRENT_USER, "C\\Moved\\In", HKEY_CURRENT_USER, "C\\Moved"));
}

TEST_F(RegistryTest, CopyValuesReportsWhatItCouldNotCopy) {
    {
        CRegistry src(HKEY_CURRENT_USER, "S");
        ASSERT_TRUE(src.Open(TRUE));
        ASSERT_TRUE(src.SetValue("a", "1"));
        ASSERT_TRUE(src.SetValue("b", static_cast<DWORD>(2)));
    }
    // A read-only source handle is enough to copy from.
    CRegistry src(HKEY_CURRENT_USER, "S", nullptr, KEY_READ);
    ASSERT_TRUE(src.Open(FALSE));
    {
        CRegistry dst(HKEY_CURRENT_USER, "D");
        ASSERT_TRUE(dst.Open(TRUE));
        EXPECT_TRUE(dst.CopyValues(src));
        EXPECT_EQ(dst.GetValueCount(), 2u);
    }
    CRegistry readOnly(HKEY_CURRENT_USER, "D", nullptr, KEY_READ);
    ASSERT_TRUE(readOnly.Open(FALSE));
    SetLastError(0);
    // Writing into a read-only target fails on the first SetValue and leaves 5 as the thread
    // error.
    EXPECT_FALSE(readOnly.CopyValues(src));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(Logged("CRegistry::SetValue RegSetValueEx (Access is denied."));
}

TEST_F(RegistryTest, RemoteMachines) {
    // A machine name makes Open connect to that host first. The unreachable host gives 53.
    CRegistry remote(HKEY_LOCAL_MACHINE, "Software", "\\\\far-away-host", KEY_READ);
    SetLastError(0);
    EXPECT_FALSE(remote.Open(FALSE));
    EXPECT_EQ(remote.GetLastResult(), 53);  // the connection's code is kept
    EXPECT_EQ(GetLastError(), 0u);          // but not made the thread's
    EXPECT_TRUE(Logged("CRegistry::Open RegConnect..."));

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // Giving this machine's own host name opens the local hive, as the raw read of
    // HKEY_LOCAL_MACHINE below confirms.
    CRegistry local(HKEY_LOCAL_MACHINE, "Software\\R", host, KEY_ALL_ACCESS);
    ASSERT_TRUE(local.Open(TRUE));
    EXPECT_TRUE(local.SetValue("v", static_cast<DWORD>(1)));
    // Reset closes the current key and connection, then points the object at a new root and path.
    // It must be opened again before use.
    local.Reset(HKEY_CURRENT_USER, "Other", nullptr, KEY_ALL_ACCESS);
    local.Reset(HKEY_CURRENT_USER, "Other", nullptr, KEY_ALL_ACCESS);  // nothing released twice
    EXPECT_TRUE(local.Open(TRUE));
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, "Software\\R", "v"), std::string("\x01\0\0\0", 4));
}

TEST_F(RegistryTest, RootNames) {
    // Only full root names are known, matched regardless of case. The short form "HKLM" gives
    // nullptr.
    EXPECT_EQ(CRegistry::RootFromName("hkey_local_machine"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(CRegistry::RootFromName("HKEY_USERS"), HKEY_USERS);
    EXPECT_EQ(CRegistry::RootFromName("HKLM"), nullptr);
    EXPECT_STREQ(CRegistry::RootName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
    CRegistry reg(HKEY_CURRENT_USER, "Any");
    ASSERT_TRUE(reg.Open(TRUE));
    // A handle that is not one of the predefined roots gets the fallback name.
    EXPECT_STREQ(CRegistry::RootName(reg.GetKey()), "Unknown HKEYRoot");
}

TEST_F(RegistryTest, UninstallEntries) {
    TUninstallEntry in;
    // DisplayName in the entry is ignored: the display name argument is what gets stored.
    in.Publisher = "Havrel";
    in.EstimatedSize = 1234;
    in.DisplayName = "ignored";
    // With TRUE the entry is written under HKEY_LOCAL_MACHINE, as the raw reads below show.
    ASSERT_TRUE(CRegistry::WriteUninstallEntry(TRUE, "Lumidex", "Lumidex USR", "uninstall.exe", in));
    const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumidex";
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, key, "DisplayName"), std::string("Lumidex USR\0", 12));
    // Empty fields are not written, so DisplayIcon has no value at all.
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, key, "DisplayIcon"), "<missing>");

    TUninstallEntry out;
    out.DisplayIcon = "kept";
    // The stored display name must match exactly, including letter case, for the read to succeed.
    EXPECT_FALSE(CRegistry::ReadUninstallEntry(TRUE, out, "Lumidex", "lumidex usr"));
    ASSERT_TRUE(CRegistry::ReadUninstallEntry(TRUE, out, "Lumidex", "Lumidex USR"));
    EXPECT_EQ(out.UninstallString, "uninstall.exe");
    EXPECT_EQ(out.Publisher, "Havrel");
    // Fields with no stored value keep what the caller put in the entry.
    EXPECT_EQ(out.DisplayIcon, "kept");
    EXPECT_EQ(out.EstimatedSize, 1234u);
    // With FALSE the entry written under TRUE is not found.
    EXPECT_FALSE(CRegistry::ReadUninstallEntry(FALSE, out, "Lumidex", nullptr));

    // Deleting a missing entry fails without creating its key. A display name that does not match
    // also refuses the delete.
    EXPECT_FALSE(CRegistry::DeleteUninstallEntry(TRUE, "Missing", "x"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Missing"));
    EXPECT_FALSE(CRegistry::DeleteUninstallEntry(TRUE, "Lumidex", "Other"));
    EXPECT_TRUE(CRegistry::DeleteUninstallEntry(TRUE, "Lumidex", "Lumidex USR"));
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_LOCAL_MACHINE, key));
    // Only the product's own key is removed. The parent Uninstall key remains.
    EXPECT_TRUE(CRegistry::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
}

TEST_F(RegistryTest, ABrokenHiveIsLoggedAsAnError) {
    // The hive text is invalid on its third line, where "nonsense" is not a value form that can be
    // parsed.
    m_dir.WriteHive("HKEY_CURRENT_USER", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=nonsense\n");
    CRegistry reg(HKEY_CURRENT_USER, "A", nullptr, KEY_READ);
    EXPECT_FALSE(reg.Open(FALSE));
    EXPECT_EQ(reg.GetLastResult(), static_cast<LONG>(ERROR_BADDB));
    bool found = false;
    for (const auto& r : m_rec.Records())
        if (r.level == LOGLEVEL_ERROR && r.message.find("HKEY_CURRENT_USER.reg:3:") != std::string::npos) found = true;
    EXPECT_TRUE(found);
}
