// The wxWidgets back end fed the toolkit's own input signals on a real (virtual) display: what a
// key press does to a control reaches the dialog as it reaches it under the headless back end.
// A real pop-up menu opens here, so each case runs on a display of its own. Skipped when no
// display can be started.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib-object.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/resources.h"
#include "support/own_display.h"
#include "support/recording_appender.h"
#include "support/window_deadline.h"
#include "ui/dialog.h"
#include "ui/headless.h"
#include "ui/menu.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

bool g_display = false;

constexpr UINT kSliderDialog = 9101;
constexpr int kSlider = 40;
constexpr int kEdit = 41;

const char kTemplate[] =
    "DIALOG 200 60\n"
    "CAPTION \"Slider\"\n"
    "STYLE WS_POPUP|WS_CAPTION|WS_SYSMENU\n"
    "CONTROL slider 40 10 10 120 20 group tabstop autoticks\n"
    "CONTROL edit 41 140 12 30 14 group tabstop digits border\n";

const RESOURCE_TABLE_ENTRY kResources[] = {
    {nullptr, 5, kSliderDialog, reinterpret_cast<const BYTE*>(kTemplate), sizeof kTemplate - 1},
};

// The quality pair of the main dialog: the released slider writes its position into the edit,
// and the edit's change moves the slider to the number typed.
class CSliderDlg : public CDialogEx {
public:
    CSliderDlg() : CDialogEx(kSliderDialog) {}

    CSliderCtrl m_slider;
    CEdit m_edit;
    std::vector<int> released;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kSlider, m_slider);
        DDX_Control(pDX, kEdit, m_edit);
    }
    BOOL OnInitDialog() override {
        CDialogEx::OnInitDialog();
        m_slider.SetRange(0, 100);
        m_slider.SetTicFreq(10);
        m_slider.SetPos(70);
        m_edit.SetWindowText("70");
        return TRUE;
    }
    void OnReleased(NMHDR*, LRESULT* result) {
        released.push_back(m_slider.GetPos());
        m_edit.SetWindowText(std::to_string(m_slider.GetPos()).c_str());
        *result = 0;
    }
    void OnEditChange() {
        CString text;
        m_edit.GetWindowText(text);
        m_slider.SetPos(std::atoi(text.GetString()));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSliderDlg, CDialogEx)
    ON_NOTIFY(NM_RELEASEDCAPTURE, kSlider, &CSliderDlg::OnReleased)
    ON_EN_CHANGE(kEdit, &CSliderDlg::OnEditChange)
END_MESSAGE_MAP()

// A check that has not ended by then has hung: it fails, and what it left open is closed.
constexpr auto kCheckLimit = std::chrono::seconds(60);

// Ends what a check left open, main thread: a menu still shown (it holds the toolkit's grab),
// then the dialog.
void CloseWhatIsOpen(CDialogEx& dlg) {
    using Widget = void*;
    static auto grabbed = reinterpret_cast<Widget (*)()>(dlsym(RTLD_DEFAULT, "gtk_grab_get_current"));
    static auto cancel = reinterpret_cast<void (*)(Widget)>(dlsym(RTLD_DEFAULT, "gtk_menu_shell_cancel"));
    if (grabbed && cancel) {
        if (Widget shell = grabbed()) cancel(shell);
    }
    dlg.EndDialog(IDABORT);
}

// GtkScrollType's values as the key bindings of a scale emit them with "move-slider".
constexpr int kGtkScrollStepLeft = 10;
constexpr int kGtkScrollPageRight = 13;

// A key press that never returns hangs the whole program: the check fails instead of waiting.
void Watchdog(int) {
    static const char text[] = "wx_input_check: a simulated key press did not return\n";
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0) {
    }
    _exit(3);
}

TEST(WxInput, KeysOnASliderMoveItAndTheReleaseSeesTheNewPosition) {
    if (!g_display) GTEST_SKIP() << "no display";
    CSliderDlg dlg;
    WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(dlg); });
    ui::PostToMainThread([&] {
        const HWND h = dlg.GetSafeHwnd();
        void* slider = ui::NativeControlWidget(h, kSlider);
        if (!slider) {
            ADD_FAILURE() << "the slider has no widget";
            dlg.EndDialog(IDABORT);
            return;
        }
        std::signal(SIGALRM, Watchdog);
        alarm(20);
        g_signal_emit_by_name(slider, "move-slider", kGtkScrollStepLeft);
        alarm(0);
        EXPECT_EQ(ui::headless::Control(h, kSlider).pos, 69);
        EXPECT_EQ(ui::headless::Control(h, kEdit).text, "69");
        alarm(20);
        g_signal_emit_by_name(slider, "move-slider", kGtkScrollPageRight);
        alarm(0);
        const int paged = ui::headless::Control(h, kSlider).pos;
        EXPECT_GT(paged, 69);
        EXPECT_EQ(ui::headless::Control(h, kEdit).text, std::to_string(paged));
        EXPECT_EQ(dlg.released, (std::vector<int>{69, paged}));
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}


// The dialog that owns a pop-up menu: the commands it receives.
class CMenuOwnerDlg : public CDialogEx {
public:
    CMenuOwnerDlg() : CDialogEx(kSliderDialog) {}
    std::vector<UINT> commands;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(LOWORD(wParam));
        return CDialogEx::OnCommand(wParam, lParam);
    }
};

// Chooses the item at `position` of the menu the toolkit shows, as a click would: the open menu
// holds the toolkit's grab. Posted again until the menu is up.
void ChooseShownMenuItem(int position, int triesLeft) {
    using Widget = void*;
    static auto grabbed = reinterpret_cast<Widget (*)()>(dlsym(RTLD_DEFAULT, "gtk_grab_get_current"));
    static auto children = reinterpret_cast<GList* (*)(Widget)>(dlsym(RTLD_DEFAULT, "gtk_container_get_children"));
    static auto activate =
        reinterpret_cast<void (*)(Widget, Widget, gboolean)>(dlsym(RTLD_DEFAULT, "gtk_menu_shell_activate_item"));
    ASSERT_TRUE(grabbed && children && activate);
    Widget shell = grabbed();
    if (!shell) {
        ASSERT_GT(triesLeft, 0) << "the menu never showed";
        usleep(10000);
        ui::PostToMainThread([=] { ChooseShownMenuItem(position, triesLeft - 1); });
        return;
    }
    GList* items = children(shell);
    Widget item = g_list_nth_data(items, static_cast<guint>(position));
    g_list_free(items);
    ASSERT_NE(item, nullptr);
    activate(shell, item, TRUE);
}

// The program's menu ids go past what the toolkit takes (a scanner's item is 40000 and up): the
// menu shows without toolkit complaints and the chosen item reaches its owner with its own id.
TEST(WxInput, MenuItemsWithHighIdsReachTheirOwnerUnchanged) {
    if (!g_display) GTEST_SKIP() << "no display";
    RecordingAppender log;
    ScopedRecording recording(CLogFactory::GetLogger("net.havrel.Lumidex.UI"), log);
    CMenuOwnerDlg dlg;
    WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(dlg); });
    ui::PostToMainThread([&] {
        CMenu menu;
        menu.CreatePopupMenu();
        menu.AppendMenu(MF_STRING, 40000, "First scanner");
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING | MF_CHECKED, 40001, "Second scanner");
        menu.AppendMenu(MF_STRING, 1055, "About...");
        ui::PostToMainThread([] { ChooseShownMenuItem(2, 500); });
        EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, 20, 20, &dlg));
        ui::PostToMainThread([&] { dlg.EndDialog(IDOK); });
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_NE(std::find(dlg.commands.begin(), dlg.commands.end(), 40001u), dlg.commands.end());
    for (const auto& record : log.Records()) {
        EXPECT_EQ(record.message.find("Toolkit assertion"), std::string::npos) << record.message;
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    RegisterResourceTable(kResources, std::size(kResources));
    const bool listing = testing::GTEST_FLAG(list_tests);
    // Declared before the toolkit starts on it, so that it goes after the toolkit has let it go.
    VirtualDisplay display;
    if (!listing) g_display = UseWxBackendOnOwnDisplay(display, argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
