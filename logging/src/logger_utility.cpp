#include "logging/logger_utility.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crt.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/winerror.h"

namespace {

// The value of an environment variable read into a buffer of bufferSize characters; false when it
// is not set or does not fit.
bool ReadEnvironment(const char* name, size_t bufferSize, CString& value) {
    if (!name || !*name) return false;
    std::string buffer(bufferSize, '\0');
    DWORD n = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(bufferSize));
    if (n == 0 || n >= bufferSize) return false;
    value = CString(buffer.data(), static_cast<int>(n));
    return true;
}

CString EnvironmentValue(const char* name, size_t bufferSize) {
    CString value;
    if (!ReadEnvironment(name, bufferSize, value)) value.Empty();
    return value;
}

int LastSeparator(const char* s, int from, int to) {
    for (int i = to - 1; i >= from; --i) {
        if (IsPathSeparator(s[i])) return i;
    }
    return -1;
}

void CopyPart(char* out, const char* begin, size_t length) {
    if (!out) return;
    if (length > 255) length = 255;
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

// The executable's path as the module-file-name call gives it, or false.
bool ModuleFileName(CString& path) {
    char buffer[261];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    // A cut path would name another file: treat it as no path at all.
    if (n == 0 || n >= sizeof(buffer)) return false;
    path = CString(buffer, static_cast<int>(n));
    return true;
}

// The value a dollar or end-of-path reference stands for.
CString ReferenceValue(CString name) {
    name.Remove('{');
    name.Remove('}');
    if (name == "EXEPATH") return GetExeDirectory();
    return EnvironmentValue(name, 260);
}

}  // namespace

BOOL CLoggerUtility::SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    if (!path) path = "";
    int length = static_cast<int>(strlen(path));
    int driveEnd = 0;
    if ((length >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) || (length >= 2 && path[1] == ':')) {
        int next = -1;
        for (int i = 2; i < length; ++i) {
            if (IsPathSeparator(path[i])) {
                next = i;
                break;
            }
        }
        // "C:name" keeps its name; "\\server" alone is all drive.
        if (next >= 0) {
            driveEnd = next;
        } else {
            driveEnd = path[1] == ':' ? 2 : length;
        }
    }
    CopyPart(drive, path, static_cast<size_t>(driveEnd));
    int last = LastSeparator(path, driveEnd, length);
    int nameStart = last >= 0 ? last + 1 : driveEnd;
    CopyPart(dir, path + driveEnd, static_cast<size_t>(nameStart - driveEnd));
    const char* name = path + nameStart;
    const char* dot = strrchr(name, '.');
    if (dot) {
        CopyPart(fname, name, static_cast<size_t>(dot - name));
        CopyPart(ext, dot + 1, strlen(dot + 1));
    } else {
        CopyPart(fname, name, strlen(name));
        CopyPart(ext, "", 0);
    }
    return TRUE;
}

CString CLoggerUtility::MakePath(const CPathParts& parts) {
    CString path = CString(parts.drive) + parts.dir + parts.fname;
    if (parts.ext[0]) path += CString(".") + parts.ext;
    return path;
}

void CLoggerUtility::SetFileNameParts(CPathParts& parts, const char* name) {
    if (!name) name = "";
    const char* dot = strchr(name, '.');
    if (dot) {
        CopyPart(parts.fname, name, static_cast<size_t>(dot - name));
        CopyPart(parts.ext, dot + 1, strlen(dot + 1));
    } else {
        CopyPart(parts.fname, name, strlen(name));
        CopyPart(parts.ext, "", 0);
    }
}

CString CLoggerUtility::GetEnvVar(const char* name) { return EnvironmentValue(name, 2000); }

CString ExpandPathVariables(const char* path) {
    enum class State { Text, Dollar, Percent };
    CString result;
    CString name;
    State state = State::Text;
    bool brace = false;
    if (!path) path = "";
    for (const char* p = path; *p; ++p) {
        char c = *p;
        switch (state) {
            case State::Text:
                if (c == '$') {
                    state = State::Dollar;
                    brace = false;
                    name.Empty();
                } else if (c == '%' && p[1] == '%') {
                    result += '%';
                    ++p;
                } else if (c == '%') {
                    state = State::Percent;
                    name.Empty();
                } else {
                    result += c;
                }
                break;
            case State::Dollar:
                if (c == '{' || c == '}') {
                    brace = c == '{';
                    name += c;
                } else if (brace || std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
                    name += c;
                } else {
                    result += ReferenceValue(name);
                    result += c;
                    state = State::Text;
                }
                break;
            case State::Percent:
                if (c == '%') {
                    result += EnvironmentValue(name, 260);
                    state = State::Text;
                } else if (c == '$') {
                    state = State::Dollar;
                    brace = false;
                    name.Empty();
                } else {
                    name += c;
                }
                break;
        }
    }
    if (state != State::Text) result += ReferenceValue(name);
    return result;
}

BOOL LoadTextFile(const char* path, CString& text) {
    text.Empty();
    if (!path) return FALSE;
    // Paths may carry Windows separators; a folder does not open as a file, as on Windows.
    FILE* file = std::fopen(NativePath(path).c_str(), "rb");
    if (!file) return FALSE;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return FALSE;
    }
    static constexpr size_t kBlock = 65536;
    std::string block(kBlock, '\0');
    size_t n;
    while ((n = std::fread(block.data(), 1, kBlock, file)) > 0) {
        const void* zero = std::memchr(block.data(), 0, n);
        size_t keep = zero ? static_cast<size_t>(static_cast<const char*>(zero) - block.data()) : n;
        text.Append(block.data(), static_cast<int>(keep));
    }
    std::fclose(file);
    return TRUE;
}

int SplitString(CStringArray& array, const CString& text, const CString& separators) {
    int added = 0;
    int start = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (separators.Find(text[i]) >= 0) {
            array.Add(text.Mid(start, i - start));
            ++added;
            start = i + 1;
        }
    }
    array.Add(text.Mid(start));
    return added + 1;
}

CString FormatWin32Error(DWORD code) {
    char* buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                             reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    CString result;
    if (n > 0 && buffer) {
        CString message(buffer);
        int cr = message.Find('\r');
        if (cr >= 0) message.Truncate(cr);
        result.Format("%s [%u]", message.GetString(), code);
    } else {
        result.Format("[Unknown error code:%u]", code);
    }
    if (buffer) LocalFree(buffer);
    return result;
}

CString GetLastErrorText() { return FormatWin32Error(GetLastError()); }

CString GetExeDirectory() {
    CString path;
    if (!ModuleFileName(path)) return CString();
    int last = LastSeparator(path, 0, path.GetLength());
    return last >= 0 ? path.Left(last) : CString();
}

CString GetExeFileName() {
    CString path;
    if (!ModuleFileName(path)) return "[NoModuleName]";
    int last = LastSeparator(path, 0, path.GetLength());
    return last >= 0 ? path.Mid(last + 1) : CString("[NoModuleName]");
}

CString FormatUInt(UINT value) {
    CString text;
    text.Format("%u", value);
    return text;
}

CString FormatULong(ULONG value) {
    CString text;
    text.Format("%lu", static_cast<unsigned long>(value));
    return text;
}

CString BoolToText(BOOL value) { return value ? "true" : "false"; }

BOOL TextToBool(const char* text) {
    if (!text) return FALSE;
    return strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0;
}

LONG TextToLong(const char* text) {
    if (!text) return 0;
    return WinAtol(text);
}

USHORT PortFromText(const char* text) {
    if (!text) return 0;
    char digits[20];
    std::strncpy(digits, text, 19);
    digits[19] = '\0';
    long long value = std::strtoll(digits, nullptr, 10);
    // A number outside the port range would silently wrap to another port.
    if (value < 1 || value > 65535) return 0;
    return htons(static_cast<USHORT>(value));
}

const char* GetCRLF() { return "\r\n"; }

void PrintNotLogDebugAppender() {
    std::fputs("+++++++++++++ NotLogDebugAppender +++++++++++++\n", stdout);
    std::fflush(stdout);
}
