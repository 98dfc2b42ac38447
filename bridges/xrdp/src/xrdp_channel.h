// Channels of the session, through xrdp's channel library. xrdp's channel server starts with the
// session a moment after its first programs, and accepts only channels that the client offered and
// xrdp.ini lets through; these calls wait for the first and tell the two failures apart.
#pragma once

#include "platform/wintypes.h"

namespace xrdpbridge {

HANDLE OpenChannel(DWORD sessionId, const char* name, DWORD flags);
BOOL ReadChannel(HANDLE channel, ULONG timeoutMs, char* buffer, ULONG size, ULONG* bytesRead);
BOOL WriteChannel(HANDLE channel, const char* data, ULONG size, ULONG* bytesWritten);
BOOL CloseChannel(HANDLE channel);
BOOL QueryChannel(HANDLE channel, int infoClass, PVOID* buffer, DWORD* bytes);
BOOL IsChannel(HANDLE channel);

// How long an open waits for a channel server that is not listening yet, and how young a
// listening server may be for a refusal to count as "not ready yet" (milliseconds).
void SetOpenWaits(DWORD serverStartMs, DWORD youngServerMs);

}  // namespace xrdpbridge
