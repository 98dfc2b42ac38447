// The session's virtual channel, whatever the remote-desktop protocol: detects the protocol at
// start-up, creates the matching back end and routes every channel operation and session query to
// it by protocol number (0 console, 1 ICA, 2 RDP, 3 PCoIP, 8 PCoIP8, 9 Blast).
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

class CCTXApi;
class CWTSApi;
class CVDPApi;
class CCTXVirtualChannel;
class CWTSVirtualChannel;
class CVDPVirtualChannel;

constexpr WORD VC_PROTOCOL_CONSOLE = 0;
constexpr WORD VC_PROTOCOL_ICA = 1;
constexpr WORD VC_PROTOCOL_RDP = 2;
constexpr WORD VC_PROTOCOL_PCOIP = 3;
constexpr WORD VC_PROTOCOL_PCOIP8 = 8;
constexpr WORD VC_PROTOCOL_BLAST = 9;

class CGenVChanApi {
public:
    explicit CGenVChanApi(int flag = 0);
    virtual ~CGenVChanApi();
    CGenVChanApi(const CGenVChanApi&) = delete;
    CGenVChanApi& operator=(const CGenVChanApi&) = delete;

    virtual int Startup(int flag);
    virtual void Cleanup();

    int IsApiStarted();
    int IsICA() const;
    int IsRDP() const;
    int IsVDP() const;

    int VirtualChannelOpen(DWORD sessionId, const char* name);
    // `sliceOfLongerWait`: the caller waits on after a time-out, which is then no error to log.
    int VirtualChannelRead(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead, bool sliceOfLongerWait = false);
    int VirtualChannelWrite(const void* data, DWORD size, DWORD* bytesWritten);
    int VirtualChannelClose();

    static DWORD GetSessionId();
    DWORD GetCurrentSessionId();
    const char* GetClientProtocolString();
    int GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                      DWORD* hardwareId, DWORD sessionId);
    int GetClientAddress(DWORD* address, DWORD sessionId);
    int GetClientAddressText(std::string& text, DWORD sessionId);
    static int GetSessionClientAddress(DWORD* address, DWORD sessionId);
    static int GetSessionClientAddressText(std::string& text, DWORD sessionId);
    DWORD GetClientBuildNumber();
    std::string GetClientDirectory();
    int GetClientName(std::string& name, DWORD sessionId);
    int GetClientDrives(std::vector<char>& drives);
    int GetClientKind(int* isICA, DWORD* build, int* oldCitrixClient);
    int GetConnectState(int* state, DWORD sessionId);
    const char* GetConnectStateName(DWORD sessionId);
    const char* ConnectStateName(int state);
    int DisconnectCurrentSession(BOOL wait);
    int LogoffCurrentSession(BOOL wait);
    int ShadowSession(DWORD sessionId, DWORD hotkey, DWORD modifiers);
    static int IsXenDesktop();
    static const char* ClientTypeName(DWORD clientType);
    static const char* ErrorText(DWORD code);

    WORD ProtocolNumber() const { return m_wProtocol; }
    int XenDesktopFlag() const { return m_nXenDesktop; }
    // Which back ends and channels exist, for diagnostics and tests.
    bool HasCitrix() const { return m_pCtxApi != nullptr; }
    bool HasRdp() const { return m_pWtsApi != nullptr; }
    bool HasVmware() const { return m_pVdpApi != nullptr; }
    bool HasOpenChannel() const;

private:
    void Release();
    // The steps of Startup by the session's protocol: a console session looks for a bridged
    // (VMware) or a XenDesktop environment; an ICA or VMware session loads its own library.
    int StartConsole(int flag);
    int StartIca();
    int StartVmware();
    bool ChannelOpenFor(WORD protocol) const;

    CCTXApi* m_pCtxApi = nullptr;
    CWTSApi* m_pWtsApi = nullptr;
    CVDPApi* m_pVdpApi = nullptr;
    CCTXVirtualChannel* m_pCtxChannel = nullptr;
    CWTSVirtualChannel* m_pWtsChannel = nullptr;
    CVDPVirtualChannel* m_pVdpChannel = nullptr;
    WORD m_wProtocol = 0;
    int m_nXenDesktop = 0;
};
