// A process a test starts, owned by the test: whatever happens to the test, the process and every
// process it started in turn end and are reaped when the handle goes. A handle lets go of its
// process only once the process is known to have ended.
//
// The process leads a process group of its own, so that ending it ends what it started too (a
// window manager's helpers, an opener the program ran). It also dies with the test: a test that
// crashes, halts in a sanitizer or is killed at its time limit unwinds nothing, and its X server,
// window manager, program and simulator must not live on without it, nor what they started. The
// kernel ends the process when the thread that started it ends, so a handle is started on the
// thread that keeps it (the test's own, or a thread that waits for it to end); a watching process
// ends what is left of its group once the test is gone.
//
// Its standard output and error go to a file of its own, not to the test's: a process left running
// would otherwise hold the test runner's pipe open and turn a crash into a time-out. A test that
// fails shows what its processes wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ChildProcess {
public:
    // A descriptor of the test handed to the child as `target` (its standard output, a pipe the
    // child writes a display number to).
    struct Fd {
        int source;
        int target;
    };

    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(ChildProcess&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_code(other.m_code), m_log(std::move(other.m_log)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `args` (found on PATH) with the test's environment. What `fds` does not give its
    // standard output and error goes to its log file. FALSE when it could not start; a handle
    // still holding a running process keeps it and refuses.
    bool Start(const std::vector<std::string>& args, const std::vector<Fd>& fds = {});

    // Whether a process was started and has not been reaped yet.
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The file the process writes its standard output or error to; empty when `fds` gave both.
    const std::string& LogPath() const { return m_log; }

    // Sends `signal` to the process alone; FALSE once it has been reaped.
    bool Signal(int signal) const;

    // Waits at most `limit` for the process to end: its exit code (128 + the signal's number when
    // a signal ended it), or nothing while it still runs. What is left of its group is ended with
    // it. Once ended, every later call gives the same code.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);

    // Ends the process: a termination signal, at most `grace` to end, then SIGKILL and a reap
    // that cannot fail. Its exit code; -1 when nothing was started.
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    enum class State { Running, Ended, Gone };
    State Look();
    void Reap();
    void Forget();

    pid_t m_pid = -1;
    int m_code = -1;
    std::string m_log;
};

// What the processes started during the running test wrote, each under a heading naming it and
// its file; empty when they wrote nothing. A test that fails prints it after its result.
std::string ChildOutputsOfThisTest();

// A command run to its end: what it wrote on its standard output and its standard error, and its
// exit code (-1 when it had to be killed at its deadline or could not start).
struct CommandResult {
    int code = -1;
    std::string out;
    std::string err;
};

CommandResult RunCommand(const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
