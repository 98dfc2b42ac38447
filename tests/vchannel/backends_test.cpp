/*
 * Tests the three back-end classes CWTSApi, CVDPApi and CCTXApi against loopback libraries that
 * the fixture controls. Each case picks the libraries that can be loaded by name with a
 * LibrarySet, may hide entry points or script the loopback's answers and failures, then builds
 * objects and checks the class's load counter, IsLoaded, the logged lines and what the query
 * wrappers return. Load state belongs to the class, not to an object, so every live object of a
 * class counts in these checks. CitrixLocation adds its own registry folder and installation
 * folder, so CCTXApi can find its library only through the registry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "channel_fixture.h"
#include "foundation/registry.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "vchannel/ctxapi.h"
#include "vchannel/vdpapi.h"
#include "vchannel/wtsapi.h"

using namespace std::string_literals;

namespace {

// Each case gets fresh loopback controls: wts, vdp and ctx script the matching library, where Hide
// removes an export, SetAnswer and SetText set a query's reply, FailClass makes a query class fail
// with an error code and Calls counts calls to an export.
class Backends : public ::testing::Test {
protected:
    Loopbacks lb;
};

// ---- load counting and entry points ----

TEST_F(Backends, RdpLoadCountingSharesOneLibrary) {
    LibrarySet libs({kWtsLib});
    LogCapture log(WTSAPI);
    {
        // Held by a pointer so that it can be destroyed while `second` still lives: the counter
        // drops to 1 and the library stays loaded.
        auto first = std::make_unique<CWTSApi>();
        CWTSApi second;
        EXPECT_EQ(CWTSApi::LoadCounter(), 2);
        EXPECT_TRUE(log.Has("DEBUG CWTSApi::Startup class already initialized"));
        first.reset();
        EXPECT_TRUE(log.Has("DEBUG CWTSApi::Cleanup library still used (1)"));
        EXPECT_TRUE(CWTSApi::IsLoaded());
    }
    // Leaving the block destroys `second`, the last reference, and only then is the library
    // unloaded.
    EXPECT_TRUE(log.Has("DEBUG CWTSApi::Cleanup library unloaded"));
    EXPECT_EQ(CWTSApi::LoadCounter(), 0);
    // IsLoaded itself logs the INFO line when nothing is loaded; clearing first shows that this
    // call wrote it.
    log.Clear();
    EXPECT_FALSE(CWTSApi::IsLoaded());
    EXPECT_TRUE(log.Has("INFO CWTSApi: Library not loaded (hModule=0 LoadCounter=0)"));
}

TEST_F(Backends, ObjectsThatFailedToLoadReleaseNothing) {
    {
        // Nothing can be loaded, so both constructions fail, and their destructors must not lower
        // the counters below zero.
        LibrarySet none({});
        LogCapture log(WTSAPI);
        { CWTSApi missing; }
        { CVDPApi missing; }
        EXPECT_TRUE(log.Has("ERROR CWTSApi::Startup library could not be loaded"));
        EXPECT_EQ(CWTSApi::LoadCounter(), 0);
        EXPECT_EQ(CVDPApi::LoadCounter(), 0);
    }
    LibrarySet libs({kWtsLib});
    CWTSApi loaded;
    {
        // Nothing can be loaded by name here, yet the second object succeeds: Startup reuses the
        // module already loaded and takes a reference, which its destructor gives back, leaving 1.
        LibrarySet gone({});
        CWTSApi second;  // shares the loaded library: takes and gives back its reference
    }
    EXPECT_EQ(CWTSApi::LoadCounter(), 1);
    EXPECT_TRUE(CWTSApi::IsLoaded());
}

TEST_F(Backends, RdpMissingRequiredEntryPointUnloads) {
    LibrarySet libs({kWtsLib});
    // WTSVirtualChannelRead is required: without it Startup logs two errors and unloads what it
    // had loaded, leaving the counter at 0.
    lb.wts.Hide("WTSVirtualChannelRead");
    LogCapture log(WTSAPI);
    CWTSApi api;
    EXPECT_FALSE(CWTSApi::IsLoaded());
    EXPECT_TRUE(log.Has("ERROR unable to get proc address for WTSVirtualChannelRead."));
    EXPECT_TRUE(log.Has("ERROR CWTSApi::Startup: one or more functions haven't found in the WTSAPI library"));
    EXPECT_TRUE(log.Has("DEBUG CWTSApi::Cleanup library unloaded"));
    EXPECT_EQ(CWTSApi::LoadCounter(), 0);
}

TEST_F(Backends, RdpMissingOptionalEntryPointFailsOnlyItsWrapper) {
    LibrarySet libs({kWtsLib});
    // WTSQueryUserConfigA is optional: the library stays loaded and only the wrapper that needs it
    // fails, while SetUserConfig still works.
    lb.wts.Hide("WTSQueryUserConfigA");
    CWTSApi api;
    EXPECT_TRUE(CWTSApi::IsLoaded());
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    EXPECT_FALSE(api.QueryUserConfig("user", 0, &buffer, &bytes));
    EXPECT_TRUE(api.SetUserConfig("user", 0, nullptr, 0));
}

TEST_F(Backends, VmwareRequiredAndOptionalEntryPoints) {
    LibrarySet libs({kVdpLib});
    {
        // VDP_IsViewSession is optional: its lookup error is logged but initialization ends and
        // the library stays loaded.
        lb.vdp.Hide("VDP_IsViewSession");
        LogCapture log(VDAPI);
        CVDPApi api;
        EXPECT_TRUE(CVDPApi::IsLoaded());
        EXPECT_TRUE(log.Has("DEBUG Loading library 'vdp_rdpvcbridge.dll'..."));
        EXPECT_TRUE(log.Has("ERROR unable to get proc address for VDP_IsViewSession."));
        EXPECT_TRUE(log.Has("DEBUG End of initialization for VDPApi."));
    }
    // VDP_VirtualChannelWrite is required, so this object fails to load and the counter stays 0.
    lb.vdp.Hide("VDP_VirtualChannelWrite");
    CVDPApi api;
    EXPECT_FALSE(CVDPApi::IsLoaded());
    EXPECT_EQ(CVDPApi::LoadCounter(), 0);
}

TEST_F(Backends, CitrixMissingEntryPointsKeepTheLibrary) {
    LibrarySet libs({kCtxLib});
    // For CCTXApi a missing export logs a start failure yet keeps the library loaded with one
    // reference; only the wrapper of the missing function fails, as PurgeInput shows.
    lb.ctx.Hide("WFVirtualChannelPurgeInput");
    LogCapture log(CTXAPI);
    {
        CCTXApi api(0);
        EXPECT_TRUE(log.Has("ERROR CCTXApi::Startup: one or more functions haven't found in the WFAPI library"));
        EXPECT_TRUE(log.Has("ERROR Error to start CCTXApi"));
        EXPECT_TRUE(CCTXApi::IsLoaded());
        EXPECT_EQ(CCTXApi::LoadCounter(), 1);
        CCTXVirtualChannel channel(&api);
        EXPECT_FALSE(channel.PurgeInput());
        // With flag 0 the shadow entry point is not looked up, so the call fails although the
        // loopback exports it; with flag 1 below it is looked up and WFShadowSessionA is called
        // once.
        EXPECT_FALSE(api.ShadowSession(1, 2, 3));  // never looked up with flag 0
        std::string name;
        EXPECT_TRUE(api.GetClientName(name, VC_CURRENT_SESSION));
    }
    EXPECT_EQ(CCTXApi::LoadCounter(), 0);
    lb.ctx.Reset();
    CCTXApi withShadow(1);
    EXPECT_TRUE(withShadow.ShadowSession(1, 2, 3));
    EXPECT_EQ(lb.ctx.Calls("WFShadowSessionA"), 1);
}

// ---- the Citrix installation folder ----

class CitrixLocation : public Backends {
protected:
    // The registry wrapper keeps its keys in the folder named by LUMIDEX_REGISTRY_DIR, so each
    // case starts with an empty registry of its own; the destructor unsets it again.
    CitrixLocation() { ::setenv("LUMIDEX_REGISTRY_DIR", registry.path().c_str(), 1); }
    ~CitrixLocation() override { ::unsetenv("LUMIDEX_REGISTRY_DIR"); }

    void SetLocation(HKEY root, const std::string& location) {
        // Open(TRUE) creates the key if needed, under whichever root the case chooses.
        CRegistry key(root, "SOFTWARE\\WOW6432Node\\Citrix\\Install", nullptr, KEY_ALL_ACCESS);
        ASSERT_TRUE(key.Open(TRUE));
        ASSERT_TRUE(key.SetValue("Location", location.c_str()));
    }
    // An installation folder holding System32\WFAPI64.DLL.
    std::string MakeInstall() {
        // System32/WFAPI64.DLL is a link to the loopback library, so a load by the full path built
        // from Location finds it.
        std::string system32 = install / "System32";
        EXPECT_EQ(::mkdir(system32.c_str(), 0700), 0);
        EXPECT_EQ(::symlink((LoopbackControl::ProgramFolder() + "/" + kCtxLib).c_str(),
                            (system32 + "/WFAPI64.DLL").c_str()),
                  0);
        return install.path();
    }

    TempDir registry;
    TempDir install;
    // No library loads by name, so a successful load below can only come from the registry path.
    LibrarySet libs{{}};
};

// The load by name fails first (logged as INFO); then Location plus a backslash and "System32\"
// gives the path, e.g. "/tmp/x" becomes "/tmp/x\System32\".
TEST_F(CitrixLocation, LoadsFromTheMachineLocationAddingTheSeparator) {
    std::string folder = MakeInstall();
    SetLocation(HKEY_LOCAL_MACHINE, folder);  // no trailing separator
    LogCapture log(CTXAPI);
    CCTXApi api(0);
    EXPECT_TRUE(CCTXApi::IsLoaded());
    // HasPrefix because the system error text goes on past the shown part.
    EXPECT_TRUE(log.HasPrefix("INFO library WFAPI64.DLL could not be loaded (The specified module could not be found."));
    EXPECT_TRUE(log.Has("INFO Add path " + folder + "\\System32\\ to LoadLibrary"));
    EXPECT_TRUE(log.Has("INFO library WFAPI64.DLL is loaded in Citrix Directory !!!"));
    EXPECT_TRUE(log.Has("DEBUG CCTXApi started"));
    // Loaded by full path: a later load by name still does not find the library.
    EXPECT_EQ(LoadLibraryA("WFAPI64.DLL"), nullptr);

    // The second object reuses the loaded module without reading the registry, so the counter
    // becomes 2.
    CCTXApi second(0);  // no registry access for the second object
    EXPECT_TRUE(log.Has("DEBUG CCTXApi::Startup class already initialized"));
    EXPECT_EQ(CCTXApi::LoadCounter(), 2);
}

TEST_F(CitrixLocation, TrailingSeparatorIsKept) {
    std::string folder = MakeInstall();
    // Location already ends in "/", so no backslash is added: "/tmp/x/" gives "/tmp/x/System32\".
    SetLocation(HKEY_LOCAL_MACHINE, folder + "/");
    LogCapture log(CTXAPI);
    CCTXApi api(0);
    EXPECT_TRUE(CCTXApi::IsLoaded());
    EXPECT_TRUE(log.Has("INFO Add path " + folder + "/System32\\ to LoadLibrary"));
}

TEST_F(CitrixLocation, TheUsersKeyNeverChoosesTheLibrary) {
    // The key exists only under HKEY_CURRENT_USER; opening it under HKLM fails, so nothing loads
    // and the count stays 0.
    SetLocation(HKEY_CURRENT_USER, MakeInstall());
    LogCapture log(CTXAPI);
    CCTXApi api(0);
    EXPECT_FALSE(CCTXApi::IsLoaded());
    EXPECT_TRUE(log.HasPrefix("DEBUG Unable to open key in HKLM: "));
    EXPECT_TRUE(log.HasPrefix("ERROR Unable to read Citrix location: "));
    EXPECT_TRUE(log.Has("ERROR Error to start CCTXApi"));
    EXPECT_EQ(CCTXApi::LoadCounter(), 0);
}

TEST_F(CitrixLocation, MachineKeyWithoutValueFails) {
    // SetLocation creates the key, then the value is deleted, so the key opens but has no
    // Location, which gives a log line of its own.
    SetLocation(HKEY_LOCAL_MACHINE, "");
    CRegistry key(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Citrix\\Install", nullptr, KEY_ALL_ACCESS);
    ASSERT_TRUE(key.Open(FALSE));
    ASSERT_TRUE(key.DeleteValue("Location"));
    LogCapture log(CTXAPI);
    CCTXApi api(0);
    EXPECT_FALSE(CCTXApi::IsLoaded());
    EXPECT_TRUE(log.HasPrefix("DEBUG Unable to read Citrix location in HKLM: "));
}

// ---- session queries ----

std::string AddressRecord(DWORD family, std::initializer_list<unsigned char> ip) {
    // A client address reply: the family as four bytes, then 20 zero bytes with the address bytes
    // written from offset 6; family 2 and {10,1,2,254} put 10, 1, 2, 254 at offsets 6 to 9 of 24
    // bytes.
    std::string rec = U32(family) + std::string(20, '\0');
    size_t i = 6;
    for (unsigned char b : ip) rec[i++] = static_cast<char>(b);
    return rec;
}

TEST_F(Backends, RdpSessionQueries) {
    LibrarySet libs({kWtsLib});
    CWTSApi api;
    const DWORD s = VC_CURRENT_SESSION;
    // GetCurrentSessionId is static and reads the session id class of the current session.
    lb.wts.SetAnswer(VCSessionId, U32(7));
    DWORD id = 0;
    EXPECT_TRUE(CWTSApi::GetCurrentSessionId(&id));
    EXPECT_EQ(id, 7u);

    // Family 2 is IPv4; the same record gives the dotted text and the four raw bytes in the same
    // order.
    lb.wts.SetAnswer(VCClientAddress, AddressRecord(2, {10, 1, 2, 254}));
    std::string text;
    DWORD address = 0;
    EXPECT_TRUE(api.GetClientAddressText(text, s));
    EXPECT_EQ(text, "10.1.2.254");
    EXPECT_TRUE(api.GetClientAddress(&address, s));
    const unsigned char expected[4] = {10, 1, 2, 254};
    EXPECT_EQ(std::memcmp(&address, expected, 4), 0);

    lb.wts.SetAnswer(VCConnectState, U32(4));
    EXPECT_STREQ(api.GetConnectStateName(s), "Disconnected");
    // A state value with no name gives the placeholder instead of failing.
    lb.wts.SetAnswer(VCConnectState, U32(12));
    EXPECT_STREQ(api.GetConnectStateName(s), "[UnknownStatus]");

    lb.wts.SetText(VCUserName, "alice");
    EXPECT_TRUE(api.GetUserName(text, s));
    EXPECT_EQ(text, "alice");
    // SetAnswer gives the name without a terminating zero, and it is still read in full.
    lb.wts.SetAnswer(VCClientName, "no-terminator");
    EXPECT_TRUE(api.GetClientName(text, s));
    EXPECT_EQ(text, "no-terminator");

    lb.wts.SetAnswer(VCClientProtocolType, U16(9));
    WORD protocol = 0;
    EXPECT_TRUE(api.GetClientProtocolType(&protocol, s));
    EXPECT_EQ(protocol, 9);
}

TEST_F(Backends, RdpQueriesCheckTheByteCount) {
    LibrarySet libs({kWtsLib});
    CWTSApi api;
    LogCapture log(WTSAPI);
    const DWORD s = VC_CURRENT_SESSION;
    WORD w = 0xAAAA;
    DWORD d = 0xAAAAAAAA;
    std::string text = "kept";

    // One byte where a WORD needs two: the call fails, logs the byte counts and leaves `w`
    // unchanged.
    lb.wts.SetAnswer(VCClientProtocolType, std::string(1, '\x02'));
    EXPECT_FALSE(api.GetClientProtocolType(&w, s));
    EXPECT_EQ(w, 0xAAAA);
    // The build number needs four bytes; two make it fail.
    lb.wts.SetAnswer(VCClientBuildNumber, U16(5));
    EXPECT_FALSE(api.GetClientBuildNumber(&d, s));
    // An empty name reply fails and leaves `text` as it was.
    lb.wts.SetAnswer(VCClientName, "");
    EXPECT_FALSE(api.GetClientName(text, s));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(log.Has("ERROR QuerySessionInformation(16) returned 1 bytes, 2 expected"));

    // Only an IPv4 record gives an address; a short one gives nothing.
    lb.wts.SetAnswer(VCClientAddress, AddressRecord(23, {1, 2, 3, 4}));
    EXPECT_FALSE(api.GetClientAddressText(text, s));
    // Eight bytes are too short for the record, so no raw address either.
    lb.wts.SetAnswer(VCClientAddress, U32(2) + "\0\0\1\2"s);
    EXPECT_FALSE(api.GetClientAddress(&d, s));
    EXPECT_EQ(text, "kept");

    // Three bytes where two are expected: the first two are used (01 02 read as 0x0201) and the
    // mismatch is logged, but the call succeeds; one byte fails.
    lb.wts.SetAnswer(VCOEMId, "\x01\x02\x03"s);
    EXPECT_TRUE(api.GetOEMId(&w, s));
    EXPECT_EQ(w, 0x0201);
    EXPECT_TRUE(log.Has("ERROR Different sizes for QuerySessionInformation(WTSOEMId)"));
    lb.wts.SetAnswer(VCOEMId, "\x01"s);
    EXPECT_FALSE(api.GetOEMId(&w, s));

    // A two-byte session id fails and sets the output to VC_CURRENT_SESSION.
    lb.wts.SetAnswer(VCSessionId, U16(3));
    EXPECT_FALSE(CWTSApi::GetCurrentSessionId(&d));
    EXPECT_EQ(d, VC_CURRENT_SESSION);
    // Every answer buffer went back to the library.
    EXPECT_EQ(lb.wts.Calls("WTSFreeMemory"), lb.wts.Calls("WTSQuerySessionInformationA"));
}

TEST_F(Backends, RdpCurrentSessionIdFailure) {
    LibrarySet libs({kWtsLib});
    CWTSApi api;
    LogCapture log(WTSAPI);
    // Error 5 appears in the log as its system message with the code in decimal and hex.
    lb.wts.FailClass(VCSessionId, 5);
    DWORD id = 0;
    EXPECT_FALSE(CWTSApi::GetCurrentSessionId(&id));
    EXPECT_EQ(id, VC_CURRENT_SESSION);
    EXPECT_TRUE(log.Has("ERROR CWTSApi::GetCurrentSessionId() Access is denied. (5/00000005h)"));
}

TEST_F(Backends, ClientInfoRdpStopsAtTheFirstFailureVmwareGoesOn) {
    LibrarySet libs({kWtsLib, kVdpLib});
    // Both loopbacks get the same answers, so the two classes can be compared on one failure.
    for (LoopbackControl* c : {&lb.wts, &lb.vdp}) {
        c->SetAnswer(VCClientProductId, U16(3));
        c->SetAnswer(VCClientHardwareId, U32(0x12345678));
        c->SetAnswer(VCClientBuildNumber, U32(2200));
        c->SetText(VCClientDirectory, "C:\\client");
        c->SetText(VCClientName, "desk");
    }
    std::string name, dir;
    DWORD build = 0, product = 0, hardware = 0;
    CWTSApi rdp;
    EXPECT_TRUE(rdp.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));
    EXPECT_EQ(hardware, 0x12345678u);
    EXPECT_EQ(name, "desk");

    // CWTSApi returns at the first failing query; `name` stays empty, so it is never written.
    lb.wts.FailClass(VCClientBuildNumber, 5);
    name.clear();
    EXPECT_FALSE(rdp.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));
    EXPECT_EQ(name, "");

    CVDPApi vdp;
    LogCapture log(VDAPI);
    // CVDPApi goes on past a failing query: product id becomes 0, the rest are filled and the call
    // still succeeds.
    lb.vdp.FailClass(VCClientProductId, 5);
    EXPECT_TRUE(vdp.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));
    EXPECT_EQ(product, 0u);
    EXPECT_EQ(hardware, 0x12345678u);
    EXPECT_EQ(build, 2200u);
    EXPECT_EQ(dir, "C:\\client");
    EXPECT_EQ(name, "desk");
    EXPECT_TRUE(log.Has("DEBUG VDPApi::QSI WTSClientProductId==false"));
    EXPECT_TRUE(log.Has("DEBUG Querying session information (hServer:0,sessionId:4294967295,type:13)..."));

    // Only when every query fails does CVDPApi's GetClientInfo fail, with build reset to 0.
    for (int c : {VCClientProductId, VCClientHardwareId, VCClientBuildNumber, VCClientDirectory, VCClientName})
        lb.vdp.FailClass(c, 5);
    EXPECT_FALSE(vdp.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));
    EXPECT_EQ(build, 0u);
}

TEST_F(Backends, VmwareProtocolTypeLines) {
    LibrarySet libs({kVdpLib});
    CVDPApi api;
    LogCapture log(VDAPI);
    lb.vdp.SetAnswer(VCClientProtocolType, U16(9));
    WORD p = 0;
    EXPECT_TRUE(api.GetClientProtocolType(&p, VC_CURRENT_SESSION));
    EXPECT_EQ(p, 9);
    // The exact lines, in order, that one successful CVDPApi query writes.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "DEBUG VdpApi::GetClientProtocolType...",
                               "DEBUG Querying session information...",
                               "DEBUG Querying session information (hServer:0,sessionId:4294967295,type:16)...",
                               "DEBUG Query session information OK!"}));
    lb.vdp.FailClass(VCClientProtocolType, 50);
    EXPECT_FALSE(api.GetClientProtocolType(&p, VC_CURRENT_SESSION));
    EXPECT_TRUE(log.Has("ERROR Unable to query session information (The request is not supported. (50/00000032h))"));
}

TEST_F(Backends, CitrixClientInfoAndDisplay) {
    LibrarySet libs({kCtxLib});
    CCTXApi api(0);
    lb.ctx.SetText(VCClientName, "ica-desk");
    lb.ctx.SetText(VCClientDirectory, "C:\\ica");
    lb.ctx.SetAnswer(VCClientBuildNumber, U32(421));
    lb.ctx.SetAnswer(VCClientProductId, U32(1));
    lb.ctx.SetAnswer(VCClientHardwareId, U32(99));
    std::string name, dir, display;
    DWORD build = 0, product = 0, hardware = 0;
    EXPECT_TRUE(api.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));
    EXPECT_EQ(name, "ica-desk");
    EXPECT_EQ(dir, "C:\\ica");
    EXPECT_EQ(build, 421u);
    EXPECT_EQ(hardware, 99u);

    // CCTXApi's GetClientInfo also reads this record, and eight bytes fail the whole call although
    // the other answers are set.
    lb.ctx.SetAnswer(VCClientInfo, std::string(8, '\0'));  // too short to hold the record
    EXPECT_FALSE(api.GetClientInfo(name, dir, &build, &product, &hardware, VC_CURRENT_SESSION));

    // Width, height and colour depth as three DWORDs: depth 4 shows as "64K colors", while depth 3
    // has no name and gets the placeholder.
    lb.ctx.SetAnswer(VCClientDisplay, U32(1280) + U32(1024) + U32(4));
    EXPECT_TRUE(api.GetClientDisplay(display, VC_CURRENT_SESSION));
    EXPECT_EQ(display, "1280 x 1024 (64K colors)");
    lb.ctx.SetAnswer(VCClientDisplay, U32(1) + U32(2) + U32(3));
    EXPECT_TRUE(api.GetClientDisplay(display, VC_CURRENT_SESSION));
    EXPECT_EQ(display, "1 x 2 ([UnknownColorDepth] colors)");
    std::string wide;
    // In this build the wide text query gives only a placeholder, yet returns true.
    EXPECT_TRUE(api.GetWideText(wide));
    EXPECT_EQ(wide, "[Not supported in MBCS]");
}

// ---- channel objects without a channel ----

TEST_F(Backends, ClosedChannelsCallNothing) {
    LibrarySet libs({kWtsLib});
    CWTSApi api;
    LogCapture log(WTSAPI);
    {
        // The channel is never opened, so Read and Write fail without calling the library or
        // logging, and its destruction closes nothing.
        CWTSVirtualChannel channel(&api);
        char buf[8];
        DWORD n = 0;
        EXPECT_FALSE(channel.Read(0, buf, sizeof(buf), &n));
        EXPECT_FALSE(channel.Write("x", 1, &n));
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(lb.wts.Calls("WTSVirtualChannelRead") + lb.wts.Calls("WTSVirtualChannelWrite") +
                  lb.wts.Calls("WTSVirtualChannelClose"),
              0);
}

TEST_F(Backends, VmwareChannelWithoutBridgeSaysNotLoaded) {
    LibrarySet libs({});
    LogCapture log(VDAPI);
    // With no API object and no library, Open fails and logs the not-loaded line.
    CVDPVirtualChannel channel(nullptr);
    EXPECT_FALSE(channel.Open(VC_CURRENT_SESSION, "X"));
    EXPECT_TRUE(log.Has("INFO CVDPApi: Library not loaded (hModule=0 LoadCounter=0)"));
}

}  // namespace
