// The requests of the TWAIN data source's local pipe, one session at a time: what each request
// message asks, what the program answers and whether the session takes another request. The
// pipe itself stays with the server thread (pipe_server.cpp); what a request needs of the dialog
// and of the scanner client comes through CPipeRequestHost, so that a session can be held without
// either. A request comes from another local process: nothing in it is trusted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/client_lock.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"
#include "scanner/records.h"

class CLogger;

// What the pipe server needs of the resolution list.
struct ResolutionChoice {
    int selection = -1;    // -1 when nothing is selected
    DWORD_PTR data = 0;    // the selected item's data
};

// What a GETSCANNER reads of the dialog, all at one time on the main thread.
struct ScannerChoice {
    // The scanner list was being loaded or refreshed: its selection, and the model the client
    // holds, may be of a scanner that is about to go.
    bool listBusy = false;
    int scannerIndex = -1;  // the selected scanner, -1 for none
    // The scanner that selection stood for, so that a list rebuilt since can be told.
    scanner::ScannerEntry scannerEntry;
    ResolutionChoice resolution;
};

// The pipe's limit for one request, from the channel's reply time-out in seconds (TimeoutVC): how
// long the server waits for a client's next request, and how long a GETSCANNER waits for a
// scanner list being rebuilt. A time-out of 0 counts as the shortest one rather than none at all,
// as on the channel.
ULONGLONG PipeRequestLimitMs(DWORD seconds);

// How a scan of the pipe ended, handed over while its scan routine still holds the client: whether
// it finished, its last status (the page pattern and count, once the device finished it), and the
// index of each page it wrote to the work folder, and that folder as the scan held it (null when
// the scan reached none): what the scan wrote is taken away through the folder it was written into.
struct PipeScanResult {
    BOOL scanned = FALSE;
    scanner::ScanStatus last;
    std::vector<DWORD> pagesWritten;
    std::shared_ptr<COpenedFolder> pageFolder;
};
using PipeScanEnd = std::function<void(const PipeScanResult&)>;

// The dialog and its scanner client as the requests use them: the pipe server's host (the main
// dialog in the program), which the server and its sessions reach the program through.
class CPipeRequestHost {
public:
    virtual ~CPipeRequestHost() = default;
    // TRUE once the server was asked to stop (the host answers its server's Stopping()): nothing
    // more is started or answered.
    virtual bool Stopping() = 0;
    // Asked of the main thread; never called while the client is taken.
    virtual ScannerChoice ReadScannerChoice() = 0;
    // A pause between two looks at a scanner list being rebuilt; FALSE, at once, when the
    // program ends.
    virtual bool PauseForList(DWORD milliseconds) = 0;
    // The one scan routine, for the data source (it takes the client itself). `last` gets the
    // scan's last status when the device finished it, and is left as it is otherwise. Once the
    // scan is over, and before anyone else may use the client or write the work folder, it runs
    // `whileHeld` with how the scan ended.
    virtual BOOL AskScan(const scanner::ScanParameters& record, scanner::ScanStatus& last,
                         const PipeScanEnd& whileHeld) = 0;
    // The calls below are made only while this lock is held.
    virtual CClientLock& ClientLock() = 0;
    virtual scanner::ScanState GetScanState() = 0;
    virtual BOOL GetStatus(scanner::ScanStatus& status) = 0;
    virtual scanner::ScannerModel GetScannerModel() = 0;
    // The client's list entry `index`; FALSE when its list has none there.
    virtual BOOL GetScannerEntry(int index, scanner::ScannerEntry& entry) = 0;
    virtual void SetDPI(WORD dpi) = 0;
};

// One session with a client: its requests in the order they arrive, until it ends.
class CPipeRequestSession {
public:
    // A request message is never longer: the server reads each into a buffer of this size.
    static constexpr DWORD kRequestSize = 1024;

    CPipeRequestSession(CPipeRequestHost& host, CLogger* logger);

    // TRUE while the session takes another request.
    bool Open() const;
    // One request message of `length` bytes as read from the pipe. `reply` gets the bytes to
    // send back, and stays empty for a request that has no reply.
    void Handle(const BYTE* request, DWORD length, std::vector<BYTE>& reply);

private:
    enum class After { Next, End };

    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    After Dispatch(const BYTE* request, DWORD length, std::vector<BYTE>& reply);
    // A scan that the end of the program cut short gets a failed status as its reply.
    After OnScan(const BYTE* request, DWORD length, std::vector<BYTE>& reply);
    // With the scan's client still held: removes the pages that no reply will point at. TRUE
    // when the scan was cut short by the end of the program.
    bool ClearUpScan(const PipeScanResult& result);
    // Removes the pages of `result` from the work folder, through the folder the scan held (else
    // the work folder reached anew); how many went, and the folder's path in `folder`.
    unsigned RemovePages(const PipeScanResult& result, std::string& folder);
    // The folder the status reply names, with its final '/': the one this session's scan wrote its
    // pages through, else (no scan of the session, or one that wrote no page) the work folder.
    std::string PageFolder() const;
    After OnStatusFile(std::vector<BYTE>& reply);
    After OnGetStatus(std::vector<BYTE>& reply);
    After OnGetScanner(std::vector<BYTE>& reply);
    // With the client held: whether it still lists the chosen scanner where the choice was read.
    bool StillListed(const ScannerChoice& choice);
    void ForceResolution(const scanner::ScannerModel& model, DWORD_PTR item);
    void LogModel(const scanner::ScannerModel& model);

    CPipeRequestHost& m_host;
    CLogger* m_logger;
    // The session's scan status: the status of its last GETSTATUS, busy until then. The session
    // ends once it is no longer busy.
    scanner::ScanStatus m_session;
    After m_after = After::Next;
    // The folder the session's last scan wrote its pages through; empty when it wrote none.
    std::string m_scanFolder;
};
