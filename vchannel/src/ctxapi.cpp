/*
 * Citrix back end over WFAPI64.DLL, loaded at run time. CCTXApi::Startup loads the library, first
 * by its bare name and then from the install folder named in HKLM. It resolves the WF entry points
 * into one file-static table shared by every CCTXApi and CCTXVirtualChannel, and counts references
 * in s_loadCounter. Each constructor calls Startup, and the destructor calls Cleanup when the
 * object holds a reference. Each wrapper checks IsLoaded and its own entry point before calling
 * through and gives 0 otherwise. Session queries pass through Query, which checks the answer's
 * size with TakeAnswer and then frees the answer.
 */
#include "vchannel/ctxapi.h"

#include <cstdio>
#include <cstring>

#include "backend_util.h"
#include "foundation/registry.h"
#include "platform/log_text.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "session_queries_impl.h"
#include "vchannel/vclogger.h"

namespace {

const char kLibrary[] = "WFAPI64.DLL";
const char kInstallKey[] = "SOFTWARE\\WOW6432Node\\Citrix\\Install";

// One slot per library entry point. A slot stays null when its name is not found, and the wrappers
// test it before each call.
struct Entries {
    PFN_FreeMemory FreeMemory;
    PFN_CloseServer CloseServer;
    PFN_TerminateProcess TerminateProcess;
    PFN_SessionAction DisconnectSession;
    PFN_SessionAction LogoffSession;
    PFN_ShutdownSystem ShutdownSystem;
    PFN_WaitSystemEvent WaitSystemEvent;
    PFN_VirtualChannelOpen VirtualChannelOpen;
    PFN_VirtualChannelClose VirtualChannelClose;
    PFN_VirtualChannelRead VirtualChannelRead;
    PFN_VirtualChannelWrite VirtualChannelWrite;
    PFN_VirtualChannelPurge VirtualChannelPurgeInput;
    PFN_VirtualChannelPurge VirtualChannelPurgeOutput;
    PFN_VirtualChannelQuery VirtualChannelQuery;
    PFN_EnumerateServers EnumerateServers;
    PFN_OpenServer OpenServer;
    PFN_Enumerate EnumerateSessions;
    PFN_Enumerate EnumerateProcesses;
    PFN_QuerySessionInformation QuerySessionInformation;
    PFN_QueryUserConfig QueryUserConfig;
    PFN_SetUserConfig SetUserConfig;
    PFN_SendMessage SendMessage;
    PFN_ShadowSession ShadowSession;
};

// Process-wide state behind every object of this file: the loaded module, its reference count and
// the resolved entry points.
HMODULE s_hModule = nullptr;
int s_loadCounter = 0;
Entries s_fn = {};

// The lookup goes through CCTXApi::GetProcAddress, so each missing name is logged.
template <typename T>
bool Resolve(T& slot, const char* name) {
    slot = reinterpret_cast<T>(CCTXApi::GetProcAddress(name));
    return slot != nullptr;
}

// The installation folder, from the machine's key only: the folder decides which library this
// process loads and runs, so a key the user can write must not name it.
bool ReadInstallLocation(std::string& location) {
    CRegistry key(HKEY_LOCAL_MACHINE, kInstallKey, nullptr, KEY_READ);
    bool open = key.Open(FALSE) != FALSE;
    if (!open) vclogger_log(CTXAPI, VCLOG_DEBUG, "Unable to open key in HKLM: %d", static_cast<int>(key.GetLastResult()));
    CString value;
    // Both failure paths, a key that will not open and a value that cannot be read, end in the
    // same error line with the registry result.
    if (!open || !key.QueryValue("Location", value)) {
        if (open)
            vclogger_log(CTXAPI, VCLOG_DEBUG, "Unable to read Citrix location in HKLM: %d",
                         static_cast<int>(key.GetLastResult()));
        vclogger_log(CTXAPI, VCLOG_ERROR, "Unable to read Citrix location: %d", static_cast<int>(key.GetLastResult()));
        return false;
    }
    key.Close();
    location = value.GetString();
    // An empty value is refused here, which also keeps folder.back() in LoadFromInstallFolder from
    // reading an empty string.
    if (location.empty()) {
        vclogger_log(CTXAPI, VCLOG_ERROR, "Unable to read Citrix location: %d", static_cast<int>(ERROR_INVALID_DATA));
        return false;
    }
    return true;
}

HMODULE LoadFromInstallFolder() {
    std::string folder;
    if (!ReadInstallLocation(folder)) return nullptr;
    // A separator is added only when the stored folder lacks one. For example, "D:\ICA" becomes
    // "D:\ICA\System32\" and then "D:\ICA\System32\WFAPI64.DLL".
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    folder += "System32\\";
    vclogger_log(CTXAPI, VCLOG_INFO, "Add path %s to LoadLibrary", LogText(folder).c_str());
    // By full path: the process's library search list stays as it was.
    std::string path = folder + kLibrary;
    // With LOAD_WITH_ALTERED_SEARCH_PATH, Windows looks for the library's own dependencies
    // starting from that library's folder.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        vclogger_log(CTXAPI, VCLOG_ERROR, "library %s could not be loaded (%s)", LogText(path).c_str(),
                     CCTXApi::LastErrorText());
        return nullptr;
    }
    vclogger_log(CTXAPI, VCLOG_INFO, "library %s is loaded in Citrix Directory !!!", kLibrary);
    return module;
}

}  // namespace

// Points the shared templates (TakeAnswer, CSessionQueries) at this back end's log record.
template <>
vclogger_t* vcbackend::LogRecord<CCTXApi>() {
    return CTXAPI;
}

CCTXApi::CCTXApi(int flag) {
    if (Startup(flag)) vclogger_log(CTXAPI, VCLOG_DEBUG, "CCTXApi started");
    else vclogger_log(CTXAPI, VCLOG_ERROR, "Error to start CCTXApi");
    // The flag is set from s_hModule, not from Startup's result. A Startup that returns 0 because
    // entry points are missing has still loaded the library and taken a reference, so this object
    // must still release it. When nothing could be loaded, no release happens.
    m_holdsLibrary = s_hModule != nullptr;
}

CCTXApi::~CCTXApi() {
    // The server handle is closed while the library is still referenced, because CloseServer is
    // one of its entry points.
    if (m_hServer) {
        if (IsLoaded() && s_fn.CloseServer) s_fn.CloseServer(m_hServer);
        m_hServer = nullptr;
    }
    if (m_holdsLibrary) Cleanup();
}

int CCTXApi::Startup(int flag) {
    // The library is already loaded, so only a reference is added and the entry table is kept as
    // it is.
    if (s_hModule) {
        vclogger_log(CTXAPI, VCLOG_DEBUG, "CCTXApi::Startup class already initialized");
        ++s_loadCounter;
        return 1;
    }
    vclogger_log(CTXAPI, VCLOG_DEBUG, "Loading library %s...", kLibrary);
    HMODULE module = LoadLibraryA(kLibrary);
    if (!module) {
        vclogger_log(CTXAPI, VCLOG_INFO, "library %s could not be loaded (%s)", kLibrary, LastErrorText());
        module = LoadFromInstallFolder();
        if (!module) return 0;
    }
    s_hModule = module;
    vclogger_log(CTXAPI, VCLOG_DEBUG, "Library %s loaded", kLibrary);
    vclogger_log(CTXAPI, VCLOG_DEBUG, "Getting procs address...");
    // The counter starts at 1 for this first load. The table is cleared so that no slot left over
    // from an earlier load survives a failed lookup.
    s_loadCounter = 1;
    s_fn = Entries{};
    bool all = true;
    all &= Resolve(s_fn.FreeMemory, "WFFreeMemory");
    all &= Resolve(s_fn.CloseServer, "WFCloseServer");
    all &= Resolve(s_fn.TerminateProcess, "WFTerminateProcess");
    all &= Resolve(s_fn.DisconnectSession, "WFDisconnectSession");
    all &= Resolve(s_fn.LogoffSession, "WFLogoffSession");
    all &= Resolve(s_fn.ShutdownSystem, "WFShutdownSystem");
    all &= Resolve(s_fn.WaitSystemEvent, "WFWaitSystemEvent");
    all &= Resolve(s_fn.VirtualChannelOpen, "WFVirtualChannelOpen");
    all &= Resolve(s_fn.VirtualChannelClose, "WFVirtualChannelClose");
    all &= Resolve(s_fn.VirtualChannelRead, "WFVirtualChannelRead");
    all &= Resolve(s_fn.VirtualChannelWrite, "WFVirtualChannelWrite");
    all &= Resolve(s_fn.VirtualChannelPurgeInput, "WFVirtualChannelPurgeInput");
    all &= Resolve(s_fn.VirtualChannelPurgeOutput, "WFVirtualChannelPurgeOutput");
    all &= Resolve(s_fn.VirtualChannelQuery, "WFVirtualChannelQuery");
    all &= Resolve(s_fn.EnumerateServers, "WFEnumerateServersA");
    all &= Resolve(s_fn.OpenServer, "WFOpenServerA");
    all &= Resolve(s_fn.EnumerateSessions, "WFEnumerateSessionsA");
    all &= Resolve(s_fn.EnumerateProcesses, "WFEnumerateProcessesA");
    all &= Resolve(s_fn.QuerySessionInformation, "WFQuerySessionInformationA");
    // A missing WFQueryUserConfigA does not make Startup fail; only QueryUserConfig then returns
    // 0.
    Resolve(s_fn.QueryUserConfig, "WFQueryUserConfigA");  // optional
    all &= Resolve(s_fn.SetUserConfig, "WFSetUserConfigA");
    all &= Resolve(s_fn.SendMessage, "WFSendMessageA");
    // With a flag of 0, the ShadowSession slot stays null and ShadowSession returns 0.
    if (flag != 0) all &= Resolve(s_fn.ShadowSession, "WFShadowSessionA");
    if (all) return 1;
    // The library stays loaded: only the wrappers of the missing entry points fail.
    vclogger_log(CTXAPI, VCLOG_ERROR, "CCTXApi::Startup: one or more functions haven't found in the WFAPI library");
    return 0;
}

void CCTXApi::Cleanup() { vcbackend::ReleaseLibrary(s_hModule, s_loadCounter, CTXAPI, "CCTXApi"); }

int CCTXApi::IsLoaded() { return vcbackend::LibraryLoaded(s_hModule, s_loadCounter, CTXAPI, "CCTXApi"); }

int CCTXApi::LoadCounter() { return s_loadCounter; }

FARPROC CCTXApi::GetProcAddress(const char* name) { return vcbackend::LookUpEntryPoint(s_hModule, CTXAPI, name); }

const char* CCTXApi::LastErrorText() {
    // One static buffer serves every call: each call overwrites the previous text and reports
    // GetLastError as it stands at that moment.
    static char text[2048];
    return vcbackend::ErrorText(GetLastError(), text, sizeof(text));
}

const char* CCTXApi::ConnectStateName(int state) { return vcbackend::ConnectStateName(state); }

void CCTXApi::DumpClientInfo() {
    // A temporary object: it takes a library reference for the dump and releases it when the
    // function returns.
    CCTXApi api(0);
    std::string name, directory, address;
    DWORD build = 0, product = 0, hardware = 0;
    if (api.GetClientInfo(name, directory, &build, &product, &hardware, VC_CURRENT_SESSION)) {
        vclogger_log(CTXAPI, VCLOG_INFO, "Name:%s, Directory:%s, BuildNumber:%u, ProductId:%u, HardwareId:%u",
                     LogText(name).c_str(), LogText(directory).c_str(), build, product, hardware);
    } else {
        vclogger_log(CTXAPI, VCLOG_ERROR, "Unable to get client info");
    }
    if (api.GetClientAddressText(address, VC_CURRENT_SESSION)) {
        vclogger_log(CTXAPI, VCLOG_INFO, "Client address:%s", address.c_str());
    } else {
        vclogger_log(CTXAPI, VCLOG_ERROR, "Unable to get client address");
    }
}

// Gives 0, without logging, when the library or the entry point is missing or the call itself
// fails. After a successful call, `take` decides the result, and the answer is freed whether
// `take` ran or not.
template <typename Take>
int CCTXApi::Query(DWORD sessionId, int infoClass, DWORD minBytes, Take take) {
    if (!IsLoaded() || !s_fn.QuerySessionInformation) return 0;
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!s_fn.QuerySessionInformation(m_hServer, sessionId, infoClass, &buffer, &bytes)) return 0;
    int result = vcbackend::TakeAnswer(CTXAPI, infoClass, buffer, bytes, minBytes, take);
    FreeMemory(buffer);
    return result;
}

int CCTXApi::QueryText(DWORD sessionId, int infoClass, std::string& text) {
    return Query(sessionId, infoClass, 1, [&](const char* b, DWORD n) {
        text = vcbackend::TakeText(b, n);
        return 1;
    });
}

int CCTXApi::GetCurrentSessionId(DWORD* sessionId) {
    *sessionId = VC_CURRENT_SESSION;
    if (!IsLoaded() || !s_fn.QuerySessionInformation) return 0;
    LPSTR buffer = nullptr;
    DWORD bytes = 0;
    // Being static, this queries the current server rather than an opened one, and needs a 4-byte
    // answer.
    if (!s_fn.QuerySessionInformation(VC_CURRENT_SERVER, VC_CURRENT_SESSION, VCSessionId, &buffer, &bytes)) {
        vclogger_log(CTXAPI, VCLOG_ERROR, "CCTXApi::GetCurrentSessionId() %s", LastErrorText());
        return 0;
    }
    int result = vcbackend::TakeAnswer(CTXAPI, VCSessionId, buffer, bytes, 4, [&](const char* b, DWORD) {
        *sessionId = vcbackend::ReadU32(b);
        return 1;
    });
    // Frees through the table directly, since a static function has no object for FreeMemory.
    if (buffer && IsLoaded() && s_fn.FreeMemory) s_fn.FreeMemory(buffer);
    return result;
}

namespace {
// Names the color-depth codes of the display record; any other code gets the placeholder.
const char* ColorDepthName(DWORD code) {
    switch (code) {
    case 1: return "16";
    case 2: return "256";
    case 4: return "64K";
    case 8: return "16M";
    default: return "[UnknownColorDepth]";
    }
}
}  // namespace

int CCTXApi::GetClientDisplay(std::string& text, DWORD sessionId) {
    return Query(sessionId, VCClientDisplay, sizeof(VC_CLIENT_DISPLAY), [&](const char* b, DWORD) {
        char line[256];
        // Width at offset 0, height at offset 4, color-depth code at offset 8. For example, 1024,
        // 768 and 4 give "1024 x 768 (64K colors)".
        std::snprintf(line, sizeof(line), "%u x %u (%s colors)", vcbackend::ReadU32(b), vcbackend::ReadU32(b + 4),
                      ColorDepthName(vcbackend::ReadU32(b + 8)));
        text = line;
        return 1;
    });
}

int CCTXApi::GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                           DWORD* hardwareId, DWORD sessionId) {
    // The client-info answer starts with two pointers, name then directory, followed by three
    // 32-bit words, so the word offsets depend on pointer size (16 on a 64-bit build). memcpy
    // reads the pointers without assuming alignment. The texts are copied into the strings before
    // Query frees the answer, and a null pointer gives an empty string.
    return Query(sessionId, VCClientInfo, VC_CLIENT_INFO_MIN_BYTES, [&](const char* b, DWORD) {
        const char* namePtr = nullptr;
        const char* directoryPtr = nullptr;
        std::memcpy(&namePtr, b, sizeof(namePtr));
        std::memcpy(&directoryPtr, b + sizeof(char*), sizeof(directoryPtr));
        const char* words = b + 2 * sizeof(char*);
        name = namePtr ? namePtr : "";
        directory = directoryPtr ? directoryPtr : "";
        *build = vcbackend::ReadU32(words);
        *productId = vcbackend::ReadU32(words + 4);
        *hardwareId = vcbackend::ReadU32(words + 8);
        return 1;
    });
}

int CCTXApi::GetWideText(std::string& text) {
    // No query is made: while the library is loaded, the fixed text is the answer.
    if (!IsLoaded()) return 0;
    text = "[Not supported in MBCS]";
    return 1;
}

// Raw pass-through with no size check; the caller frees the answer with FreeMemory.
int CCTXApi::QuerySessionInformation(DWORD sessionId, int infoClass, LPSTR* buffer, DWORD* bytes) {
    if (!IsLoaded() || !s_fn.QuerySessionInformation) return 0;
    return s_fn.QuerySessionInformation(m_hServer, sessionId, infoClass, buffer, bytes);
}

void CCTXApi::FreeMemory(PVOID memory) {
    if (memory && IsLoaded() && s_fn.FreeMemory) s_fn.FreeMemory(memory);
}

// Expands to a bare `if`, so it must stand as a whole statement. It gives 0 when the library is
// unloaded or the entry point is missing.
#define CTX_REQUIRE(entry) \
    if (!IsLoaded() || !s_fn.entry) return 0

int CCTXApi::CloseServer() {
    CTX_REQUIRE(CloseServer);
    s_fn.CloseServer(m_hServer);
    // Clearing the handle keeps the destructor from closing it a second time.
    m_hServer = nullptr;
    return 1;
}

// The static forms act on the current session of the current server; the OnServer forms use the
// handle that OpenServer set.
int CCTXApi::DisconnectSession(BOOL wait) {
    CTX_REQUIRE(DisconnectSession);
    return s_fn.DisconnectSession(VC_CURRENT_SERVER, VC_CURRENT_SESSION, wait);
}

int CCTXApi::LogoffSession(BOOL wait) {
    CTX_REQUIRE(LogoffSession);
    return s_fn.LogoffSession(VC_CURRENT_SERVER, VC_CURRENT_SESSION, wait);
}

int CCTXApi::DisconnectSessionOnServer(DWORD sessionId, BOOL wait) {
    CTX_REQUIRE(DisconnectSession);
    return s_fn.DisconnectSession(m_hServer, sessionId, wait);
}

int CCTXApi::LogoffSessionOnServer(DWORD sessionId, BOOL wait) {
    CTX_REQUIRE(LogoffSession);
    return s_fn.LogoffSession(m_hServer, sessionId, wait);
}

int CCTXApi::EnumerateServers(LPSTR domain, PVOID* info, DWORD* count) {
    CTX_REQUIRE(EnumerateServers);
    return s_fn.EnumerateServers(domain, 0, 1, info, count);
}

int CCTXApi::EnumerateSessions(PVOID* info, DWORD* count) {
    CTX_REQUIRE(EnumerateSessions);
    return s_fn.EnumerateSessions(m_hServer, 0, 1, info, count);
}

int CCTXApi::EnumerateProcesses(PVOID* info, DWORD* count) {
    CTX_REQUIRE(EnumerateProcesses);
    return s_fn.EnumerateProcesses(m_hServer, 0, 1, info, count);
}

int CCTXApi::OpenServer(const char* serverName) {
    CTX_REQUIRE(OpenServer);
    // With a name, the name is stored even when the open fails, and the result tells whether a
    // handle came back. Without a name, the handle is cleared, the local computer name is stored
    // (or the old name is kept if the lookup fails), and the result is always 1.
    if (serverName) {
        m_hServer = s_fn.OpenServer(const_cast<LPSTR>(serverName));
        m_serverName = serverName;
        return m_hServer != nullptr;
    }
    std::string local = vcbackend::LocalComputerName();
    if (local.empty()) vclogger_log(CTXAPI, VCLOG_ERROR, "Unable to get computer name");
    else m_serverName = local;
    m_hServer = nullptr;
    return 1;
}

// The user-config and shadow calls take the server name stored by OpenServer, not the handle.
// Before any OpenServer, that name is empty.
int CCTXApi::QueryUserConfig(const char* user, int configClass, LPSTR* buffer, DWORD* bytes) {
    CTX_REQUIRE(QueryUserConfig);
    return s_fn.QueryUserConfig(const_cast<LPSTR>(m_serverName.c_str()), const_cast<LPSTR>(user), configClass,
                                buffer, bytes);
}

int CCTXApi::SetUserConfig(const char* user, int configClass, LPSTR buffer, DWORD bytes) {
    CTX_REQUIRE(SetUserConfig);
    return s_fn.SetUserConfig(const_cast<LPSTR>(m_serverName.c_str()), const_cast<LPSTR>(user), configClass,
                              buffer, bytes);
}

int CCTXApi::SendMessage(DWORD sessionId, LPSTR title, DWORD titleLength, LPSTR message, DWORD messageLength,
                         DWORD style, DWORD timeout, DWORD* response, BOOL wait) {
    CTX_REQUIRE(SendMessage);
    return s_fn.SendMessage(m_hServer, sessionId, title, titleLength, message, messageLength, style, timeout,
                            response, wait);
}

int CCTXApi::ShadowSession(DWORD sessionId, DWORD hotkey, DWORD modifiers) {
    CTX_REQUIRE(ShadowSession);
    return s_fn.ShadowSession(const_cast<LPSTR>(m_serverName.c_str()), sessionId, hotkey, modifiers);
}

int CCTXApi::ShutdownSystem(DWORD flag) {
    CTX_REQUIRE(ShutdownSystem);
    return s_fn.ShutdownSystem(m_hServer, flag);
}

int CCTXApi::TerminateProcess(DWORD processId, DWORD exitCode) {
    CTX_REQUIRE(TerminateProcess);
    return s_fn.TerminateProcess(m_hServer, processId, exitCode);
}

int CCTXApi::WaitSystemEvent(DWORD mask, DWORD* flags) {
    CTX_REQUIRE(WaitSystemEvent);
    return s_fn.WaitSystemEvent(m_hServer, mask, flags);
}

// ---- channel ----

CCTXVirtualChannel::CCTXVirtualChannel(CCTXApi* api) : m_api(api) {}

CCTXVirtualChannel::~CCTXVirtualChannel() {
    // The channel is closed only while the library is still loaded; the handle is forgotten either
    // way.
    if (m_hChannel && CCTXApi::IsLoaded() && s_fn.VirtualChannelClose) s_fn.VirtualChannelClose(m_hChannel);
    m_hChannel = nullptr;
}

#define CTX_CHANNEL_REQUIRE(entry) \
    if (!CCTXApi::IsLoaded() || !s_fn.entry) return 0

int CCTXVirtualChannel::Open(DWORD sessionId, const char* name) {
    CTX_CHANNEL_REQUIRE(VirtualChannelOpen);
    // The entry point takes a writable pointer, so the name is copied. A name longer than 127
    // characters is cut, and a null name becomes empty.
    char copy[128];
    std::snprintf(copy, sizeof(copy), "%s", name ? name : "");
    // Without an api object, the channel opens on the current server.
    m_hChannel = s_fn.VirtualChannelOpen(m_api ? m_api->m_hServer : VC_CURRENT_SERVER, sessionId, copy);
    return m_hChannel != nullptr;
}

int CCTXVirtualChannel::Read(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead) {
    CTX_CHANNEL_REQUIRE(VirtualChannelRead);
    return s_fn.VirtualChannelRead(m_hChannel, timeout, static_cast<char*>(buffer), size, bytesRead);
}

int CCTXVirtualChannel::Write(const void* data, DWORD size, DWORD* bytesWritten) {
    CTX_CHANNEL_REQUIRE(VirtualChannelWrite);
    return s_fn.VirtualChannelWrite(m_hChannel, static_cast<char*>(const_cast<void*>(data)), size, bytesWritten);
}

int CCTXVirtualChannel::PurgeInput() {
    CTX_CHANNEL_REQUIRE(VirtualChannelPurgeInput);
    return s_fn.VirtualChannelPurgeInput(m_hChannel);
}

int CCTXVirtualChannel::PurgeOutput() {
    CTX_CHANNEL_REQUIRE(VirtualChannelPurgeOutput);
    return s_fn.VirtualChannelPurgeOutput(m_hChannel);
}

int CCTXVirtualChannel::Query(int infoClass, PVOID* buffer, DWORD* bytes) {
    CTX_CHANNEL_REQUIRE(VirtualChannelQuery);
    return s_fn.VirtualChannelQuery(m_hChannel, infoClass, buffer, bytes);
}

int CCTXVirtualChannel::Close() {
    // The handle is cleared before the check, so the object lets go of the channel even when the
    // close cannot be called and 0 comes back.
    HANDLE handle = m_hChannel;
    m_hChannel = nullptr;
    CTX_CHANNEL_REQUIRE(VirtualChannelClose);
    return s_fn.VirtualChannelClose(handle);
}

// Explicit instantiation: the CSessionQueries members from session_queries_impl.h are compiled
// here for this back end.
template class CSessionQueries<CCTXApi>;
