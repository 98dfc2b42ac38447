#include "xrdpapi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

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

}  // namespace

const XrdpApi* LoadXrdpApi() {
    static std::mutex lock;
    static XrdpApi api;
    static bool loaded = false;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded) return &api;
    const char* path = LibraryPath();
    if (path[0] != '/') return nullptr;
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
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
        return nullptr;
    }
    // Kept loaded for the life of the process: channels opened through it may outlive any caller.
    loaded = true;
    return &api;
}

}  // namespace xrdpbridge
