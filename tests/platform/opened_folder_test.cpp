// A folder held open: names are entries, never paths; links are never followed; and what the
// folder's path comes to name after the open changes nothing.
#include "platform/opened_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Every call that takes a name refuses one that would reach outside the folder, or that another
// file call of the layer would read as a path, and touches nothing.
TEST(OpenedFolder, ANameIsOneEntryNeverAPath) {
    TempDir dir;
    fs::create_directories(dir / "folder/sub");
    fs::create_directories(dir / "victim");
    dir.Write("victim/v.txt", "the user's");
    dir.Write("folder/sub/f", "below");
    COpenedFolder folder;
    ASSERT_TRUE(folder.Open((dir / "folder").c_str()));
    std::string content;
    COpenedFolder::Entry entry;
    COpenedFolder other;
    for (const char* name : {"", ".", "..", "../victim/v.txt", "..\\victim\\v.txt", "sub/f", "sub\\f"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(folder.RemoveFile(name));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
        EXPECT_FALSE(folder.Status(name, entry));
        EXPECT_FALSE(folder.ReadFile(name, 100, content));
        EXPECT_FALSE(folder.WriteNewFile(name, "x"));
        EXPECT_FALSE(other.Open(folder, name));
        EXPECT_FALSE(folder.RemoveFolder(name, other));
    }
    EXPECT_EQ(dir.Read("victim/v.txt"), "the user's");
    EXPECT_EQ(dir.Read("folder/sub/f"), "below");

    // A name holding a backslash is a name like any other to the file system: listed as it is.
    dir.Write("folder/..\\..\\victim\\v.txt", "a file of that name");
    std::vector<std::string> names;
    ASSERT_TRUE(folder.Names(names));
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"..\\..\\victim\\v.txt", "sub"}));
}

// Neither opening nor removing follows a link, and a folder once open stays the one acted in when
// its name is given to a link to another folder meanwhile.
TEST(OpenedFolder, NoLinkIsFollowedAndASwappedFolderChangesNothing) {
    TempDir dir;
    fs::create_directories(dir / "work/own");
    fs::create_directories(dir / "target");
    dir.Write("work/own/page.jpg", "own page");
    dir.Write("target/page.jpg", "the target's");
    fs::create_directory_symlink(dir / "target", dir / "link");
    fs::create_directory_symlink(dir / "target", dir / "work/link");
    fs::create_symlink(dir / "target/page.jpg", dir / "work/own/file-link");

    COpenedFolder folder;
    EXPECT_FALSE(folder.Open((dir / "link").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(folder.Open((dir / "link/").c_str())) << "a trailing separator follows no link either";
    COpenedFolder work;
    ASSERT_TRUE(work.Open((dir / "work/").c_str()));
    EXPECT_FALSE(folder.Open(work, "link"));
    COpenedFolder::Entry entry;
    ASSERT_TRUE(work.Status("link", entry));
    EXPECT_EQ(entry.kind, COpenedFolder::Kind::Link);
    EXPECT_TRUE(entry.ownedByUser);

    COpenedFolder own;
    ASSERT_TRUE(own.Open(work, "own"));
    ASSERT_TRUE(own.Status(entry));
    EXPECT_EQ(entry.kind, COpenedFolder::Kind::Folder);
    std::string content;
    EXPECT_FALSE(own.ReadFile("file-link", 100, content));
    EXPECT_TRUE(own.RemoveFile("file-link")) << "the link itself";
    EXPECT_EQ(dir.Read("target/page.jpg"), "the target's");

    fs::rename(dir / "work/own", dir / "moved");
    fs::create_directory_symlink(dir / "target", dir / "work/own");
    ASSERT_TRUE(own.ReadFile("page.jpg", 100, content));
    EXPECT_EQ(content, "own page");
    EXPECT_TRUE(own.RemoveFile("page.jpg"));
    EXPECT_EQ(dir.Read("target/page.jpg"), "the target's");
    EXPECT_FALSE(fs::exists(dir / "moved/page.jpg"));
    // The name is a link now: not the folder held open, so it stays, and so does the target.
    EXPECT_FALSE(work.RemoveFolder("own", own));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::is_symlink(dir / "work/own"));
    EXPECT_TRUE(fs::exists(dir / "target/page.jpg"));
    // Back in its place, the empty folder goes.
    fs::remove(dir / "work/own");
    fs::rename(dir / "moved", dir / "work/own");
    EXPECT_TRUE(work.RemoveFolder("own", own));
    EXPECT_FALSE(fs::exists(dir / "work/own"));
    // A folder is never removed as a file.
    fs::create_directories(dir / "work/sub");
    EXPECT_FALSE(work.RemoveFile("sub"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(dir / "work/sub"));
}

// A folder goes only while its name still leads to the folder opened: another folder that took the
// name meanwhile, empty as it may be, stays. The identity an entry reports tells the two apart.
TEST(OpenedFolder, AFolderIsRemovedOnlyWhileItIsStillTheOneOpened) {
    TempDir dir;
    fs::create_directories(dir / "work/own");
    COpenedFolder work, own;
    ASSERT_TRUE(work.Open((dir / "work").c_str()));
    ASSERT_TRUE(own.Open(work, "own"));
    COpenedFolder::Entry opened, named;
    ASSERT_TRUE(own.Status(opened));
    ASSERT_TRUE(work.Status("own", named));
    EXPECT_TRUE(opened.identity == named.identity);

    fs::rename(dir / "work/own", dir / "moved");
    fs::create_directory(dir / "work/own");
    ASSERT_TRUE(work.Status("own", named));
    EXPECT_FALSE(opened.identity == named.identity);
    EXPECT_FALSE(work.RemoveFolder("own", own));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::is_directory(dir / "work/own"));
    EXPECT_TRUE(fs::is_directory(dir / "moved"));
}

// Opened as any file call given the path would find it, a link in the last component followed;
// what is reached through it is then held like any folder opened.
TEST(OpenedFolder, AResolvedOpenFollowsALinkInTheLastComponent) {
    TempDir dir;
    fs::create_directories(dir / "target");
    dir.Write("target/page.jpg", "page");
    dir.Write("file", "no folder");
    fs::create_directory_symlink(dir / "target", dir / "link");
    COpenedFolder folder;
    ASSERT_TRUE(folder.OpenResolved((dir / "link").c_str()));
    std::vector<std::string> names;
    ASSERT_TRUE(folder.Names(names));
    EXPECT_EQ(names, std::vector<std::string>{"page.jpg"});
    EXPECT_FALSE(folder.OpenResolved((dir / "file").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(folder.OpenResolved((dir / "none").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(folder.OpenResolved(""));
}

// A new file is the owner's alone and never replaces an entry; a read takes a plain file only,
// within its limit, and does not wait on a pipe in the file's place.
TEST(OpenedFolder, NewFilesAreOwnerOnlyAndReadsAreBounded) {
    TempDir dir;
    COpenedFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().c_str()));
    const mode_t mask = umask(0);
    const BOOL written = folder.WriteNewFile("mark", "twelve bytes");
    umask(mask);
    ASSERT_TRUE(written);
    struct stat st;
    ASSERT_EQ(stat((dir / "mark").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(folder.WriteNewFile("mark", "other"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_FALSE(folder.WriteNewFile("dangling", "through the link"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    std::string content;
    ASSERT_TRUE(folder.ReadFile("mark", 12, content));
    EXPECT_EQ(content, "twelve bytes");
    EXPECT_FALSE(folder.ReadFile("mark", 11, content));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_TRUE(content.empty());
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(folder.ReadFile("pipe", 12, content));
    COpenedFolder::Entry entry;
    ASSERT_TRUE(folder.Status("pipe", entry));
    EXPECT_EQ(entry.kind, COpenedFolder::Kind::Other);

    COpenedFolder closed;
    EXPECT_FALSE(closed.ReadFile("mark", 12, content));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

// Folders and files of the user `nobody`, for the cases of another user's: made as root, since
// only root can give a file away.
struct Nobody {
    const passwd* user = getpwnam("nobody");
    void Own(const std::string& path) const { EXPECT_EQ(lchown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path; }
    void Folder(const std::string& path, mode_t mode) const {
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        Own(path);
    }
};

#define NEEDS_NOBODY()                                                                              \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave files and folders of another user (nobody)"; \
    if (!getpwnam("nobody")) GTEST_SKIP() << "there is no user nobody"

}  // namespace

// A folder is reached one level at a time: a link is followed only when it is the user's or root's
// and lies in a folder no other user can change, and for the program's own files (Own) and the
// folders of what it reads (Read) every level must be one no other user can change, the folder of
// its own files writable by its owner alone, a sticky shared folder included. A folder the user
// shares (Shared) may be anyone's.
TEST(FolderWalk, EachLevelAndEachLinkIsHeldToTheUse) {
    NEEDS_NOBODY();
    Nobody nobody;
    TempDir dir;
    fs::create_directories(dir / "mine/sub");
    fs::create_directories(dir / "sticky/mine");
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    nobody.Folder(dir / "theirs", 0777);
    nobody.Folder(dir / "drop", 01777);
    fs::create_directories(dir / "drop/mine");
    dir.Write("mine/file", "x");
    // A link of the user's, in the user's folder, to the user's folder: followed.
    ASSERT_EQ(symlink((dir / "mine").c_str(), (dir / "to-mine").c_str()), 0);
    // A link of another user's, in their folder, to a folder of the user's.
    ASSERT_EQ(symlink((dir / "mine").c_str(), (dir / "theirs/link").c_str()), 0);
    nobody.Own(dir / "theirs/link");
    // The user's link to that link: the second one is looked at too.
    ASSERT_EQ(symlink((dir / "theirs/link").c_str(), (dir / "via-theirs").c_str()), 0);
    // A link of the user's in a folder another user can change, to a folder not made yet.
    ASSERT_EQ(symlink((dir / "mine/later").c_str(), (dir / "theirs/mine-later").c_str()), 0);
    ASSERT_EQ(symlink((dir / "theirs/mine-later").c_str(), (dir / "to-later").c_str()), 0);
    // The user's folder in a sticky drop folder of another user's, who may rename it.
    const struct {
        std::string path;
        const char* own;  // nullptr: reached; else the reason the walk gives
        const char* read;
        const char* shared;
    } cases[] = {
        {dir / "mine", nullptr, nullptr, nullptr},
        {dir / "mine/sub/", nullptr, nullptr, nullptr},
        {dir / "to-mine/sub", nullptr, nullptr, nullptr},
        {dir / "mine/../mine/sub", nullptr, nullptr, nullptr},
        {dir / "sticky", "may be written by other users", nullptr, nullptr},
        {dir / "sticky/mine", nullptr, nullptr, nullptr},
        {dir / "theirs", "belongs to another user", "belongs to another user", nullptr},
        {dir / "drop/mine", "belongs to another user", "belongs to another user", nullptr},
        {dir / "via-theirs", "belongs to another user", "belongs to another user", "is a link of another user's"},
        {dir / "to-later", "belongs to another user", "belongs to another user",
         "is a link in a folder another user can change"},
        {dir / "mine/file", "is not a folder", "is not a folder", "is not a folder"},
        {dir / "mine/none", "does not exist", "does not exist", "does not exist"},
    };
    for (const auto& c : cases) {
        for (FolderUse use : {FolderUse::Own, FolderUse::Read, FolderUse::Shared}) {
            const char* want = use == FolderUse::Own ? c.own : use == FolderUse::Read ? c.read : c.shared;
            SCOPED_TRACE(c.path + " as " + std::to_string(static_cast<int>(use)));
            COpenedFolder folder;
            std::string why;
            EXPECT_EQ(folder.Walk(c.path.c_str(), use, MissingLevels::Fail, &why) != FALSE, want == nullptr) << why;
            if (want) {
                EXPECT_NE(why.find(want), std::string::npos) << why;
            }
        }
    }
    // Nothing was made where a link not taken led.
    EXPECT_FALSE(fs::exists(dir / "mine/later"));
    // The folder rule for the program's own folders says the same.
    std::string why;
    EXPECT_FALSE(IsFolderSafeFromOthers((dir / "to-later").c_str(), &why));
    EXPECT_FALSE(IsFolderSafeFromOthers((dir / "sticky").c_str(), &why));
    EXPECT_TRUE(IsFolderSafeFromOthers((dir / "sticky/mine/new/levels").c_str(), &why)) << why;
}

// Missing levels are made owner-only through the folder above them, whatever the umask, and once
// a folder is held, a level swapped for a link leads nothing made through the held folder astray.
TEST(FolderWalk, MadeLevelsAreOwnerOnlyAndAHeldFolderStaysTheOneReached) {
    TempDir dir;
    const mode_t mask = umask(0);
    COpenedFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Walk((dir / "a/b/c").c_str(), FolderUse::Own, MissingLevels::Make, &why)) << why;
    umask(mask);
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(lstat((dir / level).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
    }
    EXPECT_EQ(folder.Path(), dir / "a/b/c");
    // Someone swaps a level for a link to another folder: the held folder still takes the files.
    fs::create_directories(dir / "elsewhere");
    ASSERT_EQ(rename((dir / "a/b").c_str(), (dir / "a/moved").c_str()), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "a/b").c_str()), 0);
    int fd = folder.OpenOwnFile("page.jpg", O_WRONLY, OwnFile::New, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(folder.Rename("page.jpg", "page-1.jpg", false));
    COpenedFolder made;
    ASSERT_TRUE(folder.MakeFolder("sub", made));
    EXPECT_TRUE(fs::exists(dir / "a/moved/c/page-1.jpg"));
    EXPECT_TRUE(fs::is_directory(dir / "a/moved/c/sub"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // A rename never replaces unless asked to.
    fd = folder.OpenOwnFile("other", O_WRONLY, OwnFile::New, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(folder.Rename("other", "page-1.jpg", false));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(folder.Rename("other", "page-1.jpg", true));
}

namespace {

std::string g_swapTarget;

// Swaps the entry for a link to g_swapTarget, between the look at the name and its open.
void SwapForLink(int folder, const char* name) {
    unlinkat(folder, name, 0);
    EXPECT_EQ(symlinkat(g_swapTarget.c_str(), folder, name), 0);
}

}  // namespace

// The open of a file of the program's own does not follow a link swapped in after the look at the
// name: the file the link names stays byte for byte, whether the name held a file or nothing.
TEST(OwnFiles, ALinkSwappedInAfterTheLookIsNotFollowed) {
    TempDir dir;
    dir.Write("target", "the user's other file");
    g_swapTarget = dir / "target";
    SetOwnFileOpenHook(SwapForLink);
    struct Unhook {
        ~Unhook() { SetOwnFileOpenHook(nullptr); }
    } unhook;
    for (OwnFile how : {OwnFile::Keep, OwnFile::Empty}) {
        for (bool there : {true, false}) {
            SCOPED_TRACE(there ? "a file was there" : "nothing was there");
            unlink((dir / "log").c_str());
            if (there) dir.Write("log", "old");
            SetLastError(0);
            EXPECT_EQ(OpenOwnFile((dir / "log").c_str(), O_WRONLY | O_APPEND, how, 0600), -1);
            EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
            EXPECT_EQ(dir.Read("target"), "the user's other file");
        }
    }
}

// A file that steers the program is read only when it is a regular file of the user's (or root's,
// where that is allowed) with one name, no larger than its bound, in a folder no other user can
// change; anything else is passed over at once with the reason, a pipe or a device included.
TEST(SteeringFiles, OnlyTheUsersOwnRegularFileInASafeFolderIsRead) {
    NEEDS_NOBODY();
    Nobody nobody;
    TempDir dir;
    fs::create_directories(dir / "safe");
    nobody.Folder(dir / "theirs", 0777);
    ASSERT_EQ(chmod((dir / "safe").c_str(), 0755), 0);
    dir.Write("safe/own", "own");
    dir.Write("safe/foreign", "nobody's");
    nobody.Own(dir / "safe/foreign");
    dir.Write("theirs/own", "own, in their folder");
    dir.Write("safe/large", std::string(101, 'x'));
    dir.Write("safe/hard", "hard");
    ASSERT_EQ(link((dir / "safe/hard").c_str(), (dir / "safe/hard2").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "safe/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "safe/zero").c_str()), 0);
    ASSERT_EQ(symlink("own", (dir / "safe/link-own").c_str()), 0);
    ASSERT_EQ(symlink((dir / "safe/foreign").c_str(), (dir / "safe/link-foreign").c_str()), 0);
    ASSERT_EQ(symlink((dir / "safe/own").c_str(), (dir / "theirs/link").c_str()), 0);
    const struct {
        const char* name;
        SteeringOwner owner;
        const char* content;  // nullptr: passed over with `why`
        const char* why;
    } cases[] = {
        {"safe/own", SteeringOwner::User, "own", nullptr},
        {"safe/link-own", SteeringOwner::User, "own", nullptr},
        {"safe/foreign", SteeringOwner::UserOrRoot, nullptr, "belongs to another user"},
        {"safe/link-foreign", SteeringOwner::User, nullptr, "belongs to another user"},
        {"theirs/own", SteeringOwner::User, nullptr, "belongs to another user"},
        {"theirs/link", SteeringOwner::User, nullptr, "belongs to another user"},
        {"safe/large", SteeringOwner::User, nullptr, "is larger than 100 bytes"},
        {"safe/hard", SteeringOwner::User, nullptr, "has another name"},
        {"safe/fifo", SteeringOwner::User, nullptr, "is not a regular file"},
        {"safe/zero", SteeringOwner::User, nullptr, "is not a regular file"},
        {"safe/missing", SteeringOwner::User, nullptr, "does not exist"},
    };
    alarm(20);  // a pipe or a device read to its end would hold the test for ever
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = "stale", why;
        EXPECT_EQ(ReadSteeringFile((dir / c.name).c_str(), 100, c.owner, content, &why) != FALSE, c.content != nullptr)
            << why;
        if (c.content) {
            EXPECT_EQ(content, c.content);
        } else {
            EXPECT_TRUE(content.empty());
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    alarm(0);
    // The same through a held folder.
    COpenedFolder safe;
    ASSERT_TRUE(safe.Walk((dir / "safe").c_str(), FolderUse::Read));
    std::string content, why;
    EXPECT_TRUE(safe.ReadSteeringFile("own", 100, SteeringOwner::User, content, &why)) << why;
    EXPECT_EQ(content, "own");
    EXPECT_FALSE(safe.ReadSteeringFile("foreign", 100, SteeringOwner::UserOrRoot, content, &why));
}

// A writer replaces a settings file by renaming a new one over it, and a reader that holds no lock
// may open the old one just before: it has no name left then, which is not a second name. The reader
// gets a whole file, the old or the new, never a refusal.
TEST(SteeringFiles, AFileReplacedWhileItIsOpenedIsReadWhole) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const std::string file = dir / "settings";
    const std::string next = dir / "settings.new";
    dir.Write("settings", "version 0");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int version = 1; !stop; ++version) {
            const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) break;
            const std::string text = "version " + std::to_string(version);
            const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(fd);
            if (!written || rename(next.c_str(), file.c_str()) != 0) break;
        }
    });
    int refused = 0;
    std::string firstWhy;
    for (int read = 0; read < 20000; ++read) {
        std::string content, why;
        if (!ReadSteeringFile(file.c_str(), 100, SteeringOwner::User, content, &why)) {
            if (refused++ == 0) firstWhy = why;
        } else if (content.rfind("version ", 0) != 0) {
            ADD_FAILURE() << "a part of a file was read: '" << content << "'";
            break;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(refused, 0) << firstWhy;
}
