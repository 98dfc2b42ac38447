// Quitting while the scan button's command is on its way to a scan, under the headless dialog
// layer against the device simulator's scanner program.
#include "main_dialog_fixture.h"
#include "ui/thread.h"

using namespace maindlg;

namespace {

class MainDialogQuitTest : public MainDialogTest {
protected:
    void SaveScansIntoAFolder() {
        program->SetScanners(Scanners(1));
        fs::create_directories(dir / "scans");
        CUSRSettings::SetCUScanDir(CString((dir / "scans").c_str()));
        CUSRSettings::SetCUViewFolder(0);
    }
    // No progress box was shown, the device was never asked to scan and no page was saved.
    void ExpectNoScan(int boxes) {
        EXPECT_EQ(boxes, 0);
        EXPECT_FALSE(program->LastScan().has_value());
        EXPECT_TRUE(fs::is_empty(dir / "scans"));
    }
};

}  // namespace

TEST_F(MainDialogQuitTest, QuitConfirmedWhileTheScanButtonWaitsForTheClientStartsNoScan) {
    SaveScansIntoAFolder();
    int boxes = 0;
    otherDialogs = [&](HWND box, UINT templateId) {
        if (templateId != IDD_PROGRESS_SCAN) return;
        ++boxes;
        EXPECT_TRUE(ui::PumpUntil([&] { return hl::Control(box, IDOK).enabled; }, 20000));
        EXPECT_TRUE(hl::Click(box, IDOK));
    };
    Run([&](HWND d) {
        // A pipe scan holds the client: the scan button's command waits for it, handling events.
        dlg->GetClientLock().Lock();
        ui::PostToMainThread([&] {
            // Meanwhile the user quits from the tray menu, and the pipe scan ends.
            hl::ScriptMessageBoxAnswer(IDYES);
            ui::PostToMainThread([&] { dlg->GetClientLock().Unlock(); });
            hl::ScriptMenuChoice(ID_TRAY_QUIT);
            EXPECT_TRUE(hl::ClickTray(WM_RBUTTONUP));
            hl::PumpPending();
        });
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        EXPECT_FALSE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Tray().shown);
    });
    ExpectNoScan(boxes);
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_EQ(hl::MessageBoxes()[0].text, "Are you really sure you want to quit ?");
}

// The end of the session (a termination signal) reaching the program during the same wait.
TEST_F(MainDialogQuitTest, SessionEndWhileTheScanButtonWaitsForTheClientStartsNoScan) {
    SaveScansIntoAFolder();
    int boxes = 0;
    otherDialogs = [&](HWND, UINT templateId) {
        if (templateId == IDD_PROGRESS_SCAN) ++boxes;
    };
    Run([&](HWND d) {
        dlg->GetClientLock().Lock();
        ui::PostToMainThread([&] {
            dlg->EndSession();
            dlg->GetClientLock().Unlock();
        });
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        EXPECT_FALSE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Tray().shown);
    });
    ExpectNoScan(boxes);
    EXPECT_TRUE(hl::MessageBoxes().empty());
}
