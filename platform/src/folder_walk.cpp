// Reaching a folder one level at a time, and reading the files that steer the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/opened_folder.h"
#include "platform/winerror.h"
#include "files_internal.h"

namespace platform_files {

namespace {

// As many links as the kernel follows for one path.
constexpr int kMaxLinks = 40;

bool SafeOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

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
    if (FolderOthersCouldChange(folder.st_uid, folder.st_mode))
        return "is a link in a folder another user can change";
    return nullptr;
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
    struct stat st;
    if (use != FolderUse::Shared && fstat(fd, &st) == 0) {
        if (const char* reason = FolderOthersCouldChange(st.st_uid, st.st_mode)) {
            Refuse(why, "/", reason, ERROR_ACCESS_DENIED);
            return false;
        }
    }
    return true;
}

}  // namespace

const std::string& LastRefusedLevel() { return t_refusedLevel; }

int WalkFolder(const std::string& native, FolderUse use, MissingLevels missing, std::string* why, bool* absent) {
    if (absent) *absent = false;
    if (native.empty()) return Refuse(why, native, "is no folder", ERROR_PATH_NOT_FOUND);
    const bool fromRoot = native[0] == '/';
    if (!fromRoot && use != FolderUse::Shared)
        return Refuse(why, native, "is not a full folder", ERROR_ACCESS_DENIED);
    Levels levels;
    if (!Start(levels, fromRoot, use, why)) return -1;
    std::deque<std::string> parts = Parts(native);
    int links = 0;
    int retries = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (levels.Size() > 1) {
                levels.Pop();
            } else if (levels.TopPath() != "/") {
                // Above the working folder: the folder above it is held as any other level.
                int up = openat(levels.Top(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (up < 0) return Refuse(why, "..", std::strerror(errno), Win32FromErrno(errno));
                levels.Clear();
                levels.Push(up, "..");
            }
            continue;
        }
        const std::string level = Joined(levels.TopPath(), part);
        struct stat st;
        bool made = false;
        if (fstatat(levels.Top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name longer than any the file system keeps is not there, nor can it be made.
            if (errno == ENAMETOOLONG && absent) {
                *absent = true;
                return -1;
            }
            if (errno != ENOENT) return Refuse(why, level, std::strerror(errno), Win32FromErrno(errno));
            if (missing != MissingLevels::Make) {
                if (absent) {
                    *absent = true;
                    return -1;
                }
                return Refuse(why, level, "does not exist", ERROR_PATH_NOT_FOUND);
            }
            if (mkdirat(levels.Top(), part.c_str(), 0700) != 0) {
                // Made by someone else meanwhile: looked at as any level that was there.
                if (errno == EEXIST && ++retries < 100) {
                    parts.push_front(part);
                    continue;
                }
                return Refuse(why, level, std::string("cannot be made: ") + std::strerror(errno),
                              Win32FromErrno(errno));
            }
            made = true;
            st.st_mode = S_IFDIR;
        }
        if (S_ISLNK(st.st_mode)) {
            if (const char* reason = LinkRefusal(st.st_uid, levels.Top()))
                return Refuse(why, level, reason, ERROR_ACCESS_DENIED);
            if (++links > kMaxLinks) return Refuse(why, level, "has too many links on its way", ERROR_CANT_RESOLVE_FILENAME);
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
                          missing == MissingLevels::Make ? ERROR_ALREADY_EXISTS : ERROR_DIRECTORY);
        int fd = openat(levels.Top(), part.c_str(), (made ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
        if (made) {
            // Exactly owner-only, whatever the umask; a folder someone else made in our name's
            // place is no folder of ours.
            if (st.st_uid != geteuid()) return Refuse(why, level, "belongs to another user", ERROR_ACCESS_DENIED);
            if (fchmod(fd, 0700) != 0) return Refuse(why, level, std::strerror(errno), Win32FromErrno(errno));
            st.st_mode = S_IFDIR | 0700;
        }
        if (use != FolderUse::Shared) {
            if (const char* reason = FolderOthersCouldChange(st.st_uid, st.st_mode))
                return Refuse(why, level, reason, ERROR_ACCESS_DENIED);
        }
    }
    struct stat top;
    if (fstat(levels.Top(), &top) != 0)
        return Refuse(why, levels.TopPath(), std::strerror(errno), Win32FromErrno(errno));
    if (use == FolderUse::Own && (top.st_mode & (S_IWGRP | S_IWOTH)))
        return Refuse(why, levels.TopPath(),
                      "may be written by other users: the program's own files need a folder no one else can write",
                      ERROR_ACCESS_DENIED);
    // The folder itself is opened for reading where it may be (its entries listed, its modes set);
    // a folder the user may only pass through stays opened for the *at calls alone.
    int fd = openat(levels.Top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fd = levels.Release();
    return fd;
}

namespace {

BOOL RefuseFile(std::string* why, const std::string& file, const std::string& reason, DWORD code) {
    if (why) *why = "'" + file + "' " + reason;
    SetLastError(code);
    return FALSE;
}

int OpenSteeringAt(int dirFd, const std::string& folderPath, const char* name, SteeringOwner owner, bool oneName,
                   std::string* why, std::string* opened, int depth);

int RefuseOpen(std::string* why, const std::string& file, const std::string& reason, DWORD code) {
    RefuseFile(why, file, reason, code);
    return -1;
}

// The file `native` reached as a file that steers the program: its folder by the Read walk.
int OpenSteeringPath(const std::string& native, SteeringOwner owner, bool oneName, std::string* why,
                     std::string* opened, int depth) {
    std::string path = native;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return RefuseOpen(why, native, "is no file", ERROR_FILE_NOT_FOUND);
    int dirFd = WalkFolder(folder, FolderUse::Read, MissingLevels::Fail, why, nullptr);
    if (dirFd < 0) {
        // A folder not there holds no file: said as a missing file, which callers pass over quietly.
        if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    const int fd = OpenSteeringAt(dirFd, folder, name.c_str(), owner, oneName, why, opened, depth);
    const DWORD code = GetLastError();
    close(dirFd);
    SetLastError(code);
    return fd;
}

// The file `name` of the folder `dirFd`, opened for reading without blocking and kept only when it
// is a regular file of `owner` (with one name, when `oneName`); a link in its place is followed
// under the walk's link rule. The descriptor and, in `opened`, the file it is (a link's target), or
// -1 with the last error and `why` set.
int OpenSteeringAt(int dirFd, const std::string& folderPath, const char* name, SteeringOwner owner, bool oneName,
                   std::string* why, std::string* opened, int depth) {
    const std::string file = Joined(folderPath, name);
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return RefuseOpen(why, file, "does not exist", ERROR_FILE_NOT_FOUND);
        return RefuseOpen(why, file, std::strerror(errno), Win32FromErrno(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        if (const char* reason = LinkRefusal(st.st_uid, dirFd)) return RefuseOpen(why, file, reason, ERROR_ACCESS_DENIED);
        if (depth >= kMaxLinks) return RefuseOpen(why, file, "has too many links on its way", ERROR_CANT_RESOLVE_FILENAME);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlinkat(dirFd, name, &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return RefuseOpen(why, file, "is a link that cannot be read", ERROR_ACCESS_DENIED);
        target.resize(static_cast<size_t>(n));
        return OpenSteeringPath(target[0] == '/' ? target : folderPath + "/" + target, owner, oneName, why, opened,
                                depth + 1);
    }
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return RefuseOpen(why, file, "became a link while it was opened", ERROR_STOPPED_ON_SYMLINK);
        if (errno == ENOENT) return RefuseOpen(why, file, "does not exist", ERROR_FILE_NOT_FOUND);
        return RefuseOpen(why, file, std::strerror(errno), Win32FromErrno(errno));
    }
    const char* reason = nullptr;
    DWORD code = ERROR_ACCESS_DENIED;
    if (fstat(fd, &st) != 0) {
        code = Win32FromErrno(errno);
        reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "is not a regular file";
    } else if (st.st_uid != geteuid() && !(owner == SteeringOwner::UserOrRoot && st.st_uid == 0)) {
        reason = "belongs to another user";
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

BOOL ReadSteeringOpened(int fd, const std::string& file, size_t limit, std::string& content, std::string* why) {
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

}  // namespace

BOOL ReadSteeringIn(int dirFd, const std::string& folderPath, const char* name, size_t limit, SteeringOwner owner,
                    std::string& content, std::string* why) {
    content.clear();
    std::string file;
    const int fd = OpenSteeringAt(dirFd, folderPath, name, owner, true, why, &file, 0);
    return fd >= 0 && ReadSteeringOpened(fd, file, limit, content, why);
}

int OpenSteeringFile(const std::string& native, SteeringOwner owner, bool oneName, std::string* why,
                     std::string* opened) {
    return OpenSteeringPath(native, owner, oneName, why, opened, 0);
}

}  // namespace platform_files

BOOL ReadSteeringFile(const char* path, size_t limit, SteeringOwner owner, std::string& content, std::string* why) {
    content.clear();
    if (!path || !*path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string file;
    const int fd = platform_files::OpenSteeringFile(NativePath(path), owner, true, why, &file);
    return fd >= 0 && platform_files::ReadSteeringOpened(fd, file, limit, content, why);
}
