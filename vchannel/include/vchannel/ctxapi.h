// Back end over the WinFrame interface library "WFAPI64.DLL" of ICA sessions, loaded at run
// time (from the search path, else from the installation folder the machine's registry names):
// session information of the current server and the ICA virtual channels.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "platform/wintypes.h"
#include "vchannel/session_queries.h"
#include "vchannel/vcentrypoints.h"

// Session queries come from CSessionQueries, which takes this class as its parameter and calls
// back into it through the friend declaration below. Copying is deleted, so the server handle and
// the library flag are held by one object only.
class CCTXApi : public CSessionQueries<CCTXApi> {
public:
    explicit CCTXApi(int flag = 0);
    virtual ~CCTXApi();
    CCTXApi(const CCTXApi&) = delete;
    CCTXApi& operator=(const CCTXApi&) = delete;

    // These static members need no instance: the library's start-up, clean-up and load state, and
    // the error and name texts, are shared across the class rather than kept per object.
    static int Startup(int flag);
    static void Cleanup();
    static int IsLoaded();
    static FARPROC GetProcAddress(const char* name);
    static const char* LastErrorText();
    static const char* ConnectStateName(int state);
    static void DumpClientInfo();
    static int LoadCounter();

    // The getters of the user, station, state and client come from CSessionQueries.
    static int GetCurrentSessionId(DWORD* sessionId);
    int GetClientDisplay(std::string& text, DWORD sessionId);
    int GetClientInfo(std::string& name, std::string& directory, DWORD* build, DWORD* productId,
                      DWORD* hardwareId, DWORD sessionId);
    int GetWideText(std::string& text);
    int QuerySessionInformation(DWORD sessionId, int infoClass, LPSTR* buffer, DWORD* bytes);
    void FreeMemory(PVOID memory);

    int CloseServer();
    static int DisconnectSession(BOOL wait);
    static int LogoffSession(BOOL wait);
    int DisconnectSessionOnServer(DWORD sessionId, BOOL wait);
    int LogoffSessionOnServer(DWORD sessionId, BOOL wait);
    int EnumerateServers(LPSTR domain, PVOID* info, DWORD* count);
    int EnumerateSessions(PVOID* info, DWORD* count);
    int EnumerateProcesses(PVOID* info, DWORD* count);
    int OpenServer(const char* serverName);
    int QueryUserConfig(const char* user, int configClass, LPSTR* buffer, DWORD* bytes);
    int SetUserConfig(const char* user, int configClass, LPSTR buffer, DWORD bytes);
    int SendMessage(DWORD sessionId, LPSTR title, DWORD titleLength, LPSTR message, DWORD messageLength,
                    DWORD style, DWORD timeout, DWORD* response, BOOL wait);
    int ShadowSession(DWORD sessionId, DWORD hotkey, DWORD modifiers);
    int ShutdownSystem(DWORD flag);
    int TerminateProcess(DWORD processId, DWORD exitCode);
    int WaitSystemEvent(DWORD mask, DWORD* flags);

    HANDLE ServerHandle() const { return m_hServer; }
    const std::string& ServerName() const { return m_serverName; }

private:
    // CSessionQueries reaches the private Query and QueryText helpers through this, and
    // CCTXVirtualChannel reaches the private members of the API object it is given.
    friend class CSessionQueries<CCTXApi>;
    friend class CCTXVirtualChannel;
    template <typename Take>
    int Query(DWORD sessionId, int infoClass, DWORD minBytes, Take take);
    int QueryText(DWORD sessionId, int infoClass, std::string& text);

    // These are kept per object, unlike the static library state. ServerHandle and ServerName hand
    // them out as they stand, with the handle null by default.
    std::string m_serverName;
    HANDLE m_hServer = nullptr;
    bool m_holdsLibrary = false;
};

// Each channel operation goes through the CCTXApi passed at construction. Only the pointer is
// kept, so that object must stay alive as long as the channel. Copying is deleted, so one object
// alone holds the channel handle.
class CCTXVirtualChannel {
public:
    explicit CCTXVirtualChannel(CCTXApi* api);
    virtual ~CCTXVirtualChannel();
    CCTXVirtualChannel(const CCTXVirtualChannel&) = delete;
    CCTXVirtualChannel& operator=(const CCTXVirtualChannel&) = delete;

    int Open(DWORD sessionId, const char* name);
    int Read(DWORD timeout, void* buffer, DWORD size, DWORD* bytesRead);
    int Write(const void* data, DWORD size, DWORD* bytesWritten);
    int PurgeInput();
    int PurgeOutput();
    int Query(int infoClass, PVOID* buffer, DWORD* bytes);
    int Close();
    HANDLE Handle() const { return m_hChannel; }

private:
    CCTXApi* m_api;
    // Null by default; Handle returns it as it stands.
    HANDLE m_hChannel = nullptr;
};
