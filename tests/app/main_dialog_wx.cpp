// The main dialog in real windows (the wxWidgets back end, on the virtual display the test command
// provides) against the client-device simulator with two scanners: a user's choices saved with
// the Save button reach the user's registry hive file. Skipped when no display can be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_dialog.h"
#include "app/wx/close_what_is_open.h"
#include "app/wx/gtk_input.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "foundation/i18nlabels.h"
#include "scanner/settings.h"
#include "simulator_fixture.h"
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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) g_display = ui::UseWxBackend(argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
