// Shows the scan progress box stepped and finished by a worker thread, then the about box.
//
//   lumidex-boxes-demo                   the boxes wait for the user
//   lumidex-boxes-demo --template N      shows dialog template N bare (its template texts, no
//                                        logic) instead, to look at a layout
//   lumidex-boxes-demo --markers DIR     scripted: at each stage the program writes
//                                        DIR/<stage>.ready (holding the window's title) and
//                                        waits until that file is removed, then goes on alone
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/about_dlg.h"
#include "app/label_ids.h"
#include "app/product.h"
#include "app/progress_dlg.h"
#include "demo_stages/stages.h"
#include "foundation/i18nlabels.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

std::string g_markers;

// Lets the windows draw, then hands the stage to whoever watches the markers.
void Stage(const char* name, CWnd& window) { demo::Stage(g_markers, name, window, 300); }

void ShowProgress() {
    CProgressScanDlg box;
    box.m_strTitle = g_Labels.GetLabel(kLabelBoxTitle);
    box.m_strText = g_Labels.GetLabel(kLabelBoxText);
    const bool scripted = !g_markers.empty();
    std::atomic<bool> done{false};
    // The scan's side: steps while the box runs on the main thread, then finishes it.
    std::thread scan([&] {
        for (int i = 0; i < (scripted ? 4 : 10); ++i) {
            if (!scripted) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            box.Step();
        }
        ui::SendToMainThread([&] { Stage("progress", box); });
        box.Finish(g_Labels.GetLabel(kLabelScanCompleted));
        ui::SendToMainThread([&] {
            Stage("progress-finished", box);
            CWnd* ok = IsWindow(box.GetSafeHwnd()) ? box.GetDlgItem(IDOK) : nullptr;
            if (scripted && ok && ok->IsWindowEnabled()) box.PostCommand(IDOK);
        });
        done = true;
        ui::WakeMainThread();
    });
    // The box shows before the scan's first step reaches it.
    box.DoModal();
    ui::PumpUntil([&] { return done.load(); });
    scan.join();
}

void ShowAbout() {
    CAboutDlg about;
    FillAboutTexts(about, kLumidexProductName, kLumidexVersion);
    // The version line names the running program: show the one the program has, not the demo's.
    about.m_strVersion.Format("%s Version %s", "lumidex", kLumidexVersion);
    if (!g_markers.empty()) {
        ui::PostToMainThread([&] {
            Stage("about", about);
            about.EndDialog(IDOK);
        });
    }
    about.DoModal();
}

void ShowTemplate(UINT id) {
    CDialogEx bare(id);
    if (!g_markers.empty()) {
        ui::PostToMainThread([&] {
            Stage(("template-" + std::to_string(id)).c_str(), bare);
            bare.EndDialog(IDOK);
        });
    }
    if (bare.DoModal() == -1) std::fprintf(stderr, "lumidex-boxes-demo: no dialog template %u\n", id);
}

}  // namespace

int main(int argc, char** argv) {
    g_markers = demo::MarkersFolder(argc, argv);
    UINT templateId = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--template") == 0) templateId = static_cast<UINT>(std::strtoul(argv[i + 1], nullptr, 10));
    if (!ui::UseWxBackend(argc, argv)) {
        std::fprintf(stderr, "lumidex-boxes-demo: no display\n");
        return 1;
    }
    g_Labels.SelectLanguage(kLangIdEnglishUs, 0, FALSE);
    if (templateId != 0) {
        ShowTemplate(templateId);
    } else {
        ShowProgress();
        ShowAbout();
    }
    ui::ShutdownUi();
    return 0;
}
