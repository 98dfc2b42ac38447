/*
 * Exercises the Windows-style CFile class on files in a temporary folder. It covers opening with
 * mode flags, reading, writing, seeking and truncating. When Open fails, it fills a
 * caller-supplied CFileException and leaves the handle null. The opening constructor and the other
 * operations throw a heap CFileException pointer instead, which the catcher releases with Delete.
 * A CFile closes on destruction only the handles it opened itself. The static OsErrorToException
 * maps OS error codes to causes.
 */
#include "platform/cfile.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

TEST(CFile, OpenWriteReadSeek) {
    TempDir dir;
    std::string path = dir / "f.bin";
    CFile f;
    CFileException e;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary, &e));
    // The path is returned as given, the name drops the folder, and the title also drops the
    // extension.
    EXPECT_EQ(f.GetFilePath(), path.c_str());
    EXPECT_EQ(f.GetFileName(), "f.bin");
    EXPECT_EQ(f.GetFileTitle(), "f");
    f.Write("0123456789", 10);
    EXPECT_EQ(f.GetLength(), 10u);
    EXPECT_EQ(f.GetPosition(), 10u);
    f.SeekToBegin();
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // On the 10-byte file, -2 from the end lands at 8, so a 4-byte read then gets only the 2 bytes
    // left.
    EXPECT_EQ(f.Seek(-2, CFile::end), 8u);
    EXPECT_EQ(f.Read(buf, 4), 2u);
    EXPECT_EQ(f.SeekToEnd(), 10u);
    // SetLength shrinks the file on disk; after Close, the handle member goes back to hFileNull.
    f.SetLength(3);
    EXPECT_EQ(f.GetLength(), 3u);
    f.Flush();
    f.Close();
    EXPECT_EQ(f.m_hFile, CFile::hFileNull);
    EXPECT_EQ(dir.Read("f.bin"), "012");

    // modeNoTruncate keeps the content; plain modeCreate empties it.
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    f.Close();
    EXPECT_EQ(dir.Read("f.bin"), "012");
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Close();
    EXPECT_EQ(dir.Read("f.bin"), "");
}

TEST(CFile, OpenFailuresFillTheException) {
    TempDir dir;
    dir.Write("locked", "x");
    CFile holder;
    // This holder keeps the file open with shareExclusive, so the third case hits a sharing
    // violation even when it asks for shareDenyNone.
    ASSERT_TRUE(holder.Open((dir / "locked").c_str(), CFile::modeRead | CFile::shareExclusive));
    struct {
        std::string path;
        UINT flags;
        int cause;
        LONG os;
    } cases[] = {
        {dir / "missing", CFile::modeRead, CFileException::fileNotFound, 2},
        {dir / "no/dir/f", CFile::modeCreate | CFile::modeWrite, CFileException::badPath, 3},
        {dir / "locked", CFile::modeRead | CFile::shareDenyNone, CFileException::sharingViolation, 32},
        {dir.path(), CFile::modeRead, CFileException::accessDenied, 5},
    };
    for (auto& c : cases) {
        CFile f;
        CFileException e;
        // Each failing Open must record the cause, the raw OS code and the file name, and must
        // leave the CFile unopened.
        EXPECT_FALSE(f.Open(c.path.c_str(), c.flags, &e)) << c.path;
        EXPECT_EQ(e.m_cause, c.cause) << c.path;
        EXPECT_EQ(e.m_lOsError, c.os) << c.path;
        EXPECT_EQ(e.m_strFileName, c.path.c_str());
        EXPECT_EQ(f.m_hFile, CFile::hFileNull);
    }
    // The constructor form throws what Open would have reported.
    try {
        CFile f((dir / "missing").c_str(), CFile::modeRead);
        ADD_FAILURE() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        e->Delete();
    }
}

TEST(CFile, FailingOperationsThrow) {
    TempDir dir;
    dir.Write("r", "abc");
    CFile f;
    ASSERT_TRUE(f.Open((dir / "r").c_str(), CFile::modeRead | CFile::shareDenyNone));
    try {
        // The file is open for reading only, so writing throws accessDenied with OS code 5.
        f.Write("x", 1);
        ADD_FAILURE() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::accessDenied);
        EXPECT_EQ(e->m_lOsError, 5);
        e->Delete();
    }
    try {
        // Seeking to 10 bytes before the start throws badSeek.
        f.Seek(-10, CFile::begin);
        ADD_FAILURE() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::badSeek);
        e->Delete();
    }
    // Abort closes without throwing and may be repeated; Close on the closed file is then a no-op.
    f.Abort();
    f.Abort();  // twice is harmless
    f.Close();  // closing a closed file does nothing
}

TEST(CFile, CloseOnDeleteOnlyForOwnOpens) {
    TempDir dir;
    dir.Write("h", "x");
    HANDLE h = CreateFileA((dir / "h").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    { CFile attached(h); }
    DWORD size = GetFileSize(h, nullptr);
    EXPECT_EQ(size, 1u);  // still open
    EXPECT_TRUE(CloseHandle(h));
    HANDLE opened;
    {
        CFile f;
        ASSERT_TRUE(f.Open((dir / "h").c_str(), CFile::modeRead));
        opened = f.m_hFile;
    }
    // The handle Open created was closed by the destructor, so closing it again fails.
    EXPECT_FALSE(CloseHandle(opened));
}

TEST(CFileException, OsErrorMapping) {
    struct {
        LONG os;
        int cause;
    } cases[] = {{0, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {16, 7}, {25, 9}, {31, 10},
                 {32, 11}, {33, 12}, {112, 13}, {38, 14}, {80, 5}, {9999, 1}};
    // Each row pairs an OS code with the expected cause: 0 maps to 0, 80 shares cause 5 with code
    // 5, and an unlisted code such as 9999 falls back to cause 1.
    for (auto& c : cases) EXPECT_EQ(CFileException::OsErrorToException(c.os), c.cause) << c.os;
}
