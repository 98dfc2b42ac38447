/*
 * Hides three virtual-channel back ends (CtxApi, WtsApi and VdpApi) behind one object that picks a
 * back end from the session's client protocol and routes channel I/O and session queries to it.
 * Startup always loads WtsApi first and asks it for the protocol. A console session then probes
 * the VdpApi bridge or CtxApi. An ICA session swaps WtsApi for CtxApi, and a VMware protocol adds
 * VdpApi beside WtsApi. From then on m_wProtocol decides, in every method, which back-end pointer
 * and which of the three channel slots is used, and each method checks that the pointer it needs
 * exists. Release closes channels before deleting back ends, and the static-style helpers build a
 * temporary instance per call.
 */
#include "vchannel/genvchanapi.h"

#include <cstdio>
#include <cstring>

#include "backend_util.h"
#include "platform/dynlib.h"
#include "platform/winerror.h"
#include "vchannel/ctxapi.h"
#include "vchannel/vclogger.h"
#include "vchannel/vdpapi.h"
#include "vchannel/wtsapi.h"

namespace {

// These three protocol values share one back end (VdpApi) and one channel slot (m_pVdpChannel), so
// every routing decision below goes through this test rather than comparing single values.
bool IsVmwareProtocol(WORD protocol) {
    return protocol == VC_PROTOCOL_PCOIP || protocol == VC_PROTOCOL_PCOIP8 || protocol == VC_PROTOCOL_BLAST;
}

// Used only in log lines; console and any unrecognised protocol give "None".
const char* ApiLabel(WORD protocol) {
    if (protocol == VC_PROTOCOL_ICA) return "CtxApi";
    if (protocol == VC_PROTOCOL_RDP) return "WtsApi";
    if (IsVmwareProtocol(protocol)) return "VdpApi";
    return "None";
}

// A protocol whose back end is gone: say so (the back end's own not-loaded line included) and
// leave an error code that names the cause.
void NoBackEnd(WORD protocol) {
    if (protocol == VC_PROTOCOL_ICA) CCTXApi::IsLoaded();
    else if (protocol == VC_PROTOCOL_RDP) CWTSApi::IsLoaded();
    else if (IsVmwareProtocol(protocol)) CVDPApi::IsLoaded();
    vclogger_log(GENVCHAN, VCLOG_ERROR, "No back end for protocol %d (%s)", protocol,
                 CWTSApi::ClientProtocolTypeName(protocol));
    // Set after the logging calls, so this is the code a caller reads once VirtualChannelOpen has
    // returned 0.
    SetLastError(ERROR_MOD_NOT_FOUND);
}

using GetVersionExFn = BOOL (*)(OSVERSIONINFOEXA*);

// GetVersionExA is looked up at run time rather than linked. The result is true only when the
// lookup and the call both succeed and report VER_NT_WORKSTATION; any failure gives false, which
// StartConsole reads as "not XenDesktop".
bool IsWorkstation() {
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (!kernel) return false;
    bool workstation = false;
    if (auto getVersion = reinterpret_cast<GetVersionExFn>(GetProcAddress(kernel, "GetVersionExA"))) {
        OSVERSIONINFOEXA info;
        std::memset(&info, 0, sizeof(info));
        // The size field must hold the EX structure's size before the call, or wProductType is not
        // filled in.
        info.dwOSVersionInfoSize = sizeof(info);
        workstation = getVersion(&info) && info.wProductType == VER_NT_WORKSTATION;
    }
    // Balances the LoadLibraryA above on every path that got a module.
    FreeLibrary(kernel);
    return workstation;
}

}  // namespace

// Startup's result is dropped here, so callers check IsApiStarted instead. A nonzero flag makes a
// console session skip the bridge probe; IsXenDesktop relies on this.
CGenVChanApi::CGenVChanApi(int flag) { Startup(flag); }

CGenVChanApi::~CGenVChanApi() { Release(); }

void CGenVChanApi::Cleanup() { Release(); }

// Returns the object to its constructed state. Each pointer is nulled after delete, so a repeated
// call (destructor after Cleanup) deletes nothing twice.
void CGenVChanApi::Release() {
    // Channels first: closing one needs its library, which deleting the last back end unloads.
    if (m_pVdpChannel) {
        m_pVdpChannel->Close();
        delete m_pVdpChannel;
        m_pVdpChannel = nullptr;
    }
    if (m_pCtxChannel) {
        m_pCtxChannel->Close();
        delete m_pCtxChannel;
        m_pCtxChannel = nullptr;
    }
    if (m_pWtsChannel) {
        m_pWtsChannel->Close();
        delete m_pWtsChannel;
        m_pWtsChannel = nullptr;
    }
    delete m_pWtsApi;
    m_pWtsApi = nullptr;
    delete m_pCtxApi;
    m_pCtxApi = nullptr;
    delete m_pVdpApi;
    m_pVdpApi = nullptr;
    // Back to console, so IsICA, IsRDP and IsVDP all report 0 until the next Startup.
    m_wProtocol = VC_PROTOCOL_CONSOLE;
    m_nXenDesktop = 0;
}

// Returns 1 when a back end for the session started and 0 otherwise. An already-started object
// also returns 0, so only IsApiStarted tells the two apart.
int CGenVChanApi::Startup(int flag) {
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "CGenVChanApi::Startup");
    if (IsApiStarted()) {
        vclogger_log(GENVCHAN, VCLOG_DEBUG, "!Error! IndWtsCtxApi already started");
        return 0;
    }
    Release();  // whatever a failed start left behind
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "CGenVChanApi Starting...");
    m_pWtsApi = new CWTSApi();
    // IsLoaded is static: it reports whether the back end's library loaded, so it is checked after
    // construction, not before.
    if (!CWTSApi::IsLoaded()) {
        vclogger_log(GENVCHAN, VCLOG_ERROR, "Unable to start WtsApi");
        Cleanup();
        return 0;
    }
    // Preset so a failed query still leaves a defined value.
    m_wProtocol = VC_PROTOCOL_CONSOLE;
    if (!m_pWtsApi->GetClientProtocolType(&m_wProtocol, VC_CURRENT_SESSION)) {
        vclogger_log(GENVCHAN, VCLOG_ERROR, "Unable to determine client protocol type (%s)",
                     ErrorText(GetLastError()));
        // A failed query falls back to console, which sends Startup into StartConsole's probing.
        m_wProtocol = VC_PROTOCOL_CONSOLE;
    }
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "Protocol type: %d (%s)", m_wProtocol,
                 CWTSApi::ClientProtocolTypeName(m_wProtocol));

    // RDP and any unlisted protocol keep only WtsApi and return 1.
    if (m_wProtocol == VC_PROTOCOL_CONSOLE) return StartConsole(flag);
    if (m_wProtocol == VC_PROTOCOL_ICA) return StartIca();
    if (IsVmwareProtocol(m_wProtocol)) return StartVmware();
    return 1;
}

// With flag 0 and the bridge loaded, the bridge decides alone. For example, if it reports BLAST,
// m_wProtocol becomes BLAST and both WtsApi and VdpApi stay. A failed query or a non-VMware answer
// drops VdpApi and returns 1 as console, without trying CtxApi. CtxApi is tried only when flag is
// nonzero or the bridge did not load.
int CGenVChanApi::StartConsole(int flag) {
    vclogger_log(GENVCHAN, VCLOG_INFO, "Protocol type is console.");
    vclogger_log(GENVCHAN, VCLOG_INFO, "Trying VMWareView environment...");
    m_pVdpApi = new CVDPApi();
    if (CVDPApi::IsLoaded() && flag == 0) {
        vclogger_log(GENVCHAN, VCLOG_DEBUG, "Getting client protocol type...");
        WORD bridged = 0;
        if (m_pVdpApi->GetClientProtocolType(&bridged, VC_CURRENT_SESSION)) {
            if (IsVmwareProtocol(bridged)) {
                m_wProtocol = bridged;
                vclogger_log(GENVCHAN, VCLOG_DEBUG, "Protocol type: %d (%s)", m_wProtocol,
                             CWTSApi::ClientProtocolTypeName(m_wProtocol));
                return 1;
            }
            vclogger_log(GENVCHAN, VCLOG_ERROR, "The bridge reports protocol %d, which it does not serve", bridged);
        }
        delete m_pVdpApi;
        m_pVdpApi = nullptr;
        return 1;
    }
    vclogger_log(GENVCHAN, VCLOG_INFO, "Trying XenDesktop environment...");
    // A failed load returns 0 but leaves m_pWtsApi in place, so IsApiStarted still reports true.
    m_pCtxApi = new CCTXApi(0);
    if (!CCTXApi::IsLoaded()) {
        delete m_pCtxApi;
        m_pCtxApi = nullptr;
        return 0;
    }
    // Only a workstation OS counts as XenDesktop. It switches routing to ICA so channels and
    // queries go to CtxApi, while WtsApi stays allocated. A server OS keeps the console protocol.
    if (IsWorkstation()) {
        vclogger_log(GENVCHAN, VCLOG_DEBUG, "This is a XenDesktop environment.");
        m_wProtocol = VC_PROTOCOL_ICA;
        m_nXenDesktop = 1;
    }
    return 1;
}

// ICA routes only through CtxApi, and WtsApi is deleted first. If CtxApi then fails to load, no
// back end remains and IsApiStarted returns 0.
int CGenVChanApi::StartIca() {
    delete m_pWtsApi;
    m_pWtsApi = nullptr;
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "Loading CtxApi...");
    m_pCtxApi = new CCTXApi(0);
    if (CCTXApi::IsLoaded()) return 1;
    delete m_pCtxApi;
    m_pCtxApi = nullptr;
    return 0;
}

// VdpApi is added next to WtsApi. On failure WtsApi remains, so IsApiStarted is 1 even though
// Startup returned 0.
int CGenVChanApi::StartVmware() {
    m_pVdpApi = new CVDPApi();
    if (CVDPApi::IsLoaded()) return 1;
    vclogger_log(GENVCHAN, VCLOG_ERROR, "Unable to start VPD api");
    delete m_pVdpApi;
    m_pVdpApi = nullptr;
    return 0;  // the session's channels cannot work without the bridge
}

// Only the first non-null pointer, in the order Wts, Ctx, Vdp, is consulted. After StartVmware,
// for example, WtsApi's load state decides and VdpApi's is never checked.
int CGenVChanApi::IsApiStarted() {
    if (m_pWtsApi) return CWTSApi::IsLoaded();
    if (m_pCtxApi) return CCTXApi::IsLoaded();
    if (m_pVdpApi) return CVDPApi::IsLoaded();
    return 0;
}

int CGenVChanApi::IsICA() const { return m_wProtocol == VC_PROTOCOL_ICA; }
int CGenVChanApi::IsRDP() const { return m_wProtocol == VC_PROTOCOL_RDP; }
int CGenVChanApi::IsVDP() const { return IsVmwareProtocol(m_wProtocol); }

bool CGenVChanApi::HasOpenChannel() const {
    return m_pCtxChannel != nullptr || m_pWtsChannel != nullptr || m_pVdpChannel != nullptr;
}

// Console and unknown protocols have no slot, so Read and Write refuse them.
bool CGenVChanApi::ChannelOpenFor(WORD protocol) const {
    if (protocol == VC_PROTOCOL_ICA) return m_pCtxChannel != nullptr;
    if (protocol == VC_PROTOCOL_RDP) return m_pWtsChannel != nullptr;
    if (IsVmwareProtocol(protocol)) return m_pVdpChannel != nullptr;
    return false;
}

// Each protocol has one channel slot. Opening while the slot is taken returns 0 and leaves the
// last error untouched. The new object is stored only after Open succeeds, so a failed open leaves
// the slot empty for a retry. A console protocol returns 0.
int CGenVChanApi::VirtualChannelOpen(DWORD sessionId, const char* name) {
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "Opening Virtual Channel...");
    if (m_wProtocol == VC_PROTOCOL_ICA) {
        if (m_pCtxChannel) return 0;
        if (!m_pCtxApi) return NoBackEnd(m_wProtocol), 0;
        auto* channel = new CCTXVirtualChannel(m_pCtxApi);
        if (channel->Open(sessionId, name)) {
            m_pCtxChannel = channel;
            return 1;
        }
        delete channel;
        return 0;
    }
    if (m_wProtocol == VC_PROTOCOL_RDP) {
        if (m_pWtsChannel) return 0;
        if (!m_pWtsApi) return NoBackEnd(m_wProtocol), 0;
        auto* channel = new CWTSVirtualChannel(m_pWtsApi);
        int ok = channel->Open(sessionId, name);
        // Only ERROR_NOT_SUPPORTED triggers a second try as a dynamic channel on the same object;
        // any other failure is final.
        if (!ok && GetLastError() == ERROR_NOT_SUPPORTED) {
            vclogger_log(GENVCHAN, VCLOG_DEBUG, "Failed to VirtualChannelOpen. Try with VirtualChannelOpenEx");
            ok = channel->OpenEx(sessionId, name, VC_CHANNEL_OPTION_DYNAMIC);
        }
        if (ok) {
            m_pWtsChannel = channel;
            return 1;
        }
        delete channel;
        return 0;
    }
    if (IsVmwareProtocol(m_wProtocol)) {
        if (m_pVdpChannel) return 0;
        if (!m_pVdpApi) return NoBackEnd(m_wProtocol), 0;
        auto* channel = new CVDPVirtualChannel(m_pVdpApi);
        if (channel->Open(sessionId, name)) {
            m_pVdpChannel = channel;
            return 1;
        }
        delete channel;
        return 0;
    }
    return 0;
}

// With no channel for the current protocol it returns 0 and touches neither *bytesRead nor the
// last error. Otherwise *bytesRead is zeroed first, so a failed read reports 0 bytes.
int CGenVChanApi::VirtualChannelRead(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead,
                                     bool sliceOfLongerWait) {
    const char* label = ApiLabel(m_wProtocol);
    vclogger_log(GENVCHAN, VCLOG_TRACE, "VirtualChannelRead %u max bytes (API used:%s)", size, label);
    if (!ChannelOpenFor(m_wProtocol)) return 0;
    *bytesRead = 0;
    int ret = 0;
    if (m_wProtocol == VC_PROTOCOL_ICA) ret = m_pCtxChannel->Read(timeout, buffer, size, bytesRead);
    else if (m_wProtocol == VC_PROTOCOL_RDP) ret = m_pWtsChannel->Read(timeout, buffer, size, bytesRead);
    else ret = m_pVdpChannel->Read(timeout, buffer, size, bytesRead);
    DWORD code = ERROR_SUCCESS;
    if (!ret) {
        code = GetLastError();
        // An aborted read, or a timeout in a call the caller marks as one slice of a longer wait,
        // is logged at trace level. Polling in slices therefore does not fill the log with errors.
        const bool expected = code == ERROR_OPERATION_ABORTED || (sliceOfLongerWait && code == WAIT_TIMEOUT);
        vclogger_log(GENVCHAN, expected ? VCLOG_TRACE : VCLOG_ERROR,
                     "Unable to read in Virtual channel (API used:%s) (%s)", label, ErrorText(code));
    } else if (*bytesRead > size) {
        vclogger_log(GENVCHAN, VCLOG_ERROR, "VirtualChannelRead reports %u bytes for a %u-byte buffer (API used:%s)",
                     *bytesRead, size, label);
        *bytesRead = 0;
        ret = 0;
        code = ERROR_INVALID_DATA;
    }
    vclogger_log(GENVCHAN, VCLOG_TRACE, "VirtualChannelRead %u bytes (buf=%d bytes), ret=%d (API used:%s)",
                 *bytesRead, static_cast<int>(size), ret, label);
    // Non-empty reads are repeated at debug level, so data traffic shows without enabling trace.
    if (*bytesRead != 0)
        vclogger_log(GENVCHAN, VCLOG_DEBUG, "VirtualChannelRead %u bytes (buf=%d bytes), ret=%d (API used:%s)",
                     *bytesRead, static_cast<int>(size), ret, label);
    // The read's own code, or ERROR_SUCCESS, is set at the end so the caller sees it whatever the
    // log calls in between did.
    SetLastError(code);
    return ret;
}

// Success needs both the back end's success and a full write. For example, size 100 with 60
// written returns 0 with ERROR_WRITE_FAULT; a back-end failure keeps the back end's own code
// instead.
int CGenVChanApi::VirtualChannelWrite(const void* data, DWORD size, DWORD* bytesWritten) {
    const char* label = ApiLabel(m_wProtocol);
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "VirtualChannelWrite %u bytes to write (API used:%s)", size, label);
    if (!ChannelOpenFor(m_wProtocol)) return 0;
    *bytesWritten = 0;
    int ret = 0;
    if (m_wProtocol == VC_PROTOCOL_ICA) ret = m_pCtxChannel->Write(data, size, bytesWritten);
    else if (m_wProtocol == VC_PROTOCOL_RDP) ret = m_pWtsChannel->Write(data, size, bytesWritten);
    else ret = m_pVdpChannel->Write(data, size, bytesWritten);
    DWORD code = ERROR_SUCCESS;
    if (!ret) {
        code = GetLastError();
        vclogger_log(GENVCHAN, VCLOG_ERROR, "Unable to write %u bytes in Virtual channel (%s)", size,
                     ErrorText(code));
    }
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "VirtualChannelWrite %u bytes written (API used:%s)", *bytesWritten, label);
    if (*bytesWritten != size) {
        vclogger_log(GENVCHAN, VCLOG_ERROR,
                     "VirtualChannelWrite %u bytes written instead of %u bytes requested (API used:%s)",
                     *bytesWritten, size, label);
        // A short write that the back end called a success must not leave "success" as the reason.
        if (code == ERROR_SUCCESS) code = ERROR_WRITE_FAULT;
    }
    SetLastError(code);
    return ret && *bytesWritten == size ? 1 : 0;
}

// Closes only the slot of the current protocol and returns the back end's Close result. A missing
// channel gives 0. Console or unknown protocols return 1 without closing anything, and other slots
// stay open until Release.
int CGenVChanApi::VirtualChannelClose() {
    int ret = 0;
    if (m_wProtocol == VC_PROTOCOL_ICA) {
        if (!m_pCtxChannel) return 0;
        ret = m_pCtxChannel->Close();
        delete m_pCtxChannel;
        m_pCtxChannel = nullptr;
        return ret;
    }
    if (m_wProtocol == VC_PROTOCOL_RDP) {
        if (!m_pWtsChannel) return 0;
        ret = m_pWtsChannel->Close();
        delete m_pWtsChannel;
        m_pWtsChannel = nullptr;
        return ret;
    }
    if (IsVmwareProtocol(m_wProtocol)) {
        if (!m_pVdpChannel) return 0;
        ret = m_pVdpChannel->Close();
        delete m_pVdpChannel;
        m_pVdpChannel = nullptr;
        return ret;
    }
    return 1;
}

// Runs a full Startup (flag 0, bridge probe included) in a temporary instance, which its
// destructor tears down. The result is 0 when nothing started.
DWORD CGenVChanApi::GetSessionId() {
    CGenVChanApi api(0);
    return api.GetCurrentSessionId();
}

// The session-id calls are static, so the pointer test only confirms that the back end for the
// protocol was created. Their return value is ignored, leaving id at 0 on failure.
DWORD CGenVChanApi::GetCurrentSessionId() {
    if (!IsApiStarted()) return 0;
    DWORD id = 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) CCTXApi::GetCurrentSessionId(&id);
    else if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) CWTSApi::GetCurrentSessionId(&id);
    else if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi) CVDPApi::GetCurrentSessionId(&id);
    return id;
}

// For VMware protocols the bridge is asked again and may change m_wProtocol; every other protocol
// just returns its name.
const char* CGenVChanApi::GetClientProtocolString() {
    vclogger_log(GENVCHAN, VCLOG_DEBUG, "Getting client protocol string...");
    if (IsVmwareProtocol(m_wProtocol)) {
        static const char kUnknown[] = "[Unknown VDP protocol]";
        PFN_QuerySessionInformation query = CVDPApi::QuerySessionInformationEntry();
        vclogger_log(GENVCHAN, VCLOG_DEBUG, "CVDPApi::GetPVDPQuerySessionInformationA(): %llu",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(query)));
        if (!m_pVdpApi || !CVDPApi::IsLoaded() || !query) return kUnknown;
        LPSTR buffer = nullptr;
        DWORD bytes = 0;
        // A failed query gives the unknown text. A successful one with a null buffer falls through
        // and names the current protocol.
        if (!query(VC_CURRENT_SERVER, VC_CURRENT_SESSION, VCClientProtocolType, &buffer, &bytes)) return kUnknown;
        if (buffer) {
            // The answer is the first two bytes as a 16-bit value. The buffer is released before
            // validation, so both the accept and the reject path free it.
            WORD answer = bytes >= 2 ? vcbackend::ReadU16(buffer) : 0;
            CVDPApi::FreeMemoryEntry()(buffer);
            // Only a protocol the bridge itself serves may replace the number: the channel of
            // every one of them lives in the same back end, so an open channel keeps its route.
            if (bytes < 2 || !IsVmwareProtocol(answer)) {
                vclogger_log(GENVCHAN, VCLOG_ERROR, "The bridge reports protocol %d in %u bytes, not a VMware protocol",
                             answer, bytes);
                return kUnknown;
            }
            m_wProtocol = answer;
        }
    }
    return CWTSApi::ClientProtocolTypeName(m_wProtocol);
}

// The result is 0 when nothing started or when no back end serves the protocol, as in a console
// session.
int CGenVChanApi::GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                                DWORD* hardwareId, DWORD sessionId) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi)
        return m_pCtxApi->GetClientInfo(name, directory, build, productId, hardwareId, sessionId);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi)
        return m_pWtsApi->GetClientInfo(name, directory, build, productId, hardwareId, sessionId);
    if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi)
        return m_pVdpApi->GetClientInfo(name, directory, build, productId, hardwareId, sessionId);
    return 0;
}

int CGenVChanApi::GetClientAddress(DWORD* address, DWORD sessionId) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return m_pCtxApi->GetClientAddress(address, sessionId);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return m_pWtsApi->GetClientAddress(address, sessionId);
    if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi) return m_pVdpApi->GetClientAddress(address, sessionId);
    return 0;
}

int CGenVChanApi::GetClientAddressText(std::string& text, DWORD sessionId) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return m_pCtxApi->GetClientAddressText(text, sessionId);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return m_pWtsApi->GetClientAddressText(text, sessionId);
    if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi) return m_pVdpApi->GetClientAddressText(text, sessionId);
    return 0;
}

// Each call starts and tears down a whole temporary instance, loading and unloading the back ends
// every time.
int CGenVChanApi::GetSessionClientAddress(DWORD* address, DWORD sessionId) {
    CGenVChanApi api(0);
    if (!api.IsApiStarted()) return 0;
    return api.GetClientAddress(address, sessionId);
}

int CGenVChanApi::GetSessionClientAddressText(std::string& text, DWORD sessionId) {
    CGenVChanApi api(0);
    if (!api.IsApiStarted()) return 0;
    return api.GetClientAddressText(text, sessionId);
}

// Any failure, console included, returns build 0.
DWORD CGenVChanApi::GetClientBuildNumber() {
    if (!IsApiStarted()) return 0;
    DWORD build = 0;
    int ok = 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) ok = m_pCtxApi->GetClientBuildNumber(&build, VC_CURRENT_SESSION);
    else if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi)
        ok = m_pWtsApi->GetClientBuildNumber(&build, VC_CURRENT_SESSION);
    else if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi)
        ok = m_pVdpApi->GetClientBuildNumber(&build, VC_CURRENT_SESSION);
    return ok ? build : 0;
}

// "[API not started]" marks a missing back end; an empty string marks a started object whose query
// failed or that has no back end for the protocol.
std::string CGenVChanApi::GetClientDirectory() {
    if (!IsApiStarted()) return "[API not started]";
    std::string directory;
    int ok = 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) ok = m_pCtxApi->GetClientDirectory(directory, VC_CURRENT_SESSION);
    else if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi)
        ok = m_pWtsApi->GetClientDirectory(directory, VC_CURRENT_SESSION);
    else if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi)
        ok = m_pVdpApi->GetClientDirectory(directory, VC_CURRENT_SESSION);
    return ok ? directory : std::string();
}

int CGenVChanApi::GetClientName(std::string& name, DWORD sessionId) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return m_pCtxApi->GetClientName(name, sessionId);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return m_pWtsApi->GetClientName(name, sessionId);
    if (IsVmwareProtocol(m_wProtocol) && m_pVdpApi) return m_pVdpApi->GetClientName(name, sessionId);
    return 0;
}

// Any protocol other than RDP or VMware reaches the query if CtxApi exists, including a console
// session where StartConsole kept it.
int CGenVChanApi::GetClientDrives(std::vector<char>& drives) {
    if (m_wProtocol == VC_PROTOCOL_RDP || IsVmwareProtocol(m_wProtocol)) return 0;
    if (!m_pCtxApi || !IsApiStarted()) return 0;
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!m_pCtxApi->QuerySessionInformation(VC_CURRENT_SESSION, VCClientDrives, &buffer, &bytes)) return 0;
    if (!buffer) return 0;
    int result = 0;
    // The record is a header with an entry count at offset 4, followed by fixed-size entries. The
    // count is read only when the header fits.
    DWORD count = bytes >= VC_DRIVES_HEADER_BYTES ? vcbackend::ReadU32(buffer + 4) : 0;
    // Dividing the spare bytes avoids overflow in count times entry size. With room for three
    // whole entries plus a partial one, a count of 4 is rejected and 3 is accepted.
    if (bytes < VC_DRIVES_HEADER_BYTES ||
        count > (bytes - VC_DRIVES_HEADER_BYTES) / VC_DRIVES_ENTRY_BYTES) {
        vclogger_log(GENVCHAN, VCLOG_ERROR, "Client drives record of %u bytes cannot hold %u entries", bytes, count);
        SetLastError(ERROR_INVALID_DATA);
    } else {
        for (DWORD i = 0; i < count; ++i) {
            const char* entry = buffer + VC_DRIVES_HEADER_BYTES + i * VC_DRIVES_ENTRY_BYTES;
            // Only entries whose 32-bit value at offset 4 equals 2 add their first byte. Letters
            // are appended to the caller's vector, which is never cleared.
            if (vcbackend::ReadU32(entry + 4) == 2) drives.push_back(entry[0]);
        }
        result = 1;
    }
    // Freed on both the valid and the rejected path.
    m_pCtxApi->FreeMemory(buffer);
    return result;
}

// Outputs are zeroed first so they are defined even when 0 is returned.
int CGenVChanApi::GetClientKind(int* isICA, DWORD* build, int* oldCitrixClient) {
    *isICA = 0;
    *build = 0;
    *oldCitrixClient = 0;
    if (!IsApiStarted()) return 0;
    *isICA = IsICA();
    *build = GetClientBuildNumber();
    // Under ICA a build below 422 counts as old: 421 gives 1 and 422 gives 0. A failed build query
    // yields 0, which also counts as old.
    if (*isICA) *oldCitrixClient = *build < 422 ? 1 : 0;
    return 1;
}

// Only ICA and RDP report a state; VMware protocols return 0.
int CGenVChanApi::GetConnectState(int* state, DWORD sessionId) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return m_pCtxApi->GetConnectState(state, sessionId);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return m_pWtsApi->GetConnectState(state, sessionId);
    return 0;
}

const char* CGenVChanApi::GetConnectStateName(DWORD sessionId) {
    if (!IsApiStarted()) return nullptr;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return m_pCtxApi->GetConnectStateName(sessionId);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return m_pWtsApi->GetConnectStateName(sessionId);
    return nullptr;
}

// The mapping is static, yet it still needs a started back end for the current protocol.
const char* CGenVChanApi::ConnectStateName(int state) {
    if (!IsApiStarted()) return nullptr;
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return CCTXApi::ConnectStateName(state);
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return CWTSApi::ConnectStateName(state);
    return nullptr;
}

// Only RDP and ICA sessions can be disconnected or logged off here.
int CGenVChanApi::DisconnectCurrentSession(BOOL wait) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return CWTSApi::DisconnectSession(wait);
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return CCTXApi::DisconnectSession(wait);
    return 0;
}

int CGenVChanApi::LogoffCurrentSession(BOOL wait) {
    if (!IsApiStarted()) return 0;
    if (m_wProtocol == VC_PROTOCOL_RDP && m_pWtsApi) return CWTSApi::LogoffSession(wait);
    if (m_wProtocol == VC_PROTOCOL_ICA && m_pCtxApi) return CCTXApi::LogoffSession(wait);
    return 0;
}

// Shadowing exists only through CtxApi, for ICA sessions.
int CGenVChanApi::ShadowSession(DWORD sessionId, DWORD hotkey, DWORD modifiers) {
    if (!IsApiStarted() || m_wProtocol != VC_PROTOCOL_ICA || !m_pCtxApi) return 0;
    return m_pCtxApi->ShadowSession(sessionId, hotkey, modifiers);
}

// Flag 1 skips the bridge probe, so this is 1 only for a console session where CtxApi loads on a
// workstation OS.
int CGenVChanApi::IsXenDesktop() {
    CGenVChanApi api(1);
    return api.m_nXenDesktop;
}

const char* CGenVChanApi::ClientTypeName(DWORD clientType) {
    switch (clientType) {
    case 1: return "Windows";
    case 81: return "Linux";
    case 82: return "MACOSX";
    case 9999: return "[Unknown]";
    default: {
        // Every unrecognised value is written into this one static buffer, so the returned text
        // lasts only until the next such call.
        static char text[100];
        std::snprintf(text, sizeof(text), "UnknownClientType %u", clientType);
        return text;
    }
    }
}

// All callers share one static buffer, so each call overwrites the text the previous one returned.
const char* CGenVChanApi::ErrorText(DWORD code) {
    static char text[2048];
    return vcbackend::ErrorText(code, text, sizeof(text));
}
