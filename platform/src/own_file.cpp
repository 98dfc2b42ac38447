#include "own_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/winerror.h"
#include "folder_walk.h"

namespace platform_files {

// Another user's file could be read by that user, and a second name of a file is a way into it
// that some other folder holds.
DWORD OwnFileRefusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return ERROR_STOPPED_ON_SYMLINK;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

namespace {

OwnFileOpenHook g_ownFileOpenHook = nullptr;

// A failed step on an opened descriptor: closed, with errno's failure as the last error.
int CloseOnFailure(int fd) {
    const int err = errno;
    close(fd);
    SetLastError(Win32FromErrno(err));
    errno = err;
    return -1;
}

int RefuseOwnFile(DWORD code, int fd) {
    if (fd >= 0) close(fd);
    SetLastError(code);
    errno = code == ERROR_FILE_EXISTS ? EEXIST : EPERM;
    return -1;
}

// The opened file is checked again, on the descriptor: the entry looked at before may have been
// swapped meanwhile. Opened without blocking, so that a pipe put there cannot hold the caller.
int CheckedOwnFile(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return CloseOnFailure(fd);
    if (DWORD refusal = OwnFileRefusal(st)) return RefuseOwnFile(refusal, fd);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CloseOnFailure(fd);
    return fd;
}

int FailOwnFileOpen(int err, const std::string& native) {
    // A link swapped in after the look (ELOOP), or a pipe without a reader (ENXIO).
    if (err == ELOOP) return RefuseOwnFile(ERROR_STOPPED_ON_SYMLINK, -1);
    if (err == ENXIO || err == EISDIR) return RefuseOwnFile(ERROR_ACCESS_DENIED, -1);
    if (err == EEXIST) return RefuseOwnFile(ERROR_FILE_EXISTS, -1);
    SetPathError(err, native);
    errno = err;
    return -1;
}

}  // namespace

// What is there is looked at before it is opened at all: a device is never opened, nor a pipe.
int OpenOwnAt(int dirFd, const char* name, const std::string& native, int accessFlags, bool create, bool exclusive,
              mode_t mode, bool* existed) {
    const int flags = accessFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (exclusive) return RefuseOwnFile(ERROR_FILE_EXISTS, -1);
            if (DWORD refusal = OwnFileRefusal(st)) return RefuseOwnFile(refusal, -1);
            if (g_ownFileOpenHook) g_ownFileOpenHook(dirFd, name);
            int fd = openat(dirFd, name, flags);
            if (fd < 0 && errno == ENOENT && create) continue;  // removed meanwhile
            if (fd < 0) return FailOwnFileOpen(errno, native);
            *existed = true;
            return CheckedOwnFile(fd);
        }
        if (errno != ENOENT || !create) return FailOwnFileOpen(errno, native);
        if (g_ownFileOpenHook) g_ownFileOpenHook(dirFd, name);
        // O_EXCL never follows a link, not even a dangling one.
        int fd = openat(dirFd, name, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            *existed = false;
            return CheckedOwnFile(fd);
        }
        if (errno != EEXIST || exclusive) return FailOwnFileOpen(errno, native);
        // Made by someone else in between: looked at as an existing entry.
    }
    return RefuseOwnFile(ERROR_FILE_EXISTS, -1);
}

// A path's folder is reached as a shared folder is (no link another user controls followed on
// the way), and the file is opened in it.
int OpenOwnNative(const std::string& native, int accessFlags, bool create, bool exclusive, mode_t mode, bool* existed) {
    const PathParts parts = SplitPath(native);
    const std::string& name = parts.name;
    if (name.empty() || name == "." || name == "..") return RefuseOwnFile(ERROR_ACCESS_DENIED, -1);
    int dirFd = WalkFolder(parts.folder, FolderUse::Shared, MissingLevels::Fail, nullptr, nullptr);
    if (dirFd < 0) {
        const DWORD code = GetLastError();
        errno = code == ERROR_PATH_NOT_FOUND ? ENOENT : EPERM;
        return -1;
    }
    int fd = -1;
    if (parts.slashEnded) {
        // A name ending in a slash names a folder: refused as the kernel refuses it, a file there
        // as no folder, a folder or a new name as no file.
        struct stat st;
        const int err = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                            ? (errno == ENOENT && create ? EISDIR : errno)
                            : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
        FailOwnFileOpen(err, native);
    } else {
        fd = OpenOwnAt(dirFd, name.c_str(), native, accessFlags, create, exclusive, mode, existed);
    }
    const int err = errno;
    const DWORD code = GetLastError();
    close(dirFd);
    errno = err;
    SetLastError(code);
    return fd;
}

int EmptiedOwnFile(int fd, bool there, OwnFile how) {
    // Emptied only once it is known to be the user's own file.
    if (fd >= 0 && there && how == OwnFile::Empty && ftruncate(fd, 0) != 0) return CloseOnFailure(fd);
    return fd;
}

int OwnAccessFlags(int access) {
    int accessFlags = access & (O_WRONLY | O_RDWR | O_APPEND);
    if (!(accessFlags & O_RDWR)) accessFlags |= O_WRONLY;
    return accessFlags;
}

}  // namespace platform_files

void SetOwnFileOpenHook(OwnFileOpenHook hook) { platform_files::g_ownFileOpenHook = hook; }
