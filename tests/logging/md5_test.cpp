/*
 * Checks CMD5Hash against known digests. Each one is computed both in one call with Digest and
 * incrementally with Init/Update/Final. Further tests feed the data in pieces that straddle the
 * 64-byte block boundary and check that Init starts a fresh message after Final.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/md5.h"

namespace {

using Md5 = CMD5Hash;

// Renders the 16 digest bytes as lowercase hex, high nibble first, to compare with the expected
// text.
std::string Hex(const BYTE d[16]) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string DigestOf(const std::string& text) {
    BYTE out[16];
    Md5::Digest(text.data(), static_cast<UINT>(text.size()), out);
    return Hex(out);
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55 bytes fit the padding into one block, 56 need a second one.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DigestOf(c.input), c.digest) << "length " << c.input.size();
        // The incremental path must give the same digest as the one-call form for every case.
        Md5 ctx;
        ctx.Update(c.input.data(), static_cast<UINT>(c.input.size()));
        BYTE out[16];
        ctx.Final(out);
        EXPECT_EQ(Hex(out), c.digest) << "Update/Final, length " << c.input.size();
    }
}

TEST(Md5, PiecewiseFeedingMatchesReference) {
    std::vector<BYTE> data(1000);
    // Each byte is i * 7 + 3 truncated to 8 bits.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
    const char* reference = "10046f077f2082ac19676b8079f1cb1a";
    BYTE whole[16];
    Md5::Digest(data.data(), static_cast<UINT>(data.size()), whole);
    EXPECT_EQ(Hex(whole), reference);

    // Pieces of 1, 63, 64 and 65 bytes fall on, before and after block boundaries. All must match
    // the one-call digest.
    for (size_t piece : {1u, 63u, 64u, 65u}) {
        Md5 ctx;
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            // The last piece is shorter whenever 1000 is not a multiple of the piece size.
            size_t n = std::min(piece, data.size() - pos);
            ctx.Update(data.data() + pos, static_cast<UINT>(n));
        }
        BYTE out[16];
        ctx.Final(out);
        EXPECT_EQ(Hex(out), reference) << "pieces of " << piece;
    }
}

TEST(Md5, InitStartsANewMessage) {
    Md5 ctx;
    ctx.Update("garbage", 7);
    BYTE out[16];
    ctx.Final(out);
    // Without Init, the bytes of "garbage" would still be part of the state and the digest of
    // "abc" would differ.
    ctx.Init();
    ctx.Update("abc", 3);
    ctx.Final(out);
    EXPECT_EQ(Hex(out), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
