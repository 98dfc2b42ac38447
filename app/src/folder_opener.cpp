#include "app/folder_opener.h"

#include <cstring>
#include <vector>

#include "app/program_log.h"
#include "foundation/errortext.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/handles.h"
#include "platform/log_text.h"
#include "platform/process.h"
#include "platform/winerror.h"

namespace {

constexpr const char* kOpener = "xdg-open";
// How often a wait for an opener looks whether the program ends.
constexpr DWORD kLookAgainMs = 200;

}  // namespace

CFolderOpener::CFolderOpener(CLogger* logger) : m_logger(logger) {}

CFolderOpener::~CFolderOpener() {
    m_stopping = true;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& watch : m_watches) watch->thread.join();
    m_watches.clear();
}

BOOL CFolderOpener::Open(const std::string& folder) {
    // The opener gets the folder as one argument: no shell ever sees the text, and a name
    // starting with '-' must not read as one of its options.
    std::string path = folder;
    if (!path.empty() && path[0] == '-') path = "./" + path;
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!CreateProcessFromArguments(std::vector<std::string>{kOpener, path}, nullptr, &info)) {
        const DWORD error = GetLastError();
        if (m_logger)
            m_logger->ErrorF("Unable to open the folder '%s': '%s' not started (%s)", LogText(path).c_str(), kOpener,
                             Win32ErrorText(error));
        return FALSE;
    }
    CloseHandle(info.hThread);
    JoinEnded();
    std::lock_guard<std::mutex> guard(m_lock);
    m_watches.push_back(std::make_unique<Watch>());
    Watch& watch = *m_watches.back();
    watch.thread = std::thread([this, process = info.hProcess, path, &watch] { WaitForOpener(process, path, watch); });
    return TRUE;
}

void CFolderOpener::WaitForOpener(HANDLE process, const std::string& folder, Watch& watch) {
    DWORD code = STILL_ACTIVE;
    while (!m_stopping.load()) {
        if (WaitForSingleObject(process, kLookAgainMs) == WAIT_TIMEOUT) continue;
        if (!GetExitCodeProcess(process, &code)) code = STILL_ACTIVE;
        break;
    }
    // One still running when the program ends is left to run, and reaped once it does.
    CloseHandle(process);
    if (code != 0 && code != STILL_ACTIVE && m_logger)
        m_logger->ErrorF("Unable to open the folder '%s': '%s' ended with exit code %lu", LogText(folder).c_str(),
                         kOpener, static_cast<unsigned long>(code));
    watch.done = true;
}

void CFolderOpener::JoinEnded() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
}
