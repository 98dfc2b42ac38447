// The TWAIN request pipe, its scanner client talking to the device simulator over the loopback
// channel library. The server's own tests run it without a dialog, over a small host of the
// test's; the main dialog, under the headless dialog layer, is the host where a test needs its
// scan routine or its sharing of the scanner client. Clients are lumidex-twain (in-process, or the
// built program for another user) and a raw pipe client for the byte-level cases. Clients run on
// workers while the main thread handles events, as the dialog asks the main thread for its choices.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "app/pipe_server.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"
#include "scanner/pagepattern.h"
#include "scanner/records.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "simulator_fixture.h"
#include "support/wait_for.h"
#include "twain/tool.h"
#include "ui/headless.h"
#include "ui/thread.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
namespace hl = ui::headless;

constexpr const char* kPipe = "\\\\.\\pipe\\Lumidex1";
constexpr const char* kCreatedLine = "pipe \\\\.\\pipe\\Lumidex1 created";
constexpr DWORD kWaitMs = 60000;

const std::string kScan = "SCAN        ";
const std::string kStatusFile = std::string("STATUSFILE  ", 12);
const std::string kGetStatus = std::string("GETSTATUS   ", 12);
const std::string kGetScanner = std::string("GETSCANNER  ", 12);

// A manual clock whose scan-poll waits can be held, so that a scan can be caught running. The
// thread that polled first since Hold can be let through alone, so that two scans run one after
// the other in the order the test says.
class GateClock : public ManualClock {
public:
    void Sleep(DWORD milliseconds) override {
        if (milliseconds == 500) {
            std::unique_lock<std::mutex> lock(m_gate);
            const std::thread::id self = std::this_thread::get_id();
            if (m_polls++ == 0) m_first = self;
            if (self != m_first) ++m_otherPolls;
            m_changed.wait(lock, [&] { return m_open || (m_firstMayPass && self == m_first); });
        }
        ManualClock::Sleep(milliseconds);
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_gate);
        m_open = false;
        m_firstMayPass = false;
        m_polls = 0;
        m_otherPolls = 0;
        m_first = {};
    }
    void ReleaseFirstPoller() {
        {
            std::lock_guard<std::mutex> lock(m_gate);
            m_firstMayPass = true;
        }
        m_changed.notify_all();
    }
    // Polls since Hold by threads other than the first.
    int OtherPolls() {
        std::lock_guard<std::mutex> lock(m_gate);
        return m_otherPolls;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_gate);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int Polls() {
        std::lock_guard<std::mutex> lock(m_gate);
        return m_polls;
    }

private:
    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_firstMayPass = false;
    int m_polls = 0;
    int m_otherPolls = 0;
    std::thread::id m_first;
};

// The data source's end of one session, byte for byte.
class PipeClient {
public:
    ~PipeClient() { Close(); }
    bool Connect() {
        HANDLE h = CreateFileA(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        m_handle = h;
        return true;
    }
    bool Send(const std::string& bytes) {
        DWORD written = 0;
        return WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    // One reply; nothing when the server ended the session instead.
    std::optional<std::string> Receive() {
        std::string bytes(4096, '\0');
        DWORD read = 0;
        if (!ReadFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
            m_lastError = GetLastError();
            return std::nullopt;
        }
        bytes.resize(read);
        return bytes;
    }
    // Ends a read that no reply or session end would ever end.
    void Cancel() {
        if (HANDLE h = m_handle.load()) CancelIoEx(h, nullptr);
    }
    void Close() {
        if (HANDLE h = m_handle.exchange(nullptr)) CloseHandle(h);
    }
    DWORD LastError() const { return m_lastError; }

private:
    std::atomic<HANDLE> m_handle{nullptr};
    DWORD m_lastError = 0;
};

struct ToolRun {
    int code = -1;
    std::string out, err;
};

std::string ScanRequest(const scanner::ScanParameters& record) {
    auto bytes = record.Bytes();
    return kScan + std::string(bytes.begin(), bytes.end());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

devsim::SimScanner TestScanner() {
    devsim::SimScanner s = simtest::Scanner("scanner-0", "Vendor", "Model");
    s.dpis = {150, 200, 400, 800, 1200};
    s.dpiIndex = 2;
    return s;
}

// What the pipe's tests share, whoever hosts the server.
class PipeTest : public simtest::SimulatorTest<GateClock> {
protected:
    void SetUp() override {
        fs::create_directories(dir / "save");
        env.Set("LUMIDEX_VC_SESSION", "3");
        env.Set("LUMIDEX_CONSOLE_SESSION", "1");
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        program->SetScanners({TestScanner()});
        program->SetBusyPolls(1);
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((dir / "logs").c_str())));
        ASSERT_TRUE(CUSRSettings::SetCUScanDir(CString((dir / "save").c_str())));
        ASSERT_TRUE(CUSRSettings::SetCUViewFolder(0));
        RecordLog();
        ui::UseHeadlessBackend();
        hl::SetTrayAvailable(false);  // the window stays shown
    }
    void TearDown() override {
        clock.Release();
        EndHost();
        hl::SetModalHook(nullptr);
        ui::UseHeadlessBackend();
        StopSimulator();
    }
    // Stops the server and lets its host go.
    virtual void EndHost() = 0;
    // The host's scanner client and its lock.
    virtual CVirtualChannel& Channel() = 0;
    virtual CClientLock& Lock() = 0;

    std::string WorkFolder() const { return dir / "appdata/Havrel/LumidexUSR/WorkDir/"; }

    bool LoggedWith(const std::string& part) const {
        for (const auto& m : rec.Messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

    // Waits until the server has an instance that no client took yet.
    void WaitListening() {
        ASSERT_TRUE(ui::PumpUntil([this] { return Count(kCreatedLine) > Count("Pipe Connected"); }, kWaitMs))
            << "the server never waited for a client";
    }

    // Runs `fn` on a worker while the main thread answers the server; `client` is cancelled when
    // the worker is stuck.
    void OnWorker(const std::function<void()>& fn, PipeClient* client = nullptr) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            fn();
            done = true;
            ui::WakeMainThread();
        });
        if (!ui::PumpUntil([&] { return done.load(); }, kWaitMs)) {
            ADD_FAILURE() << "the client is stuck";
            if (client) client->Cancel();
            ui::PumpUntil([&] { return done.load(); });
        }
        worker.join();
    }

    ToolRun Twain(const std::vector<std::string>& args) {
        WaitListening();
        ToolRun run;
        OnWorker([&] {
            std::ostringstream out, err;
            run.code = twain::RunTool(args, out, err);
            run.out = out.str();
            run.err = err.str();
        });
        return run;
    }

    // Sends each request and, where asked, reads one reply; stops at the first session end.
    struct Step {
        std::string request;
        bool reply;
    };
    std::vector<std::optional<std::string>> Session(const std::vector<Step>& steps) {
        WaitListening();
        std::vector<std::optional<std::string>> replies;
        PipeClient client;
        OnWorker(
            [&] {
                if (!client.Connect()) {
                    ADD_FAILURE() << "cannot connect: " << GetLastError();
                    return;
                }
                for (const Step& step : steps) {
                    if (!client.Send(step.request)) {
                        replies.push_back(std::nullopt);
                        break;
                    }
                    if (!step.reply) continue;
                    replies.push_back(client.Receive());
                    if (!replies.back()) break;
                }
            },
            &client);
        return replies;
    }
    // TRUE when the server ends the session of `client` without another reply.
    static bool Ended(PipeClient& client) {
        auto reply = client.Receive();
        return !reply && client.LastError() == ERROR_BROKEN_PIPE;
    }

    // A job of the device that the session's next status requests report.
    void StartDeviceJob(const std::string& pattern, int busyPolls) {
        program->SetFilePattern(pattern);
        program->SetBusyPolls(busyPolls);
        CClientUse use(Lock());
        ASSERT_TRUE(Channel().Scan());
    }
};

// The program as the pipe's requests use it, without a dialog: a scanner client of its own on the
// simulator, connected as the dialog connects its own at start, the resolution list's choice as
// the test sets it, and no scan routine (a scan asked of it is counted, and fails).
class FakeHost : public CPipeRequestHost {
public:
    FakeHost() : channel(simtest::kLogger, 50) {}

    // TRUE once the client speaks the device's protocol; scanner 0 is then selected when the
    // device lists one.
    bool Connect() {
        channel.SetReplyTimeout(CUSRSettings::GetTimeoutVC());
        channel.SetChannelName("LUMDX");
        CClientUse use(lock);
        if (!channel.CheckProtocol(0) || channel.LoadScannerList(kEveryDriver) < 0) return false;
        selected = channel.GetScannerCount() > 0 && channel.GetScanner(0);
        if (selected) SelectListed(0);
        return true;
    }
    void SetChoice(ResolutionChoice choice) {
        std::lock_guard<std::mutex> guard(m_choiceLock);
        m_choice.resolution = choice;
    }
    // The dialog's list shows the client's entry `index` selected, as it does once it has taken
    // the client's list; the caller holds the client.
    void SelectListed(int index) {
        std::lock_guard<std::mutex> guard(m_choiceLock);
        m_choice.scannerIndex = index;
        ASSERT_TRUE(channel.GetScannerEntry(index, m_choice.scannerEntry));
    }
    void SetListBusy(bool busy) {
        std::lock_guard<std::mutex> guard(m_choiceLock);
        m_choice.listBusy = busy;
    }

    bool Stopping() override { return server && server->Stopping(); }
    // `afterRead`, when set, runs once the choice is read and before it is handed over.
    ScannerChoice ReadScannerChoice() override {
        ScannerChoice choice;
        {
            std::lock_guard<std::mutex> guard(m_choiceLock);
            choice = m_choice;
        }
        if (afterRead) afterRead();
        return choice;
    }
    // On the test's clock; `onPause`, when set, runs after each pause.
    bool PauseForList(DWORD milliseconds) override {
        ++pauses;
        Sleep(milliseconds);
        if (onPause) onPause();
        return !Stopping();
    }
    BOOL GetScannerEntry(int index, scanner::ScannerEntry& entry) override {
        return channel.GetScannerEntry(index, entry);
    }
    BOOL AskScan(const scanner::ScanParameters&, scanner::ScanStatus& last, const PipeScanEnd& whileHeld) override {
        ++scans;
        return scan ? scan(last, whileHeld) : FALSE;
    }
    CClientLock& ClientLock() override { return lock; }
    scanner::ScanState GetScanState() override { return channel.GetScanState(); }
    BOOL GetStatus(scanner::ScanStatus& status) override { return channel.GetStatus(status); }
    scanner::ScannerModel GetScannerModel() override { return channel.GetScannerModel(); }
    void SetDPI(WORD dpi) override { channel.SetDPI(dpi); }

    static constexpr BYTE kEveryDriver = 7;
    CVirtualChannel channel;
    CClientLock lock;
    const CPipeServer* server = nullptr;
    std::atomic<bool> selected{false};
    std::atomic<int> scans{0};
    std::atomic<int> pauses{0};
    // What a scan asked of the host does; none: it fails.
    std::function<BOOL(scanner::ScanStatus&, const PipeScanEnd&)> scan;
    std::function<void()> afterRead;
    std::function<void()> onPause;

private:
    std::mutex m_choiceLock;
    ScannerChoice m_choice;
};

// The pipe server on its own, over the test's host.
class PipeServerTest : public PipeTest {
protected:
    void EndHost() override {
        server.reset();
        host.reset();
    }
    CVirtualChannel& Channel() override { return host->channel; }
    CClientLock& Lock() override { return host->lock; }

    // Runs a server from start to stop, with `body` on the main thread while it serves.
    void RunServer(const std::function<void()>& body) {
        EndHost();
        host = std::make_unique<FakeHost>();
        ASSERT_TRUE(host->Connect());
        server = std::make_unique<CPipeServer>(*host, nullptr);
        host->server = server.get();
        server->Start();
        body();
        server->Stop();
    }

    std::unique_ptr<FakeHost> host;
    std::unique_ptr<CPipeServer> server;
};

// The main dialog as the pipe's host: its scan routine and the scanner client it shares.
class PipeDialogTest : public PipeTest {
protected:
    void EndHost() override { dlg.reset(); }
    CVirtualChannel& Channel() override { return *dlg->GetChannel(); }
    CClientLock& Lock() override { return dlg->GetClientLock(); }

    // Runs the main dialog with `body` inside its loop; boxes it opens go to `onBox`.
    void RunDialog(const std::function<void(HWND)>& body) {
        dlg = std::make_unique<CLumidexUSRDlg>();
        bool ran = false;
        hl::SetModalHook([&](HWND h, UINT id) {
            if (id != IDD_MAIN_DIALOG) {
                if (onBox) onBox(h, id);
                return;
            }
            ran = true;
            main = h;
            hl::PumpPending();
            // The device's list reaches the dialog from a worker: the body starts from it.
            EXPECT_TRUE(ui::PumpUntil([&] { return !dlg->ScannerListLoading(); }, 20000));
            body(h);
            if (hl::Window(h).modal) dlg->EndDialog(0);
        });
        dlg->DoModal();
        hl::SetModalHook(nullptr);
        EXPECT_TRUE(ran);
    }

    std::unique_ptr<CLumidexUSRDlg> dlg;
    HWND main = nullptr;
    std::function<void(HWND, UINT)> onBox;
};

int DpiItemWithData(HWND dialog, DWORD_PTR data) {
    auto items = hl::Control(dialog, IDC_COMBO_DPI).items;
    for (size_t i = 1; i < items.size(); ++i)
        if (items[i].data == data) return static_cast<int>(i);
    return -1;
}

// ---- the pipe and its sessions ----

TEST_F(PipeServerTest, ThePipeIsNamedAfterTheConsoleSessionNotTheProgramsOwn) {
    RunServer([&] {
        WaitListening();
        EXPECT_TRUE(Logged("waitCommand. Pipe=\\\\.\\pipe\\Lumidex1"));
        EXPECT_TRUE(Logged("ACL Created"));
        EXPECT_TRUE(fs::exists(NamedPipeSocketPath(kPipe)));
        EXPECT_FALSE(fs::exists(NamedPipeSocketPath("\\\\.\\pipe\\Lumidex3")));
        ToolRun run = Twain({"statusfile"});
        EXPECT_EQ(run.code, twain::kExitOk) << run.err;
    });
}

TEST_F(PipeServerTest, WithoutAConsoleSessionThePipeNameSaysSoInTheLog) {
    env.Set("LUMIDEX_CONSOLE_SESSION", "4294967295");
    RunServer([&] {
        ASSERT_TRUE(ui::PumpUntil([&] { return Logged("pipe \\\\.\\pipe\\Lumidex-1 created"); }, kWaitMs));
        EXPECT_TRUE(Logged("No session is attached to the console: serving \\\\.\\pipe\\Lumidex-1"));
    });
}

TEST_F(PipeServerTest, UnknownRequestsAreIgnoredAndTheSessionGoesOn) {
    RunServer([&] {
        auto replies = Session({
            {kGetStatus + " ", false},    // a blank where the NUL belongs: no command
            {kGetScanner + "x", false},
            {kStatusFile + "\x01", false},
            {"HELLO", false},
            {std::string(1, '\0'), false},
            {kStatusFile, true},
        });
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_TRUE(replies[0]);
        EXPECT_EQ(replies[0]->size(), scanner::ScanState::kSize);
        EXPECT_FALSE(Logged("GetStatus asked"));
        EXPECT_FALSE(Logged("GetScanner asked"));
        EXPECT_EQ(Count("GetStatusFile asked"), 1);
        EXPECT_TRUE(Logged("Received command GETSTATUS    "));
    });
}

TEST_F(PipeServerTest, AClientThatLeavesMidSessionIsFollowedByTheNext) {
    RunServer([&] {
        WaitListening();
        PipeClient leaving;
        OnWorker([&] {
            ASSERT_TRUE(leaving.Connect());
            ASSERT_TRUE(leaving.Send("HELLO"));
        });
        ASSERT_TRUE(ui::PumpUntil([&] { return Logged("Received command HELLO"); }, kWaitMs));
        leaving.Close();
        ASSERT_TRUE(ui::PumpUntil([&] { return Logged("ReadFile error."); }, kWaitMs));

        ToolRun run = Twain({"statusfile"});
        EXPECT_EQ(run.code, twain::kExitOk) << run.err;
        EXPECT_EQ(Count("Pipe Connected"), 2);
    });
}

// ---- SCAN and GETSTATUS ----

TEST_F(PipeServerTest, AShortScanRequestIsRefusedWithoutScanning) {
    RunServer([&] {
        const std::string full = ScanRequest(scanner::ScanParameters{});
        for (size_t length : {size_t{12}, full.size() - 1}) {
            SCOPED_TRACE(length);
            WaitListening();
            PipeClient client;
            bool ended = false;
            OnWorker(
                [&] {
                    ASSERT_TRUE(client.Connect());
                    ASSERT_TRUE(client.Send(full.substr(0, length)));
                    ended = Ended(client);
                },
                &client);
            EXPECT_TRUE(ended);
            EXPECT_TRUE(LoggedWith("Scan request of " + std::to_string(length) + " bytes refused"));
        }
        auto commands = program->Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), kScan), 0);
        EXPECT_EQ(host->scans.load(), 0);
    });
}

TEST_F(PipeServerTest, StatusWhileTheDeviceIsBusyKeepsTheSessionOpen) {
    RunServer([&] {
        StartDeviceJob("C:\\Scan\\page_%03d.png", 1);
        auto replies = Session({{kGetStatus, true}, {kGetStatus, true}, {kGetStatus, true}});
        ASSERT_EQ(replies.size(), 3u);
        ASSERT_TRUE(replies[0]);
        ASSERT_EQ(replies[0]->size(), scanner::ScanStatus::kSize);
        EXPECT_EQ((*replies[0])[2], 1) << "busy";
        EXPECT_EQ(replies[0]->substr(3), std::string(128, '\0')) << "no pages to point at yet";
        ASSERT_TRUE(replies[1]);
        EXPECT_EQ((*replies[1])[2], 0) << "finished";
        EXPECT_EQ(replies[1]->substr(3, replies[1]->find('\0', 3) - 3), WorkFolder() + "page_%03d.png");
        EXPECT_FALSE(replies[2]) << "the session ends with a finished scan's status";
    });
}

TEST_F(PipeServerTest, AFailedStatusEndsTheSessionWithoutAReply) {
    program->SetOutcome(devsim::ScanOutcome::Failed);
    RunServer([&] {
        StartDeviceJob("", 0);
        auto replies = Session({{kGetStatus, true}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_FALSE(replies[0]);
        EXPECT_TRUE(Logged("sent status=2"));
    });
}

TEST_F(PipeServerTest, AFinishedScanWithoutAUsablePagePatternGetsNoReply) {
    RunServer([&] {
        for (const char* pattern : {"C:\\Scan\\img_%s.jpg", "C:\\Scan\\img_%d_%d.jpg", "C:\\Scan\\img.jpg",
                                    "C:\\Scan_%d\\img.jpg", "C:\\Scan\\img_%n.jpg"}) {
            SCOPED_TRACE(pattern);
            StartDeviceJob(pattern, 0);
            auto replies = Session({{kGetStatus, true}});
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_FALSE(replies[0]);
            EXPECT_TRUE(LoggedWith(std::string("Page pattern '") + pattern + "' refused"));
        }
    });
}

// The file part of the device's pattern becomes the name of the pages the data source opens: a
// name that the page fetch would refuse is refused here too, and shown escaped in the log.
TEST_F(PipeServerTest, APagePatternWhoseNameIsNotPlainGetsNoReply) {
    RunServer([&] {
        for (const char* pattern : {"C:\\Scan\\img:%d.jpg", "C:\\Scan\\img\n%d.jpg", "C:\\Scan\\img\x1b[2J%d.jpg"}) {
            SCOPED_TRACE(pattern);
            StartDeviceJob(pattern, 0);
            auto replies = Session({{kGetStatus, true}});
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_FALSE(replies[0]);
            EXPECT_TRUE(LoggedWith("Page pattern '" + LogText(pattern) + "' refused"));
        }
    });
}

// ---- GETSCANNER ----

// The pages that no reply can point at go while the scan still holds the client, and only the
// pages the scan wrote: a scan that takes the client next may write pages of the same names, and
// keeps them. The device's pattern reaches the log escaped.
TEST_F(PipeServerTest, UnreportablePagesGoBeforeTheScanLetsTheClientGo) {
    const std::string work = dir / std::string(120, 'w');
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(work.c_str())));
    fs::create_directories(work);
    auto write = [&](const std::string& name, const std::string& text) { std::ofstream(work + "/" + name) << text; };
    write("img_2.jpg", "no page of this scan");
    RunServer([&] {
        host->scan = [&](scanner::ScanStatus& last, const PipeScanEnd& whileHeld) -> BOOL {
            {
                CClientUse use(host->lock);
                write("img_0.jpg", "page 0");
                write("img_1.jpg", "page 1");
                PipeScanResult result;
                result.scanned = TRUE;
                result.last.nb_page = 3;
                scanner::SetTextField(result.last.filename, sizeof result.last.filename,
                                      "C:\\Scan\r\nFORGED\x1b[2J\\img_%d.jpg");
                result.pagesWritten = {0, 1};
                last = result.last;
                whileHeld(result);
            }
            // The scan that waited for the client, a mail scan say, writes its own first page.
            CClientUse use(host->lock);
            write("img_0.jpg", "the next scan's page");
            return TRUE;
        };
        Session({{ScanRequest(scanner::ScanParameters{}), false}});
        ASSERT_TRUE(ui::PumpUntil([&] { return Logged("Scan status=1"); }, kWaitMs));
    });
    EXPECT_EQ(ReadAll(work + "/img_0.jpg"), "the next scan's page");
    EXPECT_FALSE(fs::exists(work + "/img_1.jpg"));
    EXPECT_EQ(ReadAll(work + "/img_2.jpg"), "no page of this scan");
    for (const auto& line : rec.Messages()) EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_TRUE(LoggedWith("Page pattern 'C:\\Scan\\r\\nFORGED\\x1b[2J\\img_%d.jpg' cannot be reported ("));
    EXPECT_TRUE(LoggedWith("2 pages of the scan removed from " + work + "/"));
}

TEST_F(PipeServerTest, GetScannerWithoutAScannerEndsTheSessionWithoutAReply) {
    program->SetScanners({});
    RunServer([&] {
        ASSERT_FALSE(host->selected.load());
        ToolRun run = Twain({"getscanner"});
        EXPECT_EQ(run.code, twain::kExitNoResult) << run.err;
        EXPECT_TRUE(Logged("No scanner selected"));
        // The session is over: the next client gets a session of its own.
        ToolRun next = Twain({"statusfile"});
        EXPECT_EQ(next.code, twain::kExitOk) << next.err;
        EXPECT_EQ(Count("Pipe Connected"), 2);
    });
}

TEST_F(PipeServerTest, AResolutionItemPastTheModelsResolutionsIsNotUsed) {
    RunServer([&] {
        host->SetChoice({5, 4});  // the resolution list's item for the model's fifth resolution
        // The device now reports fewer resolutions than the list was filled with.
        devsim::SimScanner fewer = TestScanner();
        fewer.dpis = {150, 300};
        fewer.dpiIndex = 0;
        program->SetScanners({fewer});
        {
            CClientUse use(Lock());
            ASSERT_TRUE(Channel().GetScanner(0));
        }
        const WORD dpiBefore = Channel().GetScanParameters().dpi;
        auto replies = Session({{kGetScanner, true}});
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_TRUE(replies[0]);
        EXPECT_EQ(replies[0]->size(), scanner::ScannerModel::kSize);
        EXPECT_EQ(Channel().GetScanParameters().dpi, dpiBefore);
        EXPECT_TRUE(LoggedWith("Resolution item 4 is not one of the scanner's 2 resolutions"));
    });
}

// A GETSCANNER during a refresh of the scanner list: the client still holds the model of the
// scanner chosen before, and the resolution list is that scanner's. The answer waits for the new
// list and is its scanner's, with the resolution forced from the new list. The refresh is either
// seen running when the choice is read, or rebuilds the client's list between that reading and
// the taking of the client.
TEST_F(PipeServerTest, GetScannerDuringARefreshAnswersWithTheNewListsScanner) {
    devsim::SimScanner next = simtest::Scanner("scanner-next", "Other", "Device");
    next.dpis = {100, 300};
    next.dpiIndex = 0;
    RunServer([&] {
        struct Case {
            const char* what;
            bool busyWhenRead;
        } cases[] = {{"busy when read", true}, {"rebuilt after the choice was read", false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            program->SetScanners({TestScanner()});
            {
                CClientUse use(Lock());
                ASSERT_EQ(Channel().LoadScannerList(FakeHost::kEveryDriver), 1);
                ASSERT_TRUE(Channel().GetScanner(0));
                Channel().SetDPI(0);
                host->SelectListed(0);
            }
            host->SetChoice({3, 3});  // 800 dpi of the old scanner
            host->SetListBusy(c.busyWhenRead);
            host->pauses = 0;
            // The refresh's worker: the device's new list, then (a look later) the new scanner's
            // model and the lists filled from it.
            auto rebuild = [&] {
                program->SetScanners({next});
                CClientUse use(Lock());
                ASSERT_EQ(Channel().LoadScannerList(FakeHost::kEveryDriver), 1);
            };
            auto finish = [&] {
                {
                    CClientUse use(Lock());
                    ASSERT_TRUE(Channel().GetScanner(0));
                    host->SelectListed(0);
                }
                host->SetChoice({1, 1});
                host->SetListBusy(false);
            };
            if (c.busyWhenRead) rebuild();
            std::atomic<bool> firstRead{true};
            host->afterRead = [&] {
                if (!firstRead.exchange(false) || c.busyWhenRead) return;
                rebuild();
                host->SetListBusy(true);
            };
            host->onPause = [&] {
                if (host->pauses == 2) finish();
            };
            auto replies = Session({{kGetScanner, true}});
            host->afterRead = nullptr;
            host->onPause = nullptr;
            ASSERT_EQ(replies.size(), 1u);
            ASSERT_TRUE(replies[0]);
            ASSERT_EQ(replies[0]->size(), scanner::ScannerModel::kSize);
            EXPECT_EQ(replies[0]->substr(0, replies[0]->find('\0')), "scanner-next");
            EXPECT_EQ(Channel().GetScanParameters().dpi, 300) << "the new list's resolution";
            EXPECT_EQ(host->pauses.load(), 2);
        }
    });
}

// A list that stays busy for the whole of the pipe's request limit (TimeoutVC, 5 s by default, on
// the program's clock): the request fails as one does without a scanner, and nothing of the old
// scanner is answered or forced.
TEST_F(PipeServerTest, GetScannerWhileTheListStaysBusyFailsAtTheRequestLimit) {
    RunServer([&] {
        host->SetChoice({3, 3});
        host->SetListBusy(true);
        const WORD dpiBefore = Channel().GetScanParameters().dpi;
        const ULONGLONG start = clock.TickCount64();
        auto replies = Session({{kGetScanner, true}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_FALSE(replies[0]);
        EXPECT_GE(clock.TickCount64() - start, 5000u);
        EXPECT_EQ(host->pauses.load(), 50);
        EXPECT_EQ(Channel().GetScanParameters().dpi, dpiBefore);
        EXPECT_TRUE(Logged("GetScanner refused: the scanner list is being loaded or refreshed"));
        EXPECT_FALSE(LoggedWith("force dpi"));
        // The session is over: the next client gets a session of its own.
        ToolRun next = Twain({"statusfile"});
        EXPECT_EQ(next.code, twain::kExitOk) << next.err;
    });
}

// ---- stopping ----

TEST_F(PipeServerTest, StopWakesTheServerWaitingForAClientOrARequest) {
    RunServer([&] {
        WaitListening();
        server->Stop();
        EXPECT_FALSE(fs::exists(NamedPipeSocketPath(kPipe)));
    });
    rec.Clear();
    RunServer([&] {
        WaitListening();
        PipeClient idle;
        OnWorker([&] { ASSERT_TRUE(idle.Connect()); });
        ASSERT_TRUE(ui::PumpUntil([&] { return Logged("Read pipe"); }, kWaitMs));
        server->Stop();
        EXPECT_TRUE(Ended(idle));
        EXPECT_FALSE(Logged("ReadFile error."));
        EXPECT_FALSE(fs::exists(NamedPipeSocketPath(kPipe)));
    });
}

// ---- another user ----

// A client of another user must not reach the session's scans. As root, a child process turns
// into nobody: once as a client that still reaches the socket file (file access as root, the
// connection as nobody), so that the server's own check is what turns it away, and once as the
// plain lumidex-twain program, which the pipe's folder keeps out.
TEST_F(PipeServerTest, AClientOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this system";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    RunServer([&] {
        WaitListening();
        const std::string path = NamedPipeSocketPath(kPipe);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const std::string request = kStatusFile;

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls from here on: 10 refused as expected, others a failure.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, 0) != 0) _exit(20);
            setfsuid(0);
            int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(21);
            (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char reply[16];
            _exit(recv(fd, reply, sizeof reply, 0) <= 0 ? 10 : 22);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 10) << "the client of another user got an answer";
        const std::string refused =
            "client of another user refused (process " + std::to_string(child) + ", user " + std::to_string(uid) + ")";
        EXPECT_TRUE(ui::PumpUntil([&] { return LoggedWith(refused); }, kWaitMs));

        const std::string program = LUMIDEX_TWAIN_PROGRAM;
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(20);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl(program.c_str(), program.c_str(), "--session", "1", "statusfile", static_cast<char*>(nullptr));
            _exit(21);
        }
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), twain::kExitPipe);

        EXPECT_EQ(Count("Pipe Connected"), 0);
        EXPECT_EQ(Count("GetStatusFile asked"), 0);
        ToolRun own = Twain({"statusfile"});
        EXPECT_EQ(own.code, twain::kExitOk) << own.err;
    });
}

// ---- clients that stay silent ----

// The reply time-out (TimeoutVC, 5 s by default) on the program's clock: the test moves the clock,
// the server lets the client go, and the next data source gets the pipe.
TEST_F(PipeServerTest, ASilentClientIsDroppedAfterTheReplyTimeOutAndTheNextIsServed) {
    const std::string dropped = "Pipe client sent no request for 5 seconds: disconnected";
    RunServer([&] {
        struct Case {
            const char* what;
            std::string first;  // sent before the client falls silent
        } cases[] = {{"never sends", ""}, {"stops after a request", "HELLO"}};
        int drops = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            WaitListening();
            const int reads = Count("Read pipe") + (c.first.empty() ? 1 : 2);
            PipeClient silent;
            OnWorker([&] {
                ASSERT_TRUE(silent.Connect());
                if (!c.first.empty()) {
                    ASSERT_TRUE(silent.Send(c.first));
                }
            });
            ASSERT_TRUE(ui::PumpUntil([&] { return Count("Read pipe") == reads; }, kWaitMs));
            clock.Advance(5000);
            ASSERT_TRUE(ui::PumpUntil([&] { return Count(dropped) == drops + 1; }, kWaitMs));
            ++drops;
            bool ended = false;
            OnWorker([&] { ended = Ended(silent); }, &silent);
            EXPECT_TRUE(ended);
            ToolRun next = Twain({"statusfile"});
            EXPECT_EQ(next.code, twain::kExitOk) << next.err;
        }
        EXPECT_FALSE(Logged("ReadFile error."));
    });
}

// The time-out counts from each request on: a client that takes its time between requests,
// each within the time-out, keeps its session.
TEST_F(PipeServerTest, AClientThatSendsWithinTheReplyTimeOutKeepsItsSession) {
    RunServer([&] {
        WaitListening();
        const int reads = Count("Read pipe");
        PipeClient slow;
        OnWorker([&] { ASSERT_TRUE(slow.Connect()); });
        ASSERT_TRUE(ui::PumpUntil([&] { return Count("Read pipe") == reads + 1; }, kWaitMs));
        clock.Advance(4000);
        OnWorker([&] { ASSERT_TRUE(slow.Send("HELLO")); }, &slow);
        ASSERT_TRUE(ui::PumpUntil([&] { return Count("Read pipe") == reads + 2; }, kWaitMs));
        clock.Advance(4000);
        std::optional<std::string> reply;
        OnWorker(
            [&] {
                ASSERT_TRUE(slow.Send(kStatusFile));
                reply = slow.Receive();
            },
            &slow);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->size(), scanner::ScanState::kSize);
        EXPECT_FALSE(LoggedWith("Pipe client sent no request"));
    });
}

// ---- the dialog as the host: its scans, its choices, its sharing of the client ----

TEST_F(PipeDialogTest, StatusFileReportsTheScanStateBeforeAndAfterAFailedScan) {
    RunDialog([&](HWND) {
        uint8_t initial[scanner::ScanState::kSize];
        dlg->GetChannel()->GetScanState().Write(initial);
        auto before = Session({{kStatusFile, true}});
        ASSERT_EQ(before.size(), 1u);
        ASSERT_TRUE(before[0]);
        EXPECT_EQ(*before[0], std::string(reinterpret_cast<const char*>(initial), sizeof initial));

        program->SetOutcome(devsim::ScanOutcome::Failed);
        ToolRun scan = Twain({"scan"});
        EXPECT_EQ(scan.code, twain::kExitNoResult) << scan.err;
        EXPECT_TRUE(Logged("Scan status=2"));

        auto after = Session({{kStatusFile, true}});
        ASSERT_EQ(after.size(), 1u);
        ASSERT_TRUE(after[0]);
        EXPECT_EQ(*after[0], std::string("\x01\x00\x00", 3));
        ToolRun text = Twain({"statusfile"});
        EXPECT_EQ(text.code, twain::kExitOk) << text.err;
        EXPECT_NE(text.out.find("state: 1 "), std::string::npos) << text.out;
    });
}

// A page that did not arrive leaves the scan failed for the data source: STATUSFILE answers state
// 1 with the counters as the pages left them, never 0 as if every page were processed.
TEST_F(PipeDialogTest, StatusFileAfterAFailedPageAnswersFailedWithItsCounters) {
    program->SetPagesProduced(3);
    RunDialog([&](HWND) {
        devsim::FaultRule missing;
        missing.command = devsim::cmd::FileOpen;
        missing.skip = 1;  // the second page
        missing.text = "File not found\r\n";
        device->AddFault(missing);
        ToolRun scan = Twain({"scan", "--pages", "3"});
        EXPECT_EQ(scan.code, twain::kExitNoResult) << scan.err;
        EXPECT_TRUE(Logged("Scan status=2"));

        auto after = Session({{kStatusFile, true}});
        ASSERT_EQ(after.size(), 1u);
        ASSERT_TRUE(after[0]);
        EXPECT_EQ(*after[0], std::string("\x01\x03\x03", 3));
    });
}

// A scan that ends before it reaches the device, for whatever reason, leaves the scan state at
// failed with no page: the data source must never read the scan before it, all pages processed,
// as this one's.
TEST_F(PipeDialogTest, EveryScanThatEndsEarlyLeavesStatusFileAtFailedWithNoPage) {
    program->SetPagesProduced(3);
    RunDialog([&](HWND) {
        const auto timesLogged = [&](const char* part) {
            const auto messages = rec.Messages();
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const std::string& m) { return m.find(part) != std::string::npos; });
        };
        const auto stateNow = [&] {
            auto reply = Session({{kStatusFile, true}});
            return reply.size() == 1 && reply[0] ? *reply[0] : std::string("no reply");
        };
        // A data source's scan; FALSE when it failed.
        const auto pipeScan = [&] { return Twain({"scan", "--pages", "3"}).code == twain::kExitOk; };
        // A saving scan, as the scan button runs it.
        const auto savingScan = [&] {
            BOOL ok = TRUE;
            OnWorker([&] { ok = dlg->AskScan(scanner::ScanParameters{}, TRUE); });
            return ok == TRUE;
        };
        // The client's list changes under the dialog's, which the dialog has not taken yet.
        const auto listTo = [&](const devsim::SimScanner& scanner) {
            program->SetScanners({scanner});
            CClientUse use(dlg->GetClientLock());
            EXPECT_EQ(dlg->GetChannel()->LoadScannerList(FakeHost::kEveryDriver), 1);
        };
        // A data source's scan while a refresh waits for the client, which the test holds.
        const auto scanDuringRefresh = [&] {
            CClientLock& lock = dlg->GetClientLock();
            WaitListening();
            lock.Lock();
            std::atomic<bool> done{false};
            int code = -1;
            std::thread worker([&] {
                bool busy = false;
                WaitFor([&] {
                    ui::SendToMainThread([&] { busy = dlg->ScannerListBusy(); });
                    return busy;
                });
                std::ostringstream out, err;
                if (busy) code = twain::RunTool({"scan"}, out, err);
                lock.Unlock();
                done = true;
                ui::WakeMainThread();
            });
            ui::PostToMainThread([&] { hl::Click(main, IDC_BUTTON_REFRESH); });
            EXPECT_TRUE(ui::PumpUntil([&] { return done.load(); }, kWaitMs));
            worker.join();
            EXPECT_TRUE(ui::PumpUntil([&] { return !dlg->ScannerListBusy(); }, kWaitMs));
            return code == twain::kExitOk;
        };
        dir.Write("blocker", "a file where the folder should be");
        const CString savedIn = dlg->m_strScanDir;
        devsim::FaultRule scanNotSent;
        scanNotSent.command = devsim::cmd::PipeWrite;
        scanNotSent.skip = 1;  // the protocol check's request goes; the scan's does not
        scanNotSent.text = "Pipe broken\r\n";

        struct Case {
            const char* what;
            std::function<void()> arrange;
            std::function<bool()> scan;
            std::function<void()> undo;
            const char* logged;
        };
        const Case cases[] = {
            {"the device is gone", [&] { program->SetProtocolVersion(2); }, pipeScan,
             [&] { program->SetProtocolVersion(3); }, "Client protocol not supported"},
            {"the list changed since the choice", [&] { listTo(simtest::Scanner("other", "Other", "Device")); },
             pipeScan, [&] { listTo(TestScanner()); }, "Scan refused: the scanner list changed"},
            {"the save folder takes no file", [&] { dlg->m_strScanDir = CString((dir / "blocker").c_str()); },
             savingScan, [&] { dlg->m_strScanDir = savedIn; }, "Unable to save in"},
            {"the list is being refreshed", [] {}, scanDuringRefresh, [] {},
             "Scan refused: the scanner list is being loaded or refreshed"},
            {"the scan request does not reach the device", [&] { device->AddFault(scanNotSent); }, pipeScan,
             [&] { device->ClearFaults(); }, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(pipeScan());
            ASSERT_EQ(stateNow(), std::string("\x00\x03\x03", 3)) << "all pages processed";
            const size_t scans = program->PagesWritten().size();
            const auto logged = c.logged ? timesLogged(c.logged) : 0;
            c.arrange();
            EXPECT_FALSE(c.scan());
            c.undo();
            if (c.logged) {
                EXPECT_EQ(timesLogged(c.logged), logged + 1) << c.logged;
            }
            EXPECT_EQ(program->PagesWritten().size(), scans) << "nothing was scanned";
            EXPECT_EQ(stateNow(), std::string("\x01\x00\x00", 3));
        }
    });
}

// A device that was not ready when the program loaded its list leaves the list without a
// selection. Once a device answers, a data source's scan goes out with an empty scanner name and
// the device chooses: no Refresh is needed first.
TEST_F(PipeDialogTest, AScanWithNoScannerSelectedGoesOutWithAnEmptyName) {
    program->SetProtocolVersion(2);
    program->SetPagesProduced(3);
    RunDialog([&](HWND h) {
        EXPECT_TRUE(hl::Control(h, IDC_COMBO_SCANNER).items.empty());
        EXPECT_EQ(dlg->m_nSelectedScanner, -1);
        program->SetProtocolVersion(3);
        ToolRun run = Twain({"scan", "--pages", "3"});
        ASSERT_EQ(run.code, twain::kExitOk) << run.err;
        auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines[0], "pages: 3");
        ASSERT_TRUE(program->LastScan());
        EXPECT_EQ(program->LastScan()->name, "");
        auto written = program->PagesWritten();
        ASSERT_EQ(written.size(), 3u);
        for (size_t page = 0; page < 3; ++page) EXPECT_EQ(ReadAll(lines[page + 1]), ReadAll(written[page]));
    });
    EXPECT_TRUE(Logged("No scanner selected: the device chooses the scanner"));
}

TEST_F(PipeDialogTest, ScanThenStatusGivesTheWorkFolderPatternAndThePagesAreThere) {
    program->SetPagesProduced(2);
    RunDialog([&](HWND) {
        scanner::ScanParameters record;
        record.dpi = 200;
        record.mode = 1;
        record.source = 2;
        record.pages_requested = 2;
        record.type = 2;
        WaitListening();
        PipeClient client;
        std::optional<std::string> status;
        bool ended = false;
        OnWorker(
            [&] {
                ASSERT_TRUE(client.Connect());
                ASSERT_TRUE(client.Send(ScanRequest(record)));
                ASSERT_TRUE(client.Send(kGetStatus));
                status = client.Receive();
                ended = Ended(client);
            },
            &client);
        ASSERT_TRUE(status);
        ASSERT_EQ(status->size(), scanner::ScanStatus::kSize);
        scanner::ScanStatus reply;
        ASSERT_TRUE(reply.Read(reinterpret_cast<const uint8_t*>(status->data()), status->size()));
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.nb_page, 2);
        const std::string pattern = scanner::TextField(reply.filename, sizeof reply.filename);
        EXPECT_EQ(pattern, WorkFolder() + "img_%d.jpg");
        EXPECT_TRUE(ended) << "the session stays open after a finished scan's status";
        EXPECT_TRUE(Logged("LocalFile '" + pattern + "', remoteFile 'C:\\Scan\\img_%d.jpg'"));
        ASSERT_TRUE(program->LastScan());
        EXPECT_EQ(program->LastScan()->dpi, 200);

        auto written = program->PagesWritten();
        ASSERT_EQ(written.size(), 2u);
        for (DWORD page = 0; page < 2; ++page) {
            std::string local;
            ASSERT_TRUE(FormatPageIndexPattern(pattern.c_str(), page, local));
            EXPECT_EQ(ReadAll(local), ReadAll(written[page])) << local;
        }
    });
}

// The status reply names the folder the scan wrote its pages through, never the WorkDir setting
// resolved again: a level of it that another user could change when the scan walks (the default
// folder takes the pages) and that is mended before the reply, or the other way round, changes
// nothing of the folder named. The client's pause between its requests stands in for the race.
TEST_F(PipeDialogTest, TheStatusReplyNamesTheFolderTheScanWroteItsPagesInto) {
    const std::string level = dir / "shared";
    const std::string stored = level + "/work";
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(stored.c_str())));
    fs::create_directories(level);
    const struct {
        const char* name;
        fs::perms atScan, atReply;
        std::string pages;  // the folder the pages go into
    } cases[] = {
        {"opened to others at the scan, mended before the reply", fs::perms::owner_all | fs::perms::others_all,
         fs::perms::owner_all, WorkFolder()},
        {"the user's at the scan, opened to others before the reply", fs::perms::owner_all,
         fs::perms::owner_all | fs::perms::others_all, stored + "/"},
    };
    program->SetPagesProduced(2);
    RunDialog([&](HWND) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fs::permissions(level, c.atScan);
            const int scansBefore = Count("Scan status=1");
            WaitListening();
            PipeClient client;
            OnWorker([&] { ASSERT_TRUE(client.Connect() && client.Send(ScanRequest(scanner::ScanParameters{}))); },
                     &client);
            ASSERT_TRUE(ui::PumpUntil([&] { return Count("Scan status=1") > scansBefore; }, kWaitMs));
            fs::permissions(level, c.atReply);
            std::optional<std::string> status;
            OnWorker([&] { status = client.Send(kGetStatus) ? client.Receive() : std::nullopt; }, &client);
            ASSERT_TRUE(status);
            scanner::ScanStatus reply;
            ASSERT_TRUE(reply.Read(reinterpret_cast<const uint8_t*>(status->data()), status->size()));
            const std::string pattern = scanner::TextField(reply.filename, sizeof reply.filename);
            EXPECT_EQ(pattern, c.pages + "img_%d.jpg");
            auto written = program->PagesWritten();
            ASSERT_GE(written.size(), 2u);
            for (DWORD page = 0; page < 2; ++page) {
                std::string local;
                ASSERT_TRUE(FormatPageIndexPattern(pattern.c_str(), page, local));
                EXPECT_TRUE(ReadAll(local) == ReadAll(written[written.size() - 2 + page])) << local << " is no page";
                fs::remove(local);
            }
        }
    });
    fs::permissions(level, fs::perms::owner_all);
}

TEST_F(PipeDialogTest, TheToolScansAndPrintsPagesItCanRead) {
    // A '%' in the work folder's name reaches the data source as a literal.
    const std::string work = dir / "work%dir";
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(work.c_str())));
    program->SetPagesProduced(3);
    RunDialog([&](HWND) {
        ToolRun run = Twain({"scan", "--dpi", "150", "--pages", "3", "--source", "1"});
        ASSERT_EQ(run.code, twain::kExitOk) << run.err;
        auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines[0], "pages: 3");
        EXPECT_TRUE(LoggedWith("LocalFile '" + dir / "work%%dir" + "/img_%d.jpg'"));
        auto written = program->PagesWritten();
        ASSERT_EQ(written.size(), 3u);
        for (size_t page = 0; page < 3; ++page) {
            EXPECT_EQ(lines[page + 1], work + "/img_" + std::to_string(page) + ".jpg");
            EXPECT_EQ(ReadAll(lines[page + 1]), ReadAll(written[page]));
        }
    });
}

// A WorkDir that is no full folder once expanded, or that lies below a level that is no folder
// (a file, another user's when root runs the test), never sends the data source page paths that
// lead nowhere: the pages are in the default work folder, and the paths it gets say so. (The
// settings that give way are FolderSettings.AWorkFolderThatIsNoFullFolderGivesWayToTheDefault's.)
TEST_F(PipeDialogTest, TheDataSourceGetsFullPagePathsWhateverTheWorkFolderSetting) {
    const std::string file = dir / "file";
    std::ofstream(file) << "not a folder";
    if (const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr) {
        ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    program->SetPagesProduced(1);
    RunDialog([&](HWND) {
        for (const std::string& workDir : {std::string("rel"), file + "/work"}) {
            SCOPED_TRACE(workDir);
            ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(workDir.c_str())));
            ToolRun run = Twain({"scan", "--pages", "1"});
            ASSERT_EQ(run.code, twain::kExitOk) << run.err;
            auto lines = Lines(run.out);
            ASSERT_EQ(lines.size(), 2u) << run.out;
            EXPECT_EQ(lines[1], WorkFolder() + "img_0.jpg");
            EXPECT_TRUE(std::filesystem::exists(lines[1]));
            EXPECT_TRUE(LoggedWith("WorkDir '" + workDir + "' not used ("));
        }
    });
    EXPECT_EQ(ReadAll(file), "not a folder");
}

TEST_F(PipeDialogTest, ALocalPatternThatWouldBeCutIsRefused) {
    const std::string work = dir / std::string(120, 'w');
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(work.c_str())));
    RunDialog([&](HWND) {
        ToolRun run = Twain({"scan"});
        EXPECT_EQ(run.code, twain::kExitNoResult) << run.err;
        EXPECT_TRUE(LoggedWith("Page pattern 'C:\\Scan\\img_%d.jpg' refused"));
        EXPECT_TRUE(LoggedWith("longer than 127 characters"));
        EXPECT_EQ(program->PagesWritten().size(), 1u) << "the scan itself ran";
    });
}

// The pages of a pipe scan that the status reply cannot point at would be the user's documents
// left with nothing to find them by: the scan's own pages go, anything else in the work folder
// stays, and a status request without a scan of its session removes nothing.
TEST_F(PipeDialogTest, TheUnreportablePagesOfAPipeScanAreRemoved) {
    const std::string work = dir / std::string(120, 'w');
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(work.c_str())));
    fs::create_directories(work);
    std::ofstream(work + "/other.jpg") << "kept";
    program->SetPagesProduced(2);
    RunDialog([&](HWND) {
        ToolRun run = Twain({"scan", "--pages", "2"});
        EXPECT_EQ(run.code, twain::kExitNoResult) << run.err;
        EXPECT_EQ(program->PagesWritten().size(), 2u) << "the scan itself ran";
        EXPECT_TRUE(LoggedWith("2 pages of the scan removed from " + work + "/"));
        EXPECT_FALSE(fs::exists(work + "/img_0.jpg"));
        EXPECT_FALSE(fs::exists(work + "/img_1.jpg"));
        EXPECT_TRUE(fs::exists(work + "/other.jpg"));

        std::ofstream(work + "/img_0.jpg") << "no scan of the session wrote it";
        StartDeviceJob("C:\\Scan\\img_%d.jpg", 0);
        auto replies = Session({{kGetStatus, true}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_FALSE(replies[0]);
        EXPECT_TRUE(fs::exists(work + "/img_0.jpg"));
    });
}

// A pipe scan that the end of the program cuts short is reported failed: the pages it fetched
// go with it, since nothing will ever point at them, and nothing else in the work folder does.
TEST_F(PipeDialogTest, APipeScanCutShortByTheEndOfTheProgramLeavesNoPageBehind) {
    fs::create_directories(WorkFolder());
    std::ofstream(WorkFolder() + "other.jpg") << "kept";
    program->SetPagesProduced(2);
    // The second page never arrives.
    device->AddFault({devsim::cmd::FileOpen, 1, 1, devsim::FaultKind::Nack, "gone", 0});
    RunDialog([&](HWND) {
        scanner::ScanParameters record;
        record.pages_requested = 2;
        clock.Hold();
        WaitListening();
        PipeClient client;
        std::optional<std::string> reply;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            if (client.Connect() && client.Send(ScanRequest(record)) && client.Send(kGetStatus))
                reply = client.Receive();
            done = true;
            ui::WakeMainThread();
        });
        const bool polling = ui::PumpUntil([&] { return clock.Polls() > 0; }, kWaitMs);
        EXPECT_TRUE(polling) << "the scan never started";
        // The scan goes on once the program has begun to end.
        ui::PostToMainThread([&] { clock.Release(); });
        dlg->StopPipeServer();
        if (!ui::PumpUntil([&] { return done.load(); }, kWaitMs)) client.Cancel();
        worker.join();
        ASSERT_TRUE(polling);
        ASSERT_TRUE(reply);
        scanner::ScanStatus status;
        ASSERT_TRUE(status.Read(reinterpret_cast<const uint8_t*>(reply->data()), reply->size()));
        EXPECT_TRUE(status.IsFailed());
        EXPECT_EQ(program->PagesWritten().size(), 2u) << "the device scanned both pages";
        EXPECT_FALSE(fs::exists(WorkFolder() + "img_0.jpg"));
        EXPECT_TRUE(fs::exists(WorkFolder() + "other.jpg"));
        EXPECT_TRUE(LoggedWith("1 pages of the scan removed from " + WorkFolder()));
    });
}

TEST_F(PipeDialogTest, GetScannerRepliesTheModelAndForcesTheChosenResolution) {
    RunDialog([&](HWND h) {
        ASSERT_EQ(dlg->m_nSelectedScanner.load(), 0);
        CVirtualChannel& vc = *dlg->GetChannel();

        ASSERT_TRUE(hl::ChooseItem(h, IDC_COMBO_DPI, 0));  // Automatic
        const WORD dpiBefore = vc.GetScanParameters().dpi;
        auto automatic = Session({{kGetScanner, true}, {kStatusFile, true}});
        ASSERT_EQ(automatic.size(), 2u);
        ASSERT_TRUE(automatic[0]);
        const auto model = vc.GetScannerModel().Bytes();
        EXPECT_EQ(*automatic[0], std::string(model.begin(), model.end()));
        EXPECT_FALSE(automatic[1]) << "the session ends with the capabilities";
        EXPECT_EQ(vc.GetScanParameters().dpi, dpiBefore);
        EXPECT_FALSE(LoggedWith("force dpi"));
        EXPECT_TRUE(Logged("name='scanner-0', vendor='Vendor', model='Model'"));

        const int item = DpiItemWithData(h, 3);
        ASSERT_GT(item, 0);
        ASSERT_TRUE(hl::ChooseItem(h, IDC_COMBO_DPI, item));
        ToolRun run = Twain({"getscanner"});
        ASSERT_EQ(run.code, twain::kExitOk) << run.err;
        EXPECT_NE(run.out.find("resolutions: 150 200 400 800 1200"), std::string::npos) << run.out;
        EXPECT_TRUE(Logged("force dpi to 800"));
        EXPECT_EQ(vc.GetScanParameters().dpi, 800);
    });
}

TEST_F(PipeDialogTest, ARequestDuringADialogScanIsServedAfterIt) {
    std::optional<std::string> reply;
    std::atomic<bool> replied{false};
    std::thread client;
    PipeClient pipe;
    onBox = [&](HWND box, UINT id) {
        if (id != IDD_PROGRESS_SCAN) return;
        // The dialog's scan holds the client, waiting in its poll.
        ASSERT_TRUE(ui::PumpUntil([&] { return clock.Polls() > 0; }, kWaitMs));
        WaitListening();
        client = std::thread([&] {
            if (pipe.Connect() && pipe.Send(kStatusFile)) reply = pipe.Receive();
            replied = true;
            ui::WakeMainThread();
        });
        ASSERT_TRUE(ui::PumpUntil([&] { return Logged("GetStatusFile asked"); }, kWaitMs));
        EXPECT_FALSE(replied.load()) << "served while the dialog's scan held the client";
        clock.Release();
        EXPECT_TRUE(ui::PumpUntil([&] { return hl::Control(box, IDOK).enabled; }, kWaitMs));
        hl::Click(box, IDOK);
    };
    RunDialog([&](HWND h) {
        clock.Hold();
        ASSERT_TRUE(hl::Click(h, IDC_BUTTON_SCAN));
        if (!ui::PumpUntil([&] { return replied.load(); }, kWaitMs)) pipe.Cancel();
    });
    if (client.joinable()) client.join();
    ASSERT_TRUE(reply);
    // The whole dialog scan is over: all pages processed, one page fetched.
    EXPECT_EQ(*reply, std::string("\x00\x01\x01", 3));
}

TEST_F(PipeDialogTest, TheScanButtonIsDoneWithItsOwnScanNotWithAPipeScanAfterIt) {
    // Once the box is closed the scan button has nothing left to wait for. Should it wait for the
    // pipe's scan, which the clock holds, this opens the clock so that the test ends and fails;
    // its limit only bounds that failure, a button that is done never meets it.
    std::mutex rescueLock;
    std::condition_variable rescueWake;
    bool finished = false;
    std::atomic<bool> rescued{false};
    std::thread rescue;
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(rescueLock);
            finished = true;
        }
        rescueWake.notify_all();
    };
    std::atomic<bool> replied{false};
    std::thread client;
    PipeClient pipe;
    onBox = [&](HWND box, UINT id) {
        if (id != IDD_PROGRESS_SCAN) return;
        ASSERT_TRUE(ui::PumpUntil([&] { return clock.Polls() > 0; }, kWaitMs));
        WaitListening();
        client = std::thread([&] {
            if (pipe.Connect() && pipe.Send(ScanRequest(scanner::ScanParameters{}))) pipe.Send(kGetStatus);
            pipe.Receive();
            replied = true;
            ui::WakeMainThread();
        });
        // The pipe's scan reads the dialog's choices, then waits for the client the dialog's
        // scan holds.
        ASSERT_TRUE(ui::PumpUntil([&] { return Count("AskScan") == 2; }, kWaitMs));
        // Only the dialog's scan goes on; the pipe's scan takes the client when it ends and is
        // held in its first poll, still running when the box is closed.
        clock.ReleaseFirstPoller();
        ASSERT_TRUE(ui::PumpUntil([&] { return hl::Control(box, IDOK).enabled; }, kWaitMs));
        ASSERT_TRUE(ui::PumpUntil([&] { return clock.OtherPolls() > 0; }, kWaitMs))
            << "the pipe's scan never took the client after the dialog's";
        rescue = std::thread([&] {
            std::unique_lock<std::mutex> lock(rescueLock);
            if (rescueWake.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) return;
            rescued = true;
            clock.Release();
        });
        hl::Click(box, IDOK);
    };
    RunDialog([&](HWND h) {
        clock.Hold();
        ASSERT_TRUE(hl::Click(h, IDC_BUTTON_SCAN));
        finish();
        EXPECT_FALSE(rescued.load()) << "the scan button waited for the pipe's scan";
        EXPECT_FALSE(replied.load()) << "the pipe's scan was over before the scan button was done";
        clock.Release();
        if (!ui::PumpUntil([&] { return replied.load(); }, kWaitMs)) pipe.Cancel();
    });
    finish();
    if (rescue.joinable()) rescue.join();
    if (client.joinable()) client.join();
}

TEST_F(PipeDialogTest, StopDuringAScanLetsTheScanAskTheDialogAndServesNothingAfter) {
    RunDialog([&](HWND) {
        WaitListening();
        PipeClient client;
        std::atomic<bool> done{false};
        bool ended = false;
        std::thread worker([&] {
            if (client.Connect() && client.Send(ScanRequest(scanner::ScanParameters{})) && client.Send(kGetStatus))
                ended = Ended(client);
            done = true;
        });
        // The main thread does not handle events until it stops the server: the scan's first step,
        // reading the dialog's choices, is left waiting for it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Logged("AskScan") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(Logged("AskScan"));
        dlg->StopPipeServer();
        EXPECT_TRUE(Logged("Scan status=1")) << ::testing::PrintToString(rec.Messages());
        EXPECT_FALSE(Logged("GetStatus asked"));
        ASSERT_TRUE(ui::PumpUntil([&] { return done.load(); }, kWaitMs));
        worker.join();
        EXPECT_TRUE(ended);
    });
}

// The scan reads the window's choices before it takes the client. A refresh's worker that gets
// the client first rebuilds the device's list with another scanner where the chosen one stood,
// while the window still shows the old list: the scan is refused, and the device never asked to
// scan with a choice the user never made.
TEST_F(PipeDialogTest, AScanWhoseListWasRebuiltAfterItsChoicesWereReadIsRefused) {
    const devsim::SimScanner other = simtest::Scanner("scanner-other", "Vendor", "Model");
    RunDialog([&](HWND) {
        WaitListening();
        CClientLock& lock = dlg->GetClientLock();
        lock.Lock();
        PipeClient client;
        std::atomic<bool> done{false};
        bool ended = false;
        std::thread worker([&] {
            if (client.Connect() && client.Send(ScanRequest(scanner::ScanParameters{})) && client.Send(kGetStatus))
                ended = Ended(client);
            done = true;
            ui::WakeMainThread();
        });
        // The main thread handles nothing until the scan asks it for the choices, then answers
        // that request alone.
        EXPECT_TRUE(WaitFor([&] { return Logged("AskScan") && hl::PendingCount() > 0; }));
        hl::PumpPending();
        program->SetScanners({other});
        EXPECT_EQ(dlg->GetChannel()->LoadScannerList(FakeHost::kEveryDriver), 1);
        lock.Unlock();
        if (!ui::PumpUntil([&] { return done.load(); }, kWaitMs)) client.Cancel();
        worker.join();
        EXPECT_TRUE(ended) << "the session ends with the refused scan";
    });
    EXPECT_TRUE(LoggedWith("Scan refused: the scanner list changed since 'Vendor Model' was chosen"));
    auto commands = program->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kScan), 0);
}

// A pipe scan whose pages no reply can point at removes them before it lets the client go:
// another scan that takes the client the moment it is free, and writes a page of the same name
// to the work folder, keeps its page.
TEST_F(PipeDialogTest, APipeScansCleanUpIsDoneBeforeAnotherScanCanTakeTheClient) {
    const std::string work = dir / std::string(120, 'w');  // too long a pattern for the status reply
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(work.c_str())));
    fs::create_directories(work);
    program->SetPagesProduced(2);
    RunDialog([&](HWND) {
        CClientLock& lock = dlg->GetClientLock();
        std::atomic<int> taken{0};
        // The first release once the scan was asked for is the pipe scan's own.
        lock.SetReleaseHookForTests([&] {
            if (!Logged("Scan asked") || taken.load() > 0 || !lock.TryLock()) return;
            ++taken;
            std::ofstream(work + "/img_0.jpg") << "the next scan's page";
            lock.Unlock();
        });
        ToolRun run = Twain({"scan", "--pages", "2"});
        lock.SetReleaseHookForTests(nullptr);
        EXPECT_EQ(run.code, twain::kExitNoResult) << run.err;
        EXPECT_EQ(taken.load(), 1);
    });
    EXPECT_EQ(program->PagesWritten().size(), 2u) << "the scan itself ran";
    EXPECT_TRUE(LoggedWith("2 pages of the scan removed from " + work + "/"));
    EXPECT_EQ(ReadAll(work + "/img_0.jpg"), "the next scan's page");
    EXPECT_FALSE(fs::exists(work + "/img_1.jpg"));
}

}  // namespace
