// A channel library that connects every channel to a local endpoint instead of a remote client:
// AF_UNIX stream socket at $LUMIDEX_VC_SOCKET, 4-byte little-endian length frames, the first frame
// of a connection holding the channel's name. Session queries answer from the environment or from
// what a test set through the Loopback* control functions.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/dynlib.h"
#include "platform/wintypes.h"
#include "vchannel/vcentrypoints.h"

// C linkage and default visibility keep each export findable by its plain name when the library is
// loaded dynamically.
#define LB_EXPORT extern "C" __attribute__((visibility("default")))
// The two-level paste lets LB_PREFIX expand before it is glued to the name.
#define LB_CAT2(a, b) a##b
#define LB_CAT(a, b) LB_CAT2(a, b)
// The two-level stringize likewise turns the prefix's value, not the token LB_PREFIX, into text.
#define LB_STR2(a) #a
#define LB_STR(a) LB_STR2(a)

#if defined(LOOPBACK_WTSAPI32)
// Exactly one flavour is built per library: with this one, EP(VirtualChannelOpen) becomes
// WTSVirtualChannelOpen.
#define LB_PREFIX WTS
#elif defined(LOOPBACK_WFAPI64)
#define LB_PREFIX WF
#elif defined(LOOPBACK_VDP_RDPVCBRIDGE)
#define LB_PREFIX VDP_
#else
#error "build the loopback library with one flavour"
#endif
// Names an export with the flavour's prefix.
#define EP(name) LB_CAT(LB_PREFIX, name)
// Gives the same name as a string literal, such as "WTS" "VirtualChannelOpen", used as the key for
// call counts and injected errors.
#define EPNAME(name) LB_STR(LB_PREFIX) #name

namespace {

// Win32 codes this library reports.
constexpr DWORD kErrFileNotFound = 2;
// Win32 error codes handed to SetError.
constexpr DWORD kErrInvalidHandle = 6;
constexpr DWORD kErrNotEnoughMemory = 8;
constexpr DWORD kErrInvalidParameter = 87;
constexpr DWORD kErrBrokenPipe = 109;
constexpr DWORD kErrWaitTimeout = 258;
constexpr DWORD kErrInvalidData = 13;
// A frame length above 16 MiB marks the channel broken instead of growing its buffer to match.
constexpr uint32_t kMaxFrame = 16u << 20;
// Default grace period for a frame's remaining bytes once its first bytes have arrived.
constexpr DWORD kDefaultFrameGraceMs = 1000;

// Per-thread fallback store for the last error while no host has supplied a setter.
thread_local DWORD t_ownLastError = 0;
// Supplied by LumidexModuleAttach. While it is null, SetError writes to the thread-local fallback.
void (*g_setLastError)(DWORD) = nullptr;

// Every failing entry point reports through here, so the host's last-error mechanism sees the code
// when it is attached.
void SetError(DWORD code) {
    if (g_setLastError) g_setLastError(code);
    else t_ownLastError = code;
}

// A test's override for one info class. `fail` takes precedence over `set` in AnswerOf, and
// LoopbackSetAnswer clears `fail`.
struct Answer {
    bool set = false;
    bool fail = false;
    DWORD error = 0;
    std::string bytes;
};

// One open channel handle. Its buffer fields are used without the global lock, so each handle is
// used from one thread at a time.
struct Channel {
    int fd = -1;
    // Bytes received and not yet handed out: [head, tail) of `in`. While a frame is being handed
    // out, its remaining `frameLeft` bytes start at head.
    std::vector<char> in;
    // Consumed bytes before head are reclaimed lazily by ReceiveSome, not on every read.
    size_t head = 0;
    size_t tail = 0;
    // Non-zero while a frame is partly handed out. ReadChannel fetches a new frame only once this
    // reaches 0.
    size_t frameLeft = 0;
    // The receive time-out the socket holds now (milliseconds; -1 for none set yet), so that it
    // is set again only when a read needs another one.
    long long receiveTimeout = -1;
    // A frame cut off in the middle leaves the stream without a known frame boundary.
    bool broken = false;
};

// All test-controlled and shared state, every field guarded by `lock`.
struct State {
    std::mutex lock;
    std::map<int, Answer> answers;
    std::set<std::string> hidden;
    // Per entry point, a FIFO of error codes, each consumed by one call. The transparent
    // comparator allows lookups without building a string.
    std::map<std::string, std::deque<DWORD>, std::less<>> injected;
    std::map<std::string, int, std::less<>> calls;
    // Every handle currently open. Live checks membership before any handle is used, so a closed
    // handle is refused without being dereferenced.
    std::set<Channel*> channels;
    // The next shortWrites writes send at most shortWriteMax bytes each.
    DWORD shortWriteMax = 0;
    int shortWrites = 0;
    // 0 means no cap. Otherwise each read returns at most this many bytes.
    DWORD readChunk = 0;
    // Once a frame has begun, the rest of it is on its way: it gets at least this long to arrive,
    // whatever remains of the read's own time-out.
    DWORD frameGraceMs = kDefaultFrameGraceMs;
};

// A function-local static, so the state exists whenever any export or control function first runs.
State& S() {
    static State state;
    return state;
}

// Counts the call; returns the injected error for it, or 0.
DWORD Enter(const char* entry) {
    std::lock_guard<std::mutex> guard(S().lock);
    // Found by view: every channel read and write passes here, and a key built for each lookup
    // would cost an allocation per call.
    auto count = S().calls.find(std::string_view(entry));
    // The key is built only on an entry point's first call, and each call after that is a plain
    // lookup.
    if (count == S().calls.end()) count = S().calls.emplace(entry, 0).first;
    ++count->second;
    auto it = S().injected.find(std::string_view(entry));
    if (it == S().injected.end() || it->second.empty()) return 0;
    // Errors fire in the order queued: after LoopbackFailNext("X", 5, 2), the next two calls of X
    // fail with 5 and the third returns 0.
    DWORD code = it->second.front();
    it->second.pop_front();
    return code;
}

// Only a whole decimal string counts. Unset, empty or "12x" gives the fallback.
DWORD EnvNumber(const char* name, DWORD fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return (end && *end == '\0') ? static_cast<DWORD>(n) : fallback;
}

// Little-endian, as the info structures are read: 1080 becomes 38 04 00 00.
std::string U32(DWORD v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string U16(WORD v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>(v >> 8);
    return s;
}

// The NUL is part of the answer, so the reported byte count includes it: "LOOPBACK" gives 9 bytes.
std::string Text(const char* t) { return std::string(t) + '\0'; }

// Default answer bytes per info class. An unknown class gives an empty string, which AnswerOf
// turns into an invalid-parameter error.
std::string DefaultAnswer(int infoClass) {
    switch (infoClass) {
    case VCOEMId: return U16(0);
    case VCSessionId: return U32(EnvNumber("LUMIDEX_VC_SESSION", 1));
    case VCUserName: {
        const char* user = std::getenv("USER");
        return Text(user && *user ? user : "user");
    }
    case VCWinStationName: return Text("Loopback#0");
    case VCDomainName: return Text("LOOPBACK");
    case VCConnectState: return U32(0);
    case VCClientBuildNumber: return U32(1);
    case VCClientName: return Text("loopback-client");
    case VCClientDirectory: return Text("/loopback");
    case VCClientProductId: return U16(1);
    case VCClientHardwareId: return U32(0);
    case VCClientAddress: {
        // A zero-filled record the size of VC_CLIENT_ADDRESS: the family in its first four bytes
        // and the address bytes 127, 0, 0, 1 from offset 6.
        std::string rec(sizeof(VC_CLIENT_ADDRESS), '\0');
        rec.replace(0, 4, U32(VC_AF_INET));
        rec[6] = 127, rec[7] = 0, rec[8] = 0, rec[9] = 1;
        return rec;
    }
    // Three 32-bit values in order: 1920, 1080, 8.
    case VCClientDisplay: return U32(1920) + U32(1080) + U32(8);
    case VCClientProtocolType: return U16(static_cast<WORD>(EnvNumber("LUMIDEX_VC_PROTOCOL", 2)));
    case VCClientDrives: return U32(0) + U32(2) + "C\0\0\0" + U32(2) + "D\0\0\0" + U32(0);
    default: return std::string();
    }
}

// Answer bytes of one class; false with the error when the class fails.
bool AnswerOf(int infoClass, std::string& bytes, DWORD& error) {
    // The order decides the answer: a failure set for the class, then the test's bytes, then the
    // default.
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().answers.find(infoClass);
    if (it != S().answers.end() && it->second.fail) {
        error = it->second.error;
        return false;
    }
    if (it != S().answers.end() && it->second.set) {
        bytes = it->second.bytes;
        return true;
    }
    bytes = DefaultAnswer(infoClass);
    // The client-info class has no default bytes on purpose. An empty answer tells QueryInfo to
    // build that block.
    if (bytes.empty() && infoClass != VCClientInfo) {
        error = kErrInvalidParameter;
        return false;
    }
    return true;
}

// Class 23 holds pointers to its own texts, so it is built at query time unless a test set it.
char* BuildClientInfo(DWORD* bytes) {
    std::string name, dir, build, product, hardware;
    DWORD err = 0;
    // The block is built from the other classes' answers, so a test's override or failure of any
    // of them shows up here too. The first failing error is reported.
    if (!AnswerOf(VCClientName, name, err) || !AnswerOf(VCClientDirectory, dir, err) ||
        !AnswerOf(VCClientBuildNumber, build, err) || !AnswerOf(VCClientProductId, product, err) ||
        !AnswerOf(VCClientHardwareId, hardware, err)) {
        SetError(err);
        return nullptr;
    }
    // Cuts the text at its first NUL, dropping the terminator that text answers carry, so the
    // terminator is not counted twice below.
    name = name.c_str();
    dir = dir.c_str();
    // Pads or truncates to exactly four bytes: the 2-byte default product id 01 00 becomes 01 00
    // 00 00.
    build.resize(4), product.resize(4), hardware.resize(4);
    // One allocation holds the struct and both texts, so a single FreeMemory releases everything.
    // The defaults need sizeof(VC_CLIENT_INFO) + 16 + 10 bytes.
    size_t total = sizeof(VC_CLIENT_INFO) + name.size() + 1 + dir.size() + 1;
    char* block = static_cast<char*>(std::calloc(1, total));
    if (!block) return nullptr;
    auto* info = reinterpret_cast<VC_CLIENT_INFO*>(block);
    char* texts = block + sizeof(VC_CLIENT_INFO);
    std::memcpy(texts, name.c_str(), name.size() + 1);
    std::memcpy(texts + name.size() + 1, dir.c_str(), dir.size() + 1);
    // The pointers point into the same block, so the caller must not copy the struct without its
    // texts.
    info->ClientName = texts;
    info->ClientDirectory = texts + name.size() + 1;
    std::memcpy(&info->BuildNumber, build.data(), 4);
    std::memcpy(&info->ProductId, product.data(), 4);
    std::memcpy(&info->HardwareId, hardware.data(), 4);
    *bytes = static_cast<DWORD>(total);
    return block;
}

BOOL QueryInfo(const char* entry, int infoClass, LPSTR* buffer, DWORD* bytes) {
    // Injected errors come before argument checks, so a test can make a call fail even when its
    // arguments are valid.
    if (DWORD e = Enter(entry)) return SetError(e), FALSE;
    if (!buffer || !bytes) return SetError(kErrInvalidParameter), FALSE;
    *buffer = nullptr;
    *bytes = 0;
    std::string answer;
    DWORD error = 0;
    if (!AnswerOf(infoClass, answer, error)) return SetError(error), FALSE;
    if (infoClass == VCClientInfo && answer.empty()) {
        *buffer = BuildClientInfo(bytes);
        return *buffer != nullptr;
    }
    // A zero-byte answer set by a test still yields a non-null buffer for FreeMemory, with a count
    // of 0.
    char* copy = static_cast<char*>(std::malloc(answer.size() ? answer.size() : 1));
    if (!copy) return SetError(kErrNotEnoughMemory), FALSE;
    std::memcpy(copy, answer.data(), answer.size());
    *buffer = copy;
    *bytes = static_cast<DWORD>(answer.size());
    return TRUE;
}

// A frame goes out in one call, its length and its bytes together; only a socket that takes
// part of it needs a second.
bool SendFrame(int fd, const char* data, size_t size) {
    // Only the low 32 bits of the length are encoded, little-endian like the endpoint expects.
    char header[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                      static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
    // Header and payload are sent in one gather call, so the endpoint usually receives a whole
    // frame at once.
    iovec parts[2] = {{header, 4}, {const_cast<char*>(data), size}};
    msghdr message{};
    message.msg_iov = parts;
    // An empty frame is its 4-byte header alone.
    message.msg_iovlen = size ? 2 : 1;
    while (message.msg_iovlen > 0) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_t sent = static_cast<size_t>(n);
        // Skips the parts that were fully sent. For a 10-byte frame, a send of 6 bytes covers the
        // 4-byte header and 2 payload bytes.
        while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
            sent -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        // The partly sent part is advanced in place: the payload then resumes at offset 2 with 8
        // bytes left.
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
            message.msg_iov->iov_len -= sent;
        }
    }
    return true;
}

Channel* Live(HANDLE handle) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto* ch = static_cast<Channel*>(handle);
    return S().channels.count(ch) ? ch : nullptr;
}

// Every failure to reach the endpoint is reported as file-not-found, including a missing name or
// an unset socket path.
HANDLE OpenChannel(const char* entry, const char* name) {
    if (DWORD e = Enter(entry)) return SetError(e), nullptr;
    const char* path = std::getenv("LUMIDEX_VC_SOCKET");
    if (!name || !path || !*path) return SetError(kErrFileNotFound), nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit sun_path together with its NUL.
    if (std::strlen(path) >= sizeof(addr.sun_path)) return SetError(kErrFileNotFound), nullptr;
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SetError(kErrNotEnoughMemory), nullptr;
    // The channel's name is sent as the first frame, as the endpoint expects at the start of each
    // connection.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        !SendFrame(fd, name, std::strlen(name))) {
        ::close(fd);
        return SetError(kErrFileNotFound), nullptr;
    }
    // The handle becomes visible to Live only once the name has been sent.
    auto* ch = new Channel();
    ch->fd = fd;
    std::lock_guard<std::mutex> guard(S().lock);
    S().channels.insert(ch);
    return ch;
}

enum class Recv { Done, TimedOut, Failed };

// Decodes a little-endian frame length: 2C 01 00 00 gives 300.
uint32_t FrameLength(const char* p) {
    return static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8) | (static_cast<uint8_t>(p[2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24);
}

// One blocking receive of whatever has arrived, waiting at most `waitMs` (-1: no limit, 0: only
// what is there). The socket's own receive time-out does the waiting, so a reply that is on its
// way costs a single call.
Recv ReceiveSome(Channel* ch, long long waitMs) {
    // An empty buffer restarts at offset 0, so the common case never needs a memmove.
    if (ch->head == ch->tail) ch->head = ch->tail = 0;
    size_t wanted = ch->tail + 65536;
    // With a frame header buffered, there is room for the whole frame: at head 0 and tail 10, a
    // header of 100000 asks for 100004 bytes, not 65546.
    if (ch->tail - ch->head >= 4) wanted = std::max(wanted, ch->head + 4 + FrameLength(ch->in.data() + ch->head));
    if (ch->in.size() < wanted) {
        // Unread bytes move to the front before the buffer grows, so consumed space is reused
        // first.
        if (ch->head > 0) {
            std::memmove(ch->in.data(), ch->in.data() + ch->head, ch->tail - ch->head);
            ch->tail -= ch->head;
            wanted -= ch->head;
            ch->head = 0;
        }
        if (ch->in.size() < wanted) ch->in.resize(wanted);
    }
    int flags = 0;
    if (waitMs == 0) {
        // A wait of 0 must not touch the socket's time-out, because 0 there means no limit.
        flags = MSG_DONTWAIT;
    } else {
        long long timeout = waitMs < 0 ? 0 : waitMs;  // 0 on the socket: no limit
        // setsockopt runs only when the wanted time-out differs from the one the socket already
        // holds.
        if (timeout != ch->receiveTimeout) {
            timeval tv{static_cast<time_t>(timeout / 1000), static_cast<suseconds_t>((timeout % 1000) * 1000)};
            if (::setsockopt(ch->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Recv::Failed;
            ch->receiveTimeout = timeout;
        }
    }
    ssize_t n = ::recv(ch->fd, ch->in.data() + ch->tail, ch->in.size() - ch->tail, flags);
    if (n > 0) {
        ch->tail += static_cast<size_t>(n);
        return Recv::Done;
    }
    // An interrupted receive counts as progress, so NextFrame loops and recomputes what is left of
    // its wait.
    if (n < 0 && errno == EINTR) return Recv::Done;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Recv::TimedOut;
    // A return of 0 means the endpoint closed the connection, which counts as a failure just like
    // an error.
    return Recv::Failed;
}

// A passed deadline gives 0, which ReceiveSome turns into a non-blocking look at what has already
// arrived.
long long MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::clamp<long long>(left.count(), 0, INT_MAX);
}

// Waits for the next non-empty frame, which then starts at ch->head; false with the error set
// otherwise.
bool NextFrame(Channel* ch, ULONG timeout) {
    // Once broken, the stream's frame boundaries are unknown, so every later read fails at once.
    if (ch->broken) return SetError(kErrBrokenPipe), false;
    const bool infinite = timeout == INFINITE;
    // With INFINITE the deadline is never used, because every wait is then -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout);
    bool begun = false;
    bool first = true;
    auto frameDeadline = deadline;
    for (;;) {
        size_t have = ch->tail - ch->head;
        if (have >= 4) {
            uint32_t size = FrameLength(ch->in.data() + ch->head);
            if (size > kMaxFrame) {
                ch->broken = true;
                return SetError(kErrInvalidData), false;
            }
            // Zero-length frames are skipped, so a read never completes with 0 bytes.
            if (size == 0) {
                ch->head += 4;
                continue;
            }
            // A frame is handed out only once all of it is buffered, so the following reads never
            // wait mid-frame.
            if (have - 4 >= size) {
                ch->head += 4;
                ch->frameLeft = size;
                return true;
            }
        }
        // Triggers only once: the grace is measured from when the first bytes of a frame were
        // seen. With a 50 ms time-out and a 1000 ms grace, the frame gets about a second.
        if (have > 0 && !begun) {
            // Once a frame has begun, the rest of it is on its way: it gets at least the grace
            // time to arrive, whatever remains of the read's own time-out.
            DWORD grace;
            {
                std::lock_guard<std::mutex> guard(S().lock);
                grace = S().frameGraceMs;
            }
            begun = true;
            frameDeadline = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(grace));
        }
        long long wait = -1;
        // The first wait is the whole time-out, which the socket usually holds already.
        if (!infinite) wait = begun ? MillisecondsLeft(frameDeadline) : first ? timeout : MillisecondsLeft(deadline);
        first = false;
        Recv got = ReceiveSome(ch, wait);
        if (got == Recv::Done) continue;
        // A time-out before any byte of a frame leaves the stream intact, so the caller may simply
        // read again.
        if (got == Recv::TimedOut && !begun) return SetError(kErrWaitTimeout), false;
        // A time-out or failure partway through a frame loses the boundary, so the channel is
        // marked broken.
        ch->broken = true;
        return SetError(got == Recv::TimedOut ? kErrWaitTimeout : kErrBrokenPipe), false;
    }
}

BOOL ReadChannel(const char* entry, HANDLE handle, ULONG timeout, char* buffer, ULONG size, ULONG* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (DWORD e = Enter(entry)) return SetError(e), FALSE;
    Channel* ch = Live(handle);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    if (!buffer || !bytesRead) return SetError(kErrInvalidParameter), FALSE;
    // A read never crosses a frame boundary: a 100-byte frame read with a 40-byte buffer returns
    // 40, 40 and then 20.
    if (ch->frameLeft == 0 && !NextFrame(ch, timeout)) return FALSE;
    size_t n = std::min<size_t>(size, ch->frameLeft);
    DWORD chunk;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        chunk = S().readChunk;
    }
    // The test cap applies on top of the caller's size, with the frame's remaining bytes kept for
    // the next read.
    if (chunk) n = std::min<size_t>(n, chunk);
    std::memcpy(buffer, ch->in.data() + ch->head, n);
    ch->head += n;
    ch->frameLeft -= n;
    *bytesRead = static_cast<ULONG>(n);
    return TRUE;
}

BOOL WriteChannel(const char* entry, HANDLE handle, const char* data, ULONG size, ULONG* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (DWORD e = Enter(entry)) return SetError(e), FALSE;
    Channel* ch = Live(handle);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    // A null data pointer is allowed only together with a zero size, which sends an empty frame.
    if ((!data && size) || !bytesWritten) return SetError(kErrInvalidParameter), FALSE;
    ULONG n = size;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // A short write sends only the first n bytes as a whole frame and reports n. With a
        // maximum of 3 and a size of 10, the caller gets 3 and must send the rest.
        if (S().shortWrites > 0) {
            --S().shortWrites;
            n = std::min(size, S().shortWriteMax);
        }
    }
    if (!SendFrame(ch->fd, data, n)) return SetError(kErrBrokenPipe), FALSE;
    *bytesWritten = n;
    return TRUE;
}

BOOL CloseChannel(const char* entry, HANDLE handle) {
    // The injected error is taken first but reported only after the close, so the handle is
    // released even when the call fails.
    DWORD e = Enter(entry);
    Channel* ch = Live(handle);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().channels.erase(ch);
    }
    ::close(ch->fd);
    delete ch;
    if (e) return SetError(e), FALSE;
    return TRUE;
}

// For entry points with nothing to do: counts the call and applies any injected error.
BOOL Simple(const char* entry) {
    if (DWORD e = Enter(entry)) return SetError(e), FALSE;
    return TRUE;
}

}  // namespace

// ---- the layer's module hooks ----

LB_EXPORT void LumidexModuleAttach(const LumidexModuleHost* host) {
    // A host older than version 1 leaves the thread-local fallback in use.
    if (host && host->version >= 1) g_setLastError = host->setLastError;
}

LB_EXPORT int LumidexModuleHasProc(const char* name) {
    std::lock_guard<std::mutex> guard(S().lock);
    // Returns 0 for names a test hid and for a null name.
    return name && S().hidden.count(name) == 0;
}

// ---- control functions for tests ----

LB_EXPORT void LoopbackReset() {
    // Open channels stay open and stay counted. Only the test controls return to their defaults.
    std::lock_guard<std::mutex> guard(S().lock);
    S().answers.clear();
    S().hidden.clear();
    S().injected.clear();
    S().calls.clear();
    S().shortWriteMax = 0;
    S().shortWrites = 0;
    S().readChunk = 0;
    S().frameGraceMs = kDefaultFrameGraceMs;
}

LB_EXPORT void LoopbackSetAnswer(int infoClass, const void* data, DWORD bytes) {
    std::lock_guard<std::mutex> guard(S().lock);
    Answer& a = S().answers[infoClass];
    a.set = true;
    // Clears an earlier LoopbackFailClass, so the given bytes are served again.
    a.fail = false;
    a.bytes.assign(static_cast<const char*>(data), bytes);
}

LB_EXPORT void LoopbackSetTextAnswer(int infoClass, const char* text) {
    // The count includes the NUL, matching the defaults built by Text.
    LoopbackSetAnswer(infoClass, text, static_cast<DWORD>(std::strlen(text) + 1));
}

LB_EXPORT void LoopbackFailClass(int infoClass, DWORD error) {
    std::lock_guard<std::mutex> guard(S().lock);
    Answer& a = S().answers[infoClass];
    // Leaves any bytes already set in place. The failure takes precedence until a later
    // LoopbackSetAnswer clears it.
    a.fail = true;
    a.error = error;
}

LB_EXPORT void LoopbackHideEntryPoint(const char* name) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().hidden.insert(name);
}

LB_EXPORT void LoopbackFailNext(const char* entry, DWORD error, int times) {
    std::lock_guard<std::mutex> guard(S().lock);
    // Appended after any codes still queued for the entry point. A count of 0 or below adds
    // nothing.
    for (int i = 0; i < times; ++i) S().injected[entry].push_back(error);
}

LB_EXPORT void LoopbackShortWrite(DWORD maxBytes, int times) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().shortWriteMax = maxBytes;
    S().shortWrites = times;
}

LB_EXPORT void LoopbackSetReadChunk(DWORD maxBytes) {
    std::lock_guard<std::mutex> guard(S().lock);
    // 0 removes the cap.
    S().readChunk = maxBytes;
}

LB_EXPORT void LoopbackSetFrameGrace(DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().frameGraceMs = milliseconds;
}

LB_EXPORT int LoopbackCallCount(const char* entry) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().calls.find(entry);
    // Counts include calls that failed through injected errors.
    return it == S().calls.end() ? 0 : it->second;
}

LB_EXPORT int LoopbackOpenChannels() {
    std::lock_guard<std::mutex> guard(S().lock);
    return static_cast<int>(S().channels.size());
}

// ---- entry points common to all three interfaces ----

LB_EXPORT void EP(FreeMemory)(PVOID memory) {
    // Releases buffers from the query calls, all of which allocate with malloc or calloc.
    Enter(EPNAME(FreeMemory));
    std::free(memory);
}

// The server handle and the flags are ignored: every channel goes to the one local endpoint.
LB_EXPORT HANDLE EP(VirtualChannelOpen)(HANDLE, DWORD, LPSTR name) {
    return OpenChannel(EPNAME(VirtualChannelOpen), name);
}

LB_EXPORT BOOL EP(VirtualChannelClose)(HANDLE channel) { return CloseChannel(EPNAME(VirtualChannelClose), channel); }

LB_EXPORT BOOL EP(VirtualChannelRead)(HANDLE channel, ULONG timeout, char* buffer, ULONG size, ULONG* bytesRead) {
    return ReadChannel(EPNAME(VirtualChannelRead), channel, timeout, buffer, size, bytesRead);
}

LB_EXPORT BOOL EP(VirtualChannelWrite)(HANDLE channel, char* data, ULONG size, ULONG* bytesWritten) {
    return WriteChannel(EPNAME(VirtualChannelWrite), channel, data, size, bytesWritten);
}

LB_EXPORT BOOL EP(VirtualChannelPurgeInput)(HANDLE channel) {
    if (!Simple(EPNAME(VirtualChannelPurgeInput))) return FALSE;
    Channel* ch = Live(channel);
    if (!ch) return SetError(kErrInvalidHandle), FALSE;
    // Discards only the rest of the frame being read. Later frames already buffered are kept.
    ch->head += ch->frameLeft;
    ch->frameLeft = 0;
    return TRUE;
}

LB_EXPORT BOOL EP(VirtualChannelPurgeOutput)(HANDLE channel) {
    if (!Simple(EPNAME(VirtualChannelPurgeOutput))) return FALSE;
    // Writes go straight to the socket, so there is no output to purge; only the handle is
    // checked.
    return Live(channel) ? TRUE : (SetError(kErrInvalidHandle), FALSE);
}

LB_EXPORT BOOL EP(VirtualChannelQuery)(HANDLE channel, int, PVOID* buffer, DWORD* bytes) {
    if (!Simple(EPNAME(VirtualChannelQuery))) return FALSE;
    Channel* ch = Live(channel);
    // Null output pointers are reported as an invalid handle too.
    if (!ch || !buffer || !bytes) return SetError(kErrInvalidHandle), FALSE;
    // The answer is a separately allocated copy of the socket descriptor, to be released with
    // FreeMemory.
    auto* fd = static_cast<intptr_t*>(std::malloc(sizeof(intptr_t)));
    if (!fd) return SetError(kErrNotEnoughMemory), FALSE;
    *fd = ch->fd;
    *buffer = fd;
    *bytes = sizeof(intptr_t);
    return TRUE;
}

LB_EXPORT BOOL EP(QuerySessionInformationA)(HANDLE, DWORD, int infoClass, LPSTR* buffer, DWORD* bytes) {
    return QueryInfo(EPNAME(QuerySessionInformationA), infoClass, buffer, bytes);
}

#if defined(LOOPBACK_WTSAPI32) || defined(LOOPBACK_WFAPI64)

LB_EXPORT void EP(CloseServer)(HANDLE) { Enter(EPNAME(CloseServer)); }
LB_EXPORT BOOL EP(TerminateProcess)(HANDLE, DWORD, DWORD) { return Simple(EPNAME(TerminateProcess)); }
LB_EXPORT BOOL EP(DisconnectSession)(HANDLE, DWORD, BOOL) { return Simple(EPNAME(DisconnectSession)); }
LB_EXPORT BOOL EP(LogoffSession)(HANDLE, DWORD, BOOL) { return Simple(EPNAME(LogoffSession)); }
LB_EXPORT BOOL EP(ShutdownSystem)(HANDLE, DWORD) { return Simple(EPNAME(ShutdownSystem)); }
// Reports no events and returns at once without waiting.
LB_EXPORT BOOL EP(WaitSystemEvent)(HANDLE, DWORD, DWORD* flags) {
    if (flags) *flags = 0;
    return Simple(EPNAME(WaitSystemEvent));
}

namespace {
// Every enumeration succeeds with no entries and a null list.
BOOL EmptyList(const char* entry, PVOID* info, DWORD* count) {
    if (!Simple(entry)) return FALSE;
    if (info) *info = nullptr;
    if (count) *count = 0;
    return TRUE;
}
}  // namespace

LB_EXPORT BOOL EP(EnumerateServersA)(LPSTR, DWORD, DWORD, PVOID* info, DWORD* count) {
    return EmptyList(EPNAME(EnumerateServersA), info, count);
}
LB_EXPORT HANDLE EP(OpenServerA)(LPSTR) {
    if (!Simple(EPNAME(OpenServerA))) return nullptr;
    // A fixed non-null value that the other stubs accept and ignore.
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5E5));
}
LB_EXPORT BOOL EP(EnumerateSessionsA)(HANDLE, DWORD, DWORD, PVOID* info, DWORD* count) {
    return EmptyList(EPNAME(EnumerateSessionsA), info, count);
}
LB_EXPORT BOOL EP(EnumerateProcessesA)(HANDLE, DWORD, DWORD, PVOID* info, DWORD* count) {
    return EmptyList(EPNAME(EnumerateProcessesA), info, count);
}
LB_EXPORT BOOL EP(QueryUserConfigA)(LPSTR, LPSTR, int, LPSTR* buffer, DWORD* bytes) {
    if (!Simple(EPNAME(QueryUserConfigA))) return FALSE;
    // Four zero bytes, released with FreeMemory like the other query buffers.
    if (buffer) *buffer = static_cast<LPSTR>(std::calloc(1, 4));
    if (bytes) *bytes = 4;
    return TRUE;
}
LB_EXPORT BOOL EP(SetUserConfigA)(LPSTR, LPSTR, int, LPSTR, DWORD) { return Simple(EPNAME(SetUserConfigA)); }
LB_EXPORT BOOL EP(SendMessageA)(HANDLE, DWORD, LPSTR, DWORD, LPSTR, DWORD, DWORD, DWORD, DWORD* response, BOOL) {
    if (response) *response = 1;
    return Simple(EPNAME(SendMessageA));
}

#endif

#if defined(LOOPBACK_WTSAPI32)
// Counted under its own name, separate from the prefixed open.
LB_EXPORT HANDLE WTSVirtualChannelOpenEx(DWORD, LPSTR name, DWORD) {
    return OpenChannel("WTSVirtualChannelOpenEx", name);
}

// The session attached to the console, which names the program's local pipe; it need not be the
// session the program runs in.
LB_EXPORT DWORD WTSGetActiveConsoleSessionId() {
    // Read from its own variable, so tests can make it differ from the session in
    // LUMIDEX_VC_SESSION.
    Enter("WTSGetActiveConsoleSessionId");
    return EnvNumber("LUMIDEX_CONSOLE_SESSION", 1);
}
#endif

#if defined(LOOPBACK_WFAPI64)
LB_EXPORT BOOL WFShadowSessionA(LPSTR, DWORD, DWORD, DWORD) { return Simple("WFShadowSessionA"); }
#endif

#if defined(LOOPBACK_VDP_RDPVCBRIDGE)
// Fixed answers that pass through neither Enter nor error injection, so they are not counted and
// cannot be made to fail.
LB_EXPORT BOOL VDP_IsViewSession() { return TRUE; }
LB_EXPORT BOOL VDP_IsPCoIPSession() { return TRUE; }
LB_EXPORT BOOL VDP_IsBlastSession() { return FALSE; }
LB_EXPORT BOOL VDP_IsRDPSession() { return FALSE; }
LB_EXPORT BOOL VDP_IsDesktopSession() { return TRUE; }
LB_EXPORT BOOL VDP_IsApplicationSession() { return FALSE; }
LB_EXPORT BOOL VDP_AreVirtualChannelsAvailable() { return TRUE; }
LB_EXPORT BOOL VDP_IsNestedSession() { return FALSE; }
LB_EXPORT BOOL VDP_IsNestedClient() { return FALSE; }
LB_EXPORT DWORD VDP_GetSDKVersion() { return 1; }
LB_EXPORT BOOL VDP_QuerySessionInformationW(HANDLE, DWORD, int infoClass, char16_t** buffer, DWORD* bytes) {
    LPSTR narrow = nullptr;
    DWORD n = 0;
    // Reuses the narrow query, so the same overrides, failures and call counting apply under this
    // entry point's name.
    if (!QueryInfo("VDP_QuerySessionInformationW", infoClass, &narrow, &n)) return FALSE;
    auto* wide = static_cast<char16_t*>(std::malloc((n ? n : 1) * sizeof(char16_t)));
    // Widens each byte to one UTF-16 unit, doubling the count: the 9 bytes of Text("LOOPBACK")
    // become 18.
    for (DWORD i = 0; wide && i < n; ++i) wide[i] = static_cast<unsigned char>(narrow[i]);
    std::free(narrow);
    if (!wide) return SetError(kErrNotEnoughMemory), FALSE;
    *buffer = wide;
    *bytes = n * static_cast<DWORD>(sizeof(char16_t));
    return TRUE;
}
#endif

// The exports must have exactly the shapes the back ends call them with.
static_assert(std::is_same_v<decltype(&EP(VirtualChannelOpen)), PFN_VirtualChannelOpen>);
static_assert(std::is_same_v<decltype(&EP(VirtualChannelRead)), PFN_VirtualChannelRead>);
static_assert(std::is_same_v<decltype(&EP(VirtualChannelWrite)), PFN_VirtualChannelWrite>);
static_assert(std::is_same_v<decltype(&EP(VirtualChannelClose)), PFN_VirtualChannelClose>);
static_assert(std::is_same_v<decltype(&EP(VirtualChannelQuery)), PFN_VirtualChannelQuery>);
static_assert(std::is_same_v<decltype(&EP(QuerySessionInformationA)), PFN_QuerySessionInformation>);
static_assert(std::is_same_v<decltype(&EP(FreeMemory)), PFN_FreeMemory>);
#if defined(LOOPBACK_WTSAPI32)
static_assert(std::is_same_v<decltype(&WTSVirtualChannelOpenEx), PFN_VirtualChannelOpenEx>);
// Under this flavour EP(SendMessageA) is this very function, so the assert checks that export's
// signature.
static_assert(std::is_same_v<decltype(&WTSSendMessageA), PFN_SendMessage>);
#endif
#if defined(LOOPBACK_WFAPI64)
static_assert(std::is_same_v<decltype(&WFShadowSessionA), PFN_ShadowSession>);
#endif
