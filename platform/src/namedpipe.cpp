#include "platform/namedpipe.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <dirent.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "namedpipe_client.h"
#include "platform/clock.h"
#include "platform/opened_folder.h"
#include "platform/winerror.h"
#include "platform/xdg.h"

namespace {

constexpr size_t kPrefixLength = 9;  // "\\.\pipe\"
constexpr DWORD kDefaultWaitMs = 50;
constexpr DWORD kWaitStepMs = 10;
constexpr int kBacklog = 4;

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

HANDLE FailHandle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// The file layer's errno map, with what a socket says of the other end put the way a pipe says it.
DWORD PipeError(int err, bool writing) {
    switch (err) {
    case EPIPE:
    case ECONNRESET: return writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
    case EMSGSIZE: return ERROR_NOT_ENOUGH_MEMORY;
    default: return Win32FromErrno(err);
    }
}

bool IsOtherEndGone(int err) { return err == EPIPE || err == ECONNRESET; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasPipePrefix(LPCSTR path) {
    return path && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '.' && IsSeparator(path[3]) &&
           strncasecmp(path + 4, "pipe", 4) == 0 && IsSeparator(path[8]);
}

// The pipes of a user live in a folder only that user may enter: "pipe" in the program's runtime
// folder, which is "lumidex" in $XDG_RUNTIME_DIR, or /tmp/lumidex-<uid> when there is none or it
// may not be used. The folder is reached by the walk and held: every entry of it (socket, lock,
// staged name) is reached through the held folder, never by its path again, and a socket is bound
// and connected by the descriptor's name (/proc/self/fd/N/NAME), which also keeps the address short
// however deep the folder lies.
struct Location {
    std::string name;      // "\\.\pipe\NAME"
    std::string base;      // NAME
    COpenedFolder folder;  // the pipe folder, held
};

// Room in a socket address for "/proc/self/fd/<any descriptor>/" before an entry's name.
constexpr size_t kDescriptorPrefixRoom = sizeof("/proc/self/fd/4294967295/") - 1;
// The longest entry the folder gets: the staged name of a socket, ".<pid>.<n>.new".
constexpr size_t kStagedNameRoom = sizeof(".4294967295.4294967295.new") - 1;

std::mutex g_fallbackLock;
std::string g_fallbackFolder;  // set by tests in place of /tmp/lumidex-<uid>

std::string FallbackFolder() {
    std::lock_guard<std::mutex> guard(g_fallbackLock);
    if (!g_fallbackFolder.empty()) return g_fallbackFolder;
    return "/tmp/lumidex-" + std::to_string(geteuid());
}

// Why the last look of this thread for a pipe folder found none it may use.
thread_local std::string t_folderRefusal;

// Each distinct runtime folder passed over is said once, whatever number of pipes meet it.
void SayPassedOver(const std::string& folder, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string>* said = new std::set<std::string>;  // outlives every static destructor
    const std::string line = "runtime folder '" + folder + "' passed over: " + why;
    std::lock_guard<std::mutex> guard(lock);
    if (said->insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

enum class Found { Yes, Absent, Refused };

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A folder of the pipes is the user's own and only the user may enter it: the sockets' names and
// the locks are no one else's business. One that is not is refused, never repaired.
Found CheckPrivate(const COpenedFolder& folder, std::string* why) {
    struct stat st;
    if (fstat(folder.Descriptor(), &st) != 0) {
        *why = "'" + folder.Path() + "' cannot be looked at: " + std::strerror(errno);
        return Found::Refused;
    }
    if (st.st_uid != geteuid()) {
        *why = "'" + folder.Path() + "' belongs to another user";
        return Found::Refused;
    }
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *why = "'" + folder.Path() + "' may be entered by other users (mode " + mode + "): only its owner may";
        return Found::Refused;
    }
    return Found::Yes;
}

// The folder `name` of the held `parent`, opened, or made when `make` (through the one folder
// maker), and held to CheckPrivate. A link in its place is refused, never followed.
Found PrivateFolderIn(COpenedFolder& parent, const char* name, bool make, COpenedFolder& out,
                      std::string* why) {
    const std::string path = parent.PathOf(name);
    for (int tries = 0; tries < 10; ++tries) {
        COpenedFolder::Entry entry;
        if (parent.Status(name, entry)) {
            if (entry.kind == COpenedFolder::Kind::Link) {
                *why = "'" + path + "' is a link, where a folder of the user's own belongs";
                return Found::Refused;
            }
            if (entry.kind != COpenedFolder::Kind::Folder) {
                *why = "'" + path + "' is not a folder";
                return Found::Refused;
            }
            // Said before the open, which another user's folder may not even allow.
            if (!entry.ownedByUser) {
                *why = "'" + path + "' belongs to another user";
                return Found::Refused;
            }
            if (out.Open(parent, name)) return CheckPrivate(out, why);
            if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
                *why = "'" + path + "' cannot be opened (error " + std::to_string(GetLastError()) + ")";
                return Found::Refused;
            }
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
            *why = "'" + path + "' cannot be looked at (error " + std::to_string(GetLastError()) + ")";
            return Found::Refused;
        } else if (!make) {
            return Found::Absent;
        } else if (parent.MakeFolder(name, out)) {
            return CheckPrivate(out, why);
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *why = "'" + path + "' cannot be made (error " + std::to_string(GetLastError()) + ")";
            return Found::Refused;
        }
        // Taken or changed between the look and the open or the making: looked at again.
    }
    *why = "'" + path + "' keeps changing";
    return Found::Refused;
}

// The pipe folder below the runtime folder `runtime`: `lumidex` in it when `inner`, else the
// runtime folder itself (the fallback, made when missing as a folder of the program's own).
Found PipeFolderIn(const std::string& runtime, bool inner, bool make, COpenedFolder& pipe, std::string* why) {
    COpenedFolder outer;
    if (inner) {
        COpenedFolder held;
        // The runtime folder is the session's: looked for, never made.
        if (!held.Walk(runtime.c_str(), FolderUse::Own, MissingLevels::Fail, why)) return Found::Refused;
        const Found found = PrivateFolderIn(held, "lumidex", make, outer, why);
        if (found != Found::Yes) return found;
    } else {
        if (!outer.Walk(runtime.c_str(), FolderUse::Own, make ? MissingLevels::Make : MissingLevels::Fail, why))
            return !make && GetLastError() == ERROR_PATH_NOT_FOUND ? Found::Absent : Found::Refused;
        const Found found = CheckPrivate(outer, why);
        if (found != Found::Yes) return found;
    }
    return PrivateFolderIn(outer, "pipe", make, pipe, why);
}

// The pipe folder of the user, held in `pipe`: made when `make` (a server's instance), only looked
// for otherwise. A runtime folder that may not be used is passed over, said once on standard error,
// for the fallback. Found::Refused with t_folderRefusal telling each folder tried and why. `at`,
// when given, gets the path of the pipe folder that was found or looked for.
Found FindPipeFolder(bool make, COpenedFolder& pipe, std::string* at = nullptr) {
    t_folderRefusal.clear();
    std::string refusals;
    const std::string runtime = XdgFolderVariable("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        std::string why;
        const Found found = PipeFolderIn(runtime, true, make, pipe, &why);
        if (at) *at = WithoutTrailingSlash(runtime) + "/lumidex/pipe";
        if (found != Found::Refused) return found;
        pipe.Close();
        SayPassedOver(runtime, why);
        refusals = "runtime folder '" + runtime + "' passed over: " + why + "; ";
    }
    const std::string fallback = FallbackFolder();
    std::string why;
    const Found found = PipeFolderIn(fallback, false, make, pipe, &why);
    if (at) *at = WithoutTrailingSlash(fallback) + "/pipe";
    if (found != Found::Refused) return found;
    pipe.Close();
    t_folderRefusal = refusals + "runtime folder '" + fallback + "' refused: " + why;
    return found;
}

// The pipe's name taken apart; FALSE for a name the layer refuses.
bool ParseName(LPCSTR path, Location* where) {
    if (!HasPipePrefix(path)) return false;
    std::string base = path + kPrefixLength;
    // NAME becomes a file name: no separators, and nothing that could be "." or ".." or collide
    // with the lock files, which begin with a dot.
    if (base.empty() || base[0] == '.' || base.find_first_of("\\/") != std::string::npos) return false;
    if (kDescriptorPrefixRoom + std::max(base.size(), kStagedNameRoom) >= sizeof(sockaddr_un{}.sun_path)) return false;
    where->name = std::string("\\\\.\\pipe\\") + base;
    where->base = std::move(base);
    return true;
}

// The pipe folder's error for a call that needs it: the folder not there (yet), or refused.
DWORD FolderError(Found found) { return found == Found::Absent ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED; }

std::string LockEntry(const std::string& base) { return "." + base + ".lock"; }

// The address of the entry `entry` of the held folder `folder`.
sockaddr_un SocketAddress(const COpenedFolder& folder, const std::string& entry) {
    const std::string path = "/proc/self/fd/" + std::to_string(folder.Descriptor()) + "/" + entry;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    return addr;
}

// The process of a staged socket name ".<pid>.<n>.new" (see PipeServer::Listen); 0 for any other
// name.
pid_t StagedNameProcess(const char* name) {
    if (name[0] != '.') return 0;
    const char* p = name + 1;
    long long pid = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > INT32_MAX) return 0;
    }
    if (p == digits || *p != '.') return 0;
    digits = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || std::strcmp(p, ".new") != 0) return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A process that died between binding its staged socket and renaming it left the staged name
// behind, and nothing else would ever remove it. Only sockets of that form, of processes that no
// longer exist, go: a live process may be about to rename its own.
void RemoveStagedSocketsOfDeadProcesses(const COpenedFolder& folder) {
    const int listFd = openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const pid_t pid = StagedNameProcess(entry->d_name);
        if (pid <= 0 || !ProcessIsGone(pid)) continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// The instance of a name holds an open-file-description lock on the name's lock file for its life,
// so that two processes never serve one name and a client can tell "busy" from "no such pipe".
DWORD LockName(const Location& where, int* out) {
    int fd = where.folder.OpenOwnFile(LockEntry(where.base).c_str(), O_RDWR, OwnFile::Keep, 0600);
    if (fd < 0) return GetLastError();
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        int err = errno;
        close(fd);
        return err == EAGAIN || err == EACCES ? ERROR_PIPE_BUSY : Win32FromErrno(err);
    }
    *out = fd;
    return ERROR_SUCCESS;
}

// Whether an instance of the name exists (its lock is held); asks without taking the lock, so a
// client's look never makes a server's CreateNamedPipeA fail.
bool Served(const Location& where) {
    int fd = openat(where.folder.Descriptor(), LockEntry(where.base).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

bool Listening(const Location& where) {
    struct stat st;
    return fstatat(where.folder.Descriptor(), where.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISSOCK(st.st_mode);
}

struct PeerUser {
    DWORD processId = 0;
    DWORD userId = static_cast<DWORD>(-1);
};

PeerUser PeerOf(int fd) {
    PeerUser peer;
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof(cred)) {
        peer.processId = static_cast<DWORD>(cred.pid);
        peer.userId = static_cast<DWORD>(cred.uid);
    }
    return peer;
}

bool IsOwnUser(const PeerUser& peer) { return peer.userId == static_cast<DWORD>(geteuid()); }

struct RefusalReporting {
    std::mutex lock;
    PipeRefusalHandler handler;
};

RefusalReporting& Refusals() {
    static RefusalReporting* reporting = new RefusalReporting;  // outlives every static destructor
    return *reporting;
}

void ReportRefusal(const PipeRefusal& refusal) {
    RefusalReporting& r = Refusals();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.handler) r.handler(refusal);
}

// ---------------------------------------------------------------------------------------------
// Both ends: one connected SEQPACKET socket, a cancel signal, and the rest of a message that did
// not fit the last read.

class PipeEnd : public KernelObject {
public:
    ~PipeEnd() override {
        if (m_conn >= 0) close(m_conn);
        if (m_cancel >= 0) close(m_cancel);
    }

    // Whether the cancel signal could be made; the error otherwise.
    DWORD Ready() const { return m_cancel >= 0 ? ERROR_SUCCESS : m_cancelError; }

    BOOL CancelIo() override {
        uint64_t one = 1;
        if (write(m_cancel, &one, sizeof(one)) < 0 && errno != EAGAIN) return Fail(Win32FromErrno(errno));
        return TRUE;
    }

    // The fds are closed by the destructor, once no call uses them any more; closing only wakes
    // whatever waits, as closing a handle cancels its pending calls.
    BOOL Close() override {
        CancelIo();
        return TRUE;
    }

protected:
    PipeEnd(int conn, bool canRead, bool canWrite) : m_conn(conn), m_canRead(canRead), m_canWrite(canWrite) {
        m_cancel = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_cancelError = m_cancel >= 0 ? ERROR_SUCCESS : Win32FromErrno(errno);
    }

    // Waits until `fd` reports one of `events` or a cancel comes; the error, or 0.
    DWORD Wait(int fd, short events, short* revents) {
        pollfd p[2] = {{fd, events, 0}, {m_cancel, POLLIN, 0}};
        for (;;) {
            int n = poll(p, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Win32FromErrno(errno);
            uint64_t count = 0;
            if ((p[1].revents & POLLIN) && read(m_cancel, &count, sizeof(count)) == sizeof(count))
                return ERROR_OPERATION_ABORTED;
            if (p[0].revents) {
                if (revents) *revents = p[0].revents;
                return ERROR_SUCCESS;
            }
        }
    }

    BOOL ReadMessage(void* buffer, DWORD size, DWORD* done) {
        if (done) *done = 0;
        if (!m_canRead) return Fail(ERROR_ACCESS_DENIED);
        if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
        if (m_restPos < m_rest.size()) return TakeRest(buffer, size, done);
        if (m_gone) return Fail(ERROR_BROKEN_PIPE);
        for (;;) {
            short revents = 0;
            if (DWORD err = Wait(m_conn, POLLIN | POLLRDHUP, &revents)) return Fail(err);
            ssize_t length = recv(m_conn, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (length < 0) return Lost(errno, false);
            // An empty message and the end of the connection both read as 0 bytes: the hang-up
            // tells them apart.
            if (length == 0 && (revents & (POLLHUP | POLLRDHUP))) return Lost(EPIPE, false);
            return Receive(buffer, size, static_cast<size_t>(length), done);
        }
    }

    BOOL WriteMessage(const void* buffer, DWORD size, DWORD* done) {
        if (done) *done = 0;
        if (!m_canWrite) return Fail(ERROR_ACCESS_DENIED);
        if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
        if (m_gone) return Fail(ERROR_NO_DATA);
        for (;;) {
            ssize_t n = send(m_conn, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                if (done) *done = static_cast<DWORD>(n);
                return TRUE;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return Lost(errno, true);
            if (DWORD err = Wait(m_conn, POLLOUT, nullptr)) return Fail(err);
        }
    }

    void DropConnection() {
        if (m_conn >= 0) {
            // A socket closed with messages it never read resets the peer's end, which then loses
            // the replies still waiting for it: a client that sent its next request ahead (a
            // status right after a scan) must still read the last reply, as after a flush.
            char discard[1];
            while (recv(m_conn, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) > 0) {
            }
            close(m_conn);
        }
        m_conn = -1;
        m_gone = false;
        m_rest.clear();
        m_restPos = 0;
    }

    int m_conn;
    bool m_gone = false;  // the other end has closed its side

private:
    BOOL Lost(int err, bool writing) {
        if (IsOtherEndGone(err)) m_gone = true;
        return Fail(PipeError(err, writing));
    }

    BOOL Receive(void* buffer, DWORD size, size_t length, DWORD* done) {
        if (length <= size) {
            ssize_t n = recv(m_conn, buffer, size, MSG_DONTWAIT);
            if (n < 0) return Lost(errno, false);
            if (done) *done = static_cast<DWORD>(n);
            return TRUE;
        }
        m_rest.resize(length);
        ssize_t n = recv(m_conn, m_rest.data(), length, MSG_DONTWAIT);
        if (n < 0) {
            m_rest.clear();
            return Lost(errno, false);
        }
        m_rest.resize(static_cast<size_t>(n));
        m_restPos = 0;
        return TakeRest(buffer, size, done);
    }

    // Hands out the next part of a message larger than the reader's buffer.
    BOOL TakeRest(void* buffer, DWORD size, DWORD* done) {
        size_t count = std::min<size_t>(m_rest.size() - m_restPos, size);
        if (count) std::memcpy(buffer, m_rest.data() + m_restPos, count);
        m_restPos += count;
        if (done) *done = static_cast<DWORD>(count);
        if (m_restPos < m_rest.size()) return Fail(ERROR_MORE_DATA);
        m_rest.clear();
        m_restPos = 0;
        return TRUE;
    }

    int m_cancel = -1;
    DWORD m_cancelError = ERROR_SUCCESS;
    bool m_canRead;
    bool m_canWrite;
    std::vector<char> m_rest;
    size_t m_restPos = 0;
};

// ---------------------------------------------------------------------------------------------
// Server instance

class PipeServer : public PipeEnd {
public:
    PipeServer(Location&& where, bool canRead, bool canWrite, int lock)
        : PipeEnd(-1, canRead, canWrite), m_where(std::move(where)), m_lock(lock) {}

    ~PipeServer() override {
        DropConnection();
        StopListening();
        close(m_lock);  // last: the socket file is gone before another instance may take the name
    }

    DWORD Start() {
        DWORD err = Ready();
        return err ? err : Listen();
    }

    BOOL Connect() {
        if (m_conn >= 0) return Fail(m_gone ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
        if (DWORD err = Listen()) return Fail(err);
        // A client that came before this call is connected already, and the caller is told so.
        Accepted early = AcceptOwner();
        if (early == Accepted::Client) return Fail(ERROR_PIPE_CONNECTED);
        if (early == Accepted::Failed) return FALSE;
        for (;;) {
            if (DWORD err = Wait(m_listen, POLLIN, nullptr)) return Fail(err);
            Accepted next = AcceptOwner();
            if (next == Accepted::Failed) return FALSE;
            if (next == Accepted::Client) {
                SetLastError(ERROR_SUCCESS);
                return TRUE;
            }
        }
    }

    BOOL Disconnect() {
        StopListening();
        DropConnection();
        m_disconnected = true;
        return TRUE;
    }

    BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        if (m_conn < 0) {
            if (done) *done = 0;
            return Fail(NotConnected());
        }
        return ReadMessage(buffer, size, done);
    }

    BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        if (m_conn < 0) {
            if (done) *done = 0;
            return Fail(NotConnected());
        }
        return WriteMessage(buffer, size, done);
    }

    BOOL Flush() override { return m_conn >= 0 ? TRUE : Fail(NotConnected()); }

private:
    enum class Accepted { Client, None, Failed };

    DWORD NotConnected() const { return m_disconnected ? ERROR_PIPE_NOT_CONNECTED : ERROR_PIPE_LISTENING; }

    DWORD Listen() {
        if (m_listen >= 0) return ERROR_SUCCESS;
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return Win32FromErrno(errno);
        const int folder = m_where.folder.Descriptor();
        // A client that finds the socket at its name must be able to connect at once: the socket
        // is bound, made owner-only and listening under a name no client looks for, then put in
        // place in one rename.
        static std::atomic<unsigned> s_instances{0};
        const std::string staged =
            "." + std::to_string(getpid()) + "." + std::to_string(s_instances.fetch_add(1)) + ".new";
        sockaddr_un addr = SocketAddress(m_where.folder, staged);
        // The name's lock is ours, so whatever is at either name is left from an earlier instance.
        unlinkat(folder, staged.c_str(), 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            int err = errno;
            close(fd);
            return err == EADDRINUSE ? ERROR_PIPE_BUSY : Win32FromErrno(err);
        }
        // The folder is the user's alone: no one else can have put a link at the staged name.
        if (fchmodat(folder, staged.c_str(), 0600, 0) != 0 || listen(fd, kBacklog) != 0 ||
            renameat(folder, staged.c_str(), folder, m_where.base.c_str()) != 0) {
            int err = errno;
            unlinkat(folder, staged.c_str(), 0);
            close(fd);
            return Win32FromErrno(err);
        }
        m_listen = fd;
        return ERROR_SUCCESS;
    }

    // An instance serves one client: once it has one, later clients find the pipe busy.
    void StopListening() {
        if (m_listen < 0) return;
        unlinkat(m_where.folder.Descriptor(), m_where.base.c_str(), 0);
        close(m_listen);
        m_listen = -1;
    }

    // Takes the waiting clients until one of the owner's; others are turned away and reported.
    Accepted AcceptOwner() {
        for (;;) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted::None;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                SetLastError(Win32FromErrno(errno));
                return Accepted::Failed;
            }
            PeerUser peer = PeerOf(fd);
            if (!IsOwnUser(peer)) {
                close(fd);
                ReportRefusal(PipeRefusal{m_where.name, peer.processId, peer.userId});
                continue;
            }
            m_conn = fd;
            m_gone = false;
            m_disconnected = false;
            StopListening();
            return Accepted::Client;
        }
    }

    Location m_where;
    int m_lock;
    int m_listen = -1;
    bool m_disconnected = false;
};

// ---------------------------------------------------------------------------------------------
// Client end

class PipeClient : public PipeEnd {
public:
    PipeClient(int conn, bool canRead, bool canWrite) : PipeEnd(conn, canRead, canWrite) {}

    BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        return ReadMessage(buffer, size, done);
    }
    BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        return WriteMessage(buffer, size, done);
    }
    BOOL Flush() override { return TRUE; }
};

DWORD ConnectError(int err, const Location& where) {
    if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN)
        return Served(where) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
    return Win32FromErrno(err);
}

}  // namespace

bool IsNamedPipePath(LPCSTR path) { return HasPipePrefix(path); }

HANDLE OpenNamedPipeClient(LPCSTR path, DWORD access) {
    Location where;
    if (!ParseName(path, &where)) return FailHandle(ERROR_FILE_NOT_FOUND);
    const Found found = FindPipeFolder(false, where.folder);
    if (found != Found::Yes) return FailHandle(FolderError(found));
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailHandle(Win32FromErrno(errno));
    sockaddr_un addr = SocketAddress(where.folder, where.base);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        close(fd);
        return FailHandle(ConnectError(err, where));
    }
    // The pipe is the user's own: a socket that another user serves there is not talked to.
    if (!IsOwnUser(PeerOf(fd))) {
        close(fd);
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    bool canRead = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    bool canWrite = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    auto client = std::make_shared<PipeClient>(fd, canRead, canWrite);
    if (DWORD err = client->Ready()) return FailHandle(err);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(client));
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
    Location where;
    if (!ParseName(name, &where)) return FailHandle(ERROR_INVALID_NAME);
    DWORD access = openMode & PIPE_ACCESS_DUPLEX;
    if (access == 0 || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES)
        return FailHandle(ERROR_INVALID_PARAMETER);
    if ((openMode & FILE_FLAG_OVERLAPPED) ||
        (pipeMode & ~PIPE_REJECT_REMOTE_CLIENTS) != (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT))
        return FailHandle(ERROR_NOT_SUPPORTED);
    const Found found = FindPipeFolder(true, where.folder);
    if (found != Found::Yes) return FailHandle(FolderError(found));
    RemoveStagedSocketsOfDeadProcesses(where.folder);
    int lock = -1;
    if (DWORD err = LockName(where, &lock)) return FailHandle(err);
    auto server = std::make_shared<PipeServer>(std::move(where), (access & PIPE_ACCESS_INBOUND) != 0,
                                               (access & PIPE_ACCESS_OUTBOUND) != 0, lock);
    if (DWORD err = server->Start()) return FailHandle(err);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(server));
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED) {
    auto server = LookupHandleAs<PipeServer>(pipe);
    return server ? server->Connect() : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    auto server = LookupHandleAs<PipeServer>(pipe);
    return server ? server->Disconnect() : FALSE;
}

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut) {
    Location where;
    if (!ParseName(name, &where)) return Fail(ERROR_FILE_NOT_FOUND);
    const Found found = FindPipeFolder(false, where.folder);
    if (found != Found::Yes) return Fail(FolderError(found));
    if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) timeOut = kDefaultWaitMs;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (!Served(where)) return Fail(ERROR_FILE_NOT_FOUND);
        if (Listening(where)) return TRUE;
        ULONGLONG waited = GetTickCount64() - start;
        DWORD step = kWaitStepMs;
        if (timeOut != NMPWAIT_WAIT_FOREVER) {
            if (waited >= timeOut) return Fail(ERROR_SEM_TIMEOUT);
            step = static_cast<DWORD>(std::min<ULONGLONG>(step, timeOut - waited));
        }
        Sleep(step);
    }
}

std::string NamedPipeSocketPath(LPCSTR name) {
    Location where;
    std::string folder;
    if (!ParseName(name, &where) || FindPipeFolder(false, where.folder, &folder) == Found::Refused) return std::string();
    return folder + "/" + where.base;
}

std::string NamedPipeFolderRefusal() { return t_folderRefusal; }

void SetNamedPipeFallbackFolder(const char* folder) {
    std::lock_guard<std::mutex> guard(g_fallbackLock);
    g_fallbackFolder = folder ? folder : "";
}

void SetPipeRefusalHandler(PipeRefusalHandler handler) {
    RefusalReporting& r = Refusals();
    std::lock_guard<std::mutex> guard(r.lock);
    r.handler = std::move(handler);
}
