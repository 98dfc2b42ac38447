/*
 * Emulates Windows process calls on POSIX. CreateProcessA splits a command line by Windows quoting
 * rules into an argv, Spawn finds the program on PATH and starts it with posix_spawn, and the
 * child becomes a ProcessObject handle plus an empty ThreadObject handle. Waiting, exit codes and
 * closing all reap the child through waitpid under that object's mutex; a child closed before it
 * ends is reaped by a detached thread. Other processes opened by id get look-only objects checked
 * through /proc, and enumeration and module names also read /proc.
 */
#include "platform/process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/winerror.h"

// Children get this environment unchanged, because CreateProcessA refuses a custom one.
extern char** environ;

namespace {

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// A process: a child of ours, which can be waited on and reaped, or another one opened by id,
// which can only be looked at.
class ProcessObject : public KernelObject {
public:
    // m_child decides everything below: only a child may be waited on or asked for its exit code,
    // and a non-child's Close releases nothing here.
    ProcessObject(pid_t pid, bool child) : m_pid(pid), m_child(child) {}

    pid_t pid() const { return m_pid; }

    // An infinite wait blocks inside waitpid while holding m_lock. A finite one waits outside the
    // lock, so ExitCode and Close are not held up, and then reaps without blocking.
    DWORD Wait(DWORD milliseconds) override {
        if (!m_child) {
            SetLastError(ERROR_ACCESS_DENIED);
            return WAIT_FAILED;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Once reaped, the id may already belong to another process: never look it up again.
            if (m_reaped) return WAIT_OBJECT_0;
            if (milliseconds == INFINITE) return ReapLocked(0) ? WAIT_OBJECT_0 : WAIT_FAILED;
        }
        // A false result is reported as a timeout whether the time ran out or the poll itself
        // failed.
        if (!WaitReadable(milliseconds)) return WAIT_TIMEOUT;
        std::lock_guard<std::mutex> guard(m_lock);
        return ReapLocked(WNOHANG) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    // While the child runs this reports STILL_ACTIVE. Once it has ended, the reap happens here,
    // and later Wait calls return at once from the cached result.
    BOOL ExitCode(LPDWORD code) {
        if (!m_child) return Fail(ERROR_ACCESS_DENIED);
        std::lock_guard<std::mutex> guard(m_lock);
        *code = ReapLocked(WNOHANG) ? m_exitCode : STILL_ACTIVE;
        return TRUE;
    }

    // A child that has already ended is reaped now. Otherwise m_reaped is set, so no later call on
    // this object waits on an id that may be reused.
    BOOL Close() override {
        if (!m_child) return TRUE;
        std::lock_guard<std::mutex> guard(m_lock);
        if (ReapLocked(WNOHANG)) return TRUE;
        // Nobody waits for it: a thread of its own reaps it when it ends, so no zombie is left.
        pid_t pid = m_pid;
        m_reaped = true;
        // The thread captures only the pid, not this, so it can outlive the object.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return TRUE;
    }

private:
    // True once the child has ended and its exit code is known. Caller holds m_lock.
    bool ReapLocked(int options) {
        // After a reap, the cached m_ended answers instead of a new waitpid.
        if (m_reaped) return m_ended;
        int status = 0;
        pid_t r;
        do {
            r = waitpid(m_pid, &status, options);
        } while (r < 0 && errno == EINTR);
        // A result of 0 comes only with WNOHANG and means the child is still running.
        if (r == 0) return false;
        if (r < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        m_reaped = m_ended = true;
        // A child killed by signal 9 reports 137. A status that is neither an exit nor a signal
        // gives 0.
        m_exitCode = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                     : WIFSIGNALED(status) ? 128u + static_cast<DWORD>(WTERMSIG(status))
                                           : 0;
        return true;
    }

    // Waits for the end without reaping, through a descriptor of the process where the kernel
    // has them; else by looking every few milliseconds.
    bool WaitReadable(DWORD milliseconds) {
        // The process descriptor becomes readable when the process ends. Where the kernel lacks
        // it, fd is negative and the loop below is used.
        int fd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (fd >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            int r;
            do {
                // INFINITE and any value above INT_MAX become -1, which makes poll block with no
                // limit.
                r = poll(&p, 1, milliseconds > 0x7FFFFFFF ? -1 : static_cast<int>(milliseconds));
            } while (r < 0 && errno == EINTR);
            close(fd);
            return r > 0;
        }
        // The loop counts its 5 ms sleeps, not real time, and it reaps as it checks. Example: 12
        // ms checks at 0, 5, 10 and 15, then gives up. With 0 ms there is a single check.
        for (DWORD waited = 0;; waited += 5) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (ReapLocked(WNOHANG)) return true;
            }
            if (waited >= milliseconds) return false;
            usleep(5000);
        }
    }

    pid_t m_pid;
    bool m_child;
    std::mutex m_lock;
    bool m_reaped = false;
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

// The main thread of a child; only closing it means anything here.
class ThreadObject : public KernelObject {};

// stat follows links, so a link to an executable regular file passes. access tests the execute
// right with the real ids.
bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file to run for a program name, or "" when there is none.
std::string ResolveProgram(const std::string& program) {
    std::string native = NativePath(program.c_str());
    // After backslashes turn into slashes, any name with a slash is used as given, relative or
    // not. If it cannot run, posix_spawn reports that.
    if (native.find('/') != std::string::npos) return native;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets the part after the last colon count. Example: "/a::/b" yields "/a", then an
    // empty part that is skipped, then "/b".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry would mean the current folder.
        if (folder.empty() || folder[0] != '/') continue;
        std::string candidate = folder + "/" + native;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return std::string();
}

// posix_spawn returns its error code instead of setting errno, so the code arrives here as an
// argument.
DWORD SpawnError(int err) {
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return Win32FromErrno(err);
    }
}

BOOL Spawn(const std::string& program, const std::vector<std::string>& arguments, LPCSTR currentDirectory,
           LPPROCESS_INFORMATION info) {
    // arguments[0] becomes the child's argv[0], whatever file the program resolves to.
    if (program.empty() || arguments.empty()) return Fail(ERROR_INVALID_PARAMETER);
    std::string file = ResolveProgram(program);
    if (file.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    std::string directory;
    if (currentDirectory && *currentDirectory) {
        directory = NativePath(currentDirectory);
        struct stat st;
        if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    }
    std::vector<char*> argv;
    // posix_spawn takes char* const*. The strings are not modified and outlive the call, since
    // they belong to the caller's vector.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes into the folder before the program starts. The folder was checked above
    // only so that a bad one gives ERROR_DIRECTORY.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    const CleanSpawnAttributes attributes;
    int rc = posix_spawn(&pid, file.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail(SpawnError(rc));
    info->hProcess = RegisterHandle(std::make_shared<ProcessObject>(pid, true));
    info->hThread = RegisterHandle(std::make_shared<ThreadObject>());
    info->dwProcessId = static_cast<DWORD>(pid);
    // No separate thread id exists here, so the pid serves as both ids.
    info->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The program name: quotes group and are dropped, backslashes are plain characters.
const char* ParseProgram(const char* p, std::string& out) {
    bool quoted = false;
    for (; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (*p == ' ' || *p == '\t')) break;
        out += *p;
    }
    return p;
}

// Backslashes are literal unless a quote follows them. Then 2n backslashes give n and the quote
// toggles quoting, and 2n+1 give n and a literal quote. Example: a\\\"b gives a\"b.
const char* ParseArgument(const char* p, std::string& out) {
    bool quoted = false;
    while (*p) {
        if (!quoted && (*p == ' ' || *p == '\t')) break;
        if (*p == '\\') {
            size_t n = 0;
            while (p[n] == '\\') ++n;
            if (p[n] != '"') {
                out.append(n, '\\');
                p += n;
                continue;
            }
            out.append(n / 2, '\\');
            p += n;
            if (n % 2) {
                out += '"';
                ++p;
            }
            continue;
        }
        if (*p == '"') {
            // Inside quotes, a doubled quote gives one literal quote and keeps quoting on.
            if (quoted && p[1] == '"') {
                out += '"';
                p += 2;
                continue;
            }
            quoted = !quoted;
            ++p;
            continue;
        }
        out += *p++;
    }
    return p;
}

// A null result is how callers tell that the handle is not a process.
std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE process) {
    return LookupHandleAs<ProcessObject>(process);
}

// The pid behind a process handle, the current process's for its pseudo-handle.
bool PidOf(HANDLE process, pid_t* pid) {
    if (process == GetCurrentProcess()) {
        *pid = getpid();
        return true;
    }
    auto object = ProcessFromHandle(process);
    if (!object) return false;
    *pid = object->pid();
    return true;
}

bool ReadExeLink(pid_t pid, std::string& path, int* err) {
    // The link names the running program's file. readlink adds no terminator, so the returned
    // count sets the length. errno is handed back for the caller to map.
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::vector<char> buf(4096);
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) {
        *err = errno;
        return false;
    }
    path.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

}  // namespace

// The first token follows the program rules and the rest follow the argument rules, separated by
// runs of spaces or tabs. A null line gives no arguments. Any other line gives at least the
// program entry, even if empty. Example: prog "a b" c gives prog, a b, c.
std::vector<std::string> CommandLineToArgs(const char* commandLine) {
    std::vector<std::string> args;
    if (!commandLine) return args;
    const char* p = commandLine;
    std::string program;
    p = ParseProgram(p, program);
    args.push_back(program);
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string arg;
        p = ParseArgument(p, arg);
        args.push_back(arg);
    }
    return args;
}

// The security attributes and the inherit flag are ignored. startup must be present but is not
// read. application, when given, is the file to run.
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info) {
    if (!info || !startup || (!application && !commandLine)) return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & CREATE_SUSPENDED) || environment) return Fail(ERROR_NOT_SUPPORTED);
    // When commandLine is null, application itself is split, so args[0] always exists here.
    std::vector<std::string> args = CommandLineToArgs(commandLine ? commandLine : application);
    std::string program = application ? std::string(application) : args[0];
    return Spawn(program, args, currentDirectory, info);
}

BOOL CreateProcessFromArguments(const std::vector<std::string>& arguments, LPCSTR currentDirectory,
                                LPPROCESS_INFORMATION info) {
    if (!info || arguments.empty()) return Fail(ERROR_INVALID_PARAMETER);
    return Spawn(arguments[0], arguments, currentDirectory, info);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    // The current process is running by definition.
    if (process == GetCurrentProcess()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto object = ProcessFromHandle(process);
    return object ? object->ExitCode(exitCode) : FALSE;
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD processId) {
    // Only query and read rights can be granted. Any other bit refuses the open, since the object
    // cannot act on the process.
    const DWORD lookRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (access & ~lookRights) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st;
    // The /proc entry shows whether the id exists at all.
    if (stat(("/proc/" + std::to_string(processId)).c_str(), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string exe;
    int err = 0;
    // Read access is granted only if the program link can be read. A missing link means a bad id,
    // and anything else means no right.
    if ((access & PROCESS_VM_READ) && !ReadExeLink(static_cast<pid_t>(processId), exe, &err)) {
        SetLastError(err == ENOENT ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return RegisterHandle(std::make_shared<ProcessObject>(static_cast<pid_t>(processId), false));
}

// Only numeric /proc entries are ids. Filling stops when the buffer is full. Example: 10 bytes
// hold 2 ids and report 8 used.
BOOL K32EnumProcesses(DWORD* processIds, DWORD bytes, LPDWORD used) {
    if (!processIds || !used) return Fail(ERROR_INVALID_PARAMETER);
    DIR* d = opendir("/proc");
    if (!d) return Fail(SetLastErrorFromErrno());
    DWORD capacity = bytes / sizeof(DWORD), count = 0;
    while (struct dirent* e = readdir(d)) {
        if (count >= capacity) break;
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Names such as "self", empty names and ids outside 1..0xFFFFFFFF are skipped.
        if (!*e->d_name || *end || pid == 0 || pid > 0xFFFFFFFFul) continue;
        processIds[count++] = static_cast<DWORD>(pid);
    }
    closedir(d);
    *used = count * static_cast<DWORD>(sizeof(DWORD));
    return TRUE;
}

// Only the main program's path is given, so module must be null. Example: size 5 and "/bin/ls"
// give "/bin" and return 4, the count without the terminator.
DWORD K32GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR name, DWORD size) {
    pid_t pid = 0;
    if (!name || size == 0 || module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!PidOf(process, &pid)) return 0;
    std::string path;
    int err = 0;
    if (!ReadExeLink(pid, path, &err)) {
        SetLastError(err == ENOENT ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
        return 0;
    }
    // At most size - 1 characters are copied, which leaves room for the terminator.
    size_t n = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(name, path.data(), n);
    name[n] = 0;
    return static_cast<DWORD>(n);
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
    pid_t pid = 0;
    if (!wow64) return Fail(ERROR_INVALID_PARAMETER);
    if (!PidOf(process, &pid)) return FALSE;
    SYSTEM_INFO native;
    GetNativeSystemInfo(&native);
    bool system64 = native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                    native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    // The program's ELF class tells a 32-bit program from a 64-bit one.
    std::ifstream exe("/proc/" + std::to_string(pid) + "/exe", std::ios::binary);
    char header[5] = {};
    if (!exe.read(header, sizeof header) || std::memcmp(header, "\x7f" "ELF", 4) != 0)
        return Fail(ERROR_ACCESS_DENIED);
    *wow64 = system64 && header[4] == 1 ? TRUE : FALSE;
    return TRUE;
}
