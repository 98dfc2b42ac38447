// One running program per user and window title: the form that finding the running instance's
// window by its title takes here. The instance that owns the title serves a local pipe named after
// it (the platform's pipes keep one instance of a name per user, in a folder only the user may
// enter); a later start finds the name taken, asks the owner to restore its window and ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/wintypes.h"

class CSingleInstance {
public:
    enum class Claim {
        Owner,        // this process now holds the title
        Taken,        // another process of the user holds it
        Unavailable,  // no check possible (the runtime folder is refused); run as the only one
    };

    explicit CSingleInstance(const char* windowTitle);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // The pipe that stands for the title: "\\.\pipe\Window-" and the title, bytes that cannot be
    // part of a file name written as %XX.
    static std::string PipeName(const char* windowTitle);

    // Takes the title when nobody holds it. The error of an Unavailable claim is in LastError.
    Claim ClaimTitle();
    // Asks the holder of the title to restore its window; TRUE when the request was delivered.
    // Waits at most `timeoutMs` on the program's clock for the holder to take it and answer,
    // whatever the holder does; FALSE with the reason as the thread's last error
    // (ERROR_SEM_TIMEOUT when the time ran out).
    BOOL AskToRestore(DWORD timeoutMs) const;
    // Owner only: answers restore requests on a thread of its own, calling `onRestore` there for
    // each one, until Stop.
    BOOL Serve(std::function<void()> onRestore);
    // Stops serving and gives the title up. Waits for a running `onRestore` call to return.
    void Stop();

    DWORD LastError() const { return m_dwLastError; }
    // Why an Unavailable claim found no folder for the title's pipe (each folder tried and why),
    // or "" when that was not the cause.
    const std::string& FolderRefusal() const { return m_folderRefusal; }

    static constexpr const char* kRestoreRequest = "restore";
    static constexpr const char* kRestoreAnswer = "restored";

private:
    void ServeLoop();
    static BOOL Talk(HANDLE pipe);
    static BOOL Exchange(HANDLE pipe, ULONGLONG deadline);

    std::string m_name;
    HANDLE m_hPipe = nullptr;
    DWORD m_dwLastError = 0;
    std::string m_folderRefusal;
    std::function<void()> m_onRestore;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
