// lumidex-channel-check: one pass of the scanner protocol client over the channel library that
// LUMIDEX_LIBRARY_PATH selects: a channel probe, then on request the protocol check, the scanner
// list, one scan with its pages fetched, request round trips and a timed file copy. Every step
// prints one "result" line (ok or FAILED with the reason) and timings print "figure" lines, so
// a script can read the outcome whatever the session it ran in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "scanner/records.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "vchannel/vclogger.h"

namespace {

using Clock = std::chrono::steady_clock;

// 50 is the INFO threshold, so both the INFO and ERROR lines that Result writes reach the channel
// log.
constexpr int kChannelLogLevel = 50;
// 40 polls with 250 ms pauses cap the wait for a scan at about ten seconds.
constexpr int kMaxStatusPolls = 40;
constexpr auto kStatusPause = std::chrono::milliseconds(250);
// The number of bytes in each timed write, which is also the 6000 in the figure names.
constexpr size_t kRoundTripBytes = 6000;

struct Options {
    std::string out = ".";
    std::string logDir;
    bool scan = false;
    int roundTrips = 0;
    std::string benchFile;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: lumidex-channel-check [--out DIR] [--log-dir DIR] [--scan] [--round-trips N]\n"
                 "                             [--bench-file REMOTE_PATH]\n");
}

// Every option except --scan takes the next argument, and a missing value or an unknown option
// fails. atoi turns a non-number into 0, which turns round trips off, and a negative count is
// rejected at the end.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--scan") {
            o.scan = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--out") o.out = value;
        else if (arg == "--log-dir") o.logDir = value;
        else if (arg == "--round-trips") o.roundTrips = std::atoi(value);
        else if (arg == "--bench-file") o.benchFile = value;
        else return false;
    }
    return o.roundTrips >= 0;
}

void Result(const char* step, bool ok, const std::string& detail) {
    // Each result is one line, "result <step> ok|FAILED", with a detail after a space only when
    // one is given. The flush lets a script reading a pipe see each line at once.
    std::printf("result %s %s%s%s\n", step, ok ? "ok" : "FAILED", detail.empty() ? "" : " ", detail.c_str());
    std::fflush(stdout);
    // The channel log tells the same story as the output.
    vclogger_log(KORVCHAN, ok ? VCLOG_INFO : VCLOG_ERROR, "check %s: %s %s", step, ok ? "ok" : "FAILED",
                 detail.c_str());
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The client's version through one channel session: whether the channel opens and the device
// answers at all, with the reason when not.
bool Probe(CVirtualChannel& vc) {
    if (!vc.IsApiStarted()) {
        Result("probe", false, "channel library not started");
        return false;
    }
    std::printf("protocol %s\n", vc.GetClientProtocolString());
    if (!vc.ChannelOpen(static_cast<DWORD>(-1))) {
        Result("probe", false, vc.GetLastErrorText());
        return false;
    }
    std::string version;
    bool ok = vc.GetKorClientVersion(version) != 0;
    // The reason is read right after the version request, before the close.
    std::string error = vc.GetLastErrorText();
    vc.ChannelClose();
    Result("probe", ok, ok ? "client version " + version : error);
    return ok;
}

// The page file of `index` from the device's pattern: its "%d" replaced by the number. The
// pattern is the device's text and never reaches a format function.
std::string PagePath(const std::string& pattern, int index) {
    std::string path = pattern;
    // Only the first "%d" is replaced. A pattern without one gives the same path for every page.
    size_t at = path.find("%d");
    if (at != std::string::npos) path.replace(at, 2, std::to_string(index));
    return path;
}

std::string BaseName(const std::string& remote) {
    // Both separators are accepted, so a remote path written with either kind of slash still
    // yields its last part.
    size_t cut = remote.find_last_of("\\/");
    std::string name = cut == std::string::npos ? remote : remote.substr(cut + 1);
    // An empty, "." or ".." name becomes "page", so the local file always lands as a file inside
    // the out folder. For example, "C:\scan\" gives "page".
    return name.empty() || name == "." || name == ".." ? "page" : name;
}

bool ScanAndFetch(CVirtualChannel& vc, const Options& o) {
    bool ok = vc.CheckProtocol(0);
    Result("protocol", ok, ok ? "" : vc.GetLastErrorText());
    if (!ok) return false;
    int count = vc.LoadScannerList(6);
    Result("scanners", count > 0, std::to_string(count) + " scanner(s)");
    if (count <= 0) return false;
    scanner::ScannerEntry entry;
    vc.GetScannerEntry(0, entry);
    vc.SetName(entry.name);
    ok = vc.GetScanner(0) && vc.Scan();
    Result("scan", ok, entry.DisplayName());
    if (!ok) return false;
    scanner::ScanStatus status;
    int polls = 0;
    for (; polls < kMaxStatusPolls; ++polls) {
        // A failed status request is recorded as a failed status, which is not busy, so the loop
        // ends.
        if (!vc.GetStatus(status)) status.status = scanner::kStatusFailed;
        if (!status.IsBusy()) break;
        std::this_thread::sleep_for(kStatusPause);
    }
    ok = status.IsFinished() && status.nb_page > 0;
    // A break on the first poll leaves polls at 0, which is reported as 1 poll.
    Result("status", ok, std::to_string(status.nb_page) + " page(s) after " + std::to_string(polls + 1) + " poll(s)");
    if (!ok) return false;
    if (!vc.ChannelOpen(static_cast<DWORD>(-1))) {
        Result("pages", false, vc.GetLastErrorText());
        return false;
    }
    // filename is a fixed-size array that may not be terminated, so strnlen keeps the copy within
    // its bounds.
    std::string pattern(status.filename, strnlen(status.filename, sizeof status.filename));
    int fetched = 0;
    for (int i = 0; i < status.nb_page; ++i) {
        std::string remote = PagePath(pattern, i);
        std::string local = o.out + "/" + BaseName(remote);
        std::string error;
        // A failed page is reported and the loop moves on. The totals decide the result of the
        // pages step.
        if (!vc.GetFile(remote.c_str(), local.c_str(), 0, 0, error)) {
            Result("page", false, remote + ": " + error);
            continue;
        }
        std::printf("page %s %s\n", remote.c_str(), local.c_str());
        ++fetched;
    }
    vc.ChannelClose();
    Result("pages", fetched == status.nb_page, std::to_string(fetched) + " of " + std::to_string(status.nb_page));
    return fetched == status.nb_page;
}

bool RoundTrips(CVirtualChannel& vc, int count) {
    const char* path = "channel-check-roundtrip.bin";
    std::string handle;
    if (!vc.ChannelOpen(static_cast<DWORD>(-1)) || !vc.CreateFileA(path, 0, handle)) {
        Result("round-trips", false, vc.GetLastErrorText());
        // The channel is closed even when only the file creation failed after a successful open.
        vc.ChannelClose();
        return false;
    }
    std::string data(kRoundTripBytes, 'r');
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        // The first failed write stops the series, so micros holds only the successful writes.
        if (!vc.WriteFile(handle.c_str(), data.data(), data.size())) break;
        micros.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    // Read before the file is closed and deleted, so the reason is the one the failing write left.
    std::string error = vc.GetLastErrorText();
    vc.CloseFile(handle.c_str());
    vc.DeleteFileA(path);
    vc.ChannelClose();
    bool ok = static_cast<int>(micros.size()) == count;
    Result("round-trips", ok, std::to_string(micros.size()) + " of " + std::to_string(count) + (ok ? "" : ": " + error));
    if (micros.empty()) return false;
    // The median taken below is the upper middle sample: with 4 samples it is index 2.
    std::sort(micros.begin(), micros.end());
    double mean = 0;
    for (double m : micros) mean += m;
    mean /= static_cast<double>(micros.size());
    std::printf("figure roundtrip_6000_median_us %.0f\nfigure roundtrip_6000_mean_us %.0f\n", micros[micros.size() / 2],
                mean);
    return ok;
}

bool TimedCopy(CVirtualChannel& vc, const Options& o) {
    std::string local = o.out + "/channel-check-copy.bin";
    std::string error;
    if (!vc.ChannelOpen(static_cast<DWORD>(-1))) {
        Result("getfile", false, vc.GetLastErrorText());
        return false;
    }
    auto start = Clock::now();
    bool ok = vc.GetFile(o.benchFile.c_str(), local.c_str(), 0, 0, error) != 0;
    double seconds = Seconds(Clock::now() - start);
    vc.ChannelClose();
    // The size comes from the local file on disk and stays -1 when that file cannot be opened.
    FILE* f = std::fopen(local.c_str(), "rb");
    long size = -1;
    if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (f) std::fclose(f);
    Result("getfile", ok && size > 0, ok ? std::to_string(size) + " bytes" : error);
    if (!ok || size <= 0) return false;
    // The rate is bytes divided by seconds divided by a million, so 50000000 bytes in 2 s gives
    // 25.00.
    std::printf("figure getfile_mb_per_s %.2f\nfigure getfile_seconds %.3f\n", size / seconds / 1e6, seconds);
    return true;
}

}  // namespace

// Exits with 2 on bad options, 1 when any step fails, and 0 otherwise. Each step runs only when
// every earlier one succeeded.
int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    if (!o.logDir.empty()) CUSRSettings::SetCULogDir(CString(o.logDir.c_str()));
    CVirtualChannel vc("lumidex.channel-check", kChannelLogLevel);
    bool ok = Probe(vc);
    if (ok && o.scan) ok = ScanAndFetch(vc, o) && ok;
    if (ok && o.roundTrips > 0) ok = RoundTrips(vc, o.roundTrips) && ok;
    if (ok && !o.benchFile.empty()) ok = TimedCopy(vc, o) && ok;
    return ok ? 0 : 1;
}
