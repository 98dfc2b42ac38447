// The files a mail scan attaches: one per page, in a folder of the mail's own below the work
// folder, named by the program (OwnPageName: "img_" and the page index, and the extension of the
// device's name when it is a plain one), never by the device: the composer command reads its own
// meaning into quotes and commas of a name.
//
// A mail's pages stay in its folder for as long as the mail composer may read them: the mail
// command can end long before the composer is done with its attachments, and a composer the user
// left open outlives the program and its next start. A start removes the folders of earlier mails
// once they are a day old, counted from the time the folder's mark records.
//
// The program knows its own folders by that mark, a file it makes in each one as it makes the
// folder, never by the name alone, which a user or another program may also choose. It removes
// only through folders it opened itself, without following a link below the work folder, and only
// the mark and files of the names it gives pages; anything else keeps the whole folder, named in a
// WARN line.
#pragma once

#include <string>

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"

// A mail's page folder is named this, followed by six letters or digits.
constexpr const char kMailPageFolderPrefix[] = "mail-";
// The mark in a mail's page folder. No page name of the program's takes this one.
constexpr const char kMailPageMarkName[] = ".lumidex-mail-pages";
// How long a start leaves a mail's pages to its composer: one day, in FILETIME units (100 ns).
constexpr ULONGLONG kMailPagesKeptFor = 24ULL * 60 * 60 * 10000000;
// How many folders a start names in the one WARN line of the folders it keeps for one reason.
constexpr size_t kKeptFoldersNamed = 3;

// The folder the page fetch made for one mail's pages: its native path, ending with a separator,
// and what tells it from a folder that takes its name later.
struct MailPageFolder {
    std::string path;
    COpenedFolder::Identity identity;
};

// `mailFolder` ends with a separator; `pattern` is the status's page pattern. The paths come out in
// native form, each page named by OwnPageName. FALSE with `problem` set when there is no page, when
// the pattern's name holds anything but one integer conversion, or when a path would pass the path
// limit.
BOOL BuildAttachmentPaths(const CString& mailFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem);

// Whether `name` has the form of a mail's page folder.
bool IsMailPageFolderName(const char* name);
// The mark's text for a folder made at `made` (FILETIME units).
std::string MailPageMarkText(ULONGLONG made);
// Marks the new, still empty folder `made` that the page fetch made in the held work folder `work`
// for a mail's pages, with the time of the program's clock, through the folder held: a name swapped
// since changes nothing. When it cannot, the reason is logged, the folder is removed from `work`
// when its name still leads to it, and the result is FALSE: an unmarked folder would never be
// removed.
bool MarkMailPageFolder(COpenedFolder& work, COpenedFolder& made);
// Removes the marked mail's page folder `folder` of a mail that was given up, whatever its age:
// its page files, its mark, then the folder, when its path still leads to the folder made (the work
// folder reached as the page fetch reaches it). TRUE when the folder is gone.
bool RemoveMailPageFolder(const MailPageFolder& folder);
// Removes the page folders that earlier mails left below the work folder `workFolder` (reached one
// level at a time and held, as the page fetch reaches it: a link followed only when no other user
// controls it), those of a day or more by their mark (the clock's now). Returns how many went.
unsigned RemoveEarlierMailPages(const CString& workFolder);
