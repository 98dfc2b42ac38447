#include "platform/paths.h"

#include <algorithm>

#include "platform/crt.h"

namespace {

// A network name is a Windows form: it begins with a backslash ("\\server", "\\/server"). A path
// that begins with '/' is a native one from the root, whatever follows: "/\name" is a folder "/"
// joined to a name, and "//name" is "/name" to the file system. Taken for a server, the whole of
// such a path would be its "drive", and a file there would be made as folders.
bool IsUnc(std::string_view path) { return path.size() >= 2 && path[0] == '\\' && IsPathSeparator(path[1]); }

// Where the drive or the UNC server ends ("C:name" keeps its name; "\\server" alone is all drive).
size_t DriveEnd(std::string_view path) {
    if (path.size() < 2 || !(IsUnc(path) || path[1] == ':')) return 0;
    for (size_t i = 2; i < path.size(); ++i)
        if (IsPathSeparator(path[i])) return i;
    return path[1] == ':' ? 2 : path.size();
}

}  // namespace

size_t LastPathSeparator(std::string_view path) { return path.find_last_of("\\/"); }

PathParts SplitPathParts(std::string_view path) {
    PathParts parts;
    size_t driveEnd = DriveEnd(path);
    parts.drive = path.substr(0, driveEnd);
    std::string_view rest = path.substr(driveEnd);
    size_t last = LastPathSeparator(rest);
    size_t nameStart = last == std::string_view::npos ? 0 : last + 1;
    parts.dir = rest.substr(0, nameStart);
    std::string_view name = rest.substr(nameStart);
    size_t dot = name.find_last_of('.');
    parts.name = name.substr(0, dot);
    if (dot != std::string_view::npos) parts.ext = name.substr(dot + 1);
    return parts;
}

bool ForEachDirectoryOfTree(std::string_view path, const std::function<bool(const std::string&)>& visit) {
    const bool unc = IsUnc(path);
    bool first = true;
    for (size_t i = unc ? 2 : 0; i < path.size(); ++i) {
        if (!IsPathSeparator(path[i])) continue;
        std::string_view prefix = path.substr(0, i);
        bool head = first && (unc || prefix.empty() || (prefix.size() == 2 && prefix[1] == ':'));
        first = false;
        if (head || prefix.empty() || IsPathSeparator(prefix.back())) continue;
        if (!visit(std::string(prefix))) return false;
    }
    if (path.empty() || IsPathSeparator(path.back())) return true;
    return visit(std::string(path));
}

std::string NativePath(const char* path) {
    std::string s = path ? path : "";
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}
