/*
 * Keeps one process-wide, mutex-guarded list of channel handle entries, each with a digest for
 * incoming and one for outgoing data. A compressed entry also gets a CZlibStream set up with
 * DeflateInit and InflateInit. Add replaces any entry for the same handle, and Find hands back a
 * copy whose shared pointers reach the same digests and stream. Remove reports both final hex
 * digests before dropping the entry.
 */
#include "vchannel/vchandle.h"

#include <list>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::list<VCHandleEntry> entries;
    // Counts every successful Add, including ones that replaced an entry; peak is the largest list
    // size seen.
    ULONGLONG added = 0;
    ULONGLONG peak = 0;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

bool VCHandleRegistry::Add(const char* handle, int compressed) {
    if (!handle || !*handle) return false;
    VCHandleEntry entry;
    entry.handle = handle;
    entry.digestIn = std::make_shared<md5hash_t>();
    entry.digestOut = std::make_shared<md5hash_t>();
    if (compressed) {
        entry.stream = std::make_shared<CZlibStream>();
        entry.stream->DeflateInit(1000, -1);
        entry.stream->InflateInit(1000);
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // An older entry for the same handle is dropped without reporting its digests, so at most one
    // entry per handle exists.
    r.entries.remove_if([&](const VCHandleEntry& e) { return e.handle == entry.handle; });
    r.entries.push_back(std::move(entry));
    ++r.added;
    if (r.entries.size() > r.peak) r.peak = r.entries.size();
    return true;
}

int VCHandleRegistry::Remove(const char* handle, std::string& digestIn, std::string& digestOut) {
    if (!handle) return 0;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
        if (it->handle != handle) continue;
        // HexDigest finalizes each digest and gives its full 32-digit text.
        it->digestIn->HexDigest(digestIn, 0);
        it->digestOut->HexDigest(digestOut, 0);
        r.entries.erase(it);
        return 1;
    }
    return 0;
}

VCHandleEntry VCHandleRegistry::Find(const char* handle) {
    if (!handle) return VCHandleEntry{};
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& e : r.entries)
        if (e.handle == handle) return e;
    return VCHandleEntry{};
}

ULONGLONG VCHandleRegistry::Count() {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    return TheRegistry().entries.size();
}

ULONGLONG VCHandleRegistry::PeakCount() {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    return TheRegistry().peak;
}

ULONGLONG VCHandleRegistry::TotalOpened() {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    return TheRegistry().added;
}
