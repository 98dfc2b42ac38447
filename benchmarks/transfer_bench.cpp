// GetFile from the device simulator over the loopback channel, plain and compressed (the
// simulator serving units it compressed ahead of time, so that its deflate is not what is
// timed), against a bare copy: the same request and reply frames over a socket pair, with the
// same round trips and no protocol work on either side.
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench.h"
#include "devsim/device.h"
#include "devsim/server.h"
#include "logging/md5.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/vclogger.h"

namespace bench {

namespace {

constexpr size_t kReplyData = 6000;

// The device is another machine: its side never shares a processor with the session's. Left to
// itself the scheduler runs a thread that a socket write wakes on the writer's processor, which
// would make the session and its device take turns on one processor. Each side gets half of
// them (nothing changes on a machine with one).
struct Processors {
    cpu_set_t session, device;
    bool split = false;

    Processors() {
        CPU_ZERO(&session);
        CPU_ZERO(&device);
        cpu_set_t all;
        if (sched_getaffinity(0, sizeof all, &all) != 0) return;
        int count = CPU_COUNT(&all), seen = 0;
        if (count < 2) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &all)) continue;
            CPU_SET(cpu, seen++ < count / 2 ? &session : &device);
        }
        split = true;
    }
    // Threads started after this call take the same processors.
    void Session() const {
        if (split) pthread_setaffinity_np(pthread_self(), sizeof session, &session);
    }
    void Device() const {
        if (split) pthread_setaffinity_np(pthread_self(), sizeof device, &device);
    }
};
constexpr size_t kRecord = 56;
constexpr size_t kHeader = 8;

bool SendFrame(int fd, const std::string& bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 24)};
    return ::send(fd, len, 4, MSG_NOSIGNAL) == 4 &&
           ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool RecvFrame(int fd, std::string& out) {
    unsigned char len[4];
    if (::recv(fd, len, 4, MSG_WAITALL) != 4) return false;
    size_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<size_t>(len[3]) << 24);
    out.resize(n);
    return n == 0 || ::recv(fd, out.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// The anchor: one 64-byte request frame and one 8 + 56 + 6000-byte reply frame per piece of the
// file, as a plain GetFile exchanges them.
double BareCopy(size_t bytes, const Processors& processors) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    std::thread peer([fd = sv[1], &processors] {
        processors.Device();
        std::string request, reply(kHeader + kRecord + kReplyData, 'r');
        while (RecvFrame(fd, request) && !request.empty() && SendFrame(fd, reply)) {
        }
        ::close(fd);
    });
    std::string request(kHeader + kRecord, 'q'), reply;
    double start = Now();
    for (size_t done = 0; done < bytes; done += kReplyData) {
        SendFrame(sv[0], request);
        RecvFrame(sv[0], reply);
    }
    double seconds = Now() - start;
    SendFrame(sv[0], std::string());
    peer.join();
    ::close(sv[0]);
    return seconds;
}

// Scanned pages: long runs with some noise, about as compressible as an image file.
std::string Page(size_t bytes) {
    std::string content(bytes, '\0');
    uint32_t x = 1;
    for (size_t i = 0; i < content.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        content[i] = (i % 64) < 8 ? static_cast<char>(x >> 24) : static_cast<char>(i / 4096);
    }
    return content;
}

}  // namespace

bool RunTransfer(const Settings& settings) {
    // Both files in memory: the copy is timed, not the disk.
    const std::string root = settings.memoryDir + "/device";
    std::filesystem::create_directories(root);
    const std::string page = Page(settings.fileBytes);
    std::ofstream(root + "/page.bin", std::ios::binary).write(page.data(), static_cast<std::streamsize>(page.size()));
    devsim::Options options;
    options.root = root;
    options.precompressed = true;
    devsim::Device device(options);
    devsim::Server server(device);
    const Processors processors;
    processors.Device();
    bool started = server.Start(settings.tempDir + "/vc.sock");
    processors.Session();
    if (!started) {
        std::fprintf(stderr, "GetFile: the device simulator does not start\n");
        return false;
    }
    setenv("LUMIDEX_VC_SOCKET", (settings.tempDir + "/vc.sock").c_str(), 1);
    // The channel log at the level the application runs it with.
    KORVCHAN->level = VCLOG_INFO;
    bool ok = false;
    {
        CKorVChanApi api;
        if (!api.ChannelOpen(static_cast<DWORD>(-1))) {
            std::fprintf(stderr, "GetFile: no channel (%s)\n", api.GetLastErrorText().c_str());
        } else {
            const std::string local = settings.memoryDir + "/local.bin";
            auto getFile = [&](int compressed) {
                return [&, compressed] {
                    std::string error;
                    double t = Now();
                    if (!api.GetFile("page.bin", local.c_str(), compressed, 0, error)) {
                        std::fprintf(stderr, "GetFile: %s\n", error.c_str());
                        return -1.0;
                    }
                    return Now() - t;
                };
            };
            // What the digests cost at the least: every byte of the file goes through MD5 once.
            auto digestOnce = [&] {
                BYTE digest[16];
                double t = Now();
                CMD5Hash::Digest(page.data(), static_cast<UINT>(page.size()), digest);
                return Now() - t;
            };
            auto medians = Medians(settings, {{"GetFile plain", getFile(0)},
                                              {"GetFile compressed", getFile(1)},
                                              {"bare copy", [&] { return BareCopy(settings.fileBytes, processors); }},
                                              {"MD5 pass", digestOnce}});
            ok = !medians.empty();
            if (ok) {
                std::string size = std::to_string(settings.fileBytes >> 20) + " MiB";
                const char* anchor = "bare copy, same frames and round trips";
                PrintRatio("GetFile plain, " + size, anchor, medians[0], medians[2], 0.8);
                PrintRatio("GetFile compressed (units precompressed), " + size, anchor, medians[1], medians[2], 0.5);
                PrintRatio("  (one MD5 pass over the " + size + " alone)", anchor, medians[3], medians[2], 0);
            }
            api.ChannelClose();
        }
    }
    server.Stop();
    return ok;
}

}  // namespace bench
