// The toolkit of a window check on an X display of the check's own. An open pop-up menu holds its
// display's pointer and keyboard, and while another client holds them the toolkit shows no menu
// at all; a real key goes to whichever window has the focus. On the suite's shared display either
// would meet another test's windows. CTest runs each case as a process of its own, so each case
// gets a display of its own. No window manager: the toolkit alone behaves as on the shared display.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "support/x_display.h"
#include "ui/wx_backend.h"

// Starts `display` and the toolkit on it. FALSE, saying why on the error output, when either did
// not come up: the checks then skip, which fails under CI. `display` must outlive the toolkit
// (ui::ShutdownUi).
inline bool UseWxBackendOnOwnDisplay(VirtualDisplay& display, int& argc, char** argv) {
    std::string error;
    if (!display.Start("1280x1024x24", error, std::chrono::seconds(60), VirtualDisplay::Manager::Absent)) {
        std::fprintf(stderr, "no display of its own: %s\n", error.c_str());
        return false;
    }
    return ui::UseWxBackend(argc, argv);
}
