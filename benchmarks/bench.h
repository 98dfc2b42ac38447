// The benchmark program's harness: timed runs of a subject and its anchors, interleaved so that
// the load of a shared machine falls on both alike, and the ratios of their medians.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Settings {
    int runs = 7;                  // timed runs of each contender, after one warm-up run
    size_t md5Bytes = 256u << 20;  // bytes digested
    size_t fileBytes = 64u << 20;  // bytes of the copied file
    size_t records = 1000000;      // log records per run
    std::string tempDir;           // where files are written
    std::string memoryDir;         // where files that are read or written in a timed run go: in
                                   // memory where the system has a memory file system
};

// One timed run; returns the seconds it took, or a negative value when it failed (the reason
// already printed).
using Run = std::function<double()>;

struct Contender {
    std::string name;
    Run run;
};

// Runs every contender settings.runs times in turn after a warm-up round; the median seconds
// of each, in order, or an empty list when a run failed.
std::vector<double> Medians(const Settings& settings, const std::vector<Contender>& contenders);

// Prints "what / anchor   ratio" where the ratio is anchorSeconds / subjectSeconds: above 1 the
// subject is faster. `goal` (0: none) is printed beside it and marked when it is not met.
void PrintRatio(const std::string& what, const std::string& anchor, double subjectSeconds, double anchorSeconds,
                double goal);

// Seconds on the monotonic clock.
double Now();

// The suites; each returns false when it could not measure.
bool RunMd5(const Settings& settings);
bool RunTransfer(const Settings& settings);
bool RunLogging(const Settings& settings);

}  // namespace bench
