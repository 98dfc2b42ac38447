#include "platform/namedpipe.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

constexpr const char* kName = "\\\\.\\pipe\\Lumidex1";

struct Result {
    BOOL ok;
    DWORD error;
    std::string bytes;
};

Result Receive(HANDLE h, DWORD size = 1024) {
    std::string buffer(size, '\0');
    DWORD n = 0;
    BOOL ok = ReadFile(h, buffer.data(), size, &n, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    buffer.resize(n);
    return {ok, error, buffer};
}

Result Send(HANDLE h, const std::string& bytes) {
    DWORD n = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    return {ok, ok ? ERROR_SUCCESS : GetLastError(), std::string(n, '\0')};
}

HANDLE Create(const char* name = kName) {
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
}

HANDLE Open(const char* name = kName) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Every test has its own runtime folder, so pipes of parallel tests never meet.
class NamedPipe : public ::testing::Test {
protected:
    NamedPipe() { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    ~NamedPipe() override {
        SetPipeRefusalHandler(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
    }

    // A server instance with a client connected, the client having come first.
    void Connected(HANDLE* server, HANDLE* client) {
        *server = Create();
        ASSERT_NE(*server, INVALID_HANDLE_VALUE);
        *client = Open();
        ASSERT_NE(*client, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_FALSE(ConnectNamedPipe(*server, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    }

    std::string PipeFolder() const { return runtime / "lumidex/pipe"; }

    TempDir runtime;
};

}  // namespace

TEST_F(NamedPipe, ClientBeforeConnectIsConnectedAndMessagesKeepTheirBoundaries) {
    HANDLE server, client;
    Connected(&server, &client);
    const std::string status("GETSTATUS   \0", 13);
    const std::string scan = "SCAN        " + std::string(86, '\x07');
    for (const std::string& m : {status, scan, std::string(), std::string("x")}) ASSERT_TRUE(Send(client, m).ok);
    for (const std::string& m : {status, scan, std::string(), std::string("x")}) {
        Result r = Receive(server);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, m);
    }
    ASSERT_TRUE(Send(server, std::string(131, 'S')).ok);
    ASSERT_TRUE(Send(server, "abc").ok);
    EXPECT_EQ(Receive(client).bytes, std::string(131, 'S'));
    EXPECT_EQ(Receive(client).bytes, "abc");
    EXPECT_TRUE(CloseHandle(client));
    EXPECT_TRUE(CloseHandle(server));
}

TEST_F(NamedPipe, LargerMessageComesInPartsWithMoreData) {
    HANDLE server, client;
    Connected(&server, &client);
    std::string message;
    for (int i = 0; i < 100; ++i) message += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(Send(client, message).ok);
    ASSERT_TRUE(Send(client, "next").ok);
    Result first = Receive(server, 40), second = Receive(server, 40), last = Receive(server, 40);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, ERROR_MORE_DATA);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, ERROR_MORE_DATA);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(first.bytes + second.bytes + last.bytes, message);
    Result next = Receive(server, 40);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.bytes, "next");
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipe, ClientGoneMidSessionEndsItAndTheInstanceServesTheNext) {
    HANDLE server, client;
    Connected(&server, &client);
    ASSERT_TRUE(CloseHandle(client));
    Result read = Receive(server);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, ERROR_BROKEN_PIPE);
    Result write = Send(server, "reply");
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.error, ERROR_NO_DATA);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);

    EXPECT_TRUE(DisconnectNamedPipe(server));
    EXPECT_EQ(Receive(server).error, ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(FlushFileBuffers(server));
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY) << "not waiting for a client until asked to";
    auto connect = std::async(std::launch::async, [&] { return ConnectNamedPipe(server, nullptr); });
    ManualClock clock;
    ScopedClock scoped(&clock);
    ASSERT_TRUE(WaitNamedPipeA(kName, NMPWAIT_WAIT_FOREVER));
    HANDLE next = Open();
    ASSERT_NE(next, INVALID_HANDLE_VALUE);
    connect.get();
    ASSERT_TRUE(Send(next, "hello").ok);
    EXPECT_EQ(Receive(server).bytes, "hello");
    CloseHandle(next);
    CloseHandle(server);
}

TEST_F(NamedPipe, ReplyWrittenBeforeTheServerDisconnectsIsStillRead) {
    HANDLE server, client;
    Connected(&server, &client);
    ASSERT_TRUE(Send(server, "last reply").ok);
    EXPECT_TRUE(FlushFileBuffers(server));
    EXPECT_TRUE(DisconnectNamedPipe(server));
    EXPECT_EQ(Receive(client).bytes, "last reply");
    Result after = Receive(client);
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.error, ERROR_BROKEN_PIPE);
    EXPECT_EQ(Send(client, "more").error, ERROR_NO_DATA);
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipe, ServerInstanceBeforeItsFirstClientIsListening) {
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Receive(server).error, ERROR_PIPE_LISTENING);
    EXPECT_EQ(Send(server, "x").error, ERROR_PIPE_LISTENING);
    CloseHandle(server);
}

TEST_F(NamedPipe, CancelEndsAWaitingConnectAndRead) {
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    auto connect = std::async(std::launch::async, [&] {
        BOOL ok = ConnectNamedPipe(server, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    });
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    EXPECT_EQ(connect.get(), ERROR_OPERATION_ABORTED);

    // The cancel was used up: the instance still takes a client and reads from it.
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    auto read = std::async(std::launch::async, [&] { return Receive(server); });
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    Result r = read.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_OPERATION_ABORTED);
    ASSERT_TRUE(Send(client, "after").ok);
    EXPECT_EQ(Receive(server).bytes, "after");

    EXPECT_TRUE(CloseHandle(server));
    EXPECT_EQ(Receive(client).error, ERROR_BROKEN_PIPE);
    CloseHandle(client);

    HANDLE file = CreateFileA((runtime / "plain").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_FALSE(CancelIoEx(file, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    CloseHandle(file);
    EXPECT_FALSE(CancelIoEx(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedPipe, FoldersAreTheOwnersOnlyAndTheSocketIsPrivate) {
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(NamedPipeSocketPath(kName), PipeFolder() + "/Lumidex1");
    EXPECT_EQ(ModeOf(runtime / "lumidex"), static_cast<mode_t>(S_IFDIR | 0700));
    EXPECT_EQ(ModeOf(PipeFolder()), static_cast<mode_t>(S_IFDIR | 0700));
    EXPECT_EQ(ModeOf(PipeFolder() + "/Lumidex1"), static_cast<mode_t>(S_IFSOCK | 0600));
    CloseHandle(server);
    EXPECT_EQ(ModeOf(PipeFolder() + "/Lumidex1"), 0u) << "the socket goes with its instance";

    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(NamedPipeSocketPath(kName), "/tmp/lumidex-" + std::to_string(geteuid()) + "/pipe/Lumidex1");
}

TEST_F(NamedPipe, UnsafeFoldersAreRefusedNotRepaired) {
    struct Case {
        const char* what;
        void (*spoil)(const TempDir& runtime);
    };
    const Case cases[] = {
        {"group and others may enter", [](const TempDir& r) { chmod((r / "lumidex").c_str(), 0755); }},
        {"the pipe folder may be written by the group",
         [](const TempDir& r) { chmod((r / "lumidex/pipe").c_str(), 0770); }},
        {"a link in place of the folder",
         [](const TempDir& r) {
             rename((r / "lumidex").c_str(), (r / "elsewhere").c_str());
             symlink((r / "elsewhere").c_str(), (r / "lumidex").c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        setenv("XDG_RUNTIME_DIR", fresh.path().c_str(), 1);
        HANDLE server = Create();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(CloseHandle(server));
        c.spoil(fresh);
        EXPECT_EQ(Create(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

TEST_F(NamedPipe, NamesAndInstances) {
    for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\a\\b", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.lock",
                            "\\\\server\\pipe\\x", "Lumidex1"}) {
        EXPECT_EQ(Create(bad), INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
    }
    std::string tooLong = "\\\\.\\pipe\\" + std::string(120, 'n');
    EXPECT_EQ(Create(tooLong.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE server = Create("//./PIPE/Lumidex1");
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Create(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ConnectNamedPipe(server, nullptr);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY) << "one client at a time";
    CloseHandle(client);
    CloseHandle(server);

    // A socket left behind by an instance that died does not keep the name.
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = NamedPipeSocketPath(kName);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(stale);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    client = Open();
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipe, WaitNamedPipeWaitsOnTheClockForAFreeInstance) {
    ManualClock clock;
    ScopedClock scoped(&clock);
    EXPECT_FALSE(WaitNamedPipeA(kName, 1000));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WaitNamedPipeA(kName, NMPWAIT_USE_DEFAULT_WAIT));
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ConnectNamedPipe(server, nullptr);
    ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(WaitNamedPipeA(kName, 300));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(GetTickCount64() - before, 300u);
    DisconnectNamedPipe(server);
    CloseHandle(client);
    auto connect = std::async(std::launch::async, [&] { return ConnectNamedPipe(server, nullptr); });
    EXPECT_TRUE(WaitNamedPipeA(kName, NMPWAIT_WAIT_FOREVER));
    client = Open();
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    // Without a client the server would wait for ever: it is stopped instead.
    if (client == INVALID_HANDLE_VALUE) CancelIoEx(server, nullptr);
    connect.get();
    CloseHandle(client);
    CloseHandle(server);
}

// A client that finds the instance's socket connects at once: the socket never shows at its name
// before it listens. The client here connects the moment the name appears, each time the server
// listens again after a disconnection.
TEST_F(NamedPipe, AnInstanceShowsAtItsNameOnlyOnceItListens) {
    const std::string path = NamedPipeSocketPath(kName);
    ASSERT_FALSE(path.empty());
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int refused = 0;
    for (int round = 0; round < 500 && refused == 0; ++round) {
        DisconnectNamedPipe(server);
        ASSERT_EQ(ModeOf(path), 0u);
        auto serving = std::async(std::launch::async, [&] { return ConnectNamedPipe(server, nullptr); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool seen = false;
        // A brief pause between looks leaves the processor to the server's thread.
        while (!(seen = ModeOf(path) != 0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        const bool joined = seen && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!joined) {
            ++refused;
            ADD_FAILURE() << "round " << round << ": " << (seen ? std::strerror(errno) : "the name never showed");
            CancelIoEx(server, nullptr);
        }
        serving.get();
        close(fd);
    }
    CloseHandle(server);
}

// The folder keeps other users out; should it be loosened, the peer check still does.
TEST_F(NamedPipe, ClientOfAnotherUserIsRefusedAndReported) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (nobody)";
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody' on this system";
    const uid_t otherUid = nobody->pw_uid;
    const gid_t otherGid = nobody->pw_gid;

    std::mutex lock;
    std::vector<PipeRefusal> refusals;
    SetPipeRefusalHandler([&](const PipeRefusal& r) {
        std::lock_guard<std::mutex> guard(lock);
        refusals.push_back(r);
    });
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::string path = NamedPipeSocketPath(kName);

    // As the other user: 0 when the connection is refused outright, 1 when it is made and then
    // closed by the server without a word, 2 for anything else.
    auto otherUserConnects = [&]() {
        pid_t child = fork();
        if (child == 0) {
            if (setgid(otherGid) != 0 || setuid(otherUid) != 0) _exit(3);
            int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(errno == EACCES ? 0 : 2);
            char buf[16];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            _exit(n <= 0 ? 1 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(otherUserConnects(), 0) << "the private folder keeps the other user out";

    auto connect = std::async(std::launch::async, [&] {
        BOOL ok = ConnectNamedPipe(server, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    });
    for (const std::string& folder : {runtime.path(), runtime / "lumidex", PipeFolder()}) chmod(folder.c_str(), 0711);
    chmod(path.c_str(), 0666);
    EXPECT_EQ(otherUserConnects(), 1);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !refusals.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(refusals[0].userId, static_cast<DWORD>(otherUid));
        EXPECT_EQ(refusals[0].pipeName, kName);
        EXPECT_NE(refusals[0].processId, 0u);
    }

    // The wait goes on, and the owner's client is served.
    for (const std::string& folder : {runtime / "lumidex", PipeFolder()}) chmod(folder.c_str(), 0700);
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(connect.get(), ERROR_SUCCESS);
    ASSERT_TRUE(Send(client, "owner").ok);
    EXPECT_EQ(Receive(server).bytes, "owner");
    CloseHandle(client);
    CloseHandle(server);
}

// A process killed between binding its staged socket and renaming it into place leaves the staged
// name behind. The next server instance removes those of processes that are gone, and nothing
// else: a live process's staged socket, names of another form, and a file that is not a socket.
TEST_F(NamedPipe, StagedSocketsOfDeadProcessesGoWhenAnInstanceIsMade) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(getppid());

    ASSERT_EQ(mkdir((runtime / "lumidex").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(PipeFolder().c_str(), 0700), 0);
    auto socketAt = [&](const std::string& name) {
        const std::string path = PipeFolder() + "/" + name;
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << name;
        close(fd);
    };
    const std::vector<std::string> gone = {"." + dead + ".0.new", "." + dead + ".17.new"};
    const std::vector<std::string> kept = {"." + live + ".0.new", "." + dead + ".0.new.old", "." + dead + ".x.new",
                                           dead + ".0.new", "." + dead + "..new", ".-" + dead + ".0.new"};
    for (const auto& name : gone) ASSERT_NO_FATAL_FAILURE(socketAt(name));
    for (const auto& name : kept) ASSERT_NO_FATAL_FAILURE(socketAt(name));
    const std::string plainFile = "." + dead + ".1.new";
    ASSERT_EQ(mknod((PipeFolder() + "/" + plainFile).c_str(), S_IFREG | 0600, 0), 0);

    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const auto& name : gone) EXPECT_EQ(ModeOf(PipeFolder() + "/" + name), 0u) << name;
    for (const auto& name : kept) EXPECT_TRUE(S_ISSOCK(ModeOf(PipeFolder() + "/" + name))) << name;
    EXPECT_TRUE(S_ISREG(ModeOf(PipeFolder() + "/" + plainFile)));
    CloseHandle(server);
}
