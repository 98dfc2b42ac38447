// The appenders that write the log into files: one file, a file per date, one file renamed at
// each change of date, and one file shifted into numbered backups at a size limit.
#pragma once

#include <string>

#include "logging/appender_skeleton.h"
#include "platform/cstring.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"

// The product name under which file failures reach the event log. The library holds it (empty)
// so that every program linking the framework has one; the application fills it at start-up.
extern CString g_strAppName;

// OpenFile modes.
constexpr int FILE_OPEN_TRUNCATE = 1;
constexpr int FILE_OPEN_APPEND = 2;

// The causes of file failures, numbered as the reports name them.
enum FileExceptionCause {
    FILE_CAUSE_NONE = 0,
    FILE_CAUSE_GENERIC = 1,
    FILE_CAUSE_NOT_FOUND = 2,
    FILE_CAUSE_BAD_PATH = 3,
    FILE_CAUSE_TOO_MANY_OPEN = 4,
    FILE_CAUSE_ACCESS_DENIED = 5,
    FILE_CAUSE_INVALID_FILE = 6,
    FILE_CAUSE_REMOVE_CURRENT_DIR = 7,
    FILE_CAUSE_DIRECTORY_FULL = 8,
    FILE_CAUSE_BAD_SEEK = 9,
    FILE_CAUSE_HARD_IO = 10,
    FILE_CAUSE_SHARING_VIOLATION = 11,
    FILE_CAUSE_LOCK_VIOLATION = 12,
    FILE_CAUSE_DISK_FULL = 13,
    FILE_CAUSE_END_OF_FILE = 14,
};

const char* GetFileExceptionText(int cause);
// The cause that stands for a Win32 error code.
int FileExceptionCauseFromWin32(DWORD code);

// One event-log entry from an appender: the source is g_strLogAppName "/" appender name (or the
// appender name alone), the text is preceded by a line feed.
void ReportToEventLog(const char* appenderName, const char* text, BOOL error);

// Each kind of file failure reaches the event log once per process; tests start afresh.
void ResetFileFailureReports();

class CFileAppender : public CAppenderSkeleton {
public:
    CFileAppender(const char* name, int threshold);
    ~CFileAppender() override;

    const char* GetAppenderClassName() const override { return "FileAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    BOOL Open(CString& error) override;
    BOOL Close(CString& error) override;
    void Write(const CString& text, const CLoggingEvent* event) override;
    void Flush() override;

    // The name of the file to open.
    virtual CString GetFileName();

    BOOL OpenFile(int mode, CString& error);
    BOOL CloseFile(CString& error);
    BOOL ReOpen(CString& error);
    BOOL IsFileOpen() const { return m_fd >= 0; }

    int m_bAppend = 1;
    CString m_strFile;
    int m_bHeaderOnlyOnCreation = 0;
    int m_bEvengLogMessageActivated = 0;
    CString m_strCurrentFileName;

protected:
    // Formats and writes the record while the file is open.
    BOOL AppendLocked(const CLoggingEvent& event) override;
    // A file reopened inside Append (a new name, a roll-over) that could not be opened is tried
    // again at each later record, silently, so that a passing failure loses no more than it must.
    void RetryReopen();
    // How RetryReopen opens the file.
    virtual int RetryOpenMode() { return FILE_OPEN_APPEND; }
    BOOL OpenFileImpl(int mode, CString& error, bool report);
    // The mode the file `name` of the held folder is opened in, for a requested `mode`: the mode
    // itself, unless a subclass decides by what is there.
    virtual int ModeInFolder(int mode, const char* name) {
        (void)name;
        return mode;
    }
    void ReportError(const CString& error, bool report);
    // The length of the open file, or 0 when it cannot be had.
    ULONGLONG OpenFileLength();
    // Roll-over helpers: the configured File with `suffix` appended to its file name part.
    CString FileWithSuffix(const char* suffix) const;

    int m_fd = -1;
    // The folder of the file, reached once when the appender opens (HoldLogFolder) and held until
    // it closes: the file, its backups and every roll-over are made, renamed and removed through
    // it, never by their paths again. A reopen retried after a failure reaches it afresh.
    COpenedFolder m_folder;
    // The name of the file in m_folder.
    std::string m_strEntry;
    bool m_bReopenPending = false;
};

class CDailyFileAppender : public CFileAppender {
public:
    CDailyFileAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "DailyFileAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    BOOL Open(CString& error) override;

    CString GetFileName() override;

    CString m_strDatePattern = "'.'yyyy-MM-dd";
    int m_bDontChangeFileNameInSession = 0;

protected:
    // The mode that lets the held folder decide (ModeInFolder).
    static constexpr int kOpenByPeriod = 3;
    int RetryOpenMode() override { return kOpenByPeriod; }
    // A pattern's names come round again (an hourly pattern each day): a file of the name that
    // was last written in an earlier period is emptied, one written in the current period (a
    // restart, a clock set back) is added to.
    int ModeInFolder(int mode, const char* name) override;
    // Moves to the file of the current period's name first.
    BOOL AppendLocked(const CLoggingEvent& event) override;
};

class CDailyRollingFileAppender : public CFileAppender {
public:
    CDailyRollingFileAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "DailyRollingFileAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;
    BOOL Open(CString& error) override;

    BOOL RollOverFile();

    CString m_strDatePattern = "'.'yyyy-MM-dd";
    CString m_strPeriod;

protected:
    // Renames the file away first when a new period has begun.
    BOOL AppendLocked(const CLoggingEvent& event) override;
};

// The folder of the log file `file`, as every log reaches its folder: one level at a time from the
// root, as the folder of the program's own files (COpenedFolder::Walk with FolderUse::Own: no
// level another user could change, no link of another user's followed, the folder itself writable
// by its owner alone), its missing levels made 0700 on the way, and held in `folder`. A relative
// `file` is taken from the working folder. When `folder` holds that folder already it is kept as
// it is. `name` gets the file's name in the folder. FALSE with the last error and, in `why`, the
// level refused and the reason.
BOOL HoldLogFolder(const char* file, COpenedFolder& folder, std::string& name, std::string* why);

// The roll-over of a log held to a size, within the log's held folder: the file `name` becomes
// its first backup, the file name followed by ".1" (scan.log gives scan.1.log), and each older
// backup moves one number up, the one at `maxBackupIndex` dropped. TRUE when the log may start
// again empty (it was moved, or no backups are kept); FALSE when it could not be moved and keeps
// its records.
BOOL RollOverBackups(COpenedFolder& folder, const char* name, int maxBackupIndex);

class CRollingFileAppender : public CFileAppender {
public:
    static constexpr ULONGLONG kDefaultMaxFileSize = 10240000;

    CRollingFileAppender(const char* name, int threshold);

    const char* GetAppenderClassName() const override { return "RollingFileAppender"; }
    CString GetAppenderParams() const override;
    BOOL SetParam(const char* name, const char* value) override;
    CString GetParam(const char* name) const override;

    BOOL RollOverFile();

    ULONGLONG m_nMaxFileSize = kDefaultMaxFileSize;
    int m_nMaxBackupIndex = 7;

protected:
    // Rolls the files over once the file has reached MaxFileSize.
    BOOL AppendLocked(const CLoggingEvent& event) override;
};
