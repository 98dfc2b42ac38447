#include "support/child_process.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// ---- the children's log files ----

struct LogRecord {
    std::string name;
    pid_t pid;
    std::string path;
    bool ofTest;  // started while a test ran; otherwise by the program around its tests
};

struct Logs {
    std::mutex mutex;
    std::string folder;
    int next = 0;
    std::vector<LogRecord> records;
};

Logs& TheLogs() {
    static Logs logs;
    return logs;
}

bool InTest() { return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr; }

// A file for the output of the program `name`, in a folder of this test program's own (made on
// first use, removed when the program ends as it should; a crash leaves it for reading). -1 when
// none could be made.
int OpenLog(const std::string& name, std::string& path) {
    Logs& logs = TheLogs();
    std::lock_guard<std::mutex> lock(logs.mutex);
    if (logs.folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumidex-" + program_invocation_short_name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return -1;
        logs.folder = pattern;
    }
    const std::string base = name.substr(name.find_last_of('/') + 1);
    path = logs.folder + "/" + std::to_string(++logs.next) + "-" + base + ".log";
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

void Record(const std::string& name, pid_t pid, const std::string& path) {
    Logs& logs = TheLogs();
    std::lock_guard<std::mutex> lock(logs.mutex);
    logs.records.push_back({name, pid, path, InTest()});
}

// The end of a log: a process that wrote without end must not bury the test's own report.
std::string Tail(const std::string& path, std::streamoff most = 32 * 1024) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = std::max<std::streamoff>(0, size - most);
    in.seekg(from);
    std::stringstream s;
    s << in.rdbuf();
    return (from > 0 ? "[...]\n" : "") + s.str();
}

// Shows what the test's processes wrote when it failed, and then lets their files go; the files of
// processes the program started around its tests stay until it ends.
class ShowChildOutputs : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (test.result()->Failed()) {
            const std::string outputs = ChildOutputsOfThisTest();
            if (!outputs.empty()) std::printf("%s", outputs.c_str());
            std::fflush(stdout);
        }
        Logs& logs = TheLogs();
        std::lock_guard<std::mutex> lock(logs.mutex);
        auto& records = logs.records;
        for (const LogRecord& r : records) {
            if (r.ofTest) unlink(r.path.c_str());
        }
        records.erase(std::remove_if(records.begin(), records.end(), [](const LogRecord& r) { return r.ofTest; }),
                      records.end());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        Logs& logs = TheLogs();
        std::lock_guard<std::mutex> lock(logs.mutex);
        for (const LogRecord& r : logs.records) unlink(r.path.c_str());
        logs.records.clear();
        if (!logs.folder.empty()) rmdir(logs.folder.c_str());
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ShowChildOutputs);
    return true;
}();

// ---- what the children started, when the test dies ----

// The kernel ends a child with the test that started it, but not what the child started in turn (a
// shell's commands, a server's helpers), which live on in the child's group. A process of its own
// keeps the groups of the test's living children; when the test is gone, however it went (its end
// of the connection closes then), it ends what is left of them. A group whose child the test has
// reaped is taken off first: its number may be another's by then.
class GroupReaper {
public:
    void Watch(pid_t group) { Say(group); }
    void Forget(pid_t group) { Say(-group); }

private:
    void Say(int message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A test that forked copies itself: the copy has a reaper of its own, dying with it.
        if (m_owner != getpid()) {
            if (m_fd >= 0) close(m_fd);
            m_fd = Start();
            m_owner = getpid();
        }
        if (m_fd >= 0) send(m_fd, &message, sizeof message, MSG_NOSIGNAL);
    }

    static int Start() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            // Out of the test's session, so that what ends the test (Ctrl-C, the runner's signal to
            // its group) leaves it to do its work; holding nothing of the test's but its end.
            setsid();
            const int quiet = open("/dev/null", O_RDWR);
            if (quiet >= 0) {
                dup2(quiet, STDIN_FILENO);
                dup2(quiet, STDOUT_FILENO);
                dup2(quiet, STDERR_FILENO);
            }
            const int in = dup2(ends[1], 3);
            close_range(4, ~0U, 0);
            pid_t groups[4096];
            size_t count = 0;
            for (;;) {
                int message = 0;
                const ssize_t n = read(in, &message, sizeof message);
                if (n < 0 && errno == EINTR) continue;
                if (n != static_cast<ssize_t>(sizeof message)) break;
                if (message > 0 && count < sizeof groups / sizeof groups[0]) groups[count++] = message;
                for (size_t i = 0; message < 0 && i < count; ++i) {
                    if (groups[i] == -message) groups[i--] = groups[--count];
                }
            }
            for (size_t i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
            _exit(0);
        }
        close(ends[1]);
        if (pid < 0) {
            close(ends[0]);
            return -1;
        }
        return ends[0];
    }

    std::mutex m_mutex;
    pid_t m_owner = -1;
    int m_fd = -1;
};

GroupReaper& TheReaper() {
    static GroupReaper reaper;
    return reaper;
}

// ---- starting ----

// The program `name` is found as the shell would: a name with a slash as it is, else on PATH.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    std::istringstream dirs(env ? env : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// `fd` moved to a number above every target, so that handing the targets over cannot overwrite it.
int Above(int fd, int lowest) {
    if (fd < 0 || fd >= lowest) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    close(fd);
    return moved;
}

}  // namespace

std::string ChildOutputsOfThisTest() {
    Logs& logs = TheLogs();
    std::lock_guard<std::mutex> lock(logs.mutex);
    std::string out;
    for (const LogRecord& r : logs.records) {
        const std::string text = Tail(r.path);
        if (text.empty()) continue;
        out += "---- what " + r.name + " (pid " + std::to_string(r.pid) + ") wrote, in " + r.path + "\n" + text;
        if (text.back() != '\n') out += '\n';
    }
    return out;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_code = other.m_code;
        m_log = std::move(other.m_log);
    }
    return *this;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const std::vector<Fd>& fds) {
    if (Running() || args.empty()) return false;
    const std::string program = FindProgram(args[0]);
    if (program.empty()) return false;

    // Everything the child needs is made here: between fork and exec it may only make system calls.
    int lowest = STDERR_FILENO + 1;
    for (const Fd& fd : fds) lowest = std::max(lowest, fd.target + 1);
    std::vector<Fd> handOver = fds;
    const auto given = [&](int target) {
        return std::any_of(fds.begin(), fds.end(), [&](const Fd& fd) { return fd.target == target; });
    };
    std::string logPath;
    int log = -1;
    if (!given(STDOUT_FILENO) || !given(STDERR_FILENO)) {
        log = Above(OpenLog(args[0], logPath), lowest);
        if (log < 0) {
            if (!logPath.empty()) unlink(logPath.c_str());
            return false;
        }
        if (!given(STDOUT_FILENO)) handOver.push_back({log, STDOUT_FILENO});
        if (!given(STDERR_FILENO)) handOver.push_back({log, STDERR_FILENO});
    }
    // The child says on this pipe why it could not run the program; closed by exec, it says the
    // program runs.
    const auto notStarted = [&] {
        if (!logPath.empty()) unlink(logPath.c_str());
        return false;
    };
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) != 0) {
        if (log >= 0) close(log);
        return notStarted();
    }
    failed[1] = Above(failed[1], lowest);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char** envp = environ;
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        // It dies with the test. A test that died before this line was reached has already given
        // its children to another process, which the signal would never follow: the child then
        // ends itself.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // A group of its own: ending it ends its helpers, and a key the terminal sends the test is
        // not sent to it.
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        for (const Fd& fd : handOver) {
            const int handed = fd.source == fd.target ? fcntl(fd.target, F_SETFD, 0) : dup2(fd.source, fd.target);
            if (handed < 0) error = errno;
        }
        if (error == 0) {
            execve(program.c_str(), argv.data(), envp);
            error = errno;
        }
        [[maybe_unused]] const ssize_t said = write(failed[1], &error, sizeof error);
        _exit(127);
    }
    close(failed[1]);
    if (log >= 0) close(log);
    if (pid < 0) {
        close(failed[0]);
        return notStarted();
    }
    setpgid(pid, pid);  // the child's own call may not have run yet
    TheReaper().Watch(pid);
    int error = 0;
    ssize_t n;
    do {
        n = read(failed[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(failed[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        TheReaper().Forget(pid);
        return notStarted();
    }
    m_pid = pid;
    m_code = -1;
    m_log = logPath;
    if (!logPath.empty()) {
        Record(args[0], pid, logPath);
        // Read when the test dies before it can show the file.
        std::fprintf(stderr, "%s (pid %d) writes to %s\n", args[0].c_str(), static_cast<int>(pid), logPath.c_str());
    }
    return true;
}

bool ChildProcess::Signal(int signal) const { return Running() && kill(m_pid, signal) == 0; }

// Where the process is, without reaping it: while it is not reaped its number, and its group's,
// cannot go to another process, so what is left of the group can still be ended safely. A
// process this one cannot wait for (reaped by someone else) is gone: its number may already be
// another process's, which nothing here may signal.
ChildProcess::State ChildProcess::Look() {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == EINTR ? State::Running : State::Gone;
    return info.si_pid == m_pid ? State::Ended : State::Running;
}

void ChildProcess::Reap() {
    kill(-m_pid, SIGKILL);  // what the process started and left behind
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    m_code = reaped == m_pid ? ExitCode(status) : 128 + SIGKILL;
    TheReaper().Forget(m_pid);
    m_pid = -1;
}

// Its exit status went elsewhere: it ended, how is not known.
void ChildProcess::Forget() {
    m_code = 128 + SIGKILL;
    TheReaper().Forget(m_pid);
    m_pid = -1;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
    if (!Running()) return m_code >= 0 ? std::optional<int>(m_code) : std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        switch (Look()) {
        case State::Ended:
            Reap();
            return m_code;
        case State::Gone:
            Forget();
            return m_code;
        case State::Running:
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!Running()) return m_code;
    if (WaitExit(std::chrono::milliseconds(0))) return m_code;
    kill(-m_pid, SIGTERM);
    kill(m_pid, SIGTERM);
    if (WaitExit(grace)) return m_code;
    // SIGKILL cannot be refused: the reap that follows ends.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    Reap();
    return m_code;
}

CommandResult RunCommand(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    CommandResult result;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    ChildProcess child;
    const bool started = child.Start(args, {{out[1], STDOUT_FILENO}, {err[1], STDERR_FILENO}});
    close(out[1]);
    close(err[1]);
    const auto deadline = Clock::now() + limit;
    bool outOpen = started;
    bool errOpen = started;
    char buffer[4096];
    while ((outOpen || errOpen) && Clock::now() < deadline) {
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    if (!started) return result;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (const auto code = child.WaitExit(std::max(left, std::chrono::milliseconds(0)))) result.code = *code;
    // Past its deadline the handle kills and reaps it: the code stays -1.
    return result;
}
