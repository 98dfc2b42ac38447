// The program's windows on a 1024x768 virtual display with a window manager, as a user of a remote
// session meets them (the wxWidgets back end): the main window fits the screen with its title bar,
// no control cuts its text in English or French, and a box that closes hands the front back to
// the box it covered, the main window taking input again once the last box is gone.
//
// The test command gives this program a display of its own; it starts the window manager itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "app/main_dialog.h"
#include "app/progress_dlg.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "foundation/i18nlabels.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "../simulator_fixture.h"
#include "support/loopback_control.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"
#include "ui/headless.h"
#include "ui/msgbox.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace hl = ui::headless;

bool g_display = false;
pid_t g_windowManager = 0;

// ---- what GTK, loaded with the toolkit, tells of its widgets ----

using Widget = void*;

template <class F>
F Gtk(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

struct GdkRect {
    int x, y, width, height;
};

Widget Toplevel(HWND dialog, int anyControl) {
    static auto toplevel = Gtk<Widget (*)(Widget)>("gtk_widget_get_toplevel");
    Widget control = static_cast<Widget>(ui::NativeControlWidget(dialog, anyControl));
    return control ? toplevel(control) : nullptr;
}

bool IsActive(HWND dialog, int anyControl) {
    static auto active = Gtk<int (*)(Widget)>("gtk_window_is_active");
    Widget w = Toplevel(dialog, anyControl);
    return w && active(w);
}

bool IsSensitive(HWND dialog, int anyControl) {
    static auto sensitive = Gtk<int (*)(Widget)>("gtk_widget_is_sensitive");
    Widget w = Toplevel(dialog, anyControl);
    return w && sensitive(w);
}

// The window with the window manager's frame, in screen pixels.
GdkRect Frame(HWND dialog, int anyControl) {
    static auto window = Gtk<void* (*)(Widget)>("gtk_widget_get_window");
    static auto frame = Gtk<void (*)(void*, GdkRect*)>("gdk_window_get_frame_extents");
    GdkRect r{};
    if (Widget w = Toplevel(dialog, anyControl)) frame(window(w), &r);
    return r;
}

// Whether a shown window of this program other than these two has the keyboard.
bool AnotherWindowIsActive(Widget one, Widget other) {
    struct GList {
        void* data;
        GList* next;
        GList* prev;
    };
    static auto toplevels = Gtk<GList* (*)()>("gtk_window_list_toplevels");
    static auto visible = Gtk<int (*)(Widget)>("gtk_widget_get_visible");
    static auto isActive = Gtk<int (*)(Widget)>("gtk_window_is_active");
    static auto freeList = Gtk<void (*)(GList*)>("g_list_free");
    bool found = false;
    GList* list = toplevels();
    for (GList* l = list; l; l = l->next) {
        if (l->data != one && l->data != other && visible(l->data) && isActive(l->data)) found = true;
    }
    freeList(list);
    return found;
}

// Whether the window manager keeps the window above the others (_NET_WM_STATE_ABOVE).
bool KeptAbove(HWND dialog, int anyControl) {
    static auto window = Gtk<void* (*)(Widget)>("gtk_widget_get_window");
    static auto xid = Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    Widget w = Toplevel(dialog, anyControl);
    if (!w) return false;
    const std::string command = "xprop -id " + std::to_string(xid(window(w))) + " _NET_WM_STATE";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out.find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// Controls whose text the toolkit wants more room for than the template gives them.
std::vector<std::string> CutTexts(HWND dialog) {
    static auto preferredWidth = Gtk<void (*)(Widget, int*, int*)>("gtk_widget_get_preferred_width");
    static auto preferredHeight = Gtk<void (*)(Widget, int, int*, int*)>("gtk_widget_get_preferred_height_for_width");
    static auto allocatedWidth = Gtk<int (*)(Widget)>("gtk_widget_get_allocated_width");
    static auto allocatedHeight = Gtk<int (*)(Widget)>("gtk_widget_get_allocated_height");
    DialogTemplate tpl;
    CString error;
    EXPECT_TRUE(LoadDialogTemplate(hl::Window(dialog).templateId, tpl, error)) << error.GetString();
    std::vector<std::string> cut;
    for (const ControlTemplate& c : tpl.controls) {
        const bool text = c.kind == ControlKind::Static || c.kind == ControlKind::Button ||
                          c.kind == ControlKind::DefButton || c.kind == ControlKind::MfcButton ||
                          c.kind == ControlKind::CheckBox || c.kind == ControlKind::Radio;
        Widget w = c.id == IDC_STATIC ? nullptr : static_cast<Widget>(ui::NativeControlWidget(dialog, c.id));
        if (!text || !w) continue;
        int minimum = 0;
        int natural = 0;
        preferredWidth(w, &minimum, &natural);
        const int width = allocatedWidth(w);
        int minimumHeight = 0;
        int naturalHeight = 0;
        preferredHeight(w, width, &minimumHeight, &naturalHeight);
        if (natural > width || minimumHeight > allocatedHeight(w)) {
            cut.push_back(std::to_string(c.id) + " \"" + hl::Control(dialog, c.id).text + "\" wants " +
                          std::to_string(natural) + "x" + std::to_string(minimumHeight) + ", has " +
                          std::to_string(width) + "x" + std::to_string(allocatedHeight(w)));
        }
    }
    return cut;
}

// The window manager shows the window only some events later: handled as they come.
void Settle(DWORD ms = 500) { ui::PumpUntil([] { return false; }, ms); }

// The user at the desktop, on a thread of its own: looks at the windows (`look` runs on the main
// thread) every tenth of a second until what it waits for is there, for at most `tries` looks.
bool UserSees(const std::function<bool()>& look, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
        bool seen = false;
        ui::SendToMainThread([&] { seen = look(); });
        if (seen) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// ---- the program against the client-device simulator ----

class DesktopCheck : public testing::Test {
protected:
    void SetUp() override {
        if (!g_display) GTEST_SKIP() << "no display with a window manager";
        fs::create_directories(dir / "device");
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "logs");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("APPDATA", (dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
        // The mail library of the program folder, handing the message to a composer that accepts it.
        setenv("LUMIDEX_LIBRARY_PATH", LoopbackControl::ProgramFolder().c_str(), 1);
        setenv("LUMIDEX_MAIL_COMMAND", "/bin/true", 1);
        device = std::make_unique<devsim::Device>(
            devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
        program = devsim::ScannerProgram::Attach(*device);
        program->SetScanners({simtest::Scanner("acme-flat", "Acme", "FlatScan 2400")});
        server = std::make_unique<devsim::Server>(*device);
        ASSERT_TRUE(server->Start(dir / "vc.sock"));
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((dir / "logs").c_str())));
        ASSERT_TRUE(CUSRSettings::SetCUScanDir(CString((dir / "save").c_str())));
        ASSERT_TRUE(CUSRSettings::SetCUViewFolder(0));
        ASSERT_TRUE(CUSRSettings::SetCULanguage("English"));
    }

    void TearDown() override {
        if (server) server->Stop();
        unsetenv("LUMIDEX_MAIL_COMMAND");
        unsetenv("LUMIDEX_LIBRARY_PATH");
    }

    // Runs the main dialog shown as the tray icon brings it; `act` runs in its loop.
    void Run(const std::function<void(CLumidexUSRDlg&, HWND)>& act) {
        bool acted = false;
        {
            CLumidexUSRDlg dlg;
            dlg.m_strTitle = "Lumidex 2.5.0017";
            ui::PostToMainThread([&] {
                dlg.ShowWindow(SW_RESTORE);
                dlg.SetForegroundWindow();
                Settle();
                // The device's list reaches the dialog from a worker: what the user does starts from it.
                EXPECT_TRUE(ui::PumpUntil([&] { return !dlg.ScannerListLoading(); }, 30000));
                act(dlg, dlg.GetSafeHwnd());
                acted = true;
                dlg.SetTrayIcon(FALSE);
                dlg.EndDialog(0);
            });
            dlg.DoModal();
            dlg.StopPipeServer();
        }
        EXPECT_TRUE(acted);
    }

    TempDir dir;
    RegistryDir registry;
    std::unique_ptr<devsim::Device> device;
    std::shared_ptr<devsim::ScannerProgram> program;
    std::unique_ptr<devsim::Server> server;
};

TEST_F(DesktopCheck, TheMainWindowFitsA1024x768ScreenWithItsTitleBarAndCutsNoTextInEitherLanguage) {
    Run([](CLumidexUSRDlg&, HWND main) {
        const GdkRect frame = Frame(main, IDC_BUTTON_CLOSE);
        std::printf("main window with its frame: %dx%d at %d,%d\n", frame.width, frame.height, frame.x, frame.y);
        EXPECT_GE(frame.x, 0);
        EXPECT_GE(frame.y, 0);
        EXPECT_LE(frame.x + frame.width, 1024);
        EXPECT_LE(frame.y + frame.height, 768);
        // Room to spare for a panel or a task bar of the session.
        EXPECT_LE(frame.height, 700);
        EXPECT_EQ(CutTexts(main), std::vector<std::string>{});
        ASSERT_TRUE(hl::ChooseItem(main, IDC_COMBO_LANGUAGE, 1));  // Français
        Settle();
        EXPECT_EQ(hl::Control(main, IDC_BUTTON_CLOSE).text, "Fermer");
        EXPECT_EQ(CutTexts(main), std::vector<std::string>{});
    });
}

TEST_F(DesktopCheck, TheProgressAndAboutBoxesCutNoTextInEitherLanguage) {
    for (const WORD language : {WORD{1033}, WORD{1036}}) {
        SCOPED_TRACE(language);
        g_Labels.SelectLanguage(language, 0, FALSE);
        CAboutDlg about;
        FillAboutTexts(about, "Lumidex", "2.5.0017");
        about.m_strVersion = "lumidex Version 2.5.0017";  // the program's name, not this check's
        ui::PostToMainThread([&] {
            Settle();
            EXPECT_EQ(CutTexts(about.GetSafeHwnd()), std::vector<std::string>{});
            about.EndDialog(IDOK);
        });
        EXPECT_EQ(about.DoModal(), IDOK);

        CProgressScanDlg box;
        box.m_strTitle = g_Labels.GetLabel(3400);
        box.m_strText = g_Labels.GetLabel(3401);
        ui::PostToMainThread([&] {
            Settle();
            EXPECT_EQ(CutTexts(box.GetSafeHwnd()), std::vector<std::string>{});
            box.Finish(g_Labels.GetLabel(3402));
            Settle(100);
            EXPECT_EQ(CutTexts(box.GetSafeHwnd()), std::vector<std::string>{});
            EXPECT_TRUE(hl::Click(box.GetSafeHwnd(), IDOK));
        });
        EXPECT_EQ(box.DoModal(), IDOK);
    }
    g_Labels.SelectLanguage(1033, 0, FALSE);
}

// Presses Enter, as the user would, in whichever window has the keyboard.
void PressEnterOnTheDesktop() {
    char program[] = "xdotool";
    char key[] = "key";
    char enter[] = "Return";
    char* argv[] = {program, key, enter, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Presses a key, as the user would, in whichever window has the keyboard.
void PressKeyOnTheDesktop(const char* name) {
    char program[] = "xdotool";
    char key[] = "key";
    std::string keyName = name;
    char* argv[] = {program, key, keyName.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DesktopCheck, EnterPressesTheFocusedButtonAndEndsNothingElsewhere) {
    static auto grabFocus = Gtk<void (*)(Widget)>("gtk_widget_grab_focus");
    Run([](CLumidexUSRDlg&, HWND main) {
        ASSERT_TRUE(ui::PumpUntil([&] { return IsActive(main, IDC_BUTTON_CLOSE); }, 5000));
        for (const char* key : {"Return", "Escape"}) {
            SCOPED_TRACE(key);
            grabFocus(ui::NativeControlWidget(main, IDC_EDIT_EMAIL));
            PressKeyOnTheDesktop(key);
            Settle(300);
            EXPECT_TRUE(hl::Window(main).visible);
            EXPECT_TRUE(hl::Window(main).modal);
        }
        // Enter on the focused Close button presses it: the window goes (minimised, as this
        // desktop has no notification area), the program goes on.
        grabFocus(ui::NativeControlWidget(main, IDC_BUTTON_CLOSE));
        PressKeyOnTheDesktop("Return");
        EXPECT_TRUE(ui::PumpUntil([&] { return !hl::Window(main).visible || hl::Window(main).minimized; }, 5000));
        EXPECT_TRUE(hl::Window(main).modal);
    });
}

TEST_F(DesktopCheck, AfterTheMailResultBoxTheProgressBoxIsInFrontAndTheMainWindowTakesInputOnceItCloses) {
    ManualClock clock;
    ScopedClock useClock(&clock);
    std::atomic<HWND> boxWindow{nullptr};
    std::atomic<bool> progressActiveAfterMailBox{false};
    std::atomic<bool> mailBoxSeen{false};
    std::thread user;
    Run([&](CLumidexUSRDlg& dlg, HWND main) {
        ASSERT_TRUE(hl::Click(main, IDC_RADIO_MAIL));
        ASSERT_TRUE(hl::TypeText(main, IDC_EDIT_EMAIL, "user@example.org"));
        // The user at the desktop: once the mail result box has the keyboard (the progress box
        // is shown and no longer active), Enter closes it; the progress box must then be the
        // active window again, and OK there ends the scan.
        user = std::thread([&] {
            mailBoxSeen = UserSees(
                [&] {
                    CProgressScanDlg* box = dlg.m_pProgressDlg.load();
                    const HWND h = box ? box->GetSafeHwnd() : nullptr;
                    boxWindow = h;
                    return h && hl::Control(h, IDOK).enabled && hl::Window(h).visible &&
                           AnotherWindowIsActive(Toplevel(h, IDOK), Toplevel(main, IDC_BUTTON_CLOSE));
                },
                300);
            if (!mailBoxSeen) return;
            PressEnterOnTheDesktop();
            progressActiveAfterMailBox = UserSees([&] {
                const HWND h = boxWindow.load();
                return h && hl::Window(h).exists && IsActive(h, IDOK);
            });
            ui::SendToMainThread([&] { hl::Click(boxWindow.load(), IDOK); });
        });
        EXPECT_TRUE(hl::Click(main, IDC_BUTTON_SCAN));
        // The scan has ended and its box is gone: the main window takes input and is in front.
        EXPECT_EQ(dlg.m_pProgressDlg.load(), nullptr);
        EXPECT_TRUE(IsSensitive(main, IDC_BUTTON_CLOSE));
        EXPECT_TRUE(hl::Window(main).enabled);
        EXPECT_TRUE(ui::PumpUntil([&] { return IsActive(main, IDC_BUTTON_CLOSE); }, 5000));
    });
    if (user.joinable()) user.join();
    EXPECT_TRUE(mailBoxSeen);
    EXPECT_TRUE(progressActiveAfterMailBox);
}

TEST_F(DesktopCheck, TheOpenedFolderComesUpInFrontOfTheTopmostMainWindowUntilTheUserBringsItBack) {
    // The desktop's opener is a stand-in that notes what it was asked to open.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    {
        std::FILE* f = std::fopen((bin / "xdg-open").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\nprintf '%%s' \"$1\" > '%s.tmp' && mv '%s.tmp' '%s'\n",
                     (dir / "opened").c_str(), (dir / "opened").c_str(), (dir / "opened").c_str());
        std::fclose(f);
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    ASSERT_TRUE(CUSRSettings::SetCUViewFolder(1));
    ManualClock clock;
    ScopedClock useClock(&clock);
    Run([&](CLumidexUSRDlg& dlg, HWND main) {
        EXPECT_TRUE(hl::Window(main).exStyle & WS_EX_TOPMOST);
        EXPECT_TRUE(KeptAbove(main, IDC_BUTTON_CLOSE));
        // The scan button checks the device first, handling events meanwhile: the user, on a
        // thread of its own, presses OK in the progress box once the scan has finished it.
        std::thread user([&] {
            const bool done = UserSees(
                [&] {
                    CProgressScanDlg* box = dlg.m_pProgressDlg.load();
                    return box && box->GetSafeHwnd() && hl::Control(box->GetSafeHwnd(), IDOK).enabled;
                },
                300);
            EXPECT_TRUE(done) << "the progress box never finished";
            if (done) ui::SendToMainThread([&] { hl::Click(dlg.m_pProgressDlg.load()->GetSafeHwnd(), IDOK); });
        });
        EXPECT_TRUE(hl::Click(main, IDC_BUTTON_SCAN));
        user.join();
        // The folder is being opened: the main window no longer stays above it.
        EXPECT_FALSE(hl::Window(main).exStyle & WS_EX_TOPMOST);
        for (int i = 0; i < 50 && KeptAbove(main, IDC_BUTTON_CLOSE); ++i) Settle(100);
        EXPECT_FALSE(KeptAbove(main, IDC_BUTTON_CLOSE));
        for (int i = 0; i < 100 && !fs::exists(dir / "opened"); ++i) Settle(100);
        std::ifstream opened(dir / "opened");
        std::string folder((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
        EXPECT_EQ(folder, std::string(dir / "save"));

        // The user brings the window back (the tray icon's click does this): topmost again.
        dlg.ShowWindow(SW_RESTORE);
        dlg.SetForegroundWindow();
        EXPECT_TRUE(hl::Window(main).exStyle & WS_EX_TOPMOST);
        for (int i = 0; i < 50 && !KeptAbove(main, IDC_BUTTON_CLOSE); ++i) Settle(100);
        EXPECT_TRUE(KeptAbove(main, IDC_BUTTON_CLOSE));
    });
    setenv("PATH", path.c_str(), 1);
}

// Whether the open window titled `title` shows an image (the box's icon), -1 when no such window.
int ShowsAnImage(const std::string& title) {
    struct GList {
        void* data;
        GList* next;
        GList* prev;
    };
    static auto toplevels = Gtk<GList* (*)()>("gtk_window_list_toplevels");
    static auto windowTitle = Gtk<const char* (*)(Widget)>("gtk_window_get_title");
    static auto visible = Gtk<int (*)(Widget)>("gtk_widget_get_visible");
    static auto children = Gtk<GList* (*)(Widget)>("gtk_container_get_children");
    static auto typeName = Gtk<const char* (*)(void*)>("g_type_name_from_instance");
    static auto storage = Gtk<int (*)(Widget)>("gtk_image_get_storage_type");
    static auto freeList = Gtk<void (*)(GList*)>("g_list_free");
    static auto isActive = Gtk<int (*)(Widget)>("gtk_window_is_active");
    static auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    static auto containerType = Gtk<unsigned long (*)()>("gtk_container_get_type");
    std::function<bool(Widget)> hasImage = [&](Widget w) {
        const std::string type = typeName(w);
        if (type == "GtkImage") return storage(w) != 0;  // GTK_IMAGE_EMPTY
        if (!isA(w, containerType())) return false;
        bool found = false;
        GList* list = children(w);
        for (GList* l = list; l && !found; l = l->next) found = hasImage(l->data);
        freeList(list);
        return found;
    };
    int result = -1;
    GList* list = toplevels();
    for (GList* l = list; l; l = l->next) {
        const char* t = windowTitle(l->data);
        // Counted once it has the keyboard, so the Enter that follows reaches it.
        if (t && title == t && visible(l->data) && isActive(l->data)) result = hasImage(l->data) ? 1 : 0;
    }
    freeList(list);
    return result;
}

// A box whose only button is greyed still hears the keyboard: Escape in the progress box of a scan
// that never ends asks first, and Yes gives the scan up, the box ending with its error text.
TEST_F(DesktopCheck, EscapeInTheProgressBoxOfAnEndlessScanAsksThenGivesTheScanUp) {
    program->SetBusyPolls(-1);
    ManualClock clock;
    ScopedClock useClock(&clock);
    std::atomic<bool> boxActive{false};
    std::atomic<int> asked{-1};
    std::string endText;
    std::atomic<bool> userDone{false};
    std::thread user;
    Run([&](CLumidexUSRDlg& dlg, HWND main) {
        auto progressBox = [&] {
            CProgressScanDlg* box = dlg.m_pProgressDlg.load();
            return box ? box->GetSafeHwnd() : nullptr;
        };
        user = std::thread([&] {
            boxActive = UserSees(
                [&] {
                    const HWND h = progressBox();
                    return h && hl::Window(h).visible && IsActive(h, IDOK) && !hl::Control(h, IDOK).enabled;
                },
                300);
            if (boxActive) PressKeyOnTheDesktop("Escape");
            UserSees([&] { return (asked = ShowsAnImage("Confirmation")) >= 0; });
            if (asked >= 0) PressEnterOnTheDesktop();  // Yes, the box's first button
            auto waitForTheEnd = [&](std::string* text) {
                return UserSees([&] {
                    const HWND h = progressBox();
                    const bool ended = !h || hl::Control(h, IDOK).enabled;
                    if (h && ended && text) *text = hl::Control(h, IDC_PROGRESS_TEXT).text;
                    return ended;
                });
            };
            // Whatever happened, the scan ends and the box is closed, so that the test ends.
            if (!waitForTheEnd(&endText)) {
                program->SetBusyPolls(0);
                waitForTheEnd(nullptr);
            }
            ui::SendToMainThread([&] {
                if (const HWND h = progressBox()) hl::Click(h, IDOK);
            });
            // The box after it, "Error while scanning", is closed as the user would.
            if (UserSees([&] { return !progressBox() && ShowsAnImage("Scan") >= 0; })) PressEnterOnTheDesktop();
            userDone = true;
            ui::WakeMainThread();
        });
        EXPECT_TRUE(hl::Click(main, IDC_BUTTON_SCAN));
        // The user may still look at the windows: the main thread answers until it is done.
        ui::PumpUntil([&] { return userDone.load(); }, 60000);
        user.join();
    });
    EXPECT_TRUE(boxActive) << "the progress box never had the keyboard";
    EXPECT_EQ(asked, 1) << "Escape asked nothing";
    EXPECT_EQ(endText, "Error scanning");
}

TEST_F(DesktopCheck, MessageBoxesShowTheIconTheyAskFor) {
    const struct {
        UINT type;
        int answer;
    } boxes[] = {{MB_ICONERROR, IDOK}, {MB_ICONWARNING, IDOK}, {MB_ICONQUESTION | MB_YESNO, IDYES},
                 {MB_ICONINFORMATION, IDOK}};
    for (const auto& box : boxes) {
        const std::string caption = "Icon " + std::to_string(box.type);
        SCOPED_TRACE(caption);
        std::atomic<int> image{-1};
        std::thread user([&] {
            UserSees([&] { return (image = ShowsAnImage(caption)) >= 0; });
            if (std::getenv("LUMIDEX_CHECK_SHOTS")) {
                std::system(("import -window root '" + std::string(std::getenv("LUMIDEX_CHECK_SHOTS")) + "/" +
                             caption + ".png'").c_str());
            }
            PressEnterOnTheDesktop();
        });
        EXPECT_EQ(MessageBoxA(nullptr, "The scanner did not answer.", caption.c_str(), box.type), box.answer);
        user.join();
        EXPECT_EQ(image, 1);
    }
}

// A window manager of this program's own display, so windows get frames and the keyboard.
bool StartWindowManager() {
    char program[] = "openbox";
    char option[] = "--sm-disable";
    char* argv[] = {program, option, nullptr};
    if (posix_spawnp(&g_windowManager, "openbox", nullptr, nullptr, argv, environ) != 0) return false;
    // It has taken the display once it names itself on the root window.
    for (int i = 0; i < 100; ++i) {
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        if (!StartWindowManager()) {
            std::fprintf(stderr, "no window manager (openbox) on this display\n");
            if (std::getenv("LUMIDEX_CI")) return 1;
        } else {
            g_display = ui::UseWxBackend(argc, argv);
            if (!g_display && std::getenv("LUMIDEX_CI")) return 1;
        }
        g_Labels.SelectLanguage(1033, 0, FALSE);
    }
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    if (g_windowManager > 0) {
        kill(g_windowManager, SIGTERM);
        waitpid(g_windowManager, nullptr, 0);
    }
    return rc;
}
