// The scanner program of the simulated client device: it reads scanner requests from the
// device's request pipe, answers on the answer pipe, runs simulated scan jobs and leaves real
// page files (JPEG, PNG or PNM) in the device's file tree. It plants itself into a `Device`
// through the pipe seam, the execute command and the device registry.
//
// Its records are laid out here with the simulator's own byte writers, apart from the session
// library's readers, so that the two sides check each other.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devsim/device.h"

namespace devsim {

constexpr const char* kWindowsRequestPipe = "\\\\.\\pipe\\LumidexReq";
constexpr const char* kWindowsAnswerPipe = "\\\\.\\pipe\\LumidexAns";
constexpr const char* kLinuxRequestPipe = "%HOME%/dscan/work/pipereq";
constexpr const char* kLinuxAnswerPipe = "%HOME%/dscan/work/pipeans";

constexpr uint32_t kLocalMachineRoot = 0x80000002u;
constexpr const char* kClientProgramKey = "Software\\WOW6432Node\\Havrel\\Lumidex\\LumidexClient";
constexpr const char* kInstallDirValue = "InstallDir";
constexpr const char* kDefaultInstallDir = "C:\\Program Files\\Havrel\\Lumidex Client";

// Sizes of the records on the pipes.
constexpr size_t kCommandSize = 12;
constexpr size_t kAnswerHeader = 12;
constexpr size_t kEntrySize = 192;
constexpr size_t kModelSize = 582;
constexpr size_t kStatusSize = 131;
constexpr size_t kParametersSize = 86;
constexpr size_t kScanRequestSize = 2048;

struct SimScanner {
    std::string name;
    std::string vendor;
    std::string model;
    std::string type = "WIA";
    std::string driver = "devsim scanner driver";
    uint8_t sourceFlags = 3;  // feeder and flatbed
    uint8_t sourceDefault = 2;
    uint8_t modeFlags = 3;  // grayscale and colour
    uint8_t modeDefault = 2;
    std::vector<uint16_t> dpis = {100, 150, 200, 300, 600};
    uint8_t dpiIndex = 3;
    int16_t brightnessMin = -100, brightnessMax = 100, brightnessQuant = 1, brightnessDefault = 0;
    int16_t contrastMin = -100, contrastMax = 100, contrastQuant = 1, contrastDefault = 0;
    uint16_t width = 8500;    // thousandths of an inch
    uint16_t height = 11690;
};

// Answers that a broken or hostile scanner program could give.
enum class Hostile {
    None,
    OversizeAnswer,    // every answer padded far beyond what a session may accept
    DpiCountOver16,    // GETSCANNER claims more resolutions than the record holds
    UnterminatedText,  // every text field filled to its full width, no terminator
    CutAnswer,         // every answer ends right after its 12-byte header
};

enum class ScanOutcome { Finished, Failed };

// A SCAN request as this program read it, field by field at the record's offsets.
struct ReceivedScan {
    size_t requestSize = 0;
    std::string parameters;  // the 86 bytes at 12
    std::string name;
    uint16_t dpi = 0, pagesRequested = 0;
    uint8_t source = 0, mode = 0, type = 0;
    uint16_t xPos = 0, yPos = 0, xExtent = 0, yExtent = 0;
    uint8_t pageSize = 0;
    int16_t brightness = 0, contrast = 0;
    uint8_t compression = 0, spare = 0;
};

struct ReceivedRequest {
    std::string pipe;
    std::string command;  // the 12-character name, blanks kept
    std::string bytes;    // the whole request
};

class ScannerProgram : public IPipeHandler {
public:
    // Puts a new program on `device`: its pipes, the InstallDir value of its key and the
    // execute command (a FileExecuteEx of the client program starts a program that is not
    // running). The device keeps the program alive and must outlive nothing of it: page files
    // go below the device's root, resolved by the device's own rule.
    static std::shared_ptr<ScannerProgram> Attach(Device& device);

    void SetProtocolVersion(uint32_t version);
    // Not running: every request is answered with one empty chunk until a launch.
    void SetRunning(bool running);
    // After a launch, this many requests still find the program starting (empty answers).
    void SetStartupRequests(int count);
    // A program that never answers: not running, and a launch does not start it.
    void SetSilent(bool silent);
    void SetScanners(std::vector<SimScanner> scanners);
    // A scanner count to report in place of the list's size (the records sent stay the list's).
    void SetReportedCount(std::optional<uint32_t> count);
    // Cut every answer into chunks of this many bytes (0: one chunk).
    void SetAnswerChunk(size_t bytes);
    // REFRESHLIST: this many empty chunks before the answer.
    void SetRefreshEmptyChunks(int count);
    // A scan stays busy for this many GETSTATUS polls, then ends with the outcome; a negative
    // count keeps it busy for ever.
    void SetBusyPolls(int polls);
    void SetOutcome(ScanOutcome outcome);
    void SetPagesProduced(int pages);
    // The page-file pattern reported by GETSTATUS; empty: "C:\Scan\img_%d" and the extension
    // of the requested format. Page files are written only for a pattern with one "%d".
    void SetFilePattern(std::string pattern);
    void SetLogFile(std::string clientPath, std::string content);
    void SetHostile(Hostile hostile);

    std::vector<ReceivedRequest> Requests() const;
    std::vector<std::string> Commands() const;
    std::optional<ReceivedScan> LastScan() const;
    std::vector<uint8_t> ListMasks() const;  // driver-family masks of GETLISTSCAN, in order
    int Launches() const;
    bool Running() const;
    std::vector<std::string> PagesWritten() const;  // local paths

    bool OnWrite(const std::string& pipeName, const std::string& unit) override;
    bool OnRead(const std::string& pipeName, std::string& unit, bool& endOfData) override;
    std::string OnExecute(const ExecRecord& record);

private:
    struct Job {
        ReceivedScan scan;
        int pollsLeft = 0;
        int polls = 0;
        bool done = false;
        uint8_t pages = 0;
    };

    void Queue(std::string answer);
    std::string Header(const std::string& command, uint32_t result) const;
    std::string Text(const std::string& s, size_t width) const;
    std::string ListAnswer(const std::string& request);
    std::string ScannerAnswer(const std::string& request);
    std::string StatusAnswer();
    std::string LogFileAnswer();
    void StartScan(const std::string& request);
    uint8_t WritePages(const ReceivedScan& scan, const std::string& pattern);
    std::string PatternFor(uint8_t type) const;

    const Device* m_device = nullptr;
    mutable std::mutex m_mutex;
    uint32_t m_version = 3;
    bool m_running = true;
    int m_startupRequests = 0;
    int m_startingLeft = 0;
    std::vector<SimScanner> m_scanners;
    std::optional<uint32_t> m_reportedCount;
    size_t m_chunk = 0;
    int m_refreshEmpty = 0;
    int m_busyPolls = 2;
    bool m_endless = false;
    bool m_silent = false;
    ScanOutcome m_outcome = ScanOutcome::Finished;
    int m_pagesProduced = 1;
    std::string m_pattern;
    std::string m_logPath = "C:\\ProgramData\\Havrel\\Lumidex Client\\LumidexClient.log";
    std::string m_logContent;
    Hostile m_hostile = Hostile::None;
    std::optional<Job> m_job;
    std::deque<std::pair<std::string, bool>> m_answer;
    std::vector<ReceivedRequest> m_requests;
    std::vector<uint8_t> m_masks;
    std::optional<ReceivedScan> m_lastScan;
    int m_launches = 0;
    std::vector<std::string> m_pagesWritten;
};

// Test pages: a gradient that differs per page, `channels` 1 (gray) or 3 (RGB).
bool WriteJpegPage(const std::string& path, uint32_t width, uint32_t height, int channels, int quality,
                   int page);
bool WritePngPage(const std::string& path, uint32_t width, uint32_t height, int channels, int level,
                  int page);
bool WritePnmPage(const std::string& path, uint32_t width, uint32_t height, int channels, int page);

}  // namespace devsim
