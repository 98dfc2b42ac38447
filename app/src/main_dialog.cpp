// The main dialog: its controls, the settings they show and save, the lists built from the
// selected scanner's capabilities, and the handlers of the controls.
#include "app/main_dialog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/label_ids.h"
#include "app/program_log.h"
#include "app/simple_mapi_mail.h"
#include "foundation/errortext.h"
#include "foundation/fileutil.h"
#include "foundation/i18nlabels.h"
#include "foundation/sysutil.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/locale.h"
#include "platform/mail_recipient.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/winerror.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "ui/thread.h"

namespace {

constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr int kDefaultQuality = 70;
// Item data of the mode list.
constexpr DWORD_PTR kModeAuto = 0;
constexpr DWORD_PTR kModeGray = 1;
constexpr DWORD_PTR kModeColor = 2;
// Item data of the source list.
constexpr DWORD_PTR kSourceAuto = 0;
constexpr DWORD_PTR kSourceFeeder = 1;
constexpr DWORD_PTR kSourceFlat = 2;
constexpr DWORD_PTR kSourceDuplexer = 4;
// Primary languages, and the items of the language list in the order they are added.
constexpr WORD kLangEnglish = 9;
constexpr WORD kLangFrench = 12;
constexpr int kLanguageItemDefault = 0;
constexpr int kLanguageItemFrench = 1;
constexpr int kLanguageItemEnglish = 2;

const char* Label(UINT id) { return g_Labels.GetLabel(id); }

// The resolutions of a model the lists may use: the device's count, never past the record.
size_t DpiCount(const scanner::ScannerModel& model) {
    return std::min<size_t>(model.dpi_count, scanner::kMaxDpi);
}

// Where a folder picker opens for a field: the folder its text names once expanded; the picker's
// own start when that is no full folder (a relative one would name a folder of the working one).
CString PickerStart(const CString& expanded) { return IsFullFolder(expanded) ? expanded : CString(); }

// A decimal number as typed in an edit; anything past the digits is ignored, as atoi would.
int ParseDecimal(const CString& text) {
    errno = 0;
    long value = std::strtol(text.GetString(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

BEGIN_MESSAGE_MAP(CLumidexUSRDlg, CDialogEx)
    ON_MESSAGE(WM_QUERYDRAGICON, &CLumidexUSRDlg::OnQueryDragIcon)
    ON_BN_CLICKED(IDC_BUTTON_CLOSE, &CLumidexUSRDlg::OnBnClickedClose)
    ON_MESSAGE(WM_TRAYNOTIFY, &CLumidexUSRDlg::OnTrayNotify)
    ON_BN_CLICKED(IDC_BUTTON_SCAN, &CLumidexUSRDlg::OnBnClickedScan)
    ON_BN_CLICKED(IDC_BUTTON_SAVE, &CLumidexUSRDlg::OnBnClickedSave)
    ON_BN_CLICKED(IDC_RADIO_JPEG, &CLumidexUSRDlg::OnBnClickedJpeg)
    ON_BN_CLICKED(IDC_RADIO_PNG, &CLumidexUSRDlg::OnBnClickedPng)
    ON_BN_CLICKED(IDC_RADIO_RAW, &CLumidexUSRDlg::OnBnClickedRaw)
    ON_BN_CLICKED(IDC_BUTTON_BROWSE_SCANDIR, &CLumidexUSRDlg::OnBnClickedBrowseScanDir)
    ON_BN_CLICKED(IDC_BUTTON_REFRESH, &CLumidexUSRDlg::OnBnClickedRefreshList)
    ON_BN_CLICKED(IDC_BUTTON_BROWSE_LOGDIR, &CLumidexUSRDlg::OnBnClickedBrowseLogDir)
    ON_BN_CLICKED(IDC_BUTTON_OPEN_LOGDIR, &CLumidexUSRDlg::OnBnClickedOpenLogDir)
    ON_BN_CLICKED(IDC_RADIO_SAVE, &CLumidexUSRDlg::OnBnClickedSaveIn)
    ON_BN_CLICKED(IDC_RADIO_MAIL, &CLumidexUSRDlg::OnBnClickedMailTo)
    ON_NOTIFY(NM_RELEASEDCAPTURE, IDC_SLIDER_QUALITY, &CLumidexUSRDlg::OnNMReleasedcaptureQuality)
    ON_EN_CHANGE(IDC_EDIT_QUALITY, &CLumidexUSRDlg::OnEnChangeQuality)
    ON_CBN_SELCHANGE(IDC_COMBO_SCANNER, &CLumidexUSRDlg::OnCbnSelchangeScanner)
    ON_CBN_SELCHANGE(IDC_COMBO_LANGUAGE, &CLumidexUSRDlg::OnCbnSelchangeLanguage)
    ON_CBN_SELCHANGE(IDC_COMBO_MODE, &CLumidexUSRDlg::OnSettingsChanged)
    ON_CBN_SELCHANGE(IDC_COMBO_DPI, &CLumidexUSRDlg::OnSettingsChanged)
    ON_CBN_SELCHANGE(IDC_COMBO_SOURCE, &CLumidexUSRDlg::OnSettingsChanged)
    ON_BN_CLICKED(IDC_CHECK_VIEWFOLDER, &CLumidexUSRDlg::OnSettingsChanged)
    ON_BN_CLICKED(IDC_CHECK_TRACE, &CLumidexUSRDlg::OnSettingsChanged)
    ON_BN_CLICKED(IDC_CHECK_WIA, &CLumidexUSRDlg::OnSettingsChanged)
    ON_BN_CLICKED(IDC_CHECK_TWAIN, &CLumidexUSRDlg::OnSettingsChanged)
    ON_BN_CLICKED(IDC_CHECK_TEST, &CLumidexUSRDlg::OnSettingsChanged)
    ON_EN_CHANGE(IDC_EDIT_LOGDIR, &CLumidexUSRDlg::OnSettingsChanged)
    ON_EN_CHANGE(IDC_EDIT_SCANDIR, &CLumidexUSRDlg::OnSettingsChanged)
    // The recipient is a setting like the folders: typed and not saved, it would be gone at the
    // next start without Quit ever offering to save it.
    ON_EN_CHANGE(IDC_EDIT_EMAIL, &CLumidexUSRDlg::OnSettingsChanged)
END_MESSAGE_MAP()

CLumidexUSRDlg::CLumidexUSRDlg(CWnd* parent) : CDialogEx(IDD_MAIN_DIALOG, parent) {
    m_hIcon = LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
    m_pChannel = new CVirtualChannel(kProgramLoggerName, 50);
    m_pLogger = ProgramLogger();
    // The mails of this run wait for their composers until this run ends.
    CSimpleMapiMail::ResumeWaits();
}

CLumidexUSRDlg::~CLumidexUSRDlg() {
    // A dialog that ended without Quit must still not leave the server or the start-up load
    // using the client.
    m_alive.reset();
    StopPipeServer();
    JoinStartupLoad();
    delete m_pChannel;
}

void CLumidexUSRDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SLIDER_QUALITY, m_sliderQuality);
    DDX_Radio(pDX, IDC_RADIO_JPEG, m_nCompression);
    DDX_Control(pDX, IDC_EDIT_QUALITY, m_editQuality);
    DDX_Control(pDX, IDC_COMBO_LANGUAGE, m_comboLanguage);
    DDX_Radio(pDX, IDC_RADIO_SAVE, m_nScanAction);
    DDX_Text(pDX, IDC_EDIT_SCANDIR, m_strScanDir);
    DDX_Control(pDX, IDC_COMBO_SCANNER, m_comboScanner);
    DDX_Control(pDX, IDC_COMBO_MODE, m_comboMode);
    DDX_Control(pDX, IDC_COMBO_DPI, m_comboDpi);
    DDX_Text(pDX, IDC_EDIT_EMAIL, m_strEmailTo);
    DDX_Text(pDX, IDC_EDIT_LOGDIR, m_strLogDir);
    DDX_Check(pDX, IDC_CHECK_TRACE, m_bTraceMode);
    DDX_Control(pDX, IDC_BUTTON_OPEN_LOGDIR, m_btnOpenLogDir);
    DDX_Control(pDX, IDC_COMBO_SOURCE, m_comboSource);
    DDX_Check(pDX, IDC_CHECK_VIEWFOLDER, m_bViewFolder);
    DDX_Check(pDX, IDC_CHECK_WIA, m_bDriverWIA);
    DDX_Check(pDX, IDC_CHECK_TWAIN, m_bDriverTWAIN);
    DDX_Check(pDX, IDC_CHECK_TEST, m_bDriverTest);
}

BOOL CLumidexUSRDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    ModifyStyle(0, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);

    m_bTraceMode = CUSRSettings::GetLogTrace() ? TRUE : FALSE;
    if (m_bTraceMode) {
        m_pLogger->m_nThreshold = LOGLEVEL_TRACE;
        m_pChannel->SetVChanLogLevel(70);
        m_pLogger->Trace("Mode trace activated");
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    SetWindowText(m_strTitle);

    // A label file beside the program takes the place of the built-in texts of its language.
    g_Labels.SetDefaultLangID(kLangEnglish);
    CString pattern = GetModuleDirectory(nullptr) + "\\Lumidex_%u.lng";
    g_Labels.SetFileNamePattern(pattern);
    const WORD userLanguage = static_cast<WORD>(GetUserDefaultLangID() & 0x3FF);
    g_Labels.SelectLanguage(static_cast<WORD>(userLanguage | 0x400), kLangIdEnglishUs);
    m_wUserLangID = userLanguage;

    m_pChannel->SetReplyTimeout(CUSRSettings::GetTimeoutVC());
    m_pChannel->SetChannelName("LUMDX");

    SetDriverChecks(CUSRSettings::GetDriverReq());

    // The device may take minutes to answer the protocol check (its scanner program is started
    // and given time), or never answer: the window, the tray icon and the pipe come first, and
    // the check and the list load run on a worker that fills the lists when it is done.
    m_bListLoading = true;
    m_nSelectedScanner = -1;
    m_comboScanner.ResetContent();

    FillModeList();
    FillLanguageList();
    int languageItem = kLanguageItemDefault;
    if (m_wUserLangID == kLangFrench) languageItem = kLanguageItemFrench;
    if (m_wUserLangID == kLangEnglish) languageItem = kLanguageItemEnglish;
    m_comboLanguage.SetCurSel(languageItem);
    m_sliderQuality.SetRange(0, 100);
    m_sliderQuality.SetTicFreq(10);
    m_sliderQuality.SetPos(kDefaultQuality);

    ReadRegisterKey();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        systemMenu->AppendMenu(MF_SEPARATOR);
        systemMenu->AppendMenu(MF_STRING, ID_TRAY_ABOUT, Label(kLabelAboutMenu));
        systemMenu->AppendMenu(MF_SEPARATOR);
        systemMenu->AppendMenu(MF_STRING, ID_TRAY_QUIT, Label(kLabelQuitMenu));
    }

    StartPipeServer();

    m_btnOpenLogDir.m_nFlatStyle = CMFCButton::BUTTONSTYLE_3D;
    m_btnOpenLogDir.SetTextColor(RGB(0, 0, 255));

    m_bModified = FALSE;
    EnableSave(FALSE);
    // Without a notification area the window stays up: hidden, nothing would bring it back.
    m_bNoTray = !IsTrayAvailable() || !SetTrayIcon(TRUE);
    if (m_bNoTray)
        m_pLogger->Info("No notification area: the window stays shown");
    else
        PostMessage(WM_COMMAND, IDC_BUTTON_CLOSE);

    EnableScannerCommands(FALSE);
    StartStartupLoad();
    return TRUE;
}

// ---- Start-up load ----

void CLumidexUSRDlg::StartStartupLoad() {
    const BYTE mask = DriverMask();
    std::weak_ptr<int> alive = m_alive;
    m_loadThread = std::thread([this, mask, alive] {
        const StartupLoad load = LoadFromDevice(mask);
        m_bLoadEnded = true;
        ui::PostToMainThread([this, alive, load] {
            // The dialog may have ended meanwhile (a quit during the load): nothing is left to fill.
            if (alive.lock() && IsWindow(GetSafeHwnd())) ApplyStartupLoad(load);
        });
    });
}

void CLumidexUSRDlg::JoinStartupLoad() {
    if (!m_loadThread.joinable()) return;
    // The dialog is going: whatever the device does, the worker must not keep it waiting.
    if (!m_bLoadEnded.load()) StopDeviceWaits();
    m_loadThread.join();
}

CLumidexUSRDlg::StartupLoad CLumidexUSRDlg::LoadFromDevice(BYTE mask) {
    StartupLoad load;
    CClientUse use(GetClientLock());
    load.clientType = m_pChannel->GetClientType();
    if (m_pChannel->CheckProtocol(0))
        m_pChannel->LoadScannerList(mask);
    else
        m_pLogger->Error("Client protocol not supported");
    load.entries = CopyScannerList();
    std::vector<CString> texts;
    for (const scanner::ScannerEntry& entry : load.entries) texts.emplace_back(entry.DisplayName().c_str());
    load.selected = ScannerBySetting(texts, CUSRSettings::GetScanner());
    m_pChannel->GetScanner(load.selected);
    return load;
}

void CLumidexUSRDlg::ApplyStartupLoad(const StartupLoad& load) {
    ApplyClientType(load.clientType);
    FillScannerList(load.entries);
    m_nSelectedScanner = load.selected < m_comboScanner.GetCount() ? load.selected : -1;
    if (m_nSelectedScanner >= 0) m_comboScanner.SetCurSel(m_nSelectedScanner);
    m_bListLoading = false;
    SelectScannerChoices();
    EnableScannerCommands(TRUE);
    m_pLogger->DebugF("Scanner list loaded: %d item(s)", m_comboScanner.GetCount());
}

void CLumidexUSRDlg::EnableScannerCommands(BOOL enable) {
    if (CWnd* scan = GetDlgItem(IDC_BUTTON_SCAN)) scan->EnableWindow(enable);
    if (CWnd* refresh = GetDlgItem(IDC_BUTTON_REFRESH)) refresh->EnableWindow(enable);
    if (CWnd* list = GetDlgItem(IDC_COMBO_SCANNER)) list->EnableWindow(enable);
}

int CLumidexUSRDlg::ScannerBySetting(const std::vector<CString>& texts, const CString& setting) {
    // A scanner saved by its plain text also matches the driver-family variants of that text.
    const CString candidates[] = {setting, setting + " (TWAIN)", setting + " (WIA)"};
    int selected = -1;
    for (size_t i = 0; i < texts.size(); ++i)
        if (std::find(std::begin(candidates), std::end(candidates), texts[i]) != std::end(candidates))
            selected = static_cast<int>(i);
    // The list must not show a scanner other than the one the dialog works with.
    if (selected < 0 && !texts.empty()) selected = 0;
    return selected;
}

void CLumidexUSRDlg::SelectScannerChoices() {
    if (m_nSelectedScanner < 0) return;
    FillDpiList();
    SelectDpiItem(CUSRSettings::GetDPI());
    FillSourceList();
    SelectSourceItem(CUSRSettings::GetSource());
}

void CLumidexUSRDlg::FetchScanner(int index) {
    // The device may be slow to answer: the window stays live meanwhile.
    BOOL found = FALSE;
    ui::RunOffMainThread([&] {
        CClientUse use(GetClientLock());
        found = m_pChannel->GetScanner(index);
    });
    if (!found) m_pLogger->ErrorF("Scanner %s not found", LogText(ScannerItemText(index).GetString()).c_str());
}

void CLumidexUSRDlg::StopDeviceWaits() {
    if (m_bQuitting.exchange(true)) return;
    // The waits end first, whatever the log does: a log write stuck on a hung file system must
    // not keep the device's waits going, nor keep the signal thread from reading a second signal.
    if (m_pChannel) m_pChannel->CancelWaits(true);
    if (!m_pLogger) return;
    if (ui::IsMainThread()) {
        m_pLogger->Info("The program ends: no more waiting for the device");
        return;
    }
    // Another thread (the signal thread) leaves the line to the main thread, which looks the
    // logger up again when it writes: the dialog may be gone by then.
    ui::PostToMainThread([] { ProgramLogger()->Info("The program ends: no more waiting for the device"); });
}

BOOL CLumidexUSRDlg::PreTranslateMessage(MSG* msg) {
    // Enter and Escape in any control would press the default button or cancel, ending the
    // program's only window behind the user's back.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
    return CDialogEx::PreTranslateMessage(msg);
}

void CLumidexUSRDlg::OnOK() {}
void CLumidexUSRDlg::OnCancel() {}

void CLumidexUSRDlg::OnClose() {
    // Without a tray icon a hidden window could never come back.
    ShowWindow(m_bNoTray ? SW_MINIMIZE : SW_HIDE);
}

void CLumidexUSRDlg::OnBnClickedClose() { OnClose(); }

LRESULT CLumidexUSRDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_hIcon); }

// ---- Settings ----

void CLumidexUSRDlg::ReadRegisterKey() {
    m_pLogger->Trace("ReadRegisterKey");

    CString compression = CUSRSettings::GetCompression();
    if (compression.CompareNoCase("JPEG") == 0) {
        const int quality = static_cast<int>(std::min<DWORD>(CUSRSettings::GetQuality(), INT_MAX));
        m_sliderQuality.SetPos(quality);
        // A stored quality past the slider's end shows where the slider stopped, the value saved next.
        SetQualityText(m_sliderQuality.GetPos());
        m_nCompression = 0;
    } else if (compression.CompareNoCase("PNG") == 0) {
        m_nCompression = 1;
        EnableQuality(FALSE);
    } else if (compression.CompareNoCase("RAW") == 0) {
        m_nCompression = 2;
        EnableQuality(FALSE);
    }

    // While the start-up load runs the list is empty: it picks the scanner when it is done.
    if (!m_bListLoading) {
        std::vector<CString> texts;
        for (int i = 0; i < m_comboScanner.GetCount(); ++i) texts.push_back(ScannerItemText(i));
        m_nSelectedScanner = ScannerBySetting(texts, CUSRSettings::GetScanner());
        if (m_nSelectedScanner >= 0) m_comboScanner.SetCurSel(m_nSelectedScanner);
    }

    CString mode = CUSRSettings::GetMode();
    if (mode.CompareNoCase("Auto") == 0)
        m_comboMode.SetCurSel(0);
    else if (mode.CompareNoCase("Color") == 0)
        m_comboMode.SetCurSel(1);
    else
        m_comboMode.SetCurSel(2);

    CString action = CUSRSettings::GetScanAction();
    if (action.CompareNoCase("Save") == 0) m_nScanAction = 0;
    if (action.CompareNoCase("Mail") == 0) m_nScanAction = 1;

    m_strScanDir = ExpandPathPlaceholders(CUSRSettings::GetScanDir());
    m_strEmailTo = CUSRSettings::GetEmailTo();

    if (!m_bListLoading) {
        {
            CClientUse use(GetClientLock());
            m_pChannel->GetScanner(m_nSelectedScanner);
        }
        SelectScannerChoices();
    }

    m_strLogDir = CUSRSettings::GetLogDir();

    CString language = CUSRSettings::GetLanguage();
    UINT languageId = m_wUserLangID;
    if (language.CompareNoCase("English") == 0) {
        m_comboLanguage.SetCurSel(kLanguageItemEnglish);
        languageId = kLangEnglish;
    } else if (language.CompareNoCase("French") == 0) {
        m_comboLanguage.SetCurSel(kLanguageItemFrench);
        languageId = kLangFrench;
    } else if (language.CompareNoCase("Default") == 0) {
        m_comboLanguage.SetCurSel(kLanguageItemDefault);
        languageId = 0;
    }
    SetLanguage(languageId);

    SetDriverChecks(CUSRSettings::GetDriverReq());
    m_bTraceMode = CUSRSettings::GetLogTrace() ? TRUE : FALSE;
    m_bViewFolder = CUSRSettings::GetViewFolder() ? TRUE : FALSE;
    UpdateData(FALSE);
}

BOOL CLumidexUSRDlg::WriteRegisterKey() {
    const int quality = m_sliderQuality.GetPos();
    const int modeItem = m_comboMode.GetCurSel();
    UpdateData(TRUE);
    if (modeItem < 0) {
        m_pLogger->Error("Mode not set");
        return TRUE;
    }
    // Every value is still offered to the hive after a refusal (each write stands alone); the
    // first refusal is the one the user is told about.
    DWORD failure = ERROR_SUCCESS;
    const auto written = [&failure](BOOL ok) {
        if (ok || failure != ERROR_SUCCESS) return;
        failure = GetLastError();
        if (failure == ERROR_SUCCESS) failure = ERROR_WRITE_FAULT;
    };
    written(CUSRSettings::SetCUDriverReq(DriverMask()));

    switch (m_nCompression) {
        case 0:
            written(CUSRSettings::SetCUCompression("JPEG"));
            written(CUSRSettings::SetCUQuality(static_cast<DWORD>(std::max(quality, 0))));
            break;
        case 1: written(CUSRSettings::SetCUCompression("PNG")); break;
        case 2: written(CUSRSettings::SetCUCompression("RAW")); break;
        default: break;
    }

    const DWORD_PTR modeData = m_comboMode.GetItemData(modeItem);
    written(CUSRSettings::SetCUMode(modeData == kModeColor ? "Color" : modeData == kModeGray ? "Gray" : "Auto"));

    const int scannerItem = m_comboScanner.GetCurSel();
    if (scannerItem >= 0) written(CUSRSettings::SetCUScanner(ScannerItemText(scannerItem)));

    if (m_nScanAction == 0) written(CUSRSettings::SetCUScanAction("Save"));
    if (m_nScanAction == 1) written(CUSRSettings::SetCUScanAction("Mail"));
    written(CUSRSettings::SetCUScanDir(m_strScanDir));
    written(CUSRSettings::SetCUEmailTo(m_strEmailTo));

    const int dpiItem = m_comboDpi.GetCurSel();
    if (dpiItem >= 0) {
        const scanner::ScannerModel model = CurrentModel();
        const DWORD_PTR data = m_comboDpi.GetItemData(dpiItem);
        written(CUSRSettings::SetCUDPI(data < DpiCount(model) ? model.dpi[data] : 0));
    }

    // A list without a selection shows no source (the list is still loading, or the scanner
    // lacks the stored one): the stored source stays, as the scanner and resolution do.
    const int sourceItem = m_comboSource.GetCurSel();
    if (sourceItem >= 0) {
        const DWORD_PTR sourceData = m_comboSource.GetItemData(sourceItem);
        const char* source = "Auto";
        if (sourceData == kSourceFlat) source = "Flat";
        if (sourceData == kSourceFeeder) source = "Feeder";
        if (sourceData == kSourceDuplexer) source = "Duplexer";
        written(CUSRSettings::SetCUSource(source));
    }

    written(CUSRSettings::SetCULogDir(m_strLogDir));

    const int languageItem = m_comboLanguage.GetCurSel();
    if (languageItem >= 0) {
        const DWORD_PTR data = m_comboLanguage.GetItemData(languageItem);
        if (data == 0) written(CUSRSettings::SetCULanguage("Default"));
        if (data == kLangEnglish) written(CUSRSettings::SetCULanguage("English"));
        if (data == kLangFrench) written(CUSRSettings::SetCULanguage("French"));
    }

    written(CUSRSettings::SetCULogTrace(m_bTraceMode ? 1 : 0));
    written(CUSRSettings::SetCUViewFolder(m_bViewFolder ? 1 : 0));
    if (failure == ERROR_SUCCESS) return TRUE;
    SetLastError(failure);
    return FALSE;
}

void CLumidexUSRDlg::SelectDpiItem(DWORD dpi) {
    m_comboDpi.SetCurSel(0);
    CString wanted;
    wanted.Format("%d", static_cast<int>(dpi));
    for (int i = 0; i < m_comboDpi.GetCount(); ++i) {
        CString text;
        m_comboDpi.GetLBText(i, text);
        if (text != wanted) continue;
        m_comboDpi.SetCurSel(i);
        return;
    }
}

void CLumidexUSRDlg::SelectSourceItem(const CString& source) {
    DWORD_PTR wanted = kSourceAuto;
    if (source == "Flat") wanted = kSourceFlat;
    if (source == "Feeder") wanted = kSourceFeeder;
    if (source == "Duplexer") wanted = kSourceDuplexer;
    m_comboSource.SetCurSel(-1);
    for (int i = 0; i < m_comboSource.GetCount(); ++i) {
        if (m_comboSource.GetItemData(i) != wanted) continue;
        m_comboSource.SetCurSel(i);
        return;
    }
}

// ---- Lists ----

std::vector<scanner::ScannerEntry> CLumidexUSRDlg::CopyScannerList() {
    std::vector<scanner::ScannerEntry> entries;
    // A failed list reads as a negative count: no scanner.
    for (int i = 0; i < m_pChannel->GetScannerCount(); ++i) {
        scanner::ScannerEntry entry;
        if (!m_pChannel->GetScannerEntry(i, entry)) break;
        entries.push_back(entry);
    }
    return entries;
}

void CLumidexUSRDlg::FillScannerList(const std::vector<scanner::ScannerEntry>& entries) {
    m_comboScanner.ResetContent();
    m_listEntries = entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        int item = m_comboScanner.AddString(entries[i].DisplayName().c_str());
        m_comboScanner.SetItemData(item, static_cast<DWORD_PTR>(i));
    }
}

bool CLumidexUSRDlg::ListEntry(int index, scanner::ScannerEntry& entry) const {
    if (index < 0 || static_cast<size_t>(index) >= m_listEntries.size()) return false;
    entry = m_listEntries[static_cast<size_t>(index)];
    return true;
}

scanner::ScannerModel CLumidexUSRDlg::CurrentModel() {
    CClientUse use(GetClientLock());
    return m_pChannel->GetScannerModel();
}

CString CLumidexUSRDlg::ScannerItemText(int index) const {
    CString text;
    if (index >= 0 && index < m_comboScanner.GetCount()) m_comboScanner.GetLBText(index, text);
    return text;
}

void CLumidexUSRDlg::FillDpiList() {
    m_comboDpi.ResetContent();
    if (m_nSelectedScanner < 0) {
        // While the list loads, no scanner is selected yet: nothing is wrong.
        if (!m_bListLoading) m_pLogger->Error("No scanner selected");
        return;
    }
    const scanner::ScannerModel model = CurrentModel();
    const size_t count = DpiCount(model);
    int item = m_comboDpi.AddString(Label(kLabelDpiAuto));
    m_comboDpi.SetItemData(item, count);
    // The device lists its resolutions in either order; the list shows them ascending.
    const bool ascending = count > 1 && model.dpi[0] < model.dpi[1];
    for (size_t n = 0; n < count; ++n) {
        const size_t i = ascending ? n : count - 1 - n;
        if (model.dpi[i] == 0) continue;
        CString text;
        text.Format("%d", model.dpi[i]);
        item = m_comboDpi.AddString(text);
        m_comboDpi.SetItemData(item, i);
    }
}

void CLumidexUSRDlg::FillSourceList() {
    m_comboSource.ResetContent();
    int item = m_comboSource.AddString(Label(kLabelSourceAuto));
    m_comboSource.SetItemData(item, kSourceAuto);
    if (m_nSelectedScanner < 0) return;
    const BYTE flags = CurrentModel().source_flags;
    const struct {
        BYTE bit;
        UINT label;
    } sources[] = {{scanner::kSourceFlatbed, kLabelSourceFlat},
                   {scanner::kSourceFeeder, kLabelSourceFeeder},
                   {scanner::kSourceDuplex, kLabelSourceDuplexer}};
    for (const auto& source : sources) {
        if (!(flags & source.bit)) continue;
        item = m_comboSource.AddString(Label(source.label));
        m_comboSource.SetItemData(item, source.bit);
    }
}

void CLumidexUSRDlg::FillModeList() {
    m_comboMode.ResetContent();
    int item = m_comboMode.AddString(Label(kLabelModeAuto));
    m_comboMode.SetItemData(item, kModeAuto);
    item = m_comboMode.AddString(Label(kLabelModeColor));
    m_comboMode.SetItemData(item, kModeColor);
    m_comboMode.SetCurSel(item);
    item = m_comboMode.AddString(Label(kLabelModeGray));
    m_comboMode.SetItemData(item, kModeGray);
}

void CLumidexUSRDlg::FillLanguageList() {
    m_comboLanguage.ResetContent();
    CString userDefault;
    userDefault.Format(Label(kLabelLanguageDefault), m_wUserLangID == kLangFrench ? "Français" : "English");
    int item = m_comboLanguage.AddString(userDefault);
    m_comboLanguage.SetItemData(item, 0);
    item = m_comboLanguage.AddString(Label(kLabelLanguageFrench));
    m_comboLanguage.SetItemData(item, kLangFrench);
    item = m_comboLanguage.AddString(Label(kLabelLanguageEnglish));
    m_comboLanguage.SetItemData(item, kLangEnglish);
}

void CLumidexUSRDlg::EnableDriverChecks() {
    int clientType = 0;
    {
        CClientUse use(GetClientLock());
        clientType = m_pChannel->GetClientType();
    }
    ApplyClientType(clientType);
}

void CLumidexUSRDlg::ApplyClientType(int clientType) {
    const BOOL isLinux = clientType == CVirtualChannel::kClientLinux;
    m_pLogger->Debug(isLinux ? "Client Linux. Disable checkbox text" : "Client Windows. Enable checkbox text");
    if (CWnd* test = GetDlgItem(IDC_CHECK_TEST)) test->EnableWindow(isLinux);
    if (CWnd* wia = GetDlgItem(IDC_CHECK_WIA)) wia->EnableWindow(!isLinux);
    if (CWnd* twain = GetDlgItem(IDC_CHECK_TWAIN)) twain->EnableWindow(!isLinux);
}

void CLumidexUSRDlg::SetDriverChecks(DWORD driverReq) {
    m_bDriverWIA = (driverReq == 0 || (driverReq & 2)) ? TRUE : FALSE;
    m_bDriverTWAIN = (driverReq == 0 || (driverReq & 4)) ? TRUE : FALSE;
    m_bDriverTest = (driverReq & 1) ? TRUE : FALSE;
    CheckDlgButton(IDC_CHECK_WIA, m_bDriverWIA ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_CHECK_TWAIN, m_bDriverTWAIN ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_CHECK_TEST, m_bDriverTest ? BST_CHECKED : BST_UNCHECKED);
}

BYTE CLumidexUSRDlg::DriverMask() const {
    return static_cast<BYTE>((m_bDriverWIA ? 2 : 0) | (m_bDriverTWAIN ? 4 : 0) | (m_bDriverTest ? 1 : 0));
}

// ---- Small helpers of the handlers ----

void CLumidexUSRDlg::SetQualityText(int quality) {
    CString text;
    text.Format("%d", quality);
    m_editQuality.SetWindowText(text);
}

void CLumidexUSRDlg::EnableQuality(BOOL enable) {
    m_sliderQuality.EnableWindow(enable);
    m_editQuality.EnableWindow(enable);
}

void CLumidexUSRDlg::EnableSave(BOOL enable) {
    if (CWnd* save = GetDlgItem(IDC_BUTTON_SAVE)) save->EnableWindow(enable);
}

void CLumidexUSRDlg::MarkModified() {
    m_bModified = TRUE;
    EnableSave(TRUE);
}

void CLumidexUSRDlg::ShowErrorBox(UINT textLabel, UINT captionLabel) {
    // Copies: the label texts may be replaced while the box is up.
    CString text = Label(textLabel);
    CString caption = Label(captionLabel);
    MessageBox(text, caption, MB_ICONERROR);
}

// ---- Handlers ----

void CLumidexUSRDlg::OnBnClickedRefreshList() {
    // The tray menu offers the command while the start-up load still holds the client.
    if (m_bListLoading) {
        m_pLogger->Info("Refresh asked while the scanner list is loading: the load fills the list");
        return;
    }
    // A second click while the device rebuilds its list would only queue behind the first.
    if (m_bRefreshing) return;
    // Until the new list and the selections built from it are in place, nothing may read the old
    // list: no scan, no choice of scanner, no second refresh.
    m_bRefreshing = true;
    EnableScannerCommands(FALSE);
    RefreshScannerList();
    m_bRefreshing = false;
    if (!m_bQuitting.load()) EnableScannerCommands(TRUE);
}

void CLumidexUSRDlg::RefreshScannerList() {
    UpdateData(TRUE);
    const BYTE mask = DriverMask();

    // The check may retry for minutes and the rebuild takes long: the window stays live, and a
    // quit meanwhile ends the waits.
    RefreshLoad load;
    ui::RunOffMainThread([&] {
        CClientUse use(GetClientLock());
        load.clientType = m_pChannel->GetClientType();
        load.protocol = m_pChannel->CheckProtocol(0);
        if (load.protocol) load.refreshed = m_pChannel->RefreshList(mask);
        if (load.protocol) load.loaded = m_pChannel->LoadScannerList(mask);
        load.entries = CopyScannerList();
    });
    if (m_bQuitting.load()) return;
    ApplyClientType(load.clientType);
    if (!load.protocol) {
        m_pLogger->Error("Client protocol not supported");
        ShowErrorBox(kLabelNoChannel, kLabelError);
        return;
    }
    if (!load.refreshed) {
        m_pLogger->Error("Error refresh list");
        ShowErrorBox(kLabelListError, kLabelError);
    }
    if (load.loaded == -1) m_pLogger->Error("Error GetModels");
    if (m_bQuitting.load()) return;
    ApplyRefresh(load);
}

void CLumidexUSRDlg::ApplyRefresh(const RefreshLoad& load) {
    // What the user saw selected is what stays selected, wherever the new list puts it.
    const CString previous = ScannerItemText(m_nSelectedScanner);
    const int modeItem = m_comboMode.GetCurSel();
    const int dpiItem = m_comboDpi.GetCurSel();
    const int sourceItem = m_comboSource.GetCurSel();

    FillScannerList(load.entries);
    std::vector<CString> texts;
    for (int i = 0; i < m_comboScanner.GetCount(); ++i) texts.push_back(ScannerItemText(i));
    int selected = -1;
    for (int i = 0; i < static_cast<int>(texts.size()); ++i)
        if (!previous.IsEmpty() && texts[static_cast<size_t>(i)] == previous) selected = i;
    // A list that showed no scanner showed none of the stored choices either: the new list
    // starts from them, as the start-up load does, so that a Save keeps them.
    const bool fromSettings = previous.IsEmpty();
    if (fromSettings) selected = ScannerBySetting(texts, CUSRSettings::GetScanner());
    if (selected < 0 && !texts.empty()) selected = 0;
    m_nSelectedScanner = selected;

    if (selected >= 0) {
        m_comboScanner.SetCurSel(selected);
        FetchScanner(selected);
        if (m_bQuitting.load()) return;
        if (fromSettings) {
            SelectScannerChoices();
        } else {
            m_comboMode.SetCurSel(modeItem);
            FillDpiList();
            // A list without a selection keeps none: Automatic would overwrite the stored
            // resolution at the next Save.
            if (dpiItem >= 0) m_comboDpi.SetCurSel(dpiItem < m_comboDpi.GetCount() ? dpiItem : 0);
            FillSourceList();
            m_comboSource.SetCurSel(sourceItem >= 0 && sourceItem < m_comboSource.GetCount() ? sourceItem : 0);
        }
    } else {
        {
            CClientUse use(GetClientLock());
            m_pChannel->GetScanner(-1);
        }
        m_comboScanner.SetCurSel(0);
        FillDpiList();
        FillSourceList();
        // Without a scanner the resolution and source lists select nothing, as at start, so that
        // a Save keeps the stored ones rather than writing Automatic over them. The mode does not
        // depend on the scanner: it keeps what it showed, which a Save needs to write anything.
        // A list that had no scanner before keeps showing what it showed: nothing changed.
        if (fromSettings && sourceItem >= 0 && sourceItem < m_comboSource.GetCount())
            m_comboSource.SetCurSel(sourceItem);
    }
    UpdateData(FALSE);
}

void CLumidexUSRDlg::OnCbnSelchangeScanner() {
    // The list is off while it is rebuilt; a choice that still arrives would read the old list.
    if (ScannerListBusy()) {
        m_pLogger->Info("Scanner choice ignored: the scanner list is being loaded or refreshed");
        return;
    }
    MarkModified();
    UpdateData(TRUE);

    const int previous = m_nSelectedScanner;
    scanner::ScannerEntry previousEntry;
    const bool hadPrevious = ListEntry(previous, previousEntry);
    const int modeItem = m_comboMode.GetCurSel();
    const int dpiItem = m_comboDpi.GetCurSel();
    const int sourceItem = m_comboSource.GetCurSel();

    const int selected = m_comboScanner.GetCurSel();
    if (selected < 0) {
        m_pLogger->Debug("No scanner selected");
        return;
    }
    m_nSelectedScanner = selected;
    scanner::ScannerEntry entry;
    const bool hasEntry = ListEntry(selected, entry);
    m_pLogger->DebugF("OldName='%s', newName='%s'", LogText(hadPrevious ? previousEntry.name : "").c_str(),
                      LogText(hasEntry ? entry.name : "").c_str());

    // Two scanners may show the same text: only the position tells them apart.
    if (selected != previous) {
        FetchScanner(selected);
        FillDpiList();
        FillSourceList();
        m_comboMode.SetCurSel(0);
        m_comboDpi.SetCurSel(0);
        m_comboSource.SetCurSel(0);
        m_sliderQuality.SetPos(kDefaultQuality);
        SetQualityText(kDefaultQuality);
    } else {
        m_comboMode.SetCurSel(modeItem);
        m_comboDpi.SetCurSel(dpiItem);
        m_comboSource.SetCurSel(sourceItem);
    }

    m_nCompression = 0;
    EnableQuality(TRUE);
    UpdateData(FALSE);
}

void CLumidexUSRDlg::OnBnClickedJpeg() {
    m_pLogger->Trace("JPeg Selected");
    UpdateData(TRUE);
    CString text;
    text.Format("%u", static_cast<unsigned>(m_sliderQuality.GetPos()));
    m_editQuality.SetWindowText(text);
    MarkModified();
    EnableQuality(TRUE);
    UpdateData(FALSE);
}

void CLumidexUSRDlg::OnBnClickedPng() {
    m_pLogger->Trace("PNG Selected");
    UpdateData(TRUE);
    MarkModified();
    EnableQuality(FALSE);
}

void CLumidexUSRDlg::OnBnClickedRaw() {
    m_pLogger->Trace("RAW Selected");
    UpdateData(TRUE);
    MarkModified();
    EnableQuality(FALSE);
}

void CLumidexUSRDlg::OnEnChangeQuality() {
    UpdateData(TRUE);
    MarkModified();
    CString text;
    m_editQuality.GetWindowText(text);
    m_sliderQuality.SetPos(ParseDecimal(text));
    // A number past the slider's end is put back to where the slider stopped: the edit never
    // shows a quality other than the one scanned with and saved. The text written back raises
    // this handler once more, with a number now in range.
    if (ParseDecimal(text) > m_sliderQuality.GetRangeMax()) SetQualityText(m_sliderQuality.GetPos());
    UpdateData(FALSE);
}

void CLumidexUSRDlg::OnNMReleasedcaptureQuality(NMHDR*, LRESULT* result) {
    CString before;
    m_editQuality.GetWindowText(before);
    CString text;
    text.Format("%u", static_cast<unsigned>(m_sliderQuality.GetPos()));
    if (before == text) {
        // Writing the same number would still report the edit changed.
        if (result) *result = 0;
        return;
    }
    m_editQuality.SetWindowText(text);
    if (!before.IsEmpty()) MarkModified();
    if (result) *result = 0;
}

void CLumidexUSRDlg::OnBnClickedSaveIn() {
    MarkModified();
    m_nScanAction = 0;
}

void CLumidexUSRDlg::OnBnClickedMailTo() {
    MarkModified();
    m_nScanAction = 1;
}

void CLumidexUSRDlg::OnBnClickedBrowseScanDir() {
    // What the other fields hold was typed, not yet taken in: the pick must not put back their
    // last taken values. The picker starts at the folder the field names now.
    UpdateData(TRUE);
    CFolderPickerDialog picker(PickerStart(ExpandUserFolder(m_strScanDir)), 0, this);
    if (picker.DoModal() != IDOK) return;
    m_strScanDir = picker.GetFolderPath();
    MarkModified();
    SetDlgItemText(IDC_EDIT_SCANDIR, m_strScanDir);
}

void CLumidexUSRDlg::OnBnClickedBrowseLogDir() {
    UpdateData(TRUE);
    CFolderPickerDialog picker(PickerStart(ExpandLogFolder(m_strLogDir)), 0, this);
    if (picker.DoModal() != IDOK) return;
    m_strLogDir = picker.GetFolderPath();
    // The edit's change notification marks the settings modified.
    SetDlgItemText(IDC_EDIT_LOGDIR, m_strLogDir);
}

void CLumidexUSRDlg::OnBnClickedOpenLogDir() {
    UpdateData(TRUE);
    // The folder the logs use for this text, expanded as they expand it.
    const CString folder = ExpandLogFolder(m_strLogDir);
    if (!TypedFolderIsFull(m_strLogDir, folder, kLabelLogDirectory, kLabelLogFiles, 0)) return;
    OpenFolder(folder);
}

BOOL CLumidexUSRDlg::TypedFolderIsFull(const CString& typed, const CString& expanded, UINT field, UINT caption,
                                       UINT firstLine) {
    if (IsFullFolder(expanded)) return TRUE;
    m_pLogger->ErrorF("Folder '%s' refused: it is '%s' once expanded, not a full folder",
                      LogText(typed.GetString()).c_str(), LogText(expanded.GetString()).c_str());
    RefuseTypedText(typed, field, kLabelFullFolderNeeded, caption, firstLine);
    return FALSE;
}

BOOL CLumidexUSRDlg::TypedRecipientIsValid(const CString& typed, UINT caption, UINT firstLine) {
    // The mail library's own rule: what it would refuse after the scan is refused before it.
    UINT reason = 0;
    switch (MailRecipientFault(typed)) {
        case RecipientFault::None: return TRUE;
        case RecipientFault::LeadingDash: reason = kLabelRecipientOption; break;
        case RecipientFault::MailtoUrl: reason = kLabelRecipientMailto; break;
    }
    m_pLogger->ErrorF("Recipient '%s' refused: the mail library would refuse it", LogText(typed.GetString()).c_str());
    RefuseTypedText(typed, kLabelMailToField, reason, caption, firstLine);
    return FALSE;
}

void CLumidexUSRDlg::RefuseTypedText(const CString& typed, UINT field, UINT reason, UINT caption, UINT firstLine) {
    CString text;
    if (firstLine) text = CString(Label(firstLine)) + "\n\n";
    // The field labels carry their colon as their language writes it; one a label file lacks is
    // added.
    CString name = Label(field);
    if (name.IsEmpty() || name[name.GetLength() - 1] != ':') name += ':';
    text += name + " " + typed + "\n" + Label(reason);
    MessageBox(text, Label(caption), MB_ICONERROR);
}

BOOL CLumidexUSRDlg::OpenFolder(const CString& folder) {
    // The window is topmost: the file manager must come up in front of it, not behind.
    AllowSetForegroundWindow(ASFW_ANY);
    return m_folderOpener.Open(NativePath(folder));
}

void CLumidexUSRDlg::OnSettingsChanged() { MarkModified(); }

void CLumidexUSRDlg::OnBnClickedSave() {
    m_pLogger->Trace("Save data");
    UpdateData(TRUE);
    SaveSettings();
}

BOOL CLumidexUSRDlg::TypedSettingsAreValid() {
    // A save folder that is no full folder would refuse every later scan; a recipient the mail
    // library refuses would fail every later mail, after its scan.
    if (!TypedFolderIsFull(m_strScanDir, ExpandUserFolder(m_strScanDir), kLabelSaveInField, kLabelSave,
                           kLabelSettingsNotSaved))
        return FALSE;
    if (!TypedRecipientIsValid(m_strEmailTo, kLabelSave, kLabelSettingsNotSaved)) return FALSE;
    // A log folder that is no full folder would put the logs of the next start in whatever folder
    // it starts from.
    if (!TypedFolderIsFull(m_strLogDir, ExpandLogFolder(m_strLogDir), kLabelLogDirectory, kLabelSave,
                           kLabelSettingsNotSaved))
        return FALSE;
    // Nor is a log folder stored that another user could change, or may write in (a shared sticky
    // folder such as /tmp): the logs of the next start would not go there.
    std::string unsafe;
    if (!IsFolderSafeFromOthers(ExpandLogFolder(m_strLogDir), &unsafe)) {
        m_pLogger->ErrorF("Folder '%s' refused: another user could change it: %s", LogText(m_strLogDir.GetString()).c_str(),
                          LogText(unsafe).c_str());
        RefuseTypedText(m_strLogDir, kLabelLogDirectory, kLabelFolderOfOwnNeeded, kLabelSave, kLabelSettingsNotSaved);
        return FALSE;
    }
    return TRUE;
}

BOOL CLumidexUSRDlg::SaveSettings() {
    // What was typed is checked before anything is stored: a refused text stores nothing, and
    // the box says what the field needs.
    UpdateData(TRUE);
    if (!TypedSettingsAreValid()) return FALSE;
    if (WriteRegisterKey()) {
        m_bModified = FALSE;
        EnableSave(FALSE);
        return TRUE;
    }
    // The changes stay unsaved, and Save stays on for another try once the user has made room or
    // mended the rights; the box names the file and the system's reason.
    const CString reason = Win32ErrorText(GetLastError());
    const std::string hive = RegHivePath(HKEY_CURRENT_USER);
    m_pLogger->ErrorF("Settings not saved in '%s' (%s)", LogText(hive).c_str(), reason.GetString());
    CString text = CString(Label(kLabelSettingsNotSaved)) + "\n\n" + hive.c_str() + "\n" + reason;
    MessageBox(text, Label(kLabelSave), MB_ICONERROR);
    return FALSE;
}
