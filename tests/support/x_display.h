// An X display of a test's own: a virtual frame buffer server and a window manager on it, ended
// with the handle. A case on a display of its own meets no window an earlier case left behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { Stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    enum class Manager { Openbox, Absent };

    // Starts the server with one screen of `screen` ("1280x1024x24") and a window manager (none
    // for a check of the bare toolkit), and points DISPLAY at it for everything the test starts
    // afterwards. FALSE, with `error` saying why, when either did not come up within `limit`.
    bool Start(const std::string& screen, std::string& error,
               std::chrono::seconds limit = std::chrono::seconds(60), Manager manager = Manager::Openbox);
    // Ends the window manager and the server and gives DISPLAY its earlier value back.
    void Stop();

    const std::string& Name() const { return m_name; }

private:
    static constexpr int kAttempts = 3;
    bool StartOnce(const std::string& screen, std::string& error, std::chrono::steady_clock::time_point deadline,
                   Manager manager);

    ChildProcess m_server;
    ChildProcess m_windowManager;
    // The window manager's home folder (its log, its caches): never that of whoever runs the test,
    // even when the test is run by hand, outside the suite's own home folders.
    std::optional<TempDir> m_managerHome;
    std::string m_name;
    std::optional<std::string> m_previous;
    bool m_pointed = false;
};

// Whether a client of the display `name` holds the keyboard: an open pop-up menu or drop-down
// list does, from the moment its keys go to it until it closes. Asked by trying to take the
// keyboard for an instant, which fails while another client holds it.
bool KeyboardGrabbed(const std::string& name);

// Whether the window manager has taken the display `name` (it names itself on the root window).
bool WindowManagerRuns(const std::string& name);
