// A mail's pages: the paths the mail attaches, and what a start removes of the page folders that
// earlier mails left -- only the program's own marked folders, a day after their mail, and only
// the page files in them.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
#include "support/other_user.h"
#include "support/recording_appender.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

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
    // A folder as the page fetch makes one for a mail, made and marked through the folder above it
    // held open, `age` before the start, with `files`.
    MailPageFolder MakeMailFolder(const std::string& folder, ULONGLONG age, const std::vector<std::string>& files) {
        COpenedFolder parent, made;
        EXPECT_TRUE(parent.Walk(fs::path(folder).parent_path().c_str(), FolderUse::Own)) << folder;
        EXPECT_TRUE(parent.MakeFolder(fs::path(folder).filename().c_str(), made)) << folder;
        SetNow(m_start - age);
        EXPECT_TRUE(MarkMailPageFolder(parent, made));
        SetNow(m_start);
        for (const std::string& file : files) std::ofstream(folder + "/" + file) << "page " << file;
        return Made(folder + "/");
    }
    // The folder at `path` as the page fetch reports the one it made.
    static MailPageFolder Made(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        MailPageFolder made;
        made.path = path;
        made.identity.device = st.st_dev;
        made.identity.inode = st.st_ino;
        return made;
    }
    unsigned Start() { return RemoveEarlierMailPages(CString((m_work + "/").c_str())); }
    std::vector<std::string> Lines(int level) const {
        std::vector<std::string> lines;
        for (const RecordingAppender::Record& r : m_log.Records())
            if (r.level == level) lines.push_back(r.message);
        return lines;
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

// The attachments carry the names the page fetch gives a mail's pages, whatever the device calls
// them; the mail's folder is taken as it is.
TEST(MailPages, AttachmentsAreNamedByTheProgramInTheFolderAsItIs) {
    CStringArray paths;
    CString problem;
    ASSERT_TRUE(BuildAttachmentPaths("/w/100%s%n%d\\", "C:\\Scan\\%d\\img_%03d.jpg", 3, paths, problem));
    ASSERT_EQ(paths.GetSize(), 3);
    EXPECT_EQ(paths[0], "/w/100%s%n%d/img_0.jpg");
    EXPECT_EQ(paths[2], "/w/100%s%n%d/img_2.jpg");
    ASSERT_TRUE(BuildAttachmentPaths("/w/", "C:\\Scan\\%d',to='evil@attacker.example',attachment='x", 2, paths,
                                     problem));
    EXPECT_EQ(paths[0], "/w/img_0");
    EXPECT_EQ(paths[1], "/w/img_1");
    ASSERT_TRUE(BuildAttachmentPaths("/w/", "/home/u/dscan/a,page%d.png", 1, paths, problem));
    EXPECT_EQ(paths[0], "/w/img_0.png");

    for (const char* bad : {"%s", "%n", "img_%d%d", "img", "C:\\a\\", "%5$d", "%lld", "img_%d:x"}) {
        EXPECT_FALSE(BuildAttachmentPaths("/w/", bad, 2, paths, problem)) << bad;
        EXPECT_EQ(paths.GetSize(), 0) << bad;
    }
    EXPECT_FALSE(BuildAttachmentPaths("/w/", "img_%d.jpg", 0, paths, problem));
    EXPECT_EQ(problem, "No page scanned");
    const std::string longFolder = "/" + std::string(250, 'f') + "/";
    EXPECT_FALSE(BuildAttachmentPaths(longFolder.c_str(), "img_%d.jpg", 1, paths, problem));
}

// One start over every kind of entry the work folder may hold. Only the program's own marked
// folders of a day or more that hold nothing but its mark and pages of the names it gives go;
// whatever else has the name form is kept whole, in one WARN line for each reason, except a folder
// too young, which is no fault; names of another form are not looked at.
TEST_F(EarlierMails, OnlyMarkedFoldersOfADayThatHoldOnlyPagesGo) {
    enum Kind { kMarked, kUnmarked, kLinkToMarked, kFile };
    const struct Case {
        const char* name;
        Kind kind;
        ULONGLONG age;
        std::vector<std::string> files;
        bool removed;
    } cases[] = {
        {"mail-a1B2c3", kMarked, kMailPagesKeptFor, {"img_0.jpg", "img_1.jpg"}, true},
        {"mail-Zz9999", kMarked, 30 * kMailPagesKeptFor, {}, true},
        {"mail-plain1", kMarked, kMailPagesKeptFor, {"img_0", "img_1.tiff", "img_12.PNG"}, true},
        {"mail-young0", kMarked, kMailPagesKeptFor - kSecond, {"img_0.jpg"}, false},
        {"mail-future", kMarked, 0 - kSecond, {"img_0.jpg"}, false},  // a clock set back since
        {"mail-drafts", kUnmarked, 0, {"notes.txt", "letter.eml"}, false},
        {"mail-abcdef", kUnmarked, 0, {"..\\..\\victim\\v.txt"}, false},
        {"mail-bslash", kMarked, kMailPagesKeptFor, {"img_0.jpg", "..\\..\\victim\\v.txt"}, false},
        {"mail-notes0", kMarked, 2 * kMailPagesKeptFor, {"img_0.jpg", "notes.txt"}, false},
        {"mail-old000", kMarked, 2 * kMailPagesKeptFor, {"page0.png"}, false},  // named by the device
        // Names the folder reads without fault but that no page fetch writes.
        {"mail-colon1", kMarked, kMailPagesKeptFor, {"img_0.jpg", "img_1:.jpg"}, false},
        {"mail-ctrl01", kMarked, kMailPagesKeptFor, {"img_0.jpg", "img_1.jp\x01"}, false},
        {"mail-Link00", kLinkToMarked, kMailPagesKeptFor, {"img_0.jpg"}, false},
        {"mail-plain0", kFile, 0, {}, false},
        {"mail-short", kUnmarked, 0, {"img_0.jpg"}, false},  // not the form: nothing said
        {"Mail-abcdef", kMarked, kMailPagesKeptFor, {"img_0.jpg"}, false},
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

    EXPECT_EQ(Start(), 3u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_work + "/" + c.name;
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.removed);
        const std::string folder = c.kind == kLinkToMarked ? m_dir / c.name : path;
        if (!c.removed) {
            for (const std::string& file : c.files) EXPECT_EQ(ReadAll(folder + "/" + file), "page " + file) << file;
        }
    }
    EXPECT_EQ(Sorted(Lines(LOGLEVEL_WARN)),
              Sorted({"2 mail page folders in " + m_work +
                          " kept: it has no mark of this program's: mail-abcdef, mail-drafts",
                      "5 mail page folders in " + m_work +
                          " kept: it holds something that is no page of its mail: mail-bslash "
                          "(..\\..\\victim\\v.txt), mail-colon1 (img_1:.jpg), mail-ctrl01 (img_1.jp\\x01) and 2 more",
                      "Mail page folder " + m_work + "/mail-Link00 kept: it is a link",
                      "Mail page folder " + m_work + "/mail-future kept: its mark is dated in the future",
                      "Mail page folder " + m_work + "/mail-plain0 kept: it is not a folder"}));
    EXPECT_EQ(ReadAll(m_dir / "victim/v.txt"), "the user's");
    EXPECT_EQ(ReadAll(m_work + "/img_0.jpg"), "the data source's page");
    EXPECT_EQ(Lines(LOGLEVEL_INFO),
              std::vector<std::string>{"3 page folder(s) of earlier mails removed from " + m_work});

    // The young folder goes once it has had its day, and the next start finds nothing to do.
    SetNow(m_start + kSecond);
    EXPECT_EQ(Start(), 1u);
    EXPECT_FALSE(fs::exists(m_work + "/mail-young0"));
    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(RemoveEarlierMailPages(""), 0u);
}

// However many folders another user or program left, a start says so in one line for each reason,
// naming the first few.
TEST_F(EarlierMails, ManyFoldersKeptForOneReasonAreOneWarnLine) {
    for (int i = 0; i < 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mail-%06d", i);
        ASSERT_EQ(mkdir((m_work + "/" + name).c_str(), 0700), 0);
    }
    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(Lines(LOGLEVEL_WARN),
              std::vector<std::string>{"500 mail page folders in " + m_work +
                                       " kept: it has no mark of this program's: mail-000000, mail-000001, "
                                       "mail-000002 and 497 more"});
}

// A folder of the form that another user owns is theirs, marked or not, even to root; and a mark
// is the program's only when it is the user's own, even in a folder of the user's that others may
// write.
TEST_F(EarlierMails, AnotherUsersFolderOrMarkIsKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a folder owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the folder";
    const std::string folder = m_work + "/mail-Others";
    MakeMailFolder(folder, 2 * kMailPagesKeptFor, {"img_0.jpg"});
    for (const std::string& path : {folder, folder + "/img_0.jpg", folder + "/" + kMailPageMarkName})
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;

    // The user's own folder, open to everyone, where nobody left a mark: the user's report, whose
    // name happens to be one the program gives pages, is not the program's to remove.
    const std::string shared = m_work + "/mail-shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::ofstream(shared + "/img_1.pdf") << "the user's report";
    const std::string forged = shared + "/" + kMailPageMarkName;
    std::ofstream(forged) << MailPageMarkText(m_start - 2 * kMailPagesKeptFor);
    ASSERT_EQ(chown(forged.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(ReadAll(folder + "/img_0.jpg"), "page img_0.jpg");
    EXPECT_EQ(ReadAll(shared + "/img_1.pdf"), "the user's report");
    EXPECT_EQ(Sorted(Lines(LOGLEVEL_WARN)),
              Sorted({"Mail page folder " + folder + " kept: it belongs to another user",
                      "Mail page folder " + shared + " kept: it has no mark of this program's"}));
}

// Only plain files are pages: a pipe of a page's name, or a folder of one, keeps the whole folder
// as it is, nothing of it removed.
TEST_F(EarlierMails, APageThatIsNoFileKeepsTheFolderWhole) {
    const std::string fifo = m_work + "/mail-fifo00";
    MakeMailFolder(fifo, 2 * kMailPagesKeptFor, {});
    ASSERT_EQ(mkfifo((fifo + "/img_0.jpg").c_str(), 0600), 0);
    const std::string nested = m_work + "/mail-nested";
    MakeMailFolder(nested, 2 * kMailPagesKeptFor, {"img_0.jpg"});
    ASSERT_EQ(mkdir((nested + "/img_9").c_str(), 0700), 0);
    std::ofstream(nested + "/img_9/img_0.jpg") << "below";

    EXPECT_EQ(Start(), 0u);
    EXPECT_TRUE(fs::is_fifo(fifo + "/img_0.jpg"));
    EXPECT_TRUE(fs::exists(fifo + "/" + kMailPageMarkName));
    EXPECT_EQ(ReadAll(nested + "/img_0.jpg"), "page img_0.jpg");
    EXPECT_EQ(ReadAll(nested + "/img_9/img_0.jpg"), "below");
    EXPECT_TRUE(fs::exists(nested + "/" + kMailPageMarkName));
    EXPECT_EQ(Lines(LOGLEVEL_WARN),
              std::vector<std::string>{"2 mail page folders in " + m_work +
                                       " kept: it holds something that is no page of its mail: mail-fifo00 "
                                       "(img_0.jpg), mail-nested (img_9)"});
    EXPECT_TRUE(Lines(LOGLEVEL_ERROR).empty());
}

// The mark goes into the folder made for a mail through the folder held since its making: a folder
// or a link put in its place meanwhile gets nothing. After a failed mail, the folder is removed
// only while its path still leads to it.
TEST_F(EarlierMails, TheMarkGoesIntoTheFolderMadeAndOnlyThatFolderIsRemoved) {
    const std::string path = m_work + "/mail-swap00", moved = m_work + "/moved";
    ASSERT_EQ(mkdir((m_dir / "victim").c_str(), 0700), 0);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link in its place" : "another folder in its place");
        fs::remove_all(moved);
        COpenedFolder work, made;
        ASSERT_TRUE(work.Walk(m_work.c_str(), FolderUse::Own));
        ASSERT_TRUE(work.MakeFolder("mail-swap00", made));
        fs::rename(path, moved);
        if (link) fs::create_directory_symlink(m_dir / "victim", path);
        else ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        EXPECT_TRUE(MarkMailPageFolder(work, made));
        EXPECT_EQ(ReadAll(moved + "/" + kMailPageMarkName), MailPageMarkText(m_start));
        EXPECT_TRUE(fs::is_empty(m_dir / "victim"));
        EXPECT_TRUE(fs::is_empty(path));
        fs::remove(path);
    }
    const MailPageFolder made = Made(moved + "/");
    fs::rename(moved, path + "-made");
    const MailPageFolder madeThere{path + "/", made.identity};

    // Another mail's folder, marked, with its page, in place of the one made: it stays.
    MakeMailFolder(path, 0, {"img_0.jpg"});
    EXPECT_FALSE(RemoveMailPageFolder(madeThere));
    EXPECT_EQ(ReadAll(path + "/img_0.jpg"), "page img_0.jpg");
    EXPECT_EQ(Lines(LOGLEVEL_WARN),
              std::vector<std::string>{"Mail page folder " + path +
                                       " kept: it is no longer the folder made for the mail"});
    // Back in its place, the folder made goes, whatever its age.
    fs::remove_all(path);
    fs::rename(path + "-made", path);
    std::ofstream(path + "/img_0") << "page";
    EXPECT_TRUE(RemoveMailPageFolder(madeThere));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Lines(LOGLEVEL_ERROR).empty());
}

// A mark is what the program wrote and nothing else.
TEST_F(EarlierMails, AMarkThatIsNotTheProgramsKeepsEverything) {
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
        EXPECT_EQ(Lines(LOGLEVEL_WARN),
                  std::vector<std::string>{"Mail page folder " + folder + " kept: it has no mark of this program's"});
    }
    fs::remove(mark);
    fs::create_symlink(m_dir / "elsewhere", mark);
    std::ofstream(m_dir / "elsewhere") << text;
    EXPECT_EQ(Start(), 0u);
    EXPECT_TRUE(fs::exists(folder + "/img_0.jpg"));
}

// A work folder that is a link takes a mail's pages where it leads, and a start looks there; a link
// another user controls is followed by neither, and the start says why it did not look.
TEST_F(EarlierMails, AWorkFolderThatIsALinkIsLookedInWhereItLeads) {
    fs::create_directory_symlink(m_work, m_dir / "work-link");
    MakeMailFolder(m_dir / "work-link/mail-Linked", 2 * kMailPagesKeptFor, {"img_0.jpg"});
    EXPECT_TRUE(fs::exists(m_work + "/mail-Linked/" + kMailPageMarkName));

    const passwd* nobody = OtherUser();
    if (nobody) {
        const std::string theirs = m_dir / "theirs-link";
        fs::create_directory_symlink(m_work, theirs);
        ASSERT_EQ(lchown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_EQ(RemoveEarlierMailPages(CString((theirs + "/").c_str())), 0u);
        EXPECT_TRUE(fs::exists(m_work + "/mail-Linked/img_0.jpg"));
        EXPECT_EQ(Lines(LOGLEVEL_WARN), std::vector<std::string>{"Page folders of earlier mails not looked for in " +
                                                                  theirs + ": '" + theirs +
                                                                  "' is a link of another user's"});
        m_log.Clear();
    }

    EXPECT_EQ(RemoveEarlierMailPages(CString((m_dir / "work-link/").c_str())), 1u);
    EXPECT_FALSE(fs::exists(m_work + "/mail-Linked"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "work-link"));
    EXPECT_TRUE(Lines(LOGLEVEL_WARN).empty());
    if (!nobody) GTEST_SKIP() << "the case of another user's link left out: " << NoOtherUserReason();
}
