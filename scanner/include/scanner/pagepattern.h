// Page-file patterns: the device names the files of a scan with a pattern such as
// "C:\Scan\img_%d.jpg", which the session formats with each page index. The pattern comes from
// the device (or from a peer that passed it on), so it is never handed to printf: it is checked
// here and formatted by this code alone.
//
// A usable pattern holds exactly one integer conversion -- '%', optional flags from "-+ 0", an
// optional width of at most two digits, then 'd', 'i' or 'u' -- and it stands in the last path
// component (after the last '\' or '/'): the folder part is the device's folder and takes no
// number. "%%" is a literal '%' anywhere. Anything else after a '%' (another conversion, the '#'
// flag, a wider field, a precision, a length modifier, '*', a '%' at the end) makes the pattern
// unusable. These are the forms the TWAIN data source accepts in the pattern the pipe server
// hands it: a page it could not name would never be found.
#pragma once

#include <string>

#include "platform/wintypes.h"

// TRUE when the pattern is usable as described above.
bool IsSinglePageIndexPattern(const char* pattern);
// The pattern with its conversion replaced by `index` as printf would write it (a signed 32-bit
// number for 'd' and 'i', unsigned for 'u') and each "%%" by '%'. False, with `out` emptied, for
// a pattern that is not usable.
bool FormatPageIndexPattern(const char* pattern, DWORD index, std::string& out);
// The last component of a path of either kind (the text after its last '\' or '/'): the file
// name part of a device's page path or pattern.
std::string PageFileNamePart(const std::string& path);
// TRUE for a name that can only name a file inside the folder it is put in: not empty, not "."
// or "..", without '\', '/', ':' or control characters.
bool IsPlainFileName(const std::string& name);
// TRUE when the pattern is usable and every page name it gives (its file-name part, formatted with
// any page index) is a plain file name: the one check of a device's page names, wherever a page
// is fetched, handed to the data source or attached to a mail.
bool IsPlainPagePattern(const char* pattern);
// The name the program gives page `index` where the page is handed to another program (a mail's
// attachment): "img_" and the index, followed by the extension of the device's name for the page,
// `deviceName`, when that is one to five letters or digits, else by nothing. Nothing of the device's
// name but such an extension reaches it: the programs that take the page read their own meaning
// into quotes, commas and the like.
std::string OwnPageName(const std::string& deviceName, DWORD index);
// TRUE for a name that OwnPageName gives, and for no other.
bool IsOwnPageName(const std::string& name);
