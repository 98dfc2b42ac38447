// FreeRDP 2 static-channel add-in "kvchan": offers the program's channel to the server and relays
// it to the device endpoint at $LUMIDEX_VC_SOCKET (see relay.h). FreeRDP loads it by name from
// its add-in folder as libkvchan-client.so when the command line asks for /vc:kvchan; the
// channel it offers is KVCHAN unless named after the add-in, as in /vc:kvchan,LUMDX.
#include <freerdp/settings.h>
#include <freerdp/svc.h>
#include <winpr/wlog.h>
#include <winpr/wtsapi.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "relay.h"

namespace {

const char kTag[] = "com.lumidex.kvchan.client";
const char kDefaultChannelName[] = "KVCHAN";

struct Plugin {
    CHANNEL_DEF channelDef{};
    CHANNEL_ENTRY_POINTS_FREERDP_EX entryPoints{};
    void* initHandle = nullptr;
    DWORD openHandle = 0;
    bool open = false;
    wLog* log = nullptr;
    std::unique_ptr<kvchan::Relay> relay;
};

// A static channel's name: 1 to 7 letters, digits or underscores, as the server compares them.
bool UsableChannelName(const char* name) {
    size_t length = std::strlen(name);
    if (length == 0 || length > CHANNEL_NAME_LEN) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '_') return false;
    }
    return true;
}

// The name given after the add-in's own on FreeRDP's command line, else the default one.
const char* ChosenChannelName(const CHANNEL_ENTRY_POINTS_FREERDP_EX* given) {
    const auto* args = static_cast<const ADDIN_ARGV*>(given->pExtendedData);
    if (!args || args->argc < 2 || !args->argv || !args->argv[1]) return kDefaultChannelName;
    return args->argv[1];
}

void Log(Plugin* plugin, kvchan::Relay::Level level, const std::string& text) {
    static const DWORD kLevels[] = {WLOG_ERROR, WLOG_WARN, WLOG_INFO, WLOG_DEBUG};
    WLog_Print(plugin->log, kLevels[level], "%s", text.c_str());
}

// Hands a copy to FreeRDP, which sends it from its own thread and gives it back once sent.
bool ToServer(Plugin* plugin, const std::string& bytes) {
    if (!plugin->open || bytes.empty()) return false;
    void* copy = std::malloc(bytes.size());
    if (!copy) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
    UINT rc = plugin->entryPoints.pVirtualChannelWriteEx(plugin->initHandle, plugin->openHandle, copy,
                                                         static_cast<ULONG>(bytes.size()), copy);
    if (rc == CHANNEL_RC_OK) return true;
    std::free(copy);
    WLog_Print(plugin->log, WLOG_ERROR, "channel write failed: %s (%u)", WTSErrorToString(rc), rc);
    return false;
}

VOID VCAPITYPE OpenEvent(LPVOID userParam, DWORD, UINT event, LPVOID data, UINT32 dataLength, UINT32,
                         UINT32) {
    auto* plugin = static_cast<Plugin*>(userParam);
    switch (event) {
    case CHANNEL_EVENT_DATA_RECEIVED:
        // The data is a byte stream here: the relay finds the messages in it, whatever the cut.
        if (plugin && plugin->relay && data && dataLength) plugin->relay->FromServer(data, dataLength);
        break;
    case CHANNEL_EVENT_WRITE_COMPLETE:
    case CHANNEL_EVENT_WRITE_CANCELLED:
        std::free(data);
        break;
    default:
        break;
    }
}

void Connected(Plugin* plugin) {
    UINT rc = plugin->entryPoints.pVirtualChannelOpenEx(plugin->initHandle, &plugin->openHandle,
                                                        plugin->channelDef.name, OpenEvent);
    if (rc != CHANNEL_RC_OK) {
        WLog_Print(plugin->log, WLOG_ERROR, "channel %s not opened: %s (%u)", plugin->channelDef.name, WTSErrorToString(rc), rc);
        return;
    }
    plugin->open = true;
    const char* path = std::getenv("LUMIDEX_VC_SOCKET");
    kvchan::Relay::Hooks hooks;
    hooks.toServer = [plugin](const std::string& bytes) { return ToServer(plugin, bytes); };
    hooks.log = [plugin](kvchan::Relay::Level level, const std::string& text) { Log(plugin, level, text); };
    plugin->relay = std::make_unique<kvchan::Relay>(plugin->channelDef.name, path ? path : "", hooks);
    plugin->relay->Connect();
}

void Disconnected(Plugin* plugin) {
    // The relay's reader must be gone before the channel it writes to closes.
    if (plugin->relay) plugin->relay->Stop();
    plugin->relay.reset();
    if (plugin->open) plugin->entryPoints.pVirtualChannelCloseEx(plugin->initHandle, plugin->openHandle);
    plugin->open = false;
}

VOID VCAPITYPE InitEvent(LPVOID userParam, LPVOID, UINT event, LPVOID, UINT) {
    auto* plugin = static_cast<Plugin*>(userParam);
    if (!plugin) return;
    switch (event) {
    case CHANNEL_EVENT_CONNECTED:
        Connected(plugin);
        break;
    case CHANNEL_EVENT_DISCONNECTED:
        Disconnected(plugin);
        break;
    case CHANNEL_EVENT_TERMINATED:
        Disconnected(plugin);
        delete plugin;
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL VCAPITYPE
VirtualChannelEntryEx(PCHANNEL_ENTRY_POINTS_EX entryPoints, PVOID initHandle) {
    auto* given = reinterpret_cast<CHANNEL_ENTRY_POINTS_FREERDP_EX*>(entryPoints);
    if (!given || given->cbSize < sizeof(CHANNEL_ENTRY_POINTS_FREERDP_EX) ||
        given->MagicNumber != FREERDP_CHANNEL_MAGIC_NUMBER)
        return FALSE;
    const char* name = ChosenChannelName(given);
    if (!UsableChannelName(name)) {
        WLog_Print(WLog_Get(kTag), WLOG_ERROR, "channel name '%s' refused: 1 to %d letters, digits or underscores",
                   name, CHANNEL_NAME_LEN);
        return FALSE;
    }
    auto* plugin = new (std::nothrow) Plugin();
    if (!plugin) return FALSE;
    plugin->log = WLog_Get(kTag);
    plugin->channelDef.options = CHANNEL_OPTION_INITIALIZED | CHANNEL_OPTION_ENCRYPT_RDP | CHANNEL_OPTION_COMPRESS_RDP;
    std::strncpy(plugin->channelDef.name, name, sizeof(plugin->channelDef.name) - 1);
    std::memcpy(&plugin->entryPoints, given, sizeof(CHANNEL_ENTRY_POINTS_FREERDP_EX));
    plugin->initHandle = initHandle;
    UINT rc = plugin->entryPoints.pVirtualChannelInitEx(plugin, given->context, initHandle, &plugin->channelDef, 1,
                                                        VIRTUAL_CHANNEL_VERSION_WIN2000, InitEvent);
    if (rc != CHANNEL_RC_OK) {
        WLog_Print(plugin->log, WLOG_ERROR, "channel %s not registered: %s (%u)", name, WTSErrorToString(rc), rc);
        delete plugin;
        return FALSE;
    }
    return TRUE;
}
