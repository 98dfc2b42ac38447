/*
 * Drives the UDP console appenders against a loopback socket owned by the test and checks what
 * actually arrives in each datagram. Receiver binds a port, Point aims an appender at it with a
 * bare-message layout, the test calls Start, Append and Stop, and Drain collects the datagrams for
 * comparison through Sizes and Joined. Some tests read the appender's fields directly, swap in a
 * clock that records pauses, cut the descriptor limit so socket creation fails, or hold the
 * appender's lock to race a record against Stop. The last test checks that the log factory builds
 * both appender classes by name.
 */
#include "logging/udp_appender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_factory.h"
#include "platform/clock.h"
#include "test_events.h"

namespace {

// The byte that opens each terminal control sequence the colour appender sends.
const char kEsc = '\x1b';

// A datagram socket on 127.0.0.1 at a port of the system's choosing.
class Receiver {
public:
    // The address is zero-initialised, so port 0 lets bind pick any free port and getsockname
    // reads back the one chosen; the results of socket, bind and getsockname are not checked, so a
    // failure here shows up later as missing datagrams.
    Receiver() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Receiver() { close(m_fd); }

    std::string PortText() const { return std::to_string(m_port); }

    // Every datagram waiting, oldest first. Loopback delivery is done by the time sendto
    // returns; the poll only guards against a datagram still on its way.
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        // 64 KiB holds any UDP datagram, so recv never cuts one short.
        std::string buffer(65536, '\0');
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            // The first datagram gets 200 ms to show up; after that a zero timeout ends the loop
            // as soon as the queue is empty, so a drain that finds nothing costs the full 200 ms.
            if (poll(&p, 1, out.empty() ? 200 : 0) <= 0) break;
            ssize_t n = recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
        return out;
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

class PlainLayout : public CLayoutSkeleton {
public:
    // marks only decides whether GetHeader and GetFooter report their text as present; the text is
    // set either way.
    explicit PlainLayout(bool marks = true) : m_marks(marks) {}
    BOOL GetHeader(CString& out, const char*, const char*) override {
        out = "HEAD\n";
        return m_marks;
    }
    BOOL GetFooter(CString& out, const char*, const char*) override {
        out = "FOOT\n";
        return m_marks;
    }
    // The message passes through unchanged, so whatever differs in a datagram comes from the
    // appender's own line-end conversion or colouring.
    BOOL Format(const CLoggingEvent& event, CString& out) override {
        out = event.m_strMessage;
        return TRUE;
    }

private:
    bool m_marks;
};

template <class T>
void Point(T& appender, const Receiver& receiver, const char* hosts = "127.0.0.1") {
    // Records go out as their bare messages unless a test gives a layout of its own.
    static PlainLayout plain(false);
    // The single static layout has marks off, so appenders set up here send no header or footer; a
    // layout installed before the call is kept.
    if (!appender.m_pLayout) appender.m_pLayout = &plain;
    // An ASSERT in a helper returns only from the helper, so a failed SetParam does not by itself
    // stop the calling test.
    ASSERT_TRUE(appender.SetParam("hosts", hosts));
    ASSERT_TRUE(appender.SetParam("port", receiver.PortText().c_str()));
}

std::vector<size_t> Sizes(const std::vector<std::string>& datagrams) {
    std::vector<size_t> sizes;
    for (const std::string& d : datagrams) sizes.push_back(d.size());
    return sizes;
}

std::string Joined(const std::vector<std::string>& datagrams) {
    std::string all;
    for (const std::string& d : datagrams) all += d;
    return all;
}

}  // namespace

TEST(UDPConsoleAppender, LongRecordReachesEveryHostInDatagramsOfAtMost1024Bytes) {
    Receiver receiver;
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    // Two hosts of the list, both the loopback address, so the one receiver sees each record
    // once per host, host after host.
    Point(appender, receiver, "127.0.0.1,localhost");
    ASSERT_EQ(appender.m_hosts.size(), 2u);
    CString error;
    ASSERT_TRUE(appender.Start(error)) << error.GetString();

    const std::string message = "A" + std::string(2497, 'x') + "\n";  // 2500 bytes once the LF is CR LF
    ASSERT_TRUE(appender.Append(Event(message)));
    std::vector<std::string> got = receiver.Drain();
    // The 2500 bytes split into 1024 + 1024 + 452, and the whole set repeats for the second host.
    ASSERT_EQ(Sizes(got), (std::vector<size_t>{1024, 1024, 452, 1024, 1024, 452}));
    const std::string expected = "A" + std::string(2497, 'x') + "\r\n";
    EXPECT_EQ(Joined({got[0], got[1], got[2]}), expected);
    EXPECT_EQ(Joined({got[3], got[4], got[5]}), expected);
    EXPECT_TRUE(appender.Stop(error));
}

TEST(UDPConsoleAppender, LineEndsBecomeCrLfWithoutDoublingOne) {
    Receiver receiver;
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    Point(appender, receiver);
    CString error;
    ASSERT_TRUE(appender.Start(error));
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"bare\n", "bare\r\n"},
        {"crlf\r\n", "crlf\r\n"},
        {"\nmixed\r\nlines\n\n", "\r\nmixed\r\nlines\r\n\r\n"},
        {"lone\rcr", "lone\rcr"},
    };
    // Each case is drained before the next so datagrams cannot mix; together they show a CR is
    // added only before an LF that lacks one, and a CR with no LF after it is left alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_TRUE(appender.Append(Event(c.in)));
        EXPECT_EQ(Joined(receiver.Drain()), c.out);
    }
    // UDPSend passes the text on as it is.
    EXPECT_TRUE(appender.UDPSend("raw\n"));
    EXPECT_EQ(Joined(receiver.Drain()), "raw\n");
}

TEST(UDPConsoleAppender, OpenAndCloseFrameTheRecordsWithHeaderAndFooter) {
    Receiver receiver;
    PlainLayout layout;
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    appender.m_pLayout = &layout;
    Point(appender, receiver);
    CString error;
    // Append refuses a record before Start, and again after Stop as the last check shows.
    EXPECT_FALSE(appender.Append(Event("before open\n")));
    ASSERT_TRUE(appender.Start(error));
    ASSERT_TRUE(appender.Start(error));  // already open: no second socket, no second header
    ASSERT_TRUE(appender.Append(Event("one\n")));
    ASSERT_TRUE(appender.Stop(error));
    ASSERT_TRUE(appender.Stop(error));  // closed already: no second footer
    // The header and footer get the same LF to CR LF conversion as records, and each arrives as a
    // datagram of its own.
    EXPECT_EQ(receiver.Drain(), (std::vector<std::string>{"HEAD\r\n", "one\r\n", "FOOT\r\n"}));
    EXPECT_FALSE(appender.Append(Event("after close\n")));
}

TEST(UDPConsoleAppender, HostWithoutAddressPrintsAnErrorLineAndTheOthersStillReceive) {
    Receiver receiver;
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    // Split at every separator, empty items kept: five hosts, the fourth an empty name.
    Point(appender, receiver, "127.0.0.1;127.0.0.1 127.0.0.1,,127.0.0.1");
    ASSERT_EQ(appender.m_hosts.size(), 5u);
    CString error;
    ASSERT_TRUE(appender.Start(error));
    testing::internal::CaptureStdout();
    // Append still reports success when one host fails, since the other four got the record.
    EXPECT_TRUE(appender.Append(Event("r\n")));
    std::string printed = testing::internal::GetCapturedStdout();
    // rfind at position 0 is a prefix test: the printed line must begin with the appender's
    // message.
    EXPECT_EQ(printed.rfind("CUDPConsoleAppender::UDPSend sendto error (", 0), 0u) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line for the one host";
    EXPECT_EQ(receiver.Drain(), std::vector<std::string>(4, "r\r\n"));
    // A send failure to one host does not close the appender.
    EXPECT_TRUE(appender.m_bOpened);
}

TEST(UDPConsoleAppender, ParametersAndTheirTexts) {
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    // In force from the start but shown as unset.
    EXPECT_EQ(appender.m_nPort, htons(4884));
    ASSERT_EQ(appender.m_hosts.size(), 1u);
    EXPECT_EQ(appender.GetParam("hosts"), "");
    EXPECT_EQ(appender.GetAppenderParams(), "Hosts:, Port:");

    // The singular HOST is accepted when setting, yet GetParam answers only to Hosts, as the check
    // on host shows; other names match without regard to case.
    EXPECT_TRUE(appender.SetParam("HOST", "127.0.0.1"));
    EXPECT_TRUE(appender.SetParam("Port", "0000000000000004884999999"));  // only 19 characters read
    EXPECT_EQ(appender.m_nPort, htons(4884));
    EXPECT_EQ(appender.GetParam("Hosts"), "127.0.0.1");
    EXPECT_EQ(appender.GetParam("host"), "");
    // GetParam and GetAppenderParams give back the text as it was set, not the port parsed from
    // it.
    EXPECT_EQ(appender.GetParam("port"), "0000000000000004884999999");
    EXPECT_EQ(appender.GetAppenderParams(), "Hosts:127.0.0.1, Port:0000000000000004884999999");

    // A number that is no port leaves none, rather than one it wraps to.
    for (const char* bad : {"70000", "-1", "port", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(appender.SetParam("port", bad));
        // 70000 is above 65535, -1 is negative and the last two are not numbers: each leaves
        // m_nPort at 0 while SetParam still reports success.
        EXPECT_EQ(appender.m_nPort, 0);
    }
    EXPECT_TRUE(appender.SetParam("BlockSizeForTempo", "-5"));
    EXPECT_TRUE(appender.SetParam("WaitTimeForTempo", "-50"));
    // Negative tempo values are stored as 0, and the block size then reads back as empty text.
    EXPECT_EQ(appender.m_nBlockSizeForTempo, 0u);
    EXPECT_EQ(appender.m_nWaitTimeForTempo, 0);
    EXPECT_EQ(appender.GetParam("BlockSizeForTempo"), "");
    // ClearScreen belongs only to the colour appender, so the plain one refuses it.
    EXPECT_FALSE(appender.SetParam("ClearScreen", "true"));
    EXPECT_TRUE(appender.SetParam("Threshold", "debug"));
    EXPECT_EQ(appender.m_nThreshold, LOGLEVEL_DEBUG);
}

TEST(UDPConsoleAppender, TempoPausesAfterEachBlockThroughTheClock) {
    Receiver receiver;
    // ManualClock records each requested sleep, and ScopedClock makes it the clock the appender
    // uses until the scope ends.
    ManualClock clock;
    ScopedClock scoped(&clock);
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    Point(appender, receiver);
    CString error;
    ASSERT_TRUE(appender.Start(error));

    std::string record(1998, 'r');  // 2000 bytes with its CR LF
    record += "\n";
    appender.SetParam("BlockSizeForTempo", "4096");
    appender.SetParam("WaitTimeForTempo", "50");
    // Counts after each record: 2000, 4000, then 6000 passes 4096, so one pause and back to 0,
    // then 2000 and 4000; had the count kept the 1904 over the block, the fifth record would reach
    // 5904 and pause a second time.
    for (int i = 0; i < 5; ++i) appender.Append(Event(record));
    // The third record brings the count to 6000: one pause, and the count starts again.
    EXPECT_EQ(clock.Sleeps(), (std::vector<DWORD>{50}));
    EXPECT_EQ(appender.m_nByteCounter, 4000u);

    struct Case {
        const char* block;
        const char* wait;
    } off[] = {{"0", "50"}, {"4096", "0"}, {"4096", "-50"}, {"-4096", "50"}};
    for (const Case& c : off) {
        SCOPED_TRACE(std::string(c.block) + "/" + c.wait);
        ManualClock quiet;
        ScopedClock use(&quiet);
        appender.SetParam("BlockSizeForTempo", c.block);
        appender.SetParam("WaitTimeForTempo", c.wait);
        for (int i = 0; i < 5; ++i) appender.Append(Event(record));
        EXPECT_TRUE(quiet.Sleeps().empty());
    }
    // Emptied so nothing stays queued; the contents are not checked.
    receiver.Drain();
}

TEST(UDPConsoleAppender, SocketThatCannotBeMadeFailsOpen) {
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    CString error;
    // The same calls once beforehand, while the sanitizers can still open what their type checks
    // need; then the only thing left to fail is the socket.
    appender.Stop(error);
    EXPECT_FALSE(appender.Append(Event("x\n")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;  // no descriptor left for the socket
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    BOOL started = appender.Start(error);
    // Restored before any assertion runs, so gtest and the rest of the process can open files
    // again.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    // The reason follows the fixed 24-character prefix, so a longer text shows one was filled in.
    EXPECT_EQ(error.Find("unable to create socket:"), 0) << error.GetString();
    EXPECT_GT(error.GetLength(), 24);
    // A failed Start leaves the appender closed.
    EXPECT_FALSE(appender.Append(Event("x\n")));
}

TEST(UDPConsoleAppender, InactiveAtOpenHasNoSocketAndItsSendsFailVisibly) {
    Receiver receiver;
    CUDPConsoleAppender appender("udp", LOGLEVEL_ALL);
    Point(appender, receiver);
    // Set before Start, so Start succeeds without making a socket.
    appender.SetParam("Active", "false");
    CString error;
    ASSERT_TRUE(appender.Start(error));
    EXPECT_EQ(appender.m_hSocket, -1);
    // Forcing the flag back on makes Append send through the -1 handle: the send fails and prints
    // a line, yet Append returns TRUE and nothing is delivered.
    appender.m_bActive = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(appender.Append(Event("lost\n")));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("sendto error"), std::string::npos);
    EXPECT_TRUE(receiver.Drain().empty());
}

TEST(UDPConsoleColorAppender, ColoursEachRecordByLevelAndResetsAfterIt) {
    Receiver receiver;
    PlainLayout layout;
    CUDPConsoleColorAppender appender("colour", LOGLEVEL_ALL);
    appender.m_pLayout = &layout;
    Point(appender, receiver);
    // The name matches without regard to case, and the TRUE value reads back later as true.
    EXPECT_TRUE(appender.SetParam("clearscreen", "TRUE"));
    CString error;
    ASSERT_TRUE(appender.Start(error));
    // The terminal is cleared before the header.
    EXPECT_EQ(receiver.Drain(), (std::vector<std::string>{std::string(1, kEsc) + "4", "HEAD\r\n"}));

    struct Case {
        int level;
        const char* colour;
    } cases[] = {
        {LOGLEVEL_TRACE, "[01;34m"}, {LOGLEVEL_DEBUG, "[01;36m"},  {LOGLEVEL_INFO, "[01;37m"},
        {LOGLEVEL_WARN, "[01;33m"},  {LOGLEVEL_ERROR, "[01;31m"},  {LOGLEVEL_FATAL, "[01;35m"},
        {LOGLEVEL_FORCE, "[01;32m"}, {LOGLEVEL_NOTICE, "[0m"},     {LOGLEVEL_ALERT, "[0m"},
        {LOGLEVEL_CRITICAL, "[0m"},  {LOGLEVEL_RAW, "[0m"},
    };
    // Every record ends with this reset; levels without a colour of their own use the same
    // sequence as their prefix too.
    const std::string reset = std::string(1, kEsc) + "[0m";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string colour = std::string(1, kEsc) + c.colour;
        EXPECT_EQ(CUDPConsoleColorAppender::GetLevelColor(c.level), colour);
        ASSERT_TRUE(appender.Append(Event("line\n", c.level)));
        // Joined because the prefix, the text and the reset may come as separate datagrams; only
        // their order and bytes are checked.
        EXPECT_EQ(Joined(receiver.Drain()), colour + "line\r\n" + reset);
    }
    EXPECT_EQ(appender.GetParam("ClearScreen"), "true");
    EXPECT_EQ(appender.GetParam("hosts"), "127.0.0.1");
    // The colour appender's list adds its ClearScreen entry and ends with a trailing separator,
    // unlike the plain appender's.
    EXPECT_EQ(appender.GetAppenderParams(), ("Hosts:127.0.0.1, Port:" + receiver.PortText() + ", ClearScreen:true, ").c_str());
    EXPECT_TRUE(appender.Stop(error));
}

// A record that waited for the lock while the factory stopped the appender finds the socket gone:
// it must be dropped quietly, not sent to a closed socket with an error line per host.
TEST(UDPConsoleColorAppender, ARecordWaitingOnAStopIsDroppedQuietly) {
    Receiver receiver;
    CUDPConsoleColorAppender appender("colour", LOGLEVEL_ALL);
    Point(appender, receiver);
    CString error;
    ASSERT_TRUE(appender.Start(error));
    testing::internal::CaptureStdout();
    // The test thread takes the appender's lock first, so the late Append cannot get past it until
    // Stop has run.
    EnterCriticalSection(&appender.m_cs);
    std::atomic<bool> started{false};
    BOOL appended = TRUE;
    std::thread late([&] {
        started = true;
        appended = appender.Append(Event("late\n"));
    });
    while (!started) std::this_thread::yield();
    // Stop is called while this thread still holds the lock.
    EXPECT_TRUE(appender.Stop(error));
    LeaveCriticalSection(&appender.m_cs);
    late.join();
    // No error line, a FALSE result and no datagram together show the record was dropped rather
    // than sent.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(appended);
    EXPECT_TRUE(receiver.Drain().empty());
}

TEST(UDPConsoleAppender, FactoryMakesBothByName) {
    CLogFactory factory;
    // Class names match without regard to case.
    CAppenderSkeleton* plain = factory.CreateAppender("udpconsoleappender", "u1", LOGLEVEL_INFO);
    CAppenderSkeleton* colour = factory.CreateAppender("UDPConsoleColorAppender", "u2", LOGLEVEL_INFO);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_STREQ(plain->GetAppenderClassName(), "UDPConsoleAppender");
    EXPECT_STREQ(colour->GetAppenderClassName(), "UDPConsoleColorAppender");
    EXPECT_EQ(plain->m_nKind, 3);
    EXPECT_EQ(colour->m_nKind, 3);
}
