/*
 * Judges from stat data whether users other than the running one could change a file or folder,
 * and words both the refusal and the chmod that would mend it. Group write counts only when the
 * group is not the user's private group, which is checked against the group's member list and
 * against every account's primary group. That account scan uses the process-wide passwd cursor, so
 * a mutex serializes it.
 */
#include "others_rule.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform_files {

// Root counts as a safe owner beside the effective user; the real uid plays no part.
bool SafeOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

namespace {

// The running user's account name, or empty when there is no account for the id.
std::string UserName(uid_t uid) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // A buffer too small for the entry is doubled and the call retried, from 1024 bytes up to
        // 1 MiB; past that, or on any other error, the name is empty.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 && found ? std::string(found->pw_name) : std::string();
    }
}

// The account list is read through one cursor for the whole process.
std::mutex g_accountsLock;

}  // namespace

bool GroupIsTheUsersAlone(gid_t gid) {
    const uid_t uid = geteuid();
    const std::string user = UserName(uid);
    if (user.empty()) return false;
    bool member = false;
    {
        std::vector<char> buffer(4096);
        for (;;) {
            group entry{};
            group* found = nullptr;
            const int rc = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
            if (rc == ERANGE && buffer.size() < (1u << 24)) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            // A group the system does not know is no one's private group.
            if (rc != 0 || !found) return false;
            // Any listed name other than the user's rules the group out; an empty member list
            // leaves the question to the account scan.
            for (char** name = found->gr_mem; name && *name; ++name) {
                if (user != *name) return false;
                member = true;
            }
            break;
        }
    }
    std::lock_guard<std::mutex> lock(g_accountsLock);
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    bool alone = true;
    // setpwent rewinds the shared cursor so the scan starts at the first account, and endpwent
    // closes it while the lock is still held.
    setpwent();
    for (;;) {
        const int rc = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) break;
        if (found->pw_gid != gid) continue;
        // Any other account with this primary group ends the scan; a read error also ends it,
        // keeping what was seen so far.
        if (found->pw_uid != uid) {
            alone = false;
            break;
        }
        member = true;
    }
    endpwent();
    // For example, a group with no listed members whose only primary member is the user gives
    // true, and so does a group that lists only the user and is no account's primary group.
    return alone && member;
}

mode_t WriteBitsOfOthers(const struct stat& st) {
    mode_t bits = st.st_mode & S_IWOTH;
    if ((st.st_mode & S_IWGRP) && !GroupIsTheUsersAlone(st.st_gid)) bits |= S_IWGRP;
    return bits;
}

const char* FolderChangeableByOthers(const struct stat& st) {
    if (!SafeOwner(st.st_uid)) return "belongs to another user";
    // The sticky bit excuses a folder that others can write, because in such a folder only an
    // entry's owner can remove or rename it.
    if (!(st.st_mode & S_ISVTX) && WriteBitsOfOthers(st))
        return "may be changed by other users (a group not the user's alone or others may write it, without the "
               "sticky bit)";
    return nullptr;
}

std::string ChmodMend(mode_t bits, const std::string& path) {
    // S_IWGRP with S_IWOTH gives "chmod go-w '/x'"; bits of 0 fall through to "o".
    const char* who = (bits & S_IWGRP) && (bits & S_IWOTH) ? "go" : (bits & S_IWGRP) ? "g" : "o";
    return std::string("chmod ") + who + "-w '" + path + "'";
}

}  // namespace platform_files
