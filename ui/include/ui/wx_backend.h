// The wxWidgets back end (library ui_wx). FALSE when the toolkit cannot start (no display); the
// layer then stays without a user interface.
#pragma once

#include "platform/wintypes.h"

namespace ui {

bool UseWxBackend(int& argc, char** argv);

// Main thread: the toolkit's own widget (a GtkWidget*) behind control `id` of an open dialog, NULL
// when there is none. For checks that feed a control the toolkit's own input signals.
void* NativeControlWidget(HWND dialog, int id);

}  // namespace ui
