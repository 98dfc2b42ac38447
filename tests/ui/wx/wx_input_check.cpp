// The wxWidgets back end fed the toolkit's own input signals on a real (virtual) display: what a
// key press does to a control reaches the dialog as it reaches it under the headless back end.
// Skipped when no display can be opened.
#include <gtest/gtest.h>

#include <glib-object.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "ui/dialog.h"
#include "ui/headless.h"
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
    ui::PostToMainThread([&] {
        const HWND h = dlg.GetSafeHwnd();
        void* slider = ui::NativeControlWidget(h, kSlider);
        ASSERT_NE(slider, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    RegisterResourceTable(kResources, std::size(kResources));
    const bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) g_display = ui::UseWxBackend(argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
