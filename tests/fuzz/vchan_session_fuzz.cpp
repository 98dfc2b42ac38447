// The answers of the session queries the channel back ends make to the remote-desktop libraries
// (client name, directory, build, product, address, connection state, protocol, drives): the
// records the shared session getters and the back-end helpers read, as the terminal-services,
// bridge and WinFrame libraries return them. The WinFrame client-info record, which carries the
// library's own pointers, is left out.
//
// Input: answers, each a class byte, a 16-bit little-endian length and that many bytes; each of
// the three loopback libraries gives them for the classes they name.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_control.h"
#include "vchannel/ctxapi.h"
#include "vchannel/genvchanapi.h"
#include "vchannel/vclogger.h"
#include "vchannel/vcentrypoints.h"
#include "vchannel/vdpapi.h"
#include "vchannel/wtsapi.h"

namespace {

struct Libraries {
    LoopbackControl wts{"libwtsapi32.so"};
    LoopbackControl ctx{"libwfapi64.so"};
    LoopbackControl vdp{"libvdp_rdpvcbridge.so"};
    Libraries() {
        for (vclogger_t* r : {GENVCHAN, WTSAPI, CTXAPI, VDAPI}) {
            r->level = VCLOG_TRACE;
            r->file = nullptr;
            r->stdlog = 0;
            r->syslog = 0;
            r->callback = [](vclogger_t*, int, const char*, void*) {};
        }
    }
};

template <typename Api>
void Getters(Api& api) {
    std::string text;
    DWORD build = 0, address = 0;
    WORD word = 0;
    int state = 0;
    api.GetUserName(text, VC_CURRENT_SESSION);
    api.GetWinStationName(text, VC_CURRENT_SESSION);
    api.GetConnectState(&state, VC_CURRENT_SESSION);
    api.GetConnectStateName(VC_CURRENT_SESSION);
    api.GetClientBuildNumber(&build, VC_CURRENT_SESSION);
    api.GetClientName(text, VC_CURRENT_SESSION);
    api.GetClientDirectory(text, VC_CURRENT_SESSION);
    api.GetClientProductId(&word, VC_CURRENT_SESSION);
    api.GetClientHardwareId(&word, VC_CURRENT_SESSION);
    api.GetClientAddress(&address, VC_CURRENT_SESSION);
    api.GetClientAddressText(text, VC_CURRENT_SESSION);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Libraries* libs = new Libraries();
    libs->wts.Reset();
    libs->ctx.Reset();
    libs->vdp.Reset();
    size_t at = 0;
    while (at + 3 <= size) {
        int infoClass = data[at] % 32;
        size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) length = size - at;
        std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        libs->wts.SetAnswer(infoClass, bytes);
        libs->vdp.SetAnswer(infoClass, bytes);
        if (infoClass != VCClientInfo) libs->ctx.SetAnswer(infoClass, bytes);
    }
    {
        CWTSApi wts;
        Getters(wts);
        WORD protocol = 0;
        wts.GetClientProtocolType(&protocol, VC_CURRENT_SESSION);
        std::string name, directory;
        DWORD build = 0, product = 0, hardware = 0;
        wts.GetClientInfo(name, directory, &build, &product, &hardware, VC_CURRENT_SESSION);
        CVDPApi vdp;
        Getters(vdp);
        vdp.GetClientProtocolType(&protocol, VC_CURRENT_SESSION);
        vdp.GetClientInfo(name, directory, &build, &product, &hardware, VC_CURRENT_SESSION);
        CCTXApi ctx(0);
        Getters(ctx);
        ctx.GetClientDisplay(name, VC_CURRENT_SESSION);
        DWORD session = 0;
        CCTXApi::GetCurrentSessionId(&session);
        CWTSApi::GetCurrentSessionId(&session);
        CVDPApi::GetCurrentSessionId(&session);
    }
    {
        // The facade: protocol detection, then its own readings (drives on ICA, the bridge's
        // protocol on VMware).
        CGenVChanApi api(0);
        std::string text;
        DWORD address = 0;
        api.GetClientProtocolString();
        api.GetClientAddressText(text, VC_CURRENT_SESSION);
        api.GetClientAddress(&address, VC_CURRENT_SESSION);
        api.GetClientDirectory();
        api.GetClientBuildNumber();
        std::vector<char> drives;
        api.GetClientDrives(drives);
    }
    return 0;
}
