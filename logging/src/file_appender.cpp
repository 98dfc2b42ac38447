/*
 * The plain file appender and the base of the dated ones. Open works out the file name, then holds
 * its folder and the entry within it, and opens the file there, appended to or emptied, then
 * writes the layout header. The descriptor m_fd and the held folder m_folder are shared with the
 * derived classes, which close and reopen the file through CloseFile and OpenFile during
 * roll-overs. A failed reopen sets m_bReopenPending, and RetryReopen later tries again with the
 * folder reached afresh and without reporting to the event log.
 */
#include "logging/file_appender.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging/log_factory.h"
#include "logging/logger_utility.h"
#include "logging/pattern_layout.h"
#include "logging/value_texts.h"
#include "platform/crt.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/winerror.h"

#include "file_appender_parts.h"

using namespace file_appender_parts;

namespace {

// A log holds the names of the user's documents, scanners and mail recipients: a new log file is
// the owner's alone, whatever the umask (a file that exists keeps the access it has).
constexpr mode_t kLogFileMode = S_IRUSR | S_IWUSR;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFileAppender

CFileAppender::CFileAppender(const char* name, int threshold) : CAppenderSkeleton(name, threshold, APPENDER_KIND_FILE) {}

// The file is closed with its footer, but the held folder is not released here.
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
        // Variables in the path are expanded once, when the value is set; a null value gives an
        // empty name.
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
    // Two names read the same value: the name of the file most recently opened or attempted.
    if (WinStricmp(name, "FileCurrent") == 0 || WinStricmp(name, "FileNameCurrent") == 0) return m_strCurrentFileName;
    if (WinStricmp(name, "EvengLogMessageActivated") == 0) return BoolToText(m_bEvengLogMessageActivated);
    return CString();
}

BOOL CFileAppender::Open(CString& error) { return OpenFile(m_bAppend ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE, error); }

BOOL CFileAppender::Close(CString& error) {
    const BOOL closed = CloseFile(error);
    // Only Close releases the folder; CloseFile alone keeps it for a reopen in the same place.
    m_folder.Close();
    return closed;
}

CString CFileAppender::GetFileName() { return m_strFile; }

void CFileAppender::ReportError(const CString& error, bool report) {
    if (report && m_bEvengLogMessageActivated) ReportToEventLog(m_strName, error, TRUE);
}

// Reopens from Open and the roll-overs report their failures; RetryReopen calls the implementation
// with reporting off.
BOOL CFileAppender::OpenFile(int mode, CString& error) { return OpenFileImpl(mode, error, true); }

BOOL CFileAppender::OpenFileImpl(int mode, CString& error, bool report) {
    // The name is recorded before any check, so FileCurrent shows the name that was attempted even
    // when opening fails.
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
    // The folder is reached once and held: a roll-over or a new name within it goes through the
    // folder held, whatever its path has become since.
    std::string why;
    if (!HoldLogFolder(m_strCurrentFileName, m_folder, m_strEntry, &why)) {
        error.Format("unable to open file '%s':%s", m_strCurrentFileName.GetString(), why.c_str());
        ReportError(error, report);
        return FALSE;
    }
    // A derived class may turn a mode of its own into the append or truncate mode here.
    mode = ModeInFolder(mode, m_strEntry.c_str());
    const int access = O_WRONLY | (mode == FILE_OPEN_APPEND ? O_APPEND : 0);
    // Only the program's own file is opened; appending keeps its content, and any other mode
    // empties it.
    const int file = m_folder.OpenOwnFile(m_strEntry.c_str(), access,
                                          mode == FILE_OPEN_APPEND ? OwnFile::Keep : OwnFile::Empty, kLogFileMode);
    if (file < 0) {
        error.Format("unable to open file '%s':%s", m_strCurrentFileName.GetString(),
                     GetLastErrorText().GetString());
        ReportError(error, report);
        return FALSE;
    }
    struct stat st {};
    if (fstat(file, &st) != 0) {
        // The code is read before close can change errno, and the descriptor is closed so it is
        // not leaked.
        DWORD code = Win32FromErrno(errno);
        ReportFileFailure(kFailOpen, m_strCurrentFileName, code);
        close(file);
        error.Format("unable to open file '%s':%s", m_strCurrentFileName.GetString(), FormatWin32Error(code).GetString());
        ReportError(error, report);
        return FALSE;
    }
    m_fd = file;
    m_bReopenPending = false;
    // When HeaderOnlyOnCreation is set, a file that already has content (say, 1200 bytes) gets no
    // second header.
    if (m_bHeaderOnlyOnCreation && st.st_size != 0) return TRUE;
    CString header;
    if (GetLayoutHeader(header)) Write(header, nullptr);
    return TRUE;
}

BOOL CFileAppender::CloseFile(CString& /*error*/) {
    // The pending flag is cleared even when nothing is open, so an explicit close ends the
    // retries.
    m_bReopenPending = false;
    if (!IsFileOpen()) return FALSE;
    CString footer;
    if (GetLayoutFooter(footer)) Write(footer, nullptr);
    // An interrupted close is not reported; the descriptor is given up either way.
    if (close(m_fd) != 0 && errno != EINTR) ReportFileFailure(kFailClose, m_strCurrentFileName, Win32FromErrno(errno));
    m_fd = -1;
    return TRUE;
}

BOOL CFileAppender::ReOpen(CString& error) {
    CloseFile(error);
    // A reopen always starts an empty file, whatever Append says.
    return OpenFile(FILE_OPEN_TRUNCATE, error);
}

void CFileAppender::Write(const CString& text, const CLoggingEvent* /*event*/) {
    if (!IsFileOpen()) return;
    // The whole record goes out, however long: a cut one would lose its tail and its line end.
    const char* p = text.GetString();
    size_t left = static_cast<size_t>(text.GetLength());
    while (left > 0) {
        // Each call writes at most 0x40000000 bytes, so a text three times that size takes three
        // calls.
        const size_t chunk = left > 0x40000000u ? 0x40000000u : left;
        const ssize_t written = ::write(m_fd, p, chunk);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes is reported as a full disk; the rest of the record is then
            // dropped.
            ReportFileFailure(kFailWrite, m_strCurrentFileName, written == 0 ? ERROR_DISK_FULL : Win32FromErrno(errno));
            return;
        }
        p += written;
        left -= static_cast<size_t>(written);
    }
}

void CFileAppender::Flush() {
    // EINVAL, from a descriptor that cannot be synced, is not reported.
    if (IsFileOpen() && fsync(m_fd) != 0 && errno != EINVAL)
        ReportFileFailure(kFailFlush, m_strCurrentFileName, Win32FromErrno(errno));
}

BOOL CFileAppender::AppendLocked(const CLoggingEvent& event) {
    CString text;
    // FALSE is returned when formatting fails or no file is open, for example while a reopen is
    // pending.
    if (!Format(event, text) || !IsFileOpen()) return FALSE;
    Write(text, &event);
    return TRUE;
}

void CFileAppender::RetryReopen() {
    // Nothing happens unless a reopen failed and the file is still closed.
    if (!m_bReopenPending || IsFileOpen()) return;
    // The folder held may be what failed (removed, made again): it is reached afresh, as at Open.
    m_folder.Close();
    CString error;
    OpenFileImpl(RetryOpenMode(), error, false);
}

ULONGLONG CFileAppender::OpenFileLength() {
    struct stat st {};
    // A closed file or a failed fstat gives a length of 0.
    if (!IsFileOpen() || fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<ULONGLONG>(st.st_size);
}

CString CFileAppender::FileWithSuffix(const char* suffix) const {
    // The suffix is added to the configured File name, not to the name currently open.
    return WithFileNameSuffix(m_strFile, suffix);
}
