/*
 * Keeps a process-wide table of open files keyed by device and inode, each entry holding what the
 * open wants and what it shares. AddShare admits an open only when it agrees with every recorded
 * open of that file and hands back its slot, which the owner later passes to RemoveShare.
 * DeletionShared tells whether all opens of a file allow deletion. One mutex guards the table.
 */
#include "file_shares.h"

#include <mutex>

namespace platform_files {

namespace {

struct ShareTable {
    std::mutex lock;
    std::multimap<FileKey, ShareEntry> opens;
};

ShareTable& Shares() {
    static ShareTable* table = new ShareTable;  // outlives every static destructor
    return *table;
}

// Two opens agree when neither wants what the other does not share.
bool Compatible(const ShareEntry& a, const ShareEntry& b) {
    // A reader that shares only reading refuses a writer: the writer wants 2, the reader shares 1,
    // and 2 & ~1 is 2, not 0.
    return (a.want & ~b.share) == 0 && (b.want & ~a.share) == 0;
}

}  // namespace

bool AddShare(const FileKey& key, const ShareEntry& entry, ShareSlot* out) {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> guard(t.lock);
    auto range = t.opens.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (!Compatible(it->second, entry)) return false;
    *out = t.opens.emplace(key, entry);
    return true;
}

void RemoveShare(ShareSlot it) {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> guard(t.lock);
    t.opens.erase(it);
}

bool DeletionShared(const struct stat& st) {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> guard(t.lock);
    auto range = t.opens.equal_range(FileKey(st.st_dev, st.st_ino));
    for (auto it = range.first; it != range.second; ++it)
        if (!(it->second.share & kWantDelete)) return false;
    return true;
}

}  // namespace platform_files
