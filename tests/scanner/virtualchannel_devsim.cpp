// The scanner protocol client through the whole chain: the channel facade, the loopback channel
// library, the device simulator and its scanner program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devsim/bytes.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "vchannel/vclogger.h"

namespace fs = std::filesystem;
using devsim::Hostile;
using devsim::SimScanner;

namespace {

constexpr const char* kLogger = "net.havrel.Lumidex";

std::vector<SimScanner> Scanners(int n) {
    std::vector<SimScanner> v;
    for (int i = 0; i < n; ++i)
        v.push_back({"scanner-" + std::to_string(i), "Vendor" + std::to_string(i), "Model" + std::to_string(i)});
    return v;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string OpenName(const devsim::RecordedRequest& r) { return r.payload.substr(0, r.payload.find('\0')); }

mode_t Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Opens and closes of channels as the simulator saw them, each with the number of device requests
// handled before it.
class ChannelLog {
public:
    void Attach(devsim::Server& server, devsim::Device& device) {
        server.SetChannelObserver([this, &device](bool opened, const std::string&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.emplace_back(opened, device.Requests().size());
            m_changed.notify_all();
        });
    }
    // Waits until every channel opened so far was closed again (the close reaches the
    // simulator after the client returned).
    bool AllClosed() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] {
            size_t opens = std::count_if(m_events.begin(), m_events.end(), [](auto& e) { return e.first; });
            return opens * 2 == m_events.size();
        });
    }
    std::vector<std::pair<bool, size_t>> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<bool, size_t>> m_events;
};

class ScannerClient : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "device");
        fs::create_directories(dir / "logs");
        device = std::make_unique<devsim::Device>(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
        program = devsim::ScannerProgram::Attach(*device);
        server = std::make_unique<devsim::Server>(*device);
        channels.Attach(*server, *device);
        ASSERT_TRUE(server->Start(dir / "vc.sock"));
        setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((dir / "logs").c_str())));
        logger = CLogFactory::GetLogger(kLogger);
        logger->Modify(kLogger, LOGLEVEL_ALL, 0);
        recording = std::make_unique<ScopedRecording>(logger, rec);
        // The channel log is opened once a process, in the log folder of the client that opens it
        // first: an earlier test's client would have left it in that test's folder. Each test's
        // client opens it afresh in the test's own, where the test reads it.
        vclogger_close(KORVCHAN);
        vc = std::make_unique<CVirtualChannel>(kLogger, 50);
        ASSERT_TRUE(vc->IsApiStarted());
    }
    void TearDown() override {
        vc.reset();
        recording.reset();
        server->Stop();
    }

    bool Logged(const std::string& line) const {
        auto m = rec.Messages();
        return std::find(m.begin(), m.end(), line) != m.end();
    }
    std::vector<uint16_t> Commands() const {
        std::vector<uint16_t> out;
        for (const auto& r : device->Requests()) out.push_back(r.command);
        return out;
    }
    void LoadList(int n) {
        program->SetScanners(Scanners(n));
        ASSERT_EQ(vc->LoadScannerList(6), n);
    }
    // Runs a scan of `pages` pages to its end; the status names the pages with `pattern` (the
    // program's own when empty).
    scanner::ScanStatus FinishedScan(int pages, const std::string& pattern = "") {
        program->SetPagesProduced(pages);
        program->SetFilePattern(pattern);
        program->SetBusyPolls(0);
        scanner::ScanStatus status;
        EXPECT_TRUE(vc->Scan());
        EXPECT_TRUE(vc->GetStatus(status));
        return status;
    }
    std::vector<std::string> OpenedFiles() const {
        std::vector<std::string> names;
        for (const auto& r : device->Requests())
            if (r.command == devsim::cmd::FileOpen) names.push_back(OpenName(r));
        return names;
    }

    TempDir dir;
    RegistryDir registry;
    // The pages a fetch keeps go to the work folder, by default below the configuration folder:
    // the test's own, never that of whoever runs the suite.
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    ManualClock clock;
    ScopedClock useClock{&clock};
    std::unique_ptr<devsim::Device> device;
    std::shared_ptr<devsim::ScannerProgram> program;
    std::unique_ptr<devsim::Server> server;
    ChannelLog channels;
    RecordingAppender rec;
    CLogger* logger = nullptr;
    std::unique_ptr<ScopedRecording> recording;
    std::unique_ptr<CVirtualChannel> vc;
};

}  // namespace

TEST_F(ScannerClient, OneCommandIsOneChannelSessionInAFixedOrder) {
    ASSERT_TRUE(vc->CheckProtocol(0));
    ASSERT_TRUE(channels.AllClosed());
    using namespace devsim::cmd;
    EXPECT_EQ(Commands(), (std::vector<uint16_t>{GetClientVersion, PipeOpenWROnly, PipeWrite, PipeClose,
                                                 PipeOpenRDOnly, PipeRead, PipeClose}));
    // The channel opened before the first request and closed after the last.
    EXPECT_EQ(channels.Events(), (std::vector<std::pair<bool, size_t>>{{true, 0}, {false, 7}}));
    auto requests = device->Requests();
    EXPECT_EQ(OpenName(requests[1]), "\\\\.\\pipe\\LumidexReq");
    EXPECT_EQ(OpenName(requests[4]), "\\\\.\\pipe\\LumidexAns");
    EXPECT_EQ(program->Commands(), std::vector<std::string>{"PROTOCOL    "});
    EXPECT_EQ(program->Requests()[0].bytes.size(), 12u);
    EXPECT_EQ(clock.Sleeps(), std::vector<DWORD>{100});  // the Windows pause
    EXPECT_TRUE(Logged("Client type = Windows"));
    EXPECT_TRUE(Logged("Send command : PROTOCOL"));
    EXPECT_EQ(device->OpenHandles(), 0u);

    // The session's channel log sits in the log folder, named after the computer and session.
    bool found = false;
    for (const auto& e : fs::directory_iterator(dir / "logs"))
        found = found || e.path().filename().string().rfind("LumidexVChan-", 0) == 0;
    EXPECT_TRUE(found);
}

TEST_F(ScannerClient, LinuxClientUsesItsPipesWithoutPauseOrLaunch) {
    device->SetClientType(81);
    EXPECT_EQ(vc->GetClientType(), 81);
    ASSERT_TRUE(vc->CheckProtocol(0));
    auto requests = device->Requests();
    EXPECT_EQ(OpenName(requests[2]), "%HOME%/dscan/work/pipereq");
    EXPECT_EQ(OpenName(requests[5]), "%HOME%/dscan/work/pipeans");
    EXPECT_TRUE(clock.Sleeps().empty());

    // A silent Linux program is not launched: its empty answer reads as version 0.
    program->SetRunning(false);
    EXPECT_FALSE(vc->CheckProtocol(0));
    EXPECT_TRUE(device->Executions().empty());
    EXPECT_TRUE(Logged("Version client protocol (0) not supported. Protocol : 3"));
}

TEST_F(ScannerClient, AnswersOfEmptyChunksThatNeverEndGiveUpAfterTheReplyTimeOut) {
    // A status with nothing queued, and a Linux device whose scanner program does not run, both
    // seen answering with empty chunks that never carry the end flag.
    SteppingClock stepping(250);
    ScopedClock useStepping{&stepping};
    device->AddFault({devsim::cmd::PipeRead, 0, -1, devsim::FaultKind::EmptyChunk, "", 1});
    auto reads = [&] {
        size_t n = 0;
        for (uint16_t c : Commands()) n += c == devsim::cmd::PipeRead;
        return n;
    };
    scanner::ScanStatus status{};
    EXPECT_FALSE(vc->GetStatus(status));
    EXPECT_TRUE(Logged("No answer received for 5 seconds"));
    EXPECT_GE(reads(), 2u);
    EXPECT_LE(reads(), 25u);  // five seconds at a quarter of a second per look at the clock

    device->ClearRequests();
    device->SetClientType(81);
    EXPECT_FALSE(vc->CheckProtocol(0));
    EXPECT_LE(reads(), 25u);
    EXPECT_TRUE(device->Executions().empty());
    EXPECT_TRUE(channels.AllClosed());
    EXPECT_EQ(device->OpenHandles(), 0u);
}

TEST_F(ScannerClient, ProtocolVersionTwoIsRefused) {
    program->SetProtocolVersion(2);
    EXPECT_FALSE(vc->CheckProtocol(0));
    EXPECT_TRUE(Logged("Version client protocol (2) not supported. Protocol : 3"));
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_TRUE(channels.AllClosed());
}

TEST_F(ScannerClient, SilentWindowsClientIsLaunchedOnce) {
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutExec(0));
    program->SetRunning(false);
    program->SetStartupRequests(100);  // it never comes up in time
    EXPECT_FALSE(vc->CheckProtocol(0));
    auto execs = device->Executions();
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].command, devsim::cmd::FileExecuteEx);
    EXPECT_EQ(execs[0].program, "C:\\Program Files\\Havrel\\Lumidex Client\\32-bit\\LumidexClient.exe");
    EXPECT_EQ(execs[0].arguments, "-ch");
    EXPECT_EQ(execs[0].directory, "C:\\Program Files\\Havrel\\Lumidex Client");
    EXPECT_EQ(execs[0].number1, "0");
    EXPECT_EQ(execs[0].number2, "1");
    EXPECT_EQ(clock.Sleeps(), std::vector<DWORD>{1000});
    EXPECT_TRUE(Logged("Launch LumidexClient"));
    EXPECT_TRUE(channels.AllClosed());
}

TEST_F(ScannerClient, LaunchedProgramIsAskedAgainEverySecond) {
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutExec(5));
    program->SetRunning(false);
    program->SetStartupRequests(2);
    EXPECT_TRUE(vc->CheckProtocol(0));
    EXPECT_EQ(device->Executions().size(), 1u);
    EXPECT_EQ(program->Commands().size(), 4u);
    EXPECT_EQ(clock.Sleeps(), (std::vector<DWORD>{1000, 1000, 1000, 100}));
}

// A pause of days before each command would leave the list unloaded and every scan refused: a
// pause above its bound is the bound, said once in the log and not at every command. A pause
// stored as a text is not read as its bytes: the default one is made. (The settings' own tests
// hold the bounds and the types: SettingsLog.WaitsAreHeldToTheirBounds and
// SettingsLog.NumbersStoredWithAnotherTypeCountAsMissing.)
TEST_F(ScannerClient, TheWindowsPauseIsHeldToItsBound) {
    struct Case {
        const char* stored;
        DWORD pause;
    };
    const Case cases[] = {{"dword:ffffffff", 5000}, {"\"10\"", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ForgetSettingWarnings();
        const std::string key = "[HKEY_CURRENT_USER\\Software\\Havrel\\Lumidex\\LumidexUSR]";
        registry.WriteHive("HKEY_CURRENT_USER", "REGEDIT4\n\n" + key + "\n\"WaitCommand\"=" + c.stored + "\n");
        rec.Clear();
        const size_t before = clock.Sleeps().size();
        ASSERT_TRUE(vc->CheckProtocol(0));
        ASSERT_TRUE(vc->CheckProtocol(0));
        const std::vector<DWORD> sleeps = clock.Sleeps();
        EXPECT_EQ(std::vector<DWORD>(sleeps.begin() + static_cast<std::ptrdiff_t>(before), sleeps.end()),
                  (std::vector<DWORD>{c.pause, c.pause}));
        auto m = rec.Messages();
        auto warning = [](const std::string& l) { return l.rfind("Setting WaitCommand ", 0) == 0; };
        EXPECT_EQ(std::count_if(m.begin(), m.end(), warning), 1);
    }
    ForgetSettingWarnings();
}

TEST_F(ScannerClient, InstallDirIsTakenByItsSizeAndBounded) {
    struct Case {
        std::string value;
        bool launched;
        std::string directory;
    } cases[] = {
        {"D:\\Client", true, "D:\\Client"},  // no terminator in the value
        {std::string("D:\\Client\0junk", 14), true, "D:\\Client"},
        {std::string(259, 'd'), true, std::string(259, 'd')},
        {std::string(260, 'd'), false, ""},
        {std::string(5000, 'd') + '\0', false, ""},
    };
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutExec(0));
    program->SetRunning(false);
    program->SetStartupRequests(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.size());
        device->SetRegistryValue(devsim::kLocalMachineRoot, devsim::kClientProgramKey, "InstallDir", c.value);
        size_t before = device->Executions().size();
        EXPECT_FALSE(vc->CheckProtocol(0));
        auto execs = device->Executions();
        ASSERT_EQ(execs.size(), before + (c.launched ? 1 : 0));
        if (c.launched) {
            EXPECT_EQ(execs.back().directory, c.directory);
            EXPECT_EQ(execs.back().program, c.directory + "\\32-bit\\LumidexClient.exe");
        }
    }
    EXPECT_TRUE(channels.AllClosed());
}

TEST_F(ScannerClient, ListOfFiveInThreeExchangesAndCountLimit) {
    program->SetAnswerChunk(50);  // every answer in several chunks
    LoadList(5);
    std::vector<int> firsts;
    for (const auto& r : program->Requests()) {
        EXPECT_EQ(r.bytes.size(), 15u);
        firsts.push_back(static_cast<uint8_t>(r.bytes[12]));
        EXPECT_EQ(r.bytes[13], 2);
        EXPECT_EQ(r.bytes[14], 6);
    }
    EXPECT_EQ(firsts, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(vc->GetScannerCount(), 5);
    for (int i = 0; i < 5; ++i) {
        scanner::ScannerEntry e;
        ASSERT_TRUE(vc->GetScannerEntry(i, e));
        EXPECT_EQ(e.DisplayName(), "Vendor" + std::to_string(i) + " Model" + std::to_string(i));
    }

    for (uint32_t reported : {11u, 0xFFFFFFFFu}) {
        program->SetReportedCount(reported);
        EXPECT_EQ(vc->LoadScannerList(6), 0);
        EXPECT_EQ(vc->GetScannerCount(), 0);
        EXPECT_TRUE(Logged("Error to read scanner"));
    }
    // Asking for an entry of the empty list fails and yields an empty entry.
    scanner::ScannerEntry e;
    scanner::SetTextField(e.name, sizeof e.name, "stale");
    EXPECT_FALSE(vc->GetScannerEntry(0, e));
    EXPECT_EQ(e.name[0], '\0');
    EXPECT_TRUE(Logged("Error num (0) Scanner max : 0"));
}

TEST_F(ScannerClient, ListAskingForMoreRecordsThanTheAnswerHolds) {
    program->SetScanners(Scanners(10));
    // Six records need 1164 bytes: the answer is refused whole.
    EXPECT_EQ(vc->GetModels(0, 6, 6), -1);
    EXPECT_TRUE(Logged("Answer too long : more than 1012 bytes"));
    // Five fit exactly below the buffer's end.
    EXPECT_EQ(vc->GetModels(0, 5, 6), 10);
    scanner::ScannerEntry e;
    vc->LoadScannerList(6);
    ASSERT_TRUE(vc->GetScannerEntry(9, e));
    EXPECT_STREQ(e.name, "scanner-9");
}

TEST_F(ScannerClient, GetScannerTakesTheModelAndClearsChoicesOnFailure) {
    auto scanners = Scanners(3);
    scanners[2].contrastMin = -40;
    scanners[2].contrastMax = 60;
    program->SetScanners(scanners);
    ASSERT_EQ(vc->LoadScannerList(6), 3);
    ASSERT_TRUE(vc->GetScanner(2));
    scanner::ScannerModel m = vc->GetScannerModel();
    EXPECT_STREQ(m.name, "scanner-2");
    EXPECT_EQ(m.contrast_min, -40);
    EXPECT_EQ(m.contrast_max, 60);
    EXPECT_EQ(m.dpi_count, 5);
    EXPECT_EQ(m.dpi[3], 300);
    EXPECT_EQ(m.source_flags, 3);
    EXPECT_EQ(m.reserved_518[0], 0xA1);
    EXPECT_TRUE(Logged("dpi(3):[300]"));
    EXPECT_TRUE(Logged("Answer of GETSCANNER received"));
    EXPECT_EQ(program->Requests().back().bytes.size(), 76u);

    // The device no longer knows it: name and resolutions stay, the choices go.
    program->SetScanners(Scanners(1));
    EXPECT_FALSE(vc->GetScanner(2));
    m = vc->GetScannerModel();
    EXPECT_STREQ(m.name, "scanner-2");
    EXPECT_EQ(m.dpi[3], 300);
    EXPECT_EQ(m.dpi_count, 0);
    EXPECT_EQ(m.source_flags, 0);
    EXPECT_TRUE(Logged("No scanner found"));

    // Indexes outside the list are refused without a request.
    size_t before = program->Requests().size();
    EXPECT_FALSE(vc->GetScanner(-1));
    EXPECT_FALSE(vc->GetScanner(3));
    EXPECT_EQ(program->Requests().size(), before);
    EXPECT_TRUE(Logged("num scanner <0"));
}

TEST_F(ScannerClient, HostileModelsAreContained) {
    LoadList(2);
    program->SetHostile(Hostile::DpiCountOver16);
    ASSERT_TRUE(vc->GetScanner(1));
    EXPECT_EQ(vc->GetScannerModel().dpi_count, 16);

    program->SetHostile(Hostile::UnterminatedText);
    LoadList(2);
    scanner::ScannerEntry e;
    ASSERT_TRUE(vc->GetScannerEntry(1, e));
    EXPECT_EQ(std::string(e.name).size(), 63u);
    ASSERT_TRUE(vc->GetScanner(1));  // found by its 63 characters
    scanner::ScannerModel m = vc->GetScannerModel();
    EXPECT_EQ(std::string(m.driver).size(), 255u);
    EXPECT_EQ(std::string(m.type).size(), 63u);
}

TEST_F(ScannerClient, OversizeAnswersFailEveryCommand) {
    LoadList(2);
    program->SetHostile(Hostile::OversizeAnswer);
    program->SetAnswerChunk(400);
    scanner::ScanStatus status;
    EXPECT_FALSE(vc->CheckProtocol(0));
    EXPECT_EQ(vc->GetModels(0, 2, 6), -1);
    EXPECT_FALSE(vc->GetScanner(0));
    EXPECT_FALSE(vc->GetStatus(status));
    EXPECT_FALSE(vc->GetLogFile((dir / "client.log").c_str()));
    EXPECT_TRUE(Logged("Answer too long : more than 1012 bytes"));
    EXPECT_TRUE(channels.AllClosed());
    EXPECT_EQ(device->OpenHandles(), 0u);
}

// The answer buffer starts as zeros: an answer that ends after its header must not read as a
// record of zeros (a finished scan without pages, a model without resolutions, blank scanners).
TEST_F(ScannerClient, AnswersCutAfterTheirHeaderFailTheirCommand) {
    LoadList(2);
    program->SetHostile(Hostile::CutAnswer);
    EXPECT_TRUE(vc->CheckProtocol(0));  // the version stands in the header
    EXPECT_EQ(vc->GetModels(0, 2, 6), -1);
    EXPECT_TRUE(Logged("Answer of GETLISTSCAN too short : 12 bytes, 396 expected"));
    EXPECT_FALSE(vc->GetScanner(0));
    EXPECT_TRUE(Logged("Answer of GETSCANNER too short : 12 bytes, 594 expected"));
    EXPECT_EQ(vc->GetScannerModel().dpi_count, 0);
    ASSERT_TRUE(vc->Scan());
    scanner::ScanStatus status;
    EXPECT_FALSE(vc->GetStatus(status));
    EXPECT_TRUE(Logged("Answer of GETSTATUS too short : 12 bytes, 143 expected"));
    EXPECT_TRUE(channels.AllClosed());
}

TEST_F(ScannerClient, ScanSendsTheParametersAndStatusPollsToTheEnd) {
    LoadList(1);
    vc->SetName("scanner-0");
    vc->SetDPI(150);
    vc->SetSource(scanner::kSourceFlatbed);
    vc->SetMode(scanner::kModeGray);
    vc->SetType(0);
    vc->SetTLPos(10, 20);
    vc->SetExtentPos(120, 90);
    vc->SetPageSize(3);
    vc->SetBrightness(-100);
    vc->SetContrast(25);
    vc->SetJPegQuality(80);
    program->SetBusyPolls(2);
    device->ClearRequests();
    ASSERT_TRUE(vc->Scan());
    EXPECT_TRUE(Logged("end of send SCAN"));

    std::vector<size_t> writes;
    for (const auto& r : device->Requests())
        if (r.command == devsim::cmd::PipeWrite) writes.push_back(r.payload.size() - devsim::kDatasSize);
    EXPECT_EQ(writes, (std::vector<size_t>{1500, 548}));
    auto commands = Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), devsim::cmd::PipeRead), 0);

    auto scan = program->LastScan();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->requestSize, 2048u);
    EXPECT_EQ(scan->name, "scanner-0");
    EXPECT_EQ(scan->dpi, 150);
    EXPECT_EQ(scan->pagesRequested, 1);
    EXPECT_EQ(scan->source, 2);
    EXPECT_EQ(scan->mode, 1);
    EXPECT_EQ(scan->type, 2);
    EXPECT_EQ(scan->xPos, 10);
    EXPECT_EQ(scan->yPos, 20);
    EXPECT_EQ(scan->xExtent, 120);
    EXPECT_EQ(scan->yExtent, 90);
    EXPECT_EQ(scan->pageSize, 3);
    EXPECT_EQ(scan->brightness, -100);
    EXPECT_EQ(scan->contrast, 25);
    EXPECT_EQ(scan->compression, 80);
    EXPECT_EQ(scan->spare, 8);
    EXPECT_EQ(program->Requests().back().bytes.substr(98), std::string(2048 - 98, '\0'));

    scanner::ScanStatus status;
    int polls = 0;
    do {
        ASSERT_TRUE(vc->GetStatus(status));
        ++polls;
    } while (status.IsBusy() && polls < 10);
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(status.IsFinished());
    EXPECT_EQ(status.nb_page, 1);
    EXPECT_STREQ(status.filename, "C:\\Scan\\img_%d.jpg");
    EXPECT_TRUE(Logged("Answer of GETSTATUS received"));
    std::string page = ReadAll(dir / "device/Scan/img_0.jpg");
    ASSERT_GT(page.size(), 2u);
    EXPECT_EQ(page.substr(0, 2), "\xFF\xD8");
}

TEST_F(ScannerClient, StatusFailuresAndHostileStatus) {
    LoadList(1);
    ASSERT_TRUE(vc->Scan());
    // A request that could not be written has no answer to read.
    devsim::FaultRule nack;
    nack.command = devsim::cmd::PipeWrite;
    nack.text = "Pipe broken\r\n";
    device->AddFault(nack);
    device->ClearRequests();
    scanner::ScanStatus status;
    status.status = 0;
    EXPECT_FALSE(vc->GetStatus(status));
    auto commands = Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), devsim::cmd::PipeOpenRDOnly), 0);
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(channels.AllClosed());

    // An empty answer still reads as busy.
    program->SetRunning(false);
    ASSERT_TRUE(vc->GetStatus(status));
    EXPECT_TRUE(status.IsBusy());
    program->SetRunning(true);

    // Device texts are cut to the field: a pattern is never read past its 128 bytes.
    for (std::string pattern : {"%s", "%n", "..\\x"}) {
        program->SetFilePattern(pattern);
        program->SetBusyPolls(0);
        ASSERT_TRUE(vc->Scan());
        ASSERT_TRUE(vc->GetStatus(status));
        EXPECT_EQ(std::string(status.filename), pattern);
    }
    program->SetHostile(Hostile::UnterminatedText);
    ASSERT_TRUE(vc->Scan());
    ASSERT_TRUE(vc->GetStatus(status));
    EXPECT_EQ(std::string(status.filename).size(), 127u);
}

TEST_F(ScannerClient, RefreshWaitsForACompleteAnswer) {
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutRefresh(2));  // four reads
    program->SetRefreshEmptyChunks(3);
    EXPECT_TRUE(vc->RefreshList(4));
    EXPECT_EQ(program->Requests().back().bytes, "REFRESHLIST 4");
    EXPECT_EQ(clock.Sleeps(), (std::vector<DWORD>{500, 500, 500, 100}));
    EXPECT_TRUE(Logged("Answer of REFRESHLIST received"));
    EXPECT_EQ(vc->GetReplyTimeout(), 5u);

    program->SetRefreshEmptyChunks(4);
    EXPECT_FALSE(vc->RefreshList(4));
    EXPECT_TRUE(Logged("Refresh timeout"));
    EXPECT_EQ(vc->GetReplyTimeout(), 5u);
    EXPECT_TRUE(channels.AllClosed());
}

TEST_F(ScannerClient, LogFileIsCopied) {
    program->SetLogFile("C:\\Logs\\client.log", "first\r\nsecond\r\n");
    std::string local = dir / "client.log";
    ASSERT_TRUE(vc->GetLogFile(local.c_str()));
    EXPECT_EQ(ReadAll(local), "first\r\nsecond\r\n");

    device->SetClientType(7);  // unknown clients are not asked
    size_t before = program->Requests().size();
    EXPECT_FALSE(vc->GetLogFile(local.c_str()));
    EXPECT_EQ(program->Requests().size(), before);
    EXPECT_TRUE(Logged("Client type unknown"));
}

TEST_F(ScannerClient, VersionQueryFailure) {
    LoadList(2);
    devsim::FaultRule nack;
    nack.command = devsim::cmd::GetClientVersion;
    nack.count = -1;
    nack.text = "No version\r\n";
    device->AddFault(nack);
    EXPECT_EQ(vc->GetClientType(), 0);
    EXPECT_FALSE(vc->CheckProtocol(0));
    EXPECT_TRUE(Logged("Error to get client version"));
    EXPECT_FALSE(vc->GetScanner(0));
    EXPECT_TRUE(Logged("Error to get Client Type"));
    EXPECT_EQ(vc->GetScannerModel().dpi_count, 0);
    // The list goes on as an unknown client: Windows pipes, no pause.
    size_t sleeps = clock.Sleeps().size();
    device->ClearRequests();
    EXPECT_EQ(vc->LoadScannerList(6), 2);
    EXPECT_EQ(clock.Sleeps().size(), sleeps);
    EXPECT_EQ(OpenName(device->Requests()[1]), "\\\\.\\pipe\\LumidexReq");
    EXPECT_TRUE(channels.AllClosed());
}

// The status pattern C:\Scan\img_%d.jpg with page 1: the device is asked for C:\Scan\img_1.jpg, which
// lands as img_1.jpg in the work folder, made owner-only down from the first folder created.
TEST_F(ScannerClient, PageIntoTheWorkFolderIsOwnerOnly) {
    scanner::ScanStatus status = FinishedScan(2);
    ASSERT_STREQ(status.filename, "C:\\Scan\\img_%d.jpg");
    device->ClearRequests();
    ASSERT_TRUE(vc->GetPage(status.filename, 1, nullptr));
    std::string work = dir / "config/Havrel/LumidexUSR/WorkDir";
    std::string local = work + "/img_1.jpg";
    EXPECT_EQ(OpenedFiles(), std::vector<std::string>{"C:\\Scan\\img_1.jpg"});
    std::string page = ReadAll(dir / "device/Scan/img_1.jpg");
    ASSERT_GT(page.size(), 2u);
    EXPECT_EQ(ReadAll(local), page);
    EXPECT_EQ(Mode(local), 0600u);
    for (const char* folder : {"config", "config/Havrel", "config/Havrel/LumidexUSR", "config/Havrel/LumidexUSR/WorkDir"})
        EXPECT_EQ(Mode(dir / folder), 0700u) << folder;
    EXPECT_TRUE(Logged("GetPage C:\\Scan\\img_%d.jpg 1"));
    EXPECT_TRUE(Logged("Send command : GetFileEx C:\\Scan\\img_1.jpg (" + local + ")"));
    EXPECT_TRUE(Logged("File received"));
    EXPECT_TRUE(channels.AllClosed());
    EXPECT_EQ(device->OpenHandles(), 0u);

    // The work folder takes the page again: it holds working copies only.
    ASSERT_TRUE(vc->GetPage(status.filename, 1, nullptr));
    EXPECT_FALSE(fs::exists(work + "/img_1 (2).jpg"));
}

// A folder of its own for one scan's pages: a new one each time below the work folder, owner-only,
// and its pages get the program's names and the work folder's rights, whatever a folder of the
// same name as another scan's pages holds.
TEST_F(ScannerClient, PagesIntoAFolderOfTheirOwnAreOwnerOnlyAndNamedByTheProgram) {
    scanner::ScanStatus status = FinishedScan(2);
    const std::string work = dir / "config/Havrel/LumidexUSR/WorkDir";
    COpenedFolder firstWork, secondWork, first, second;
    ASSERT_TRUE(vc->MakePageFolder("mail-", firstWork, first));
    ASSERT_TRUE(vc->MakePageFolder("mail-", secondWork, second));
    EXPECT_NE(first.Path(), second.Path());
    for (const COpenedFolder* folder : {&first, &second}) {
        ASSERT_EQ(folder->Path().rfind(work + "/mail-", 0), 0u) << folder->Path();
        EXPECT_EQ(folder->Path().size(), work.size() + std::string("/mail-XXXXXX").size()) << folder->Path();
        EXPECT_EQ(Mode(folder->Path()), 0700u) << folder->Path();
    }
    EXPECT_EQ(firstWork.Path(), work);
    EXPECT_EQ(Mode(work), 0700u);

    using Kind = CVirtualChannel::PageFolderKind;
    ASSERT_TRUE(vc->GetPage(status.filename, 1, first, Kind::Own));
    ASSERT_TRUE(vc->GetPage(status.filename, 1, nullptr));
    const std::string page = ReadAll(dir / "device/Scan/img_1.jpg");
    EXPECT_EQ(ReadAll(first.PathOf("img_1.jpg")), page);
    EXPECT_EQ(Mode(first.PathOf("img_1.jpg")), 0600u);
    EXPECT_TRUE(Logged("Send command : GetFileEx C:\\Scan\\img_1.jpg (" + first.PathOf("img_1.jpg") + ")"));
    EXPECT_EQ(std::distance(fs::directory_iterator(first.Path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(second.Path()));
    EXPECT_TRUE(channels.AllClosed());

    // The device's name for a page reaches neither the folder nor the mail: quotes and commas
    // would mean more to the composer command than a name.
    const std::string evil = "C:\\Scan\\%d',to='evil@attacker.example',attachment='x";
    status = FinishedScan(2, evil);
    ASSERT_EQ(std::string(status.filename), evil);
    ASSERT_TRUE(vc->GetPage(status.filename, 1, second, Kind::Own));
    EXPECT_EQ(ReadAll(second.PathOf("img_1")), ReadAll(dir / "device/Scan/1',to='evil@attacker.example',attachment='x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(second.Path()), fs::directory_iterator()), 1);
    // The data source and a saving scan still get the device's names.
    ASSERT_TRUE(vc->GetPage(status.filename, 1, nullptr));
    EXPECT_TRUE(fs::exists(work + "/1',to='evil@attacker.example',attachment='x"));

    // A folder that cannot be made below the work folder is a failure, not a folder elsewhere.
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString((dir / "blocker/work").c_str())));
    dir.Write("blocker", "a file where the work folder should be");
    ScopedEnv blocked("XDG_CONFIG_HOME", dir / "blocker");
    ScopedEnv blockedAppData("APPDATA", dir / "blocker");
    COpenedFolder noWork, none;
    EXPECT_FALSE(vc->MakePageFolder("mail-", noWork, none));
    EXPECT_FALSE(none.IsOpen());
}

// The page fetch reaches its folder once, holds it, and writes every page through it: a level of
// the work folder, or the folder made for a mail's pages, swapped since for a link to a folder of
// the user's or for another folder changes nothing. The pages land in the folder held, and nothing
// is made where the path now leads.
TEST_F(ScannerClient, PagesGoIntoTheFolderHeldWhateverItsPathLeadsToSince) {
    const scanner::ScanStatus status = FinishedScan(2);
    const std::string page = ReadAll(dir / "device/Scan/img_1.jpg");
    // Where the links lead: a folder of the user's with a WorkDir in it, where the path of the
    // work folder, or of the mail's folder, would then lead.
    const std::string target = dir / "victim/WorkDir";
    fs::create_directories(target);
    using Kind = CVirtualChannel::PageFolderKind;
    const struct {
        const char* what;
        bool mail;  // the mail's own folder swapped, else a level of the work folder
        bool link;  // a link in its place, else another folder
    } cases[] = {
        {"a work folder level swapped for a link", false, true},
        {"a work folder level swapped for another folder", false, false},
        {"the mail's folder swapped for a link", true, true},
        {"the mail's folder swapped for another folder", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "config");
        COpenedFolder work, mail;
        if (c.mail) ASSERT_TRUE(vc->MakePageFolder("mail-", work, mail));
        else ASSERT_TRUE(vc->OpenWorkFolder(work));
        COpenedFolder& held = c.mail ? mail : work;
        // The work folder's level "LumidexUSR", or the mail's folder itself, moves away.
        const std::string swapped = c.mail ? mail.Path() : dir / "config/Havrel/LumidexUSR";
        const std::string moved = swapped + "-moved";
        fs::rename(swapped, moved);
        if (c.link) fs::create_directory_symlink(c.mail ? target : dir / "victim", swapped);
        else fs::create_directory(swapped);
        ASSERT_TRUE(vc->GetPage(status.filename, 1, held, c.mail ? Kind::Own : Kind::Work));
        const std::string landed = moved + (c.mail ? "" : "/WorkDir") + "/img_1.jpg";
        EXPECT_EQ(ReadAll(landed), page);
        EXPECT_TRUE(fs::is_empty(target));
        if (!c.link) {
            EXPECT_TRUE(fs::is_empty(swapped));
        }
        fs::remove(swapped);
        EXPECT_TRUE(channels.AllClosed());
    }
}

// A work folder setting that is empty or relative once expanded names no folder of its own: the
// page goes to the default work folder, with a WARN line, never to the root or the working folder
// (the settings that give way are FolderSettings.AWorkFolderThatIsNoFullFolderGivesWayToTheDefault's).
// Without a default work folder the page is refused.
TEST_F(ScannerClient, AWorkFolderSettingThatIsNoFullFolderGivesWayToTheDefault) {
    scanner::ScanStatus status = FinishedScan(2);
    const std::string work = dir / "config/Havrel/LumidexUSR/WorkDir";
    fs::create_directories(dir / "cwd");
    ScopedWorkingFolder inFolder(dir / "cwd");
    const auto loggedWith = [&](const std::string& part) {
        for (const std::string& m : rec.Messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir("rel"));
    ASSERT_TRUE(vc->GetPage(status.filename, 1, nullptr));
    EXPECT_TRUE(fs::exists(work + "/img_1.jpg"));
    EXPECT_TRUE(loggedWith("WorkDir 'rel' not used"));
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
    EXPECT_FALSE(fs::exists("/img_1.jpg"));
    ScopedEnv noConfig("XDG_CONFIG_HOME", "/" + std::string(PATH_MAX, 'c'));
    ScopedEnv noAppData("APPDATA", "/" + std::string(PATH_MAX, 'c'));
    device->ClearRequests();
    EXPECT_FALSE(vc->GetPage(status.filename, 1, nullptr));
    EXPECT_TRUE(loggedWith("Error at create_directory : No WorkDir folder"));
    EXPECT_TRUE(OpenedFiles().empty());
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
}

// Pages are files of the program's own: a link or another user's file (nobody's) at a page's name
// in the work folder is left byte for byte, and the page fails. A work folder another user could
// change (nobody's, 0777, in a shared TEMP), or one every user may write (the sticky TEMP itself,
// where anyone may take the pages' names first), is not used: the pages go to the default work
// folder, and the WARN line says so once, not at every page.
TEST_F(ScannerClient, PagesNeverGoThroughALinkNorIntoAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave files owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the files";
    scanner::ScanStatus status = FinishedScan(2);
    const std::string work = dir / "config/Havrel/LumidexUSR/WorkDir";
    dir.Write("victim", "victim bytes");
    auto plant = [&](const std::string& folder) {
        ASSERT_EQ(symlink((dir / "victim").c_str(), (folder + "/img_0.jpg").c_str()), 0);
        std::ofstream(folder + "/img_1.jpg") << "nobody's page";
        ASSERT_EQ(chown((folder + "/img_1.jpg").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    };
    auto untouched = [&](const std::string& folder) {
        EXPECT_EQ(ReadAll(dir / "victim"), "victim bytes");
        EXPECT_TRUE(fs::is_symlink(folder + "/img_0.jpg"));
        EXPECT_EQ(ReadAll(folder + "/img_1.jpg"), "nobody's page");
        struct stat st {};
        EXPECT_EQ(::stat((folder + "/img_1.jpg").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
    };
    fs::create_directories(work);
    plant(work);
    EXPECT_FALSE(vc->GetPage(status.filename, 0, nullptr));
    EXPECT_FALSE(vc->GetPage(status.filename, 1, nullptr));
    untouched(work);
    EXPECT_TRUE(Logged("Unable to create local file '" + work +
                       "/img_0.jpg' (The create operation stopped after reaching a symbolic link. (681/000002A9h))"));
    EXPECT_TRUE(Logged("Unable to create local file '" + work + "/img_1.jpg' (Access is denied. (5/00000005h))"));

    const std::string temp = dir / "tmp", shared = dir / "tmp/s";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(chown(shared.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ScopedEnv tempVar("TEMP", temp);
    for (const auto& [stored, folder] : {std::pair<std::string, std::string>{"%TEMP%\\s", shared}, {"%TEMP%", temp}}) {
        SCOPED_TRACE(stored);
        plant(folder);
        fs::remove_all(work);
        ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(stored.c_str())));
        const size_t before = rec.Messages().size();
        ASSERT_TRUE(vc->GetPage(status.filename, 0, nullptr));
        ASSERT_TRUE(vc->GetPage(status.filename, 1, nullptr));
        untouched(folder);
        EXPECT_EQ(ReadAll(work + "/img_0.jpg"), ReadAll(dir / "device/Scan/img_0.jpg"));
        EXPECT_EQ(ReadAll(work + "/img_1.jpg"), ReadAll(dir / "device/Scan/img_1.jpg"));
        const auto messages = rec.Messages();
        const std::string warning = "WorkDir '" + stored + "' not used (another user could change it: '";
        const auto warned = std::count_if(messages.begin() + static_cast<long>(before), messages.end(),
                                          [&](const std::string& m) { return m.find(warning) != std::string::npos; });
        EXPECT_EQ(warned, 1);
    }
}

TEST_F(ScannerClient, SavingScanNeverReplacesAFile) {
    scanner::ScanStatus status = FinishedScan(2);
    std::string save = dir / "My Scans";
    std::string page = ReadAll(dir / "device/Scan/img_1.jpg");
    ASSERT_TRUE(vc->GetPage(status.filename, 1, save.c_str()));
    EXPECT_TRUE(Logged("Send command : GetFile C:\\Scan\\img_1.jpg (" + save + "/img_1.jpg)"));
    EXPECT_EQ(ReadAll(save + "/img_1.jpg"), page);

    dir.Write("My Scans/img_1.jpg", "the user's own file");
    ASSERT_TRUE(vc->GetPage(status.filename, 1, (save + "\\").c_str()));
    EXPECT_EQ(ReadAll(save + "/img_1.jpg"), "the user's own file");
    EXPECT_EQ(ReadAll(save + "/img_1 (2).jpg"), page);
    EXPECT_TRUE(Logged("File " + save + "/img_1.jpg exists, page saved as " + save + "/img_1 (2).jpg"));
    ASSERT_TRUE(vc->GetPage(status.filename, 1, save.c_str()));
    EXPECT_EQ(ReadAll(save + "/img_1 (3).jpg"), page);

    // A page the device does not have leaves no file behind.
    EXPECT_FALSE(vc->GetPage(status.filename, 7, save.c_str()));
    EXPECT_FALSE(fs::exists(save + "/img_7.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(save), fs::directory_iterator()), 3);
    EXPECT_TRUE(channels.AllClosed());
}

// Patterns the device may send that are not one page-number conversion in a file name are
// refused before anything is asked or written.
TEST_F(ScannerClient, HostilePatternsWriteNothing) {
    fs::create_directories(dir / "target");
    std::string save = dir / "target/save";
    struct Case {
        std::string pattern;
        std::string logged;
    } cases[] = {
        {"%s", "Invalid page pattern : %s"},
        {"%n", "Invalid page pattern : %n"},
        {"%d%d", "Invalid page pattern : %d%d"},
        {"%s%s%s%s%s%n", "Invalid page pattern : %s%s%s%s%s%n"},
        {"..\\x%d", "Invalid page pattern : ..\\x%d"},
        {"C:\\Scan\\..\\..\\x%d", "Invalid page pattern : C:\\Scan\\..\\..\\x%d"},
        {"C:\\a\\", "Invalid page pattern : C:\\a\\"},
        {"C:\\Scan%d\\img.jpg", "Invalid page pattern : C:\\Scan%d\\img.jpg"},
        {"C:\\Scan\\x%d:y", "Invalid page file name : x0:y"},
        {"C:\\Scan\\x%d\x01", "Invalid page file name : x0\\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        scanner::ScanStatus status = FinishedScan(1, c.pattern);
        ASSERT_EQ(std::string(status.filename), c.pattern);
        device->ClearRequests();
        rec.Clear();
        EXPECT_FALSE(vc->GetPage(status.filename, 0, save.c_str()));
        EXPECT_FALSE(vc->GetPage(status.filename, 0, nullptr));
        EXPECT_TRUE(device->Requests().empty());
        EXPECT_TRUE(Logged(c.logged));
    }
    EXPECT_TRUE(fs::is_empty(dir / "target"));
    EXPECT_FALSE(fs::exists(dir / "config"));
    EXPECT_FALSE(fs::exists(dir / "x0"));
}

TEST_F(ScannerClient, PagePathsBeyond259CharactersFail) {
    scanner::ScanStatus status = FinishedScan(1);
    std::string longRemote = "C:\\" + std::string(250, 'd') + "\\img_%d.jpg";
    EXPECT_FALSE(vc->GetPage(longRemote.c_str(), 0, (dir / "save").c_str()));
    EXPECT_TRUE(Logged("Path too long : C:\\" + std::string(250, 'd') + "\\img_0.jpg"));

    std::string longFolder = dir / std::string(300, 'f');
    EXPECT_FALSE(vc->GetPage(status.filename, 0, longFolder.c_str()));
    EXPECT_TRUE(Logged("Path too long : " + longFolder + "/"));
    // A folder of 255 characters with its separator leaves no room for "img_0.jpg".
    std::string folder = dir / std::string(255 - dir.path().size() - 2, 'g');
    EXPECT_FALSE(vc->GetPage(status.filename, 0, folder.c_str()));
    EXPECT_TRUE(Logged("Path too long : " + folder + "/img_0.jpg"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(dir / "save"));

    // An empty destination is no folder: the page would land in the root.
    EXPECT_FALSE(vc->GetPage(status.filename, 0, ""));
    EXPECT_FALSE(fs::exists("/img_0.jpg"));
    EXPECT_TRUE(Logged("Error at create_directory : no destination folder"));
}

namespace {

// The descriptors of the process, each with what it refers to.
std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        targets.push_back(fs::read_symlink(e.path(), linkError).string());
    }
    return targets;
}

size_t CountWithPrefix(const std::vector<std::string>& targets, const std::string& prefix) {
    return std::count_if(targets.begin(), targets.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

}  // namespace

// A long session: commands open and close the channel again and again, and the client may be
// made anew; the channel log stays one descriptor (and one for its folder) and no socket is left
// behind.
TEST_F(ScannerClient, ReconnectsAndNewClientsKeepTheDescriptorsTheyStartedWith) {
    ASSERT_TRUE(vc->CheckProtocol(0));
    ASSERT_TRUE(channels.AllClosed());
    const std::string logs = dir / "logs";
    const size_t sockets = CountWithPrefix(OpenDescriptors(), "socket:");
    const size_t total = OpenDescriptors().size();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(vc->CheckProtocol(0));
    for (int i = 0; i < 5; ++i) {
        vc.reset();
        vc = std::make_unique<CVirtualChannel>(kLogger, 50);
        ASSERT_TRUE(vc->CheckProtocol(0));
    }
    ASSERT_TRUE(channels.AllClosed());
    EXPECT_TRUE(WaitFor([&] {
        auto now = OpenDescriptors();
        return CountWithPrefix(now, "socket:") <= sockets && now.size() <= total;
    })) << OpenDescriptors().size() << " descriptors, " << total << " at the start";
    // The channel log's file, and the folder it is held in.
    const std::vector<std::string> now = OpenDescriptors();
    EXPECT_LE(CountWithPrefix(now, logs + "/"), 1u);
    EXPECT_LE(std::count(now.begin(), now.end(), logs), 1);
}

namespace {

// The lines of the session's channel log, each without its CR LF; one file is expected.
std::vector<std::string> ChannelLogLines(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("LumidexVChan-", 0) != 0) continue;
        const std::string text = ReadAll(e.path());
        for (size_t start = 0, end; start < text.size(); start = end + 2) {
            end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
        }
    }
    return lines;
}

bool HasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

// A device's texts -- a scanner's name, the folder and file parts of a page pattern, a refusal
// text -- reach both logs escaped: what looks like a line of the program's own, or a terminal
// sequence, stays inside the line that quotes it.
TEST_F(ScannerClient, DeviceTextsNeverForgeALineInEitherLog) {
    vc->SetVChanLogLevel(70);
    const std::string forged = "\r\nFORGED LINE\x1b[2J";
    const std::string escaped = "\\r\\nFORGED LINE\\x1b[2J";
    program->SetScanners({{"scanner" + forged, "Vendor", "Model"}});
    ASSERT_EQ(vc->LoadScannerList(6), 1);
    // A file part that is no plain name, a folder part the device cannot find, a refusal.
    scanner::ScanStatus status = FinishedScan(1, "C:\\Scan\\img" + forged + "%d.jpg");
    EXPECT_FALSE(vc->GetPage(status.filename, 0, nullptr));
    status = FinishedScan(1, "C:\\Scan" + forged + "\\img_%d.jpg");
    vc->GetPage(status.filename, 0, nullptr);
    status = FinishedScan(1);
    device->AddFault({devsim::cmd::FileOpen, 0, 1, devsim::FaultKind::Nack, "denied" + forged, 0});
    EXPECT_FALSE(vc->GetPage(status.filename, 0, nullptr));

    const std::vector<std::string> program = rec.Messages();
    const std::vector<std::string> channel = ChannelLogLines(dir / "logs");
    for (const auto* log : {&program, &channel}) {
        SCOPED_TRACE(log == &program ? "program log" : "channel log");
        for (const std::string& line : *log) {
            EXPECT_FALSE(HasControlByte(line)) << line;
            EXPECT_EQ(line.rfind("FORGED", 0), std::string::npos) << line;
        }
    }
    auto quoted = [&](const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    EXPECT_TRUE(quoted(program, "Read name=scanner" + escaped + " vendor=Vendor"));
    EXPECT_TRUE(quoted(program, "Invalid page file name : img" + escaped + "0.jpg"));
    EXPECT_TRUE(quoted(program, "denied" + escaped));
    EXPECT_TRUE(quoted(channel, "C:\\Scan" + escaped + "\\img_0.jpg"));
    EXPECT_TRUE(quoted(channel, "VCWrite msg:denied" + escaped));
}

// The channel log is held to the program log's size (LogMaxFileSize, in kilobytes) and backups
// (LogMaxBackupIndex), its older parts named as the program log's are.
TEST_F(ScannerClient, TheChannelLogRollsOverWithTheProgramLogsSettings) {
    vc.reset();
    vclogger_close(KORVCHAN);
    ASSERT_TRUE(CUSRSettings::SetLMLogMaxFileSize(1));
    ASSERT_TRUE(CUSRSettings::SetLMLogMaxBackupIndex(2));
    vc = std::make_unique<CVirtualChannel>(kLogger, 50);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(vc->CheckProtocol(0));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "logs")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    // The current file has the shortest name (a computer's name may hold dots).
    const std::string current =
        *std::min_element(names.begin(), names.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    const std::string base = current.substr(0, current.size() - 4);
    EXPECT_EQ(names, (std::vector<std::string>{base + ".1.log", base + ".2.log", base + ".log"}));
    for (const std::string& name : names) {
        const std::string path = dir / ("logs/" + name);
        EXPECT_EQ(Mode(path), 0600u) << name;
        // A file is rolled once the line that reaches the limit is written.
        EXPECT_LT(fs::file_size(path), 1024u + 200u) << name;
        const std::string text = ReadAll(path);
        EXPECT_TRUE(text.empty() || text.substr(text.size() - 2) == "\r\n") << name;
    }
    EXPECT_GE(fs::file_size(dir / ("logs/" + base + ".1.log")), 1024u);
}

TEST_F(ScannerClient, CancelledWaitsEndAnExchangeWithASilentDeviceAtOnce) {
    // A device that stops answering in the middle of a status request, under the scan's long
    // reply time-out: another thread (the program quitting) ends the wait.
    vc->SetReplyTimeout(600);
    device->AddFault({devsim::cmd::PipeRead, 0, -1, devsim::FaultKind::Silence, "", 0});
    auto reading = [&] {
        const auto commands = Commands();
        return std::find(commands.begin(), commands.end(), devsim::cmd::PipeRead) != commands.end();
    };
    std::thread quit([&] {
        while (!reading()) std::this_thread::yield();
        vc->CancelWaits(false);
    });
    const auto start = std::chrono::steady_clock::now();
    scanner::ScanStatus status{};
    EXPECT_FALSE(vc->GetStatus(status));
    quit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(channels.AllClosed());

    // Until the waits are resumed, every exchange and every pause gives up at once.
    device->ClearFaults();
    EXPECT_FALSE(vc->PauseUnlessCancelled(60000));
    EXPECT_FALSE(vc->CheckProtocol(0));
    vc->ResumeWaits();
    EXPECT_TRUE(vc->CheckProtocol(0));
    // Cancelled for good (the program ends), they stay cancelled.
    vc->CancelWaits(true);
    vc->ResumeWaits();
    EXPECT_TRUE(vc->WaitsCancelled());
    EXPECT_FALSE(vc->CheckProtocol(0));
}

// A scan given up while the device trickles empty answers: the page file and the answer pipe it
// had open on the device are closed all the same.
TEST_F(ScannerClient, AScanGivenUpLeavesNoHandleOpenOnTheDevice) {
    LoadList(1);
    const scanner::ScanStatus status = FinishedScan(1);
    ASSERT_EQ(device->OpenHandles(), 0u);
    vc->SetReplyTimeout(600);
    struct Case {
        const char* name;
        uint16_t stalled;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"page file", devsim::cmd::FileRead, [&] { return vc->GetPage(status.filename, 0, nullptr) != FALSE; }},
        {"answer pipe", devsim::cmd::PipeRead, [&] {
             scanner::ScanStatus polled{};
             return vc->GetStatus(polled) != FALSE;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearFaults();
        vc->ResumeWaits();
        const auto stalled = [&] {
            const auto commands = Commands();
            return std::count(commands.begin(), commands.end(), c.stalled);
        };
        const auto before = stalled();
        device->AddFault({c.stalled, 0, -1, devsim::FaultKind::EmptyChunk, "", 0});
        std::thread giveUp([&] {
            WaitFor([&] { return stalled() > before; }, std::chrono::seconds(5));
            vc->CancelWaits(false);
        });
        EXPECT_FALSE(c.run());
        giveUp.join();
        EXPECT_TRUE(channels.AllClosed());
        EXPECT_EQ(device->OpenHandles(), 0u);
    }
}
