// A settings hive file as a user, an editor or another program may have left it: the bytes become
// HKEY_CURRENT_USER's hive in a private folder, which is then read whole through the registry calls.
// A hive that reads is written back (a key made and removed again) and must read the same after;
// a hive that is refused must refuse changes and stay byte for byte as it was.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_dir.h"
#include "platform/registry.h"
#include "platform/winerror.h"

namespace {

std::string g_dir;
std::string g_hive;
size_t g_nameRoom = 256;  // no name is longer than the text it came from, widened from UTF-16

std::vector<std::string> Files() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_dir, ec)) names.push_back(entry.path().filename());
    return names;
}

std::string ReadHive() {
    std::ifstream in(g_hive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHive(const std::string& bytes, bool append) {
    std::ofstream out(g_hive, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Everything the calls show of one key and the keys below it, as one text.
void Walk(HKEY key, std::string& out, int depth) {
    std::vector<char> name(g_nameRoom);
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = 0;
        LONG rc = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        Check(rc == ERROR_SUCCESS);
        std::string valueName(name.data(), nameSize);
        data.assign(size + 1, 0xAB);
        DWORD got = size;
        if (size > 0) {
            // One byte short: the size needed and an untouched buffer.
            DWORD shortSize = size - 1;
            DWORD shortName = static_cast<DWORD>(name.size());
            Check(RegEnumValueA(key, i, name.data(), &shortName, nullptr, nullptr, data.data(), &shortSize) ==
                  ERROR_MORE_DATA);
            Check(shortSize == size && data[0] == 0xAB);
        }
        nameSize = static_cast<DWORD>(name.size());
        Check(RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &got) == ERROR_SUCCESS);
        Check(got == size && data[size] == 0xAB);
        out += "value " + std::to_string(depth) + " " + std::to_string(valueName.size()) + ":" + valueName + " " +
               std::to_string(type) + " " + std::string(reinterpret_cast<const char*>(data.data()), size) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        LONG rc = RegEnumKeyA(key, i, name.data(), static_cast<DWORD>(name.size()));
        if (rc == ERROR_NO_MORE_ITEMS) break;
        Check(rc == ERROR_SUCCESS);
        std::string subName = name.data();
        out += "key " + std::to_string(depth) + " " + subName + "\n";
        HKEY sub = nullptr;
        rc = RegOpenKeyExA(key, subName.c_str(), 0, KEY_READ, &sub);
        out += "open " + std::to_string(rc) + "\n";
        if (rc != ERROR_SUCCESS) continue;
        Walk(sub, out, depth + 1);
        RegCloseKey(sub);
    }
}

// The whole hive as the calls show it; false when the hive does not open.
bool Snapshot(std::string& out, LONG& rc) {
    out.clear();
    HKEY root = nullptr;
    rc = RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root);
    if (rc != ERROR_SUCCESS) return false;
    Walk(root, out, 0);
    RegCloseKey(root);
    return true;
}

constexpr const char* kProbe = "lumidex-fuzz-probe";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = MakeFuzzDir("hive");
    g_hive = g_dir + "/HKEY_CURRENT_USER.reg";
    setenv("LUMIDEX_REGISTRY_DIR", g_dir.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EmptyFuzzDir();
    g_nameRoom = 2 * size + 256;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    WriteHive(bytes, false);

    std::string before;
    LONG rc = 0;
    if (!Snapshot(before, rc)) {
        Check(rc == ERROR_BADDB);
        // A refused hive refuses changes and is never replaced by what this process holds.
        HKEY made = nullptr;
        Check(RegCreateKeyA(HKEY_CURRENT_USER, kProbe, &made) != ERROR_SUCCESS && made == nullptr);
        DWORD one = 1;
        Check(RegSetValueExA(HKEY_CURRENT_USER, kProbe, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) !=
              ERROR_SUCCESS);
        Check(ReadHive() == bytes);
        for (const std::string& name : Files()) Check(name == "HKEY_CURRENT_USER.reg" || name == "HKEY_CURRENT_USER.reg.lock");
        return 0;
    }

    // Written back: a key made and removed again leaves the hive as it was read.
    HKEY existing = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kProbe, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        return 0;
    }
    HKEY made = nullptr;
    Check(RegCreateKeyA(HKEY_CURRENT_USER, kProbe, &made) == ERROR_SUCCESS);
    RegCloseKey(made);
    Check(RegDeleteKeyA(HKEY_CURRENT_USER, kProbe) == ERROR_SUCCESS);

    // A comment line makes the text differ from the one held, so the file is read afresh.
    WriteHive("; read again\n", true);
    std::string after;
    Check(Snapshot(after, rc));
    Check(after == before);
    return 0;
}
