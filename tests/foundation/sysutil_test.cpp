/*
 * Tests for the system helpers: environment lookup and %NAME% expansion, user environment values
 * and domain lookup through the registry, account SID texts, OS version reports, process launch
 * and lookup, clipboard copy, and local date and time stamps. Where a controlled source exists,
 * each test swaps it in. ScopedVar covers process variables, RegistryDir the registry, and a
 * machine-id file the SIDs. FakeClipboard goes in through RegisterClipboardProvider and
 * ManualClock through ScopedClock. The helpers in the anonymous namespace set variables for a
 * scope, write executable shell scripts and check that a path exists.
 */
#include "foundation/sysutil.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "foundation/registry.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/security.h"
#include "platform/winerror.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"

namespace {

// A variable of this process for the life of a scope.
class ScopedVar {
public:
    // The variable is set on construction and removed on destruction by passing a null value, so
    // each test leaves the process environment as it found it.
    ScopedVar(const char* name, const std::string& value) : m_name(name) { SetEnvVar(name, value.c_str()); }
    ~ScopedVar() { SetEnvironmentVariableA(m_name.c_str(), nullptr); }

private:
    std::string m_name;
};

// Writes the script with a shebang line and marks it executable with 0755 so RunProcess can launch
// it directly.
void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

bool Exists(const std::string& path) {
    struct stat st;
    // Any path that stat can reach counts, whether file or directory.
    return stat(path.c_str(), &st) == 0;
}

// Stands in for the desktop clipboard. The busy flag makes Open fail and refuseText makes SetText
// fail; text records the last value accepted.
class FakeClipboard : public IClipboardProvider {
public:
    BOOL Open() override { return busy ? Refuse(ERROR_ACCESS_DENIED) : TRUE; }
    BOOL Clear() override { return TRUE; }
    BOOL SetText(const std::string& value) override {
        if (refuseText) return Refuse(ERROR_NOT_ENOUGH_MEMORY);
        text = value;
        return TRUE;
    }
    void Close() override {}

    bool busy = false;
    bool refuseText = false;
    std::string text;

private:
    // Sets the last error before returning FALSE, so callers can read the cause through
    // GetLastError.
    static BOOL Refuse(DWORD error) {
        SetLastError(error);
        return FALSE;
    }
};

}  // namespace

// Values are read by their size: nothing is cut at the old 260- or 3,000-byte buffers.
TEST(SysEnvironment, LongValuesAreReadWhole) {
    std::string longValue(5000, 'v');
    std::string longName(300, 'N');
    ScopedVar a("LUMIDEX_SYSUTIL_LONG", longValue);
    ScopedVar b(longName.c_str(), "named");
    // An empty value must read back as empty, the same as an unset name.
    ScopedVar empty("LUMIDEX_SYSUTIL_EMPTY", "");
    EXPECT_EQ(GetEnvVarCString("LUMIDEX_SYSUTIL_LONG"), longValue.c_str());
    EXPECT_EQ(GetEnvVarCString("LUMIDEX_SYSUTIL_UNSET"), "");
    EXPECT_EQ(GetEnvVarCString("LUMIDEX_SYSUTIL_EMPTY"), "");

    CString value;
    int start = -1, length = -1;
    // start is the index of the opening % and length spans both % signs: "%LUMIDEX_SYSUTIL_LONG%"
    // is 20 name characters plus 2, giving 22.
    ASSERT_TRUE(ExtractEnvVarReference("x=%LUMIDEX_SYSUTIL_LONG%;", value, start, length));
    EXPECT_EQ(value.GetLength(), 5000);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 22);
    ASSERT_TRUE(ExtractEnvVarReference(("%" + longName + "%").c_str(), value, start, length));
    EXPECT_EQ(value, "named");
    // An unknown name still reports where its reference starts, but the call fails and leaves
    // value empty.
    EXPECT_FALSE(ExtractEnvVarReference("a %LUMIDEX_SYSUTIL_UNSET% b", value, start, length));
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(start, 2);
    // A lone % with no closing partner is not a reference.
    EXPECT_FALSE(ExtractEnvVarReference("no pair %", value, start, length));

    // Four long values make a result far beyond the old 16 KB.
    CString expanded = ExpandEnvVars("%LUMIDEX_SYSUTIL_LONG%%LUMIDEX_SYSUTIL_LONG%-%LUMIDEX_SYSUTIL_LONG%"
                                     "%LUMIDEX_SYSUTIL_LONG%",
                                     FALSE);
    // Four 5000-byte values plus the single "-" between them give 20001 characters.
    EXPECT_EQ(expanded.GetLength(), 20001);
    EXPECT_EQ(ExpandEnvVars(("[%" + longName + "%]").c_str(), FALSE), "[named]");
}

TEST(SysEnvironment, ExpandEnvVars) {
    ScopedVar temp("LUMIDEX_T", "/Tmp/Dir");
    struct {
        const char* text;
        BOOL followCase;
        const char* result;
    } cases[] = {
        {"%LUMIDEX_T%\\x", FALSE, "/Tmp/Dir\\x"},
        {"%lumidex_t%\\x", TRUE, "/tmp/dir\\x"},
        {"%LUMIDEX_T%\\x", TRUE, "/TMP/DIR\\x"},
        {"%Lumidex_T%\\x", TRUE, "/Tmp/Dir\\x"},
        {"%NOPE_LUMIDEX%\\%LUMIDEX_T%", FALSE, "%NOPE_LUMIDEX%\\%LUMIDEX_T%"},
        {"a%LUMIDEX_T%b%NOPE_LUMIDEX%c%LUMIDEX_T%", FALSE, "a/Tmp/Dirb%NOPE_LUMIDEX%c%LUMIDEX_T%"},
        {"100%%", FALSE, "100%%"},
        {"no reference", FALSE, "no reference"},
        {"50% off", FALSE, "50% off"},
    };
    // With followCase TRUE the value takes the case of the name as written: an all-lower name
    // lowers it, an all-upper name uppers it, and a mixed name keeps it. Expansion stops at the
    // first name that is not set, leaving it and everything after it as written; the a...b...c
    // case shows this by keeping its last %LUMIDEX_T%.
    for (const auto& c : cases) EXPECT_EQ(ExpandEnvVars(c.text, c.followCase), c.result) << c.text;
    // IsVisualStudioDirSet only looks at whether the VisualStudioDir variable exists.
    EXPECT_FALSE(IsVisualStudioDirSet());
    ScopedVar vs("VisualStudioDir", "C:\\VS");
    EXPECT_TRUE(IsVisualStudioDirSet());
}

TEST(SysEnvironment, UserEnvironmentAndDomain) {
    // RegistryDir gives the test its own registry store, starting empty.
    RegistryDir registry;
    EXPECT_FALSE(SetUserEnvironmentValue("LUMIDEX_X", "1"));  // the key is not created
    CRegistry create(HKEY_CURRENT_USER, "Environment");
    ASSERT_TRUE(create.Open(TRUE));
    create.Close();
    // Once the Environment key exists, the value can be written and read back through a read-only
    // CRegistry.
    ASSERT_TRUE(SetUserEnvironmentValue("LUMIDEX_X", "1"));
    CRegistry read(HKEY_CURRENT_USER, "Environment", nullptr, KEY_READ);
    CString stored;
    ASSERT_TRUE(read.Open() && read.QueryValue("LUMIDEX_X", stored));
    EXPECT_EQ(stored, "1");

    // With USERDOMAIN removed and no cached domain, the domain is empty. The registry value is
    // used next, and a set USERDOMAIN overrides it.
    SetEnvironmentVariableA("USERDOMAIN", nullptr);
    EXPECT_EQ(GetUserDomain(), "");
    CRegistry winlogon(HKEY_LOCAL_MACHINE, kWinlogonKey);
    ASSERT_TRUE(winlogon.Open(TRUE));
    // 65 characters, longer than 49, to show the cached domain is read whole.
    std::string longDomain = "CORP-" + std::string(60, 'D');
    ASSERT_TRUE(winlogon.SetValue("CachePrimaryDomain", longDomain.c_str()));
    EXPECT_EQ(GetUserDomain(), longDomain.c_str());  // not cut at 49 bytes
    ScopedVar domain("USERDOMAIN", "HAVREL");
    EXPECT_EQ(GetUserDomain(), "HAVREL");
}

class SysAccounts : public ::testing::Test {
protected:
    // A fixed machine-id file makes the machine SID text fixed. The account checked is the one
    // named for the effective user.
    void SetUp() override {
        dir.Write("machine-id", "0123456789abcdef0123456789abcdef\n");
        SetMachineIdFile((dir / "machine-id").c_str());
        struct passwd* pw = getpwuid(geteuid());
        ASSERT_TRUE(pw);
        user = pw->pw_name;
    }
    // Passing null restores the default machine-id source for later tests.
    void TearDown() override { SetMachineIdFile(nullptr); }

    TempDir dir;
    std::string user;
    const std::string machine = "S-1-5-21-19088743-2309737967-19088743";
};

// The text names the identifier authority (5), not the count of sub-authorities.
TEST_F(SysAccounts, SidTextCarriesTheIdentifierAuthority) {
    CString sid;
    ASSERT_TRUE(GetAccountSidText(user.c_str(), sid));
    // The user's relative id is 1000 plus twice the effective uid, appended to the machine SID;
    // e.g. uid 1000 gives 3000. The computer name maps to the machine SID alone.
    EXPECT_EQ(sid, (machine + "-" + std::to_string(1000 + 2ull * geteuid())).c_str());
    ASSERT_TRUE(GetAccountSidText(GetComputerNameString(), sid));
    EXPECT_EQ(sid, machine.c_str());
    EXPECT_EQ(GetComputerSidAndDomain(), machine.c_str());
    EXPECT_FALSE(GetAccountSidText("no-such-account-here", sid));

    CString name, domain;
    // The mapping runs both ways: the same text gives back the user name, with the computer name
    // as domain.
    ASSERT_TRUE(GetAccountNameFromSid((machine + "-" + std::to_string(1000 + 2ull * geteuid())).c_str(), name, domain));
    EXPECT_EQ(name, user.c_str());
    EXPECT_EQ(domain, GetComputerNameString());
    // 1001 is 1000 + 2*0 + 1, the form marked here as gid 0, and it must resolve to root.
    ASSERT_TRUE(GetAccountNameFromSid((machine + "-1001").c_str(), name, domain));  // gid 0
    EXPECT_EQ(name, "root");
}

TEST_F(SysAccounts, SidTextsThatNameNoAccount) {
    CString name = "kept", domain = "kept";
    // Each text fails for its own reason: a wrong authority, a non-digit in the last part, too few
    // parts, nine sub-authorities, a last value of 2^32, and an empty string. name and domain must
    // stay untouched throughout.
    for (std::string text : {
             "S-1-1-21-19088743-2309737967-19088743-1000",  // the authority is read, not taken as 5
             "S-1-5-21-19088743-2309737967-19088743-x1000",
             "S-1-5",
             "S-1-5-1-2-3-4-5-6-7-8-9",
             "S-1-5-21-19088743-2309737967-19088743-4294967296",
             "",
         }) {
        EXPECT_FALSE(GetAccountNameFromSid(text.c_str(), name, domain)) << text;
    }
    EXPECT_EQ(name, "kept");
}

TEST(SysVersion, ReportsAndNames) {
    EXPECT_TRUE(IsWindowsNT4OrGreater());
    EXPECT_TRUE(IsNTPlatform());
    EXPECT_FALSE(IsPreNTPlatform());
    EXPECT_EQ(GetOSMajorVersion(), 10u);
    EXPECT_EQ(GetOSMinorVersion(), 0u);
    EXPECT_FALSE(IsWow64());
    EXPECT_STREQ(GetCompilationMode(), "64Bits/MBCS");
    OSVERSIONINFOEXA basic{};
    // GetOSVersionInfo checks dwOSVersionInfoSize: 148 is accepted and fills the build number,
    // while a size of 10 is refused.
    basic.dwOSVersionInfoSize = 148;
    ASSERT_TRUE(GetOSVersionInfo(&basic));
    EXPECT_EQ(basic.dwBuildNumber, 19045u);
    basic.dwOSVersionInfoSize = 10;
    EXPECT_FALSE(GetOSVersionInfo(&basic));

    // The report must start with the compilation mode and version block exactly as laid out here;
    // later sections are only checked to appear somewhere after the start.
    CString report = GetSystemInfoReport();
    EXPECT_EQ(report.Find("-- Compilation: 64Bits/MBCS\n-- OS Version and revision:\nVersion      : 10.0 (Build 19045 )\n"
                          "Product type : Windows NT server\nPlatform ID  : 2\n-- System infos:\nNum processors         : "),
              0);
    EXPECT_GT(report.Find("-- Native system infos:\n"), 0);
    EXPECT_GT(report.Find("Processor architecture : x64 (AMD or Intel)\nProcessor type         : AMD_X8664\n"), 0);
    EXPECT_GT(report.Find("\nRunning on Wow64 system: No\n"), 0);

    // Each name table returns a bracketed fallback for values it does not know, e.g. product type
    // 4 or architecture 12.
    EXPECT_STREQ(ProductTypeName(2), "Domain controller");
    EXPECT_STREQ(ProductTypeName(4), "[Unable to determine product type]");
    EXPECT_STREQ(ProcessorArchitectureName(6), "Intel Itanium Processor Family (IPF)");
    EXPECT_STREQ(ProcessorArchitectureName(12), "[Unknown processor architecture]");
    EXPECT_STREQ(ProcessorTypeName(586), "Pentium");
    EXPECT_STREQ(ProcessorTypeName(1), "[Unknown processor type]");
}

TEST(SysProcess, RunProcess) {
    TempDir dir;
    DWORD code = 42;
    // A missing program fails and the exit code is left as it was.
    EXPECT_FALSE(RunProcess((dir / "no-such-program").c_str(), nullptr, TRUE, 1, &code));
    EXPECT_EQ(code, 42u);  // untouched

    ASSERT_EQ(mkdir((dir / "Lumidex Tools").c_str(), 0755), 0);
    WriteScript(dir / "Lumidex Tools/exit3", "pwd > \"$1\"; exit 3");
    // This script is named like the quoted path up to its space. If the command line were split at
    // the space, this script would run and create planted-ran.
    WriteScript(dir / "Lumidex", "touch '" + dir.path() + "/planted-ran'; exit 9");
    std::string quoted = "\"" + dir.path() + "/Lumidex Tools/exit3\" " + dir.path() + "/where";
    // The quoted program path keeps its space, and the next word becomes its argument. The script
    // writes its working directory there, which must be dir, and exits with 3.
    EXPECT_TRUE(RunProcess(quoted.c_str(), dir.path().c_str(), TRUE, 0, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(dir.Read("where"), dir.path() + "\n");

    CStringArray args;
    args.Add((dir / "Lumidex Tools/exit3").c_str());
    args.Add((dir / "where two").c_str());
    code = 0;
    // The array form passes each element as one argument, so "where two" arrives whole, space
    // included, and the script creates that exact file.
    EXPECT_TRUE(RunProcess(args, nullptr, TRUE, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_TRUE(Exists(dir / "where two"));
    EXPECT_FALSE(Exists(dir / "planted-ran"));

    // Without waiting the exit code is not touched.
    code = 42;
    // With wait FALSE no exit code is written.
    EXPECT_TRUE(RunProcess("true", nullptr, FALSE, 0, &code));
    EXPECT_EQ(code, 42u);
}

TEST(SysProcess, IsProcessRunning) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string self(exe, static_cast<size_t>(n));
    // The running test binary's own path must be found. The upper-case copy shows the match
    // ignores case, while a longer name or an empty one finds nothing.
    EXPECT_TRUE(IsProcessRunning(self.c_str()));
    std::string upper = self;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsProcessRunning(upper.c_str()));
    EXPECT_FALSE(IsProcessRunning((self + ".not").c_str()));
    EXPECT_FALSE(IsProcessRunning(""));
}

// Every step of the clipboard counts: a text the desktop did not take is a failure, even though
// the clipboard closed fine.
TEST(SysClipboard, FailuresAreReported) {
    // Without a registered provider there is no desktop, and the copy fails with
    // ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION.
    EXPECT_FALSE(CopyTextToClipboard("no display"));
    EXPECT_EQ(GetLastError(), ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);

    FakeClipboard fake;
    RegisterClipboardProvider(&fake);
    EXPECT_TRUE(CopyTextToClipboard("scanned"));
    EXPECT_EQ(fake.text, "scanned");
    fake.refuseText = true;
    // A refused SetText fails the copy, and its error reaches the caller.
    EXPECT_FALSE(CopyTextToClipboard("refused"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    fake.refuseText = false;
    fake.busy = true;  // another program holds it
    EXPECT_FALSE(CopyTextToClipboard("busy"));
    fake.busy = false;
    // This thread holds the clipboard, so a copy from another thread must fail and the fake's text
    // stays "scanned".
    ASSERT_TRUE(OpenClipboard(nullptr));  // held by another thread of this program
    BOOL copied = TRUE;
    std::thread([&] { copied = CopyTextToClipboard("other thread"); }).join();
    EXPECT_FALSE(copied);
    CloseClipboard();
    EXPECT_EQ(fake.text, "scanned");
    // fake lives on the stack, so it is unregistered before the test ends.
    RegisterClipboardProvider(nullptr);
}

TEST(SysStamps, LocalDateAndTime) {
    ManualClock clock;
    ScopedClock use(&clock);
    // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds, so
    // this is 2025-03-09 07:05:02.045.
    clock.SetLocal(SYSTEMTIME{2025, 3, 0, 9, 7, 5, 2, 45});
    EXPECT_EQ(GetDateStamp(FALSE), "20250309");
    EXPECT_EQ(GetDateStamp(TRUE), "2025-03-09");
    EXPECT_EQ(GetTimeStamp(FALSE, FALSE), "20250309070502");
    EXPECT_EQ(GetTimeStamp(TRUE, FALSE), "2025-03-09_07-05-02");
    // Milliseconds are padded to three digits, so 45 becomes 045.
    EXPECT_EQ(GetTimeStamp(FALSE, TRUE), "20250309070502045");
    EXPECT_EQ(GetTimeStamp(TRUE, TRUE), "2025-03-09_07-05-02.045");
    // A null time uses the clock's local time.
    EXPECT_EQ(FormatSystemTime(nullptr, TRUE), "2025/03/09 07:05:02.045");
    SYSTEMTIME t{1999, 12, 5, 31, 23, 59, 58, 7};
    EXPECT_EQ(FormatSystemTime(&t, FALSE), "1999/12/31 23:59:58");
}
