// The private folder of a fuzz target that writes files: made once under $TMPDIR (or /tmp), emptied
// between inputs, removed when the run ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string& FuzzDirPath() {
    static std::string path;
    return path;
}

inline void EmptyFuzzDir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzDirPath(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// Makes the folder ("<tmp>/lumidex-fuzz-<stem>-XXXXXX"); the run stops when it cannot.
inline const std::string& MakeFuzzDir(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumidex-fuzz-" + stem + "-XXXXXX";
    if (!mkdtemp(base.data())) std::abort();
    FuzzDirPath() = base;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(FuzzDirPath(), ec);
    });
    return FuzzDirPath();
}
