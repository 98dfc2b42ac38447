// The main dialog in real windows (the wxWidgets back end) against the client-device simulator
// with two scanners: a user's choices saved with the Save button reach the user's registry hive
// file. The tray's real pop-up menu opens here, so each case runs on a display of its own.
// Skipped when no display can be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/wx/close_what_is_open.h"
#include "app/wx/gtk_input.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "foundation/i18nlabels.h"
#include "scanner/settings.h"
#include "simulator_fixture.h"
#include "support/own_display.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"
#include "support/window_click.h"
#include "support/window_deadline.h"
#include "ui/headless.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

namespace fs = std::filesystem;
namespace hl = ui::headless;

bool g_display = false;

using simtest::Scanner;

// A check that has not ended by then has hung: it fails, and what it left open is closed.
constexpr auto kCheckLimit = std::chrono::seconds(90);

// The program's folders, its pipe and the channel's socket in the test's folder.
void UseFolder(const TempDir& dir) {
    fs::create_directories(dir / "device");
    fs::create_directories(dir / "config/Havrel/LumidexUSR/Logs");
    setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("APPDATA", (dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

TEST(MainDialogWx, ChoosingTheSecondScannerAndAModeThenSavingWritesTheUsersHive) {
    if (!g_display) GTEST_SKIP() << "no display";
    TempDir dir;
    RegistryDir registry;
    UseFolder(dir);
    devsim::Device device(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
    auto program = devsim::ScannerProgram::Attach(device);
    program->SetScanners({Scanner("acme-flat", "Acme", "FlatScan 2400"), Scanner("acme-feeder", "Acme", "DocFeeder 90")});
    devsim::Server server(device);
    ASSERT_TRUE(server.Start(dir / "vc.sock"));
    CUSRSettings::SetCULanguage("English");

    bool acted = false;
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex 2.5.0017";
        WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(&dlg); });
        ui::PostToMainThread([&] {
            const HWND h = dlg.GetSafeHwnd();
            // What the dialog posted itself as it started (with a tray: hiding its window) is
            // handled, and its scanner list is in; then, whatever the desktop's tray, the window
            // comes up as a click on the icon brings it.
            hl::PumpPending();
            EXPECT_TRUE(ui::PumpUntil([&] { return hl::Control(h, IDC_COMBO_SCANNER).items.size() == 2; }, 30000))
                << "the scanner list never came";
            EXPECT_TRUE(ui::PumpUntil([&] { return !dlg.ScannerListLoading(); }, 30000));
            dlg.ShowWindow(SW_RESTORE);
            hl::PumpPending();
            EXPECT_TRUE(hl::Window(h).visible);
            EXPECT_FALSE(hl::Window(h).minimized);
            EXPECT_EQ(hl::Control(h, IDC_COMBO_SCANNER).selection, 0);
            EXPECT_FALSE(hl::Control(h, IDC_BUTTON_SAVE).enabled);
            EXPECT_TRUE(hl::ChooseItem(h, IDC_COMBO_SCANNER, 1));
            EXPECT_TRUE(hl::ChooseItem(h, IDC_COMBO_MODE, 2));
            EXPECT_TRUE(hl::Control(h, IDC_BUTTON_SAVE).enabled);
            EXPECT_TRUE(wxcheck::Click(h, IDC_BUTTON_SAVE));
            EXPECT_FALSE(hl::Control(h, IDC_BUTTON_SAVE).enabled);
            acted = true;
            dlg.SetTrayIcon(FALSE);
            dlg.EndDialog(0);
        });
        EXPECT_EQ(dlg.DoModal(), 0);
    }
    server.Stop();
    EXPECT_TRUE(acted);

    const std::string hive = registry.Hive("HKEY_CURRENT_USER");
    EXPECT_NE(hive.find("\"Scanner\"=\"Acme DocFeeder 90\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Mode\"=\"Gray\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Compression\"=\"JPEG\""), std::string::npos) << hive;
    // The second scanner's capabilities were asked from the device.
    bool askedSecond = false;
    for (const auto& r : program->Requests())
        if (r.command == "GETSCANNER  " && r.bytes.find("acme-feeder") != std::string::npos) askedSecond = true;
    EXPECT_TRUE(askedSecond);
}

// A recipient typed into the real edit enables Save; Quit offers to save it, and the next start
// shows it.
TEST(MainDialogWx, ATypedRecipientEnablesSaveAndSurvivesARestart) {
    if (!g_display) GTEST_SKIP() << "no display";
    TempDir dir;
    RegistryDir registry;
    UseFolder(dir);
    devsim::Device device(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
    auto program = devsim::ScannerProgram::Attach(device);
    program->SetScanners({Scanner("acme-flat", "Acme", "FlatScan 2400")});
    devsim::Server server(device);
    ASSERT_TRUE(server.Start(dir / "vc.sock"));
    CUSRSettings::SetCULanguage("English");

    gtkinput::ShownBox question;
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex 2.5.0017";
        WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(&dlg); });
        ui::PostToMainThread([&] {
            dlg.ShowWindow(SW_RESTORE);
            const HWND h = dlg.GetSafeHwnd();
            EXPECT_FALSE(hl::Control(h, IDC_BUTTON_SAVE).enabled);
            EXPECT_TRUE(gtkinput::TypeInto(h, IDC_EDIT_EMAIL, "someone@example.org"));
            EXPECT_EQ(hl::Control(h, IDC_EDIT_EMAIL).text, "someone@example.org");
            EXPECT_TRUE(hl::Control(h, IDC_BUTTON_SAVE).enabled);
            gtkinput::AnswerNextMessageBox(gtkinput::kResponseYes, &question);
            dlg.Quit();
        });
        EXPECT_EQ(dlg.DoModal(), 0);
    }
    ASSERT_TRUE(question.answered);
    EXPECT_EQ(question.text, "Do you want to save before quit ?");
    EXPECT_NE(registry.Hive("HKEY_CURRENT_USER").find("\"EmailTo\"=\"someone@example.org\""), std::string::npos);

    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex 2.5.0017";
        WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(&dlg); });
        ui::PostToMainThread([&] {
            const HWND h = dlg.GetSafeHwnd();
            EXPECT_EQ(hl::Control(h, IDC_EDIT_EMAIL).text, "someone@example.org");
            EXPECT_FALSE(hl::Control(h, IDC_BUTTON_SAVE).enabled);
            dlg.SetTrayIcon(FALSE);
            dlg.EndDialog(0);
        });
        EXPECT_EQ(dlg.DoModal(), 0);
    }
    server.Stop();
}

// The toolkit's texts of the drop-down list `id`, in order.
std::vector<std::string> ShownItems(HWND dialog, int id) {
    using gtkinput::detail::Gtk;
    struct TreeIter {
        int stamp;
        void* data[3];
    };
    static auto model = Gtk<void* (*)(void*)>("gtk_combo_box_get_model");
    static auto nthChild = Gtk<gboolean (*)(void*, TreeIter*, TreeIter*, int)>("gtk_tree_model_iter_nth_child");
    static auto get = Gtk<void (*)(void*, TreeIter*, ...)>("gtk_tree_model_get");
    std::vector<std::string> items;
    void* combo = ui::NativeControlWidget(dialog, id);
    void* store = combo && model ? model(combo) : nullptr;
    if (!store || !nthChild || !get) return items;
    TreeIter iter{};
    for (int i = 0; nthChild(store, &iter, nullptr, i); ++i) {
        char* text = nullptr;
        get(store, &iter, 0, &text, -1);
        items.emplace_back(text ? text : "");
        g_free(text);
    }
    return items;
}

// Reads the labels of the next pop-up menu the toolkit shows, then closes it (within 20 seconds).
struct MenuWatch {
    std::vector<std::string> labels;
    bool seen = false;
    int ticksLeft = 2000;
};

gboolean ReadAndCloseMenu(gpointer data) {
    using gtkinput::detail::Gtk;
    static auto toplevels = Gtk<GList* (*)()>("gtk_window_list_toplevels");
    static auto visible = Gtk<gboolean (*)(void*)>("gtk_widget_get_visible");
    static auto child = Gtk<void* (*)(void*)>("gtk_bin_get_child");
    static auto menuType = Gtk<GType (*)()>("gtk_menu_get_type");
    static auto cancel = Gtk<void (*)(void*)>("gtk_menu_shell_cancel");
    auto* watch = static_cast<MenuWatch*>(data);
    void* menu = nullptr;
    GList* windows = toplevels ? toplevels() : nullptr;
    for (GList* w = windows; w; w = w->next) {
        void* inside = visible(w->data) ? child(w->data) : nullptr;
        if (inside && g_type_check_instance_is_a(static_cast<GTypeInstance*>(inside), menuType())) menu = inside;
    }
    g_list_free(windows);
    if (!menu || !cancel) return --watch->ticksLeft > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    std::vector<gtkinput::detail::Line> lines;
    gtkinput::detail::CollectLines(menu, lines);
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
    for (const auto& line : lines) watch->labels.push_back(line.text);
    watch->seen = true;
    cancel(menu);
    return G_SOURCE_REMOVE;
}

// A device that names a scanner in a Windows code page: the list and the tray menu show the name
// by its Windows-1252 reading, never as an empty entry, while the stored choice, kept as the
// device's bytes, still picks it.
TEST(MainDialogWx, ACodePageScannerNameIsShownByItsWindowsReadingInTheListAndTheTrayMenu) {
    if (!g_display) GTEST_SKIP() << "no display";
    TempDir dir;
    RegistryDir registry;
    UseFolder(dir);
    devsim::Device device(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
    auto program = devsim::ScannerProgram::Attach(device);
    program->SetScanners({Scanner("plain", "Acme", "Scanner"), Scanner("Sc\xe9nner", "Acme", "Sc\xe9nner")});
    devsim::Server server(device);
    ASSERT_TRUE(server.Start(dir / "vc.sock"));
    CUSRSettings::SetCULanguage("English");
    CUSRSettings::SetCUScanner("Acme Sc\xe9nner");

    std::vector<std::string> listItems;
    MenuWatch* menu = new MenuWatch;
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex 2.5.0017";
        WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(&dlg); });
        ui::PostToMainThread([&] {
            const HWND h = dlg.GetSafeHwnd();
            hl::PumpPending();
            EXPECT_TRUE(ui::PumpUntil([&] { return !dlg.ScannerListLoading(); }, 30000));
            dlg.ShowWindow(SW_RESTORE);
            hl::PumpPending();
            EXPECT_EQ(hl::Control(h, IDC_COMBO_SCANNER).selection, 1);
            listItems = ShownItems(h, IDC_COMBO_SCANNER);
            g_timeout_add(10, ReadAndCloseMenu, menu);
            dlg.ShowTrayMenu();
            // Saved, the choice is the device's text as it came.
            EXPECT_TRUE(hl::ChooseItem(h, IDC_COMBO_SCANNER, 0));
            EXPECT_TRUE(hl::ChooseItem(h, IDC_COMBO_SCANNER, 1));
            EXPECT_TRUE(wxcheck::Click(h, IDC_BUTTON_SAVE));
            dlg.SetTrayIcon(FALSE);
            dlg.EndDialog(0);
        });
        EXPECT_EQ(dlg.DoModal(), 0);
    }
    server.Stop();

    EXPECT_EQ(listItems, (std::vector<std::string>{"Acme Scanner", "Acme Sc\xc3\xa9nner"}));
    ASSERT_TRUE(menu->seen) << "no menu came";
    const std::vector<std::string> scannerItems(menu->labels.begin(),
                                                menu->labels.begin() + std::min<size_t>(2, menu->labels.size()));
    EXPECT_EQ(scannerItems, (std::vector<std::string>{"Acme Scanner", "Acme Sc\xc3\xa9nner"}));
    delete menu;
    // The device is asked about the scanner by its own name, byte for byte.
    bool askedByBytes = false;
    for (const auto& r : program->Requests())
        if (r.command == "GETSCANNER  " && r.bytes.substr(12, 8) == std::string("Sc\xe9nner", 8)) askedByBytes = true;
    EXPECT_TRUE(askedByBytes);
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "Acme Sc\xe9nner");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const bool listing = testing::GTEST_FLAG(list_tests);
    // Declared before the toolkit starts on it, so that it goes after the toolkit has let it go.
    VirtualDisplay display;
    if (!listing) g_display = UseWxBackendOnOwnDisplay(display, argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
