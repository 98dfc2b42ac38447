// The page-file pattern a device names its pages with (the file name of a scan status, or one a
// data source passes on), with the page index the session formats into it. A usable pattern must
// format exactly as printf would, with its number in the file name only: the folder part comes out
// as the device wrote it, and the file name is what formatting the pattern's file name alone gives.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "scanner/pagepattern.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
// printf's own reading of a usable pattern (one d, i or u conversion, "%%" elsewhere).
std::string Printf(const std::string& pattern, DWORD index) {
    char letter = 0;
    for (size_t pos = 0; pos < pattern.size(); ++pos) {
        if (pattern[pos] != '%') continue;
        if (pattern[pos + 1] == '%') {
            ++pos;
            continue;
        }
        pos = pattern.find_first_of("diu", pos);
        letter = pattern[pos];
        break;
    }
    std::string out(4096, '\0');
    int n = letter == 'u' ? std::snprintf(&out[0], out.size(), pattern.c_str(), static_cast<unsigned>(index))
                          : std::snprintf(&out[0], out.size(), pattern.c_str(), static_cast<int>(index));
    Check(n >= 0 && static_cast<size_t>(n) < out.size());
    out.resize(static_cast<size_t>(n));
    return out;
}
#pragma clang diagnostic pop

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    DWORD index = static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    // The pattern arrives as a C string: it ends at its first NUL.
    const std::string pattern(reinterpret_cast<const char*>(data + 4), strnlen(reinterpret_cast<const char*>(data + 4), size - 4));

    std::string out = "stale";
    const bool usable = FormatPageIndexPattern(pattern.c_str(), index, out);
    Check(usable == IsSinglePageIndexPattern(pattern.c_str()));
    if (!usable) {
        Check(out.empty());
        return 0;
    }
    Check(out == Printf(pattern, index));

    const std::string name = PageFileNamePart(pattern);
    std::string nameOut;
    Check(FormatPageIndexPattern(name.c_str(), index, nameOut));
    Check(nameOut == PageFileNamePart(out));
    Check(out.size() >= nameOut.size());
    const std::string folderOut = out.substr(0, out.size() - nameOut.size());
    const std::string folder = pattern.substr(0, pattern.size() - name.size());
    // The folder part holds no conversion: only its "%%" become '%'.
    std::string literal;
    for (size_t i = 0; i < folder.size(); ++i) {
        literal += folder[i];
        if (folder[i] == '%') ++i;
    }
    Check(folderOut == literal);
    IsPlainFileName(nameOut);
    return 0;
}
