#include "logging/file_appender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_factory.h"
#include "logging/logger_utility.h"
#include "platform/clock.h"
#include "support/other_user.h"
#include "support/syslog_sink.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "test_events.h"

namespace fs = std::filesystem;

namespace {

// Writes each message as it is; with marks it also marks opening and closing, so a file shows
// what happened.
class MarkLayout : public CLayoutSkeleton {
public:
    explicit MarkLayout(bool marks = true) : m_marks(marks) {}
    BOOL GetHeader(CString& out, const char*, const char*) override {
        out = m_marks ? "H\n" : "";
        return m_marks;
    }
    BOOL GetFooter(CString& out, const char*, const char*) override {
        out = m_marks ? "F\n" : "";
        return m_marks;
    }
    BOOL Format(const CLoggingEvent& event, CString& out) override {
        out = event.m_strMessage;
        return TRUE;
    }

private:
    bool m_marks;
};


// A record of exactly `size` bytes that says which it is, ending in a line feed.
std::string Record(int number, size_t size) {
    std::string r = "record " + std::to_string(number) + " ";
    r.resize(size - 1, '.');
    return r + "\n";
}

// Opens the appender on `file`; without a layout of its own it writes the bare messages.
template <class T>
void Start(T& appender, const std::string& file) {
    static MarkLayout plain(false);
    if (!appender.m_pLayout) appender.m_pLayout = &plain;
    appender.SetParam("File", file.c_str());
    CString error;
    ASSERT_TRUE(appender.Start(error)) << error.GetString();
}

// Every write to the open file `path` fails from now on as on a full disk: its descriptor is
// made one of /dev/full (which a log is never opened on: it is no file of the program's own).
void FillUp(const std::string& path) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    bool found = false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != path) continue;
        ASSERT_GE(dup2(full, std::stoi(entry.path().filename().string())), 0);
        found = true;
    }
    close(full);
    EXPECT_TRUE(found) << path;
}

const passwd* Nobody() { return getpwnam("nobody"); }

}  // namespace

TEST(FileAppender, AppendModeKeepsOrEmptiesAndWritesHeaderAndFooter) {
    TempDir dir;
    MarkLayout layout;
    {
        CFileAppender a("A", LOGLEVEL_ALL);
        a.m_pLayout = &layout;
        Start(a, dir / "a.log");
        a.Append(Event("one\n"));
        CString error;
        EXPECT_TRUE(a.Stop(error));
        Start(a, dir / "a.log");  // appending by default: the old content stays
        a.Append(Event("two\n"));
    }  // the destructor closes with the footer
    EXPECT_EQ(dir.Read("a.log"), "H\none\nF\nH\ntwo\nF\n");

    CFileAppender b("B", LOGLEVEL_ALL);
    b.m_pLayout = &layout;
    b.SetParam("Append", "false");
    b.SetParam("HeaderOnlyOnCreation", "TRUE");
    Start(b, dir / "a.log");
    b.Append(Event("three\n"));
    CString error;
    b.Stop(error);
    EXPECT_EQ(dir.Read("a.log"), "H\nthree\nF\n");  // emptied, so it is a new file and gets the header

    b.SetParam("Append", "true");
    Start(b, dir / "a.log");
    b.Stop(error);
    EXPECT_EQ(dir.Read("a.log"), "H\nthree\nF\nF\n");  // not empty: no second header
}

TEST(FileAppender, LongRecordIsWrittenWhole) {
    TempDir dir;
    CFileAppender a("A", LOGLEVEL_ALL);
    Start(a, dir / "long.log");
    std::string big = Record(1, 6000);
    a.Append(Event(big));
    a.Append(Event("next\n"));
    CString error;
    a.Stop(error);
    EXPECT_EQ(dir.Read("long.log"), big + "next\n");
}

TEST(FileAppender, OpenErrors) {
    TempDir dir;
    CFileAppender a("Main", LOGLEVEL_ALL);
    CString error;
    EXPECT_FALSE(a.Open(error));
    EXPECT_EQ(error, "unable to open file, no filename specified (Appender:Main)");
    CString closeError = "untouched";
    EXPECT_FALSE(a.Close(closeError));
    EXPECT_EQ(closeError, "untouched");
    EXPECT_FALSE(a.Append(Event("dropped\n")));

    a.SetParam("File", (dir / "x.log").c_str());
    EXPECT_TRUE(a.Open(error));
    EXPECT_FALSE(a.Open(error));
    EXPECT_EQ(error, "unable to open file, a file already opened (Appender:Main)");

    CFileAppender blocked("Blocked", LOGLEVEL_ALL);
    dir.Write("plain", "a file, not a folder");
    blocked.SetParam("File", (dir / "plain/sub/x.log").c_str());
    EXPECT_FALSE(blocked.Open(error));
    EXPECT_EQ(
        error,
        ("unable to open file '" + dir / "plain/sub/x.log" + "':'" + dir / "plain" + "' is not a folder").c_str());
}

TEST(FileAppender, ParametersAndTheirTexts) {
    setenv("LUMIDEX_TEST_LOGDIR", "/var/tmp/logs", 1);
    CRollingFileAppender r("R", LOGLEVEL_ALL);
    EXPECT_TRUE(r.SetParam("file", "$LUMIDEX_TEST_LOGDIR/scan.log"));
    EXPECT_EQ(r.GetParam("File"), "/var/tmp/logs/scan.log");
    EXPECT_TRUE(r.SetParam("EvengLogMessageActivated", "1"));
    EXPECT_FALSE(r.SetParam("Colour", "blue"));
    EXPECT_EQ(r.GetParam("Threshold"), "");
    EXPECT_EQ(r.GetAppenderParams(),
              "File:/var/tmp/logs/scan.log, Append:true, HeaderOnlyOnCreation:false, FileCurrent:, "
              "EvengLogMessageActivated:true, MaxFileSize:10240000, MaxBackupIndex:7");

    struct {
        const char* value;
        const char* size;
    } sizes[] = {
        {"2000", "2000"},
        {"-1", "18446744073709551615"},          // no limit
        {"0", "18446744073709551615"},           // not a usable limit: the last one stays
        {"junk", "18446744073709551615"},        // likewise
        {"5000000000", "5000000000"},            // read in 64 bits
        {"99999999999999999999999", "18446744073709551615"},
        {"1000", "1000"},
        {"0", "1000"},
    };
    for (const auto& c : sizes) {
        EXPECT_TRUE(r.SetParam("MaxFileSize", c.value));
        EXPECT_EQ(r.GetParam("MaxFileSize"), c.size) << c.value;
    }
    r.SetParam("MaxBackupIndex", "-4");
    EXPECT_EQ(r.GetParam("MaxBackupIndex"), "0");
    r.SetParam("MaxBackupIndex", "3");
    EXPECT_EQ(r.GetParam("MaxBackupIndex"), "3");

    CDailyFileAppender d("D", LOGLEVEL_ALL);
    EXPECT_TRUE(d.SetParam("DatePattern", "'.'HH"));
    EXPECT_TRUE(d.SetParam("DontChangeFileNameInSession", "true"));
    EXPECT_EQ(d.GetAppenderParams(),
              "File:, Append:true, HeaderOnlyOnCreation:false, FileCurrent:, EvengLogMessageActivated:false, "
              "DatePattern:'.'HH, DontChangeFileNameInSession:true");
    CDailyRollingFileAppender dr("DR", LOGLEVEL_ALL);
    EXPECT_EQ(dr.GetParam("DatePattern"), "'.'yyyy-MM-dd");
}

// Every folder made on the way is the user's alone, whatever the umask.
TEST(FileAppender, CreatesEveryMissingFolderOfAbsoluteAndRelativePaths) {
    TempDir dir;
    const mode_t umaskBefore = umask(0);
    CFileAppender deep("Deep", LOGLEVEL_ALL);
    Start(deep, dir / "Logs/New/Deeper/scan.log");
    umask(umaskBefore);
    EXPECT_TRUE(fs::is_regular_file(dir / "Logs/New/Deeper/scan.log"));
    for (const char* level : {"Logs", "Logs/New", "Logs/New/Deeper"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir / level).c_str(), &st), 0) << level;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
    }

    // Backslashes are separators too.
    CFileAppender back("Back", LOGLEVEL_ALL);
    Start(back, dir.path() + "\\Back\\Slash\\scan.log");
    EXPECT_TRUE(fs::is_regular_file(dir / "Back/Slash/scan.log"));

    // A file where a folder should be is named, never taken for the folder.
    std::ofstream(dir / "Taken") << "x";
    CFileAppender blocked("Blocked", LOGLEVEL_ALL);
    blocked.SetParam("File", (dir / "Taken/scan.log").c_str());
    CString blockedError;
    EXPECT_FALSE(blocked.Open(blockedError));
    std::string named = "'" + (dir / "Taken") + "' is not a folder";
    EXPECT_NE(blockedError.Find(named.c_str()), -1) << blockedError.GetString();

    // A relative folder is created whole, its first part included.
    std::string previous = fs::current_path().string();
    fs::current_path(dir.path());
    CFileAppender relative("Relative", LOGLEVEL_ALL);
    relative.SetParam("File", "rel\\logs\\scan.log");
    CString error;
    bool opened = relative.Open(error);
    fs::current_path(previous);
    EXPECT_TRUE(opened) << error.GetString();
    EXPECT_TRUE(fs::is_regular_file(dir / "rel/logs/scan.log"));
    relative.Close(error);
}

// A log tells what the user scanned and to whom it was mailed: the files the appenders make are
// the owner's alone, whatever the umask; the file of a roll-over too.
TEST(FileAppender, NewLogFilesAreOwnerOnly) {
    TempDir dir;
    const mode_t umaskBefore = umask(022);
    auto mode = [&](const char* name) {
        struct stat st {};
        return stat((dir / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    CRollingFileAppender r("R", LOGLEVEL_ALL);
    r.SetParam("MaxFileSize", "10");
    r.SetParam("MaxBackupIndex", "1");
    Start(r, dir / "scan.log");
    EXPECT_EQ(mode("scan.log"), 0600u);
    r.Append(Event("0123456789\n"));
    EXPECT_EQ(mode("scan.1.log"), 0600u);
    EXPECT_EQ(mode("scan.log"), 0600u);
    CString error;
    r.Stop(error);

    // A file that is there already keeps its access: the user may have widened it.
    ASSERT_EQ(chmod((dir / "scan.log").c_str(), 0640), 0);
    Start(r, dir / "scan.log");
    r.Stop(error);
    EXPECT_EQ(mode("scan.log"), 0640u);
    umask(umaskBefore);
}

// The log is a file of the program's own: a link or another user's file put at its name is
// neither followed nor written, in either open mode, and the open fails naming the file; the
// roll-over moves and removes no link or other user's file in its chain, and the log is added to.
TEST(FileAppender, ALinkOrAnotherUsersFileAtALogsNameIsLeftAsItIs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file owned by another user (nobody)";
    const passwd* nobody = Nobody();
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the file";
    TempDir dir;
    dir.Write("victim", "victim bytes");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link.log").c_str()), 0);
    dir.Write("foreign.log", "nobody's log");
    ASSERT_EQ(chown((dir / "foreign.log").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const char* name : {"link.log", "foreign.log"}) {
        for (const char* append : {"true", "false"}) {
            SCOPED_TRACE(std::string(name) + " append " + append);
            CRollingFileAppender a("A", LOGLEVEL_ALL);
            a.SetParam("File", (dir / name).c_str());
            a.SetParam("Append", append);
            CString error;
            EXPECT_FALSE(a.Start(error));
            EXPECT_EQ(error.Find(("unable to open file '" + dir / name + "':").c_str()), 0) << error.GetString();
            EXPECT_FALSE(a.Append(Event("not written\n")));
        }
    }
    EXPECT_EQ(dir.Read("victim"), "victim bytes");
    EXPECT_EQ(dir.Read("foreign.log"), "nobody's log");

    CRollingFileAppender r("R", LOGLEVEL_ALL);
    r.SetParam("MaxFileSize", "10");
    r.SetParam("MaxBackupIndex", "2");
    Start(r, dir / "scan.log");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "scan.1.log").c_str()), 0);
    r.Append(Event("one, long enough to roll\n"));
    fs::remove(dir / "scan.1.log");
    dir.Write("scan.1.log", "own backup");
    dir.Write("scan.2.log", "nobody's backup");
    ASSERT_EQ(chown((dir / "scan.2.log").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    r.Append(Event("two, long enough to roll\n"));
    CString error;
    r.Stop(error);
    EXPECT_EQ(dir.Read("scan.log"), "one, long enough to roll\ntwo, long enough to roll\n");
    EXPECT_EQ(dir.Read("scan.1.log"), "own backup");
    EXPECT_EQ(dir.Read("scan.2.log"), "nobody's backup");
    EXPECT_EQ(dir.Read("victim"), "victim bytes");
}

// A log's folder is a folder of the program's own, whichever configuration names it: the user's
// alone, reached through no link another user controls. A sticky shared folder (as /tmp), a folder
// of another user's (nothing is made inside it), a link of theirs, or the user's own link inside a
// folder of theirs open to all: the appender does not open, says which level and why, and nothing
// is made or written where those lead.
TEST(FileAppender, AFolderAnotherUserCouldChangeIsNoLogFolder) {
    const passwd* nobody = OtherUser();
    TempDir dir;
    const std::string mine = dir / "mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "sticky").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    if (nobody) {
        ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "open").c_str(), 0700), 0);
        ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
        ASSERT_EQ(symlink(mine.c_str(), (dir / "theirlink").c_str()), 0);
        ASSERT_EQ(symlink(mine.c_str(), (dir / "open/mylink").c_str()), 0);
        for (const char* name : {"theirs", "open", "theirlink"})
            ASSERT_EQ(lchown((dir / name).c_str(), nobody->pw_uid, nobody->pw_gid), 0) << name;
    }
    const struct {
        const char* file;
        const char* level;
        const char* reason;
        bool theirs;  // needs the user nobody
    } cases[] = {
        {"sticky/scan.log", "sticky", "may be written by other users", false},
        {"theirs/scan.log", "theirs", "belongs to another user", true},
        {"theirs/new/scan.log", "theirs", "belongs to another user", true},
        {"theirlink/scan.log", "theirlink", "is a link of another user's", true},
        {"open/mylink/scan.log", "open", "belongs to another user", true},
    };
    for (const auto& c : cases) {
        if (c.theirs && !nobody) continue;
        SCOPED_TRACE(c.file);
        CRollingFileAppender a("A", LOGLEVEL_ALL);
        a.SetParam("File", (dir / c.file).c_str());
        CString error;
        EXPECT_FALSE(a.Start(error));
        EXPECT_EQ(
            error.Find(("unable to open file '" + dir / c.file + "':'" + dir / c.level + "' " + c.reason).c_str()), 0)
            << error.GetString();
        EXPECT_FALSE(a.Append(Event("not written\n")));
    }
    // An appender of a logging configuration is held to the same rule.
    CLogFactory factory;
    CString errors;
    const std::string config =
        "<?xml version=\"1.0\"?><logger:configuration>"
        "<appender name=\"CONFIGURED\" class=\"FileAppender\"><param name=\"File\" value=\"" +
        dir / "sticky/configured.log" +
        "\"/></appender><root><priority value=\"error\"/><appender-ref ref=\"CONFIGURED\"/>"
        "</root></logger:configuration>";
    ASSERT_TRUE(factory.Configure("LumidexUSR", config.c_str(), errors, nullptr)) << errors.GetString();
    EXPECT_FALSE(factory.StartAppenders(errors));
    EXPECT_NE(errors.Find(("Unable to start appender 'CONFIGURED' (unable to open file '" +
                           dir / "sticky/configured.log" + "':'" + dir / "sticky" + "' may be written by other users")
                              .c_str()),
              -1)
        << errors.GetString();
    factory.RemoveAllAppenders();
    EXPECT_TRUE(fs::is_empty(dir / "sticky"));
    EXPECT_TRUE(fs::is_empty(mine));
    if (!nobody) GTEST_SKIP() << "the cases of another user's folders left out: " << NoOtherUserReason();
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));
}

// Once open, a log's folder is the folder held: when its path is swapped for a link (the user's
// own, which a new walk would follow), the roll-over, the backups and the next file all stay in
// the folder the log was opened in, and nothing is written or moved where the link leads.
TEST(FileAppenders, TheRollOverStaysInTheFolderTheLogWasOpenedIn) {
    ManualClock clock;
    ScopedClock scoped(&clock);
    const struct {
        const char* kind;
        std::function<std::unique_ptr<CFileAppender>()> make;
        std::vector<std::string> files;  // in the folder held, sorted
        const char* second;              // the file the record after the swap is in
    } cases[] = {
        {"rolling",
         [] {
             auto a = std::make_unique<CRollingFileAppender>("R", LOGLEVEL_ALL);
             a->SetParam("MaxFileSize", "10");
             a->SetParam("MaxBackupIndex", "2");
             return std::unique_ptr<CFileAppender>(std::move(a));
         },
         {"scan.1.log", "scan.2.log", "scan.log"},
         "scan.1.log"},
        {"daily rolling",
         [] { return std::make_unique<CDailyRollingFileAppender>("DR", LOGLEVEL_ALL); },
         {"scan.2025-04-07.log", "scan.log"},
         "scan.log"},
        {"daily",
         [] { return std::unique_ptr<CFileAppender>(std::make_unique<CDailyFileAppender>("D", LOGLEVEL_ALL)); },
         {"scan.2025-04-07.log", "scan.2025-04-08.log"},
         "scan.2025-04-08.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        clock.SetLocal(SYSTEMTIME{2025, 4, 0, 7, 23, 59, 58, 0});
        TempDir dir;
        ASSERT_EQ(mkdir((dir / "logs").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0700), 0);
        std::unique_ptr<CFileAppender> a = c.make();
        Start(*a, dir / "logs/scan.log");
        a->Append(Event("one, long enough to roll\n"));
        ASSERT_EQ(rename((dir / "logs").c_str(), (dir / "held").c_str()), 0);
        ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "logs").c_str()), 0);
        clock.Advance(3000);
        a->Append(Event("two, long enough to roll\n"));
        CString error;
        a->Stop(error);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "held")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.files);
        EXPECT_EQ(dir.Read(std::string("held/") + c.second), "two, long enough to roll\n");
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
}

TEST(RollingFileAppender, BackupChainLosesNoRecord) {
    TempDir dir;
    MarkLayout layout;
    CRollingFileAppender r("R", LOGLEVEL_ALL);
    r.m_pLayout = &layout;
    r.SetParam("MaxFileSize", "1000");
    r.SetParam("MaxBackupIndex", "3");
    Start(r, dir / "scan.log");

    for (int i = 1; i <= 4; ++i) r.Append(Event(Record(i, 300)));
    // The fourth record crossed 1000 bytes: the file rolled and starts again with its header.
    std::string first;
    for (int i = 1; i <= 4; ++i) first += Record(i, 300);
    EXPECT_EQ(dir.Read("scan.1.log"), "H\n" + first + "F\n");
    EXPECT_EQ(dir.Read("scan.log"), "H\n");

    for (int i = 5; i <= 14; ++i) r.Append(Event(Record(i, 300)));
    CString error;
    r.Stop(error);
    std::string all;
    for (const char* name : {"scan.3.log", "scan.2.log", "scan.1.log", "scan.log"}) all += dir.Read(name);
    std::string want;
    for (int i = 1; i <= 14; ++i) {
        if (i % 4 == 1) want += "H\n";
        want += Record(i, 300);
        if (i % 4 == 0) want += "F\n";
    }
    EXPECT_EQ(all, want + "F\n");
    EXPECT_FALSE(fs::exists(dir / "scan.4.log"));

    // Restarted, the file goes on from 13 and 14; three more roll-overs push the first three
    // periods out of the chain.
    Start(r, dir / "scan.log");
    for (int i = 15; i <= 26; ++i) r.Append(Event(Record(i, 300)));
    r.Stop(error);
    EXPECT_EQ(dir.Read("scan.3.log").substr(2, 9), "record 13");
    EXPECT_EQ(dir.Read("scan.2.log").substr(2, 9), "record 17");
    EXPECT_EQ(dir.Read("scan.1.log").substr(2, 9), "record 21");
    EXPECT_EQ(dir.Read("scan.log").substr(2, 9), "record 25");
    EXPECT_FALSE(fs::exists(dir / "scan.4.log"));
}

TEST(RollingFileAppender, WithoutBackupsTheFileIsEmptied) {
    TempDir dir;
    CRollingFileAppender r("R", LOGLEVEL_ALL);
    r.SetParam("MaxFileSize", "10");
    r.SetParam("MaxBackupIndex", "0");
    Start(r, dir / "scan.log");
    r.Append(Event("0123456789\n"));
    r.Append(Event("short\n"));
    CString error;
    r.Stop(error);
    EXPECT_EQ(dir.Read("scan.log"), "short\n");
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "scan.log");
}

TEST(RollingFileAppender, AFailedMoveKeepsTheFileAndTheBackups) {
    TempDir dir;
    // scan.2.log is a folder: it can be neither deleted nor replaced, so the chain cannot move.
    fs::create_directories(dir / "scan.2.log/inside");
    dir.Write("scan.1.log", "old backup\n");
    CRollingFileAppender r("R", LOGLEVEL_ALL);
    r.SetParam("MaxFileSize", "10");
    r.SetParam("MaxBackupIndex", "2");
    Start(r, dir / "scan.log");
    for (int i = 1; i <= 5; ++i) r.Append(Event("line " + std::to_string(i) + " of the log\n"));
    CString error;
    r.Stop(error);
    EXPECT_EQ(dir.Read("scan.log"), "line 1 of the log\nline 2 of the log\nline 3 of the log\nline 4 of the log\n"
                                    "line 5 of the log\n");
    EXPECT_EQ(dir.Read("scan.1.log"), "old backup\n");
}

TEST(RollingFileAppender, RetriesAFailedReopenAtLaterRecords) {
    TempDir dir;
    fs::create_directories(dir / "logs");
    CRollingFileAppender r("R", LOGLEVEL_ALL);
    r.SetParam("MaxFileSize", "20");
    r.SetParam("MaxBackupIndex", "1");
    Start(r, dir / "logs/scan.log");

    // The folder disappears and a plain file takes its name: the roll-over cannot reopen.
    fs::remove_all(dir / "logs");
    dir.Write("logs", "in the way");
    EXPECT_TRUE(r.Append(Event("first record, long enough\n")));  // written to the unlinked file, then the roll fails
    EXPECT_FALSE(r.Append(Event("lost\n")));  // nothing open

    fs::remove(dir / "logs");
    fs::create_directories(dir / "logs");
    EXPECT_TRUE(r.Append(Event("back\n")));
    CString error;
    r.Stop(error);
    EXPECT_EQ(dir.Read("logs/scan.log"), "back\n");
}

TEST(DailyRollingFileAppender, RollsAtMidnightWithoutLosingARecord) {
    TempDir dir;
    ManualClock clock;
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 7, 23, 59, 58, 0});
    ScopedClock scoped(&clock);
    MarkLayout layout;

    CDailyRollingFileAppender d("D", LOGLEVEL_ALL);
    d.m_pLayout = &layout;
    Start(d, dir / "scan.log");
    d.Append(Event("before midnight\n"));
    clock.Advance(3000);
    d.Append(Event("after midnight\n"));
    d.Append(Event("later\n"));
    CString error;
    d.Stop(error);
    EXPECT_EQ(dir.Read("scan.2025-04-07.log"), "H\nbefore midnight\nF\n");
    EXPECT_EQ(dir.Read("scan.log"), "H\nafter midnight\nlater\nF\n");

    // The clock set back to a finished day: that day's file cannot be replaced, so File keeps
    // its records and goes on.
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 8, 10, 0, 0, 0});
    Start(d, dir / "scan.log");
    d.Append(Event("eighth\n"));
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 7, 12, 0, 0, 0});
    d.Append(Event("seventh again\n"));
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 8, 12, 0, 0, 0});
    d.Append(Event("eighth again\n"));
    d.Stop(error);
    EXPECT_EQ(dir.Read("scan.2025-04-07.log"), "H\nbefore midnight\nF\n");
    EXPECT_EQ(dir.Read("scan.2025-04-08.log"), "H\nafter midnight\nlater\nF\nH\neighth\nF\n");
    EXPECT_EQ(dir.Read("scan.log"), "H\nseventh again\nF\nH\neighth again\nF\n");
}

// Sets a file's last write time to a local time of a manual clock whose offset is 0.
void SetWritten(const fs::path& path, const SYSTEMTIME& local) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &ft));
    time_t seconds = static_cast<time_t>((FileTimeToU64(ft) - kFileTimeUnixEpoch) / 10000000ULL);
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DailyFileAppender, AnHourlyPatternReusesItsFilesEmptyingThoseOfAnEarlierDay) {
    TempDir dir;
    ManualClock clock;
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 8, 9, 30, 0, 0});
    ScopedClock scoped(&clock);
    // The files the same hours left yesterday.
    dir.Write("scan.09.log", "yesterday nine\n");
    SetWritten(dir / "scan.09.log", SYSTEMTIME{2025, 4, 0, 7, 9, 59, 0, 0});
    dir.Write("scan.10.log", "yesterday ten\n");
    SetWritten(dir / "scan.10.log", SYSTEMTIME{2025, 4, 0, 7, 10, 1, 0, 0});

    CDailyFileAppender d("D", LOGLEVEL_ALL);
    d.SetParam("DatePattern", "'.'HH");
    Start(d, dir / "scan.log");
    EXPECT_EQ(d.GetParam("FileCurrent"), (dir / "scan.09.log").c_str());
    d.Append(Event("nine\n"));
    clock.Advance(60 * 60 * 1000);
    d.Append(Event("ten\n"));
    CString error;
    d.Stop(error);
    EXPECT_EQ(dir.Read("scan.09.log"), "nine\n");
    EXPECT_EQ(dir.Read("scan.10.log"), "ten\n");

    // A restart within the hour goes on with the hour's file.
    SetWritten(dir / "scan.10.log", SYSTEMTIME{2025, 4, 0, 8, 10, 30, 0, 0});
    clock.Advance(10 * 60 * 1000);
    Start(d, dir / "scan.log");
    d.Append(Event("ten again\n"));
    EXPECT_EQ(dir.Read("scan.10.log"), "ten\nten again\n");
    // The next day the nine o'clock file is yesterday's: it starts empty.
    SetWritten(dir / "scan.09.log", SYSTEMTIME{2025, 4, 0, 8, 9, 30, 0, 0});
    clock.Advance(23 * 60 * 60 * 1000);
    d.Append(Event("nine next day\n"));
    EXPECT_EQ(dir.Read("scan.09.log"), "nine next day\n");
    // The clock set back into the hour just left: that hour's records are kept.
    SetWritten(dir / "scan.09.log", SYSTEMTIME{2025, 4, 0, 9, 9, 40, 0, 0});
    SetWritten(dir / "scan.10.log", SYSTEMTIME{2025, 4, 0, 8, 10, 40, 0, 0});
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 9, 10, 5, 0, 0});
    d.Append(Event("ten, the ninth\n"));
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 9, 9, 55, 0, 0});
    d.Append(Event("nine again\n"));
    d.Stop(error);
    EXPECT_EQ(dir.Read("scan.10.log"), "ten, the ninth\n");
    EXPECT_EQ(dir.Read("scan.09.log"), "nine next day\nnine again\n");

    CDailyFileAppender fixed("Fixed", LOGLEVEL_ALL);
    fixed.SetParam("DontChangeFileNameInSession", "true");
    Start(fixed, dir / "day.log");
    clock.Advance(24 * 60 * 60 * 1000);
    fixed.Append(Event("still the first day\n"));
    fixed.Stop(error);
    EXPECT_EQ(dir.Read("day.2025-04-09.log"), "still the first day\n");
}

// The factory stops an appender under its lock, while another thread may already be past the
// opened test of an Append and waiting for that lock: once let in, that Append must neither write
// nor roll over, rename or reopen the file of a stopped appender.
TEST(FileAppenders, AnAppendWaitingOnAStopLeavesTheStoppedFileAlone) {
    TempDir dir;
    ManualClock clock;
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 7, 23, 59, 59, 0});
    ScopedClock scoped(&clock);
    MarkLayout layout;

    CDailyRollingFileAppender rolling("R", LOGLEVEL_ALL);
    rolling.m_pLayout = &layout;
    Start(rolling, dir / "scan.log");
    CDailyFileAppender daily("D", LOGLEVEL_ALL);
    daily.m_pLayout = &layout;
    Start(daily, dir / "day.log");
    rolling.Append(Event("before\n"));
    daily.Append(Event("before\n"));
    // Midnight passes: the next Append of either would move to a new file.
    clock.Advance(2000);

    for (CAppenderSkeleton* appender : std::initializer_list<CAppenderSkeleton*>{&rolling, &daily}) {
        EnterCriticalSection(&appender->m_cs);
        std::atomic<bool> started{false};
        BOOL appended = TRUE;
        std::thread late([&] {
            started = true;
            appended = appender->Append(Event("late\n"));
        });
        while (!started) std::this_thread::yield();
        CString error;
        EXPECT_TRUE(appender->Stop(error)) << error.GetString();
        LeaveCriticalSection(&appender->m_cs);
        late.join();
        EXPECT_FALSE(appended) << appender->m_strName.GetString();
    }
    EXPECT_FALSE(rolling.IsFileOpen());
    EXPECT_FALSE(daily.IsFileOpen());
    EXPECT_EQ(dir.Read("scan.log"), "H\nbefore\nF\n");
    EXPECT_FALSE(fs::exists(fs::path(dir / "scan.2025-04-07.log")));
    EXPECT_EQ(dir.Read("day.2025-04-07.log"), "H\nbefore\nF\n");
    EXPECT_FALSE(fs::exists(fs::path(dir / "day.2025-04-08.log")));
}

// Threads keep logging through an appender while another stops it: every record that was taken
// lies whole in the files before the footer, none is taken after the stop, and nothing is
// written, rolled over or reopened once the footer is out.
TEST(FileAppenders, StoppingWhileThreadsLogKeepsEveryTakenRecordWholeAndNoneAfter) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CFileAppender>()> make;
    };
    const Case cases[] = {
        {"file", [] { return std::make_unique<CFileAppender>("F", LOGLEVEL_ALL); }},
        {"rolling",
         [] {
             auto a = std::make_unique<CRollingFileAppender>("R", LOGLEVEL_ALL);
             a->SetParam("MaxFileSize", "2000");
             a->SetParam("MaxBackupIndex", "50");
             return std::unique_ptr<CFileAppender>(std::move(a));
         }},
        {"daily rolling", [] { return std::make_unique<CDailyRollingFileAppender>("D", LOGLEVEL_ALL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MarkLayout layout;
        std::unique_ptr<CFileAppender> appender = c.make();
        appender->m_pLayout = &layout;
        Start(*appender, dir / "run.log");

        constexpr int kThreads = 4;
        constexpr int kRecords = 300;
        std::atomic<int> taken{0};
        std::atomic<int> refusedThenTaken{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                bool refused = false;
                for (int i = 0; i < kRecords; ++i) {
                    std::string message = "thread " + std::to_string(t) + " record " + std::to_string(i) + "\n";
                    if (appender->Append(Event(message))) {
                        ++taken;
                        if (refused) ++refusedThenTaken;
                    } else {
                        refused = true;
                    }
                }
            });
        }
        while (taken < kThreads * kRecords / 4) std::this_thread::yield();
        CString error;
        EXPECT_TRUE(appender->Stop(error)) << error.GetString();
        for (auto& th : threads) th.join();
        EXPECT_EQ(refusedThenTaken, 0);
        EXPECT_FALSE(appender->IsFileOpen());

        int records = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            std::string text = dir.Read(entry.path().filename().string());
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find('\n', start);
                std::string line = text.substr(start, end - start);
                start = end + 1;
                if (line == "H" || line == "F") continue;
                EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
                EXPECT_NE(line.find(" record "), std::string::npos) << line;
                ++records;
            }
        }
        EXPECT_EQ(records, taken.load());
        std::string last = dir.Read("run.log");
        EXPECT_EQ(last.substr(last.size() - 2), "F\n");
    }
}

TEST(FileAppenderReports, FailuresReachTheEventLogOncePerKind) {
    SyslogSink sink;
    ResetFileFailureReports();
    g_strAppName = "Lumidex";
    TempDir dir;
    const std::string path = dir / "full.log";
    CFileAppender full("Full", LOGLEVEL_ALL);
    Start(full, path);
    FillUp(path);
    testing::internal::CaptureStdout();
    full.Append(Event("one\n"));
    full.Append(Event("two\n"));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "Unable to write file appender '" + path + "' (The disk is full.)\n"
                       "Unable to write file appender '" + path + "' (The disk is full.)\n");
    auto entries = sink.Drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find(" Lumidex["), std::string::npos) << entries[0];
    EXPECT_EQ(entries[0].substr(0, 4), "<11>");
    EXPECT_NE(entries[0].find("]: Unable to write file appender '" + path + "' (The disk is full.)"), std::string::npos);

    // Open failures go to the event log under the appender's own name when asked to.
    CFileAppender a("DEFAULT_APPENDER", LOGLEVEL_ALL);
    a.SetParam("EvengLogMessageActivated", "true");
    CString error;
    EXPECT_FALSE(a.Open(error));
    entries = sink.Drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find(" DEFAULT_APPENDER["), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("]: \nunable to open file, no filename specified (Appender:DEFAULT_APPENDER)"),
              std::string::npos);
    g_strAppName = "";
}

TEST(FileAppenderReports, WithoutASyslogSocketLoggingGoesOn) {
    SyslogSink::Absent absent;
    ResetFileFailureReports();
    TempDir dir;
    const std::string path = dir / "full.log";
    CFileAppender full("Full", LOGLEVEL_ALL);
    Start(full, path);
    FillUp(path);
    testing::internal::CaptureStdout();
    full.Append(Event("one\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to write file appender '" + path + "' (The disk is full.)\n");

    CFileAppender fine("Fine", LOGLEVEL_ALL);
    fine.SetParam("EvengLogMessageActivated", "true");
    Start(fine, dir / "fine.log");
    fine.Append(Event("still written\n"));
    CString error;
    fine.Stop(error);
    EXPECT_EQ(dir.Read("fine.log"), "still written\n");
}

TEST(FileAppenderReports, DailyRollOversAreAnnouncedWhenAsked) {
    SyslogSink sink;
    TempDir dir;
    ManualClock clock;
    clock.SetLocal(SYSTEMTIME{2025, 4, 0, 7, 23, 59, 59, 0});
    ScopedClock scoped(&clock);
    g_strLogAppName = "Scan";
    CDailyRollingFileAppender d("Daily", LOGLEVEL_ALL);
    d.SetParam("EvengLogMessageActivated", "true");
    Start(d, dir / "scan.log");
    dir.Write("scan.2025-04-07.log", "already there\n");  // the rename will fail
    clock.Advance(2000);
    d.Append(Event("next day\n"));
    CString error;
    d.Stop(error);
    g_strLogAppName = "";

    auto entries = sink.Drain();
    ASSERT_EQ(entries.size(), 2u);
    std::string from = dir / "scan.log", to = dir / "scan.2025-04-07.log";
    EXPECT_EQ(entries[0].substr(0, 4), "<14>");
    EXPECT_NE(entries[0].find(" Scan/Daily["), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("]: \nInfo: CDailyRollingFileAppender::RollOverFile MoveFile '" + from + "'-->'" + to +
                              "'"),
              std::string::npos)
        << entries[0];
    EXPECT_EQ(entries[1].substr(0, 4), "<11>");
    EXPECT_NE(entries[1].find("]: \nError: CDailyRollingFileAppender::RollOverFile MoveFile '" + from + "'-->'" +
                              to + "' ("),
              std::string::npos)
        << entries[1];
    EXPECT_EQ(dir.Read("scan.log"), "next day\n");
    EXPECT_EQ(dir.Read("scan.2025-04-07.log"), "already there\n");
}

// A log folder at the root joins its file name as "/\name": the log is a file of the root, not a
// network name made as folders. The root is a folder of the test's own, in a child.
TEST(FileAppender, AFileOfTheRootIsMadeAsAFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a child a root folder of its own";
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chroot(dir.path().c_str()) != 0 || chdir("/") != 0) _exit(2);
        CFileAppender appender("Root", LOGLEVEL_ALL);
        appender.SetParam("File", "/\\LumidexUSR-HOST-1.log");
        CString error;
        const BOOL opened = appender.Open(error);
        appender.Close(error);
        // No exit handlers: they would look for what the new root does not hold.
        _exit(opened ? 0 : 1);
    }
    int status = -1;
    const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_regular_file(dir / "LumidexUSR-HOST-1.log"));
}
