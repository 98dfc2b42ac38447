// The version test, processor information and the clipboard protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/dynlib.h"
#include "platform/sysinfo.h"
#include "platform/winerror.h"

namespace {

// The structure is zeroed before the three fields are set, so the platform id and every other
// field start at 0 unless a test sets them.
OSVERSIONINFOEXW Version(DWORD major, DWORD minor, WORD servicePack) {
    OSVERSIONINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = servicePack;
    return info;
}

// The clipboard test registers this provider. It records each call by name in calls. Open or
// SetText fails when openError or setError is nonzero.
class FakeClipboard : public IClipboardProvider {
public:
    BOOL Open() override { return Answer(openError, "open"); }
    BOOL Clear() override { return Answer(0, "clear"); }
    BOOL SetText(const std::string& text) override {
        if (!Answer(setError, "set")) return FALSE;
        this->text = text;
        return TRUE;
    }
    void Close() override { calls.push_back("close"); }

    DWORD openError = 0;
    DWORD setError = 0;
    std::string text;
    std::vector<std::string> calls;

private:
    // The call is logged even when it fails. A nonzero error goes into last-error, where the
    // clipboard call that follows reports it.
    BOOL Answer(DWORD error, const char* call) {
        calls.push_back(call);
        if (!error) return TRUE;
        SetLastError(error);
        return FALSE;
    }
};

// Exactly size bytes are copied, so the caller counts the terminating NUL: "x" needs 2.
HGLOBAL TextBlock(const char* text, size_t size) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(mem), text, size);
    GlobalUnlock(mem);
    return mem;
}

}  // namespace

TEST(VersionTest, FieldsCompareAsOneVersion) {
    const DWORD versionFields = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    ULONGLONG atLeast = 0;
    // Each of the three fields is asked to be greater than or equal.
    for (DWORD field : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR})
        atLeast = VerSetConditionMask(atLeast, field, VER_GREATER_EQUAL);
    struct {
        DWORD major, minor;
        WORD servicePack;
        BOOL result;
    } cases[] = {
        {4, 0, 0, TRUE}, {9, 5, 3, TRUE},  // the major version decides
        {10, 0, 0, TRUE}, {10, 0, 1, FALSE}, {10, 1, 0, FALSE}, {11, 0, 0, FALSE},
    };
    // The cases show the fields compare in order as one version, 10.0 with service pack 0. 9.5.3
    // passes although its minor version and service pack are higher, because its major version is
    // lower. 10.0.1 fails on the service pack alone.
    for (const auto& c : cases) {
        OSVERSIONINFOEXW info = Version(c.major, c.minor, c.servicePack);
        SetLastError(0);
        EXPECT_EQ(VerifyVersionInfoW(&info, versionFields, atLeast), c.result) << c.major << "." << c.minor;
        if (!c.result) {
            EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
        }
    }
    OSVERSIONINFOEXW nt = Version(0, 0, 0);
    nt.dwPlatformId = VER_PLATFORM_WIN32_NT;
    EXPECT_TRUE(VerifyVersionInfoW(&nt, VER_PLATFORMID, VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL)));
    nt.dwPlatformId = 3;
    EXPECT_FALSE(VerifyVersionInfoW(&nt, VER_PLATFORMID, VerSetConditionMask(0, VER_PLATFORMID, VER_GREATER_EQUAL)));
    // A type mask of 0 is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(VerifyVersionInfoW(&nt, 0, atLeast));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SystemInfo, ProcessorAndKernel32EntryPoints) {
    SYSTEM_INFO own, native;
    GetSystemInfo(&own);
    GetNativeSystemInfo(&native);
    EXPECT_GE(own.dwNumberOfProcessors, 1u);
    EXPECT_EQ(own.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
#if defined(__x86_64__)
    EXPECT_EQ(own.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(own.dwProcessorType, PROCESSOR_AMD_X8664);
    EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#endif
    // The flag starts as TRUE, so reading FALSE proves the call wrote it.
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64, FALSE);

    HMODULE kernel32 = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    // Entry points looked up by name in kernel32.dll must be the very functions this program links
    // to.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetNativeSystemInfo")),
              reinterpret_cast<void*>(&GetNativeSystemInfo));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")),
              reinterpret_cast<void*>(&IsWow64Process));
    FreeLibrary(kernel32);
}

TEST(Clipboard, ProtocolAndProvider) {
    // The 11 bytes hold "hello", a NUL and "junk". The text handed over stops at the first NUL,
    // which is why fake.text becomes "hello".
    HGLOBAL mem = TextBlock("hello\0junk", 11);
    // Not open.
    EXPECT_EQ(SetClipboardData(CF_TEXT, mem), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());

    // No display: opening works, handing over the text does not.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    // With no provider registered, handing over the text fails. mem stays the caller's and is used
    // again below.
    EXPECT_EQ(SetClipboardData(CF_TEXT, mem), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    EXPECT_TRUE(CloseClipboard());

    FakeClipboard fake;
    RegisterClipboardProvider(&fake);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // One thread at a time.
    BOOL otherOpened = TRUE;
    DWORD otherError = 0;
    // While this thread holds the clipboard open, another thread's OpenClipboard fails with
    // ERROR_ACCESS_DENIED.
    std::thread([&] {
        otherOpened = OpenClipboard(nullptr);
        otherError = GetLastError();
    }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_EQ(otherError, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetClipboardData(2, mem), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // On success the same handle comes back and the block now belongs to the clipboard.
    EXPECT_EQ(SetClipboardData(CF_TEXT, mem), mem);  // taken: freed by the clipboard
    EXPECT_EQ(fake.text, "hello");
    EXPECT_TRUE(CloseClipboard());
    // Clear is absent because EmptyClipboard was not called in this session.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open", "set", "close"}));

    // A desktop that refuses.
    fake.setError = ERROR_ACCESS_DENIED;
    HGLOBAL other = TextBlock("x", 2);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(SetClipboardData(CF_TEXT, other), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseClipboard());
    // GlobalFree returns nullptr on success, which shows the refused block was left to the caller.
    EXPECT_EQ(GlobalFree(other), nullptr);  // still the caller's
    fake.openError = ERROR_BUSY;
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_FALSE(CloseClipboard());
    RegisterClipboardProvider(nullptr);

    int local = 0;
    // A pointer that did not come from GlobalAlloc cannot be locked. GlobalFree hands it back
    // unchanged, which means it failed.
    EXPECT_EQ(GlobalLock(&local), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalFree(&local), &local);
}
