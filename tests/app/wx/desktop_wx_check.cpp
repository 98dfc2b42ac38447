// The program's windows on a 1024x768 virtual display with a window manager, as a user of a remote
// session meets them (the wxWidgets back end): the main window fits the screen with its title bar,
// no control cuts its text in English or French, and a box that closes hands the front back to
// the box it covered, the main window taking input again once the last box is gone.
//
// The program runs on a display of its own with a window manager, which it starts itself: its keys
// go to whichever window has the keyboard, on a shared display another test's too.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "app/label_ids.h"
#include "app/main_dialog.h"
#include "app/progress_dlg.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "foundation/i18nlabels.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "../simulator_fixture.h"
#include "app/wx/close_what_is_open.h"
#include "support/child_process.h"
#include "support/loopback_control.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"
#include "support/window_click.h"
#include "support/window_deadline.h"
#include "support/x_display.h"
#include "ui/headless.h"
#include "ui/msgbox.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

namespace fs = std::filesystem;
namespace hl = ui::headless;

bool g_display = false;

// A case that has not ended by then has hung: it fails, and what it left open is closed.
constexpr auto kCheckLimit = std::chrono::seconds(90);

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

struct GList {
    void* data;
    GList* next;
    GList* prev;
};

// The shown window of this program other than these two that has the keyboard, NULL when none.
Widget AnotherActiveWindow(Widget one, Widget other) {
    static auto toplevels = Gtk<GList* (*)()>("gtk_window_list_toplevels");
    static auto visible = Gtk<int (*)(Widget)>("gtk_widget_get_visible");
    static auto isActive = Gtk<int (*)(Widget)>("gtk_window_is_active");
    static auto freeList = Gtk<void (*)(GList*)>("g_list_free");
    Widget found = nullptr;
    GList* list = toplevels();
    for (GList* l = list; l; l = l->next) {
        if (l->data != one && l->data != other && visible(l->data) && isActive(l->data)) found = l->data;
    }
    freeList(list);
    return found;
}

// The widgets directly inside `w`, none when it holds none.
std::vector<Widget> Children(Widget w) {
    static auto children = Gtk<GList* (*)(Widget)>("gtk_container_get_children");
    static auto freeList = Gtk<void (*)(GList*)>("g_list_free");
    static auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    static auto containerType = Gtk<unsigned long (*)()>("gtk_container_get_type");
    std::vector<Widget> out;
    if (!isA(w, containerType())) return out;
    GList* list = children(w);
    for (GList* l = list; l; l = l->next) out.push_back(l->data);
    freeList(list);
    return out;
}

bool IsA(Widget w, const char* typeFunction) {
    static auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    return isA(w, Gtk<unsigned long (*)()>(typeFunction)());
}

// What a box says as the user reads it: its title, and its labels outside its buttons from the
// top down, one line each.
struct BoxWords {
    std::string title;
    std::string text;
};

BoxWords ReadBox(Widget window) {
    struct Allocation {
        int x, y, width, height;
    };
    static auto windowTitle = Gtk<const char* (*)(Widget)>("gtk_window_get_title");
    static auto labelText = Gtk<const char* (*)(Widget)>("gtk_label_get_text");
    static auto allocation = Gtk<void (*)(Widget, Allocation*)>("gtk_widget_get_allocation");
    std::vector<std::pair<int, std::string>> lines;
    std::function<void(Widget)> collect = [&](Widget w) {
        if (IsA(w, "gtk_button_get_type")) return;
        if (IsA(w, "gtk_label_get_type")) {
            Allocation a{};
            allocation(w, &a);
            lines.emplace_back(a.y, labelText(w));
            return;
        }
        for (Widget child : Children(w)) collect(child);
    };
    collect(window);
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    BoxWords words;
    const char* title = windowTitle(window);
    words.title = title ? title : "";
    for (const auto& line : lines) words.text += (words.text.empty() ? "" : "\n") + line.second;
    return words;
}

// The titles of this program's shown windows.
std::vector<std::string> ShownWindows() {
    static auto toplevels = Gtk<GList* (*)()>("gtk_window_list_toplevels");
    static auto windowTitle = Gtk<const char* (*)(Widget)>("gtk_window_get_title");
    static auto visible = Gtk<int (*)(Widget)>("gtk_widget_get_visible");
    static auto freeList = Gtk<void (*)(GList*)>("g_list_free");
    std::vector<std::string> shown;
    GList* list = toplevels();
    for (GList* l = list; l; l = l->next) {
        const char* t = windowTitle(l->data);
        if (visible(l->data)) shown.push_back(t ? t : "");
    }
    freeList(list);
    return shown;
}

// Whether the window manager keeps the window above the others (_NET_WM_STATE_ABOVE).
bool KeptAbove(HWND dialog, int anyControl) {
    static auto window = Gtk<void* (*)(Widget)>("gtk_widget_get_window");
    static auto xid = Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    Widget w = Toplevel(dialog, anyControl);
    if (!w) return false;
    const CommandResult state = RunCommand({"xprop", "-id", std::to_string(xid(window(w))), "_NET_WM_STATE"});
    const std::string& out = state.out;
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
        // A box that never comes, or a key that missed it, would hold the case for ever.
        deadline = std::make_unique<WindowDeadline>(kCheckLimit, [this] { CloseWhatIsOpen(shown); });
    }

    void TearDown() override {
        deadline.reset();
        if (server) server->Stop();
        unsetenv("LUMIDEX_MAIL_COMMAND");
        unsetenv("LUMIDEX_LIBRARY_PATH");
        // The next case starts from a clean desktop: nothing of this one is left on the screen.
        if (g_display) {
            std::vector<std::string> left;
            ui::PumpUntil([&] { return (left = ShownWindows()).empty(); }, 5000);
            EXPECT_EQ(left, std::vector<std::string>{}) << "windows left shown";
        }
    }

    // Runs the main dialog shown as the tray icon brings it; `act` runs in its loop.
    void Run(const std::function<void(CLumidexUSRDlg&, HWND)>& act) {
        bool acted = false;
        {
            CLumidexUSRDlg dlg;
            dlg.m_strTitle = "Lumidex 2.5.0017";
            shown = &dlg;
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
            shown = nullptr;
            dlg.StopPipeServer();
        }
        EXPECT_TRUE(acted);
    }

    TempDir dir;
    RegistryDir registry;
    std::unique_ptr<devsim::Device> device;
    std::shared_ptr<devsim::ScannerProgram> program;
    std::unique_ptr<devsim::Server> server;
    CLumidexUSRDlg* shown = nullptr;  // the main dialog Run shows; main thread only
    std::unique_ptr<WindowDeadline> deadline;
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
            EXPECT_TRUE(wxcheck::Click(box.GetSafeHwnd(), IDOK));
        });
        EXPECT_EQ(box.DoModal(), IDOK);
    }
    g_Labels.SelectLanguage(1033, 0, FALSE);
}

// Presses a key, as the user would, in whichever window has the keyboard.
void PressKeyOnTheDesktop(const char* name) {
    const CommandResult pressed = RunCommand({"xdotool", "key", name});
    EXPECT_EQ(pressed.code, 0) << pressed.err;
}

void PressEnterOnTheDesktop() { PressKeyOnTheDesktop("Return"); }

TEST_F(DesktopCheck, EnterPressesTheFocusedButtonAndEndsNothingElsewhere) {
    static auto grabFocus = Gtk<void (*)(Widget)>("gtk_widget_grab_focus");
    Run([](CLumidexUSRDlg&, HWND main) {
        ASSERT_TRUE(ui::PumpUntil([&] { return IsActive(main, IDC_BUTTON_CLOSE); }, 5000));
        for (const char* key : {"Return", "Escape"}) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(hl::TypeText(main, IDC_EDIT_EMAIL, ""));
            grabFocus(ui::NativeControlWidget(main, IDC_EDIT_EMAIL));
            PressKeyOnTheDesktop(key);
            // Keys reach the window in the order pressed: once a letter typed after it shows in
            // the edit, the key has been handled, and what it posted is handled next.
            PressKeyOnTheDesktop("x");
            EXPECT_TRUE(ui::PumpUntil([&] { return hl::Control(main, IDC_EDIT_EMAIL).text == "x"; }, 10000))
                << "the letter typed after the key never showed";
            hl::PumpPending();
            EXPECT_TRUE(hl::Window(main).visible);
            EXPECT_TRUE(hl::Window(main).modal);
        }
        ASSERT_TRUE(hl::TypeText(main, IDC_EDIT_EMAIL, ""));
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
    BoxWords mailBox;  // written by the user's thread before mailBoxSeen, read after the join
    std::thread user;
    Run([&](CLumidexUSRDlg& dlg, HWND main) {
        ASSERT_TRUE(wxcheck::Click(main, IDC_RADIO_MAIL));
        ASSERT_TRUE(hl::TypeText(main, IDC_EDIT_EMAIL, "user@example.org"));
        // The user at the desktop: once the mail result box has the keyboard (the progress box
        // is shown and no longer active), the user reads it and Enter closes it; the progress
        // box must then be the active window again, and OK there ends the scan.
        user = std::thread([&] {
            mailBoxSeen = UserSees(
                [&] {
                    CProgressScanDlg* box = dlg.m_pProgressDlg.load();
                    const HWND h = box ? box->GetSafeHwnd() : nullptr;
                    boxWindow = h;
                    if (!h || !hl::Control(h, IDOK).enabled || !hl::Window(h).visible) return false;
                    const Widget result = AnotherActiveWindow(Toplevel(h, IDOK), Toplevel(main, IDC_BUTTON_CLOSE));
                    if (result) mailBox = ReadBox(result);
                    return result != nullptr;
                },
                300);
            if (!mailBoxSeen) return;
            PressEnterOnTheDesktop();
            progressActiveAfterMailBox = UserSees([&] {
                const HWND h = boxWindow.load();
                return h && hl::Window(h).exists && IsActive(h, IDOK);
            });
            ui::SendToMainThread([&] { wxcheck::Click(boxWindow.load(), IDOK); });
        });
        EXPECT_TRUE(wxcheck::Click(main, IDC_BUTTON_SCAN));
        // The scan has ended and its box is gone: the main window takes input and is in front.
        EXPECT_EQ(dlg.m_pProgressDlg.load(), nullptr);
        EXPECT_TRUE(IsSensitive(main, IDC_BUTTON_CLOSE));
        EXPECT_TRUE(hl::Window(main).enabled);
        EXPECT_TRUE(ui::PumpUntil([&] { return IsActive(main, IDC_BUTTON_CLOSE); }, 5000));
    });
    if (user.joinable()) user.join();
    EXPECT_TRUE(mailBoxSeen);
    // The box answered is the one saying that the mail went out.
    EXPECT_EQ(mailBox.title, g_Labels.GetLabel(kLabelScan));
    EXPECT_EQ(mailBox.text, g_Labels.GetLabel(kLabelMailed));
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
            if (done) ui::SendToMainThread([&] { wxcheck::Click(dlg.m_pProgressDlg.load()->GetSafeHwnd(), IDOK); });
        });
        EXPECT_TRUE(wxcheck::Click(main, IDC_BUTTON_SCAN));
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

// The active shown window titled `title`, NULL when there is none. It is looked for once it has
// the keyboard, so the Enter that follows reaches it.
Widget ActiveWindowTitled(const std::string& title) {
    static auto toplevels = Gtk<GList* (*)()>("gtk_window_list_toplevels");
    static auto windowTitle = Gtk<const char* (*)(Widget)>("gtk_window_get_title");
    static auto visible = Gtk<int (*)(Widget)>("gtk_widget_get_visible");
    static auto isActive = Gtk<int (*)(Widget)>("gtk_window_is_active");
    static auto freeList = Gtk<void (*)(GList*)>("g_list_free");
    Widget found = nullptr;
    GList* list = toplevels();
    for (GList* l = list; l; l = l->next) {
        const char* t = windowTitle(l->data);
        if (t && title == t && visible(l->data) && isActive(l->data)) found = l->data;
    }
    freeList(list);
    return found;
}

// The first image inside `w` that shows something, NULL when none does.
Widget ShownImage(Widget w) {
    static auto storage = Gtk<int (*)(Widget)>("gtk_image_get_storage_type");
    if (IsA(w, "gtk_image_get_type")) return storage(w) != 0 ? w : nullptr;  // GTK_IMAGE_EMPTY
    for (Widget child : Children(w)) {
        if (Widget image = ShownImage(child)) return image;
    }
    return nullptr;
}

// Whether the open window titled `title` shows an image (the box's icon), -1 when no such window.
int ShowsAnImage(const std::string& title) {
    const Widget window = ActiveWindowTitled(title);
    if (!window) return -1;
    return ShownImage(window) ? 1 : 0;
}

// An image's pixels, four bytes a pixel (red, green, blue, alpha), rows without padding.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

Picture PixelsOf(void* pixbuf) {
    static auto width = Gtk<int (*)(void*)>("gdk_pixbuf_get_width");
    static auto height = Gtk<int (*)(void*)>("gdk_pixbuf_get_height");
    static auto channels = Gtk<int (*)(void*)>("gdk_pixbuf_get_n_channels");
    static auto rowstride = Gtk<int (*)(void*)>("gdk_pixbuf_get_rowstride");
    static auto pixels = Gtk<const unsigned char* (*)(void*)>("gdk_pixbuf_read_pixels");
    Picture p;
    if (!pixbuf) return p;
    p.width = width(pixbuf);
    p.height = height(pixbuf);
    const int n = channels(pixbuf);
    const unsigned char* bytes = pixels(pixbuf);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* px = bytes + y * rowstride(pixbuf) + x * n;
            p.rgba.insert(p.rgba.end(), {px[0], px[1], px[2], n == 4 ? px[3] : static_cast<unsigned char>(255)});
        }
    }
    return p;
}

// The picture of the icon the active window titled `title` shows; an empty picture when it
// shows none.
Picture ShownIcon(const std::string& title) {
    static auto storage = Gtk<int (*)(Widget)>("gtk_image_get_storage_type");
    static auto pixbuf = Gtk<void* (*)(Widget)>("gtk_image_get_pixbuf");
    const Widget window = ActiveWindowTitled(title);
    const Widget image = window ? ShownImage(window) : nullptr;
    constexpr int kStoragePixbuf = 1;
    if (!image || storage(image) != kStoragePixbuf) return {};
    return PixelsOf(pixbuf(image));
}

// The desktop's standard art for a kind of box (the icon theme's "dialog-error" and the like),
// drawn at `size` pixels.
Picture StandardArt(const char* name, int size) {
    static auto theme = Gtk<void* (*)()>("gtk_icon_theme_get_default");
    static auto load = Gtk<void* (*)(void*, const char*, int, int, void**)>("gtk_icon_theme_load_icon");
    static auto unref = Gtk<void (*)(void*)>("g_object_unref");
    void* error = nullptr;
    void* art = load(theme(), name, size, 0, &error);
    Picture p = PixelsOf(art);
    if (art) unref(art);
    return p;
}

// How far apart two pictures of one size are: the mean difference of their bytes, 0 to 255;
// 255 for pictures of different sizes.
double Distance(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / static_cast<double>(a.rgba.size());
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
                if (const HWND h = progressBox()) wxcheck::Click(h, IDOK);
            });
            // The box after it, "Error while scanning", is closed as the user would.
            if (UserSees([&] { return !progressBox() && ShowsAnImage("Scan") >= 0; })) PressEnterOnTheDesktop();
            userDone = true;
            ui::WakeMainThread();
        });
        EXPECT_TRUE(wxcheck::Click(main, IDC_BUTTON_SCAN));
        // The user may still look at the windows: the main thread answers until it is done.
        ui::PumpUntil([&] { return userDone.load(); }, 60000);
        user.join();
    });
    EXPECT_TRUE(boxActive) << "the progress box never had the keyboard";
    EXPECT_EQ(asked, 1) << "Escape asked nothing";
    EXPECT_EQ(endText, "Error scanning");
}

TEST_F(DesktopCheck, MessageBoxesShowTheIconTheyAskFor) {
    const struct Kind {
        UINT type;
        int answer;
        const char* art;
    } kinds[] = {{MB_ICONERROR, IDOK, "dialog-error"},
                 {MB_ICONWARNING, IDOK, "dialog-warning"},
                 {MB_ICONQUESTION | MB_YESNO, IDYES, "dialog-question"},
                 {MB_ICONINFORMATION, IDOK, "dialog-information"}};
    std::vector<Picture> shown;
    for (const Kind& kind : kinds) {
        const std::string caption = "Icon " + std::to_string(kind.type);
        SCOPED_TRACE(caption);
        Picture icon;
        std::thread user([&] {
            // Read on the main thread, where the toolkit runs.
            UserSees([&] { return !(icon = ShownIcon(caption)).rgba.empty(); });
            if (std::getenv("LUMIDEX_CHECK_SHOTS")) {
                RunCommand({"import", "-window", "root", std::string(std::getenv("LUMIDEX_CHECK_SHOTS")) + "/" + caption + ".png"});
            }
            PressEnterOnTheDesktop();
        });
        EXPECT_EQ(MessageBoxA(nullptr, "The scanner did not answer.", caption.c_str(), kind.type), kind.answer);
        user.join();
        ASSERT_FALSE(icon.rgba.empty()) << "no icon shown";
        shown.push_back(icon);
    }
    // Each box shows the standard art of its own kind: nearer to it than to any other kind's.
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(kinds[i].art);
        const double own = Distance(shown[i], StandardArt(kinds[i].art, shown[i].width));
        EXPECT_LT(own, 8.0) << "not the standard art of its kind";
        for (size_t j = 0; j < shown.size(); ++j) {
            if (j == i) continue;
            EXPECT_LT(own, Distance(shown[i], StandardArt(kinds[j].art, shown[i].width))) << "looks like " << kinds[j].art;
            EXPECT_GT(Distance(shown[i], shown[j]), 8.0) << "the same icon as " << kinds[j].art;
        }
    }
}

}  // namespace

// Under CI (LUMIDEX_CI=1, as the skip guard reads it) a check that cannot run fails.
bool UnderCi() {
    const char* ci = std::getenv("LUMIDEX_CI");
    return ci && std::strcmp(ci, "1") == 0;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool listing = testing::GTEST_FLAG(list_tests);
    // Declared before the toolkit starts on it, so that it goes after the toolkit has let it go.
    VirtualDisplay display;
    if (!listing) {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        std::string error;
        if (!display.Start("1024x768x24", error)) {
            std::fprintf(stderr, "no display with a window manager: %s\n", error.c_str());
            if (UnderCi()) return 1;
        } else {
            g_display = ui::UseWxBackend(argc, argv);
            if (!g_display && UnderCi()) return 1;
        }
        g_Labels.SelectLanguage(1033, 0, FALSE);
    }
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
