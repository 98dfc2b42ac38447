#include "app/pipe_requests.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include "app/program_log.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
#include "scanner/pagepattern.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"

using scanner::ScannerModel;
using scanner::ScanParameters;
using scanner::ScanState;
using scanner::ScanStatus;

namespace {

constexpr size_t kCommandSize = 12;
// How often a GETSCANNER looks again at a scanner list being rebuilt.
constexpr DWORD kListLookAgainMs = 100;
// The local pattern travels in the 128-byte filename of the status reply.
constexpr size_t kMaxLocalPattern = sizeof(ScanStatus::filename) - 1;

// Command names with their terminating NUL: the last three are compared on 13 bytes, so that a
// request whose byte 12 is not NUL matches none of them.
constexpr char kScan[] = "SCAN        ";
constexpr char kStatusFile[] = "STATUSFILE  ";
constexpr char kGetStatus[] = "GETSTATUS   ";
constexpr char kGetScanner[] = "GETSCANNER  ";
static_assert(sizeof kScan == kCommandSize + 1 && sizeof kStatusFile == kCommandSize + 1 &&
              sizeof kGetStatus == kCommandSize + 1 && sizeof kGetScanner == kCommandSize + 1);
static_assert(kCommandSize + ScanParameters::kSize <= CPipeRequestSession::kRequestSize);

// `head` holds the request's first 13 bytes, NULs past its end.
bool IsCommand(const BYTE* head, const char* name, size_t compared) {
    return std::memcmp(head, name, compared) == 0;
}

// A request's text for the log: up to its first NUL.
std::string RequestText(const BYTE* bytes, DWORD length) {
    const char* text = reinterpret_cast<const char*>(bytes);
    return LogText(std::string_view(text, strnlen(text, length)));
}

// The data source formats the whole local pattern: a '%' of the folder's name must reach it as a
// literal.
std::string EscapePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The work folder, where the scan routine puts the pages of the data source's scans, in native
// form with its final '/': always a full folder, as the page fetch resolves it (the data source
// reads the pages from another working folder); empty when there is none.
std::string WorkFolder() {
    std::string folder = NativePath(GetWorkFolder().folder.GetString());
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The folder a scan wrote its pages through, as its walk reached it, in native form with its final
// '/'; empty when the scan held none (it wrote no page).
std::string HeldFolder(const std::shared_ptr<COpenedFolder>& held) {
    if (!held || !held->IsOpen()) return std::string();
    std::string folder = held->Path();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The pattern of the page files in `folder` (where the scan routine put them) for a page pattern
// of the device. FALSE with the reason when there is none the data source could use.
bool LocalPattern(const std::string& remote, const std::string& folder, std::string& local, std::string& why) {
    if (!IsPlainPagePattern(remote.c_str())) {
        why = "it needs exactly one integer conversion, in a plain file name";
        return false;
    }
    if (folder.empty()) {
        why = "no work folder is set";
        return false;
    }
    local = EscapePercent(folder) + PageFileNamePart(remote);
    if (local.size() > kMaxLocalPattern) {
        why = "its local pattern '" + local + "' is longer than " + std::to_string(kMaxLocalPattern) + " characters";
        local.clear();
        return false;
    }
    return true;
}

template <typename Record>
void PutRecord(const Record& record, std::vector<BYTE>& reply) {
    reply.assign(Record::kSize, 0);
    record.Write(reply.data());
}

}  // namespace

ULONGLONG PipeRequestLimitMs(DWORD seconds) { return seconds ? static_cast<ULONGLONG>(seconds) * 1000 : 1; }

CPipeRequestSession::CPipeRequestSession(CPipeRequestHost& host, CLogger* logger) : m_host(host), m_logger(logger) {
    m_session.status = scanner::kStatusBusy;
}

bool CPipeRequestSession::Open() const { return m_after == After::Next && m_session.status == scanner::kStatusBusy; }

void CPipeRequestSession::Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(m_logger, level, format, args);
    va_end(args);
}

void CPipeRequestSession::Handle(const BYTE* request, DWORD length, std::vector<BYTE>& reply) {
    reply.clear();
    Log(LOGLEVEL_DEBUG, "Received command %s", RequestText(request, length).c_str());
    m_after = Dispatch(request, length, reply);
}

CPipeRequestSession::After CPipeRequestSession::Dispatch(const BYTE* request, DWORD length, std::vector<BYTE>& reply) {
    // The server's request buffer starts zeroed: a request shorter than the 13 bytes compared
    // reads as followed by NULs.
    BYTE head[kCommandSize + 1] = {};
    std::memcpy(head, request, std::min<size_t>(length, sizeof head));
    if (IsCommand(head, kScan, kCommandSize)) return OnScan(request, length, reply);
    if (IsCommand(head, kStatusFile, kCommandSize + 1)) return OnStatusFile(reply);
    if (IsCommand(head, kGetStatus, kCommandSize + 1)) return OnGetStatus(reply);
    if (IsCommand(head, kGetScanner, kCommandSize + 1)) return OnGetScanner(reply);
    return After::Next;
}

CPipeRequestSession::After CPipeRequestSession::OnScan(const BYTE* request, DWORD length, std::vector<BYTE>& reply) {
    Log(LOGLEVEL_DEBUG, "Scan asked");
    // A record cut short would scan with whatever the missing fields read as.
    if (length < kCommandSize + ScanParameters::kSize) {
        Log(LOGLEVEL_ERROR, "Scan request of %lu bytes refused: the command and its parameters take %zu bytes",
            static_cast<unsigned long>(length), kCommandSize + ScanParameters::kSize);
        m_session.status = scanner::kStatusFailed;
        return After::End;
    }
    ScanParameters record;
    record.Read(request + kCommandSize, ScanParameters::kSize);
    Log(LOGLEVEL_DEBUG, "type = %d", record.type);
    Log(LOGLEVEL_DEBUG, "mode=%d, dpi=%d, source=%d, brightness=%d, contrast=%d", record.mode, record.dpi,
        record.source, record.brightness, record.contrast);
    Log(LOGLEVEL_DEBUG, "XPos=%d, XExtent=%d, YPos=%d, YExtent=%d", record.x_pos, record.x_extent, record.y_pos,
        record.y_extent);
    // The scan routine reads the dialog's choices first, then holds the client for the whole scan;
    // its pages are cleared up before it lets the client go, so that no other scan can have
    // written pages of the same names in between.
    m_scanFolder.clear();
    ScanStatus last;
    bool heldToTheEnd = false;
    bool cutShort = m_host.Stopping();
    if (cutShort || !m_host.AskScan(record, last, [&](const PipeScanResult& result) {
            heldToTheEnd = true;
            // The status reply names the folder the pages went into, never the setting resolved
            // again: by then it may lead elsewhere.
            m_scanFolder = HeldFolder(result.pageFolder);
            cutShort = ClearUpScan(result);
        })) {
        m_session.status = scanner::kStatusFailed;
    }
    // A host that gave up before taking the client wrote no page.
    if (!heldToTheEnd && m_session.IsFailed()) cutShort = m_host.Stopping();
    Log(LOGLEVEL_DEBUG, "Scan status=%d", m_session.status);
    if (m_session.IsFailed() && cutShort) {
        // The program ends under the scan: the data source waiting for it is told the scan failed
        // rather than left to find the pipe closed.
        Log(LOGLEVEL_NOTICE, "Scan ended by the end of the program: the client is told it failed");
        m_session.progression = 0;
        m_session.nb_page = 0;
        scanner::SetTextField(m_session.filename, sizeof m_session.filename, "");
        PutRecord(m_session, reply);
        return After::End;
    }
    return After::Next;
}

// The pages of a scan that no reply will point at would stay in the work folder with nothing to
// find them by: they are the user's documents, and go. That is a scan whose pattern the status
// reply cannot carry (its local pattern would not fit, say), and a scan that the end of the
// program cut short. Only the pages this scan wrote go, never a file it did not write.
bool CPipeRequestSession::ClearUpScan(const PipeScanResult& result) {
    if (!result.scanned && m_host.Stopping()) {
        std::string folder;
        const unsigned removed = RemovePages(result, folder);
        if (removed)
            Log(LOGLEVEL_NOTICE, "Scan ended by the end of the program: %u pages of the scan removed from %s",
                removed, LogText(folder).c_str());
        return true;
    }
    if (!result.scanned) return false;
    const std::string remote = scanner::TextField(result.last.filename, sizeof result.last.filename);
    std::string local;
    std::string why;
    if (LocalPattern(remote, PageFolder(), local, why)) return false;
    std::string folder;
    const unsigned removed = RemovePages(result, folder);
    if (removed)
        Log(LOGLEVEL_ERROR, "Page pattern '%s' cannot be reported (%s): %u pages of the scan removed from %s",
            LogText(remote).c_str(), LogText(why).c_str(), removed, LogText(folder).c_str());
    return false;
}

std::string CPipeRequestSession::PageFolder() const {
    // A status without a scan of this session: the pages, if any, are in the work folder.
    return m_scanFolder.empty() ? WorkFolder() : m_scanFolder;
}

unsigned CPipeRequestSession::RemovePages(const PipeScanResult& result, std::string& folder) {
    // Through the folder the pages were written into; a scan that hands none over had the work
    // folder reached as the page fetch reaches it.
    std::shared_ptr<COpenedFolder> held = result.pageFolder;
    if (!held || !held->IsOpen()) {
        folder = WorkFolder();
        if (folder.empty()) return 0;
        held = std::make_shared<COpenedFolder>();
        std::string why;
        if (!held->Walk(folder.c_str(), FolderUse::Own, MissingLevels::Fail, &why)) {
            Log(LOGLEVEL_ERROR, "Pages of the scan not removed from %s: %s", LogText(folder).c_str(),
                LogText(why).c_str());
            return 0;
        }
    }
    folder = held->PathOf("");
    const std::string remote = scanner::TextField(result.last.filename, sizeof result.last.filename);
    unsigned removed = 0;
    for (DWORD page : result.pagesWritten) {
        std::string path;
        if (!FormatPageIndexPattern(remote.c_str(), page, path)) break;
        const std::string name = PageFileNamePart(path);
        if (IsPlainFileName(name) && held->RemoveFile(name.c_str())) ++removed;
    }
    return removed;
}

CPipeRequestSession::After CPipeRequestSession::OnStatusFile(std::vector<BYTE>& reply) {
    Log(LOGLEVEL_DEBUG, "GetStatusFile asked");
    ScanState state;
    {
        CClientUse use(m_host.ClientLock());
        if (m_host.Stopping()) return After::End;
        state = m_host.GetScanState();
    }
    PutRecord(state, reply);
    return After::End;
}

CPipeRequestSession::After CPipeRequestSession::OnGetStatus(std::vector<BYTE>& reply) {
    Log(LOGLEVEL_DEBUG, "GetStatus asked");
    BOOL answered = FALSE;
    {
        CClientUse use(m_host.ClientLock());
        if (m_host.Stopping()) return After::End;
        answered = m_host.GetStatus(m_session);
    }
    if (!answered) {
        Log(LOGLEVEL_ERROR, "Error GetStatus");
        return After::End;
    }
    Log(LOGLEVEL_DEBUG, "sent status=%d", m_session.status);
    if (m_session.IsFailed()) return After::Next;

    const std::string remote = scanner::TextField(m_session.filename, sizeof m_session.filename);
    std::string local;
    std::string why;
    if (!LocalPattern(remote, PageFolder(), local, why)) {
        // A finished scan's pages can only be found through the pattern; while the device is
        // still busy there are no pages yet and the reply says so without one.
        if (!m_session.IsBusy()) {
            Log(LOGLEVEL_ERROR, "Page pattern '%s' refused: %s", LogText(remote).c_str(), LogText(why).c_str());
            return After::End;
        }
        local.clear();
    }
    scanner::SetTextField(m_session.filename, sizeof m_session.filename, local.c_str());
    Log(LOGLEVEL_DEBUG, "LocalFile '%s', remoteFile '%s'", LogText(local).c_str(), LogText(remote).c_str());
    PutRecord(m_session, reply);
    return After::Next;
}

CPipeRequestSession::After CPipeRequestSession::OnGetScanner(std::vector<BYTE>& reply) {
    Log(LOGLEVEL_DEBUG, "GetScanner asked");
    // While the list is loaded or refreshed, the client still holds the model of the scanner
    // chosen before, and the resolution list is that scanner's: the answer waits for the new
    // list, as long as the pipe gives a request.
    const ULONGLONG deadline = GetTickCount64() + PipeRequestLimitMs(CUSRSettings::GetTimeoutVC());
    ScannerModel model;
    for (;;) {
        // Asked of the main thread before the client is taken, never while holding it.
        const ScannerChoice choice = m_host.ReadScannerChoice();
        if (m_host.Stopping()) return After::End;
        if (!choice.listBusy) {
            if (choice.scannerIndex < 0) {
                Log(LOGLEVEL_DEBUG, "No scanner selected");
                m_session.status = scanner::kStatusFailed;
                return After::End;
            }
            CClientUse use(m_host.ClientLock());
            if (m_host.Stopping()) return After::End;
            if (StillListed(choice)) {
                model = m_host.GetScannerModel();
                // The first item is "Automatic": the resolution stays as it is.
                if (choice.resolution.selection > 0) ForceResolution(model, choice.resolution.data);
                break;
            }
        }
        if (GetTickCount64() >= deadline || !m_host.PauseForList(kListLookAgainMs)) {
            if (m_host.Stopping()) return After::End;
            Log(LOGLEVEL_ERROR, "GetScanner refused: the scanner list is being loaded or refreshed");
            m_session.status = scanner::kStatusFailed;
            return After::End;
        }
    }
    LogModel(model);
    PutRecord(model, reply);
    return After::End;
}

// A refresh may have rebuilt the client's list between the reading of the choice and the taking
// of the client; until it has fetched the new scanner, the client's model is still the old one.
bool CPipeRequestSession::StillListed(const ScannerChoice& choice) {
    scanner::ScannerEntry listed;
    return m_host.GetScannerEntry(choice.scannerIndex, listed) &&
           std::memcmp(&listed, &choice.scannerEntry, sizeof listed) == 0;
}

// The list's item data is an index into the model's resolutions; the model may have changed
// since the list was filled.
void CPipeRequestSession::ForceResolution(const ScannerModel& model, DWORD_PTR item) {
    const size_t count = std::min<size_t>(model.dpi_count, scanner::kMaxDpi);
    if (item >= count) {
        Log(LOGLEVEL_ERROR, "Resolution item %lu is not one of the scanner's %zu resolutions: resolution kept",
            static_cast<unsigned long>(item), count);
        return;
    }
    const WORD dpi = model.dpi[item];
    Log(LOGLEVEL_INFO, "force dpi to %d", dpi);
    m_host.SetDPI(dpi);
}

void CPipeRequestSession::LogModel(const ScannerModel& model) {
    auto text = [](const char* field, size_t width) { return LogText(scanner::TextField(field, width)); };
    Log(LOGLEVEL_DEBUG, "name='%s', vendor='%s', model='%s'", text(model.name, sizeof model.name).c_str(),
        text(model.vendor, sizeof model.vendor).c_str(), text(model.model, sizeof model.model).c_str());
    Log(LOGLEVEL_DEBUG, "source flags=%d, default=%d; mode flags=%d, default=%d", model.source_flags,
        model.source_default, model.mode_flags, model.mode_default);
    Log(LOGLEVEL_DEBUG, "dpi count=%d, default index=%d", model.dpi_count, model.dpi_index);
    Log(LOGLEVEL_DEBUG, "brightness min=%d, max=%d, quant=%d, default=%d", model.brightness_min,
        model.brightness_max, model.brightness_quant, model.brightness_default);
    Log(LOGLEVEL_DEBUG, "contrast min=%d, max=%d, quant=%d, default=%d", model.contrast_min, model.contrast_max,
        model.contrast_quant, model.contrast_default);
    Log(LOGLEVEL_DEBUG, "width=%d, height=%d", model.width, model.height);
}
