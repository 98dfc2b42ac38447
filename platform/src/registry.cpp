#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "folder_walk.h"
#include "others_rule.h"
#include "registry_hive.h"
#include "platform/files.h"
#include "platform/opened_folder.h"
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

LONG FromErrno(int err) { return static_cast<LONG>(Win32FromErrno(err)); }

// The calls leave the thread's last error as they found it, as their Windows namesakes do: the file
// calls they make on the way set it.
class LastErrorKept {
public:
    LastErrorKept() : m_code(GetLastError()) {}
    ~LastErrorKept() { SetLastError(m_code); }
    LastErrorKept(const LastErrorKept&) = delete;
    LastErrorKept& operator=(const LastErrorKept&) = delete;

private:
    DWORD m_code;
};

// A hive bigger than this is no settings file: it is refused before it is read into memory.
constexpr size_t kMaxHiveBytes = 64 * 1024 * 1024;
// As many links as the kernel follows for one path.
constexpr int kMaxLinks = 40;

// Where a hive lives, and how the process reaches it. When `refusal` is set the hive has no place:
// nothing is read or written.
struct HivePlace {
    std::string dir;
    std::string name;
    std::string file;
    std::string refusal;
    // Own: a folder of the process's own settings, which it reads, writes and makes when missing,
    // writable by the user alone. Read: the machine's folder, which a plain user only reads.
    FolderUse use = FolderUse::Own;
    // The machine's folder in /etc: what root makes of it, every user's program reads.
    bool machineFolder = false;
    // Whose the hive file may be: the user's hive is the user's alone, the machine's may be root's.
    SteeringOwner owner = SteeringOwner::User;
};

// $LUMIDEX_REGISTRY_DIR when it is an absolute path (a relative one would put the settings in
// whatever folder the program was started from), else the user's configuration folder for the
// current user's hive and /etc for the others. Without a home folder the user's hive has no
// place: a shared fallback would be a folder another user can make first, with a hive of theirs.
HivePlace Place(int hive) {
    HivePlace place;
    place.name = std::string(kRootNames[hive]) + ".reg";
    place.owner = hive == kCurrentUser ? SteeringOwner::User : SteeringOwner::UserOrRoot;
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
        place.machineFolder = true;
        if (geteuid() != 0) place.use = FolderUse::Read;
    }
    place.file = place.dir + "/" + place.name;
    return place;
}

std::string ErrnoText(int err) { return std::string(std::strerror(err)); }

// The English text of a Win32 code, without its line end.
std::string CodeText(DWORD code) {
    const char* text = Win32SystemMessage(code);
    std::string s = text ? text : "error " + std::to_string(code);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A reason from the platform's file calls ("'<file>' <why>") as a line about the hive: it names
// the hive's file first unless it does already.
std::string AboutFile(const HivePlace& place, const std::string& why) {
    return why.rfind("'" + place.file + "'", 0) == 0 ? why : place.file + ": " + why;
}

// The hive's folder for a change, reached one level at a time and held, the levels not there made
// on the way (0700, each under the rule before the next is made), so that no folder is made inside
// one another user controls. Only a folder of the process's own is made and written. The levels of
// the machine's folder that root makes are opened to every user's reading (0755), as /etc is:
// every user's program reads the machine's settings.
BOOL OpenForChange(const HivePlace& place, COpenedFolder& folder, std::string& why) {
    if (place.use != FolderUse::Own) {
        why = "the folder " + place.dir + " holds the machine's settings, which only root changes";
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const MissingLevels missing = place.machineFolder ? MissingLevels::MakeReadable : MissingLevels::Make;
    if (!folder.Walk(place.dir.c_str(), FolderUse::Own, missing, &why)) {
        why = "the folder " + why;
        return FALSE;
    }
    return TRUE;
}

// The hive's lock file, in the hive's folder: a file of the process's own (never through a link,
// never another user's or a special file), since a lock another user holds could stop every write
// and a FIFO would block the open.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (m_fd >= 0) close(m_fd);  // closing drops the flock
    }

    // Exclusive: the lock file is made when missing; failing that is an error.
    LONG Exclusive(const COpenedFolder& folder, const std::string& name, mode_t mode) {
        m_fd = folder.OpenOwnFile(name.c_str(), O_RDWR, OwnFile::Keep, mode);
        if (m_fd < 0) {
            const DWORD code = GetLastError();
            COpenedFolder::Entry entry;
            if (folder.Status(name.c_str(), entry)) {
                m_why = "its lock file " + folder.PathOf(name.c_str()) +
                        " is not a regular file of the user's with a single name";
                return static_cast<LONG>(ERROR_ACCESS_DENIED);
            }
            m_why = "its lock file " + folder.PathOf(name.c_str()) + " cannot be made: " + CodeText(code);
            return static_cast<LONG>(code);
        }
        LONG rc = Flock(LOCK_EX);
        if (rc != ERROR_SUCCESS) m_why = std::string("its lock file cannot be locked: ") + std::strerror(errno);
        return rc;
    }

    // What went wrong when Exclusive failed.
    const std::string& why() const { return m_why; }

    // Shared: a reader takes the lock file only when it is there and a file of the user's own; it
    // makes none, and reads past another user's (root's, in the machine's folder). The hive is
    // only ever replaced whole, so a reader without the lock still sees one complete version.
    void Shared(const COpenedFolder& folder, const std::string& name) {
        if (!folder.IsOwnFile(name.c_str())) return;
        m_fd = folder.OpenOwnFile(name.c_str(), O_RDWR, OwnFile::Keep, 0600);
        if (m_fd >= 0) Flock(LOCK_SH);
    }

private:
    LONG Flock(int how) {
        while (flock(m_fd, how) != 0) {
            if (errno != EINTR) return FromErrno(errno);
        }
        return ERROR_SUCCESS;
    }
    int m_fd = -1;
    std::string m_why;
};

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

// Reads the hive through its held folder, as every file that steers the program is read: a regular
// file of the user's (the machine's hive: or root's) with one name, at most 64 MiB, opened without
// blocking; a link in its place followed only when the user or root made it, in a folder no other
// user can change, to such a file. `present` is false when there is no hive; `why` says why one
// that is there was refused (the result is then ERROR_ACCESS_DENIED).
LONG ReadHiveFile(const COpenedFolder& folder, const HivePlace& place, std::string& text, bool& present,
                  std::string& why) {
    present = false;
    if (folder.ReadSteeringFile(place.name.c_str(), kMaxHiveBytes, place.owner, text, &why)) {
        present = true;
        return ERROR_SUCCESS;
    }
    text.clear();
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    why = AboutFile(place, why);
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Why the process may not replace the hive, or "" when it may. The calls that write check all of
// this again on what they open; this answers a caller that only asks whether it may write.
std::string WriteRefusal(int hive) {
    if (S().readOnly[hive]) return "the hive is set read-only";
    const HivePlace place = Place(hive);
    if (!place.refusal.empty()) return place.refusal;
    COpenedFolder folder;
    std::string why;
    if (!folder.Walk(place.dir.c_str(), place.use, MissingLevels::Fail, &why)) {
        // A folder of the process's own not made yet is made by the change that needs it.
        if (GetLastError() == ERROR_PATH_NOT_FOUND && place.use == FolderUse::Own) return "";
        return "the folder " + why;
    }
    if (place.use != FolderUse::Own)
        return "the folder " + place.dir + " holds the machine's settings, which only root changes";
    if (faccessat(folder.Descriptor(), ".", W_OK, AT_EACCESS) != 0)
        return "the folder " + place.dir + " refuses new files: " + ErrnoText(errno);
    std::string text;
    bool present = false;
    if (ReadHiveFile(folder, place, text, present, why) != ERROR_SUCCESS) return why;
    if (present && faccessat(folder.Descriptor(), place.name.c_str(), W_OK, AT_EACCESS) != 0)
        return "the file refuses writes: " + ErrnoText(errno);
    return "";
}

bool HiveWritable(int hive) { return WriteRefusal(hive).empty(); }

// ERROR_ACCESS_DENIED for a change the hive does not allow, with the reason in the log.
LONG RefuseChange(int hive) {
    std::string why = WriteRefusal(hive);
    const HivePlace place = Place(hive);
    if (why.empty()) why = "access denied";
    Report("not written", place.file.empty() ? why : AboutFile(place, why));
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Reads the hive (the caller holds its lock, or none) into the cache. A hive that may not steer the
// program (another user's, not a regular file, too large) is refused and said so; `forWrite` then
// fails, and a reader gets a hive without keys, as if there were none.
LONG LoadHive(int hive, const COpenedFolder& folder, const HivePlace& place, RegHiveKey*& root, bool forWrite) {
    HiveCache& cache = S().caches[hive];
    const std::string& file = place.file;
    std::string text;
    bool present = false;
    std::string why;
    if (ReadHiveFile(folder, place, text, present, why) != ERROR_SUCCESS) {
        Report(forWrite ? "not written" : "not read", why);
        if (forWrite) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        ParseRegHive("", kRootNames[hive], S().noHive[hive], nullptr);
        root = &S().noHive[hive];
        return ERROR_SUCCESS;
    }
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

// The file a change replaces, in its folder: the hive itself, or, when the hive is a link (a user
// who keeps the file with their other settings), the file the link names, replaced in its own
// folder so that the link stays a link. Only a file of the user's own is replaced (never a FIFO or
// a folder in the hive's place, never another user's file), and a link is followed only when it is
// the user's, to a folder of the user's own files.
struct Spot {
    COpenedFolder linked;  // the folder of the file a link names
    COpenedFolder* folder = nullptr;
    std::string name;
    std::string path() const { return folder->PathOf(name.c_str()); }
};

LONG FindSpot(COpenedFolder& folder, const HivePlace& place, Spot& spot, std::string& why) {
    spot.folder = &folder;
    spot.name = place.name;
    // A link is followed as the walk follows one: the user's or root's, in a folder no other user
    // can change (the hive's, reached by the walk), a relative target from the folder it lies in as
    // held, and one limit on the links of the whole way.
    int links = 0;
    for (bool first = true;; first = false) {
        struct stat st;
        if (fstatat(spot.folder->Descriptor(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const DWORD code = errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32FromErrno(errno);
            if (code == ERROR_FILE_NOT_FOUND && first) return ERROR_SUCCESS;  // no hive yet
            why = place.file + " is a link that names no file (" + spot.path() + ": " + CodeText(code) + ")";
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        if (!S_ISLNK(st.st_mode)) break;
        const bool ownLink = platform_files::SafeOwner(st.st_uid);
        if (!ownLink || ++links > kMaxLinks) {
            why = place.file + " is a link, and " + spot.path() + " is " +
                  (ownLink ? "one link too many" : "a link of another user's");
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlinkat(spot.folder->Descriptor(), spot.name.c_str(), &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            why = place.file + " is a link, and " + spot.path() + " cannot be read";
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        target.resize(static_cast<size_t>(n));
        const platform_files::PathParts parts = platform_files::SplitPath(target);
        if (parts.slashEnded || parts.name.empty() || parts.name == "." || parts.name == "..") {
            why = place.file + " is a link, and " + spot.path() + " names no file";
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        COpenedFolder next;
        if (!next.Walk(*spot.folder, parts.folder.c_str(), FolderUse::Own, links, place.file, &why)) {
            why = place.file + " is a link to " + target + ": the folder " + why;
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        spot.linked = std::move(next);
        spot.folder = &spot.linked;
        spot.name = parts.name;
    }
    if (!spot.folder->IsOwnFile(spot.name.c_str())) {
        why = spot.folder == &folder ? place.file + " is not a regular file of the user's with a single name"
                                     : place.file + " is a link to " + spot.path() +
                                           ", which is not a regular file of the user's with a single name";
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

// A new file of the process's own beside the file it will replace, under a name no other writer
// uses, so that one left behind by a writer that died (perhaps another user's) never stands in the
// way. It belongs to the process's user, as the hive then does: root writing keeps the hive root's.
// The user's hive is the user's alone (0600); the machine's keeps the mode of the hive it replaces
// (0644 for a new one), never one that lets group or others write it.
LONG CreateTemp(int hive, const Spot& spot, std::string& temp, int& fd) {
    mode_t mode = hive == kCurrentUser ? 0600 : 0644;
    struct stat st;
    if (hive != kCurrentUser && fstatat(spot.folder->Descriptor(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        mode = st.st_mode & 0644;
    fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = spot.name + ".tmp-" + RandomSuffix();
        fd = spot.folder->OpenOwnFile(temp.c_str(), O_RDWR, OwnFile::New, 0600);
        if (fd < 0 && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (fd < 0) {
        const DWORD code = GetLastError();
        Report("not written",
               spot.path() + ": no temporary file can be made in " + spot.folder->Path() + ": " + CodeText(code));
        return static_cast<LONG>(code);
    }
    if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        spot.folder->RemoveFile(temp.c_str());
        Report("not written", spot.path() + ": " + spot.folder->PathOf(temp.c_str()) +
                                  " cannot take the hive's mode: " + ErrnoText(err));
        return FromErrno(err);
    }
    return ERROR_SUCCESS;
}

// Removes the temporary files of this hive that writers left when they died between making one and
// renaming it over the hive. A writer has one only while it holds the hive's exclusive lock, which
// the caller holds now: every one that is there is stale. Another user's are left to that user.
void RemoveStaleTemps(Spot& spot) {
    const std::string prefix = spot.name + ".tmp-";
    const size_t nameLength = prefix.size() + 6;  // RandomSuffix's six characters
    std::vector<std::string> names;
    COpenedFolder& folder = *spot.folder;
    if (!folder.Names(names)) return;
    for (const std::string& name : names) {
        if (name.size() != nameLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!folder.IsOwnFile(name.c_str())) continue;
        if (folder.RemoveFile(name.c_str()))
            std::fprintf(stderr, "registry hive %s: removed %s, left by a writer that died\n", spot.path().c_str(),
                         name.c_str());
    }
}

// Writes the cached hive back: temporary file, sync, rename, sync of the folder. On failure the
// temporary file is removed and the cache dropped, since it holds a change the file does not.
LONG SaveHive(int hive, COpenedFolder& folder, const HivePlace& place) {
    HiveCache& cache = S().caches[hive];
    std::string text = FormatRegHive(cache.root, kRootNames[hive]);
    cache.valid = false;
    // A hive past the bound would be refused at the next read, and every setting in it lost.
    if (text.size() > kMaxHiveBytes) {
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
    COpenedFolder& into = *spot.folder;
    errno = 0;
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    std::string failure = ErrnoText(errno ? errno : EIO);
    LONG code = FromErrno(errno ? errno : EIO);
    if (close(fd) != 0 && written) {
        written = false;
        failure = ErrnoText(errno);
        code = FromErrno(errno);
    }
    if (written && S().replaceHook) S().replaceHook(spot.path().c_str(), into.PathOf(temp.c_str()).c_str());
    if (written && !into.Rename(temp.c_str(), spot.name.c_str(), true)) {
        written = false;
        code = static_cast<LONG>(GetLastError());
        failure = CodeText(static_cast<DWORD>(code));
    }
    if (!written) {
        into.RemoveFile(temp.c_str());
        Report("not written", spot.path() + ": " + failure);
        return code;
    }
    int syncFd = openat(into.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// The hive as readers see it, under a shared lock. A hive that has no place, or whose folder is
// refused, reads as a hive without keys (and says why once); a hive not made yet reads the same.
LONG LoadForRead(int hive, COpenedFolder& folder, FileLock& lock, RegHiveKey*& root) {
    ParseRegHive("", kRootNames[hive], S().noHive[hive], nullptr);
    root = &S().noHive[hive];
    const HivePlace place = Place(hive);
    if (!place.refusal.empty()) {
        Report("not read", place.refusal);
        return ERROR_SUCCESS;
    }
    std::string why;
    if (!folder.Walk(place.dir.c_str(), place.use, MissingLevels::Fail, &why)) {
        // A folder not made yet holds no hive: nothing to say.
        if (GetLastError() != ERROR_PATH_NOT_FOUND) Report("not read", place.file + ": the folder " + why);
        return ERROR_SUCCESS;
    }
    lock.Shared(folder, place.name + ".lock");
    return LoadHive(hive, folder, place, root, false);
}

// Runs `read` on the handle's key under a shared lock on its hive.
template <class F>
LONG ReadKey(HKEY key, REGSAM needed, F&& read) {
    Target target;
    LONG rc = Resolve(key, target);
    if (rc != ERROR_SUCCESS) return rc;
    if ((target.access & needed) != needed) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    COpenedFolder folder;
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
    COpenedFolder folder;
    std::string why;
    if (!OpenForChange(place, folder, why)) {
        rc = static_cast<LONG>(GetLastError());
        Report("not written", place.file + ": " + why);
        return rc;
    }
    FileLock lock;
    rc = lock.Exclusive(folder, place.name + ".lock", target.hive == kCurrentUser ? 0600 : 0644);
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
    LastErrorKept kept;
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
    LastErrorKept kept;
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
    LastErrorKept kept;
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
    LastErrorKept kept;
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
    LastErrorKept kept;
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
    LastErrorKept kept;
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
    LastErrorKept kept;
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
    LastErrorKept kept;
    return ChangeKey(key, KEY_SET_VALUE, [&](RegHiveKey& k, Target&, bool& changed) -> LONG {
        changed = k.RemoveValue(name ? name : "");
        return changed ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(S().mutex);
    LastErrorKept kept;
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
