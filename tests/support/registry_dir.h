// A private set of registry hives for one test: LUMIDEX_REGISTRY_DIR points at a fresh folder
// while the object lives.
#pragma once

#include <string>

#include "support/temp_dir.h"

class RegistryDir {
public:
    RegistryDir();
    ~RegistryDir();
    RegistryDir(const RegistryDir&) = delete;
    RegistryDir& operator=(const RegistryDir&) = delete;

    const std::string& path() const { return m_dir.path(); }
    // The text of a root's hive file ("HKEY_CURRENT_USER"), "" when there is none.
    std::string Hive(const std::string& rootName) const { return m_dir.Read(rootName + ".reg"); }
    void WriteHive(const std::string& rootName, const std::string& text) const { m_dir.Write(rootName + ".reg", text); }

private:
    TempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};
