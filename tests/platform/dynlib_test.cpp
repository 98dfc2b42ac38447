#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/winerror.h"
#include "support/loopback_control.h"
#include "support/temp_dir.h"

namespace {

// A folder holding the terminal-services loopback library under its mapped name.
struct LibFolder {
    LibFolder() {
        EXPECT_EQ(::symlink((LoopbackControl::ProgramFolder() + "/libwtsapi32.so").c_str(),
                            (dir / "libwtsapi32.so").c_str()),
                  0);
    }
    TempDir dir;
};

class DynLib : public ::testing::Test {
protected:
    DynLib() { SetProgramLibraryFolder(empty.path().c_str()); }
    ~DynLib() override {
        SetProgramLibraryFolder(nullptr);
        ::unsetenv("LUMIDEX_LIBRARY_PATH");
    }
    TempDir empty;
};

TEST(DynLibNames, WindowsNamesMapToSharedObjects) {
    EXPECT_EQ(LibraryFileName("WTSAPI32.DLL"), "libwtsapi32.so");
    EXPECT_EQ(LibraryFileName("vdp_rdpvcbridge.dll"), "libvdp_rdpvcbridge.so");
    EXPECT_EQ(LibraryFileName("mapi32"), "libmapi32.so");
}

TEST_F(DynLib, SearchesTheLibraryPathThenTheProgramFolder) {
    LibFolder a;
    ::setenv("LUMIDEX_LIBRARY_PATH", ("relative:" + empty.path() + ":" + a.dir.path()).c_str(), 1);
    HMODULE m = LoadLibraryA("WtsApi32.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "WTSVirtualChannelOpen"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(m));

    ::unsetenv("LUMIDEX_LIBRARY_PATH");
    EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetProgramLibraryFolder(a.dir.path().c_str());
    m = LoadLibraryA("WTSAPI32.DLL");
    EXPECT_NE(m, nullptr);
    FreeLibrary(m);
}

TEST_F(DynLib, NeverTheCurrentFolder) {
    LibFolder a;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(a.dir.path().c_str()), 0);
    EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr);
    EXPECT_EQ(LoadLibraryA("./libwtsapi32.so"), nullptr);
    ::setenv("LUMIDEX_LIBRARY_PATH", ".", 1);
    EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr);
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(DynLib, FullPathLoadsThatFileWithEitherSeparator) {
    LibFolder a;
    std::string path = a.dir.path() + "\\libwtsapi32.so";
    HMODULE m = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(m, nullptr);
    FreeLibrary(m);
    EXPECT_EQ(LoadLibraryA((a.dir.path() + "/missing.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    a.dir.Write("bad.so", "not a library");
    EXPECT_EQ(LoadLibraryA((a.dir.path() + "/bad.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(DynLib, UserDirectoriesServeOnlyTheirFlag) {
    LibFolder a;
    std::u16string wide(a.dir.path().begin(), a.dir.path().end());
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(wide.c_str());
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr);
    HMODULE m = LoadLibraryExA("WTSAPI32.DLL", nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS);
    EXPECT_NE(m, nullptr);
    FreeLibrary(m);
    EXPECT_TRUE(RemoveDllDirectory(cookie));
    EXPECT_EQ(LoadLibraryExA("WTSAPI32.DLL", nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS), nullptr);
    EXPECT_EQ(AddDllDirectory(u"relative"), nullptr);
}

TEST_F(DynLib, LoadedLibrarySharesTheLastError) {
    LibFolder a;
    ::setenv("LUMIDEX_LIBRARY_PATH", a.dir.path().c_str(), 1);
    HMODULE m = LoadLibraryA("WTSAPI32.DLL");
    ASSERT_NE(m, nullptr);
    using Read = BOOL (*)(HANDLE, ULONG, char*, ULONG, ULONG*);
    auto read = reinterpret_cast<Read>(GetProcAddress(m, "WTSVirtualChannelRead"));
    ASSERT_NE(read, nullptr);
    SetLastError(0);
    char buf[4];
    ULONG n = 0;
    EXPECT_FALSE(read(reinterpret_cast<HANDLE>(0x1234), 0, buf, sizeof(buf), &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    FreeLibrary(m);
}

TEST_F(DynLib, Kernel32ServesVersionWithASettableProductType) {
    HMODULE k = LoadLibraryA("kernel32.dll");
    ASSERT_NE(k, nullptr);
    using GetVersionEx = BOOL (*)(OSVERSIONINFOEXA*);
    auto get = reinterpret_cast<GetVersionEx>(GetProcAddress(k, "GetVersionExA"));
    ASSERT_NE(get, nullptr);
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(get(&info));
    EXPECT_EQ(info.wProductType, VER_NT_SERVER);
    SetVersionProductType(VER_NT_WORKSTATION);
    ASSERT_TRUE(get(&info));
    EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
    SetVersionProductType(VER_NT_SERVER);
    info.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(get(&info));
    EXPECT_EQ(GetProcAddress(k, "CreateFileA"), nullptr);
    EXPECT_TRUE(FreeLibrary(k));
}

}  // namespace
