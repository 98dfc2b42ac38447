// The TWAIN data source's local pipe: a server thread that listens on the pipe named after the
// console's session, takes one client at a time and hands each session's requests to a
// CPipeRequestSession. What the requests need of the program comes through the host the server
// is given (the main dialog in the program), so that the server runs without a window.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "app/pipe_requests.h"
#include "platform/wintypes.h"

class CLogger;
class CPipeIdleWatch;

class CPipeServer {
public:
    // `host` outlives the server; its Stopping() answers this server's Stopping().
    CPipeServer(CPipeRequestHost& host, CLogger* logger);
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // Starts the server thread, once: a server that was stopped stays stopped.
    void Start();
    // Stops the server and waits for its thread. On the main thread it keeps answering the
    // requests the server makes of it (the choices of a scan, the resolution list) meanwhile.
    void Stop();
    // TRUE once a stop was asked: nothing more is started or answered.
    bool Stopping() const { return m_stop.load(); }

private:
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Run();
    bool WaitForClient(HANDLE pipe);
    void Serve(HANDLE pipe, CPipeIdleWatch& idleWatch);
    // FALSE when the session ends: the client left, stayed silent too long, or the server stops.
    bool ReadRequest(HANDLE pipe, CPipeIdleWatch& idleWatch, BYTE* request, DWORD& read, DWORD idleSeconds);
    void Reply(HANDLE pipe, const BYTE* bytes, DWORD size);
    // FALSE, and nothing published, once a stop was asked.
    bool PublishInstance(HANDLE pipe);
    void WithdrawInstance();

    CPipeRequestHost& m_host;
    CLogger* m_logger;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // The pipe instance the server waits on, so that a stop can wake it.
    std::atomic<HANDLE> m_hPipe{nullptr};
    // Orders the stop and the publication of a new instance, so that a stop either finds the
    // instance to cancel or is seen by the server before it waits.
    std::mutex m_mutex;
    // Set by the server thread as it returns, so that the main thread can wait for it while
    // answering the requests the server makes of it.
    std::atomic<bool> m_ended{false};
};
