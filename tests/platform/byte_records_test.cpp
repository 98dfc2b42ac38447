/*
 * Checks the bounds rules of the byte-record reader and writer over small fixed buffers.
 * CByteReader reads in two ways. Reads at an explicit offset report success as a bool and leave
 * the output untouched when they fail. Sequential reads instead put the reader into a failed state
 * that persists, and every later read gives zeros. CByteWriter stores values little-endian and
 * writes nothing once a value would pass its length.
 */
#include "platform/byte_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

TEST(ByteRecords, ReadsAtOffsetsOnlyInsideTheRecord) {
    const std::array<uint8_t, 6> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    CByteReader r(bytes.data(), bytes.size());
    uint16_t w = 0;
    uint32_t d = 0;
    // Little-endian: the bytes at 4 and 5 are 0x05 and 0x06, so the value is 0x0605.
    EXPECT_TRUE(r.U16(4, w));
    EXPECT_EQ(w, 0x0605);
    EXPECT_TRUE(r.U32(2, d));
    EXPECT_EQ(d, 0x06050403u);
    d = 7;
    // Offset 3 plus 4 bytes reaches 7, past the 6-byte record, so the read fails and leaves d at
    // 7.
    EXPECT_FALSE(r.U32(3, d));
    EXPECT_EQ(d, 7u);
    // An offset near the top of uint64 must not wrap around into range when the width is added.
    EXPECT_FALSE(r.U16(UINT64_MAX - 1, w));
    // A zero-length span starting exactly at the end counts as inside; one starting past the end
    // does not.
    EXPECT_TRUE(r.Has(6, 0));
    EXPECT_FALSE(r.Has(7, 0));
    // A null data pointer holds no bytes, whatever length it is given.
    EXPECT_FALSE(CByteReader(nullptr, 4).Has(0, 1));
}

TEST(ByteRecords, AReadPastTheEndFailsTheReaderAndGivesZeros) {
    const std::array<uint8_t, 5> bytes = {0xFE, 0xFF, 0x10, 0x20, 0x30};
    CByteReader r(bytes.data(), bytes.size());
    // 0xFE 0xFF read as a signed little-endian 16-bit value is -2.
    EXPECT_EQ(r.I16(), -2);
    EXPECT_EQ(r.U8(), 0x10);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.U32(), 0u);  // three bytes left
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.U8(), 0);  // and it stays failed, though one would fit
    std::array<uint8_t, 2> out = {9, 9};
    // Bytes also fails once the reader has failed, and it zero-fills the destination rather than
    // leaving the old 9s.
    EXPECT_FALSE(r.Bytes(out.data(), out.size()));
    EXPECT_EQ(out, (std::array<uint8_t, 2>{0, 0}));
    // Only the two successful reads moved the position: 2 bytes for I16 plus 1 for U8.
    EXPECT_EQ(r.Pos(), 3u);
}

TEST(ByteRecords, TheWriterNeverWritesPastItsBuffer) {
    std::array<uint8_t, 8> buffer{};
    buffer.fill(0xAA);
    // The writer is given 6 of the 8 bytes, so the last two 0xAA bytes show whether it overran.
    CByteWriter w(buffer.data(), 6);
    w.U16(0x0102);
    w.U32(0x03040506);
    EXPECT_TRUE(w.Ok());
    // 2 + 4 bytes already fill the 6, so this byte does not fit and fails the writer.
    w.U8(0x07);
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xAA, 0xAA}));
    std::array<uint8_t, 8> wide{};
    // A 64-bit write also goes lowest byte first, so byte 0 holds 0x88 and byte 7 holds 0x11.
    CByteWriter(wide.data(), wide.size()).U64(0x1122334455667788ull);
    EXPECT_EQ(wide[0], 0x88);
    EXPECT_EQ(wide[7], 0x11);
}
