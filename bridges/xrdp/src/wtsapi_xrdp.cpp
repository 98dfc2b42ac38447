// The terminal-services library of a session served by xrdp: every entry point the program's RDP
// back end binds. Channels go through xrdp's channel library; session queries are answered from
// the session xrdp started; the server-wide calls (other sessions, processes, messages, shutdown)
// have no counterpart in xrdp and fail with ERROR_NOT_SUPPORTED.
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "bridge.h"
#include "platform/dynlib.h"
#include "platform/wintypes.h"
#include "vchannel/vcentrypoints.h"
#include "xrdp_channel.h"
#include "xrdp_session.h"

// C linkage and default visibility let the loader find each entry point by its plain Win32 name,
// even in a build that hides symbols by default.
#define XB_EXPORT extern "C" __attribute__((visibility("default")))

using namespace xrdpbridge;

namespace xrdpbridge {

namespace {
// Per-thread so one thread's failure never overwrites another's; it only receives codes while no
// host setter is attached.
thread_local DWORD t_ownLastError = 0;
// Set by LumidexModuleAttach; while it is null, SetError stores codes in the per-thread slot
// instead.
void (*g_setLastError)(DWORD) = nullptr;
}  // namespace

void SetError(DWORD code) {
    if (g_setLastError) g_setLastError(code);
    else t_ownLastError = code;
}

// Reads only the per-thread slot: once a setter is attached, new codes go to the program and this
// keeps its last value.
DWORD OwnLastError() { return t_ownLastError; }

}  // namespace xrdpbridge

namespace {

// Shared tail of the calls without an xrdp counterpart: the error is recorded first so the FALSE
// reads as an ordinary Win32 failure.
BOOL Unsupported() {
    SetError(kErrNotSupported);
    return FALSE;
}

// Only the current server exists here: OpenServer never hands out another handle.
bool CurrentServer(HANDLE server) { return server == VC_CURRENT_SERVER; }

}  // namespace

// ---- the layer's module hook ----

XB_EXPORT void LumidexModuleAttach(const LumidexModuleHost* host) {
    // A null host or a version below 1 leaves the setter unset, and errors stay in the per-thread
    // slot.
    if (host && host->version >= 1) g_setLastError = host->setLastError;
}

// For tests: the waits of a channel open (see xrdp_channel.h).
XB_EXPORT void XrdpBridgeSetOpenWaits(DWORD serverStartMs, DWORD youngServerMs) {
    // The values are atomics read when an open starts, so they apply to opens begun afterwards.
    SetOpenWaits(serverStartMs, youngServerMs);
}

// ---- channels ----

XB_EXPORT HANDLE WTSVirtualChannelOpen(HANDLE server, DWORD sessionId, LPSTR name) {
    // Only VC_CURRENT_SERVER is accepted, since WTSOpenServerA never hands out another handle; the
    // comma expression records the error, then yields the null handle.
    if (!CurrentServer(server)) return SetError(kErrInvalidHandle), nullptr;
    return OpenChannel(sessionId, name, 0);
}

// With no server argument there is nothing to check here; OpenChannel still rejects an empty name
// or another session.
XB_EXPORT HANDLE WTSVirtualChannelOpenEx(DWORD sessionId, LPSTR name, DWORD flags) {
    return OpenChannel(sessionId, name, flags);
}

// The handle is invalid at once; a read or write still running on another thread fails at its next
// check.
XB_EXPORT BOOL WTSVirtualChannelClose(HANDLE channel) { return CloseChannel(channel); }

XB_EXPORT BOOL WTSVirtualChannelRead(HANDLE channel, ULONG timeout, char* buffer, ULONG size, ULONG* bytesRead) {
    return ReadChannel(channel, timeout, buffer, size, bytesRead);
}

XB_EXPORT BOOL WTSVirtualChannelWrite(HANDLE channel, char* data, ULONG size, ULONG* bytesWritten) {
    return WriteChannel(channel, data, size, bytesWritten);
}

// xrdp keeps no queue of its own to purge: what is in flight sits in the channel's socket.
XB_EXPORT BOOL WTSVirtualChannelPurgeInput(HANDLE channel) {
    // A live handle gets ERROR_NOT_SUPPORTED and a closed or unknown one ERROR_INVALID_HANDLE, so
    // callers can tell a bad handle from the missing feature.
    return IsChannel(channel) ? Unsupported() : (SetError(kErrInvalidHandle), FALSE);
}

XB_EXPORT BOOL WTSVirtualChannelPurgeOutput(HANDLE channel) {
    return IsChannel(channel) ? Unsupported() : (SetError(kErrInvalidHandle), FALSE);
}

// Only the socket class is answered, as a malloc'd intptr_t that the caller releases with
// WTSFreeMemory.
XB_EXPORT BOOL WTSVirtualChannelQuery(HANDLE channel, int infoClass, PVOID* buffer, DWORD* bytes) {
    return QueryChannel(channel, infoClass, buffer, bytes);
}

// Pairs with the std::malloc calls that fill session answers and channel queries.
XB_EXPORT void WTSFreeMemory(PVOID memory) { std::free(memory); }

// ---- session information ----

XB_EXPORT BOOL WTSQuerySessionInformationA(HANDLE server, DWORD sessionId, int infoClass, LPSTR* buffer,
                                           DWORD* bytes) {
    // The outputs are checked first, then cleared, so every later failure leaves *buffer null and
    // *bytes zero.
    if (!buffer || !bytes) return SetError(kErrInvalidParameter), FALSE;
    *buffer = nullptr;
    *bytes = 0;
    if (!CurrentServer(server)) return SetError(kErrInvalidHandle), FALSE;
    std::string answer;
    DWORD error = 0;
    // SessionAnswer picks the code: ERROR_NOT_SUPPORTED outside an xrdp session or for an
    // unanswered class, ERROR_INVALID_PARAMETER for another session.
    if (!SessionAnswer(sessionId, infoClass, answer, error)) return SetError(error), FALSE;
    // The bytes are copied exactly, with no terminator added; a user name carries its own, so
    // "alice" comes back as 6 bytes.
    char* copy = static_cast<char*>(std::malloc(answer.size()));
    if (!copy) return SetError(kErrNotEnoughMemory), FALSE;
    std::memcpy(copy, answer.data(), answer.size());
    *buffer = copy;
    *bytes = static_cast<DWORD>(answer.size());
    return TRUE;
}

// ---- server-wide calls without a counterpart in xrdp ----

XB_EXPORT void WTSCloseServer(HANDLE) {}
// Failing here means VC_CURRENT_SERVER stays the only server handle any other call can receive.
XB_EXPORT HANDLE WTSOpenServerA(LPSTR) { return SetError(kErrNotSupported), nullptr; }
XB_EXPORT BOOL WTSEnumerateServersA(LPSTR, DWORD, DWORD, PVOID*, DWORD*) { return Unsupported(); }
XB_EXPORT BOOL WTSEnumerateSessionsA(HANDLE, DWORD, DWORD, PVOID*, DWORD*) { return Unsupported(); }
XB_EXPORT BOOL WTSEnumerateProcessesA(HANDLE, DWORD, DWORD, PVOID*, DWORD*) { return Unsupported(); }
XB_EXPORT BOOL WTSTerminateProcess(HANDLE, DWORD, DWORD) { return Unsupported(); }
XB_EXPORT BOOL WTSDisconnectSession(HANDLE, DWORD, BOOL) { return Unsupported(); }
XB_EXPORT BOOL WTSLogoffSession(HANDLE, DWORD, BOOL) { return Unsupported(); }
XB_EXPORT BOOL WTSShutdownSystem(HANDLE, DWORD) { return Unsupported(); }
// The flags are cleared before failing so a caller that reads them anyway sees no event.
XB_EXPORT BOOL WTSWaitSystemEvent(HANDLE, DWORD, DWORD* flags) {
    if (flags) *flags = 0;
    return Unsupported();
}
// Outputs are cleared as in the session query, so a caller never frees a stale pointer.
XB_EXPORT BOOL WTSQueryUserConfigA(LPSTR, LPSTR, int, LPSTR* buffer, DWORD* bytes) {
    if (buffer) *buffer = nullptr;
    if (bytes) *bytes = 0;
    return Unsupported();
}
XB_EXPORT BOOL WTSSetUserConfigA(LPSTR, LPSTR, int, LPSTR, DWORD) { return Unsupported(); }
// The response is zeroed so a caller that ignores the failure reads no leftover value.
XB_EXPORT BOOL WTSSendMessageA(HANDLE, DWORD, LPSTR, DWORD, LPSTR, DWORD, DWORD, DWORD, DWORD* response, BOOL) {
    if (response) *response = 0;
    return Unsupported();
}

// The exports must have exactly the shapes the back end calls them with.
static_assert(std::is_same_v<decltype(&WTSFreeMemory), PFN_FreeMemory>);
static_assert(std::is_same_v<decltype(&WTSCloseServer), PFN_CloseServer>);
static_assert(std::is_same_v<decltype(&WTSTerminateProcess), PFN_TerminateProcess>);
// Disconnect and logoff share one pointer type, so their parameter lists must stay identical; the
// same holds for both purges and both enumerations.
static_assert(std::is_same_v<decltype(&WTSDisconnectSession), PFN_SessionAction>);
static_assert(std::is_same_v<decltype(&WTSLogoffSession), PFN_SessionAction>);
static_assert(std::is_same_v<decltype(&WTSShutdownSystem), PFN_ShutdownSystem>);
static_assert(std::is_same_v<decltype(&WTSWaitSystemEvent), PFN_WaitSystemEvent>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelOpen), PFN_VirtualChannelOpen>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelOpenEx), PFN_VirtualChannelOpenEx>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelClose), PFN_VirtualChannelClose>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelRead), PFN_VirtualChannelRead>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelWrite), PFN_VirtualChannelWrite>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelPurgeInput), PFN_VirtualChannelPurge>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelPurgeOutput), PFN_VirtualChannelPurge>);
static_assert(std::is_same_v<decltype(&WTSVirtualChannelQuery), PFN_VirtualChannelQuery>);
static_assert(std::is_same_v<decltype(&WTSEnumerateServersA), PFN_EnumerateServers>);
static_assert(std::is_same_v<decltype(&WTSOpenServerA), PFN_OpenServer>);
static_assert(std::is_same_v<decltype(&WTSEnumerateSessionsA), PFN_Enumerate>);
static_assert(std::is_same_v<decltype(&WTSEnumerateProcessesA), PFN_Enumerate>);
static_assert(std::is_same_v<decltype(&WTSQuerySessionInformationA), PFN_QuerySessionInformation>);
static_assert(std::is_same_v<decltype(&WTSQueryUserConfigA), PFN_QueryUserConfig>);
static_assert(std::is_same_v<decltype(&WTSSetUserConfigA), PFN_SetUserConfig>);
static_assert(std::is_same_v<decltype(&WTSSendMessageA), PFN_SendMessage>);
