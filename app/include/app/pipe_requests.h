// The requests of the TWAIN data source's local pipe, one session at a time: what each request
// message asks, what the program answers and whether the session takes another request. The
// pipe itself stays with the server thread (pipe_server.cpp); what a request needs of the dialog
// and of the scanner client comes through CPipeRequestHost, so that a session can be held without
// either. A request comes from another local process: nothing in it is trusted.
#pragma once

#include <vector>

#include "app/client_lock.h"
#include "platform/wintypes.h"
#include "scanner/records.h"

class CLogger;

// What the pipe server needs of the resolution list.
struct ResolutionChoice {
    int selection = -1;    // -1 when nothing is selected
    DWORD_PTR data = 0;    // the selected item's data
};

// The dialog and its scanner client as the requests use them.
class CPipeRequestHost {
public:
    virtual ~CPipeRequestHost() = default;
    // TRUE once the server was asked to stop: nothing more is started or answered.
    virtual bool Stopping() = 0;
    virtual bool ScannerSelected() = 0;
    // Asked of the main thread; never called while the client is taken.
    virtual ResolutionChoice ReadResolutionChoice() = 0;
    // The one scan routine, for the data source (it takes the client itself). `last` gets the
    // scan's last status when the device finished it, and is left as it is otherwise.
    virtual BOOL AskScan(const scanner::ScanParameters& record, scanner::ScanStatus& last) = 0;
    // The calls below are made only while this lock is held.
    virtual CClientLock& ClientLock() = 0;
    virtual scanner::ScanState GetScanState() = 0;
    virtual BOOL GetStatus(scanner::ScanStatus& status) = 0;
    virtual scanner::ScannerModel GetScannerModel() = 0;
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
    After OnScan(const BYTE* request, DWORD length);
    void RemoveUnreportablePages(const scanner::ScanStatus& last);
    After OnStatusFile(std::vector<BYTE>& reply);
    After OnGetStatus(std::vector<BYTE>& reply);
    After OnGetScanner(std::vector<BYTE>& reply);
    void ForceResolution(const scanner::ScannerModel& model, DWORD_PTR item);
    void LogModel(const scanner::ScannerModel& model);

    CPipeRequestHost& m_host;
    CLogger* m_logger;
    // The session's scan status: the status of its last GETSTATUS, busy until then. The session
    // ends once it is no longer busy.
    scanner::ScanStatus m_session;
    After m_after = After::Next;
};
