#include "vchannel/vdpapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backend_util.h"
#include "platform/winerror.h"
#include "session_queries_impl.h"
#include "vchannel/vclogger.h"

namespace {

const char kLibrary[] = "vdp_rdpvcbridge.dll";
constexpr DWORD kDumpLimit = 768;

struct Entries {
    PFN_BridgeQuery IsViewSession;
    PFN_BridgeQuery IsPCoIPSession;
    PFN_BridgeQuery IsBlastSession;
    PFN_BridgeQuery IsRDPSession;
    PFN_BridgeQuery IsDesktopSession;
    PFN_BridgeQuery IsApplicationSession;
    PFN_BridgeQuery AreVirtualChannelsAvailable;
    PFN_BridgeQuery IsNestedSession;
    PFN_BridgeQuery IsNestedClient;
    PFN_BridgeVersion GetSDKVersion;
    PFN_QuerySessionInformation QuerySessionInformationFirst;
    PFN_QuerySessionInformationW QuerySessionInformationW;
    PFN_FreeMemory FreeMemory;
    PFN_VirtualChannelOpen VirtualChannelOpen;
    PFN_VirtualChannelClose VirtualChannelClose;
    PFN_VirtualChannelRead VirtualChannelRead;
    PFN_VirtualChannelWrite VirtualChannelWrite;
    PFN_VirtualChannelPurge VirtualChannelPurgeInput;
    PFN_VirtualChannelPurge VirtualChannelPurgeOutput;
    PFN_VirtualChannelQuery VirtualChannelQuery;
    PFN_QuerySessionInformation QuerySessionInformation;
};

HMODULE s_hModule = nullptr;
int s_loadCounter = 0;
Entries s_fn = {};

template <typename T>
bool Resolve(T& slot, const char* name) {
    slot = reinterpret_cast<T>(CVDPApi::GetProcAddress(name));
    return slot != nullptr;
}

void LogQuery(HANDLE server, DWORD sessionId, int infoClass) {
    vclogger_log(VDAPI, VCLOG_DEBUG, "Querying session information (hServer:%llX,sessionId:%u,type:%u)...",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(server)), sessionId,
                 static_cast<unsigned>(infoClass));
}

}  // namespace

template <>
vclogger_t* vcbackend::LogRecord<CVDPApi>() {
    return VDAPI;
}

CVDPApi::CVDPApi() {
    Startup();
    m_holdsLibrary = s_hModule != nullptr;
}

CVDPApi::~CVDPApi() {
    if (m_holdsLibrary) Cleanup();
}

int CVDPApi::Startup() {
    if (s_hModule) {
        vclogger_log(VDAPI, VCLOG_DEBUG, "CVDPApi::Startup class already initialized");
        ++s_loadCounter;
        return 1;
    }
    vclogger_log(VDAPI, VCLOG_DEBUG, "Initializing VDPApi...");
    vclogger_log(VDAPI, VCLOG_DEBUG, "Loading library '%s'...", kLibrary);
    s_hModule = LoadLibraryA(kLibrary);
    if (!s_hModule) {
        vclogger_log(VDAPI, VCLOG_INFO, "CVDPApi::Startup library could not be loaded");
        return 0;
    }
    vclogger_log(VDAPI, VCLOG_DEBUG, "CVDPApi::Startup library loaded");
    s_loadCounter = 1;
    Resolve(s_fn.IsViewSession, "VDP_IsViewSession");
    Resolve(s_fn.IsPCoIPSession, "VDP_IsPCoIPSession");
    Resolve(s_fn.IsBlastSession, "VDP_IsBlastSession");
    Resolve(s_fn.IsRDPSession, "VDP_IsRDPSession");
    Resolve(s_fn.IsDesktopSession, "VDP_IsDesktopSession");
    Resolve(s_fn.IsApplicationSession, "VDP_IsApplicationSession");
    Resolve(s_fn.AreVirtualChannelsAvailable, "VDP_AreVirtualChannelsAvailable");
    Resolve(s_fn.IsNestedSession, "VDP_IsNestedSession");
    Resolve(s_fn.IsNestedClient, "VDP_IsNestedClient");
    Resolve(s_fn.GetSDKVersion, "VDP_GetSDKVersion");
    Resolve(s_fn.QuerySessionInformationFirst, "VDP_QuerySessionInformationA");
    Resolve(s_fn.QuerySessionInformationW, "VDP_QuerySessionInformationW");
    bool all = true;
    all &= Resolve(s_fn.FreeMemory, "VDP_FreeMemory");
    all &= Resolve(s_fn.VirtualChannelOpen, "VDP_VirtualChannelOpen");
    all &= Resolve(s_fn.VirtualChannelClose, "VDP_VirtualChannelClose");
    all &= Resolve(s_fn.VirtualChannelRead, "VDP_VirtualChannelRead");
    all &= Resolve(s_fn.VirtualChannelWrite, "VDP_VirtualChannelWrite");
    all &= Resolve(s_fn.VirtualChannelPurgeInput, "VDP_VirtualChannelPurgeInput");
    all &= Resolve(s_fn.VirtualChannelPurgeOutput, "VDP_VirtualChannelPurgeOutput");
    all &= Resolve(s_fn.VirtualChannelQuery, "VDP_VirtualChannelQuery");
    all &= Resolve(s_fn.QuerySessionInformation, "VDP_QuerySessionInformationA");
    if (all) {
        vclogger_log(VDAPI, VCLOG_DEBUG, "End of initialization for VDPApi.");
        return 1;
    }
    vclogger_log(VDAPI, VCLOG_ERROR, "CVDPApi::Startup: one or more functions haven't found in the VDP library");
    Cleanup();
    return 0;
}

void CVDPApi::Cleanup() { vcbackend::ReleaseLibrary(s_hModule, s_loadCounter, VDAPI, "CVDPApi"); }

int CVDPApi::IsLoaded() { return vcbackend::LibraryLoaded(s_hModule, s_loadCounter, VDAPI, "CVDPApi"); }

int CVDPApi::LoadCounter() { return s_loadCounter; }

FARPROC CVDPApi::GetProcAddress(const char* name) { return vcbackend::LookUpEntryPoint(s_hModule, VDAPI, name); }

const char* CVDPApi::LastErrorText() {
    static char text[2048];
    return vcbackend::ErrorText(GetLastError(), text, sizeof(text));
}

PFN_QuerySessionInformation CVDPApi::QuerySessionInformationEntry() { return s_fn.QuerySessionInformationFirst; }
PFN_FreeMemory CVDPApi::FreeMemoryEntry() { return s_fn.FreeMemory; }

template <typename Take>
int CVDPApi::Query(DWORD sessionId, int infoClass, DWORD minBytes, Take take) {
    if (!IsLoaded()) return 0;
    LogQuery(m_hServer, sessionId, infoClass);
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!s_fn.QuerySessionInformation(m_hServer, sessionId, infoClass, &buffer, &bytes)) return 0;
    int result = vcbackend::TakeAnswer(VDAPI, infoClass, buffer, bytes, minBytes, take);
    if (buffer && IsLoaded()) s_fn.FreeMemory(buffer);
    return result;
}

int CVDPApi::QueryText(DWORD sessionId, int infoClass, std::string& text) {
    return Query(sessionId, infoClass, 1, [&](const char* b, DWORD n) {
        text = vcbackend::TakeText(b, n);
        return 1;
    });
}

int CVDPApi::GetCurrentSessionId(DWORD* sessionId) {
    *sessionId = VC_CURRENT_SESSION;
    if (!IsLoaded()) return 0;
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!s_fn.QuerySessionInformation(VC_CURRENT_SERVER, VC_CURRENT_SESSION, VCSessionId, &buffer, &bytes)) {
        vclogger_log(VDAPI, VCLOG_ERROR, "CVDPApi::GetCurrentSessionId() %s", LastErrorText());
        return 0;
    }
    int result = vcbackend::TakeAnswer(VDAPI, VCSessionId, buffer, bytes, 4, [&](const char* b, DWORD) {
        *sessionId = vcbackend::ReadU32(b);
        return 1;
    });
    if (buffer && IsLoaded()) s_fn.FreeMemory(buffer);
    return result;
}

int CVDPApi::GetClientProtocolType(WORD* protocol, DWORD sessionId) {
    vclogger_log(VDAPI, VCLOG_DEBUG, "VdpApi::GetClientProtocolType...");
    if (!IsLoaded()) return 0;
    vclogger_log(VDAPI, VCLOG_DEBUG, "Querying session information...");
    LogQuery(m_hServer, sessionId, VCClientProtocolType);
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!s_fn.QuerySessionInformation(m_hServer, sessionId, VCClientProtocolType, &buffer, &bytes)) {
        vclogger_log(VDAPI, VCLOG_ERROR, "Unable to query session information (%s)", LastErrorText());
        return 0;
    }
    int result = vcbackend::TakeAnswer(VDAPI, VCClientProtocolType, buffer, bytes, 2, [&](const char* b, DWORD) {
        vclogger_log(VDAPI, VCLOG_DEBUG, "Query session information OK!");
        *protocol = vcbackend::ReadU16(b);
        return 1;
    });
    if (buffer && IsLoaded()) s_fn.FreeMemory(buffer);
    return result;
}

int CVDPApi::GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                           DWORD* hardwareId, DWORD sessionId) {
    if (!IsLoaded()) return 0;
    *build = 0;
    *productId = 0;
    *hardwareId = 0;
    int answered = 0;
    WORD product = 0;
    if (GetClientProductId(&product, sessionId)) {
        *productId = product;
        ++answered;
    } else {
        vclogger_log(VDAPI, VCLOG_DEBUG, "VDPApi::QSI WTSClientProductId==false");
    }
    if (Query(sessionId, VCClientHardwareId, 4, [&](const char* b, DWORD) {
            *hardwareId = vcbackend::ReadU32(b);
            return 1;
        })) {
        ++answered;
    } else {
        vclogger_log(VDAPI, VCLOG_DEBUG, "VDPApi::QSI WTSClientHardwareId==false");
    }
    if (GetClientBuildNumber(build, sessionId)) ++answered;
    else vclogger_log(VDAPI, VCLOG_DEBUG, "VDPApi::QSI WTSClientBuildNumber==false");
    if (GetClientDirectory(directory, sessionId)) ++answered;
    else vclogger_log(VDAPI, VCLOG_DEBUG, "VDPApi::QSI WTSClientDirectory==false");
    if (GetClientName(name, sessionId)) ++answered;
    else vclogger_log(VDAPI, VCLOG_DEBUG, "VDPApi::QSI WTSClientName==false");
    // Partial answers are normal for the bridge; none at all means there is no client to describe.
    return answered > 0 ? 1 : 0;
}

int CVDPApi::QuerySessionInformation(DWORD sessionId, int infoClass, LPSTR* buffer, DWORD* bytes) {
    if (!IsLoaded()) return 0;
    LogQuery(m_hServer, sessionId, infoClass);
    return s_fn.QuerySessionInformation(m_hServer, sessionId, infoClass, buffer, bytes);
}

void CVDPApi::FreeMemory(PVOID memory) {
    if (IsLoaded()) s_fn.FreeMemory(memory);
}

// ---- channel ----

CVDPVirtualChannel::CVDPVirtualChannel(CVDPApi* api) : m_api(api) {}

CVDPVirtualChannel::~CVDPVirtualChannel() {
    if (m_hChannel && CVDPApi::IsLoaded()) {
        vclogger_log(VDAPI, VCLOG_DEBUG, "VirtualChannelClose...");
        s_fn.VirtualChannelClose(m_hChannel);
    }
    m_hChannel = nullptr;
}

int CVDPVirtualChannel::Open(DWORD sessionId, const char* name) {
    if (!CVDPApi::IsLoaded()) return 0;
    char copy[128];
    std::snprintf(copy, sizeof(copy), "%s", name ? name : "");
    vclogger_log(VDAPI, VCLOG_DEBUG, "VirtualChannelOpen '%s'...", copy);
    m_hChannel = s_fn.VirtualChannelOpen(m_api ? m_api->m_hServer : VC_CURRENT_SERVER, sessionId, copy);
    return m_hChannel != nullptr;
}

int CVDPVirtualChannel::Read(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead) {
    if (!CVDPApi::IsLoaded()) return 0;
    vclogger_log(VDAPI, VCLOG_DEBUG, "VirtualChannelRead %u max bytes...", size);
    BOOL ok = s_fn.VirtualChannelRead(m_hChannel, timeout, static_cast<char*>(buffer), size, bytesRead);
    if (!ok) return ok;
    DWORD got = std::min(*bytesRead, size);
    vclogger_log(VDAPI, VCLOG_DEBUG, "VirtualChannelRead %u bytes.", *bytesRead);
    vclogger_dump(VDAPI, VCLOG_TRACE, "VirtualChannelRead", buffer, std::min(got, kDumpLimit));
    return 1;
}

int CVDPVirtualChannel::Write(const void* data, DWORD size, DWORD* bytesWritten) {
    if (!CVDPApi::IsLoaded()) return 0;
    vclogger_log(VDAPI, VCLOG_DEBUG, "VirtualChannelWrite %u bytes to write", size);
    return s_fn.VirtualChannelWrite(m_hChannel, static_cast<char*>(const_cast<void*>(data)), size, bytesWritten);
}

int CVDPVirtualChannel::PurgeInput() {
    if (!CVDPApi::IsLoaded()) return 0;
    return s_fn.VirtualChannelPurgeInput(m_hChannel);
}

int CVDPVirtualChannel::PurgeOutput() {
    if (!CVDPApi::IsLoaded()) return 0;
    return s_fn.VirtualChannelPurgeOutput(m_hChannel);
}

int CVDPVirtualChannel::Query(int infoClass, PVOID* buffer, DWORD* bytes) {
    if (!CVDPApi::IsLoaded()) return 0;
    return s_fn.VirtualChannelQuery(m_hChannel, infoClass, buffer, bytes);
}

int CVDPVirtualChannel::Close() {
    if (!CVDPApi::IsLoaded()) {
        m_hChannel = nullptr;
        return 0;
    }
    vclogger_log(VDAPI, VCLOG_DEBUG, "VirtualChannelClose...");
    BOOL ok = s_fn.VirtualChannelClose(m_hChannel);
    m_hChannel = nullptr;
    return ok;
}

template class CSessionQueries<CVDPApi>;
