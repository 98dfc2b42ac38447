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

#include "file_appender_parts.h"

using namespace file_appender_parts;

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

BOOL RollOverBackups(COpenedFolder& folder, const char* name, int maxBackupIndex) {
    if (maxBackupIndex <= 0) return TRUE;
    auto backup = [name](int n) {
        CString suffix;
        suffix.Format(".%d", n);
        return WithFileNameSuffix(name, suffix);
    };
    // Shift only up to the first free place: after a failed move of the file the chain is not
    // shifted again, so retries never eat the oldest backups.
    int freeSlot = 0;
    for (int n = 1; n <= maxBackupIndex && freeSlot == 0; ++n)
        if (!HasEntry(folder, backup(n))) freeSlot = n;
    // Only the program's own files are moved or removed: a link or another user's file put under
    // one of the names stops the roll-over before anything is touched, and the log is added to.
    if (!folder.IsOwnFile(name)) return !HasEntry(folder, name);
    for (int n = 1; n < (freeSlot ? freeSlot : maxBackupIndex + 1); ++n)
        if (!folder.IsOwnFile(backup(n))) return FALSE;
    if (freeSlot == 0) {
        folder.RemoveFile(backup(maxBackupIndex));
        freeSlot = maxBackupIndex;
    }
    for (int n = freeSlot; n >= 2; --n) folder.Rename(backup(n - 1), backup(n), false);
    // A file that could not be moved keeps its records and is added to.
    return folder.Rename(name, backup(1), false) || !HasEntry(folder, name);
}

BOOL CRollingFileAppender::RollOverFile() {
    CString error;
    CloseFile(error);
    // Within the folder the file was opened in, whatever its path has become since.
    const bool keep = !m_folder.IsOpen() || !RollOverBackups(m_folder, m_strEntry.c_str(), m_nMaxBackupIndex);
    CString openError;
    BOOL opened = OpenFile(keep ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE, openError);
    if (!opened) m_bReopenPending = true;
    return opened;
}
