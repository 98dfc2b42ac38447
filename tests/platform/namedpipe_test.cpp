/*
 * Tests the named-pipe layer, which serves Windows-style pipe names over Unix sockets. The tests
 * cover message boundaries, the connect and disconnect states, cancellation, the private folders
 * the sockets live in and how unsafe runtime folders are passed over for a fallback, name rules,
 * waiting for a free instance, the check on other users' clients and the removal of stale staged
 * sockets. The NamedPipe fixture points XDG_RUNTIME_DIR and the fallback folder at fresh temporary
 * folders for every test and undoes both, along with any refusal handler, when the test ends.
 * Create and Open make a message-mode server instance and a client handle. Send and Receive wrap
 * WriteFile and ReadFile into a Result.
 */
#include "platform/namedpipe.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

// A local pipe name; NamedPipeSocketPath maps it to a socket named Lumidex1 in the pipe folder, as
// the folder test checks.
constexpr const char* kName = "\\\\.\\pipe\\Lumidex1";

// error is ERROR_SUCCESS when ok is true, so callers can compare it without testing ok first. For
// Receive, bytes holds the data read; for Send, only its length matters.
struct Result {
    BOOL ok;
    DWORD error;
    std::string bytes;
};

// The buffer is trimmed to the count read, so a partial read that fails with ERROR_MORE_DATA still
// keeps the bytes it delivered.
Result Receive(HANDLE h, DWORD size = 1024) {
    std::string buffer(size, '\0');
    DWORD n = 0;
    BOOL ok = ReadFile(h, buffer.data(), size, &n, nullptr);
    // GetLastError is read straight after ReadFile, before the resize or any other call can change
    // it.
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    buffer.resize(n);
    return {ok, error, buffer};
}

Result Send(HANDLE h, const std::string& bytes) {
    DWORD n = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    // bytes is n NUL characters: its length records how many bytes were written.
    return {ok, ok ? ERROR_SUCCESS : GetLastError(), std::string(n, '\0')};
}

HANDLE Create(const char* name = kName) {
    // Message type and message read mode with blocking calls and 1024-byte buffers; tests that
    // need other parameters call CreateNamedPipeA directly.
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
}

HANDLE Open(const char* name = kName) {
    // OPEN_EXISTING opens only an instance a server has made; the tests show it failing with
    // ERROR_FILE_NOT_FOUND when there is none and with ERROR_PIPE_BUSY when the instance is taken.
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// lstat reports a symbolic link as itself (S_IFLNK), not the folder it points to. 0 means nothing
// is at the path, and the tests use 0 to mean "absent".
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Every test has its own runtime folder, so pipes of parallel tests never meet.
class NamedPipe : public ::testing::Test {
protected:
    // The fallback is the test's too: no test makes or meets /tmp/lumidex-<uid>.
    NamedPipe() {
        // Overwriting the variable means no test sees the caller's own runtime folder.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // Only the path is set here; the layer creates the folder if it falls back, and the
        // deep-folder test checks it stays absent when it is not needed.
        SetNamedPipeFallbackFolder(Fallback().c_str());
    }
    ~NamedPipe() override {
        // A test's handler may capture its locals by reference, as the peer-check test's does, so
        // the handler is cleared before the fixture goes away.
        SetPipeRefusalHandler(nullptr);
        SetNamedPipeFallbackFolder(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
    }

    std::string Fallback() const { return fallback / "lumidex-fallback"; }

    // A server instance with a client connected, the client having come first.
    void Connected(HANDLE* server, HANDLE* client) {
        *server = Create();
        ASSERT_NE(*server, INVALID_HANDLE_VALUE);
        *client = Open();
        ASSERT_NE(*client, INVALID_HANDLE_VALUE) << GetLastError();
        // The client opened before ConnectNamedPipe was called, so the call returns FALSE with
        // ERROR_PIPE_CONNECTED, which counts as connected.
        EXPECT_FALSE(ConnectNamedPipe(*server, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    }

    // The pipe folder under XDG_RUNTIME_DIR where the layer makes its sockets; both of its levels
    // are expected to be mode 0700.
    std::string PipeFolder() const { return runtime / "lumidex/pipe"; }

    TempDir runtime;
    TempDir fallback;
};

// Whether `text` ends with `end`.
bool EndsWith(const std::string& text, const std::string& end) {
    // The size is checked first so the subtraction cannot wrap when text is shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST_F(NamedPipe, ClientBeforeConnectIsConnectedAndMessagesKeepTheirBoundaries) {
    HANDLE server, client;
    Connected(&server, &client);
    // The length-13 constructor keeps the trailing NUL, which a C-string constructor would drop,
    // so the test shows a NUL travels inside a message.
    const std::string status("GETSTATUS   \0", 13);
    // 12 characters of command text and 86 bytes of 0x07, 98 bytes in all.
    const std::string scan = "SCAN        " + std::string(86, '\x07');
    // All four messages are sent before any is read, so the reads show each one, the empty one
    // included, comes back whole and on its own rather than merged into a stream.
    for (const std::string& m : {status, scan, std::string(), std::string("x")}) ASSERT_TRUE(Send(client, m).ok);
    for (const std::string& m : {status, scan, std::string(), std::string("x")}) {
        Result r = Receive(server);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, m);
    }
    // The other direction: server to client, 131 bytes, then a second message.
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
    // 100 bytes of A to Z, repeated.
    for (int i = 0; i < 100; ++i) message += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(Send(client, message).ok);
    ASSERT_TRUE(Send(client, "next").ok);
    // With 40-byte reads, the first two each return 40 bytes but fail with ERROR_MORE_DATA; the
    // third returns the last 20 and succeeds. "next" is not mixed into that last part.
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
    // Once the client is gone, a read reports ERROR_BROKEN_PIPE, while a write and a new connect
    // report ERROR_NO_DATA until the instance is disconnected.
    Result read = Receive(server);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, ERROR_BROKEN_PIPE);
    Result write = Send(server, "reply");
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.error, ERROR_NO_DATA);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);

    // After the disconnect, reads report ERROR_PIPE_NOT_CONNECTED and a new client gets
    // ERROR_PIPE_BUSY, because ConnectNamedPipe has not yet been called again.
    EXPECT_TRUE(DisconnectNamedPipe(server));
    EXPECT_EQ(Receive(server).error, ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(FlushFileBuffers(server));
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY) << "not waiting for a client until asked to";
    // ConnectNamedPipe blocks until a client arrives, so it runs on another thread.
    auto connect = std::async(std::launch::async, [&] { return ConnectNamedPipe(server, nullptr); });
    ManualClock clock;
    ScopedClock scoped(&clock);
    // With NMPWAIT_WAIT_FOREVER the wait has to return true once the other thread's
    // ConnectNamedPipe offers the instance.
    ASSERT_TRUE(WaitNamedPipeA(kName, NMPWAIT_WAIT_FOREVER));
    HANDLE next = Open();
    ASSERT_NE(next, INVALID_HANDLE_VALUE);
    // get() waits for the connect to finish, so the server is connected before anything is sent.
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
    // A flush succeeds while the client is connected; after the disconnect the client still reads
    // the buffered reply, and only then gets ERROR_BROKEN_PIPE.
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
    // Before its first client, an instance fails reads and writes with ERROR_PIPE_LISTENING
    // instead of blocking.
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
    // The cancel may arrive before or after the other thread enters ConnectNamedPipe; either way
    // that connect is expected to end with ERROR_OPERATION_ABORTED.
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    EXPECT_EQ(connect.get(), ERROR_OPERATION_ABORTED);

    // The cancel was used up: the instance still takes a client and reads from it.
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    // The same holds for a read that is waiting for data: it ends aborted, and the next message
    // still arrives.
    auto read = std::async(std::launch::async, [&] { return Receive(server); });
    EXPECT_TRUE(CancelIoEx(server, nullptr));
    Result r = read.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_OPERATION_ABORTED);
    ASSERT_TRUE(Send(client, "after").ok);
    EXPECT_EQ(Receive(server).bytes, "after");

    EXPECT_TRUE(CloseHandle(server));
    // Closing the server end makes the client's read report ERROR_BROKEN_PIPE.
    EXPECT_EQ(Receive(client).error, ERROR_BROKEN_PIPE);
    CloseHandle(client);

    // A plain file with nothing pending gives ERROR_NOT_FOUND; the server handle, closed by now,
    // gives ERROR_INVALID_HANDLE.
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
    // The socket path is the pipe folder plus the part of the name after the pipe prefix.
    EXPECT_EQ(NamedPipeSocketPath(kName), PipeFolder() + "/Lumidex1");
    EXPECT_EQ(ModeOf(runtime / "lumidex"), static_cast<mode_t>(S_IFDIR | 0700));
    EXPECT_EQ(ModeOf(PipeFolder()), static_cast<mode_t>(S_IFDIR | 0700));
    EXPECT_EQ(ModeOf(PipeFolder() + "/Lumidex1"), static_cast<mode_t>(S_IFSOCK | 0600));
    CloseHandle(server);
    // Closing the only instance removes its socket.
    EXPECT_EQ(ModeOf(PipeFolder() + "/Lumidex1"), 0u) << "the socket goes with its instance";

    unsetenv("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR, the socket moves to the pipe subfolder of the fallback folder.
    EXPECT_EQ(NamedPipeSocketPath(kName), Fallback() + "/pipe/Lumidex1");
    SetNamedPipeFallbackFolder(nullptr);
    const std::string tmp = "/tmp/lumidex-" + std::to_string(geteuid());
    // With no fallback set, /tmp/lumidex-<euid> is used. An existing folder there may be refused,
    // in which case the path comes back empty, so the check runs only when no such folder exists
    // or the path is not empty.
    if (ModeOf(tmp) == 0 || NamedPipeSocketPath(kName) != "") {  // unless a folder there is refused
        EXPECT_EQ(NamedPipeSocketPath(kName), tmp + "/pipe/Lumidex1");
    }
}

// A runtime folder that may not be used is passed over for the fallback, left as it is, and said
// with the folder and why; when the fallback may not be used either, nothing is served and the
// reason names both.
TEST_F(NamedPipe, UnsafeRuntimeFoldersArePassedOverNotRepaired) {
    // spoil changes folders that an earlier instance made correctly; reason is the tail of the
    // stderr line; left and mode name what must stay exactly as the spoiling left it.
    struct Case {
        const char* what;
        void (*spoil)(const std::string& runtime);
        const char* reason;  // the end of the line
        const char* left;    // in the runtime folder, as the spoiling left it
        mode_t mode;
    };
    const Case cases[] = {
        {"group and others may enter", [](const std::string& r) { chmod((r + "/lumidex").c_str(), 0755); },
         "/lumidex' may be entered by other users (mode 0755): only its owner may", "lumidex", S_IFDIR | 0755},
        {"the pipe folder may be written by the group",
         [](const std::string& r) { chmod((r + "/lumidex/pipe").c_str(), 0770); },
         "/lumidex/pipe' may be entered by other users (mode 0770): only its owner may", "lumidex/pipe",
         S_IFDIR | 0770},
        {"a link in place of the folder",
         [](const std::string& r) {
             // The real folder is moved away and a link to it is put in its place. The link leads
             // back to the user's own folder, yet it is still refused because it is a link.
             rename((r + "/lumidex").c_str(), (r + "/elsewhere").c_str());
             symlink((r + "/elsewhere").c_str(), (r + "/lumidex").c_str());
         },
         "/lumidex' is a link, where a folder of the user's own belongs", "lumidex", S_IFLNK | 0777},
        {"a runtime folder others may write", [](const std::string& r) { chmod(r.c_str(), 0777); },
         "' may be changed by other users", "lumidex", S_IFDIR | 0700},
    };
    // Each case gets fresh runtime and fallback folders, so a spoiled folder never carries over
    // into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh, other;
        const std::string own = other / "own";
        SetNamedPipeFallbackFolder(own.c_str());
        setenv("XDG_RUNTIME_DIR", fresh.path().c_str(), 1);
        // The first instance builds lumidex/pipe in fresh with the proper modes, so spoil changes
        // a layout the layer made itself.
        HANDLE server = Create();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(CloseHandle(server));
        c.spoil(fresh.path());

        // Only the second Create is captured; the case expects exactly one line from it.
        testing::internal::CaptureStderr();
        server = Create();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << "the fallback serves";
        EXPECT_EQ(NamedPipeSocketPath(kName), own + "/pipe/Lumidex1");
        HANDLE client = Open();
        EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(client);
        CloseHandle(server);
        // rfind at position 0 returning 0 is a prefix test: the line starts with the runtime
        // folder, followed by the offending path, which begins with that folder too.
        EXPECT_EQ(said.rfind("runtime folder '" + fresh.path() + "' passed over: '" + fresh.path(), 0), 0u) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // The mode is unchanged: the layer does not chmod, remove or replace what it passes over.
        EXPECT_EQ(ModeOf(fresh / c.left), c.mode) << "not repaired";
        EXPECT_EQ(ModeOf(fresh / "lumidex/pipe/Lumidex1"), 0u) << "nothing served there";

        // The fallback refused as well: nothing is served, and the reason names both folders.
        chmod((own + "/pipe").c_str(), 0750);
        EXPECT_EQ(Create(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // The refusal text collects both reasons: the runtime folder's passing over, and at the
        // end the fallback's refusal.
        const std::string why = NamedPipeFolderRefusal();
        EXPECT_NE(why.find("runtime folder '" + fresh.path() + "' passed over: '" + fresh.path()), std::string::npos)
            << why;
        EXPECT_TRUE(EndsWith(why, "runtime folder '" + own + "' refused: '" + own +
                                      "/pipe' may be entered by other users (mode 0750): only its owner may"))
            << why;
        EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // The modes are put back; resetting fresh to 0700 undoes the fourth case's 0777.
        chmod((own + "/pipe").c_str(), 0700);
        chmod(fresh.path().c_str(), 0700);
    }
    // Back to the fixture's folder, which was never spoiled: creation succeeds there and the
    // refusal text is empty again, so an earlier refusal does not outlive a success.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << "the test's runtime folder was never passed over";
    EXPECT_EQ(NamedPipeFolderRefusal(), "");
    CloseHandle(server);
}

// Another user's link on the way to the runtime folder, or a folder of theirs, could lead the pipes
// into a folder that user may empty or move away: it is passed over, nothing is made in it, and
// the line says whose it is.
TEST_F(NamedPipe, ARuntimeFolderOfAnotherUsersIsPassedOverAndNothingIsMadeThere) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the folders";
    // lchown changes the owner of a link itself rather than of its target, which the link case
    // needs.
    const auto give = [&](const std::string& path) {
        ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    };
    struct Case {
        const char* what;
        const char* runtime;  // XDG_RUNTIME_DIR, in the case's folder
        // give is passed as a std::function because plant is a plain function pointer, so its
        // lambdas cannot capture give.
        void (*plant)(const std::string& dir, const std::function<void(const std::string&)>& give);
        const char* reason;  // the end of the line, after the case's folder
    } cases[] = {
        {"through another user's link", "/link",
         [](const std::string& d, const std::function<void(const std::string&)>& give) {
             ASSERT_EQ(mkdir((d + "/theirs").c_str(), 0777), 0);
             give(d + "/theirs");
             ASSERT_EQ(symlink((d + "/theirs").c_str(), (d + "/link").c_str()), 0);
             give(d + "/link");
         },
         "/link' is a link of another user's"},
        {"another user's folder", "/theirs",
         [](const std::string& d, const std::function<void(const std::string&)>& give) {
             ASSERT_EQ(mkdir((d + "/theirs").c_str(), 0700), 0);
             give(d + "/theirs");
         },
         "/theirs' belongs to another user"},
        {"another user's folder in the user's runtime folder", "/own",
         [](const std::string& d, const std::function<void(const std::string&)>& give) {
             // The runtime folder is the test user's own, but the lumidex folder inside it belongs
             // to nobody.
             ASSERT_EQ(mkdir((d + "/own").c_str(), 0700), 0);
             ASSERT_EQ(mkdir((d + "/own/lumidex").c_str(), 0700), 0);
             give(d + "/own/lumidex");
         },
         "/own/lumidex' belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.plant(dir.path(), give);
        setenv("XDG_RUNTIME_DIR", (dir.path() + c.runtime).c_str(), 1);
        testing::internal::CaptureStderr();
        HANDLE server = Create();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        // Every case falls back to the fixture's fallback folder.
        EXPECT_EQ(NamedPipeSocketPath(kName), Fallback() + "/pipe/Lumidex1");
        CloseHandle(server);
        // The whole stderr must be exactly one line: the runtime folder, then the offending path
        // and its reason.
        EXPECT_EQ(said, "runtime folder '" + dir.path() + c.runtime + "' passed over: '" + dir.path() + c.reason + "\n");
        // Nothing is created inside nobody's folders in any case.
        EXPECT_EQ(ModeOf(dir / "theirs/lumidex"), 0u) << "nothing made in the other user's folder";
        EXPECT_EQ(ModeOf(dir / "own/lumidex/pipe"), 0u) << "nothing made in the other user's folder";
    }

    // The fallback taken by the other user: the call fails, and says whose the folder is.
    unsetenv("XDG_RUNTIME_DIR");
    TempDir dir;
    // When the fallback itself belongs to another user, there is nowhere left to go: Create fails
    // with ERROR_ACCESS_DENIED, and the refusal holds only the fallback's reason because no
    // runtime folder was tried.
    const std::string taken = dir / "lumidex-0";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    give(taken);
    SetNamedPipeFallbackFolder(taken.c_str());
    EXPECT_EQ(Create(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(NamedPipeFolderRefusal(), "runtime folder '" + taken + "' refused: '" + taken + "' belongs to another user");
    // Not even the pipe subfolder is created in the taken folder.
    EXPECT_EQ(ModeOf(taken + "/pipe"), 0u);
}

// However deep the runtime folder lies, its pipes are served: a socket is reached by the held
// folder's descriptor, not by a path that would not fit a socket's address.
TEST_F(NamedPipe, ARuntimeFolderTooDeepForASocketPathServesItsPipes) {
    // 120 characters of folder name push the socket path past what sun_path can hold.
    const std::string deep = runtime / std::string(120, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    // Checks that the path really is too long for an address, so the test cannot pass merely
    // because the path fits.
    ASSERT_GE(NamedPipeSocketPath(kName).size(), sizeof(sockaddr_un{}.sun_path));
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    // With an instance listening, a wait with timeout 0 succeeds at once.
    EXPECT_TRUE(WaitNamedPipeA(kName, 0));
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    ASSERT_TRUE(Send(client, "deep").ok);
    EXPECT_EQ(Receive(server).bytes, "deep");
    CloseHandle(client);
    CloseHandle(server);
    // The fallback folder is absent, so the deep folder itself served the pipe.
    EXPECT_EQ(ModeOf(Fallback()), 0u) << "the fallback was not needed";
}

TEST_F(NamedPipe, NamesAndInstances) {
    // Refused names: an empty pipe name, a nested separator, "..", a leading dot (the staged
    // sockets below use dot names), a server other than the local one, and a name without the pipe
    // prefix.
    for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\a\\b", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.lock",
                            "\\\\server\\pipe\\x", "Lumidex1"}) {
        EXPECT_EQ(Create(bad), INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
    }
    std::string tooLong = "\\\\.\\pipe\\" + std::string(120, 'n');
    EXPECT_EQ(Create(tooLong.c_str()), INVALID_HANDLE_VALUE);
    // Byte mode is refused with ERROR_NOT_SUPPORTED; only message mode is served.
    EXPECT_EQ(CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Forward slashes and an upper-case PIPE name the same pipe: the next Create with kName
    // collides with it, and Open with kName reaches it.
    HANDLE server = Create("//./PIPE/Lumidex1");
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // While an instance exists, a second instance of the same name is refused with
    // ERROR_PIPE_BUSY.
    EXPECT_EQ(Create(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // The return value is not checked: the client came first, so this only completes the
    // connection.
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
    // With no instance, the wait fails at once with ERROR_FILE_NOT_FOUND rather than waiting out
    // its timeout.
    EXPECT_FALSE(WaitNamedPipeA(kName, 1000));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WaitNamedPipeA(kName, NMPWAIT_USE_DEFAULT_WAIT));
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ConnectNamedPipe(server, nullptr);
    ULONGLONG before = GetTickCount64();
    // The only instance is taken, so the wait times out. GetTickCount64 has moved by exactly 300,
    // so the wait counted its time on the installed ManualClock rather than on real time.
    EXPECT_FALSE(WaitNamedPipeA(kName, 300));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(GetTickCount64() - before, 300u);
    DisconnectNamedPipe(server);
    CloseHandle(client);
    // After the disconnect and close, the instance can serve again once ConnectNamedPipe runs;
    // that call blocks, so it runs on another thread.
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
    // The path is known before any instance exists.
    const std::string path = NamedPipeSocketPath(kName);
    ASSERT_FALSE(path.empty());
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int refused = 0;
    // Up to 500 rounds, stopping at the first refusal so that one failure does not repeat for
    // every remaining round.
    for (int round = 0; round < 500 && refused == 0; ++round) {
        DisconnectNamedPipe(server);
        // After a disconnect the socket must be gone from its name.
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
        // The client connects only once the name is there. A name that showed before the socket
        // listened would fail this connect.
        const bool joined = seen && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!joined) {
            ++refused;
            ADD_FAILURE() << "round " << round << ": " << (seen ? std::strerror(errno) : "the name never showed");
            // Cancelling keeps serving.get() from blocking for ever on a connect that has no
            // client.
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

    // The handler may run on another thread while the test reads the refusals, so the vector is
    // guarded by a mutex.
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
            // The group is changed before the user, because once the process no longer runs as
            // root it could not change its group. Exit code 3 means dropping to the other user
            // failed.
            if (setgid(otherGid) != 0 || setuid(otherUid) != 0) _exit(3);
            int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, path.c_str());
            // EACCES means the folders or socket denied the other user access, which gives 0; any
            // other connect error gives 2.
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(errno == EACCES ? 0 : 2);
            char buf[16];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // recv returning 0 or an error means the server closed the connection without sending
            // anything, which gives 1.
            _exit(n <= 0 ? 1 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // -1 when the child did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(otherUserConnects(), 0) << "the private folder keeps the other user out";

    auto connect = std::async(std::launch::async, [&] {
        BOOL ok = ConnectNamedPipe(server, nullptr);
        return ok ? ERROR_SUCCESS : GetLastError();
    });
    // 0711 lets other users pass through the folders and 0666 lets them connect to the socket, so
    // only the server's peer check remains to refuse them.
    for (const std::string& folder : {runtime.path(), runtime / "lumidex", PipeFolder()}) chmod(folder.c_str(), 0711);
    chmod(path.c_str(), 0666);
    EXPECT_EQ(otherUserConnects(), 1);
    // WaitFor polls until the refusal handler has been called.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !refusals.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        // The refusal reports the other user's id, the pipe name and a non-zero process id.
        EXPECT_EQ(refusals[0].userId, static_cast<DWORD>(otherUid));
        EXPECT_EQ(refusals[0].pipeName, kName);
        EXPECT_NE(refusals[0].processId, 0u);
    }

    // The wait goes on, and the owner's client is served.
    for (const std::string& folder : {runtime / "lumidex", PipeFolder()}) chmod(folder.c_str(), 0700);
    HANDLE client = Open();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // The connect that saw the refusal still ends with success once the owner's client arrives:
    // refusing a client does not end the wait.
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
    // The child exits at once; after waitpid its pid names a process that is gone. getppid gives a
    // process that is still alive.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(getppid());

    // The folders are made by hand, with the same 0700 modes the layer uses, so the stray files
    // are in place before the first instance is made.
    ASSERT_EQ(mkdir((runtime / "lumidex").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(PipeFolder().c_str(), 0700), 0);
    auto socketAt = [&](const std::string& name) {
        const std::string path = PipeFolder() + "/" + name;
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // These short paths must fit into sun_path, because they are bound directly.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << name;
        close(fd);
    };
    // Removed: a dot, a dead pid, a dot, decimal digits, then ".new". Kept: a live pid, an extra
    // suffix, a non-numeric or empty middle part, no leading dot, and a minus before the pid.
    const std::vector<std::string> gone = {"." + dead + ".0.new", "." + dead + ".17.new"};
    const std::vector<std::string> kept = {"." + live + ".0.new", "." + dead + ".0.new.old", "." + dead + ".x.new",
                                           dead + ".0.new", "." + dead + "..new", ".-" + dead + ".0.new"};
    for (const auto& name : gone) ASSERT_NO_FATAL_FAILURE(socketAt(name));
    for (const auto& name : kept) ASSERT_NO_FATAL_FAILURE(socketAt(name));
    // A regular file with a name that would otherwise be removed stays: only sockets are removed.
    const std::string plainFile = "." + dead + ".1.new";
    ASSERT_EQ(mknod((PipeFolder() + "/" + plainFile).c_str(), S_IFREG | 0600, 0), 0);

    // Making the instance is what clears away the stale staged sockets.
    HANDLE server = Create();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const auto& name : gone) EXPECT_EQ(ModeOf(PipeFolder() + "/" + name), 0u) << name;
    for (const auto& name : kept) EXPECT_TRUE(S_ISSOCK(ModeOf(PipeFolder() + "/" + name))) << name;
    EXPECT_TRUE(S_ISREG(ModeOf(PipeFolder() + "/" + plainFile)));
    CloseHandle(server);
}
