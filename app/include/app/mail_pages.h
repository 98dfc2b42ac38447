// The files a mail scan attaches: one per page, in a folder of the mail's own below the work
// folder, named as the page fetch names them (the device's page pattern, formatted with the page
// index, without its folder).
//
// A mail's pages stay in its folder for as long as the mail composer may read them: the mail
// command can end long before the composer is done with its attachments. The folders of earlier
// mails go at the next start of the program.
#pragma once

#include <string>

#include "platform/carray.h"
#include "platform/cstring.h"

// A mail's page folder is named this, followed by six letters or digits.
constexpr const char kMailPageFolderPrefix[] = "mail-";

// `workFolder` ends with a separator; `pattern` is the status's page pattern. The paths come out in
// native form. FALSE with `problem` set when there is no page, when the pattern's name holds
// anything but one integer conversion, or when a path would pass the path limit.
BOOL BuildAttachmentPaths(const CString& workFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem);

// Whether `name` has the form of a mail's page folder.
bool IsMailPageFolderName(const char* name);
// Removes the files in a mail's page folder `folder`, then the folder. Only plain files go: a
// folder or a link in it stays, and so does the folder then. TRUE when the folder is gone.
bool RemoveMailPageFolder(const std::string& folder);
// Removes the page folders that earlier mails left below the work folder `workFolder`: only
// folders whose name has the mail's form, never anything else there. Returns how many went.
unsigned RemoveEarlierMailPages(const CString& workFolder);
