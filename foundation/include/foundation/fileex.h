// CFileEx: CFile with opening that falls back to creating, appending, taking and giving up
// handles, sizes and times, and a Close that always leaves the object without a handle.
#pragma once

#include "platform/cfile.h"

class CFileEx : public CFile {
public:
    CFileEx() = default;
    ~CFileEx() override = default;

    // Closes as CFile does (throwing when that fails), and holds no handle afterwards either way.
    void Close() override;

    // Takes a handle this object will not close on destruction (Close does close it); FALSE when
    // a handle is already held.
    BOOL Attach(HANDLE file);
    // Forgets the handle without closing it; FALSE when none is held.
    BOOL Detach();
    BOOL IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    BOOL IsEOF() const { return GetLength() == GetPosition(); }

    // Open; when that fails, Open again with modeCreate (never emptying a file that is there).
    BOOL OpenOrCreate(LPCSTR path, UINT openFlags, CFileException* error = nullptr);
    // As OpenOrCreate, then positioned at the end.
    BOOL OpenForAppend(LPCSTR path, UINT openFlags);

    // The outputs are written only on success.
    BOOL GetFileSize(DWORD* high, DWORD* low);
    static BOOL GetFileSize(LPCSTR path, DWORD* high, DWORD* low);
    BOOL GetFileTime(FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
    static BOOL GetFileTime(LPCSTR path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
    BOOL SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
    static BOOL SetFileTime(LPCSTR path, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite);
};
