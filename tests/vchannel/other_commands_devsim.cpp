// Buffer, INI, sleep, client-log, drive, USB, clipboard and HTTP-relay commands of the protocol
// client against the device simulator, through the loopback channel.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"
#include "devsim/server.h"
#include "platform/winerror.h"
#include "devsim_client_fixture.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/md5hash.h"
#include "vchannel/vcentrypoints.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"

namespace {

using devsim::FaultKind;
namespace c = devsim::cmd;

// Deterministic test text in runs of 700 bytes. Even runs are lowercase letters cycling with i
// times 7; odd runs are uppercase letters taken from the top byte of a linear congruential seed.
// The seed advances on every byte, including the lowercase runs, so bytes 700 to 1399 depend on
// the seed and the 700 before them.
std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = (i / 700) % 2 ? static_cast<char>('A' + (seed >> 24) % 26) : static_cast<char>('a' + (i * 7) % 26);
    }
    return s;
}

// Adds leftover checks, payload lookup and write-failure injection on top of the device simulator
// fixture.
class OtherCommands : public DevsimClientTest {
protected:
    // Nothing is left behind on either side: no client buffer, no registered handle.
    void ExpectNothingLeft() {
        // The device holds no buffers, and the client registry holds exactly the handles it had
        // before the API was made.
        EXPECT_EQ(dev->OpenHandles(), 0u);
        EXPECT_EQ(VCHandleRegistry::Count(), handlesBefore);
    }
    // Returns the payload of the latest request with that command, or a marker text when none was
    // sent, so a missing request fails the comparison instead of indexing an empty list.
    std::string LastPayload(uint16_t command) const {
        auto sent = Sent(command);
        return sent.empty() ? "<not sent>" : sent.back().payload;
    }
    // Counts library read calls, which shows which commands wait for a reply.
    int ChannelReads() { return loopback.Calls("WTSVirtualChannelRead"); }
    // Makes the next `times` channel writes fail with ERROR_BROKEN_PIPE.
    void FailWrites(int times) { loopback.FailNext("WTSVirtualChannelWrite", ERROR_BROKEN_PIPE, times); }
};

}  // namespace

// Parse splits on ';' into texts 0 to 2, integers 3 and 4, and texts 5 to 7. Fields after the
// eighth are ignored and missing fields clear stale values. A number takes its leading digits
// (12kB gives 12, none gives 0), and out-of-range numbers clamp to LLONG_MAX and LLONG_MIN.
TEST(OtherCommandRecords, UsbMountEntriesAndJoinedHeaders) {
    struct {
        const char* text;
        std::vector<std::string> texts;  // 0, 1, 2, 5, 6, 7
        LONGLONG int3, int4;
    } cases[] = {
        {"a;b;c", {"a", "b", "c", "", "", ""}, 0, 0},
        {"a;b;c;42;-7;x;y;z;ignored", {"a", "b", "c", "x", "y", "z"}, 42, -7},
        {";;;12kB;none", {"", "", "", "", "", ""}, 12, 0},
        {"d;e;f;99999999999999999999999;-99999999999999999999999", {"d", "e", "f", "", "", ""}, LLONG_MAX, LLONG_MIN},
    };
    for (const auto& t : cases) {
        USBMountEntry e;
        // The stale values show that Parse resets fields the text never reaches.
        e.text7 = "stale";
        e.int3 = 5;
        e.Parse(t.text);
        EXPECT_EQ((std::vector<std::string>{e.text0, e.text1, e.text2, e.text5, e.text6, e.text7}), t.texts) << t.text;
        EXPECT_EQ(e.int3, t.int3) << t.text;
        EXPECT_EQ(e.int4, t.int4) << t.text;
        EXPECT_EQ(e.reserved, 0u);
    }

    // Join writes name, 0x02, value, with 0x01 between pairs and nothing at the end. An empty
    // value keeps its 0x02.
    HttpHeaders none, one, two;
    EXPECT_EQ(none.Join(), "");
    one.Add("Accept", "text/plain");
    EXPECT_EQ(one.Join(), "Accept\x02text/plain");
    two.Add("A", "1");
    two.Add("B", "");
    std::string joined;
    two.ToString(joined);
    // The literal is split so that the 0x02 and 0x01 escapes do not swallow the hex digit after
    // them.
    EXPECT_EQ(joined, "A\x02" "1\x01" "B\x02");
}

TEST_F(OtherCommands, BufferCommandsRoundTripAndSendTheirRecords) {
    std::string list, handle;
    ASSERT_TRUE(api->ListBuf(list));
    EXPECT_EQ(list, "");
    ASSERT_TRUE(api->AllocBuf("Scratch", 0, handle)) << api->GetLastErrorText();
    // AllocBuf sends a 1600-byte record starting with the NUL-terminated name; the 64-bit word at
    // offset 1568 is 0 in this call.
    std::string open = LastPayload(c::BufAlloc);
    ASSERT_EQ(open.size(), 1600u);
    EXPECT_EQ(open.substr(0, 8), std::string("Scratch\0", 8));
    EXPECT_EQ(VCGetU64LE(reinterpret_cast<const BYTE*>(open.data()) + 1568), 0u);
    ASSERT_TRUE(api->ListBuf(list));
    EXPECT_EQ(list, "Scratch");

    std::string data = Pattern(3000, 1);
    ASSERT_TRUE(api->WriteBuf(handle.c_str(), data.data(), data.size()));
    ULONGLONG size = 0, pos = 0;
    ASSERT_TRUE(api->SizeBuf(handle.c_str(), &size, &pos));
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(pos, 3000u);
    // Origin 0 seeks from the start, giving 10. Origin 1 is relative, so -4 from 10 gives 6.
    ASSERT_TRUE(api->SeekBuf(handle.c_str(), 10, 0, &pos));
    EXPECT_EQ(pos, 10u);
    ASSERT_TRUE(api->SeekBuf(handle.c_str(), -4, 1, &pos));
    EXPECT_EQ(pos, 6u);
    // In the seek record the offset is at byte 40 and the origin at byte 48, both 64-bit; byte 24
    // holds 0.
    std::string seekRecord = LastPayload(c::BufSeek);
    const BYTE* seek = reinterpret_cast<const BYTE*>(seekRecord.data());
    EXPECT_EQ(static_cast<LONGLONG>(VCGetU64LE(seek + 40)), -4);  // offset and origin widened to 64 bits
    EXPECT_EQ(VCGetU64LE(seek + 48), 1u);
    EXPECT_EQ(VCGetU64LE(seek + 24), 0u);
    ASSERT_TRUE(api->TellBuf(handle.c_str(), &pos));
    EXPECT_EQ(pos, 6u);

    BYTE* unit = nullptr;
    int end = 0;
    // The last argument asks for a NUL after the data, and the caller releases the unit with free.
    // Reading from 6 returns 3000 minus 6, which is 2994 bytes, with end set to 1.
    ASSERT_TRUE(api->ReadBuf(handle.c_str(), &unit, &size, &end, 1));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit), size), data.substr(6));
    EXPECT_EQ(unit[size], 0);  // the asked-for NUL after the unit
    EXPECT_EQ(end, 1);
    std::free(unit);
    EXPECT_TRUE(Logged("Command:'ReadBuf' 2994 bytes read / curpos is 3000"));
    ASSERT_TRUE(api->FreeBuf(handle.c_str()));
    ExpectNothingLeft();

    // A compressed buffer gets the whole text once its stream is finished by an empty write.
    ASSERT_TRUE(api->AllocBuf("Packed", 1, handle));
    std::string text = Pattern(5000, 2);
    ASSERT_TRUE(api->WriteBuf(handle.c_str(), text.data(), text.size()));
    // The empty write comes before SizeBuf, so the reported size covers all 5000 bytes.
    ASSERT_TRUE(api->WriteBuf(handle.c_str(), text.data(), 0));
    ASSERT_TRUE(api->SizeBuf(handle.c_str(), &size, &pos));
    EXPECT_EQ(size, 5000u);
    ASSERT_TRUE(api->FreeBuf(handle.c_str()));
    ExpectNothingLeft();
}

TEST_F(OtherCommands, BufferFailuresAreCleanAndSendNothingForBadHandles) {
    std::string handle;
    // Starts non-null, so the test sees the failing ReadBuf reset it to null.
    BYTE* unit = reinterpret_cast<BYTE*>(&handle);
    ULONGLONG size = 7, pos = 7;
    int end = 0;
    // Request count taken before the local refusals; none of them may change it.
    size_t sent = dev->Requests().size();
    // Not registered: refused before anything is sent.
    EXPECT_FALSE(api->ReadBuf("B999", &unit, &size, &end, 1));
    EXPECT_EQ(api->GetLastErrorText().rfind("_ReadData: The handle is invalid", 0), 0u) << api->GetLastErrorText();
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(api->WriteBuf("B999", "x", 1));
    // A handle longer than the record's field would be cut to another handle.
    std::string longHandle(30, 'B');
    // Thirty characters exceed the record's field, so the API refuses instead of sending a cut
    // handle.
    EXPECT_FALSE(api->FreeBuf(longHandle.c_str()));
    EXPECT_EQ(api->GetLastErrorText().rfind("FreeBuf: The handle is invalid", 0), 0u) << api->GetLastErrorText();
    // A null handle is refused as well.
    EXPECT_FALSE(api->TellBuf(nullptr, &pos));
    EXPECT_EQ(dev->Requests().size(), sent);

    // The device's own refusals and short replies.
    EXPECT_FALSE(api->TellBuf("B1", &pos));
    EXPECT_EQ(api->GetLastErrorText(), "Invalid handle");
    EXPECT_EQ(pos, 7u);
    ASSERT_TRUE(api->AllocBuf("Scratch", 0, handle));
    // The device cuts the size reply to 40 bytes where 56 are expected, so size keeps 7.
    dev->AddFault({c::BufSize, 0, 1, FaultKind::ShortPayload, "", 40});
    size = 7;
    EXPECT_FALSE(api->SizeBuf(handle.c_str(), &size, &pos));
    EXPECT_EQ(api->GetLastErrorText(), "SizeBuf: Reply too short: 40 bytes, 56 expected");
    EXPECT_EQ(size, 7u);
    // A returned handle too long to register is refused, and the output string is left as it was.
    dev->AddFault({c::BufAlloc, 0, 1, FaultKind::LongHandle, "", 24});
    std::string second = "untouched";
    EXPECT_FALSE(api->AllocBuf("Other", 0, second));
    EXPECT_EQ(second, "untouched");
    EXPECT_EQ(api->GetLastErrorText().rfind("AllocBuf: Invalid handle returned for 'Other'", 0), 0u);
    // The nack text loses its CR LF in the error. The refused free keeps the handle registered, so
    // the test removes it itself to keep later counts right.
    dev->AddFault({c::BufFree, 0, 1, FaultKind::Nack, "Busy\r\n", 0});
    EXPECT_FALSE(api->FreeBuf(handle.c_str()));
    EXPECT_EQ(api->GetLastErrorText(), "Busy");
    EXPECT_EQ(VCHandleRegistry::Count(), handlesBefore + 1);  // a failed free keeps the handle
    VCHandleRegistry::Remove(handle.c_str(), second, second);
}

TEST_F(OtherCommands, BufferSelfTestLogsItsStepsAndFreesItsBufferOnFailure) {
    std::vector<std::string> lines;
    // Static so the capture-less lambda below can reach it; only a lambda without captures
    // converts to the plain callback pointer.
    static std::vector<std::string>* sink;
    sink = &lines;
    // A private INFO record handed to TestBuffers, which logs its numbered steps there.
    vclogger_t record{"TEST", VCLOG_INFO, nullptr, 0, 0, 0, 0,
                      [](vclogger_t*, int, const char* text, void*) { sink->push_back(text); }, nullptr};
    ASSERT_TRUE(CKorVChanApi::TestBuffers(&record, api.get())) << api->GetLastErrorText();
    // Steps 0 and 9 list no buffer, step 1 lists MyBuf, and exactly two lines report a size.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines.front(), "  ==> 0-ListBuf:''");
    EXPECT_EQ(lines[1], "  ==> 1-ListBuf:'MyBuf'");
    EXPECT_EQ(lines.back(), "  ==> 9-ListBuf:''");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("Size:", 0) == 0; }), 2);
    ExpectNothingLeft();

    // A refused tell makes the self-test fail with the device's text, and its buffer is still
    // freed.
    dev->AddFault({c::BufTell, 0, 1, FaultKind::Nack, "no", 0});
    EXPECT_FALSE(CKorVChanApi::TestBuffers(&record, api.get()));
    EXPECT_EQ(api->GetLastErrorText(), "no");
    ExpectNothingLeft();
}

TEST_F(OtherCommands, IniSleepLogLevelAndReports) {
    dev->SetIniParameter("ScanDir", "C:\\Scans");
    std::string value = "untouched";
    ASSERT_TRUE(api->GetClientIniParameter("ScanDir", value)) << api->GetLastErrorText();
    EXPECT_EQ(value, "C:\\Scans");
    // Fields end with '^' and the record ends with a NUL: "ScanDir^" plus the NUL is 9 bytes, and
    // "Dpi^300^" plus the NUL is also 9.
    EXPECT_EQ(LastPayload(c::GetINIParameter), std::string("ScanDir^\0", 9));
    EXPECT_TRUE(Logged("GetClientIniParameter returns: Value:C:\\Scans"));
    ASSERT_TRUE(api->SetClientIniParameter("Dpi", "300"));
    EXPECT_EQ(LastPayload(c::SetINIParameter), std::string("Dpi^300^\0", 9));
    EXPECT_EQ(dev->IniParameters().at("Dpi"), "300");
    value = "untouched";
    // An unknown name gives the device's error and leaves the value as it was.
    EXPECT_FALSE(api->GetClientIniParameter("Missing", value));
    EXPECT_EQ(api->GetLastErrorText(), "Unknown parameter 'Missing'");
    EXPECT_EQ(value, "untouched");
    // A '^' would move the rest of the text into another field on the client.
    size_t sent = dev->Requests().size();
    EXPECT_FALSE(api->SetClientIniParameter("Dpi", "300^Admin^1"));
    EXPECT_FALSE(api->GetClientIniParameter("a^b", value));
    EXPECT_EQ(dev->Requests().size(), sent);
    EXPECT_EQ(dev->IniParameters().at("Dpi"), "300");

    std::string reply;
    ASSERT_TRUE(api->SleepWithReply(250, reply));
    EXPECT_EQ(reply, "Slept 250");
    // The sleep record carries the milliseconds as text: "250^" plus a NUL.
    EXPECT_EQ(LastPayload(c::Sleep), std::string("250^\0", 5));
    EXPECT_EQ(dev->Sleeps(), std::vector<uint32_t>{250});

    // Requests without reply never read from the channel.
    int reads = ChannelReads();
    ASSERT_TRUE(api->SetClientLogLevel("DEBUG"));
    ASSERT_TRUE(api->WriteClientLog(3, "first line"));
    EXPECT_EQ(ChannelReads(), reads);
    std::string level;
    ASSERT_TRUE(api->GetClientLogLevel(level));  // served after the two before it
    EXPECT_EQ(level, "DEBUG");
    ASSERT_EQ(Sent(c::SetLogLevel).size(), 1u);
    // The single SetLogLevel request carries flags 0.
    EXPECT_EQ(Sent(c::SetLogLevel)[0].flags, 0);
    // The WriteLog record is a four-byte little-endian level of 3, then the text and its NUL: 15
    // bytes.
    EXPECT_EQ(LastPayload(c::WriteLog), std::string("\x03\0\0\0" "first line\0", 15));

    std::string handle, report;
    ASSERT_TRUE(api->AllocBuf("Pages", 0, handle));
    ASSERT_TRUE(api->GetDataBuffers(report));
    // GetDataBuffers sends a lone NUL. The report lists each device buffer with its handle, name
    // and size.
    EXPECT_EQ(LastPayload(c::GetDataBuffers), std::string(1, '\0'));
    EXPECT_NE(report.find(handle + " 'Pages' 0 bytes"), std::string::npos) << report;
    ASSERT_TRUE(api->FreeBuf(handle.c_str()));
}

TEST_F(OtherCommands, DrivesAndUsbMounts) {
    // Zeroed, so the entries read below can only come from the reply.
    BYTE drives[CKorVChanApi::kDriveBlockSize] = {};
    ASSERT_TRUE(api->EnumDrives(drives)) << api->GetLastErrorText();
    EXPECT_EQ(LastPayload(c::EnumDrives), std::string(1, '\0'));
    // Four bytes per drive, indexed by letter: C at index 2 holds 3, and D at index 3 holds 5.
    EXPECT_EQ(VCGetU32LE(drives + 4 * 2), 3u);  // C:
    EXPECT_EQ(VCGetU32LE(drives + 4 * 3), 5u);  // D:

    BYTE untouched[CKorVChanApi::kDriveBlockSize];
    std::fill(std::begin(untouched), std::end(untouched), 0xAB);
    // A 100-byte block where 104 are expected fails with both sizes in the error and leaves the
    // output untouched.
    dev->SetDriveBlock(std::string(100, '\x01'));
    EXPECT_FALSE(api->EnumDrives(untouched));
    EXPECT_EQ(api->GetLastErrorText(), "EnumDrives: EnumDrives msg:Datas' size returned is different from expected (100 != 104) ");
    EXPECT_EQ(untouched[0], 0xAB);

    // The Do form opens and closes its own channel, so the fixture's channel is closed first and
    // reopened afterwards.
    api->ChannelClose();
    EXPECT_FALSE(api->DoEnumClientDrives(static_cast<DWORD>(-1), untouched));
    EXPECT_EQ(api->GetLastErrorText(),
              "DoEnumClientDrives: Unable to enum drivers (EnumDrives: EnumDrives msg:Datas' size returned is "
              "different from expected (100 != 104) )");
    dev->SetDriveBlock(std::string(104, '\x02'));
    ASSERT_TRUE(api->DoEnumClientDrives(static_cast<DWORD>(-1), untouched));
    EXPECT_EQ(untouched[103], 2);
    ASSERT_TRUE(api->ChannelOpen(static_cast<DWORD>(-1)));  // the Do form closed its own channel

    // Entries are separated by "||" and fields by ';'. The second entry has only three fields, so
    // its numbers read 0 and its later texts are empty.
    dev->SetUsbMounts("0;Stick;E:\\;100;-20;FAT;x;y||1;Disk;F:\\");
    // Pre-sized to 3 to show that the list is resized to the 2 entries received.
    std::vector<USBMountEntry> list(3);
    ASSERT_TRUE(api->USBMountEnum(7, list));
    EXPECT_EQ(LastPayload(c::USBMountEnum), std::string("7\0", 2));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text1, "Stick");
    EXPECT_EQ(list[0].int3, 100);
    EXPECT_EQ(list[0].int4, -20);
    EXPECT_EQ(list[0].text7, "y");
    EXPECT_EQ(list[1].text2, "F:\\");
    EXPECT_EQ(list[1].int3, 0);
    EXPECT_EQ(list[1].text5, "");

    ASSERT_TRUE(api->USBUnmount(2, "E:\\"));
    // The unmount record is the number, '|', the path and a NUL. A path holding '|' is refused,
    // and nothing reaches the device.
    EXPECT_EQ(LastPayload(c::USBUnMount), std::string("2|E:\\\0", 6));
    EXPECT_EQ(dev->Unmounts().back(), (std::pair<int, std::string>{2, "E:\\"}));
    EXPECT_TRUE(Logged("Command:'USBUnmount' USBUnmount : 'Unmounted'."));
    EXPECT_FALSE(api->USBUnmount(2, "E:\\|9"));
    EXPECT_EQ(dev->Unmounts().size(), 1u);
}

TEST_F(OtherCommands, ClientLogFileAndItsFallbackChannel) {
    ASSERT_TRUE(api->WriteClientLog(1, "one"));
    ASSERT_TRUE(api->WriteClientLog(2, "two"));
    std::string error;
    // The written lines come back joined with CR LF. The file is read through a device buffer
    // opened under a fixed name, and that buffer is gone afterwards.
    ASSERT_TRUE(api->GetClientLogFile((dir / "client.log").c_str(), 0, error)) << error;
    EXPECT_EQ(dir.Read("client.log"), "one\r\ntwo\r\n");
    EXPECT_EQ(LastPayload(c::FileOpen).substr(0, 26), std::string("$$KorVChanClientLogFile$$\0", 26));
    ExpectNothingLeft();
    api->ChannelClose();

    // DoWriteClientLog opens its own channel, named KVCHAN, and gets no reply, so the test waits
    // for the device to record the third line.
    ASSERT_TRUE(api->DoWriteClientLog(4, "direct"));
    EXPECT_STREQ(api->GetChannelName(), "KVCHAN");
    EXPECT_TRUE(WaitFor([&] { return dev->ClientLog().size() == 3; }));

    // The first write fails: the line goes through the other channel name, for good.
    FailWrites(1);
    // After one failed write the line goes out on MORVA, and the API keeps that name for later
    // calls.
    ASSERT_TRUE(api->DoWriteClientLog(4, "fallback"));
    EXPECT_STREQ(api->GetChannelName(), "MORVA");
    EXPECT_TRUE(WaitFor([&] { return !dev->ClientLog().empty() && dev->ClientLog().back().second == "fallback"; }));
    auto names = server->ChannelNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "MORVA"), names.end());

    // Both writes fail: the line never reached the client, and the caller is told so.
    size_t lines = dev->ClientLog().size();
    FailWrites(2);
    // With both the first write and the fallback failing, the call returns false, the error names
    // MORVA, and the device log does not grow.
    EXPECT_FALSE(api->DoWriteClientLog(4, "lost"));
    EXPECT_EQ(api->GetLastErrorText().rfind("Unable to write to virtual channel 'MORVA' (", 0), 0u)
        << api->GetLastErrorText();
    EXPECT_EQ(dev->ClientLog().size(), lines);
    // Reopens the fixture's channel for TearDown.
    ASSERT_TRUE(api->ChannelOpen(static_cast<DWORD>(-1)));
}

// The client's name and folder are the device's own texts: in the channel log they stay inside the
// line that quotes them.
TEST_F(OtherCommands, ClientTypeLogsTheClientsTextsEscaped) {
    // CR, LF and ESC in the loopback's client texts must appear in the log as \r, \n and \x1b
    // escapes, so no line holds the raw characters.
    loopback.SetText(VCClientName, "desk\r\nFORGED LINE\x1b[2J");
    loopback.SetText(VCClientDirectory, "C:\\Client\nFORGED");
    // DoGetClientType opens its own channel, so the fixture's channel is closed; the lines are
    // cleared so only this call's lines are inspected.
    api->ChannelClose();
    g_lines.clear();
    int product = 0;
    ASSERT_TRUE(api->DoGetClientType(static_cast<DWORD>(-1), &product)) << api->GetLastErrorText();
    for (const std::string& line : g_lines) EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_TRUE(std::any_of(g_lines.begin(), g_lines.end(), [](const std::string& line) {
        return line.rfind("ClientName:desk\\r\\nFORGED LINE\\x1b[2J, ClientDirectory:C:\\Client\\nFORGED,", 0) == 0;
    })) << ::testing::PrintToString(g_lines);
    ASSERT_TRUE(api->ChannelOpen(static_cast<DWORD>(-1)));
}

TEST_F(OtherCommands, ClipboardTextArrivesWholeAndIsNeverLogged) {
    // At TRACE, every line that could reveal the text reaches g_lines.
    KORVCHAN->level = VCLOG_TRACE;
    struct { int compressed; size_t length; std::vector<size_t> chunks; } cases[] = {
        {0, 1499, {1500, 0}},      // one WriteBuf of 1500 bytes
        {0, 1500, {1500, 0, 1}},   // 1500 bytes, then the NUL alone
        {1, 5000, {}},             // compressed: the tail comes with the finishing write
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.length);
        // Fourteen marker letters plus a Pattern of length minus 14 give exactly length
        // characters.
        std::string text = "SECRETPASSWORD" + Pattern(t.length - 14, static_cast<uint32_t>(t.length));
        // Requests and lines are cleared for each case, so chunks and lines belong to that case
        // alone.
        dev->ClearRequests();
        g_lines.clear();
        ASSERT_TRUE(api->SendClipboardBuffer(t.compressed, text.c_str())) << api->GetLastErrorText();
        EXPECT_EQ(dev->Clipboard().back(), text);
        if (!t.compressed) {
            std::vector<size_t> chunks;
            // Each BufWrite payload carries a 56-byte record before the data. 1499 characters plus
            // the NUL fit one 1500-byte write followed by an empty one; 1500 plus the NUL gives
            // 1500, then an empty write, then the single NUL.
            for (auto& w : Sent(c::BufWrite)) chunks.push_back(w.payload.size() - 56);
            EXPECT_EQ(chunks, t.chunks);
        }
        auto sent = Sent(c::SendClipboard);
        ASSERT_EQ(sent.size(), 1u);
        // The SendClipboard record holds exactly one NUL, at its end.
        EXPECT_EQ(sent[0].payload.find('\0'), sent[0].payload.size() - 1);
        std::string digest;
        // The digest covers the text with its NUL, the same bytes that are sent.
        MD5Hex(text.c_str(), static_cast<UINT>(text.size() + 1), digest);
        for (const auto& l : g_lines) {
            ASSERT_EQ(l.find("SECRET"), std::string::npos) << l;
            ASSERT_EQ(l.find("53 45 43 52 45 54"), std::string::npos) << l;  // nor as a dump
            ASSERT_EQ(l.find(digest), std::string::npos) << l;               // nor as a digest
        }
        ExpectNothingLeft();
    }
    size_t sent = dev->Requests().size();
    // An empty text is accepted without sending any request.
    ASSERT_TRUE(api->SendClipboardBuffer(0, ""));
    EXPECT_EQ(dev->Requests().size(), sent);
}

// Whether the clipboard request is refused, its reply is short or empty, or a buffer write is
// refused, the call fails with the matching text. No Clipboard buffer stays on the device, and the
// registry is back to its earlier count.
TEST_F(OtherCommands, ClipboardFailuresFreeTheClientBuffer) {
    std::string text = Pattern(4000, 3);
    struct {
        const char* name;
        devsim::FaultRule rule;
        const char* error;
    } cases[] = {
        {"nack", {c::SendClipboard, 0, 1, FaultKind::Nack, "Clipboard locked\r\n", 0}, "Clipboard locked"},
        {"short record", {c::SendClipboard, 0, 1, FaultKind::ShortPayload, "", 10},
         "SendClipboardBuffer: Reply too short: 10 bytes, 56 expected"},
        {"no response handle", {c::SendClipboard, 0, 1, FaultKind::ShortPayload, "", 0},
         "SendClipboardBuffer: Reply too short: 0 bytes, 56 expected"},
        {"write nack", {c::BufWrite, 1, 1, FaultKind::Nack, "Full", 0}, "Full"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // Faults are cleared for each case, so only one rule is active at a time.
        dev->ClearFaults();
        dev->AddFault(t.rule);
        EXPECT_FALSE(api->SendClipboardBuffer(0, text.c_str()));
        EXPECT_EQ(api->GetLastErrorText(), t.error);
        // The device answered and keeps the answer buffer when the reply was spoilt; ours is freed.
        std::string report;
        ASSERT_TRUE(api->GetDataBuffers(report));
        EXPECT_EQ(report.find("'Clipboard'"), std::string::npos) << report;
        EXPECT_EQ(VCHandleRegistry::Count(), handlesBefore);
    }
}

TEST_F(OtherCommands, HttpRelaySendsItsBuffersAndReadsEveryResponseByte) {
    HttpHeaders headers;
    headers.Add("Accept", "application/json");
    headers.Add("X-Trace", "7");
    std::string response = "untouched";
    ASSERT_TRUE(api->GETHttpRest("https://host/api?q=1", headers, response)) << api->GetLastErrorText();
    // The GET record is the URL, '^', the headers joined with 0x02 and 0x01, '^', then a NUL.
    EXPECT_EQ(LastPayload(c::GetHTTPRest), std::string("https://host/api?q=1^Accept") + '\x02' +
                                                        "application/json" + '\x01' + "X-Trace" + '\x02' + "7^" + '\0');
    // The default responder answers with the method, the URL, a newline and the body.
    EXPECT_EQ(response, "GET https://host/api?q=1\n");
    auto seen = dev->HttpRequests().back();
    EXPECT_EQ(seen.headers, headers.Pairs());
    ExpectNothingLeft();

    // Sizes cover a short body, compressed bodies above and below one 1500-byte write, and an
    // uncompressed body longer than two such writes.
    struct { const char* method; int compressed; size_t length; } bodies[] = {
        {"POST", 0, 10}, {"POST", 1, 5000}, {"PUT", 1, 1499}, {"PATCH", 0, 3001},
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(std::string(b.method) + " " + std::to_string(b.length));
        std::string body = Pattern(b.length, static_cast<uint32_t>(b.length));
        std::string method = b.method;
        int ok = method == "POST"  ? api->POSTHttpRest("http://h/p", headers, b.compressed, body.c_str(), response)
                 : method == "PUT" ? api->PUTHttpRest("http://h/p", headers, b.compressed, body.c_str(), response)
                                   : api->PATCHHttpRest("http://h/p", headers, b.compressed, body.c_str(), response);
        ASSERT_TRUE(ok) << api->GetLastErrorText();
        EXPECT_EQ(dev->HttpRequests().back().method, method);
        EXPECT_EQ(dev->HttpRequests().back().body, body);  // every byte, the compressed tail included
        EXPECT_EQ(response, method + " http://h/p\n" + body);
        ExpectNothingLeft();
    }

    // Responses that are empty, binary, or longer than one unit.
    std::string next;
    // next is captured by reference, so setting it before each call chooses that call's response
    // body.
    dev->SetHttpResponder([&](const devsim::HttpRequest&) { return devsim::HttpResponse{true, next}; });
    // An empty body, six bytes holding NULs, and 20000 bytes that take several reads; each must
    // come back byte for byte.
    for (const std::string& body : {std::string(), std::string("a\0b\0\0c", 6), Pattern(20000, 9)}) {
        next = body;
        response = "untouched";
        ASSERT_TRUE(api->DELETEHttpRest("http://h/d", HttpHeaders(), response)) << api->GetLastErrorText();
        EXPECT_EQ(response, body);
        ExpectNothingLeft();
    }
    EXPECT_EQ(dev->HttpRequests().back().method, "DELETE");
}

TEST_F(OtherCommands, HttpRelayNeverTracesHeadersOrBody) {
    KORVCHAN->level = VCLOG_TRACE;
    HttpHeaders headers;
    // Neither this header value nor the body may appear in any line, as text or as a dump.
    headers.Add("Authorization", "Bearer SECRETTOKEN");
    // The device's answer is logged as the client's log lines say; this one holds nothing secret.
    dev->SetHttpResponder([](const devsim::HttpRequest&) { return devsim::HttpResponse{true, "ok"}; });
    std::string response;
    g_lines.clear();
    ASSERT_TRUE(api->GETHttpRest("https://host/api", headers, response)) << api->GetLastErrorText();
    ASSERT_TRUE(api->POSTHttpRest("https://host/api", headers, 0, "password=SECRETBODY", response))
        << api->GetLastErrorText();
    // The body reaches the device whole even though it is never logged.
    EXPECT_EQ(dev->HttpRequests().back().body, "password=SECRETBODY");
    for (const auto& l : g_lines) {
        ASSERT_EQ(l.find("SECRET"), std::string::npos) << l;
        ASSERT_EQ(l.find("53 45 43 52 45 54"), std::string::npos) << l;  // nor as a dump
    }
    ExpectNothingLeft();
}

TEST_F(OtherCommands, HttpRelayFailuresAreCleanAndFreeEveryBuffer) {
    std::string body = Pattern(2000, 5);
    struct {
        const char* name;
        devsim::FaultRule rule;
        bool post;
        const char* error;
        int answersLeft;  // response buffers the device made but whose handle never reached us
    } cases[] = {
        {"get nack", {c::GetHTTPRest, 0, 1, FaultKind::Nack, "Host unreachable\r\n", 0}, false, "Host unreachable", 1},
        {"post nack", {c::PostHTTPRest, 0, 1, FaultKind::Nack, "Timeout", 0}, true, "Timeout", 1},
        {"short record", {c::PostHTTPRest, 0, 1, FaultKind::ShortPayload, "", 30}, true,
         "POSTHttpRest: Reply too short: 30 bytes, 56 expected", 1},
        {"silence", {c::GetHTTPRest, 0, 1, FaultKind::Silence, "", 0}, false, "Unable to read in virtual channel (", 1},
        {"response read nack", {c::BufRead, 0, 1, FaultKind::Nack, "Read error", 0}, false, "GETHttpRest: Read error", 0},
        {"response read lies", {c::BufRead, 0, 1, FaultKind::RecordSizeLies, "", 100}, true,
         "POSTHttpRest: _ReadData: Reply announces", 0},
        {"body free nack", {c::BufFree, 0, 1, FaultKind::Nack, "Busy", 0}, true, "Busy", 0},
        {"body upload nack", {c::BufWrite, 0, 1, FaultKind::Nack, "Full", 0}, true, "Full", 0},
        {"response free nack", {c::BufFree, 0, 1, FaultKind::Nack, "Gone", 0}, false, "Gone", 0},
        // Responses that never end: empty chunks, or empty units that never end the data.
        {"response chunks never end", {c::BufRead, 0, -1, FaultKind::EmptyChunk, "", 0}, false,
         "GETHttpRest: _ReadData: No data received for 5 seconds, the unit never ended", 0},
        {"response units never end", {c::BufRead, 0, -1, FaultKind::EmptyChunk, "", 1}, false,
         "GETHttpRest: No response data received for 5 seconds", 0},
    };
    // Every look at the tick count moves the clock on by a quarter of a second.
    SteppingClock clock(250);
    // Installs the stepping clock for this scope. At 250 ms per look, a 5-second limit runs out
    // after 20 looks, so the endless responses stop after a bounded number of reads.
    ScopedClock useClock{&clock};
    // Counts the response buffers in the device's report and expects no request buffer to be left.
    auto answers = [&] {
        std::string report;
        EXPECT_TRUE(api->GetDataBuffers(report));
        EXPECT_EQ(report.find("'HttpRestRequest'"), std::string::npos) << report;
        int n = 0;
        for (size_t at = 0; (at = report.find("'HttpRestResponse'", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        int answersBefore = answers();
        dev->ClearFaults();
        dev->AddFault(t.rule);
        // Silence with a zero time-out fails the wait at once; every other case waits 5 seconds on
        // the stepping clock.
        api->SetReplyTimeout(t.rule.kind == FaultKind::Silence ? 0 : 5);
        std::string response = "untouched";
        int ok = t.post ? api->POSTHttpRest("http://h/p", HttpHeaders(), 1, body.c_str(), response)
                        : api->GETHttpRest("http://h/g", HttpHeaders(), response);
        EXPECT_FALSE(ok);
        EXPECT_EQ(api->GetLastErrorText().rfind(t.error, 0), 0u) << api->GetLastErrorText();
        EXPECT_EQ(response, "untouched");
        if (t.rule.kind == FaultKind::EmptyChunk) {
            // The cap of 25 requests shows that the time limit, not the data, ended the endless
            // reads.
            EXPECT_LE(Sent(c::BufRead).size(), 25u);
        }
        // The device may take the request only after a zero time-out ran out: its fault must
        // still be in place when it does.
        EXPECT_TRUE(WaitFor([&] { return !Sent(t.rule.command).empty(); }));
        // Restored to 5 before the checks below, which send requests of their own.
        api->SetReplyTimeout(5);
        dev->ClearFaults();
        // The device keeps only the answers whose handle never reached us; the request body never.
        EXPECT_EQ(answers(), answersBefore + t.answersLeft);
        // Only a free that the device refused leaves its handle registered.
        bool refusedFree = t.rule.command == c::BufFree;
        EXPECT_EQ(VCHandleRegistry::Count(), handlesBefore + (refusedFree ? 1 : 0));
        if (refusedFree) {
            // The first 10 bytes of the refused free's payload are the handle still registered;
            // removing it returns 1 and restores the count.
            std::string refused = Sent(c::BufFree).front().payload.substr(0, 10), in, out;
            EXPECT_EQ(VCHandleRegistry::Remove(refused.c_str(), in, out), 1);
        }
        // Requests are cleared, so Sent in the next case sees only that case's requests.
        dev->ClearRequests();
    }

    // Separators inside a field would change the request the client sees: nothing is sent.
    size_t sent = dev->Requests().size();
    // A 0x01 and 0x02 inside a header value would add a forged header, and '^' in the URL a forged
    // field. Both calls fail without sending a request.
    HttpHeaders injected;
    injected.Add("X-A", std::string("1\x01X-Admin\x02yes"));
    std::string response = "untouched";
    EXPECT_FALSE(api->GETHttpRest("http://h/", injected, response));
    EXPECT_FALSE(api->POSTHttpRest("http://h/^B1^", HttpHeaders(), 0, "x", response));
    EXPECT_EQ(dev->Requests().size(), sent);
    EXPECT_EQ(response, "untouched");
}
