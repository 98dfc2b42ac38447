// Extended error of the common dialogs (file, folder, print pickers): kept per thread, set by the
// dialog layer when a picker fails, read by the program's error texts.
#pragma once

#include "platform/wintypes.h"

DWORD CommDlgExtendedError();
void SetCommDlgExtendedError(DWORD code);
