#include "platform/specialfolders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/namedpipe.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "platform/xdg.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Sets a variable for the life of a scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

std::string Folder(int csidl) {
    char path[MAX_PATH];
    return SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : "(failed)";
}

}  // namespace

TEST(SpecialFolders, ConfigurationAndPictures) {
    TempDir dir;
    ScopedVariable home("HOME", dir.path().c_str());
    ScopedVariable config("XDG_CONFIG_HOME", (dir / "conf/").c_str());
    EXPECT_EQ(Folder(CSIDL_APPDATA), dir / "conf");
    EXPECT_EQ(Folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE), dir / "conf");
    EXPECT_EQ(Folder(CSIDL_MYPICTURES), dir / "Pictures");  // no user-dirs file
    ASSERT_EQ(mkdir((dir / "conf").c_str(), 0700), 0);

    struct {
        const char* line;
        std::string folder;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", dir / "Bilder"},
        {"  XDG_PICTURES_DIR=\"/srv/images/\"  ", "/srv/images"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"", dir / "My \"Pics\""},
        {"XDG_PICTURES_DIR=\"relative/pics\"", dir / "Pictures"},
        {"XDG_PICTURES_DIR=$HOME/unquoted", dir / "Pictures"},
        {"# XDG_PICTURES_DIR=\"/commented\"", dir / "Pictures"},
    };
    for (const auto& c : cases) {
        dir.Write("conf/user-dirs.dirs", std::string("XDG_MUSIC_DIR=\"$HOME/Music\"\n") + c.line + "\n");
        EXPECT_EQ(Folder(CSIDL_MYPICTURES), c.folder) << c.line;
    }
    {
        // A relative configuration folder is not one.
        ScopedVariable relative("XDG_CONFIG_HOME", "conf");
        EXPECT_EQ(Folder(CSIDL_APPDATA), dir / ".config");
    }
    char path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, 0, path), E_INVALIDARG);
    ScopedVariable longConfig("XDG_CONFIG_HOME", ("/" + std::string(300, 'c')).c_str());
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), HResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
}


// A user-dirs file that may not steer where pages go is passed over at once, even a FIFO: the
// pictures folder is the home folder's Pictures, and one line on standard error, said once,
// names the file and says why.
TEST(SpecialFolders, AUserDirsFileThatMayNotSteerThePicturesFolderIsPassedOver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the files";
    const std::string text = "XDG_PICTURES_DIR=\"/srv/images\"\n";
    struct Case {
        const char* what;
        const char* config;  // the configuration folder, in the home folder
        std::function<void(const TempDir&, const std::string& file)> plant;
        const char* reason;  // the end of the line's why
    } cases[] = {
        {"another user's file", "conf",
         [&](const TempDir& dir, const std::string& file) {
             dir.Write("conf/user-dirs.dirs", text);
             ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         "/conf/user-dirs.dirs' belongs to another user"},
        {"a file in another user's folder", "theirs",
         [&](const TempDir& dir, const std::string&) {
             dir.Write("theirs/user-dirs.dirs", text);
             ASSERT_EQ(chown((dir / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         "/theirs' belongs to another user"},
        {"a FIFO", "conf", [&](const TempDir&, const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "/conf/user-dirs.dirs' is not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ScopedVariable home("HOME", dir.path().c_str());
        ScopedVariable config("XDG_CONFIG_HOME", (dir / c.config).c_str());
        ASSERT_EQ(mkdir((dir / c.config).c_str(), 0755), 0);
        const std::string file = dir / c.config + "/user-dirs.dirs";
        c.plant(dir, file);
        // A blocking read of the FIFO would hang: the test ends itself instead.
        alarm(20);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Folder(CSIDL_MYPICTURES), dir / "Pictures") << c.what;
        EXPECT_EQ(Folder(CSIDL_MYPICTURES), dir / "Pictures") << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        alarm(0);
        const std::string start = "user-dirs file '" + file + "' passed over: '";
        const std::string end = std::string(c.reason) + "; the pictures folder is " + dir / "Pictures" + "\n";
        EXPECT_EQ(said.rfind(start, 0), 0u) << c.what << ": " << said;
        EXPECT_TRUE(said.size() > end.size() && said.compare(said.size() - end.size(), end.size(), end) == 0)
            << c.what << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
    }
}

// The special folders are the system's, however long it lets a path be: Windows' 260 characters
// are only the limit of the Windows call's own buffer. Past the system's limit the lookup fails;
// no caller gets a cut folder.
TEST(SpecialFolders, FoundUpToTheSystemsPathLimit) {
    TempDir dir;
    ScopedVariable home("HOME", dir.path().c_str());
    const std::string longFolder = "/" + std::string(300, 'c');
    ScopedVariable config("XDG_CONFIG_HOME", longFolder.c_str());
    std::string folder = "stale";
    EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA, folder), S_OK);
    EXPECT_EQ(folder, longFolder);
    EXPECT_EQ(GetSpecialFolder(CSIDL_MYPICTURES, folder), S_OK);
    EXPECT_EQ(folder, dir / "Pictures");

    const std::string beyond = "/" + std::string(PATH_MAX, 'c');
    ScopedVariable tooLong("XDG_CONFIG_HOME", beyond.c_str());
    EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA, folder), HResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(folder, "");
    EXPECT_EQ(GetSpecialFolder(0x0005, folder), E_INVALIDARG);
}

// The XDG rules: a relative path in an XDG variable is invalid and ignored. Every folder the
// program takes from them reads such a value as unset: the configuration folder (and with it the
// application-data folder and the hive), the pictures folder's file, and the runtime folder (and
// with it the pipes' folder).
TEST(SpecialFolders, ARelativeXdgFolderCountsAsUnsetEverywhere) {
    TempDir dir;
    ScopedVariable home("HOME", dir.path().c_str());
    ScopedVariable registry("LUMIDEX_REGISTRY_DIR", nullptr);
    const std::string config = dir / ".config";
    for (const char* value : {"relcfg", "relcfg/", "./cfg", "../cfg", "~/cfg", "$HOME/cfg", ""}) {
        ScopedVariable relativeConfig("XDG_CONFIG_HOME", value);
        ScopedVariable relativeRuntime("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(XdgFolderVariable("XDG_CONFIG_HOME"), "") << value;
        EXPECT_EQ(XdgConfigHome(), config) << value;
        EXPECT_EQ(Folder(CSIDL_APPDATA), config) << value;
        EXPECT_EQ(RegHivePath(HKEY_CURRENT_USER), config + "/lumidex/registry/HKEY_CURRENT_USER.reg") << value;
        EXPECT_EQ(XdgFolderVariable("XDG_RUNTIME_DIR"), "") << value;
        EXPECT_EQ(NamedPipeSocketPath("\\\\.\\pipe\\Lumidex1"),
                  "/tmp/lumidex-" + std::to_string(geteuid()) + "/pipe/Lumidex1")
            << value;
    }
    ScopedVariable absolute("XDG_CONFIG_HOME", (dir / "abs/").c_str());
    EXPECT_EQ(XdgConfigHome(), dir / "abs");
}

// The application-data variable is filled in when the library starts: a program started with a
// relative XDG_CONFIG_HOME gets ~/.config there too, as the special folder says.
TEST(SpecialFolders, AProgramStartedWithARelativeConfigurationFolderHasItsApplicationDataInTheHome) {
    if (const char* out = std::getenv("LMX_REPORT_APPDATA")) {
        // The started copy of this test program: it only reports.
        char value[4096] = "";
        GetEnvironmentVariableA("APPDATA", value, sizeof value);
        std::ofstream(out) << value;
        return;
    }
    TempDir dir;
    ScopedVariable home("HOME", dir.path().c_str());
    ScopedVariable config("XDG_CONFIG_HOME", "relcfg");
    ScopedVariable appData("APPDATA", nullptr);
    ScopedVariable report("LMX_REPORT_APPDATA", (dir / "appdata.txt").c_str());
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/proc/self/exe", "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()
                                                                                    ->current_test_info()
                                                                                    ->test_suite_name()) +
                                                    "." + ::testing::UnitTest::GetInstance()->current_test_info()->name()}));
    EXPECT_EQ(child.WaitExit(std::chrono::seconds(60)), 0) << ChildOutputsOfThisTest();
    std::ifstream in(dir / "appdata.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), dir / ".config");
}

namespace {

std::string g_accountHome;
std::string AccountHome() { return g_accountHome; }

}  // namespace

// A relative HOME is no home folder, as a relative XDG folder is none: the home folder then comes
// from the password database, for every reader of it (the special folders, the hive's folder).
// Without either there is no home folder, and no folder is made up from the working folder.
TEST(SpecialFolders, ARelativeHomeCountsAsUnset) {
    TempDir dir;
    g_accountHome = dir / "account";
    XdgSetAccountHomeLookup(&AccountHome);
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    ScopedVariable registry("LUMIDEX_REGISTRY_DIR", nullptr);
    for (const char* value : {"relhome", "./home", "../home", "~", "$HOME", ""}) {
        ScopedVariable home("HOME", value);
        EXPECT_EQ(UserHomeFolder(), g_accountHome) << value;
        EXPECT_EQ(Folder(CSIDL_APPDATA), g_accountHome + "/.config") << value;
        EXPECT_EQ(Folder(CSIDL_MYPICTURES), g_accountHome + "/Pictures") << value;
        EXPECT_EQ(RegHivePath(HKEY_CURRENT_USER), g_accountHome + "/.config/lumidex/registry/HKEY_CURRENT_USER.reg")
            << value;
    }
    g_accountHome = "relative/account";
    ScopedVariable home("HOME", "relhome");
    EXPECT_EQ(UserHomeFolder(), "");
    std::string folder = "stale";
    EXPECT_EQ(GetSpecialFolder(CSIDL_APPDATA, folder), HResultFromWin32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetSpecialFolder(CSIDL_MYPICTURES, folder), HResultFromWin32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(folder, "");
    XdgSetAccountHomeLookup(nullptr);
}

// The user's profile variable, which "~" in a typed folder stands for, is filled in when the
// library starts: a program started with a relative HOME gets the account's home there.
TEST(SpecialFolders, AProgramStartedWithARelativeHomeHasTheAccountsProfile) {
    if (const char* out = std::getenv("LMX_REPORT_PROFILE")) {
        char value[4096] = "";
        GetEnvironmentVariableA("USERPROFILE", value, sizeof value);
        std::ofstream(out) << value;
        return;
    }
    const passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(account->pw_dir[0], '/');
    TempDir dir;
    ScopedVariable home("HOME", "relhome");
    ScopedVariable profile("USERPROFILE", nullptr);
    ScopedVariable report("LMX_REPORT_PROFILE", (dir / "profile.txt").c_str());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/proc/self/exe", "--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name()}));
    EXPECT_EQ(child.WaitExit(std::chrono::seconds(60)), 0) << ChildOutputsOfThisTest();
    EXPECT_EQ(dir.Read("profile.txt"), account->pw_dir);
}
