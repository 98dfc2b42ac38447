// A mail's pages: the paths the mail attaches, and what a start removes of the page folders that
// earlier mails left -- only the program's own marked folders, a day after their mail, and only
// the page files in them.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mail_pages.h"
#include "app/program_log.h"
#include "logging/log_factory.h"
#include "platform/clock.h"
#include "support/recording_appender.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr ULONGLONG kSecond = 10000000;

// A start at a fixed time of an injected clock, with the program's log lines recorded.
class EarlierMails : public ::testing::Test {
protected:
    void SetUp() override {
        m_logger = ProgramLogger();
        m_logger->Modify(kProgramLoggerName, LOGLEVEL_ALL, 0);
        m_logger->AddAppender(&m_log);
        SetNow(m_start);
        ASSERT_EQ(mkdir(m_work.c_str(), 0700), 0);
    }
    void TearDown() override { m_log.Detach(m_logger); }

    void SetNow(ULONGLONG fileTime) {
        const FILETIME ft = U64ToFileTime(fileTime);
        SYSTEMTIME utc{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc));
        m_clock.SetUtc(utc);
        ASSERT_EQ(CurrentClock().NowFileTime(), fileTime);
    }
    // A folder as the page fetch makes one for a mail, `age` before the start, with `files`.
    void MakeMailFolder(const std::string& folder, ULONGLONG age, const std::vector<std::string>& files) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        SetNow(m_start - age);
        ASSERT_TRUE(MarkMailPageFolder(folder));
        SetNow(m_start);
        for (const std::string& file : files) std::ofstream(folder + "/" + file) << "page " << file;
    }
    unsigned Start() { return RemoveEarlierMailPages(CString((m_work + "/").c_str())); }
    std::vector<std::string> Lines(int level) const {
        std::vector<std::string> lines;
        for (const RecordingAppender::Record& r : m_log.Records())
            if (r.level == level) lines.push_back(r.message);
        return lines;
    }
    // The WARN lines that name `what`.
    std::vector<std::string> WarningsAbout(const std::string& what) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines(LOGLEVEL_WARN))
            if (line.find(what) != std::string::npos) found.push_back(line);
        return found;
    }

    TempDir m_dir;
    const std::string m_work = m_dir / "work";
    ManualClock m_clock;
    ScopedClock m_useClock{&m_clock};
    const ULONGLONG m_start = UnixSecondsToFileTime(1796000000);
    CLogger* m_logger = nullptr;
    RecordingAppender m_log;
};

}  // namespace

TEST(MailPages, OnlyTheNamesConversionIsFormattedAndTheFolderIsTakenAsItIs) {
    CStringArray paths;
    CString problem;
    ASSERT_TRUE(BuildAttachmentPaths("/w/100%s%n%d\\", "C:\\Scan\\%d\\img_%03d.jpg", 3, paths, problem));
    ASSERT_EQ(paths.GetSize(), 3);
    EXPECT_EQ(paths[0], "/w/100%s%n%d/img_000.jpg");
    EXPECT_EQ(paths[2], "/w/100%s%n%d/img_002.jpg");
    ASSERT_TRUE(BuildAttachmentPaths("/w/", "/home/u/dscan/page%d.png", 1, paths, problem));
    EXPECT_EQ(paths[0], "/w/page0.png");

    for (const char* bad : {"%s", "%n", "img_%d%d", "img", "C:\\a\\", "%5$d", "%lld"}) {
        EXPECT_FALSE(BuildAttachmentPaths("/w/", bad, 2, paths, problem)) << bad;
        EXPECT_EQ(paths.GetSize(), 0) << bad;
    }
    EXPECT_FALSE(BuildAttachmentPaths("/w/", "img_%d.jpg", 0, paths, problem));
    EXPECT_EQ(problem, "No page scanned");
    const std::string longFolder = "/" + std::string(250, 'f') + "/";
    EXPECT_FALSE(BuildAttachmentPaths(longFolder.c_str(), "img_%d.jpg", 1, paths, problem));
}

// One start over every kind of entry the work folder may hold. Only the program's own marked
// folders of a day or more that hold nothing but page files go; whatever else has the name form is
// kept whole and named in one WARN line, except a folder too young, which is no fault; names of
// another form are not looked at.
TEST_F(EarlierMails, OnlyMarkedFoldersOfADayThatHoldOnlyPagesGo) {
    enum Kind { kMarked, kUnmarked, kLinkToMarked, kFile };
    const struct Case {
        const char* name;
        Kind kind;
        ULONGLONG age;
        std::vector<std::string> files;
        const char* warning;  // the reason in the WARN line; "" for a folder that goes or is young
        bool removed;
    } cases[] = {
        {"mail-a1B2c3", kMarked, kMailPagesKeptFor, {"img_0.jpg", "img_1.jpg"}, "", true},
        {"mail-Zz9999", kMarked, 30 * kMailPagesKeptFor, {}, "", true},
        {"mail-young0", kMarked, kMailPagesKeptFor - kSecond, {"img_0.jpg"}, "", false},
        {"mail-future", kMarked, 0 - kSecond, {"img_0.jpg"}, "", false},  // a clock set back since
        {"mail-drafts", kUnmarked, 0, {"notes.txt", "letter.eml"}, "it has no mark of this program's", false},
        {"mail-abcdef", kUnmarked, 0, {"..\\..\\victim\\v.txt"}, "it has no mark of this program's", false},
        {"mail-bslash", kMarked, kMailPagesKeptFor, {"img_0.jpg", "..\\..\\victim\\v.txt"},
         "it holds something that is no page of its mail: ..\\..\\victim\\v.txt", false},
        // Names the folder reads without fault but that no page fetch writes.
        {"mail-colon1", kMarked, kMailPagesKeptFor, {"img_0.jpg", "img:1.jpg"},
         "it holds something that is no page of its mail: img:1.jpg", false},
        {"mail-ctrl01", kMarked, kMailPagesKeptFor, {"img_0.jpg", "img\x01.jpg"},
         "it holds something that is no page of its mail: img\\x01.jpg", false},
        {"mail-Link00", kLinkToMarked, kMailPagesKeptFor, {"img_0.jpg"}, "it is a link", false},
        {"mail-plain0", kFile, 0, {}, "it is not a folder", false},
        {"mail-short", kUnmarked, 0, {"img_0.jpg"}, nullptr, false},  // not the form: nothing said
        {"Mail-abcdef", kMarked, kMailPagesKeptFor, {"img_0.jpg"}, nullptr, false},
    };
    // Where the backslash names would lead if read as paths: a folder of the user's, closed to others.
    ASSERT_EQ(mkdir((m_dir / "victim").c_str(), 0700), 0);
    std::ofstream(m_dir / "victim/v.txt") << "the user's";
    for (const Case& c : cases) {
        const std::string path = m_work + "/" + c.name;
        switch (c.kind) {
        case kMarked: MakeMailFolder(path, c.age, c.files); break;
        case kUnmarked:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            for (const std::string& file : c.files) std::ofstream(path + "/" + file) << "page " << file;
            break;
        case kLinkToMarked:
            MakeMailFolder(m_dir / c.name, c.age, c.files);
            fs::create_directory_symlink(m_dir / c.name, path);
            break;
        case kFile: std::ofstream(path) << "a file of the form"; break;
        }
    }
    std::ofstream(m_work + "/img_0.jpg") << "the data source's page";

    EXPECT_EQ(Start(), 2u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_work + "/" + c.name;
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.removed);
        const std::string folder = c.kind == kLinkToMarked ? m_dir / c.name : path;
        if (!c.removed) {
            for (const std::string& file : c.files) EXPECT_EQ(ReadAll(folder + "/" + file), "page " + file) << file;
        }
        std::vector<std::string> expected;
        if (c.warning && *c.warning) expected.push_back("Mail page folder " + path + " kept: " + c.warning);
        EXPECT_EQ(WarningsAbout(path), expected);
    }
    EXPECT_EQ(ReadAll(m_dir / "victim/v.txt"), "the user's");
    EXPECT_EQ(ReadAll(m_work + "/img_0.jpg"), "the data source's page");
    EXPECT_EQ(Lines(LOGLEVEL_INFO),
              std::vector<std::string>{"2 page folder(s) of earlier mails removed from " + m_work});

    // The young folder goes once it has had its day, and the next start finds nothing to do.
    SetNow(m_start + kSecond);
    EXPECT_EQ(Start(), 1u);
    EXPECT_FALSE(fs::exists(m_work + "/mail-young0"));
    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(RemoveEarlierMailPages(""), 0u);
}

// A folder of the form that another user owns is theirs, marked or not, even to root.
TEST_F(EarlierMails, AnotherUsersFolderIsKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a folder owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the folder";
    const std::string folder = m_work + "/mail-Others";
    MakeMailFolder(folder, 2 * kMailPagesKeptFor, {"img_0.jpg"});
    for (const std::string& path : {folder, folder + "/img_0.jpg", folder + "/" + kMailPageMarkName})
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;

    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(ReadAll(folder + "/img_0.jpg"), "page img_0.jpg");
    EXPECT_EQ(WarningsAbout(folder),
              std::vector<std::string>{"Mail page folder " + folder + " kept: it belongs to another user"});
}

// A mark is what the program wrote and nothing else; a work folder that is a link is not looked in.
TEST_F(EarlierMails, AMarkOrAWorkFolderThatIsNotTheProgramsKeepsEverything) {
    const std::string folder = m_work + "/mail-Forged";
    MakeMailFolder(folder, 2 * kMailPagesKeptFor, {"img_0.jpg"});
    const std::string mark = folder + "/" + kMailPageMarkName;
    const std::string text = ReadAll(mark);
    EXPECT_EQ(text, MailPageMarkText(m_start - 2 * kMailPagesKeptFor));
    struct stat st;
    ASSERT_EQ(stat(mark.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const std::string& forged : {text.substr(0, text.size() - 1), text + "x", std::string("made 1\n"),
                                      text.substr(0, text.find("made ")) + "made 99999999999999999999\n"}) {
        SCOPED_TRACE(forged);
        fs::remove(mark);
        std::ofstream(mark) << forged;
        m_log.Clear();
        EXPECT_EQ(Start(), 0u);
        EXPECT_EQ(WarningsAbout(folder).size(), 1u);
    }
    fs::remove(mark);
    fs::create_symlink(m_dir / "elsewhere", mark);
    std::ofstream(m_dir / "elsewhere") << text;
    EXPECT_EQ(Start(), 0u);
    EXPECT_TRUE(fs::exists(folder + "/img_0.jpg"));

    fs::remove(mark);
    std::ofstream(mark) << text;
    fs::create_directory_symlink(m_work, m_dir / "work-link");
    m_log.Clear();
    EXPECT_EQ(RemoveEarlierMailPages(CString((m_dir / "work-link/").c_str())), 0u);
    EXPECT_EQ(WarningsAbout(m_dir / "work-link").size(), 1u);
    EXPECT_TRUE(fs::exists(folder + "/img_0.jpg"));
    // Such a work folder still takes a mail's pages.
    const std::string linked = m_dir / "work-link/mail-Linked";
    ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
    EXPECT_TRUE(MarkMailPageFolder(linked));
    EXPECT_TRUE(fs::exists(m_work + "/mail-Linked/" + kMailPageMarkName));
    EXPECT_EQ(Start(), 1u);
    EXPECT_TRUE(fs::exists(m_work + "/mail-Linked"));
}
