// A folder held open: names are entries, never paths; links are never followed; and what the
// folder's path comes to name after the open changes nothing.
#include "platform/opened_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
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
