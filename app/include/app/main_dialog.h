// The program's one window and its main loop: the user's scanner and scan choices, moved between
// the controls and the settings; it owns the scanner protocol client, runs every scan, serves the
// TWAIN data source's pipe and lives behind the tray icon.
//
// The class is split over several sources by area: main_dialog.cpp (controls, settings, handlers),
// main_dialog_tray.cpp (tray icon, menus, about box, quit, language), dialog_choices.cpp (the
// controls a scan or the pipe reads, from any thread), scan_execution.cpp (the one scan routine),
// scan_launch.cpp (the scan button, progress box and mail), main_dialog_pipe.cpp (the dialog as
// the TWAIN request pipe's host; the pipe itself is CPipeServer's).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/client_lock.h"
#include "app/folder_opener.h"
#include "app/mail_pages.h"
#include "app/pipe_requests.h"
#include "app/pipe_server.h"
#include "app/program_log.h"
#include "app/resource_ids.h"
#include "platform/cstring.h"
#include "scanner/records.h"
#include "ui/ui.h"

class CLogger;
class CVirtualChannel;
class CProgressScanDlg;
struct LaunchListChoices;

// What a scan takes from the dialog's controls, read on the main thread before the scanner client
// is taken, so that nobody waits for the main thread while holding the client.
struct DialogChoices {
    int compression = 0;       // 0 JPEG, 1 PNG, 2 raw
    int quality = 70;          // the quality slider's position
    int scannerIndex = -1;     // the scanner list's selection, -1 for none
    // The scanner that selection stood for when it was read: the device's list may have been
    // rebuilt since, and an index alone would then name another scanner.
    scanner::ScannerEntry scannerEntry;
    // The list was loading or being refreshed: no selection of it can be trusted yet.
    bool listBusy = false;
    DWORD_PTR modeData = 0;    // item data of the mode list's selection (of item 0 when none)
    DWORD_PTR sourceData = 0;  // item data of the source list's selection (of item 0 when none)
    CString scanDir;           // the save folder as the dialog holds it
};

class CLumidexUSRDlg : public CDialogEx, private CPipeRequestHost {
public:
    explicit CLumidexUSRDlg(CWnd* parent = nullptr);
    ~CLumidexUSRDlg() override;

    // Settings to controls and back. FALSE when the hive refused a value; the thread's last error
    // then says why.
    void ReadRegisterKey();
    BOOL WriteRegisterKey();
    // List and check-box builders.
    void FillDpiList();
    void FillSourceList();
    void EnableDriverChecks();
    BYTE DriverMask() const;
    // TRUE from the initialisation until the protocol check and the scanner list, which run on a
    // worker of their own, have reached the dialog.
    bool ScannerListLoading() const { return m_bListLoading; }
    // TRUE while the start-up load or a refresh rebuilds the scanner list: the commands that read
    // it are off.
    bool ScannerListBusy() const { return m_bListLoading || m_bRefreshing; }

    // The one scan routine; any thread. TRUE when the scan finished and every page arrived.
    BOOL AskScan(const scanner::ScanParameters& record, BOOL toSaveFolder);
    // The controls a scan reads; any thread (other threads ask the main thread).
    DialogChoices ReadChoices();
    ResolutionChoice ReadResolutionChoice();

    // The scan button's road.
    void LaunchScan();
    void SendMail(const scanner::ScanParameters& record);

    // The TWAIN request pipe: started once by the initialisation, stopped by quit.
    void StartPipeServer();
    void StopPipeServer();

    // Tray, menus, about box, quit and language.
    BOOL SetTrayIcon(BOOL add);
    void ShowTrayMenu();
    void ShowAboutBox();
    void SetLanguage(UINT language);
    void Quit();
    // The session ends: no question, settings not saved stay unsaved, the pipe server stops and
    // the dialog ends; a scan button still waiting for the scanner client starts no scan.
    void EndSession();
    // Any thread: the program is ending. Every wait on the device ends now and for good, so that
    // a check, a refresh, a scan or a transfer in progress lets the quit through at once.
    void StopDeviceWaits();

    CVirtualChannel* GetChannel() const { return m_pChannel; }
    CClientLock& GetClientLock() { return m_clientLock; }

    HICON m_hIcon = nullptr;
    // Index of the selected scanner in the scanner list, -1 for none; the pipe thread reads it.
    std::atomic<int> m_nSelectedScanner{-1};
    CVirtualChannel* m_pChannel = nullptr;
    BOOL m_bModified = FALSE;
    WORD m_wUserLangID = 0;
    CLogger* m_pLogger = nullptr;
    // The progress box of the running dialog scan, NULL otherwise.
    std::atomic<CProgressScanDlg*> m_pProgressDlg{nullptr};
    CSliderCtrl m_sliderQuality;
    int m_nCompression = 0;
    CEdit m_editQuality;
    CComboBox m_comboLanguage;
    int m_nScanAction = 0;
    CString m_strScanDir;
    CString m_strEmailTo;
    CString m_strTitle;
    CComboBox m_comboScanner;
    CComboBox m_comboMode;
    CComboBox m_comboDpi;
    CString m_strLogDir;
    BOOL m_bTraceMode = FALSE;
    CMFCButton m_btnOpenLogDir;
    CComboBox m_comboSource;
    BOOL m_bViewFolder = FALSE;
    BOOL m_bDriverWIA = FALSE;
    BOOL m_bDriverTWAIN = FALSE;
    BOOL m_bDriverTest = FALSE;

    // Without a notification area the window is the only way in: it is shown at start and its
    // close box minimises it instead of hiding it.
    bool m_bNoTray = false;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnClose() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;

    LRESULT OnQueryDragIcon(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    void OnBnClickedClose();
    void OnBnClickedScan();
    void OnBnClickedSave();
    void OnBnClickedJpeg();
    void OnBnClickedPng();
    void OnBnClickedRaw();
    void OnBnClickedBrowseScanDir();
    void OnBnClickedRefreshList();
    void OnBnClickedBrowseLogDir();
    void OnBnClickedOpenLogDir();
    void OnBnClickedSaveIn();
    void OnBnClickedMailTo();
    void OnNMReleasedcaptureQuality(NMHDR* header, LRESULT* result);
    void OnEnChangeQuality();
    void OnCbnSelchangeScanner();
    void OnCbnSelchangeLanguage();
    void OnSettingsChanged();

    DECLARE_MESSAGE_MAP()

private:
    CClientLock m_clientLock;

    // ---- main dialog (main_dialog.cpp, main_dialog_tray.cpp) ----
    // The window ends only through Quit: Enter and Escape, wherever they are pressed, and the
    // commands they would send, leave it open.
    void OnOK() override;
    void OnCancel() override;

    // Fills the scanner list with `entries`, the device's list as read under the client lock.
    void FillScannerList(const std::vector<scanner::ScannerEntry>& entries);
    // The device's list of scanners, copied while the caller holds the client.
    std::vector<scanner::ScannerEntry> CopyScannerList();
    // A copy of the selected scanner's capabilities, read as one use of the client.
    scanner::ScannerModel CurrentModel();
    void FillModeList();
    void FillLanguageList();
    void SetDriverChecks(DWORD driverReq);
    // The text of item `index` of the scanner list, empty outside it.
    CString ScannerItemText(int index) const;
    void SelectDpiItem(DWORD dpi);
    void SelectSourceItem(const CString& source);
    void SetQualityText(int quality);
    void EnableQuality(BOOL enable);
    void EnableSave(BOOL enable);
    void MarkModified();
    // An error box with a label's text and a label's caption; no scanner exchange may be open.
    void ShowErrorBox(UINT textLabel, UINT captionLabel);
    // The last steps of quitting, once no dialog scan runs: waits for a pipe scan, removes the
    // icon and ends the dialog.
    void FinishQuit();
    // Ends the scan button's progress box, when one is up: the program is quitting.
    void CloseProgressBox();
    // The capabilities of scanner `index`, asked of the device off the main thread; a failure is
    // logged with the item's text.
    void FetchScanner(int index);
    bool m_bRefreshing = false;
    // What a refresh learnt of the device, read as one use of the client.
    struct RefreshLoad {
        int clientType = 0;
        BOOL protocol = FALSE;
        BOOL refreshed = FALSE;
        int loaded = 0;
        std::vector<scanner::ScannerEntry> entries;
    };
    void RefreshScannerList();
    void ApplyRefresh(const RefreshLoad& load);
    // The entries behind the scanner list's items, as the list was last filled; main thread only.
    // The client's own list is read only while the client is held.
    std::vector<scanner::ScannerEntry> m_listEntries;
    // The entry behind item `index` of the scanner list, when there is one.
    bool ListEntry(int index, scanner::ScannerEntry& entry) const;
    // Hands a local folder to the desktop's opener.
    BOOL OpenFolder(const CString& folder);
    // TRUE when `expanded`, the expansion of the folder `typed` in the field labelled `field`, is
    // a full folder. Otherwise an error box under `caption` says what is needed, after
    // `firstLine` when that is not 0, and the refusal is logged.
    BOOL TypedFolderIsFull(const CString& typed, const CString& expanded, UINT field, UINT caption, UINT firstLine);
    // TRUE when the mail library takes the recipient text `typed` (Mail to). Otherwise an error
    // box under `caption` names it and says why, after `firstLine` when that is not 0, and the
    // refusal is logged.
    BOOL TypedRecipientIsValid(const CString& typed, UINT caption, UINT firstLine);
    // The error box that refuses the text `typed` of the field labelled `field`, with the label
    // `reason` saying why.
    void RefuseTypedText(const CString& typed, UINT field, UINT reason, UINT caption, UINT firstLine);
    // Save's checks of what was typed, each as the text's use will check it; the first refusal
    // is shown, and nothing may then be stored.
    BOOL TypedSettingsAreValid();
    BOOL ShowQuitQuestions();
    // Writes the settings; on success the window holds no unsaved change, on failure an error box
    // says why and the changes stay unsaved.
    BOOL SaveSettings();
    // Quit was confirmed during a dialog scan: the scan's command finishes it when it returns.
    bool m_bQuitPending = false;
    // Set once the program ends (quit confirmed, end of the session): nothing waits on the device.
    std::atomic<bool> m_bQuitting{false};

    // ---- start-up load (main_dialog.cpp) ----
    // What the start-up worker learnt of the device: the client type, and the scanner that the
    // Scanner setting picks in the list it loaded (-1 for none).
    struct StartupLoad {
        int clientType = 0;
        int selected = -1;
        std::vector<scanner::ScannerEntry> entries;
    };
    // Worker: the protocol check (with its retries), the list and the chosen scanner's
    // capabilities, as one use of the client.
    StartupLoad LoadFromDevice(BYTE mask);
    // Main thread: fills the scanner-dependent controls from what the worker loaded.
    void ApplyStartupLoad(const StartupLoad& load);
    void StartStartupLoad();
    void JoinStartupLoad();
    void ApplyClientType(int clientType);
    // The scanner-dependent controls wait (empty list, no scan, no refresh) while loading.
    void EnableScannerCommands(BOOL enable);
    // The index, in a list of item texts, that the Scanner setting picks: the last item that
    // equals it (or it followed by " (TWAIN)" or " (WIA)"), else the first item, else -1.
    static int ScannerBySetting(const std::vector<CString>& texts, const CString& setting);
    void SelectScannerChoices();
    bool m_bListLoading = false;
    std::thread m_loadThread;
    std::atomic<bool> m_bLoadEnded{false};
    // Alive as long as the dialog: what the worker posts to the main thread checks it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);


    // ---- scans (scan_execution.cpp, scan_launch.cpp) ----
    void ScanLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Set on the worker of the scan button: only its scan reports to the progress box, never a
    // scan of the pipe server that runs while the box is shown.
    static thread_local bool t_scanButtonWorker;
    // Step and finish the scan button's progress box, when one is there.
    void StepProgress();
    void FinishProgress(UINT labelId);
    // AskScan that also hands back the scan's last status and, for a saving scan whose folder
    // cannot take its pages, the folder and the system's reason on two lines (either may be NULL).
    // `whileHeld`, when given, is run once the scan is over and before the client is let go.
    // `mailFolder`, when given, receives the folder of the mail's own that the pages went into, in
    // place of the work folder (an empty path when the scan made none). `saveFolder`, when given
    // and open, is the save folder the click reached and holds: a saving scan's pages go there;
    // when not open, a saving scan reaches its folder into it, so that it tells where they went.
    BOOL AskScanWithStatus(const scanner::ScanParameters& record, BOOL toSaveFolder, scanner::ScanStatus* finalStatus,
                           CString* saveFolderError = nullptr, const PipeScanEnd* whileHeld = nullptr,
                           MailPageFolder* mailFolder = nullptr, COpenedFolder* saveFolder = nullptr);
    // The scan itself, with the client taken. `end` gets the index of every page that arrived and,
    // for pages of the work folder, that folder as the scan held it.
    BOOL RunScan(const scanner::ScanParameters& record, BOOL toSaveFolder, const DialogChoices& choices,
                 scanner::ScanStatus* finalStatus, CString* saveFolderError, PipeScanResult& end,
                 MailPageFolder* mailFolder, COpenedFolder* saveFolder);
    // Whether the choices still name the scanner the client lists at their index; logs why not.
    bool ChoicesNameAListedScanner(const DialogChoices& choices);
    // Whether the save folder takes pages, reached into `folder` unless it is held there already;
    // when not, logs why and fills `saveFolderError`.
    bool SaveFolderTakesPages(const CString& scanDir, COpenedFolder& folder, CString* saveFolderError);
    // Main thread, at the click: Save in reached and held in `folder`. A level the walk refuses (a
    // link another user controls, or a level the user may not reach) is refused here, in a box
    // that names the folder and why, and FALSE is returned; a folder that cannot be reached for
    // another reason is left to the scan's own check.
    BOOL SaveFolderIsReachable(COpenedFolder& folder);
    void ApplyScanChoices(const scanner::ScanParameters& record, const DialogChoices& choices);
    BOOL PollScan(scanner::ScanStatus& status);
    // Main thread: what the launcher reads of the resolution, source and mode lists.
    LaunchListChoices ReadLaunchLists();
    // Main thread: shows the progress box while `work` runs on a worker; returns once the box is
    // closed and the work has ended, with the work's result.
    BOOL RunProgressBox(std::function<BOOL()> work);
    // A message box from any thread, shown by the main thread.
    int ShowScanMessage(const char* text, const char* caption, UINT type);
    // Shows the folder a save scan put its pages in, by the path its walk reached.
    void OpenScanFolder(const COpenedFolder& folder);
    // Set from the scan button's click until its scan, mail and boxes are over.
    std::atomic<bool> m_bLaunching{false};
    // Main thread. From the scan button's click until its scan has read the dialog's choices, the
    // scanner choices (list, tray items, Refresh) are off, as during a refresh: the scanner the
    // scan uses is the one shown at the click.
    void HoldScannerChoices(bool hold);
    bool m_bScannerChoicesHeld = false;
    // TRUE, with the launch given up, when a quit was confirmed before the scan began.
    bool QuitChosenBeforeTheScan();
    // The scan button's scan as its progress box may give it up: the waits on the device are
    // cancelled only while that scan holds the client, never a pipe scan before it.
    bool BeginButtonScan();
    void EndButtonScan();
    void AbandonButtonScan();
    std::mutex m_buttonScanMutex;
    bool m_bButtonScanRunning = false;
    bool m_bButtonScanAbandoned = false;
    // A scan was refused while another use held the client, so it could not write the scan state:
    // the next use that reads the state first writes it as that scan's failure.
    std::atomic<bool> m_bRefusedScanUnrecorded{false};
    // With the client held: the refused scan's failure, when one is still to be written.
    void RecordRefusedScan();

    // ---- TWAIN request pipe (main_dialog_pipe.cpp) ----
    // What the pipe's requests need of the dialog and of its scanner client.
    bool Stopping() override;
    ScannerChoice ReadScannerChoice() override;
    bool PauseForList(DWORD milliseconds) override;
    BOOL AskScan(const scanner::ScanParameters& record, scanner::ScanStatus& last, const PipeScanEnd& whileHeld) override;
    CClientLock& ClientLock() override;
    scanner::ScanState GetScanState() override;
    BOOL GetStatus(scanner::ScanStatus& status) override;
    scanner::ScannerModel GetScannerModel() override;
    BOOL GetScannerEntry(int index, scanner::ScannerEntry& entry) override;
    void SetDPI(WORD dpi) override;
    // Writes to the program's logger, as the dialog does.
    CPipeServer m_pipeServer{*this, nullptr};
    // The desktop's opener for the folders shown, each waited for off the main thread.
    CFolderOpener m_folderOpener{ProgramLogger()};

};
