#include "platform/specialfolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/winerror.h"
#include "support/temp_dir.h"

namespace {

// Sets a variable for the life of a scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

std::string Folder(int csidl) {
    char path[MAX_PATH];
    return SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : "(failed)";
}

}  // namespace

TEST(SpecialFolders, ConfigurationAndPictures) {
    TempDir dir;
    ScopedVariable home("HOME", dir.path().c_str());
    ScopedVariable config("XDG_CONFIG_HOME", (dir / "conf/").c_str());
    EXPECT_EQ(Folder(CSIDL_APPDATA), dir / "conf");
    EXPECT_EQ(Folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE), dir / "conf");
    EXPECT_EQ(Folder(CSIDL_MYPICTURES), dir / "Pictures");  // no user-dirs file
    ASSERT_EQ(mkdir((dir / "conf").c_str(), 0700), 0);

    struct {
        const char* line;
        std::string folder;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", dir / "Bilder"},
        {"  XDG_PICTURES_DIR=\"/srv/images/\"  ", "/srv/images"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"", dir / "My \"Pics\""},
        {"XDG_PICTURES_DIR=\"relative/pics\"", dir / "Pictures"},
        {"XDG_PICTURES_DIR=$HOME/unquoted", dir / "Pictures"},
        {"# XDG_PICTURES_DIR=\"/commented\"", dir / "Pictures"},
    };
    for (const auto& c : cases) {
        dir.Write("conf/user-dirs.dirs", std::string("XDG_MUSIC_DIR=\"$HOME/Music\"\n") + c.line + "\n");
        EXPECT_EQ(Folder(CSIDL_MYPICTURES), c.folder) << c.line;
    }
    {
        // A relative configuration folder is not one.
        ScopedVariable relative("XDG_CONFIG_HOME", "conf");
        EXPECT_EQ(Folder(CSIDL_APPDATA), dir / ".config");
    }
    char path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, 0, path), E_INVALIDARG);
    ScopedVariable longConfig("XDG_CONFIG_HOME", ("/" + std::string(300, 'c')).c_str());
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), HResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
}

