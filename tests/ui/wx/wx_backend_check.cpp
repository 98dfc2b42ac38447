// The wxWidgets back end on a real (virtual) display: modal loops, hidden dialogs, workers
// reaching the main thread, and real window geometry. Skipped when no display can be opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <cstring>
#include <thread>

#include "app/about_dlg.h"
#include "app/progress_dlg.h"
#include "foundation/i18nlabels.h"
#include "foundation/sysutil.h"
#include "ui/headless.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

bool g_display = false;

using ui::headless::Click;
using ui::headless::Control;
using ui::headless::Window;

TEST(WxBackend, ProgressBoxSteppedByAWorkerCentresOnItsParentAndEnablesOkOnlyAfterFinish) {
    if (!g_display) GTEST_SKIP() << "no display";
    CAboutDlg parent;
    CProgressScanDlg box;
    box.m_strTitle = "Scan";
    box.m_strText = "Scan in progress.";
    std::atomic<int> stage{0};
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
                while (stage != 2) std::this_thread::yield();
                box.Finish("Scanning completed");
                stage = 3;
                ui::WakeMainThread();
            });
            ASSERT_TRUE(ui::PumpUntil([&] { return stage == 1; }, 20000));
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
            stage = 2;
            ASSERT_TRUE(ui::PumpUntil([&] { return stage == 3; }, 20000));
            EXPECT_EQ(Control(h, 1065).pos, 100);
            EXPECT_EQ(Control(h, 1067).text, "Scanning completed");
            EXPECT_TRUE(Click(h, IDOK));
            checked = true;
        });
        EXPECT_EQ(box.DoModal(), IDOK);
        parent.EndDialog(IDOK);
    });
    EXPECT_EQ(parent.DoModal(), IDOK);
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(checked);
}

TEST(WxBackend, HiddenDialogKeepsItsLoopUntilAWorkerEndsIt) {
    if (!g_display) GTEST_SKIP() << "no display";
    CAboutDlg dlg;
    std::thread worker;
    ui::PostToMainThread([&] {
        dlg.ShowWindow(SW_HIDE);
        EXPECT_FALSE(dlg.IsWindowVisible());
        worker = std::thread([&] { ui::PostToMainThread([&] { dlg.EndDialog(IDCANCEL); }); });
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    worker.join();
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

}  // namespace

// The platform's clipboard reaches the desktop's through the toolkit, from any thread: another
// program on the display reads the text back while the main loop answers it.
TEST(WxBackend, TextSetFromAWorkerReachesTheDesktopClipboard) {
    if (!g_display) GTEST_SKIP() << "no display";
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh installs it)";
    const std::string text = "Lumidex page 1 \xC3\xA9t\xC3\xA9";
    std::atomic<int> placed{-1};
    std::thread setter([&] {
        placed = CopyTextToClipboard(text.c_str()) ? 1 : 0;
        ui::WakeMainThread();
    });
    ASSERT_TRUE(ui::PumpUntil([&] { return placed != -1; }, 20000));
    setter.join();
    EXPECT_EQ(placed, 1);

    std::string read;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        if (FILE* p = popen("/usr/bin/xclip -o -selection clipboard", "r")) {
            char buffer[256];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) read.append(buffer, n);
            pclose(p);
        }
        done = true;
        ui::WakeMainThread();
    });
    EXPECT_TRUE(ui::PumpUntil([&] { return done.load(); }, 20000));
    reader.join();
    EXPECT_EQ(read, text);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) {
        g_display = ui::UseWxBackend(argc, argv);
        g_Labels.SelectLanguage(1033, 0, FALSE);
    }
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
