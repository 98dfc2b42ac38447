/*
 * Tests CFileEx, which adds OpenOrCreate and OpenForAppend to CFile, along with handle attach and
 * detach and size and time helpers. Both open helpers call the virtual Open, and after a first
 * failure that reports file-not-found they call it again. RacingFile overrides Open to write
 * content before that first failure, which shows the second attempt opens the file rather than
 * emptying it. Each test works inside its own TempDir.
 */
#include "foundation/fileex.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

TEST(CFileEx, OpenOrCreateKeepsExistingContent) {
    TempDir dir;
    std::string path = dir / "f";
    CFileEx f;
    CFileException e;
    ASSERT_TRUE(f.OpenOrCreate(path.c_str(), CFile::modeReadWrite, &e));
    // A file the call has just created is empty, so it starts at end of file.
    EXPECT_TRUE(f.IsEOF());  // new and empty
    f.Write("abc", 3);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    // Reopening an existing file keeps its 3 bytes rather than truncating it.
    ASSERT_TRUE(f.OpenOrCreate(path.c_str(), CFile::modeReadWrite, &e));
    EXPECT_EQ(f.GetLength(), 3u);
    f.Close();
    EXPECT_EQ(dir.Read("f"), "abc");
}

namespace {
// Another process creates the file between the first attempt and the retry.
class RacingFile : public CFileEx {
public:
    RacingFile(const TempDir& dir, const char* name) : m_dir(dir), m_name(name) {}
    // The first call writes "precious" into the file and reports file-not-found; every later call
    // goes to CFileEx::Open.
    BOOL Open(LPCSTR path, UINT flags, CFileException* error = nullptr) override {
        if (m_calls++ == 0) {
            m_dir.Write(m_name, "precious");
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        return CFileEx::Open(path, flags, error);
    }

private:
    // Held by reference, so the TempDir must outlive the object.
    const TempDir& m_dir;
    const char* m_name;
    int m_calls = 0;
};
}  // namespace

TEST(CFileEx, RetryNeverEmptiesAFileThatAppearedMeanwhile) {
    TempDir dir;
    RacingFile f(dir, "raced");
    ASSERT_TRUE(f.OpenOrCreate((dir / "raced").c_str(), CFile::modeReadWrite));
    // 8 is the length of "precious", so the retry kept what had appeared.
    EXPECT_EQ(f.GetLength(), 8u);
    f.Close();
    EXPECT_EQ(dir.Read("raced"), "precious");

    RacingFile g(dir, "raced2");
    // The append helper also keeps the planted text and writes after it.
    ASSERT_TRUE(g.OpenForAppend((dir / "raced2").c_str(), CFile::modeWrite));
    g.Write("!", 1);
    g.Close();
    EXPECT_EQ(dir.Read("raced2"), "precious!");
}

// With a missing directory both attempts fail, and the error code and exception cause are those of
// the second attempt.
TEST(CFileEx, OpenFailureLeavesTheSecondAttemptsError) {
    TempDir dir;
    CFileEx f;
    CFileException e;
    EXPECT_FALSE(f.OpenOrCreate((dir / "no/such/file").c_str(), CFile::modeWrite, &e));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(e.m_cause, CFileException::badPath);
    EXPECT_FALSE(f.OpenForAppend((dir / "no/such/file").c_str(), CFile::modeWrite));
    EXPECT_FALSE(f.IsOpen());
}

TEST(CFileEx, OpenForAppendWritesAfterTheContent) {
    TempDir dir;
    dir.Write("log", "one\n");
    std::string path = dir / "log";
    CFileEx f;
    ASSERT_TRUE(f.OpenForAppend(path.c_str(), CFile::modeWrite));
    f.Write("two\n", 4);
    f.Close();
    EXPECT_EQ(dir.Read("log"), "one\ntwo\n");
    // A name that does not exist yet is created, and the append starts at offset 0.
    ASSERT_TRUE(f.OpenForAppend((dir / "fresh").c_str(), CFile::modeWrite));
    f.Write("x", 1);
    f.Close();
    EXPECT_EQ(dir.Read("fresh"), "x");
}

TEST(CFileEx, AttachAndDetach) {
    TempDir dir;
    dir.Write("a", "A");
    dir.Write("b", "B");
    CFileEx f;
    // With no handle open, Detach returns FALSE.
    EXPECT_FALSE(f.Detach());
    ASSERT_TRUE(f.Open((dir / "a").c_str(), CFile::modeRead | CFile::shareDenyNone));
    HANDLE other = CreateFileA((dir / "b").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // While a handle is open, Attach refuses and keeps the old one, as the next read shows.
    EXPECT_FALSE(f.Attach(other));
    char c = 0;
    f.Read(&c, 1);
    EXPECT_EQ(c, 'A');  // still the old handle
    HANDLE mine = f.m_hFile;
    // After Detach the object no longer owns the handle, so the caller must close it.
    EXPECT_TRUE(f.Detach());
    EXPECT_FALSE(f.IsOpen());
    DWORD n = 0;
    SetFilePointer(mine, 0, nullptr, FILE_BEGIN);
    EXPECT_TRUE(ReadFile(mine, &c, 1, &n, nullptr));  // the new owner can use it
    EXPECT_TRUE(CloseHandle(mine));

    // An attached handle survives the object, unless the object closes it.
    { CFileEx g; EXPECT_TRUE(g.Attach(other)); }
    EXPECT_NE(GetFileSize(other, nullptr), INVALID_FILE_SIZE);
    CFileEx g;
    ASSERT_TRUE(g.Attach(other));
    g.Close();
    EXPECT_FALSE(g.IsOpen());
    EXPECT_FALSE(CloseHandle(other));
}

TEST(CFileEx, SizesAndTimes) {
    TempDir dir;
    dir.Write("s", std::string(300, 'x'));
    std::string path = dir / "s";
    DWORD high = 7, low = 7;
    // The static form splits the size into high and low words and leaves both untouched on
    // failure.
    ASSERT_TRUE(CFileEx::GetFileSize(path.c_str(), &high, &low));
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 300u);
    high = low = 7;
    EXPECT_FALSE(CFileEx::GetFileSize((dir / "missing").c_str(), &high, &low));
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(low, 7u);
    // A failure of the member form is a failure, whatever the high word looks like.
    CFileEx closed;
    EXPECT_FALSE(closed.GetFileSize(&high, &low));
    EXPECT_EQ(low, 7u);

    // The null pointers skip the creation and access times, so only the write time is set and read
    // back.
    FILETIME write = {0x12345670u, 0x01D00000u};
    ASSERT_TRUE(CFileEx::SetFileTime(path.c_str(), nullptr, nullptr, &write));
    FILETIME got;
    ASSERT_TRUE(CFileEx::GetFileTime(path.c_str(), nullptr, nullptr, &got));
    EXPECT_EQ(got.dwLowDateTime, write.dwLowDateTime);
    EXPECT_EQ(got.dwHighDateTime, write.dwHighDateTime);
    EXPECT_FALSE(CFileEx::GetFileTime((dir / "missing").c_str(), nullptr, nullptr, &got));
    EXPECT_FALSE(CFileEx::SetFileTime((dir / "missing").c_str(), nullptr, nullptr, &write));
}
