/*
 * Moves work between other threads and the main thread. Posting queues a function without waiting,
 * and sending blocks until the queued function has run or been dropped. Pumping drives the back
 * end until a condition holds or a timeout passes, and RunOffMainThread runs work on a worker
 * while the main thread keeps pumping. A sender's wait ends when the queued function object is
 * destroyed, through state shared by it and the sender. ShutdownUi needs the main thread and tears
 * down windows, then the queue, then the back end.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core.h"
#include "ui/backend.h"
#include "ui/thread.h"

namespace ui {

using namespace detail;

bool IsMainThread() { return OnMainThread(); }

bool PostToMainThread(std::function<void()> fn) { return fn && Post(std::move(fn)); }

namespace {

struct SendState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
};

// Lives in the queued function: whether the function runs or is dropped unrun, destroying it
// releases the waiting sender.
struct Completion {
    explicit Completion(std::shared_ptr<SendState> s) : state(std::move(s)) {}
    ~Completion() {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->finished = true;
            state->ran = ran;
        }
        state->done.notify_all();
    }
    std::shared_ptr<SendState> state;
    bool ran = false;
};

}  // namespace

bool SendToMainThread(const std::function<void()>& fn) {
    if (!fn) return false;
    if (OnMainThread()) {
        fn();
        return true;
    }
    auto state = std::make_shared<SendState>();
    // Capturing fn by reference holds because the sender blocks below until the Completion in this
    // lambda is destroyed, and fn is not touched after that.
    Post([completion = std::make_shared<Completion>(state), &fn] {
        fn();
        completion->ran = true;
    });
    std::unique_lock<std::mutex> guard(state->lock);
    state->done.wait(guard, [&state] { return state->finished; });
    // False when the queued function was destroyed without running, so the caller can tell dropped
    // work from done work.
    return state->ran;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    RequireMainThread("PumpUntil");
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (done && done()) return true;
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            if (spent >= static_cast<long long>(timeoutMs)) return false;
            // Example: with timeoutMs 500 and 120 ms already spent, the next pump waits at most
            // 380 ms.
            wait = static_cast<DWORD>(static_cast<long long>(timeoutMs) - spent);
        }
        CurrentBackend()->PumpOnce(wait);
    }
}

void WakeMainThread() { WakeQueue(); }

void RunOffMainThread(const std::function<void()>& work) {
    RequireMainThread("RunOffMainThread");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        WakeMainThread();
    });
    // The main thread keeps dispatching while the worker runs. WakeMainThread after setting done
    // makes the pump return, so the predicate is checked again.
    PumpUntil([&done] { return done.load(); });
    worker.join();
}

void ShutdownUi() {
    RequireMainThread("ShutdownUi");
    DestroyAllWindows();
    CloseQueue();
    CurrentBackend()->Shutdown();
    RetireBackend();
}

}  // namespace ui
