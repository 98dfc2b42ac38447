// The client device's end of the channel for the channel fuzz targets: a command protocol client
// talks through the terminal-services loopback library to a socket this process holds, and the
// device's answers are whatever the fuzz input says. All answers are queued before the client
// runs and the device then ends its side, so a read never waits: it finds its bytes or the end.
// Time runs on a stepping clock: the client's "nothing came for so long" checks pass without a
// real wait.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/loopback_control.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"

namespace vchanfuzz {

// The fuzz input, read from the front; reads past the end give zeros / empty.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
    uint8_t Byte() { return m_n ? (--m_n, *m_p++) : 0; }
    uint16_t U16() {
        uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | (Byte() << 8));
    }
    std::string Bytes(size_t n) {
        n = n < m_n ? n : m_n;
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_n -= n;
        return s;
    }
    bool Empty() const { return m_n == 0; }

private:
    const uint8_t* m_p;
    size_t m_n;
};

// Frames of the device: each a 16-bit little-endian length and that many bytes, as many as the
// input holds. Every request the client sends stays unread in the socket, so the number of
// frames (and with it the number of requests the client can send) is kept small enough for the
// socket's buffer.
inline std::vector<std::string> ReadFrames(Input& in) {
    constexpr size_t kMaxFrames = 48;
    std::vector<std::string> frames;
    while (!in.Empty() && frames.size() < kMaxFrames) frames.push_back(in.Bytes(in.U16()));
    return frames;
}

class Peer {
public:
    Peer() {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = m_dir / "vc.sock";
        if (m_listen < 0 || path.size() >= sizeof addr.sun_path) __builtin_trap();
        std::strcpy(addr.sun_path, path.c_str());
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0)
            __builtin_trap();
        ::setenv("LUMIDEX_VC_SOCKET", path.c_str(), 1);
        ::setenv("LUMIDEX_VC_PROTOCOL", "2", 1);
        // The channel's log lines are built (their formats meet the hostile bytes) and dropped,
        // or shown with VCHAN_FUZZ_VERBOSE set (to follow one input).
        for (vclogger_t* r : {KORVCHAN, GENVCHAN, WTSAPI}) {
            r->level = VCLOG_TRACE;
            r->file = nullptr;
            r->stdlog = 0;
            r->syslog = 0;
            r->callback = [](vclogger_t*, int, const char* text, void*) {
                if (std::getenv("VCHAN_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", text);
            };
        }
        // One reference held for the life of the process: each input's client then finds the
        // library loaded instead of loading it again.
        m_anchor = std::make_unique<CKorVChanApi>();
        if (!m_anchor->IsApiStarted()) __builtin_trap();
    }

    ~Peer() {
        m_anchor.reset();
        Hangup();
        ::close(m_listen);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const TempDir& Dir() const { return m_dir; }

    // Takes the connection the client's ChannelOpen made and queues `frames` on it, then ends
    // the device's side. False when the client has not connected.
    bool Answer(const std::vector<std::string>& frames) {
        m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (m_conn < 0) return false;
        for (const std::string& f : frames) {
            uint8_t head[4] = {static_cast<uint8_t>(f.size()), static_cast<uint8_t>(f.size() >> 8), 0, 0};
            std::string bytes(reinterpret_cast<const char*>(head), 4);
            bytes += f;
            // A frame that does not fit whole is not sent: a half frame would make the client
            // wait for its rest.
            if (::send(m_conn, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                static_cast<ssize_t>(bytes.size()))
                break;
        }
        ::shutdown(m_conn, SHUT_WR);
        return true;
    }

    void Hangup() {
        if (m_conn >= 0) ::close(m_conn);
        m_conn = -1;
    }

    // Forgets the handles the client took from the device's frames (a reply may span frames),
    // so that no input leaves entries behind for the next.
    static void ForgetHandles(const std::vector<std::string>& frames, ULONGLONG before) {
        if (VCHandleRegistry::Count() <= before) return;
        std::string all;
        for (const std::string& f : frames) all += f;
        std::string in, out;
        for (size_t at = 0; at < all.size() && VCHandleRegistry::Count() > before; ++at) {
            // The reply's length may end the text before its NUL.
            std::string text = all.substr(at, VC_HANDLE_MAX);
            text.resize(std::strlen(text.c_str()));
            for (; !text.empty(); text.pop_back()) VCHandleRegistry::Remove(text.c_str(), in, out);
        }
        if (VCHandleRegistry::Count() > before) __builtin_trap();
    }

private:
    TempDir m_dir;
    int m_listen = -1;
    int m_conn = -1;
    std::unique_ptr<CKorVChanApi> m_anchor;
};

// The peer of the whole run, removed with its folder when the run ends.
inline Peer& ThePeer() {
    static Peer peer;
    return peer;
}

// One client for one input: opens the channel to the peer, queues the device's answers, runs,
// closes, and forgets the handles.
template <typename Run>
void WithClient(Peer& peer, uint8_t timing, const std::vector<std::string>& frames, Run run) {
    // Bit 0: the reply time-out is 0 (the least the client knows) or 1 second; bits 1-2: how far
    // the clock moves per reading.
    const ULONGLONG handles = VCHandleRegistry::Count();
    SteppingClock clock((timing >> 1 & 3) * 400);
    ScopedClock scoped(&clock);
    {
        CKorVChanApi api;
        api.SetReplyTimeout(timing & 1);
        if (api.ChannelOpen(static_cast<DWORD>(-1)) && peer.Answer(frames)) run(api);
        api.ChannelClose();
        peer.Hangup();
    }
    Peer::ForgetHandles(frames, handles);
}

}  // namespace vchanfuzz
