// The files a mail scan attaches: one per page, in a folder of the mail's own below the work
// folder, named as the page fetch names them (the device's page pattern, formatted with the page
// index, without its folder).
//
// A mail's pages stay in its folder for as long as the mail composer may read them: the mail
// command can end long before the composer is done with its attachments, and a composer the user
// left open outlives the program and its next start. A start removes the folders of earlier mails
// once they are a day old, counted from the time the folder's mark records.
//
// The program knows its own folders by that mark, a file it makes in each one as it makes the
// folder, never by the name alone, which a user or another program may also choose. It removes
// only through folders it opened itself, without following a link, and only the page files it
// wrote there; anything else keeps the whole folder, named in a WARN line.
#pragma once

#include <string>

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

// A mail's page folder is named this, followed by six letters or digits.
constexpr const char kMailPageFolderPrefix[] = "mail-";
// The mark in a mail's page folder. A page's name always holds the digits of its index, so no
// page can take this one.
constexpr const char kMailPageMarkName[] = ".lumidex-mail-pages";
// How long a start leaves a mail's pages to its composer: one day, in FILETIME units (100 ns).
constexpr ULONGLONG kMailPagesKeptFor = 24ULL * 60 * 60 * 10000000;

// `workFolder` ends with a separator; `pattern` is the status's page pattern. The paths come out in
// native form. FALSE with `problem` set when there is no page, when the pattern's name holds
// anything but one integer conversion, or when a path would pass the path limit.
BOOL BuildAttachmentPaths(const CString& workFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem);

// Whether `name` has the form of a mail's page folder.
bool IsMailPageFolderName(const char* name);
// The mark's text for a folder made at `made` (FILETIME units).
std::string MailPageMarkText(ULONGLONG made);
// Marks the new, still empty folder `folder` that the page fetch made for a mail's pages, with the
// time of the program's clock. When it cannot, the reason is logged, the folder is removed and
// the result is FALSE: an unmarked folder would never be removed.
bool MarkMailPageFolder(const std::string& folder);
// Removes the marked mail's page folder `folder` of a mail that was given up, whatever its age:
// its page files, its mark, then the folder. TRUE when the folder is gone.
bool RemoveMailPageFolder(const std::string& folder);
// Removes the page folders that earlier mails left below the work folder `workFolder`, those of a
// day or more by their mark (the clock's now). Returns how many went.
unsigned RemoveEarlierMailPages(const CString& workFolder);
