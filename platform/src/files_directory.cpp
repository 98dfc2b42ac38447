/*
 * Windows file and folder calls (delete, move, make and remove folders, attributes) carried out
 * with POSIX calls on the path NativePath gives. Each failure becomes a Win32 error through Fail,
 * FailPath or SetPathError, and the call returns FALSE. Deleting and moving first ask
 * DeletionShared about the entry's status, so an entry held open without delete sharing stays put.
 * Folders are made through WalkFolder, which reaches the parent one level at a time by descriptor.
 * MakeDirectoryTree and IsFolderSafeFromOthers expose the walk's making and its check against
 * other users' changes.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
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
#include "others_rule.h"

using namespace platform_files;

BOOL DeleteFileA(LPCSTR path) {
    if (!ValidPath(path)) return FALSE;
    std::string native = NativePath(path);
    struct stat st;
    // lstat, not stat: a link is judged and removed itself, never its target.
    if (lstat(native.c_str(), &st) != 0) return FailPath(errno, native);
    // Windows refuses folders and read-only files here, and files opened without delete sharing.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) return Fail(ERROR_ACCESS_DENIED);
    if (!DeletionShared(st)) return Fail(ERROR_SHARING_VIOLATION);
    if (unlink(native.c_str()) != 0) return FailPath(errno, native);
    return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    return MoveFileExA(from, to, 0);
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (!ValidPath(from) || !ValidPath(to)) return FALSE;
    // Delayed moves are refused before either path is looked at.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
    std::string src = NativePath(from);
    std::string dst = NativePath(to);
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) return FailPath(errno, src);
    if (!DeletionShared(st)) return Fail(ERROR_SHARING_VIOLATION);
    struct stat target;
    bool targetExists = lstat(dst.c_str(), &target) == 0;
    // The same entry under both names (a hard link, or one path given twice) is no collision, so
    // it needs no replace flag.
    bool sameFile = targetExists && target.st_dev == st.st_dev && target.st_ino == st.st_ino;
    if (targetExists && !sameFile) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        // Replacing needs two non-folders and a target whose open handles allow deletion.
        if (S_ISDIR(target.st_mode) || S_ISDIR(st.st_mode) || !DeletionShared(target)) return Fail(ERROR_ACCESS_DENIED);
    }
    int rc;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        rc = rename(src.c_str(), dst.c_str());
    } else {
        // Without replacement the check above may be stale; the kernel decides atomically.
        rc = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
        // EINVAL or ENOSYS means RENAME_NOREPLACE is not available. For a non-folder, link then
        // unlink keeps the no-replace rule, because link fails with EEXIST on a taken name;
        // folders cannot be hard-linked and get no fallback.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !S_ISDIR(st.st_mode)) {
            rc = link(src.c_str(), dst.c_str());
            if (rc == 0) unlink(src.c_str());
        }
    }
    if (rc == 0) return TRUE;
    int err = errno;
    // Across file systems rename gives EXDEV. With MOVEFILE_COPY_ALLOWED a regular file is copied,
    // refusing an existing target unless replacing, and the source is deleted only after the copy
    // succeeds.
    if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
        if (!CopyFileA(from, to, (flags & MOVEFILE_REPLACE_EXISTING) ? FALSE : TRUE)) return FALSE;
        return DeleteFileA(from);
    }
    // ENOENT is classed against the destination: a missing destination folder gives
    // ERROR_PATH_NOT_FOUND, otherwise ERROR_FILE_NOT_FOUND.
    if (err == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    else SetPathError(err, err == ENOENT ? dst : src);
    return FALSE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    if (!ValidPath(path)) return FALSE;
    std::string native = NativePath(path);
    // Starts at 0777 for ModeForNewObject to set from the security attributes, which also says
    // whether the folder is owner-only.
    mode_t mode = 0777;
    bool ownerOnly = false;
    if (!ModeForNewObject(security, true, mode, &mode, &ownerOnly)) return FALSE;
    // SplitPath drops trailing slashes first, so "logs/" makes "logs" in ".".
    const platform_files::PathParts parts = SplitPath(native);
    // The root, ".", ".." and a folder's own entries are there already.
    if (parts.name.empty() || parts.name == "." || parts.name == "..") return Fail(ERROR_ALREADY_EXISTS);
    // The folder it is made in is reached by the walk, no link another user controls followed.
    const int dirFd = WalkFolder(parts.folder, FolderUse::Shared, MissingLevels::Fail, nullptr, nullptr);
    if (dirFd < 0) {
        // A level that is no folder is a way that does not lead anywhere, as Windows says it.
        if (GetLastError() == ERROR_DIRECTORY) SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // An owner-only folder gets its mode exactly; any other as the umask cuts it.
    bool again = false;
    // One try only: a name swapped after the making (again set) is reported with the
    // ERROR_ALREADY_EXISTS that MakeFolderAt sets, and is not retried.
    const int fd = MakeFolderAt(dirFd, parts.name.c_str(), native, mode, ownerOnly, nullptr, &again);
    const DWORD code = GetLastError();
    close(dirFd);
    if (fd < 0) return Fail(code);
    close(fd);
    return TRUE;
}

// Every missing level is made at 0700, and no level is checked against other users; on failure
// `failed` gets the level this thread's walk refused last.
BOOL MakeDirectoryTree(const char* path, std::string* failed) {
    if (!ValidPath(path)) return FALSE;
    int fd = WalkFolder(NativePath(path), FolderUse::Shared, MissingLevels::Make, nullptr, nullptr);
    if (fd < 0) {
        if (failed) *failed = LastRefusedLevel();
        return FALSE;
    }
    close(fd);
    return TRUE;
}

// Builds a stat with only owner, group and mode, the rest zero, so the walk's rule can judge
// values not read from disk; it returns the reason, or null.
const char* FolderOthersCouldChange(uid_t owner, gid_t group, mode_t mode) {
    struct stat st {};
    st.st_uid = owner;
    st.st_gid = group;
    st.st_mode = mode;
    return FolderChangeableByOthers(st);
}

BOOL IsFolderSafeFromOthers(const char* path, std::string* why) {
    bool absent = false;
    // An Own walk checks every level against other users and the last for others' write bits, with
    // `why` naming any refusal; a missing level or a non-folder in the way sets absent instead.
    int fd = WalkFolder(NativePath(path), FolderUse::Own, MissingLevels::Fail, why, &absent);
    if (fd >= 0) close(fd);
    // A level not there yet is the caller's to make, through a walk that holds it to the rule.
    return fd >= 0 || absent;
}

BOOL RemoveDirectoryA(LPCSTR path) {
    if (!ValidPath(path)) return FALSE;
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat st;
    // The slashes were cut first because with them lstat would follow a link: "l/" names the
    // folder behind link l.
    if (lstat(native.c_str(), &st) != 0) return FailPath(errno, native);
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder is removed itself, never what it points at.
        struct stat target;
        // stat follows the link: a dangling link, or one to a non-folder, is ERROR_DIRECTORY.
        if (stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
        if (unlink(native.c_str()) != 0) return FailPath(errno, native);
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (rmdir(native.c_str()) != 0) {
        // POSIX lets rmdir report a non-empty folder as either EEXIST or ENOTEMPTY.
        return Fail(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : PathError(errno, native));
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (!ValidPath(path)) return FALSE;
    if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
    std::string native = NativePath(path);
    EntryInfo entry;
    int err = 0;
    if (!StatEntry(native, SplitPath(native).name, &entry, &err)) return FailPath(err, native);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = entry.attributes;
    data->ftCreationTime = entry.creation;
    data->ftLastAccessTime = entry.access;
    data->ftLastWriteTime = entry.write;
    // The 64-bit size is split in two: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(entry.size);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    if (!ValidPath(path)) return FALSE;
    std::string native = NativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return FailPath(errno, native);
    mode_t mode = st.st_mode & 07777;
    // Only the read-only attribute acts. Setting it clears every write bit (0664 to 0444);
    // clearing it adds only the owner's (0444 to 0644); other attributes are ignored.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (chmod(native.c_str(), mode) != 0) return FailPath(errno, native);
    return TRUE;
}
