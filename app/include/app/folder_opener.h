// Folders handed to the desktop's opener (xdg-open), which shows them in the file manager. The
// opener may run as long as the file manager it starts, so it is waited for off the main thread:
// an opener that fails (nothing on the desktop opens folders, say) is said in the log with the
// folder, the command and its exit code, since the user sees nothing of it.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wintypes.h"

class CLogger;

class CFolderOpener {
public:
    explicit CFolderOpener(CLogger* logger);
    // Stops waiting for the openers still running (they run on) and joins their waits.
    ~CFolderOpener();
    CFolderOpener(const CFolderOpener&) = delete;
    CFolderOpener& operator=(const CFolderOpener&) = delete;

    // Starts the opener on the local folder `folder` (native form). FALSE, logged, when it cannot
    // be started; its exit is looked at later.
    BOOL Open(const std::string& folder);

private:
    struct Watch {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void WaitForOpener(HANDLE process, const std::string& folder, Watch& watch);
    // Joins the waits that are over.
    void JoinEnded();

    CLogger* m_logger;
    std::mutex m_lock;
    std::list<std::unique_ptr<Watch>> m_watches;
    std::atomic<bool> m_stopping{false};
};
