// Back end over the PCoIP/Blast channel bridge "vdp_rdpvcbridge.dll", loaded at run time:
// session information in the terminal-services shape and the bridge's virtual channels.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "platform/wintypes.h"
#include "vchannel/session_queries.h"
#include "vchannel/vcentrypoints.h"

class CVDPApi : public CSessionQueries<CVDPApi> {
public:
    CVDPApi();
    virtual ~CVDPApi();
    CVDPApi(const CVDPApi&) = delete;
    CVDPApi& operator=(const CVDPApi&) = delete;

    static int Startup();
    static void Cleanup();
    static int IsLoaded();
    static FARPROC GetProcAddress(const char* name);
    static const char* LastErrorText();
    static int LoadCounter();
    // The bridge's session query and free function (null when not found), for callers that ask
    // the bridge directly.
    static PFN_QuerySessionInformation QuerySessionInformationEntry();
    static PFN_FreeMemory FreeMemoryEntry();

    // The getters of the user, station, state and client come from CSessionQueries.
    using CSessionQueries<CVDPApi>::GetOEMId;
    static int GetCurrentSessionId(DWORD* sessionId);
    using CSessionQueries<CVDPApi>::GetDomainName;
    int GetClientProtocolType(WORD* protocol, DWORD sessionId);
    int GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                      DWORD* hardwareId, DWORD sessionId);
    int QuerySessionInformation(DWORD sessionId, int infoClass, LPSTR* buffer, DWORD* bytes);
    void FreeMemory(PVOID memory);

    HANDLE ServerHandle() const { return m_hServer; }

private:
    friend class CSessionQueries<CVDPApi>;
    friend class CVDPVirtualChannel;
    template <typename Take>
    int Query(DWORD sessionId, int infoClass, DWORD minBytes, Take take);
    int QueryText(DWORD sessionId, int infoClass, std::string& text);

    HANDLE m_hServer = nullptr;
    bool m_holdsLibrary = false;
};

class CVDPVirtualChannel {
public:
    explicit CVDPVirtualChannel(CVDPApi* api);
    virtual ~CVDPVirtualChannel();
    CVDPVirtualChannel(const CVDPVirtualChannel&) = delete;
    CVDPVirtualChannel& operator=(const CVDPVirtualChannel&) = delete;

    int Open(DWORD sessionId, const char* name);
    int Read(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead);
    int Write(const void* data, DWORD size, DWORD* bytesWritten);
    int PurgeInput();
    int PurgeOutput();
    int Query(int infoClass, PVOID* buffer, DWORD* bytes);
    int Close();
    HANDLE Handle() const { return m_hChannel; }

private:
    CVDPApi* m_api;
    HANDLE m_hChannel = nullptr;
};
