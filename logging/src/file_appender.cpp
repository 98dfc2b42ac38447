#include "logging/file_appender.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "logging/log_factory.h"
#include "logging/logger_utility.h"
#include "logging/pattern_layout.h"
#include "platform/crt.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/winerror.h"

CString g_strAppName;

namespace {

// Kinds of file failure; each reaches the event log once per process.
enum FailureKind { kFailOpen, kFailWrite, kFailFlush, kFailClose, kFailKinds };

const char* const kFailureTexts[kFailKinds] = {
    "Unable to open file appender",
    "Unable to write file appender",
    "Unable to flush file appender",
    "Unable to close file appender",
};

std::atomic<int> g_failureReported[kFailKinds];

bool IsDirectoryExisting(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFileExisting(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Longest path the appenders work with, as on the system the log paths are written for.
constexpr int kMaxPathChars = MAX_PATH - 1;

void ReportFileFailure(FailureKind kind, const CString& fileName, DWORD code) {
    CString text;
    text.Format("%s '%s' (%s)", kFailureTexts[kind], fileName.GetString(),
                GetFileExceptionText(FileExceptionCauseFromWin32(code)));
    std::printf("%s\n", text.GetString());
    std::fflush(stdout);
    if (g_failureReported[kind].exchange(1) != 0) return;
    HANDLE source = RegisterEventSourceA(nullptr, g_strAppName);
    if (!source) return;
    LPCSTR strings[] = {text.GetString()};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

CPathParts SplitIntoParts(const char* path) {
    CPathParts parts{};
    std::strncpy(parts.fullPath, path, sizeof parts.fullPath - 1);
    CLoggerUtility::SplitPath(path, parts.drive, parts.dir, parts.fname, parts.ext);
    return parts;
}

void AppendToFileName(CPathParts& parts, const char* suffix) {
    size_t used = std::strlen(parts.fname);
    std::strncat(parts.fname, suffix, sizeof parts.fname - 1 - used);
}

// 64-bit reading of a size: leading blanks, a sign, decimal digits, saturated at the 64-bit range.
// A negative size is no limit at all; 0 (also what a product that wrapped at 4 GiB gives) is no
// usable limit and leaves the current one.
bool ParseMaxFileSize(const char* text, ULONGLONG& size) {
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    ULONGLONG value = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        unsigned digit = static_cast<unsigned>(*p - '0');
        value = value > (~0ULL - digit) / 10 ? ~0ULL : value * 10 + digit;
    }
    if (!any || value == 0) return false;
    size = negative ? ~0ULL : value;
    return true;
}

// The fields of a time a date pattern can show, from the coarsest to the finest.
enum class DateUnit { None, Year, Month, Day, HalfDay, Hour, Minute, Second, Millisecond };

// The finest field the date pattern shows; None for a pattern that shows no field, whose text
// never changes.
DateUnit FinestUnit(const char* pattern) {
    if (!pattern || !*pattern || strcasecmp(pattern, "ISO8601") == 0 || strcasecmp(pattern, "ABSOLUTE") == 0)
        return DateUnit::Millisecond;
    if (strcasecmp(pattern, "YY_MM_dd_HH_mm_ss") == 0) return DateUnit::Second;
    DateUnit finest = DateUnit::None;
    bool quoted = false;
    for (const char* p = pattern; *p; ++p) {
        // Quotes open and close literal text; a doubled one inside stays inside.
        if (*p == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        DateUnit unit = DateUnit::None;
        switch (*p) {
            case 'y': unit = DateUnit::Year; break;
            case 'M': unit = DateUnit::Month; break;
            case 'd': unit = DateUnit::Day; break;
            case 'a': unit = DateUnit::HalfDay; break;
            case 'H':
            case 'h': unit = DateUnit::Hour; break;
            case 'm': unit = DateUnit::Minute; break;
            case 's': unit = DateUnit::Second; break;
            case 'S': unit = DateUnit::Millisecond; break;
            default: break;
        }
        if (unit > finest) finest = unit;
    }
    return finest;
}

// Whether both times fall into one period of the unit: the same year, month, ... down to it.
bool SamePeriod(const SYSTEMTIME& a, const SYSTEMTIME& b, DateUnit unit) {
    if (unit == DateUnit::None) return true;
    if (a.wYear != b.wYear) return false;
    if (unit == DateUnit::Year) return true;
    if (a.wMonth != b.wMonth) return false;
    if (unit == DateUnit::Month) return true;
    if (a.wDay != b.wDay) return false;
    if (unit == DateUnit::Day) return true;
    if ((a.wHour < 12) != (b.wHour < 12)) return false;
    if (unit == DateUnit::HalfDay) return true;
    if (a.wHour != b.wHour) return false;
    if (unit == DateUnit::Hour) return true;
    if (a.wMinute != b.wMinute) return false;
    if (unit == DateUnit::Minute) return true;
    if (a.wSecond != b.wSecond) return false;
    return unit == DateUnit::Second || a.wMilliseconds == b.wMilliseconds;
}

}  // namespace

const char* GetFileExceptionText(int cause) {
    static const char* const kTexts[] = {
        "No error occurred.",
        "An unspecified error occurred.",
        "The file could not be located.",
        "All or part of the path is invalid.",
        "The permitted number of open files was exceeded.",
        "The file could not be accessed.",
        "There was an attempt to use an invalid file handle.",
        "The current working directory cannot be removed.",
        "There are no more directory entries.",
        "There was an error trying to set the file pointer.",
        "There was a hardware error.",
        "SHARE.EXE was not loaded, or a shared region was locked.",
        "There was an attempt to lock a region that was already locked.",
        "The disk is full.",
        "The end of file was reached.",
    };
    if (cause < 0 || cause >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return "[Unknown file exception]";
    return kTexts[cause];
}

int FileExceptionCauseFromWin32(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return FILE_CAUSE_NONE;
        case ERROR_FILE_NOT_FOUND: return FILE_CAUSE_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return FILE_CAUSE_BAD_PATH;
        case ERROR_TOO_MANY_OPEN_FILES: return FILE_CAUSE_TOO_MANY_OPEN;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return FILE_CAUSE_ACCESS_DENIED;
        case ERROR_INVALID_HANDLE: return FILE_CAUSE_INVALID_FILE;
        case ERROR_CURRENT_DIRECTORY: return FILE_CAUSE_REMOVE_CURRENT_DIR;
        case ERROR_NO_MORE_FILES: return FILE_CAUSE_DIRECTORY_FULL;
        case ERROR_SEEK:
        case ERROR_NEGATIVE_SEEK: return FILE_CAUSE_BAD_SEEK;
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_GEN_FAILURE: return FILE_CAUSE_HARD_IO;
        case ERROR_SHARING_VIOLATION: return FILE_CAUSE_SHARING_VIOLATION;
        case ERROR_LOCK_VIOLATION: return FILE_CAUSE_LOCK_VIOLATION;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return FILE_CAUSE_DISK_FULL;
        case ERROR_HANDLE_EOF: return FILE_CAUSE_END_OF_FILE;
        default: return FILE_CAUSE_GENERIC;
    }
}

void ReportToEventLog(const char* appenderName, const char* text, BOOL error) {
    CString source = appenderName ? appenderName : "";
    if (!g_strLogAppName.IsEmpty()) source = g_strLogAppName + "/" + source;
    HANDLE handle = RegisterEventSourceA(nullptr, source);
    if (!handle) return;
    CString line = CString("\n") + (text ? text : "");
    LPCSTR strings[] = {line.GetString()};
    ReportEventA(handle, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings,
                 nullptr);
    DeregisterEventSource(handle);
}

void ResetFileFailureReports() {
    for (auto& flag : g_failureReported) flag = 0;
}

BOOL CLoggerUtility::CreateDirectoryTree(const char* path, CString* error) {
    auto fail = [&](const CString& what, DWORD code) {
        if (error) error->Format("!Error: Unable to create directory '%s' (%s)", what.GetString(),
                                 FormatWin32Error(code).GetString());
        return FALSE;
    };
    CString whole = path ? path : "";
    if (IsDirectoryExisting(whole)) return TRUE;
    if (whole.GetLength() > kMaxPathChars) return fail(whole, ERROR_FILENAME_EXCED_RANGE);

    CString failed;
    bool made = ForEachDirectoryOfTree(whole.str(), [&](const std::string& directory) {
        if (IsDirectoryExisting(directory.c_str())) return true;
        if (CreateDirectoryA(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
        failed = directory.c_str();
        return false;
    });
    return made ? TRUE : fail(failed, GetLastError());
}

// ---------------------------------------------------------------------------------------------
// CFileAppender

CFileAppender::CFileAppender(const char* name, int threshold) : CAppenderSkeleton(name, threshold, APPENDER_KIND_FILE) {}

CFileAppender::~CFileAppender() {
    CString error;
    CloseFile(error);
}

CString CFileAppender::GetAppenderParams() const {
    CString line;
    line.Format("File:%s, Append:%s, HeaderOnlyOnCreation:%s, FileCurrent:%s, EvengLogMessageActivated:%s",
                m_strFile.GetString(), BoolToText(m_bAppend).GetString(), BoolToText(m_bHeaderOnlyOnCreation).GetString(),
                m_strCurrentFileName.GetString(), BoolToText(m_bEvengLogMessageActivated).GetString());
    return line;
}

BOOL CFileAppender::SetParam(const char* name, const char* value) {
    if (CAppenderSkeleton::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    if (WinStricmp(name, "File") == 0) {
        m_strFile = ExpandPathVariables(value ? value : "");
    } else if (WinStricmp(name, "Append") == 0) {
        m_bAppend = TextToBool(value);
    } else if (WinStricmp(name, "HeaderOnlyOnCreation") == 0) {
        m_bHeaderOnlyOnCreation = TextToBool(value);
    } else if (WinStricmp(name, "EvengLogMessageActivated") == 0) {
        m_bEvengLogMessageActivated = TextToBool(value);
    } else {
        return FALSE;
    }
    return TRUE;
}

CString CFileAppender::GetParam(const char* name) const {
    CString base = CAppenderSkeleton::GetParam(name);
    if (!base.IsEmpty() || !name) return base;
    if (WinStricmp(name, "File") == 0) return m_strFile;
    if (WinStricmp(name, "Append") == 0) return BoolToText(m_bAppend);
    if (WinStricmp(name, "HeaderOnlyOnCreation") == 0) return BoolToText(m_bHeaderOnlyOnCreation);
    if (WinStricmp(name, "FileCurrent") == 0 || WinStricmp(name, "FileNameCurrent") == 0) return m_strCurrentFileName;
    if (WinStricmp(name, "EvengLogMessageActivated") == 0) return BoolToText(m_bEvengLogMessageActivated);
    return CString();
}

BOOL CFileAppender::Open(CString& error) { return OpenFile(m_bAppend ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE, error); }

BOOL CFileAppender::Close(CString& error) { return CloseFile(error); }

CString CFileAppender::GetFileName() { return m_strFile; }

void CFileAppender::ReportError(const CString& error, bool report) {
    if (report && m_bEvengLogMessageActivated) ReportToEventLog(m_strName, error, TRUE);
}

BOOL CFileAppender::OpenFile(int mode, CString& error) { return OpenFileImpl(mode, error, true); }

BOOL CFileAppender::OpenFileImpl(int mode, CString& error, bool report) {
    m_strCurrentFileName = GetFileName();
    if (IsFileOpen()) {
        error.Format("unable to open file, a file already opened (Appender:%s)", m_strName.GetString());
        ReportError(error, report);
        return FALSE;
    }
    if (m_strCurrentFileName.IsEmpty()) {
        error.Format("unable to open file, no filename specified (Appender:%s)", m_strName.GetString());
        ReportError(error, report);
        return FALSE;
    }
    // A longer name would be cut when its folder is worked out, and a cut folder is a wrong one.
    if (m_strCurrentFileName.GetLength() > kMaxPathChars) {
        error.Format("unable to open file '%s':%s", m_strCurrentFileName.GetString(),
                     FormatWin32Error(ERROR_FILENAME_EXCED_RANGE).GetString());
        ReportError(error, report);
        return FALSE;
    }
    CPathParts parts = SplitIntoParts(m_strCurrentFileName);
    CString directory = CString(parts.drive) + parts.dir;
    if (!directory.IsEmpty() && !IsDirectoryExisting(directory) &&
        !CLoggerUtility::CreateDirectoryTree(directory, &error)) {
        ReportError(error, report);
        return FALSE;
    }
    HANDLE file = CreateFileA(m_strCurrentFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              mode == FILE_OPEN_APPEND ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error.Format("unable to open file '%s':%s", m_strCurrentFileName.GetString(),
                     GetLastErrorText().GetString());
        ReportError(error, report);
        return FALSE;
    }
    LARGE_INTEGER length{};
    LARGE_INTEGER zero{};
    if (!GetFileSizeEx(file, &length) ||
        (mode == FILE_OPEN_APPEND && !SetFilePointerEx(file, zero, nullptr, FILE_END))) {
        // Writing at the wrong place would overwrite what the file holds: give the file up.
        DWORD code = GetLastError();
        ReportFileFailure(kFailOpen, m_strCurrentFileName, code);
        CloseHandle(file);
        error.Format("unable to open file '%s':%s", m_strCurrentFileName.GetString(), FormatWin32Error(code).GetString());
        ReportError(error, report);
        return FALSE;
    }
    m_hFile = file;
    m_bReopenPending = false;
    if (m_bHeaderOnlyOnCreation && length.QuadPart != 0) return TRUE;
    CString header;
    if (GetLayoutHeader(header)) Write(header, nullptr);
    return TRUE;
}

BOOL CFileAppender::CloseFile(CString& /*error*/) {
    m_bReopenPending = false;
    if (!IsFileOpen()) return FALSE;
    CString footer;
    if (GetLayoutFooter(footer)) Write(footer, nullptr);
    if (!CloseHandle(m_hFile)) ReportFileFailure(kFailClose, m_strCurrentFileName, GetLastError());
    m_hFile = INVALID_HANDLE_VALUE;
    return TRUE;
}

BOOL CFileAppender::ReOpen(CString& error) {
    CloseFile(error);
    return OpenFile(FILE_OPEN_TRUNCATE, error);
}

void CFileAppender::Write(const CString& text, const CLoggingEvent* /*event*/) {
    if (!IsFileOpen()) return;
    // The whole record goes out, however long: a cut one would lose its tail and its line end.
    const char* p = text.GetString();
    size_t left = static_cast<size_t>(text.GetLength());
    while (left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(m_hFile, p, chunk, &written, nullptr) || written == 0) {
            DWORD code = GetLastError();
            ReportFileFailure(kFailWrite, m_strCurrentFileName, code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
            return;
        }
        p += written;
        left -= written;
    }
}

void CFileAppender::Flush() {
    if (IsFileOpen() && !FlushFileBuffers(m_hFile)) ReportFileFailure(kFailFlush, m_strCurrentFileName, GetLastError());
}

BOOL CFileAppender::AppendLocked(const CLoggingEvent& event) {
    CString text;
    if (!Format(event, text) || !IsFileOpen()) return FALSE;
    Write(text, &event);
    return TRUE;
}

void CFileAppender::RetryReopen() {
    if (!m_bReopenPending || IsFileOpen()) return;
    CString error;
    OpenFileImpl(RetryOpenMode(), error, false);
}

ULONGLONG CFileAppender::OpenFileLength() {
    LARGE_INTEGER size{};
    if (!IsFileOpen() || !GetFileSizeEx(m_hFile, &size) || size.QuadPart < 0) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

CString CFileAppender::FileWithSuffix(const char* suffix) const {
    CPathParts parts = SplitIntoParts(m_strFile);
    AppendToFileName(parts, suffix);
    return CLoggerUtility::MakePath(parts);
}

// ---------------------------------------------------------------------------------------------
// CDailyFileAppender

CDailyFileAppender::CDailyFileAppender(const char* name, int threshold) : CFileAppender(name, threshold) {}

CString CDailyFileAppender::GetAppenderParams() const {
    CString line;
    line.Format("%s, DatePattern:%s, DontChangeFileNameInSession:%s", CFileAppender::GetAppenderParams().GetString(),
                m_strDatePattern.GetString(), BoolToText(m_bDontChangeFileNameInSession).GetString());
    return line;
}

BOOL CDailyFileAppender::SetParam(const char* name, const char* value) {
    if (CFileAppender::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    if (WinStricmp(name, "DatePattern") == 0) {
        m_strDatePattern = value ? value : "";
    } else if (WinStricmp(name, "DontChangeFileNameInSession") == 0) {
        m_bDontChangeFileNameInSession = TextToBool(value);
    } else {
        return FALSE;
    }
    return TRUE;
}

CString CDailyFileAppender::GetParam(const char* name) const {
    CString base = CFileAppender::GetParam(name);
    if (!base.IsEmpty() || !name) return base;
    if (WinStricmp(name, "DatePattern") == 0) return m_strDatePattern;
    if (WinStricmp(name, "DontChangeFileNameInSession") == 0) return BoolToText(m_bDontChangeFileNameInSession);
    return CString();
}

CString CDailyFileAppender::GetFileName() {
    if (m_strFile.IsEmpty()) return CString();
    CPathParts parts = SplitIntoParts(m_strFile);
    AppendToFileName(parts, FormatDateTime(m_strDatePattern));
    return CLoggerUtility::MakePath(parts);
}

int CDailyFileAppender::OpenModeFor(const CString& name) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return FILE_OPEN_TRUNCATE;
    FILETIME local{};
    SYSTEMTIME written{}, now{};
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &written))
        return FILE_OPEN_APPEND;  // when in doubt, nothing is thrown away
    GetLocalTime(&now);
    return SamePeriod(written, now, FinestUnit(m_strDatePattern)) ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE;
}

BOOL CDailyFileAppender::Open(CString& error) {
    return OpenFile(m_bAppend ? OpenModeFor(GetFileName()) : FILE_OPEN_TRUNCATE, error);
}

BOOL CDailyFileAppender::AppendLocked(const CLoggingEvent& event) {
    CString name = m_bDontChangeFileNameInSession ? m_strCurrentFileName : GetFileName();
    if (name != m_strCurrentFileName) {
        // The name's file from an earlier period (an hourly pattern come round the next day) is
        // emptied; one of the current period (the clock set back) is added to.
        CString error;
        CloseFile(error);
        if (!OpenFile(OpenModeFor(name), error)) m_bReopenPending = true;
    } else {
        RetryReopen();
    }
    CFileAppender::AppendLocked(event);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CDailyRollingFileAppender

CDailyRollingFileAppender::CDailyRollingFileAppender(const char* name, int threshold)
    : CFileAppender(name, threshold) {}

CString CDailyRollingFileAppender::GetAppenderParams() const {
    CString line;
    line.Format("%s, DatePattern:%s", CFileAppender::GetAppenderParams().GetString(), m_strDatePattern.GetString());
    return line;
}

BOOL CDailyRollingFileAppender::SetParam(const char* name, const char* value) {
    if (CFileAppender::SetParam(name, value)) return TRUE;
    if (!name || WinStricmp(name, "DatePattern") != 0) return FALSE;
    m_strDatePattern = value ? value : "";
    return TRUE;
}

CString CDailyRollingFileAppender::GetParam(const char* name) const {
    CString base = CFileAppender::GetParam(name);
    if (!base.IsEmpty() || !name) return base;
    if (WinStricmp(name, "DatePattern") == 0) return m_strDatePattern;
    return CString();
}

BOOL CDailyRollingFileAppender::Open(CString& error) {
    m_strPeriod = FormatDateTime(m_strDatePattern);
    return CFileAppender::Open(error);
}

BOOL CDailyRollingFileAppender::AppendLocked(const CLoggingEvent& event) {
    CString date = FormatDateTime(m_strDatePattern);
    if (date != m_strPeriod) {
        RollOverFile();
        m_strPeriod = date;
    } else {
        RetryReopen();
    }
    CFileAppender::AppendLocked(event);
    return TRUE;
}

BOOL CDailyRollingFileAppender::RollOverFile() {
    CString error;
    CloseFile(error);
    CString target = FileWithSuffix(m_strPeriod);
    CString text;
    text.Format("Info: CDailyRollingFileAppender::RollOverFile MoveFile '%s'-->'%s'", m_strFile.GetString(),
                target.GetString());
    if (m_bEvengLogMessageActivated) ReportToEventLog(m_strName, text, FALSE);
    if (!MoveFileA(m_strFile, target)) {
        text.Format("Error: CDailyRollingFileAppender::RollOverFile MoveFile '%s'-->'%s' (%s)", m_strFile.GetString(),
                    target.GetString(), GetLastErrorText().GetString());
        if (m_bEvengLogMessageActivated) ReportToEventLog(m_strName, text, TRUE);
    }
    // After a rename File is gone and starts empty; after a failed one its records stay in it.
    CString openError;
    BOOL opened = OpenFile(FILE_OPEN_APPEND, openError);
    if (!opened) m_bReopenPending = true;
    return opened;
}

// ---------------------------------------------------------------------------------------------
// CRollingFileAppender

CRollingFileAppender::CRollingFileAppender(const char* name, int threshold) : CFileAppender(name, threshold) {}

CString CRollingFileAppender::GetAppenderParams() const {
    CString line;
    line.Format("%s, MaxFileSize:%llu, MaxBackupIndex:%u", CFileAppender::GetAppenderParams().GetString(),
                static_cast<unsigned long long>(m_nMaxFileSize), static_cast<unsigned>(m_nMaxBackupIndex));
    return line;
}

BOOL CRollingFileAppender::SetParam(const char* name, const char* value) {
    if (CFileAppender::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    if (WinStricmp(name, "MaxFileSize") == 0) {
        ParseMaxFileSize(value, m_nMaxFileSize);
    } else if (WinStricmp(name, "MaxBackupIndex") == 0) {
        LONG index = WinAtol(value);
        m_nMaxBackupIndex = index < 0 ? 0 : index;
    } else {
        return FALSE;
    }
    return TRUE;
}

CString CRollingFileAppender::GetParam(const char* name) const {
    CString base = CFileAppender::GetParam(name);
    if (!base.IsEmpty() || !name) return base;
    CString text;
    if (WinStricmp(name, "MaxFileSize") == 0) {
        text.Format("%llu", static_cast<unsigned long long>(m_nMaxFileSize));
    } else if (WinStricmp(name, "MaxBackupIndex") == 0) {
        text.Format("%u", static_cast<unsigned>(m_nMaxBackupIndex));
    }
    return text;
}

BOOL CRollingFileAppender::AppendLocked(const CLoggingEvent& event) {
    RetryReopen();
    if (!CFileAppender::AppendLocked(event)) return FALSE;
    if (m_nMaxFileSize != 0 && OpenFileLength() >= m_nMaxFileSize) RollOverFile();
    return TRUE;
}

BOOL CRollingFileAppender::RollOverFile() {
    CString error;
    CloseFile(error);
    bool keep = false;
    int last = m_nMaxBackupIndex;
    if (last > 0) {
        auto backup = [this](int n) {
            CString suffix;
            suffix.Format(".%d", n);
            return FileWithSuffix(suffix);
        };
        // Shift only up to the first free place: after a failed move of File the chain is not
        // shifted again, so retries never eat the oldest backups.
        int freeSlot = 0;
        for (int n = 1; n <= last && freeSlot == 0; ++n)
            if (!IsFileExisting(backup(n))) freeSlot = n;
        if (freeSlot == 0) {
            DeleteFileA(backup(last));
            freeSlot = last;
        }
        for (int n = freeSlot; n >= 2; --n) MoveFileA(backup(n - 1), backup(n));
        // A file that could not be moved keeps its records and is added to.
        keep = !MoveFileA(m_strFile, backup(1)) && IsFileExisting(m_strFile);
    }
    CString openError;
    BOOL opened = OpenFile(keep ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE, openError);
    if (!opened) m_bReopenPending = true;
    return opened;
}
