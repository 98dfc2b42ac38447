// Stands in for xrdp's channel library: opens are refused a set number of times, reads hand out
// the bytes a test queued (a read with nothing queued succeeds with 0 bytes, as xrdp's does after
// its wait), writes take at most a set number of bytes per call, and every call is recorded. Reads
// with nothing queued can be held, so that a test can close the channel under a waiting read.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Channel {
    int fds[2] = {-1, -1};
    std::string name;
    int reading = 0;  // reads inside the channel (under the state's lock)
};

struct State {
    std::mutex lock;
    int refuseOpens = 0;
    std::deque<std::string> reads;  // an empty entry: that read fails
    int emptyReadsFirst = 0;
    unsigned writeMax = 0xFFFFFFFFu;
    int zeroWritesFirst = 0;
    bool failWrites = false;
    std::string written;
    std::vector<unsigned> readWaits;
    int opens = 0;
    int closes = 0;
    bool holdReads = false;
    int readsHeld = 0;
    int closedUnderRead = 0;
    std::condition_variable released;
};

State& S() {
    static State s;
    return s;
}

}  // namespace

FAKE_EXPORT void FakeXrdpReset() {
    std::lock_guard<std::mutex> g(S().lock);
    S().refuseOpens = 0;
    S().reads.clear();
    S().emptyReadsFirst = 0;
    S().writeMax = 0xFFFFFFFFu;
    S().zeroWritesFirst = 0;
    S().failWrites = false;
    S().written.clear();
    S().readWaits.clear();
    S().opens = S().closes = 0;
    S().holdReads = false;
    S().readsHeld = 0;
    S().closedUnderRead = 0;
}
// While set, a read with nothing queued waits until it is cleared.
FAKE_EXPORT void FakeXrdpHoldReads(int hold) {
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().holdReads = hold != 0;
    }
    S().released.notify_all();
}
FAKE_EXPORT int FakeXrdpReadsHeld() { std::lock_guard<std::mutex> g(S().lock); return S().readsHeld; }
// Closes that came while a read was inside the channel.
FAKE_EXPORT int FakeXrdpClosedUnderRead() { std::lock_guard<std::mutex> g(S().lock); return S().closedUnderRead; }
FAKE_EXPORT void FakeXrdpRefuseOpens(int n) {
    std::lock_guard<std::mutex> g(S().lock);
    S().refuseOpens = n;
}
FAKE_EXPORT void FakeXrdpQueueRead(const char* data, unsigned size) {
    std::lock_guard<std::mutex> g(S().lock);
    S().reads.emplace_back(data, size);
}
FAKE_EXPORT void FakeXrdpEmptyReadsFirst(int n) {
    std::lock_guard<std::mutex> g(S().lock);
    S().emptyReadsFirst = n;
}
FAKE_EXPORT void FakeXrdpWrites(unsigned maxPerCall, int zeroFirst, int fail) {
    std::lock_guard<std::mutex> g(S().lock);
    S().writeMax = maxPerCall;
    S().zeroWritesFirst = zeroFirst;
    S().failWrites = fail != 0;
}
FAKE_EXPORT int FakeXrdpOpens() { std::lock_guard<std::mutex> g(S().lock); return S().opens; }
FAKE_EXPORT int FakeXrdpCloses() { std::lock_guard<std::mutex> g(S().lock); return S().closes; }
FAKE_EXPORT unsigned FakeXrdpWritten(char* out, unsigned size) {
    std::lock_guard<std::mutex> g(S().lock);
    unsigned n = std::min<unsigned>(size, static_cast<unsigned>(S().written.size()));
    std::memcpy(out, S().written.data(), n);
    return static_cast<unsigned>(S().written.size());
}
FAKE_EXPORT unsigned FakeXrdpLongestReadWait() {
    std::lock_guard<std::mutex> g(S().lock);
    unsigned longest = 0;
    for (unsigned w : S().readWaits) longest = std::max(longest, w);
    return longest;
}
FAKE_EXPORT int FakeXrdpReadCalls() { std::lock_guard<std::mutex> g(S().lock); return static_cast<int>(S().readWaits.size()); }

FAKE_EXPORT void* WTSVirtualChannelOpenEx(unsigned, const char* name, unsigned) {
    std::lock_guard<std::mutex> g(S().lock);
    ++S().opens;
    if (S().refuseOpens > 0) {
        --S().refuseOpens;
        return nullptr;
    }
    auto* ch = new Channel();
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, ch->fds);
    ch->name = name;
    return ch;
}

FAKE_EXPORT int WTSVirtualChannelRead(void* channel, unsigned timeout, char* buffer, unsigned size, unsigned* got) {
    auto* ch = static_cast<Channel*>(channel);
    std::unique_lock<std::mutex> g(S().lock);
    S().readWaits.push_back(timeout);
    *got = 0;
    if (S().holdReads && S().reads.empty()) {
        ++ch->reading;
        ++S().readsHeld;
        S().released.wait(g, [] { return !S().holdReads; });
        --S().readsHeld;
        --ch->reading;
        return 1;
    }
    if (S().emptyReadsFirst > 0 || S().reads.empty()) {
        if (S().emptyReadsFirst > 0) --S().emptyReadsFirst;
        g.unlock();
        ::usleep(std::min(timeout, 20u) * 1000);
        return 1;
    }
    std::string next = S().reads.front();
    S().reads.pop_front();
    if (next.empty()) return 0;
    unsigned n = std::min<unsigned>(size, static_cast<unsigned>(next.size()));
    std::memcpy(buffer, next.data(), n);
    if (n < next.size()) S().reads.push_front(next.substr(n));
    *got = n;
    return 1;
}

FAKE_EXPORT int WTSVirtualChannelWrite(void*, const char* data, unsigned size, unsigned* written) {
    std::lock_guard<std::mutex> g(S().lock);
    *written = 0;
    if (S().failWrites) return 0;
    if (S().zeroWritesFirst > 0) {
        --S().zeroWritesFirst;
        return 1;
    }
    unsigned n = std::min(size, S().writeMax);
    S().written.append(data, n);
    *written = n;
    return 1;
}

FAKE_EXPORT int WTSVirtualChannelClose(void* channel) {
    auto* ch = static_cast<Channel*>(channel);
    {
        std::lock_guard<std::mutex> g(S().lock);
        if (ch->reading) ++S().closedUnderRead;
    }
    ::close(ch->fds[0]);
    ::close(ch->fds[1]);
    delete ch;
    std::lock_guard<std::mutex> g(S().lock);
    ++S().closes;
    return 1;
}

FAKE_EXPORT int WTSVirtualChannelQuery(void* channel, int infoClass, void** buffer, unsigned* bytes) {
    if (infoClass != 1) return 1;  // as xrdp: success, nothing filled in
    auto* fd = static_cast<int*>(std::malloc(sizeof(int)));
    *fd = static_cast<Channel*>(channel)->fds[0];
    *buffer = fd;
    *bytes = sizeof(int);
    return 1;
}

FAKE_EXPORT void WTSFreeMemory(void* memory) { std::free(memory); }
