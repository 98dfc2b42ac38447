// The real `lumidex` program on an X display of its own, connected through the loopback channel
// library to the device simulator with two scanners, driven as a user would: clicks and keys
// through xdotool, the TWAIN side through lumidex-twain, a second start, termination signals.
//
// These are waits on other processes, which no injected clock can stand in for: every wait polls
// with a short pause under a generous deadline.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "scanner/settings.h"
#include "support/image_files.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"
#include "ui/dialog_template.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "^Lumidex 2.5.0017$";
constexpr auto kLong = std::chrono::seconds(60);

std::string ProgramFolder() { return fs::canonical("/proc/self/exe").parent_path().string(); }

bool Poll(const std::function<bool()>& done, std::chrono::seconds limit = kLong) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- processes ----

pid_t Spawn(const std::vector<std::string>& args, int outFd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code, or -1 when the process is still running after `limit`.
int WaitExit(pid_t pid, std::chrono::seconds limit = kLong) {
    int status = 0;
    const bool ended = Poll([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitExit(pid, std::chrono::seconds(20)) < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

struct Result {
    int code = -1;
    std::string out;
};

Result Command(const std::vector<std::string>& args, std::chrono::seconds limit = kLong) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = Spawn(args, fds[1]);
    close(fds[1]);
    Result r;
    if (pid < 0) {
        close(fds[0]);
        return r;
    }
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            r.out.append(buffer, static_cast<size_t>(n));
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    r.code = WaitExit(pid, std::chrono::seconds(20));
    return r;
}

// ---- images ----

// Decodes the whole image; FALSE for anything that is not a readable JPEG or PNG picture.
bool DecodesAsImage(const std::string& path) {
    DecodedImage image;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        return DecodePng(path, image) && image.width > 0;
    return DecodeJpeg(path, image) && image.width > 0 && image.height > 0;
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- the program under test ----

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (the suite runs under xvfb-run)";
        const std::string bin = ProgramFolder();
        m_config = m_root / "config";
        m_pictures = m_root / "pictures";
        const std::string runtime = m_root / "runtime";
        for (const std::string& dir : {m_config, m_pictures, runtime, m_root / "device"})
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        std::ofstream(m_config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << m_pictures << "\"\n";
        // Everything the program keeps goes below the test's folder; texts in English.
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
        setenv("APPDATA", m_config.c_str(), 1);
        SetEnvironmentVariableA("APPDATA", m_config.c_str());
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("LUMIDEX_VC_SOCKET", (m_root / "device.sock").c_str(), 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // The log folder as the user would type it; opening the folder after a scan would start a
        // file manager.
        ASSERT_TRUE(CUSRSettings::SetCULogDir("%APPDATA%\\e2e\\Logs"));
        ASSERT_TRUE(CUSRSettings::SetCUViewFolder(0));

        // A window manager, so that minimising and bringing windows forward mean what they do on
        // a desktop.
        m_wm = Spawn({"openbox", "--sm-disable"});
        m_device = Spawn({bin + "/lumidex-devsim-scanner", "--root", m_root / "device", "--socket",
                          m_root / "device.sock", "--busy-polls", "2"});
        ASSERT_GT(m_device, 0);
        ASSERT_TRUE(Poll([&] { return fs::exists(m_root / "device.sock"); }));
        StartProgram();
    }

    void TearDown() override {
        Stop(m_program);
        Stop(m_device);
        Stop(m_wm);
    }

    void StartProgram() {
        m_program = Spawn({ProgramFolder() + "/lumidex"});
        ASSERT_GT(m_program, 0);
        const Result found = Command({"xdotool", "search", "--sync", "--onlyvisible", "--name", kTitle});
        ASSERT_EQ(found.code, 0) << "the main window never showed";
        m_window = found.out.substr(0, found.out.find('\n'));
        // The scanner list is filled: the first scanner was selected and its capabilities read.
        ASSERT_TRUE(Poll([&] { return Log().find("Answer of GETSCANNER received") != std::string::npos; }))
            << Log();
    }

    std::string LogFolder() const { return m_config + "/e2e/Logs"; }
    std::string LogFile(const char* kind) const {
        char computer[256] = "";
        GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
        return LogFolder() + "/Lumidex" + kind + "-" + computer + "-1.log";
    }
    std::string Log() const { return ReadAll(LogFile("USR")); }

    static std::vector<std::string> Lines(const Result& r) {
        std::vector<std::string> ids;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) ids.push_back(line);
        }
        return ids;
    }
    std::vector<std::string> VisibleWindows(const std::string& nameRegex) const {
        return Lines(Command({"xdotool", "search", "--onlyvisible", "--name", nameRegex}, std::chrono::seconds(20)));
    }
    // The program's visible windows, its pop-up menus and lists included.
    std::vector<std::string> ProgramWindows() const {
        return Lines(Command({"xdotool", "search", "--onlyvisible", "--classname", "lumidex"}, std::chrono::seconds(20)));
    }

    // Opens the pop-up that a click at a control shows (a menu, a drop-down list), clicks its last
    // item and waits for `picked`. The pick is made with the pointer, on the pop-up itself: keys
    // sent while the toolkit is still taking the keyboard reach the window below, where a Return
    // presses the button that has the focus. A pop-up that closes with nothing picked is opened
    // again.
    void PickLastItemOfPopup(const std::function<void()>& open, const std::function<bool()>& picked) {
        for (int round = 0; round < 3; ++round) {
            OpenAndClickLastItem(open);
            if (HasFatalFailure()) return;
            if (Poll(picked, std::chrono::seconds(15))) return;
        }
        FAIL() << "the pop-up closed three times with nothing picked";
    }

    void OpenAndClickLastItem(const std::function<void()>& open) {
        // A pop-up closes when the focus moves: the window manager must have settled on the main
        // window (a box that just closed hands the focus back a moment later) before it opens.
        ASSERT_TRUE(Poll([&] {
            const Result active = Command({"xdotool", "getactivewindow"}, std::chrono::seconds(20));
            return active.code == 0 && active.out.substr(0, active.out.find('\n')) == m_window;
        })) << "the main window never became active";
        const std::vector<std::string> before = ProgramWindows();
        open();
        std::string popup;
        ASSERT_TRUE(Poll([&] {
            for (const std::string& w : ProgramWindows()) {
                if (std::find(before.begin(), before.end(), w) == before.end()) popup = w;
            }
            return !popup.empty();
        })) << "no pop-up";
        const auto closed = [&] {
            const std::vector<std::string> now = ProgramWindows();
            return std::find(now.begin(), now.end(), popup) == now.end();
        };
        // The pop-up may still be placing itself: its size is read again before each click, and a
        // pop-up that ignored a click (not ready for it yet) is clicked again.
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 << attempt));
            int width = 0, height = 0;
            WindowSize(popup, width, height);
            if (HasFatalFailure()) return;
            // Half a menu row above the bottom edge: inside the last item, below its frame.
            ASSERT_EQ(Command({"xdotool", "mousemove", "--window", popup, std::to_string(width / 2),
                               std::to_string(height - 12), "click", "1"})
                          .code,
                      0);
            done = Poll(closed, std::chrono::seconds(10));
        }
        ASSERT_TRUE(done) << "the pop-up stayed";
    }

    void WindowSize(const std::string& window, int& width, int& height) {
        const Result geometry = Command({"xdotool", "getwindowgeometry", "--shell", window});
        ASSERT_EQ(geometry.code, 0);
        std::istringstream lines(geometry.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
        }
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 0);
    }

    // Clicks a control of a window, placed from the dialog's own template: the window's client
    // area is the template's size in dialog units.
    void Click(const std::string& window, UINT templateId, int control, const char* button = "1") {
        DialogTemplate tpl;
        CString error;
        ASSERT_TRUE(LoadDialogTemplate(templateId, tpl, error)) << error.GetString();
        const ControlTemplate* c = tpl.Find(control);
        ASSERT_NE(c, nullptr);
        int width = 0, height = 0;
        WindowSize(window, width, height);
        if (HasFatalFailure()) return;
        const int x = (c->x + c->width / 2) * width / tpl.width;
        const int y = (c->y + c->height / 2) * height / tpl.height;
        ASSERT_EQ(Command({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                       button})
                      .code,
                  0);
    }

    // The Quit command of the window's menu (a right click in the window), then the answer to the
    // question box by its default button.
    void QuitThroughTheMenu() {
        // Quit is the menu's last item.
        PickLastItemOfPopup(
            [&] {
                ASSERT_EQ(Command({"xdotool", "mousemove", "--window", m_window, "200", "5", "click", "3"}).code,
                          0);
            },
            [&] { return !VisibleWindows("^Lumidex$").empty(); });
        if (HasFatalFailure()) return;
        ASSERT_EQ(Command({"xdotool", "key", "Return"}).code, 0);  // Yes
    }

    // Chooses the second scanner in the list, which the program follows by reading its
    // capabilities: a change of the Scanner setting, not saved yet.
    void ChooseSecondScanner() {
        const size_t reads = Count(Log(), "Answer of GETSCANNER received");
        // The second of the two scanners is the list's last item.
        PickLastItemOfPopup([&] { Click(m_window, 102, 1037); },
                            [&] { return Count(Log(), "Answer of GETSCANNER received") > reads; });
        if (HasFatalFailure()) FAIL() << Log();
    }

    RegistryDir m_registry;
    TempDir m_root;
    std::string m_config;
    std::string m_pictures;
    std::string m_window;
    pid_t m_wm = -1;
    pid_t m_device = -1;
    pid_t m_program = -1;
};

TEST_F(Program, StartsConnectedAndLogsWhereTheSettingsSay) {
    const std::string log = Log();
    EXPECT_EQ(Count(log, std::string(80, '=')), 1u);
    EXPECT_NE(log.find("Lumidex 2.5.0017 BuildDate : "), std::string::npos);
    EXPECT_NE(log.find("Checking arguments (count:1)..."), std::string::npos);
    EXPECT_NE(log.find("Send command : GETLISTSCAN"), std::string::npos);
    // The channel's own log, beside it.
    EXPECT_NE(ReadAll(LogFile("VChan")).find("Virtual channel 'LUMDX' opened."), std::string::npos);

    // The TWAIN side sees the selected scanner, the first of the two.
    const Result scanner = Command({ProgramFolder() + "/lumidex-twain", "getscanner"});
    EXPECT_EQ(scanner.code, 0) << scanner.out;
    EXPECT_NE(scanner.out.find("vendor: Devsim"), std::string::npos) << scanner.out;
    EXPECT_NE(scanner.out.find("model: Model 0"), std::string::npos) << scanner.out;

    // A termination signal ends it as a quit, its log closed.
    kill(m_program, SIGTERM);
    EXPECT_EQ(WaitExit(m_program), 0);
    m_program = -1;
    EXPECT_NE(Log().find("Signal 15: end of session, quitting"), std::string::npos);
}

TEST_F(Program, SavingScanFromTheWindowPutsPicturesInThePicturesFolder) {
    Click(m_window, 102, 1007);  // Scan
    ASSERT_TRUE(Poll([&] { return Files(m_pictures).size() == 2; })) << Log();
    std::vector<std::string> box;
    ASSERT_TRUE(Poll([&] { return !(box = VisibleWindows("^Scan$")).empty(); })) << "no progress box";
    // The box stays until the user closes it once the scan has finished.
    ASSERT_TRUE(Poll([&] {
        Click(box[0], 146, IDOK);
        return VisibleWindows("^Scan$").empty();
    }));
    for (const std::string& page : Files(m_pictures)) EXPECT_TRUE(DecodesAsImage(page)) << page;
    EXPECT_EQ(Files(m_pictures), (std::vector<std::string>{m_pictures + "/img_0.jpg", m_pictures + "/img_1.jpg"}));

    // Quitting without changed settings asks only whether to quit.
    QuitThroughTheMenu();
    EXPECT_EQ(WaitExit(m_program), 0);
    m_program = -1;
}

TEST_F(Program, ScanThroughTheTwainPipe) {
    const Result scan = Command({ProgramFolder() + "/lumidex-twain", "scan"});
    ASSERT_EQ(scan.code, 0) << scan.out;
    EXPECT_NE(scan.out.find("pages: 2"), std::string::npos) << scan.out;
    std::istringstream lines(scan.out);
    int pages = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '/') continue;
        EXPECT_TRUE(DecodesAsImage(line)) << line;
        EXPECT_EQ(line.rfind(m_config + "/Havrel/LumidexUSR/WorkDir/", 0), 0u) << line;
        ++pages;
    }
    EXPECT_EQ(pages, 2);
    // Nothing was shown for it, and nothing went to the pictures folder.
    EXPECT_TRUE(VisibleWindows("^Scan$").empty());
    EXPECT_TRUE(Files(m_pictures).empty());
}

TEST_F(Program, SecondStartIsRefusedAndBringsTheFirstBack) {
    Click(m_window, 102, 1012);  // Close: without a tray the window is minimised
    ASSERT_TRUE(Poll([&] { return VisibleWindows(kTitle).empty(); }));

    const pid_t second = Spawn({ProgramFolder() + "/lumidex"});
    EXPECT_EQ(WaitExit(second), 0);
    EXPECT_TRUE(Poll([&] { return VisibleWindows(kTitle).size() == 1; }));
    EXPECT_NE(Log().find("Program started again: window restored"), std::string::npos);
    // The second start wrote nothing to the log: its appenders never started.
    EXPECT_EQ(Count(Log(), std::string(80, '=')), 1u);
    EXPECT_EQ(waitpid(m_program, nullptr, WNOHANG), 0);  // the first goes on
}

TEST_F(Program, QuitWithChangedSettingsOffersToSaveThem) {
    ChooseSecondScanner();
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "");
    QuitThroughTheMenu();  // "Do you want to save before quit ?" Yes
    EXPECT_EQ(WaitExit(m_program), 0);
    m_program = -1;
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "Devsim Model 1");
}

TEST_F(Program, TerminationSignalLeavesChangedSettingsUnsaved) {
    ChooseSecondScanner();
    kill(m_program, SIGTERM);
    EXPECT_EQ(WaitExit(m_program), 0);
    m_program = -1;
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "");
    EXPECT_NE(Log().find("Settings changed and not saved: they stay unsaved"), std::string::npos);
}

}  // namespace
