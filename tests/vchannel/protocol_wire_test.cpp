#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vchannel/korvchanapi.h"
#include "vchannel/md5hash.h"
#include "vchannel/vchandle.h"
#include "vchannel/vcwire.h"
#include "vchannel/zlib_stream.h"

namespace {

std::string Hex(const BYTE* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace

TEST(VCWire, RecordsHaveTheirByteLayout) {
    BYTE h[8];
    ms_vc_header header;
    header.flags = 1;
    header.command = VC_GETCLIENTVERSION;
    header.Write(h);
    EXPECT_EQ(Hex(h, 8), "0100000100090000");
    ms_vc_header back = ms_vc_header::Read(h);
    EXPECT_EQ(back.command, 9);
    EXPECT_EQ(back.flags, 1);

    ms_vc_datas d;
    d.SetHandle("F1");
    d.size = 0x0102030405060708ull;
    d.flags = 3;
    d.pos = -2;
    d.origin = 1;
    BYTE r[56];
    d.Write(r);
    EXPECT_EQ(Hex(r, 56), "4631" + std::string(44, '0') + "0807060504030201" + "03000000" + "00000000" +
                              "feffffffffffffff" + "0100000000000000");
    ms_vc_datas e = ms_vc_datas::Read(r);
    EXPECT_EQ(e.Handle(), "F1");
    EXPECT_EQ(e.size, d.size);
    EXPECT_EQ(e.pos, -2);

    ms_vc_datas q = ms_vc_datas::Query("H");
    EXPECT_EQ(q.size, ~0ull);
    EXPECT_EQ(q.pos, -1);
    EXPECT_EQ(ms_vc_datas::ReadRequest("H").size, 6000u);

    // A handle field never loses its NUL, and a field read without one stops at 24 bytes.
    d.SetHandle(std::string(30, 'x').c_str());
    EXPECT_EQ(d.Handle(), std::string(23, 'x'));
    std::memset(r, 'y', 24);
    EXPECT_EQ(ms_vc_datas::Read(r).Handle(), std::string(24, 'y'));
}

TEST(VCWire, OpenRecordCutsLongNamesAndCarriesTheFlag) {
    struct { size_t length; size_t kept; } cases[] = {{0, 0}, {1567, 1567}, {1568, 1567}, {3000, 1567}};
    for (const auto& c : cases) {
        ms_vc_open o;
        o.SetName(std::string(c.length, 'n').c_str());
        o.flags = 1;
        BYTE b[1600];
        o.Write(b);
        EXPECT_EQ(strnlen(reinterpret_cast<char*>(b), 1568), c.kept);
        EXPECT_EQ(b[1567], 0);
        EXPECT_EQ(VCGetU64LE(b + 1568), 1u);
        for (int i = 1576; i < 1600; ++i) ASSERT_EQ(b[i], 0);
    }
}

TEST(VCWire, CommandNames) {
    struct { WORD code; const char* name; } cases[] = {
        {0, "NACK"}, {9, "GetClientVersion"}, {16, "FileMove"}, {53, "RegGetValue"}, {80, "WriteLog"},
        {104, "PipeRead"}, {127, "BufSize"}, {204, "PatchHTTPRest"}, {420, "SendClipboard"},
        {0xFF00, "GetDataBuffers"}, {0xFFFF, ""}, {2, "[Unknown VC command]"}, {0x1009, "[Unknown VC command]"},
    };
    for (const auto& c : cases) EXPECT_STREQ(VCCommandName(c.code), c.name) << c.code;
    EXPECT_STREQ(VCShortCommandName("CKorVChanApi::OpenFile"), "OpenFile");
    EXPECT_STREQ(VCShortCommandName("Plain"), "Plain");
    EXPECT_EQ(VCShortenText(std::string(101, 'a')), std::string(97, 'a') + "...");
    EXPECT_EQ(VCShortenText(std::string(100, 'a')), std::string(100, 'a'));
    EXPECT_EQ(VCTrimLineEnd("text\r\n\r\n"), "text");
}

TEST(VCWire, FieldTextsThatWouldSplitOnTheFarSideAreRefused) {
    std::string out = "unchanged";
    EXPECT_TRUE(VCJoinCaretFields({"name", "value"}, out));
    EXPECT_EQ(out, "name^value^");
    for (const char* bad : {"a^b", "a|b", "a\x01" "b", "a\x02" "b"}) {
        out = "unchanged";
        EXPECT_FALSE(VCJoinCaretFields({"ok", bad}, out)) << bad;
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(VCWire, ReplyWaitSaturatesInsteadOfWrapping) {
    EXPECT_EQ(VCReplyWaitMilliseconds(0), 0u);
    EXPECT_EQ(VCReplyWaitMilliseconds(5), 5000u);
    EXPECT_EQ(VCReplyWaitMilliseconds(4294967), 4294967000u);
    EXPECT_EQ(VCReplyWaitMilliseconds(4294968), INFINITE - 1);  // would wrap to 672 ms
    EXPECT_EQ(VCReplyWaitMilliseconds(0xFFFFFFFFu), INFINITE - 1);
}

TEST(VCMessageBuffer, GrowsResetsAndRefusesPayloadsPastTheLengthField) {
    VCMessageBuffer m;
    ASSERT_TRUE(m.Init());
    EXPECT_EQ(Hex(m.Message(), 8), "01000000ffff0000");
    EXPECT_TRUE(m.AppendString("abc"));
    EXPECT_TRUE(m.AppendU32(0x01020304));
    m.SetCommand(VC_WRITELOG, false);
    EXPECT_EQ(Hex(m.Message(), m.MessageSize()), "0100000000500008" "61626300" "04030201");
    m.ResetHeader();
    EXPECT_EQ(Hex(m.Message(), 8), "01000000ffff0000");

    std::string big(VC_MAX_PAYLOAD - 4, 'x');
    EXPECT_TRUE(m.Append(big.data(), big.size()));
    EXPECT_TRUE(m.Append("1234", 4));  // exactly 65535
    EXPECT_FALSE(m.Overflowed());
    EXPECT_FALSE(m.AppendByte(0));
    EXPECT_TRUE(m.Overflowed());
    EXPECT_EQ(m.PayloadLength(), VC_MAX_PAYLOAD);
    m.ResetHeader();
    EXPECT_FALSE(m.Overflowed());
    EXPECT_EQ(m.PayloadLength(), 0u);
}

TEST(VCDataBuffer, ReadSeekAndAppend) {
    VCDataBuffer b;
    b.Init();
    ASSERT_TRUE(b.Append("0123456789", 10));
    EXPECT_EQ(b.Seek(3, 0), 3);
    char out[8] = {};
    EXPECT_EQ(b.Read(out, 4), 4u);
    EXPECT_STREQ(out, "3456");
    EXPECT_EQ(b.Seek(100, 1), 10);
    EXPECT_EQ(b.Read(out, 4), 0u);
    EXPECT_EQ(b.Seek(-100, 1), 0);
    b.DropFront(8);
    EXPECT_EQ(b.Size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), 2), "89");
}

TEST(Md5Hash, DigestTextsShortenedFormsAndRepeatedFinal) {
    std::string text;
    md5hash_t empty;
    EXPECT_EQ(empty.HexDigest(text), "d41d8cd98f00b204e9800998ecf8427e");
    md5hash_t abc;
    for (char c : std::string("abc")) abc.Update(&c, 1);
    EXPECT_EQ(abc.HexDigest(text), "900150983cd24fb0d6963f7d28e17f72");
    // A second finalise gives the same digest, not the digest of a padded message.
    EXPECT_EQ(abc.HexDigest(text), "900150983cd24fb0d6963f7d28e17f72");
    struct { int n; const char* text; } cases[] = {
        {0, "900150983cd24fb0d6963f7d28e17f72"},
        {-3, "900150983cd24fb0d6963f7d28e17f72"},
        {8, "9001...7f72"},
        {7, "900...f72"},
        {64, "900150983cd24fb0d6963f7d28e17f72...900150983cd24fb0d6963f7d28e17f72"},
        {1000, "900150983cd24fb0d6963f7d28e17f72...900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) EXPECT_EQ(abc.HexDigest(text, c.n), c.text) << c.n;
    EXPECT_TRUE(MD5HexOfString("abc", text));
    EXPECT_EQ(text, "900150983cd24fb0d6963f7d28e17f72");
    abc.Reset();
    EXPECT_EQ(abc.HexCopy(text), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Hash, DigestsFedTogetherEndAsIfFedOneByOne) {
    auto hex = [](md5hash_t d) {
        std::string text;
        return d.HexDigest(text);
    };
    // Two digests at one state (one of them with three bytes waiting in its block), a third
    // elsewhere, and one named twice.
    md5hash_t a, b, c, single[3];
    for (md5hash_t* d : {&a, &b, &single[0], &single[1]}) d->Update("xyz", 3);
    c.Update("other", 5);
    single[2].Update("other", 5);
    std::string bytes(1000, 'q');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    MD5UpdateEach({&a, &c, &b, &a, nullptr}, bytes.data(), static_cast<UINT>(bytes.size()));
    for (md5hash_t& d : single) d.Update(bytes.data(), static_cast<UINT>(bytes.size()));
    EXPECT_EQ(hex(a), hex(single[0]));
    EXPECT_EQ(hex(b), hex(single[1]));
    EXPECT_EQ(hex(c), hex(single[2]));
    EXPECT_NE(hex(a), hex(c));
    // The same state only when the waiting bytes agree as well.
    md5hash_t x, y;
    x.Update("abc", 3);
    y.Update("abd", 3);
    EXPECT_FALSE(x.SameState(y));
    y.Reset();
    y.Update("abc", 3);
    EXPECT_TRUE(x.SameState(y));
}

TEST(ZlibStream, CompressKeepsWholeBuffersUntilTheStreamEnds) {
    CZlibStream z;
    ASSERT_EQ(z.DeflateInit(1000, -1), 0);
    BYTE* out = nullptr;
    int n = -1;
    EXPECT_EQ(z.Compress("0123456789", 10, &out, &n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(z.Compress("", 0, &out, &n), 1);
    ASSERT_GT(n, 0);
    CZlibStream back;
    ASSERT_EQ(back.InflateInit(1000), 0);
    BYTE* plain = nullptr;
    int m = 0;
    EXPECT_EQ(back.Decompress(out, static_cast<UINT>(n), &plain, &m), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(m)), "0123456789");
    EXPECT_TRUE(back.InflateStreamEnded());
    std::free(plain);
    // Bytes after the end of the stream are an error, never dropped in silence.
    EXPECT_EQ(back.Decompress(out, 2, &plain, &m), 0);
    std::free(plain);
    std::free(out);

    // Incompressible data leaves in whole 1000-byte buffers.
    std::string noise(5000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    CZlibStream z2;
    z2.DeflateInit(1000, -1);
    EXPECT_EQ(z2.Compress(noise.data(), noise.size(), &out, &n), 1);
    EXPECT_GT(n, 0);
    EXPECT_EQ(n % 1000, 0);
    std::free(out);
}

TEST(ZlibStream, DecompressFailuresAndLimits) {
    CZlibStream z;
    ASSERT_EQ(z.InflateInit(1000), 0);
    BYTE* out = nullptr;
    int n = 0;
    EXPECT_EQ(z.Decompress("not a zlib stream", 17, &out, &n), 0);
    EXPECT_EQ(z.GetLastError().rfind("inflate failed while decompressing: ", 0), 0u) << z.GetLastError();
    std::free(out);

    // A small unit that expands without end is stopped at the limit.
    CZlibStream d;
    d.DeflateInit(1000, 9);
    std::string zeros(1 << 20, '\0');
    d.Compress(zeros.data(), zeros.size(), &out, &n);
    std::string wire(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    std::free(out);
    d.Compress("", 0, &out, &n);
    wire.append(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    std::free(out);
    CZlibStream small;
    small.InflateInit(1000);
    small.SetInflateLimit(100000);
    EXPECT_EQ(small.Decompress(wire.data(), static_cast<UINT>(wire.size()), &out, &n), 0);
    EXPECT_LE(n, 100000);
    std::free(out);

    CZlibStream never;  // a stream whose initialisation never ran fails at its first call
    EXPECT_EQ(never.Compress("x", 1, &out, &n), 0);
    EXPECT_EQ(never.Decompress("x", 1, &out, &n), 0);
    EXPECT_STREQ(ZlibErrorText(-5), "Buffer error");
    EXPECT_STREQ(ZlibErrorText(7), "Unknown error");
}

TEST(VCHandleRegistry, AddFindRemove) {
    std::string in, out;
    EXPECT_FALSE(VCHandleRegistry::Add("", 0));
    ASSERT_TRUE(VCHandleRegistry::Add("reg-a", 1));
    VCHandleEntry a = VCHandleRegistry::Find("reg-a");
    ASSERT_TRUE(a.stream);
    a.digestIn->Update("abc", 3);
    // A text the client hands out again replaces the stale entry and its digests.
    ASSERT_TRUE(VCHandleRegistry::Add("reg-a", 0));
    EXPECT_FALSE(VCHandleRegistry::Find("reg-a").stream);
    EXPECT_EQ(VCHandleRegistry::Remove("reg-a", in, out), 1);
    EXPECT_EQ(in, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(VCHandleRegistry::Remove("reg-a", in, out), 0);
    EXPECT_TRUE(VCHandleRegistry::Find("reg-a").IsEmpty());
    EXPECT_TRUE(VCHandleRegistry::Find("reg-").IsEmpty());  // exact match only
}
