// The main thread owns every window: it is the thread that chose the back end. Other threads
// reach the user interface only through these calls, never by calling a window directly.
#pragma once

#include <functional>

#include "platform/wintypes.h"

namespace ui {

bool IsMainThread();

// Queues `fn` to run on the main thread when it next handles events; returns at once. FALSE when
// the user interface has shut down (the function is dropped).
bool PostToMainThread(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it; on the main thread it runs at once. FALSE when
// the user interface shut down before the function ran. The main thread must be handling events
// (a modal loop or PumpUntil), or the caller waits until it does.
bool SendToMainThread(const std::function<void()>& fn);

// Main thread only: handles pending events (posted functions, window events) until `done`
// returns TRUE, so the main thread can wait for a worker without blocking its windows. FALSE
// when `timeoutMs` ran out first (INFINITE waits for ever). The wait sleeps between events:
// `done` is checked after each event, each WakeMainThread and at the end of `timeoutMs`, so a
// worker that changes what `done` reads must wake the pump. (The headless back end also looks
// every few milliseconds, for tests whose conditions change on threads that never wake it.)
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = INFINITE);

// Makes a waiting PumpUntil check its condition now; callable from any thread.
void WakeMainThread();

// Main thread only: runs `work` on a worker thread and handles events until it is done, so a
// slow call (an exchange with a device) keeps the windows live; returns once it is done.
void RunOffMainThread(const std::function<void()>& work);

}  // namespace ui
