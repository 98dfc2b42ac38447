// The page pattern of a status reply as the TWAIN data source takes it (lumidex-twain's
// PagePattern): text from the pipe server, never handed to printf before it is taken apart. A
// pattern the data source accepts must give, for every page index, the same file name as the
// program's own pattern code (scanner/pagepattern) where that one accepts it too; where only the
// data source accepts it, the conversion must be in a folder part, which the program refuses.
//
// Input: the pattern's text (up to its first NUL, as the status reply's field holds it).
#include <cstdint>
#include <cstring>
#include <string>

#include "scanner/pagepattern.h"
#include "twain/page_pattern.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string pattern(text, strnlen(text, size));
    twain::PagePattern client;
    std::string why;
    if (!client.Parse(pattern, &why)) {
        Check(!why.empty());
        return 0;
    }
    if (!IsSinglePageIndexPattern(pattern.c_str())) {
        std::string flat = pattern;
        for (char& c : flat)
            if (c == '/' || c == '\\') c = '_';
        Check(IsSinglePageIndexPattern(flat.c_str()));
        return 0;
    }
    for (DWORD index : {0u, 1u, 9u, 10u, 254u, 255u, 99999u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        std::string expected;
        Check(FormatPageIndexPattern(pattern.c_str(), index, expected));
        Check(client.Format(index) == expected);
    }
    return 0;
}
