// The dialog layer: everything the program's dialog code uses.
#pragma once

#include "ui/backend.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/folder_picker.h"
#include "ui/menu.h"
#include "ui/msgbox.h"
#include "ui/thread.h"
#include "ui/tray.h"
#include "ui/winuser.h"
#include "ui/wnd.h"
