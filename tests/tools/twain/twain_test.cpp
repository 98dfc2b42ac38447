// lumidex-twain against a small stand-in for the program's pipe server, built on the platform's
// pipe. Replies are made, and requests read back, with the program's own record code, so the tool's
// separate codec is checked against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"
#include "platform/wtsapi.h"
#include "scanner/pagepattern.h"
#include "scanner/records.h"
#include "support/temp_dir.h"
#include "twain/page_pattern.h"
#include "twain/records.h"
#include "twain/tool.h"

namespace {

// The pipe for session 1. The tests that pass --session 1 and the ones that pass --pipe Lumidex1
// both reach a FakeServer built with this default name.
constexpr const char* kPipe = "\\\\.\\pipe\\Lumidex1";
// Each command is a 12-character name padded with spaces plus a trailing NUL, 13 bytes in all. The
// length argument keeps that NUL, which a constructor from the bare literal would stop before.
const std::string kGetStatus("GETSTATUS   \0", 13);
const std::string kGetScanner("GETSCANNER  \0", 13);
const std::string kStatusFile("STATUSFILE  \0", 13);

// One client session as the server sees it.
class ServerSession {
public:
    // The session borrows the pipe handle, the request list and its mutex from FakeServer and owns
    // none of them. It lives only inside Serve, on the server's thread.
    ServerSession(HANDLE pipe, std::vector<std::string>* requests, std::mutex* lock)
        : m_pipe(pipe), m_requests(requests), m_lock(lock) {}

    // The next request, or false when the client has gone.
    bool Next(std::string* request) {
        // Reads at most 1024 bytes, the buffer size the pipe is created with. A failed read or a
        // zero-byte read both count as the client having left.
        std::string buffer(1024, '\0');
        DWORD n = 0;
        if (!ReadFile(m_pipe, buffer.data(), 1024, &n, nullptr) || n == 0) return false;
        // Trimmed to the bytes actually read, so recorded requests compare exactly with the
        // 13-byte commands, NUL included.
        buffer.resize(n);
        // Requests() copies the list from the test's thread while this runs on the server's
        // thread, so every append is made under the shared mutex.
        std::lock_guard<std::mutex> guard(*m_lock);
        m_requests->push_back(buffer);
        *request = buffer;
        return true;
    }
    // The write's result is not checked. A reply to a client that has already left is simply lost,
    // and the script goes on to its next Next.
    void Reply(const std::string& bytes) {
        DWORD n = 0;
        WriteFile(m_pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    }

private:
    HANDLE m_pipe;
    std::vector<std::string>* m_requests;
    std::mutex* m_lock;
};

using Script = std::function<void(ServerSession&)>;

// Serves one session of `script` on `name`, then stops. The instance exists before the
// constructor returns, so the tool never has to wait for it.
class FakeServer {
public:
    // The instance is created here, before the thread starts, so a tool run begun right after
    // construction finds the pipe. Messages are read as whole units, in both directions, up to
    // 1024 bytes each.
    explicit FakeServer(Script script, const char* name = kPipe) : m_script(std::move(script)) {
        m_pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
        // A failed create is recorded as a test failure with the error code, but construction
        // still goes on and the thread is still started.
        EXPECT_NE(m_pipe, INVALID_HANDLE_VALUE) << GetLastError();
        m_thread = std::thread([this] { Serve(); });
    }
    // CancelIoEx wakes the server thread if it is still blocked in ConnectNamedPipe or a read, for
    // example when the tool never connected. Without it, join could wait forever. The handle is
    // closed only after join, because the thread still uses it.
    ~FakeServer() {
        CancelIoEx(m_pipe, nullptr);
        m_thread.join();
        CloseHandle(m_pipe);
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while the server
    // thread appends to it.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // ERROR_PIPE_CONNECTED means the client connected between create and connect, which counts as
    // success. Any other failure, a cancel included, returns without running the script.
    void Serve() {
        if (!ConnectNamedPipe(m_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        ServerSession session(m_pipe, &m_requests, &m_lock);
        m_script(session);
        // The flush lets the client read the last reply before DisconnectNamedPipe, which would
        // drop any data the client has not yet read.
        FlushFileBuffers(m_pipe);
        DisconnectNamedPipe(m_pipe);
    }

    Script m_script;
    HANDLE m_pipe;
    // Guards m_requests, which ServerSession fills on the server thread through the pointers it is
    // given.
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Copies exactly n raw bytes, embedded NULs included, so the encoded records survive whole.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Builds the capability reply with the program's own ScannerModel encoder. Traced through the
// expected printout: source_flags 1|2 with default 2 gives "ADF, FlatBed (default FlatBed";
// mode_default 1 gives GrayScale; dpi_index 1 picks 300 from the three resolutions.
std::string ModelReply() {
    scanner::ScannerModel m;
    scanner::SetTextField(m.name, 64, "scan-1");
    scanner::SetTextField(m.vendor, 64, "Acme");
    scanner::SetTextField(m.model, 64, "Flat 200");
    scanner::SetTextField(m.driver, 256, "sane:acme");
    m.source_flags = 1 | 2;
    m.source_default = 2;
    m.mode_flags = 1 | 2;
    m.mode_default = 1;
    m.dpi_count = 3;
    m.dpi_index = 1;
    // The commas chain assignments, so each of these lines sets several fields in one statement.
    m.dpi[0] = 150, m.dpi[1] = 300, m.dpi[2] = 600;
    m.brightness_min = -100, m.brightness_max = 100, m.brightness_quant = 1;
    m.contrast_min = -50, m.contrast_max = 75, m.contrast_quant = 5, m.contrast_default = 10;
    m.width = 8500, m.height = 11700;
    auto b = m.Bytes();
    return Bytes(b.data(), b.size());
}

// Progression is always 100. The status values used in this file are 1 for busy, as the status
// printout shows, 2 for a failed scan, and 3 for a finished scan whose pattern the tool then
// expands.
std::string StatusReply(uint8_t status, uint8_t pages, const char* pattern) {
    scanner::ScanStatus s;
    s.progression = 100;
    s.nb_page = pages;
    s.status = status;
    scanner::SetTextField(s.filename, sizeof(s.filename), pattern);
    uint8_t out[scanner::ScanStatus::kSize];
    s.Write(out);
    return Bytes(out, sizeof(out));
}

// Serves one request with one reply, and keeps the session until the client leaves (an empty
// reply followed at once by the end of the session would read as the end alone).
Script Answer(std::string reply) {
    // The reply is captured by value because the script runs on the server's thread after Answer
    // has returned. Whatever the request, the same reply is sent.
    return [reply](ServerSession& s) {
        std::string request;
        if (!s.Next(&request)) return;
        s.Reply(reply);
        while (s.Next(&request)) {
        }
    };
}

// Exit code and both output streams of one in-process run of the tool.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

class TwainTool : public ::testing::Test {
protected:
    // Points XDG_RUNTIME_DIR at this fixture's own TempDir. The destructor unsets it, along with
    // the console session that some tests set, so no test inherits another's environment.
    TwainTool() { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    ~TwainTool() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("LUMIDEX_CONSOLE_SESSION");
    }

    // Runs the tool in-process with string streams. It is static and uses no fixture member, so a
    // worker thread can call it, as the time-out test does.
    static ToolRun Tool(std::vector<std::string> args) {
        std::ostringstream out, err;
        int code = twain::RunTool(args, out, err);
        return {code, out.str(), err.str()};
    }

    TempDir runtime;
    ManualClock clock;  // polling and connection retries pass without real waiting
    // Installs the manual clock for the fixture's lifetime. It is declared after clock, so it is
    // built after the clock and destroyed before it.
    ScopedClock scoped{&clock};
};

}  // namespace

TEST_F(TwainTool, GetScannerPrintsTheCapabilitiesOfTheProgramsRecord) {
    FakeServer server(Answer(ModelReply()));
    ToolRun r = Tool({"--session", "1", "getscanner"});
    ASSERT_EQ(r.code, twain::kExitOk) << r.err;
    EXPECT_EQ(server.Requests(), std::vector<std::string>{kGetScanner});
    // Entries ending at an open parenthesis match only a prefix, so the closing text of those
    // lines is left free.
    for (const char* line : {"name: scan-1\n", "vendor: Acme\n", "model: Flat 200\n", "driver: sane:acme\n",
                             "sources: ADF, FlatBed (default FlatBed", "modes: GrayScale, Color (default GrayScale",
                             "resolutions: 150 300 600 (default 300", "brightness: -100 to 100, step 1, default 0\n",
                             "contrast: -50 to 75, step 5, default 10\n",
                             "largest page: 8500 x 11700 thousandths of an inch\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(TwainTool, HostileRepliesAreRefused) {
    std::string unterminated = ModelReply();
    // The name field takes the first 64 bytes, so vendor starts at byte 64. Filling all 64 of its
    // bytes with 'A' leaves it without a terminator.
    std::memset(unterminated.data() + 64, 'A', 64);  // vendor without its NUL
    std::string tooManyDpi = ModelReply();
    tooManyDpi[522] = 17;
    std::string statusNoNul = StatusReply(3, 1, "x");
    std::memset(statusNoNul.data() + 3, 'p', 128);
    struct Case {
        const char* what;
        const char* command;
        std::string reply;
        int code;
    };
    // The short and long cases differ from a valid reply by a single byte, so the tool must want
    // the exact record size. The valid statusfile replies in this file are 3 bytes, so the 4-byte
    // one is one too long.
    const Case cases[] = {
        {"short capabilities", "getscanner", ModelReply().substr(0, 581), twain::kExitBadReply},
        {"long capabilities", "getscanner", ModelReply() + "x", twain::kExitBadReply},
        {"oversized message", "getscanner", std::string(5000, 'x'), twain::kExitBadReply},
        {"unterminated text", "getscanner", unterminated, twain::kExitBadReply},
        {"resolution count past the record", "getscanner", tooManyDpi, twain::kExitBadReply},
        {"short status", "status", StatusReply(3, 1, "x").substr(0, 130), twain::kExitBadReply},
        {"unterminated pattern", "status", statusNoNul, twain::kExitBadReply},
        {"empty reply", "statusfile", std::string(), twain::kExitBadReply},
        {"long state", "statusfile", std::string("\0\1\1\0", 4), twain::kExitBadReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(Answer(c.reply));
        // A bare name is given here, while the console-session test gives a full path; each
        // reaches its server.
        ToolRun r = Tool({"--pipe", "Lumidex1", c.command});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find("refused reply"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(TwainTool, ScanSendsEveryFieldThenPollsInTheSameSessionAndPrintsThePages) {
    // One session carries SCAN, which gets no reply, then two GETSTATUS requests: the first
    // answered busy, the second finished with 3 pages.
    FakeServer server([](ServerSession& s) {
        std::string request;
        if (!s.Next(&request)) return;  // SCAN: no reply
        if (!s.Next(&request)) return;
        s.Reply(StatusReply(1, 0, "busy"));
        if (!s.Next(&request)) return;
        s.Reply(StatusReply(3, 3, "/home/u/scans/page_%03d.jpg"));
    });
    // The reply reports 3 pages although 2 were requested. The expected output lists 3, so the
    // tool prints what the status says. "%03d" yields page_000 to page_002.
    ToolRun r = Tool({"scan",         "--session", "1",   "--name",       "scan-1", "--dpi",         "600",
                  "--pages",      "2",         "--source",   "4",     "--mode",        "1",
                  "--type",       "4",         "--x",        "10",    "--y",           "20",
                  "--width",      "4000",      "--height",   "5000",  "--page-size",   "3",
                  "--brightness", "-100",      "--contrast", "-5",    "--compression", "7",
                  "--spare",      "9"});
    ASSERT_EQ(r.code, twain::kExitOk) << r.err;
    EXPECT_EQ(r.out, "pages: 3\n/home/u/scans/page_000.jpg\n/home/u/scans/page_001.jpg\n/home/u/scans/page_002.jpg\n");

    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], kGetStatus);
    EXPECT_EQ(requests[2], kGetStatus);
    // Unlike the 13-byte commands, SCAN is its 12-character padded name with no NUL, directly
    // followed by the parameters record.
    ASSERT_EQ(requests[0].size(), 12 + scanner::ScanParameters::kSize);
    EXPECT_EQ(requests[0].substr(0, 12), "SCAN        ");
    scanner::ScanParameters p;
    // Decoded with the program's own reader, so every field the tool encoded must land where the
    // program looks for it.
    ASSERT_TRUE(p.Read(reinterpret_cast<const uint8_t*>(requests[0].data()) + 12, scanner::ScanParameters::kSize));
    EXPECT_STREQ(p.name, "scan-1");
    EXPECT_EQ(p.dpi, 600);
    EXPECT_EQ(p.pages_requested, 2);
    EXPECT_EQ(p.source, 4);
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.type, 4);
    EXPECT_EQ(p.x_pos, 10);
    EXPECT_EQ(p.y_pos, 20);
    EXPECT_EQ(p.x_extent, 4000);
    EXPECT_EQ(p.y_extent, 5000);
    EXPECT_EQ(p.page_size, 3);
    EXPECT_EQ(p.brightness, -100);
    EXPECT_EQ(p.contrast, -5);
    EXPECT_EQ(p.compression, 7);
    EXPECT_EQ(p.spare, 9);
    EXPECT_EQ(clock.TotalSlept(), 500u) << "one pause between the two status requests";
}

TEST_F(TwainTool, ScanWithoutAResultEndsWithItsOwnCode) {
    // The server ends the session without a status when the scan failed.
    {
        // Reads SCAN and one status request, then returns without replying. Serve then
        // disconnects, and the tool sees only the end of the session.
        FakeServer server([](ServerSession& s) {
            std::string request;
            s.Next(&request);
            s.Next(&request);
        });
        ToolRun r = Tool({"--session", "1", "scan"});
        EXPECT_EQ(r.code, twain::kExitNoResult) << r.err;
        EXPECT_NE(r.err.find("without a status"), std::string::npos) << r.err;
    }
    // A device that stays busy is given up on after the time-out, on the clock.
    {
        FakeServer server([](ServerSession& s) {
            std::string request;
            // Answers every status request busy. Only the manual clock, advanced by the tool's own
            // pauses, brings the 2 s limit.
            while (s.Next(&request))
                if (request == kGetStatus) s.Reply(StatusReply(1, 0, ""));
        });
        ToolRun r = Tool({"--session", "1", "scan", "--timeout", "2"});
        EXPECT_EQ(r.code, twain::kExitNoResult) << r.err;
        EXPECT_NE(r.err.find("still busy after 2 s"), std::string::npos) << r.err;
    }
    // A failed status that is sent all the same.
    {
        FakeServer server([](ServerSession& s) {
            std::string request;
            s.Next(&request);
            if (s.Next(&request)) s.Reply(StatusReply(2, 0, ""));
        });
        EXPECT_EQ(Tool({"--session", "1", "scan"}).code, twain::kExitNoResult);
    }
}

// The server answers the first GETSTATUS only once the whole scan has run: a slow device, or a
// server that never answers, must not hold the tool past its --timeout. The time passes on the
// clock while the tool waits; the tool runs on a worker, so that a tool that waits on regardless
// fails the test instead of hanging it.
TEST_F(TwainTool, ScanTimeOutBoundsEveryWaitNotOnlyTheBusyReplies) {
    struct Case {
        const char* what;
        int busyReplies;  // answered busy before the server goes silent
    };
    for (const Case& c : {Case{"no answer to the first status request", 0}, Case{"silent after a busy reply", 1}}) {
        SCOPED_TRACE(c.what);
        // Held in an optional so the failure branch can destroy the server early to end the
        // session. The later reset on an already empty optional does nothing.
        std::optional<FakeServer> server;
        // The script runs on the server's thread and reaches the fixture's clock and the current
        // case by reference.
        server.emplace([&](ServerSession& s) {
            std::string request;
            if (!s.Next(&request)) return;  // SCAN
            for (int i = 0; i < c.busyReplies; ++i) {
                if (!s.Next(&request)) return;
                s.Reply(StatusReply(1, 0, ""));
            }
            if (!s.Next(&request)) return;
            // The scan takes the limit and more; the server stays silent until the tool leaves.
            clock.Advance(5000);
            while (s.Next(&request)) {
            }
        });
        // Tool is static, so the lambda needs no capture. wait_for uses real time: 20 s bounds a
        // tool that never returns.
        auto run = std::async(std::launch::async, [] { return Tool({"--session", "1", "scan", "--timeout", "5"}); });
        if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the tool waits past its deadline";
            server.reset();  // ends the session, and with it the tool's wait
        }
        ToolRun r = run.get();
        // Ends the session and joins the server thread before the next case creates a pipe of the
        // same name.
        server.reset();
        EXPECT_EQ(r.code, twain::kExitNoResult) << r.err;
        EXPECT_NE(r.err.find("lumidex-twain: no answer within 5 s (--timeout): the scan is given up\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(TwainTool, PagePatternsOtherThanOneIntegerConversionAreRefused) {
    for (const char* hostile : {"/tmp/%s", "/tmp/%n%d", "/tmp/%d_%d", "/tmp/page", "/tmp/%%d", "/tmp/%ld",
                                "/tmp/%.3d", "/tmp/%100d", "/tmp/%x", "/tmp/page%"}) {
        SCOPED_TRACE(hostile);
        FakeServer server([hostile](ServerSession& s) {
            std::string request;
            s.Next(&request);
            if (s.Next(&request)) s.Reply(StatusReply(3, 2, hostile));
        });
        ToolRun r = Tool({"--session", "1", "scan"});
        EXPECT_EQ(r.code, twain::kExitBadReply) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Traced: "%%" prints one '%', and "%-3u" left-justifies 7 in a width of three, giving "7  "
    // before the final '|'.
    twain::PagePattern pattern;
    std::string why;
    ASSERT_TRUE(pattern.Parse("100%%/p%-3u|", &why)) << why;
    EXPECT_EQ(pattern.Format(7), "100%/p7  |");
}

// The server hands out the device's file-name part in its local pattern: the forms of conversion
// the data source can use are the only ones the server accepts, and both number a page alike.
TEST(PagePatternForms, TheServerAndTheDataSourceAcceptTheSameConversions) {
    // Accepted are d, i and u, with the flags '-', '+', space and '0' in any repeat, and a width
    // of at most two digits. Refused are '#', widths of 100 or more, precision, length modifiers,
    // other conversions, '*', positional forms, a lone '%' and a second conversion.
    const struct {
        const char* conversion;
        bool accepted;
    } forms[] = {
        {"%d", true},    {"%i", true},   {"%u", true},    {"%5d", true},    {"%05d", true},
        {"%99u", true},  {"%-3d", true}, {"%+i", true},   {"% d", true},    {"%-+ 07d", true},
        {"%00d", true},  {"%#d", false}, {"%#5u", false}, {"%100d", false}, {"%0100d", false},
        {"%.2d", false}, {"%ld", false}, {"%hd", false},  {"%x", false},    {"%s", false},
        {"%n", false},   {"%*d", false}, {"%1$d", false}, {"%", false},     {"%d%d", false},
    };
    for (const auto& f : forms) {
        const std::string pattern = std::string("/work/img_") + f.conversion + ".jpg";
        SCOPED_TRACE(pattern);
        twain::PagePattern client;
        std::string why;
        EXPECT_EQ(client.Parse(pattern, &why), f.accepted) << why;
        // The server-side check and formatter come from the program's scanner code. The tool's
        // Parse must agree with them on every form, and Format must number pages alike.
        EXPECT_EQ(IsSinglePageIndexPattern(pattern.c_str()), f.accepted);
        if (!f.accepted) continue;
        // 1234 has more digits than most of the widths, so digits past a width must be printed in
        // full by both sides.
        for (DWORD index : {0u, 7u, 1234u}) {
            std::string expected;
            ASSERT_TRUE(FormatPageIndexPattern(pattern.c_str(), index, expected));
            EXPECT_EQ(client.Format(index), expected);
        }
    }
}

// The reason for refusing a pattern quotes the conversion it stopped at: the server's bytes in it
// are escaped like the pattern itself, so that no line break or terminal sequence gets through.
TEST_F(TwainTool, ARefusedPatternsReasonShowsTheServersControlBytesEscaped) {
    const struct {
        const char* pattern;
        const char* shown;
    } cases[] = {{"/tmp/%\nforged line", "'%\\x0A'"}, {"/tmp/%-\x1b[2J", "'%-\\x1B'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        FakeServer server([&c](ServerSession& s) {
            std::string request;
            s.Next(&request);
            if (s.Next(&request)) s.Reply(StatusReply(3, 2, c.pattern));
        });
        ToolRun r = Tool({"--session", "1", "scan"});
        EXPECT_EQ(r.code, twain::kExitBadReply) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        ASSERT_FALSE(r.err.empty());
        // Exactly one control byte may appear in the error text: the newline that ends the
        // message.
        EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7F; }),
                  1)
            << "only the line's own end: " << r.err;
    }
}

TEST_F(TwainTool, StatusAndStatusFileAskOnce) {
    {
        FakeServer server(Answer(StatusReply(1, 0, "/remote/p%d.jpg")));
        ToolRun r = Tool({"--session", "1", "status"});
        ASSERT_EQ(r.code, twain::kExitOk) << r.err;
        EXPECT_EQ(r.out, "progression: 100\npages: 0\nstatus: 1 (busy)\npattern: /remote/p%d.jpg\n");
        EXPECT_EQ(server.Requests(), std::vector<std::string>{kGetStatus});
    }
    {
        // Traced through the expected printout: the three bytes are the state 1, the page count 4
        // and the pages fetched 2.
        FakeServer server(Answer(std::string("\1\4\2", 3)));
        ToolRun r = Tool({"--session", "1", "statusfile"});
        ASSERT_EQ(r.code, twain::kExitOk) << r.err;
        EXPECT_EQ(r.out, "state: 1 (page transfer under way, or a failure)\npage count: 4\npages fetched: 2\n");
        EXPECT_EQ(server.Requests(), std::vector<std::string>{kStatusFile});
    }
    {
        // Reads the request and ends the session without a reply. The tool must report the missing
        // capabilities and exit with kExitNoResult.
        FakeServer server([](ServerSession& s) {
            std::string request;
            s.Next(&request);
        });
        ToolRun r = Tool({"--session", "1", "getscanner"});
        EXPECT_EQ(r.code, twain::kExitNoResult);
        EXPECT_NE(r.err.find("without the capabilities"), std::string::npos) << r.err;
    }
}

TEST_F(TwainTool, PipeNameComesFromTheConsoleSessionUnlessGiven) {
    // With no --session or --pipe, the console session from the environment picks the name: 4
    // gives Lumidex4. An explicit --pipe overrides it.
    setenv("LUMIDEX_CONSOLE_SESSION", "4", 1);
    {
        FakeServer server(Answer(std::string("\0\0\0", 3)), "\\\\.\\pipe\\Lumidex4");
        EXPECT_EQ(Tool({"statusfile"}).code, twain::kExitOk);
    }
    {
        FakeServer server(Answer(std::string("\0\0\0", 3)), "\\\\.\\pipe\\Other");
        EXPECT_EQ(Tool({"--pipe", "\\\\.\\pipe\\Other", "statusfile"}).code, twain::kExitOk);
    }
    // No server exists for Lumidex9, so every connection attempt fails. The manual clock lets the
    // retries finish without real waiting.
    ToolRun absent = Tool({"--session", "9", "status"});
    EXPECT_EQ(absent.code, twain::kExitPipe);
    EXPECT_NE(absent.err.find("cannot connect to \\\\.\\pipe\\Lumidex9"), std::string::npos) << absent.err;
}

// Without a console session the program still serves its pipe, under the name its own format
// gives the "no session" value; the tool must reach it by default, as the data source would.
TEST_F(TwainTool, WithoutAConsoleSessionTheToolFindsThePipeTheProgramServes) {
    setenv("LUMIDEX_CONSOLE_SESSION", std::to_string(WTS_NO_CONSOLE_SESSION).c_str(), 1);
    char served[64];
    // Formats the no-session value with %d as an int, giving the name the tool must build from the
    // same environment value.
    std::snprintf(served, sizeof served, "\\\\.\\pipe\\Lumidex%d", static_cast<int>(WTS_NO_CONSOLE_SESSION));
    FakeServer server(Answer(std::string("\0\0\0", 3)), served);
    ToolRun r = Tool({"statusfile"});
    EXPECT_EQ(r.code, twain::kExitOk) << r.err;
    EXPECT_EQ(server.Requests(), std::vector<std::string>{kStatusFile});
}

TEST_F(TwainTool, BadArgumentsAreUsageErrorsBeforeAnyConnection) {
    // No FakeServer exists in this test, so a check made only after connecting would end in
    // kExitPipe rather than kExitUsage. The name of 64 characters and the conflicting --quality
    // with --compression are refused as well.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"scan", "extra"},
        {"print"},
        {"--session", "1", "--pipe", "x", "status"},
        {"--session", "one", "status"},
        {"scan", "--dpi", "70000"},
        {"scan", "--dpi", "-1"},
        {"scan", "--dpi", "3OO"},
        {"scan", "--brightness", "-40000"},
        {"scan", "--quality", "101"},
        {"scan", "--quality", "80", "--compression", "7"},
        {"scan", "--name", std::string(64, 'n')},
        {"scan", "--timeout", "0"},
        {"scan", "--colour", "2"},
        {"scan", "--dpi"},
        {"getscanner", "--dpi", "300"},
    };
    for (const auto& args : cases) {
        ToolRun r = Tool(args);
        EXPECT_EQ(r.code, twain::kExitUsage) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    // Help goes to standard output and exits with success, unlike the usage errors above.
    ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.code, twain::kExitOk);
    EXPECT_NE(help.out.find("getscanner"), std::string::npos);
}

TEST(TwainRecords, ScanRequestMatchesTheProgramsLayoutByteForByte) {
    twain::ScanRequest request;
    request.name = "n";
    request.brightness = -100;
    request.contrast = 0x1234;
    auto bytes = request.Encode();
    // Little-endian 16-bit fields: brightness -100 is 0xFF9C at bytes 80 and 81, and contrast
    // 0x1234 is 0x34 then 0x12.
    EXPECT_EQ(bytes[80], 0x9C);
    EXPECT_EQ(bytes[81], 0xFF);
    EXPECT_EQ(bytes[82], 0x34);
    EXPECT_EQ(bytes[83], 0x12);
    scanner::ScanParameters p;
    ASSERT_TRUE(p.Read(bytes.data(), bytes.size()));
    // Re-encoding with the program's ScanParameters must reproduce the tool's bytes exactly, so
    // both codecs share one layout.
    auto back = p.Bytes();
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
    EXPECT_EQ(twain::ScanCommand(request).size(), 98u);
    EXPECT_EQ(twain::GetStatusCommand(), kGetStatus);
    EXPECT_EQ(twain::GetScannerCommand(), kGetScanner);
    EXPECT_EQ(twain::StatusFileCommand(), kStatusFile);
}
