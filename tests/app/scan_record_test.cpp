// The parameter record the scan button builds from the scanner's capabilities, the lists and the
// page-size settings.
#include "app/scan_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "support/recording_appender.h"

using scanner::ScannerModel;
using scanner::ScanParameters;

namespace {

// A scanner with four resolutions, 100, 200, 300 and 600, whose default index 2 picks 300. Its
// source and mode flags are 3, with defaults 1 and 2, its size is 8500 by 14000, and it has the
// brightness and contrast the record is expected to copy.
ScannerModel Model() {
    ScannerModel m;
    m.dpi_count = 4;
    m.dpi_index = 2;
    const uint16_t dpis[] = {100, 200, 300, 600};
    for (int i = 0; i < 4; ++i) m.dpi[i] = dpis[i];
    m.source_flags = 3;
    m.source_default = 1;
    m.mode_flags = 3;
    m.mode_default = 2;
    m.width = 8500;
    m.height = 14000;
    m.brightness_default = -12;
    m.contrast_default = 34;
    return m;
}

// The resolution item's data equals dpi_count and the mode data is 0, and both count as Automatic,
// so resolution and mode come from the scanner model.
LaunchListChoices Automatic() {
    LaunchListChoices c;
    c.dpiSelection = 4;
    c.dpiData = 4;  // the "Automatic" item carries dpi_count
    c.sourceSelection = 0;
    c.sourceData = 0;
    c.modeData = 0;
    return c;
}

}  // namespace

// Every field the launch sets is first given another value, so each expectation shows a
// replacement. The 300 is dpi[dpi_index]. Extents are size × dpi / 1000, so 8500 × 300 / 1000 =
// 2550 and 11690 × 300 / 1000 = 3507. Positions go back to 0 and the page count to 1.
TEST(LaunchRecord, DefaultsGiveThePagesExtentsAtTheAutomaticResolution) {
    ScanParameters current;
    current.dpi = 150;
    current.source = 2;
    current.mode = 1;
    current.x_pos = 7;
    current.y_pos = 9;
    current.pages_requested = 5;
    current.compression = 9;
    ScanParameters r = BuildLaunchRecord(current, Model(), Automatic(), 8500, 11690, nullptr);
    EXPECT_EQ(r.dpi, 300);
    EXPECT_EQ(r.x_extent, 2550);
    EXPECT_EQ(r.y_extent, 3507);
    EXPECT_EQ(r.x_pos, 0);
    EXPECT_EQ(r.y_pos, 0);
    EXPECT_EQ(r.pages_requested, 1);
    EXPECT_EQ(r.brightness, -12);
    EXPECT_EQ(r.contrast, 34);
    EXPECT_EQ(r.source, 2);      // current 2 on a feeder-and-flatbed scanner: flatbed
    EXPECT_EQ(r.mode, 2);        // colour
    EXPECT_EQ(r.compression, 9); // carried along untouched
}

// The item's data is an index into dpi. Data equal to dpi_count, or past it like 1000, means the
// model's dpi_index, and a dpi_index past the list falls back to dpi[0].
TEST(LaunchRecord, ResolutionFollowsTheList) {
    ScannerModel m = Model();
    LaunchListChoices c = Automatic();
    c.dpiSelection = -1;
    EXPECT_EQ(LaunchResolution(m, c, 150), 150);  // nothing selected: the client's value stays
    c.dpiSelection = 3;
    c.dpiData = 3;
    EXPECT_EQ(LaunchResolution(m, c, 150), 600);
    c.dpiData = 0;
    EXPECT_EQ(LaunchResolution(m, c, 150), 100);
    c.dpiData = 4;
    EXPECT_EQ(LaunchResolution(m, c, 150), 300);
    m.dpi_index = 4;  // a default outside the list: the first entry
    EXPECT_EQ(LaunchResolution(m, c, 150), 100);
    c.dpiData = 1000;  // any other data counts as Automatic
    m.dpi_index = 3;
    EXPECT_EQ(LaunchResolution(m, c, 150), 600);
}

// Each row pairs the model's flags and default with the mode expected. With no flags the default
// passes through (0/2 gives 2). Flags 1 give 1 over a default of 2, and flags 3 give 2 when the
// default is 0.
TEST(LaunchRecord, AutomaticModeAndSourceRules) {
    struct ModeCase {
        uint8_t flags, def, expected;
    };
    for (ModeCase k : std::vector<ModeCase>{{3, 2, 2}, {3, 0, 2}, {1, 2, 1}, {3, 1, 1}, {0, 0, 0}, {0, 2, 2}}) {
        ScannerModel m = Model();
        m.mode_flags = k.flags;
        m.mode_default = k.def;
        EXPECT_EQ(AutomaticMode(m), k.expected) << int(k.flags) << "/" << int(k.def);
    }
    struct SourceCase {
        uint8_t current, flags, def, expected;
    };
    // In these rows a current source of 1, 2 or 4 stays unless it equals the flags, as 2 with
    // flags 2 does. A current of 0, 3 or 8 gives the model's default.
    for (SourceCase k : std::vector<SourceCase>{{2, 3, 1, 2},
                                                {2, 2, 4, 4},  // all of the scanner's sources: its default
                                                {3, 3, 2, 2},
                                                {1, 6, 2, 1},
                                                {4, 3, 2, 4},
                                                {0, 3, 1, 1},
                                                {8, 3, 1, 1}}) {
        ScannerModel m = Model();
        m.source_flags = k.flags;
        m.source_default = k.def;
        EXPECT_EQ(AutomaticSource(m, k.current), k.expected) << int(k.current) << "/" << int(k.flags);
    }
}

// List choices that are not Automatic leave source and mode as the client sent them. A source
// selection of -1 overrides its data and sends the current value through AutomaticSource, where 4
// and 2 both survive flags 3.
TEST(LaunchRecord, OnlyAutomaticChoicesReplaceModeAndSource) {
    ScanParameters current;
    current.source = 4;
    current.mode = 1;
    LaunchListChoices c = Automatic();
    c.sourceSelection = 2;
    c.sourceData = 1;
    c.modeData = 2;
    ScanParameters r = BuildLaunchRecord(current, Model(), c, 8500, 11690, nullptr);
    EXPECT_EQ(r.source, 4);  // the scan routine takes the list's choice later
    EXPECT_EQ(r.mode, 1);
    c.sourceSelection = -1;  // no source selected counts as Automatic
    r = BuildLaunchRecord(current, Model(), c, 8500, 11690, nullptr);
    EXPECT_EQ(r.source, 4);
    current.source = 2;
    r = BuildLaunchRecord(current, Model(), c, 8500, 11690, nullptr);
    EXPECT_EQ(r.source, 2);
}

// A requested size of 0 means the scanner's full size, and a size beyond the scanner is cut to it
// before scaling. So 9000 wide gives 8500 × 300 / 1000 = 2550, and 15000 high gives 14000 × 300 /
// 1000 = 4200.
TEST(LaunchRecord, PageSizeIsHeldToTheScanner) {
    struct Case {
        DWORD width, height;
        uint16_t xExtent, yExtent;
    };
    // 300 dpi on a scanner of 8500 x 14000.
    for (Case k : std::vector<Case>{{0, 11690, 2550, 3507},       // width 0: the full width
                                    {9000, 0, 2550, 4200},        // too wide, height 0: the full height
                                    {4250, 15000, 1275, 4200},    // too high
                                    {1, 1, 0, 0},                 // truncated toward zero
                                    {8500, 14000, 2550, 4200}}) {
        ScanParameters r = BuildLaunchRecord(ScanParameters(), Model(), Automatic(), k.width, k.height, nullptr);
        EXPECT_EQ(r.x_extent, k.xExtent) << k.width;
        EXPECT_EQ(r.y_extent, k.yExtent) << k.height;
    }
}

// At 4800 dpi a width of 60000 scales to 288000, more than 16 bits hold, so PageExtent stops at
// 65535. 13653 × 4800 / 1000 = 65534.4 shows that values under the cap are still truncated.
TEST(LaunchRecord, LargeExtentsAreHeldToSixteenBitsInsteadOfWrapping) {
    ScannerModel m = Model();
    m.width = 65535;
    m.height = 65535;
    m.dpi[2] = 4800;
    ScanParameters r = BuildLaunchRecord(ScanParameters(), m, Automatic(), 60000, 40000, nullptr);
    EXPECT_EQ(r.dpi, 4800);
    EXPECT_EQ(r.x_extent, 65535);  // 288000 would wrap to 26144
    EXPECT_EQ(r.y_extent, 65535);
    EXPECT_EQ(PageExtent(13653, 4800), 65534);
    EXPECT_EQ(PageExtent(0xFFFFFFFFull, 0xFFFF), 65535);
}

// With the logger open to every level, the launch writes three lines in order: the requested size,
// the scanner's size, then the extents, 2550 and 3507 at 300 dpi.
TEST(LaunchRecord, SizesAreLoggedAtTrace) {
    CLogger* logger = CLogFactory::GetLogger("net.havrel.Lumidex");
    logger->Modify("net.havrel.Lumidex", LOGLEVEL_ALL, 0);
    RecordingAppender rec;
    ScopedRecording recording(logger, rec);
    BuildLaunchRecord(ScanParameters(), Model(), Automatic(), 8500, 11690, logger);
    EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"Launch Scan: width=8500, height=11690",
                                                        "Launch Scan Scanner: width=8500, height=14000",
                                                        "Launch Scan: XExtent=2550, YExtentt=3507"}));
}
