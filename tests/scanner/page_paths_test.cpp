// Page-file patterns and the folder placeholders.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>

#include "foundation/errortext.h"
#include "logging/logger_utility.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "scanner/pagepattern.h"
#include "scanner/placeholders.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

std::string Format(const char* pattern, DWORD index) {
    std::string out = "stale";
    return FormatPageIndexPattern(pattern, index, out) ? out : "(refused:" + out + ")";
}

}  // namespace

TEST(PageIndexPattern, OneIntegerConversionInTheFileName) {
    struct {
        const char* pattern;
        DWORD index;
        const char* result;  // nullptr: refused
    } cases[] = {
        {"C:\\Scan\\img_%d.jpg", 1, "C:\\Scan\\img_1.jpg"},
        {"C:\\Scan\\img_%03d.png", 7, "C:\\Scan\\img_007.png"},
        {"img_%-4d|", 12, "img_12  |"},
        {"img_%+d", 5, "img_+5"},
        {"img_% i", 5, "img_ 5"},
        {"img_%5u", 42, "img_   42"},
        {"img_%u", 0xFFFFFFFFu, "img_4294967295"},
        {"img_%d", 0xFFFFFFFFu, "img_-1"},  // as printf reads it: a signed int
        {"img_%-05d", 3, "img_3    "},      // '-' wins over '0'
        {"100%%_%d%%", 2, "100%_2%"},
        {"C:\\100%%\\img_%d", 2, "C:\\100%\\img_2"},
        {"/home/u/scans/p%d.pnm", 0, "/home/u/scans/p0.pnm"},
        {"%d", 9, "9"},
        // Refused.
        {"%s", 0, nullptr},
        {"%n", 0, nullptr},
        {"%d%d", 0, nullptr},
        {"%d_%s", 0, nullptr},
        {"C:\\a\\", 0, nullptr},
        {"C:\\a\\img.jpg", 0, nullptr},
        {"C:\\a%d\\img.jpg", 0, nullptr},  // a number in the device's folder
        {"C:\\a%d/img.jpg", 0, nullptr},
        {"img_%ld", 0, nullptr},
        {"img_%lld", 0, nullptr},
        {"img_%.3d", 0, nullptr},
        {"img_%*d", 0, nullptr},
        {"img_%1000d", 0, nullptr},
        {"img_%x", 0, nullptr},
        {"img_%", 0, nullptr},
        {"img_%d%", 0, nullptr},
        {"%%d", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSinglePageIndexPattern(c.pattern), c.result != nullptr) << c.pattern;
        EXPECT_EQ(Format(c.pattern, c.index), c.result ? c.result : "(refused:)") << c.pattern;
    }
    EXPECT_FALSE(IsSinglePageIndexPattern(nullptr));
    std::string out;
    EXPECT_FALSE(FormatPageIndexPattern(nullptr, 0, out));
}

TEST(PageIndexPattern, PlainFileNames) {
    for (const char* name : {"img_1.jpg", "..1", "a b", ".hidden", "page (2).png"}) EXPECT_TRUE(IsPlainFileName(name)) << name;
    for (const char* name : {"", ".", "..", "a\\b", "a/b", "C:x", "a\nb", "a\tb"}) EXPECT_FALSE(IsPlainFileName(name)) << name;
}

// The one check of a device's page names, for the page fetch, the pipe server and the mail.
TEST(PageIndexPattern, PlainPageNames) {
    const struct {
        const char* pattern;
        bool plain;
    } cases[] = {
        {"C:\\Scan\\img_%d.jpg", true},
        {"/home/u/dscan/p%03u.png", true},
        {"C:\\100%%\\img_%-3d", true},
        {"%d", true},
        {"..%d", true},  // "..0" is a name like any other
        {"C:\\Scan\\img:%d.jpg", false},
        {"C:\\Scan\\img_%d.jpg:stream", false},
        {"C:\\Scan\\img\x01%d.jpg", false},
        {"C:\\Scan\\img\n%d.jpg", false},
        {"C:\\Scan\\img\x1b[2J%d.jpg", false},
        {"C:\\Scan\\img%d\x7f", false},
        {"C:\\Scan\\img_%s.jpg", false},
        {"C:\\Scan\\img.jpg", false},
        {"C:\\Scan_%d\\img.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainPagePattern(c.pattern), c.plain) << c.pattern;
    EXPECT_FALSE(IsPlainPagePattern(nullptr));
}

// A page handed to another program is named by the program: "img_", the index, and the device
// name's extension only when it is a plain one. The names it gives, and no others, are its own.
TEST(PageIndexPattern, OwnPageNames) {
    const struct {
        const char* device;
        DWORD index;
        const char* own;
    } cases[] = {
        {"img_1.jpg", 1, "img_1.jpg"},
        {"C:\\Scan\\page007.PNG", 7, "img_7.PNG"},
        {"scan3", 3, "img_3"},
        {"archive.tar.gz", 0, "img_0.gz"},
        {"p.tiff5", 2, "img_2.tiff5"},
        {"p.jpeg2k", 2, "img_2"},  // six characters
        {"p.", 4, "img_4"},
        {".tif", 5, "img_5.tif"},
        {"0',to='evil@attacker.example',attachment='x", 0, "img_0"},
        {"a,b.jpg", 1, "img_1.jpg"},
        {"a.j,pg", 1, "img_1"},
        {"a.j pg", 1, "img_1"},
        {"a.\xc3\xa9t\xc3\xa9", 1, "img_1"},
        {"x.jp'g", 12, "img_12"},
        {"x.jpg", 4294967295u, "img_4294967295.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OwnPageName(c.device, c.index), c.own) << c.device;
        EXPECT_TRUE(IsOwnPageName(c.own)) << c.own;
    }
    for (const char* name : {"", "img_", "img_.jpg", "img_01.jpg", "img_-1", "img_+1", "img_ 1", "img_1.", "img_1..jpg",
                             "img_1.jpeg2k", "img_1.j,pg", "img_1.tar.gz", "Img_1.jpg", "img1.jpg", "img_1 (2).jpg",
                             "img_4294967296", "img_99999999999", "notes.txt", "report.pdf", ".lumidex-mail-pages"})
        EXPECT_FALSE(IsOwnPageName(name)) << name;
}

TEST(Placeholders, OnePlaceholderAtTheStart) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir / "roaming");
    ScopedEnv home("HOME", dir.path());
    ScopedEnv temp("TEMP", dir / "temp");
    const std::string roaming = dir / "roaming";
    struct {
        const char* text;
        std::string path;
        std::string folder;
    } cases[] = {
        {"%APPDATA%\\Havrel\\LumidexUSR\\WorkDir", roaming + "\\Havrel\\LumidexUSR\\WorkDir",
         roaming + "\\Havrel\\LumidexUSR\\WorkDir\\"},
        {"%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\", roaming + "\\Havrel\\LumidexUSR\\WorkDir\\",
         roaming + "\\Havrel\\LumidexUSR\\WorkDir\\"},
        {"%APPDATA%", roaming, roaming + "\\"},
        {"%PICTURES%", dir / "Pictures", dir / "Pictures\\"},
        {"%PICTURES%\\Scans", "%PICTURES%\\Scans", "%PICTURES%\\Scans\\"},
        {"%TEMP%\\x", dir / "temp\\x", dir / "temp\\x\\"},
        {"%TEMP%", dir / "temp", dir / "temp\\"},
        {"%temp%\\x", "%temp%\\x", "%temp%\\x\\"},
        {"%AppData%\\x", "%AppData%\\x", "%AppData%\\x\\"},
        {"x\\%TEMP%", "x\\%TEMP%", "x\\%TEMP%\\"},
        {"/srv/scans/", "/srv/scans/", "/srv/scans/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandPathPlaceholders(c.text), c.path.c_str()) << c.text;
        EXPECT_EQ(ExpandDirPlaceholders(c.text), c.folder.c_str()) << c.text;
    }
    // A long TEMP is taken whole.
    ScopedEnv longTemp("TEMP", "/" + std::string(400, 't'));
    EXPECT_EQ(ExpandPathPlaceholders("%TEMP%\\x").GetLength(), 403);
}

// A Save in folder typed as a Linux user would: "~" is the home folder, only as the whole first
// component; the placeholders still apply; anything else is left for the caller to refuse.
TEST(Placeholders, ASaveFolderStartingWithATildeIsUnderTheHomeFolder) {
    TempDir dir;
    ScopedEnv profile("USERPROFILE", dir / "home");
    ScopedEnv config("XDG_CONFIG_HOME", dir / "roaming");
    ScopedEnv home("HOME", dir.path());
    const std::string h = dir / "home";
    const struct {
        const char* text;
        std::string folder;
    } cases[] = {
        {"~", h},
        {"~/Scans", h + "/Scans"},
        {"~\\Scans", h + "\\Scans"},
        {"~/", h + "/"},
        {"~other/Scans", "~other/Scans"},
        {"Scans/~", "Scans/~"},
        {"%PICTURES%", dir / "Pictures"},
        {"/srv/~/scans", "/srv/~/scans"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandUserFolder(c.text), c.folder.c_str()) << c.text;
    ScopedEnv noProfile("USERPROFILE", "");
    EXPECT_EQ(ExpandUserFolder("~/Scans"), "~/Scans");
}

// Every folder the user types and every folder setting is a full folder once expanded, or it is
// not used: nothing lands at the root or in the working folder.
TEST(Placeholders, AFullFolderStartsAtTheRoot) {
    for (const char* folder : {"/", "/srv/scans", "/home/u\\Scans", "//srv"}) EXPECT_TRUE(IsFullFolder(folder)) << folder;
    for (const char* folder : {"", "logs", "./logs", "~/logs", "\\x", "\\\\server\\share", "C:\\Logs", "C:/Logs", "%APPDATA%\\x"})
        EXPECT_FALSE(IsFullFolder(folder)) << folder;
    EXPECT_FALSE(IsFullFolder(nullptr));
}

namespace {

std::string ComputerName() {
    char computer[256] = "";
    GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
    return computer;
}

// A home, a configuration folder and a TEMP of the test's own.
struct FolderEnv {
    TempDir dir;
    ScopedEnv env;
    FolderEnv() {
        env.Set("HOME", dir.path());
        env.Set("USERPROFILE", dir / "home");
        env.Set("XDG_CONFIG_HOME", dir / "roaming");
        env.Set("APPDATA", dir / "roaming");
        env.Set("TEMP", dir / "temp");
    }
    std::string Home() const { return dir / "home"; }
    std::string DefaultLogs() const { return dir / "roaming\\Havrel\\LumidexUSR\\Logs"; }
    std::string DefaultWork() const { return dir / "roaming\\Havrel\\LumidexUSR\\WorkDir\\"; }
};

}  // namespace

// The log folder of both logs: the one expansion of a typed folder ("~" is the home folder), the
// logging framework's variables in the rest; what is empty or relative after that gives way to
// the default log folder, with a warning that names the setting and what it gave.
TEST(FolderSettings, ALogFolderThatIsNoFullFolderGivesWayToTheDefault) {
    FolderEnv f;
    ScopedEnv mine("LMX_LOG_PART", "part");
    const std::string h = f.Home();
    const struct {
        const char* text;
        std::string folder;  // empty: the default, with a warning
    } cases[] = {
        {"/srv/logs", "/srv/logs"},
        {"~", h},
        {"~/mylogs2", h + "/mylogs2"},
        {"~\\mylogs2", h + "\\mylogs2"},
        {"%APPDATA%\\Havrel\\LumidexUSR\\Logs", f.DefaultLogs()},
        {"%USERPROFILE%\\mine", h + "\\mine"},
        {"~/%LMX_LOG_PART%/x", h + "/part/x"},
        {"/srv/$LMX_LOG_PART", "/srv/part"},
        // Not full folders.
        {"", ""},
        {"logs", ""},
        {"mylogs/~", ""},
        {"~other/logs", ""},
        {"%NOSUCH_LMX%\\x", ""},
        {"$NOSUCH_LMX\\x", ""},
        {"%NOSUCH_LMX%", ""},
        {"\\x", ""},
        {"C:\\Logs", ""},
        {"..\\..\\esc", ""},
    };
    for (const auto& c : cases) {
        const FolderSetting s = ResolveLogFolder(c.text);
        const std::string expected = c.folder.empty() ? f.DefaultLogs() : c.folder;
        EXPECT_EQ(s.folder, expected.c_str()) << c.text;
        EXPECT_EQ(s.warning.IsEmpty(), !c.folder.empty()) << c.text << ": " << s.warning.GetString();
        if (c.folder.empty()) {
            EXPECT_NE(s.warning.Find("LogDir"), -1) << s.warning.GetString();
        }
        EXPECT_TRUE(s.error.IsEmpty()) << c.text;
        // The log file names expand to files in that very folder.
        EXPECT_EQ(ExpandPathVariables(LogFileNameIn(s, "LumidexUSR", 7)),
                  (expected + "\\LumidexUSR-" + ComputerName() + "-7.log").c_str())
            << c.text;
    }
    // The Open log files directory button expands as the logs do.
    EXPECT_EQ(ExpandLogFolder("~/mylogs2"), (h + "/mylogs2").c_str());
    EXPECT_EQ(ExpandLogFolder("%NOSUCH_LMX%\\x"), "\\x");  // an unknown variable still vanishes
}

// A configuration folder whose name the logging framework would read as references, or longer
// than Windows' 260 characters (in levels each of a length the file system allows): the default
// log folder is still that folder, and the log file names still expand to it.
TEST(FolderSettings, TheDefaultLogFolderUnderAnUnusualConfigurationFolder) {
    FolderEnv f;
    const std::string level(150, 'c');
    for (const std::string& config : {f.dir / "100%cfg", f.dir / "a%APPDATA%b", f.dir / (level + "/" + level)}) {
        ScopedEnv env("XDG_CONFIG_HOME", config);
        const FolderSetting s = ResolveLogFolder("");
        EXPECT_EQ(s.folder, (config + "\\Havrel\\LumidexUSR\\Logs").c_str());
        EXPECT_EQ(ExpandPathVariables(LogFileNameIn(s, "LumidexVChan", 3)),
                  (config + "\\Havrel\\LumidexUSR\\Logs\\LumidexVChan-" + ComputerName() + "-3.log").c_str());
    }
    // A folder with a '$' is named through the stored text, which expands to it.
    ScopedEnv dollar("APPDATA", f.dir / "j$smith");
    ScopedEnv config("XDG_CONFIG_HOME", f.dir / "j$smith");
    const FolderSetting s = ResolveLogFolder("%APPDATA%\\Logs");
    EXPECT_EQ(s.folder, (f.dir / "j$smith\\Logs").c_str());
    EXPECT_EQ(ExpandPathVariables(LogFileNameIn(s, "LumidexUSR", 1)),
              (f.dir / "j$smith\\Logs\\LumidexUSR-" + ComputerName() + "-1.log").c_str());
}

// Past the system's path limit there is no configuration folder: no log folder, a clear error,
// and never the placeholder's own text as a folder.
TEST(FolderSettings, WithoutAConfigurationFolderThereIsNoDefaultFolderAndAClearError) {
    FolderEnv f;
    const std::string beyond = "/" + std::string(PATH_MAX, 'c');
    ScopedEnv config("XDG_CONFIG_HOME", beyond);
    ScopedEnv appData("APPDATA", beyond);
    for (const char* text : {"", "rel", "%APPDATA%\\Havrel\\LumidexUSR\\Logs"}) {
        const FolderSetting logs = ResolveLogFolder(text);
        EXPECT_TRUE(logs.folder.IsEmpty()) << text << ": " << logs.folder.GetString();
        EXPECT_NE(logs.error.Find("No LogDir folder"), -1) << logs.error.GetString();
        EXPECT_NE(logs.error.Find(Win32ErrorText(ERROR_FILENAME_EXCED_RANGE)), -1) << logs.error.GetString();
        EXPECT_TRUE(LogFileNameIn(logs, "LumidexUSR", 1).IsEmpty());
    }
    const FolderSetting work = ResolveWorkFolder("");
    EXPECT_TRUE(work.folder.IsEmpty()) << work.folder.GetString();
    EXPECT_NE(work.error.Find("No WorkDir folder"), -1) << work.error.GetString();
    // A full folder of the user's own needs no configuration folder.
    EXPECT_EQ(ResolveLogFolder("~/logs").folder, (f.Home() + "/logs").c_str());
    EXPECT_EQ(ResolveWorkFolder("/srv/work").folder, "/srv/work\\");
}

// The work folder: a WorkDir that is empty or relative once expanded (a name, a climb, a
// vanished placeholder, the bytes of a number) gives way to the default work folder.
TEST(FolderSettings, AWorkFolderThatIsNoFullFolderGivesWayToTheDefault) {
    FolderEnv f;
    const struct {
        const char* text;
        std::string folder;  // empty: the default, with a warning
    } cases[] = {
        {"/srv/work", "/srv/work\\"},
        {"/srv/work/", "/srv/work/"},
        {"%TEMP%\\", f.dir / "temp\\"},
        {"%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\", f.DefaultWork()},
        // "~" is the home folder, as in every folder the user types.
        {"~", f.Home() + "\\"},
        {"~/scans", f.Home() + "/scans\\"},
        {"", ""},
        {"~other/scans", ""},
        {"rel", ""},
        {"Zo\xc3\xab \xe2\x98\x83 \xc3\xa9t\xc3\xa9", ""},
        {"..\\..\\..\\..\\esc", ""},
        {"%NOSUCH%\\w", ""},
        {"%PICTURES%\\Scans", ""},
        {"AB", ""},
        {"\x01\x02", ""},
    };
    for (const auto& c : cases) {
        const FolderSetting s = ResolveWorkFolder(c.text);
        EXPECT_EQ(s.folder, (c.folder.empty() ? f.DefaultWork() : c.folder).c_str()) << c.text;
        EXPECT_EQ(s.warning.IsEmpty(), !c.folder.empty()) << c.text;
        if (c.folder.empty()) {
            EXPECT_NE(s.warning.Find("WorkDir"), -1) << s.warning.GetString();
        }
        EXPECT_TRUE(s.error.IsEmpty()) << c.text;
    }
}

// A folder another user could change is no work or log folder: one of another user's (nobody),
// one below it, one that group or others may write without the sticky bit, or a sticky shared one
// itself (anyone could take the program's file names there first) gives way to the default, with
// a warning that says why; a folder below a sticky one (such as /tmp) is fine. When the default
// itself is such a folder there is none, and a clear error.
TEST(FolderSettings, AFolderAnotherUserCouldChangeGivesWayToTheDefault) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a folder owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the folder";
    FolderEnv f;
    const std::string theirs = f.dir / "theirs", group = f.dir / "group", sticky = f.dir / "sticky";
    const std::pair<std::string, mode_t> made[] = {{theirs, 0777}, {group, 0770}, {sticky, 01777}};
    for (const auto& [folder, mode] : made) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    }
    ASSERT_EQ(chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // A group another account has as its primary group is not the user's alone.
    ASSERT_EQ(chown(group.c_str(), static_cast<uid_t>(-1), nobody->pw_gid), 0);
    const struct {
        std::string text;
        bool used;
    } cases[] = {
        {theirs, false}, {theirs + "/sub", false}, {group, false}, {sticky + "/mine", true}, {sticky, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FolderSetting work = ResolveWorkFolder(c.text.c_str());
        const FolderSetting logs = ResolveLogFolder(c.text.c_str());
        EXPECT_EQ(work.folder, (c.used ? c.text + "\\" : f.DefaultWork()).c_str());
        EXPECT_EQ(logs.folder, (c.used ? c.text : f.DefaultLogs()).c_str());
        for (const FolderSetting* s : {&work, &logs}) {
            EXPECT_EQ(s->warning.IsEmpty(), c.used) << s->warning.GetString();
            if (!c.used) {
                EXPECT_NE(s->warning.Find("not used (another user could change it: '"), -1) << s->warning.GetString();
            }
        }
    }
    ScopedEnv config("XDG_CONFIG_HOME", theirs);
    ScopedEnv appData("APPDATA", theirs);
    const FolderSetting work = ResolveWorkFolder("");
    const FolderSetting logs = ResolveLogFolder((sticky + "/mine").c_str());
    EXPECT_TRUE(work.folder.IsEmpty()) << work.folder.GetString();
    EXPECT_NE(work.error.Find("No WorkDir folder"), -1) << work.error.GetString();
    EXPECT_NE(work.error.Find("belongs to another user"), -1) << work.error.GetString();
    EXPECT_EQ(logs.folder, (sticky + "/mine").c_str());
    EXPECT_TRUE(ResolveLogFolder(group.c_str()).folder.IsEmpty());
    EXPECT_TRUE(ResolveLogFolder(sticky.c_str()).folder.IsEmpty());
}

// The computer's name is a part of both log file names: whatever it holds, the name stays one
// file inside the log folder. A plain name keeps the reference the logging framework expands; any
// other is written out with its separators and '$' as '_', its '%' kept.
TEST(LogFileNames, TheComputerNameNeverMovesALogOutOfItsFolder) {
    FolderEnv f;
    const FolderSetting logs = ResolveLogFolder((f.dir / "logs").c_str());
    const std::string folder = f.dir / "logs";
    const struct {
        const char* computer;
        const char* part;  // in the expanded name
    } cases[] = {
        {"HOST-1", "HOST-1"},
        {"../../../../x", ".._.._.._.._x"},
        {"..\\..\\x", ".._.._x"},
        {"/etc/x", "_etc_x"},
        {"..", ".."},
        {".", "."},
        {"a:b", "a:b"},
        {"$HOME/x", "_HOME_x"},
        {"50%/%HOME%", "50%_%HOME%"},
    };
    for (const auto& c : cases) {
        ScopedEnv computer("COMPUTERNAME", c.computer);
        const CString name = LogFileNameIn(logs, "LumidexUSR", 7);
        EXPECT_EQ(ExpandPathVariables(name), (folder + "\\LumidexUSR-" + c.part + "-7.log").c_str()) << c.computer;
        EXPECT_EQ(name.Find("%COMPUTERNAME%") != -1, std::string(c.computer) == "HOST-1") << name.GetString();
    }
}

// A log folder at the root joins its file names as "/\name": a file in the root, which the
// appender makes as a file, never a network name that it would make as folders.
TEST(LogFileNames, InTheRootFolderTheLogIsAFileOfTheRoot) {
    ScopedEnv computer("COMPUTERNAME", "HOST");
    const FolderSetting root = ResolveLogFolder("/");
    ASSERT_EQ(root.folder, "/");
    const CString name = ExpandPathVariables(LogFileNameIn(root, "LumidexUSR", 1));
    EXPECT_EQ(name, "/\\LumidexUSR-HOST-1.log");
    const PathParts parts = SplitPathParts(name.GetString());
    EXPECT_EQ(parts.drive + parts.dir, "/\\");
    EXPECT_EQ(parts.name, "LumidexUSR-HOST-1");
}
