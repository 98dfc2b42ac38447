// The record side of the scanner protocol client: defaults, setters, list access and the model
// helpers. Exchanges with a device are tested through the simulator (virtualchannel_devsim.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"

using scanner::ScannerModel;

namespace {

// One logger name serves both the channel and the recording, so the channel's messages reach
// `rec`, where `Logged` can find them.
constexpr const char* kLogger = "net.havrel.Lumidex";

class VirtualChannelRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // The log folder is pointed at the fixture's temporary directory before any logger is
        // taken, and the test stops here if that fails.
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString(logs.path().c_str())));
        logger = CLogFactory::GetLogger(kLogger);
        logger->Modify(kLogger, LOGLEVEL_ALL, 0);
        recording = std::make_unique<ScopedRecording>(logger, rec);
        // The channel is built after the recording is attached, so its messages from construction
        // onward are captured.
        vc = std::make_unique<CVirtualChannel>(kLogger, 50);
    }
    void TearDown() override {
        // The channel is released while the recording is still attached, so anything it logs on
        // destruction is still recorded.
        vc.reset();
        recording.reset();
    }
    // Matches a whole message exactly, not a substring, so any change to a message's wording fails
    // the checks that use it.
    bool Logged(const std::string& line) const {
        for (const auto& r : rec.Records())
            if (r.message == line) return true;
        return false;
    }

    RegistryDir registry;
    TempDir logs;
    RecordingAppender rec;
    CLogger* logger = nullptr;
    std::unique_ptr<ScopedRecording> recording;
    std::unique_ptr<CVirtualChannel> vc;
};

ScannerModel ModelWithDpis(std::vector<uint16_t> dpis, uint8_t index) {
    ScannerModel m;
    // At most 16 values are stored, but `dpi_count` takes the full input size, so a longer list
    // leaves the count above the stored entries.
    for (size_t i = 0; i < dpis.size() && i < 16; ++i) m.dpi[i] = dpis[i];
    m.dpi_count = static_cast<uint8_t>(dpis.size());
    m.dpi_index = index;
    return m;
}

}  // namespace

TEST_F(VirtualChannelRecords, DefaultsAndSetters) {
    auto p = vc->GetScanParameters().Bytes();
    EXPECT_EQ(p[0], 0);
    // Bytes 64 and 65 are read as one little-endian 16-bit value, low byte first.
    EXPECT_EQ(p[64] | (p[65] << 8), 300);
    EXPECT_EQ(p[68], 2);
    EXPECT_EQ(p[69], 2);
    EXPECT_EQ(p[70], 2);
    EXPECT_EQ(p[84], 9);
    EXPECT_EQ(p[85], 8);
    EXPECT_EQ(vc->GetScannerCount(), 0);

    vc->SetPagesRequested(5);
    vc->SetSource(scanner::kSourceFeeder);
    EXPECT_EQ(vc->GetScanParameters().pages_requested, 5);
    // Switching to flatbed resets `pages_requested` to 1, even though 5 was set while the feeder
    // was the source.
    vc->SetSource(scanner::kSourceFlatbed);
    EXPECT_EQ(vc->GetScanParameters().pages_requested, 1);
    EXPECT_TRUE(Logged("We use flat. Set pages_requested = 1"));

    struct {
        int choice;
        uint8_t type;
    } types[] = {{0, 2}, {1, 4}, {2, 1}, {3, 2}, {-1, 2}};
    for (auto t : types) {
        vc->SetType(t.choice);
        EXPECT_EQ(vc->GetScanParameters().type, t.type) << t.choice;
    }
    EXPECT_TRUE(Logged("Type Unkown. Set default type"));

    vc->SetName(std::string(100, 'n').c_str());
    // A 100-character name is kept to its first 63 characters.
    EXPECT_EQ(std::string(vc->GetScanParameters().name), std::string(63, 'n'));
    vc->SetTLPos(3, 4);
    EXPECT_TRUE(Logged("Set TLPos. XPox XPos : 3, YPos : 4"));
    vc->SetCompression(7);
    EXPECT_EQ(vc->GetScanParameters().compression, 7);
    EXPECT_EQ(vc->GetScanParameters().spare, 8);
}

TEST_F(VirtualChannelRecords, EntryOfAnEmptyListFails) {
    scanner::ScannerEntry e;
    scanner::SetTextField(e.name, sizeof e.name, "left over");
    // Both index 0 and a negative index fail on an empty list, and the entry's previous name is
    // cleared rather than left as it was.
    EXPECT_FALSE(vc->GetScannerEntry(0, e));
    EXPECT_FALSE(vc->GetScannerEntry(-3, e));
    EXPECT_EQ(e.name[0], '\0');
    EXPECT_TRUE(Logged("Error num (-3) Scanner max : 0"));
}

TEST_F(VirtualChannelRecords, ScanStateTransitions) {
    // `ResetScanState` sets state 1, and `EndScanState` later returns it to 0.
    vc->ResetScanState();
    vc->SetScanPageCount(3);
    vc->SetPageFetched(2);
    auto s = vc->GetScanState();
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.page_count, 3);
    EXPECT_EQ(s.pages_fetched, 2);
    vc->EndScanState();
    EXPECT_EQ(vc->GetScanState().state, 0);
}

TEST(NormalizeDpiList, KeepsHundredAndUpAscending) {
    struct Case {
        std::vector<uint16_t> in;
        uint8_t index;
        std::vector<uint16_t> out;
        uint8_t outIndex;
    } cases[] = {
        {{75, 100, 200, 300}, 2, {100, 200, 300}, 1},
        {{1200, 600, 300, 50}, 1, {300, 600, 1200}, 1},
        {{600, 300, 75}, 2, {300, 600}, 0},  // the default was dropped
        {{150}, 0, {150}, 0},
        {{}, 5, {}, 0},
    };
    // Values below 100 are dropped, the rest are sorted ascending, and the index follows its
    // chosen value, e.g. {1200,600,300,50} with index 1 picks 600, which becomes index 1 of
    // {300,600,1200}; when the chosen value is dropped, the index becomes 0.
    for (const Case& c : cases) {
        ScannerModel m = ModelWithDpis(c.in, c.index);
        CVirtualChannel::NormalizeDpiList(m);
        ASSERT_EQ(m.dpi_count, c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(m.dpi[i], c.out[i]);
        EXPECT_EQ(m.dpi_index, c.outIndex);
    }
    // A count beyond the record is read as its 16 entries.
    ScannerModel big = ModelWithDpis(std::vector<uint16_t>(16, 200), 0);
    // A count of 200 is larger than the record holds and is read as 16.
    big.dpi_count = 200;
    CVirtualChannel::NormalizeDpiList(big);
    EXPECT_EQ(big.dpi_count, 16);
}

TEST(DumpScanner, PrintsOptions) {
    ScannerModel m = ModelWithDpis({100, 300, 600}, 1);
    scanner::SetTextField(m.name, sizeof m.name, "scanner-0");
    m.mode_flags = 3;
    m.source_flags = 5;
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The dump goes to a temporary file, which is rewound and read back line by line before the
    // checks.
    CVirtualChannel::DumpScanner(m, out);
    std::rewind(out);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    std::fclose(out);
    EXPECT_EQ(text.find("########## DUMP SCANNER START ##########\n"), 0u);
    EXPECT_NE(text.find("scanner-0"), std::string::npos);
    EXPECT_NE(text.find("nb dpi = 3"), std::string::npos);
    // The entry at `dpi_index` is printed in brackets between its neighbours.
    EXPECT_NE(text.find("100, [ 300 ], 600"), std::string::npos);
    EXPECT_NE(text.find("GrayScale"), std::string::npos);
    EXPECT_NE(text.find("Color"), std::string::npos);
    // With `source_flags` 5, the dump lists the sources joined by " | ".
    EXPECT_NE(text.find("ADF | ADF Duplex"), std::string::npos);
    EXPECT_NE(text.find("##########  DUMP SCANNER END  ##########\n"), std::string::npos);
}
