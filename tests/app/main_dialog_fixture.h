// The main dialog under the headless dialog layer, against the device simulator with its scanner
// program, with a private registry and a language chosen by the test.
//
//   Run([&](HWND dialog) { ...act and check while the dialog's modal loop runs... });
//
// The body runs once the dialog is initialised and shown; when it returns the dialog ends (unless
// the body ended it itself, for instance through Quit).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "simulator_fixture.h"
#include "ui/headless.h"
#include "ui/thread.h"
#include "ui/ui.h"

namespace maindlg {

namespace fs = std::filesystem;
namespace hl = ui::headless;

using simtest::Scanner;

// Scanners "Vendor<i> Model<i>" named "scanner-<i>".
inline std::vector<devsim::SimScanner> Scanners(int n) {
    std::vector<devsim::SimScanner> v;
    for (int i = 0; i < n; ++i)
        v.push_back(Scanner("scanner-" + std::to_string(i), "Vendor" + std::to_string(i), "Model" + std::to_string(i)));
    return v;
}

// A manual clock whose pauses of one length, after the first few, last in real time for as long
// as the device keeps the program waiting: such a pause returns only once the watched channel's
// waits are cancelled. The test waits for the held pause as an event, and reads on the clock how
// much time the program let pass, without sleeping.
class HoldingClock : public ManualClock {
public:
    void Hold(DWORD milliseconds, int passFirst = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = milliseconds;
        m_passLeft = passFirst;
    }
    void Watch(CVirtualChannel* channel) { m_channel = channel; }
    // Run on the main thread, inside whatever loop it is in, each time a pause is held.
    void OnHeld(std::function<void()> onHeld) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onHeld = std::move(onHeld);
    }
    // Lets every pause go, whatever the program does (the end of a test).
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int HeldPauses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached;
    }
    void Sleep(DWORD milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held != 0 && milliseconds == m_held && m_passLeft-- <= 0) {
            ++m_reached;
            if (m_onHeld) ui::PostToMainThread(m_onHeld);
            ui::WakeMainThread();
            // The channel's cancel has no hook into this clock: it is looked at again and again.
            while (!m_released && !Cancelled()) m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        ManualClock::Sleep(milliseconds);
    }

private:
    bool Cancelled() const {
        CVirtualChannel* channel = m_channel.load();
        return channel && channel->WaitsCancelled();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<CVirtualChannel*> m_channel{nullptr};
    DWORD m_held = 0;
    int m_passLeft = 0;
    int m_reached = 0;
    bool m_released = false;
    std::function<void()> m_onHeld;
};

class MainDialogTest : public simtest::SimulatorTest<ManualClock> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        // The channel's own log goes to the log folder.
        CUSRSettings::SetCULogDir(CString((dir / "logs").c_str()));
        ui::UseHeadlessBackend();
        hl::SetTrayAvailable(true);
        RecordLog();
    }
    void TearDown() override {
        dlg.reset();
        hl::SetModalHook(nullptr);
        ui::UseHeadlessBackend();
        StopSimulator();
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
            // The device's list reaches the dialog from a worker: the body starts from it.
            if (waitForList) {
                EXPECT_TRUE(ui::PumpUntil([&] { return !dlg->ScannerListLoading(); }, 20000));
            }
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
    std::string UserHive() const { return registry.Hive("HKEY_CURRENT_USER"); }

    std::unique_ptr<CLumidexUSRDlg> dlg;
    HWND main = nullptr;
    bool hiddenAtStart = false;
    // FALSE: the body starts while the start-up load may still run.
    bool waitForList = true;
    // Acts in the modal loops of the boxes the main dialog opens.
    std::function<void(HWND, UINT)> otherDialogs;
};

}  // namespace maindlg
