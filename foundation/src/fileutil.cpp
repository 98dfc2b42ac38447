/*
 * Path and directory helpers built on the Win32 file API: existence tests, splitting and joining
 * paths, module name and date, temp and current directories, copying files, and creating or
 * removing directory trees. Paths are handled as std::string inside and returned as CString. Join
 * picks a separator by the text's style, so the same code serves backslash and slash paths.
 * Functions that accept a CString* error fill it through SetError right after the failing call,
 * because the message includes LastErrorText and so depends on the thread's last error still being
 * the failing call's. ForEachEntry carries directory listings, and RemoveDirectoryTree recurses
 * through it.
 */
#include "foundation/fileutil.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/errortext.h"
#include "platform/cfile.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/winerror.h"

namespace {

// Module names are read with room for any Linux path, not only Windows' MAX_PATH.
constexpr DWORD kModuleNameSize = 4096;

// Returns npos when there is no separator. The callers below test for that rather than for zero.
size_t LastSeparator(const std::string& path) { return LastPathSeparator(path); }

bool EndsWithSeparator(const std::string& s) {
    return !s.empty() && IsPathSeparator(s.back());
}

// The separator to put after `directory`: Windows-style texts (drives, backslashes) keep theirs.
char SeparatorFor(const std::string& directory) {
    // For example, "C:\tmp" and "\\srv\share" get '\\', while "/tmp" gets '/'.
    return directory.find_first_of("\\:") != std::string::npos ? '\\' : '/';
}

// directory + separator + name, by the separator rule: none after an empty directory, one that
// already ends with a separator, or a drive-relative form of three characters (C:x).
std::string Join(const std::string& directory, const std::string& name) {
    // For example, ("C:\a", "b") gives "C:\a\b", ("/tmp/", "x") gives "/tmp/x", and ("", "x")
    // gives "x".
    if (directory.empty() || EndsWithSeparator(directory) ||
        (directory.size() == 3 && directory.find(':') != std::string::npos))
        return directory + name;
    return directory + SeparatorFor(directory) + name;
}

// `*ok` is false only when GetModuleFileNameA returned 0. The string is then empty, and callers
// such as GetModuleFileDate report the failure instead of using it.
std::string ModuleFileName(HMODULE module, bool* ok) {
    std::vector<char> name(kModuleNameSize);
    DWORD n = GetModuleFileNameA(module, name.data(), kModuleNameSize);
    *ok = n != 0;
    return *ok ? std::string(name.data()) : std::string();
}

// The first match of FindFirstFileA, closed again.
bool FindFirst(const char* path, WIN32_FIND_DATAA* data) {
    // A null path is treated as not found, not passed to the API. The search handle is closed at
    // once because only the first entry's data is wanted. A wildcard path answers for its first
    // match.
    if (!path) return false;
    HANDLE h = FindFirstFileA(path, data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

// The format takes the path first and the system error text second. No message is built when
// `error` is null.
void SetError(CString* error, const char* format, const std::string& path) {
    if (error) error->Format(format, path.c_str(), LastErrorText());
}

// A short drive or root form (C:, C:\, \ or /) is answered by the drive type, not a search.
bool IsDriveOrRoot(const std::string& path) {
    // Any text of at most three characters with a colon counts, for example "C:" or "C:\". So does
    // a text made only of separators, such as "\" or "//".
    if (path.empty() || path.size() > 3) return false;
    if (path.find(':') != std::string::npos) return true;
    for (char c : path)
        if (!IsPathSeparator(c)) return false;
    return true;
}

// Lists directory\*.* and hands every entry other than "." and ".." to `visit`, which returns
// false to stop.
template <class Visit>
bool ForEachEntry(const std::string& directory, CString* error, Visit visit) {
    WIN32_FIND_DATAA data;
    // Searches "<directory>\*.*" (or with '/'). The message carries the path of the directory, not
    // the search pattern.
    HANDLE h = FindFirstFileA(Join(directory, "*.*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        SetError(error, "Unable to list directory '%s' (%s)", directory);
        return false;
    }
    bool ok = true;
    do {
        if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) continue;
        if (!visit(data)) {
            ok = false;
            break;
        }
    } while (FindNextFileA(h, &data));
    // After the loop, the last error is ERROR_NO_MORE_FILES or the failure `visit` left behind. It
    // is saved around FindClose so the caller and SetError see that value.
    DWORD code = GetLastError();
    FindClose(h);
    SetLastError(code);
    return ok;
}

}  // namespace

// A directory is not a file, so this returns FALSE even when the directory exists.
BOOL IsFileExisting(const char* path) {
    WIN32_FIND_DATAA data;
    return FindFirst(path, &data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns FALSE for a null path.
BOOL IsDirectoryExisting(const char* path) {
    if (!path) return FALSE;
    std::string p = path;
    // A share of the client device is taken as there: looking would cost a network round trip.
    if (p.size() >= 8 && p.compare(0, 8, "\\\\client") == 0) {
        // "\\client" alone, "\\client\" or "\\client\share" answer TRUE without a search. A deeper
        // path such as "\\client\share\dir" goes on to be checked normally.
        if (p.size() <= 9 || p.find('\\', 9) == std::string::npos) return TRUE;
    }
    // GetDriveTypeA returns DRIVE_UNKNOWN or DRIVE_NO_ROOT_DIR for a drive that does not exist.
    // Any higher value means a real drive. Searching "C:\" itself would find no entry.
    if (IsDriveOrRoot(p)) return GetDriveTypeA(path) > DRIVE_NO_ROOT_DIR;
    WIN32_FIND_DATAA data;
    return FindFirst(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// part 0 is the directory, 1 the name, 2 the extension without its dot, and 3 the name without its
// extension. For "C:\a\b.txt" these give "C:\a", "b.txt", "txt" and "b". For "C:\b.txt" the
// separator sits at index 2, so part 0 keeps it: "C:\". "/x" gives "/". Any other part number
// gives an empty text.
CString SplitPath(const char* path, int part) {
    std::string p = path ? path : "";
    size_t sep = LastSeparator(p);
    bool hasSep = sep != std::string::npos;
    std::string name = hasSep ? p.substr(sep + 1) : p;
    switch (part) {
    case 0:
        if (!hasSep) return CString();
        return CString(sep < 3 ? p.substr(0, sep + 1) : p.substr(0, sep));
    case 1:
        return CString(name);
    case 2: {
        size_t dot = name.find_last_of('.');
        return dot == std::string::npos ? CString() : CString(name.substr(dot + 1));
    }
    case 3: {
        size_t dot = name.find_last_of('.');
        // Without a directory, a leading dot belongs to the name.
        if (!hasSep && dot == 0) dot = std::string::npos;
        return CString(dot == std::string::npos ? name : name.substr(0, dot));
    }
    default:
        return CString();
    }
}

// When the module name cannot be read, the empty name has no separator, so the result is an empty
// text.
CString GetModuleDirectory(HMODULE module) {
    bool ok = false;
    std::string name = ModuleFileName(module, &ok);
    return SplitPath(name.c_str(), 0);
}

const char* GetModuleBaseName() {
    // The executable does not change while the program runs: the text is built once.
    static char buffer[kModuleNameSize];
    static std::once_flag once;
    // std::call_once makes a second thread wait until the first has filled the buffer. For
    // example, "C:\app\tool.exe" becomes "tool". On failure the buffer holds an empty text.
    std::call_once(once, [] {
        bool ok = false;
        std::string name = ModuleFileName(nullptr, &ok);
        size_t sep = LastSeparator(name);
        if (sep != std::string::npos) name = name.substr(sep + 1);
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos) name.resize(dot);
        snprintf(buffer, sizeof buffer, "%s", name.c_str());
    });
    return buffer;
}

// An empty name with a null extension returns the directory unchanged, with no separator added. An
// empty extension adds no dot. For example, ("C:\d", "f", "txt") gives "C:\d\f.txt".
CString MakePath(const char* directory, const char* name, const char* extension) {
    std::string dir = directory ? directory : "";
    std::string file = name ? name : "";
    if (file.empty() && !extension) return CString(dir);
    std::string result = Join(dir, file);
    if (extension && *extension) result += std::string(".") + extension;
    return CString(result);
}

// Puts ".tag" between the base name and the extension. For example, ("C:\d\f.txt", "bak") gives
// "C:\d\f.bak.txt", and "f" gives "f.bak". A separator at index 0 is kept as the directory, so
// "/f.txt" gives "/f.bak.txt".
CString MakeFileNameVariant(const char* path, const char* tag) {
    std::string p = path ? path : "";
    size_t sep = LastSeparator(p);
    std::string dir;
    if (sep != std::string::npos) dir = sep == 0 ? p.substr(0, 1) : p.substr(0, sep);
    std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
    size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string variant = base + "." + (tag ? tag : "");
    return MakePath(dir.c_str(), variant.c_str(), extension.empty() ? nullptr : extension.c_str());
}

// Copies in 4096-byte blocks until Read returns 0. A CFileException from reading, writing or
// closing becomes FALSE, with its OS error as the thread's last error. Files still open are closed
// by the CFile destructors.
BOOL CopyFileContents(const char* destination, const char* source) {
    CFile in;
    CFile out;
    if (!in.Open(source, CFile::modeRead | CFile::shareDenyNone)) return FALSE;
    // The destination is opened exclusively: when it is the source itself (under any name), the
    // open is refused before anything is emptied.
    if (!out.Open(destination, CFile::modeCreate | CFile::modeWrite)) return FALSE;
    try {
        char buffer[4096];
        for (;;) {
            UINT n = in.Read(buffer, sizeof buffer);
            if (n == 0) break;
            out.Write(buffer, n);
        }
        out.Close();
        in.Close();
    } catch (CFileException* e) {
        SetLastError(static_cast<DWORD>(e->m_lOsError));
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

// For a null or empty path, ERROR_PATH_NOT_FOUND is set first, so the text SetError adds describes
// this failure and not an older one. An existing directory is success without any change.
BOOL CreateDirectoryTree(const char* path, CString* error) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        SetError(error, "unable to create directory '%s' (%s)", path ? path : "");
        return FALSE;
    }
    if (IsDirectoryExisting(path)) return TRUE;
    std::string failed;
    if (MakeDirectoryTree(path, &failed)) return TRUE;
    // The message names the path MakeDirectoryTree gave back in `failed`, not the full path that
    // was asked for.
    SetError(error, "unable to create directory '%s' (%s)", failed);
    return FALSE;
}

// Deletes only the files directly inside the directory and skips subdirectories. It stops at the
// first file that cannot be deleted, leaving the rest in place.
BOOL DeleteDirectoryFiles(const char* directory, CString* error) {
    std::string dir = directory ? directory : "";
    return ForEachEntry(dir, error, [&](const WIN32_FIND_DATAA& data) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
        std::string file = Join(dir, data.cFileName);
        if (DeleteFileA(file.c_str())) return true;
        SetError(error, "Unable to delete file '%s' (%s)", file);
        return false;
    });
}

// Depth first: the contents, subdirectories included through recursion, are removed before the
// directory itself. The first failure stops the walk and leaves what has not been reached. When
// the attributes cannot be read, the path is treated as no link and its listing is attempted.
BOOL RemoveDirectoryTree(const char* directory, CString* error) {
    std::string dir = directory ? directory : "";
    DWORD attributes = GetFileAttributesA(dir.c_str());
    // A link is removed itself: what it points at lies outside the tree.
    bool isLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!isLink) {
        bool ok = ForEachEntry(dir, error, [&](const WIN32_FIND_DATAA& data) {
            std::string entry = Join(dir, data.cFileName);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryTree(entry.c_str(), error) != FALSE;
            if (DeleteFileA(entry.c_str())) return true;
            SetError(error, "!Error: Unable to delete file '%s' (%s)", entry);
            return false;
        });
        if (!ok) return FALSE;
    }
    if (RemoveDirectoryA(dir.c_str())) return TRUE;
    SetError(error, "!Error: Unable to remove directory '%s' (%s)", dir);
    return FALSE;
}

CString MakeTempFileName(const char* prefix) {
    // Number 0 makes the platform pick a free name and create the file: a fixed number would
    // give every caller the same, guessable name.
    CString dir = GetTempPathString();
    char name[MAX_PATH];
    // GetTempFileNameA needs a buffer of MAX_PATH characters. With number 0 it also creates the
    // file empty, so the caller must delete it when done. On failure the result is an empty text.
    if (GetTempFileNameA(dir, prefix ? prefix : "", 0, name) == 0) return CString();
    return CString(name);
}

CString GetTempPathString() {
    // Asked with a size of 0, the API returns the size needed, terminator included. A second
    // result that does not fit, as when the path changed between the calls, gives an empty text
    // rather than a cut-off one.
    DWORD needed = GetTempPathA(0, nullptr);
    if (needed == 0) return CString();
    std::vector<char> buffer(needed + 1);
    DWORD n = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
    return n == 0 || n >= buffer.size() ? CString() : CString(buffer.data());
}

CString GetCurrentDirectoryString() {
    // Uses the same two-call sizing as GetTempPathString, with the same empty result on failure.
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return CString();
    std::vector<char> buffer(needed + 1);
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    return n == 0 || n >= buffer.size() ? CString() : CString(buffer.data());
}

CString GetModuleFilePath(HMODULE module) {
    bool ok = false;
    return CString(ModuleFileName(module, &ok));
}

// The last-write time is shown in local time as "YYYY/MM/DD", plus " hh:mm:ss" when withTime is
// set, each field zero-padded. Failures return texts starting with '!' instead of a date.
CString GetModuleFileDate(HMODULE module, BOOL withTime) {
    bool ok = false;
    std::string name = ModuleFileName(module, &ok);
    if (!ok) return CString("!GetModuleFileName ") + LastErrorText();
    WIN32_FIND_DATAA data;
    if (!FindFirst(name.c_str(), &data)) return CString("!FindFirstFile");
    FILETIME local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &st);
    CString text;
    if (withTime)
        text.Format("%04d/%02d/%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    else
        text.Format("%04d/%02d/%02d", st.wYear, st.wMonth, st.wDay);
    return text;
}

BOOL GetFileSizeByPath(const char* path, LONGLONG& size) {
    WIN32_FIND_DATAA data;
    size = 0;
    if (!FindFirst(path, &data)) return FALSE;
    // The two 32-bit halves are joined into one 64-bit count. For example, high 1 and low 0 give
    // 4294967296.
    size = static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return TRUE;
}

// `time` is zeroed first and again on a conversion failure, so a FALSE result never leaves a
// partial date.
BOOL GetFileDateByPath(const char* path, SYSTEMTIME& time) {
    WIN32_FIND_DATAA data;
    memset(&time, 0, sizeof time);
    if (!FindFirst(path, &data)) return FALSE;
    FILETIME local;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &time)) {
        memset(&time, 0, sizeof time);
        return FALSE;
    }
    return TRUE;
}

// With `time`, only the last-write time is replaced and the creation and access times are written
// back as read. The SYSTEMTIME is converted without any time-zone change. Without `time`, all
// three times become the current system time. Every failure fills `error`, when given, with the
// step that failed.
BOOL SetFileTimes(const char* path, CString* error, const SYSTEMTIME* time) {
    CFile file;
    if (!file.Open(path, CFile::modeWrite)) {
        if (error) error->Format("Open: %s", LastErrorText());
        return FALSE;
    }
    FILETIME creation, access, write;
    if (!GetFileTime(file.m_hFile, &creation, &access, &write)) {
        if (error) error->Format("GetFileTime: %s", LastErrorText());
        return FALSE;
    }
    BOOL ok;
    if (time) {
        ok = SystemTimeToFileTime(time, &write) && SetFileTime(file.m_hFile, &creation, &access, &write);
    } else {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ok = SetFileTime(file.m_hFile, &now, &now, &now);
    }
    if (!ok && error) error->Format("SetFileTime: %s", LastErrorText());
    return ok;
}
