// A folder held open: names are entries, never paths; links are never followed; and what the
// folder's path comes to name after the open changes nothing.
#include "platform/opened_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

namespace fs = std::filesystem;

// The folder `path` held open, its last component a folder itself, not a link to one: the folder
// above it walked to, and the folder opened in it.
bool OpenByPath(COpenedFolder& folder, std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    COpenedFolder parent;
    return slash != std::string::npos && slash + 1 < path.size() &&
           parent.Walk(slash == 0 ? "/" : path.substr(0, slash).c_str(), FolderUse::Shared) &&
           folder.Open(parent, path.substr(slash + 1).c_str());
}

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
    ASSERT_TRUE(OpenByPath(folder, dir / "folder"));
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
    EXPECT_FALSE(OpenByPath(folder, dir / "link"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(OpenByPath(folder, dir / "link/")) << "a trailing separator follows no link either";
    COpenedFolder work;
    ASSERT_TRUE(OpenByPath(work, dir / "work/"));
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
    ASSERT_TRUE(OpenByPath(work, dir / "work"));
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

// A new file is the owner's alone and never replaces an entry; a read takes a plain file only,
// within its limit, and does not wait on a pipe in the file's place.
TEST(OpenedFolder, NewFilesAreOwnerOnlyAndReadsAreBounded) {
    TempDir dir;
    COpenedFolder folder;
    ASSERT_TRUE(OpenByPath(folder, dir.path()));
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

// Runs a command of the account tools, again while another process holds their lock.
bool RunAccountTool(const std::string& command) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
        usleep(100 * 1000);
    }
    return false;
}

// A group of a case's own, made as root and removed again: its members named in `members`
// (comma-separated), and, with `primaryOf`, an account of its own whose primary group it is.
class ThrowawayGroup {
public:
    explicit ThrowawayGroup(const std::string& members, bool primaryOf = false) {
        static std::atomic<int> count{0};
        const std::string stem = "lmx" + std::to_string(getpid()) + "x" + std::to_string(++count);
        m_name = stem + "g";
        m_made = RunAccountTool("groupadd" + (members.empty() ? std::string() : " -U " + members) + " " + m_name);
        EXPECT_TRUE(m_made) << "groupadd " << m_name;
        if (const group* g = m_made ? getgrnam(m_name.c_str()) : nullptr) m_gid = g->gr_gid;
        if (m_made && primaryOf) {
            m_user = stem + "u";
            m_userMade = RunAccountTool("useradd -M -N -d /nonexistent -s /usr/sbin/nologin -g " + m_name + " " + m_user);
            EXPECT_TRUE(m_userMade) << "useradd " << m_user;
        }
    }
    ~ThrowawayGroup() {
        if (m_userMade) {
            EXPECT_TRUE(RunAccountTool("userdel " + m_user)) << m_user;
        }
        if (m_made) {
            EXPECT_TRUE(RunAccountTool("groupdel " + m_name)) << m_name;
        }
    }
    ThrowawayGroup(const ThrowawayGroup&) = delete;
    ThrowawayGroup& operator=(const ThrowawayGroup&) = delete;
    gid_t Gid() const { return m_gid; }
    // Gives `path` (itself, not a link's target) to the group, with `mode`.
    void Give(const std::string& path, mode_t mode) const {
        EXPECT_EQ(lchown(path.c_str(), static_cast<uid_t>(-1), m_gid), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

private:
    std::string m_name, m_user;
    bool m_made = false, m_userMade = false;
    gid_t m_gid = 0;
};

// The running user's name, for a group's member list.
std::string UserName() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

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
    // Folders its group may write: the user's private group (the user its one member), a group
    // with a second member, and a group that is another account's primary group.
    const ThrowawayGroup alone(UserName()), two(UserName() + ",nobody"), primary(UserName(), true);
    fs::create_directories(dir / "private/sub");
    alone.Give(dir / "private", 0775);
    alone.Give(dir / "private/sub", 0775);
    fs::create_directories(dir / "grouped/sub");
    two.Give(dir / "grouped", 0775);
    fs::create_directories(dir / "primary/sub");
    primary.Give(dir / "primary", 0775);
    const std::string groupedMend = "chmod g-w '" + (dir / "grouped") + "'";
    const std::string primaryMend = "chmod g-w '" + (dir / "primary") + "'";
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
        {dir / "private/sub", nullptr, nullptr, nullptr},
        {dir / "private", nullptr, nullptr, nullptr},
        {dir / "grouped/sub", groupedMend.c_str(), groupedMend.c_str(), nullptr},
        {dir / "grouped", groupedMend.c_str(), groupedMend.c_str(), nullptr},
        {dir / "primary/sub", primaryMend.c_str(), primaryMend.c_str(), nullptr},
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
    // Nothing is made where a link not taken leads, even by a walk that makes the levels it misses,
    // as a log folder or Save in is reached.
    for (FolderUse use : {FolderUse::Own, FolderUse::Read, FolderUse::Shared}) {
        COpenedFolder folder;
        EXPECT_FALSE(folder.Walk((dir / "to-later/sub").c_str(), use, MissingLevels::Make));
    }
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
    // Levels every user may read and pass through, as the folder of the machine's settings is made.
    COpenedFolder readable;
    ASSERT_TRUE(readable.Walk((dir / "a/r/s").c_str(), FolderUse::Own, MissingLevels::MakeReadable, &why)) << why;
    umask(mask);
    for (const auto& [level, mode] : {std::pair<const char*, mode_t>{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700},
                                      {"a/r", 0755}, {"a/r/s", 0755}}) {
        struct stat st {};
        ASSERT_EQ(lstat((dir / level).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << level;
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

// What the walk's seam does between its look at a level and its open of it, once, at the level
// named g_seamLevel: the test's own step.
std::string g_seamLevel;
void (*g_seamStep)(int folder, const char* name) = nullptr;
bool g_seamDone = false;

void AtWalkOpen(int folder, const char* name) {
    if (g_seamDone || g_seamLevel != name) return;
    g_seamDone = true;
    g_seamStep(folder, name);
}

struct Seam {
    Seam(const std::string& level, void (*step)(int, const char*)) {
        g_seamLevel = level;
        g_seamStep = step;
        g_seamDone = false;
        SetWalkOpenHook(AtWalkOpen);
    }
    ~Seam() { SetWalkOpenHook(nullptr); }
};

const passwd* NobodyAccount() { return getpwnam("nobody"); }

}  // namespace

// The walk opens a level without following a link, so a level swapped for a link between its look
// and its open is looked at again: a link of another user's there is refused, never taken.
TEST(FolderWalk, ALevelSwappedForALinkAfterItsLookIsNotFollowed) {
    NEEDS_NOBODY();
    TempDir dir;
    fs::create_directories(dir / "level");
    fs::create_directories(dir / "elsewhere/sub");
    static std::string elsewhere;
    elsewhere = dir / "elsewhere";
    Seam seam("level", [](int folder, const char* name) {
        EXPECT_EQ(renameat(folder, name, folder, "moved"), 0);
        EXPECT_EQ(symlinkat(elsewhere.c_str(), folder, name), 0);
        EXPECT_EQ(fchownat(folder, name, NobodyAccount()->pw_uid, NobodyAccount()->pw_gid, AT_SYMLINK_NOFOLLOW), 0);
    });
    COpenedFolder folder;
    std::string why;
    EXPECT_FALSE(folder.Walk((dir / "level/sub").c_str(), FolderUse::Shared, MissingLevels::Fail, &why));
    EXPECT_NE(why.find("is a link of another user's"), std::string::npos) << why;
}

// A folder of another user's put in the place of a level the walk has just made, before its open,
// is refused, and nothing is made in it, whatever the use.
TEST(FolderWalk, AnotherUsersFolderInPlaceOfALevelJustMadeIsRefused) {
    NEEDS_NOBODY();
    TempDir dir;
    Seam seam("new", [](int folder, const char* name) {
        EXPECT_EQ(unlinkat(folder, name, AT_REMOVEDIR), 0);
        EXPECT_EQ(mkdirat(folder, name, 0777), 0);
        EXPECT_EQ(fchownat(folder, name, NobodyAccount()->pw_uid, NobodyAccount()->pw_gid, 0), 0);
        EXPECT_EQ(fchmodat(folder, name, 0777, 0), 0);
    });
    std::string failed;
    EXPECT_FALSE(MakeDirectoryTree((dir / "new/deeper").c_str(), &failed));
    EXPECT_EQ(failed, dir / "new");
    EXPECT_TRUE(fs::is_empty(dir / "new"));
}

// A held folder's folder maker is the walk's: another user's folder put in the place of the one
// just made, before its open, is refused and left as it is, and no folder of the user's is left
// behind; a folder swapped for a link there is made again, not followed.
TEST(FolderWalk, AHeldFoldersMakerRefusesAnotherUsersFolderInPlaceOfItsOwn) {
    NEEDS_NOBODY();
    TempDir dir;
    fs::create_directories(dir / "held");
    COpenedFolder held, made;
    ASSERT_TRUE(held.Walk((dir / "held").c_str(), FolderUse::Own, MissingLevels::Fail));
    {
        Seam seam("new", [](int folder, const char* name) {
            EXPECT_EQ(unlinkat(folder, name, AT_REMOVEDIR), 0);
            EXPECT_EQ(mkdirat(folder, name, 0777), 0);
            EXPECT_EQ(fchownat(folder, name, NobodyAccount()->pw_uid, NobodyAccount()->pw_gid, 0), 0);
        });
        EXPECT_FALSE(held.MakeFolder("new", made));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(made.IsOpen());
    }
    struct stat st {};
    ASSERT_EQ(lstat((dir / "held/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NobodyAccount()->pw_uid);
    EXPECT_TRUE(fs::is_empty(dir / "held/new"));
    std::vector<std::string> names;
    ASSERT_TRUE(held.Names(names));
    EXPECT_EQ(names, std::vector<std::string>{"new"});

    fs::create_directories(dir / "elsewhere");
    static std::string elsewhere;
    elsewhere = dir / "elsewhere";
    {
        Seam seam("other", [](int folder, const char* name) {
            EXPECT_EQ(unlinkat(folder, name, AT_REMOVEDIR), 0);
            EXPECT_EQ(symlinkat(elsewhere.c_str(), folder, name), 0);
        });
        EXPECT_FALSE(held.MakeFolder("other", made));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "held/other"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

namespace {

// The process's limit of open descriptors, put back as it was when the holder goes.
class DescriptorLimitKept {
public:
    DescriptorLimitKept() { EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &m_saved), 0); }
    ~DescriptorLimitKept() { EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &m_saved), 0); }
    DescriptorLimitKept(const DescriptorLimitKept&) = delete;
    DescriptorLimitKept& operator=(const DescriptorLimitKept&) = delete;

private:
    rlimit m_saved{};
};

// A seam step: the process may hold no descriptor beyond those it holds now, so the next open fails
// with EMFILE.
void LeaveNoDescriptor(int folder, const char*) {
    const int lowestFree = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

}  // namespace

// A folder the walk or a held folder's maker has made and then cannot open is taken away again:
// a making that fails leaves nothing of its own behind, and the level it stopped at is named.
TEST(FolderWalk, AFolderMadeThatCannotBeOpenedIsRemovedAgain) {
    TempDir dir;
    fs::create_directories(dir / "held");
    COpenedFolder held;
    ASSERT_TRUE(held.Walk((dir / "held").c_str(), FolderUse::Own, MissingLevels::Fail));
    const std::string walked = dir / "made";
    const struct {
        const char* what;
        std::string made;  // the level the call makes
        bool says;         // whether the call gives its reason, the level named
        std::function<BOOL(std::string* why)> call;
    } cases[] = {
        {"a walk that makes its levels", walked, true,
         [&](std::string* why) {
             COpenedFolder folder;
             return folder.Walk((walked + "/deeper").c_str(), FolderUse::Own, MissingLevels::Make, why);
         }},
        {"a walk that makes readable levels", walked, true,
         [&](std::string* why) {
             COpenedFolder folder;
             return folder.Walk((walked + "/deeper").c_str(), FolderUse::Read, MissingLevels::MakeReadable, why);
         }},
        {"a held folder's maker", dir / "held/made", false,
         [&](std::string*) {
             COpenedFolder made;
             const BOOL ok = held.MakeFolder("made", made);
             EXPECT_FALSE(made.IsOpen());
             return ok;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        BOOL ok;
        DWORD code;
        {
            // Between the making and the open, no descriptor is left to open the folder with.
            const DescriptorLimitKept limit;
            Seam seam("made", LeaveNoDescriptor);
            ok = c.call(&why);
            code = GetLastError();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
        if (c.says) {
            EXPECT_EQ(why, "'" + c.made + "' " + std::strerror(EMFILE));
        }
        // Taken away here when the call left it, so that the next case starts without it.
        std::error_code ignored;
        EXPECT_FALSE(fs::remove(c.made, ignored)) << c.made << " was left behind";
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"held"});
    EXPECT_TRUE(fs::is_empty(dir / "held"));
}

// A level the walk cannot look at is refused, the root as any other: a walk for the program's own
// files or what it reads never passes a level it knows nothing of, and names the level it stopped
// at. In a child, every look at a descriptor itself (fstat, and fstatat on an empty path) fails
// with EIO, while a look at a name in a folder still works.
TEST(FolderWalk, ARootThatCannotBeLookedAtIsRefusedByName) {
#if defined(__x86_64__)
    constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "the filter of failing looks is written for x86-64 and AArch64 alone";
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr __u32 kArgLow = 0;  // the low half of an argument comes first on these little-endian machines
    sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 8),
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 7, 0),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 0, 2),
        /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3]) + kArgLow),
        /* 6 */ BPF_STMT(BPF_JMP | BPF_JA | BPF_K, 2),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 2),
        /* 8 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + kArgLow),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 1, 0),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Everything the child needs is made before the filter: it says on the pipe 'F' or 'R' (the
    // walk failed or reached the folder) and the walk's reason, or 'U' or 'E' (no filter could be
    // put in place: not offered here, or another error) and why.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    COpenedFolder folder;
    std::string why;
    std::string said;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        FAIL() << "fork: " << std::strerror(errno);
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(2);
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            said = (errno == EINVAL || errno == EACCES ? "U" : "E") + std::string(std::strerror(errno));
        } else {
            said = folder.Walk("/tmp", FolderUse::Read, MissingLevels::Fail, &why) ? "R" : "F";
            said += why;
        }
        const ssize_t written = write(out[1], said.data(), said.size());
        // No exit handlers: they would look at what the filter no longer lets them.
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(out[1]);
    int status = -1;
    const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    ASSERT_TRUE(ended) << "the walking child did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
    ASSERT_FALSE(said.empty());
    if (said[0] == 'U') GTEST_SKIP() << "no seccomp filter can be put in place here: " << said.substr(1);
    ASSERT_NE(said[0], 'E') << "the filter could not be put in place: " << said.substr(1);
    ASSERT_EQ(said[0], 'F') << "the walk went on past a root it could not look at: " << said;
    EXPECT_EQ(said.substr(1), std::string("'/' ") + std::strerror(EIO));
#endif
}

// A loop of links ends the walk at once, with the path given named, whether the loop lies on the
// way to a folder or in a file's place.
TEST(FolderWalk, ALoopOfLinksIsRefusedAtOnceNamingThePathGiven) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(symlink("two", (dir / "one").c_str()), 0);
    ASSERT_EQ(symlink("one", (dir / "two").c_str()), 0);
    alarm(20);  // a walk with no limit would go round for ever
    COpenedFolder folder;
    std::string why;
    const std::string given = dir / "one/sub";
    EXPECT_FALSE(folder.Walk(given.c_str(), FolderUse::Read, MissingLevels::Fail, &why));
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(why, "'" + given + "' has too many links on its way");
    std::string content;
    const std::string file = dir / "one";
    EXPECT_FALSE(ReadSteeringFile(file.c_str(), 100, SteeringOwner::User, content, &why));
    EXPECT_EQ(why, "'" + file + "' has too many links on its way");
    alarm(0);
}

// A link in a steering file's place with a relative target is resolved from the folder the link
// lies in as it was held, not by walking the folder's path again: a tree swapped in at that path
// meanwhile is not read.
TEST(SteeringFiles, ARelativeLinkIsResolvedFromTheHeldFolder) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    for (const char* tree : {"a", "b"}) {
        fs::create_directories(dir / (std::string(tree) + "/sub"));
        dir.Write(std::string(tree) + "/sub/data", std::string("tree ") + tree);
        ASSERT_EQ(symlink("sub/data", (dir / (std::string(tree) + "/settings")).c_str()), 0);
    }
    static std::string root;
    root = dir.path();
    // Once the folder of the link is held, the next level the walk opens finds the trees swapped.
    static int seenA;
    seenA = 0;
    SetWalkOpenHook([](int, const char* name) {
        if (seenA == 1) {
            ++seenA;
            EXPECT_EQ(rename((root + "/a").c_str(), (root + "/a-old").c_str()), 0);
            EXPECT_EQ(rename((root + "/b").c_str(), (root + "/a").c_str()), 0);
        } else if (seenA == 0 && std::string(name) == "a") {
            ++seenA;
        }
    });
    struct Unhook {
        ~Unhook() { SetWalkOpenHook(nullptr); }
    } unhook;
    std::string content, why;
    EXPECT_TRUE(ReadSteeringFile((dir / "a/settings").c_str(), 100, SteeringOwner::User, content, &why)) << why;
    EXPECT_EQ(content, "tree a");
    EXPECT_EQ(seenA, 2) << "the trees were never swapped";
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
    // The user's own files that others, or a group with a second member, may write.
    const ThrowawayGroup alone(UserName()), two(UserName() + ",nobody");
    dir.Write("safe/alone664", "its group is the user alone");
    alone.Give(dir / "safe/alone664", 0664);
    dir.Write("safe/alone666", "anyone may write it");
    alone.Give(dir / "safe/alone666", 0666);
    dir.Write("safe/two664", "a second member may write it");
    two.Give(dir / "safe/two664", 0664);
    ASSERT_EQ(symlink("two664", (dir / "safe/link-two664").c_str()), 0);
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
        {"safe/alone664", SteeringOwner::User, "its group is the user alone", nullptr},
        {"safe/alone666", SteeringOwner::User, nullptr, "may be written by other users; chmod o-w '"},
        {"safe/two664", SteeringOwner::UserOrRoot, nullptr, "may be written by other users; chmod g-w '"},
        {"safe/link-two664", SteeringOwner::User, nullptr, "may be written by other users"},
        {"safe/own/", SteeringOwner::User, nullptr, "Not a directory"},
        {"safe/missing/", SteeringOwner::User, nullptr, "does not exist"},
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

// Opening some special files acts on them (a tape rewinds, a FIFO wakes its writer): a name that
// is no regular file is refused by its look, never opened, whether the name itself or a link's
// target is the special file.
TEST(SteeringFiles, ASpecialFileInASteeringFilesPlaceIsNeverOpened) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir / "to-fifo").c_str()), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{watch};
    ASSERT_GE(inotify_add_watch(watch, (dir / "fifo").c_str(), IN_OPEN), 0);
    for (const char* name : {"fifo", "to-fifo"}) {
        SCOPED_TRACE(name);
        std::string content, why;
        EXPECT_FALSE(ReadSteeringFile((dir / name).c_str(), 100, SteeringOwner::User, content, &why));
        EXPECT_NE(why.find("is not a regular file"), std::string::npos) << why;
        alignas(inotify_event) char events[4096];
        EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
    }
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
