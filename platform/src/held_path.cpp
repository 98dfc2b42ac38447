#include "platform/held_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/winerror.h"

namespace {

// What the kernel adds to the path of an entry no longer in any folder.
constexpr char kRemoved[] = " (deleted)";

}  // namespace

BOOL PathOfHeld(int descriptor, std::string& path) {
    path.clear();
    if (descriptor < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(link.c_str(), &target[0], target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
        SetLastErrorFromErrno();
        if (n >= 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    target.resize(static_cast<size_t>(n));
    // A name that merely ends like the mark cannot be told from a removed entry: neither is shown.
    const size_t mark = sizeof kRemoved - 1;
    if (target[0] != '/' || (target.size() > mark && target.compare(target.size() - mark, mark, kRemoved) == 0)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    path = target;
    return TRUE;
}
