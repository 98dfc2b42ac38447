// Choice of the windowing back end, made once on the thread that becomes the main thread, before
// any window: the program takes wxWidgets, tests take the headless back end.
#pragma once

namespace ui {

// The whole user interface held in memory, driven by ui/headless.h. Closes every window and
// forgets every script, so a test may call it to start afresh.
void UseHeadlessBackend();

// Real windows through wxWidgets (declared in ui/wx_backend.h, library ui_wx).

// Ends the user interface: pending posted functions are dropped and waiting senders released.
void ShutdownUi();

}  // namespace ui
