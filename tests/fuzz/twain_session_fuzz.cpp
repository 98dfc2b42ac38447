// A whole session of lumidex-twain (the TWAIN data source's side) against a pipe server that
// answers anything: the replies to its requests, of any size and content, come from the input,
// as another process holding the pipe's name could send them. The tool must refuse what is
// malformed with its exit code, and whatever the server sent reaches its output with control
// bytes escaped: every line it prints is plain text. The server is an in-process named pipe on a
// thread of its own; the tool's waits run on a manual clock.
//
// Input: a command byte (getscanner, status, statusfile, scan), then the server's replies in
// order, each [16-bit little-endian length][bytes]; the server ends the session when they run
// out. SCAN gets no reply, as from the program.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "twain/tool.h"

namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\LumidexFuzz";

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Environment {
    TempDir dir;
    ScopedEnv env{"XDG_RUNTIME_DIR", dir.path()};
};

// Answers each request with the next scripted reply, until the script ends or the client goes.
void Serve(HANDLE pipe, const std::vector<std::string>& replies) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    size_t next = 0;
    std::string request(4096, '\0');
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), &read, nullptr)) break;
        if (request.compare(0, 4, "SCAN") == 0) continue;
        if (next == replies.size()) break;
        const std::string& reply = replies[next++];
        DWORD written = 0;
        if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) break;
    }
    DisconnectNamedPipe(pipe);
}

void CheckPlain(const std::string& text) {
    for (unsigned char c : text) Check(c == '\n' || (c >= 0x20 && c != 0x7F));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Environment environment;
    if (size == 0) return 0;
    static const char* const kCommands[] = {"getscanner", "status", "statusfile", "scan"};
    const char* command = kCommands[data[0] % 4];
    std::vector<std::string> replies;
    for (size_t pos = 1; pos + 2 <= size;) {
        const size_t length = data[pos] | data[pos + 1] << 8;
        pos += 2;
        const size_t taken = std::min(length, size - pos);
        replies.emplace_back(reinterpret_cast<const char*>(data) + pos, taken);
        pos += taken;
    }

    ManualClock clock;
    ScopedClock useClock(&clock);
    HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, 1024, 1024, 0, nullptr);
    Check(pipe != INVALID_HANDLE_VALUE);
    std::thread server(Serve, pipe, std::cref(replies));
    std::ostringstream out, err;
    std::vector<std::string> args = {"--pipe", kPipe, command};
    if (data[0] % 4 == 3) args.insert(args.end(), {"--timeout", "1"});  // at most two polls
    const int code = twain::RunTool(args, out, err);
    CancelIoEx(pipe, nullptr);  // a server still waiting for the client, or for its next request
    server.join();
    CloseHandle(pipe);

    Check(code == twain::kExitOk || code == twain::kExitNoResult || code == twain::kExitPipe ||
          code == twain::kExitBadReply);
    CheckPlain(out.str());
    CheckPlain(err.str());
    return 0;
}
