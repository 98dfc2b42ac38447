#include "xrdpapi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/program_file.h"

namespace xrdpbridge {

namespace {

const char* LibraryPath() {
    const char* path = std::getenv("LUMIDEX_XRDPAPI_LIBRARY");
    if (path && path[0] == '/') return path;
    return LUMIDEX_XRDPAPI_LIBRARY;
}

template <typename T>
bool Bind(void* module, T& slot, const char* name) {
    slot = reinterpret_cast<T>(::dlsym(module, name));
    return slot != nullptr;
}

// Each distinct library passed over is said once, in the words of the program's own library search.
void SayPassedOver(const std::string& file, const std::string& why) {
    static std::set<std::string>* said = new std::set<std::string>;  // outlives every static destructor
    const std::string line = "library '" + file + "' passed over: " + why;
    if (said->insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

// xrdp's library at `path`, opened under the rule for a library (OpenProgramFile) and loaded by
// its descriptor's name, so that what was checked is what is loaded. The descriptor stays open for
// as long as the library is loaded: for good, once its calls are bound.
void* OpenLibrary(const char* path, int& fd) {
    std::string why;
    fd = OpenProgramFile(path, why);
    if (fd < 0) {
        if (!why.empty()) SayPassedOver(path, why);
        return nullptr;
    }
    void* module = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        ::close(fd);
        fd = -1;
    }
    return module;
}

}  // namespace

const XrdpApi* LoadXrdpApi() {
    static std::mutex lock;
    static XrdpApi api;
    static bool loaded = false;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded) return &api;
    const char* path = LibraryPath();
    if (path[0] != '/') return nullptr;
    int fd = -1;
    void* module = OpenLibrary(path, fd);
    if (!module) return nullptr;
    // WTSVirtualChannelOpen is not bound: it only checks the server handle, which is done here.
    bool all = Bind(module, api.OpenEx, "WTSVirtualChannelOpenEx") &&
               Bind(module, api.Read, "WTSVirtualChannelRead") &&
               Bind(module, api.Write, "WTSVirtualChannelWrite") &&
               Bind(module, api.Close, "WTSVirtualChannelClose") &&
               Bind(module, api.Query, "WTSVirtualChannelQuery") &&
               Bind(module, api.FreeMemory, "WTSFreeMemory");
    if (!all) {
        ::dlclose(module);
        ::close(fd);
        return nullptr;
    }
    // Kept loaded for the life of the process: channels opened through it may outlive any caller.
    loaded = true;
    return &api;
}

}  // namespace xrdpbridge
