// Shows the main dialog against the client-device simulator, run in this process with two
// scanners, with a registry of its own in a temporary folder.
//
//   lumidex-main-demo                    the dialog waits for the user; quit from its right-click
//                                        menu (or the tray icon's, where the desktop has a tray)
//   lumidex-main-demo --markers DIR      scripted: at each stage (main-en, then main-fr after the
//                                        language list is switched to French) the program writes
//                                        DIR/<stage>.ready holding the window's title, waits until
//                                        that file is removed, then goes on alone and ends
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/lumidex_app.h"
#include "app/main_dialog.h"
#include "demo_stages/stages.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "scanner/settings.h"
#include "ui/headless.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace fs = std::filesystem;

namespace {

std::string g_markers;

// Lets the window draw, then hands the stage to whoever watches the markers.
void Stage(const char* name, CWnd& window) { demo::Stage(g_markers, name, window, 500); }

devsim::SimScanner Scanner(const char* name, const char* vendor, const char* model, uint8_t sources) {
    devsim::SimScanner s;
    s.name = name;
    s.vendor = vendor;
    s.model = model;
    s.sourceFlags = sources;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    g_markers = demo::MarkersFolder(argc, argv);

    char pattern[] = "/tmp/lumidex-main-demo-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("lumidex-main-demo: temporary folder");
        return 1;
    }
    const fs::path work = pattern;
    fs::create_directories(work / "device");
    fs::create_directories(work / "registry");
    fs::create_directories(work / "config" / "Havrel" / "LumidexUSR" / "Logs");
    setenv("LUMIDEX_REGISTRY_DIR", (work / "registry").c_str(), 1);
    setenv("LUMIDEX_VC_SOCKET", (work / "vc.sock").c_str(), 1);
    // The logs of the channel go below the demo's folder, not into the user's own.
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("APPDATA", (work / "config").c_str(), 1);

    devsim::Device device(devsim::Options{(work / "device").string(), 1, "4.2.0.17", "devsim", true, 65536});
    auto program = devsim::ScannerProgram::Attach(device);
    program->SetScanners({Scanner("acme-flat", "Acme", "FlatScan 2400", 2),
                          Scanner("acme-feeder", "Acme", "DocFeeder 90", 7)});
    devsim::Server server(device);
    if (!server.Start((work / "vc.sock").string())) {
        std::fprintf(stderr, "lumidex-main-demo: the device simulator could not start\n");
        fs::remove_all(work);
        return 1;
    }
    CUSRSettings::SetCULanguage("English");
    CUSRSettings::SetCUScanner("Acme FlatScan 2400");

    if (!ui::UseWxBackend(argc, argv)) {
        std::fprintf(stderr, "lumidex-main-demo: no display\n");
        server.Stop();
        fs::remove_all(work);
        return 1;
    }
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = CLumidexUSRApp::GetWindowTitle();
        if (!g_markers.empty()) {
            ui::PostToMainThread([&] {
                dlg.ShowWindow(SW_RESTORE);
                Stage("main-en", dlg);
                ui::headless::ChooseItem(dlg.GetSafeHwnd(), IDC_COMBO_LANGUAGE, 1);
                Stage("main-fr", dlg);
                dlg.SetTrayIcon(FALSE);
                dlg.EndDialog(0);
            });
        }
        dlg.DoModal();
    }
    ui::ShutdownUi();
    server.Stop();
    fs::remove_all(work);
    return 0;
}
