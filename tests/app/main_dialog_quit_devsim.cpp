// Quitting while the scan button's command is on its way to a scan, and while a device keeps the
// program waiting (a scanner program that never answers, a scan that stays busy for ever), under
// the headless dialog layer against the device simulator's scanner program.
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/lumidex_app.h"
#include "app/progress_dlg.h"
#include "logging/log_factory.h"
#include "main_dialog_fixture.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "scanner/virtualchannel.h"
#include "support/loopback_control.h"
#include "support/mail_command.h"
#include "support/scoped_env.h"
#include "ui/dialog.h"
#include "ui/thread.h"

using namespace maindlg;

namespace {

// The device's requests with this command name.
int Requests(const devsim::ScannerProgram& program, const std::string& command) {
    int n = 0;
    for (const auto& c : program.Commands()) n += c == command;
    return n;
}

class MainDialogQuitTest : public MainDialogTest {
protected:
    void SetUp() override {
        // A termination signal is read from a descriptor: no thread, the simulator's included,
        // may take it with its default action.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &m_signals);
        MainDialogTest::SetUp();
        SetClock(&hold);
    }
    void TearDown() override {
        hold.Release();
        MainDialogTest::TearDown();
        SetClock(nullptr);
        pthread_sigmask(SIG_SETMASK, &m_signals, nullptr);
    }
    void SaveScansIntoAFolder() {
        program->SetScanners(Scanners(1));
        fs::create_directories(dir / "scans");
        CUSRSettings::SetCUScanDir(CString((dir / "scans").c_str()));
        CUSRSettings::SetCUViewFolder(0);
    }
    // No progress box was shown, the device was never asked to scan and no page was saved.
    void ExpectNoScan(int boxes) {
        EXPECT_EQ(boxes, 0);
        EXPECT_FALSE(program->LastScan().has_value());
        EXPECT_TRUE(fs::is_empty(dir / "scans"));
    }
    void QuitFromTheTray() {
        hl::ScriptMessageBoxAnswer(IDYES);
        hl::ScriptMenuChoice(ID_TRAY_QUIT);
        EXPECT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        hl::PumpPending();
    }

    HoldingClock hold;
    sigset_t m_signals{};
};

}  // namespace

TEST_F(MainDialogQuitTest, QuitConfirmedWhileTheScanButtonWaitsForTheClientStartsNoScan) {
    SaveScansIntoAFolder();
    int boxes = 0;
    otherDialogs = [&](HWND box, UINT templateId) {
        if (templateId != IDD_PROGRESS_SCAN) return;
        ++boxes;
        EXPECT_TRUE(ui::PumpUntil([&] { return hl::Control(box, IDOK).enabled; }, 20000));
        EXPECT_TRUE(hl::Click(box, IDOK));
    };
    Run([&](HWND d) {
        // A pipe scan holds the client: the scan button's command waits for it, handling events.
        dlg->GetClientLock().Lock();
        ui::PostToMainThread([&] {
            // Meanwhile the user quits from the tray menu, and the pipe scan ends.
            hl::ScriptMessageBoxAnswer(IDYES);
            ui::PostToMainThread([&] { dlg->GetClientLock().Unlock(); });
            hl::ScriptMenuChoice(ID_TRAY_QUIT);
            EXPECT_TRUE(hl::ClickTray(WM_RBUTTONUP));
            hl::PumpPending();
        });
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        EXPECT_FALSE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Tray().shown);
    });
    ExpectNoScan(boxes);
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_EQ(hl::MessageBoxes()[0].text, "Are you really sure you want to quit ?");
}

// The end of the session (a termination signal) reaching the program during the same wait.
TEST_F(MainDialogQuitTest, SessionEndWhileTheScanButtonWaitsForTheClientStartsNoScan) {
    SaveScansIntoAFolder();
    int boxes = 0;
    otherDialogs = [&](HWND, UINT templateId) {
        if (templateId == IDD_PROGRESS_SCAN) ++boxes;
    };
    Run([&](HWND d) {
        dlg->GetClientLock().Lock();
        ui::PostToMainThread([&] {
            dlg->EndSession();
            dlg->GetClientLock().Unlock();
        });
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        EXPECT_FALSE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Tray().shown);
    });
    ExpectNoScan(boxes);
    EXPECT_TRUE(hl::MessageBoxes().empty());
}

// ---- A device that keeps the program waiting ----

TEST_F(MainDialogQuitTest, StartUpWithASilentDeviceShowsTheWindowAtOnceAndQuitsAtOnce) {
    program->SetScanners(Scanners(1));
    program->SetSilent(true);
    // The check goes on for its attempts, one a second: this one is held in its first pause.
    hold.Hold(1000);
    waitForList = false;
    ULONGLONG quitAt = 0;
    Run([&](HWND d) {
        hold.Watch(dlg->GetChannel());
        ASSERT_TRUE(ui::PumpUntil([&] { return hold.HeldPauses() == 1; }, 20000));
        // The window, the tray icon and the pipe are there while the device is still asked; the
        // controls that need its list wait for it.
        EXPECT_TRUE(hl::Window(d).visible);
        EXPECT_TRUE(hl::Tray().shown);
        EXPECT_TRUE(dlg->ScannerListLoading());
        EXPECT_TRUE(Ctl(IDC_COMBO_SCANNER).items.empty());
        EXPECT_FALSE(Ctl(IDC_BUTTON_SCAN).enabled);
        EXPECT_FALSE(Ctl(IDC_BUTTON_REFRESH).enabled);
        EXPECT_TRUE(ui::PumpUntil([&] { return fs::exists(dir / "run/lumidex/pipe/Lumidex1"); }, 20000));

        quitAt = hold.TickCount64();
        QuitFromTheTray();
        EXPECT_FALSE(hl::Window(d).modal);
    });
    // The pause in progress was the last: no second attempt, and not a second more.
    EXPECT_LE(hold.TickCount64() - quitAt, 1000u);
    EXPECT_EQ(Requests(*program, "PROTOCOL    "), 1);
    EXPECT_EQ(program->Launches(), 1);
    EXPECT_TRUE(Logged("CheckProtocol given up after 1 attempt(s): no more waiting for the device"));
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
}

TEST_F(MainDialogQuitTest, QuitDuringAnEndlessStatusPollEndsTheProgramWithinASecond) {
    SaveScansIntoAFolder();
    program->SetBusyPolls(-1);
    hold.Hold(500, 3);
    ULONGLONG quitAt = 0;
    otherDialogs = [&](HWND box, UINT templateId) {
        if (templateId != IDD_PROGRESS_SCAN) return;
        // Three polls answered busy, the fourth waits: the user quits.
        ASSERT_TRUE(ui::PumpUntil([&] { return hold.HeldPauses() == 1; }, 20000));
        quitAt = hold.TickCount64();
        QuitFromTheTray();
        EXPECT_FALSE(hl::Window(box).modal);
    };
    Run([&](HWND d) {
        hold.Watch(dlg->GetChannel());
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        EXPECT_FALSE(hl::Window(d).modal);
    });
    EXPECT_LE(hold.TickCount64() - quitAt, 1000u);
    EXPECT_EQ(Requests(*program, "GETSTATUS   "), 3);
    EXPECT_TRUE(Logged("Scan status no longer polled: the wait for the device was cancelled"));
    // No scan error on the way out: the quit's question is the only box.
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "scans"));
}

// A mail scan whose composer the user leaves open: once Quit is confirmed the program no longer
// waits for the composer and ends; the composer stays open with the user. Nothing failed: the log
// says so without an error. The next run of the window mails again.
TEST_F(MainDialogQuitTest, QuitWithAMailComposerLeftOpenEndsTheProgramAndLeavesTheComposer) {
    program->SetScanners(Scanners(1));
    CUSRSettings::SetCUScanAction("Mail");
    CUSRSettings::SetCUEmailTo("someone@example.org");
    ScopedEnv libraries("LUMIDEX_LIBRARY_PATH", LoopbackControl::ProgramFolder());
    {
        OpenComposer composer;
        std::chrono::steady_clock::time_point quitAt{};
        otherDialogs = [&](HWND box, UINT templateId) {
            if (templateId != IDD_PROGRESS_SCAN) return;
            ASSERT_TRUE(ui::PumpUntil([&] { return composer.Pid() > 0; }, 20000)) << "the composer never opened";
            quitAt = std::chrono::steady_clock::now();
            QuitFromTheTray();
            EXPECT_FALSE(hl::Window(box).modal);
        };
        Run([&](HWND d) {
            ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
            EXPECT_FALSE(hl::Window(d).modal);
        });
        // The composer sleeps for a minute: a program that waited for it would end long after this.
        EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(10));
        EXPECT_TRUE(composer.Running());
    }
    // The quit's question is the only box: no mail error on the way out.
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_EQ(hl::MessageBoxes()[0].text, "Are you really sure you want to quit ?");
    for (const auto& record : rec.Records())
        EXPECT_FALSE(record.level >= 0 && record.level <= LOGLEVEL_ERROR) << record.message;
    bool saidWhy = false;
    for (const auto& record : rec.Records())
        saidWhy |= record.level == LOGLEVEL_INFO &&
                   record.message.rfind("Mail not waited for, the program is ending: ", 0) == 0;
    EXPECT_TRUE(saidWhy);

    // The window's next run (a test's; the program has one) waits for its composer again.
    RecordingMailCommand command;
    otherDialogs = [&](HWND box, UINT templateId) {
        if (templateId != IDD_PROGRESS_SCAN) return;
        EXPECT_TRUE(ui::PumpUntil([&] { return hl::Control(box, IDOK).enabled; }, 20000));
        EXPECT_TRUE(hl::Click(box, IDOK));
    };
    hl::ScriptMessageBoxAnswer(IDOK);
    Run([&](HWND d) { ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN)); });
    EXPECT_TRUE(command.Ran());
    ASSERT_EQ(hl::MessageBoxes().size(), 2u);
    EXPECT_EQ(hl::MessageBoxes()[1].text, "scan completed successfully");
}

TEST_F(MainDialogQuitTest, ClosingTheBoxOfAnEndlessScanAsksThenGivesTheScanUp) {
    SaveScansIntoAFolder();
    program->SetBusyPolls(-1);
    hold.Hold(500, 2);
    HWND box = nullptr;
    otherDialogs = [&](HWND h, UINT templateId) {
        if (templateId != IDD_PROGRESS_SCAN) return;
        box = h;
        ASSERT_TRUE(ui::PumpUntil([&] { return hold.HeldPauses() == 1; }, 20000));
        // The title bar's close box asks; No leaves the scan running.
        hl::ScriptMessageBoxAnswer(IDNO);
        EXPECT_TRUE(hl::CloseBox(h));
        EXPECT_TRUE(hl::Window(h).modal);
        EXPECT_FALSE(hl::Control(h, IDOK).enabled);
        EXPECT_EQ(dlg->GetChannel()->WaitsCancelled(), false);
        // Escape asks again; Yes gives the scan up and the box shows its error text.
        hl::ScriptMessageBoxAnswer(IDYES);
        EXPECT_TRUE(hl::PressKey(h, 0, VK_ESCAPE));
        ASSERT_TRUE(ui::PumpUntil([&] { return hl::Control(h, IDOK).enabled; }, 20000));
        EXPECT_EQ(hl::Control(h, 1067).text, "Error scanning");
        hl::ScriptMessageBoxAnswer(IDOK);  // the scan button's error box, once this box is closed
        EXPECT_TRUE(hl::Click(h, IDOK));
    };
    Run([&](HWND d) {
        hold.Watch(dlg->GetChannel());
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        // The program goes on, and its next exchange with the device waits for it again.
        EXPECT_TRUE(hl::Window(d).modal);
        EXPECT_FALSE(dlg->GetChannel()->WaitsCancelled());
    });
    EXPECT_NE(box, nullptr);
    EXPECT_EQ(Requests(*program, "GETSTATUS   "), 2);
    EXPECT_TRUE(Logged("Scan abandoned by the user: the program no longer waits for the scanner"));
    const auto boxes = hl::MessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Stop waiting for the scanner and give this scan up ?");
    EXPECT_EQ(boxes[1].text, "Stop waiting for the scanner and give this scan up ?");
    EXPECT_EQ(boxes[2].text, "Error while scanning");
    EXPECT_TRUE(fs::is_empty(dir / "scans"));
}

// A termination signal (the end of the desktop session) while the TWAIN data source waits for a
// scan that stays busy for ever: the program ends within a second and the data source is told the
// scan failed.
TEST_F(MainDialogQuitTest, TerminationSignalDuringAnEndlessPipeScanEndsTheProgramAndFailsTheScan) {
    program->SetScanners(Scanners(1));
    program->SetBusyPolls(-1);
    hold.Hold(500, 2);
    // The program's start-up configures the logging afresh: the test's recording steps aside.
    recording.reset();

    std::string reply;
    bool replied = false;
    std::thread client;
    ULONGLONG signalledAt = 0;
    hl::SetModalHook([&](HWND h, UINT templateId) {
        if (templateId != IDD_MAIN_DIALOG) return;
        auto* main = static_cast<CLumidexUSRDlg*>(DialogFromHandle(h));
        hold.Watch(main->GetChannel());
        ASSERT_TRUE(ui::PumpUntil([&] { return !main->ScannerListLoading(); }, 20000));
        ASSERT_TRUE(ui::PumpUntil([&] { return fs::exists(dir / "run/lumidex/pipe/Lumidex1"); }, 20000));
        client = std::thread([&] {
            HANDLE pipe = CreateFileA("\\\\.\\pipe\\Lumidex1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) return;
            scanner::ScanParameters record;
            auto bytes = record.Bytes();
            const std::string scan = "SCAN        " + std::string(bytes.begin(), bytes.end());
            const std::string status("GETSTATUS   ", 13);
            DWORD n = 0;
            WriteFile(pipe, scan.data(), static_cast<DWORD>(scan.size()), &n, nullptr);
            WriteFile(pipe, status.data(), static_cast<DWORD>(status.size()), &n, nullptr);
            std::string bytesIn(4096, '\0');
            if (ReadFile(pipe, bytesIn.data(), static_cast<DWORD>(bytesIn.size()), &n, nullptr)) {
                reply = bytesIn.substr(0, n);
                replied = true;
            }
            CloseHandle(pipe);
        });
        ASSERT_TRUE(ui::PumpUntil([&] { return hold.HeldPauses() == 1; }, 20000));
        signalledAt = hold.TickCount64();
        kill(getpid(), SIGTERM);
        EXPECT_TRUE(ui::PumpUntil([&] { return !hl::Window(h).modal; }, 20000));
    });
    {
        CLumidexUSRApp app;
        const char* argv[] = {"lumidex"};
        app.SetCommandLine(1, argv);
        EXPECT_FALSE(app.InitInstance());
    }
    hl::SetModalHook(nullptr);
    if (client.joinable()) client.join();
    g_LogFactory.RemoveAllAppenders();
    g_LogFactory.RemoveAllLoggers();

    EXPECT_LE(hold.TickCount64() - signalledAt, 1000u);
    EXPECT_EQ(Requests(*program, "GETSTATUS   "), 2);
    ASSERT_TRUE(replied);
    scanner::ScanStatus status;
    ASSERT_EQ(reply.size(), scanner::ScanStatus::kSize);
    status.Read(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    EXPECT_TRUE(status.IsFailed());
    EXPECT_EQ(status.nb_page, 0);
    EXPECT_TRUE(hl::MessageBoxes().empty());
}

// While the start-up load waits for the device, the lists show no scanner, resolution or source:
// a Save, or Quit answered Yes, writes what the window shows and keeps every stored choice it
// does not show yet.
TEST_F(MainDialogQuitTest, SaveAndQuitDuringTheStartUpLoadKeepTheChoicesNotShownYet) {
    program->SetScanners(Scanners(2));
    program->SetSilent(true);
    CUSRSettings::SetCUScanner("Vendor1 Model1");
    CUSRSettings::SetCUSource("Feeder");
    CUSRSettings::SetCUDPI(300);
    hold.Hold(1000);
    waitForList = false;
    auto expectStoredChoicesKept = [] {
        EXPECT_EQ(CUSRSettings::GetCUScanner(), "Vendor1 Model1");
        EXPECT_EQ(CUSRSettings::GetCUSource(), "Feeder");
        EXPECT_EQ(CUSRSettings::GetCUDPI(), 300u);
    };
    Run([&](HWND d) {
        hold.Watch(dlg->GetChannel());
        ASSERT_TRUE(ui::PumpUntil([&] { return hold.HeldPauses() == 1; }, 20000));
        ASSERT_TRUE(dlg->ScannerListLoading());
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 1));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
        EXPECT_EQ(CUSRSettings::GetCUMode(), "Color");
        expectStoredChoicesKept();

        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
        QuitFromTheTray();
        EXPECT_FALSE(hl::Window(d).modal);
    });
    EXPECT_EQ(CUSRSettings::GetCUMode(), "Gray");
    expectStoredChoicesKept();
}

// While a refresh rebuilds the list, the old list's items may name scanners about to go or to
// move: the list, the scan button and the tray's scanner items are off, a choice or a click that
// still arrives changes nothing, and a pipe scan is refused rather than applying the old index to
// the new list.
TEST_F(MainDialogQuitTest, NothingUsesTheScannerListWhileARefreshRebuildsIt) {
    program->SetScanners({Scanner("a", "Acme", "A"), Scanner("b", "Acme", "B")});
    CUSRSettings::SetCUScanner("Acme B");
    std::atomic<bool> pipeDone{false};
    std::thread pipeClient;
    bool held = false;
    Run([&](HWND d) {
        ASSERT_EQ(dlg->m_nSelectedScanner.load(), 1);
        ASSERT_TRUE(ui::PumpUntil([&] { return fs::exists(dir / "run/lumidex/pipe/Lumidex1"); }, 20000));
        hold.Watch(dlg->GetChannel());
        // The device answers the refresh after an empty chunk, "b" now first and "a" gone.
        program->SetScanners({Scanner("b", "Acme", "B"), Scanner("c", "Acme", "C")});
        program->SetRefreshEmptyChunks(1);
        hold.OnHeld([&] {
            // Once: the pauses after the release are no longer held.
            if (held) return;
            held = true;
            EXPECT_TRUE(dlg->ScannerListBusy());
            EXPECT_FALSE(Ctl(IDC_BUTTON_SCAN).enabled);
            EXPECT_FALSE(Ctl(IDC_BUTTON_REFRESH).enabled);
            EXPECT_FALSE(Ctl(IDC_COMBO_SCANNER).enabled);
            hl::ScriptMenuDismiss();
            EXPECT_TRUE(hl::ClickTray(WM_RBUTTONUP));
            bool scannersOff = !hl::PopupMenus().empty();
            for (const auto& item : hl::PopupMenus().back().items)
                if (item.id >= ID_SCANNER_FIRST && item.id <= ID_SCANNER_LAST) scannersOff &= (item.flags & MF_GRAYED) != 0;
            EXPECT_TRUE(scannersOff) << "the tray offers the old list's scanners";
            // A choice taken now would wait for the refresh inside this handler.
            if (!scannersOff) return hold.Release();

            dlg->SendMessage(WM_COMMAND, ID_SCANNER_FIRST);
            dlg->SendMessage(WM_COMMAND, IDC_BUTTON_SCAN);
            EXPECT_EQ(dlg->m_nSelectedScanner.load(), 1);
            EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 1);

            pipeClient = std::thread([&] {
                HANDLE pipe = CreateFileA("\\\\.\\pipe\\Lumidex1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
                if (pipe != INVALID_HANDLE_VALUE) {
                    auto bytes = scanner::ScanParameters{}.Bytes();
                    const std::string scan = "SCAN        " + std::string(bytes.begin(), bytes.end());
                    const std::string status("GETSTATUS   ", 13);
                    DWORD n = 0;
                    std::string in(4096, '\0');
                    if (WriteFile(pipe, scan.data(), static_cast<DWORD>(scan.size()), &n, nullptr) &&
                        WriteFile(pipe, status.data(), static_cast<DWORD>(status.size()), &n, nullptr))
                        ReadFile(pipe, in.data(), static_cast<DWORD>(in.size()), &n, nullptr);
                    CloseHandle(pipe);
                }
                pipeDone = true;
                ui::WakeMainThread();
            });
            EXPECT_TRUE(ui::PumpUntil([&] { return pipeDone.load(); }, 20000))
                << "the pipe scan waits for the refresh to scan on the new list";
            hold.Release();
        });
        hold.Hold(500);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_TRUE(held);
        EXPECT_EQ(Texts(IDC_COMBO_SCANNER), (std::vector<std::string>{"Acme B", "Acme C"}));
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 0);
        EXPECT_TRUE(Ctl(IDC_BUTTON_SCAN).enabled);
        EXPECT_TRUE(Ctl(IDC_COMBO_SCANNER).enabled);
        if (pipeClient.joinable()) {
            EXPECT_TRUE(ui::PumpUntil([&] { return pipeDone.load(); }, 20000));
        }
    });
    if (pipeClient.joinable()) pipeClient.join();
    EXPECT_FALSE(program->LastScan().has_value()) << "scanned on " << program->LastScan()->name;
    EXPECT_TRUE(Logged("Scan refused: the scanner list is being loaded or refreshed"));
}
