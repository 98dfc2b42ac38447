// The Windows event log, carried to the local syslog daemon: each report is one datagram in the
// traditional syslog format on the local socket (/dev/log, or $LUMIDEX_SYSLOG_SOCKET when set).
// Registering a source fails when no socket answers there.
#pragma once

#include "platform/wintypes.h"

using PSID = void*;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Only the local computer is served: a server name other than NULL, "" or "." fails with
// ERROR_NOT_SUPPORTED. Returns NULL with the last error set when the socket is not there.
HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
// The strings are joined with single blanks into the message; category, event id, user and raw
// data have no place in a syslog line and are not sent.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE eventLog);
