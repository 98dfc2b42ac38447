// The scan button's road: the checks, the parameter record, the progress box while the scan runs,
// then the save folder opened or the pages mailed.
//
// The windowing toolkit keeps every window on the main thread, so the progress box runs modally
// there while a worker thread scans (and mails). The worker reaches the box through Step and
// Finish, and every message box it shows goes through the main thread. The main thread never
// blocks: after the box is closed it keeps handling events until the worker is done.
#include <memory>
#include <thread>

#include "app/label_ids.h"
#include "app/mail_pages.h"
#include "app/main_dialog.h"
#include "app/product.h"
#include "app/program_log.h"
#include "app/progress_dlg.h"
#include "app/scan_record.h"
#include "app/simple_mapi_mail.h"
#include "foundation/errortext.h"
#include "foundation/i18nlabels.h"
#include "foundation/sysutil.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "platform/held_path.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "ui/msgbox.h"
#include "ui/thread.h"

using scanner::ScanParameters;
using scanner::ScanStatus;

namespace {

constexpr int kActionMail = 1;

const char kMailSubject[] = "Document Scanned";
const char kMailBody[] = "The document is attached";
constexpr const char* kMailCaption = kLumidexProductName;

const char* Label(UINT id) { return g_Labels.GetLabel(id); }

// One run of the progress box and its worker. The box object lives until the worker is done, so
// every Step and Finish of the scan reaches a live object, whether or not its window is open.
struct BoxRun {
    std::unique_ptr<CProgressScanDlg> box;
    std::function<BOOL()> work;
    std::thread worker;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    BOOL result = FALSE;

    void Start() {
        if (started.exchange(true)) return;
        worker = std::thread([this] {
            result = work();
            done = true;
            ui::WakeMainThread();
        });
    }
};

}  // namespace

void CLumidexUSRDlg::OnBnClickedScan() {
    ScanLog(LOGLEVEL_DEBUG, "Scan clicked");
    UpdateData(TRUE);
    LaunchScan();
    UpdateData(FALSE);
}

int CLumidexUSRDlg::ShowScanMessage(const char* text, const char* caption, UINT type) {
    // The program is ending: a box would hold its end until someone answers it.
    const auto ending = [this, text] {
        if (!m_bQuitting.load()) return false;
        ScanLog(LOGLEVEL_INFO, "Not shown, the program is ending: %s", LogText(text).c_str());
        return true;
    };
    int answer = 0;
    ui::SendToMainThread([&] {
        if (!ending()) answer = MessageBox(text, caption, type);
    });
    return answer;
}

LaunchListChoices CLumidexUSRDlg::ReadLaunchLists() {
    LaunchListChoices choices;
    choices.dpiSelection = m_comboDpi.GetCurSel();
    if (choices.dpiSelection >= 0) choices.dpiData = m_comboDpi.GetItemData(choices.dpiSelection);
    choices.sourceSelection = m_comboSource.GetCurSel();
    if (choices.sourceSelection >= 0) choices.sourceData = m_comboSource.GetItemData(choices.sourceSelection);
    const int mode = m_comboMode.GetCurSel();
    if (m_comboMode.GetCount() > 0) choices.modeData = m_comboMode.GetItemData(mode >= 0 ? mode : 0);
    if (choices.modeData == static_cast<DWORD_PTR>(CB_ERR)) choices.modeData = 0;
    return choices;
}

void CLumidexUSRDlg::LaunchScan() {
    // The button is off meanwhile; a click that still arrives must not scan on the old list.
    if (ScannerListBusy()) {
        ScanLog(LOGLEVEL_INFO, "Scan not started: the scanner list is being loaded or refreshed");
        return;
    }
    if (m_nSelectedScanner.load() < 0) {
        ScanLog(LOGLEVEL_ERROR, "Scanner not selected");
        return;
    }
    // The dialog stays live while a scan runs; a second click must not start a second one.
    if (m_bLaunching.exchange(true)) return;
    // A save folder that is no full folder, or a recipient the mail library would refuse once
    // the pages are scanned, is refused before anything starts, in one box that says what the
    // field needs.
    const bool typedRefused =
        m_nScanAction == kActionMail
            ? !TypedRecipientIsValid(m_strEmailTo, kLabelScan, 0)
            : !TypedFolderIsFull(m_strScanDir, ExpandUserFolder(m_strScanDir), kLabelSaveInField, kLabelScan, 0);
    if (typedRefused) {
        m_bLaunching = false;
        return;
    }
    // Save in is reached and held from the click on: a level reached only through a link another
    // user controls is refused before anything starts, and the pages go into the folder held,
    // whatever its path leads to by the time they arrive.
    COpenedFolder saveFolder;
    if (m_nScanAction != kActionMail && !SaveFolderIsReachable(saveFolder)) {
        m_bLaunching = false;
        return;
    }
    HoldScannerChoices(true);
    // Whichever way the launch ends, the choices come back (the scan gives them back earlier).
    const std::unique_ptr<CLumidexUSRDlg, void (*)(CLumidexUSRDlg*)> release(
        this, [](CLumidexUSRDlg* dlg) { dlg->HoldScannerChoices(false); });
    BOOL protocol = FALSE;
    // The check may retry for minutes: the window stays live meanwhile, and a quit ends it.
    ui::RunOffMainThread([this, &protocol] {
        CClientUse use(m_clientLock);
        protocol = m_pChannel->CheckProtocol(0);
    });
    if (QuitChosenBeforeTheScan()) return;
    if (!protocol) {
        ScanLog(LOGLEVEL_ERROR, "Client protocol not supported");
        if (IsWindowVisible()) MessageBox(Label(kLabelNoChannel), Label(kLabelError), MB_ICONERROR);
        m_bLaunching = false;
        return;
    }

    ScanParameters record;
    {
        CClientUse use(m_clientLock);
        record = BuildLaunchRecord(m_pChannel->GetScanParameters(), m_pChannel->GetScannerModel(), ReadLaunchLists(),
                                   CUSRSettings::GetWidth(), CUSRSettings::GetHeigth(), ProgramLogger(m_pLogger));
    }
    if (QuitChosenBeforeTheScan()) return;

    const bool mail = m_nScanAction == kActionMail;
    // Written by the worker, read here once RunProgressBox has joined it.
    CString saveFolderError;
    const BOOL ok = RunProgressBox([this, record, mail, &saveFolderError, &saveFolder]() -> BOOL {
        if (mail) {
            SendMail(record);
            return TRUE;
        }
        return AskScanWithStatus(record, TRUE, nullptr, &saveFolderError, nullptr, nullptr, &saveFolder);
    });
    // The program is ending under the scan: no box and no folder for a scan it cut short.
    if (m_bQuitting.load()) {
        m_bLaunching = false;
        return;
    }
    if (!mail) {
        if (!ok) {
            // The folder and the system's reason follow the box's own text when the folder was why.
            CString text = Label(kLabelScanError);
            if (!saveFolderError.IsEmpty()) text += "\n\n" + saveFolderError;
            MessageBox(text, Label(kLabelScan), MB_ICONERROR);
        } else if (m_bViewFolder) {
            OpenScanFolder(saveFolder);
        }
    }
    m_bLaunching = false;
}

BOOL CLumidexUSRDlg::SaveFolderIsReachable(COpenedFolder& folder) {
    std::string path = NativePath(ExpandUserFolder(m_strScanDir));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string why;
    if (CVirtualChannel::OpenSaveFolder(path.c_str(), folder, &why)) return TRUE;
    // What the walk refuses as such: a link another user controls, or a level the user may not
    // reach. A folder that cannot be reached otherwise (a file in its place, say) is reported by
    // the scan's own check, as one that takes no file is.
    if (GetLastError() != ERROR_ACCESS_DENIED) return TRUE;
    ScanLog(LOGLEVEL_ERROR, "Save in '%s' refused: %s", LogText(path).c_str(), LogText(why).c_str());
    // The field labels carry their colon as their language writes it; one a label file lacks is
    // added.
    CString field = Label(kLabelSaveInField);
    if (field.IsEmpty() || field[field.GetLength() - 1] != ':') field += ':';
    const CString text = field + " " + m_strScanDir + "\n" + Label(kLabelFolderNotReached) + "\n" + why.c_str();
    MessageBox(text, Label(kLabelScan), MB_ICONERROR);
    return FALSE;
}

void CLumidexUSRDlg::HoldScannerChoices(bool hold) {
    if (m_bScannerChoicesHeld == hold) return;
    m_bScannerChoicesHeld = hold;
    // A list being rebuilt keeps its own state; an ending program turns nothing back on.
    if (ScannerListBusy() || m_bQuitting.load()) return;
    EnableScannerCommands(hold ? FALSE : TRUE);
}

// The waits for the client handle events: the user may have confirmed a quit meanwhile. No scan
// starts then; the quit ends the program once this command has returned.
bool CLumidexUSRDlg::QuitChosenBeforeTheScan() {
    if (!m_bQuitPending) return false;
    ScanLog(LOGLEVEL_INFO, "Scan not started: the program is quitting");
    m_bLaunching = false;
    return true;
}

BOOL CLumidexUSRDlg::RunProgressBox(std::function<BOOL()> work) {
    auto run = std::make_shared<BoxRun>();
    run->work = [work = std::move(work)]() {
        t_scanButtonWorker = true;
        return work();
    };
    run->box = std::make_unique<CProgressScanDlg>();
    run->box->m_pParent = this;
    run->box->m_strTitle = Label(kLabelBoxTitle);
    run->box->m_strText = Label(kLabelBoxText);
    {
        std::lock_guard<std::mutex> guard(m_buttonScanMutex);
        m_bButtonScanAbandoned = false;
        m_bButtonScanRunning = false;
    }
    run->box->m_onAbandon = [this] { AbandonButtonScan(); };
    m_pProgressDlg = run->box.get();

    // The scan starts from inside the box's loop, once its window is there to be stepped.
    ui::PostToMainThread([run] { run->Start(); });
    run->box->DoModal();
    run->Start();  // a box that could not be shown does not hold the scan back

    if (!run->done.load()) {
        // Closed early (Escape): the dialog keeps drawing but takes no input until the scan ends.
        const BOOL wasDisabled = EnableWindow(FALSE);
        ui::PumpUntil([&run] { return run->done.load(); });
        if (!wasDisabled) EnableWindow(TRUE);
    }
    run->worker.join();

    // Only the scan button's worker, joined above, ever reaches the box: a scan of the pipe server
    // never does (t_scanButtonWorker), so there is nobody else to wait for.
    m_pProgressDlg = nullptr;
    run->box.reset();
    return run->result;
}

// The folder the pages went into, by the path that reaches it now, never Save in resolved again:
// what that path leads to may have changed since the scan reached the folder (a level of a
// shared folder renamed and a link put in its place).
void CLumidexUSRDlg::OpenScanFolder(const COpenedFolder& folder) {
    std::string path;
    if (!PathOfHeld(folder.Descriptor(), path)) {
        const CString reason = Win32ErrorText(GetLastError());
        ScanLog(LOGLEVEL_ERROR, "Unable to open the folder '%s': the folder the pages went into cannot be reached (%s)",
                LogText(folder.Path()).c_str(), reason.GetString());
        return;
    }
    OpenFolder(CString(path.c_str()));
}

void CLumidexUSRDlg::SendMail(const ScanParameters& record) {
    ScanLog(LOGLEVEL_TRACE, "SendMail");
    CSimpleMapiMail mail;
    CString error;
    if (!mail.Init(&error)) {
        ScanLog(LOGLEVEL_ERROR, "Impossible d'initialiser MAPI : %s", error.GetString());
        // The box would otherwise wait for a scan that never comes, its OK button disabled.
        FinishProgress(kLabelScanFailed);
        ShowScanMessage(error, kMailCaption, MB_ICONERROR);
        return;
    }
    // The pages are named after the scan's own last status: asking the device again could give
    // the status of a scan another caller started since.
    // The pages go into a folder of this mail's own, and stay there after the mail command has
    // returned: the composer may read them later. The program's next start removes the folder.
    ScanStatus status;
    MailPageFolder pageFolder;
    if (!AskScanWithStatus(record, FALSE, &status, nullptr, nullptr, &pageFolder)) {
        ScanLog(LOGLEVEL_ERROR, "Can not send mail. Scan failed");
        // No composer will read what arrived.
        if (!pageFolder.path.empty()) RemoveMailPageFolder(pageFolder);
        return;
    }
    CStringArray files;
    CString problem;
    if (!BuildAttachmentPaths(CString(pageFolder.path.c_str()),
                              scanner::TextField(status.filename, sizeof status.filename).c_str(), status.nb_page,
                              files, problem)) {
        ScanLog(LOGLEVEL_ERROR, "Can not send mail. %s", LogText(problem.GetString()).c_str());
        if (!pageFolder.path.empty()) RemoveMailPageFolder(pageFolder);
        ShowScanMessage(Label(kLabelScanError), Label(kLabelScan), MB_ICONERROR);
        return;
    }
    for (const CString& file : files) {
        mail.AddAttachment(file);
        ScanLog(LOGLEVEL_DEBUG, "add attachment: %s", LogText(file.GetString()).c_str());
    }

    CString recipient;
    ui::SendToMainThread([this, &recipient] { recipient = m_strEmailTo; });
    ScanLog(LOGLEVEL_DEBUG, "sendTo: %s", LogText(recipient.GetString()).c_str());
    // No recipient at all leaves the compose window's address empty for the user to fill in.
    if (!recipient.IsEmpty()) mail.AddRecipient(recipient);

    // The composer must come up in front of the program's topmost windows, not behind them.
    AllowSetForegroundWindow(ASFW_ANY);
    if (mail.Send(kMailSubject, kMailBody, &error, TRUE)) {
        ShowScanMessage(Label(kLabelMailed), Label(kLabelScan), MB_ICONINFORMATION);
        ScanLog(LOGLEVEL_INFO, "MSG_MAPI_SEND_OK");
    } else if (mail.EndedByStop()) {
        // The user quit, or the session ended, with the composer open or before it opened:
        // nothing failed, and there is no one to show a box to.
        ScanLog(LOGLEVEL_INFO, "Mail not waited for, the program is ending: %s",
                LogText(mail.GetLastReason().GetString()).c_str());
    } else {
        ScanLog(LOGLEVEL_ERROR, "MSG_UNABLE_TO_SEND_MAPI %s", error.GetString());
        // The box keeps the mail system's short text; the log says what the mail command did.
        if (!mail.GetLastReason().IsEmpty())
            ScanLog(LOGLEVEL_ERROR, "Mail library: %s", LogText(mail.GetLastReason().GetString()).c_str());
        ShowScanMessage(error, kMailCaption, MB_ICONERROR);
    }
}
