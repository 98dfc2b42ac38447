/*
 * A file appender whose file name carries the current date and time, formatted with its date
 * pattern, as a suffix. On each record the name is worked out again; when it differs from the open
 * file's name, the file is closed and opened under the new name. ModeInFolder then decides whether
 * an existing file of that name is added to or emptied, by comparing its last write time with now.
 * With DontChangeFileNameInSession set, the name chosen at Open is kept. A failed reopen leaves
 * m_bReopenPending set, and later records retry it through RetryReopen.
 */
#include "logging/file_appender.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "logging/pattern_layout.h"
#include "logging/value_texts.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/files.h"

#include "file_appender_parts.h"

using namespace file_appender_parts;

// ---------------------------------------------------------------------------------------------
// CDailyFileAppender

CDailyFileAppender::CDailyFileAppender(const char* name, int threshold) : CFileAppender(name, threshold) {}

CString CDailyFileAppender::GetAppenderParams() const {
    CString line;
    line.Format("%s, DontChangeFileNameInSession:%s",
                WithDatePattern(CFileAppender::GetAppenderParams(), m_strDatePattern).GetString(),
                BoolToText(m_bDontChangeFileNameInSession).GetString());
    return line;
}

BOOL CDailyFileAppender::SetParam(const char* name, const char* value) {
    // The base names are tried first, then the date pattern, and only then the flag that this
    // class adds itself.
    if (CFileAppender::SetParam(name, value) || SetDatePattern(name, value, m_strDatePattern)) return TRUE;
    if (!name || WinStricmp(name, "DontChangeFileNameInSession") != 0) return FALSE;
    m_bDontChangeFileNameInSession = TextToBool(value);
    return TRUE;
}

CString CDailyFileAppender::GetParam(const char* name) const {
    CString text = CFileAppender::GetParam(name);
    if (!text.IsEmpty() || !name || GetDatePattern(name, m_strDatePattern, text)) return text;
    if (WinStricmp(name, "DontChangeFileNameInSession") == 0) return BoolToText(m_bDontChangeFileNameInSession);
    return CString();
}

CString CDailyFileAppender::GetFileName() {
    // An empty File gives an empty name, which OpenFile then refuses as "no filename specified".
    if (m_strFile.IsEmpty()) return CString();
    return WithFileNameSuffix(m_strFile, FormatDateTime(m_strDatePattern));
}

int CDailyFileAppender::ModeInFolder(int mode, const char* name) {
    // Only kOpenByPeriod is resolved here. The entry is examined without following a link, and an
    // entry that cannot be examined (for example, a missing one) is opened emptied.
    if (mode != kOpenByPeriod) return mode;
    struct stat st {};
    if (fstatat(m_folder.Descriptor(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FILE_OPEN_TRUNCATE;
    const FILETIME lastWrite =
        U64ToFileTime(UnixSecondsToFileTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)));
    FILETIME local{};
    SYSTEMTIME written{}, now{};
    if (!FileTimeToLocalFileTime(&lastWrite, &local) || !FileTimeToSystemTime(&local, &written))
        return FILE_OPEN_APPEND;  // when in doubt, nothing is thrown away
    GetLocalTime(&now);
    // The file's last write and the present moment are compared at the unit that FinestUnit takes
    // from the pattern. With an hourly pattern, a file written at 09:40 yesterday and opened at
    // 09:10 today is not in the same period, so it is emptied.
    return SamePeriod(written, now, FinestUnit(m_strDatePattern)) ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE;
}

BOOL CDailyFileAppender::Open(CString& error) {
    // With Append off, the file is always emptied at Start, whatever its age.
    return OpenFile(m_bAppend ? kOpenByPeriod : FILE_OPEN_TRUNCATE, error);
}

BOOL CDailyFileAppender::AppendLocked(const CLoggingEvent& event) {
    // With the session flag set, the name never differs from the current one, so the file is never
    // switched after Open.
    CString name = m_bDontChangeFileNameInSession ? m_strCurrentFileName : GetFileName();
    if (name != m_strCurrentFileName) {
        // The name's file from an earlier period (an hourly pattern come round the next day) is
        // emptied; one of the current period (the clock set back) is added to.
        CString error;
        CloseFile(error);
        if (!OpenFile(kOpenByPeriod, error)) m_bReopenPending = true;
    } else {
        RetryReopen();
    }
    // The result of the write is not passed on; every record counts as taken.
    CFileAppender::AppendLocked(event);
    return TRUE;
}
