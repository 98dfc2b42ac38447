// The main dialog under the headless dialog layer, against the device simulator with its scanner
// program, with a private registry and a language chosen by the test.
//
//   Run([&](HWND dialog) { ...act and check while the dialog's modal loop runs... });
//
// The body runs once the dialog is initialised and shown; when it returns the dialog ends (unless
// the body ended it itself, for instance through Quit).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"
#include "ui/headless.h"
#include "ui/ui.h"

namespace maindlg {

namespace fs = std::filesystem;
namespace hl = ui::headless;

inline devsim::SimScanner Scanner(const std::string& name, const std::string& vendor, const std::string& model) {
    devsim::SimScanner s;
    s.name = name;
    s.vendor = vendor;
    s.model = model;
    return s;
}

// Scanners "Vendor<i> Model<i>" named "scanner-<i>".
inline std::vector<devsim::SimScanner> Scanners(int n) {
    std::vector<devsim::SimScanner> v;
    for (int i = 0; i < n; ++i)
        v.push_back(Scanner("scanner-" + std::to_string(i), "Vendor" + std::to_string(i), "Model" + std::to_string(i)));
    return v;
}

// Environment variables set for the life of a test and restored after it.
class ScopedEnv {
public:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? old : "", old != nullptr});
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> m_saved;
};

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "device");
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "logs");
        // The channel's own log goes to the log folder.
        CUSRSettings::SetCULogDir(CString((dir / "logs").c_str()));
        env.Set("LUMIDEX_VC_SOCKET", dir / "vc.sock");
        env.Set("XDG_RUNTIME_DIR", dir / "run");
        env.Set("LC_ALL", "en_US.UTF-8");
        env.Set("APPDATA", dir / "appdata");
        env.Set("XDG_CONFIG_HOME", dir / "appdata");
        ui::UseHeadlessBackend();
        hl::SetTrayAvailable(true);
        device = std::make_unique<devsim::Device>(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
        program = devsim::ScannerProgram::Attach(*device);
        server = std::make_unique<devsim::Server>(*device);
        ASSERT_TRUE(server->Start(dir / "vc.sock"));
        logger = CLogFactory::GetLogger("net.havrel.Lumidex");
        logger->Modify("net.havrel.Lumidex", LOGLEVEL_ALL, 0);
        recording = std::make_unique<ScopedRecording>(logger, rec);
    }
    void TearDown() override {
        dlg.reset();
        recording.reset();
        server->Stop();
        hl::SetModalHook(nullptr);
        ui::UseHeadlessBackend();
    }

    // Builds the dialog and runs it; `body` acts inside its modal loop. Returns DoModal's result.
    INT_PTR Run(const std::function<void(HWND)>& body) {
        dlg = std::make_unique<CLumidexUSRDlg>();
        dlg->m_strTitle = "Lumidex 2.5.0017";
        bool ran = false;
        hl::SetModalHook([&](HWND dialog, UINT templateId) {
            if (templateId != IDD_MAIN_DIALOG || ran) {
                if (otherDialogs) otherDialogs(dialog, templateId);
                return;
            }
            ran = true;
            main = dialog;
            hl::PumpPending();
            hiddenAtStart = !hl::Window(dialog).visible;
            // Controls of a hidden window take no clicks: show it as the tray icon would.
            if (hl::Tray().shown) hl::ClickTray(WM_LBUTTONUP);
            body(dialog);
            if (hl::Window(dialog).modal) dlg->EndDialog(0);
        });
        INT_PTR result = dlg->DoModal();
        hl::SetModalHook(nullptr);
        EXPECT_TRUE(ran) << "the dialog never reached its modal loop";
        return result;
    }

    hl::ControlState Ctl(int id) const { return hl::Control(main, id); }
    std::vector<std::string> Texts(int id) const {
        std::vector<std::string> out;
        for (const auto& item : Ctl(id).items) out.push_back(item.text);
        return out;
    }
    std::vector<DWORD_PTR> Data(int id) const {
        std::vector<DWORD_PTR> out;
        for (const auto& item : Ctl(id).items) out.push_back(item.data);
        return out;
    }
    std::string SelectedText(int id) const {
        auto c = Ctl(id);
        return c.selection >= 0 && c.selection < static_cast<int>(c.items.size()) ? c.items[c.selection].text : "";
    }
    // The scanner names the device was asked about with GETSCANNER, in order.
    std::vector<std::string> ScannerRequests() const {
        std::vector<std::string> out;
        for (const auto& r : program->Requests()) {
            if (r.command != "GETSCANNER  ") continue;
            std::string name = r.bytes.substr(12, 64);
            out.push_back(name.substr(0, name.find('\0')));
        }
        return out;
    }
    bool Logged(const std::string& line) const {
        auto m = rec.Messages();
        return std::find(m.begin(), m.end(), line) != m.end();
    }
    std::string UserHive() const { return registry.Hive("HKEY_CURRENT_USER"); }

    TempDir dir;
    RegistryDir registry;
    ScopedEnv env;
    ManualClock clock;
    ScopedClock useClock{&clock};
    std::unique_ptr<devsim::Device> device;
    std::shared_ptr<devsim::ScannerProgram> program;
    std::unique_ptr<devsim::Server> server;
    RecordingAppender rec;
    CLogger* logger = nullptr;
    std::unique_ptr<ScopedRecording> recording;
    std::unique_ptr<CLumidexUSRDlg> dlg;
    HWND main = nullptr;
    bool hiddenAtStart = false;
    // Acts in the modal loops of the boxes the main dialog opens.
    std::function<void(HWND, UINT)> otherDialogs;
};

}  // namespace maindlg
