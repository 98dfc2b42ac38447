// Pure path-string pieces the file wrappers share: '\' and '/' both separate, a drive ("C:") or a
// UNC server ("\\server") heads a path, and nothing here touches the file system. A path that
// begins with '/' is a native path from the root, never a server ("/\name", "//name").
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The path with every '\' turned into '/'.
std::string NativePath(const char* path);

// The position of the last separator in `path`, or std::string_view::npos.
size_t LastPathSeparator(std::string_view path);

// A path cut the way the C run-time's splitpath cuts it: drive ("C:", or "\\server" for a UNC
// path), directory with its trailing separator, file name, and extension without its dot.
struct PathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};
PathParts SplitPathParts(std::string_view path);

// Calls `visit` on every directory that must exist for `path` to be a directory, from the top
// down: each prefix up to a separator, then the whole path unless it ends with one. Left out are
// what is never created: the root, a drive ("C:"), the server of a UNC path, and the empty
// prefixes of doubled separators. Stops at the first `visit` that returns false and returns
// false; true when every one succeeded.
bool ForEachDirectoryOfTree(std::string_view path, const std::function<bool(const std::string&)>& visit);
