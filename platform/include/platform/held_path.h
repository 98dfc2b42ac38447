// Where a folder or file held open is now. Its path at the open may lead elsewhere since (a level
// renamed and a link put in its place by whoever may write that level): what is handed to another
// program as "the folder used" is the path the kernel gives the open descriptor.
#pragma once

#include <string>

#include "platform/wintypes.h"

// The full path of what `descriptor` holds open, as it is reached now. FALSE with the last error
// when it has none any more (ERROR_FILE_NOT_FOUND: removed) or it cannot be told.
BOOL PathOfHeld(int descriptor, std::string& path);
