/*
 * Saves LUMIDEX_REGISTRY_DIR and points it at the fresh folder; destruction resets both hives'
 * read-only flag and the replace hook, then restores or unsets the variable.
 */
#include "support/registry_dir.h"

#include <cstdlib>

#include "platform/registry.h"

RegistryDir::RegistryDir() {
    if (const char* old = std::getenv("LUMIDEX_REGISTRY_DIR")) {
        m_previous = old;
        m_hadPrevious = true;
    }
    setenv("LUMIDEX_REGISTRY_DIR", m_dir.path().c_str(), 1);
}

RegistryDir::~RegistryDir() {
    RegSetHiveReadOnly(HKEY_LOCAL_MACHINE, false);
    RegSetHiveReadOnly(HKEY_CURRENT_USER, false);
    RegSetReplaceHook(nullptr);
    if (m_hadPrevious)
        setenv("LUMIDEX_REGISTRY_DIR", m_previous.c_str(), 1);
    else
        unsetenv("LUMIDEX_REGISTRY_DIR");
}
