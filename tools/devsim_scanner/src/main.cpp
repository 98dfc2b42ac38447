// lumidex-devsim-scanner: the client-device simulator with its scanner program, for trying the
// session side out by hand.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: lumidex-devsim-scanner --root DIR [--socket PATH] [--client-type 1|81|82]\n"
                 "                              [--scanners N] [--busy-polls N] [--pages N]\n"
                 "                              [--not-running 0|1] [--silent 0|1] [--protocol N]\n"
                 "--busy-polls -1 keeps every scan busy for ever; --silent 1 is a scanner program\n"
                 "that never answers, even once launched.\n"
                 "The socket defaults to $LUMIDEX_VC_SOCKET.\n");
}

}  // namespace

// Defaults: two scanners, three busy polls per scan, two pages, protocol 3, and a program already
// running.
int main(int argc, char** argv) {
    devsim::Options options;
    const char* env = std::getenv("LUMIDEX_VC_SOCKET");
    std::string socketPath = env ? env : "";
    int scanners = 2, busyPolls = 3, pages = 2, protocol = 3;
    bool notRunning = false;
    bool silent = false;
    // Flags always come in pairs, so i steps by two; a flag with no value or an unknown flag
    // prints the usage and exits with 2. Every value is also read with atoi, which gives 0 for
    // text that is not a number, but only the numeric flags use that result.
    for (int i = 1; i < argc; i += 2) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            Usage();
            return 2;
        }
        int number = std::atoi(value);
        if (arg == "--root") options.root = value;
        else if (arg == "--socket") socketPath = value;
        else if (arg == "--client-type") options.clientType = static_cast<uint32_t>(number);
        else if (arg == "--scanners") scanners = number;
        else if (arg == "--busy-polls") busyPolls = number;
        else if (arg == "--pages") pages = number;
        else if (arg == "--not-running") notRunning = number != 0;
        else if (arg == "--silent") silent = number != 0;
        else if (arg == "--protocol") protocol = number;
        else {
            Usage();
            return 2;
        }
    }
    // The scanner count must be 0 to 255, and both the tree root and the socket path are required.
    if (options.root.empty() || socketPath.empty() || scanners < 0 || scanners > 255) {
        Usage();
        return 2;
    }
    // Signals are blocked before any thread exists, so only the sigwait below receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    devsim::Device device(options);
    // The program is attached before the server starts, so the first connection already finds the
    // pipes, the registry value and the execute handler in place.
    auto program = devsim::ScannerProgram::Attach(device);
    std::vector<devsim::SimScanner> list;
    // Each scanner sets only its name, vendor and model, and every other SimScanner field keeps
    // its default; i = 1 gives "devsim-scanner-1", "Devsim", "Model 1".
    for (int i = 0; i < scanners; ++i)
        list.push_back({"devsim-scanner-" + std::to_string(i), "Devsim", "Model " + std::to_string(i)});
    program->SetScanners(list);
    program->SetBusyPolls(busyPolls);
    program->SetPagesProduced(pages);
    // SetRunning comes before SetSilent because SetSilent(true) forces the program to stop, so a
    // silent program stays stopped whatever --not-running says.
    program->SetRunning(!notRunning);
    program->SetSilent(silent);
    // A negative --protocol value wraps around when it is cast to unsigned.
    program->SetProtocolVersion(static_cast<uint32_t>(protocol));

    devsim::Server server(device);
    if (!server.Start(socketPath)) {
        std::fprintf(stderr, "lumidex-devsim-scanner: cannot listen at '%s': %s\n", socketPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "lumidex-devsim-scanner: %d scanner(s), device tree '%s', socket '%s'\n", scanners,
                 options.root.c_str(), socketPath.c_str());
    int sig = 0;
    // Blocks until SIGINT or SIGTERM, then stops the server and joins its threads.
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}
