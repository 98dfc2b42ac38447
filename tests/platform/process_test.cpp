/*
 * Exercises process calls in the Windows style on a POSIX system. It covers splitting a command
 * line into arguments by Windows quoting rules, starting programs from a command line or an
 * argument list, waiting and reading exit codes, and listing and opening processes by id. Children
 * are small shell scripts written into a temporary folder. Helpers run each one to its end and
 * close both handles it returned. Failures are checked through GetLastError right after the
 * failing call.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winerror.h"
#include "support/proc_signals.h"
#include "support/temp_dir.h"

namespace {

// A small program: a shell script with the executable bit.
void WriteScript(const std::string& path, const std::string& body) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before chmod marks it executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs to the end and returns the exit code, or -1 when it did not start.
long RunToEnd(PROCESS_INFORMATION& info) {
    // Blocks with no timeout. The EXPECTs record a failure but still let both handles be closed
    // below, so info must not be used after this returns.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

long RunLine(const std::string& commandLine, const char* directory = nullptr) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessA takes a writable command line, so a copy is passed rather than the caller's
    // const string.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup, &info))
        return -1;
    return RunToEnd(info);
}

}  // namespace

TEST(CommandLine, WindowsQuotingRules) {
    struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" -ch", {"C:\\Program Files\\x.exe", "-ch"}},
        {"C:\\dir\\\"x y\"\\p.exe", {"C:\\dir\\x y\\p.exe"}},  // program: every backslash literal
        {"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
        {"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
        {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p   \t a  ", {"p", "a"}},
        {"p \"\"", {"p", ""}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineToArgs(c.line), c.args) << c.line;
}

// A program path with a blank runs that program, never a program named after the part before
// the blank.
TEST(CreateProcess, ProgramPathWithABlankIsNeverSplit) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "my dir").c_str(), 0755), 0);
    WriteScript(dir / "my dir/prog", "exit 3");
    // This decoy is named after the part before the blank. If the path were split at the space it
    // would run and leave planted-ran, which the last check looks for.
    WriteScript(dir / "my", "touch '" + dir.path() + "/planted-ran'; exit 9");
    // Exit code 3 tells the real program apart from the decoy's 9.
    EXPECT_EQ(RunLine("\"" + dir.path() + "/my dir/prog\" arg"), 3);

    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessFromArguments({dir / "my dir/prog", "arg"}, nullptr, &info));
    EXPECT_EQ(RunToEnd(info), 3);
    // With '\' separators too.
    std::string windows = dir / "my dir\\prog";
    ASSERT_TRUE(CreateProcessFromArguments({windows}, nullptr, &info));
    EXPECT_EQ(RunToEnd(info), 3);
    EXPECT_FALSE(Exists(dir / "planted-ran"));
}

TEST(CreateProcess, ArgumentsArriveVerbatimInTheGivenFolder) {
    TempDir dir;
    // The script writes its working folder, then each argument on its own line, so the file shows
    // exactly what arrived.
    WriteScript(dir / "echo-args", "pwd > out; for a in \"$@\"; do printf '%s\\n' \"$a\" >> out; done");
    // A shell would split, expand or glob these arguments. Each must arrive byte for byte, and
    // ";touch x" must create no file x.
    std::vector<std::string> args = {dir / "echo-args", "a b", "c\"d", "$HOME", ";touch x", "*"};
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessFromArguments(args, dir.path().c_str(), &info));
    EXPECT_EQ(RunToEnd(info), 0);
    EXPECT_EQ(dir.Read("out"), dir.path() + "\na b\nc\"d\n$HOME\n;touch x\n*\n");
    EXPECT_FALSE(Exists(dir / "x"));

    // The same through a command line.
    ASSERT_EQ(unlink((dir / "out").c_str()), 0);
    // The command-line text c\"d must parse to the single argument c"d.
    EXPECT_EQ(RunLine(dir / "echo-args \"a b\" c\\\"d", dir.path().c_str()), 0);
    EXPECT_EQ(dir.Read("out"), dir.path() + "\na b\nc\"d\n");
}

TEST(CreateProcess, FailuresAndPathSearch) {
    TempDir dir;
    STARTUPINFOA startup{};
    PROCESS_INFORMATION info{};
    std::string missing = dir / "no-such-program";
    EXPECT_FALSE(CreateProcessA(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::string sh = "sh -c true";  // found in PATH
    // sh is found on PATH, so the failure comes only from the missing working folder.
    EXPECT_FALSE(CreateProcessA(nullptr, sh.data(), nullptr, nullptr, FALSE, 0, nullptr, (dir / "none").c_str(),
                                &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(CreateProcessA(nullptr, sh.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RunLine("sh -c \"exit 7\""), 7);
    // A child killed by a signal reports 128 plus the signal number: 137 for SIGKILL.
    EXPECT_EQ(RunLine("sh -c \"kill -9 $$\""), 128 + 9);

    // A program in the current folder is not found by its bare name.
    WriteScript(dir / "localprog", "exit 0");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The working folder is restored before the result is checked, so a failure cannot leave the
    // test process inside the temporary folder.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string local = "localprog";
    BOOL started = CreateProcessA(nullptr, local.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(started);
}

TEST(CreateProcess, WaitingAndRunningState) {
    // The child waits at a gate the test opens, so no test time passes in waiting.
    TempDir dir;
    std::string gate = dir / "gate";
    // The child's read on this FIFO blocks until the test writes a line into it at the end.
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    PROCESS_INFORMATION info{};
    // sh -c passes the word after the script as $0, which is how the gate path reaches the read.
    ASSERT_TRUE(CreateProcessFromArguments({"sh", "-c", "read line < \"$0\"", gate}, nullptr, &info));
    // A zero timeout only polls, and the child is still blocked on the gate.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // Closed while running: reaped in the background once it ends.
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // Once closed, the handle value is invalid, so a wait on it fails instead of reaching the
    // running child.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Writing a line releases the child's read, so it exits with no handle left open on it.
    std::ofstream(gate) << "go\n";
}

TEST(CreateProcess, ProgramStartsWithNoSignalBlockedOrIgnored) {
    // The program's threads block the termination signals, and a process may ignore some: what
    // it starts must still end when the session signals it.
    TempDir dir;
    const std::string report = dir / "status";
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    // SIGUSR2 is ignored only around the launch and restored afterwards. An ignored disposition
    // survives exec unless the launcher resets it.
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previous), 0);
    long code = -2;
    // This thread blocks SIGTERM and SIGHUP, so the child would inherit that mask unless the
    // launch clears it.
    std::thread([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        PROCESS_INFORMATION info{};
        if (CreateProcessFromArguments({"sh", "-c", WriteOwnStatusCommand(report)}, nullptr, &info))
            code = RunToEnd(info);
    }).join();
    sigaction(SIGUSR2, &previous, nullptr);
    // code stays -2 if the start failed, so this catches a failed launch as well as a nonzero
    // exit.
    ASSERT_EQ(code, 0);
    std::ifstream in(report);
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(HasSignal(MaskLine(status, "SigBlk"), SIGTERM));
    EXPECT_FALSE(HasSignal(MaskLine(status, "SigBlk"), SIGHUP));
    EXPECT_FALSE(HasSignal(MaskLine(status, "SigIgn"), SIGUSR2));
}

TEST(Processes, EnumerateOpenAndName) {
    DWORD self = GetCurrentProcessId();
    std::vector<DWORD> ids(1 << 16);
    DWORD used = 0;
    ASSERT_TRUE(K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &used));
    ids.resize(used / sizeof(DWORD));
    EXPECT_NE(std::find(ids.begin(), ids.end(), self), ids.end());
    // A full array tells the caller to ask again with a larger one.
    DWORD two[2];
    // With room for only two ids the call still succeeds and reports 8 bytes used. used equal to
    // the buffer size tells the caller to ask again with a larger one.
    ASSERT_TRUE(K32EnumProcesses(two, sizeof two, &used));
    EXPECT_EQ(used, sizeof two);

    char exe[4096];
    // readlink does not terminate the text, so one byte is kept for the NUL set below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, self);
    ASSERT_NE(h, nullptr);
    char name[4096];
    EXPECT_EQ(K32GetModuleFileNameExA(h, nullptr, name, sizeof name), static_cast<DWORD>(n));
    EXPECT_STREQ(name, exe);
    // A 5-byte buffer holds 4 characters plus the terminator, and the return is 4, not the full
    // length.
    EXPECT_EQ(K32GetModuleFileNameExA(h, nullptr, name, 5), 4u);  // cut, terminated
    EXPECT_EQ(std::string(name), std::string(exe, 4));
    // Looked at only: no waiting on it.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(h, &wow64));
    EXPECT_EQ(wow64, sizeof(void*) == 4 ? TRUE : FALSE);
    CloseHandle(h);

    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, self), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Id 0 and an id far past any real one both fail as invalid parameters, not as access errors.
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7FFFFFF0u), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
