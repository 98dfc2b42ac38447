// The folder texts of the settings (work folder, scan folder, log folder), which a user or an
// administrator may have set to anything, with the environment they are expanded in: the TEMP
// variable as given and a home folder of any length. One placeholder at the very start is
// replaced (a special folder up to the system's own path limit), anything else comes back as it
// was, and a folder gets exactly one closing '\'.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/wintypes.h"
#include "scanner/placeholders.h"
#include "support/temp_dir.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TempDir dir;  // stays empty: no folder settings file in the home folder
    if (size < 1) return 0;
    // Byte 0: the home folder's length beyond the temporary folder; then TEMP, a NUL, the text.
    const std::string home = data[0] ? dir.path() + "/" + std::string(data[0] * 2u, 'h') : dir.path();
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t nul = rest.find('\0');
    const std::string temp = rest.substr(0, nul);
    std::string text = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    text = text.substr(0, text.find('\0'));

    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("TEMP", temp.c_str(), 1);

    std::string expected = text;
    const std::string appData = home + "/.config", pictures = home + "/Pictures";
    if (StartsWith(text, "%TEMP%")) expected = temp + text.substr(6);
    else if (text == "%PICTURES%" && pictures.size() < PATH_MAX) expected = pictures;
    else if (StartsWith(text, "%APPDATA%") && appData.size() < PATH_MAX) expected = appData + text.substr(9);

    const CString path = ExpandPathPlaceholders(text.c_str());
    Check(std::string(path.GetString(), static_cast<size_t>(path.GetLength())) == expected);
    const CString folder = ExpandDirPlaceholders(text.c_str());
    if (!expected.empty() && expected.back() != '\\' && expected.back() != '/') expected += '\\';
    Check(std::string(folder.GetString(), static_cast<size_t>(folder.GetLength())) == expected);
    return 0;
}
