/*
 * Wraps a file handle from the layer's Windows file calls in an object that reports failure by
 * throwing a heap-allocated CFileException pointer. Open turns the mode flags into CreateFileA
 * access, sharing and disposition; Read, Write, Seek and the size calls pass straight to the
 * handle and turn a failed call into an exception, its cause chosen by OsErrorToException. The
 * object closes the handle on destruction only when Open set m_bCloseOnDelete, never for a handle
 * given to the constructor. Close throws when closing fails; Abort and the destructor drop that
 * error.
 */
#include "platform/cfile.h"

#include "platform/crt.h"
#include "platform/winerror.h"

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

// Windows error codes grouped into causes; any code not listed, a negative one included, gives
// genericException.
int CFileException::OsErrorToException(LONG osError) {
    switch (static_cast<DWORD>(osError)) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_INVALID_ACCESS: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_CANNOT_MAKE:
    case ERROR_NO_MORE_FILES: return directoryFull;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_NOT_READY:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
    }
}

void CFileException::ThrowOsError(LONG osError, LPCSTR fileName) {
    Throw(OsErrorToException(osError), osError, fileName);
}

// The exception is made with new and thrown as a pointer; m_bAutoDelete marks it for deletion by
// whoever catches it.
void CFileException::Throw(int cause, LONG osError, LPCSTR fileName) {
    auto* e = new CFileException(cause, osError, fileName);
    e->m_bAutoDelete = TRUE;
    throw e;
}

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE), m_bCloseOnDelete(FALSE) {}

// The handle stays the caller's: m_bCloseOnDelete is FALSE, so the destructor leaves it open.
CFile::CFile(HANDLE file) : m_hFile(file), m_bCloseOnDelete(FALSE) {}

// Fails by throwing instead of returning: the cause and code Open put into `error` are thrown
// again with the name.
CFile::CFile(LPCSTR fileName, UINT openFlags) : CFile() {
    CFileException error;
    if (!Open(fileName, openFlags, &error)) CFileException::Throw(error.m_cause, error.m_lOsError, fileName);
}

CFile::~CFile() {
    // A destructor must not throw: a failing close is dropped here.
    if (m_hFile != INVALID_HANDLE_VALUE && m_bCloseOnDelete) CFile::Abort();
}

BOOL CFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        // Opening over an open file would leak its handle.
        SetLastError(ERROR_INVALID_PARAMETER);
        if (error) *error = CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, fileName);
        return FALSE;
    }
    DWORD access = 0;
    // The two low bits choose the access; the one value none of the three modes matches fails like
    // an open over an open file.
    switch (openFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        if (error) *error = CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, fileName);
        return FALSE;
    }
    DWORD share = 0;
    // Any share value other than the three listed, exclusive among them, shares nothing.
    switch (openFlags & 0x70) {
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;
    }
    DWORD disposition = OPEN_EXISTING;
    // modeCreate alone empties an existing file (CREATE_ALWAYS); with modeNoTruncate it opens the
    // file as it is or makes it (OPEN_ALWAYS); without modeCreate the file must already exist.
    if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (openFlags & osWriteThrough) flags |= FILE_FLAG_WRITE_THROUGH;
    if (openFlags & osRandomAccess) flags |= FILE_FLAG_RANDOM_ACCESS;
    if (openFlags & osSequentialScan) flags |= FILE_FLAG_SEQUENTIAL_SCAN;

    HANDLE h = CreateFileA(fileName, access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (error) *error = CFileException(CFileException::OsErrorToException(static_cast<LONG>(code)),
                                           static_cast<LONG>(code), fileName);
        // Set again so that the caller sees the CreateFileA code once the exception record has
        // been built.
        SetLastError(code);
        return FALSE;
    }
    m_hFile = h;
    m_bCloseOnDelete = TRUE;
    m_strFileName = fileName;
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
    // A zero count never reaches ReadFile; a short read, 0 at the end of the file included,
    // returns normally.
    if (count == 0) return 0;
    DWORD read = 0;
    if (!ReadFile(m_hFile, buffer, count, &read, nullptr))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return read;
}

void CFile::Write(const void* buffer, UINT count) {
    if (count == 0) return;
    DWORD written = 0;
    if (!WriteFile(m_hFile, buffer, count, &written, nullptr))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    // A partial write is reported as diskFull with -1 for the system code.
    if (written != count) CFileException::Throw(CFileException::diskFull, -1, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    LARGE_INTEGER move;
    move.QuadPart = offset;
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(m_hFile, move, &pos, from))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return static_cast<ULONGLONG>(pos.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::SetLength(ULONGLONG length) {
    // Moves to `length` and ends the file there, shortening or lengthening it; the position stays
    // at `length` afterwards.
    Seek(static_cast<LONGLONG>(length), begin);
    if (!SetEndOfFile(m_hFile)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER pos;
    // A move of zero from the current position reports the position without changing it.
    if (!SetFilePointerEx(m_hFile, zero, &pos, FILE_CURRENT))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return static_cast<ULONGLONG>(pos.QuadPart);
}

void CFile::Flush() {
    // A closed file has nothing to flush.
    if (m_hFile == INVALID_HANDLE_VALUE) return;
    if (!FlushFileBuffers(m_hFile)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
}

void CFile::Close() {
    BOOL ok = TRUE;
    DWORD code = ERROR_SUCCESS;
    if (m_hFile != INVALID_HANDLE_VALUE) {
        ok = CloseHandle(m_hFile);
        code = GetLastError();
    }
    // The name is copied before the state is cleared so the exception can still carry it; the
    // object is reset even when closing fails, so it can be opened again and the destructor never
    // closes twice.
    CString name = m_strFileName;
    m_hFile = INVALID_HANDLE_VALUE;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
    if (!ok) CFileException::ThrowOsError(static_cast<LONG>(code), name);
}

void CFile::Abort() {
    // The result of CloseHandle is ignored.
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
}

CString CFile::GetFileName() const {
    const std::string& path = m_strFileName.str();
    // Both separators end a folder: "C:\dir/a.txt" gives "a.txt", and a name with neither comes
    // back whole.
    size_t sep = path.find_last_of("\\/");
    return CString(sep == std::string::npos ? path : path.substr(sep + 1));
}

CString CFile::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    // dot > 0 keeps a name that only starts with a dot whole: ".profile" stays ".profile", while
    // "a.tar.gz" gives "a.tar".
    return dot > 0 ? name.Left(dot) : name;
}
