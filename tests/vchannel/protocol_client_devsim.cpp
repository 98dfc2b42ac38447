// The command protocol client against the device simulator, through the loopback channel.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_client_fixture.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/md5hash.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"

namespace {

std::string Md5(const std::string& bytes) {
    std::string hex;
    MD5Hex(bytes.data(), static_cast<UINT>(bytes.size()), hex);
    return hex;
}

std::string Hex(const std::string& b) {
    std::string s;
    char x[4];
    for (unsigned char c : b) {
        std::snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Half text-like, half noise: compressible, but not to nothing.
        s[i] = (i / 4096) % 2 ? static_cast<char>(seed >> 24) : static_cast<char>('a' + (i * 7 + i / 13) % 26);
    }
    return s;
}

class ProtocolClient : public DevsimClientTest {};

// A pipe on the device whose reads are answered only once the test lets them.
class HeldPipe : public devsim::IPipeHandler {
public:
    bool OnWrite(const std::string&, const std::string&) override { return true; }
    bool OnRead(const std::string&, std::string& unit, bool& endOfData) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
        unit = "late";
        endOfData = true;
        return true;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

using Release = int (CKorVChanApi::*)(const char*);

struct HeldHandle {
    std::string handle;
    Release release;
};

std::chrono::steady_clock::duration Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start;
}

}  // namespace

TEST_F(ProtocolClient, RequestBytesAndRepliesWithAndWithoutAcknowledgement) {
    std::string version, text;
    int type = 0;
    ASSERT_TRUE(api->GetKorClientVersion(version, &text, &type)) << api->GetLastErrorText();
    EXPECT_EQ(Hex(dev->Requests().back().raw), "0100000100090000");
    EXPECT_EQ(version, "4.2.0.17");
    EXPECT_EQ(text, "devsim");
    EXPECT_EQ(type, 1);

    // A request without acknowledgement is written and never waits for anything.
    int before = loopback.Calls("WTSVirtualChannelRead");
    ASSERT_TRUE(api->Request().AppendU32(2));
    ASSERT_TRUE(api->Request().AppendString("hello"));
    EXPECT_TRUE(api->VCWrite(VC_WRITELOG, 0));
    EXPECT_EQ(loopback.Calls("WTSVirtualChannelRead"), before);
    ASSERT_TRUE(api->GetKorClientVersion(version));  // the next exchange is undisturbed
    EXPECT_EQ(Hex(Sent(devsim::cmd::WriteLog).at(0).raw), "010000000050000a" "02000000" "68656c6c6f00");
    EXPECT_EQ(dev->ClientLog().at(0).second, "hello");

    // A payload that would pass the 16-bit length is refused before anything is sent.
    size_t sentBefore = dev->Requests().size();
    std::string big(70000, 'p');
    EXPECT_FALSE(api->IsFileExist(big.c_str(), &type));
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(api->Request().Append(big.data(), big.size()));
    EXPECT_FALSE(api->VCWrite(VC_FILEDELETE, 1));
    EXPECT_NE(api->GetLastErrorText().find("too long"), std::string::npos);
    std::string name(1568, 'n');
    EXPECT_FALSE(api->OpenFile(name.c_str(), 0, text));
    EXPECT_NE(api->GetLastErrorText().find("OpenFile: Name too long"), std::string::npos);
    ASSERT_TRUE(api->GetKorClientVersion(version));
    EXPECT_EQ(dev->Requests().size(), sentBefore + 1);
    EXPECT_EQ(dev->Requests().back().raw.size(), 8u);  // the refused payloads left nothing behind
}

TEST_F(ProtocolClient, ClientTypesAndInfo) {
    struct { uint32_t type; bool sendType; int expected; } cases[] = {{1, true, 1}, {81, true, 81}, {82, true, 82}, {81, false, 9999}};
    for (const auto& c : cases) {
        dev->SetClientType(c.type);
        dev->SetSendType(c.sendType);
        std::string version, text;
        int type = 0;
        ASSERT_TRUE(api->GetKorClientVersion(version, &text, &type));
        EXPECT_EQ(type, c.expected);
        int infoType = 0;
        ASSERT_TRUE(api->GetKorClientInfo(&infoType, text));
        EXPECT_EQ(infoType, static_cast<int>(c.type));
        EXPECT_EQ(text, "devsim");
    }
    std::string version;
    api->ChannelClose();
    ASSERT_TRUE(api->DoGetKorClientVersion(static_cast<DWORD>(-1), version));
    EXPECT_EQ(version, "4.2.0.17");
    ASSERT_TRUE(api->ChannelOpen(static_cast<DWORD>(-1)));  // the Do form closed it
}

TEST_F(ProtocolClient, WritesAreCutInto1500ByteChunksWithTheLastFlagged) {
    struct { size_t length; std::vector<size_t> chunks; } cases[] = {
        {0, {}}, {1, {1}}, {1499, {1499}}, {1500, {1500, 0}}, {1501, {1500, 1}}, {3000, {1500, 1500, 0}},
    };
    for (const auto& c : cases) {
        std::string handle;
        ASSERT_TRUE(api->CreateFileA("chunks.bin", 0, handle));
        dev->ClearRequests();
        std::string data = Pattern(c.length, 7);
        ASSERT_TRUE(api->WriteFile(handle.c_str(), data.data(), data.size())) << api->GetLastErrorText();
        auto writes = Sent(devsim::cmd::FileWrite);
        ASSERT_EQ(writes.size(), c.chunks.size()) << c.length;
        for (size_t i = 0; i < writes.size(); ++i) {
            const std::string& p = writes[i].payload;
            ASSERT_EQ(p.size(), 56 + c.chunks[i]);
            EXPECT_EQ(VCGetU64LE(reinterpret_cast<const BYTE*>(p.data()) + 24), c.chunks[i]);
            EXPECT_EQ(VCGetU32LE(reinterpret_cast<const BYTE*>(p.data()) + 32), i + 1 == writes.size() ? 1u : 0u);
            EXPECT_EQ(writes[i].flags, 1);
        }
        ASSERT_TRUE(api->CloseFile(handle.c_str()));
        EXPECT_EQ(dir.Read("device/chunks.bin"), data);
    }
}

TEST_F(ProtocolClient, GetFileLogsTheDigestsAtClose) {
    // Empty, one unit, and many units (of 8000 bytes here), plain and compressed.
    for (const std::string& content : {std::string(), std::string("abc"), Pattern(50000, 3)}) {
        for (int compressed : {0, 1}) {
            SCOPED_TRACE(std::to_string(content.size()) + (compressed ? " compressed" : " plain"));
            const std::string md5 = Md5(content);
            dir.Write("device/small.txt", content);
            g_lines.clear();
            std::string error, digest;
            ASSERT_TRUE(api->GetFile("C:\\small.txt", (dir / "local.txt").c_str(), compressed, 0, error, &digest))
                << error;
            EXPECT_EQ(digest, md5);
            EXPECT_EQ(dir.Read("local.txt"), content);
            // The handle's digests: of the bytes received (the same, when nothing was compressed)
            // and of the bytes delivered.
            std::string expected = compressed ? "/" + md5 + "] returns OK." : "[md5sum:" + md5 + "/" + md5 + "] returns OK.";
            bool found = false;
            for (const auto& l : g_lines)
                found = found || (l.rfind("Command:'CloseFile' handle:F", 0) == 0 && l.find(expected) != std::string::npos);
            EXPECT_TRUE(found);
            EXPECT_TRUE(Logged("Command:'GetFile' : local file written " + std::to_string(content.size()) +
                               " total bytes [md5sum:" + md5 + "]."));
        }
    }
}

TEST_F(ProtocolClient, PutAndGetRoundTripsKeepEveryByte) {
    ULONGLONG before = VCHandleRegistry::Count();
    for (size_t size : {size_t{0}, size_t{1}, size_t{1500}, size_t{3} << 20}) {
        for (int compressed : {0, 1}) {
            std::string content = Pattern(size, static_cast<uint32_t>(size + compressed));
            dir.Write("source.bin", content);
            std::string error, putDigest, getDigest;
            ASSERT_TRUE(api->PutFile((dir / "source.bin").c_str(), "dir\\..\\copy.bin", compressed, 0, error, &putDigest))
                << size << " " << compressed << ": " << error;
            EXPECT_EQ(dir.Read("device/copy.bin"), content);
            ASSERT_TRUE(api->GetFile("copy.bin", (dir / "back.bin").c_str(), compressed, 0, error, &getDigest))
                << size << " " << compressed << ": " << error;
            EXPECT_EQ(dir.Read("back.bin"), content);
            EXPECT_EQ(putDigest, Md5(content));
            EXPECT_EQ(getDigest, Md5(content));
            struct stat a, b;
            ASSERT_EQ(stat((dir / "source.bin").c_str(), &a), 0);
            ASSERT_EQ(stat((dir / "back.bin").c_str(), &b), 0);
            EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);  // the times travelled both ways
        }
    }
    EXPECT_EQ(VCHandleRegistry::Count(), before);
    EXPECT_EQ(dev->OpenHandles(), 0u);
}

TEST_F(ProtocolClient, RegistryPipesDirectoriesAndExecute) {
    dev->SetRegistryValue(0x80000002, "SOFTWARE\\Kor", "InstallDir1", std::string("C:\\Kor") + '\0');
    std::string handle;
    // A root handed over sign-extended still travels in its 32-bit form.
    ASSERT_TRUE(api->OpenRegistry(0xFFFFFFFF80000002ull, "SOFTWARE\\Kor", "InstallDir1", 0, handle)) << api->GetLastErrorText();
    auto open = Sent(devsim::cmd::RegOpen).back();
    EXPECT_EQ(open.payload.size(), 1623u);
    EXPECT_EQ(open.payload.substr(1600), std::string("0x80000002\0InstallDir1\0", 23));
    BYTE* data = nullptr;
    ULONGLONG size = 0;
    int end = 0;
    ASSERT_TRUE(api->GetRegistry(handle.c_str(), &data, &size, &end));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("C:\\Kor") + '\0');
    EXPECT_EQ(end, 1);
    free(data);
    EXPECT_TRUE(api->CloseRegistry(handle.c_str()));

    auto pipe = std::make_shared<devsim::QueuePipe>();
    dev->SetPipeHandler("KorScanReq", pipe);
    dev->SetPipeHandler("KorScanAns", pipe);
    std::string w, r;
    ASSERT_TRUE(api->OpenPipeWROnly("KorScanReq", 0, w));
    std::string request = Pattern(4000, 3);
    ASSERT_TRUE(api->WritePipe(w.c_str(), request.data(), request.size()));
    EXPECT_EQ(pipe->Written(), std::vector<std::string>{request});
    pipe->QueueAnswer({"part one", "", "part three"});
    ASSERT_TRUE(api->OpenPipeRDOnly("KorScanAns", 0, r));
    std::string answer;
    for (end = 0; !end;) {
        ASSERT_TRUE(api->ReadPipe(r.c_str(), &data, &size, &end));
        answer.append(reinterpret_cast<char*>(data) ? reinterpret_cast<char*>(data) : "", size);
        free(data);
    }
    EXPECT_EQ(answer, "part onepart three");
    EXPECT_TRUE(api->ClosePipe(w.c_str()));
    EXPECT_TRUE(api->ClosePipe(r.c_str()));

    int exists = -1;
    ASSERT_TRUE(api->CreateDirectoryA("C:\\pages"));
    ASSERT_TRUE(api->IsDirectoryExist("C:\\pages", &exists));
    EXPECT_EQ(exists, 1);
    ASSERT_TRUE(api->IsFileExist("C:\\pages", &exists));
    EXPECT_EQ(exists, 0);
    EXPECT_TRUE(api->RemoveDirectoryA("C:\\pages"));
    EXPECT_FALSE(api->DeleteFileA("C:\\pages"));
    EXPECT_FALSE(api->CreateDirectoryA("..\\escape"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));

    // Execute requests start from an empty last error and send the empty arguments as one NUL.
    ASSERT_TRUE(api->ExecuteCommandEx("C:\\Kor\\scan.exe", nullptr, "C:\\Kor", 0, 1));
    EXPECT_EQ(Sent(devsim::cmd::FileExecuteEx).back().payload, std::string("C:\\Kor\\scan.exe\0\0C:\\Kor\0" "0\0" "1\0", 28));
    EXPECT_FALSE(api->DeleteFileA("missing"));
    ASSERT_TRUE(api->ExecuteCommand("notepad.exe", "a.txt"));
    EXPECT_EQ(api->GetLastErrorText(), "");
    EXPECT_EQ(dev->Executions().back().arguments, "a.txt");
}

TEST_F(ProtocolClient, FaultsEndInCleanFailures) {
    using devsim::FaultKind;
    namespace c = devsim::cmd;
    dir.Write("device/f.bin", Pattern(20000, 5));
    struct Case {
        const char* name;
        devsim::FaultRule rule;
        DWORD timeout;
        const char* expected;  // the start of the caller's error text or of the last error
    } cases[] = {
        {"nack", {c::FileOpen, 0, 1, FaultKind::Nack, "Access denied\r\n", 0}, 5, "Unable to open remote file 'f.bin' (Access denied)"},
        {"silence", {c::FileOpen, 0, 1, FaultKind::Silence, "", 0}, 0, "Unable to open remote file 'f.bin' (Unable to read in virtual channel ("},
        {"truncated", {c::FileOpen, 0, 1, FaultKind::Truncate, "", 5}, 0, "Unable to open remote file 'f.bin' (Unable to read in virtual channel ("},
        {"partial header", {c::FileOpen, 0, 1, FaultKind::PartialHeader, "", 5}, 0, "Unable to open remote file 'f.bin' (Unable to read in virtual channel ("},
        {"extra bytes", {c::FileOpen, 0, 1, FaultKind::ExtraBytes, "", 9}, 0, "Unable to open remote file 'f.bin' (Unable to read in virtual channel ("},
        {"short size reply", {c::FileGetSize, 0, 1, FaultKind::ShortPayload, "", 10}, 5, "Unable to get file size for "},
        {"record size lies", {c::FileRead, 1, 1, FaultKind::RecordSizeLies, "", 1}, 5, "Unable to read remote file (ReadLength:0) (_ReadData: Reply announces"},
        {"long handle", {c::FileOpen, 0, 1, FaultKind::LongHandle, "", 24}, 5, "Unable to open remote file 'f.bin' (OpenFile: Invalid handle returned"},
        {"empty handle", {c::FileOpen, 0, 1, FaultKind::ShortPayload, "", 0}, 5, "Unable to open remote file 'f.bin' (OpenFile: Invalid handle returned"},
        {"unterminated nack", {c::FileOpen, 0, 1, FaultKind::Nack, "", 0}, 5, "Unable to open remote file 'f.bin' ()"},
        {"close nack", {c::FileClose, 0, 1, FaultKind::Nack, "busy", 0}, 5, "Unable to close remote file (busy)"},
        // Answers that never end: the read gives up once nothing came for the reply time-out.
        {"empty chunks for ever", {c::FileRead, 0, -1, FaultKind::EmptyChunk, "", 0}, 5,
         "Unable to read remote file (ReadLength:0) (_ReadData: No data received for 5 seconds, the unit never ended)"},
        {"empty units for ever", {c::FileRead, 1, -1, FaultKind::EmptyChunk, "", 1}, 5,
         "Unable to read remote file (ReadLength:0) (No data received for 5 seconds)"},
    };
    // Every look at the tick count moves the clock on by a quarter of a second.
    SteppingClock clock(250);
    ScopedClock useClock{&clock};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        dev->ClearFaults();
        dev->AddFault(t.rule);
        api->SetReplyTimeout(t.timeout);
        ULONGLONG handles = VCHandleRegistry::Count();
        size_t sentBefore = Sent(t.rule.command).size();
        std::string error;
        EXPECT_FALSE(api->GetFile("f.bin", (dir / "out.bin").c_str(), 0, 0, error));
        EXPECT_EQ(error.rfind(t.expected, 0), 0u) << error;
        // Five seconds of empty answers at a quarter of a second per look at the clock.
        if (t.rule.kind == FaultKind::EmptyChunk) {
            EXPECT_LE(Sent(c::FileRead).size() - sentBefore, 25u);
        }
        // The server serves the channel on a thread of its own: after a time-out of 0 the request
        // may still be on its way, and clearing the faults before it arrives would answer it.
        EXPECT_TRUE(WaitFor([&] { return Sent(t.rule.command).size() > sentBefore; }));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));  // no half file is left behind
        api->SetReplyTimeout(5);
        dev->ClearFaults();
        Reopen();
        // The handle of an open that did not fail stays until its close is acknowledged.
        EXPECT_LE(VCHandleRegistry::Count(), handles + (std::string(t.name) == "close nack" ? 1 : 0));
        std::string version;
        EXPECT_TRUE(api->GetKorClientVersion(version)) << api->GetLastErrorText();
    }

    // A NACK text without its NUL is read within the payload only.
    dev->AddFault({c::DirRemove, 0, 1, FaultKind::UnterminatedText, "", 0});
    EXPECT_FALSE(api->RemoveDirectoryA("nothing-here"));
    EXPECT_EQ(api->GetLastErrorText().rfind("Unable to remove directory 'nothing-here' (", 0), 0u);

    // Short replies to the record commands.
    std::string h;
    ASSERT_TRUE(api->OpenFile("f.bin", 0, h));
    dev->AddFault({c::FileGetTime, 0, 1, FaultKind::ShortPayload, "", 56});
    SYSTEMTIME t1, t2, t3;
    EXPECT_FALSE(api->GetFileTime(h.c_str(), &t1, &t2, &t3));
    EXPECT_EQ(api->GetLastErrorText(), "GetFileTime: Reply too short: 56 bytes, 104 expected");
    dev->AddFault({c::FileExists, 0, 1, FaultKind::ShortPayload, "", 2});
    int exists = -1;
    EXPECT_FALSE(api->IsFileExist("f.bin", &exists));
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(api->GetLastErrorText(), "IsFileExist: Reply too short: 2 bytes, 4 expected");
    ASSERT_TRUE(api->CloseFile(h.c_str()));

    // A write the device did not take whole fails the transfer.
    ASSERT_TRUE(api->CreateFileA("w.bin", 0, h));
    dev->AddFault({c::FileWrite, 1, 1, FaultKind::PartialTake, "", 0});
    std::string data = Pattern(4000, 1);
    EXPECT_FALSE(api->WriteFile(h.c_str(), data.data(), data.size()));
    EXPECT_EQ(api->GetLastErrorText(), "_WriteData: Client took 1499 of the 1500 bytes sent");
    ASSERT_TRUE(api->CloseFile(h.c_str()));
    BYTE* none = nullptr;
    ULONGLONG size = 1;
    EXPECT_FALSE(api->ReadFile(h.c_str(), &none, &size, nullptr));  // closed: no longer registered
    EXPECT_EQ(api->GetLastErrorText().rfind("_ReadData: The handle is invalid", 0), 0u) << api->GetLastErrorText();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(ProtocolClient, TransportShapesAndCompressedStreamFaults) {
    std::string content = Pattern(9000, 9), error, digest, version;
    dir.Write("device/s.bin", content);
    // Replies cut at every byte, or at odd places, are put together again.
    dev->SetSplitEvery(1);
    ASSERT_TRUE(api->GetKorClientVersion(version)) << api->GetLastErrorText();
    EXPECT_EQ(version, "4.2.0.17");
    dev->SetSplitEvery(0);
    dev->SetSplitPoints({1, 7, 8, 9, 100, 1601, 3203});
    ASSERT_TRUE(api->GetFile("s.bin", (dir / "s.out").c_str(), 1, 0, error, &digest)) << error;
    EXPECT_EQ(digest, Md5(content));
    dev->ClearFaults();

    // On RDP a reply may come behind a channel PDU header that flags the last part.
    dev->SetRdpPrefix(true, 3);
    ASSERT_TRUE(api->GetKorClientVersion(version)) << api->GetLastErrorText();
    EXPECT_EQ(version, "4.2.0.17");
    dev->SetRdpPrefix(true, 1);
    api->SetReplyTimeout(0);
    EXPECT_FALSE(api->GetKorClientVersion(version));
    EXPECT_EQ(api->GetLastErrorText().rfind("Unable to read in virtual channel (", 0), 0u) << api->GetLastErrorText();
    api->SetReplyTimeout(5);
    dev->ClearFaults();
    Reopen();

    // A compressed stream that stops short is an error, not a shorter file.
    dev->SetTruncateStreamEnd(true);
    EXPECT_FALSE(api->GetFile("s.bin", (dir / "s.out").c_str(), 1, 0, error));
    EXPECT_EQ(error, "Unable to read remote file (ReadLength:0) (_ReadData: Uncompression error (the compressed data ends "
                     "before the end of its stream))");
    EXPECT_FALSE(std::filesystem::exists(dir / "s.out"));
    dev->ClearFaults();
    dev->SetCorruptStream(true);
    EXPECT_FALSE(api->GetFile("s.bin", (dir / "s.out").c_str(), 1, 0, error));
    EXPECT_EQ(error, "Unable to read remote file (ReadLength:0) (_ReadData: Uncompression error)");
}

TEST_F(ProtocolClient, LocalFailuresFailTheCopy) {
    std::string content = Pattern(50000, 4), error;
    dir.Write("device/big.bin", content);
    EXPECT_FALSE(api->GetFile("big.bin", (dir / "no-such-dir/x").c_str(), 0, 0, error));
    EXPECT_EQ(error.rfind("Unable to create local file '", 0), 0u) << error;

    // A file-size limit makes the local writes fail part-way.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int ok = api->GetFile("big.bin", (dir / "big.out").c_str(), 0, 0, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("Unable to write local file '", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "big.out"));

    // A source that cannot be read fails the put instead of sending a short file.
    EXPECT_FALSE(api->PutFile("/proc/self/mem", "mem.bin", 0, 0, error));
    EXPECT_EQ(error.rfind("Unable to read source file '/proc/self/mem' (", 0), 0u) << error;
    EXPECT_EQ(dev->OpenHandles(), 0u);
}

// The device announces the file's size before it sends the file: data that ends short of it is
// a cut transfer, not a shorter file.
TEST_F(ProtocolClient, DataThatEndsBeforeTheAnnouncedSizeFailsTheCopy) {
    using devsim::FaultKind;
    namespace c = devsim::cmd;
    const std::string content = Pattern(20000, 3);
    dir.Write("device/f.bin", content);
    const std::string local = dir / "out.bin";
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        dev->ClearFaults();
        // The end of the data comes early, in a reply without data.
        dev->AddFault({c::FileRead, skip, 1, FaultKind::EmptyChunk, "", devsim::kLastPacket | devsim::kEndOfData});
        std::string error;
        EXPECT_FALSE(api->GetFile("f.bin", local.c_str(), 0, 0, error));
        EXPECT_EQ(error.rfind("Unable to read remote file (ReadLength:0) (", 0), 0u) << error;
        EXPECT_NE(error.find(std::to_string(skip * VC_READ_SIZE) + " of the 20000 bytes"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(local));
        EXPECT_EQ(dev->OpenHandles(), 0u);
    }
    dev->ClearFaults();
    std::string error, digest;
    ASSERT_TRUE(api->GetFile("f.bin", local.c_str(), 1, 0, error, &digest)) << error;
    EXPECT_EQ(digest, Md5(content));
}

// A copy into a held folder writes through the descriptor it was given. A copy that fails takes
// its file away through the folder, and only while the name still leads to the file it wrote: a
// file put under that name meanwhile stays.
TEST_F(ProtocolClient, AFailedCopyIntoAHeldFolderRemovesOnlyTheFileItWrote) {
    using devsim::FaultKind;
    namespace c = devsim::cmd;
    const std::string content = Pattern(20000, 6);
    dir.Write("device/f.bin", content);
    ASSERT_EQ(::mkdir((dir / "pages").c_str(), 0700), 0);
    COpenedFolder folder;
    ASSERT_TRUE(folder.Walk((dir / "pages").c_str(), FolderUse::Own));
    std::string error, digest;
    int fd = folder.OpenOwnFile("page.bin", O_WRONLY, OwnFile::New, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(api->GetFileInto("f.bin", fd, folder, "page.bin", 0, 0, error, &digest)) << error;
    EXPECT_EQ(dir.Read("pages/page.bin"), content);
    EXPECT_EQ(digest, Md5(content));
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file under its name" : "the file written under its name");
        dev->ClearFaults();
        dev->AddFault({c::FileRead, 1, 1, FaultKind::EmptyChunk, "", devsim::kLastPacket | devsim::kEndOfData});
        fd = folder.OpenOwnFile("cut.bin", O_WRONLY, OwnFile::Empty, 0600);
        ASSERT_GE(fd, 0);
        if (replaced) {
            std::filesystem::rename(dir / "pages/cut.bin", dir / "pages/moved.bin");
            dir.Write("pages/cut.bin", "another file");
        }
        EXPECT_FALSE(api->GetFileInto("f.bin", fd, folder, "cut.bin", 0, 0, error));
        EXPECT_EQ(error.rfind("Unable to read remote file (ReadLength:0) (", 0), 0u) << error;
        if (replaced) {
            EXPECT_EQ(dir.Read("pages/cut.bin"), "another file");
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "pages/cut.bin"));
        }
        EXPECT_EQ(dev->OpenHandles(), 0u);
    }
}

// What the device announced is all the room it gets: a page announced small and sent large must
// not fill the disk. The copy stops before writing the first unit that goes past the size, and
// no part of the file stays.
TEST_F(ProtocolClient, DataBeyondTheAnnouncedSizeFailsTheCopyAndLeavesNoFile) {
    using devsim::FaultKind;
    namespace c = devsim::cmd;
    dir.Write("device/f.bin", Pattern(20000, 5));
    const std::string local = dir / "out.bin";
    for (int compressed : {0, 1}) {
        for (size_t announced : {size_t{0}, size_t{10000}, size_t{19999}}) {
            SCOPED_TRACE(std::to_string(compressed) + "/" + std::to_string(announced));
            dev->ClearFaults();
            dev->AddFault({c::FileGetSize, 0, 1, FaultKind::AnnouncedSize, "", announced});
            g_lines.clear();
            std::string error;
            EXPECT_FALSE(api->GetFile("f.bin", local.c_str(), compressed, 0, error));
            const std::string expected = "Unable to read remote file (ReadLength:0) (more data than the " +
                                         std::to_string(announced) + " bytes announced)";
            EXPECT_EQ(error, expected);
            EXPECT_TRUE(Logged("Command:GetFile msg:" + expected));
            EXPECT_FALSE(std::filesystem::exists(local));
            EXPECT_EQ(dev->OpenHandles(), 0u);
        }
    }
    // Exactly the size announced is a whole file.
    dev->ClearFaults();
    dev->AddFault({c::FileGetSize, 0, 1, FaultKind::AnnouncedSize, "", 20000});
    std::string error;
    EXPECT_TRUE(api->GetFile("f.bin", local.c_str(), 0, 0, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(local), 20000u);
}

// A device that answers every read with an empty chunk is asked again after a pause that grows
// to half a second, not at once: a handful of reads until the reply time-out, not thousands.
TEST_F(ProtocolClient, EmptyChunksArePausedBetweenUntilTheReplyTimeOut) {
    using devsim::FaultKind;
    namespace c = devsim::cmd;
    dir.Write("device/f.bin", Pattern(100, 1));
    // Each look at the tick count moves the clock on by a millisecond: without pauses the reads
    // would run two thousand times before the two seconds are up.
    SteppingClock clock(1);
    ScopedClock useClock{&clock};
    api->SetReplyTimeout(2);
    for (uint32_t flags : {0u, 1u}) {  // within a unit; units that never end the data
        SCOPED_TRACE(flags);
        dev->ClearFaults();
        dev->AddFault({c::FileRead, 0, -1, FaultKind::EmptyChunk, "", flags});
        const size_t readsBefore = Sent(c::FileRead).size();
        const size_t sleepsBefore = clock.Sleeps().size();
        std::string error;
        EXPECT_FALSE(api->GetFile("f.bin", (dir / "out.bin").c_str(), 0, 0, error));
        EXPECT_NE(error.find("No data received for 2 seconds"), std::string::npos) << error;
        // How much time the exchanges themselves take on this clock varies: the pauses are checked
        // as far as they went.
        const std::vector<DWORD> all = clock.Sleeps();
        const std::vector<DWORD> sleeps(all.begin() + sleepsBefore, all.end());
        ASSERT_GE(sleeps.size(), 4u);
        for (size_t i = 0; i < sleeps.size(); ++i)
            EXPECT_EQ(sleeps[i], std::min<DWORD>(10u << std::min<size_t>(i, 6), 500)) << i;
        EXPECT_EQ(Sent(c::FileRead).size() - readsBefore, sleeps.size() + 1);
        EXPECT_LE(sleeps.size(), 9u);
        api->SetReplyTimeout(5);
        dev->ClearFaults();
        Reopen();
        api->SetReplyTimeout(2);
    }
}

// A file, a pipe, a registry value and a buffer of the device, one of each kind of handle.
static std::vector<HeldHandle> OpenOneOfEach(CKorVChanApi& api, devsim::Device& dev, TempDir& dir) {
    dir.Write("device/f.bin", "page");
    dev.SetRegistryValue(0x80000002, "SOFTWARE\\Kor", "InstallDir1", std::string("C:\\Kor") + '\0');
    dev.SetPipeHandler("KorScanAns", std::make_shared<devsim::QueuePipe>());
    std::vector<HeldHandle> held{{"", &CKorVChanApi::CloseFile},
                                 {"", &CKorVChanApi::ClosePipe},
                                 {"", &CKorVChanApi::CloseRegistry},
                                 {"", &CKorVChanApi::FreeBuf}};
    EXPECT_TRUE(api.OpenFile("f.bin", 0, held[0].handle));
    EXPECT_TRUE(api.OpenPipeRDOnly("KorScanAns", 0, held[1].handle));
    EXPECT_TRUE(api.OpenRegistry(0x80000002, "SOFTWARE\\Kor", "InstallDir1", 0, held[2].handle));
    EXPECT_TRUE(api.AllocBuf("Scratch", 0, held[3].handle));
    EXPECT_EQ(dev.OpenHandles(), 4u);
    return held;
}

TEST_F(ProtocolClient, ReleasesStillReachTheDeviceOnceTheWaitsAreCancelled) {
    std::vector<HeldHandle> held = OpenOneOfEach(*api, *dev, dir);
    api->CancelWaits(false);
    // Anything else is refused unsent.
    const size_t sent = dev->Requests().size();
    int exists = 0;
    EXPECT_FALSE(api->IsFileExist("f.bin", &exists));
    EXPECT_EQ(dev->Requests().size(), sent);

    for (const HeldHandle& h : held) EXPECT_TRUE(((*api).*h.release)(h.handle.c_str())) << api->GetLastErrorText();
    EXPECT_EQ(dev->OpenHandles(), 0u);
    EXPECT_EQ(VCHandleRegistry::Count(), handlesBefore);
}

TEST_F(ProtocolClient, ReleasesOnceTheWaitsAreCancelledForGoodGoOutUnawaited) {
    std::vector<HeldHandle> held = OpenOneOfEach(*api, *dev, dir);
    api->CancelWaits(true);
    const int reads = loopback.Calls("WTSVirtualChannelRead");
    for (const HeldHandle& h : held) {
        EXPECT_FALSE(((*api).*h.release)(h.handle.c_str()));
        EXPECT_NE(api->GetLastErrorText().find("sent, its reply not awaited"), std::string::npos)
            << api->GetLastErrorText();
    }
    EXPECT_EQ(loopback.Calls("WTSVirtualChannelRead"), reads);
    EXPECT_TRUE(WaitFor([&] { return dev->OpenHandles() == 0; }, std::chrono::seconds(5)));
    // Unconfirmed, the closes leave the handles' entries in place.
    std::string in, out;
    for (const HeldHandle& h : held) EXPECT_TRUE(VCHandleRegistry::Remove(h.handle.c_str(), in, out)) << h.handle;
}

TEST_F(ProtocolClient, AReleaseAfterACancelWaitsForItsReplyOnlyBriefly) {
    using devsim::FaultKind;
    namespace c = devsim::cmd;
    dir.Write("device/f.bin", "page");
    std::string first, second;
    ASSERT_TRUE(api->OpenFile("f.bin", 0, first));
    ASSERT_TRUE(api->OpenFile("f.bin", 0, second));
    // The reply time-out of a long scan: a release that waited that long would hold the program.
    api->SetReplyTimeout(600);
    api->SetReleaseWait(200);
    dev->AddFault({c::FileClose, 0, -1, FaultKind::Silence, "", 0});
    api->CancelWaits(false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(api->CloseFile(first.c_str()));
    EXPECT_LT(Since(start), std::chrono::seconds(5));
    EXPECT_NE(api->GetLastErrorText().find("No reply within 200 ms"), std::string::npos) << api->GetLastErrorText();
    EXPECT_EQ(Sent(c::FileClose).size(), 1u);

    // The program ends while a release waits: the wait ends with it.
    api->SetReleaseWait(600000);
    std::thread quit([&] {
        WaitFor([&] { return Sent(c::FileClose).size() == 2; }, std::chrono::seconds(5));
        api->CancelWaits(true);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(api->CloseFile(second.c_str()));
    quit.join();
    EXPECT_LT(Since(start), std::chrono::seconds(5));
    EXPECT_TRUE(WaitFor([&] { return dev->OpenHandles() == 0; }, std::chrono::seconds(5)));
    std::string in, out;
    for (const std::string& handle : {first, second}) EXPECT_TRUE(VCHandleRegistry::Remove(handle.c_str(), in, out));
}

TEST_F(ProtocolClient, TheReplyToARequestGivenUpIsNotTakenForTheReleases) {
    auto pipe = std::make_shared<HeldPipe>();
    dev->SetPipeHandler("KorScanAns", pipe);
    std::string handle;
    ASSERT_TRUE(api->OpenPipeRDOnly("KorScanAns", 0, handle));
    std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { pipe->Release(); });
    api->SetReplyTimeout(600);
    std::thread giveUp([&] {
        pipe->WaitEntered();
        api->CancelWaits(false);
    });
    BYTE* data = nullptr;
    ULONGLONG size = 0;
    int end = 0;
    EXPECT_FALSE(api->ReadPipe(handle.c_str(), &data, &size, &end));
    giveUp.join();
    std::free(data);
    // The device answers the read late, before it takes the close.
    pipe->Release();
    g_lines.clear();
    EXPECT_TRUE(api->ClosePipe(handle.c_str())) << api->GetLastErrorText();
    const std::string closed = "Command:'ClosePipe' handle:" + handle + " [md5sum:";
    EXPECT_TRUE(std::any_of(g_lines.begin(), g_lines.end(), [&](const std::string& line) {
        return line.rfind(closed, 0) == 0 && line.size() > 12 && line.substr(line.size() - 12) == " returns OK.";
    })) << ::testing::PrintToString(g_lines);
    EXPECT_EQ(dev->OpenHandles(), 0u);
    EXPECT_EQ(VCHandleRegistry::Count(), handlesBefore);
}
