#include "xrdp_channel.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge.h"
#include "vchannel/vcentrypoints.h"
#include "xrdp_session.h"
#include "xrdpapi.h"

namespace xrdpbridge {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kDefaultServerStartMs = 2000;
constexpr DWORD kDefaultYoungServerMs = 1500;
constexpr auto kOpenRetryStep = milliseconds(100);
// xrdp's read cannot wait forever and overflows its wait on large values: long waits go in slices.
constexpr ULONG kReadSliceMs = 500;
// A write that makes no progress for this long is given up: the channel server stopped reading.
constexpr auto kWriteStall = milliseconds(5000);

std::atomic<DWORD> g_serverStartMs{kDefaultServerStartMs};
std::atomic<DWORD> g_youngServerMs{kDefaultYoungServerMs};

// A channel lives until it is closed and no call is still inside it: a close on one thread while
// another reads or writes only marks it, and xrdp's channel is closed when the last call leaves.
struct Channel {
    const XrdpApi* api = nullptr;
    void* inner = nullptr;
    int fd = -1;
    std::atomic<bool> closed{false};

    ~Channel() {
        if (inner) api->Close(inner);
    }
};

using ChannelRef = std::shared_ptr<Channel>;

std::mutex g_lock;

// Never destroyed: a channel still open when the process ends is left to the process's end
// rather than closed while xrdp's library may be gone.
std::map<Channel*, ChannelRef>& Channels() {
    static auto* channels = new std::map<Channel*, ChannelRef>;
    return *channels;
}

// The channel of a handle, held for the caller's call; null for a handle that is not (or no
// longer) open.
ChannelRef Live(HANDLE handle) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Channels().find(static_cast<Channel*>(handle));
    return it == Channels().end() ? nullptr : it->second;
}

int SocketOf(const XrdpApi& api, void* inner) {
    void* buffer = nullptr;
    unsigned bytes = 0;
    if (!api.Query(inner, kXrdpVirtualFileHandle, &buffer, &bytes) || !buffer) return -1;
    int fd = -1;
    if (bytes >= sizeof(int)) fd = *static_cast<int*>(buffer);
    api.FreeMemory(buffer);
    return fd;
}

HANDLE Wrap(const XrdpApi& api, void* inner) {
    ChannelRef ch;
    try {
        ch = std::make_shared<Channel>();
        ch->api = &api;
        ch->inner = inner;
        ch->fd = SocketOf(api, inner);
        std::lock_guard<std::mutex> guard(g_lock);
        Channels().emplace(ch.get(), ch);
    } catch (const std::bad_alloc&) {
        if (!ch) api.Close(inner);
        SetError(kErrNotEnoughMemory);
        return nullptr;
    }
    return ch.get();
}

// Why an open failed, once the channel server had its chance: not listening at all, or
// listening and refusing the name (the client did not offer the channel, or xrdp.ini does not
// list it under [Channels]). A refusal from a server that has just started may only mean that
// it has not heard of the client's channels yet.
enum class OpenFailure { Retry, NoServer, Refused };

OpenFailure Classify(int display, Clock::time_point deadline) {
    long long age = ChannelServerAgeMs(display);
    bool late = Clock::now() >= deadline;
    if (age < 0) return late ? OpenFailure::NoServer : OpenFailure::Retry;
    if (age < static_cast<long long>(g_youngServerMs.load()) && !late) return OpenFailure::Retry;
    return OpenFailure::Refused;
}

}  // namespace

void SetOpenWaits(DWORD serverStartMs, DWORD youngServerMs) {
    g_serverStartMs = serverStartMs;
    g_youngServerMs = youngServerMs;
}

BOOL IsChannel(HANDLE channel) { return Live(channel) != nullptr; }

HANDLE OpenChannel(DWORD sessionId, const char* name, DWORD flags) {
    if (!name || !*name || !IsThisSession(sessionId)) return SetError(kErrInvalidParameter), nullptr;
    const XrdpApi* api = LoadXrdpApi();
    if (!api) return SetError(kErrModNotFound), nullptr;
    int display = DisplayNumber();
    if (display < 0) return SetError(kErrBadNetPath), nullptr;
    const auto deadline = Clock::now() + milliseconds(g_serverStartMs.load());
    for (bool first = true;; first = false) {
        // xrdp's open prints a line of its own each time it finds no server: while the socket is
        // not there it is asked only at the start and at the end of the wait.
        bool ask = first || ChannelServerAgeMs(display) >= 0 || Clock::now() >= deadline;
        if (ask) {
            if (void* inner = api->OpenEx(kXrdpCurrentSession, name, flags)) return Wrap(*api, inner);
        }
        switch (Classify(display, deadline)) {
        case OpenFailure::NoServer: return SetError(kErrPipeNotConnected), nullptr;
        case OpenFailure::Refused: return SetError(kErrBadNetName), nullptr;
        case OpenFailure::Retry: break;
        }
        std::this_thread::sleep_for(kOpenRetryStep);
    }
}

BOOL ReadChannel(HANDLE handle, ULONG timeoutMs, char* buffer, ULONG size, ULONG* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    ChannelRef ch = Live(handle);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    if (!buffer || !bytesRead || size == 0) return SetError(kErrInvalidParameter), FALSE;
    const XrdpApi* api = LoadXrdpApi();
    const bool infinite = timeoutMs == INFINITE;
    const auto deadline = Clock::now() + milliseconds(infinite ? 0 : timeoutMs);
    for (;;) {
        ULONG slice = kReadSliceMs;
        if (!infinite) {
            auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            slice = static_cast<ULONG>(std::clamp<long long>(left, 0, kReadSliceMs));
        }
        if (ch->closed) return SetError(kErrInvalidHandle), FALSE;
        unsigned got = 0;
        // xrdp reports a closed channel (session ending, client gone) as a failed read.
        if (!api->Read(ch->inner, slice, buffer, size, &got)) return SetError(kErrBrokenPipe), FALSE;
        if (got > 0) {
            *bytesRead = std::min<ULONG>(got, size);
            return TRUE;
        }
        if (!infinite && Clock::now() >= deadline) return SetError(kErrWaitTimeout), FALSE;
    }
}

BOOL WriteChannel(HANDLE handle, const char* data, ULONG size, ULONG* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    ChannelRef ch = Live(handle);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    if ((!data && size) || !bytesWritten) return SetError(kErrInvalidParameter), FALSE;
    const XrdpApi* api = LoadXrdpApi();
    ULONG done = 0;
    auto lastProgress = Clock::now();
    while (done < size && !ch->closed) {
        unsigned n = 0;
        if (!api->Write(ch->inner, data + done, size - done, &n)) break;
        n = std::min<unsigned>(n, size - done);
        done += n;
        *bytesWritten = done;
        if (n > 0) {
            lastProgress = Clock::now();
            continue;
        }
        // xrdp takes nothing while the socket is full: wait for room, but not for ever.
        if (Clock::now() - lastProgress >= kWriteStall) break;
        pollfd p{ch->fd, POLLOUT, 0};
        if (ch->fd < 0 || ::poll(&p, 1, 50) < 0) std::this_thread::sleep_for(milliseconds(10));
    }
    if (done == size) return TRUE;
    if (ch->closed) return SetError(kErrInvalidHandle), FALSE;
    return SetError(kErrBrokenPipe), FALSE;
}

BOOL CloseChannel(HANDLE handle) {
    ChannelRef ch;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = Channels().find(static_cast<Channel*>(handle));
        if (it == Channels().end()) return SetError(kErrInvalidHandle), FALSE;
        ch = std::move(it->second);
        Channels().erase(it);
    }
    // A read or write still inside ends at its next look; the last one out closes xrdp's channel.
    ch->closed = true;
    return TRUE;
}

BOOL QueryChannel(HANDLE handle, int infoClass, PVOID* buffer, DWORD* bytes) {
    ChannelRef ch = Live(handle);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    if (!buffer || !bytes) return SetError(kErrInvalidParameter), FALSE;
    // Only the socket under the channel has a meaning here; xrdp answers other classes with
    // success and nothing in the buffer.
    if (infoClass != kXrdpVirtualFileHandle || ch->fd < 0) return SetError(kErrNotSupported), FALSE;
    auto* fd = static_cast<intptr_t*>(std::malloc(sizeof(intptr_t)));
    if (!fd) return SetError(kErrNotEnoughMemory), FALSE;
    *fd = ch->fd;
    *buffer = fd;
    *bytes = sizeof(intptr_t);
    return TRUE;
}

}  // namespace xrdpbridge
