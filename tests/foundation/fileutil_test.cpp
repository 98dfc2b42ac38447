/*
 * Tests path and file-system helpers: string splitting and joining, existence checks, module
 * queries, creating and removing directory trees, copying, temp names, sizes and file times. The
 * code under test takes Win32-style paths and calls, but the tests run on a POSIX system, so paths
 * mix backslashes and slashes. IsDir and Exists check results with stat and lstat directly rather
 * than through the helpers. Some tests change into a TempDir and back to "/" because the helpers
 * resolve relative names against the current directory.
 */
#include "foundation/fileutil.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {
// stat follows links, so a link to a folder counts as one.
bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// lstat looks at the link itself, so a link counts as existing even after its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
}  // namespace

// Part 0 is the folder, keeping a root separator; 1 is the name with its extension; 2 is the text
// after the last dot of the name; 3 is the name without it. Any other part, or a null path, gives
// an empty string. A dot in a folder name does not count as an extension.
TEST(SplitPath, Parts) {
    struct {
        const char* path;
        int part;
        const char* result;
    } cases[] = {
        {"C:\\dir\\file.tar.gz", 0, "C:\\dir"}, {"C:\\dir\\file.tar.gz", 1, "file.tar.gz"},
        {"C:\\dir\\file.tar.gz", 2, "gz"},      {"C:\\dir\\file.tar.gz", 3, "file.tar"},
        {"C:\\file", 0, "C:\\"},                {"\\file", 0, "\\"},
        {"file", 0, ""},                        {"file", 1, "file"},
        {"C:\\dir.d\\file", 2, ""},             {"C:\\dir.d\\file", 3, "file"},
        {".hidden", 3, ".hidden"},              {".hidden", 2, "hidden"},
        {"/usr/bin/lumidex", 0, "/usr/bin"},    {"/lumidex", 0, "/"},
        {"/opt/app/name.bin", 3, "name"},       {"C:\\x", 4, ""},
        {"C:\\x", -1, ""},                      {nullptr, 1, ""},
    };
    for (auto& c : cases) EXPECT_EQ(SplitPath(c.path, c.part), c.result) << (c.path ? c.path : "null") << " " << c.part;
}

// A separator is added after the folder when the folder is not empty and does not already end in
// one. Its kind follows the folder, "/" for "/tmp", and "C:" gets one but "C:x" does not. A null
// or empty extension adds no dot, while an empty name with "txt" still gives ".txt".
// MakeFileNameVariant puts ".variant" before the extension, or at the end when there is none.
TEST(MakePath, SeparatorRule) {
    struct {
        const char* dir;
        const char* name;
        const char* ext;
        const char* result;
    } cases[] = {
        {"C:", "name", "txt", "C:\\name.txt"},   {"", "name", "txt", "name.txt"},
        {"C:\\dir\\", "name", "txt", "C:\\dir\\name.txt"}, {"C:\\dir", "", nullptr, "C:\\dir"},
        {"C:x", "name", "", "C:xname"},          {"C:\\dir", "name", nullptr, "C:\\dir\\name"},
        {"/tmp", "name", "log", "/tmp/name.log"}, {"/tmp/", "name", nullptr, "/tmp/name"},
        {"C:\\dir", "", "txt", "C:\\dir\\.txt"},  {nullptr, "n", nullptr, "n"},
    };
    for (auto& c : cases) EXPECT_EQ(MakePath(c.dir, c.name, c.ext), c.result) << c.result;
    EXPECT_EQ(MakeFileNameVariant("C:\\dir\\app.log", "1"), "C:\\dir\\app.1.log");
    EXPECT_EQ(MakeFileNameVariant("C:\\dir\\app", "old"), "C:\\dir\\app.old");
    EXPECT_EQ(MakeFileNameVariant("/var/log/app.log", "2"), "/var/log/app.2.log");
    EXPECT_EQ(MakeFileNameVariant("/app.log", "2"), "/app.2.log");
    EXPECT_EQ(MakeFileNameVariant("app.log", "2"), "app.2.log");
}

// IsFileExisting accepts only files and matches wildcard patterns, while IsDirectoryExisting
// refuses a trailing separator.
TEST(FileUtil, ExistenceTests) {
    TempDir dir;
    dir.Write("f.txt", "x");
    ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
    EXPECT_TRUE(IsFileExisting((dir / "f.txt").c_str()));
    EXPECT_FALSE(IsFileExisting((dir / "sub").c_str()));
    EXPECT_FALSE(IsFileExisting((dir / "none").c_str()));
    EXPECT_TRUE(IsFileExisting((dir / "*.txt").c_str()));
    EXPECT_TRUE(IsDirectoryExisting((dir / "sub").c_str()));
    EXPECT_FALSE(IsDirectoryExisting((dir / "sub/").c_str()));  // trailing separator
    EXPECT_FALSE(IsDirectoryExisting((dir / "f.txt").c_str()));
    EXPECT_TRUE(IsDirectoryExisting("/"));
    EXPECT_TRUE(IsDirectoryExisting("\\\\client\\c$"));
    EXPECT_TRUE(IsDirectoryExisting("\\\\client"));
    EXPECT_FALSE(IsDirectoryExisting("\\\\client\\c$\\surely-not-here"));
    EXPECT_FALSE(IsDirectoryExisting(nullptr));
    // Short relative names are folders like any other, not drives.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_TRUE(IsDirectoryExisting("sub"));
    EXPECT_FALSE(IsDirectoryExisting("Q:"));
    ASSERT_EQ(chdir("/"), 0);
}

// The date text has 19 characters starting with the year and a slash, and FALSE keeps its first
// 10. An unknown module handle gives text that starts with the failing call's name.
TEST(FileUtil, ModuleQueries) {
    CString path = GetModuleFilePath(nullptr);
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(GetModuleDirectory(nullptr), SplitPath(path, 0));
    EXPECT_STREQ(GetModuleBaseName(), "foundation_fileutil_test");  // no dot: the whole name
    CString date = GetModuleFileDate(nullptr, TRUE);
    EXPECT_EQ(date.GetLength(), 19) << date.GetString();
    EXPECT_EQ(date[4], '/');
    EXPECT_EQ(GetModuleFileDate(nullptr, FALSE), date.Left(10));
    HMODULE unknown = reinterpret_cast<HMODULE>(0x1234);
    EXPECT_EQ(GetModuleFileDate(unknown, FALSE).Left(19), "!GetModuleFileName ");
}

// Either separator works, as does a trailing one, and a tree that already exists counts as
// success.
TEST(FileUtil, CreateDirectoryTree) {
    TempDir dir;
    std::string root = dir.path();
    CString error;
    EXPECT_TRUE(CreateDirectoryTree((root + "\\a\\b\\c").c_str(), &error)) << error.GetString();
    EXPECT_TRUE(IsDir(root + "/a/b/c"));
    EXPECT_TRUE(CreateDirectoryTree((root + "/a/b/c").c_str(), &error));  // already there
    EXPECT_TRUE(CreateDirectoryTree((root + "\\x\\y\\").c_str(), &error));
    EXPECT_TRUE(IsDir(root + "/x/y"));

    // Relative paths create their first level too.
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_TRUE(CreateDirectoryTree("rel\\one", &error)) << error.GetString();
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(IsDir(root + "/rel/one"));

    // A file in the way names the level that failed.
    dir.Write("file", "x");
    error.Empty();
    EXPECT_FALSE(CreateDirectoryTree((root + "/file/sub").c_str(), &error));
    // The error names the level where creation failed and adds Win32ErrorText for code 183.
    EXPECT_EQ(error, CString("unable to create directory '") + (root + "/file").c_str() +
                         "' (Cannot create a file when that file already exists. (183/000000B7h))");
    EXPECT_FALSE(CreateDirectoryTree((root + "/file").c_str(), nullptr));
}

TEST(FileUtil, CreateDirectoryTreeAcceptsALevelThatExistsAtCreation) {
    // The existence test misses the level "a*b" (its name is a pattern whose first match is the
    // file "a)b"), just as it misses one that another process makes right after the test: the
    // creation then finds the folder there, which is what was wanted.
    TempDir dir;
    std::string root = dir.path();
    ASSERT_EQ(mkdir((root + "/a*b").c_str(), 0777), 0);
    dir.Write("a)b", "file");
    ASSERT_FALSE(IsDirectoryExisting((root + "/a*b").c_str()));
    CString error;
    EXPECT_TRUE(CreateDirectoryTree((root + "/a*b").c_str(), &error)) << error.GetString();
    EXPECT_TRUE(CreateDirectoryTree((root + "/a*b/x").c_str(), &error)) << error.GetString();
    EXPECT_TRUE(IsDir(root + "/a*b/x"));
}

// DeleteDirectoryFiles deletes only the files directly in the folder, and a missing folder gives
// an error that starts with "Unable to list directory '".
TEST(FileUtil, DeleteDirectoryFilesAndRemoveTree) {
    TempDir dir;
    std::string root = dir.path();
    ASSERT_TRUE(CreateDirectoryTree((root + "/t/sub/deeper").c_str()));
    dir.Write("t/a", "1");
    dir.Write("t/sub/b", "2");
    dir.Write("t/sub/deeper/c", "3");
    CString error;
    EXPECT_TRUE(DeleteDirectoryFiles((root + "\\t").c_str(), &error));
    EXPECT_FALSE(Exists(root + "/t/a"));
    EXPECT_TRUE(Exists(root + "/t/sub/b"));  // no recursion
    EXPECT_FALSE(DeleteDirectoryFiles((root + "/none").c_str(), &error));
    EXPECT_EQ(error.Left(26), "Unable to list directory '");

    // A read-only file stops the removal there.
    ASSERT_TRUE(SetFileAttributesA((root + "/t/sub/deeper/c").c_str(), FILE_ATTRIBUTE_READONLY));
    // The removal stops at the first file it cannot delete and reports it with an "!Error: "
    // prefix.
    EXPECT_FALSE(RemoveDirectoryTree((root + "/t").c_str(), &error));
    EXPECT_EQ(error, CString("!Error: Unable to delete file '") + (root + "/t/sub/deeper/c").c_str() +
                         "' (Access is denied. (5/00000005h))");
    EXPECT_TRUE(Exists(root + "/t/sub/deeper/c"));
    ASSERT_TRUE(SetFileAttributesA((root + "/t/sub/deeper/c").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(RemoveDirectoryTree((root + "\\t").c_str(), &error)) << error.GetString();
    EXPECT_FALSE(Exists(root + "/t"));
    // Once the tree is gone, removing it again fails.
    EXPECT_FALSE(RemoveDirectoryTree((root + "/t").c_str(), &error));
}

TEST(FileUtil, RemoveDirectoryTreeNeverFollowsLinks) {
    TempDir dir;
    std::string root = dir.path();
    ASSERT_TRUE(CreateDirectoryTree((root + "/outside").c_str()));
    dir.Write("outside/keep", "k");
    ASSERT_TRUE(CreateDirectoryTree((root + "/tree/inner").c_str()));
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/tree/inner/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside/keep").c_str(), (root + "/tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/toplink").c_str()), 0);

    // A link given as the root is removed as a link, and the folder it points to keeps its file.
    EXPECT_TRUE(RemoveDirectoryTree((root + "/toplink").c_str()));
    EXPECT_FALSE(Exists(root + "/toplink"));
    EXPECT_EQ(dir.Read("outside/keep"), "k");

    CString error;
    // Links inside the tree, to a folder or to a file, are removed without deleting anything they
    // point to.
    EXPECT_TRUE(RemoveDirectoryTree((root + "/tree").c_str(), &error)) << error.GetString();
    EXPECT_FALSE(Exists(root + "/tree"));
    EXPECT_EQ(dir.Read("outside/keep"), "k");
}

TEST(FileUtil, CopyFileContents) {
    TempDir dir;
    std::string big(10000, 'b');
    dir.Write("src", big);
    EXPECT_TRUE(CopyFileContents((dir / "dst").c_str(), (dir / "src").c_str()));
    EXPECT_EQ(dir.Read("dst"), big);
    // A missing source or a missing destination folder makes the copy fail.
    EXPECT_FALSE(CopyFileContents((dir / "dst2").c_str(), (dir / "missing").c_str()));
    EXPECT_FALSE(CopyFileContents((dir / "no/dir/dst").c_str(), (dir / "src").c_str()));
    // The same file under one name or another is refused and keeps its content.
    EXPECT_FALSE(CopyFileContents((dir / "src").c_str(), (dir / "src").c_str()));
    // ".\" and the hard link reach the same file as "src", so identity is checked on the file
    // itself, not on the spelling of its path.
    EXPECT_FALSE(CopyFileContents((dir.path() + "\\.\\src").c_str(), (dir / "src").c_str()));
    ASSERT_EQ(link((dir / "src").c_str(), (dir / "hard").c_str()), 0);
    EXPECT_FALSE(CopyFileContents((dir / "hard").c_str(), (dir / "src").c_str()));
    EXPECT_EQ(dir.Read("src"), big);
}

TEST(FileUtil, TempAndCurrentDirectory) {
    CString temp = GetTempPathString();
    ASSERT_FALSE(temp.IsEmpty());
    EXPECT_TRUE(temp.Right(1) == "/" || temp.Right(1) == "\\");
    CString cwd = GetCurrentDirectoryString();
    EXPECT_FALSE(cwd.IsEmpty());

    // Each call gives a new name whose file exists already.
    TempDir dir;
    // TMP is saved and restored around the calls, since MakeTempFileName creates its files in that
    // folder.
    char saved[4096] = {};
    ASSERT_GT(GetEnvironmentVariableA("TMP", saved, sizeof saved), 0u);
    ASSERT_TRUE(SetEnvironmentVariableA("TMP", dir.path().c_str()));
    CString first = MakeTempFileName("lmx");
    CString second = MakeTempFileName("lmx");
    SetEnvironmentVariableA("TMP", saved);
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(IsFileExisting(first));
    EXPECT_TRUE(IsFileExisting(second));
    EXPECT_EQ(SplitPath(first, 1).Left(3), "lmx");
    // The new names begin with the prefix and end in the extension TMP.
    EXPECT_EQ(SplitPath(first, 2), "TMP");
}

TEST(FileUtil, SizesDatesAndTimes) {
    TempDir dir;
    std::string path = dir / "f";
    dir.Write("f", "12345");
    LONGLONG size = -1;
    EXPECT_TRUE(GetFileSizeByPath(path.c_str(), size));
    EXPECT_EQ(size, 5);
    EXPECT_FALSE(GetFileSizeByPath((dir / "none").c_str(), size));
    // On failure the size is set to 0, not left as it was.
    EXPECT_EQ(size, 0);
    // Sizes of 2 GB and more come out whole (a sparse file costs no disk space).
    ASSERT_EQ(truncate(path.c_str(), 3LL * 1024 * 1024 * 1024 + 5), 0);
    EXPECT_TRUE(GetFileSizeByPath(path.c_str(), size));
    EXPECT_EQ(size, 3LL * 1024 * 1024 * 1024 + 5);
    ASSERT_EQ(truncate(path.c_str(), 5), 0);

    // SetFileTimes takes UTC, here 2021-03-14 15:09:26, and the file's write time matches it.
    // GetFileDateByPath returns local time, compared against the platform's own UTC-to-local
    // conversion.
    SYSTEMTIME utc = {2021, 3, 0, 14, 15, 9, 26, 0};
    CString error;
    ASSERT_TRUE(SetFileTimes(path.c_str(), &error, &utc)) << error.GetString();
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME back;
    FileTimeToSystemTime(&data.ftLastWriteTime, &back);
    EXPECT_EQ(back.wYear, 2021);
    EXPECT_EQ(back.wHour, 15);
    EXPECT_EQ(back.wSecond, 26);
    SYSTEMTIME local;
    ASSERT_TRUE(GetFileDateByPath(path.c_str(), local));
    FILETIME localFt;
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &localFt);
    SYSTEMTIME expected;
    FileTimeToSystemTime(&localFt, &expected);
    EXPECT_EQ(local.wHour, expected.wHour);
    EXPECT_EQ(local.wDay, expected.wDay);

    // A null time stamps the file with the current time, so its year is later than 2021.
    EXPECT_TRUE(SetFileTimes(path.c_str(), &error, nullptr));
    ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    FileTimeToSystemTime(&data.ftLastWriteTime, &back);
    EXPECT_GT(back.wYear, 2021);

    EXPECT_FALSE(GetFileDateByPath((dir / "none").c_str(), local));
    // On failure the local time is zeroed.
    EXPECT_EQ(local.wYear, 0);
    EXPECT_FALSE(SetFileTimes((dir / "none").c_str(), &error, nullptr));
    EXPECT_EQ(error, "Open: The system cannot find the file specified. (2/00000002h)");
    // Month 13 gets past opening the file and fails at setting the time, so the error carries the
    // "SetFileTime: " prefix instead of "Open: ".
    SYSTEMTIME bad = {2021, 13, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(SetFileTimes(path.c_str(), &error, &bad));
    EXPECT_EQ(error.Left(13), "SetFileTime: ");
}
