// The main dialog against a simulated client device, on a real display: press Scan and watch the
// progress box while the scan runs, as the program shows it.
//
//   lumidex-scan-demo                   the dialog waits for the user; a scan takes a few seconds
//   lumidex-scan-demo --markers DIR     scripted: Scan is pressed, and at each stage the program
//                                       writes DIR/<stage>.ready (holding the window's title) and
//                                       waits until that file is removed, then goes on alone.
//                                       Stages: scan-progress (the scan holds at its fourth status
//                                       poll), scan-finished (the box finished, OK enabled).
//
// Everything the dialog keeps (settings, pages, logs) goes to a fresh temporary folder.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/main_dialog.h"
#include "app/progress_dlg.h"
#include "demo_stages/stages.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "ui/headless.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

namespace fs = std::filesystem;

std::string g_markers;
CLumidexUSRDlg* g_dialog = nullptr;

// Lets the windows draw, then hands the stage to whoever watches the markers. Main thread.
void Stage(const char* name, CWnd& window) { demo::Stage(g_markers, name, window, 300); }

// The scripted run's time: polls do not wait, and the fourth one holds while its stage is taken.
class StageClock : public ManualClock {
public:
    void Sleep(DWORD milliseconds) override {
        if (milliseconds == 500 && ++m_polls == 4) {
            ui::SendToMainThread([] {
                if (CProgressScanDlg* box = g_dialog->m_pProgressDlg.load()) Stage("scan-progress", *box);
            });
        }
        ManualClock::Sleep(milliseconds);
    }

private:
    int m_polls = 0;
};

bool PrepareSession(const fs::path& dir) {
    std::error_code ec;
    for (const char* sub : {"device", "registry", "config", "run", "logs", "save"}) fs::create_directories(dir / sub, ec);
    setenv("LUMIDEX_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
    return CUSRSettings::SetCULogDir(CString((dir / "logs").c_str())) &&
           CUSRSettings::SetCUScanDir(CString((dir / "save").c_str())) && CUSRSettings::SetCUViewFolder(0);
}

// Scripted: press Scan; once the box is finished, take its stage and press its OK.
void ScriptScan(CLumidexUSRDlg& dlg) {
    ui::PostToMainThread([&dlg] {
        ui::PostToMainThread([&dlg] {
            auto finished = [&dlg] {
                CProgressScanDlg* box = dlg.m_pProgressDlg.load();
                return box && box->GetSafeHwnd() && ui::headless::Control(box->GetSafeHwnd(), IDOK).enabled;
            };
            if (!ui::PumpUntil(finished, 60000)) return;
            CProgressScanDlg* box = dlg.m_pProgressDlg.load();
            Stage("scan-finished", *box);
            ui::headless::Click(box->GetSafeHwnd(), IDOK);
        });
        ui::headless::Click(dlg.GetSafeHwnd(), IDC_BUTTON_SCAN);
        dlg.EndDialog(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    g_markers = demo::MarkersFolder(argc, argv);
    // Screenshots read the same whatever the language of the desktop.
    if (!g_markers.empty()) setenv("LC_ALL", "en_US.UTF-8", 1);
    char pattern[] = "/tmp/lumidex-scan-demo-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made || !PrepareSession(made)) {
        std::fprintf(stderr, "lumidex-scan-demo: cannot prepare a session folder\n");
        return 1;
    }
    const fs::path dir = made;

    devsim::Device device(devsim::Options{(dir / "device").string(), 1, "4.2.0.17", "devsim", true, 65536});
    auto program = devsim::ScannerProgram::Attach(device);
    program->SetScanners({{"flatbed-1", "Havrel", "Demo Flatbed"}});
    program->SetBusyPolls(6);
    program->SetPagesProduced(2);
    devsim::Server server(device);
    if (!server.Start((dir / "vc.sock").string())) {
        std::fprintf(stderr, "lumidex-scan-demo: cannot start the device simulator\n");
        return 1;
    }
    if (!ui::UseWxBackend(argc, argv)) {
        std::fprintf(stderr, "lumidex-scan-demo: no display\n");
        server.Stop();
        return 1;
    }
    StageClock stageClock;
    if (!g_markers.empty()) SetClock(&stageClock);
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex";
        g_dialog = &dlg;
        if (!g_markers.empty()) ScriptScan(dlg);
        dlg.DoModal();
        dlg.StopPipeServer();
        g_dialog = nullptr;
    }
    SetClock(nullptr);
    ui::ShutdownUi();
    server.Stop();
    std::printf("pages saved in %s\n", (dir / "save").c_str());
    return 0;
}
