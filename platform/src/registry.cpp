#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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

std::string ConfigHome() {
    const std::string xdg = XdgFolderVariable("XDG_CONFIG_HOME");
    if (!xdg.empty()) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config";
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
    return "/tmp";
}

std::string HiveFile(int hive) {
    const char* dir = std::getenv("LUMIDEX_REGISTRY_DIR");
    std::string base;
    if (dir && *dir)
        base = dir;
    else if (hive == kCurrentUser)
        base = ConfigHome() + "/lumidex/registry";
    else
        base = "/etc/lumidex/registry";
    return base + "/" + kRootNames[hive] + ".reg";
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

class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (m_fd >= 0) close(m_fd);  // closing drops the flock
    }

    // Exclusive: the folder and the lock file are made when missing; failing that is an error.
    LONG Exclusive(const std::string& lockPath, mode_t mode, mode_t dirMode) {
        if (!MakeDirs(DirOf(lockPath), dirMode)) return Failed("its folder cannot be made");
        m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (m_fd < 0) return Failed("its lock file cannot be opened");
        LONG rc = Flock(LOCK_EX);
        if (rc != ERROR_SUCCESS) m_why = std::string("its lock file cannot be locked: ") + std::strerror(errno);
        return rc;
    }

    // What went wrong when Exclusive failed.
    const std::string& why() const { return m_why; }

    // Shared: a reader that cannot reach the lock file reads without it; the hive is only ever
    // replaced whole, so it still sees one complete version.
    void Shared(const std::string& lockPath) {
        m_fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return;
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

bool ReadWhole(const std::string& path, std::string& text, int& err) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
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

// Why the process may not replace the hive, or "" when it may.
std::string WriteRefusal(int hive) {
    if (S().readOnly[hive]) return "the hive is set read-only";
    std::string file = HiveFile(hive);
    std::string dir = ExistingDir(DirOf(file));
    if (access(dir.c_str(), W_OK) != 0) {
        std::string why = ErrnoText(errno);
        return "the folder " + dir + " refuses new files: " + why;
    }
    if (access(file.c_str(), F_OK) == 0 && access(file.c_str(), W_OK) != 0) {
        std::string why = ErrnoText(errno);
        return "the file refuses writes: " + why;
    }
    return "";
}

bool HiveWritable(int hive) { return WriteRefusal(hive).empty(); }

// ERROR_ACCESS_DENIED for a change the hive does not allow, with the reason in the log.
LONG RefuseChange(int hive) {
    std::string why = WriteRefusal(hive);
    Report("not written", HiveFile(hive) + ": " + (why.empty() ? std::string("access denied") : why));
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Reads the hive (the caller holds its lock, or none) into the cache.
LONG LoadHive(int hive, RegHiveKey*& root) {
    HiveCache& cache = S().caches[hive];
    std::string file = HiveFile(hive);
    std::string text;
    int err = 0;
    bool present = ReadWhole(file, text, err);
    if (!present && err != ENOENT) return FromErrno(err);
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

// A new file beside the hive under a name no other writer uses, so that one left behind by a writer
// that died (perhaps another user's) never stands in the way. It takes the mode of the hive it
// will replace, so that replacing the hive changes nobody's access to it.
LONG CreateTemp(int hive, const std::string& file, std::string& temp, int& fd) {
    mode_t mode = hive == kCurrentUser ? 0600 : 0644;
    struct stat st;
    bool exists = stat(file.c_str(), &st) == 0;
    if (exists) mode = st.st_mode & 07777;
    temp = file + ".tmp-XXXXXX";
    fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        Report("not written", file + ": no temporary file can be made in " + DirOf(file) + ": " + ErrnoText(err));
        return FromErrno(err);
    }
    if (exists) KeepOwner(fd, st);
    if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        Report("not written", file + ": " + temp + " cannot take the hive's mode: " + ErrnoText(err));
        return FromErrno(err);
    }
    return ERROR_SUCCESS;
}

// Removes the temporary files of this hive that writers left when they died between making one and
// renaming it over the hive. A writer has one only while it holds the hive's exclusive lock, which
// the caller holds now: every one that is there is stale. Another user's are left to that user.
void RemoveStaleTemps(const std::string& file) {
    const std::string prefix = file.substr(file.rfind('/') + 1) + ".tmp-";
    const size_t nameLength = prefix.size() + 6;  // mkostemp's six characters
    DIR* dir = opendir(DirOf(file).c_str());
    if (!dir) return;
    const int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != nameLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (unlinkat(dirFd, name.c_str(), 0) == 0)
            std::fprintf(stderr, "registry hive %s: removed %s, left by a writer that died\n", file.c_str(),
                         name.c_str());
    }
    closedir(dir);
}

// Writes the cached hive back: temporary file, sync, rename, sync of the folder. On failure the
// temporary file is removed and the cache dropped, since it holds a change the file does not.
LONG SaveHive(int hive) {
    HiveCache& cache = S().caches[hive];
    std::string file = HiveFile(hive);
    std::string text = FormatRegHive(cache.root, kRootNames[hive]);
    cache.valid = false;
    RemoveStaleTemps(file);
    std::string temp;
    int fd = -1;
    LONG rc = CreateTemp(hive, file, temp, fd);
    if (rc != ERROR_SUCCESS) return rc;
    errno = 0;
    bool written = WriteAll(fd, text) && fsync(fd) == 0;
    int err = errno ? errno : EIO;
    if (close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written && S().replaceHook) S().replaceHook(file.c_str(), temp.c_str());
    if (written && rename(temp.c_str(), file.c_str()) != 0) {
        written = false;
        err = errno;
    }
    if (!written) {
        unlink(temp.c_str());
        Report("not written", file + ": " + ErrnoText(err));
        return FromErrno(err);
    }
    int dirFd = open(DirOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    cache.valid = true;
    cache.file = file;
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

// Runs `read` on the handle's key under a shared lock on its hive.
template <class F>
LONG ReadKey(HKEY key, REGSAM needed, F&& read) {
    Target target;
    LONG rc = Resolve(key, target);
    if (rc != ERROR_SUCCESS) return rc;
    if ((target.access & needed) != needed) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    FileLock lock;
    lock.Shared(HiveFile(target.hive) + ".lock");
    RegHiveKey* root = nullptr;
    rc = LoadHive(target.hive, root);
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
    FileLock lock;
    std::string file = HiveFile(target.hive);
    bool user = target.hive == kCurrentUser;
    rc = lock.Exclusive(file + ".lock", user ? 0600 : 0644, user ? 0700 : 0755);
    if (rc != ERROR_SUCCESS) {
        Report("not written", file + ": " + lock.why());
        return rc;
    }
    RegHiveKey* root = nullptr;
    rc = LoadHive(target.hive, root);
    if (rc != ERROR_SUCCESS) return rc;
    RegHiveKey* found = root->Find(target.path);
    if (!found) return static_cast<LONG>(ERROR_KEY_DELETED);
    bool changed = false;
    rc = change(*found, target, changed);
    if (rc == ERROR_SUCCESS && changed) rc = SaveHive(target.hive);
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
    return index < 0 ? std::string() : HiveFile(index);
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
