/*
 * Helpers the file appenders share, plus free functions the wider logging code calls. A file
 * failure is printed to the console every time, and is sent to the event log under the
 * g_strAppName source only for the first failure of each kind. The Win32 code is mapped to a
 * file-exception cause and then to its text, and ResetFileFailureReports re-arms those once-only
 * reports. Other helpers add a suffix to a path's file name, read a size limit, carry the
 * DatePattern parameter, and find the finest time field a date pattern shows so that SamePeriod
 * can tell when two times fall into different periods. HoldLogFolder splits a log file path into
 * its file name and an absolute folder and keeps that folder open in the caller's COpenedFolder.
 */
#include "file_appender_parts.h"

#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "logging/log_factory.h"
#include "logging/pattern_layout.h"
#include "logging/value_texts.h"
#include "platform/crt.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/winerror.h"

// Event source name used by ReportFileFailure; it is separate from g_strLogAppName, which
// ReportToEventLog uses.
CString g_strAppName;

namespace file_appender_parts {

namespace {

// Indexed by FailureKind, so the order must follow kFailOpen, kFailWrite, kFailFlush, kFailClose;
// kFailKinds sizes both this table and the flag array.
const char* const kFailureTexts[kFailKinds] = {
    "Unable to open file appender",
    "Unable to write file appender",
    "Unable to flush file appender",
    "Unable to close file appender",
};

// One flag per FailureKind, zero until that kind has gone to the event log; being atomic, two
// threads failing at once still send it only once.
std::atomic<int> g_failureReported[kFailKinds];

}  // namespace

// The entry filled by Status is thrown away; only whether Status succeeded counts, so an entry of
// any kind answers true.
bool HasEntry(const COpenedFolder& folder, const char* name) {
    COpenedFolder::Entry entry;
    return folder.Status(name, entry) != FALSE;
}

// The text is the kind's phrase, the quoted file name and the cause text; for example, kFailOpen
// with ERROR_ACCESS_DENIED goes through FILE_CAUSE_ACCESS_DENIED to "The file could not be
// accessed.".
void ReportFileFailure(FailureKind kind, const CString& fileName, DWORD code) {
    CString text;
    text.Format("%s '%s' (%s)", kFailureTexts[kind], fileName.GetString(),
                GetFileExceptionText(FileExceptionCauseFromWin32(code)));
    std::printf("%s\n", text.GetString());
    std::fflush(stdout);
    // exchange sets the flag and returns its old value in one step, so only the first caller per
    // kind continues; the flag stays set even when registering the source fails, so that kind is
    // not tried again until ResetFileFailureReports.
    if (g_failureReported[kind].exchange(1) != 0) return;
    HANDLE source = RegisterEventSourceA(nullptr, g_strAppName);
    if (!source) return;
    LPCSTR strings[] = {text.GetString()};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// A null path or suffix counts as empty; "logs/app.log" with "_1" gives "logs/app_1.log", and
// "logs/app" gives "logs/app_1", because the dot is put back only when SplitPathParts found an
// extension.
CString WithFileNameSuffix(const char* path, const char* suffix) {
    PathParts parts = SplitPathParts(path ? path : "");
    std::string result = parts.drive + parts.dir + parts.name + (suffix ? suffix : "");
    if (!parts.ext.empty()) result += "." + parts.ext;
    return CString(result);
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
        // (~0ULL - digit) / 10 is the largest value that can be multiplied by 10 and still take
        // this digit without passing 2^64-1; past it the value sticks at the maximum, so
        // twenty-five nines read as ~0ULL rather than a wrapped number.
        value = value > (~0ULL - digit) / 10 ? ~0ULL : value * 10 + digit;
    }
    // No digits ("", "abc", "-") or a value of zero ("0", "-0") returns false and leaves size
    // untouched; text after the digits is ignored, so "10MB" reads as 10.
    if (!any || value == 0) return false;
    // A negative number of any size, such as "-5", becomes the largest 64-bit value.
    size = negative ? ~0ULL : value;
    return true;
}

// The finest field the date pattern shows; None for a pattern that shows no field, whose text
// never changes.
DateUnit FinestUnit(const char* pattern) {
    // A null or empty pattern, and the named formats ISO8601 and ABSOLUTE in any case, give
    // Millisecond without a scan.
    if (!pattern || !*pattern || strcasecmp(pattern, "ISO8601") == 0 || strcasecmp(pattern, "ABSOLUTE") == 0)
        return DateUnit::Millisecond;
    if (strcasecmp(pattern, "YY_MM_dd_HH_mm_ss") == 0) return DateUnit::Second;
    DateUnit finest = DateUnit::None;
    bool quoted = false;
    for (const char* p = pattern; *p; ++p) {
        // Quotes open and close literal text; a doubled one inside stays inside.
        if (*p == '\'') {
            // Toggling makes "'at' HH" skip the a and the t and yield Hour.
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
        // This relies on DateUnit being declared from coarsest to finest; "yyyy-MM-dd HH:mm"
        // visits y, M, d, H and m and keeps Minute. Case matters: 'M' is Month and 'm' is Minute.
        if (unit > finest) finest = unit;
    }
    return finest;
}

// Whether both times fall into one period of the unit: the same year, month, ... down to it.
bool SamePeriod(const SYSTEMTIME& a, const SYSTEMTIME& b, DateUnit unit) {
    // With None, every pair of times is one period, so a pattern with no field never starts a new
    // one.
    if (unit == DateUnit::None) return true;
    if (a.wYear != b.wYear) return false;
    if (unit == DateUnit::Year) return true;
    if (a.wMonth != b.wMonth) return false;
    if (unit == DateUnit::Month) return true;
    if (a.wDay != b.wDay) return false;
    if (unit == DateUnit::Day) return true;
    // Only the side of noon is compared; on the same date, 11:59 and 12:00 differ for HalfDay, but
    // 00:00 and 11:59 do not.
    if ((a.wHour < 12) != (b.wHour < 12)) return false;
    if (unit == DateUnit::HalfDay) return true;
    if (a.wHour != b.wHour) return false;
    if (unit == DateUnit::Hour) return true;
    if (a.wMinute != b.wMinute) return false;
    if (unit == DateUnit::Minute) return true;
    if (a.wSecond != b.wSecond) return false;
    return unit == DateUnit::Second || a.wMilliseconds == b.wMilliseconds;
}

// "File:a.log" with "yyyy-MM-dd" gives "File:a.log, DatePattern:yyyy-MM-dd".
CString WithDatePattern(const CString& fileParams, const CString& pattern) {
    CString line;
    line.Format("%s, DatePattern:%s", fileParams.GetString(), pattern.GetString());
    return line;
}

// The name is compared without case, and a null value stores an empty pattern; a null or other
// name returns false and leaves the pattern as it was.
bool SetDatePattern(const char* name, const char* value, CString& pattern) {
    if (!name || WinStricmp(name, "DatePattern") != 0) return false;
    pattern = value ? value : "";
    return true;
}

bool GetDatePattern(const char* name, const CString& pattern, CString& text) {
    if (!name || WinStricmp(name, "DatePattern") != 0) return false;
    text = pattern;
    return true;
}

}  // namespace file_appender_parts

using namespace file_appender_parts;

// The cause indexes the table directly, so the table's order is what ties each cause value to its
// text; a negative or past-the-end cause gets the unknown text.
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
    // Several Win32 codes fold into one cause (the four path and name errors all become
    // FILE_CAUSE_BAD_PATH), and any code not listed becomes FILE_CAUSE_GENERIC.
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
    // The source is "appname/appender" once SetApplicationName has filled g_strLogAppName, and the
    // appender name alone otherwise; a null name becomes empty.
    CString source = appenderName ? appenderName : "";
    if (!g_strLogAppName.IsEmpty()) source = g_strLogAppName + "/" + source;
    HANDLE handle = RegisterEventSourceA(nullptr, source);
    // Without a source handle nothing is reported, and the caller gets no sign of it.
    if (!handle) return;
    CString line = CString("\n") + (text ? text : "");
    LPCSTR strings[] = {line.GetString()};
    // The error flag alone picks between the error and information event types.
    ReportEventA(handle, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings,
                 nullptr);
    DeregisterEventSource(handle);
}

// The part after the last slash must name a file; "", ".", ".." or a path ending in a slash fail
// with ERROR_INVALID_NAME and a reason in why. Under working folder "/srv", "logs/app.log" gives
// name "app.log" and folder "/srv/logs", while "/app.log" gives folder "/".
BOOL HoldLogFolder(const char* file, COpenedFolder& folder, std::string& name, std::string* why) {
    std::string path = NativePath(file ? file : "");
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        if (why) *why = "'" + path + "' names no file";
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::string where = slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
    if (where.empty() || where[0] != '/') {
        // Reached from the root all the same, the working folder's levels included.
        char cwd[PATH_MAX];
        // When getcwd fails, errno becomes the last error through SetLastErrorFromErrno and its
        // message goes into the reason.
        if (!getcwd(cwd, sizeof cwd)) {
            const DWORD code = SetLastErrorFromErrno();
            if (why) *why = "the working folder cannot be named: " + std::string(FormatWin32Error(code).GetString());
            return FALSE;
        }
        where = where.empty() ? std::string(cwd) : std::string(cwd) + "/" + where;
    }
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    // Trimming makes "a//b" give "/srv/a", so it matches an already-open folder of that path. That
    // folder is then kept; any other path goes to folder.Walk, whose result is returned.
    if (folder.IsOpen() && folder.Path() == where) return TRUE;
    return folder.Walk(where.c_str(), FolderUse::Own, MissingLevels::Make, why);
}

void ResetFileFailureReports() {
    // Re-arms the once-only event-log report for every kind.
    for (auto& flag : g_failureReported) flag = 0;
}
