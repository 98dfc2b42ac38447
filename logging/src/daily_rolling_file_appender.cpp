/*
 * A file appender that keeps one fixed file name and moves the old records aside when the period
 * changes. m_strPeriod holds the date-pattern text of the period the file was opened in. When a
 * record arrives in a new period, RollOverFile closes the file and renames it with the old period
 * as a suffix, reopens the fixed name and starts the new period. A failed reopen leaves
 * m_bReopenPending set for RetryReopen on the next record of the same period.
 */
#include "logging/file_appender.h"

#include "logging/pattern_layout.h"
#include "logging/value_texts.h"
#include "platform/files.h"
#include "platform/winerror.h"

#include "file_appender_parts.h"

using namespace file_appender_parts;

// ---------------------------------------------------------------------------------------------
// CDailyRollingFileAppender

CDailyRollingFileAppender::CDailyRollingFileAppender(const char* name, int threshold)
    : CFileAppender(name, threshold) {}

CString CDailyRollingFileAppender::GetAppenderParams() const {
    return WithDatePattern(CFileAppender::GetAppenderParams(), m_strDatePattern);
}

BOOL CDailyRollingFileAppender::SetParam(const char* name, const char* value) {
    return CFileAppender::SetParam(name, value) || SetDatePattern(name, value, m_strDatePattern);
}

CString CDailyRollingFileAppender::GetParam(const char* name) const {
    CString text = CFileAppender::GetParam(name);
    // When the base has no answer, the date pattern is looked up; a name that neither knows
    // returns empty.
    if (text.IsEmpty()) GetDatePattern(name, m_strDatePattern, text);
    return text;
}

BOOL CDailyRollingFileAppender::Open(CString& error) {
    // The period is taken before the file is opened, so the first record is compared against the
    // period of the opening.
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
    // The target is only used in the messages; the rename itself works on the entry inside the
    // held folder.
    CString target = FileWithSuffix(m_strPeriod);
    CString text;
    text.Format("Info: CDailyRollingFileAppender::RollOverFile MoveFile '%s'-->'%s'", m_strFile.GetString(),
                target.GetString());
    if (m_bEvengLogMessageActivated) ReportToEventLog(m_strName, text, FALSE);
    // Only the program's own file is renamed, within the folder it was opened in: a link or
    // another user's file put in its place stays where it is (and is not written either).
    const CString targetName = WithFileNameSuffix(m_strEntry.c_str(), m_strPeriod);
    const bool held = m_folder.IsOpen();
    // The rename is tried only when the folder is held and its entry either belongs to the program
    // or does not exist.
    const bool movable = held && (m_folder.IsOwnFile(m_strEntry.c_str()) || !HasEntry(m_folder, m_strEntry.c_str()));
    // The error code is set so that the message below names the reason even though no rename call
    // was made.
    if (!movable) SetLastError(held ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    if (!movable || !m_folder.Rename(m_strEntry.c_str(), targetName, false)) {
        text.Format("Error: CDailyRollingFileAppender::RollOverFile MoveFile '%s'-->'%s' (%s)", m_strFile.GetString(),
                    target.GetString(), GetLastErrorText().GetString());
        if (m_bEvengLogMessageActivated) ReportToEventLog(m_strName, text, TRUE);
    }
    // After a rename File is gone and starts empty; after a failed one its records stay in it.
    CString openError;
    BOOL opened = OpenFile(FILE_OPEN_APPEND, openError);
    // A failed open leaves the appender closed, and RetryReopen tries again on later records.
    if (!opened) m_bReopenPending = true;
    return opened;
}
