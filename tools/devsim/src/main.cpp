// lumidex-devsim: the client-device simulator as a program, for trying the session side out.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devsim/device.h"
#include "devsim/server.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: lumidex-devsim --root DIR [--socket PATH] [--client-type 1|81|82]\n"
                 "                      [--version TEXT] [--unit BYTES]\n"
                 "The socket defaults to $LUMIDEX_VC_SOCKET.\n");
}

}  // namespace

// Arguments come in flag/value pairs: a flag with no value after it, or an unknown flag, prints
// the usage and exits with 2. A --socket value replaces the path taken from the environment.
int main(int argc, char** argv) {
    devsim::Options options;
    const char* env = std::getenv("LUMIDEX_VC_SOCKET");
    std::string socketPath = env ? env : "";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            Usage();
            return 2;
        }
        if (arg == "--root") options.root = value;
        else if (arg == "--socket") socketPath = value;
        else if (arg == "--client-type") options.clientType = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (arg == "--version") options.version = value;
        else if (arg == "--unit") options.unitSize = std::strtoul(value, nullptr, 10);
        else {
            Usage();
            return 2;
        }
        // Steps over the value just consumed, so the next pass reads a flag.
        ++i;
    }
    if (options.root.empty() || socketPath.empty()) {
        Usage();
        return 2;
    }
    // SIGINT and SIGTERM are blocked before the server starts its threads, which inherit the mask.
    // Only the sigwait below takes these signals, so main can stop the server in order.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    devsim::Device device(options);
    devsim::Server server(device);
    if (!server.Start(socketPath)) {
        std::fprintf(stderr, "lumidex-devsim: cannot listen at '%s': %s\n", socketPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "lumidex-devsim: serving '%s' at '%s'\n", options.root.c_str(),
                 socketPath.c_str());
    int sig = 0;
    // Waits for one of the two signals. Stop then joins every server thread and unlinks the socket
    // path.
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}
