/*
 * Tests CGenVChanApi, which picks a back end from the terminal services, Citrix and VMware bridge
 * loopback libraries according to the protocol the terminal services library reports, then routes
 * channel traffic and session queries to it. Each test builds a LibrarySet to choose which
 * libraries can be found and programs answers and failures through the Loopbacks controls of the
 * Facade fixture. Only then does it construct the facade, because construction already runs
 * Startup. FacadeChannel adds a VcEndpoint that queues replies and records the channel names and
 * data frames sent. A LogCapture must exist before the call whose lines it checks.
 */
#include "vchannel/genvchanapi.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "channel_fixture.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"
#include "support/vc_endpoint.h"
#include "vchannel/ctxapi.h"
#include "vchannel/vdpapi.h"
#include "vchannel/wtsapi.h"

using namespace std::string_literals;

namespace {

class Facade : public ::testing::Test {
protected:
    // The product type is process-wide and several tests switch it to workstation. Restoring the
    // server type in the destructor keeps that setting from reaching later tests, even when a test
    // ends through a failed assertion.
    ~Facade() override { SetVersionProductType(VER_NT_SERVER); }
    Loopbacks lb;
};

// ---- protocol detection ----

struct DetectCase {
    const char* what;
    int wtsProtocol;           // -1: the query fails
    // Libraries made findable for the case; a library left out makes its back end unavailable.
    std::vector<std::string> libs;
    int vdpProtocol;           // the bridge's answer; -1: the query fails
    // Passed to SetVersionProductType. Compare the two console rows with only terminal services
    // and Citrix: the workstation gives protocol 1 and XenDesktop, while the server keeps protocol
    // 0.
    BYTE productType;
    // Given both to the constructor and to Startup. In the table, flag 1 on a workstation console
    // ends as ICA even though the bridge would answer 9.
    int flag;
    // expected
    int result;
    // Expected ProtocolNumber, checked both before and after the repeated Startup.
    WORD protocol;
    bool started;
    bool rdp, ctx, vdp;
    // Expected XenDesktopFlag; in the table it is 1 only in the workstation console rows with
    // Citrix present.
    int xen;
};

TEST_F(Facade, DetectionMatrix) {
    const std::vector<std::string> all = {kWtsLib, kCtxLib, kVdpLib};
    // Reading a row: in "console, bridge says blast" terminal services answers 0 and the bridge 9,
    // so the result is 1, the protocol 9 and VMware routing on. With the bridge answering 2
    // instead, the protocol stays 0 and VMware is off, and a failing bridge query gives the same.
    // When the protocol query itself fails, the protocol is 0 and Startup returns 0, yet the API
    // is started and VMware is marked present.
    const DetectCase cases[] = {
        {"rdp", 2, all, -1, VER_NT_SERVER, 0, 1, 2, true, true, false, false, 0},
        {"no terminal services", 2, {kCtxLib, kVdpLib}, -1, VER_NT_SERVER, 0, 0, 0, false, false, false, false, 0},
        {"ica", 1, all, -1, VER_NT_SERVER, 0, 1, 1, true, false, true, false, 0},
        {"ica without winframe", 1, {kWtsLib, kVdpLib}, -1, VER_NT_SERVER, 0, 0, 1, false, false, false, false, 0},
        {"pcoip", 3, all, -1, VER_NT_SERVER, 0, 1, 3, true, true, false, true, 0},
        {"pcoip8", 8, all, -1, VER_NT_SERVER, 0, 1, 8, true, true, false, true, 0},
        {"blast without bridge", 9, {kWtsLib, kCtxLib}, -1, VER_NT_SERVER, 0, 0, 9, true, true, false, false, 0},
        {"console, bridge says blast", 0, all, 9, VER_NT_SERVER, 0, 1, 9, true, true, false, true, 0},
        {"console, bridge says rdp", 0, all, 2, VER_NT_SERVER, 0, 1, 0, true, true, false, false, 0},
        {"console, bridge query fails", 0, all, -1, VER_NT_SERVER, 0, 1, 0, true, true, false, false, 0},
        {"console, nothing else", 0, {kWtsLib}, -1, VER_NT_SERVER, 0, 0, 0, true, true, false, true, 0},
        {"xendesktop workstation", 0, {kWtsLib, kCtxLib}, -1, VER_NT_WORKSTATION, 0, 1, 1, true, true, true, true, 1},
        {"citrix on a server", 0, {kWtsLib, kCtxLib}, -1, VER_NT_SERVER, 0, 1, 0, true, true, true, true, 0},
        {"flag 1 skips the bridge", 0, all, 9, VER_NT_WORKSTATION, 1, 1, 1, true, true, true, true, 1},
        {"protocol query fails", -1, {kWtsLib}, -1, VER_NT_SERVER, 0, 0, 0, true, true, false, true, 0},
        {"unknown protocol", 5, all, -1, VER_NT_SERVER, 0, 1, 5, true, true, false, false, 0},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Scoped to the iteration, so its destructor unsets the library path before the next case
        // builds its own set.
        LibrarySet libs(c.libs);
        // Answers from the previous case would otherwise remain. The Citrix control needs no reset
        // because no row programs it.
        lb.wts.Reset();
        lb.vdp.Reset();
        // A failing terminal services query uses error 5 and a failing bridge query error 50. A
        // non-negative value becomes the reported protocol.
        if (c.wtsProtocol < 0) lb.wts.FailClass(VCClientProtocolType, 5);
        else lb.wts.SetProtocol(static_cast<WORD>(c.wtsProtocol));
        if (c.vdpProtocol < 0) lb.vdp.FailClass(VCClientProtocolType, 50);
        else lb.vdp.SetProtocol(static_cast<WORD>(c.vdpProtocol));
        SetVersionProductType(c.productType);

        // Construction already runs Startup with the same flag. Cleanup returns the object to the
        // not-started state, so the Startup checked below is the one the row measures.
        CGenVChanApi api(c.flag);
        api.Cleanup();
        EXPECT_FALSE(api.IsApiStarted());
        EXPECT_EQ(api.Startup(c.flag), c.result);
        EXPECT_EQ(api.ProtocolNumber(), c.protocol);
        EXPECT_EQ(api.IsApiStarted() != 0, c.started);
        EXPECT_EQ(api.HasRdp(), c.rdp);
        EXPECT_EQ(api.HasCitrix(), c.ctx);
        EXPECT_EQ(api.HasVmware(), c.vdp);
        EXPECT_EQ(api.XenDesktopFlag(), c.xen);
        if (c.started) {
            EXPECT_EQ(api.Startup(c.flag), 0) << "a second start-up changes nothing";
        }
        // Checked again to show that the repeated Startup left the detected protocol as it was.
        EXPECT_EQ(api.ProtocolNumber(), c.protocol);
    }
    // With every facade and LibrarySet of the loop destroyed, none of the three wrappers reports
    // an outstanding library load.
    EXPECT_EQ(CWTSApi::LoadCounter(), 0);
    EXPECT_EQ(CCTXApi::LoadCounter(), 0);
    EXPECT_EQ(CVDPApi::LoadCounter(), 0);
}

// On a console session on a workstation with only terminal services and Citrix present, detection
// tries VMware first, then XenDesktop, and settles on ICA.
TEST_F(Facade, StartupLines) {
    LibrarySet libs({kWtsLib, kCtxLib});
    SetVersionProductType(VER_NT_WORKSTATION);
    lb.wts.SetProtocol(0);
    // Created before the facade because construction logs the lines checked below.
    LogCapture log(GENVCHAN);
    CGenVChanApi api(0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "DEBUG CGenVChanApi::Startup", "DEBUG CGenVChanApi Starting...",
                               "DEBUG Protocol type: 0 (Console)", "INFO Protocol type is console.",
                               "INFO Trying VMWareView environment...", "INFO Trying XenDesktop environment...",
                               "DEBUG This is a XenDesktop environment."}));
    EXPECT_TRUE(api.IsICA());
    // IsXenDesktop is static, so its answer cannot come from this instance's members.
    EXPECT_EQ(CGenVChanApi::IsXenDesktop(), 1);
}

// GetSessionId is static and needs no facade; the answer comes from the library that the current
// protocol selects.
TEST_F(Facade, SessionIdByProtocol) {
    {
        LibrarySet libs({kWtsLib});
        // U32 builds the raw four-byte little-endian answer, so the loopback hands back session 4.
        lb.wts.SetAnswer(VCSessionId, U32(4));
        EXPECT_EQ(CGenVChanApi::GetSessionId(), 4u);
        lb.wts.FailClass(VCSessionId, 5);
        // A failed query falls back to VC_CURRENT_SESSION rather than an id.
        EXPECT_EQ(CGenVChanApi::GetSessionId(), VC_CURRENT_SESSION);
        lb.wts.SetProtocol(0);
        // On the console protocol the id is 0, even though the session query was just made to
        // fail.
        EXPECT_EQ(CGenVChanApi::GetSessionId(), 0u);
    }
    LibrarySet libs({kWtsLib, kVdpLib});
    lb.wts.SetProtocol(3);
    lb.vdp.SetAnswer(VCSessionId, U32(12));
    EXPECT_EQ(CGenVChanApi::GetSessionId(), 12u);
    // Built while libs still exists, this set points the library path at an empty folder, so no
    // library is found and the id is 0.
    LibrarySet none({});
    EXPECT_EQ(CGenVChanApi::GetSessionId(), 0u);
}

// ---- channel traffic over the loopback socket ----

class FacadeChannel : public Facade {
protected:
    // Accepts the connections the loopback libraries make, queues replies, and records channel
    // names and data frames. It is a fixture member, so it outlives the facade each test builds
    // locally.
    VcEndpoint endpoint;
};

// A 3500-byte reply read through a 1600-byte buffer arrives as 1600, 1600 and 300 bytes (3500
// minus 3200 for the last), and the pieces join back to the original.
TEST_F(FacadeChannel, RdpReplySplitAcrossReads) {
    LibrarySet libs({kWtsLib});
    CGenVChanApi api(0);
    ASSERT_TRUE(api.IsRDP());
    std::string reply(3500, '\0');
    // Each byte is i times 7 cut to a char, so a piece delivered twice or out of order changes the
    // joined text.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>(i * 7);
    endpoint.QueueReply({reply});

    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "LUMIDEX"));
    DWORD written = 0;
    ASSERT_TRUE(api.VirtualChannelWrite("request", 7, &written));
    EXPECT_EQ(written, 7u);
    std::string got;
    std::vector<DWORD> sizes;
    // Loops on total bytes rather than on a call count, so a different split still reaches the
    // comparison of sizes.
    while (got.size() < reply.size()) {
        char buf[1600];
        DWORD n = 0;
        ASSERT_TRUE(api.VirtualChannelRead(5000, buf, sizeof(buf), &n));
        sizes.push_back(n);
        got.append(buf, n);
    }
    EXPECT_EQ(sizes, (std::vector<DWORD>{1600, 1600, 300}));
    EXPECT_EQ(got, reply);
    // Successful reads leave the last error at 0.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(api.VirtualChannelClose());
    // The endpoint sees the close on its own side. The count passed matches the channels closed so
    // far in the test.
    EXPECT_TRUE(endpoint.WaitClosed(1));
    EXPECT_EQ(endpoint.ChannelNames(), std::vector<std::string>{"LUMIDEX"});
    EXPECT_EQ(endpoint.DataFrames(), std::vector<std::string>{"request"});
    EXPECT_FALSE(api.VirtualChannelClose()) << "closing a closed channel fails";
}

// Read and write before any open fail without calling the library. A second open while one is open
// fails and leaves a single channel. A 300-character name reaches the endpoint cut to 127.
TEST_F(FacadeChannel, OpenStateRules) {
    LibrarySet libs({kWtsLib});
    CGenVChanApi api(0);
    char buf[16];
    DWORD n = 0;
    EXPECT_FALSE(api.VirtualChannelRead(0, buf, sizeof(buf), &n));
    EXPECT_FALSE(api.VirtualChannelWrite("x", 1, &n));
    // Summing both counters shows that neither library call was made.
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelRead") + lb.wts.Calls("WTSVirtualChannelWrite"), 0);
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "A"));
    EXPECT_FALSE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "B")) << "the open channel stays";
    EXPECT_EQ(lb.wts.OpenChannels(), 1);
    EXPECT_TRUE(api.VirtualChannelClose());
    EXPECT_EQ(lb.wts.OpenChannels(), 0);

    // A name longer than 127 characters is cut.
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, std::string(300, 'n').c_str()));
    EXPECT_TRUE(api.VirtualChannelClose());
    // Two channels have been closed at this point: A and the long one.
    ASSERT_TRUE(endpoint.WaitClosed(2));
    // back() is the last name the endpoint recorded, which is the long one.
    EXPECT_EQ(endpoint.ChannelNames().back(), std::string(127, 'n'));
}

// Only ERROR_NOT_SUPPORTED (50) from the plain open makes the facade retry, once, with the
// extended open, and the log line announces it. Other errors are returned as they are, and a
// failing retry is not retried. The counters add up across the three steps: OpenEx is 1 after the
// first, still 1 after the access error, and 2 after the third.
TEST_F(FacadeChannel, RdpOpenRetriesOnlyError50AsDynamicChannel) {
    LibrarySet libs({kWtsLib});
    CGenVChanApi api(0);
    LogCapture log(GENVCHAN);
    lb.wts.FailNext("WTSVirtualChannelOpen", ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "DYN"));
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelOpen"), 1);
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelOpenEx"), 1);
    EXPECT_TRUE(log.Has("DEBUG Failed to VirtualChannelOpen. Try with VirtualChannelOpenEx"));
    EXPECT_TRUE(api.VirtualChannelClose());

    lb.wts.FailNext("WTSVirtualChannelOpen", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "DYN"));
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelOpenEx"), 1);
    // The refused open leaves the library's error as the last error.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    lb.wts.FailNext("WTSVirtualChannelOpen", ERROR_NOT_SUPPORTED);
    lb.wts.FailNext("WTSVirtualChannelOpenEx", ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "DYN"));
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelOpenEx"), 2) << "one retry only";
    // After both opens fail, no channel is recorded as open.
    EXPECT_FALSE(api.HasOpenChannel());
}

// A read aborted with error 995 is logged at TRACE only, followed by a summary of zero bytes read
// into a 64-byte buffer. A time-out error from the library is logged at ERROR. Both leave their
// code as the last error.
TEST_F(FacadeChannel, ReadErrorsAndTheirLevels) {
    LibrarySet libs({kWtsLib});
    CGenVChanApi api(0);
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "R"));
    LogCapture log(GENVCHAN);
    char buf[64];
    DWORD n = 0;

    lb.wts.FailNext("WTSVirtualChannelRead", ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(api.VirtualChannelRead(1000, buf, sizeof(buf), &n));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    const std::string aborted =
        "Unable to read in Virtual channel (API used:WtsApi) (The I/O operation has been aborted because of either "
        "a thread exit or an application request. (995/000003E3h))";
    EXPECT_TRUE(log.Has("TRACE " + aborted));
    EXPECT_FALSE(log.Has("ERROR " + aborted));
    EXPECT_TRUE(log.Has("TRACE VirtualChannelRead 0 bytes (buf=64 bytes), ret=0 (API used:WtsApi)"));

    lb.wts.FailNext("WTSVirtualChannelRead", WAIT_TIMEOUT);
    EXPECT_FALSE(api.VirtualChannelRead(1000, buf, sizeof(buf), &n));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_TRUE(log.Has("ERROR Unable to read in Virtual channel (API used:WtsApi) (The wait operation timed out. "
                        "(258/00000102h))"));

    // A real time-out of the loopback with nothing to read.
    EXPECT_FALSE(api.VirtualChannelRead(0, buf, sizeof(buf), &n));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
}

// An endpoint that stops in the middle of a frame: the read ends at its time-out (here without the
// grace a begun frame gets), and the channel, which no longer knows where the next frame starts,
// fails every later read.
TEST_F(Facade, FrameCutOffInTheMiddleEndsAtTheTimeOut) {
    // A plain listening socket, instead of VcEndpoint, lets the test send an incomplete frame: a
    // four-byte little-endian length followed by the payload.
    TempDir dir;
    const std::string path = dir.path() + "/cut.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path and always ends it with a NUL.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::setenv("LUMIDEX_VC_SOCKET", path.c_str(), 1);

    LibrarySet libs({kWtsLib});
    // Zero grace means the read gives up at its own 0 ms time-out even though a frame has begun.
    lb.wts.SetFrameGrace(0);
    CGenVChanApi api(0);
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "CUT"));
    // The open is what connects to the listener, so the peer can be accepted only after it.
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // A frame announcing 100 bytes of which 5 come; the bytes are queued once send returns.
    const std::string cut = U32(100) + "hello";
    // This frame announces 100 bytes but carries only the 5 of "hello".
    ASSERT_EQ(::send(peer, cut.data(), cut.size(), 0), static_cast<ssize_t>(cut.size()));

    char buf[200];
    DWORD n = 0;
    EXPECT_FALSE(api.VirtualChannelRead(0, buf, sizeof buf, &n));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    // Nothing of the partial frame is handed to the caller.
    EXPECT_EQ(n, 0u);
    // These 95 bytes would complete the announced 100 (5 plus 95), and a valid 2-byte frame
    // follows. The read still fails, because the bytes consumed before the time-out cost the
    // stream its frame boundary.
    const std::string rest = std::string(95, 'x') + U32(2) + "ok";
    ASSERT_EQ(::send(peer, rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
    EXPECT_FALSE(api.VirtualChannelRead(0, buf, sizeof buf, &n)) << "the stream lost its frame boundary";
    // The lost boundary is reported as ERROR_BROKEN_PIPE, not as another time-out.
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    // Closing still succeeds after the stream broke.
    EXPECT_TRUE(api.VirtualChannelClose());
    ::close(peer);
    ::close(listener);
    ::unsetenv("LUMIDEX_VC_SOCKET");
}

// The loopback accepts 10 of 20 bytes. The facade returns false with written set to 10, sets
// ERROR_WRITE_FAULT and logs a line naming both counts, a different message from the one logged
// when the library call itself fails.
TEST_F(FacadeChannel, ShortWriteFailsWithItsOwnReason) {
    LibrarySet libs({kWtsLib});
    CGenVChanApi api(0);
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "W"));
    LogCapture log(GENVCHAN);
    lb.wts.ShortWrite(10);
    DWORD written = 0;
    // Cleared first, so ERROR_WRITE_FAULT can only come from the short write.
    SetLastError(0);
    EXPECT_FALSE(api.VirtualChannelWrite("01234567890123456789", 20, &written));
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_TRUE(log.Has("ERROR VirtualChannelWrite 10 bytes written instead of 20 bytes requested (API used:WtsApi)"));

    lb.wts.FailNext("WTSVirtualChannelWrite", ERROR_BROKEN_PIPE);
    EXPECT_FALSE(api.VirtualChannelWrite("x", 1, &written));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_TRUE(log.Has("ERROR Unable to write 1 bytes in Virtual channel (The pipe has been ended. (109/0000006Dh))"));
}

// On the VMware route, reads are logged by the VDAPI record: two DEBUG lines, a dump header, an
// MD5 line and 48 more lines. The header shows 768 of the 1000 bytes read, so the dump is capped,
// and 768 over 48 lines is 16 bytes a line.
TEST_F(FacadeChannel, VmwareChannelDumpsWhatItReads) {
    LibrarySet libs({kWtsLib, kVdpLib});
    lb.wts.SetProtocol(9);
    CGenVChanApi api(0);
    ASSERT_TRUE(api.IsVDP());
    std::string reply(1000, 'r');
    endpoint.QueueReply({reply});
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "VMW"));
    DWORD n = 0;
    ASSERT_TRUE(api.VirtualChannelWrite("q", 1, &n));
    // Started after the write, so only the read's lines are counted.
    LogCapture log(VDAPI);
    std::vector<char> buf(1600);
    ASSERT_TRUE(api.VirtualChannelRead(5000, buf.data(), 1600, &n));
    EXPECT_EQ(n, 1000u);
    ASSERT_GE(log.Lines().size(), 4u + 48u);
    EXPECT_EQ(log.Lines()[0], "DEBUG VirtualChannelRead 1600 max bytes...");
    EXPECT_EQ(log.Lines()[1], "DEBUG VirtualChannelRead 1000 bytes.");
    EXPECT_EQ(log.Lines()[2], "TRACE ---------  VirtualChannelRead's dump (768/00000300h bytes) --------");
    EXPECT_EQ(log.Lines()[3].substr(0, 10), "TRACE  MD5");
    EXPECT_EQ(log.Lines().size(), 4u + 48u);
    EXPECT_TRUE(api.VirtualChannelClose());
    EXPECT_TRUE(endpoint.WaitClosed(1));
}

// Each queued reply is one frame and comes back from one read, both through the Citrix
// WFVirtualChannelRead.
TEST_F(FacadeChannel, CitrixChannel) {
    LibrarySet libs({kWtsLib, kCtxLib});
    lb.wts.SetProtocol(1);
    CGenVChanApi api(0);
    ASSERT_TRUE(api.IsICA());
    endpoint.QueueReply({"ab", "cd"});
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "CTX"));
    DWORD n = 0;
    ASSERT_TRUE(api.VirtualChannelWrite("q", 1, &n));
    char buf[8];
    ASSERT_TRUE(api.VirtualChannelRead(5000, buf, sizeof(buf), &n));
    EXPECT_EQ(std::string(buf, n), "ab");
    ASSERT_TRUE(api.VirtualChannelRead(5000, buf, sizeof(buf), &n));
    EXPECT_EQ(std::string(buf, n), "cd");
    EXPECT_EQ(lb.ctx.Calls("WFVirtualChannelRead"), 2);
    EXPECT_TRUE(api.VirtualChannelClose());
}

// Protocol 3 with no bridge library still starts the API. Opening, however, logs that the VMware
// library is not loaded and that protocol 3 has no back end, and every later call fails or returns
// its default.
TEST_F(FacadeChannel, VmwareSessionWithoutBridgeNeverReachesANullBackEnd) {
    LibrarySet libs({kWtsLib});
    lb.wts.SetProtocol(3);
    CGenVChanApi api(0);
    EXPECT_TRUE(api.IsApiStarted());
    LogCapture vdpLog(VDAPI);
    LogCapture log(GENVCHAN);
    EXPECT_FALSE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "V"));
    EXPECT_TRUE(vdpLog.Has("INFO CVDPApi: Library not loaded (hModule=0 LoadCounter=0)"));
    EXPECT_TRUE(log.Has("ERROR No back end for protocol 3 (PCoIP)"));
    DWORD n = 0;
    char buf[4];
    EXPECT_FALSE(api.VirtualChannelRead(0, buf, sizeof(buf), &n));
    EXPECT_FALSE(api.VirtualChannelClose());
    std::string s;
    EXPECT_FALSE(api.GetClientName(s, VC_CURRENT_SESSION));
    EXPECT_STREQ(api.GetClientProtocolString(), "[Unknown VDP protocol]");
    EXPECT_EQ(api.GetCurrentSessionId(), 0u);
}

// Cleanup closes the open channel through WTSVirtualChannelClose before the library is released,
// so the wrapper never logs that it is not loaded. Afterwards the protocol is 0, and Startup can
// run again, returning 1.
TEST_F(FacadeChannel, CleanupClosesChannelsWhileTheLibraryIsLoaded) {
    LibrarySet libs({kWtsLib});
    CGenVChanApi api(0);
    ASSERT_TRUE(api.VirtualChannelOpen(VC_CURRENT_SESSION, "C"));
    LogCapture log(WTSAPI);
    api.Cleanup();
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelClose"), 1);
    EXPECT_FALSE(log.HasPrefix("INFO CWTSApi: Library not loaded"));
    EXPECT_TRUE(endpoint.WaitClosed(1));
    EXPECT_EQ(api.ProtocolNumber(), 0);
    EXPECT_TRUE(api.VirtualChannelClose()) << "console and not started: nothing to close";
    EXPECT_EQ(api.Startup(0), 1) << "the object can start again";
}

// ---- session queries through the facade ----

TEST_F(Facade, ClientDrives) {
    // Filled by the ICA query below, and checked to keep its contents when later queries fail.
    std::vector<char> drives;
    {
        LibrarySet libs({kWtsLib});
        lb.wts.SetProtocol(0);
        CGenVChanApi console(0);
        EXPECT_FALSE(console.GetClientDrives(drives)) << "no Citrix back end on the console";
    }
    LibrarySet libs({kWtsLib, kCtxLib});
    lb.wts.SetProtocol(1);
    CGenVChanApi api(0);
    ASSERT_TRUE(api.IsICA());
    // The answer is a leading zero word and a count of 3, then for each drive a letter padded to
    // four bytes and a 32-bit value: A with 2, C with 1, H with 2. Only A and H, the entries with
    // 2, are returned.
    lb.ctx.SetAnswer(VCClientDrives, U32(0) + U32(3) + "A\0\0\0"s + U32(2) + "C\0\0\0"s + U32(1) + "H\0\0\0"s + U32(2));
    EXPECT_TRUE(api.GetClientDrives(drives));
    EXPECT_EQ(drives, (std::vector<char>{'A', 'H'}));

    // The count says 3 while only one entry follows, so the answer is rejected.
    lb.ctx.SetAnswer(VCClientDrives, U32(0) + U32(3) + "A\0\0\0"s + U32(2));  // says 3, holds 1
    EXPECT_FALSE(api.GetClientDrives(drives));
    // A count of 0xFFFFFFFF with no entries after it is rejected as well.
    lb.ctx.SetAnswer(VCClientDrives, U32(0) + U32(0xFFFFFFFF));
    EXPECT_FALSE(api.GetClientDrives(drives));
    lb.ctx.FailClass(VCClientDrives, 5);
    EXPECT_FALSE(api.GetClientDrives(drives));
    // None of the three failures changed the earlier result.
    EXPECT_EQ(drives, (std::vector<char>{'A', 'H'}));
    // Three frees, matching the three queries that got an answer: the good one and the two
    // rejected ones.
    EXPECT_EQ(lb.ctx.Calls("WFFreeMemory"), 3);
}

// Every output is written even on failure: with no library the call returns false and sets all
// three to 0, over the -1 and 99 placed before.
TEST_F(Facade, ClientKindSetsEveryOutput) {
    int ica = -1, old = -1;
    DWORD build = 99;
    {
        LibrarySet none({});
        CGenVChanApi api(0);
        EXPECT_FALSE(api.GetClientKind(&ica, &build, &old));
        EXPECT_EQ(ica, 0);
        EXPECT_EQ(build, 0u);
        EXPECT_EQ(old, 0);
    }
    LibrarySet libs({kWtsLib, kCtxLib});
    lb.wts.SetProtocol(1);
    lb.ctx.SetAnswer(VCClientBuildNumber, U32(421));
    CGenVChanApi api(0);
    EXPECT_TRUE(api.GetClientKind(&ica, &build, &old));
    // On ICA the first output is 1 and the build comes from the Citrix answer. Build 421 gives a
    // third output of 1; build 422 gives 0.
    EXPECT_EQ(ica, 1);
    EXPECT_EQ(build, 421u);
    EXPECT_EQ(old, 1);
    lb.ctx.SetAnswer(VCClientBuildNumber, U32(422));
    old = -1;
    EXPECT_TRUE(api.GetClientKind(&ica, &build, &old));
    EXPECT_EQ(old, 0);
}

// The protocol string asks the bridge each time. When it answers 9, the string is BLAST and
// routing moves from 3 to 9. Answers of 2 or 0, a one-byte answer, and a failed query all give the
// unknown text, while routing stays at 9.
TEST_F(Facade, ClientProtocolStringFollowsTheBridge) {
    LibrarySet libs({kWtsLib, kVdpLib});
    lb.wts.SetProtocol(3);
    CGenVChanApi api(0);
    ASSERT_EQ(api.ProtocolNumber(), 3);
    lb.vdp.SetProtocol(9);
    EXPECT_STREQ(api.GetClientProtocolString(), "BLAST");
    EXPECT_EQ(api.ProtocolNumber(), 9);
    // U16 gives two-byte answers; the single byte 8 is one byte short of a WORD.
    for (const std::string& answer : {U16(2), U16(0), std::string(1, '\x08')}) {
        lb.vdp.SetAnswer(VCClientProtocolType, answer);
        EXPECT_STREQ(api.GetClientProtocolString(), "[Unknown VDP protocol]");
        EXPECT_EQ(api.ProtocolNumber(), 9) << "routing kept";
    }
    lb.vdp.FailClass(VCClientProtocolType, 5);
    EXPECT_STREQ(api.GetClientProtocolString(), "[Unknown VDP protocol]");
}

TEST_F(Facade, QueriesDispatchByProtocol) {
    std::string address;
    {
        LibrarySet libs({kWtsLib});
        lb.wts.SetText(VCClientName, "rdp-client");
        lb.wts.SetText(VCClientDirectory, "C:\\rdp");
        lb.wts.SetAnswer(VCClientBuildNumber, U32(19041));
        CGenVChanApi api(0);
        std::string name, dir;
        DWORD build = 0, product = 0, hardware = 0;
        EXPECT_TRUE(api.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));
        EXPECT_EQ(name, "rdp-client");
        EXPECT_EQ(api.GetClientBuildNumber(), 19041u);
        EXPECT_EQ(api.GetClientDirectory(), "C:\\rdp");
        EXPECT_TRUE(api.GetClientAddressText(address, VC_CURRENT_SESSION));
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_STREQ(api.GetConnectStateName(VC_CURRENT_SESSION), "Active");
        // ConnectStateName maps a state number to its name; 7 reads Reinitialized.
        EXPECT_STREQ(api.ConnectStateName(7), "Reinitialized");
        EXPECT_STREQ(api.GetClientProtocolString(), "RDP");
        EXPECT_TRUE(api.DisconnectCurrentSession(FALSE));
        EXPECT_EQ(lb.wts.Calls("WTSDisconnectSession"), 1);
        EXPECT_FALSE(api.ShadowSession(1, 2, 3));
        EXPECT_TRUE(CGenVChanApi::GetSessionClientAddressText(address, VC_CURRENT_SESSION));
    }

    // With no library the facade is not started: the directory is a placeholder text, the state
    // name is null, and the static address query fails.
    LibrarySet none({});
    CGenVChanApi down(0);
    EXPECT_EQ(down.GetClientDirectory(), "[API not started]");
    EXPECT_EQ(down.GetConnectStateName(VC_CURRENT_SESSION), nullptr);
    EXPECT_FALSE(CGenVChanApi::GetSessionClientAddressText(address, VC_CURRENT_SESSION));
}

// Unknown client types have two fallbacks: 9999 gives [Unknown], while 5 gives a text holding the
// number. ErrorText appends the code in decimal and hex, 50 being 32h. An unknown code such as
// 77777 (12FD1h) gets a generic text in the same two forms.
TEST(FacadeStatic, ClientTypeNamesAndErrorTexts) {
    EXPECT_STREQ(CGenVChanApi::ClientTypeName(1), "Windows");
    EXPECT_STREQ(CGenVChanApi::ClientTypeName(81), "Linux");
    EXPECT_STREQ(CGenVChanApi::ClientTypeName(82), "MACOSX");
    EXPECT_STREQ(CGenVChanApi::ClientTypeName(9999), "[Unknown]");
    EXPECT_STREQ(CGenVChanApi::ClientTypeName(5), "UnknownClientType 5");
    EXPECT_STREQ(CGenVChanApi::ErrorText(50), "The request is not supported. (50/00000032h)");
    EXPECT_STREQ(CGenVChanApi::ErrorText(77777), "Error 77777/00012FD1h");
    EXPECT_STREQ(CWTSApi::ClientProtocolTypeName(8), "PCoIP8");
    EXPECT_STREQ(CWTSApi::ClientProtocolTypeName(4), "[UnknownClientProtocolType]");
}

}  // namespace
