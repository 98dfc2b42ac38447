// Back end over the terminal-services interface library "WTSAPI32.DLL", loaded at run time: the
// session information of the current server and the static and dynamic channels of RDP.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "platform/wintypes.h"
#include "vchannel/session_queries.h"
#include "vchannel/vcentrypoints.h"

class CWTSApi : public CSessionQueries<CWTSApi> {
public:
    CWTSApi();
    virtual ~CWTSApi();
    CWTSApi(const CWTSApi&) = delete;
    CWTSApi& operator=(const CWTSApi&) = delete;

    static int Startup();
    static void Cleanup();
    static int IsLoaded();
    static FARPROC GetProcAddress(const char* name);
    static const char* ClientProtocolTypeName(WORD protocol);
    static const char* ConnectStateName(int state);
    static void DumpClientInfo();
    // For tests: the shared load counter.
    static int LoadCounter();

    // The getters of the user, station, state and client come from CSessionQueries.
    using CSessionQueries<CWTSApi>::GetOEMId;
    static int GetCurrentSessionId(DWORD* sessionId);
    using CSessionQueries<CWTSApi>::GetDomainName;
    int GetClientProtocolType(WORD* protocol, DWORD sessionId);
    int GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                      DWORD* hardwareId, DWORD sessionId);
    int QuerySessionInformation(DWORD sessionId, int infoClass, LPSTR* buffer, DWORD* bytes);
    void FreeMemory(PVOID memory);

    int CloseServer();
    static int DisconnectSession(BOOL wait);
    static int LogoffSession(BOOL wait);
    int DisconnectSessionOnServer(DWORD sessionId, BOOL wait);
    int LogoffSessionOnServer(DWORD sessionId, BOOL wait);
    int EnumerateSessions(PVOID* info, DWORD* count);
    static int EnumerateProcesses(PVOID* info, DWORD* count);
    int EnumerateProcessesOnServer(PVOID* info, DWORD* count);
    int OpenServer(const char* serverName);
    int QueryUserConfig(const char* user, int configClass, LPSTR* buffer, DWORD* bytes);
    int SetUserConfig(const char* user, int configClass, LPSTR buffer, DWORD bytes);
    int SendMessage(DWORD sessionId, LPSTR title, DWORD titleLength, LPSTR message, DWORD messageLength,
                    DWORD style, DWORD timeout, DWORD* response, BOOL wait);
    int ShutdownSystem(DWORD flag);
    int TerminateProcess(DWORD processId, DWORD exitCode);
    int WaitSystemEvent(DWORD mask, DWORD* flags);

    HANDLE ServerHandle() const { return m_hServer; }
    const std::string& ServerName() const { return m_serverName; }

private:
    friend class CSessionQueries<CWTSApi>;
    friend class CWTSVirtualChannel;
    // Runs the query and hands the answer to `take` when it holds at least `minBytes`.
    template <typename Take>
    int Query(DWORD sessionId, int infoClass, DWORD minBytes, Take take);
    int QueryText(DWORD sessionId, int infoClass, std::string& text);

    std::string m_serverName;
    HANDLE m_hServer = nullptr;
    bool m_holdsLibrary = false;  // this object took a reference on the library
};

class CWTSVirtualChannel {
public:
    explicit CWTSVirtualChannel(CWTSApi* api);
    virtual ~CWTSVirtualChannel();
    CWTSVirtualChannel(const CWTSVirtualChannel&) = delete;
    CWTSVirtualChannel& operator=(const CWTSVirtualChannel&) = delete;

    int Open(DWORD sessionId, const char* name);
    int OpenEx(DWORD sessionId, const char* name, DWORD flags);
    int Read(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead);
    int Write(const void* data, DWORD size, DWORD* bytesWritten);
    int PurgeInput();
    int PurgeOutput();
    int Query(int infoClass, PVOID* buffer, DWORD* bytes);
    int Close();
    HANDLE Handle() const { return m_hChannel; }

private:
    CWTSApi* m_api;
    HANDLE m_hChannel = nullptr;
};
