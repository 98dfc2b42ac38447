// Environment variables set for the life of a scope and put back as they were when it ends (unset
// again where they were unset), the last one set first.
//
//   ScopedEnv env;                              // several, set as the test goes
//   env.Set("XDG_RUNTIME_DIR", dir / "run");
//   ScopedEnv home("HOME", dir.path());         // one, for a block
//
// ScopedWorkingFolder does the same for the process's working folder, where a relative path
// would land.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const std::string& value) { Set(name, value); }
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? old : "", old != nullptr});
        setenv(name, value.c_str(), 1);
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> m_saved;
};

class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~ScopedWorkingFolder() { std::filesystem::current_path(m_back); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path m_back = std::filesystem::current_path();
};
