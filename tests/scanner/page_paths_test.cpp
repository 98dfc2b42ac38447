// Page-file patterns and the folder placeholders.
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "scanner/pagepattern.h"
#include "scanner/placeholders.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

std::string Format(const char* pattern, DWORD index) {
    std::string out = "stale";
    return FormatPageIndexPattern(pattern, index, out) ? out : "(refused:" + out + ")";
}

}  // namespace

TEST(PageIndexPattern, OneIntegerConversionInTheFileName) {
    struct {
        const char* pattern;
        DWORD index;
        const char* result;  // nullptr: refused
    } cases[] = {
        {"C:\\Scan\\img_%d.jpg", 1, "C:\\Scan\\img_1.jpg"},
        {"C:\\Scan\\img_%03d.png", 7, "C:\\Scan\\img_007.png"},
        {"img_%-4d|", 12, "img_12  |"},
        {"img_%+d", 5, "img_+5"},
        {"img_% i", 5, "img_ 5"},
        {"img_%5u", 42, "img_   42"},
        {"img_%u", 0xFFFFFFFFu, "img_4294967295"},
        {"img_%d", 0xFFFFFFFFu, "img_-1"},  // as printf reads it: a signed int
        {"img_%-05d", 3, "img_3    "},      // '-' wins over '0'
        {"100%%_%d%%", 2, "100%_2%"},
        {"C:\\100%%\\img_%d", 2, "C:\\100%\\img_2"},
        {"/home/u/scans/p%d.pnm", 0, "/home/u/scans/p0.pnm"},
        {"%d", 9, "9"},
        // Refused.
        {"%s", 0, nullptr},
        {"%n", 0, nullptr},
        {"%d%d", 0, nullptr},
        {"%d_%s", 0, nullptr},
        {"C:\\a\\", 0, nullptr},
        {"C:\\a\\img.jpg", 0, nullptr},
        {"C:\\a%d\\img.jpg", 0, nullptr},  // a number in the device's folder
        {"C:\\a%d/img.jpg", 0, nullptr},
        {"img_%ld", 0, nullptr},
        {"img_%lld", 0, nullptr},
        {"img_%.3d", 0, nullptr},
        {"img_%*d", 0, nullptr},
        {"img_%1000d", 0, nullptr},
        {"img_%x", 0, nullptr},
        {"img_%", 0, nullptr},
        {"img_%d%", 0, nullptr},
        {"%%d", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSinglePageIndexPattern(c.pattern), c.result != nullptr) << c.pattern;
        EXPECT_EQ(Format(c.pattern, c.index), c.result ? c.result : "(refused:)") << c.pattern;
    }
    EXPECT_FALSE(IsSinglePageIndexPattern(nullptr));
    std::string out;
    EXPECT_FALSE(FormatPageIndexPattern(nullptr, 0, out));
}

TEST(PageIndexPattern, PlainFileNames) {
    for (const char* name : {"img_1.jpg", "..1", "a b", ".hidden", "page (2).png"}) EXPECT_TRUE(IsPlainFileName(name)) << name;
    for (const char* name : {"", ".", "..", "a\\b", "a/b", "C:x", "a\nb", "a\tb"}) EXPECT_FALSE(IsPlainFileName(name)) << name;
}

// The one check of a device's page names, for the page fetch, the pipe server and the mail.
TEST(PageIndexPattern, PlainPageNames) {
    const struct {
        const char* pattern;
        bool plain;
    } cases[] = {
        {"C:\\Scan\\img_%d.jpg", true},
        {"/home/u/dscan/p%03u.png", true},
        {"C:\\100%%\\img_%-3d", true},
        {"%d", true},
        {"..%d", true},  // "..0" is a name like any other
        {"C:\\Scan\\img:%d.jpg", false},
        {"C:\\Scan\\img_%d.jpg:stream", false},
        {"C:\\Scan\\img\x01%d.jpg", false},
        {"C:\\Scan\\img\n%d.jpg", false},
        {"C:\\Scan\\img\x1b[2J%d.jpg", false},
        {"C:\\Scan\\img%d\x7f", false},
        {"C:\\Scan\\img_%s.jpg", false},
        {"C:\\Scan\\img.jpg", false},
        {"C:\\Scan_%d\\img.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainPagePattern(c.pattern), c.plain) << c.pattern;
    EXPECT_FALSE(IsPlainPagePattern(nullptr));
}

TEST(Placeholders, OnePlaceholderAtTheStart) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir / "roaming");
    ScopedEnv home("HOME", dir.path());
    ScopedEnv temp("TEMP", dir / "temp");
    const std::string roaming = dir / "roaming";
    struct {
        const char* text;
        std::string path;
        std::string folder;
    } cases[] = {
        {"%APPDATA%\\Havrel\\LumidexUSR\\WorkDir", roaming + "\\Havrel\\LumidexUSR\\WorkDir",
         roaming + "\\Havrel\\LumidexUSR\\WorkDir\\"},
        {"%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\", roaming + "\\Havrel\\LumidexUSR\\WorkDir\\",
         roaming + "\\Havrel\\LumidexUSR\\WorkDir\\"},
        {"%APPDATA%", roaming, roaming + "\\"},
        {"%PICTURES%", dir / "Pictures", dir / "Pictures\\"},
        {"%PICTURES%\\Scans", "%PICTURES%\\Scans", "%PICTURES%\\Scans\\"},
        {"%TEMP%\\x", dir / "temp\\x", dir / "temp\\x\\"},
        {"%TEMP%", dir / "temp", dir / "temp\\"},
        {"%temp%\\x", "%temp%\\x", "%temp%\\x\\"},
        {"%AppData%\\x", "%AppData%\\x", "%AppData%\\x\\"},
        {"x\\%TEMP%", "x\\%TEMP%", "x\\%TEMP%\\"},
        {"/srv/scans/", "/srv/scans/", "/srv/scans/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandPathPlaceholders(c.text), c.path.c_str()) << c.text;
        EXPECT_EQ(ExpandDirPlaceholders(c.text), c.folder.c_str()) << c.text;
    }
    // A long TEMP is taken whole.
    ScopedEnv longTemp("TEMP", "/" + std::string(400, 't'));
    EXPECT_EQ(ExpandPathPlaceholders("%TEMP%\\x").GetLength(), 403);
}

// A Save in folder typed as a Linux user would: "~" is the home folder, only as the whole first
// component; the placeholders still apply; anything else is left for the caller to refuse.
TEST(Placeholders, ASaveFolderStartingWithATildeIsUnderTheHomeFolder) {
    TempDir dir;
    ScopedEnv profile("USERPROFILE", dir / "home");
    ScopedEnv config("XDG_CONFIG_HOME", dir / "roaming");
    ScopedEnv home("HOME", dir.path());
    const std::string h = dir / "home";
    const struct {
        const char* text;
        std::string folder;
    } cases[] = {
        {"~", h},
        {"~/Scans", h + "/Scans"},
        {"~\\Scans", h + "\\Scans"},
        {"~/", h + "/"},
        {"~other/Scans", "~other/Scans"},
        {"Scans/~", "Scans/~"},
        {"%PICTURES%", dir / "Pictures"},
        {"/srv/~/scans", "/srv/~/scans"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandUserFolder(c.text), c.folder.c_str()) << c.text;
    ScopedEnv noProfile("USERPROFILE", "");
    EXPECT_EQ(ExpandUserFolder("~/Scans"), "~/Scans");
}
