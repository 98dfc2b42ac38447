// The scan routine against the device simulator: what it sends, how it polls, where the pages go.
#include <gtest/gtest.h>

#include "scan_fixture.h"

using namespace scantest;
using scanner::ScanParameters;

namespace {

ScanParameters Record() {
    ScanParameters r;
    r.dpi = 150;
    r.mode = 1;
    r.source = 4;
    r.brightness = 5;
    r.contrast = -5;
    r.page_size = 3;
    r.x_pos = 11;
    r.y_pos = 22;
    r.x_extent = 1000;
    r.y_extent = 2000;
    r.pages_requested = 3;
    r.compression = 99;  // never sent
    return r;
}

class ScanExecution : public ScanDialogTest {};

}  // namespace

TEST_F(ScanExecution, NameAndFormatFromTheDialogModeAndSourceUnlessAutomaticTheRestFromTheRecord) {
    struct Case {
        int radio;          // output format radio
        int quality;        // slider, -1: left alone (it is disabled for PNG and raw)
        DWORD_PTR mode;     // item data chosen in the mode list
        DWORD_PTR source;   // item data chosen in the source list
        uint8_t type, compression, sentMode, sentSource;
    };
    const std::vector<Case> cases = {
        {IDC_RADIO_RAW, -1, 2, 0, 1, 9, 2, 4},     // raw first: the client's initial byte, 9
        {IDC_RADIO_PNG, -1, 0, 1, 4, 7, 1, 1},     // Automatic mode: the record's
        {IDC_RADIO_RAW, -1, 1, 2, 1, 7, 1, 2},     // raw keeps the previous scan's byte
        {IDC_RADIO_JPEG, 55, 2, 0, 2, 55, 2, 4},   // the pipe's case: Color and Automatic
    };
    RunDialog([&](CLumidexUSRDlg& dlg, HWND h) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.radio);
            ASSERT_TRUE(Click(h, k.radio));
            if (k.quality >= 0) {
                ASSERT_TRUE(DragSlider(h, IDC_SLIDER_QUALITY, k.quality));
            }
            ASSERT_TRUE(ChooseItem(h, IDC_COMBO_MODE, ItemWithData(h, IDC_COMBO_MODE, k.mode)));
            ASSERT_TRUE(ChooseItem(h, IDC_COMBO_SOURCE, ItemWithData(h, IDC_COMBO_SOURCE, k.source)));
            // As the pipe server calls it: from another thread, with the main thread answering.
            EXPECT_TRUE(OnWorker([&] { return dlg.AskScan(Record(), FALSE); }));
            auto scan = program->LastScan();
            ASSERT_TRUE(scan);
            EXPECT_EQ(scan->name, "scanner-0");
            EXPECT_EQ(scan->type, k.type);
            EXPECT_EQ(scan->compression, k.compression);
            EXPECT_EQ(scan->mode, k.sentMode);
            EXPECT_EQ(scan->source, k.sentSource);
            EXPECT_EQ(scan->dpi, 150);
            EXPECT_EQ(scan->brightness, 5);
            EXPECT_EQ(scan->contrast, -5);
            EXPECT_EQ(scan->pageSize, 3);
            EXPECT_EQ(scan->xPos, 11);
            EXPECT_EQ(scan->yPos, 22);
            EXPECT_EQ(scan->xExtent, 1000);
            EXPECT_EQ(scan->yExtent, 2000);
            EXPECT_EQ(scan->pagesRequested, 3);  // over the 1 a flatbed source puts there
        }
    });
    EXPECT_TRUE(Logged("Set Mode = 2"));
    EXPECT_TRUE(Logged("Mode auto set Mode = 1"));
}

TEST_F(ScanExecution, PollsEveryHalfSecondUnderTheScanTimeOutAndPutsTheOrdinaryOneBackOnEveryExit) {
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutScan(77));
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutVC(6));
    RunDialog([&](CLumidexUSRDlg& dlg, HWND) {
        CVirtualChannel* vc = dlg.GetChannel();
        // A long scan: no overall limit, one wait and one status request per poll.
        program->SetBusyPolls(40);
        clock.Clear();
        rec.Clear();
        EXPECT_TRUE(dlg.AskScan(Record(), FALSE));
        EXPECT_EQ(clock.PollTimeouts(), std::vector<DWORD>(41, 77));
        EXPECT_EQ(vc->GetReplyTimeout(), 6u);
        auto messages = rec.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Progression status=1 filename="), 40);
        EXPECT_TRUE(Logged("Progression status=0 filename=C:\\Scan\\img_%d.jpg"));
        scanner::ScanState state = vc->GetScanState();
        EXPECT_EQ(state.state, 0);
        EXPECT_EQ(state.page_count, 1);
        EXPECT_EQ(state.pages_fetched, 1);

        // The device reports the scan failed.
        program->SetBusyPolls(1);
        program->SetOutcome(devsim::ScanOutcome::Failed);
        clock.Clear();
        EXPECT_FALSE(dlg.AskScan(Record(), FALSE));
        EXPECT_EQ(clock.PollTimeouts(), std::vector<DWORD>(2, 77));
        EXPECT_EQ(vc->GetReplyTimeout(), 6u);
        EXPECT_TRUE(Logged("Scan Failed"));
        EXPECT_EQ(vc->GetScanState().state, 1);
        EXPECT_EQ(vc->GetScanState().pages_fetched, 0);

        // A status request fails: the protocol check writes once, the scan twice, then the poll.
        program->SetOutcome(devsim::ScanOutcome::Finished);
        devsim::FaultRule broken;
        broken.command = devsim::cmd::PipeWrite;
        broken.skip = 3;
        broken.count = -1;
        broken.text = "Pipe broken\r\n";
        device->AddFault(broken);
        clock.Clear();
        EXPECT_FALSE(dlg.AskScan(Record(), FALSE));
        device->ClearFaults();
        EXPECT_EQ(clock.PollTimeouts(), std::vector<DWORD>(1, 77));
        EXPECT_EQ(vc->GetReplyTimeout(), 6u);
        EXPECT_TRUE(Logged("Error Get Status"));
        EXPECT_EQ(vc->GetScanState().state, 1);

        // A device that does not speak the protocol: nothing is scanned.
        program->SetProtocolVersion(2);
        const auto before = program->LastScan();
        EXPECT_FALSE(dlg.AskScan(Record(), FALSE));
        EXPECT_TRUE(Logged("Client protocol not supported"));
        EXPECT_EQ(program->LastScan()->parameters, before->parameters);
    });
}

TEST_F(ScanExecution, ThreePagesArriveInTheWorkFolderForTheOwnerOnly) {
    program->SetPagesProduced(3);
    RunDialog([&](CLumidexUSRDlg& dlg, HWND) {
        EXPECT_TRUE(dlg.AskScan(Record(), FALSE));
        scanner::ScanState state = dlg.GetChannel()->GetScanState();
        EXPECT_EQ(state.state, 0);
        EXPECT_EQ(state.page_count, 3);
        EXPECT_EQ(state.pages_fetched, 3);
    });
    EXPECT_EQ(FilesBelow(WorkFolder()), (std::vector<std::string>{"img_0.jpg", "img_1.jpg", "img_2.jpg"}));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "img_" + std::to_string(i) + ".jpg";
        const std::string page = ReadAll(WorkFolder() + "/" + name);
        EXPECT_TRUE(page == ReadAll(dir / ("device/Scan/" + name))) << name;
        EXPECT_EQ(page.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(Mode(WorkFolder() + "/" + name), 0600u) << name;
    }
    EXPECT_EQ(Mode(WorkFolder()), 0700u);
    EXPECT_TRUE(FilesBelow(SaveFolder()).empty());
}

TEST_F(ScanExecution, AFailedMiddlePageDoesNotStopTheOthers) {
    program->SetPagesProduced(3);
    RunDialog([&](CLumidexUSRDlg& dlg, HWND) {
        device->AddFault(MissingPage(1));
        EXPECT_FALSE(dlg.AskScan(Record(), FALSE));
        // Failed, never "all pages processed", with the counters the pages left.
        scanner::ScanState state = dlg.GetChannel()->GetScanState();
        EXPECT_EQ(state.state, 1);
        EXPECT_EQ(state.page_count, 3);
        EXPECT_EQ(state.pages_fetched, 3);
    });
    EXPECT_EQ(FilesBelow(WorkFolder()), (std::vector<std::string>{"img_0.jpg", "img_2.jpg"}));
}

TEST_F(ScanExecution, HostilePatternsAreRefusedAndNothingLandsOutsideTheTargetFolder) {
    RunDialog([&](CLumidexUSRDlg& dlg, HWND) {
        for (const char* pattern : {"%s", "%n", "%d%d", "..\\x%d", "C:\\a\\", "%d\\..", "img_%d:x"}) {
            SCOPED_TRACE(pattern);
            program->SetFilePattern(pattern);
            rec.Clear();
            for (BOOL toSave : {FALSE, TRUE}) EXPECT_FALSE(dlg.AskScan(Record(), toSave));
            EXPECT_EQ(dlg.GetChannel()->GetScanState().state, 1);
        }
    });
    EXPECT_TRUE(FilesBelow(WorkFolder()).empty());
    EXPECT_TRUE(FilesBelow(SaveFolder()).empty());
    EXPECT_TRUE(FilesBelow(dir / "appdata/Havrel/LumidexUSR").empty());
    EXPECT_FALSE(fs::exists(dir / "x0"));
    EXPECT_FALSE(fs::exists(dir / "appdata/Havrel/LumidexUSR/x0"));
}

TEST_F(ScanExecution, ASavingScanKeepsAFileOfTheSameName) {
    fs::create_directories(SaveFolder());
    {
        std::ofstream old(SaveFolder() + "/img_0.jpg");
        old << "the user's own file";
    }
    RunDialog([&](CLumidexUSRDlg& dlg, HWND) { EXPECT_TRUE(dlg.AskScan(Record(), TRUE)); });
    EXPECT_EQ(ReadAll(SaveFolder() + "/img_0.jpg"), "the user's own file");
    EXPECT_EQ(FilesBelow(SaveFolder()), (std::vector<std::string>{"img_0 (2).jpg", "img_0.jpg"}));
    EXPECT_TRUE(ReadAll(SaveFolder() + "/img_0 (2).jpg") == ReadAll(dir / "device/Scan/img_0.jpg"));
    EXPECT_TRUE(FilesBelow(WorkFolder()).empty());
}

// A scan asked for from another thread (the pipe server's) while the scan button's box is shown
// reports nothing to that box: only the scan button's own worker steps and finishes it.
TEST_F(ScanExecution, AScanOfAnotherThreadLeavesTheScanButtonsBoxAlone) {
    RunDialog([&](CLumidexUSRDlg& dlg, HWND) {
        CProgressScanDlg box;
        box.m_pParent = &dlg;
        box.m_strTitle = "Scan";
        box.m_strText = "Scan in progress.";
        onBox = [&](HWND h) {
            EXPECT_TRUE(OnWorker([&] { return dlg.AskScan(Record(), FALSE); }));
            EXPECT_EQ(Control(h, IDC_PROGRESS_BAR).pos, 0);
            EXPECT_FALSE(Control(h, IDOK).enabled);
            EXPECT_EQ(Control(h, IDC_PROGRESS_TEXT).text, "Scan in progress.");
            EXPECT_FALSE(Logged("Close window"));
            EXPECT_TRUE(PressKey(h, 0, VK_ESCAPE));
        };
        dlg.m_pProgressDlg = &box;
        box.DoModal();
        dlg.m_pProgressDlg = nullptr;
    });
}
