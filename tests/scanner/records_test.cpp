/*
 * Tests that the scanner record types place each field at a fixed byte offset, little-endian, and
 * read back what they wrote. Each record is filled, serialized with Bytes(), then checked byte by
 * byte or read back with Read(). Read must fail on a buffer shorter than the record. On hostile
 * input, counts are clamped and text fields end in a terminator.
 */
#include "scanner/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace scanner;

namespace {

// Byte i is (i*7+3) mod 256, so bytes 0 and 1 are 3 and 10; neighbouring bytes differ, so a field
// read from the wrong offset shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

}  // namespace

TEST(ScanParameters, FieldsSitAtTheirOffsets) {
    ScanParameters p;
    SetTextField(p.name, sizeof p.name, "Scanner A");
    p.dpi = 300;
    p.pages_requested = 0x0102;
    p.source = kSourceFlatbed;
    p.mode = kModeColor;
    p.type = kTypeJpeg;
    p.x_pos = 0x1112;
    p.y_pos = 0x2122;
    p.x_extent = 2550;
    p.y_extent = 3300;
    p.page_size = 9;
    p.brightness = -100;
    p.contrast = 50;
    p.compression = 75;
    auto b = p.Bytes();
    EXPECT_EQ(std::memcmp(b.data(), "Scanner A\0", 10), 0);
    // 300 is 0x012C, stored low byte first.
    EXPECT_EQ(b[64], 0x2C);
    EXPECT_EQ(b[65], 0x01);
    EXPECT_EQ(b[66], 0x02);
    EXPECT_EQ(b[68], 2);
    EXPECT_EQ(b[69], 2);
    EXPECT_EQ(b[70], 2);
    EXPECT_EQ(b[71], 0x12);
    EXPECT_EQ(b[73], 0x22);
    EXPECT_EQ(b[75] | (b[76] << 8), 2550);
    EXPECT_EQ(b[77] | (b[78] << 8), 3300);
    EXPECT_EQ(b[79], 9);
    // -100 as a 16-bit two's complement value is 0xFF9C, stored as 0x9C then 0xFF.
    EXPECT_EQ(b[80], 0x9C);
    EXPECT_EQ(b[81], 0xFF);
    EXPECT_EQ(b[82], 50);
    EXPECT_EQ(b[84], 75);
    EXPECT_EQ(b[85], 8);

    ScanParameters back;
    ASSERT_TRUE(back.Read(b.data(), b.size()));
    EXPECT_EQ(back.brightness, -100);
    EXPECT_EQ(back.y_extent, 3300);
    EXPECT_EQ(back.Bytes(), b);
    // One byte short of the full record must be refused.
    EXPECT_FALSE(back.Read(b.data(), b.size() - 1));
}

TEST(ScannerModel, OddContrastOffsetsAndPreservedBytes) {
    auto raw = Pattern(ScannerModel::kSize);
    raw[522] = 5;  // dpi_count within range so the image round-trips unchanged
    // Each zeroed byte is the last byte of a text field, so Read has no terminator to force and
    // Bytes() can rebuild raw exactly.
    for (size_t f : {63u, 127u, 191u, 255u, 511u}) raw[f] = 0;
    ScannerModel m;
    ASSERT_TRUE(m.Read(raw.data(), raw.size()));
    // Contrast sits at odd offsets, so the layout has no alignment padding.
    EXPECT_EQ(static_cast<uint16_t>(m.contrast_min), raw[533] | (raw[534] << 8));
    EXPECT_EQ(static_cast<uint16_t>(m.contrast_default), raw[539] | (raw[540] << 8));
    EXPECT_EQ(m.width, raw[546] | (raw[547] << 8));
    EXPECT_EQ(m.dpi[15], raw[580] | (raw[581] << 8));
    auto out = m.Bytes();
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), raw);
}

TEST(ScannerModel, HostileFieldsAreContained) {
    std::vector<uint8_t> raw(ScannerModel::kSize, 'A');
    raw[522] = 200;  // dpi_count far beyond the 16 slots
    ScannerModel m;
    ASSERT_TRUE(m.Read(raw.data(), raw.size()));
    // 200 is clamped to 16, the number of dpi slots (dpi[15] is the last).
    EXPECT_EQ(m.dpi_count, 16);
    // An all-'A' field gets its last byte forced to zero, leaving 63 characters of a 64-byte
    // field.
    EXPECT_EQ(std::strlen(m.name), 63u);
    EXPECT_EQ(std::strlen(m.driver), 255u);
    EXPECT_FALSE(m.Read(raw.data(), 100));
}

TEST(ScannerEntry, DisplayNameAndUnterminatedText) {
    std::vector<uint8_t> raw(ScannerEntry::kSize, 'x');
    std::memcpy(raw.data() + 64, "Acme\0", 5);
    std::memcpy(raw.data() + 128, "S-100\0", 6);
    ScannerEntry e;
    ASSERT_TRUE(e.Read(raw.data(), raw.size()));
    // DisplayName joins the texts at offsets 64 and 128 with a space.
    EXPECT_EQ(e.DisplayName(), "Acme S-100");
    EXPECT_EQ(TextField(e.name, sizeof e.name), std::string(63, 'x'));
}

TEST(ScanStatus, StatusValues) {
    struct {
        uint8_t status;
        bool busy, failed, finished;
    } cases[] = {{1, true, false, false}, {2, false, true, false}, {0, false, false, true},
                 {3, false, false, true},  {255, false, false, true}};
    // Status byte 1 means busy and 2 means failed; every other value tried, including 0, 3 and
    // 255, counts as finished.
    for (auto& c : cases) {
        uint8_t raw[ScanStatus::kSize] = {};
        raw[2] = c.status;
        ScanStatus s;
        ASSERT_TRUE(s.Read(raw, sizeof raw));
        EXPECT_EQ(s.IsBusy(), c.busy) << int(c.status);
        EXPECT_EQ(s.IsFailed(), c.failed) << int(c.status);
        EXPECT_EQ(s.IsFinished(), c.finished) << int(c.status);
    }
}

TEST(ScanState, Transitions) {
    ScanState s;
    s.Reset();
    EXPECT_EQ(s.state, 2);
    s.SetPageCount(3);
    s.SetPageFetched(1);
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.pages_fetched, 1);
    s.SetPageFailed();
    EXPECT_EQ(s.pages_fetched, 1);
    s.End();
    uint8_t b[3];
    // Write emits state, page count and pages fetched, in that order.
    s.Write(b);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(b[2], 1);
}
