// The entry points the channel back ends look up by name in the terminal-services, WinFrame and
// bridge libraries, as function pointer types, and the session information records they return.
// The loopback libraries define their exports against these same types.
#pragma once

#include "platform/wintypes.h"

// Session information classes (terminal-services numbering, shared by all three interfaces).
enum VC_INFO_CLASS : int {
    VCInitialProgram = 0,
    VCApplicationName = 1,
    VCWorkingDirectory = 2,
    VCOEMId = 3,
    VCSessionId = 4,
    VCUserName = 5,
    VCWinStationName = 6,
    VCDomainName = 7,
    VCConnectState = 8,
    VCClientBuildNumber = 9,
    VCClientName = 10,
    VCClientDirectory = 11,
    VCClientProductId = 12,
    VCClientHardwareId = 13,
    VCClientAddress = 14,
    VCClientDisplay = 15,
    VCClientProtocolType = 16,
    VCClientDrives = 17,   // WinFrame only
    VCClientInfo = 23,     // WinFrame only
};

constexpr DWORD VC_CURRENT_SESSION = 0xFFFFFFFFu;
constexpr HANDLE VC_CURRENT_SERVER = nullptr;
constexpr DWORD VC_CHANNEL_OPTION_DYNAMIC = 1;
constexpr DWORD VC_AF_INET = 2;

// Class 14: address family, then the address bytes; an IPv4 address sits in bytes 2 to 5 of the
// address, that is bytes 6 to 9 of the record.
struct VC_CLIENT_ADDRESS {
    DWORD AddressFamily;
    BYTE Address[20];
};
static_assert(sizeof(VC_CLIENT_ADDRESS) == 24);

// Class 15 (WinFrame).
struct VC_CLIENT_DISPLAY {
    DWORD HorizontalResolution;
    DWORD VerticalResolution;
    DWORD ColorDepth;
};
static_assert(sizeof(VC_CLIENT_DISPLAY) == 12);

// Class 23 (WinFrame): the two texts live in the same allocation as the record.
struct VC_CLIENT_INFO {
    char* ClientName;
    char* ClientDirectory;
    DWORD BuildNumber;
    DWORD ProductId;
    DWORD HardwareId;
};
constexpr DWORD VC_CLIENT_INFO_MIN_BYTES = 2 * sizeof(char*) + 3 * sizeof(DWORD);

// Class 17 (WinFrame): a 32-bit entry count at byte 4, entries of 8 bytes from byte 8 (drive
// letter in byte 0, flags in bytes 4 to 7).
constexpr DWORD VC_DRIVES_HEADER_BYTES = 8;
constexpr DWORD VC_DRIVES_ENTRY_BYTES = 8;

extern "C" {
// Terminal-services shaped entry points (the WinFrame ones have the same shapes).
using PFN_FreeMemory = void (*)(PVOID memory);
using PFN_CloseServer = void (*)(HANDLE server);
using PFN_TerminateProcess = BOOL (*)(HANDLE server, DWORD processId, DWORD exitCode);
using PFN_SessionAction = BOOL (*)(HANDLE server, DWORD sessionId, BOOL wait);
using PFN_ShutdownSystem = BOOL (*)(HANDLE server, DWORD flag);
using PFN_WaitSystemEvent = BOOL (*)(HANDLE server, DWORD mask, DWORD* flags);
using PFN_VirtualChannelOpen = HANDLE (*)(HANDLE server, DWORD sessionId, LPSTR name);
using PFN_VirtualChannelOpenEx = HANDLE (*)(DWORD sessionId, LPSTR name, DWORD flags);
using PFN_VirtualChannelClose = BOOL (*)(HANDLE channel);
using PFN_VirtualChannelRead = BOOL (*)(HANDLE channel, ULONG timeout, char* buffer, ULONG size,
                                        ULONG* bytesRead);
using PFN_VirtualChannelWrite = BOOL (*)(HANDLE channel, char* data, ULONG size, ULONG* bytesWritten);
using PFN_VirtualChannelPurge = BOOL (*)(HANDLE channel);
using PFN_VirtualChannelQuery = BOOL (*)(HANDLE channel, int infoClass, PVOID* buffer, DWORD* bytes);
using PFN_EnumerateServers = BOOL (*)(LPSTR domain, DWORD reserved, DWORD version, PVOID* info,
                                      DWORD* count);
using PFN_OpenServer = HANDLE (*)(LPSTR serverName);
using PFN_Enumerate = BOOL (*)(HANDLE server, DWORD reserved, DWORD version, PVOID* info, DWORD* count);
using PFN_QuerySessionInformation = BOOL (*)(HANDLE server, DWORD sessionId, int infoClass,
                                             LPSTR* buffer, DWORD* bytes);
using PFN_QuerySessionInformationW = BOOL (*)(HANDLE server, DWORD sessionId, int infoClass,
                                              char16_t** buffer, DWORD* bytes);
using PFN_QueryUserConfig = BOOL (*)(LPSTR server, LPSTR user, int configClass, LPSTR* buffer,
                                     DWORD* bytes);
using PFN_SetUserConfig = BOOL (*)(LPSTR server, LPSTR user, int configClass, LPSTR buffer, DWORD bytes);
using PFN_SendMessage = BOOL (*)(HANDLE server, DWORD sessionId, LPSTR title, DWORD titleLength,
                                 LPSTR message, DWORD messageLength, DWORD style, DWORD timeout,
                                 DWORD* response, BOOL wait);
using PFN_ShadowSession = BOOL (*)(LPSTR server, DWORD sessionId, DWORD hotkey, DWORD modifiers);
// Bridge predicates and version, looked up but never called.
using PFN_BridgeQuery = BOOL (*)();
using PFN_BridgeVersion = DWORD (*)();
}
