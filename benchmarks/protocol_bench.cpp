// GetFile of a 20 MB file from the device simulator over the loopback channel, plain and
// compressed, and the same request and reply frames over a bare socket as the floor.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "devsim/device.h"
#include "devsim/server.h"
#include "vchannel/korvchanapi.h"

namespace {

// 20 MiB, the bytes each iteration of both benchmarks moves.
constexpr size_t kFileSize = 20u << 20;
// File data per reply. 20971520 / 6000 is 3495.25, so the bare loop makes 3496 round trips per
// iteration.
constexpr size_t kReplyData = 6000;

struct Fixture {
    std::string dir;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::Server> server;

    Fixture() {
        std::string base = std::filesystem::temp_directory_path().string() + "/lumidex-bench-XXXXXX";
        dir = mkdtemp(base.data());
        std::filesystem::create_directory(dir + "/device");
        // Scanned pages: long runs with some noise, about as compressible as an image file.
        std::string content(kFileSize, '\0');
        uint32_t x = 1;
        for (size_t i = 0; i < content.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            // In every 64 bytes, the first 8 come from the generator and the other 56 hold the
            // index of the byte's 4096-byte block.
            content[i] = (i % 64) < 8 ? static_cast<char>(x >> 24) : static_cast<char>(i / 4096);
        }
        std::ofstream(dir + "/device/page.bin", std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        device = std::make_unique<devsim::Device>(devsim::Options{dir + "/device"});
        server = std::make_unique<devsim::Server>(*device);
        server->Start(dir + "/vc.sock");
        // The socket path is in the environment before BM_GetFile opens any channel.
        setenv("LUMIDEX_VC_SOCKET", (dir + "/vc.sock").c_str(), 1);
    }
    ~Fixture() {
        server->Stop();
        std::filesystem::remove_all(dir);
    }
};

Fixture& TheFixture() {
    // Built on the first BM_GetFile call and destroyed at exit. BM_BareSocketFrames never creates
    // it.
    static Fixture f;
    return f;
}

void BM_GetFile(benchmark::State& state) {
    Fixture& f = TheFixture();
    CKorVChanApi api;
    if (!api.ChannelOpen(static_cast<DWORD>(-1))) {
        state.SkipWithError("no channel");
        return;
    }
    std::string error;
    for (auto _ : state) {
        // range(0) is the Arg value: 0 for a plain transfer, 1 for a compressed one.
        if (!api.GetFile("page.bin", (f.dir + "/local.bin").c_str(), static_cast<int>(state.range(0)), 0, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    api.ChannelClose();
    // Counting the file size per iteration lets the library report throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
// Real time is measured because part of the work happens on the server's side, not on this thread.
BENCHMARK(BM_GetFile)->Arg(0)->Arg(1)->ArgName("compressed")->Unit(benchmark::kMillisecond)->UseRealTime();

bool SendFrame(int fd, const std::string& bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    // A little-endian 4-byte length: 6064 is sent as b0 17 00 00.
    char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    // MSG_NOSIGNAL makes a closed peer give an error return instead of SIGPIPE.
    return ::send(fd, len, 4, MSG_NOSIGNAL) == 4 &&
           ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RecvFrame(int fd, std::string& out) {
    unsigned char len[4];
    if (::recv(fd, len, 4, MSG_WAITALL) != 4) return false;
    // len[3] is widened before the shift by 24.
    size_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<size_t>(len[3]) << 24);
    out.resize(n);
    // MSG_WAITALL keeps recv waiting until the whole frame has arrived.
    return n == 0 || ::recv(fd, out.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// The floor: one 64-byte request frame and one 8 + 56 + 6000-byte reply frame per piece, with no
// protocol work on either side.
void BM_BareSocketFrames(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread peer([fd = sv[1]] {
        std::string request, reply(8 + 56 + kReplyData, 'r');
        // The loop ends on an empty request, a closed socket or a failed send.
        while (RecvFrame(fd, request) && !request.empty() && SendFrame(fd, reply)) {
        }
        ::close(fd);
    });
    std::string request(8 + 56, 'q'), reply;
    for (auto _ : state) {
        for (size_t done = 0; done < kFileSize; done += kReplyData) {
            SendFrame(sv[0], request);
            RecvFrame(sv[0], reply);
            benchmark::DoNotOptimize(reply.data());
        }
    }
    // The empty frame stops the peer, and the join waits for it to close its end.
    SendFrame(sv[0], std::string());
    peer.join();
    ::close(sv[0]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_BareSocketFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
