// The toolkit's configuration folder when the program refuses the user's: the toolkit starts on a
// real (virtual) display with XDG_CONFIG_HOME at a folder anyone may write, holding GTK settings
// of "another user's". GLib keeps the configuration folder it found first for the whole process,
// so the toolkit starts once, in main, before the cases look at what it was given.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib-object.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/own_display.h"
#include "support/temp_dir.h"
#include "ui/ui.h"
#include "ui/wx_backend.h"

namespace {

bool g_display = false;
TempDir* g_dir = nullptr;

std::string Refused() { return *g_dir / "config"; }
// The temporary folder of the check's own, and a folder that a start of the program killed before
// its end left there.
std::string Temp() { return *g_dir / "tmp"; }
std::string g_left;

TEST(ToolkitConfiguration, TheToolkitGetsAnEmptyFolderOfTheProgramsOwn) {
    if (!g_display) GTEST_SKIP() << "no display";
    const std::string given = g_get_user_config_dir();
    EXPECT_NE(given, Refused());
    struct stat st {};
    ASSERT_EQ(lstat(given.c_str(), &st), 0) << given;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(std::filesystem::is_empty(given)) << given;
    // The program itself still looks for its own files where the user's variables lead.
    const char* variable = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(std::string(variable ? variable : ""), Refused());
}

TEST(ToolkitConfiguration, AFolderLeftByAStartThatWasKilledGoes) {
    if (!g_display) GTEST_SKIP() << "no display";
    EXPECT_FALSE(std::filesystem::exists(g_left)) << g_left;
    EXPECT_EQ(std::string(g_get_user_config_dir()).rfind(Temp() + "/lumidex-toolkit-", 0), 0u);
}

TEST(ToolkitConfiguration, TheToolkitReadsNothingFromTheRefusedFolder) {
    if (!g_display) GTEST_SKIP() << "no display";
    using SettingsGetter = GObject* (*)();
    auto getSettings = reinterpret_cast<SettingsGetter>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    ASSERT_NE(getSettings, nullptr);
    GObject* settings = getSettings();
    ASSERT_NE(settings, nullptr);
    gint doubleClick = 0;
    g_object_get(settings, "gtk-double-click-time", &doubleClick, nullptr);
    EXPECT_NE(doubleClick, 1234) << "the refused folder's settings.ini was read";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TempDir dir;
    g_dir = &dir;
    // A configuration folder anyone may write: what it holds may be anyone's.
    std::filesystem::create_directories(Refused() + "/gtk-3.0");
    dir.Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-double-click-time = 1234\n");
    chmod(Refused().c_str(), 0777);
    setenv("XDG_CONFIG_HOME", Refused().c_str(), 1);
    std::filesystem::create_directories(Temp());
    setenv("TMPDIR", Temp().c_str(), 1);
    // A process that has ended: its id names no program.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    g_left = Temp() + "/lumidex-toolkit-" + std::to_string(child) + "-1";
    mkdir(g_left.c_str(), 0700);
    std::string given;
    // Declared before the toolkit starts on it, so that it goes after the toolkit has let it go.
    VirtualDisplay display;
    if (!testing::GTEST_FLAG(list_tests)) {
        g_display = UseWxBackendOnOwnDisplay(display, argc, argv);
        given = g_get_user_config_dir();
    }
    int rc = RUN_ALL_TESTS();
    if (g_display) {
        ui::ShutdownUi();
        // Nothing of the folder stays once the toolkit has ended.
        if (given != Refused() && std::filesystem::exists(given)) {
            std::fprintf(stderr, "the toolkit's configuration folder '%s' is still there\n", given.c_str());
            rc = 1;
        }
    }
    chmod(Refused().c_str(), 0700);
    return rc;
}
