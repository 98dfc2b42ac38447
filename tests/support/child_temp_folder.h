// The temporary folder of a death test's child. In the "threadsafe" style the child runs the
// whole test again, its fixture's folders included, and ends with _exit or a signal: it removes
// nothing it made. While this object lives, TMPDIR points into a folder of the test's own, where
// the child (which inherits TMPDIR) makes its folders, and which goes with all of them when the
// object does. Declare it before the EXPECT_EXIT or EXPECT_DEATH.
#pragma once

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

class ChildTempFolder {
public:
    ChildTempFolder() : m_env("TMPDIR", m_dir.path()) {}
    ChildTempFolder(const ChildTempFolder&) = delete;
    ChildTempFolder& operator=(const ChildTempFolder&) = delete;

    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};
