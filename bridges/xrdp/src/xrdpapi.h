// xrdp's channel library (libxrdpapi), loaded by its full path. xrdp ships no header for it: these
// are the shapes of the calls made here, as its 0.9 series exports them. Open, Read and Write
// return 1 for success; a read that times out succeeds with 0 bytes; INFINITE is not understood as
// a time-out, so callers wait in slices.
#pragma once

namespace xrdpbridge {

// The one session id xrdp's open accepts.
constexpr unsigned kXrdpCurrentSession = 0xFFFFFFFFu;
// The channel class of WTSVirtualChannelQuery that xrdp answers: the socket under the channel.
constexpr int kXrdpVirtualFileHandle = 1;

struct XrdpApi {
    void* (*OpenEx)(unsigned sessionId, const char* name, unsigned flags);
    int (*Read)(void* channel, unsigned timeoutMs, char* buffer, unsigned size, unsigned* bytesRead);
    int (*Write)(void* channel, const char* data, unsigned size, unsigned* bytesWritten);
    int (*Close)(void* channel);
    int (*Query)(void* channel, int infoClass, void** buffer, unsigned* bytes);
    void (*FreeMemory)(void* memory);
};

// The library at $LUMIDEX_XRDPAPI_LIBRARY when that is a full path, else at the path set at build
// time; never searched for by name. Null when it cannot be loaded or lacks a call; a later call
// tries again, so installing xrdp while the program runs is enough.
const XrdpApi* LoadXrdpApi();

}  // namespace xrdpbridge
