// The one scan routine of the program, whoever asks for it: the scan button (with its progress
// box), the mail action and the TWAIN data source's pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>

#include "app/label_ids.h"
#include "app/mail_pages.h"
#include "app/main_dialog.h"
#include "app/program_log.h"
#include "app/progress_dlg.h"
#include "foundation/errortext.h"
#include "foundation/i18nlabels.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/winerror.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "ui/thread.h"

using scanner::ScanParameters;
using scanner::ScanStatus;

namespace {

constexpr DWORD kPollPeriodMs = 500;

// The first status a poll starts from: no page, failed, no file.
ScanStatus InitialStatus() {
    ScanStatus status;
    status.nb_page = 0;
    status.status = scanner::kStatusFailed;
    status.filename[0] = '\0';
    return status;
}

// Puts the channel's reply time-out back to the ordinary one however the poll ends.
class ScanReplyTimeout {
public:
    explicit ScanReplyTimeout(CVirtualChannel& channel) : m_channel(channel) {
        m_channel.SetReplyTimeout(CUSRSettings::GetTimeoutScan());
    }
    ~ScanReplyTimeout() { m_channel.SetReplyTimeout(CUSRSettings::GetTimeoutVC()); }
    ScanReplyTimeout(const ScanReplyTimeout&) = delete;
    ScanReplyTimeout& operator=(const ScanReplyTimeout&) = delete;

private:
    CVirtualChannel& m_channel;
};

// 0 when the held save folder takes a new file; otherwise the system's code of why it does not.
// The file that tells is made and taken away through the folder held, so nothing of it stays in
// the user's folder, and nothing is made anywhere else.
DWORD SaveFolderCheck(COpenedFolder& folder) {
    const std::string probe = ".lumidex-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    const int fd = folder.OpenOwnFile(probe.c_str(), O_WRONLY, OwnFile::New, 0600);
    if (fd < 0) {
        const DWORD code = GetLastError();
        // Left by a program killed while it looked: the folder took that file, so it takes files.
        return code == ERROR_FILE_EXISTS ? 0 : code;
    }
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    ::close(fd);
    // Only the file made here goes: in a folder others may write, the name may be another's by now.
    COpenedFolder::Entry entry;
    if (known && folder.Status(probe.c_str(), entry) && entry.identity.device == made.st_dev &&
        entry.identity.inode == made.st_ino)
        folder.RemoveFile(probe.c_str());
    return 0;
}

// The scan state is what tells the data source whether a scan's pages are there. Every scan
// starts it afresh once it holds the client, so that nothing of an earlier scan is read as this
// one's, and whatever ends a scan without all its pages leaves it at failed: with the counters its
// pages left, 0 and 0 when the scan never reached the device.
class ScanStateOfOneScan {
public:
    explicit ScanStateOfOneScan(CVirtualChannel& channel) : m_channel(channel) { m_channel.ResetScanState(); }
    ~ScanStateOfOneScan() {
        if (!m_succeeded) m_channel.SetPageFailed();
    }
    ScanStateOfOneScan(const ScanStateOfOneScan&) = delete;
    ScanStateOfOneScan& operator=(const ScanStateOfOneScan&) = delete;
    void Succeeded() { m_succeeded = true; }

private:
    CVirtualChannel& m_channel;
    bool m_succeeded = false;
};

}  // namespace

void CLumidexUSRDlg::ScanLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(ProgramLogger(m_pLogger), level, format, args);
    va_end(args);
}

// The box is read again at every call: the scan button's box may come and go between scans, and
// it is only freed once no scan can reach it (see LaunchScan).
thread_local bool CLumidexUSRDlg::t_scanButtonWorker = false;

void CLumidexUSRDlg::StepProgress() {
    if (!t_scanButtonWorker) return;
    if (CProgressScanDlg* box = m_pProgressDlg.load()) box->Step();
}

void CLumidexUSRDlg::FinishProgress(UINT labelId) {
    if (!t_scanButtonWorker) return;
    if (CProgressScanDlg* box = m_pProgressDlg.load()) box->Finish(CString(g_Labels.GetLabel(labelId)));
}

BOOL CLumidexUSRDlg::AskScan(const ScanParameters& record, BOOL toSaveFolder) {
    return AskScanWithStatus(record, toSaveFolder, nullptr);
}

BOOL CLumidexUSRDlg::AskScanWithStatus(const ScanParameters& record, BOOL toSaveFolder, ScanStatus* finalStatus,
                                       CString* saveFolderError, const PipeScanEnd* whileHeld,
                                       MailPageFolder* mailFolder, COpenedFolder* saveFolder) {
    if (mailFolder) *mailFolder = MailPageFolder();
    ScanLog(LOGLEVEL_TRACE, "AskScan");
    // Read before the client is taken: on another thread this waits for the main thread.
    const DialogChoices choices = ReadChoices();
    // The scan button held the scanner choices still until now.
    if (t_scanButtonWorker) ui::SendToMainThread([this] { HoldScannerChoices(false); });
    // While the list is rebuilt its selection may stand for a scanner about to go: no scan then.
    // The refresh holds the client meanwhile, and the refusal does not wait for it: the state
    // says failed from the next use of the client on.
    if (choices.listBusy) {
        ScanLog(LOGLEVEL_ERROR, "Scan refused: the scanner list is being loaded or refreshed");
        FinishProgress(kLabelScanFailed);
        m_bRefusedScanUnrecorded = true;
        return FALSE;
    }
    CClientUse use(m_clientLock);
    // This scan is later than any refused one.
    m_bRefusedScanUnrecorded = false;
    ScanStateOfOneScan state(*m_pChannel);
    if (t_scanButtonWorker && !BeginButtonScan()) {
        ScanLog(LOGLEVEL_NOTICE, "Scan not started: the user gave it up");
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }
    PipeScanResult end;
    ScanStatus* last = finalStatus ? finalStatus : &end.last;
    const BOOL result = RunScan(record, toSaveFolder, choices, last, saveFolderError, end, mailFolder, saveFolder);
    if (result) state.Succeeded();
    if (t_scanButtonWorker) EndButtonScan();
    if (whileHeld && *whileHeld) {
        end.scanned = result;
        end.last = *last;
        (*whileHeld)(end);
    }
    return result;
}

void CLumidexUSRDlg::RecordRefusedScan() {
    if (!m_bRefusedScanUnrecorded.exchange(false)) return;
    // A scan that ends as soon as it begins: afresh, then failed.
    ScanStateOfOneScan refused(*m_pChannel);
}

bool CLumidexUSRDlg::ChoicesNameAListedScanner(const DialogChoices& choices) {
    // No selection (a device that was not there when the list loaded, say): the scan goes out
    // with an empty name and the device takes the scanner it likes. A list being rebuilt was
    // refused before this, so an empty name never stands for a scanner about to go.
    if (choices.scannerIndex < 0) {
        ScanLog(LOGLEVEL_INFO, "No scanner selected: the device chooses the scanner");
        return true;
    }
    scanner::ScannerEntry listed;
    const bool same = choices.scannerIndex < m_pChannel->GetScannerCount() &&
                      m_pChannel->GetScannerEntry(choices.scannerIndex, listed) &&
                      std::memcmp(&listed, &choices.scannerEntry, sizeof listed) == 0;
    if (!same)
        ScanLog(LOGLEVEL_ERROR, "Scan refused: the scanner list changed since '%s' was chosen",
                LogText(choices.scannerEntry.DisplayName()).c_str());
    return same;
}

bool CLumidexUSRDlg::SaveFolderTakesPages(const CString& scanDir, COpenedFolder& folder, CString* saveFolderError) {
    const CString expanded = ExpandUserFolder(scanDir);
    std::string path = NativePath(expanded);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    DWORD code = 0;
    if (!folder.IsOpen()) {
        // A relative folder would land wherever the program happened to start: it is refused,
        // named as the user typed it.
        if (!IsFullFolder(expanded)) {
            const CString reason = Win32ErrorText(ERROR_BAD_PATHNAME);
            ScanLog(LOGLEVEL_ERROR, "Unable to save in '%s' (%s): not an absolute folder",
                    LogText(scanDir.GetString()).c_str(), reason.GetString());
            if (saveFolderError) *saveFolderError = scanDir + "\n" + reason;
            return false;
        }
        // Reached one level at a time, missing levels made, and held: the pages go into the very
        // folder looked at here.
        std::string why;
        if (!CVirtualChannel::OpenSaveFolder(path.c_str(), folder, &why)) {
            code = GetLastError();
            ScanLog(LOGLEVEL_ERROR, "Save in '%s' not reached: %s", LogText(path).c_str(), LogText(why).c_str());
        }
    }
    if (code == 0) code = SaveFolderCheck(folder);
    if (code == 0) return true;
    const CString reason = Win32ErrorText(code);
    ScanLog(LOGLEVEL_ERROR, "Unable to save in '%s' (%s)", LogText(path).c_str(), reason.GetString());
    if (saveFolderError) *saveFolderError = CString(path.c_str()) + "\n" + reason;
    return false;
}

bool CLumidexUSRDlg::BeginButtonScan() {
    std::lock_guard<std::mutex> guard(m_buttonScanMutex);
    if (m_bButtonScanAbandoned) return false;
    m_bButtonScanRunning = true;
    return true;
}

void CLumidexUSRDlg::EndButtonScan() {
    std::lock_guard<std::mutex> guard(m_buttonScanMutex);
    m_bButtonScanRunning = false;
    // The next use of the client waits for the device again (unless the program is ending).
    m_pChannel->ResumeWaits();
}

void CLumidexUSRDlg::AbandonButtonScan() {
    bool running = false;
    {
        std::lock_guard<std::mutex> guard(m_buttonScanMutex);
        if (m_bButtonScanAbandoned) return;
        m_bButtonScanAbandoned = true;
        running = m_bButtonScanRunning;
        // Only the scan button's own scan is cut short: a pipe scan it still waits for runs on.
        if (running) m_pChannel->CancelWaits(false);
    }
    ScanLog(LOGLEVEL_NOTICE, "Scan abandoned by the user: the program no longer waits for the scanner");
    // A scan still waiting for the client will not start: its box says so now.
    if (!running) {
        if (CProgressScanDlg* box = m_pProgressDlg.load()) box->Finish(CString(g_Labels.GetLabel(kLabelScanFailed)));
    }
}

void CLumidexUSRDlg::ApplyScanChoices(const ScanParameters& record, const DialogChoices& choices) {
    CVirtualChannel& vc = *m_pChannel;
    switch (choices.compression) {
    case 0:
        vc.SetJPegQuality(static_cast<BYTE>(choices.quality));
        break;
    case 1:
        vc.SetCompression(7);
        break;
    default:
        break;  // raw: the compression byte of the previous scan stays
    }
    vc.SetType(choices.compression);

    // The entry was checked against the client's list by the caller, under the same hold.
    vc.SetName(choices.scannerIndex < 0
                   ? ""
                   : scanner::TextField(choices.scannerEntry.name, sizeof choices.scannerEntry.name).c_str());

    if (choices.modeData != 0) {
        vc.SetMode(static_cast<BYTE>(choices.modeData));
        ScanLog(LOGLEVEL_INFO, "Set Mode = %u", static_cast<unsigned>(choices.modeData));
    } else {
        vc.SetMode(record.mode);
        ScanLog(LOGLEVEL_INFO, "Mode auto set Mode = %d", record.mode);
    }
    vc.SetSource(choices.sourceData != 0 ? static_cast<BYTE>(choices.sourceData) : record.source);

    vc.SetDPI(record.dpi);
    vc.SetBrightness(record.brightness);
    vc.SetContrast(record.contrast);
    vc.SetPageSize(record.page_size);
    vc.SetTLPos(record.x_pos, record.y_pos);
    vc.SetExtentPos(record.x_extent, record.y_extent);
    vc.SetPagesRequested(record.pages_requested);
}

// Polls until the device says the scan is no longer busy; there is no overall limit, each
// answer may take up to the scan time-out. FALSE when a status request fails.
BOOL CLumidexUSRDlg::PollScan(ScanStatus& status) {
    CVirtualChannel& vc = *m_pChannel;
    ScanReplyTimeout timeout(vc);
    do {
        if (!vc.PauseUnlessCancelled(kPollPeriodMs)) {
            ScanLog(LOGLEVEL_ERROR, "Scan status no longer polled: the wait for the device was cancelled");
            FinishProgress(kLabelScanFailed);
            return FALSE;
        }
        if (!vc.GetStatus(status)) {
            ScanLog(LOGLEVEL_ERROR, "Error Get Status");
            FinishProgress(kLabelScanFailed);
            return FALSE;
        }
        StepProgress();
        ScanLog(LOGLEVEL_DEBUG, "Progression status=%d filename=%s", status.status,
                LogText(scanner::TextField(status.filename, sizeof status.filename)).c_str());
    } while (status.status == scanner::kStatusBusy);
    return TRUE;
}

BOOL CLumidexUSRDlg::RunScan(const ScanParameters& record, BOOL toSaveFolder, const DialogChoices& choices,
                             ScanStatus* finalStatus, CString* saveFolderError, PipeScanResult& end,
                             MailPageFolder* mailFolder, COpenedFolder* saveFolder) {
    CVirtualChannel& vc = *m_pChannel;
    if (!ChoicesNameAListedScanner(choices)) {
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }
    // Pages that cannot be kept are not scanned: the device is not asked, nothing is written, and
    // the user is told which folder and why. The folder the click reached is the one used; a scan
    // without one reaches it here, once, and holds it (in the caller's `saveFolder` when given,
    // so that the caller knows where the pages went).
    COpenedFolder reached;
    COpenedFolder& save = saveFolder ? *saveFolder : reached;
    if (toSaveFolder && !SaveFolderTakesPages(choices.scanDir, save, saveFolderError)) {
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }
    if (!vc.CheckProtocol(0)) {
        ScanLog(LOGLEVEL_ERROR, "Client protocol not supported");
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }
    ApplyScanChoices(record, choices);
    if (!vc.Scan()) {
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }

    ScanStatus status = InitialStatus();
    if (!PollScan(status)) return FALSE;
    if (status.status == scanner::kStatusFailed) {
        ScanLog(LOGLEVEL_ERROR, "Scan Failed");
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }
    if (finalStatus) *finalStatus = status;

    vc.SetScanPageCount(status.nb_page);
    const std::string pattern = scanner::TextField(status.filename, sizeof status.filename);
    // Each scan reaches its folder once and holds it for all its pages: the user's save folder; for
    // a mail, a folder of its own made in the work folder, where no other scan writes (the
    // composer reads them long after this scan); else the work folder, where the data source reads
    // the pages by the names its status reply gives.
    COpenedFolder own;
    CVirtualChannel::PageFolderKind kind = CVirtualChannel::PageFolderKind::Save;
    COpenedFolder* folder = &save;
    if (!toSaveFolder && status.nb_page > 0) {
        if (mailFolder) {
            COpenedFolder work;
            COpenedFolder::Entry made;
            if (!vc.MakePageFolder(kMailPageFolderPrefix, work, own) || !MarkMailPageFolder(work, own) ||
                !own.Status(made)) {
                FinishProgress(kLabelScanFailed);
                return FALSE;
            }
            mailFolder->path = own.Path() + "/";
            mailFolder->identity = made.identity;
            kind = CVirtualChannel::PageFolderKind::Own;
            folder = &own;
        } else {
            end.pageFolder = std::make_shared<COpenedFolder>();
            if (!vc.OpenWorkFolder(*end.pageFolder)) {
                end.pageFolder.reset();
                FinishProgress(kLabelScanFailed);
                return FALSE;
            }
            kind = CVirtualChannel::PageFolderKind::Work;
            folder = end.pageFolder.get();
        }
    }
    BOOL result = TRUE;
    for (unsigned page = 0; page < status.nb_page; ++page) {
        if (vc.GetPage(pattern.c_str(), page, *folder, kind)) {
            end.pagesWritten.push_back(page);
            vc.SetPageFetched(static_cast<BYTE>(page + 1));
        } else {
            vc.SetPageFailed();
            result = FALSE;
        }
    }
    // A scan given up during its pages ends as failed, whatever page came before.
    if (vc.WaitsCancelled()) {
        ScanLog(LOGLEVEL_ERROR, "Pages not all fetched: the wait for the device was cancelled");
        FinishProgress(kLabelScanFailed);
        return FALSE;
    }
    // A page that did not arrive leaves the state at failed (see AskScanWithStatus), its counters
    // as they were: the data source must not read the scan as done.
    if (result) vc.EndScanState();
    // The folder may have gone bad while the device scanned; when it did, that is the reason.
    if (!result && toSaveFolder) SaveFolderTakesPages(choices.scanDir, save, saveFolderError);

    if (t_scanButtonWorker && m_pProgressDlg.load()) {
        ScanLog(LOGLEVEL_DEBUG, "Close window");
        // A page that did not arrive is a failed scan, never shown as a completed one.
        FinishProgress(result ? kLabelScanCompleted : kLabelScanFailed);
    }
    return result;
}
