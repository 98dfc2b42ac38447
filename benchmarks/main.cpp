// The one benchmark command's program: each measured path as a ratio to its anchor measured in
// the same run. benchmarks/run.sh builds it in Release and runs it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench.h"

namespace bench {

// steady_clock does not jump with wall-clock changes, so the difference of two Now() values is a
// duration in seconds. A single value has no meaning on its own.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<double> Medians(const Settings& settings, const std::vector<Contender>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    // Round 0 is a warm-up whose times are not kept, so runs = 5 keeps 5 samples per contender.
    // The contenders alternate within each round, so a drift in the machine touches all of them
    // alike.
    for (int round = 0; round <= settings.runs; ++round) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            double seconds = contenders[i].run();
            // One negative time abandons every result, and callers check for the empty vector.
            if (seconds < 0) {
                std::fprintf(stderr, "  %s failed\n", contenders[i].name.c_str());
                return {};
            }
            if (round > 0) times[i].push_back(seconds);
        }
    }
    std::vector<double> medians;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        // For 5 sorted samples the median is t[2]; for 4 it is the mean of t[1] and t[2].
        medians.push_back(t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2);
    }
    return medians;
}

void PrintRatio(const std::string& what, const std::string& anchor, double subjectSeconds, double anchorSeconds,
                double goal) {
    // The ratio is anchor over subject: an anchor at 2.0 s and a subject at 1.0 s give 2.00x, and
    // above 1 the subject is faster.
    double ratio = anchorSeconds / subjectSeconds;
    char goalText[32] = "";
    // A goal of 0 leaves goalText empty. Below the goal, "NOT MET" is appended.
    if (goal > 0) std::snprintf(goalText, sizeof goalText, "goal %.2fx%s", goal, ratio >= goal ? "" : "  NOT MET");
    std::printf("%-44s %-40s %6.2fx  (%.4g s vs %.4g s)  %s\n", what.c_str(), ("/ " + anchor).c_str(), ratio,
                subjectSeconds, anchorSeconds, goalText);
    // Flushing makes each line appear when it is done, even when stdout is a pipe.
    std::fflush(stdout);
}

}  // namespace bench

namespace {

void Usage() {
    std::printf(
        "usage: lumidex-bench [--runs N] [--only md5,transfer,logging] [--records N] [--file-mib N] [--md5-mib N]\n"
        "Prints each path as a ratio to its anchor measured in the same run (medians of N runs,\n"
        "interleaved); above 1.00x the path is faster than its anchor.\n");
}

}  // namespace

int main(int argc, char** argv) {
    bench::Settings settings;
    std::string only = "md5,transfer,logging";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option except help takes the next argument as its value. A last argument with no
        // value prints the usage and exits with 2.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
        if (!value) {
            Usage();
            return 2;
        }
        ++i;
        // atoi gives 0 for text that is not a number, which is raised to 1 so at least one round
        // is kept.
        if (arg == "--runs") settings.runs = std::max(1, std::atoi(value));
        else if (arg == "--only") only = value;
        else if (arg == "--records") settings.records = std::strtoul(value, nullptr, 10);
        else if (arg == "--file-mib") settings.fileBytes = std::strtoul(value, nullptr, 10) << 20;
        else if (arg == "--md5-mib") settings.md5Bytes = std::strtoul(value, nullptr, 10) << 20;
        else {
            Usage();
            return 2;
        }
    }
    std::string base = std::filesystem::temp_directory_path().string() + "/lumidex-bench-XXXXXX";
    // mkdtemp replaces the six X's inside the string's own buffer, so afterwards base names the
    // created directory.
    if (!mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    settings.tempDir = base;
    settings.memoryDir = base;
    std::string memory = "/dev/shm/lumidex-bench-XXXXXX";
    // memoryDir stays the temporary directory unless /dev/shm exists and a directory can be made
    // in it.
    if (std::filesystem::is_directory("/dev/shm") && mkdtemp(memory.data())) settings.memoryDir = memory;
    std::printf("Ratios to anchors measured in the same run (medians of %d interleaved runs; above 1.00x is "
                "faster than the anchor)\n",
                settings.runs);
    bool ok = true;
    // find matches substrings of the comma-separated list. Because each call comes before "&& ok",
    // the later groups still run after one fails.
    if (only.find("md5") != std::string::npos) ok = bench::RunMd5(settings) && ok;
    if (only.find("transfer") != std::string::npos) ok = bench::RunTransfer(settings) && ok;
    if (only.find("logging") != std::string::npos) ok = bench::RunLogging(settings) && ok;
    // When memoryDir equals tempDir, the second remove_all finds nothing left to remove.
    std::filesystem::remove_all(settings.tempDir);
    std::filesystem::remove_all(settings.memoryDir);
    return ok ? 0 : 1;
}
