/*
 * Tests the simulated scanner program behind the device's pipes. Each test writes a request to the
 * request pipe and reads the answer pipe until its end flag, as a session does. Requests are a
 * command name padded with spaces to kCommandSize, followed by a binary tail. Answers open with a
 * 12-byte header whose 32-bit word at offset 8 holds a count or status. Each case attaches a fresh
 * program to a device rooted in a temporary folder, and client paths such as C:\Scan land under
 * that folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "devsim/bytes.h"
#include "devsim_scanner/scanner_program.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

using namespace devsim;

namespace {

std::string Command(const char* name, std::string tail = {}) {
    std::string s(name);
    s.resize(kCommandSize, ' ');
    return s + tail;
}

uint32_t U32(const std::string& b, size_t at) { return ByteReader(std::string_view(b).substr(at, 4)).U32LE(); }
uint16_t U16(const std::string& b, size_t at) { return ByteReader(std::string_view(b).substr(at, 2)).U16LE(); }

struct Answer {
    std::string bytes;
    std::vector<size_t> chunks;
};

// Reads the answer pipe as a session does: chunk after chunk until the end-of-data flag.
Answer Exchange(ScannerProgram& p, const std::string& request, const char* req = kWindowsRequestPipe,
                const char* ans = kWindowsAnswerPipe) {
    EXPECT_TRUE(p.OnWrite(req, request));
    Answer a;
    // Every chunk size is kept, empty ones included, so a test can see how an answer was cut. The
    // guard ends after 100 reads that lack the end flag.
    for (int guard = 0; guard < 100; ++guard) {
        std::string unit;
        bool end = false;
        EXPECT_TRUE(p.OnRead(ans, unit, end));
        a.bytes += unit;
        a.chunks.push_back(unit.size());
        if (end) break;
    }
    return a;
}

// Scan parameters: scanner name in 64 bytes, dpi, pages, flatbed, mode, image type, zeros, width
// and height, zeros, compression, and a last byte 8 that LastScan reports as spare. The whole
// request is NUL-padded to kScanRequestSize.
std::string ScanRequest(uint8_t type, uint8_t mode, uint16_t w, uint16_t h, uint8_t compression) {
    ByteWriter params;
    params.FixedText("scanner-0", 64);
    params.U16LE(300);  // dpi
    params.U16LE(1);    // pages requested
    params.U8(2);       // flatbed
    params.U8(mode);
    params.U8(type);
    params.U16LE(0);
    params.U16LE(0);
    params.U16LE(w);
    params.U16LE(h);
    params.U8(0);
    params.U16LE(0);
    params.U16LE(0);
    params.U8(compression);
    params.U8(8);
    std::string r = Command("SCAN", params.Take());
    r.resize(kScanRequestSize, '\0');
    return r;
}

std::vector<SimScanner> Scanners(int n) {
    std::vector<SimScanner> v;
    for (int i = 0; i < n; ++i)
        v.push_back({"scanner-" + std::to_string(i), "Vendor" + std::to_string(i), "Model" + std::to_string(i)});
    return v;
}

// Decoded size and channel count of a page file, read back with the format's own library.
using Image = DecodedImage;

// Valid only for P5 (one channel) or P6 (three) with a maximum of 255 and a body of exactly width
// times height times channels bytes. For a 64 by 48 colour page that is 9216 bytes. The get skips
// the byte that ends the header.
bool DecodePnm(const std::string& path, Image& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned max = 0;
    in >> magic >> out.width >> out.height >> max;
    in.get();
    out.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    std::string body((std::istreambuf_iterator<char>(in)), {});
    return out.channels && max == 255 && body.size() == size_t(out.width) * out.height * out.channels;
}

class ScannerProgramTest : public ::testing::Test {
protected:
    TempDir dir;
    Device device{Options{dir.path(), 1, "4.2.0.17", "devsim", true, 65536}};
    std::shared_ptr<ScannerProgram> program = ScannerProgram::Attach(device);

    // A FileExecuteEx message built by hand: the program path, '-ch', a folder and two numbers,
    // each NUL-terminated, after the 8-byte header.
    std::vector<std::string> Execute(const std::string& programPath) {
        ByteWriter p;
        p.CStr(programPath);
        p.CStr("-ch");
        p.CStr("C:\\dir");
        p.CStr("0");
        p.CStr("1");
        std::string payload = p.Take();
        ByteWriter m;
        m.U16BE(0x0100);
        m.U16BE(1);
        m.U16BE(cmd::FileExecuteEx);
        m.U16BE(static_cast<uint16_t>(payload.size()));
        m.Bytes(payload);
        return device.Handle(m.Take());
    }
};

}  // namespace

TEST_F(ScannerProgramTest, SilentUntilTheClientProgramIsLaunched) {
    program->SetRunning(false);
    program->SetStartupRequests(1);
    // Before launch the program answers with one empty chunk that already carries the end flag.
    Answer a = Exchange(*program, Command("PROTOCOL"));
    EXPECT_EQ(a.bytes, "");
    EXPECT_EQ(a.chunks, std::vector<size_t>{0});

    Execute("C:\\other\\tool.exe");  // not the client program: nothing starts
    EXPECT_FALSE(program->Running());
    Execute("C:\\Program Files\\Havrel\\Lumidex Client\\32-bit\\LumidexClient.exe");
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(program->Launches(), 1);
    EXPECT_EQ(Exchange(*program, Command("PROTOCOL")).bytes, "");  // still starting
    a = Exchange(*program, Command("PROTOCOL"));
    ASSERT_EQ(a.bytes.size(), 12u);
    EXPECT_EQ(U32(a.bytes, 8), 3u);
    // The device logs both executions, including the one that started nothing.
    ASSERT_EQ(device.Executions().size(), 2u);
}

TEST_F(ScannerProgramTest, ListPagesAndChunks) {
    program->SetScanners(Scanners(5));
    program->SetAnswerChunk(100);
    // With 100-byte chunks the 204-byte answer (12 plus one 192-byte record) comes as 100, 100 and
    // 4. Tail byte 4 gives only scanner-4's record, while the header still counts five. Name,
    // vendor and model sit at 64-byte steps. The third byte is what ListMasks records.
    Answer a = Exchange(*program, Command("GETLISTSCAN", std::string("\x04\x02\x06", 3)));
    EXPECT_EQ(a.chunks, (std::vector<size_t>{100, 100, 4}));  // 12 + one record
    EXPECT_EQ(U32(a.bytes, 8), 5u);
    EXPECT_EQ(a.bytes.substr(12, 10), std::string("scanner-4\0", 10));
    EXPECT_EQ(a.bytes.substr(12 + 64, 8), std::string("Vendor4\0", 8));
    EXPECT_EQ(a.bytes.substr(12 + 128, 7), std::string("Model4\0", 7));
    EXPECT_EQ(program->ListMasks(), std::vector<uint8_t>{6});

    program->SetAnswerChunk(0);
    // The reported count replaces only the header's count. A request from 0 with the same middle
    // byte returns two records.
    program->SetReportedCount(11u);
    a = Exchange(*program, Command("GETLISTSCAN", std::string("\x00\x02\x06", 3)));
    EXPECT_EQ(U32(a.bytes, 8), 11u);
    EXPECT_EQ(a.bytes.size(), 12u + 2 * kEntrySize);
}

// Signed 16-bit minimums sit at 524 for brightness and 533 for contrast. An unknown name gives
// status 1.
TEST_F(ScannerProgramTest, ScannerModelAtItsOffsets) {
    auto scanners = Scanners(2);
    scanners[1].contrastMin = -50;
    scanners[1].brightnessMin = -100;
    program->SetScanners(scanners);
    std::string name = "scanner-1";
    name.resize(64, '\0');
    Answer a = Exchange(*program, Command("GETSCANNER", name));
    ASSERT_EQ(a.bytes.size(), 12u + kModelSize);
    EXPECT_EQ(U32(a.bytes, 8), 0u);
    const std::string m = a.bytes.substr(12);
    EXPECT_EQ(m.substr(0, 10), std::string("scanner-1\0", 10));
    EXPECT_EQ(static_cast<uint8_t>(m[513]), 3);
    EXPECT_EQ(static_cast<uint8_t>(m[522]), 5);
    EXPECT_EQ(static_cast<int16_t>(U16(m, 524)), -100);
    EXPECT_EQ(static_cast<int16_t>(U16(m, 533)), -50);
    EXPECT_EQ(U16(m, 546), 8500);
    EXPECT_EQ(U16(m, 550 + 2 * 3), 300);

    std::string unknown = "nobody";
    unknown.resize(64, '\0');
    a = Exchange(*program, Command("GETSCANNER", unknown));
    EXPECT_EQ(U32(a.bytes, 8), 1u);

    // The count byte at 522 goes from 5 to 40. No NUL is left in the record's first 512 bytes, and
    // PROTOCOL's 12-byte answer grows past 1012.
    program->SetHostile(Hostile::DpiCountOver16);
    a = Exchange(*program, Command("GETSCANNER", name));
    EXPECT_EQ(static_cast<uint8_t>(a.bytes[12 + 522]), 40);
    program->SetHostile(Hostile::UnterminatedText);
    a = Exchange(*program, Command("GETSCANNER", name));
    EXPECT_EQ(a.bytes.substr(12, 256 + 256).find('\0'), std::string::npos);
    program->SetHostile(Hostile::OversizeAnswer);
    EXPECT_GT(Exchange(*program, Command("PROTOCOL")).bytes.size(), 1012u);
}

TEST_F(ScannerProgramTest, ScanRunsBusyThenWritesPagesThatDecode) {
    // Image types 2, 4 and 1 write JPEG, PNG and PNM pages. Mode 2 gives three channels and mode 1
    // one. PNG cases send compression 7, the others 80.
    struct Case {
        uint8_t type, mode;
        const char* ext;
        bool (*decode)(const std::string&, Image&);
        int channels;
    } cases[] = {{2, 2, "jpg", DecodeJpeg, 3}, {2, 1, "jpg", DecodeJpeg, 1}, {4, 2, "png", DecodePng, 3},
                 {4, 1, "png", DecodePng, 1},  {1, 2, "pnm", DecodePnm, 3}, {1, 1, "pnm", DecodePnm, 1}};
    program->SetScanners(Scanners(1));
    program->SetBusyPolls(2);
    program->SetPagesProduced(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext + std::to_string(c.mode));
        Answer scan = Exchange(*program, ScanRequest(c.type, c.mode, 64, 48, c.type == 4 ? 7 : 80));
        EXPECT_EQ(scan.bytes, "");  // a scan is not answered
        auto received = program->LastScan();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->requestSize, kScanRequestSize);
        EXPECT_EQ(received->xExtent, 64);
        EXPECT_EQ(received->spare, 8);
        // Status layout: byte 13 is the page count, byte 14 the state (1 busy, 0 done, 2 failed in
        // the next test), and the file pattern is text from byte 15.
        for (int poll = 0; poll < 2; ++poll) {
            Answer s = Exchange(*program, Command("GETSTATUS"));
            ASSERT_EQ(s.bytes.size(), 12u + kStatusSize);
            EXPECT_EQ(s.bytes[14], 1) << "busy while polls are left";
        }
        Answer s = Exchange(*program, Command("GETSTATUS"));
        EXPECT_EQ(s.bytes[14], 0);
        EXPECT_EQ(s.bytes[13], 2);
        std::string pattern = s.bytes.substr(15, s.bytes.find('\0', 15) - 15);
        EXPECT_EQ(pattern, std::string("C:\\Scan\\img_%d.") + c.ext);
        // The pattern's C:\Scan maps to Scan under the root, and pages are numbered from 0.
        for (int page = 0; page < 2; ++page) {
            Image img;
            std::string path = dir / ("Scan/img_" + std::to_string(page) + "." + c.ext);
            ASSERT_TRUE(c.decode(path, img)) << path;
            EXPECT_EQ(img.width, 64u);
            EXPECT_EQ(img.height, 48u);
            EXPECT_EQ(img.channels, c.channels);
        }
    }
}

TEST_F(ScannerProgramTest, FailedScansAndBadPatternsWriteNothing) {
    program->SetScanners(Scanners(1));
    program->SetBusyPolls(0);
    program->SetOutcome(ScanOutcome::Failed);
    Exchange(*program, ScanRequest(2, 2, 32, 32, 80));
    Answer s = Exchange(*program, Command("GETSTATUS"));
    EXPECT_EQ(s.bytes[14], 2);

    program->SetOutcome(ScanOutcome::Finished);
    // Patterns with other conversions, or that climb out of the root, are still echoed in the
    // status, but no page is written for any of them.
    for (const char* pattern : {"C:\\Scan\\%s.jpg", "C:\\Scan\\%n%d.jpg", "..\\x", "C:\\..\\..\\out_%d.jpg"}) {
        program->SetFilePattern(pattern);
        Exchange(*program, ScanRequest(2, 2, 32, 32, 80));
        s = Exchange(*program, Command("GETSTATUS"));
        EXPECT_EQ(s.bytes.substr(15, std::strlen(pattern)), pattern);
    }
    EXPECT_TRUE(program->PagesWritten().empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "out_0.jpg"));
}

TEST_F(ScannerProgramTest, RefreshAndLogFile) {
    // Three empty chunks come before the 12-byte refresh answer. The text digit after the command
    // is recorded as mask 4.
    program->SetRefreshEmptyChunks(3);
    Answer a = Exchange(*program, Command("REFRESHLIST") + "4");
    EXPECT_EQ(a.chunks, (std::vector<size_t>{0, 0, 0, 12}));
    EXPECT_EQ(program->ListMasks(), std::vector<uint8_t>{4});

    // The log answer on the Linux pipes gives the path at offset 12 and writes the text to
    // Logs/client.log under the root.
    program->SetLogFile("C:\\Logs\\client.log", "line one\r\n");
    a = Exchange(*program, Command("GETLOGFILE"), kLinuxRequestPipe, kLinuxAnswerPipe);
    ASSERT_EQ(a.bytes.size(), 12u + kStatusSize);
    EXPECT_EQ(a.bytes.substr(12, 19), std::string("C:\\Logs\\client.log\0", 19));
    EXPECT_EQ(dir.Read("Logs/client.log"), "line one\r\n");
    EXPECT_EQ(program->Requests().back().pipe, kLinuxRequestPipe);
}
