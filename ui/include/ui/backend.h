// Choice of the windowing back end, made once on the thread that becomes the main thread, before
// any window: the program takes wxWidgets, tests take the headless back end. Without a choice,
// the first call into the layer takes the headless back end with its thread as the main one.
#pragma once

namespace ui {

// The whole user interface held in memory, driven by ui/headless.h. Closes every window and
// forgets every script, so a test may call it to start afresh.
void UseHeadlessBackend();

// Real windows through wxWidgets (declared in ui/wx_backend.h, library ui_wx).

// Ends the user interface: windows close, pending posted functions are dropped and waiting
// senders released; later posts fail. The toolkit is stopped; a new Use*Backend starts afresh.
void ShutdownUi();

}  // namespace ui
