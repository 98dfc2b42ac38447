// The appenders that send each record as UDP datagrams to a list of hosts, for a console
// listening on another machine; the colour variant adds ANSI colours by level.
#pragma once

#include <vector>

#include "addresses/ipaddress.h"
#include "logging/appender_skeleton.h"

// The addresses of one host of the list, resolved once when the hosts are set.
class CHostIPs : public CIPAddressList {
public:
    explicit CHostIPs(const char* host) : CIPAddressList(host, nullptr, FALSE) {}
};

class CUDPConsoleAppender : public CAppenderSkeleton {
public:
    // Sends to localhost, port 4884, until told otherwise.
    CUDPConsoleAppender(const char* name, int threshold);
    // Closes the socket without a footer.
    ~CUDPConsoleAppender() override;

    const char* GetAppenderClassName() const override { return "UDPConsoleAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    BOOL Open(CString& error) override;
    BOOL Close(CString& error) override;
    // The text with CR LF line ends, to every host in turn.
    void Write(const CString& text, const CLoggingEvent* event) override;
    // Called by Open once the socket is there, before the header.
    virtual BOOL OnOpen(CString& error);

    // Host names separated by ",", ";" or " "; each one is resolved here, not per record.
    void SetHosts(const char* hosts);
    void SetPort(const char* port);
    // The text as it is, without line-end change, to every host.
    BOOL UDPSend(const char* text);

    // The largest piece of a record one datagram carries.
    static constexpr int kMaxDatagram = 1024;

    UINT m_nBlockSizeForTempo = 0;
    UINT m_nByteCounter = 0;
    int m_nWaitTimeForTempo = 0;
    std::vector<CHostIPs> m_hosts;
    USHORT m_nPort = 0;  // network order
    int m_hSocket = -1;
    CString m_strPort;
    CString m_strHosts;

protected:
    void SendToHosts(const CString& data);
    void SendToHost(const CHostIPs& host, const CString& data);
    // After each BlockSizeForTempo bytes the sending thread pauses WaitTimeForTempo ms.
    void Tempo(UINT bytes);
};

class CUDPConsoleColorAppender : public CUDPConsoleAppender {
public:
    CUDPConsoleColorAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "UDPConsoleColorAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;

    // Clears the far terminal first when ClearScreen is set.
    BOOL OnOpen(CString& error) override;

    // The escape sequence that colours a record of this level.
    static const char* GetLevelColor(int level);

    const char* m_pszColorTrace;
    const char* m_pszColorDebug;
    const char* m_pszColorInfo;
    const char* m_pszColorWarn;
    const char* m_pszColorError;
    const char* m_pszColorFatal;
    const char* m_pszColorForce;
    int m_bClearScreen = 0;

protected:
    // The record in its level's colour.
    BOOL AppendLocked(const CLoggingEvent& event) override;
};
