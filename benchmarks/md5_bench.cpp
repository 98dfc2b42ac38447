// The MD5 digest against md5sum on the same bytes: the digest of a buffer in memory, and
// md5sum reading the same bytes from a memory-backed file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "logging/md5.h"

// Passed to posix_spawnp, so md5sum gets this program's environment.
extern char** environ;

namespace bench {

namespace {

std::string Hex(const BYTE d[16]) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // The high nibble comes first, then the low one, in lowercase, the form md5sum prints.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Runs md5sum on the file; its digest text, or "" when it could not run.
std::string Md5sum(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("md5sum"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    // A failure to spawn or wait, a signal, or a nonzero exit all give "".
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    // md5sum prints 32 hex digits and then the file name, so only the digits are kept.
    return text.substr(0, 32);
}

}  // namespace

bool RunMd5(const Settings& settings) {
    std::vector<BYTE> data(settings.md5Bytes);
    // The xorshift steps make the buffer's bytes the same on every run.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < data.size(); ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        data[i] = static_cast<BYTE>(x);
    }
    // md5sum reads the bytes from memory too.
    std::string path = settings.memoryDir + "/md5.bin";
    // The temporary ofstream closes at the end of the statement, so the file is complete before
    // md5sum reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    BYTE digest[16];
    CMD5Hash::Digest(data.data(), static_cast<UINT>(data.size()), digest);
    std::string reference = Md5sum(path);
    // The timings run only when md5sum and the digest agree.
    bool ok = reference == Hex(digest);
    if (!ok) {
        std::fprintf(stderr, "MD5: md5sum gives '%s', the digest '%s'\n", reference.c_str(), Hex(digest).c_str());
    } else {
        auto medians = Medians(settings, {{"MD5 digest",
                                           [&] {
                                               double t = Now();
                                               CMD5Hash::Digest(data.data(),
                                                                                static_cast<UINT>(data.size()), digest);
                                               return Now() - t;
                                           }},
                                          {"md5sum", [&] {
                                               double t = Now();
                                               // This time includes starting the process and
                                               // reading the file. On failure -1 makes Medians give
                                               // up.
                                               return Md5sum(path).empty() ? -1.0 : Now() - t;
                                           }}});
        ok = !medians.empty();
        if (ok)
            PrintRatio("MD5 digest, " + std::to_string(settings.md5Bytes >> 20) + " MiB in memory",
                       "md5sum on the same bytes", medians[0], medians[1], 1.0);
    }
    // The file is removed whether or not the digests matched.
    std::filesystem::remove(path);
    return ok;
}

}  // namespace bench
