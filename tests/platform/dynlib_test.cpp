/*
 * Tests the library loader. It maps Windows DLL names to shared-object file names and searches
 * first the folders listed in LUMIDEX_LIBRARY_PATH, then the folder given to
 * SetProgramLibraryFolder, and never the current folder. A path with a separator loads that file
 * alone. Folders added with AddDllDirectory are searched only when LOAD_LIBRARY_SEARCH_USER_DIRS
 * asks for them. A candidate that another user could have written or replaced is passed over as if
 * missing, and a note goes to standard error. The fixture points the program folder at an empty
 * temporary folder, so a load succeeds only through a folder the test adds.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/winerror.h"
#include "support/loopback_control.h"
#include "support/temp_dir.h"

namespace {

// A folder holding the terminal-services loopback library under its mapped name.
struct LibFolder {
    // A symlink to the loopback library built beside the program lets the folder serve it under
    // its mapped name.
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
    // Resets the program folder and the search variable so that no test inherits another's search
    // setup.
    ~DynLib() override {
        SetProgramLibraryFolder(nullptr);
        ::unsetenv("LUMIDEX_LIBRARY_PATH");
    }
    TempDir empty;
};

TEST(DynLibNames, WindowsNamesMapToSharedObjects) {
    // The name is lowercased, a .dll suffix is dropped if present, and "lib" and ".so" are added.
    EXPECT_EQ(LibraryFileName("WTSAPI32.DLL"), "libwtsapi32.so");
    EXPECT_EQ(LibraryFileName("vdp_rdpvcbridge.dll"), "libvdp_rdpvcbridge.so");
    EXPECT_EQ(LibraryFileName("mapi32"), "libmapi32.so");
}

TEST_F(DynLib, SearchesTheLibraryPathThenTheProgramFolder) {
    LibFolder a;
    ::setenv("LUMIDEX_LIBRARY_PATH", ("relative:" + empty.path() + ":" + a.dir.path()).c_str(), 1);
    // The relative entry and the empty folder yield nothing, so the library comes from the third
    // entry.
    HMODULE m = LoadLibraryA("WtsApi32.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "WTSVirtualChannelOpen"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
    // A missing entry point fails with ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(m));

    ::unsetenv("LUMIDEX_LIBRARY_PATH");
    // With the variable gone, only the empty program folder is searched, so the load fails as not
    // found.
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
    // Relative paths, including "./", and a "." entry in the search variable all fail to reach the
    // current folder.
    EXPECT_EQ(LoadLibraryA("./libwtsapi32.so"), nullptr);
    ::setenv("LUMIDEX_LIBRARY_PATH", ".", 1);
    EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr);
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(DynLib, FullPathLoadsThatFileWithEitherSeparator) {
    LibFolder a;
    std::string path = a.dir.path() + "\\libwtsapi32.so";
    // A backslash works as a separator, so this is taken as a full path to that file.
    HMODULE m = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(m, nullptr);
    FreeLibrary(m);
    // A name ending in a separator names a folder, never the file of that name.
    EXPECT_EQ(LoadLibraryA((a.dir.path() + "/libwtsapi32.so/").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA((a.dir.path() + "/missing.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    a.dir.Write("bad.so", "not a library");
    // A file that exists but is not a shared object fails with ERROR_BAD_EXE_FORMAT rather than
    // not found.
    EXPECT_EQ(LoadLibraryA((a.dir.path() + "/bad.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

// A library is code the program runs: one that another user could have written or swapped is
// passed over as a missing one is, the next folder's taken, with one line on standard error that
// names it and says why.
TEST_F(DynLib, ALibraryOthersCouldHaveWrittenIsPassedOverAsAMissingOne) {
    // Handing files to the user nobody requires root, so without root the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the files";
    const std::string real = LoopbackControl::ProgramFolder() + "/libwtsapi32.so";
    const auto copy = [&](const std::string& to) {
        std::filesystem::copy_file(real, to);
        ASSERT_EQ(chmod(to.c_str(), 0755), 0);
    };
    // lchown changes the owner of a symlink itself rather than its target.
    const auto give = [&](const std::string& path) { ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0); };
    struct Case {
        const char* what;
        const char* folder;  // in the test's folder: the one LUMIDEX_LIBRARY_PATH names first
        std::function<void(const std::string& folder, const std::string& file)> plant;
        const char* reason;  // the end of the line
    } cases[] = {
        {"another user's library", "", [&](const std::string&, const std::string& file) { copy(file); give(file); },
         "libwtsapi32.so' belongs to another user"},
        {"a library others may write", "",
         [&](const std::string&, const std::string& file) {
             copy(file);
             ASSERT_EQ(chmod(file.c_str(), 0757), 0);
         },
         "libwtsapi32.so' may be written by other users; chmod o-w '%F' mends it"},
        {"a library with a second name", "",
         [&](const std::string& folder, const std::string& file) {
             copy(file);
             ASSERT_EQ(link(file.c_str(), (folder + "/second.so").c_str()), 0);
         },
         "libwtsapi32.so' has another name (a hard link)"},
        {"another user's link", "",
         [&](const std::string&, const std::string& file) {
             ASSERT_EQ(symlink(real.c_str(), file.c_str()), 0);
             give(file);
         },
         "libwtsapi32.so' is a link of another user's"},
        {"a library in another user's folder", "/theirs",
         [&](const std::string& folder, const std::string& file) {
             ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
             copy(file);
             give(folder);
         },
         "theirs' belongs to another user"},
        {"a FIFO", "", [&](const std::string&, const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "libwtsapi32.so' is not a regular file"},
    };
    // The good folder is listed second, so each rejected candidate must fall through to it and
    // still load.
    LibFolder good;
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = dir.path() + c.folder;
        const std::string file = folder + "/libwtsapi32.so";
        // Each case plants its bad candidate in a fresh temporary folder, which the search
        // variable names first.
        c.plant(folder, file);
        ::setenv("LUMIDEX_LIBRARY_PATH", (folder + ":" + good.dir.path()).c_str(), 1);
        // A FIFO opened to be read would wait for a writer for good: the test ends itself instead.
        alarm(20);
        testing::internal::CaptureStderr();
        HMODULE m = LoadLibraryA("WTSAPI32.DLL");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(m, nullptr) << c.what;
        if (m) {
            EXPECT_NE(GetProcAddress(m, "WTSVirtualChannelOpen"), nullptr) << c.what;
            FreeLibrary(m);
        }
        // The note starts by naming the rejected file and ends with the reason, where %F stands
        // for that file's path.
        const std::string start = "library '" + file + "' passed over: '";
        std::string end = std::string(c.reason) + "\n";
        if (const size_t at = end.find("%F"); at != std::string::npos) end.replace(at, 2, file);
        // rfind from position 0 returning 0 means the captured text starts with the expected
        // prefix.
        EXPECT_EQ(said.rfind(start, 0), 0u) << c.what << ": " << said;
        EXPECT_TRUE(said.size() > end.size() && said.compare(said.size() - end.size(), end.size(), end) == 0)
            << c.what << ": " << said;
        // Alone, it fails the load as a missing library does, by its search and by its full path.
        ::setenv("LUMIDEX_LIBRARY_PATH", folder.c_str(), 1);
        EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << c.what;
        EXPECT_EQ(LoadLibraryA(file.c_str()), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << c.what;
        // Cancels the timer once the case has finished without blocking.
        alarm(0);
    }
}

// A library is loaded by its descriptor's name, which the loader keeps for it: one that stays
// loaded after its last FreeLibrary (as the VMware bridge does, for its unique symbols) is never
// handed out for the next library, whatever descriptor number that one opens with.
TEST_F(DynLib, ALibraryThatStaysLoadedIsNeverHandedOutForTheNext) {
    ::setenv("LUMIDEX_LIBRARY_PATH", LoopbackControl::ProgramFolder().c_str(), 1);
    // Two rounds show that the first library, still resident after FreeLibrary, is not returned
    // for the second library's name.
    for (int round = 0; round < 2; ++round) {
        HMODULE vdp = LoadLibraryA("vdp_rdpvcbridge.dll");
        ASSERT_NE(vdp, nullptr);
        EXPECT_NE(GetProcAddress(vdp, "VDP_AreVirtualChannelsAvailable"), nullptr);
        EXPECT_TRUE(FreeLibrary(vdp));
        HMODULE wf = LoadLibraryA("WFAPI64.DLL");
        ASSERT_NE(wf, nullptr);
        EXPECT_NE(GetProcAddress(wf, "WFCloseServer"), nullptr) << "round " << round;
        EXPECT_TRUE(FreeLibrary(wf));
    }
}

TEST_F(DynLib, UserDirectoriesServeOnlyTheirFlag) {
    LibFolder a;
    std::u16string wide(a.dir.path().begin(), a.dir.path().end());
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(wide.c_str());
    ASSERT_NE(cookie, nullptr);
    // A folder added with AddDllDirectory is not searched by a plain LoadLibraryA.
    EXPECT_EQ(LoadLibraryA("WTSAPI32.DLL"), nullptr);
    HMODULE m = LoadLibraryExA("WTSAPI32.DLL", nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS);
    EXPECT_NE(m, nullptr);
    FreeLibrary(m);
    EXPECT_TRUE(RemoveDllDirectory(cookie));
    EXPECT_EQ(LoadLibraryExA("WTSAPI32.DLL", nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS), nullptr);
    // A relative folder is refused.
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
    // The loaded library's failure on an unknown channel handle sets the same per-thread last
    // error that GetLastError reads here.
    EXPECT_FALSE(read(reinterpret_cast<HANDLE>(0x1234), 0, buf, sizeof(buf), &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    FreeLibrary(m);
}

TEST_F(DynLib, Kernel32ServesVersionWithASettableProductType) {
    // kernel32.dll is served by the loader itself, and the fixture's empty folders do not affect
    // it.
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
    // A size field of 12 is smaller than the structure, so the call fails.
    info.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(get(&info));
    // Only some entries are exported; CreateFileA is not one of them.
    EXPECT_EQ(GetProcAddress(k, "CreateFileA"), nullptr);
    EXPECT_TRUE(FreeLibrary(k));
}

}  // namespace
