// Stand-ins for the page fetch of the scanner client and its path helpers, until they arrive.
#pragma once

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/cstring.h"
#include "platform/files.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"

// Only a leading placeholder is replaced: "%TEMP%" and "%APPDATA%" keep the text after them, while
// "%PICTURES%" must be the whole text. An unset variable reads as empty, and any other text is
// returned as it is.
inline CString ExpandPathPlaceholders(const char* text) {
    CString t(text ? text : "");
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return CString(v ? v : "");
    };
    if (t.Left(6) == "%TEMP%") return env("TEMP") + t.Mid(6);
    if (t == "%PICTURES%") return env("HOME") + "/Pictures";
    if (t.Left(9) == "%APPDATA%") return env("APPDATA") + t.Mid(9);
    return t;
}

// A trailing backslash is added unless the text is empty or already ends in one, so "C:\work"
// becomes "C:\work\".
inline CString ExpandDirPlaceholders(const char* text) {
    CString t = ExpandPathPlaceholders(text);
    if (!t.IsEmpty() && t[t.GetLength() - 1] != '\\') t += "\\";
    return t;
}

namespace scanner {
// Succeeds only with exactly one %d, %u or %i conversion, allowing flags and width and skipping
// "%%". For example, "page%03d.jpg" with index 7 gives "page007.jpg". It fails on any other
// letter, on more than five characters between '%' and the letter, or on 512 bytes of output or
// more.
inline bool FormatPagePattern(const char* pattern, unsigned long index, std::string& out) {
    std::string p(pattern ? pattern : "");
    int conversions = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (i + 1 < p.size() && p[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < p.size() && std::string("-+ #0").find(p[j]) != std::string::npos) ++j;
        while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
        if (j >= p.size() || (p[j] != 'd' && p[j] != 'u' && p[j] != 'i') || j - i > 6) return false;
        ++conversions;
        i = j;
    }
    if (conversions != 1) return false;
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, p.c_str(), static_cast<int>(index));
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return false;
    out = buffer;
    return true;
}
}  // namespace scanner

// The formatted remote name is cut to its last path component and joined to the destination, or to
// the expanded work folder when no destination is given. The channel is opened only for this one
// file and is closed whatever the fetch returns.
inline BOOL PendingGetPage(CVirtualChannel& vc, const char* pattern, unsigned long index, const char* destination) {
    std::string remote;
    if (!scanner::FormatPagePattern(pattern, index, remote)) return FALSE;
    CString folder = destination ? CString(destination) : ExpandDirPlaceholders(CUSRSettings::GetWorkDir());
    std::string dir = NativePath(folder);
    std::error_code ec;
    // Errors are caught in ec and not checked here.
    std::filesystem::create_directories(dir, ec);
    size_t cut = remote.find_last_of("\\/");
    std::string name = cut == std::string::npos ? remote : remote.substr(cut + 1);
    std::string local = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    if (!vc.ChannelOpen(static_cast<DWORD>(-1))) return FALSE;
    std::string error;
    BOOL ok = vc.GetFile(remote.c_str(), local.c_str(), 0, 0, error);
    vc.ChannelClose();
    return ok;
}
