/*
 * Checks two path helpers against tables of cases. SplitPathParts cuts a path into drive,
 * directory, name and extension. ForEachDirectoryOfTree hands each folder that would have to be
 * created to a callback, from the top down. Each row pairs an input with its exact expected
 * result, and each check streams the input so a failure names the path.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Paths, SplitCutsDriveDirectoryNameAndExtension) {
    struct Case {
        const char* path;
        PathParts parts;
    };
    // In C++ text "\\\\server" is two backslashes then server. A network name counts as the drive,
    // and only the last dot splits off the extension, so "a.b.c" gives name "a.b" and extension
    // "c".
    const Case cases[] = {
        {"C:\\logs\\app.log", {"C:", "\\logs\\", "app", "log"}},
        {"C:name.txt", {"C:", "", "name", "txt"}},
        {"\\\\server\\share\\a.b.c", {"\\\\server", "\\share\\", "a.b", "c"}},
        {"\\\\server", {"\\\\server", "", "", ""}},
        {"\\/server\\share", {"\\/server", "\\", "share", ""}},
        {"/var/log/app", {"", "/var/log/", "app", ""}},
        // A native path from the root is never a network name, whatever separator follows.
        {"/\\LumidexUSR-H-1.log", {"", "/\\", "LumidexUSR-H-1", "log"}},
        {"//x.log", {"", "//", "x", "log"}},
        {"/\\server\\share\\a", {"", "/\\server\\share\\", "a", ""}},
        {"//", {"", "//", "", ""}},
        {"dir.d/file", {"", "dir.d/", "file", ""}},
        {"", {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        PathParts p = SplitPathParts(c.path);
        EXPECT_EQ(p.drive, c.parts.drive) << c.path;
        EXPECT_EQ(p.dir, c.parts.dir) << c.path;
        EXPECT_EQ(p.name, c.parts.name) << c.path;
        EXPECT_EQ(p.ext, c.parts.ext) << c.path;
    }
    EXPECT_EQ(LastPathSeparator("a/b\\c"), 3u);
    EXPECT_EQ(LastPathSeparator("abc"), std::string_view::npos);
}

TEST(Paths, TreeWalkVisitsWhatMustBeCreatedTopDownAndStopsAtAFailure) {
    struct Case {
        const char* path;
        std::vector<std::string> visited;
    };
    // A trailing separator adds no empty level, so "C:\\a\\b\\" gives two folders. A bare drive or
    // network host is never visited on its own, and a doubled separator inside a relative path is
    // kept as written.
    const Case cases[] = {
        {"/tmp/a/b", {"/tmp", "/tmp/a", "/tmp/a/b"}},
        {"C:\\a\\b\\", {"C:\\a", "C:\\a\\b"}},
        {"C:a\\b", {"C:a", "C:a\\b"}},
        {"\\\\server\\share\\dir", {"\\\\server\\share", "\\\\server\\share\\dir"}},
        {"\\/server\\share", {"\\/server\\share"}},
        // The root's folders are never made, nor a file name after it made as one.
        {"/\\", {}},
        {"//", {}},
        {"/\\x\\y", {"/\\x", "/\\x\\y"}},
        {"//x/y", {"//x", "//x/y"}},
        {"rel//x", {"rel", "rel//x"}},
        {"single", {"single"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> visited;
        // The callback returns true to go on, and each visit is recorded so that the order can be
        // compared.
        EXPECT_TRUE(ForEachDirectoryOfTree(c.path, [&](const std::string& d) {
            visited.push_back(d);
            return true;
        }));
        EXPECT_EQ(visited, c.visited) << c.path;
    }
    std::vector<std::string> visited;
    // Returning false at "/x/y" stops the walk there. "/x/y/z" is never visited and the whole walk
    // reports failure.
    EXPECT_FALSE(ForEachDirectoryOfTree("/x/y/z", [&](const std::string& d) {
        visited.push_back(d);
        return d != "/x/y";
    }));
    EXPECT_EQ(visited, (std::vector<std::string>{"/x", "/x/y"}));
}
