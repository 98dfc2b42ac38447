#include "support/x_display.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The few calls of the X library the probe needs, looked up at run time: the tests link no X
// library of their own.
struct Xlib {
    using Display = void;
    Display* (*open)(const char*) = nullptr;
    int (*close)(Display*) = nullptr;
    unsigned long (*root)(Display*) = nullptr;
    int (*grabKeyboard)(Display*, unsigned long, int, int, int, unsigned long) = nullptr;
    int (*ungrabKeyboard)(Display*, unsigned long) = nullptr;
    int (*sync)(Display*, int) = nullptr;

    bool Loaded() const { return open && close && root && grabKeyboard && ungrabKeyboard && sync; }
};

const Xlib& X() {
    static const Xlib x = [] {
        Xlib l;
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return l;
        l.open = reinterpret_cast<decltype(l.open)>(dlsym(lib, "XOpenDisplay"));
        l.close = reinterpret_cast<decltype(l.close)>(dlsym(lib, "XCloseDisplay"));
        l.root = reinterpret_cast<decltype(l.root)>(dlsym(lib, "XDefaultRootWindow"));
        l.grabKeyboard = reinterpret_cast<decltype(l.grabKeyboard)>(dlsym(lib, "XGrabKeyboard"));
        l.ungrabKeyboard = reinterpret_cast<decltype(l.ungrabKeyboard)>(dlsym(lib, "XUngrabKeyboard"));
        l.sync = reinterpret_cast<decltype(l.sync)>(dlsym(lib, "XSync"));
        return l;
    }();
    return x;
}

// The display number the server writes on `fd` once it takes connections, empty at the deadline.
std::string ReadDisplayNumber(int fd, Clock::time_point deadline) {
    std::string number;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return number;
        number += c;
    }
    return {};
}

// The inodes of the sockets process `pid` holds open.
std::set<unsigned long> SocketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return inodes;
    while (const dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

// Whether the server `pid` alone listens at display `number`, on both of its local names. Servers
// that pick their number at the same moment can report one they then lose to the other: the
// loser's clients, and the keys a test sends, would reach the winner, another test's display.
bool OwnsDisplay(const std::string& number, pid_t pid) {
    const std::set<unsigned long> ours = SocketInodes(pid);
    const std::string path = "/tmp/.X11-unix/X" + number;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    bool named = false;
    bool abstract = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, name;
        unsigned long inode = 0;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name)) continue;
        if (name != path && name != "@" + path) continue;
        if (!ours.count(inode)) return false;
        (name[0] == '@' ? abstract : named) = true;
    }
    // A server that failed to take this number may have unlinked the file name on its way out.
    struct stat file {};
    return named && abstract && stat(path.c_str(), &file) == 0 && S_ISSOCK(file.st_mode);
}

}  // namespace

bool VirtualDisplay::Start(const std::string& screen, std::string& error, std::chrono::seconds limit,
                           Manager manager) {
    const auto deadline = Clock::now() + limit;
    // A display lost to another server started at the same moment is given up and made again.
    for (int attempt = 1;; ++attempt) {
        if (StartOnce(screen, error, deadline, manager)) return true;
        Stop();
        if (attempt == kAttempts || Clock::now() >= deadline) return false;
    }
}

bool VirtualDisplay::StartOnce(const std::string& screen, std::string& error, Clock::time_point deadline,
                               Manager manager) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = "no pipe for the display number";
        return false;
    }
    // The server picks a free display number itself and says which once it takes connections.
    // It never resets when its last client leaves: one connecting during a reset would be refused.
    const bool started = m_server.Start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {{ready[1], 3}});
    close(ready[1]);
    const std::string number = started ? ReadDisplayNumber(ready[0], deadline) : std::string();
    close(ready[0]);
    if (number.empty()) {
        error = started ? "the X server never took connections" : "no X server (Xvfb)";
        return false;
    }
    if (!OwnsDisplay(number, m_server.Pid())) {
        error = "display :" + number + " was taken by another X server";
        return false;
    }
    m_name = ":" + number;
    if (!m_pointed) {
        if (const char* previous = std::getenv("DISPLAY")) m_previous = previous;
    }
    setenv("DISPLAY", m_name.c_str(), 1);
    m_pointed = true;

    if (manager == Manager::Absent) return true;
    if (!m_managerHome) m_managerHome.emplace();
    const std::string home = m_managerHome->path();
    if (!m_windowManager.Start({"env", "HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                                "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                                "openbox", "--sm-disable"})) {
        error = "no window manager (openbox)";
        return false;
    }
    while (!WindowManagerRuns(m_name)) {
        if (Clock::now() >= deadline || !m_windowManager.Running() || m_windowManager.WaitExit(std::chrono::milliseconds(0))) {
            error = "the window manager never took the display";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void VirtualDisplay::Stop() {
    m_windowManager.Stop(std::chrono::seconds(5));
    m_managerHome.reset();
    m_server.Stop(std::chrono::seconds(5));
    if (m_pointed) {
        if (m_previous) {
            setenv("DISPLAY", m_previous->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        m_pointed = false;
    }
    m_previous.reset();
}

bool WindowManagerRuns(const std::string& name) {
    const CommandResult r =
        RunCommand({"xprop", "-display", name, "-root", "_NET_SUPPORTING_WM_CHECK"}, std::chrono::seconds(10));
    return r.code == 0 && r.out.find("window id") != std::string::npos;
}

bool KeyboardGrabbed(const std::string& name) {
    const Xlib& x = X();
    if (!x.Loaded()) return false;
    Xlib::Display* display = x.open(name.c_str());
    if (!display) return false;
    constexpr int kGrabModeAsync = 1;
    constexpr int kAlreadyGrabbed = 1;
    constexpr int kGrabSuccess = 0;
    const int status = x.grabKeyboard(display, x.root(display), 0, kGrabModeAsync, kGrabModeAsync, 0);
    if (status == kGrabSuccess) x.ungrabKeyboard(display, 0);
    x.sync(display, 0);
    x.close(display);
    return status == kAlreadyGrabbed;
}
