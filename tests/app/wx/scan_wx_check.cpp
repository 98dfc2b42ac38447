// The scan button on a real (virtual) display through the wxWidgets back end, against the device
// simulator: the progress box is shown while the worker scans, stepped at each status poll and
// finished by the worker, and its OK button is enabled only once the scan has finished it.
// Skipped when no display can be opened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_dialog.h"
#include "app/wx/close_what_is_open.h"
#include "app/wx/gtk_input.h"
#include "app/progress_dlg.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "foundation/i18nlabels.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"
#include "support/window_click.h"
#include "support/window_deadline.h"
#include "ui/headless.h"
#include "ui/thread.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

namespace fs = std::filesystem;
using wxcheck::Click;
using ui::headless::Control;
using ui::headless::Window;

bool g_display = false;

// A check that has not ended by then has hung: it fails, and what it left open is closed.
constexpr auto kCheckLimit = std::chrono::seconds(90);
// How long the box may take to let the user press OK.
constexpr auto kBoxLimit = std::chrono::seconds(45);

struct BoxState {
    bool exists = false;
    bool visible = false;
    int bar = -1;
    bool ok = false;
    std::string text;
};

BoxState Look(CLumidexUSRDlg& dlg) {
    BoxState s;
    CProgressScanDlg* box = dlg.m_pProgressDlg.load();
    if (!box || !box->GetSafeHwnd()) return s;
    const HWND h = box->GetSafeHwnd();
    s.exists = Window(h).exists;
    s.visible = Window(h).visible;
    s.bar = Control(h, IDC_PROGRESS_BAR).pos;
    s.ok = Control(h, IDOK).enabled;
    s.text = Control(h, IDC_PROGRESS_TEXT).text;
    return s;
}

// At each poll wait of the scan (on the worker) the box is looked at on the main thread, as the
// user would see it between two status requests.
class LookingClock : public ManualClock {
public:
    explicit LookingClock(CLumidexUSRDlg*& dlg) : m_dlg(dlg) {}
    void Sleep(DWORD milliseconds) override {
        if (milliseconds == 500 && m_dlg) {
            BoxState s;
            ui::SendToMainThread([&] { s = Look(*m_dlg); });
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(s);
            // The box is up now: what the user does in it runs in its loop.
            if (m_inBox) ui::PostToMainThread(std::exchange(m_inBox, nullptr));
        }
        ManualClock::Sleep(milliseconds);
    }
    void OnceTheBoxIsUp(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inBox = std::move(action);
    }
    std::vector<BoxState> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    CLumidexUSRDlg*& m_dlg;
    std::mutex m_mutex;
    std::vector<BoxState> m_seen;
    std::function<void()> m_inBox;
};

// A private folder and registry, and the device simulator with one scanner serving the channel's
// socket there; scans save into `saveFolder` (below the folder when relative).
struct Session {
    explicit Session(const std::string& saveFolder) {
        fs::create_directories(dir / "device");
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "logs");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
        program->SetScanners({{"scanner-0", "Vendor", "Model"}});
        started = server.Start(dir / "vc.sock") && CUSRSettings::SetCULogDir(CString((dir / "logs").c_str())) &&
                  CUSRSettings::SetCUScanDir(CString((dir / saveFolder).c_str())) && CUSRSettings::SetCUViewFolder(0);
    }
    ~Session() { server.Stop(); }

    TempDir dir;
    RegistryDir registry;
    devsim::Device device{devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536}};
    std::shared_ptr<devsim::ScannerProgram> program = devsim::ScannerProgram::Attach(device);
    devsim::Server server{device};
    bool started = false;  // serving, with the settings written
};

TEST(ScanOnDisplay, TheBoxIsSteppedAndFinishedByTheWorkerAndOkWaitsForTheEnd) {
    if (!g_display) GTEST_SKIP() << "no display";
    Session session("save");
    ASSERT_TRUE(session.started);
    TempDir& dir = session.dir;
    session.program->SetBusyPolls(3);

    CLumidexUSRDlg* watched = nullptr;
    LookingClock clock(watched);
    ScopedClock useClock(&clock);
    BoxState finished;
    bool scanned = false;
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex";
        watched = &dlg;
        WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(&dlg); });
        ui::PostToMainThread([&] {
            const HWND main = dlg.GetSafeHwnd();
            // The device's list reaches the dialog from a worker: the scan starts from it.
            EXPECT_TRUE(ui::PumpUntil([&] { return !dlg.ScannerListLoading(); }, 30000));
            // Inside the progress box's loop (the scan button checks the device first, handling
            // events meanwhile): wait for the scan's end, then press OK.
            clock.OnceTheBoxIsUp([&] {
                const bool ok = ui::PumpUntil([&] { return Look(dlg).ok; }, kBoxLimit.count() * 1000);
                EXPECT_TRUE(ok) << "OK was never enabled";
                finished = Look(dlg);
                const bool pressed = ok && Click(dlg.m_pProgressDlg.load()->GetSafeHwnd(), IDOK);
                EXPECT_TRUE(pressed || !ok) << "OK would not be pressed";
                if (!pressed) CloseWhatIsOpen(&dlg);
            });
            EXPECT_TRUE(Click(main, IDC_BUTTON_SCAN));
            scanned = true;
            EXPECT_EQ(dlg.m_pProgressDlg.load(), nullptr);
            dlg.EndDialog(0);
        });
        dlg.DoModal();
        watched = nullptr;
        dlg.StopPipeServer();
    }
    EXPECT_TRUE(scanned);

    const std::vector<BoxState> seen = clock.Seen();
    ASSERT_EQ(seen.size(), 4u);  // three busy answers, then the end
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].exists);
        EXPECT_TRUE(seen[i].visible);
        EXPECT_EQ(seen[i].bar, static_cast<int>(i) * 10);
        EXPECT_FALSE(seen[i].ok);
    }
    EXPECT_TRUE(finished.ok);
    EXPECT_EQ(finished.bar, 100);
    EXPECT_EQ(finished.text, "Scanning completed");
    EXPECT_TRUE(fs::exists(dir / "save/img_0.jpg"));
}

// A save folder that cannot be made: the box ends with the error text, never "Scanning completed",
// and the box after it names the folder and the system's reason. Nothing is scanned or written.
TEST(ScanOnDisplay, AnUnwritableSaveFolderEndsTheBoxWithAnError) {
    if (!g_display) GTEST_SKIP() << "no display";
    Session session("blocker/scans");
    ASSERT_TRUE(session.started);
    session.dir.Write("blocker", "a file where the folder should be");

    BoxState finished;
    gtkinput::ShownBox error;
    {
        CLumidexUSRDlg dlg;
        dlg.m_strTitle = "Lumidex";
        WindowDeadline deadline(kCheckLimit, [&] { CloseWhatIsOpen(&dlg); });
        // The scan button checks the device first, handling events meanwhile, so an action posted
        // at the click may run before the box exists: a watcher waits for the box to end, then
        // hands the user's part to the main thread, inside the box's loop. It gives up when the
        // click has returned without it, or at its own limit, when it has the box closed instead.
        std::thread watcher;
        std::atomic<bool> clicked{false};
        std::atomic<bool> watched{false};
        ui::PostToMainThread([&] {
            // The device's list reaches the dialog from a worker: the scan starts from it.
            EXPECT_TRUE(ui::PumpUntil([&] { return !dlg.ScannerListLoading(); }, 30000));
            watcher = std::thread([&] {
                const auto limit = std::chrono::steady_clock::now() + kBoxLimit;
                bool ok = false;
                while (!ok && !clicked && std::chrono::steady_clock::now() < limit) {
                    ui::SendToMainThread([&] { ok = !clicked && Look(dlg).ok; });
                    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (ok) {
                    ui::PostToMainThread([&] {
                        finished = Look(dlg);
                        gtkinput::AnswerNextMessageBox(gtkinput::kResponseOk, &error);
                        CProgressScanDlg* box = dlg.m_pProgressDlg.load();
                        EXPECT_TRUE(box && Click(box->GetSafeHwnd(), IDOK));
                    });
                } else if (!clicked) {
                    ADD_FAILURE() << "the box never let the user press OK";
                    ui::PostToMainThread([&] { CloseWhatIsOpen(&dlg); });
                }
                watched = true;
                ui::WakeMainThread();
            });
            EXPECT_TRUE(Click(dlg.GetSafeHwnd(), IDC_BUTTON_SCAN));
            clicked = true;
            dlg.EndDialog(0);
        });
        dlg.DoModal();
        // The watcher's last look may be waiting for this thread: it is served until the watcher
        // is done, and what it posted is handled before anything it refers to goes.
        if (watcher.joinable()) {
            EXPECT_TRUE(ui::PumpUntil([&] { return watched.load(); }, 10000));
            watcher.join();
            ui::headless::PumpPending();
        }
        dlg.StopPipeServer();
    }
    EXPECT_TRUE(finished.ok);
    EXPECT_EQ(finished.text, "Error scanning");
    ASSERT_TRUE(error.answered);
    EXPECT_EQ(error.title, "Scan");
    const std::string head = "Error while scanning\n\n" + (session.dir / "blocker/scans") + "\n";
    EXPECT_EQ(error.text.rfind(head, 0), 0u) << error.text;
    EXPECT_GT(error.text.size(), head.size()) << "no reason";
    EXPECT_FALSE(session.program->LastScan());
    EXPECT_TRUE(fs::is_regular_file(session.dir / "blocker"));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        g_display = ui::UseWxBackend(argc, argv);
        g_Labels.SelectLanguage(1033, 0, FALSE);
    }
    const int rc = RUN_ALL_TESTS();
    if (g_display) ui::ShutdownUi();
    return rc;
}
