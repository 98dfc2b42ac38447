// The tray icon and its menu, the commands it shares with the dialog's own menu (about, quit),
// the quit questions, and the switching of the user-interface language.
#include <cstring>

#include "app/about_dlg.h"
#include "app/label_ids.h"
#include "app/main_dialog.h"
#include "app/product.h"
#include "app/progress_dlg.h"
#include "app/simple_mapi_mail.h"
#include "foundation/i18nlabels.h"
#include "logging/logger.h"
#include "scanner/virtualchannel.h"

namespace {

constexpr UINT kTrayIconId = 1;

const char* Label(UINT id) { return g_Labels.GetLabel(id); }

struct Relabel {
    int control;
    UINT label;
};

// Every text of the dialog that comes from the label set, in the order it is set: the DPI text comes
// twice, and the log folder's text ends with the second of its two labels.
constexpr Relabel kRelabels[] = {
    {IDC_GROUP_DEVICES, kLabelDevices},
    {IDC_STATIC_SCANNER, kLabelScanner},
    {IDC_BUTTON_REFRESH, kLabelRefreshList},
    {IDC_STATIC_DRIVERS, kLabelDriver},
    {IDC_CHECK_WIA, kLabelWia},
    {IDC_CHECK_TWAIN, kLabelTwain},
    {IDC_GROUP_COMPRESSION, kLabelCompression},
    {IDC_RADIO_JPEG, kLabelJpeg},
    {IDC_RADIO_PNG, kLabelPng},
    {IDC_RADIO_RAW, kLabelRaw},
    {IDC_GROUP_SETTINGS, kLabelSettings},
    {IDC_STATIC_MODE, kLabelMode},
    {IDC_STATIC_DPI, kLabelDpi},
    {IDC_STATIC_LOGDIR, kLabelLogFolder},
    {IDC_GROUP_SCAN, kLabelScan},
    {IDC_RADIO_SAVE, kLabelSaveIn},
    {IDC_RADIO_MAIL, kLabelMailTo},
    {IDC_BUTTON_SCAN, kLabelScanButton},
    {IDC_CHECK_VIEWFOLDER, kLabelViewFolder},
    {IDC_STATIC_DPI, kLabelDpi},
    {IDC_GROUP_LANGUAGE, kLabelLanguage},
    {IDC_BUTTON_SAVE, kLabelSave},
    {IDC_GROUP_LOG, kLabelLogFiles},
    {IDC_STATIC_LOGDIR, kLabelLogDirectory},
    {IDC_BUTTON_OPEN_LOGDIR, kLabelOpenLogDirectory},
    {IDC_CHECK_TRACE, kLabelTrace},
    {IDC_STATIC_TRACE_NOTE, kLabelTraceNote},
    {IDC_BUTTON_CLOSE, kLabelClose},
};
static_assert(std::size(kRelabels) == 28);

}  // namespace

BOOL CLumidexUSRDlg::SetTrayIcon(BOOL add) {
    NOTIFYICONDATA data{};
    data.cbSize = sizeof data;
    data.hWnd = m_hWnd;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAYNOTIFY;
    data.hIcon = m_hIcon;
    std::strncpy(data.szTip, kLumidexProductName, sizeof data.szTip - 1);
    return Shell_NotifyIcon(add ? NIM_ADD : NIM_DELETE, &data);
}

LRESULT CLumidexUSRDlg::OnTrayNotify(WPARAM, LPARAM lParam) {
    const UINT mouse = static_cast<UINT>(lParam & 0xFFFF);
    if (mouse == WM_LBUTTONUP) {
        ShowWindow(SW_RESTORE);
        SetForegroundWindow();
    } else if (mouse == WM_RBUTTONUP) {
        ShowTrayMenu();
    }
    return 0;
}

void CLumidexUSRDlg::ShowTrayMenu() {
    CMenu menu;
    if (!menu.CreatePopupMenu()) return;
    // The list holds what the device listed when it was last filled (none for a failed list).
    const int scanners = m_comboScanner.GetCount();
    if (scanners <= 0) menu.AppendMenu(MF_STRING, 0, Label(kLabelNoScanner));
    const int selected = m_comboScanner.GetCurSel();
    const int limit = static_cast<int>(ID_SCANNER_LAST - ID_SCANNER_FIRST) + 1;
    // While the list is rebuilt its items may name scanners about to go: they are shown, not offered.
    // Nor while a scan has yet to read the scanner shown when Scan was clicked.
    const UINT busy = ScannerListBusy() || m_bScannerChoicesHeld ? MF_GRAYED : 0;
    for (int i = 0; i < scanners && i < limit; ++i) {
        CString text;
        m_comboScanner.GetLBText(i, text);
        menu.AppendMenu(MF_STRING | busy | (i == selected ? MF_CHECKED : MF_UNCHECKED), ID_SCANNER_FIRST + i, text);
    }
    menu.AppendMenu(MF_STRING | busy, IDC_BUTTON_REFRESH, Label(kLabelRefreshList));
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, ID_TRAY_ABOUT, Label(kLabelAboutMenu));
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, ID_TRAY_QUIT, Label(kLabelQuitMenu));

    SetForegroundWindow();
    POINT at{};
    GetCursorPos(&at);
    menu.TrackPopupMenu(0, at.x, at.y, this);
    menu.DestroyMenu();
}

BOOL CLumidexUSRDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = static_cast<UINT>(wParam & 0xFFFF);
    if (id >= ID_SCANNER_FIRST && id <= ID_SCANNER_LAST && ScannerListBusy()) {
        m_pLogger->Info("Scanner choice ignored: the scanner list is being loaded or refreshed");
    } else if (id >= ID_SCANNER_FIRST && id <= ID_SCANNER_LAST) {
        const int index = static_cast<int>(id - ID_SCANNER_FIRST);
        m_pLogger->DebugF("Set scanner %d", index);
        m_comboScanner.SetCurSel(index);
        OnCbnSelchangeScanner();
    }
    if (id == ID_TRAY_ABOUT || id == ID_TRAY_QUIT) OnSysCommand(id, 0);
    const BOOL handled = CDialogEx::OnCommand(wParam, lParam);
    if (m_bQuitPending && !m_pProgressDlg.load() && !m_bLaunching.load()) FinishQuit();
    return handled;
}

void CLumidexUSRDlg::OnSysCommand(UINT id, LPARAM lParam) {
    if (id == ID_TRAY_ABOUT) {
        ShowAboutBox();
        return;
    }
    if (id == ID_TRAY_QUIT) {
        Quit();
        return;
    }
    if ((id & 0xFFF0) == SC_CLOSE) {
        OnClose();
        return;
    }
    CDialogEx::OnSysCommand(id, lParam);
}

void CLumidexUSRDlg::ShowAboutBox() {
    CAboutDlg about(this);
    FillAboutTexts(about, kLumidexProductName, kLumidexVersion);
    about.DoModal();
}

BOOL CLumidexUSRDlg::ShowQuitQuestions() {
    if (m_bModified) {
        // A save that failed has said why in its own box: the changes are still unsaved, so the
        // question comes again rather than ending as if they were kept.
        for (;;) {
            const int answer =
                MessageBox(Label(kLabelSaveBeforeQuit), kLumidexProductName, MB_YESNOCANCEL | MB_ICONQUESTION);
            if (answer == IDNO) return TRUE;
            if (answer != IDYES) return FALSE;
            if (SaveSettings()) return TRUE;
        }
    }
    return MessageBox(Label(kLabelQuitQuestion), kLumidexProductName, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CLumidexUSRDlg::Quit() {
    if (!ShowQuitQuestions()) return;
    // A device that never ends a check, a poll or a transfer must not keep the program: every
    // wait on it ends now, so the pipe server and any scan come to their end at once.
    StopDeviceWaits();
    // Nor does a mail composer the user left open: the mail's worker stops waiting for it (the
    // composer itself stays, with the user), so the scan's command returns and the quit ends.
    CSimpleMapiMail::StopWaits();
    StopPipeServer();
    // A dialog scan runs below this call on the main thread's stack (its progress box's loop or
    // its wait for the worker, or the scan button's wait for the client), so waiting for it here
    // could never end: the command that started it finishes the quit when it returns.
    if (m_pProgressDlg.load() || m_bLaunching.load()) {
        m_pLogger->Info("Quit ends the scan in progress");
        m_bQuitPending = true;
        CloseProgressBox();
        return;
    }
    FinishQuit();
}

void CLumidexUSRDlg::EndSession() {
    StopDeviceWaits();
    StopPipeServer();
    SetTrayIcon(FALSE);
    if (m_bLaunching.load()) m_bQuitPending = true;
    CloseProgressBox();
    EndDialog(0);
}

void CLumidexUSRDlg::CloseProgressBox() {
    CProgressScanDlg* box = m_pProgressDlg.load();
    if (box && IsWindow(box->GetSafeHwnd())) box->EndDialog(IDCANCEL);
}

void CLumidexUSRDlg::FinishQuit() {
    m_bQuitPending = false;
    // A pipe scan holds the client to its end: taking it once waits for that.
    { CClientUse use(GetClientLock()); }
    SetTrayIcon(FALSE);
    EndDialog(0);
}

void CLumidexUSRDlg::OnCbnSelchangeLanguage() {
    MarkModified();
    m_pLogger->Trace("Change language");
    const int item = m_comboLanguage.GetCurSel();
    if (item < 0) return;
    SetLanguage(static_cast<UINT>(m_comboLanguage.GetItemData(item)));
}

void CLumidexUSRDlg::SetLanguage(UINT language) {
    m_pLogger->TraceF("Set lang = %u", language);
    if (language == 0) {
        m_pLogger->DebugF("Set default lang = %u", static_cast<unsigned>(m_wUserLangID));
        language = m_wUserLangID;
    }
    g_Labels.SelectLanguage(static_cast<WORD>(language + 0x400), kLangIdEnglishUs);

    for (const Relabel& relabel : kRelabels) SetDlgItemText(relabel.control, Label(relabel.label));

    int selection = m_comboMode.GetCurSel();
    FillModeList();
    if (selection >= 0) m_comboMode.SetCurSel(selection);

    selection = m_comboDpi.GetCurSel();
    FillDpiList();
    if (selection >= 0) m_comboDpi.SetCurSel(selection);

    selection = m_comboLanguage.GetCurSel();
    FillLanguageList();
    m_comboLanguage.SetCurSel(selection);

    selection = m_comboSource.GetCurSel();
    FillSourceList();
    if (selection >= 0) m_comboSource.SetCurSel(selection);
}
