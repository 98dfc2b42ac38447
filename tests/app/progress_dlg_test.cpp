// The scan progress box under the headless dialog layer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/about_dlg.h"
#include "app/progress_dlg.h"
#include "foundation/i18nlabels.h"
#include "ui/headless.h"
#include "ui/ui.h"

namespace {

using namespace ui::headless;

class ProgressBox : public ::testing::Test {
protected:
    // The title and text come from labels 3400 and 3401; the first test expects them to read
    // "Scan" and the scan-in-progress message.
    void SetUp() override {
        ui::UseHeadlessBackend();
        ASSERT_GT(g_Labels.SelectLanguage(1033, 0, FALSE), 0);
        box.m_strTitle = g_Labels.GetLabel(3400);
        box.m_strText = g_Labels.GetLabel(3401);
    }
    void TearDown() override { ui::UseHeadlessBackend(); }

    // Runs the box with `act` inside its loop.
    INT_PTR Run(const std::function<void(HWND)>& act) {
        // The hook fires for each modal dialog that is shown, and `act` runs only for the progress
        // box. Capturing by reference is sound because DoModal returns before Run does.
        SetModalHook([&](HWND h, UINT id) {
            if (id == IDD_PROGRESS_SCAN) act(h);
        });
        // Gives back whatever ended the loop: the id passed to EndDialog, or the button or key
        // that closed the box.
        return box.DoModal();
    }

    CProgressScanDlg box;
};

TEST_F(ProgressBox, ShowsTitleAndTextWithOkDisabledAndTheBarAtZero) {
    Run([&](HWND h) {
        EXPECT_EQ(Window(h).title, "Scan");
        EXPECT_EQ(Control(h, 1067).text,
                  "Scan in progress.\nDepending on the size of the file this operation may take several minutes.");
        EXPECT_FALSE(Control(h, IDOK).enabled);
        EXPECT_EQ(Control(h, 1065).pos, 0);
        EXPECT_EQ(Control(h, 1065).rangeMax, 100);
        EXPECT_TRUE(Window(h).exStyle & WS_EX_TOPMOST);
        // Without this the loop never ends and DoModal would not return.
        box.EndDialog(IDOK);
    });
}

// Each Step adds 10, and the eleventh wraps to 0. Steps 12 to 14 reach 30. Finish draws 100 but
// keeps the step count, so step 15 shows 40.
TEST_F(ProgressBox, StepsRunTenToHundredThenZeroAndFinishLeavesTheStepPosition) {
    const INT_PTR result = Run([&](HWND h) {
        for (int i = 1; i <= 10; ++i) {
            box.Step();
            EXPECT_EQ(Control(h, 1065).pos, i * 10);
        }
        box.Step();
        EXPECT_EQ(Control(h, 1065).pos, 0);
        box.Step();
        box.Step();
        box.Step();
        // Click reports false when the button is disabled.
        EXPECT_FALSE(Click(h, IDOK));  // disabled until the scan finishes
        box.Finish(g_Labels.GetLabel(3403));
        EXPECT_EQ(Control(h, 1065).pos, 100);
        EXPECT_EQ(Control(h, 1067).text, "Scanning completed");
        EXPECT_TRUE(Control(h, IDOK).enabled);
        box.Step();
        EXPECT_EQ(Control(h, 1065).pos, 40);
        EXPECT_TRUE(Click(h, IDOK));
    });
    EXPECT_EQ(result, IDOK);
}

// An empty text still fills the bar and enables OK, but the starting text stays.
TEST_F(ProgressBox, FinishWithEmptyTextKeepsTheText) {
    Run([&](HWND h) {
        box.Step();
        box.Finish("");
        EXPECT_EQ(Control(h, 1067).text, box.m_strText.str());
        EXPECT_EQ(Control(h, 1065).pos, 100);
        EXPECT_TRUE(Control(h, IDOK).enabled);
        box.EndDialog(IDOK);
    });
}

// Neither the close box nor Enter ends the box, even after Finish. Only Escape does, returning
// IDCANCEL.
TEST_F(ProgressBox, CloseBoxAndEnterDoNothingEscapeCancels) {
    const INT_PTR result = Run([&](HWND h) {
        EXPECT_TRUE(CloseBox(h));
        EXPECT_TRUE(PressKey(h, 0, VK_RETURN));  // the default button is still disabled
        EXPECT_TRUE(Window(h).visible);
        box.Finish("done");
        EXPECT_TRUE(CloseBox(h));
        EXPECT_TRUE(Window(h).visible);
        EXPECT_TRUE(PressKey(h, 0, VK_ESCAPE));
    });
    EXPECT_EQ(result, IDCANCEL);
}

// (800-301)/2 and (600-151)/2, rounded down, give 249 and 224, measured from the parent's client
// origin.
TEST_F(ProgressBox, MovesOnceShownToTheCentreOfItsParent) {
    CAboutDlg parent;
    box.m_pParent = &parent;
    SetModalHook([&](HWND h, UINT id) {
        if (id == IDD_ABOUTBOX) {
            ASSERT_TRUE(SetWindowRect(h, {100, 50, 900, 650}));  // 800 x 600
            // Shown from inside the parent's loop, so the same hook runs again with the box's id.
            box.DoModal();
            parent.EndDialog(IDOK);
            return;
        }
        const RECT before = Window(h).rect;
        // The box is resized first, so the centring uses 301 x 151.
        ASSERT_TRUE(SetWindowRect(h, {before.left, before.top, before.left + 301, before.top + 151}));
        PumpPending();  // the posted centring command
        const POINT origin = Window(parent.m_hWnd).clientOrigin;
        const RECT after = Window(h).rect;
        EXPECT_EQ(after.left, origin.x + 249);
        EXPECT_EQ(after.top, origin.y + 224);
        EXPECT_EQ(after.right - after.left, 301);
        EXPECT_EQ(after.bottom - after.top, 151);
        box.EndDialog(IDOK);
    });
    EXPECT_EQ(parent.DoModal(), IDOK);
}

// With no m_pParent, pumping the posted work leaves the box where it is.
TEST_F(ProgressBox, WithoutParentStaysWhereItIs) {
    Run([&](HWND h) {
        const RECT before = Window(h).rect;
        PumpPending();
        EXPECT_EQ(Window(h).rect.left, before.left);
        box.EndDialog(IDOK);
    });
}

// The scan calls Step and Finish from its own thread while the main thread runs the box.
TEST_F(ProgressBox, WorkerStepsAndFinishesThroughTheMainThread) {
    // Atomic because the worker sets it and the main thread reads it inside PumpUntil.
    std::atomic<bool> done{false};
    std::thread worker;
    const INT_PTR result = Run([&](HWND h) {
        worker = std::thread([&] {
            for (int i = 0; i < 3; ++i) box.Step();
            box.Finish("Scanning completed");
            done = true;
            // Wakes the main thread so PumpUntil checks `done` again.
            ui::WakeMainThread();
        });
        ASSERT_TRUE(ui::PumpUntil([&] { return done.load(); }));
        // Three steps leave the count at 30 while the bar shows 100 after Finish.
        EXPECT_EQ(box.m_nPos, 30);
        EXPECT_EQ(Control(h, 1065).pos, 100);
        EXPECT_TRUE(Click(h, IDOK));
    });
    // The thread must be joined before it is destroyed, and only after Run has returned.
    worker.join();
    EXPECT_EQ(result, IDOK);
}

TEST_F(ProgressBox, StepAndFinishBeforeTheWindowOrAfterItClosedDoNothing) {
    std::atomic<bool> done{false};
    auto scanFromWorker = [&] {
        done = false;
        std::thread worker([&] {
            box.Step();
            box.Finish("Error scanning");
            done = true;
            ui::WakeMainThread();
        });
        // The main thread keeps pumping while it waits, since the worker's calls can depend on it.
        ASSERT_TRUE(ui::PumpUntil([&] { return done.load(); }));
        worker.join();
    };
    scanFromWorker();  // no window yet
    // No window exists yet, so the worker's Step left the count untouched.
    EXPECT_EQ(box.m_nPos, 0);
    box.Step();  // on the main thread as well
    box.Finish("x");

    const INT_PTR result = Run([&](HWND h) {
        EXPECT_EQ(Control(h, 1065).pos, 0);
        EXPECT_FALSE(Control(h, IDOK).enabled);
        EXPECT_EQ(Control(h, 1067).text, box.m_strText.str());
        box.Step();
        EXPECT_TRUE(PressKey(h, 0, VK_ESCAPE));  // the user gives up before the scan ends
    });
    EXPECT_EQ(result, IDCANCEL);
    scanFromWorker();  // the window is gone
    // The 10 comes only from the Step inside the box; the worker's Step after closing added
    // nothing.
    EXPECT_EQ(box.m_nPos, 10);
}

}  // namespace
