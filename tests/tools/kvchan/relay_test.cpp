// The add-in's relay between the server's channel data and the device endpoint: messages found in
// any cut of the stream, one frame each for the endpoint, replies handed back as they come, and a
// refusal with the reason when the endpoint is not there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay.h"
#include "support/temp_dir.h"
#include "support/vc_endpoint.h"

namespace {

std::string Message(uint16_t command, bool ack, const std::string& payload) {
    std::string m;
    auto be16 = [&m](uint16_t v) {
        m.push_back(static_cast<char>(v >> 8));
        m.push_back(static_cast<char>(v & 0xFF));
    };
    be16(0x0100);
    be16(ack ? 1 : 0);
    be16(command);
    be16(static_cast<uint16_t>(payload.size()));
    return m + payload;
}

// What the relay hands to the server and logs.
class Server {
public:
    kvchan::Relay::Hooks Hooks() {
        kvchan::Relay::Hooks h;
        h.toServer = [this](const std::string& bytes) {
            std::lock_guard<std::mutex> g(m_lock);
            m_sent.push_back(bytes);
            m_changed.notify_all();
            return true;
        };
        h.log = [this](kvchan::Relay::Level, const std::string& text) {
            std::lock_guard<std::mutex> g(m_lock);
            m_log += text + "\n";
            m_changed.notify_all();
        };
        return h;
    }
    std::vector<std::string> WaitSent(size_t count) {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::seconds(5), [&] { return m_sent.size() >= count; });
        return m_sent;
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_log;
    }
    // The log once it holds `part` (the relay logs from its own thread).
    std::string WaitLog(const std::string& part) {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::seconds(5), [&] { return m_log.find(part) != std::string::npos; });
        return m_log;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_sent;
    std::string m_log;
};

TEST(KvchanSplitter, FindsMessagesInAnyCutOfTheStream) {
    const std::string a = Message(9, true, "");
    const std::string b = Message(103, true, std::string(6000, 'x'));
    const std::string c = Message(12, false, "h");
    const std::string stream = a + b + c;
    struct Case {
        const char* what;
        std::vector<size_t> cuts;
    } cases[] = {
        {"whole", {}},
        {"inside a header", {3, 9}},
        {"inside a payload", {100, 5000}},
        {"at the 32 KiB and the message ends", {a.size(), a.size() + b.size()}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        kvchan::MessageSplitter splitter;
        std::vector<std::string> found;
        size_t at = 0;
        std::vector<size_t> cuts = k.cuts;
        cuts.push_back(stream.size());
        for (size_t cut : cuts) {
            splitter.Append(stream.data() + at, cut - at);
            at = cut;
            std::string m;
            while (splitter.Next(m)) found.push_back(m);
        }
        EXPECT_EQ(found, (std::vector<std::string>{a, b, c}));
        EXPECT_EQ(splitter.Pending(), 0u);
    }

    // Byte by byte, and a stream that lost its place is dropped, not misread.
    kvchan::MessageSplitter splitter;
    std::vector<std::string> found;
    std::string m;
    for (char ch : a) {
        splitter.Append(&ch, 1);
        while (splitter.Next(m)) found.push_back(m);
    }
    EXPECT_EQ(found, std::vector<std::string>{a});
    const std::string junk("\x7f\x7f\x00\x01\x00\x02" "xyz", 9);
    splitter.Append(junk.data(), junk.size());
    size_t lost = 0;
    EXPECT_FALSE(splitter.Next(m, &lost));
    EXPECT_EQ(lost, junk.size());
    splitter.Append(c.data(), c.size());
    ASSERT_TRUE(splitter.Next(m));
    EXPECT_EQ(m, c);
}

TEST(KvchanRelay, EachMessageIsOneFrameAndRepliesGoBack) {
    VcEndpoint endpoint;
    endpoint.QueueReply({"first reply"});
    endpoint.QueueReply({"second ", "reply"});
    Server server;
    kvchan::Relay relay("KVCHAN", endpoint.Path(), server.Hooks());
    relay.Connect();
    // Two requests the channel server merged, arriving in three pieces.
    const std::string a = Message(9, true, "");
    const std::string b = Message(103, true, std::string(3000, 'p'));
    const std::string stream = a + b;
    relay.FromServer(stream.data(), 5);
    relay.FromServer(stream.data() + 5, 2000);
    relay.FromServer(stream.data() + 2005, stream.size() - 2005);
    auto sent = server.WaitSent(3);
    EXPECT_EQ(sent, (std::vector<std::string>{"first reply", "second ", "reply"}));
    EXPECT_EQ(endpoint.ChannelNames(), std::vector<std::string>{"KVCHAN"});
    EXPECT_EQ(endpoint.DataFrames(), (std::vector<std::string>{a, b}));
    relay.Stop();
    EXPECT_TRUE(endpoint.WaitClosed(1));
}

TEST(KvchanRelay, MissingEndpointRefusesWithTheReason) {
    TempDir dir;
    Server server;
    kvchan::Relay relay("KVCHAN", dir / "absent.sock", server.Hooks());
    relay.Connect();
    const std::string missing = "device endpoint not reachable at " + (dir / "absent.sock");
    EXPECT_NE(server.WaitLog(missing).find(missing), std::string::npos);

    // A request that wants a reply gets a refusal in its place; one that does not gets nothing.
    const std::string quiet = Message(12, false, "h");
    const std::string asking = Message(11, true, "name");
    const std::string stream = quiet + asking;
    relay.FromServer(stream.data(), stream.size());
    auto sent = server.WaitSent(1);
    ASSERT_EQ(sent.size(), 1u);
    const std::string& refusal = sent[0];
    ASSERT_GE(refusal.size(), 8u);
    EXPECT_EQ(refusal.substr(0, 6), std::string("\x01\x00\x00\x00\x00\x0b", 6));  // no ACK, command 11
    size_t length = (static_cast<uint8_t>(refusal[6]) << 8) | static_cast<uint8_t>(refusal[7]);
    EXPECT_EQ(refusal.size(), 8 + length);
    EXPECT_EQ(refusal.back(), '\0');
    EXPECT_NE(refusal.find("device endpoint not reachable"), std::string::npos);
}

// An endpoint that takes its connection and then reads only when the test says so.
class StalledEndpoint {
public:
    StalledEndpoint() : m_path(m_dir / "stalled.sock") {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listen, 4), 0);
    }
    ~StalledEndpoint() {
        if (m_conn >= 0) ::close(m_conn);
        ::close(m_listen);
    }
    const std::string& Path() const { return m_path; }
    // Takes the relay's connection and its first frame, the channel's name.
    std::string Accept() {
        m_conn = ::accept(m_listen, nullptr, nullptr);
        return m_conn >= 0 ? ReadFrame() : std::string("<no connection>");
    }
    std::string ReadFrame() {
        char header[4];
        if (!ReadAll(header, 4)) return "<closed>";
        uint32_t size = static_cast<uint8_t>(header[0]) | (static_cast<uint8_t>(header[1]) << 8) |
                        (static_cast<uint8_t>(header[2]) << 16) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(header[3])) << 24);
        std::string frame(size, '\0');
        return ReadAll(frame.data(), size) ? frame : "<closed>";
    }

private:
    bool ReadAll(char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::recv(m_conn, data, size, 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    TempDir m_dir;
    std::string m_path;
    int m_listen = -1;
    int m_conn = -1;
};

// Requests of the largest size, each with a command of its own.
std::vector<std::string> LargestRequests(int count) {
    std::vector<std::string> requests;
    for (int i = 0; i < count; ++i)
        requests.push_back(
            Message(static_cast<uint16_t>(100 + i), true, std::string(0xFFFF, static_cast<char>('a' + i % 26))));
    return requests;
}

uint16_t CommandOf(const std::string& message) {
    return static_cast<uint16_t>((static_cast<uint8_t>(message[4]) << 8) | static_cast<uint8_t>(message[5]));
}

// A relay whose endpoint has taken the connection and the channel's name, and reads nothing more
// until the test says so.
class StalledRelay : public ::testing::Test {
protected:
    void SetUp() override {
        relay = std::make_unique<kvchan::Relay>("KVCHAN", endpoint.Path(), server.Hooks());
        relay->Connect();
        ASSERT_EQ(endpoint.Accept(), "KVCHAN");
    }
    // The requests as the server's channel data, in one piece.
    void FromServer(const std::vector<std::string>& requests) {
        std::string stream;
        for (const std::string& r : requests) stream += r;
        relay->FromServer(stream.data(), stream.size());
    }

    StalledEndpoint endpoint;
    Server server;
    std::unique_ptr<kvchan::Relay> relay;
};

// The server's data reaches the relay on the RDP client's own thread: an endpoint that does not
// read holds up nothing there. What fits the relay's queue waits there and arrives whole and in
// order once the endpoint reads again.
TEST_F(StalledRelay, AnEndpointThatDoesNotReadNeverHoldsTheServersThread) {
    // Far more than the socket holds, within the relay's queue.
    const std::vector<std::string> requests = LargestRequests(12);
    ASSERT_LT(requests.size() * requests[0].size(), kvchan::Relay::kMaxQueuedBytes);
    FromServer(requests);
    EXPECT_TRUE(server.WaitSent(0).empty()) << "a request was refused";
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(endpoint.ReadFrame(), requests[i]) << i;
}

// Beyond the queue's bound a request is refused at once, with the reason, as without an
// endpoint; the requests before it still arrive, and none comes out of its order.
TEST_F(StalledRelay, RequestsBeyondTheQueuesBoundAreRefusedAtOnce) {
    const std::vector<std::string> requests = LargestRequests(60);
    FromServer(requests);
    // The refusals came back before FromServer returned.
    const std::vector<std::string> refusals = server.WaitSent(0);
    ASSERT_FALSE(refusals.empty());
    const size_t relayed = requests.size() - refusals.size();
    for (size_t i = 0; i < refusals.size(); ++i) {
        EXPECT_EQ(CommandOf(refusals[i]), CommandOf(requests[relayed + i])) << i;
        EXPECT_NE(refusals[i].find("too slow"), std::string::npos);
    }
    EXPECT_NE(server.Log().find("device endpoint at " + endpoint.Path() + " too slow"), std::string::npos);
    for (size_t i = 0; i < relayed; ++i) EXPECT_EQ(endpoint.ReadFrame(), requests[i]) << i;
    relay->Stop();
    EXPECT_EQ(server.WaitSent(0).size(), refusals.size());
}

// Stop does not wait for an endpoint that stopped reading: the send in progress is cut short and
// the requests still waiting are dropped, without a refusal, and nothing reaches the server after.
TEST_F(StalledRelay, StopCutsASendToAStalledEndpointShort) {
    FromServer(LargestRequests(12));
    relay->Stop();
    EXPECT_NE(server.Log().find("requests for the device endpoint dropped"), std::string::npos) << server.Log();
    relay.reset();
    EXPECT_TRUE(server.WaitSent(0).empty());
}

}  // namespace
