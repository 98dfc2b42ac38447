/*
 * Sends log text as UDP datagrams to every host in a list on one port, through a socket that Open
 * creates and Close shuts after sending the layout footer. Write and UDPSend send the same bytes
 * to each host in turn, then call Tempo, which can pause the caller after a set number of bytes.
 * The color variant wraps each formatted record in a level escape sequence and a reset. It can
 * also send a clear-screen sequence when the socket opens, ahead of the header.
 */
#include "logging/udp_appender.h"

#include <errno.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "logging/crlf.h"
#include "logging/logger_utility.h"
#include "logging/value_texts.h"
#include "platform/clock.h"
#include "platform/winerror.h"
#include "platform/winsock.h"

namespace {

constexpr int kInvalidSocket = -1;

#define LOG_ESC "\x1b"
const char kColorTrace[] = LOG_ESC "[01;34m";
const char kColorDebug[] = LOG_ESC "[01;36m";
const char kColorInfo[] = LOG_ESC "[01;37m";
const char kColorWarn[] = LOG_ESC "[01;33m";
const char kColorError[] = LOG_ESC "[01;31m";
const char kColorFatal[] = LOG_ESC "[01;35m";
const char kColorForce[] = LOG_ESC "[01;32m";
const char kColorReset[] = LOG_ESC "[0m";
// Puts the far terminal back to its start.
const char kClearScreen[] = LOG_ESC "4";
#undef LOG_ESC

// Read as a count or a pause; a negative number turns the tempo off rather than meaning some
// 4 billion bytes or 49 days.
LONG NonNegative(const char* value) {
    LONG number = TextToLong(value);
    return number < 0 ? 0 : number;
}

}  // namespace

CUDPConsoleAppender::CUDPConsoleAppender(const char* name, int threshold)
    : CAppenderSkeleton(name, threshold, APPENDER_KIND_UDP) {
    // The texts stay empty: the parameters show as unset although these are in force.
    SetPort("4884");
    SetHosts("localhost");
}

// Only the socket is closed here; the footer is sent by Close alone.
CUDPConsoleAppender::~CUDPConsoleAppender() {
    if (m_hSocket != kInvalidSocket) close(m_hSocket);
}

CString CUDPConsoleAppender::GetAppenderParams() const {
    CString line;
    line.Format("Hosts:%s, Port:%s", m_strHosts.GetString(), m_strPort.GetString());
    return line;
}

BOOL CUDPConsoleAppender::SetParam(const char* name, const char* value) {
    if (CAppenderSkeleton::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    // 'hosts' and 'host' both set the list. The text is kept for display, and the parsed list
    // replaces the old one.
    if (strcasecmp(name, "hosts") == 0 || strcasecmp(name, "host") == 0) {
        m_strHosts = value;
        SetHosts(value);
        return TRUE;
    }
    if (strcasecmp(name, "port") == 0) {
        m_strPort = value;
        SetPort(value);
        return TRUE;
    }
    if (strcasecmp(name, "BlockSizeForTempo") == 0) {
        m_nBlockSizeForTempo = static_cast<UINT>(NonNegative(value));
        return TRUE;
    }
    if (strcasecmp(name, "WaitTimeForTempo") == 0) {
        m_nWaitTimeForTempo = NonNegative(value);
        return TRUE;
    }
    return FALSE;
}

CString CUDPConsoleAppender::GetParam(const char* name) const {
    CString value = CAppenderSkeleton::GetParam(name);
    if (!value.IsEmpty() || !name) return value;
    if (strcasecmp(name, "hosts") == 0) return m_strHosts;
    if (strcasecmp(name, "port") == 0) return m_strPort;
    return CString();
}

// Names are split at commas, semicolons and spaces, and each one becomes a CHostIPs. An empty text
// leaves no hosts, so nothing is sent.
void CUDPConsoleAppender::SetHosts(const char* hosts) {
    m_hosts.clear();
    CStringArray names;
    SplitString(names, CString(hosts), ",; ");
    m_hosts.reserve(static_cast<size_t>(names.GetSize()));
    for (int i = 0; i < names.GetSize(); ++i) m_hosts.emplace_back(names[i].GetString());
}

void CUDPConsoleAppender::SetPort(const char* port) {
    // Only a port number from 1 to 65535 is taken; anything else gives port 0, which every send
    // refuses with an error line, rather than a port the number happens to wrap to.
    m_nPort = PortFromText(port);
}

BOOL CUDPConsoleAppender::Open(CString& error) {
    // Nothing happens while the appender is inactive, and a later Open keeps the socket it already
    // has, so the header is sent once per socket.
    if (!m_bActive || m_hSocket != kInvalidSocket) return TRUE;
    m_hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_hSocket == kInvalidSocket) {
        SetLastErrorFromErrno();
        error.Format("unable to create socket:%s", FormatWin32Error(GetLastError()).GetString());
        return FALSE;
    }
    // OnOpen runs before the header goes out, so the color variant's clear-screen sequence comes
    // first.
    if (!OnOpen(error)) return FALSE;
    CString header;
    if (GetLayoutHeader(header)) Write(header, nullptr);
    return TRUE;
}

BOOL CUDPConsoleAppender::OnOpen(CString&) { return TRUE; }

BOOL CUDPConsoleAppender::Close(CString&) {
    if (m_hSocket == kInvalidSocket) return TRUE;
    CString footer;
    // The footer is sent while the socket is still open.
    if (GetLayoutFooter(footer)) Write(footer, nullptr);
    close(m_hSocket);
    m_hSocket = kInvalidSocket;
    return TRUE;
}

void CUDPConsoleAppender::Write(const CString& text, const CLoggingEvent*) {
    CString data = ToCrLfLineEnds(text);
    SendToHosts(data);
    // Tempo counts the bytes once per record, however many hosts receive them.
    Tempo(static_cast<UINT>(data.GetLength()));
}

BOOL CUDPConsoleAppender::UDPSend(const char* text) {
    CString data(text);
    SendToHosts(data);
    Tempo(static_cast<UINT>(data.GetLength()));
    // Returns TRUE even when a send fails; failures only appear as printed lines.
    return TRUE;
}

void CUDPConsoleAppender::SendToHosts(const CString& data) {
    for (const CHostIPs& host : m_hosts) SendToHost(host, data);
}

void CUDPConsoleAppender::SendToHost(const CHostIPs& host, const CString& data) {
    // A host without an IPv4 address gives the empty entry, which sendto refuses.
    CIPAddressEntry destination(*host.GetEntry(AF_INET, 0), ntohs(m_nPort));
    const SOCKADDR* address = destination.GetSockAddr();
    socklen_t length = static_cast<socklen_t>(destination.GetSockAddrLen());
    const char* bytes = data.GetString();
    const int total = data.GetLength();
    for (int sent = 0; sent < total;) {
        // Text longer than kMaxDatagram is sent in pieces of that size, so a text two and a half
        // times as long goes out as three datagrams, the last one half-sized. The first failed
        // piece ends this host's send and drops the rest, while the other hosts are still tried.
        const int piece = total - sent < kMaxDatagram ? total - sent : kMaxDatagram;
        if (sendto(m_hSocket, bytes + sent, static_cast<size_t>(piece), MSG_NOSIGNAL, address, length) < 0) {
            std::printf("CUDPConsoleAppender::UDPSend sendto error (%d)\n", WinsockError(errno));
            std::fflush(stdout);
            return;
        }
        sent += piece;
    }
}

void CUDPConsoleAppender::Tempo(UINT bytes) {
    // Tempo is off unless both the block size and the wait are positive. With a block of 1000 and
    // a wait of 50, records of 400 bytes cause a 50 ms sleep after every third record. The counter
    // then restarts from 0, dropping the 200 bytes over the block.
    if (m_nBlockSizeForTempo == 0 || m_nWaitTimeForTempo <= 0) return;
    m_nByteCounter += bytes;
    if (m_nByteCounter < m_nBlockSizeForTempo) return;
    m_nByteCounter = 0;
    Sleep(static_cast<DWORD>(m_nWaitTimeForTempo));
}

CUDPConsoleColorAppender::CUDPConsoleColorAppender(const char* name, int threshold)
    : CUDPConsoleAppender(name, threshold),
      m_pszColorTrace(kColorTrace),
      m_pszColorDebug(kColorDebug),
      m_pszColorInfo(kColorInfo),
      m_pszColorWarn(kColorWarn),
      m_pszColorError(kColorError),
      m_pszColorFatal(kColorFatal),
      m_pszColorForce(kColorForce) {}

CString CUDPConsoleColorAppender::GetAppenderParams() const {
    CString line;
    line.Format("%s, ClearScreen:%s, ", CUDPConsoleAppender::GetAppenderParams().GetString(),
                BoolToText(m_bClearScreen).GetString());
    return line;
}

BOOL CUDPConsoleColorAppender::SetParam(const char* name, const char* value) {
    if (CUDPConsoleAppender::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    if (strcasecmp(name, "ClearScreen") == 0) {
        m_bClearScreen = TextToBool(value);
        return TRUE;
    }
    return FALSE;
}

CString CUDPConsoleColorAppender::GetParam(const char* name) const {
    CString value = CUDPConsoleAppender::GetParam(name);
    if (!value.IsEmpty() || !name) return value;
    if (strcasecmp(name, "ClearScreen") == 0) return BoolToText(m_bClearScreen);
    return CString();
}

// Levels outside the switch get the reset sequence, so their text shows without a color.
const char* CUDPConsoleColorAppender::GetLevelColor(int level) {
    switch (level) {
    case LOGLEVEL_TRACE: return kColorTrace;
    case LOGLEVEL_DEBUG: return kColorDebug;
    case LOGLEVEL_INFO: return kColorInfo;
    case LOGLEVEL_WARN: return kColorWarn;
    case LOGLEVEL_ERROR: return kColorError;
    case LOGLEVEL_FATAL: return kColorFatal;
    case LOGLEVEL_FORCE: return kColorForce;
    default: return kColorReset;
    }
}

BOOL CUDPConsoleColorAppender::AppendLocked(const CLoggingEvent& event) {
    CString text;
    // A record that cannot be formatted sends nothing and returns FALSE.
    if (!Format(event, text)) return FALSE;
    // Color, text and reset go through a single Write, so they reach each host together in one
    // datagram unless the converted text is longer than kMaxDatagram.
    Write(GetLevelColor(event.m_nLevel) + text + kColorReset, &event);
    return TRUE;
}

BOOL CUDPConsoleColorAppender::OnOpen(CString&) {
    if (m_bClearScreen) Write(kClearScreen, nullptr);
    return TRUE;
}
