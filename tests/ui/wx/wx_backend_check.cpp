// The wxWidgets back end on a real (virtual) display: modal loops, hidden dialogs, workers
// reaching the main thread, real window geometry, and message boxes left with a real key press
// or a real close request. The key goes to whichever window has the keyboard, so each case runs
// on a display of its own (without a window manager, as the toolkit alone behaves): on a display
// shared with other tests it could reach another test's window. Skipped when no display can be
// started.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "app/progress_dlg.h"
#include "foundation/i18nlabels.h"
#include "foundation/sysutil.h"
#include "support/child_process.h"
#include "support/own_display.h"
#include "support/window_click.h"
#include "support/x_display.h"
#include "ui/headless.h"
#include "ui/msgbox.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

// Last: its macros (None, True, Status...) must reach nothing above.
#include <X11/Xlib.h>

namespace {

bool g_display = false;

using wxcheck::Click;
using wxcheck::ShownMessageBox;
using ui::headless::Control;
using ui::headless::Window;
using Clock = std::chrono::steady_clock;

// Waits, handling the main thread's events, until a worker has finished, then joins it. A worker
// still running at the deadline would hang the check for ever: the program stops there, failing.
void JoinWorker(std::thread& worker, const std::atomic<bool>& finished, DWORD ms = 20000) {
    if (!worker.joinable()) return;
    if (!ui::PumpUntil([&] { return finished.load(); }, ms)) {
        std::fprintf(stderr, "%s: a worker thread is still running after %u ms; stopping the check\n",
                     testing::UnitTest::GetInstance()->current_test_info()->name(), static_cast<unsigned>(ms));
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
}

// A worker's wait for the main thread, given up at the deadline.
bool WaitOn(const std::atomic<bool>& condition, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (!condition.load()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(WxBackend, ProgressBoxSteppedByAWorkerCentresOnItsParentAndEnablesOkOnlyAfterFinish) {
    if (!g_display) GTEST_SKIP() << "no display";
    CAboutDlg parent;
    CProgressScanDlg box;
    box.m_strTitle = "Scan";
    box.m_strText = "Scan in progress.";
    std::atomic<int> stage{0};
    std::atomic<bool> mayFinish{false};
    std::atomic<bool> workerDone{false};
    std::thread worker;
    bool checked = false;
    ui::PostToMainThread([&] {
        box.m_pParent = &parent;
        ui::PostToMainThread([&] {
            const HWND h = box.GetSafeHwnd();
            EXPECT_FALSE(Control(h, IDOK).enabled);
            worker = std::thread([&] {
                for (int i = 0; i < 3; ++i) box.Step();
                stage = 1;
                ui::WakeMainThread();
                if (WaitOn(mayFinish, std::chrono::seconds(20))) {
                    box.Finish("Scanning completed");
                    stage = 3;
                }
                workerDone = true;
                ui::WakeMainThread();
            });
            // Whatever fails below, the boxes close, so that the test ends.
            auto giveUp = [&] {
                mayFinish = true;
                box.EndDialog(IDCANCEL);
            };
            if (!ui::PumpUntil([&] { return stage == 1; }, 20000)) {
                ADD_FAILURE() << "the worker never stepped the box";
                return giveUp();
            }
            EXPECT_EQ(Control(h, 1065).pos, 30);
            EXPECT_FALSE(Click(h, IDOK));
            // The centring command has run by now: the box's centre is the parent's client
            // origin plus half the parent's outer size.
            RECT p;
            RECT b;
            parent.GetWindowRect(&p);
            box.GetWindowRect(&b);
            POINT origin{0, 0};
            parent.ClientToScreen(&origin);
            EXPECT_NEAR((b.left + b.right) / 2, origin.x + (p.right - p.left) / 2, 2);
            EXPECT_NEAR((b.top + b.bottom) / 2, origin.y + (p.bottom - p.top) / 2, 2);
            mayFinish = true;
            if (!ui::PumpUntil([&] { return stage == 3; }, 20000)) {
                ADD_FAILURE() << "the worker never finished the box";
                return giveUp();
            }
            EXPECT_EQ(Control(h, 1065).pos, 100);
            EXPECT_EQ(Control(h, 1067).text, "Scanning completed");
            EXPECT_TRUE(Click(h, IDOK));
            checked = true;
        });
        EXPECT_EQ(box.DoModal(), IDOK);
        parent.EndDialog(IDOK);
    });
    EXPECT_EQ(parent.DoModal(), IDOK);
    JoinWorker(worker, workerDone);
    EXPECT_TRUE(checked);
}

TEST(WxBackend, HiddenDialogKeepsItsLoopUntilAWorkerEndsIt) {
    if (!g_display) GTEST_SKIP() << "no display";
    CAboutDlg dlg;
    std::thread worker;
    std::atomic<bool> workerDone{false};
    ui::PostToMainThread([&] {
        dlg.ShowWindow(SW_HIDE);
        EXPECT_FALSE(dlg.IsWindowVisible());
        worker = std::thread([&] {
            ui::PostToMainThread([&] { dlg.EndDialog(IDCANCEL); });
            workerDone = true;
        });
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    JoinWorker(worker, workerDone);
}

TEST(WxBackend, TheAboutBoxLinksCarryTheProductAddresses) {
    if (!g_display) GTEST_SKIP() << "no display";
    CAboutDlg dlg;
    FillAboutTexts(dlg, "Lumidex", "2.5.0017");
    ui::PostToMainThread([&] {
        const HWND h = dlg.GetSafeHwnd();
        EXPECT_EQ(Window(h).title, "About Lumidex");
        EXPECT_EQ(Control(h, 1060).url, kProductWebAddress);
        EXPECT_EQ(Control(h, 1061).url, kProductSupportAddress);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// ---- a message box, as the user at the desktop leaves it ----

using Widget = void*;
using wxcheck::Gtk;

// The X window of the box shown, 0 when none is up.
unsigned long ShownBoxWindow() {
    static auto window = Gtk<void* (*)(Widget)>("gtk_widget_get_window");
    static auto xid = Gtk<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    Widget box = ShownMessageBox();
    void* native = box ? window(box) : nullptr;
    return native ? xid(native) : 0;
}

// Runs `look` on the main thread and hands its answer back, or FALSE when the main thread has not
// run it within `within`.
bool LookOnMainThread(const std::function<bool()>& look, std::chrono::milliseconds within) {
    struct Shared {
        std::function<bool()> look;
        std::atomic<bool> ran{false};
        std::atomic<bool> seen{false};
    };
    auto shared = std::make_shared<Shared>();
    shared->look = look;
    ui::PostToMainThread([shared] {
        shared->seen = shared->look();
        shared->ran = true;
    });
    return WaitOn(shared->ran, within) && shared->seen;
}

// The user looks at the desktop every 20 ms until `look` sees what it waits for, at most `within`.
bool UserSees(const std::function<bool()>& look, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (LookOnMainThread(look, std::chrono::seconds(5))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs a program of the desktop's and waits at most 10 s for it; it is killed past that.
bool RunTool(const std::vector<std::string>& args) { return RunCommand(args, std::chrono::seconds(10)).code == 0; }

// What the window manager sends when the user clicks a window's close button: WM_DELETE_WINDOW,
// from a connection of its own to the display.
bool RequestClose(unsigned long xid) {
    using OpenDisplay = Display* (*)(const char*);
    static auto open = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    static auto internAtom = reinterpret_cast<Atom (*)(Display*, const char*, int)>(dlsym(RTLD_DEFAULT, "XInternAtom"));
    static auto sendEvent = reinterpret_cast<int (*)(Display*, ::Window, int, long, XEvent*)>(dlsym(RTLD_DEFAULT, "XSendEvent"));
    static auto sync = reinterpret_cast<int (*)(Display*, int)>(dlsym(RTLD_DEFAULT, "XSync"));
    static auto closeDisplay = reinterpret_cast<int (*)(Display*)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    if (!open || !internAtom || !sendEvent || !sync || !closeDisplay) return false;
    Display* display = open(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = internAtom(display, "WM_PROTOCOLS", 0);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(internAtom(display, "WM_DELETE_WINDOW", 0));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = sendEvent(display, xid, 0, NoEventMask, &event) != 0;
    sync(display, 0);
    closeDisplay(display);
    return sent;
}

enum class Leave { Escape, CloseButton };

// The user at the desktop: waits for the next message box and leaves it with Escape or its close
// button. TRUE once the box is gone. Whatever happened the box goes, so that the check ends: its
// default button closes one that is still up.
bool LeaveTheNextBox(Leave how) {
    // Shared with the looks, which may run after a look given up has returned.
    auto xid = std::make_shared<std::atomic<unsigned long>>(0);
    if (!UserSees([xid] { return (*xid = ShownBoxWindow()) != 0; })) return false;
    bool done = false;
    if (how == Leave::Escape) {
        static auto active = Gtk<int (*)(Widget)>("gtk_window_is_active");
        // The keyboard goes to the box, as a click on it would give it; then the key is pressed. A
        // box the toolkit has shown may not be on the screen yet, when the focus cannot go to it:
        // the user tries again, as a person would, a few times.
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            if (!UserSees([xid] { return (*xid = ShownBoxWindow()) != 0; })) break;
            done = RunTool({"xdotool", "windowfocus", std::to_string(xid->load())}) &&
                   UserSees([] { return ShownMessageBox() && active(ShownMessageBox()); }, std::chrono::seconds(5)) &&
                   RunTool({"xdotool", "key", "Escape"}) &&
                   UserSees([] { return ShownMessageBox() == nullptr; }, std::chrono::seconds(5));
        }
    } else {
        done = RequestClose(*xid) && UserSees([] { return ShownMessageBox() == nullptr; }, std::chrono::seconds(5));
    }
    if (!done) {
        static auto activateDefault = Gtk<int (*)(Widget)>("gtk_window_activate_default");
        UserSees([] { return !ShownMessageBox() || activateDefault(ShownMessageBox()); });
    }
    return done;
}

// Escape and the close button back out of a box's question: Cancel where the box has it, No on a
// Yes/No box, never Yes; a box of OK alone takes them as OK.
TEST(WxBackend, EscapeAndTheCloseButtonOfAMessageBoxNeverAnswerYes) {
    if (!g_display) GTEST_SKIP() << "no display";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    const struct {
        UINT type;
        int answer;
    } boxes[] = {{MB_YESNO | MB_ICONQUESTION, IDNO},
                 {MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL},
                 {MB_OKCANCEL | MB_ICONWARNING, IDCANCEL},
                 {MB_OK | MB_ICONINFORMATION, IDOK}};
    for (const auto& box : boxes) {
        for (const Leave how : {Leave::Escape, Leave::CloseButton}) {
            SCOPED_TRACE(std::string(how == Leave::Escape ? "Escape" : "close button") + " on a box of type " +
                         std::to_string(box.type));
            std::atomic<bool> left{false};
            std::atomic<bool> userDone{false};
            std::thread user([&] {
                left = LeaveTheNextBox(how);
                userDone = true;
                ui::WakeMainThread();
            });
            const int answer = MessageBoxA(nullptr, "Are you really sure you want to quit ?", "Lumidex", box.type);
            JoinWorker(user, userDone, 90000);
            EXPECT_TRUE(left) << "the box was not left as the user did";
            EXPECT_EQ(answer, box.answer);
        }
    }
}

// A click under a message box would reach a window the user cannot click, and what the check
// waits for would come only once the box is answered: the checks' click refuses it, and the check
// fails at once, naming the box.
TEST(WxBackend, TheChecksClickIsRefusedWhileAMessageBoxIsUp) {
    if (!g_display) GTEST_SKIP() << "no display";
    CAboutDlg dlg;
    std::atomic<bool> userDone{false};
    bool clicked = true;
    std::thread user;
    ui::PostToMainThread([&] {
        const HWND h = dlg.GetSafeHwnd();
        user = std::thread([&, h] {
            static auto activateDefault = Gtk<int (*)(Widget)>("gtk_window_activate_default");
            EXPECT_TRUE(UserSees([] { return ShownMessageBox() != nullptr; })) << "the box never showed";
            LookOnMainThread(
                [&] {
                    EXPECT_NONFATAL_FAILURE(clicked = Click(h, IDOK), "while the message box \"Lumidex\" is up");
                    return ShownMessageBox() && activateDefault(ShownMessageBox());
                },
                std::chrono::seconds(20));
            userDone = true;
            ui::WakeMainThread();
        });
        EXPECT_EQ(MessageBoxA(h, "The scanner did not answer.", "Lumidex", MB_OK), IDOK);
        JoinWorker(user, userDone, 90000);
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "the click reached the dialog under the box";
    EXPECT_FALSE(clicked);
}

// What a user sees of a shown box: the widest text of its labels less the width the box gave it
// (above 0, a label is cut), the box's own width, and its labels' texts.
struct BoxLook {
    int cut = INT_MIN;
    int width = 0;
    std::string texts;
};

void LookAtLabels(Widget w, BoxLook& look) {
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    static auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    static auto labelType = Gtk<unsigned long (*)()>("gtk_label_get_type");
    static auto containerType = Gtk<unsigned long (*)()>("gtk_container_get_type");
    static auto children = Gtk<List* (*)(Widget)>("gtk_container_get_children");
    static auto freeList = Gtk<void (*)(List*)>("g_list_free");
    static auto preferredWidth = Gtk<void (*)(Widget, int*, int*)>("gtk_widget_get_preferred_width");
    static auto allocatedWidth = Gtk<int (*)(Widget)>("gtk_widget_get_allocated_width");
    static auto labelText = Gtk<const char* (*)(Widget)>("gtk_label_get_text");
    if (isA(w, labelType())) {
        int minimum = 0;
        int natural = 0;
        preferredWidth(w, &minimum, &natural);
        look.cut = std::max(look.cut, natural - allocatedWidth(w));
        const char* text = labelText(w);
        look.texts += text ? text : "";
        look.texts += '\n';
        return;
    }
    if (!isA(w, containerType())) return;
    List* list = children(w);
    for (List* c = list; c; c = c->next) LookAtLabels(c->data, look);
    freeList(list);
}

// A reason that names long paths is one long line, and a path is one long word: the box breaks
// both into rows no wider than a box on a remote session's 1024-pixel screen takes, and the user
// reads every character, instead of a text cut at the screen's edge.
TEST(WxBackend, AMessageBoxOfALongLineShowsItAll) {
    if (!g_display) GTEST_SKIP() << "no display";
    std::string manyPaths = "The log could not be opened:";
    for (int level = 0; level < 12; ++level)
        manyPaths += " '/home/someone/.config/Havrel/LumidexUSR/Logs/level" + std::to_string(level) + "'";
    std::string path = "/srv";
    while (path.size() < 189) path += "/scans-of-the-accounting-department";
    path.resize(189);
    const std::string windowsPath = "C:" + std::string(90, 'x') + "\\" + std::string(96, 'y');
    const std::string texts[] = {
        manyPaths,
        "Save in: " + path + "\nThis folder cannot be reached:\n'" + path + "' is a link of another user's",
        "Enregistrer dans : " + path + "\nCe dossier est inaccessible :\n'" + windowsPath + "'",
    };
    static auto activateDefault = Gtk<int (*)(Widget)>("gtk_window_activate_default");
    static auto allocatedWidth = Gtk<int (*)(Widget)>("gtk_widget_get_allocated_width");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        BoxLook look;
        std::atomic<bool> userDone{false};
        std::thread user([&] {
            EXPECT_TRUE(UserSees([&] {
                Widget box = ShownMessageBox();
                if (!box) return false;
                look = BoxLook();
                LookAtLabels(box, look);
                look.width = allocatedWidth(box);
                return look.cut != INT_MIN;
            })) << "the box never showed";
            UserSees([] { return !ShownMessageBox() || activateDefault(ShownMessageBox()); });
            userDone = true;
            ui::WakeMainThread();
        });
        EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), "Lumidex", MB_OK | MB_ICONERROR), IDOK);
        JoinWorker(user, userDone, 90000);
        EXPECT_NE(look.cut, INT_MIN) << "no label in the box";
        EXPECT_LE(look.cut, 0) << "a line of the box is cut by " << look.cut << " pixels";
        EXPECT_GT(look.width, 0);
        EXPECT_LE(look.width, 1024) << "the box is wider than the screen";
        // Every character is shown: the rows, put back together, hold the whole text (a row
        // broken at a space took that space).
        const auto letters = [](const std::string& t) {
            std::string out;
            for (const char c : t)
                if (c != '\n' && c != ' ') out += c;
            return out;
        };
        EXPECT_NE(letters(look.texts).find(letters(text)), std::string::npos) << look.texts;
    }
}

}  // namespace

// The platform's clipboard reaches the desktop's through the toolkit, from any thread: another
// program on the display reads the text back while the main loop answers it.
TEST(WxBackend, TextSetFromAWorkerReachesTheDesktopClipboard) {
    if (!g_display) GTEST_SKIP() << "no display";
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh installs it)";
    const std::string text = "Lumidex page 1 \xC3\xA9t\xC3\xA9";
    std::atomic<int> placed{-1};
    std::atomic<bool> setterDone{false};
    std::thread setter([&] {
        placed = CopyTextToClipboard(text.c_str()) ? 1 : 0;
        setterDone = true;
        ui::WakeMainThread();
    });
    JoinWorker(setter, setterDone);
    EXPECT_EQ(placed, 1);

    std::string read;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The reader waits on this program's answer: bounded, in case the main loop never gives it.
        read = RunCommand({"xclip", "-o", "-selection", "clipboard"}, std::chrono::seconds(20)).out;
        done = true;
        ui::WakeMainThread();
    });
    JoinWorker(reader, done, 30000);
    EXPECT_EQ(read, text);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool listing = testing::GTEST_FLAG(list_tests);
    // Declared before the toolkit starts on it, so that it goes after the toolkit has let it go.
    VirtualDisplay display;
    if (!listing) {
        g_display = UseWxBackendOnOwnDisplay(display, argc, argv);
        g_Labels.SelectLanguage(1033, 0, FALSE);
    }
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
