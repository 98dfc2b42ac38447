#include "app/mail_pages.h"

#include <string>

#include "platform/files.h"
#include "scanner/pagepattern.h"

namespace {

// The limit of a path in the program's buffers, terminator excluded.
constexpr size_t kMaxPath = 259;

}  // namespace

BOOL BuildAttachmentPaths(const CString& workFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem) {
    paths.RemoveAll();
    if (pages == 0) {
        problem = "No page scanned";
        return FALSE;
    }
    // Only the name is formatted: a '%' in the work folder is part of the folder's name.
    const std::string name = PageFileNamePart(pattern ? pattern : "");
    if (!IsPlainPagePattern(name.c_str())) {
        problem.Format("Page pattern refused: %s", pattern ? pattern : "");
        return FALSE;
    }
    for (unsigned page = 0; page < pages; ++page) {
        std::string file;
        FormatPageIndexPattern(name.c_str(), page, file);
        const std::string path = workFolder.str() + file;
        if (path.size() > kMaxPath) {
            problem.Format("Page path too long: %s", path.c_str());
            paths.RemoveAll();
            return FALSE;
        }
        paths.Add(CString(NativePath(path.c_str())));
    }
    return TRUE;
}
