#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_code = other.m_code;
    }
    return *this;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const std::vector<Fd>& fds) {
    if (Running() || args.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const Fd& fd : fds) posix_spawn_file_actions_adddup2(&actions, fd.source, fd.target);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: ending it ends its helpers, and a key the terminal sends the test is not
    // sent to it.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    m_pid = pid;
    m_code = -1;
    return true;
}

bool ChildProcess::Signal(int signal) const { return Running() && kill(m_pid, signal) == 0; }

// Whether the process has ended, without reaping it: while it is not reaped its number, and its
// group's, cannot go to another process, so what is left of the group can still be ended safely.
bool ChildProcess::EndedNow() {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == m_pid;
}

void ChildProcess::Reap() {
    kill(-m_pid, SIGKILL);  // what the process started and left behind
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    m_code = reaped == m_pid ? ExitCode(status) : 128 + SIGKILL;
    m_pid = -1;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
    if (!Running()) return m_code >= 0 ? std::optional<int>(m_code) : std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (EndedNow()) {
            Reap();
            return m_code;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (!Running()) return m_code;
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
