// The add-in's relay between the server's channel data and the device endpoint: messages found in
// any cut of the stream, one frame each for the endpoint, replies handed back as they come, and a
// refusal with the reason when the endpoint is not there.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
    EXPECT_NE(server.Log().find("device endpoint not reachable at " + (dir / "absent.sock")), std::string::npos);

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

}  // namespace
