/*
 * Holds one open folder descriptor with a path kept for messages, and acts on the folder's direct
 * entries through the *at calls against that descriptor, so lookups stay in the folder that was
 * opened even if its path changes later. A folder is reached by Walk from a path or from another
 * open folder, or by Open or MakeFolder from a parent. Open, MakeFolder and the path Walk close
 * what the object held before they try; moves hand the descriptor over and leave the source
 * closed. Entry names are checked to be one plain component before any call, and failures go out
 * through SetLastError, with errno mapped to Win32 codes. The free functions at the end read a
 * steering file or a bounded regular file by path.
 */
#include "platform/opened_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/winerror.h"
#include "file_shares.h"
#include "folder_walk.h"
#include "own_file.h"

namespace {

// Returning FALSE lets callers write return FailErrno(errno) in one step.
BOOL FailErrno(int err) {
    SetLastError(Win32FromErrno(err));
    return FALSE;
}

// One entry of a folder: anything that would make the *at calls look elsewhere is refused.
bool EntryName(const char* name) {
    // Empty names, ".", ".." and any name holding a slash or backslash are refused: "a.b" passes,
    // while "a/b" and "..\x" do not.
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        std::strpbrk(name, "/\\")) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// A descriptor below zero means the folder is closed, for example after Close or a failed Walk,
// and the call fails without touching the system.
bool Opened(int fd) {
    if (fd >= 0) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

COpenedFolder::Entry EntryOf(const struct stat& st) {
    COpenedFolder::Entry entry;
    // Kind::Link can only come from a stat taken with AT_SYMLINK_NOFOLLOW; an fstat of an open
    // descriptor never yields it.
    entry.kind = S_ISREG(st.st_mode)   ? COpenedFolder::Kind::File
                 : S_ISDIR(st.st_mode) ? COpenedFolder::Kind::Folder
                 : S_ISLNK(st.st_mode) ? COpenedFolder::Kind::Link
                                       : COpenedFolder::Kind::Other;
    // The effective uid is compared, so an entry owned by root counts as not the user's here.
    entry.ownedByUser = st.st_uid == geteuid();
    // Device and inode together identify the entry: two entries with the same pair are the same
    // file.
    entry.identity.device = static_cast<unsigned long long>(st.st_dev);
    entry.identity.inode = static_cast<unsigned long long>(st.st_ino);
    return entry;
}

// The path of `relative` taken from the folder `base`, for messages.
std::string PathOfRelative(const std::string& base, std::string relative) {
    while (relative.size() > 1 && relative.back() == '/') relative.pop_back();
    // Trailing slashes are trimmed first, keeping a lone "/": "sub//" becomes "sub", and "." or
    // "./" names the base itself.
    if (relative == ".") return base;
    // A base of "/" gets no double slash: "/" with "etc" gives "/etc", and "/home/u" with "etc"
    // gives "/home/u/etc".
    return base == "/" ? "/" + relative : base + "/" + relative;
}

// A folder opened without following a link in its place. A link there fails with ELOOP or
// ENOTDIR, which say nothing a caller can act on: it is told that the name is no folder.
int OpenFolderAt(int dirFd, const char* name) {
    // O_CLOEXEC keeps the descriptor from passing into a program started with exec.
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) SetLastError(errno == ELOOP || errno == ENOTDIR ? ERROR_DIRECTORY : Win32FromErrno(errno));
    return fd;
}

}  // namespace

COpenedFolder::~COpenedFolder() { Close(); }

// The moved-from object ends with -1 and an empty path, so its destructor closes nothing.
COpenedFolder::COpenedFolder(COpenedFolder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
    other.m_path.clear();
}

COpenedFolder& COpenedFolder::operator=(COpenedFolder&& other) noexcept {
    // A self-move is skipped, because Close would discard the descriptor that was about to be
    // taken over.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
        other.m_path.clear();
    }
    return *this;
}

void COpenedFolder::Close() {
    if (m_fd >= 0) close(m_fd);
    // Resetting to -1 makes a second Close do nothing.
    m_fd = -1;
    m_path.clear();
}

BOOL COpenedFolder::Walk(const char* path, FolderUse use, MissingLevels missing, std::string* why) {
    // Closing before any check means a failed Walk leaves the object closed, not holding its old
    // folder.
    Close();
    if (!path || !*path) {
        if (why) *why = "no folder was named";
        return platform_files::Fail(ERROR_PATH_NOT_FOUND);
    }
    std::string native = NativePath(path);
    m_fd = platform_files::WalkFolder(native, use, missing, why, nullptr);
    if (m_fd < 0) return FALSE;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // Trailing slashes are dropped before storing so that PathOf adds exactly one: "/tmp/x/" is
    // kept as "/tmp/x", and "/" stays "/".
    m_path = std::move(native);
    return TRUE;
}

BOOL COpenedFolder::Walk(const COpenedFolder& from, const char* path, FolderUse use, int& links,
                         const std::string& given, std::string* why) {
    // `from` must be another, open folder, since the walk reads its descriptor and path.
    if (this == &from || !Opened(from.m_fd)) return FALSE;
    if (!path || !*path) {
        if (why) *why = "no folder was named";
        return platform_files::Fail(ERROR_PATH_NOT_FOUND);
    }
    const platform_files::HeldStart held{from.m_fd, from.m_path};
    // The budget is built from `links` and `given`, and its used count is written back to `links`
    // even when the walk fails, so a caller's count carries across chained walks.
    platform_files::LinkBudget budget{links, given};
    const std::string relative = path;
    // Unlike the path Walk, the choice for missing levels is fixed to MissingLevels::Fail.
    const int fd = platform_files::WalkFolderFrom(&held, relative, use, MissingLevels::Fail, why, nullptr, budget);
    links = budget.used;
    if (fd < 0) return FALSE;
    // The old folder is closed only after the walk succeeds, so on failure this object keeps what
    // it held.
    Close();
    m_fd = fd;
    // An absolute path is kept as given; otherwise it is joined to from's path: "/data" with
    // "a/b/" gives "/data/a/b".
    m_path = relative[0] == '/' ? relative : PathOfRelative(from.m_path, relative);
    return TRUE;
}

std::string COpenedFolder::PathOf(const char* name) const {
    // A path ending in "/" gets no second slash: "/" and "x" give "/x"; an empty path gives the
    // bare name.
    if (m_path.empty() || m_path.back() == '/') return m_path + name;
    return m_path + "/" + name;
}

BOOL COpenedFolder::Open(const COpenedFolder& parent, const char* name) {
    // Closed first, so a failure leaves this object closed with an empty path.
    Close();
    if (!Opened(parent.m_fd) || !EntryName(name)) return FALSE;
    m_fd = OpenFolderAt(parent.m_fd, name);
    if (m_fd >= 0) m_path = parent.PathOf(name);
    return m_fd >= 0;
}

BOOL COpenedFolder::Status(Entry& entry) const {
    if (!Opened(m_fd)) return FALSE;
    struct stat st;
    // fstat describes the folder through its descriptor, so the kind here is never Link.
    if (fstat(m_fd, &st) != 0) return FailErrno(errno);
    entry = EntryOf(st);
    return TRUE;
}

BOOL COpenedFolder::Status(const char* name, Entry& entry) const {
    if (!Opened(m_fd) || !EntryName(name)) return FALSE;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW reports a link in the name's place as Kind::Link rather than as its
    // target.
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
    entry = EntryOf(st);
    return TRUE;
}

BOOL COpenedFolder::Names(std::vector<std::string>& names) const {
    names.clear();
    if (!Opened(m_fd)) return FALSE;
    // The listing takes a descriptor of its own: closing it must leave this one open.
    int listFd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return FailErrno(errno);
    // On success the DIR owns listFd and closedir below closes it; only when fdopendir fails is it
    // closed by hand.
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        const int err = errno;
        close(listFd);
        return FailErrno(err);
    }
    // readdir returns NULL both at the end and on error, so errno is cleared before each call and
    // only a nonzero errno after the loop counts as an error.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int err = errno;
    closedir(dir);
    if (err != 0) {
        // A read error drops the partial list: the caller gets every name or none.
        names.clear();
        return FailErrno(err);
    }
    return TRUE;
}

BOOL COpenedFolder::ReadFile(const char* name, size_t limit, std::string& content) const {
    content.clear();
    if (!Opened(m_fd) || !EntryName(name)) return FALSE;
    // O_NOFOLLOW refuses a link in the name's place.
    int fd = openat(m_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailErrno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return FailErrno(err);
    }
    // Opened without blocking, so that a pipe in the file's place cannot hold the caller.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        // A folder, device or pipe under the name is refused with ERROR_ACCESS_DENIED.
        return platform_files::Fail(ERROR_ACCESS_DENIED);
    }
    if (platform_files::ReadBoundedOpened(fd, PathOf(name), limit, content, nullptr)) return TRUE;
    // The bound is the caller's: a file past it is more data than asked for.
    if (GetLastError() == ERROR_FILE_TOO_LARGE) SetLastError(ERROR_MORE_DATA);
    return FALSE;
}

BOOL COpenedFolder::WriteNewFile(const char* name, const std::string& content) {
    if (!Opened(m_fd) || !EntryName(name)) return FALSE;
    bool existed = false;
    int fd = platform_files::OpenOwnAt(m_fd, name, PathOf(name), O_WRONLY, true, true, 0600, &existed);
    if (fd < 0) return FALSE;
    size_t written = 0;
    int err = 0;
    // The mode asked for is cut by the umask only, never widened: fchmod makes it exact.
    if (fchmod(fd, 0600) != 0) err = errno;
    // Short writes are looped: if 10 of 25 bytes are written, the next call gets the remaining 15;
    // EINTR retries without moving forward.
    while (err == 0 && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else written += static_cast<size_t>(n);
    }
    // A close error is reported only when nothing failed before, so the first cause is kept.
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return TRUE;
    // On any failure the name is unlinked so that a half-written file is not left behind; the
    // unlink's own result is ignored.
    unlinkat(m_fd, name, 0);
    return FailErrno(err);
}

int COpenedFolder::OpenOwnFile(const char* name, int access, OwnFile how, mode_t mode, bool* existed) const {
    bool there = false;
    // Reset before any check, so a failing call never reports true.
    if (existed) *existed = false;
    if (!Opened(m_fd) || !EntryName(name)) return -1;
    int fd = platform_files::OpenOwnAt(m_fd, name, PathOf(name), platform_files::OwnAccessFlags(access), true,
                                       how == OwnFile::New, mode, &there);
    // The descriptor, even -1, goes through EmptiedOwnFile together with whether the file was
    // there and with `how`, and its result is what gets returned.
    fd = platform_files::EmptiedOwnFile(fd, there, how);
    if (fd >= 0 && existed) *existed = there;
    return fd;
}

bool COpenedFolder::IsOwnFile(const char* name) const {
    // A plain query: a closed folder or a bad name gives false without setting the last error.
    if (m_fd < 0 || !name || !*name || std::strpbrk(name, "/\\")) return false;
    struct stat st;
    return fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && platform_files::OwnFileRefusal(st) == ERROR_SUCCESS;
}

BOOL COpenedFolder::Rename(const char* from, const char* to, bool replace) {
    if (!Opened(m_fd) || !EntryName(from) || !EntryName(to)) return FALSE;
    struct stat st;
    if (fstatat(m_fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
    // An entry that DeletionShared rejects is not moved, failing with ERROR_SHARING_VIOLATION.
    if (!platform_files::DeletionShared(st)) return platform_files::Fail(ERROR_SHARING_VIOLATION);
    struct stat target;
    if (fstatat(m_fd, to, &target, AT_SYMLINK_NOFOLLOW) == 0) {
        // Two names of one file, same device and inode, pass this check; with replace, renameat
        // then succeeds without changing anything, as POSIX rename does.
        const bool same = target.st_dev == st.st_dev && target.st_ino == st.st_ino;
        if (!same && !replace) return platform_files::Fail(ERROR_ALREADY_EXISTS);
        // Replacing refuses a folder on either side and a target that DeletionShared rejects.
        if (!same && (S_ISDIR(target.st_mode) || S_ISDIR(st.st_mode) || !platform_files::DeletionShared(target)))
            return platform_files::Fail(ERROR_ACCESS_DENIED);
    }
    // Without replacement the look above may be stale: the kernel decides.
    const int rc = replace ? renameat(m_fd, from, m_fd, to) : renameat2(m_fd, from, m_fd, to, RENAME_NOREPLACE);
    if (rc == 0) return TRUE;
    return errno == EEXIST ? platform_files::Fail(ERROR_ALREADY_EXISTS) : FailErrno(errno);
}

BOOL COpenedFolder::MakeFolder(const char* name, COpenedFolder& made) {
    // made is closed first, so it holds nothing if the call fails.
    made.Close();
    if (!Opened(m_fd) || !EntryName(name)) return FALSE;
    const std::string path = PathOf(name);
    // A folder made and swapped for something else before its open is made again, once the name
    // is free; a name taken fails the call.
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool again = false;
        const int fd = platform_files::MakeFolderAt(m_fd, name, path, 0700, true, nullptr, &again);
        if (fd >= 0) {
            made.m_fd = fd;
            made.m_path = path;
            return TRUE;
        }
        // Only a failure that MakeFolderAt marks with `again` is retried; any other failure
        // returns at once.
        if (!again) return FALSE;
    }
    // After 100 attempts that all asked for a retry, the call gives up with ERROR_ALREADY_EXISTS.
    return platform_files::Fail(ERROR_ALREADY_EXISTS);
}

BOOL COpenedFolder::ReadSteeringFile(const char* name, size_t limit, SteeringOwner owner, std::string& content,
                                     std::string* why) const {
    content.clear();
    if (!Opened(m_fd) || !EntryName(name)) return FALSE;
    // The descriptor and path are passed on; the checks on who may own the file belong to
    // ReadSteeringIn.
    return platform_files::ReadSteeringIn(m_fd, m_path, name, limit, owner, content, why);
}

BOOL COpenedFolder::RemoveFile(const char* name) {
    if (!Opened(m_fd) || !EntryName(name)) return FALSE;
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
    // Folders are refused here; RemoveFolder removes them after checking them against an open
    // descriptor.
    if (S_ISDIR(st.st_mode)) return platform_files::Fail(ERROR_ACCESS_DENIED);
    if (!platform_files::DeletionShared(st)) return platform_files::Fail(ERROR_SHARING_VIOLATION);
    // A link is removed itself, not its target, matching the unfollowed stat above.
    if (unlinkat(m_fd, name, 0) != 0) return FailErrno(errno);
    return TRUE;
}

BOOL COpenedFolder::RemoveFolder(const char* name, const COpenedFolder& opened) {
    if (!Opened(m_fd) || !Opened(opened.m_fd) || !EntryName(name)) return FALSE;
    struct stat there, held;
    if (fstatat(m_fd, name, &there, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
    if (fstat(opened.m_fd, &held) != 0) return FailErrno(errno);
    // The name must still be the very folder `opened` holds; if it is not a folder or is a
    // different one, ERROR_FILE_NOT_FOUND is returned and nothing is removed.
    if (!S_ISDIR(there.st_mode) || there.st_dev != held.st_dev || there.st_ino != held.st_ino)
        return platform_files::Fail(ERROR_FILE_NOT_FOUND);
    if (unlinkat(m_fd, name, AT_REMOVEDIR) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? platform_files::Fail(ERROR_DIR_NOT_EMPTY) : FailErrno(errno);
    return TRUE;
}
BOOL ReadSteeringFile(const char* path, size_t limit, SteeringOwner owner, std::string& content, std::string* why) {
    content.clear();
    if (!path || !*path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string file;
    const int fd = platform_files::OpenSteeringFile(NativePath(path), owner, true, why, &file);
    // A negative descriptor returns FALSE at once; otherwise the file name that OpenSteeringFile
    // gave is used for the read's messages.
    return fd >= 0 && platform_files::ReadBoundedOpened(fd, file, limit, content, why);
}


BOOL ReadBoundedFile(const char* path, size_t limit, std::string& content, std::string* why) {
    content.clear();
    if (!path || !*path) {
        if (why) *why = "no file was named";
        return platform_files::Fail(ERROR_FILE_NOT_FOUND);
    }
    const std::string native = NativePath(path);
    // The reason is prefixed with the quoted path, for example "'/tmp/a' is not a regular file".
    auto refuse = [&](const std::string& reason, DWORD code) {
        if (why) *why = "'" + native + "' " + reason;
        return platform_files::Fail(code);
    };
    struct stat st;
    // Opening a device may act on it, and a pipe would hold the reader: looked at first.
    if (stat(native.c_str(), &st) != 0) return refuse(std::strerror(errno), platform_files::PathError(errno, native));
    if (!S_ISREG(st.st_mode)) return refuse("is not a regular file", ERROR_ACCESS_DENIED);
    // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOCTTY keeps a terminal from becoming
    // the controlling terminal.
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(std::strerror(errno), platform_files::PathError(errno, native));
    // Swapped for something else between the look and the open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse("is not a regular file", ERROR_ACCESS_DENIED);
    }
    return platform_files::ReadBoundedOpened(fd, native, limit, content, why);
}
