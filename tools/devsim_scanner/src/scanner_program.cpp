/*
 * Plays the client's scanner program behind the device's pipe handlers. Attach registers one
 * object for the request and answer pipes of both platforms, writes the InstallDir registry value
 * and hooks the execute command. Each write to a request pipe is logged and clears any unread
 * answer; if the program is running, a new answer is queued as chunks in m_answer, and each read
 * of an answer pipe pops one chunk with its end-of-data flag. A SCAN only creates a job: GETSTATUS
 * polls advance it, and when it ends the page files are written below the device's root. m_mutex
 * guards all state.
 */
#include "devsim_scanner/scanner_program.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "devsim/bytes.h"

namespace devsim {
namespace {

// An answer this long cannot fit any session's answer buffer.
constexpr size_t kOversizeAnswer = 1500;
// Equal to the 12-byte answer header, so a cut answer keeps only its header.
constexpr size_t kCutAnswer = 12;
// The largest test page the program agrees to produce.
constexpr uint32_t kMaxSide = 10000;
// Limits both each side and the total: 6000 x 5000 has sides below kMaxSide but 30 million pixels,
// so it is refused.
constexpr uint64_t kMaxPixels = 25'000'000;

// Compares from the end without regard to case, so "C:\X\lumidexclient.EXE" matches
// "\LumidexClient.exe".
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    return std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Text up to the first NUL, or the whole field when it has none.
std::string FieldText(std::string_view field) { return std::string(field.substr(0, field.find('\0'))); }

// A page-file pattern is usable when it holds exactly one "%d" and no other conversion.
bool PagePath(const std::string& pattern, int index, std::string& path) {
    size_t at = pattern.find("%d");
    if (at == std::string::npos || pattern.find('%', at + 2) != std::string::npos ||
        pattern.find('%') != at)
        return false;
    path = pattern.substr(0, at) + std::to_string(index) + pattern.substr(at + 2);
    return true;
}

bool IsRequestPipe(const std::string& name) { return name == kWindowsRequestPipe || name == kLinuxRequestPipe; }
bool IsAnswerPipe(const std::string& name) { return name == kWindowsAnswerPipe || name == kLinuxAnswerPipe; }

}  // namespace

// The same object handles all four pipe names, and the registry value is stored with a terminating
// NUL. The execute handler holds only a weak pointer; once the program is gone, the handler still
// answers "Started" but launches nothing.
std::shared_ptr<ScannerProgram> ScannerProgram::Attach(Device& device) {
    auto program = std::make_shared<ScannerProgram>();
    program->m_device = &device;
    for (const char* pipe : {kWindowsRequestPipe, kWindowsAnswerPipe, kLinuxRequestPipe, kLinuxAnswerPipe})
        device.SetPipeHandler(pipe, program);
    std::string dir = kDefaultInstallDir;
    device.SetRegistryValue(kLocalMachineRoot, kClientProgramKey, kInstallDirValue, dir + '\0');
    std::weak_ptr<ScannerProgram> weak = program;
    device.SetExecuteHandler([weak](const ExecRecord& record) {
        auto p = weak.lock();
        return p ? p->OnExecute(record) : std::string("Started");
    });
    return program;
}

void ScannerProgram::SetProtocolVersion(uint32_t version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

// Also cancels any startup requests still pending from an earlier launch.
void ScannerProgram::SetRunning(bool running) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = running;
    m_startingLeft = 0;
}

void ScannerProgram::SetStartupRequests(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startupRequests = std::max(0, count);
}

void ScannerProgram::SetScanners(std::vector<SimScanner> scanners) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scanners = std::move(scanners);
}

void ScannerProgram::SetReportedCount(std::optional<uint32_t> count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reportedCount = count;
}

void ScannerProgram::SetAnswerChunk(size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunk = bytes;
}

void ScannerProgram::SetRefreshEmptyChunks(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refreshEmpty = std::max(0, count);
}

// A negative count sets the endless flag and stores 0; for example -1 gives endless with
// m_busyPolls 0.
void ScannerProgram::SetBusyPolls(int polls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endless = polls < 0;
    m_busyPolls = std::max(0, polls);
}

void ScannerProgram::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
    // Silent forces the program to stop; turning silent off again does not restart it.
    if (silent) m_running = false;
}

void ScannerProgram::SetOutcome(ScanOutcome outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = outcome;
}

void ScannerProgram::SetPagesProduced(int pages) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clamped to 0-255 because GETSTATUS reports the page count in one byte.
    m_pagesProduced = std::clamp(pages, 0, 255);
}

void ScannerProgram::SetFilePattern(std::string pattern) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pattern = std::move(pattern);
}

void ScannerProgram::SetLogFile(std::string clientPath, std::string content) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logPath = std::move(clientPath);
    m_logContent = std::move(content);
}

void ScannerProgram::SetHostile(Hostile hostile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostile = hostile;
}

std::vector<ReceivedRequest> ScannerProgram::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> ScannerProgram::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& r : m_requests) out.push_back(r.command);
    return out;
}

std::optional<ReceivedScan> ScannerProgram::LastScan() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastScan;
}

std::vector<uint8_t> ScannerProgram::ListMasks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_masks;
}

int ScannerProgram::Launches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launches;
}

bool ScannerProgram::Running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

std::vector<std::string> ScannerProgram::PagesWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pagesWritten;
}

// Only a FileExecuteEx whose program ends in \LumidexClient.exe counts as a launch, and it counts
// even when the program is already running. Only a stopped, non-silent program starts, and it then
// has m_startupRequests requests to pass before it answers. Every record gets "Started", even on a
// silent program.
std::string ScannerProgram::OnExecute(const ExecRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (record.command == cmd::FileExecuteEx && EndsWithNoCase(record.program, "\\LumidexClient.exe")) {
        ++m_launches;
        if (!m_running && !m_silent) {
            m_running = true;
            m_startingLeft = m_startupRequests;
        }
    }
    return "Started";
}

// false means the pipe is not one of this program's request pipes. Each request is logged before
// the running check, so Requests and Commands also show what a stopped program received. The
// command is the first 12 bytes, or fewer for a short unit.
bool ScannerProgram::OnWrite(const std::string& pipeName, const std::string& unit) {
    if (!IsRequestPipe(pipeName)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string command = unit.substr(0, kCommandSize);
    m_requests.push_back({pipeName, command, unit});
    // A new request replaces whatever answer was left unread.
    m_answer.clear();
    if (!m_running) return true;
    if (m_startingLeft > 0) {
        --m_startingLeft;
        return true;
    }
    // Names are compared as 12 characters including the trailing blanks. A unit shorter than 12
    // bytes matches nothing and gets the unknown-command result 0xFFFFFFFF.
    if (command == "PROTOCOL    ") {
        Queue(Header(command, m_version));
    } else if (command == "GETLISTSCAN ") {
        Queue(ListAnswer(unit));
    } else if (command == "GETSCANNER  ") {
        Queue(ScannerAnswer(unit));
    } else if (command == "REFRESHLIST ") {
        std::string mask = unit.substr(kCommandSize);
        // REFRESHLIST carries its mask as decimal text after the name, read with atoi (0 for
        // anything else) and kept as a byte; "REFRESHLIST 3" records 3. GETLISTSCAN instead
        // carries its mask as a raw byte.
        m_masks.push_back(static_cast<uint8_t>(std::atoi(mask.c_str())));
        // These empty chunks are not final, so the reader must keep reading past them to reach the
        // answer.
        for (int i = 0; i < m_refreshEmpty; ++i) m_answer.emplace_back(std::string(), false);
        Queue(Header(command, 0));
    } else if (command == "SCAN        ") {
        // Nothing is queued, so a read after a SCAN gets one empty final chunk.
        StartScan(unit);  // a scan is not answered
    } else if (command == "GETSTATUS   ") {
        Queue(StatusAnswer());
    } else if (command == "GETLOGFILE  ") {
        Queue(LogFileAnswer());
    } else {
        Queue(Header(command, 0xFFFFFFFFu));
    }
    return true;
}

// Each read hands out exactly one queued chunk and its final flag; false means the pipe is not an
// answer pipe.
bool ScannerProgram::OnRead(const std::string& pipeName, std::string& unit, bool& endOfData) {
    if (!IsAnswerPipe(pipeName)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    unit.clear();
    endOfData = true;  // nothing to say: one empty, final chunk
    if (m_answer.empty()) return true;
    unit = std::move(m_answer.front().first);
    endOfData = m_answer.front().second;
    m_answer.pop_front();
    return true;
}

// Runs under m_mutex, which OnWrite holds. The hostile modes change the whole answer before it is
// chunked. Chunking a 30-byte answer with m_chunk 12 gives 12, 12 and 6 bytes, and only the last
// is final. An empty answer produces no chunks in the loop, so one empty final chunk is added.
void ScannerProgram::Queue(std::string answer) {
    if (m_hostile == Hostile::OversizeAnswer && answer.size() < kOversizeAnswer)
        answer.append(kOversizeAnswer - answer.size(), '\x5A');
    if (m_hostile == Hostile::CutAnswer && answer.size() > kCutAnswer) answer.resize(kCutAnswer);
    size_t chunk = m_chunk ? m_chunk : answer.size();
    for (size_t at = 0; at < answer.size(); at += chunk)
        m_answer.emplace_back(answer.substr(at, chunk), at + chunk >= answer.size());
    if (answer.empty()) m_answer.emplace_back(std::string(), true);
}

// Eight bytes of the command name, zero-padded if shorter, then the result as a little-endian u32:
// 12 bytes, which is kAnswerHeader. "GETSTATUS   " is sent as "GETSTATU"; for PROTOCOL the result
// field carries the version.
std::string ScannerProgram::Header(const std::string& command, uint32_t result) const {
    ByteWriter w;
    w.Bytes(std::string_view(command).substr(0, 8));
    w.Zeros(8 - std::min<size_t>(8, command.size()));
    w.U32LE(result);
    return w.Take();
}

// A fixed text field as this program sends it; hostile mode fills the whole width.
std::string ScannerProgram::Text(const std::string& s, size_t width) const {
    ByteWriter w;
    if (m_hostile != Hostile::UnterminatedText) {
        w.FixedText(s, width);
        return w.Take();
    }
    std::string full = s.substr(0, width);
    full.append(width - full.size(), '#');
    return full;
}

// Request bytes 12, 13 and 14 are the first index, the number wanted and the driver mask, and any
// missing byte reads as 0. A record is sent only for an index below both the reported count and
// the list size. Example: 3 scanners, first 1, wanted 5 gives records 1 and 2 with count 3. Each
// record is three 64-byte fields, 192 bytes (kEntrySize).
std::string ScannerProgram::ListAnswer(const std::string& request) {
    uint8_t first = request.size() > 12 ? static_cast<uint8_t>(request[12]) : 0;
    uint8_t wanted = request.size() > 13 ? static_cast<uint8_t>(request[13]) : 0;
    m_masks.push_back(request.size() > 14 ? static_cast<uint8_t>(request[14]) : 0);
    uint32_t count = m_reportedCount ? *m_reportedCount : static_cast<uint32_t>(m_scanners.size());
    std::string answer = Header("GETLISTSCAN ", count);
    for (size_t i = 0; i < wanted; ++i) {
        size_t index = first + i;
        if (index >= count || index >= m_scanners.size()) break;
        const SimScanner& s = m_scanners[index];
        answer += Text(s.name, 64) + Text(s.vendor, 64) + Text(s.model, 64);
    }
    return answer;
}

// The name asked for is read from bytes 12-75 up to the first NUL. It matches a scanner's full
// name, or that name as sent and cut to 63 characters, so an overlong name still matches what the
// session saw. An unknown name gets only a header with result 1.
std::string ScannerProgram::ScannerAnswer(const std::string& request) {
    std::string asked = FieldText(std::string_view(request).substr(std::min<size_t>(12, request.size()), 64));
    const SimScanner* found = nullptr;
    for (const auto& s : m_scanners) {
        std::string sent = FieldText(Text(s.name, 64)).substr(0, 63);
        if (asked == s.name || asked == sent) {
            found = &s;
            break;
        }
    }
    if (!found) return Header("GETSCANNER  ", 1);
    const SimScanner& s = *found;
    ByteWriter w;
    w.Bytes(Header("GETSCANNER  ", 0));
    w.Bytes(Text(s.name, 64));
    w.Bytes(Text(s.vendor, 64));
    w.Bytes(Text(s.model, 64));
    w.Bytes(Text(s.type, 64));
    w.Bytes(Text(s.driver, 256));
    // The offsets in these comments count from the end of the 12-byte header: four 64-byte texts
    // plus the 256-byte driver field end at 512, and the record ends at 582, which is kModelSize.
    w.U8(s.sourceDefault);  // 512: the program's own source value
    w.U8(s.sourceFlags);
    w.U8(s.sourceDefault);
    w.U8(s.modeDefault);  // 515: the program's own mode value
    w.U8(s.modeFlags);
    w.U8(s.modeDefault);
    w.Bytes("\xA1\xA2\xA3");  // 518-520: the program's own bytes
    size_t count = std::min<size_t>(s.dpis.size(), 16);
    // The default resolution divided by 10, with dpiIndex clamped to the list. With the default
    // list and index 3 that is 300, so 30 is sent, and an empty list sends 0. The index itself
    // goes out unclamped at 523.
    w.U8(static_cast<uint8_t>(count ? s.dpis[std::min<size_t>(s.dpiIndex, count - 1)] / 10 : 0));  // 521
    // Hostile mode claims 40 resolutions while the record has only 16 slots.
    w.U8(m_hostile == Hostile::DpiCountOver16 ? 40 : static_cast<uint8_t>(count));
    w.U8(s.dpiIndex);
    for (int16_t v : {s.brightnessMin, s.brightnessMax, s.brightnessQuant, s.brightnessDefault})
        w.U16LE(static_cast<uint16_t>(v));
    w.U8(0xB1);  // 532
    for (int16_t v : {s.contrastMin, s.contrastMax, s.contrastQuant, s.contrastDefault})
        w.U16LE(static_cast<uint16_t>(v));
    w.Bytes("\xC1\xC2\xC3\xC4\xC5");  // 541-545
    w.U16LE(s.width);
    w.U16LE(s.height);
    // Always 16 slots: a list longer than 16 is cut, and unused slots hold 0, or 0xEEEE in hostile
    // mode.
    for (size_t i = 0; i < 16; ++i)
        w.U16LE(i < count ? s.dpis[i] : m_hostile == Hostile::DpiCountOver16 ? 0xEEEE : 0);
    return w.Take();
}

// A SCAN needs 12 + 86 bytes. A shorter one cancels any job and leaves LastScan unchanged. The
// 86-byte block is read in order, little-endian: name 64, dpi, pages, source, mode, type, x, y, x
// extent, y extent, page size, brightness, contrast, compression and spare. A new SCAN replaces
// the job before it.
void ScannerProgram::StartScan(const std::string& request) {
    ReceivedScan scan;
    scan.requestSize = request.size();
    if (request.size() < kCommandSize + kParametersSize) {
        m_job.reset();
        return;
    }
    scan.parameters = request.substr(kCommandSize, kParametersSize);
    ByteReader r(scan.parameters);
    scan.name = FieldText(r.Bytes(64));
    scan.dpi = r.U16LE();
    scan.pagesRequested = r.U16LE();
    scan.source = r.U8();
    scan.mode = r.U8();
    scan.type = r.U8();
    scan.xPos = r.U16LE();
    scan.yPos = r.U16LE();
    scan.xExtent = r.U16LE();
    scan.yExtent = r.U16LE();
    scan.pageSize = r.U8();
    scan.brightness = static_cast<int16_t>(r.U16LE());
    scan.contrast = static_cast<int16_t>(r.U16LE());
    scan.compression = r.U8();
    scan.spare = r.U8();
    m_lastScan = scan;
    Job job;
    job.scan = scan;
    // The busy count is taken when the scan starts, so a later SetBusyPolls changes only the
    // length of the progress steps for this job.
    job.pollsLeft = m_busyPolls;
    m_job = job;
}

// A set pattern is used for every type, but the file format written still follows the type.
// Without one, type 4 gives "C:\Scan\img_%d.png", type 1 gives .pnm and any other type .jpg.
std::string ScannerProgram::PatternFor(uint8_t type) const {
    if (!m_pattern.empty()) return m_pattern;
    const char* ext = type == 4 ? "png" : type == 1 ? "pnm" : "jpg";
    return std::string("C:\\Scan\\img_%d.") + ext;
}

// Without a job the answer is progress 0, 0 pages, status 2 and an empty pattern. While busy,
// status is 1 and progress is polls*100/(busyPolls+1), capped at 99: with 3 busy polls that gives
// 25, 50 and 75, then status 0 at 100 on the fourth poll. In endless mode progress is polls mod
// 100.
std::string ScannerProgram::StatusAnswer() {
    uint8_t progression = 0, pages = 0, status = 2;
    std::string pattern;
    if (m_job) {
        Job& job = *m_job;
        if (m_endless || job.pollsLeft > 0) {
            if (job.pollsLeft > 0) --job.pollsLeft;
            ++job.polls;
            progression = static_cast<uint8_t>(m_endless ? job.polls % 100
                                                         : std::min(99, job.polls * 100 / (m_busyPolls + 1)));
            status = 1;
        } else {
            // Pages are written on the first poll after the busy ones, and later polls repeat the
            // stored count. A failed outcome reports 0 pages, status 2 and no pattern.
            if (!job.done) {
                job.done = true;
                job.pages = m_outcome == ScanOutcome::Finished ? WritePages(job.scan, PatternFor(job.scan.type)) : 0;
            }
            progression = 100;
            status = m_outcome == ScanOutcome::Finished ? 0 : 2;
            pages = job.pages;
            if (status == 0) pattern = PatternFor(job.scan.type);
        }
    }
    ByteWriter w;
    w.Bytes(Header("GETSTATUS   ", 0));
    w.U8(progression);
    w.U8(pages);
    w.U8(status);
    // The three status bytes and the 128-byte pattern make up the 131 bytes (kStatusSize) after
    // the header.
    w.Bytes(Text(pattern, 128));
    return w.Take();
}

// Writes the pages of a finished scan and returns the count it reports. A pattern that is not
// usable as a file name still reports its pages: the session must cope with it.
uint8_t ScannerProgram::WritePages(const ReceivedScan& scan, const std::string& pattern) {
    // The scanner is found by name; if several share it, the last one wins.
    const SimScanner* model = nullptr;
    for (const auto& s : m_scanners)
        if (s.name == scan.name) model = &s;
    uint32_t dpi = scan.dpi ? scan.dpi : 300;
    // Non-zero extents are used as pixel counts. Otherwise the scanner's size in thousandths of an
    // inch is scaled by the resolution: 8500 * 300 / 1000 gives 2550 and 11690 * 300 / 1000 gives
    // 3507.
    uint32_t width = scan.xExtent ? scan.xExtent : (model ? model->width : 8500u) * dpi / 1000;
    uint32_t height = scan.yExtent ? scan.yExtent : (model ? model->height : 11690u) * dpi / 1000;
    // A zero or oversized page writes no files but still reports the set page count.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<uint64_t>(width) * height > kMaxPixels)
        return static_cast<uint8_t>(m_pagesProduced);
    // Mode 1 gives gray pages, and every other mode gives RGB.
    int channels = scan.mode == 1 ? 1 : 3;
    for (int page = 0; page < m_pagesProduced; ++page) {
        std::string clientPath;
        // Page numbers start at 0. Writing stops at the first page whose path cannot be built,
        // resolves to empty or fails to write; pages already written stay listed.
        if (!m_device || !PagePath(pattern, page, clientPath)) break;
        std::string local = m_device->ResolvePath(clientPath);
        if (local.empty()) break;
        std::error_code ec;
        // Errors from create_directories are ignored; the writer's fopen then fails and ends the
        // loop.
        std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
        // The request's compression byte serves as the JPEG quality or the PNG level, and PNM
        // ignores it.
        bool ok = scan.type == 4   ? WritePngPage(local, width, height, channels, scan.compression, page)
                  : scan.type == 1 ? WritePnmPage(local, width, height, channels, page)
                                   : WriteJpegPage(local, width, height, channels, scan.compression, page);
        if (!ok) break;
        m_pagesWritten.push_back(local);
    }
    return static_cast<uint8_t>(m_pagesProduced);
}

// The content is the text set by SetLogFile, or, if none is set, one line per request received so
// far, including this GETLOGFILE. The file is written at the resolved client path, and any failure
// is ignored. The answer is a header with result 0 and the client-side path in a field kStatusSize
// bytes wide.
std::string ScannerProgram::LogFileAnswer() {
    std::string content = m_logContent;
    if (content.empty())
        for (const auto& r : m_requests) content += "request " + FieldText(r.command) + "\r\n";
    if (m_device) {
        std::string local = m_device->ResolvePath(m_logPath);
        if (!local.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
            if (FILE* f = std::fopen(local.c_str(), "wb")) {
                std::fwrite(content.data(), 1, content.size(), f);
                std::fclose(f);
            }
        }
    }
    return Header("GETLOGFILE  ", 0) + Text(m_logPath, kStatusSize);
}

}  // namespace devsim
