#include "logging/file_appender.h"

#include <strings.h>

#include <atomic>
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
#include "platform/security_descriptor.h"
#include "platform/winerror.h"

#include "file_appender_parts.h"

using namespace file_appender_parts;

namespace {

// A log holds the names of the user's documents, scanners and mail recipients: a new log file is
// the owner's alone, whatever the umask (a file that exists keeps the access it has).
const char kLogFileSddl[] = "D:P(A;;FA;;;OW)";

// The security attributes of a new log file; the descriptor is freed with the object.
class OwnerOnlyFile {
public:
    OwnerOnlyFile() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kLogFileSddl, SDDL_REVISION_1,
                                                                  &m_security.lpSecurityDescriptor, nullptr))
            m_security.lpSecurityDescriptor = nullptr;
    }
    ~OwnerOnlyFile() {
        if (m_security.lpSecurityDescriptor) LocalFree(m_security.lpSecurityDescriptor);
    }
    OwnerOnlyFile(const OwnerOnlyFile&) = delete;
    OwnerOnlyFile& operator=(const OwnerOnlyFile&) = delete;

    // NULL when the descriptor could not be made (the last error says why).
    LPSECURITY_ATTRIBUTES Attributes() { return m_security.lpSecurityDescriptor ? &m_security : nullptr; }

private:
    SECURITY_ATTRIBUTES m_security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace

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
    CString directory = FolderOf(m_strCurrentFileName);
    if (!directory.IsEmpty() && !IsDirectoryExisting(directory) &&
        !CreateDirectoryTree(directory, &error)) {
        ReportError(error, report);
        return FALSE;
    }
    OwnerOnlyFile ownerOnly;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (LPSECURITY_ATTRIBUTES security = ownerOnly.Attributes())
        file = CreateFileA(m_strCurrentFileName, GENERIC_WRITE, FILE_SHARE_READ, security,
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
    return WithFileNameSuffix(m_strFile, suffix);
}
