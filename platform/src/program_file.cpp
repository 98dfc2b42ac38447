/*
 * Opens a steering file by absolute path on a thread of its own, owned by the user or root, and
 * returns its descriptor, or -1 with a reason that stays empty when the file is simply missing.
 */
#include "platform/program_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "folder_walk.h"

namespace {

int Open(const std::string& path, std::string& why) {
    why.clear();
    if (path.empty() || path[0] != '/') {
        why = "'" + path + "' is not a full path";
        return -1;
    }
    std::string reason;
    const int fd = platform_files::OpenSteeringFile(NativePath(path.c_str()), SteeringOwner::UserOrRoot, true, &reason);
    // A missing file is no error to report: the caller gets -1 and an empty reason.
    if (fd < 0 && GetLastError() != ERROR_FILE_NOT_FOUND) why = reason;
    return fd;
}

}  // namespace

int OpenProgramFile(const char* path, std::string& why) {
    const std::string given = path ? path : "";
    int fd = -1;
    std::string said;
    try {
        std::thread look([&] { fd = Open(given, said); });
        look.join();
    } catch (const std::system_error& e) {
        // The thread could not start, so fd is still -1.
        said = "'" + given + "' cannot be looked at: " + e.what();
    }
    why = said;
    return fd;
}
