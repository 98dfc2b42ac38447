/*
 * RecordingMailCommand writes a shell script that empties its args file, appends each argument
 * followed by a NUL, and then exits or kills itself. Ran and Args read that file back.
 * OpenComposer's script writes its process id to a temporary file and renames it into place, so
 * that Pid never reads a half-written number. It then execs sleep, so the id it wrote stays the
 * composer's own.
 */
#include "support/mail_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

RecordingMailCommand::RecordingMailCommand() : m_script(m_dir / "mail-command") {
    EndWith(0);
    ::setenv("LUMIDEX_MAIL_COMMAND", m_script.c_str(), 1);
}

RecordingMailCommand::~RecordingMailCommand() { ::unsetenv("LUMIDEX_MAIL_COMMAND"); }

void RecordingMailCommand::EndWith(int code) {
    // NUL after each argument, so that texts holding line ends come back whole.
    std::string record = m_dir / "args";
    // -9 gives "kill -9 $$" (the script ends by that signal), while 3 gives "exit 3".
    std::string ending = code < 0 ? "kill -" + std::to_string(-code) + " $$" : "exit " + std::to_string(code);
    m_dir.Write("mail-command", "#!/bin/sh\n"
                                ": > '" + record + "'\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + record + "'; done\n" +
                                ending + "\n");
    // The script must be executable to run as the command. The args file left by an earlier run is
    // removed, so Ran reports only runs after this call.
    if (::chmod(m_script.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + m_script);
    ::unlink(record.c_str());
}

bool RecordingMailCommand::Ran() const { return ::access((m_dir / "args").c_str(), F_OK) == 0; }

std::vector<std::string> RecordingMailCommand::Args() const {
    std::string bytes = m_dir.Read("args");
    std::vector<std::string> args;
    size_t start = 0;
    // Only text closed by a NUL counts: "a\0b c\0" gives {"a", "b c"}.
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(bytes.substr(start, end - start));
    return args;
}

OpenComposer::OpenComposer() {
    m_dir.Write("composer", "#!/bin/sh\necho $$ > '" + (m_dir / "pid.tmp") + "'\nmv '" + (m_dir / "pid.tmp") +
                                "' '" + (m_dir / "pid") + "'\nexec sleep 60\n");
    if (::chmod((m_dir / "composer").c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + (m_dir / "composer"));
    ::setenv("LUMIDEX_MAIL_COMMAND", (m_dir / "composer").c_str(), 1);
}

OpenComposer::~OpenComposer() {
    ::unsetenv("LUMIDEX_MAIL_COMMAND");
    // While no id has been read, there is nothing to kill or reap.
    if (Pid() <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

pid_t OpenComposer::Pid() {
    if (m_pid > 0) return m_pid;
    std::ifstream in(m_dir / "pid");
    // Before the script has renamed the pid file into place the read fails, and the id stays 0 so
    // a later call tries again.
    if (!(in >> m_pid)) m_pid = 0;
    return m_pid;
}

pid_t OpenComposer::WaitUntilOpen() {
    // Polls every 5 ms until the pid file shows up or 20 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Pid() > 0) return m_pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// With WNOHANG, waitpid returns 0 while the process still runs. Once it has ended, this call reaps
// it.
bool OpenComposer::Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
