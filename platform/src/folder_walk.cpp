// Reaching a folder one level at a time, and reading the files that steer the program.
#include "folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/winerror.h"
#include "others_rule.h"

namespace platform_files {

namespace {

// As many links as the kernel follows for one path.
constexpr int kMaxLinks = 40;

std::deque<std::string> Parts(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The levels held so far, each with the path it was reached by (links resolved), top last.
class Levels {
public:
    ~Levels() { Clear(); }
    void Clear() {
        for (int fd : m_fds) close(fd);
        m_fds.clear();
        m_paths.clear();
    }
    void Push(int fd, std::string path) {
        m_fds.push_back(fd);
        m_paths.push_back(std::move(path));
    }
    void Pop() {
        close(m_fds.back());
        m_fds.pop_back();
        m_paths.pop_back();
    }
    size_t Size() const { return m_fds.size(); }
    int Top() const { return m_fds.back(); }
    const std::string& TopPath() const { return m_paths.back(); }
    // Takes the top's descriptor out of the stack.
    int Release() {
        int fd = m_fds.back();
        m_fds.pop_back();
        m_paths.pop_back();
        return fd;
    }

private:
    std::vector<int> m_fds;
    std::vector<std::string> m_paths;
};

// The level the last walk of this thread stopped at: the folder makers name it in their reports.
thread_local std::string t_refusedLevel;

int Refuse(std::string* why, const std::string& level, const std::string& reason, DWORD code) {
    t_refusedLevel = level;
    if (why) *why = "'" + level + "' " + reason;
    SetLastError(code);
    return -1;
}

const char* LinkRefusal(uid_t linkOwner, int folderFd) {
    if (!SafeOwner(linkOwner)) return "is a link of another user's";
    struct stat folder;
    if (fstat(folderFd, &folder) != 0) return "is a link in a folder that cannot be looked at";
    if (FolderChangeableByOthers(folder)) return "is a link in a folder another user can change";
    return nullptr;
}

// Why another user could change the level `st`, with how to mend it where the user can; empty when
// no one could.
std::string LevelRefusal(const struct stat& st, const std::string& level) {
    const char* reason = FolderChangeableByOthers(st);
    if (!reason) return std::string();
    if (!SafeOwner(st.st_uid)) return reason;
    return std::string(reason) + "; " + ChmodMend(WriteBitsOfOthers(st), level) + " mends it";
}

// Opens `start` ("/" or ".") as the first level; the root is held to the rule as any level is.
bool Start(Levels& levels, bool fromRoot, FolderUse use, std::string* why) {
    levels.Clear();
    int fd = open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Refuse(why, fromRoot ? "/" : ".", std::strerror(errno), Win32FromErrno(errno));
        return false;
    }
    levels.Push(fd, fromRoot ? "/" : ".");
    if (use == FolderUse::Shared) return true;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // A level that cannot be looked at is held to nothing: refused, as any such level is.
        Refuse(why, fromRoot ? "/" : ".", std::strerror(errno), Win32FromErrno(errno));
        return false;
    }
    const std::string reason = LevelRefusal(st, fromRoot ? "/" : ".");
    if (!reason.empty()) {
        Refuse(why, fromRoot ? "/" : ".", reason, ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

}  // namespace

const std::string& LastRefusedLevel() { return t_refusedLevel; }

namespace {

WalkOpenHook g_walkOpenHook = nullptr;

}  // namespace

namespace {

// Removes the empty folder `name` of `dirFd` when it is still a folder of the user's (the one `held`
// describes, when given): what a failed making leaves is taken away, nothing else.
void RemoveMade(int dirFd, const char* name, const struct stat* held) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
    if (held && (st.st_dev != held->st_dev || st.st_ino != held->st_ino)) return;
    unlinkat(dirFd, name, AT_REMOVEDIR);
}

}  // namespace

int MakeFolderAt(int dirFd, const char* name, const std::string& level, mode_t mode, bool exact, std::string* why,
                 bool* again) {
    *again = false;
    if (mkdirat(dirFd, name, exact ? 0700 : mode) != 0) {
        if (errno == EEXIST) return Refuse(why, level, "is there already", ERROR_ALREADY_EXISTS);
        return Refuse(why, level, std::string("cannot be made: ") + std::strerror(errno), Win32FromErrno(errno));
    }
    if (g_walkOpenHook) g_walkOpenHook(dirFd, name);
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // Swapped for something else, or taken away, after the making.
        if (err == ELOOP || err == ENOTDIR || err == ENOENT) {
            *again = true;
            return Refuse(why, level, "was changed while it was made", ERROR_ALREADY_EXISTS);
        }
        RemoveMade(dirFd, name, nullptr);
        return Refuse(why, level, std::strerror(err), Win32FromErrno(err));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        RemoveMade(dirFd, name, nullptr);
        return Refuse(why, level, std::strerror(err), Win32FromErrno(err));
    }
    // A folder someone else made in our name's place is no folder of ours, nor ours to remove.
    if (st.st_uid != geteuid()) {
        close(fd);
        return Refuse(why, level, "belongs to another user", ERROR_ACCESS_DENIED);
    }
    // Exactly the mode asked for, whatever the umask.
    if (exact && fchmod(fd, mode) != 0) {
        const int err = errno;
        close(fd);
        RemoveMade(dirFd, name, &st);
        return Refuse(why, level, std::strerror(err), Win32FromErrno(err));
    }
    return fd;
}

int WalkFolderFrom(const HeldStart* held, const std::string& native, FolderUse use, MissingLevels missing,
                   std::string* why, bool* absent, LinkBudget& budget) {
    if (absent) *absent = false;
    if (native.empty()) return Refuse(why, native, "is no folder", ERROR_PATH_NOT_FOUND);
    const bool fromRoot = native[0] == '/';
    if (!fromRoot && !held && use != FolderUse::Shared)
        return Refuse(why, native, "is not a full folder", ERROR_ACCESS_DENIED);
    Levels levels;
    if (!fromRoot && held) {
        // A relative path from a level already held (a link's target): from that level itself,
        // never from its path walked again.
        const int fd = fcntl(held->fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Refuse(why, held->path, std::strerror(errno), Win32FromErrno(errno));
        levels.Push(fd, held->path);
    } else if (!Start(levels, fromRoot, use, why)) {
        return -1;
    }
    std::deque<std::string> parts = Parts(native);
    int& links = budget.used;
    int retries = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (levels.Size() > 1) {
                levels.Pop();
            } else if (levels.TopPath() != "/") {
                // Above the first level held: the folder above it is held as any other level.
                const std::string above = levels.TopPath() == "." || levels.TopPath() == ".."
                                              ? levels.TopPath() + "/.."
                                              : SplitPath(levels.TopPath()).folder;
                int up = openat(levels.Top(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (up < 0) return Refuse(why, above, std::strerror(errno), Win32FromErrno(errno));
                levels.Clear();
                levels.Push(up, above);
                struct stat st;
                if (use != FolderUse::Shared) {
                    if (fstat(up, &st) != 0) return Refuse(why, above, std::strerror(errno), Win32FromErrno(errno));
                    const std::string reason = LevelRefusal(st, above);
                    if (!reason.empty()) return Refuse(why, above, reason, ERROR_ACCESS_DENIED);
                }
            }
            continue;
        }
        const std::string level = Joined(levels.TopPath(), part);
        struct stat st;
        if (fstatat(levels.Top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name longer than any the file system keeps is not there, nor can it be made.
            if (errno == ENAMETOOLONG && absent) {
                *absent = true;
                return -1;
            }
            if (errno != ENOENT) return Refuse(why, level, std::strerror(errno), Win32FromErrno(errno));
            if (missing == MissingLevels::Fail) {
                if (absent) {
                    *absent = true;
                    return -1;
                }
                return Refuse(why, level, "does not exist", ERROR_PATH_NOT_FOUND);
            }
            bool again = false;
            const mode_t mode = missing == MissingLevels::MakeReadable ? 0755 : 0700;
            const int fd = MakeFolderAt(levels.Top(), part.c_str(), level, mode, true, why, &again);
            if (fd < 0) {
                // Made by someone else meanwhile, or changed after the making: looked at as any
                // level that was there.
                if ((again || GetLastError() == ERROR_ALREADY_EXISTS) && ++retries < 100) {
                    parts.push_front(part);
                    continue;
                }
                return -1;
            }
            levels.Push(fd, level);
            if (fstat(fd, &st) != 0) return Refuse(why, level, std::strerror(errno), Win32FromErrno(errno));
            if (use != FolderUse::Shared) {
                const std::string reason = LevelRefusal(st, level);
                if (!reason.empty()) return Refuse(why, level, reason, ERROR_ACCESS_DENIED);
            }
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (const char* reason = LinkRefusal(st.st_uid, levels.Top()))
                return Refuse(why, level, reason, ERROR_ACCESS_DENIED);
            if (++links > kMaxLinks)
                return Refuse(why, budget.given, "has too many links on its way", ERROR_CANT_RESOLVE_FILENAME);
            std::string target(PATH_MAX, '\0');
            const ssize_t n = readlinkat(levels.Top(), part.c_str(), &target[0], target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size())
                return Refuse(why, level, "is a link that cannot be read", ERROR_ACCESS_DENIED);
            target.resize(static_cast<size_t>(n));
            std::deque<std::string> more = Parts(target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/' && !Start(levels, true, use, why)) return -1;
            continue;
        }
        // No folder can be made below a file: for a look ahead of making one, it is as absent as a
        // level not there, and the making fails where it is tried, and says so.
        if (!S_ISDIR(st.st_mode) && absent) {
            *absent = true;
            return -1;
        }
        // A folder maker meets a name taken by a file as Windows' CreateDirectory does.
        if (!S_ISDIR(st.st_mode))
            return Refuse(why, level, "is not a folder",
                          missing != MissingLevels::Fail ? ERROR_ALREADY_EXISTS : ERROR_DIRECTORY);
        if (g_walkOpenHook) g_walkOpenHook(levels.Top(), part.c_str());
        int fd = openat(levels.Top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Swapped for something else between the look and the open: looked at again.
            if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) && ++retries < 100) {
                parts.push_front(part);
                continue;
            }
            return Refuse(why, level, std::strerror(errno), Win32FromErrno(errno));
        }
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            close(fd);
            return Refuse(why, level, std::strerror(err), Win32FromErrno(err));
        }
        levels.Push(fd, level);
        if (use != FolderUse::Shared) {
            const std::string reason = LevelRefusal(st, level);
            if (!reason.empty()) return Refuse(why, level, reason, ERROR_ACCESS_DENIED);
        }
    }
    struct stat top;
    if (fstat(levels.Top(), &top) != 0)
        return Refuse(why, levels.TopPath(), std::strerror(errno), Win32FromErrno(errno));
    if (use == FolderUse::Own) {
        if (const mode_t bits = WriteBitsOfOthers(top))
            return Refuse(why, levels.TopPath(),
                          "may be written by other users: the program's own files need a folder no one else can "
                          "write; " + ChmodMend(bits, levels.TopPath()) + " mends it",
                          ERROR_ACCESS_DENIED);
    }
    // The folder itself is opened for reading where it may be (its entries listed, its modes set);
    // a folder the user may only pass through stays opened for the *at calls alone.
    int fd = openat(levels.Top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fd = levels.Release();
    return fd;
}

int WalkFolder(const std::string& native, FolderUse use, MissingLevels missing, std::string* why, bool* absent) {
    LinkBudget budget{0, native};
    return WalkFolderFrom(nullptr, native, use, missing, why, absent, budget);
}

PathParts SplitPath(const std::string& path) {
    PathParts parts;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    parts.slashEnded = trimmed.size() < path.size();
    const size_t slash = trimmed.find_last_of('/');
    parts.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    parts.name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (trimmed == "/") parts.name.clear();
    return parts;
}

// Windows tells a missing file (2) from a missing folder on the way to it (3).
DWORD PathError(int err, const std::string& native) {
    if (err == ENOENT) {
        struct stat st;
        const std::string parent = SplitPath(native).folder;
        if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
    }
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return Win32FromErrno(err);
}

void SetPathError(int err, const std::string& native) {
    SetLastError(PathError(err, native));
}

// A Win32 call's failure: the error for GetLastError and FALSE to return.
BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL FailPath(int err, const std::string& native) {
    SetPathError(err, native);
    return FALSE;
}

namespace {

BOOL RefuseFile(std::string* why, const std::string& file, const std::string& reason, DWORD code) {
    if (why) *why = "'" + file + "' " + reason;
    SetLastError(code);
    return FALSE;
}

int OpenSteeringAt(int dirFd, const std::string& folderPath, const char* name, SteeringOwner owner, bool oneName,
                   std::string* why, std::string* opened, LinkBudget& budget);

int RefuseOpen(std::string* why, const std::string& file, const std::string& reason, DWORD code) {
    RefuseFile(why, file, reason, code);
    return -1;
}

// The file `native` reached as a file that steers the program: its folder by the Read walk, from
// the level `held` holds when `native` is relative (a link's target), else from the root.
int OpenSteeringPath(const HeldStart* held, const std::string& native, SteeringOwner owner, bool oneName,
                     std::string* why, std::string* opened, LinkBudget& budget) {
    const PathParts parts = SplitPath(native);
    const std::string& name = parts.name;
    if (name.empty() || name == "." || name == "..") return RefuseOpen(why, native, "is no file", ERROR_FILE_NOT_FOUND);
    int dirFd = WalkFolderFrom(held, parts.folder, FolderUse::Read, MissingLevels::Fail, why, nullptr, budget);
    if (dirFd < 0) {
        // A folder not there holds no file: said as a missing file, which callers pass over quietly.
        if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    const std::string folder = held && native[0] != '/' && parts.folder != "."
                                   ? Joined(held->path, parts.folder)
                                   : held && native[0] != '/' ? held->path : parts.folder;
    int fd = -1;
    if (parts.slashEnded) {
        // A name ending in a slash names a folder: a file there is refused as the kernel refuses it.
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            RefuseOpen(why, native, "does not exist", ERROR_FILE_NOT_FOUND);
        else
            RefuseOpen(why, native, std::strerror(ENOTDIR), ERROR_DIRECTORY);
    } else {
        fd = OpenSteeringAt(dirFd, folder, name.c_str(), owner, oneName, why, opened, budget);
    }
    const DWORD code = GetLastError();
    close(dirFd);
    SetLastError(code);
    return fd;
}

// The file `name` of the folder `dirFd`, opened for reading without blocking and kept only when it
// is a regular file of `owner` that no one else may write (with one name, when `oneName`); a link in
// its place is followed under the walk's link rule, a relative target from `dirFd` itself. The
// descriptor and, in `opened`, the file it is (a link's target), or -1 with the last error and `why`
// set.
int OpenSteeringAt(int dirFd, const std::string& folderPath, const char* name, SteeringOwner owner, bool oneName,
                   std::string* why, std::string* opened, LinkBudget& budget) {
    const std::string file = Joined(folderPath, name);
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return RefuseOpen(why, file, "does not exist", ERROR_FILE_NOT_FOUND);
        return RefuseOpen(why, file, std::strerror(errno), Win32FromErrno(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        if (const char* reason = LinkRefusal(st.st_uid, dirFd)) return RefuseOpen(why, file, reason, ERROR_ACCESS_DENIED);
        if (++budget.used > kMaxLinks)
            return RefuseOpen(why, budget.given, "has too many links on its way", ERROR_CANT_RESOLVE_FILENAME);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlinkat(dirFd, name, &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return RefuseOpen(why, file, "is a link that cannot be read", ERROR_ACCESS_DENIED);
        target.resize(static_cast<size_t>(n));
        const HeldStart here{dirFd, folderPath};
        return OpenSteeringPath(target[0] == '/' ? nullptr : &here, target, owner, oneName, why, opened, budget);
    }
    // Opening a device may act on it (a tape rewinds): anything but a regular file is refused by
    // its look; the look at the descriptor below catches one swapped in meanwhile.
    if (!S_ISREG(st.st_mode)) return RefuseOpen(why, file, "is not a regular file", ERROR_ACCESS_DENIED);
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return RefuseOpen(why, file, "became a link while it was opened", ERROR_STOPPED_ON_SYMLINK);
        if (errno == ENOENT) return RefuseOpen(why, file, "does not exist", ERROR_FILE_NOT_FOUND);
        return RefuseOpen(why, file, std::strerror(errno), Win32FromErrno(errno));
    }
    const char* reason = nullptr;
    std::string refusal;
    DWORD code = ERROR_ACCESS_DENIED;
    if (fstat(fd, &st) != 0) {
        code = Win32FromErrno(errno);
        reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "is not a regular file";
    } else if (st.st_uid != geteuid() && !(owner == SteeringOwner::UserOrRoot && st.st_uid == 0)) {
        reason = "belongs to another user";
    } else if (const mode_t bits = WriteBitsOfOthers(st)) {
        refusal = "may be written by other users; " + ChmodMend(bits, file) + " mends it";
        reason = refusal.c_str();
    } else if (oneName && st.st_nlink > 1) {
        // No name left (0) is a file a writer replaced after the open, by renaming a new one over
        // it: a whole file of the user's, read as if just before the rename.
        reason = "has another name (a hard link)";
    }
    if (!reason) {
        if (opened) *opened = file;
        return fd;
    }
    close(fd);
    return RefuseOpen(why, file, reason, code);
}

}  // namespace

BOOL ReadBoundedOpened(int fd, const std::string& file, size_t limit, std::string& content, std::string* why) {
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) return RefuseFile(why, file, std::strerror(errno), Win32FromErrno(errno));
    const std::string tooLarge = "is larger than " + std::to_string(limit) + " bytes";
    if (static_cast<unsigned long long>(st.st_size) > limit) return RefuseFile(why, file, tooLarge, ERROR_FILE_TOO_LARGE);
    // One byte past the bound tells a file that grew meanwhile from one that is just large enough.
    // The buffer starts at the file's size, not the bound (a settings file read at every call must
    // not cost the bound each time), and grows up to one byte past the bound for a file that grows.
    std::string read(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == read.size()) {
            if (read.size() > limit) break;
            read.resize(std::min(read.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, &read[got], read.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) return RefuseFile(why, file, std::strerror(errno), Win32FromErrno(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > limit) return RefuseFile(why, file, tooLarge, ERROR_FILE_TOO_LARGE);
    read.resize(got);
    content = std::move(read);
    return TRUE;
}

BOOL ReadSteeringIn(int dirFd, const std::string& folderPath, const char* name, size_t limit, SteeringOwner owner,
                    std::string& content, std::string* why) {
    content.clear();
    std::string file;
    LinkBudget budget{0, Joined(folderPath, name)};
    const int fd = OpenSteeringAt(dirFd, folderPath, name, owner, true, why, &file, budget);
    return fd >= 0 && ReadBoundedOpened(fd, file, limit, content, why);
}

int OpenSteeringFile(const std::string& native, SteeringOwner owner, bool oneName, std::string* why,
                     std::string* opened) {
    LinkBudget budget{0, native};
    return OpenSteeringPath(nullptr, native, owner, oneName, why, opened, budget);
}

}  // namespace platform_files

void SetWalkOpenHook(WalkOpenHook hook) { platform_files::g_walkOpenHook = hook; }
