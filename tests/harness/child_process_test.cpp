// The processes a test starts: they die with the test however it ends, write to a file of their
// own, and are never signalled once they are no longer the test's.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "support/wait_for.h"

namespace {

// The state letter of a process (R, S, Z...), 0 when there is no such process.
char StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

// A process that has not ended: neither gone nor a zombie waiting for its parent.
bool Lives(pid_t pid) {
    const char state = StateOf(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// A line written on `fd`, empty when none came within 20 s.
std::string ReadLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
    return {};
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A test stands in here as a process of its own that starts a child, which starts a process in
// turn, and dies at once, unwinding nothing (as a crash, a sanitizer's halt or the runner's kill at
// the time limit would): neither may outlive it.
TEST(ChildProcess, DiesWithTheTestThatStartedItWhenThatTestDiesWithoutUnwinding) {
    int pids[2];
    int die[2];  // closed by this process once it has read both numbers
    ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(die, O_CLOEXEC), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(pids[0]);
        close(die[1]);
        // Its errors go nowhere: the stand-in leaves no log file behind when it dies.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ChildProcess child;
        if (!child.Start({"sh", "-c", "echo $$; sleep 60 & echo $!; wait"},
                         {{pids[1], STDOUT_FILENO}, {quiet, STDERR_FILENO}}))
            _exit(1);
        char c = 0;
        [[maybe_unused]] const ssize_t n = read(die[0], &c, 1);
        kill(getpid(), SIGKILL);
    }
    close(pids[1]);
    close(die[0]);
    const std::string child = ReadLine(pids[0]);
    const std::string grandchild = ReadLine(pids[0]);
    close(pids[0]);
    close(die[1]);
    int status = 0;
    waitpid(test, &status, 0);
    ASSERT_FALSE(child.empty() || grandchild.empty()) << "the stand-in test started nothing";
    for (const std::string& line : {child, grandchild}) {
        const pid_t pid = std::stoi(line);
        const bool ended = WaitFor([&] { return !Lives(pid); }, std::chrono::seconds(10));
        EXPECT_TRUE(ended) << (line == child ? "the child" : "what the child started") << " lives on without its test";
        if (!ended) kill(pid, SIGKILL);
    }
}

// What a child writes goes to a file of its own, never to the test's output (which the test runner
// reads until every writer has closed it), and a failed test shows it.
TEST(ChildProcess, WritesToAFileOfItsOwnWhichTheTestShows) {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sh", "-c", "echo to the output; echo to the errors >&2"}));
    EXPECT_EQ(child.WaitExit(std::chrono::seconds(20)), 0);
    ASSERT_FALSE(child.LogPath().empty());
    EXPECT_EQ(ReadFile(child.LogPath()), "to the output\nto the errors\n");
    const std::string shown = ChildOutputsOfThisTest();
    EXPECT_NE(shown.find(child.LogPath()), std::string::npos) << shown;
    EXPECT_NE(shown.find("to the output\nto the errors\n"), std::string::npos) << shown;

    // Descriptors handed over for both take the place of the file.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ChildProcess piped;
    ASSERT_TRUE(piped.Start({"sh", "-c", "echo handed"}, {{out[1], STDOUT_FILENO}, {out[1], STDERR_FILENO}}));
    close(out[1]);
    EXPECT_EQ(ReadLine(out[0]), "handed");
    close(out[0]);
    EXPECT_EQ(piped.WaitExit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(piped.LogPath().empty());
}

TEST(ChildProcess, AProgramThatCannotRunIsNotStarted) {
    ChildProcess child;
    EXPECT_FALSE(child.Start({"lumidex-no-such-program"}));
    EXPECT_FALSE(child.Start({"/nonexistent/program"}));
    EXPECT_FALSE(child.Start({"/etc/hostname"}));  // not a program
    EXPECT_FALSE(child.Running());
    EXPECT_TRUE(child.Start({"true"}));
    EXPECT_EQ(child.WaitExit(std::chrono::seconds(20)), 0);
}

// A child whose end someone else collected is no longer the handle's: its number, and its group's,
// may be another process's by now, which the handle must not signal. Here what is left of its
// group shows whether the handle signalled it.
TEST(ChildProcess, AChildReapedElsewhereIsNeitherSignalledNorWaitedFor) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sh", "-c", "sleep 60 & echo $!; exec sleep 60"}, {{out[1], STDOUT_FILENO}}));
    close(out[1]);
    const std::string line = ReadLine(out[0]);
    close(out[0]);
    ASSERT_FALSE(line.empty());
    const pid_t left = std::stoi(line);  // in the child's group
    const pid_t pid = child.Pid();
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    child.Stop(std::chrono::seconds(1));
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(WaitFor([&] { return !Lives(left); }, std::chrono::seconds(1)))
        << "the handle signalled a group that was no longer its own";
    kill(-pid, SIGKILL);
}

// The wait looks again after a pause, so that it leaves the processor to the thread it waits for.
TEST(WaitFor, PausesBetweenLooks) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    long looks = 0;
    EXPECT_TRUE(WaitFor([&] {
        ++looks;
        return std::chrono::steady_clock::now() >= until;
    }));
    EXPECT_LT(looks, 1000);
}

}  // namespace
