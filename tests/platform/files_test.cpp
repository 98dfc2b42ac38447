/*
 * Checks the Windows-style file calls of platform/files.h (CreateFileA, MoveFileA, FindFirstFileA
 * and the like) against real entries in a TempDir. Each result is checked through the call's
 * return value with GetLastError, and through plain POSIX calls or TempDir::Read on the same
 * files. Win turns a TempDir path into backslash form, Open wraps CreateFileA, and List runs a
 * whole FindFirstFileA/FindNextFileA search. The OwnFiles and OwnFolders tests at the end cover
 * OpenOwnFile, IsOwnFileEntry and IsFolderSafeFromOthers, which refuse links, second names, pipes,
 * folders, and entries other users own or can change. Several of those tests run only as root with
 * a user nobody.
 */
#include "platform/files.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The Windows spelling of a path under the test folder.
std::string Win(const TempDir& dir, const std::string& rel) {
    std::string s = dir / rel;
    // Every slash turns into a backslash, the TempDir part included, so the call under test sees
    // no forward slash at all; rel may already hold backslashes, as in "d\\f", which pass through
    // unchanged.
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// CreateFileA with no security attributes, normal attributes and no template; on failure the tests
// compare against INVALID_HANDLE_VALUE and read the reason from GetLastError.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    // No match or a bad folder ends the search at once with an empty list, leaving the reason in
    // GetLastError for the caller.
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    // The loop ends when FindNextFileA fails, and this error tells the normal end of the list
    // apart from a search that broke off.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
}

}  // namespace

TEST(Files, CreateReadWriteSeekWithBackslashPaths) {
    TempDir dir;
    std::string path = Win(dir, "a.bin");
    // CREATE_NEW with no sharing; the name must not exist yet.
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A newly made file leaves ERROR_SUCCESS, unlike OPEN_ALWAYS on an existing file, which
    // reports ERROR_ALREADY_EXISTS even though it succeeds.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // Eleven bytes, five back from the end: the new position is 11 - 5 = 6, where "world" starts.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buf[16] = {};
    // The 16-byte buffer asks for more than is left, so n comes back as the 5 bytes actually read.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
    EXPECT_EQ(n, 0u);
    // A position before the start is refused with INVALID_SET_FILE_POINTER, and the reason is
    // ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    // SetEndOfFile cuts the file at the current position 5, so only "hello" remains.
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    // The file is read back through TempDir once the handle is closed, so the truncation must have
    // reached the file itself.
    EXPECT_EQ(dir.Read("a.bin"), "hello");
    // A handle closed once is no longer valid: a second close and any further use fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, DispositionsAndTheirErrors) {
    TempDir dir;
    dir.Write("old.txt", "content");
    // Each case opens one name with one disposition and states three things: whether a handle
    // comes back, the last error after the call (even on success), and what the file holds
    // afterwards.
    struct {
        const char* name;
        DWORD disposition;
        bool ok;
        DWORD error;
        const char* after;  // file content afterwards, nullptr when it must not exist
    } cases[] = {
        {"old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "content"},
        {"old.txt", OPEN_EXISTING, true, ERROR_SUCCESS, "content"},
        {"old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "content"},
        {"old.txt", TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
        {"new1.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"new2.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"new3.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"new4.txt", CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"no\\such\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
        {"no\\such\\x.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (auto& c : cases) {
        HANDLE h = Open(Win(dir, c.name), GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << c.name << " " << c.disposition;
        // The error is checked on success too: OPEN_ALWAYS reports ERROR_ALREADY_EXISTS when it
        // opened an existing file and ERROR_SUCCESS when it made one.
        EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.disposition;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Contents are read through TempDir; absence is checked through access with F_OK on the
        // POSIX path.
        if (c.after) EXPECT_EQ(dir.Read(c.name), c.after) << c.name;
        else EXPECT_NE(access((dir / c.name).c_str(), F_OK), 0);
        // TRUNCATE_EXISTING empties old.txt, so it is rewritten after each case naming it and
        // every later case starts from "content".
        if (std::string(c.name) == "old.txt") dir.Write("old.txt", "content");
    }
    dir.Write("old.txt", "content");
    // CREATE_ALWAYS over an existing file succeeds, empties it and still sets
    // ERROR_ALREADY_EXISTS.
    HANDLE h = Open(Win(dir, "old.txt"), GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(dir.Read("old.txt"), "");
    // A folder is not a file.
    EXPECT_EQ(Open(dir.path(), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // Opening the folder fails with ERROR_ACCESS_DENIED rather than a not-found error.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Files, AccessNotAskedForIsRefused) {
    TempDir dir;
    dir.Write("f", "abc");
    // Forward-slash paths are taken as well as backslash ones. A read-only handle refuses
    // WriteFile, and below, a write-only handle refuses ReadFile, both with ERROR_ACCESS_DENIED.
    HANDLE h = Open(dir / "f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    DWORD n;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    h = Open(dir / "f", GENERIC_WRITE, 0, OPEN_EXISTING);
    char c;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST(Files, ShareModesAmongOwnOpens) {
    TempDir dir;
    dir.Write("s", "keep me");
    const std::string path = dir / "s";
    // Each case opens the file twice in this process. The second open succeeds only when the
    // first's sharing allows its access and its own sharing allows the first's access. In the
    // third case the first handle writes, so a second that shares only reading is refused; in the
    // fifth, share 0 on the first refuses whatever follows.
    struct {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second must share write
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (auto& c : cases) {
        HANDLE first = Open(path, c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(path, c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second) << c.access1 << "/" << c.share1 << " " << c.access2 << "/" << c.share2;
        // A refused second open reports ERROR_SHARING_VIOLATION, not a not-found or access error.
        if (second == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else CloseHandle(second);
        // Closing both handles at the end of each case lets the next case start with no open on
        // the file.
        CloseHandle(first);
    }
    // A refused CREATE_ALWAYS must not have emptied the file first; closing frees the file again.
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The reader does not share writing, so CREATE_ALWAYS is refused; the read below shows the
    // sharing check comes before any truncation.
    EXPECT_EQ(Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(dir.Read("s"), "keep me");
    // Deleting and moving need delete sharing.
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA(path.c_str(), (dir / "t").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(reader);
    // Once the reader is closed, even an exclusive writer gets in, so a closed handle no longer
    // counts against the sharing rules.
    HANDLE writer = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    HANDLE shared = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    // With FILE_SHARE_DELETE the name can be deleted while the handle is still open; the handle is
    // closed only afterwards.
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    CloseHandle(shared);
}

TEST(Files, MovesNeverReplaceUnlessAsked) {
    TempDir dir;
    dir.Write("a", "A");
    dir.Write("b", "B");
    // Plain MoveFileA does not replace: an existing target gives ERROR_ALREADY_EXISTS and keeps
    // its bytes.
    EXPECT_FALSE(MoveFileA(Win(dir, "a").c_str(), Win(dir, "b").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(dir.Read("b"), "B");
    // MOVEFILE_COPY_ALLOWED alone does not permit replacing either; only MOVEFILE_REPLACE_EXISTING
    // below does.
    EXPECT_FALSE(MoveFileExA(Win(dir, "a").c_str(), Win(dir, "b").c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(dir.Read("b"), "B");
    ASSERT_TRUE(MoveFileExA(Win(dir, "a").c_str(), Win(dir, "b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(dir.Read("b"), "A");
    // Moving to a free name is a plain rename, and the moved bytes arrive unchanged.
    ASSERT_TRUE(MoveFileA(Win(dir, "b").c_str(), Win(dir, "c").c_str()));
    EXPECT_EQ(dir.Read("c"), "A");
    EXPECT_FALSE(MoveFileA(Win(dir, "missing").c_str(), Win(dir, "d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(CreateDirectoryA(Win(dir, "sub").c_str(), nullptr));
    // Even with MOVEFILE_REPLACE_EXISTING a file does not replace a folder; the call fails with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(MoveFileExA(Win(dir, "c").c_str(), Win(dir, "sub").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Files, CopyFile) {
    TempDir dir;
    dir.Write("src", std::string(200000, 'z'));
    dir.Write("dst", "old");
    // With bFailIfExists TRUE, an existing destination stops the copy with ERROR_FILE_EXISTS and
    // keeps "old".
    EXPECT_FALSE(CopyFileA(Win(dir, "src").c_str(), Win(dir, "dst").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(dir.Read("dst"), "old");
    // With FALSE the destination is replaced by the full 200000 bytes of the source.
    ASSERT_TRUE(CopyFileA(Win(dir, "src").c_str(), Win(dir, "dst").c_str(), FALSE));
    EXPECT_EQ(dir.Read("dst"), std::string(200000, 'z'));
    // Copying a file onto itself must not empty it.
    EXPECT_FALSE(CopyFileA(Win(dir, "src").c_str(), (dir.path() + "/./src").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(dir.Read("src").size(), 200000u);
    EXPECT_FALSE(CopyFileA(Win(dir, "none").c_str(), Win(dir, "x").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, DirectoriesDeletesAndAttributes) {
    TempDir dir;
    struct {
        DWORD error;
        BOOL result;
    } r;
    ASSERT_TRUE(CreateDirectoryA(Win(dir, "d").c_str(), nullptr));
    // Creating an existing folder again fails with ERROR_ALREADY_EXISTS.
    r = {0, CreateDirectoryA(Win(dir, "d").c_str(), nullptr)};
    EXPECT_FALSE(r.result);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Missing parent levels are not made: x does not exist, so x\\y fails with
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryA(Win(dir, "x\\y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    dir.Write("d/f", "1");
    // The three wrong calls are told apart: a non-empty folder gives ERROR_DIR_NOT_EMPTY,
    // RemoveDirectoryA on a file gives ERROR_DIRECTORY, and DeleteFileA on a folder gives
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectoryA(Win(dir, "d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryA(Win(dir, "d\\f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(DeleteFileA(Win(dir, "d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_EQ(GetFileAttributesA(Win(dir, "d").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(Win(dir, "d\\f").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // A missing last level gives ERROR_FILE_NOT_FOUND; a missing level before it gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesA(Win(dir, "nothing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(Win(dir, "nothing\\f").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Read-only files are not deleted, as on Windows.
    ASSERT_TRUE(SetFileAttributesA(Win(dir, "d\\f").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA(Win(dir, "d\\f").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileA(Win(dir, "d\\f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Setting FILE_ATTRIBUTE_NORMAL clears read-only, so the delete then works, and a second
    // delete finds nothing.
    ASSERT_TRUE(SetFileAttributesA(Win(dir, "d\\f").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA(Win(dir, "d\\f").c_str()));
    EXPECT_FALSE(DeleteFileA(Win(dir, "d\\f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // With f gone the folder is empty and can be removed.
    EXPECT_TRUE(RemoveDirectoryA(Win(dir, "d").c_str()));

    WIN32_FILE_ATTRIBUTE_DATA data;
    dir.Write("sized", std::string(1234, 'q'));
    // The size comes split into two 32-bit halves; 1234 fits in the low half, so the high half is
    // 0.
    ASSERT_TRUE(GetFileAttributesExA(Win(dir, "sized").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
}

TEST(Files, RemoveDirectoryOnALinkRemovesOnlyTheLink) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryA((dir / "target").c_str(), nullptr));
    dir.Write("target/keep", "1");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    // A link to a folder is reported with FILE_ATTRIBUTE_REPARSE_POINT.
    EXPECT_TRUE(GetFileAttributesA((dir / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    // Removing through the link name deletes only the link: the target folder and its file stay.
    EXPECT_TRUE(RemoveDirectoryA((dir / "link").c_str()));
    EXPECT_EQ(dir.Read("target/keep"), "1");
}

TEST(Files, FindWithWildcards) {
    TempDir dir;
    // Five files of one byte each, plus a folder below, with mixed case and one name without a
    // dot.
    for (const char* name : {"a.txt", "B.TXT", "c.log", "noext", "ab.txt"}) dir.Write(name, "x");
    ASSERT_TRUE(CreateDirectoryA((dir / "sub.d").c_str(), nullptr));
    // Each pattern lists exactly the names expected. Matching ignores case, so "*.txt" takes
    // B.TXT, and "?" stands for exactly one character, so "?.txt" skips ab.txt. "*.*" also matches
    // names with no dot, such as noext, plus "." and "..", giving the same list as "*".
    struct {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"*.txt", {"a.txt", "B.TXT", "ab.txt"}},
        {"?.txt", {"a.txt", "B.TXT"}},
        {"*.*", {".", "..", "a.txt", "B.TXT", "c.log", "noext", "ab.txt", "sub.d"}},
        {"*", {".", "..", "a.txt", "B.TXT", "c.log", "noext", "ab.txt", "sub.d"}},
        {"a*", {"a.txt", "ab.txt"}},
        {"*ext", {"noext"}},
        {"c.log", {"c.log"}},
        {"sub.d", {"sub.d"}},
    };
    for (auto& c : cases) {
        auto names = List(Win(dir, c.pattern));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names) << c.pattern;
        // The set hides duplicates, so the sizes are compared too; a name returned twice would
        // pass the first check but fail this one.
        EXPECT_EQ(names.size(), c.names.size()) << c.pattern;
    }
    WIN32_FIND_DATAA data;
    // A name without wildcards that names a folder returns the folder itself, not its contents.
    HANDLE h = FindFirstFileA(Win(dir, "sub.d").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    h = FindFirstFileA(Win(dir, "c.log").c_str(), &data);
    // c.log holds the single byte "x".
    EXPECT_EQ(data.nFileSizeLow, 1u);
    FindClose(h);

    // A pattern with no match in an existing folder gives ERROR_FILE_NOT_FOUND. A missing folder
    // on the way gives ERROR_PATH_NOT_FOUND. A trailing backslash after a folder name gives
    // ERROR_FILE_NOT_FOUND.
    struct {
        std::string pattern;
        DWORD error;
    } errors[] = {
        {Win(dir, "*.none"), ERROR_FILE_NOT_FOUND},
        {Win(dir, "missing"), ERROR_FILE_NOT_FOUND},
        {Win(dir, "nodir\\*"), ERROR_PATH_NOT_FOUND},
        {Win(dir, "sub.d\\"), ERROR_FILE_NOT_FOUND},
    };
    for (auto& e : errors) {
        EXPECT_EQ(FindFirstFileA(e.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << e.pattern;
        EXPECT_EQ(GetLastError(), e.error) << e.pattern;
    }
    // A file handle is not a search.
    HANDLE file = Open(dir / "c.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(FindNextFileA(file, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
}

TEST(Files, FileTimes) {
    TempDir dir;
    dir.Write("t", "x");
    HANDLE h = Open(dir / "t", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    FILETIME write;
    write.dwLowDateTime = 0x12345670;  // a multiple of 100 ns ticks
    write.dwHighDateTime = 0x01D00000;
    // Only the last-write time is set; nullptr leaves creation and access times as they are.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &write));
    FILETIME c, a, w;
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    // Both halves must come back exactly as written, so the stored time keeps full 100 ns
    // precision.
    EXPECT_EQ(w.dwLowDateTime, write.dwLowDateTime);
    EXPECT_EQ(w.dwHighDateTime, write.dwHighDateTime);
    // All-zero means "leave it".
    FILETIME zero = {0, 0};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &zero));
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &w));
    // Since zero means leave it, the high half written above must still be there.
    EXPECT_EQ(w.dwHighDateTime, write.dwHighDateTime);
    CloseHandle(h);
}

TEST(Files, PathQueriesUseTheSizeProtocol) {
    char buf[MAX_PATH];
    // Success returns the length without the terminating NUL, so strlen matches n.
    DWORD n = GetTempPathA(sizeof buf, buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(strlen(buf), n);
    EXPECT_TRUE(buf[n - 1] == '/' || buf[n - 1] == '\\');
    // A buffer too small returns the size needed including the NUL, n + 1, rather than 0.
    EXPECT_EQ(GetTempPathA(1, buf), n + 1);

    n = GetCurrentDirectoryA(sizeof buf, buf);
    ASSERT_GT(n, 0u);
    // The current folder follows the same protocol with a 2-byte buffer.
    EXPECT_EQ(GetCurrentDirectoryA(2, buf), n + 1);

    char exe[MAX_PATH];
    n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    ASSERT_GT(n, 0u);
    // The module name is a file, not a folder.
    EXPECT_EQ(GetFileAttributesA(exe) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // nullptr and the handle of the main module name the same file, so both lengths match.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), n);
    char small[4];
    // GetModuleFileNameA follows another protocol: a 4-byte buffer gets the first three characters
    // and a NUL, the call returns 4 (the buffer size), and ERROR_INSUFFICIENT_BUFFER is set.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(strlen(small), 3u);
}

TEST(Files, TempFileNames) {
    TempDir dir;
    char name[MAX_PATH];
    // A fixed number only builds the name.
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "abcdef", 0x1A, name), 0x1Au);
    EXPECT_EQ(std::string(name), dir / "abc1A.TMP");
    // No file is made for a fixed number.
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    // Number 0 creates a new file each time.
    char first[MAX_PATH], second[MAX_PATH];
    // Two calls with number 0 and the same prefix get different names, and each file already
    // exists on return.
    UINT u1 = GetTempFileNameA(dir.path().c_str(), "lx", 0, first);
    UINT u2 = GetTempFileNameA(dir.path().c_str(), "lx", 0, second);
    ASSERT_NE(u1, 0u);
    ASSERT_NE(u2, 0u);
    EXPECT_NE(std::string(first), std::string(second));
    EXPECT_NE(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(second), INVALID_FILE_ATTRIBUTES);
    // A missing folder gives 0, the failure value, with ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetTempFileNameA((dir / "missing").c_str(), "lx", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// ---- Files and folders of the program's own ----

namespace {

// Fixture laying out one entry of each kind in a fresh TempDir: a regular file target and the
// user's own regular file own. It also holds a file hard with a second name hard2, a link to
// target, a link to the missing name missing, a pipe and a folder. The OwnFiles test tries to
// write each one, then calls ExpectUntouched.
struct OwnFileEntries {
    TempDir dir;
    OwnFileEntries() {
        dir.Write("target", "target bytes");
        dir.Write("own", "old bytes");
        dir.Write("hard", "hard bytes");
        EXPECT_EQ(link((dir / "hard").c_str(), (dir / "hard2").c_str()), 0);
        EXPECT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
        EXPECT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
        EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        EXPECT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    }
    // Nothing that was refused changed.
    void ExpectUntouched() const {
        // Reading target and hard shows no write went through the link or through either name of
        // the twice-named file.
        EXPECT_EQ(dir.Read("target"), "target bytes");
        EXPECT_EQ(dir.Read("hard"), "hard bytes");
        struct stat st {};
        // The dangling link is still a link and missing still does not exist, so no open created a
        // file where the link points.
        EXPECT_EQ(lstat((dir / "dangling").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_NE(lstat((dir / "missing").c_str(), &st), 0);
        // ASSERT ends the method early when lstat fails, so st is never read from a failed call.
        ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(lstat((dir / "folder").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
};

// The write dispositions of CreateFileA, each of which must take the file as a file of the
// program's own.
const DWORD kWriteDispositions[] = {CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING, OPEN_EXISTING, CREATE_NEW};

}  // namespace

// A file of the program's own is written only when it is the user's own regular file with one
// name: a link at its name (followed or dangling), a second name of a file, a pipe (which must not
// hold the caller) or a folder is refused, by the primitive and by every write disposition of
// CreateFileA, and stays exactly as it was.
TEST(OwnFiles, OnlyARegularFileOfTheUsersOwnIsWritten) {
    OwnFileEntries e;
    // Links are refused with ERROR_STOPPED_ON_SYMLINK, whether or not their target exists; the
    // second name, the pipe and the folder get ERROR_ACCESS_DENIED.
    const struct {
        const char* name;
        DWORD error;
    } refused[] = {
        {"link", ERROR_STOPPED_ON_SYMLINK}, {"dangling", ERROR_STOPPED_ON_SYMLINK}, {"hard", ERROR_ACCESS_DENIED},
        {"fifo", ERROR_ACCESS_DENIED},      {"folder", ERROR_ACCESS_DENIED},
    };
    // The default action of SIGALRM ends the process after 20 seconds, so a blocked open shows up
    // as a crash rather than a hang; alarm(0) below cancels it.
    alarm(20);  // a pipe opened for writing would wait for a reader for ever
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string path = e.dir / c.name;
        // Empty is tried as well as Keep; ExpectUntouched below shows it emptied nothing before
        // refusing.
        for (OwnFile how : {OwnFile::Keep, OwnFile::Empty}) {
            // Clearing the error first means a value left by an earlier call cannot satisfy the
            // check.
            SetLastError(0);
            EXPECT_EQ(OpenOwnFile(path.c_str(), O_WRONLY | O_APPEND, how, 0600), -1);
            EXPECT_EQ(GetLastError(), c.error);
        }
        for (DWORD disposition : kWriteDispositions) {
            SetLastError(0);
            EXPECT_EQ(Open(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE) << disposition;
            // For CREATE_NEW only the failure is checked, since the name already exists and that
            // may be the reason reported.
            if (disposition != CREATE_NEW) {
                EXPECT_EQ(GetLastError(), c.error) << disposition;
            }
        }
    }
    alarm(0);
    e.ExpectUntouched();

    // The user's own file is added to, emptied and replaced.
    const std::string own = e.dir / "own";
    // Keep with O_APPEND adds to the end: "old bytes" plus "+" gives "old bytes+".
    int fd = OpenOwnFile(own.c_str(), O_WRONLY | O_APPEND, OwnFile::Keep, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "+", 1), 1);
    close(fd);
    EXPECT_EQ(e.dir.Read("own"), "old bytes+");
    bool existed = false;
    // Empty cuts the existing file to zero before writing and sets existed to true.
    fd = OpenOwnFile(own.c_str(), O_WRONLY, OwnFile::Empty, 0600, &existed);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(existed);
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(e.dir.Read("own"), "new");
    // New refuses a name that exists, with ERROR_FILE_EXISTS.
    EXPECT_EQ(OpenOwnFile(own.c_str(), O_WRONLY, OwnFile::New, 0600), -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // CREATE_ALWAYS through CreateFileA empties the user's own file, so the read below finds "".
    HANDLE h = Open(own, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(e.dir.Read("own"), "");

    // A new file is made, with the mode asked for.
    fd = OpenOwnFile((e.dir / "fresh").c_str(), O_WRONLY, OwnFile::New, 0600, &existed);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(existed);
    close(fd);
    struct stat st {};
    ASSERT_EQ(stat((e.dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Reading never needed the file to be the user's own.
    h = Open(e.dir / "link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// A file that may be made, whatever access it is opened with, or a folder, is made only in a folder
// reached without a link another user controls: another user's link in a sticky folder on the way
// leads nowhere, and nothing is made where it points.
TEST(OwnFiles, AFileOpenedForReadingIsNotMadeThroughAnotherUsersLink) {
    // Only root can give the link to nobody with lchown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a link owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the link";
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sticky").c_str(), 01777), 0);
    // mkdir's mode is reduced by the umask and need not keep the sticky bit, so chmod sets 01777
    // exactly.
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(mkdir((dir / "target").c_str(), 0700), 0);
    // sticky/theirs is a link to the user's own folder target, then handed to nobody, so the only
    // thing wrong on the way is who owns the link.
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "sticky/theirs").c_str()), 0);
    ASSERT_EQ(lchown((dir / "sticky/theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (DWORD disposition : {OPEN_ALWAYS, CREATE_NEW}) {
        // Both GENERIC_READ and no access at all are tried, so the refusal does not depend on the
        // handle being for writing.
        for (DWORD want : {DWORD{GENERIC_READ}, DWORD{0}}) {
            SCOPED_TRACE(std::to_string(disposition) + " " + std::to_string(want));
            EXPECT_EQ(Open(dir / "sticky/theirs/made", want, 0, disposition), INVALID_HANDLE_VALUE);
            // Nothing appears in target, so the call did not follow the link to create the file
            // there before failing.
            EXPECT_NE(access((dir / "target/made").c_str(), F_OK), 0);
        }
    }
    // Nor is a folder made there.
    EXPECT_FALSE(CreateDirectoryA((dir / "sticky/theirs/made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(access((dir / "target/made").c_str(), F_OK), 0);
    // The user's own folder takes the file, opened for reading.
    HANDLE h = Open(dir / "target/made", GENERIC_READ, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(access((dir / "target/made").c_str(), F_OK), 0);
}

// A name ending in a slash names a folder: a file there is refused as the kernel refuses it, alike
// whether it is read or written, and a folder or a new name is no file to write.
TEST(OwnFiles, ATrailingSlashOnAFileNameIsRefusedAsTheKernelRefusesIt) {
    TempDir dir;
    dir.Write("file", "bytes");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    const struct {
        const char* name;
        DWORD error;
    } cases[] = {
        {"file/", ERROR_PATH_NOT_FOUND},
        {"folder/", ERROR_ACCESS_DENIED},
        {"new/", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is tried with OpenOwnFile and with CreateFileA OPEN_ALWAYS, and both report
        // the same error. A file gets ERROR_PATH_NOT_FOUND; a folder or a name that does not exist
        // gets ERROR_ACCESS_DENIED.
        const std::string path = dir / c.name;
        EXPECT_EQ(OpenOwnFile(path.c_str(), O_WRONLY, OwnFile::Keep, 0600), -1);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Open(path, GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Reading a file name with a trailing slash fails the same way as writing it.
    EXPECT_EQ(Open(dir / "file/", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The file keeps its bytes, and OPEN_ALWAYS did not create "new".
    EXPECT_EQ(dir.Read("file"), "bytes");
    EXPECT_NE(access((dir / "new").c_str(), F_OK), 0);
}

// Another user's file at the name is neither written nor emptied, whoever may write to it (root
// may write to any file).
TEST(OwnFiles, AnotherUsersFileIsNeverWritten) {
    // Only root can hand the file to nobody with chown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the file";
    TempDir dir;
    dir.Write("foreign", "nobody's bytes");
    // Mode 0666 lets anyone write, so the refusal rests on the owner, not on permissions.
    ASSERT_EQ(chmod((dir / "foreign").c_str(), 0666), 0);
    ASSERT_EQ(chown((dir / "foreign").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string path = dir / "foreign";
    for (OwnFile how : {OwnFile::Keep, OwnFile::Empty}) {
        EXPECT_EQ(OpenOwnFile(path.c_str(), O_WRONLY, how, 0600), -1);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    for (DWORD disposition : kWriteDispositions) {
        EXPECT_EQ(Open(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE) << disposition;
        // CREATE_NEW reports ERROR_FILE_EXISTS since the name is taken; every other disposition
        // reports ERROR_ACCESS_DENIED.
        EXPECT_EQ(GetLastError(), disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED) << disposition;
    }
    EXPECT_EQ(dir.Read("foreign"), "nobody's bytes");
    struct stat st {};
    // Owner and mode are unchanged, so no call took the file over or changed its permissions on
    // the way.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // IsOwnFileEntry rejects the name as well.
    EXPECT_FALSE(IsOwnFileEntry(path.c_str()));
}

// A folder is safe from other users when no level of it that exists can be changed by anyone but
// the running user and root: another user's folder or link, or a folder group or others may write
// without the sticky bit, anywhere on the way, is not; a sticky folder such as /tmp is, on the way,
// but not as the folder itself.
TEST(OwnFolders, AFolderNoOtherUserCanChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave folders owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the folders";
    TempDir dir;
    // Each folder is made 0700, then set to its exact mode with chmod, which the umask does not
    // reduce; foreign folders are then given to nobody.
    auto folder = [&](const std::string& name, mode_t mode, bool foreign) {
        const std::string path = dir / name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << name;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << name;
        if (foreign) {
            EXPECT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << name;
        }
    };
    folder("ok", 0700, false);
    folder("ok/sub", 0755, false);
    folder("group", 0770, false);
    // A group another account has as its primary group is not the user's alone.
    ASSERT_EQ(chown((dir / "group").c_str(), static_cast<uid_t>(-1), nobody->pw_gid), 0);
    // 0703 gives others write and search without the sticky bit.
    folder("others", 0703, false);
    folder("sticky", 01777, false);
    folder("sticky/mine", 0700, false);
    folder("foreign", 0755, false);
    // foreign/mine is made before foreign is given to nobody, so it is the user's own folder
    // inside another user's.
    folder("foreign/mine", 0700, false);
    folder("foreign-private", 0700, true);
    ASSERT_EQ(chown((dir / "foreign").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    dir.Write("ok/file", "x");
    ASSERT_EQ(symlink((dir / "ok").c_str(), (dir / "mylink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "group").c_str(), (dir / "link-to-group").c_str()), 0);
    ASSERT_EQ(symlink((dir / "ok").c_str(), (dir / "sticky/theirs").c_str()), 0);
    // The link in the sticky folder leads to the accepted ok folder but belongs to nobody.
    ASSERT_EQ(lchown((dir / "sticky/theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Each path is checked together with the reason the function gives; a non-null why is a phrase
    // that reason must contain. ok\\sub\\new\\levels passes with backslashes and levels not yet
    // made. link-to-group is judged by the folder it leads to, and sticky/theirs fails though it
    // leads to ok.
    const struct {
        std::string path;
        const char* why;  // nullptr: safe
    } cases[] = {
        {dir.path(), nullptr},
        {dir / "ok", nullptr},
        {dir / "ok/sub/", nullptr},
        {dir / "ok\\sub\\new\\levels", nullptr},
        {dir / "sticky", "may be written by other users"},  // fine above the program's files, never as their folder
        {dir / "sticky/mine", nullptr},
        {dir / "sticky/new", nullptr},
        {dir / "mylink", nullptr},
        {dir / "mylink/sub", nullptr},
        {dir / "group", "may be changed by other users"},
        {dir / "group/new", "may be changed by other users"},
        {dir / "others", "may be changed by other users"},
        {dir / "link-to-group", "may be changed by other users"},
        {dir / "foreign", "belongs to another user"},
        {dir / "foreign/mine", "belongs to another user"},
        {dir / "foreign/new", "belongs to another user"},
        {dir / "foreign-private", "belongs to another user"},
        {dir / "sticky/theirs", "is a link of another user's"},
        {dir / "sticky/theirs/sub", "is a link of another user's"},
        {dir / "ok/file/below", nullptr},  // made nowhere: that fails where it is tried
        {"relative/folder", "is not a full folder"},
    };
    for (const auto& c : cases) {
        std::string why;
        // The result is compared as true or false, and the reason is printed whenever the check
        // disagrees.
        EXPECT_EQ(IsFolderSafeFromOthers(c.path.c_str(), &why) != FALSE, c.why == nullptr) << c.path << ": " << why;
        if (c.why) {
            // A refused path must name the expected reason, not merely fail.
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        }
    }
}
