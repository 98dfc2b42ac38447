/*
 * Drives the simulated device with request messages built byte by byte and checks the reply frames
 * it returns; the last test goes through the socket server instead. Requests have an 8-byte
 * big-endian header followed by little-endian records, and Parse joins a reply's frames and splits
 * the header off again. Each DeviceTest case gets a device rooted in a fresh temporary folder.
 * Opens return handles that every later record carries, and data comes back in units that
 * ReadAllUnits rebuilds from the kLastPacket and kEndOfData flags.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "devsim/bytes.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "support/temp_dir.h"

using namespace devsim;

namespace {

// Header words: 0x0100, ack 1 or 0, command, payload length. The length is cut to 16 bits, so
// every payload here stays under 65536 bytes.
std::string Message(uint16_t command, const std::string& payload, bool ack = true) {
    ByteWriter w;
    w.U16BE(0x0100);
    w.U16BE(ack ? 1 : 0);
    w.U16BE(command);
    w.U16BE(static_cast<uint16_t>(payload.size()));
    w.Bytes(payload);
    return w.Take();
}

// Open record: the name in kOpenNameSize bytes, a 64-bit flag asking for a compressed stream, and
// 24 zero bytes. RegOpen appends its root and value name after it.
std::string OpenPayload(const std::string& name, bool compressed) {
    ByteWriter w;
    w.FixedText(name, kOpenNameSize);
    w.U64LE(compressed ? 1 : 0);
    w.Zeros(24);
    return w.Take();
}

// Record that leads every handle call's data: handle, byte count, flags, a zero word, position and
// origin. The device echoes it back, so RecSize and RecFlags read the count and flags at 24 and
// 32, and the seek position sits at 40. Calls that carry no data pass size ~0 and position -1.
std::string Datas(const std::string& handle, uint64_t size, uint32_t flags = 0, int64_t pos = 0,
                  int64_t origin = 0) {
    ByteWriter w;
    w.FixedText(handle, kHandleField);
    w.U64LE(size);
    w.U32LE(flags);
    w.U32LE(0);
    w.U64LE(static_cast<uint64_t>(pos));
    w.U64LE(static_cast<uint64_t>(origin));
    return w.Take();
}

struct ReplyView {
    bool ack = false;
    uint16_t length = 0;
    std::string payload;
};

// Frames are joined because faults and split settings cut one reply into many. The payload is
// whatever follows the 8 header bytes, not the header's length, so fault tests can compare the
// two. A reply shorter than 8 bytes gives an empty payload.
ReplyView Parse(const std::vector<std::string>& frames) {
    std::string all;
    for (const auto& f : frames) all += f;
    ByteReader r(all);
    ReplyView v;
    r.U16BE();
    v.ack = (r.U16BE() & 1) != 0;
    r.U16BE();
    v.length = r.U16BE();
    v.payload = all.size() >= 8 ? all.substr(8) : std::string();
    return v;
}

std::string CText(const std::string& payload) { return payload.substr(0, payload.find('\0')); }

uint64_t RecSize(const std::string& p) { return ByteReader(std::string_view(p).substr(24, 8)).U64LE(); }
uint32_t RecFlags(const std::string& p) { return ByteReader(std::string_view(p).substr(32, 4)).U32LE(); }

class DeviceTest : public ::testing::Test {
protected:
    TempDir dir;
    // Options: client type 1, version text, name, whether the type joins the version, and 10000,
    // the unit size by which the plain read counts its units.
    Device dev{Options{dir.path(), 1, "4.2.0.17", "devsim", true, 10000}};

    ReplyView Call(uint16_t command, const std::string& payload) { return Parse(dev.Handle(Message(command, payload))); }
    std::string OpenH(uint16_t command, const std::string& name, bool compressed = false) {
        ReplyView v = Call(command, OpenPayload(name, compressed));
        EXPECT_TRUE(v.ack) << CText(v.payload);
        return CText(v.payload);
    }
    // Reads units until end of data; returns the wire bytes of every unit.
    std::vector<std::string> ReadAllUnits(uint16_t command, const std::string& h) {
        // Starts with one empty unit, so an empty stream still yields one. Each reply asks for
        // 6000 bytes and adds its data to the current unit. kLastPacket opens the next unit,
        // except together with kEndOfData, which ends the loop without leaving an empty unit at
        // the end. The guard stops a device that never sends kEndOfData.
        std::vector<std::string> units(1);
        for (int guard = 0; guard < 10000; ++guard) {
            ReplyView v = Call(command, Datas(h, 6000));
            EXPECT_TRUE(v.ack);
            if (!v.ack) break;
            EXPECT_EQ(v.payload.size(), kDatasSize + RecSize(v.payload));
            units.back() += v.payload.substr(kDatasSize);
            uint32_t f = RecFlags(v.payload);
            if (f & kEndOfData) {
                EXPECT_TRUE(f & kLastPacket);
                break;
            }
            if (f & kLastPacket) units.emplace_back();
        }
        return units;
    }
};

}  // namespace

TEST_F(DeviceTest, VersionAndInfoRepliesFollowTheClientType) {
    struct { uint32_t type; bool sendType; const char* version; const char* info; } cases[] = {
        {1, true, "4.2.0.17|devsim|1", "1|devsim"},
        {81, true, "4.2.0.17|devsim|81", "81|devsim"},
        {82, false, "4.2.0.17|devsim", "82|devsim"},
    };
    for (const auto& c : cases) {
        Device d(Options{dir.path(), c.type, "4.2.0.17", "devsim", c.sendType, 100});
        EXPECT_EQ(CText(Parse(d.Handle(Message(cmd::GetClientVersion, ""))).payload), c.version);
        EXPECT_EQ(CText(Parse(d.Handle(Message(cmd::GetClientInfo, ""))).payload), c.info);
    }
}

// Client paths lose the drive letter, take backslash as a separator and resolve '.' and '..' under
// the root. A path that climbs out, follows the /etc symlink or names nothing resolves to the
// empty string, and a create through it is refused.
TEST_F(DeviceTest, ClientPathsNeverLeaveTheRoot) {
    std::filesystem::create_directory(dir / "in");
    ASSERT_EQ(::symlink("/etc", (dir / "link").c_str()), 0);
    struct { const char* client; const char* local; } cases[] = {
        {"C:\\in\\a.txt", "/in/a.txt"},
        {"/in/./b/../a.txt", "/in/a.txt"},
        {"in\\..\\x", "/x"},
        {"..\\etc\\passwd", nullptr},
        {"C:\\in\\..\\..\\etc", nullptr},
        {"link/passwd", nullptr},
        {"", nullptr},
        {"\\", nullptr},
    };
    for (const auto& c : cases) {
        std::string got = dev.ResolvePath(c.client);
        EXPECT_EQ(got, c.local ? dir.path() + c.local : std::string()) << c.client;
    }
    ReplyView v = Call(cmd::FileCreate, OpenPayload("..\\outside.txt", false));
    EXPECT_FALSE(v.ack);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "outside.txt"));
}

TEST_F(DeviceTest, FileWrittenInChunksReadsBackInUnitsCompressedOrNot) {
    std::string content;
    // 25000 pattern bytes: with 10000-byte units the plain read gives units of 10000, 10000 and
    // 5000.
    for (int i = 0; i < 25000; ++i) content += static_cast<char>('a' + (i * 7) % 26);
    for (bool compressed : {false, true}) {
        std::string h = OpenH(cmd::FileCreate, "c.bin", compressed);
        std::string wire = content;
        // The compressed pass sends one zlib stream, yet the file must hold the plain content, so
        // the device inflates what it is sent.
        if (compressed) {
            uLongf n = compressBound(static_cast<uLong>(content.size()));
            wire.resize(n);
            ASSERT_EQ(compress(reinterpret_cast<Bytef*>(wire.data()), &n,
                               reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size())), Z_OK);
            wire.resize(n);
        }
        // Sends 1500-byte chunks and flags the first shorter one as the last. Plain data goes as
        // 16 full chunks and a final 1000. A size that is a multiple of 1500 would end with an
        // empty, flagged chunk.
        for (size_t at = 0;; at += 1500) {
            size_t n = std::min<size_t>(1500, wire.size() - at);
            ReplyView v = Call(cmd::FileWrite, Datas(h, n, n < 1500 ? kLastPacket : 0) + wire.substr(at, n));
            ASSERT_TRUE(v.ack) << CText(v.payload);
            EXPECT_EQ(RecSize(v.payload), n);
            if (n < 1500) break;
        }
        EXPECT_TRUE(Call(cmd::FileClose, Datas(h, ~0ull, 0, -1)).ack);
        EXPECT_EQ(dir.Read("c.bin"), content);

        h = OpenH(cmd::FileOpen, "c.bin", compressed);
        auto units = ReadAllUnits(cmd::FileRead, h);
        std::string back;
        if (compressed) {
            z_stream z{};
            ASSERT_EQ(inflateInit(&z), Z_OK);
            // One inflate stream runs over all units in order, because the device cuts a single
            // stream across them. 200000 output bytes per unit exceeds the content, and only the
            // last unit may end the stream.
            for (auto& u : units) {
                std::string out(200000, '\0');
                z.next_in = reinterpret_cast<Bytef*>(u.data());
                z.avail_in = static_cast<uInt>(u.size());
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                int rc = inflate(&z, Z_NO_FLUSH);
                EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
                back += out.substr(0, out.size() - z.avail_out);
                if (&u == &units.back()) {
                    EXPECT_EQ(rc, Z_STREAM_END);
                }
            }
            inflateEnd(&z);
        } else {
            EXPECT_EQ(units.size(), 3u);  // units of 10000 plain bytes
            for (auto& u : units) back += u;
        }
        EXPECT_EQ(back, content);
        EXPECT_TRUE(Call(cmd::FileClose, Datas(h, ~0ull, 0, -1)).ack);
    }
    EXPECT_EQ(dev.OpenHandles(), 0u);
}

// An empty file still gives one reply: a zero-size record with both flags set and no data after
// it.
TEST_F(DeviceTest, EmptyFileIsOneEmptyUnitWithBothFlags) {
    dir.Write("e", "");
    std::string h = OpenH(cmd::FileOpen, "e");
    ReplyView v = Call(cmd::FileRead, Datas(h, 6000));
    ASSERT_TRUE(v.ack);
    EXPECT_EQ(RecSize(v.payload), 0u);
    EXPECT_EQ(RecFlags(v.payload), kLastPacket | kEndOfData);
    EXPECT_EQ(v.payload.size(), kDatasSize);
}

TEST_F(DeviceTest, TimesSizeExistenceAndDirectories) {
    dir.Write("t.txt", "12345");
    std::string h = OpenH(cmd::FileOpen, "t.txt");
    EXPECT_EQ(RecSize(Call(cmd::FileGetSize, Datas(h, ~0ull, 0, -1)).payload), 5u);
    ByteWriter times;
    // Three times of eight little-endian 16-bit fields each. FileGetTime must return exactly the
    // bytes that were set.
    SimTime c = SimTimeFromUnix(1000000000, 0), a = SimTimeFromUnix(1200000000, 0), w = SimTimeFromUnix(1300000000, 250);
    for (const SimTime& t : {c, a, w})
        for (uint16_t x : {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds}) times.U16LE(x);
    EXPECT_TRUE(Call(cmd::FileSetTime, Datas(h, ~0ull, 0, -1) + times.str()).ack);
    ReplyView g = Call(cmd::FileGetTime, Datas(h, ~0ull, 0, -1));
    ASSERT_EQ(g.payload.size(), kDatasSize + 3 * kTimeSize);
    EXPECT_EQ(g.payload.substr(kDatasSize), times.str());
    EXPECT_EQ(c.year, 2001);
    EXPECT_EQ(c.dayOfWeek, 0);  // 2001-09-09 was a Sunday

    auto flag = [&](uint16_t command, const std::string& path) {
        ReplyView v = Call(command, path + '\0');
        EXPECT_EQ(v.payload.size(), 4u);
        return ByteReader(v.payload).U32LE();
    };
    EXPECT_EQ(flag(cmd::FileExists, "t.txt"), 1u);
    EXPECT_EQ(flag(cmd::DirExists, "t.txt"), 0u);
    EXPECT_TRUE(Call(cmd::DirCreate, std::string("d") + '\0').ack);
    EXPECT_EQ(flag(cmd::DirExists, "d"), 1u);
    EXPECT_TRUE(Call(cmd::DirRemove, std::string("d") + '\0').ack);
    EXPECT_FALSE(Call(cmd::FileDelete, std::string("nothing") + '\0').ack);
}

TEST_F(DeviceTest, RegistryPipesBuffersAndExecute) {
    // The open uses lower case for a key and value stored in mixed case, so lookup ignores case.
    // The root follows as hex text, then the value name, each NUL-terminated.
    dev.SetRegistryValue(0x80000002, "SOFTWARE\\Kor", "InstallDir", std::string("C:\\Kor") + '\0');
    ReplyView open = Call(cmd::RegOpen, OpenPayload("software\\kor", false) + "0x80000002" + '\0' + "installdir" + '\0');
    ASSERT_TRUE(open.ack);
    auto units = ReadAllUnits(cmd::RegGetValue, CText(open.payload));
    EXPECT_EQ(units.back(), std::string("C:\\Kor") + '\0');
    EXPECT_FALSE(Call(cmd::RegOpen, OpenPayload("x", false) + "0x80000002" + '\0' + "v" + '\0').ack);

    // One pipe object serves both names. A name with no handler is refused.
    auto pipe = std::make_shared<QueuePipe>();
    dev.SetPipeHandler("req", pipe);
    dev.SetPipeHandler("ans", pipe);
    EXPECT_FALSE(Call(cmd::PipeOpenWROnly, OpenPayload("other", false)).ack);
    std::string w = OpenH(cmd::PipeOpenWROnly, "req");
    // Only the write flagged kLastPacket completes a message, so these two writes give the single
    // message 'abcde'.
    EXPECT_TRUE(Call(cmd::PipeWrite, Datas(w, 3, 0) + "abc").ack);
    EXPECT_TRUE(Call(cmd::PipeWrite, Datas(w, 2, kLastPacket) + "de").ack);
    EXPECT_EQ(pipe->Written(), std::vector<std::string>{"abcde"});
    pipe->QueueAnswer({"first", "second"});
    std::string r = OpenH(cmd::PipeOpenRDOnly, "ans");
    EXPECT_FALSE(Call(cmd::PipeWrite, Datas(r, 1, kLastPacket) + "x").ack);
    EXPECT_EQ(ReadAllUnits(cmd::PipeRead, r), (std::vector<std::string>{"first", "second"}));

    std::string b = OpenH(cmd::BufAlloc, "MyBuf");
    EXPECT_TRUE(Call(cmd::BufWrite, Datas(b, 10, kLastPacket) + "0123456789").ack);
    // Position -5 with origin 1, after ten written bytes, lands at 5, so the read then returns the
    // last five bytes.
    ReplyView s = Call(cmd::BufSeek, Datas(b, 0, 0, -5, 1));
    EXPECT_EQ(ByteReader(std::string_view(s.payload).substr(40, 8)).U64LE(), 5u);
    EXPECT_EQ(ReadAllUnits(cmd::BufRead, b).back(), "56789");
    EXPECT_EQ(CText(Call(cmd::BufList, "").payload), "MyBuf");

    // Five NUL-terminated strings make 24 bytes, hence the explicit length. The literal is split
    // so that a digit after a NUL is not read into an octal escape. 'arguments' is the second
    // string and 'number2' the fifth.
    ReplyView e = Call(cmd::FileExecuteEx, std::string("scan.exe\0-ch\0C:\\Kor\0" "0\0" "1\0", 24));
    EXPECT_TRUE(e.ack);
    ASSERT_EQ(dev.Executions().size(), 1u);
    EXPECT_EQ(dev.Executions()[0].arguments, "-ch");
    EXPECT_EQ(dev.Executions()[0].number2, "1");
    EXPECT_FALSE(Call(cmd::FileExecute, std::string("x", 1)).ack);  // no NUL: malformed
}

TEST_F(DeviceTest, FaultSwitchesShapeTheReply) {
    // Fault fields as used here: command, calls to skip, calls to affect, kind, text, and a count
    // that the kind uses.
    dev.AddFault({cmd::GetClientVersion, 1, 1, FaultKind::Nack, "Access denied\r\n", 0});
    EXPECT_TRUE(Call(cmd::GetClientVersion, "").ack);  // skipped once
    ReplyView n = Call(cmd::GetClientVersion, "");
    EXPECT_FALSE(n.ack);
    EXPECT_EQ(CText(n.payload), "Access denied\r\n");
    EXPECT_TRUE(Call(cmd::GetClientVersion, "").ack);  // used up

    dev.AddFault({cmd::GetClientInfo, 0, 1, FaultKind::Silence, "", 0});
    EXPECT_TRUE(dev.Handle(Message(cmd::GetClientInfo, "")).empty());
    // Truncate drops 3 bytes from the end of the single frame; PartialHeader sends only 5 bytes;
    // ExtraBytes appends 6.
    dev.AddFault({cmd::GetClientInfo, 0, 1, FaultKind::Truncate, "", 3});
    auto t = dev.Handle(Message(cmd::GetClientInfo, ""));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].size(), 8u + Parse(t).length - 3);
    dev.AddFault({cmd::GetClientInfo, 0, 1, FaultKind::PartialHeader, "", 5});
    EXPECT_EQ(dev.Handle(Message(cmd::GetClientInfo, ""))[0].size(), 5u);
    dev.AddFault({cmd::GetClientInfo, 0, 1, FaultKind::ExtraBytes, "", 6});
    auto x = dev.Handle(Message(cmd::GetClientInfo, ""));
    EXPECT_EQ(x[0].size(), 8u + Parse(x).length + 6);

    // One byte per frame makes the frame count equal the reply size. Split points 3 and 9 cut the
    // reply into three frames.
    dev.SetSplitEvery(1);
    auto bytes = dev.Handle(Message(cmd::GetClientInfo, ""));
    EXPECT_EQ(bytes.size(), 8u + Parse(bytes).length);
    dev.SetSplitEvery(0);
    dev.SetSplitPoints({3, 9});
    EXPECT_EQ(dev.Handle(Message(cmd::GetClientInfo, "")).size(), 3u);
    dev.ClearFaults();

    // One frame is expected again here, so ClearFaults also drops the split points. The prefix is
    // two little-endian words: the frame size less those 8 bytes, then 3.
    dev.SetRdpPrefix(true);
    auto p = dev.Handle(Message(cmd::GetClientInfo, ""));
    ASSERT_EQ(p.size(), 1u);
    ByteReader pr(p[0]);
    EXPECT_EQ(pr.U32LE(), p[0].size() - 8);
    EXPECT_EQ(pr.U32LE(), 3u);
    dev.ClearFaults();

    dev.AddFault({cmd::BufAlloc, 0, 1, FaultKind::LongHandle, "", 30});
    EXPECT_EQ(CText(Call(cmd::BufAlloc, OpenPayload("b", false)).payload).size(), 30u);
    std::string b = OpenH(cmd::BufAlloc, "b2");
    // PartialTake makes the device take 3 of the 4 bytes offered and report that in the record
    // size.
    dev.AddFault({cmd::BufWrite, 0, 1, FaultKind::PartialTake, "", 0});
    EXPECT_EQ(RecSize(Call(cmd::BufWrite, Datas(b, 4, kLastPacket) + "abcd").payload), 3u);
    dev.AddFault({cmd::BufRead, 0, 1, FaultKind::RecordSizeLies, "", 100});
    ReplyView lie = Call(cmd::BufRead, Datas(b, 6000));
    EXPECT_EQ(RecSize(lie.payload), 100u);  // the seek left nothing after position 4: 0 + 100
    // Two faults for one command are used one per call, in the order added. The first close gets
    // its error text without the NUL; the second gets a header length of 0.
    dev.AddFault({cmd::FileClose, 0, 1, FaultKind::UnterminatedText, "", 0});
    dev.AddFault({cmd::FileClose, 0, 1, FaultKind::ShortPayload, "", 0});
    EXPECT_EQ(Call(cmd::FileClose, Datas("nope", ~0ull)).payload, "Invalid handle");
    EXPECT_EQ(Call(cmd::FileClose, Datas("nope", ~0ull)).length, 0u);
    // WriteLog sent without ack gets no reply. After a 32-bit word comes NUL-terminated text, and
    // that text is what ClientLog keeps.
    EXPECT_TRUE(dev.Handle(Message(cmd::WriteLog, std::string("\x01\0\0\0hi\0", 7), false)).empty());
    EXPECT_EQ(dev.ClientLog().at(0).second, "hi");
}

// The stream keeps all 5000 bytes but lacks its end, so inflate stops at Z_OK.
TEST_F(DeviceTest, CompressedStreamFaults) {
    dir.Write("z", std::string(5000, 'q'));
    dev.SetTruncateStreamEnd(true);
    std::string h = OpenH(cmd::FileOpen, "z", true);
    std::string unit = ReadAllUnits(cmd::FileRead, h).back();
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    std::string out(10000, '\0');
    z.next_in = reinterpret_cast<Bytef*>(unit.data());
    z.avail_in = static_cast<uInt>(unit.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_NO_FLUSH), Z_OK);  // all data, but the stream never ends
    EXPECT_EQ(z.total_out, 5000u);
    inflateEnd(&z);
}

// On the socket each frame is a 32-bit little-endian length followed by its bytes. The first frame
// names the channel and is only recorded. Later frames are joined, so a request split at byte 3 is
// still answered.
TEST(DevsimServer, ServesFramesOverTheSocketAndRecordsTheChannelName) {
    TempDir dir;
    Device dev(Options{dir.path()});
    Server server(dev);
    std::string path = dir / "vc.sock";
    ASSERT_TRUE(server.Start(path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto sendFrame = [&](const std::string& b) {
        ByteWriter w;
        w.U32LE(static_cast<uint32_t>(b.size()));
        w.Bytes(b);
        ASSERT_EQ(::send(fd, w.str().data(), w.str().size(), 0), static_cast<ssize_t>(w.str().size()));
    };
    sendFrame("KVCHAN");
    std::string req = Message(cmd::GetClientVersion, "");
    sendFrame(req.substr(0, 3));  // a request may arrive in pieces
    sendFrame(req.substr(3));
    char len[4];
    ASSERT_EQ(::recv(fd, len, 4, MSG_WAITALL), 4);
    uint32_t n = ByteReader(std::string_view(len, 4)).U32LE();
    std::string body(n, '\0');
    ASSERT_EQ(::recv(fd, body.data(), n, MSG_WAITALL), static_cast<ssize_t>(n));
    EXPECT_EQ(CText(body.substr(8)), "4.2.0.17|devsim|1");
    ::close(fd);
    server.Stop();
    EXPECT_EQ(server.ChannelNames(), std::vector<std::string>{"KVCHAN"});
}
