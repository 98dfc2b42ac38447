/*
 * CFileEx extends CFile with attaching and detaching a raw handle, an open that creates a missing
 * file, an open positioned for appending, and access to the file's size and times. The path
 * overloads open a local CFileEx (read-only and shared for queries, writable for setting times),
 * call the handle-based member on it, and let its destructor close it when the function returns.
 * Close and Detach leave INVALID_HANDLE_VALUE in m_hFile as the closed state that Attach checks
 * for.
 */
#include "foundation/fileex.h"

#include "platform/winerror.h"

// m_hFile is reset on both paths. After a Close that throws, the object still counts as closed, so
// Attach can take a new handle and nothing tries to close the old one again.
void CFileEx::Close() {
    try {
        CFile::Close();
    } catch (...) {
        m_hFile = INVALID_HANDLE_VALUE;
        throw;
    }
    m_hFile = INVALID_HANDLE_VALUE;
}

// Refuses while a file is open, so an owned handle is not silently dropped. An attached handle is
// not closed when the object is destroyed; the caller keeps ownership.
BOOL CFileEx::Attach(HANDLE file) {
    if (IsOpen()) return FALSE;
    m_hFile = file;
    m_bCloseOnDelete = FALSE;
    return TRUE;
}

// Forgets the handle without closing it, and returns FALSE when nothing is open.
BOOL CFileEx::Detach() {
    if (!IsOpen()) return FALSE;
    m_hFile = INVALID_HANDLE_VALUE;
    m_bCloseOnDelete = FALSE;
    return TRUE;
}

BOOL CFileEx::OpenOrCreate(LPCSTR path, UINT openFlags, CFileException* error) {
    if (Open(path, openFlags, error)) return TRUE;
    // The file may have appeared since the first attempt: the retry creates it only when it is
    // still missing, and never empties one that is there.
    return Open(path, openFlags | modeCreate | modeNoTruncate, error);
}

// The OS error code is copied out before the exception is deleted. Abort then closes without
// throwing, and SetLastError restores the code Abort may have changed, so the caller's
// GetLastError describes the failed seek.
BOOL CFileEx::OpenForAppend(LPCSTR path, UINT openFlags) {
    if (!OpenOrCreate(path, openFlags, nullptr)) return FALSE;
    try {
        Seek(0, end);
    } catch (CFileException* e) {
        DWORD code = static_cast<DWORD>(e->m_lOsError);
        e->Delete();
        Abort();
        SetLastError(code);
        return FALSE;
    }
    return TRUE;
}

// Either output pointer may be null when that half is not wanted. The size is split into high and
// low 32-bit words.
BOOL CFileEx::GetFileSize(DWORD* high, DWORD* low) {
    DWORD highWord = 0;
    DWORD lowWord = ::GetFileSize(m_hFile, &highWord);
    // All ones is a valid low word of a large file; the cleared last error tells it apart.
    if (lowWord == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
    if (high) *high = highWord;
    if (low) *low = lowWord;
    return TRUE;
}

BOOL CFileEx::GetFileSize(LPCSTR path, DWORD* high, DWORD* low) {
    CFileEx file;
    // Opened read-only with shareDenyNone, so the query succeeds even while another process has
    // the file open for writing.
    if (!file.Open(path, modeRead | shareDenyNone)) return FALSE;
    return file.GetFileSize(high, low);
}

BOOL CFileEx::GetFileTime(FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    // A null pointer leaves that time unreported.
    return ::GetFileTime(m_hFile, creation, lastAccess, lastWrite);
}

BOOL CFileEx::GetFileTime(LPCSTR path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    CFileEx file;
    if (!file.Open(path, modeRead | shareDenyNone)) return FALSE;
    return file.GetFileTime(creation, lastAccess, lastWrite);
}

BOOL CFileEx::SetFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    // A null pointer leaves that time unchanged on the file.
    return ::SetFileTime(m_hFile, creation, lastAccess, lastWrite);
}

BOOL CFileEx::SetFileTime(LPCSTR path, const FILETIME* creation, const FILETIME* lastAccess,
                          const FILETIME* lastWrite) {
    CFileEx file;
    // Setting times requires write access, so this open fails on a read-only file or one locked by
    // another process.
    if (!file.Open(path, modeWrite)) return FALSE;
    return file.SetFileTime(creation, lastAccess, lastWrite);
}
