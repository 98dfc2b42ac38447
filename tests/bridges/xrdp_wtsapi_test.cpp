// The xrdp terminal-services library as the program's RDP back end sees it, over a stand-in for
// xrdp's channel library: every entry point binds, the session answers only what xrdp gives, a
// failed open says why, and reads and writes keep the contract that xrdp's own calls do not.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/winerror.h"
#include "support/child_temp_folder.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "vchannel/vcentrypoints.h"
#include "vchannel/wtsapi.h"

namespace {

template <typename T>
T Fake(const char* name) {
    static void* module = ::dlopen(FAKE_XRDPAPI, RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<T>(::dlsym(module, name));
}

class XrdpBridge : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LUMIDEX_LIBRARY_PATH", BRIDGE_DIR, 1);
        setenv("LUMIDEX_XRDPAPI_LIBRARY", FAKE_XRDPAPI, 1);
        setenv("XRDP_SESSION", "1", 1);
        setenv("DISPLAY", ":12.0", 1);
        setenv("XRDP_SOCKET_PATH", dir.path().c_str(), 1);
        Fake<void (*)()>("FakeXrdpReset")();
        api = std::make_unique<CWTSApi>();
        ASSERT_TRUE(CWTSApi::IsLoaded());
        void* bridge = ::dlopen(BRIDGE_DIR "/libwtsapi32.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(bridge, nullptr);
        setWaits = reinterpret_cast<void (*)(DWORD, DWORD)>(::dlsym(bridge, "XrdpBridgeSetOpenWaits"));
        ASSERT_NE(setWaits, nullptr);
        ::dlclose(bridge);
    }

    // The channel server's socket of display 12, made `ageSeconds` old.
    void ServerSocket(int ageSeconds) {
        std::string path = dir / "xrdpapi_12";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= ageSeconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    void TearDown() override {
        if (server >= 0) ::close(server);
    }

    TempDir dir;
    std::unique_ptr<CWTSApi> api;
    void (*setWaits)(DWORD, DWORD) = nullptr;
    int server = -1;
};

TEST_F(XrdpBridge, SessionQueriesAnswerOnlyWhatXrdpGives) {
    WORD protocol = 0;
    ASSERT_TRUE(api->GetClientProtocolType(&protocol, VC_CURRENT_SESSION));
    EXPECT_EQ(protocol, 2);
    DWORD session = 0;
    ASSERT_TRUE(CWTSApi::GetCurrentSessionId(&session));
    EXPECT_EQ(session, 12u);
    std::string user;
    ASSERT_TRUE(api->GetUserName(user, 12));
    EXPECT_EQ(user, getpwuid(getuid())->pw_name);

    // xrdp gives a session nothing about the client: those queries fail, nothing is made up.
    std::string text;
    DWORD value = 0;
    int state = 0;
    EXPECT_FALSE(api->GetClientName(text, VC_CURRENT_SESSION));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(api->GetClientAddressText(text, VC_CURRENT_SESSION));
    EXPECT_FALSE(api->GetClientBuildNumber(&value, VC_CURRENT_SESSION));
    EXPECT_FALSE(api->GetConnectState(&state, VC_CURRENT_SESSION));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_FALSE(api->GetUserName(user, 13));  // another session
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    unsetenv("XRDP_SESSION");  // not a session xrdp started
    EXPECT_FALSE(api->GetClientProtocolType(&protocol, VC_CURRENT_SESSION));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(XrdpBridge, ServerWideCallsAreNotSupported) {
    DWORD flags = 0, response = 0;
    char title[] = "t";
    EXPECT_FALSE(api->ShutdownSystem(0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(api->TerminateProcess(1, 0));
    EXPECT_FALSE(api->LogoffSessionOnServer(12, FALSE));
    EXPECT_FALSE(api->DisconnectSessionOnServer(12, FALSE));
    EXPECT_FALSE(api->WaitSystemEvent(1, &flags));
    EXPECT_FALSE(api->SendMessage(12, title, 1, title, 1, 0, 0, &response, FALSE));
    EXPECT_FALSE(api->OpenServer("elsewhere"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(XrdpBridge, FailedOpenSaysWhy) {
    struct Case {
        const char* what;
        int socketAge;  // -1: no channel server socket
        int refusals;
        DWORD session;
        const char* display;
        DWORD error;  // 0: opens
        int opens;    // calls into xrdp's open
    } cases[] = {
        {"no channel server", -1, 1000, VC_CURRENT_SESSION, ":12.0", ERROR_PIPE_NOT_CONNECTED, 2},
        {"server refuses the name", 10, 1000, VC_CURRENT_SESSION, ":12.0", ERROR_BAD_NET_NAME, 1},
        {"server just started", 0, 2, VC_CURRENT_SESSION, ":12.0", 0, 3},
        {"this session by number", 10, 0, 12, ":12.0", 0, 1},
        {"another session", 10, 0, 13, ":12.0", ERROR_INVALID_PARAMETER, 0},
        {"no display", 10, 0, VC_CURRENT_SESSION, "", ERROR_BAD_NETPATH, 0},
    };
    setWaits(300, 2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake<void (*)()>("FakeXrdpReset")();
        Fake<void (*)(int)>("FakeXrdpRefuseOpens")(c.refusals);
        ::unlink((dir / "xrdpapi_12").c_str());
        if (server >= 0) ::close(server), server = -1;
        if (c.socketAge >= 0) ServerSocket(c.socketAge);
        setenv("DISPLAY", c.display, 1);
        CWTSVirtualChannel channel(api.get());
        BOOL opened = channel.Open(c.session, "KVCHAN");
        EXPECT_EQ(opened != 0, c.error == 0);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(Fake<int (*)()>("FakeXrdpOpens")(), c.opens);
        if (opened) {
            EXPECT_TRUE(channel.Close());
        }
    }
}

// xrdp's channel library, once loaded, stays for the life of the process (a channel opened through
// it may outlive any caller): a missing one shows only where no open has loaded it yet, so this
// open runs in a process of its own, whatever ran before it.
TEST_F(XrdpBridge, MissingChannelLibraryFailsTheOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child makes the fixture's folder again, and ends without removing it.
    const ChildTempFolder childFolders;
    EXPECT_EXIT(
        {
            setenv("LUMIDEX_XRDPAPI_LIBRARY", "/nonexistent/libxrdpapi.so.0", 1);
            CWTSVirtualChannel channel(api.get());
            const bool opened = channel.Open(VC_CURRENT_SESSION, "KVCHAN");
            const DWORD error = GetLastError();
            std::fprintf(stderr, "opened: %d, last error: %u\n", opened ? 1 : 0, static_cast<unsigned>(error));
            std::_Exit(!opened && error == ERROR_MOD_NOT_FOUND ? 0 : 1);
        },
        testing::ExitedWithCode(0), "opened: 0, last error: 126");
}

// xrdp's channel library runs inside the user's program (root's too): one that another user wrote,
// could write or could swap is not loaded, and the library search's line says which and why. Each
// load runs in a process of its own, as above.
TEST_F(XrdpBridge, AChannelLibraryAnotherUserCouldHaveWrittenIsNotLoaded) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the files";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildTempFolder childFolders;
    ASSERT_NO_FATAL_FAILURE(ServerSocket(10));
    struct Case {
        const char* what;
        const char* named;  // what LUMIDEX_XRDPAPI_LIBRARY names, in the case's folder
        const char* said;   // the line's end, after the case's folder
    } cases[] = {
        {"another user's library", "/libxrdpapi.so.0", "/libxrdpapi.so.0' belongs to another user"},
        {"a library the group may write", "/libxrdpapi.so.0",
         "/libxrdpapi.so.0' may be written by other users; chmod g-w '[^']*/libxrdpapi.so.0' mends it"},
        {"through another user's link", "/link", "/link' is a link of another user's"},
    };
    for (const Case& c : cases) {
        TempDir plant;
        const std::string copy = plant / "libxrdpapi.so.0";
        const std::string named = plant.path() + c.named;
        {
            std::ifstream in(FAKE_XRDPAPI, std::ios::binary);
            std::ofstream out(copy, std::ios::binary);
            out << in.rdbuf();
        }
        ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
        const std::string what = c.what;
        if (what == "another user's library") {
            ASSERT_EQ(lchown(copy.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        if (what == "a library the group may write") {
            ASSERT_EQ(lchown(copy.c_str(), 0, nobody->pw_gid), 0);
            ASSERT_EQ(chmod(copy.c_str(), 0775), 0);
        }
        if (what == "through another user's link") {
            ASSERT_EQ(symlink(copy.c_str(), named.c_str()), 0);
            ASSERT_EQ(lchown(named.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        // The child makes its folders anew (see above): the line is matched with any folder.
        const std::string line = std::string("library '[^']*") + c.named + "' passed over: '[^']*" + c.said + "\n";
        EXPECT_EXIT(
            {
                setenv("LUMIDEX_XRDPAPI_LIBRARY", named.c_str(), 1);
                CWTSVirtualChannel channel(api.get());
                const bool opened = channel.Open(VC_CURRENT_SESSION, "KVCHAN");
                const DWORD error = GetLastError();
                const bool loaded = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
                std::fprintf(stderr, "opened: %d, loaded: %d, last error: %u\n", opened ? 1 : 0, loaded ? 1 : 0,
                             static_cast<unsigned>(error));
                std::_Exit(!opened && !loaded && error == ERROR_MOD_NOT_FOUND ? 0 : 1);
            },
            testing::ExitedWithCode(0), line + "opened: 0, loaded: 0, last error: 126")
            << c.what;
    }
}

TEST_F(XrdpBridge, ReadsWaitInSlicesAndTellTimeOutFromClose) {
    ServerSocket(10);
    CWTSVirtualChannel channel(api.get());
    ASSERT_TRUE(channel.Open(VC_CURRENT_SESSION, "KVCHAN"));
    char buffer[16] = {};
    DWORD got = 0;

    // xrdp cannot wait for ever: the wait goes in bounded slices until data comes.
    Fake<void (*)(int)>("FakeXrdpEmptyReadsFirst")(3);
    Fake<void (*)(const char*, unsigned)>("FakeXrdpQueueRead")("abc", 3);
    ASSERT_TRUE(channel.Read(INFINITE, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_EQ(Fake<int (*)()>("FakeXrdpReadCalls")(), 4);
    EXPECT_LE(Fake<unsigned (*)()>("FakeXrdpLongestReadWait")(), 500u);

    // xrdp's empty success after its wait is a time-out here, as the program expects.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.Read(60, buffer, sizeof buffer, &got));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

    // A failed read is the channel closing under the program.
    Fake<void (*)(const char*, unsigned)>("FakeXrdpQueueRead")("", 0);
    EXPECT_FALSE(channel.Read(1000, buffer, sizeof buffer, &got));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_TRUE(channel.Close());
    EXPECT_EQ(Fake<int (*)()>("FakeXrdpCloses")(), 1);
}

TEST_F(XrdpBridge, WritesCompleteWhatXrdpTakesInPieces) {
    ServerSocket(10);
    CWTSVirtualChannel channel(api.get());
    ASSERT_TRUE(channel.Open(VC_CURRENT_SESSION, "KVCHAN"));
    std::string data(6000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    Fake<void (*)(unsigned, int, int)>("FakeXrdpWrites")(1000, 2, 0);
    DWORD written = 0;
    ASSERT_TRUE(channel.Write(data.data(), static_cast<DWORD>(data.size()), &written));
    EXPECT_EQ(written, data.size());
    std::string seen(8000, '\0');
    seen.resize(Fake<unsigned (*)(char*, unsigned)>("FakeXrdpWritten")(seen.data(), 8000));
    EXPECT_EQ(seen, data);

    Fake<void (*)(unsigned, int, int)>("FakeXrdpWrites")(1000, 0, 1);
    EXPECT_FALSE(channel.Write(data.data(), 10, &written));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(written, 0u);
}

// The program's channel may be closed on one thread while another still reads it (a quit while a
// command waits for its reply): the read ends, and xrdp's channel is closed only once the read
// has left it, never under it.
TEST_F(XrdpBridge, ACloseDuringAReadEndsTheReadAndClosesXrdpsChannelAfterIt) {
    ServerSocket(10);
    void* bridge = ::dlopen(BRIDGE_DIR "/libwtsapi32.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(bridge, nullptr);
    auto open = reinterpret_cast<PFN_VirtualChannelOpenEx>(::dlsym(bridge, "WTSVirtualChannelOpenEx"));
    auto read = reinterpret_cast<PFN_VirtualChannelRead>(::dlsym(bridge, "WTSVirtualChannelRead"));
    auto close = reinterpret_cast<PFN_VirtualChannelClose>(::dlsym(bridge, "WTSVirtualChannelClose"));
    ::dlclose(bridge);
    ASSERT_TRUE(open && read && close);
    char name[] = "KVCHAN";
    HANDLE channel = open(VC_CURRENT_SESSION, name, 0);
    ASSERT_NE(channel, nullptr);

    Fake<void (*)(int)>("FakeXrdpHoldReads")(1);
    BOOL readOk = TRUE;
    DWORD readError = 0;
    std::thread reader([&] {
        char buffer[16];
        ULONG got = 0;
        readOk = read(channel, INFINITE, buffer, sizeof buffer, &got);
        readError = GetLastError();
    });
    ASSERT_TRUE(WaitFor([] { return Fake<int (*)()>("FakeXrdpReadsHeld")() == 1; }));
    EXPECT_TRUE(close(channel));
    EXPECT_EQ(Fake<int (*)()>("FakeXrdpCloses")(), 0) << "xrdp's channel closed under the read";
    Fake<void (*)(int)>("FakeXrdpHoldReads")(0);
    reader.join();
    EXPECT_FALSE(readOk);
    EXPECT_EQ(readError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Fake<int (*)()>("FakeXrdpCloses")(), 1);
    EXPECT_EQ(Fake<int (*)()>("FakeXrdpClosedUnderRead")(), 0);

    // The handle is gone for every later call.
    char buffer[4];
    ULONG got = 0;
    EXPECT_FALSE(read(channel, 10, buffer, sizeof buffer, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(close(channel));
}

}  // namespace
