// The real `lumidex` program on an X display of its own, connected through the loopback channel
// library to the device simulator with two scanners, driven as a user would: clicks and keys
// through xdotool, the TWAIN side through lumidex-twain, a second start, termination signals.
//
// These are waits on other processes, which no injected clock can stand in for: every wait polls
// with a short pause under a generous deadline. Each case has an X display of its own and ends
// every process it started, whatever happened to it, so one failure fails one case.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/mail_pages.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "scanner/settings.h"
#include "support/child_process.h"
#include "support/image_files.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/x_display.h"
#include "ui/dialog_template.h"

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

// Runs an xdotool command. A window may go between xdotool listing the windows and asking about
// one of them (a pop-up closing, a tooltip): the X error that gives is no fault of the program,
// and the command is run again.
CommandResult Xdotool(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(20)) {
    args.insert(args.begin(), "xdotool");
    CommandResult r;
    for (int attempt = 0; attempt < 5; ++attempt) {
        r = RunCommand(args, limit);
        if (r.err.find("X Error") == std::string::npos && r.err.find("BadWindow") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
}

std::vector<std::string> Lines(const CommandResult& r) {
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ids.push_back(line);
    }
    return ids;
}

// The shown windows whose title matches `nameRegex`.
std::vector<std::string> VisibleWindowsNamed(const std::string& nameRegex) {
    return Lines(Xdotool({"search", "--onlyvisible", "--name", nameRegex}));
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
        // A display of this case's own, with its window manager: nothing an earlier case showed
        // is on it, and whatever this case leaves goes with it.
        std::string error;
        ASSERT_TRUE(m_display.Start("1280x1024x24", error)) << error;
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
        // A mail goes to a command that only writes down that it ran, never to a mail program.
        const std::string mailCommand = m_root / "mail-command";
        std::ofstream(mailCommand) << "#!/bin/sh\necho \"$@\" > '" << (m_root / "mailed") << "'\n";
        ASSERT_EQ(chmod(mailCommand.c_str(), 0755), 0);
        setenv("LUMIDEX_MAIL_COMMAND", mailCommand.c_str(), 1);

        ASSERT_TRUE(m_device.Start({bin + "/lumidex-devsim-scanner", "--root", m_root / "device", "--socket",
                                    m_root / "device.sock", "--busy-polls", "2"}));
        ASSERT_TRUE(Poll([&] { return fs::exists(m_root / "device.sock"); }));
        StartProgram();
    }

    // Whatever the case did or failed to do: the programs end before the display they show on.
    void TearDown() override {
        m_program.Stop();
        m_device.Stop();
        m_display.Stop();
    }

    void StartProgram() {
        ASSERT_TRUE(m_program.Start({ProgramFolder() + "/lumidex"}));
        std::vector<std::string> found;
        ASSERT_TRUE(Poll([&] { return !(found = VisibleWindows(kTitle)).empty(); })) << "the main window never showed";
        m_window = found[0];
        // The scanner list is filled: the first scanner was selected and its capabilities read.
        ASSERT_TRUE(Poll([&] { return Log().find("Answer of GETSCANNER received") != std::string::npos; }))
            << Log();
        // The window takes the loaded list on its own thread a moment later; until then a data
        // source's request is turned away. A busy machine can make that moment long: the case
        // starts once a data source would be served.
        CommandResult served;
        ASSERT_TRUE(Poll([&] {
            return (served = RunCommand({ProgramFolder() + "/lumidex-twain", "getscanner"})).code == 0;
        })) << "the data source was never served: " << served.out << served.err;
    }

    // The exit code of a process expected to end, -1 when it does not within the deadline (its
    // handle still ends it when the case ends).
    static int WaitExit(ChildProcess& process) { return process.WaitExit(kLong).value_or(-1); }

    std::string LogFolder() const { return m_config + "/e2e/Logs"; }
    std::string LogFile(const char* kind) const {
        char computer[256] = "";
        GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
        return LogFolder() + "/Lumidex" + kind + "-" + computer + "-1.log";
    }
    std::string Log() const { return ReadAll(LogFile("USR")); }

    std::vector<std::string> VisibleWindows(const std::string& nameRegex) const {
        return VisibleWindowsNamed(nameRegex);
    }
    std::string ActiveWindow() const {
        const std::vector<std::string> active = Lines(Xdotool({"getactivewindow"}));
        return active.empty() ? std::string() : active[0];
    }
    bool PopupOpen() const { return KeyboardGrabbed(m_display.Name()); }

    // Opens the pop-up that `open` shows (a menu, a drop-down list) and picks its last item with
    // the keyboard, as a user may: End, then Return. The keys are pressed only once the pop-up
    // holds the keyboard, so they reach it however long it took to come up and wherever it
    // placed itself; before that they could reach the window below, where Return presses the
    // button that has the focus. A pop-up that closed with nothing picked is opened again.
    void PickLastItemOfPopup(const std::function<void()>& open, const std::function<bool()>& picked) {
        for (int round = 0; round < 3; ++round) {
            // A pop-up closes when the focus moves: the window manager must have settled on the
            // main window (a box that just closed hands the focus back a moment later) first.
            ASSERT_TRUE(Poll([&] { return ActiveWindow() == m_window; })) << "the main window never became active";
            ASSERT_FALSE(PopupOpen()) << "something holds the keyboard already";
            open();
            if (HasFatalFailure()) return;
            if (!Poll([&] { return PopupOpen(); }, std::chrono::seconds(15))) continue;
            ASSERT_EQ(Xdotool({"key", "End", "Return"}).code, 0);
            if (Poll(picked, std::chrono::seconds(15))) return;
            // Open with nothing picked: closed before the next try, as a user would.
            if (PopupOpen()) Xdotool({"key", "Escape"});
            ASSERT_TRUE(Poll([&] { return !PopupOpen(); }, std::chrono::seconds(15))) << "the pop-up stayed";
        }
        FAIL() << "the pop-up was opened three times and nothing was picked";
    }

    // Presses Return in the box titled `title` (its default button) once the box is the active
    // window, so that the key cannot reach another; pressed again only while the box is still
    // the active window and `answered` has not come.
    void AnswerBoxWithReturn(const std::string& title, const std::function<bool()>& answered) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string active;
            ASSERT_TRUE(Poll([&] {
                active = ActiveWindow();
                const std::vector<std::string> boxes = VisibleWindows(title);
                return std::find(boxes.begin(), boxes.end(), active) != boxes.end();
            })) << "the box never became active";
            ASSERT_EQ(Xdotool({"key", "Return"}).code, 0);
            if (Poll(answered, std::chrono::seconds(15))) return;
        }
        FAIL() << "the box took no answer";
    }

    void WindowSize(const std::string& window, int& width, int& height) {
        const CommandResult geometry = Xdotool({"getwindowgeometry", "--shell", window});
        ASSERT_EQ(geometry.code, 0) << geometry.err;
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
        const CommandResult click =
            Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", button});
        ASSERT_EQ(click.code, 0) << click.err;
    }

    // The Quit command of the window's menu (a right click in the window), then Yes in the
    // question box, its default button; the program then ends.
    void QuitThroughTheMenu() {
        // Quit is the menu's last item.
        PickLastItemOfPopup(
            [&] {
                const CommandResult click = Xdotool({"mousemove", "--window", m_window, "200", "5", "click", "3"});
                ASSERT_EQ(click.code, 0) << click.err;
            },
            [&] { return !VisibleWindows("^Lumidex$").empty(); });
        if (HasFatalFailure()) return;
        AnswerBoxWithReturn("^Lumidex$", [&] { return m_program.WaitExit(std::chrono::milliseconds(0)).has_value(); });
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
    VirtualDisplay m_display;
    std::string m_config;
    std::string m_pictures;
    std::string m_window;
    ChildProcess m_device;
    ChildProcess m_program;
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
    const CommandResult scanner = RunCommand({ProgramFolder() + "/lumidex-twain", "getscanner"}, kLong);
    EXPECT_EQ(scanner.code, 0) << scanner.out;
    EXPECT_NE(scanner.out.find("vendor: Devsim"), std::string::npos) << scanner.out;
    EXPECT_NE(scanner.out.find("model: Model 0"), std::string::npos) << scanner.out;

    // A termination signal ends it as a quit, its log closed.
    m_program.Signal(SIGTERM);
    EXPECT_EQ(WaitExit(m_program), 0);
    EXPECT_NE(Log().find("Signal 15: end of session, quitting"), std::string::npos);
}

TEST_F(Program, SavingScanFromTheWindowPutsPicturesInThePicturesFolder) {
    Click(m_window, 102, 1007);  // Scan
    ASSERT_TRUE(Poll([&] { return Files(m_pictures).size() == 2; })) << Log();
    std::vector<std::string> box;
    ASSERT_TRUE(Poll([&] { return !(box = VisibleWindows("^Scan$")).empty(); })) << "no progress box";
    // The box stays until the user closes it once the scan has finished, its pages in: OK is
    // clicked while the box is in front (the click cannot reach the window below), and again
    // only while the box is still there (a click before the box finished is ignored).
    const auto gone = [&] { return VisibleWindows("^Scan$").empty(); };
    for (int attempt = 0; attempt < 5 && !gone(); ++attempt) {
        ASSERT_TRUE(Poll([&] { return gone() || ActiveWindow() == box[0]; })) << "the progress box never came to the front";
        if (gone()) break;
        Click(box[0], 146, IDOK);
        Poll(gone, std::chrono::seconds(5));
    }
    ASSERT_TRUE(gone()) << "the progress box stayed";
    for (const std::string& page : Files(m_pictures)) EXPECT_TRUE(DecodesAsImage(page)) << page;
    EXPECT_EQ(Files(m_pictures), (std::vector<std::string>{m_pictures + "/img_0.jpg", m_pictures + "/img_1.jpg"}));

    // Quitting without changed settings asks only whether to quit.
    QuitThroughTheMenu();
    EXPECT_EQ(WaitExit(m_program), 0);
}

// A mail's pages outlive the program: a start on the day of the mail leaves them to the composer,
// which may still read them, and the first start a day or more after the mail removes them.
TEST_F(Program, AMailsPagesOutliveARestartAndGoADayLater) {
    Click(m_window, 102, 1025);  // Mail
    Click(m_window, 102, 1007);  // Scan
    ASSERT_TRUE(Poll([&] { return fs::exists(m_root / "mailed"); })) << Log();
    // The progress box and the box that says the mail went, both titled "Scan", each closed with
    // Return (its default button) once it is the active window.
    for (int attempt = 0; attempt < 10 && !VisibleWindows("^Scan$").empty(); ++attempt) {
        std::string active;
        Poll([&] {
            active = ActiveWindow();
            const std::vector<std::string> boxes = VisibleWindows("^Scan$");
            return boxes.empty() || std::find(boxes.begin(), boxes.end(), active) != boxes.end();
        });
        if (VisibleWindows("^Scan$").empty()) break;
        ASSERT_EQ(Xdotool({"key", "Return"}).code, 0);
        Poll([&] { return ActiveWindow() != active; }, std::chrono::seconds(5));
    }
    ASSERT_TRUE(VisibleWindows("^Scan$").empty()) << "a box stayed";
    const std::string work = m_config + "/Havrel/LumidexUSR/WorkDir";
    std::vector<std::string> folders;
    for (const std::string& entry : Files(work))
        if (fs::path(entry).filename().string().rfind("mail-", 0) == 0) folders.push_back(entry);
    ASSERT_EQ(folders.size(), 1u) << ReadAll(m_root / "mailed");
    const std::string folder = folders[0];
    const std::vector<std::string> files = Files(folder);
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/" + kMailPageMarkName, folder + "/img_0.jpg",
                                               folder + "/img_1.jpg"}));
    const auto restart = [&] {
        m_program.Signal(SIGTERM);
        ASSERT_EQ(WaitExit(m_program), 0) << Log();
        StartProgram();
    };

    restart();
    EXPECT_EQ(Files(folder), files);
    EXPECT_EQ(Count(Log(), "page folder(s) of earlier mails removed"), 0u);

    // The mark a mail of two days ago would have.
    const std::string mark = folder + "/" + kMailPageMarkName;
    ASSERT_TRUE(fs::remove(mark));
    std::ofstream(mark) << MailPageMarkText(CurrentClock().NowFileTime() - 2 * kMailPagesKeptFor);
    restart();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Count(Log(), "1 page folder(s) of earlier mails removed from " + work), 1u) << Log();
}

TEST_F(Program, ScanThroughTheTwainPipe) {
    const CommandResult scan = RunCommand({ProgramFolder() + "/lumidex-twain", "scan"}, kLong);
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

    ChildProcess second;
    ASSERT_TRUE(second.Start({ProgramFolder() + "/lumidex"}));
    EXPECT_EQ(WaitExit(second), 0);
    EXPECT_TRUE(Poll([&] { return VisibleWindows(kTitle).size() == 1; }));
    EXPECT_NE(Log().find("Program started again: window restored"), std::string::npos);
    // The second start wrote nothing to the log: its appenders never started.
    EXPECT_EQ(Count(Log(), std::string(80, '=')), 1u);
    EXPECT_FALSE(m_program.WaitExit(std::chrono::milliseconds(0)));  // the first goes on
}

TEST_F(Program, QuitWithChangedSettingsOffersToSaveThem) {
    ChooseSecondScanner();
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "");
    QuitThroughTheMenu();  // "Do you want to save before quit ?" Yes
    EXPECT_EQ(WaitExit(m_program), 0);
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "Devsim Model 1");
}

TEST_F(Program, TerminationSignalLeavesChangedSettingsUnsaved) {
    ChooseSecondScanner();
    m_program.Signal(SIGTERM);
    EXPECT_EQ(WaitExit(m_program), 0);
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "");
    EXPECT_NE(Log().find("Settings changed and not saved: they stay unsaved"), std::string::npos);
}

// ---- the boxes of the start-up ----

// A box the start-up shows before there is a main window: a termination signal ends the program
// at once, since nothing is there to save yet. Each case starts the program on a display of its
// own, without a device, and ends it whatever happens.
class StartUpBox : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start("1024x768x24", error)) << error;
        const std::string runtime = m_root / "runtime";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        m_env.Set("XDG_CONFIG_HOME", m_root.path());
        m_env.Set("APPDATA", m_root.path());
        m_env.Set("XDG_RUNTIME_DIR", runtime);
        m_env.Set("LUMIDEX_VC_SOCKET", m_root / "no-device.sock");
        m_env.Set("LANG", "C.UTF-8");
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((m_root / "logs").c_str())));
    }
    void TearDown() override {
        m_program.Stop();
        m_display.Stop();
    }

    void ExpectTheFirstSignalEndsTheProgramWhileTheBoxWaits(std::vector<std::string> args, const std::string& boxTitle) {
        args.insert(args.begin(), ProgramFolder() + "/lumidex");
        ASSERT_TRUE(m_program.Start(args));
        ASSERT_TRUE(Poll([&] { return !VisibleWindowsNamed(boxTitle).empty(); })) << "the box never showed";
        // The box waits before the main window: none is shown while it is up.
        EXPECT_TRUE(VisibleWindowsNamed(kTitle).empty()) << "the main window showed with the box";
        ASSERT_TRUE(m_program.Signal(SIGTERM));
        EXPECT_EQ(m_program.WaitExit(std::chrono::seconds(20)), std::optional<int>(128 + SIGTERM))
            << "the program did not end at the signal";
    }

    RegistryDir m_registry;
    TempDir m_root;
    ScopedEnv m_env;
    VirtualDisplay m_display;
    ChildProcess m_program;
};

TEST_F(StartUpBox, ALoggingConfigurationWithoutItsRoot) {
    m_root.Write("lumidex.quentra.xml", "<logger:configuration><category name=\"x\"/></logger:configuration>");
    m_env.Set("QUENTRA_CONFIG_PATH", m_root.path());
    ExpectTheFirstSignalEndsTheProgramWhileTheBoxWaits({}, "^unable to load logging config$");
}

// A stored log folder below a file gives way to the default one; with a file in the default's
// path too there is no log folder, and no log file to open.
TEST_F(StartUpBox, ALogFolderBelowAFile) {
    m_root.Write("file", "");
    m_root.Write("Havrel", "");
    ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((m_root / "file/Logs").c_str())));
    ExpectTheFirstSignalEndsTheProgramWhileTheBoxWaits({}, "^unable to start logging config$");
}

TEST_F(StartUpBox, DefaultScannerWithoutAName) {
    ExpectTheFirstSignalEndsTheProgramWhileTheBoxWaits({"-DefaultScanner"}, "^Lumidex$");
}

// A second start while a box of the first one's start-up waits for its OK: the first has no window
// to bring forward yet and gives no answer, so the second ends at its bound (5 s) with exit code 1
// and says why on standard error and, where it has a log, in the log. (The logging box: the stored
// log folder and its default both below a file.)
TEST_F(StartUpBox, ASecondStartWhileTheBoxWaitsEndsWithOneAndSaysSo) {
    m_root.Write("file", "");
    m_root.Write("Havrel", "");
    ASSERT_EQ(mkdir((m_root / "rootless").c_str(), 0700), 0);
    m_root.Write("rootless/lumidex.quentra.xml",
                 "<logger:configuration><category name=\"x\"/></logger:configuration>");
    struct Case {
        const char* box;
        std::vector<std::string> args;
        std::string logFolder;
        const char* boxTitle;
        bool logged;                // the log folder is usable: the second start's line goes there too
        std::string loggingConfig;  // the folder of a logging configuration file, for both starts
    };
    const Case cases[] = {
        {"the logging configuration's box", {}, m_root / "logs", "^unable to load logging config$", true,
         m_root / "rootless"},
        {"the logging box", {}, m_root / "file/Logs", "^unable to start logging config$", false, ""},
        {"the command line's box", {"-DefaultScanner"}, m_root / "logs", "^Lumidex$", true, ""},
    };
    const std::string text = "Lumidex is running already and did not answer within 5 s: this start ends";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ScopedEnv caseEnv;
        if (!c.loggingConfig.empty()) caseEnv.Set("QUENTRA_CONFIG_PATH", c.loggingConfig);
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString(c.logFolder.c_str())));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), ProgramFolder() + "/lumidex");
        ASSERT_TRUE(m_program.Start(args));
        ASSERT_TRUE(Poll([&] { return !VisibleWindowsNamed(c.boxTitle).empty(); })) << "the box never showed";

        ChildProcess second;
        ASSERT_TRUE(second.Start({ProgramFolder() + "/lumidex"}));
        EXPECT_EQ(second.WaitExit(std::chrono::seconds(20)), std::optional<int>(1));
        const std::string err = ReadAll(second.LogPath());
        EXPECT_NE(err.find("lumidex: " + text), std::string::npos) << err;
        if (c.logged) {
            std::string log;
            for (const std::string& file : Files(c.logFolder))
                if (fs::path(file).filename().string().rfind("LumidexUSR-", 0) == 0) log += ReadAll(file);
            EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
            EXPECT_NE(log.find(text), std::string::npos) << log;
        }
        // The first still waits in its box, the one box on the display: the second showed none.
        EXPECT_FALSE(m_program.WaitExit(std::chrono::milliseconds(0)));
        EXPECT_EQ(VisibleWindowsNamed(c.boxTitle).size(), 1u);
        EXPECT_TRUE(VisibleWindowsNamed(kTitle).empty());
        m_program.Stop();
    }
}

// A label file beside the program that is over its bound (4 MiB) is not used: the window shows the
// built-in texts, and the label code says why in the program's log, at ERROR. The program is a
// copy in the case's own folder, so that the file is beside it alone; its libraries are the
// build's.
TEST_F(StartUpBox, ALabelFileOverItsBoundIsAnErrorLineInTheLog) {
    const std::string folder = m_root / "program";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    fs::copy_file(ProgramFolder() + "/lumidex", folder + "/lumidex");
    m_env.Set("LUMIDEX_LIBRARY_PATH", ProgramFolder());
    for (const char* language : {"1033", "1036"}) {
        const std::string file = folder + "/Lumidex_" + language + ".lng";
        std::ofstream(file) << "2004,Settings\r\n";
        fs::resize_file(file, (4u << 20) + 1);
    }
    ASSERT_TRUE(m_program.Start({folder + "/lumidex"}));
    ASSERT_TRUE(Poll([&] { return !VisibleWindowsNamed(kTitle).empty(); })) << "the main window never showed";
    std::string line;
    const bool logged = Poll([&] {
        for (const std::string& file : Files(m_root / "logs")) {
            std::istringstream lines(ReadAll(file));
            for (std::string l; std::getline(lines, l);)
                if (l.find("Unable to open lang file '") != std::string::npos) line = l;
        }
        return !line.empty();
    });
    m_program.Stop();
    ASSERT_TRUE(logged) << "no line of the label code in the log";
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
    EXPECT_NE(line.find("Lumidex_10"), std::string::npos) << line;
    EXPECT_NE(line.find("4194304"), std::string::npos) << line;
}

// A start that ends because of its command line shows its boxes, runs no window, says why on
// standard error and ends with exit code 1 once the boxes are answered: a script that started it
// learns the program did not start. A default scanner the settings cannot take (the user's hive
// is a folder) is not stored in silence.
TEST_F(StartUpBox, AStartEndedByItsCommandLineEndsWithOneAndSaysWhy) {
    const std::string hive = m_registry.path() + "/HKEY_CURRENT_USER.reg";
    struct Case {
        std::vector<std::string> args;
        bool hiveIsAFolder;
        std::vector<std::string> said;  // on standard error
    };
    const Case cases[] = {
        {{"-DefaultScanner"}, false, {"lumidex: DefaultScanner not specified"}},
        {{"DefaultScanner", "Other"}, false, {"lumidex: no option char 'DefaultScanner'"}},
        {{"-DefaultScanner", "Devsim Model 1"},
         true,
         {"lumidex: DefaultScanner 'Devsim Model 1' not stored",
          "registry hive not read: '" + hive + "' is not a regular file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        if (c.hiveIsAFolder) {
            ASSERT_EQ(unlink(hive.c_str()), 0);  // the log folder the case set up: the default one does too
            ASSERT_EQ(mkdir(hive.c_str(), 0700), 0);
        }
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), ProgramFolder() + "/lumidex");
        ChildProcess program;
        ASSERT_TRUE(program.Start(args));
        // Each box is answered with Return as it comes; the program ends after the last.
        std::optional<int> code;
        for (int attempt = 0; attempt < 10 && !code; ++attempt) {
            std::vector<std::string> boxes;
            if (Poll([&] { return !(boxes = VisibleWindowsNamed("^Lumidex$")).empty(); }, std::chrono::seconds(20))) {
                Xdotool({"windowactivate", "--sync", boxes[0]});
                Xdotool({"key", "Return"});
            }
            code = program.WaitExit(std::chrono::seconds(3));
        }
        EXPECT_EQ(code, std::optional<int>(1)) << "the program did not end with its exit code";
        EXPECT_TRUE(VisibleWindowsNamed(kTitle).empty());
        const std::string err = ReadAll(program.LogPath());
        for (const std::string& line : c.said) EXPECT_NE(err.find(line), std::string::npos) << err;
        program.Stop();
    }
}

}  // namespace
