// The files a mail scan attaches: one per page, in the work folder, named as the page fetch names
// them (the device's page pattern, formatted with the page index, without its folder).
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"

// `workFolder` ends with a separator; `pattern` is the status's page pattern. The paths come out in
// native form. FALSE with `problem` set when there is no page, when the pattern's name holds
// anything but one integer conversion, or when a path would pass the path limit.
BOOL BuildAttachmentPaths(const CString& workFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem);
