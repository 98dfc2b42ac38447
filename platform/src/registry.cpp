#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "registry_hive.h"
#include "platform/files.h"
#include "platform/winerror.h"
#include "platform/xdg.h"

namespace {

constexpr int kRootCount = 4;
constexpr int kCurrentUser = 1;
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS"};
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x10000 /*DELETE*/ |
                                0x40000 /*WRITE_DAC*/ | 0x80000 /*WRITE_OWNER*/;

int PredefinedIndex(HKEY key) {
    auto v = reinterpret_cast<ULONG_PTR>(key);
    return (v >= 0x80000000u && v < 0x80000000u + kRootCount) ? static_cast<int>(v - 0x80000000u) : -1;
}

// What a handle stands for: a key of one hive by its path, and what the handle may do with it.
struct Target {
    int hive = 0;
    std::vector<std::string> path;
    REGSAM access = KEY_ALL_ACCESS;
    bool deleted = false;
};

// A hive bigger than this is no settings file: it is refused before it is read into memory.
constexpr off_t kMaxHiveBytes = 64 * 1024 * 1024;

// Where a hive lives. When `refusal` is set the hive has no place: nothing is read or written.
struct HivePlace {
    std::string dir;
    std::string name;
    std::string file;
    std::string refusal;
};

// $LUMIDEX_REGISTRY_DIR when it is an absolute path (a relative one would put the settings in
// whatever folder the program was started from), else the user's configuration folder for the
// current user's hive and /etc for the others. Without a home folder the user's hive has no
// place: a shared fallback would be a folder another user can make first, with a hive of theirs.
HivePlace Place(int hive) {
    HivePlace place;
    place.name = std::string(kRootNames[hive]) + ".reg";
    place.dir = AbsolutePathVariable("LUMIDEX_REGISTRY_DIR");
    if (place.dir.empty() && hive == kCurrentUser) {
        const std::string config = XdgConfigHome();
        if (config.empty()) {
            place.refusal = std::string(kRootNames[hive]) +
                            ": the user has no home folder (HOME is not an absolute path and the account has "
                            "none): the user's settings have no folder";
            return place;
        }
        place.dir = config + "/lumidex/registry";
    } else if (place.dir.empty()) {
        place.dir = "/etc/lumidex/registry";
    }
    place.file = place.dir + "/" + place.name;
    return place;
}

std::string OctalMode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a folder may not hold settings, or "": one of another user's, or one that others may
// write in without the sticky bit, could get a hive of theirs in place of the user's.
std::string FolderRefusal(const std::string& dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    const char* reason = FolderOthersCouldChange(st.st_uid, st.st_mode);
    if (!reason) return "";
    return "the folder " + dir + " " + reason + " (uid " + std::to_string(st.st_uid) + ", mode " +
           OctalMode(st.st_mode) + ")";
}

const char* KindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Why a file in a hive's place is no hive, or "": a FIFO would block the start for good, a device
// never end.
std::string FileRefusal(const std::string& file, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return file + " is not a regular file (" + KindName(st.st_mode) + ")";
    if (st.st_size > kMaxHiveBytes) return file + " is larger than 64 MiB";
    return "";
}

// A file that only the user or root can have made.
bool TrustedRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0);
}

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

LONG FromErrno(int err) { return static_cast<LONG>(Win32FromErrno(err)); }

bool MakeDirs(const std::string& dir, mode_t mode) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = DirOf(dir);
    if (parent != dir && !MakeDirs(parent, mode)) return false;
    return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// The folder itself when it exists, else the nearest one above it that does.
std::string ExistingDir(std::string dir) {
    struct stat st;
    while (stat(dir.c_str(), &st) != 0 && dir != "/" && dir != ".") dir = DirOf(dir);
    return dir;
}

// A hive's folder, opened once for each call: every file of the hive is reached through it, so
// the folder that was checked is the folder that is used.
class HiveFolder {
public:
    HiveFolder() = default;
    HiveFolder(const HiveFolder&) = delete;
    HiveFolder& operator=(const HiveFolder&) = delete;
    ~HiveFolder() {
        if (m_fd >= 0) close(m_fd);
    }

    // ERROR_ACCESS_DENIED for a folder that may not hold settings; why() says what went wrong.
    LONG Open(const std::string& dir, bool create, mode_t mode) {
        m_path = dir;
        errno = 0;
        if (create && !MakeDirs(dir, mode)) return Failed("its folder cannot be made");
        // A path descriptor: a folder the user may search but not list still holds a hive.
        m_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) return Failed("its folder cannot be opened");
        struct stat st;
        if (fstat(m_fd, &st) != 0) return Failed("its folder cannot be examined");
        m_why = FolderRefusal(dir, st);
        // A level above it that another user could change could get them a folder of theirs in
        // its place.
        std::string level;
        if (m_why.empty() && !IsFolderSafeFromOthers(dir.c_str(), &level)) m_why = "the folder " + dir + ": " + level;
        return m_why.empty() ? ERROR_SUCCESS : static_cast<LONG>(ERROR_ACCESS_DENIED);
    }

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    const std::string& why() const { return m_why; }
    // Whether the last Open failed because there is no such folder.
    bool missing() const { return m_missing; }

private:
    LONG Failed(const char* what) {
        int err = errno ? errno : ENOTDIR;
        m_missing = err == ENOENT || err == ENOTDIR;
        m_why = std::string(what) + " (" + m_path + "): " + std::strerror(err);
        return FromErrno(err);
    }

    int m_fd = -1;
    std::string m_path;
    std::string m_why;
    bool m_missing = false;
};

// The hive's lock file, in the hive's folder. It is made without following a link, and one that is
// not a regular file of the user's (or root's) is not used: a lock another user holds could stop
// every write, and a FIFO would block the open.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (m_fd >= 0) close(m_fd);  // closing drops the flock
    }

    // Exclusive: the lock file is made when missing; failing that is an error.
    LONG Exclusive(int dirFd, const std::string& name, mode_t mode) {
        errno = 0;
        m_fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (m_fd < 0) return Failed("its lock file cannot be opened");
        if (!TrustedRegularFile(m_fd)) {
            close(m_fd);
            m_fd = -1;
            m_why = "its lock file " + name + " is not a regular file of the user's";
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        LONG rc = Flock(LOCK_EX);
        if (rc != ERROR_SUCCESS) m_why = std::string("its lock file cannot be locked: ") + std::strerror(errno);
        return rc;
    }

    // What went wrong when Exclusive failed.
    const std::string& why() const { return m_why; }

    // Shared: a reader that cannot use the lock file reads without it; the hive is only ever
    // replaced whole, so it still sees one complete version.
    void Shared(int dirFd, const std::string& name) {
        m_fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return;
        if (!TrustedRegularFile(m_fd)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        Flock(LOCK_SH);
    }

private:
    LONG Failed(const char* what) {
        int err = errno;
        m_why = std::string(what) + ": " + std::strerror(err);
        return FromErrno(err);
    }

    LONG Flock(int how) {
        while (flock(m_fd, how) != 0) {
            if (errno != EINTR) return FromErrno(errno);
        }
        return ERROR_SUCCESS;
    }
    int m_fd = -1;
    std::string m_why;
};

// Reads the hive whole through its folder. `present` is false when there is no hive. The open never
// waits (a FIFO in the hive's place would block it for good) and what is read is bounded; a file
// that is not a regular file, or is too large, is refused with ERROR_ACCESS_DENIED and `why`.
LONG ReadWhole(const HiveFolder& folder, const HivePlace& place, std::string& text, bool& present, std::string& why) {
    text.clear();
    present = false;
    int fd = openat(folder.fd(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return ERROR_SUCCESS;
        // A socket does not open at all: say what it is rather than what open thought of it.
        if (fstatat(folder.fd(), place.name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
            why = FileRefusal(place.file, st);
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        why = place.file + ": " + std::strerror(err);
        return FromErrno(err);
    }
    if (fstat(fd, &st) != 0 || !(why = FileRefusal(place.file, st)).empty()) {
        if (why.empty()) why = place.file + ": " + std::strerror(errno);
        close(fd);
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            why = place.file + ": " + std::strerror(err);
            close(fd);
            return FromErrno(err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The file grew while it was read.
        if (text.size() > static_cast<size_t>(kMaxHiveBytes)) {
            why = place.file + " is larger than 64 MiB";
            close(fd);
            text.clear();
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
    }
    close(fd);
    present = true;
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The hives as last read, kept with the exact text they came from so that a hive is parsed again
// only when its file changed.
struct HiveCache {
    bool valid = false;
    bool present = false;  // an empty file and no file at all read alike, but only one is reported
    std::string file;
    std::string text;
    RegHiveKey root;
};

struct State {
    std::mutex mutex;
    std::unordered_map<ULONG_PTR, Target> handles;
    ULONG_PTR nextHandle = 0x10000;
    HiveCache caches[kRootCount];
    RegHiveKey noHive[kRootCount];  // what readers see of a hive that is refused
    bool readOnly[kRootCount] = {};
    std::string problem;
    std::set<std::string> problemsShown;
    RegReplaceHook replaceHook = nullptr;
};

State& S() {
    static State* state = new State;  // outlives every static destructor that may still close keys
    return *state;
}

// Each distinct problem is logged once, not at every call that meets it again.
void Report(const char* what, const std::string& problem) {
    if (S().problemsShown.insert(problem).second) std::fprintf(stderr, "registry hive %s: %s\n", what, problem.c_str());
}

std::string ErrnoText(int err) { return std::string(std::strerror(err)); }

// Why the process may not replace the hive, or "" when it may. The calls that write check all of
// this again on what they open; this answers a caller that only asks whether it may write.
std::string WriteRefusal(int hive) {
    if (S().readOnly[hive]) return "the hive is set read-only";
    const HivePlace place = Place(hive);
    if (!place.refusal.empty()) return place.refusal;
    std::string dir = ExistingDir(place.dir);
    struct stat st;
    if (dir == place.dir && stat(dir.c_str(), &st) == 0) {
        std::string why = FolderRefusal(dir, st);
        if (!why.empty()) return why;
    }
    if (access(dir.c_str(), W_OK) != 0) {
        std::string why = ErrnoText(errno);
        return "the folder " + dir + " refuses new files: " + why;
    }
    if (stat(place.file.c_str(), &st) == 0 && !FileRefusal(place.file, st).empty()) return FileRefusal(place.file, st);
    if (access(place.file.c_str(), F_OK) == 0 && access(place.file.c_str(), W_OK) != 0) {
        std::string why = ErrnoText(errno);
        return "the file refuses writes: " + why;
    }
    return "";
}

bool HiveWritable(int hive) { return WriteRefusal(hive).empty(); }

// ERROR_ACCESS_DENIED for a change the hive does not allow, with the reason in the log.
LONG RefuseChange(int hive) {
    std::string why = WriteRefusal(hive);
    const std::string file = Place(hive).file;
    if (why.empty()) why = "access denied";
    // Most reasons name the file already.
    Report("not written", file.empty() || why.rfind(file, 0) == 0 ? why : file + ": " + why);
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Reads the hive (the caller holds its lock, or none) into the cache. A hive in a place where no
// hive can be (not a regular file, too large) is refused and said so; `forWrite` then fails,
// and a reader gets a hive without keys, as if there were none.
LONG LoadHive(int hive, const HiveFolder& folder, const HivePlace& place, RegHiveKey*& root, bool forWrite) {
    HiveCache& cache = S().caches[hive];
    const std::string& file = place.file;
    std::string text;
    bool present = false;
    std::string why;
    LONG rc = ReadWhole(folder, place, text, present, why);
    if (rc == static_cast<LONG>(ERROR_ACCESS_DENIED) && !why.empty()) {
        Report(forWrite ? "not written" : "not read", why);
        if (forWrite) return rc;
        ParseRegHive("", kRootNames[hive], S().noHive[hive], nullptr);
        root = &S().noHive[hive];
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) return rc;
    if (cache.valid && cache.file == file && cache.present == present && cache.text == text) {
        root = &cache.root;
        return ERROR_SUCCESS;
    }
    cache.valid = false;
    RegHiveParseError error;
    if (!ParseRegHive(text, kRootNames[hive], cache.root, &error)) {
        std::string problem = file + ":" + std::to_string(error.line) + ": " + error.message;
        S().problem = problem;
        Report("not read", problem);
        return static_cast<LONG>(ERROR_BADDB);
    }
    if (present && text.empty())
        std::fprintf(stderr, "registry hive %s is empty (0 bytes): read as a hive without keys\n", file.c_str());
    cache.valid = true;
    cache.present = present;
    cache.file = file;
    cache.text = std::move(text);
    root = &cache.root;
    return ERROR_SUCCESS;
}

// Root may give the new file the hive's owner and group, so that a root run does not take a user's
// hive away from them; anyone else may not, and stays the owner as writers always have.
void KeepOwner(int fd, const struct stat& hive) {
    if (hive.st_uid == geteuid() && hive.st_gid == getegid()) return;
    [[maybe_unused]] int handedOn = fchown(fd, hive.st_uid, hive.st_gid);
}

// The file a change replaces, in its folder: the hive itself, or, when the hive is a link (a user
// who keeps the file with their other settings), the file the link names, replaced in its own
// folder so that the link stays a link. Only a regular file is replaced, and through a link only
// one of the user's own: never a FIFO or a folder in the hive's place, never another user's file.
struct Spot {
    HiveFolder linked;  // the folder of the file a link names
    int dirFd = -1;
    std::string dir;
    std::string name;
    std::string path() const { return dir + "/" + name; }
};

LONG FindSpot(const HiveFolder& folder, const HivePlace& place, Spot& spot, std::string& why) {
    spot.dirFd = folder.fd();
    spot.dir = folder.path();
    spot.name = place.name;
    struct stat st;
    if (fstatat(folder.fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ERROR_SUCCESS;
        int err = errno;
        why = place.file + ": " + ErrnoText(err);
        return FromErrno(err);
    }
    if (!S_ISLNK(st.st_mode)) {
        why = FileRefusal(place.file, st);
        return why.empty() ? ERROR_SUCCESS : static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    char* resolved = realpath(place.file.c_str(), nullptr);
    if (!resolved) {
        why = place.file + " is a link that names no file: " + ErrnoText(errno);
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    const std::string target = resolved;
    std::free(resolved);
    if (spot.linked.Open(DirOf(target), false, 0) != ERROR_SUCCESS) {
        why = place.file + " is a link to " + target + ": " + spot.linked.why();
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    spot.dirFd = spot.linked.fd();
    spot.dir = DirOf(target);
    spot.name = target.substr(target.rfind('/') + 1);
    if (fstatat(spot.dirFd, spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
        why = place.file + " is a link to " + target + ", which is not a regular file of the user's";
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    return ERROR_SUCCESS;
}

// Six characters for a temporary file's name, as mkostemp would choose them.
std::string RandomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
    return suffix;
}

// A new file beside the file it will replace, under a name no other writer uses, so that one left
// behind by a writer that died (perhaps another user's) never stands in the way. It is made anew
// (never through a link, never a file that was there) and takes the mode of the file it will
// replace, so that replacing it changes nobody's access to it.
LONG CreateTemp(int hive, const Spot& spot, std::string& temp, int& fd) {
    mode_t mode = hive == kCurrentUser ? 0600 : 0644;
    struct stat st;
    bool exists = fstatat(spot.dirFd, spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (exists) mode = st.st_mode & 07777;
    fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = spot.name + ".tmp-" + RandomSuffix();
        fd = openat(spot.dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int err = errno;
        Report("not written", spot.path() + ": no temporary file can be made in " + spot.dir + ": " + ErrnoText(err));
        return FromErrno(err);
    }
    if (exists) KeepOwner(fd, st);
    if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        unlinkat(spot.dirFd, temp.c_str(), 0);
        Report("not written", spot.path() + ": " + spot.dir + "/" + temp + " cannot take the hive's mode: " + ErrnoText(err));
        return FromErrno(err);
    }
    return ERROR_SUCCESS;
}

// Removes the temporary files of this hive that writers left when they died between making one and
// renaming it over the hive. A writer has one only while it holds the hive's exclusive lock, which
// the caller holds now: every one that is there is stale. Another user's are left to that user.
void RemoveStaleTemps(const Spot& spot) {
    const std::string prefix = spot.name + ".tmp-";
    const size_t nameLength = prefix.size() + 6;  // RandomSuffix's six characters
    int listFd = openat(spot.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != nameLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st;
        if (fstatat(spot.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (unlinkat(spot.dirFd, name.c_str(), 0) == 0)
            std::fprintf(stderr, "registry hive %s: removed %s, left by a writer that died\n", spot.path().c_str(),
                         name.c_str());
    }
    closedir(dir);
}

// Writes the cached hive back: temporary file, sync, rename, sync of the folder. On failure the
// temporary file is removed and the cache dropped, since it holds a change the file does not.
LONG SaveHive(int hive, const HiveFolder& folder, const HivePlace& place) {
    HiveCache& cache = S().caches[hive];
    std::string text = FormatRegHive(cache.root, kRootNames[hive]);
    cache.valid = false;
    // A hive past the bound would be refused at the next read, and every setting in it lost.
    if (text.size() > static_cast<size_t>(kMaxHiveBytes)) {
        Report("not written", place.file + ": the hive would be larger than 64 MiB");
        return static_cast<LONG>(ERROR_OUTOFMEMORY);
    }
    Spot spot;
    std::string why;
    LONG rc = FindSpot(folder, place, spot, why);
    if (rc != ERROR_SUCCESS) {
        Report("not written", why);
        return rc;
    }
    RemoveStaleTemps(spot);
    std::string temp;
    int fd = -1;
    rc = CreateTemp(hive, spot, temp, fd);
    if (rc != ERROR_SUCCESS) return rc;
    errno = 0;
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    int err = errno ? errno : EIO;
    if (close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written && S().replaceHook) S().replaceHook(spot.path().c_str(), (spot.dir + "/" + temp).c_str());
    if (written && renameat(spot.dirFd, temp.c_str(), spot.dirFd, spot.name.c_str()) != 0) {
        written = false;
        err = errno;
    }
    if (!written) {
        unlinkat(spot.dirFd, temp.c_str(), 0);
        Report("not written", spot.path() + ": " + ErrnoText(err));
        return FromErrno(err);
    }
    int syncFd = openat(spot.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (syncFd >= 0) {
        fsync(syncFd);
        close(syncFd);
    }
    cache.valid = true;
    cache.file = place.file;
    cache.text = std::move(text);
    return ERROR_SUCCESS;
}

LONG Resolve(HKEY key, Target& target) {
    int root = PredefinedIndex(key);
    if (root >= 0) {
        target = Target{root, {}, KEY_ALL_ACCESS, false};
        return ERROR_SUCCESS;
    }
    auto it = S().handles.find(reinterpret_cast<ULONG_PTR>(key));
    if (it == S().handles.end()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    if (it->second.deleted) return static_cast<LONG>(ERROR_KEY_DELETED);
    target = it->second;
    return ERROR_SUCCESS;
}

HKEY NewHandle(Target target) {
    State& s = S();
    ULONG_PTR value = s.nextHandle;
    s.nextHandle += 0x10;
    s.handles.emplace(value, std::move(target));
    return reinterpret_cast<HKEY>(value);
}

// A name that would break the hive's line structure.
bool BadName(LPCSTR name) { return name && std::strpbrk(name, "\r\n") != nullptr; }

bool PathsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!RegNamesEqual(a[i], b[i])) return false;
    return true;
}

// The hive as readers see it, under a shared lock. A hive that has no place, or whose folder is
// refused, reads as a hive without keys (and says why once); a hive not made yet reads the same.
LONG LoadForRead(int hive, HiveFolder& folder, FileLock& lock, RegHiveKey*& root) {
    ParseRegHive("", kRootNames[hive], S().noHive[hive], nullptr);
    root = &S().noHive[hive];
    const HivePlace place = Place(hive);
    if (!place.refusal.empty()) {
        Report("not read", place.refusal);
        return ERROR_SUCCESS;
    }
    LONG rc = folder.Open(place.dir, false, 0);
    if (rc == static_cast<LONG>(ERROR_ACCESS_DENIED) && !folder.missing()) {
        Report("not read", place.file + ": " + folder.why());
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) return folder.missing() ? ERROR_SUCCESS : rc;
    lock.Shared(folder.fd(), place.name + ".lock");
    return LoadHive(hive, folder, place, root, false);
}

// Runs `read` on the handle's key under a shared lock on its hive.
template <class F>
LONG ReadKey(HKEY key, REGSAM needed, F&& read) {
    Target target;
    LONG rc = Resolve(key, target);
    if (rc != ERROR_SUCCESS) return rc;
    if ((target.access & needed) != needed) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    HiveFolder folder;
    FileLock lock;
    RegHiveKey* root = nullptr;
    rc = LoadForRead(target.hive, folder, lock, root);
    if (rc != ERROR_SUCCESS) return rc;
    RegHiveKey* found = root->Find(target.path);
    if (!found) return static_cast<LONG>(ERROR_KEY_DELETED);
    return read(*found);
}

// Runs `change` on the handle's key under the exclusive lock, on the hive as it is on disk at that
// moment, and writes the hive back when `change` says it changed something.
template <class F>
LONG ChangeKey(HKEY key, REGSAM needed, F&& change) {
    Target target;
    LONG rc = Resolve(key, target);
    if (rc != ERROR_SUCCESS) return rc;
    if ((target.access & needed) != needed) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    if (!HiveWritable(target.hive)) return RefuseChange(target.hive);
    const HivePlace place = Place(target.hive);
    bool user = target.hive == kCurrentUser;
    HiveFolder folder;
    rc = folder.Open(place.dir, true, user ? 0700 : 0755);
    if (rc != ERROR_SUCCESS) {
        Report("not written", place.file + ": " + folder.why());
        return rc;
    }
    FileLock lock;
    rc = lock.Exclusive(folder.fd(), place.name + ".lock", user ? 0600 : 0644);
    if (rc != ERROR_SUCCESS) {
        Report("not written", place.file + ": " + lock.why());
        return rc;
    }
    RegHiveKey* root = nullptr;
    rc = LoadHive(target.hive, folder, place, root, true);
    if (rc != ERROR_SUCCESS) return rc;
    RegHiveKey* found = root->Find(target.path);
    if (!found) return static_cast<LONG>(ERROR_KEY_DELETED);
    bool changed = false;
    rc = change(*found, target, changed);
    if (rc == ERROR_SUCCESS && changed) rc = SaveHive(target.hive, folder, place);
    return rc;
}

LONG CopyOut(const std::string& data, LPBYTE buffer, LPDWORD size) {
    if (buffer) {
        if (*size < data.size()) {
            *size = static_cast<DWORD>(data.size());
            return static_cast<LONG>(ERROR_MORE_DATA);
        }
        std::memcpy(buffer, data.data(), data.size());
    }
    if (size) *size = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
}

bool IsThisComputer(const char* machine) {
    while (*machine == '\\') ++machine;
    if (!*machine) return true;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        std::string shortName(host, std::strcspn(host, "."));
        if (RegNamesEqual(machine, host) || RegNamesEqual(machine, shortName)) return true;
    }
    const char* computer = std::getenv("COMPUTERNAME");
    return computer && RegNamesEqual(machine, computer);
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::lock_guard<std::mutex> guard(S().mutex);
    Target base;
    LONG rc = Resolve(key, base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> rest = RegSplitKeyPath(subKey ? subKey : "");
    rc = ReadKey(key, 0, [&](RegHiveKey& parent) -> LONG {
        return parent.Find(rest) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (access & KEY_MAXIMUM_ALLOWED) access = HiveWritable(base.hive) ? KEY_ALL_ACCESS : KEY_READ;
    if ((access & kWriteRights) && !HiveWritable(base.hive)) return RefuseChange(base.hive);
    std::vector<std::string> path = base.path;
    path.insert(path.end(), rest.begin(), rest.end());
    *result = NewHandle(Target{base.hive, std::move(path), access, false});
    return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (BadName(subKey)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    Target base;
    std::vector<std::string> rest = RegSplitKeyPath(subKey ? subKey : "");
    LONG rc = ChangeKey(key, 0, [&](RegHiveKey& parent, Target& target, bool& changed) -> LONG {
        base = target;
        if (target.path.size() + rest.size() > kRegMaxKeyDepth) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        RegHiveKey* at = &parent;
        for (const std::string& part : rest) {
            RegHiveKey* next = at->FindSubKey(part);
            if (!next) {
                if (!(target.access & KEY_CREATE_SUB_KEY)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
                next = &at->AddSubKey(part);
                changed = true;
            }
            at = next;
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> path = base.path;
    path.insert(path.end(), rest.begin(), rest.end());
    *result = NewHandle(Target{base.hive, std::move(path), KEY_ALL_ACCESS, false});
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (PredefinedIndex(key) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(S().mutex);
    return S().handles.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS
                                                                : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (data && !size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    return ReadKey(key, KEY_QUERY_VALUE, [&](RegHiveKey& k) -> LONG {
        RegHiveValue* v = k.FindValue(name ? name : "");
        if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        if (type) *type = v->type;
        return CopyOut(v->data, data, size);
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if ((!data && size) || BadName(name)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    return ChangeKey(key, KEY_SET_VALUE, [&](RegHiveKey& k, Target&, bool& changed) -> LONG {
        k.SetValue(name ? name : "", type, std::string(reinterpret_cast<const char*>(data), data ? size : 0));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegUpdateValue(HKEY key, LPCSTR name, const RegValueUpdate& update) {
    if (BadName(name) || !update) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    const std::string valueName = name ? name : "";
    std::lock_guard<std::mutex> guard(S().mutex);
    // `update` sees a copy: the hive in memory changes only once it asks for the change.
    auto run = [&](RegHiveKey& k, bool& write, DWORD& type, std::string& data) -> LONG {
        const RegHiveValue* v = k.FindValue(valueName);
        type = v ? v->type : REG_NONE;
        if (v) data = v->data;
        return update(v != nullptr, type, data, write);
    };
    Target target;
    LONG rc = Resolve(key, target);
    if (rc != ERROR_SUCCESS) return rc;
    if (!(target.access & KEY_SET_VALUE) || !HiveWritable(target.hive)) {
        // A caller that may only read still learns that nothing needs changing.
        return ReadKey(key, KEY_QUERY_VALUE, [&](RegHiveKey& k) -> LONG {
            bool write = false;
            DWORD type = REG_NONE;
            std::string data;
            LONG result = run(k, write, type, data);
            if (result != ERROR_SUCCESS || !write) return result;
            if (!(target.access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
            return RefuseChange(target.hive);
        });
    }
    return ChangeKey(key, KEY_QUERY_VALUE | KEY_SET_VALUE, [&](RegHiveKey& k, Target&, bool& changed) -> LONG {
        DWORD type = REG_NONE;
        std::string data;
        LONG result = run(k, changed, type, data);
        if (result != ERROR_SUCCESS) {
            changed = false;
            return result;
        }
        if (changed) k.SetValue(valueName, type, std::move(data));
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    if (!name) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](RegHiveKey& k) -> LONG {
        if (index >= k.subKeys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const std::string& sub = k.subKeys[index].name;
        if (sub.size() + 1 > nameSize) return static_cast<LONG>(ERROR_MORE_DATA);
        std::memcpy(name, sub.c_str(), sub.size() + 1);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
    if (!name || !nameSize || (data && !dataSize)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    return ReadKey(key, KEY_QUERY_VALUE, [&](RegHiveKey& k) -> LONG {
        if (index >= k.values.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const RegHiveValue& v = k.values[index];
        if (v.name.size() + 1 > *nameSize) return static_cast<LONG>(ERROR_MORE_DATA);
        std::memcpy(name, v.name.c_str(), v.name.size() + 1);
        *nameSize = static_cast<DWORD>(v.name.size());
        if (type) *type = v.type;
        return CopyOut(v.data, data, dataSize);
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    std::lock_guard<std::mutex> guard(S().mutex);
    return ChangeKey(key, KEY_SET_VALUE, [&](RegHiveKey& k, Target&, bool& changed) -> LONG {
        changed = k.RemoveValue(name ? name : "");
        return changed ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    std::vector<std::string> rest = RegSplitKeyPath(subKey);
    std::vector<std::string> deleted;
    int hive = 0;
    // The handle's own access does not matter here: deleting is a right on the key deleted.
    LONG rc = ChangeKey(key, 0, [&](RegHiveKey& base, Target& target, bool& changed) -> LONG {
        std::vector<std::string> full = target.path;
        full.insert(full.end(), rest.begin(), rest.end());
        if (full.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);  // a root stays
        RegHiveKey* victim = base.Find(rest);
        if (!victim) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        if (!victim->subKeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        std::vector<std::string> parentPath(full.begin(), full.end() - 1);
        RegHiveKey* root = S().caches[target.hive].root.Find(parentPath);
        if (!root || !root->RemoveSubKey(full.back())) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        changed = true;
        deleted = std::move(full);
        hive = target.hive;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    for (auto& [value, target] : S().handles)
        if (target.hive == hive && PathsEqual(target.path, deleted)) target.deleted = true;
    return ERROR_SUCCESS;
}

LONG RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (machine && !IsThisComputer(machine)) return static_cast<LONG>(ERROR_BAD_NETPATH);
    int root = PredefinedIndex(key);
    if (root < 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(S().mutex);
    *result = NewHandle(Target{root, {}, KEY_ALL_ACCESS, false});
    return ERROR_SUCCESS;
}

std::string RegHivePath(HKEY root) {
    int index = PredefinedIndex(root);
    return index < 0 ? std::string() : Place(index).file;
}

std::string RegHiveProblem() {
    std::lock_guard<std::mutex> guard(S().mutex);
    return S().problem;
}

void RegSetHiveReadOnly(HKEY root, bool readOnly) {
    int index = PredefinedIndex(root);
    if (index < 0) return;
    std::lock_guard<std::mutex> guard(S().mutex);
    S().readOnly[index] = readOnly;
}

void RegSetReplaceHook(RegReplaceHook hook) {
    std::lock_guard<std::mutex> guard(S().mutex);
    S().replaceHook = hook;
}
