/*
 * Implements the Windows file calls over POSIX descriptors. CreateFileA turns access bits into
 * wants and picks open flags. Opens that write, empty or create go through the own-file helpers,
 * the rest open directly. RegisterOpened then checks the share table, fixes the modes of a new
 * owner-only file, empties the file when the disposition asks and registers a FileObject handle.
 * Reads, writes, seeks, sizes and times look the handle up and act on its descriptor. The
 * FileObject's destructor removes the share entry and closes the descriptor, first deleting the
 * file when asked. CopyFileA is built from these same calls.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/cstring.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "files_internal.h"
#include "namedpipe_client.h"

namespace platform_files {

// ---------------------------------------------------------------------------------------------
// Paths and errors

bool ValidPath(LPCSTR path) {
    if (path && *path) return true;
    // A null path is an invalid parameter; an empty one is a path not found.
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
}

FILETIME ToFileTime(const struct timespec& ts) {
    return U64ToFileTime(UnixSecondsToFileTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec)));
}

// A null or zero FILETIME means leave that time unchanged, as in SetFileTime.
bool IsZero(const FILETIME* ft) {
    return !ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0);
}

struct timespec ToTimespec(const FILETIME* ft) {
    struct timespec ts;
    if (IsZero(ft)) {
        ts.tv_sec = 0;
        // UTIME_OMIT tells futimens and utimensat to keep that time as it is.
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    ULONGLONG v = FileTimeToU64(*ft);
    // Ticks are 100 ns units since the Unix epoch. Division truncates toward zero, so a negative
    // remainder is carried down. A tick count of -1 gives sec -1 and 999999900 ns, 100 ns before
    // the epoch.
    int64_t ticks = static_cast<int64_t>(v) - static_cast<int64_t>(kFileTimeUnixEpoch);
    int64_t sec = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --sec;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

// Attributes of an entry from its own (lstat) and, for a link, its target's (stat) status.
DWORD AttributesOf(const std::string& name, const struct stat& own, const struct stat* target) {
    DWORD attrs = 0;
    const struct stat& st = target ? *target : own;
    // The reparse bit comes from the entry itself; directory, archive and read-only come from the
    // link's target where there is one.
    if (S_ISLNK(own.st_mode)) attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.st_mode)) attrs |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
    // Dot-names are hidden except "." (length 1) and "..".
    if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL is reported only when no other bit applies.
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

// Status of a path as the find and attribute calls report it: a link's target where there is
// one, flagged as a reparse point.
bool StatEntry(const std::string& native, const std::string& name, EntryInfo* info, int* err) {
    struct stat own;
    if (lstat(native.c_str(), &own) != 0) {
        *err = errno;
        return false;
    }
    struct stat target;
    const struct stat* followed = nullptr;
    // A dangling link fails stat, so its own status is used and it still carries the reparse bit.
    if (S_ISLNK(own.st_mode) && stat(native.c_str(), &target) == 0) followed = &target;
    const struct stat& st = followed ? *followed : own;
    info->attributes = AttributesOf(name, own, followed);
    info->write = ToFileTime(st.st_mtim);
    info->access = ToFileTime(st.st_atim);
    // No birth time is read, so creation is the earlier of modification and status-change time.
    info->creation = FileTimeToU64(info->write) < FileTimeToU64(ToFileTime(st.st_ctim)) ? info->write
                                                                                         : ToFileTime(st.st_ctim);
    // Directories, and links whose target could not be followed, report size 0.
    info->size = S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Open files

static_assert(FILE_SHARE_READ == kWantRead && FILE_SHARE_WRITE == kWantWrite && FILE_SHARE_DELETE == kWantDelete,
              "a share mode is the wants it lets other opens have");

// GENERIC_READ | FILE_APPEND_DATA gives read and write, and FILE_FLAG_DELETE_ON_CLOSE adds delete
// even without DELETE access.
DWORD WantedAccess(DWORD access, DWORD flags) {
    DWORD want = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) want |= kWantRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) want |= kWantWrite;
    if ((access & (DELETE | GENERIC_ALL)) || (flags & FILE_FLAG_DELETE_ON_CLOSE)) want |= kWantDelete;
    return want;
}

// Owns one descriptor together with its share-table slot. A path-only object, opened with O_PATH,
// refuses reads and writes.
class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string path, DWORD want, bool pathOnly, bool deleteOnClose,
               ShareSlot share)
        : m_fd(fd), m_path(std::move(path)), m_want(want), m_pathOnly(pathOnly),
          m_deleteOnClose(deleteOnClose), m_share(share) {}

    ~FileObject() override {
        // The file is unlinked before its share entry goes and its descriptor closes.
        if (m_deleteOnClose) unlink(m_path.c_str());
        RemoveShare(m_share);
        close(m_fd);
    }

    // Loops until the request is filled or end of file, retrying EINTR; a short count at end of
    // file still succeeds.
    BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
        if (done) *done = 0;
        if (!(m_want & kWantRead) || m_pathOnly) return Fail(ERROR_ACCESS_DENIED);
        if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
        char* p = static_cast<char*>(buffer);
        DWORD total = 0;
        // With an OVERLAPPED, pread works at the given offset and leaves the file position alone;
        // -1 means read at the current position.
        off_t offset = overlapped ? OffsetOf(*overlapped) : -1;
        while (total < size) {
            ssize_t n = offset >= 0 ? pread(m_fd, p + total, size - total, offset + total)
                                    : read(m_fd, p + total, size - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Fail(Win32FromErrno(errno));
            }
            if (n == 0) break;
            total += static_cast<DWORD>(n);
        }
        if (done) *done = total;
        return TRUE;
    }

    BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
        if (done) *done = 0;
        if (!(m_want & kWantWrite) || m_pathOnly) return Fail(ERROR_ACCESS_DENIED);
        if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
        const char* p = static_cast<const char*>(buffer);
        DWORD total = 0;
        off_t offset = overlapped ? OffsetOf(*overlapped) : -1;
        // Loops until every byte is written, retrying EINTR; on an error done reports the bytes
        // already written.
        while (total < size) {
            ssize_t n = offset >= 0 ? pwrite(m_fd, p + total, size - total, offset + total)
                                    : write(m_fd, p + total, size - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (done) *done = total;
                return Fail(Win32FromErrno(errno));
            }
            total += static_cast<DWORD>(n);
        }
        if (done) *done = total;
        return TRUE;
    }

    BOOL Flush() override {
        if (!(m_want & kWantWrite)) return Fail(ERROR_ACCESS_DENIED);
        // EINVAL, which fsync gives for descriptors that cannot be synced, counts as success.
        if (fsync(m_fd) != 0 && errno != EINVAL) return Fail(Win32FromErrno(errno));
        return TRUE;
    }

    int fd() const { return m_fd; }
    bool pathOnly() const { return m_pathOnly; }
    bool canWrite() const { return (m_want & kWantWrite) && !m_pathOnly; }
    const std::string& path() const { return m_path; }

private:
    static off_t OffsetOf(const OVERLAPPED& o) {
        // The offset is the high part shifted up by 32 bits plus the low part: OffsetHigh 1 and
        // Offset 16 give 4294967312.
        return static_cast<off_t>((static_cast<uint64_t>(o.OffsetHigh) << 32) | o.Offset);
    }

    int m_fd;
    std::string m_path;
    DWORD m_want;
    bool m_pathOnly;
    bool m_deleteOnClose;
    ShareSlot m_share;
};

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
    return LookupHandleAs<FileObject>(h);
}

// Opens for the disposition; `existed` tells whether the file was there before.
int OpenForDisposition(const std::string& native, int accessFlags, DWORD disposition, mode_t mode, bool* existed) {
    // For OPEN_ALWAYS and CREATE_ALWAYS, a missing file is created exclusively. If another process
    // creates it between the two opens, the loop opens it as existing. After 100 such rounds it
    // gives up with EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (disposition == CREATE_NEW) {
            *existed = false;
            return open(native.c_str(), accessFlags | O_CREAT | O_EXCL, mode);
        }
        int fd = open(native.c_str(), accessFlags);
        // Ends on success, on any error but a missing file, or for the dispositions that must not
        // create.
        if (fd >= 0 || errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            *existed = fd >= 0;
            return fd;
        }
        fd = open(native.c_str(), accessFlags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) {
            *existed = false;
            return fd;
        }
        // Created by someone else in between: open it as an existing file.
    }
    errno = EEXIST;
    return -1;
}


// Registers an opened descriptor as a file handle: the share check, the exact modes of a new
// file and the emptying that the disposition asks for.
HANDLE RegisterOpened(int fd, const std::string& native, DWORD want, bool pathOnly, DWORD shareMode,
                      DWORD disposition, DWORD flagsAndAttributes, bool existed, bool ownerOnly, mode_t mode);

}  // namespace platform_files

using namespace platform_files;

bool IsOwnFileEntry(const char* path) {
    struct stat st;
    // lstat keeps a link from being followed; the entry counts as the program's own when
    // OwnFileRefusal finds nothing to refuse.
    return path && *path && lstat(NativePath(path).c_str(), &st) == 0 && OwnFileRefusal(st) == ERROR_SUCCESS;
}

int OpenOwnFile(const char* path, int access, OwnFile how, mode_t mode, bool* existed) {
    bool there = false;
    if (existed) *existed = false;
    if (!ValidPath(path)) return -1;
    // The own-file open may create, exclusively only for OwnFile::New, and EmptiedOwnFile then
    // applies how from whether the file was there; existed is set only on success.
    int fd = OpenOwnNative(NativePath(path), OwnAccessFlags(access), true, how == OwnFile::New, mode, &there);
    fd = EmptiedOwnFile(fd, there, how);
    if (fd >= 0 && existed) *existed = there;
    return fd;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!ValidPath(path)) return INVALID_HANDLE_VALUE;
    // Named-pipe paths are handed off before the disposition is checked.
    if (IsNamedPipePath(path)) return OpenNamedPipeClient(path, access);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string native = NativePath(path);
    DWORD want = WantedAccess(access, flagsAndAttributes);
    // Emptying a file requires write access.
    if (disposition == TRUNCATE_EXISTING && !(want & kWantWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    struct stat before;
    bool isDirectory = stat(native.c_str(), &before) == 0 && S_ISDIR(before.st_mode);
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, and CREATE_NEW on one reports that
    // the file exists.
    if (isDirectory && (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW)) {
        SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    int accessFlags = O_CLOEXEC;
    bool pathOnly = false;
    DWORD dataAccess = want & (kWantRead | kWantWrite);
    // A directory is opened read-only with O_DIRECTORY whatever the wants; no data access at all
    // also gives O_RDONLY.
    if (isDirectory) accessFlags |= O_RDONLY | O_DIRECTORY;
    else if (dataAccess == (kWantRead | kWantWrite)) accessFlags |= O_RDWR;
    else if (dataAccess == kWantWrite) accessFlags |= O_WRONLY;
    else accessFlags |= O_RDONLY;
    // Asking only for FILE_APPEND_DATA sets O_APPEND, so each write lands at the end.
    bool appendOnly = (access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
    if (appendOnly) accessFlags |= O_APPEND;
    mode_t mode = 0666;
    bool ownerOnly = false;
    // The mode starts from 0666 and is derived from the security attributes, which also decide
    // ownerOnly; a false return ends the open.
    if (!ModeForNewObject(security, false, mode, &mode, &ownerOnly)) return INVALID_HANDLE_VALUE;
    // The read-only attribute strips every write bit, so 0666 becomes 0444.
    if (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) mode &= ~0222;

    bool existed = false;
    // A file that may be written, emptied or made is a file of the program's own: its folder is
    // reached by the walk, and the file opened in the folder held.
    const bool own = (want & kWantWrite) || disposition != OPEN_EXISTING;
    if (own && !isDirectory) {
        // CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS may create; only CREATE_NEW requires the file
        // to be new.
        const bool create = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
        int fd = OpenOwnNative(native, accessFlags, create, disposition == CREATE_NEW, mode, &existed);
        if (fd < 0) return INVALID_HANDLE_VALUE;
        return RegisterOpened(fd, native, want, false, shareMode, disposition, flagsAndAttributes, existed,
                              ownerOnly, mode);
    }
    // Read-only opens of existing entries, and opens of directories, take the direct route.
    int fd = OpenForDisposition(native, accessFlags, disposition, mode, &existed);
    if (fd < 0 && errno == EACCES && dataAccess == 0) {
        // Opened for its attributes only: no read permission is needed for that.
        fd = OpenForDisposition(native, O_PATH | O_CLOEXEC, OPEN_EXISTING, mode, &existed);
        // The object is then path-only, so it can be queried but not read or written.
        pathOnly = fd >= 0;
    }
    if (fd < 0) {
        // EEXIST comes from CREATE_NEW finding a file; other errors are mapped together with the
        // path.
        if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS);
        else SetPathError(errno, native);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterOpened(fd, native, want, pathOnly, shareMode, disposition, flagsAndAttributes, existed, ownerOnly,
                          mode);
}

namespace platform_files {

HANDLE RegisterOpened(int fd, const std::string& native, DWORD want, bool pathOnly, DWORD shareMode,
                      DWORD disposition, DWORD flagsAndAttributes, bool existed, bool ownerOnly, mode_t mode) {
    // The key comes from fstat's device and inode, so two paths to one file share a table entry.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        SetLastError(Win32FromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    ShareSlot share;
    if (!AddShare(FileKey(st.st_dev, st.st_ino), ShareEntry{want, shareMode}, &share)) {
        // A refused open just closes its descriptor; nothing has been emptied or changed.
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // The umask could take owner bits away from a descriptor's modes; nothing may add any.
    if (!existed && ownerOnly && fchmod(fd, mode) != 0) {
        int err = errno;
        RemoveShare(share);
        close(fd);
        // The file was created by this call, since existed is false, so it is removed again.
        unlink(native.c_str());
        SetLastError(Win32FromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    // From here the FileObject's destructor owns the descriptor and share slot, so a later failure
    // cleans up when file goes out of scope.
    auto file = std::make_shared<FileObject>(fd, native, want, pathOnly,
                                             (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0, share);
    // Emptying waits until the share check has passed, so a refused open loses nothing.
    bool truncate = existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    // Only regular files are emptied.
    if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        SetLastError(Win32FromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = RegisterHandle(std::move(file));
    // CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with ERROR_ALREADY_EXISTS; every
    // other success clears the last error.
    bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace platform_files

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    // Any kernel object may be read, not only a FileObject.
    auto object = LookupHandle(file);
    if (!object) {
        if (read) *read = 0;
        return FALSE;
    }
    return object->Read(buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
    auto object = LookupHandle(file);
    if (!object) {
        if (written) *written = 0;
        return FALSE;
    }
    return object->Write(buffer, toWrite, written, overlapped);
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = LookupHandle(file);
    return object ? object->Flush() : FALSE;
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = FileFromHandle(file);
    if (!f) return FALSE;
    if (!f->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    // Cuts or extends the file to the current position.
    off_t pos = lseek(f->fd(), 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd(), pos) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
    auto f = FileFromHandle(file);
    if (!f) return FALSE;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
    off_t base = 0;
    // The current position comes from an lseek query and the end from fstat, so the move is done
    // as an absolute SEEK_SET to a checked target.
    if (whence == SEEK_CUR) base = lseek(f->fd(), 0, SEEK_CUR);
    if (whence == SEEK_END) {
        struct stat st;
        base = fstat(f->fd(), &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    LONGLONG target = static_cast<LONGLONG>(base) + distance.QuadPart;
    // Base 10 with distance -11 gives -1 and is refused; a positive distance that wraps the sum is
    // refused the same way.
    if (target < 0 || (distance.QuadPart > 0 && target < base)) return Fail(ERROR_NEGATIVE_SEEK);
    off_t pos = lseek(f->fd(), static_cast<off_t>(target), SEEK_SET);
    if (pos < 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    if (newPosition) newPosition->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    LARGE_INTEGER move;
    // With distanceHigh the two halves form one 64-bit value, so high 0 and low -1 give
    // 4294967295; without it the low part is sign-extended, so -1 moves back one byte.
    move.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                         static_cast<DWORD>(distance))
                                 : distance;
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(file, move, &pos, method)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = pos.u.HighPart;
    // A low part of all ones is a valid position; the cleared last error tells it apart.
    SetLastError(NO_ERROR);
    return pos.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    auto f = FileFromHandle(file);
    if (!f) return FALSE;
    struct stat st;
    if (fstat(f->fd(), &st) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    // Anything but a regular file reports size 0.
    if (size) size->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
    // As in SetFilePointer, the cleared error tells a real low part equal to INVALID_FILE_SIZE
    // from a failure.
    SetLastError(NO_ERROR);
    return size.u.LowPart;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    auto f = FileFromHandle(file);
    if (!f) return FALSE;
    struct stat st;
    if (fstat(f->fd(), &st) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    FILETIME write = ToFileTime(st.st_mtim);
    FILETIME change = ToFileTime(st.st_ctim);
    // Creation is the earlier of modification and status-change time, matching StatEntry.
    if (creation) *creation = FileTimeToU64(write) < FileTimeToU64(change) ? write : change;
    if (lastAccess) *lastAccess = ToFileTime(st.st_atim);
    if (lastWrite) *lastWrite = write;
    return TRUE;
}

// The creation time cannot be set and is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    auto f = FileFromHandle(file);
    if (!f) return FALSE;
    // Path-only objects are changed through their stored path instead of their descriptor.
    if (!f->pathOnly()) return SetFileTimesOfDescriptor(f->fd(), lastAccess, lastWrite);
    struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    // Flags 0 makes utimensat follow a link at the path.
    if (utimensat(AT_FDCWD, f->path().c_str(), times, 0) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL SetFileTimesOfDescriptor(int fd, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    struct timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
    if (futimens(fd, times) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!ValidPath(from) || !ValidPath(to)) return FALSE;
    // The source is opened sharing everything, so the copy works beside other opens of it.
    HANDLE in = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    auto source = FileFromHandle(in);
    struct stat st;
    fstat(source->fd(), &st);
    struct stat target;
    std::string dst = NativePath(to);
    if (stat(dst.c_str(), &target) == 0) {
        // Existence is refused with failIfExists; otherwise a destination that is the source
        // itself by device and inode is a sharing violation.
        DWORD code = failIfExists ? ERROR_FILE_EXISTS
                     : (target.st_dev == st.st_dev && target.st_ino == st.st_ino) ? ERROR_SHARING_VIOLATION
                                                                                  : ERROR_SUCCESS;
        if (code != ERROR_SUCCESS) {
            CloseHandle(in);
            return Fail(code);
        }
    }
    // Share mode 0 keeps any other open in this process off the destination during the copy.
    HANDLE out = CreateFileA(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        CloseHandle(in);
        return Fail(code);
    }
    std::vector<char> buffer(65536);
    BOOL ok = TRUE;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            ok = FALSE;
            break;
        }
        // A read of 0 bytes marks end of file.
        if (got == 0) break;
        if (!WriteFile(out, buffer.data(), got, &put, nullptr)) {
            ok = FALSE;
            break;
        }
    }
    // The error is taken before the CloseHandle calls can overwrite it.
    DWORD code = GetLastError();
    if (ok) {
        auto dest = FileFromHandle(out);
        // The permission bits, setuid, setgid and sticky included, and the access and modification
        // times are carried over.
        fchmod(dest->fd(), st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(dest->fd(), times);
    }
    CloseHandle(out);
    CloseHandle(in);
    if (!ok) {
        // A failed copy removes the partial destination and restores the saved error.
        unlink(dst.c_str());
        SetLastError(code);
    }
    return ok;
}
