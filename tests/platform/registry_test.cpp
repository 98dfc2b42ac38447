#include "platform/registry.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "registry_hive.h"
#include "platform/opened_folder.h"
#include "platform/winerror.h"
#include "platform/xdg.h"
#include "support/other_user.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

LONG SetString(HKEY k, const char* name, const std::string& text) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

LONG SetDword(HKEY k, const char* name, DWORD v) {
    return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

std::string Read(HKEY k, const char* name, DWORD* type = nullptr) {
    char buf[512];
    DWORD size = sizeof buf;
    if (RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(buf), &size) != 0) return "<missing>";
    return std::string(buf, size);
}

}  // namespace

TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirCase) {
    RegistryDir dir;
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Havrel\\\\Lumidex\\", &k.h), 0);
    ASSERT_EQ(SetString(k.h, "LogDir", "C:\\Logs"), 0);
    ASSERT_EQ(SetString(k.h, "LOGDIR", "D:\\x"), 0);  // same value, first spelling kept
    ASSERT_EQ(SetString(k.h, nullptr, "default"), 0);

    Key again;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\havrel\\lumidex", 0, KEY_READ, &again.h), 0);
    DWORD type = 0;
    EXPECT_EQ(Read(again.h, "logdir", &type), std::string("D:\\x", 5));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(Read(again.h, ""), std::string("default", 8));

    char name[64];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumValueA(again.h, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "LogDir");
    EXPECT_EQ(nameSize, 6u);
    ASSERT_EQ(RegEnumKeyA(HKEY_CURRENT_USER, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "Software");
    EXPECT_NE(dir.Hive("HKEY_CURRENT_USER").find("[HKEY_CURRENT_USER\\Software\\Havrel\\Lumidex]"), std::string::npos);
}

TEST(Registry, SizeProtocolAndMissingEntries) {
    RegistryDir dir;
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "A", &k.h), 0);
    ASSERT_EQ(SetString(k.h, "v", "hello"), 0);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(k.h, "v", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 6u);
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(k.h, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(small, 4), "xxxx");
    EXPECT_EQ(RegQueryValueExA(k.h, "v", nullptr, nullptr, nullptr, nullptr), 0);  // exists
    EXPECT_EQ(RegQueryValueExA(k.h, "nope", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(k.h, "nope"), ERROR_FILE_NOT_FOUND);
    Key missing;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_READ, &missing.h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.h, nullptr);
}

TEST(Registry, EnumerationOrderAndLimits) {
    RegistryDir dir;
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "E", &k.h), 0);
    for (const char* sub : {"zeta", "Alpha", "beta"}) {
        Key s;
        ASSERT_EQ(RegCreateKeyA(k.h, sub, &s.h), 0);
    }
    for (const char* v : {"second", "first", "a-rather-long-name"}) ASSERT_EQ(SetDword(k.h, v, 1), 0);

    std::vector<std::string> keys;
    char name[8];
    DWORD i = 0;
    LONG rc;
    while ((rc = RegEnumKeyA(k.h, i++, name, sizeof name)) == 0) keys.push_back(name);
    EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(RegEnumKeyA(k.h, 0, name, 5), ERROR_MORE_DATA);  // "Alpha" needs 6

    DWORD nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(k.h, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "second");
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(k.h, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(k.h, 3, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, DeletingKeys) {
    RegistryDir dir;
    Key parent, child, grandChild;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "P\\C\\G", &grandChild.h), 0);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "P", 0, KEY_ALL_ACCESS, &parent.h), 0);
    ASSERT_EQ(RegOpenKeyExA(parent.h, "C", 0, KEY_READ, &child.h), 0);

    EXPECT_EQ(RegDeleteKeyA(parent.h, "C"), ERROR_ACCESS_DENIED);  // has a sub-key
    EXPECT_EQ(RegDeleteKeyA(child.h, "G"), 0);  // a read handle may delete: the right is on the key
    EXPECT_EQ(SetDword(grandChild.h, "x", 1), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(grandChild.h, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(parent.h, "C"), 0);
    EXPECT_EQ(RegDeleteKeyA(parent.h, "C"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root stays
    // Recreating the key does not revive the handles of the deleted one.
    Key again;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "P\\C\\G", &again.h), 0);
    EXPECT_EQ(SetDword(grandChild.h, "x", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(grandChild.h), 0);
    grandChild.h = nullptr;
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x42))), ERROR_INVALID_HANDLE);
}

TEST(Registry, AccessIsCheckedPerHandleAndPerHive) {
    RegistryDir dir;
    Key w;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\M", &w.h), 0);
    ASSERT_EQ(SetDword(w.h, "v", 7), 0);

    Key r;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\M", 0, KEY_READ, &r.h), 0);
    EXPECT_EQ(SetDword(r.h, "v", 8), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(r.h, "v"), ERROR_ACCESS_DENIED);
    Key sub;
    EXPECT_EQ(RegCreateKeyA(r.h, "New", &sub.h), ERROR_ACCESS_DENIED);
    Key q;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\M", 0, KEY_SET_VALUE, &q.h), 0);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(q.h, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);

    RegSetHiveReadOnly(HKEY_LOCAL_MACHINE, true);
    std::string before = dir.Hive("HKEY_LOCAL_MACHINE");
    Key all, created, ro;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\M", 0, KEY_ALL_ACCESS, &all.h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nope", 0, KEY_ALL_ACCESS, &all.h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\M", &created.h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(w.h, "v", 9), ERROR_ACCESS_DENIED);  // a handle opened before still cannot write
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\M"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\M", 0, KEY_READ, &ro.h), 0);
    EXPECT_EQ(Read(ro.h, "v"), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(dir.Hive("HKEY_LOCAL_MACHINE"), before);
}

TEST(Registry, RemoteMachinesAreNotReachable) {
    RegistryDir dir;
    Key remote;
    EXPECT_EQ(RegConnectRegistryA("\\\\some-other-host-xyz", HKEY_LOCAL_MACHINE, &remote.h), ERROR_BAD_NETPATH);
    EXPECT_EQ(remote.h, nullptr);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    Key local;
    ASSERT_EQ(RegConnectRegistryA((std::string("\\\\") + host).c_str(), HKEY_LOCAL_MACHINE, &local.h), 0);
    Key sub;
    EXPECT_EQ(RegCreateKeyA(local.h, "ViaRemote", &sub.h), 0);
}

TEST(Registry, HandWrittenHiveReadsBackValueForValue) {
    RegistryDir dir;
    dir.WriteHive("HKEY_LOCAL_MACHINE",
                  "REGEDIT4\r\n"
                  "\r\n"
                  "; written by hand\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Havrel\\\\Lumidex\\LumidexUSR]\r\n"
                  "\"LogDir\"=\"C:\\\\Logs \\\"quoted\\\"\"\r\n"
                  "@=\"the default\"\r\n"
                  "\"LogMaxFileSize\"=dword:00002800\r\n"
                  "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
                  "\"Blob\"=hex:de,ad,\\\r\n"
                  "  be,ef\r\n"
                  "\"Path\"=hex(2):25,54,45,4d,50,25,00\r\n"
                  "\"List\"=hex(7):61,00,62,63,00,00\r\n"
                  "\"Empty\"=hex:\r\n");
    Key k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Havrel\\Lumidex\\LumidexUSR", 0, KEY_READ, &k.h), 0);
    struct {
        const char* name;
        DWORD type;
        std::string data;
    } expected[] = {
        {"LogDir", REG_SZ, std::string("C:\\Logs \"quoted\"\0", 17)},
        {"", REG_SZ, std::string("the default\0", 12)},
        {"LogMaxFileSize", REG_DWORD, std::string("\x00\x28\x00\x00", 4)},
        {"Big", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"Blob", REG_BINARY, "\xde\xad\xbe\xef"},
        {"Path", REG_EXPAND_SZ, std::string("%TEMP%\0", 7)},
        {"List", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"Empty", REG_BINARY, ""},
    };
    for (auto& e : expected) {
        DWORD type = 99;
        EXPECT_EQ(Read(k.h, e.name, &type), e.data) << e.name;
        EXPECT_EQ(type, e.type) << e.name;
    }

    // What the program writes reads back the same, through the file and through a fresh parse.
    Key w;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Copy", &w.h), 0);
    char name[64];
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof name, type = 0;
        BYTE data[64];
        DWORD size = sizeof data;
        if (RegEnumValueA(k.h, i, name, &nameSize, nullptr, &type, data, &size) != 0) break;
        ASSERT_EQ(RegSetValueExA(w.h, name, 0, type, data, size), 0);
    }
    const std::string odd("line\r\nbreak\0", 12);  // not writable as a quoted text: goes out as hex(1)
    ASSERT_EQ(RegSetValueExA(w.h, "Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd.data()), 12), 0);
    const std::string wide(300, '\x5a');
    ASSERT_EQ(RegSetValueExA(w.h, "Wide", 0, REG_BINARY, reinterpret_cast<const BYTE*>(wide.data()), 300), 0);
    std::string text = dir.Hive("HKEY_CURRENT_USER");
    EXPECT_NE(text.find("\"LogMaxFileSize\"=dword:00002800\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"LogDir\"=\"C:\\\\Logs \\\"quoted\\\"\"\n"), std::string::npos) << text;
    RegHiveKey parsed;
    RegHiveParseError error;
    ASSERT_TRUE(ParseRegHive(text, "HKEY_CURRENT_USER", parsed, &error)) << error.line << ": " << error.message;
    RegHiveKey* copy = parsed.FindSubKey("copy");
    ASSERT_NE(copy, nullptr);
    for (auto& e : expected) {
        RegHiveValue* v = copy->FindValue(e.name);
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->data, e.data) << e.name;
        EXPECT_EQ(v->type, e.type) << e.name;
    }
    EXPECT_EQ(copy->FindValue("Odd")->data, odd);
    EXPECT_EQ(copy->FindValue("Wide")->data, wide);
    EXPECT_EQ(copy->values.size(), std::size(expected) + 2);
}

TEST(Registry, Version5ExportInUtf16IsRead) {
    RegistryDir dir;
    std::string ascii =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\S]\r\n\"N\"=\"caf\xc3\xa9\"\r\n"
        "\"E\"=hex(2):25,00,41,00,25,00,00,00\r\n";
    std::string utf16 = "\xff\xfe";
    // Widen the UTF-8 text: plain ASCII, and the one é (U+00E9) as a single unit.
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (ascii.compare(i, 2, "\xc3\xa9") == 0) {
            utf16 += std::string("\xe9\x00", 2);
            ++i;
        } else {
            utf16 += ascii[i];
            utf16 += '\0';
        }
    }
    dir.WriteHive("HKEY_CURRENT_USER", utf16);
    Key k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "S", 0, KEY_READ, &k.h), 0);
    EXPECT_EQ(Read(k.h, "N"), std::string("caf\xc3\xa9\0", 6));
    EXPECT_EQ(Read(k.h, "E"), std::string("%A%\0", 4));
}

TEST(Registry, BrokenHiveIsReportedWithItsLineAndNeverReplaced) {
    RegistryDir dir;
    const char* broken[][2] = {
        {"REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:xyz\n", ":4: "},
        {"REGEDIT4\n\"v\"=\"before any key\"\n", ":2: "},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", ":2: "},
        {"not a hive\n", ":1: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,\\\n", ":3: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"C:\\Logs\"\n", ":3: "},
        // Digits lost or added by a hand edit: never taken for another number.
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:0000002\n", ":3: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:0000002a0\n", ":3: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,0\n", ":3: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:1,02\n", ":3: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex(b):01,002\n", ":3: "},
        // No line end at the end: cut short, even where the last line looks whole.
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:0000002a", ":3: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\r\n\r", ":3: "},
        {"\xEF\xBB\xBF", ":1: "},
    };
    for (auto& b : broken) {
        dir.WriteHive("HKEY_CURRENT_USER", b[0]);
        Key k;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &k.h), ERROR_BADDB) << b[0];
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "B", &k.h), ERROR_BADDB) << b[0];
        EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), b[0]);
        std::string problem = RegHiveProblem();
        EXPECT_NE(problem.find(std::string("HKEY_CURRENT_USER.reg") + b[1]), std::string::npos) << problem;
    }
}

// A name cut at a NUL byte would be another name, or none at all: a walk over the tree that opens
// each sub-key by the name it was given would open the key itself again, without end.
TEST(Registry, NamesHoldingANulByteAreRefused) {
    RegistryDir dir;
    using namespace std::string_literals;
    const std::pair<std::string, const char*> broken[] = {
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A\\\0B]\n\"v\"=\"x\"\n"s, ":2: "},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\0w\"=\"x\"\n"s, ":3: "},
    };
    for (const auto& [text, line] : broken) {
        dir.WriteHive("HKEY_CURRENT_USER", text);
        Key k;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &k.h), ERROR_BADDB);
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "B", &k.h), ERROR_BADDB);
        EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), text);
        EXPECT_NE(RegHiveProblem().find(std::string("HKEY_CURRENT_USER.reg") + line), std::string::npos)
            << RegHiveProblem();
    }
}

namespace {

// Everything under a key of the current user's hive, as "path|name|type|bytes" lines.
LONG DumpKey(const std::string& path, std::string& out) {
    Key k;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k.h);
    if (rc != 0) return rc;
    for (DWORD i = 0;; ++i) {
        char name[64];
        BYTE data[256];
        DWORD nameSize = sizeof name, type = 0, size = sizeof data;
        rc = RegEnumValueA(k.h, i, name, &nameSize, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != 0) return rc;
        out += path + "|" + name + "|" + std::to_string(type) + "|" +
               std::string(reinterpret_cast<char*>(data), size) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        char name[64];
        rc = RegEnumKeyA(k.h, i, name, sizeof name);
        if (rc == ERROR_NO_MORE_ITEMS) return 0;
        if (rc != 0) return rc;
        std::string sub = path.empty() ? std::string(name) : path + "\\" + name;
        out += sub + "\n";
        if ((rc = DumpKey(sub, out)) != 0) return rc;
    }
}

}  // namespace

// A hive cut short anywhere (an interrupted copy, a disk that filled) is either read as one of the
// states it went through or refused, and a refused hive is left as it is.
TEST(Registry, AHiveCutAtAnyByteIsReadWholeOrRefused) {
    RegistryDir dir;
    const std::string wide(40, '\x5c');  // a hex list long enough to go on over a second line
    const struct {
        const char* key;
        const char* name;  // nullptr: only the key is made
        DWORD type;
        std::string data;
    } steps[] = {
        {"A", nullptr, 0, ""},
        {"A", "n", REG_DWORD, std::string("\x2a\0\0\0", 4)},
        {"A", "bin", REG_BINARY, std::string("\x01\x00", 2)},
        {"A", "s", REG_SZ, std::string("text\0", 5)},
        {"A", "wide", REG_BINARY, wide},
        {"A\\B", "", REG_DWORD, std::string("\x10\x32\x54\x76", 4)},
        {"C", "q", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
    };
    // Every state the hive was written in: empty, then after each key made and each value set.
    std::vector<std::string> states(1);
    auto keepState = [&] {
        std::string state;
        ASSERT_EQ(DumpKey("", state), 0);
        states.push_back(state);
    };
    for (auto& step : steps) {
        Key k;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, step.key, &k.h), 0);
        keepState();
        if (!step.name) continue;
        ASSERT_EQ(RegSetValueExA(k.h, step.name, 0, step.type, reinterpret_cast<const BYTE*>(step.data.data()),
                                 static_cast<DWORD>(step.data.size())),
                  0);
        keepState();
    }
    const std::string full = dir.Hive("HKEY_CURRENT_USER");
    size_t refused = 0;
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        const std::string text = full.substr(0, cut);
        dir.WriteHive("HKEY_CURRENT_USER", text);
        std::string seen;
        LONG rc = DumpKey("", seen);
        if (rc == 0) {
            EXPECT_NE(std::find(states.begin(), states.end(), seen), states.end()) << "cut at " << cut << ":\n" << text;
            continue;
        }
        ++refused;
        EXPECT_EQ(rc, ERROR_BADDB) << "cut at " << cut;
        EXPECT_NE(RegHiveProblem().find("HKEY_CURRENT_USER.reg:"), std::string::npos) << RegHiveProblem();
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "later", 1), ERROR_BADDB) << "cut at " << cut;
        EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), text) << "cut at " << cut;
    }
    // Only cuts at a line end can read; the whole file reads as the last state.
    EXPECT_GE(refused, full.size() - static_cast<size_t>(std::count(full.begin(), full.end(), '\n')));
    std::string last;
    ASSERT_EQ(DumpKey("", last), 0);
    EXPECT_EQ(last, states.back());
}

TEST(Registry, AnEmptyHiveFileReadsAsEmptyAndSaysSo) {
    RegistryDir dir;
    dir.WriteHive("HKEY_CURRENT_USER", "");
    testing::internal::CaptureStderr();
    char name[16];
    LONG rc = RegEnumKeyA(HKEY_CURRENT_USER, 0, name, sizeof name);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
    EXPECT_NE(log.find("HKEY_CURRENT_USER.reg is empty (0 bytes)"), std::string::npos) << log;
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "v", 1), 0);
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER").rfind("REGEDIT4\n", 0), 0u);
}

// A hand-made hive nested thousands of levels deep once read fine and then overflowed the stack
// when the next change wrote it back; keys stop at 512 levels, as on Windows.
TEST(Registry, KeysNestAtMost512LevelsDeep) {
    RegistryDir dir;
    auto nested = [](int depth) {
        std::string path = "HKEY_CURRENT_USER";
        for (int i = 0; i < depth; ++i) path += "\\a";
        return path;
    };
    const std::string tooDeep = "REGEDIT4\n\n[" + nested(20000) + "]\n\"v\"=\"x\"\n";
    dir.WriteHive("HKEY_CURRENT_USER", tooDeep);
    Key k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a", 0, KEY_READ, &k.h), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "b", &k.h), ERROR_BADDB);
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), tooDeep);
    EXPECT_NE(RegHiveProblem().find("HKEY_CURRENT_USER.reg:3: "), std::string::npos) << RegHiveProblem();

    dir.WriteHive("HKEY_CURRENT_USER", "REGEDIT4\n\n[" + nested(512) + "]\n\"v\"=\"x\"\n");
    Key deepest;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nested(512).substr(18).c_str(), 0, KEY_ALL_ACCESS, &deepest.h), 0);
    EXPECT_EQ(Read(deepest.h, "v"), std::string("x", 2));
    Key below;
    EXPECT_EQ(RegCreateKeyA(deepest.h, "b", &below.h), static_cast<LONG>(ERROR_INVALID_PARAMETER));
    Key beside;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "b", &beside.h), 0);  // the hive is written back whole
    EXPECT_NE(dir.Hive("HKEY_CURRENT_USER").find("[" + nested(512) + "]"), std::string::npos);
}

TEST(Registry, ChangesOnDiskAreSeenAtOnce) {
    RegistryDir dir;
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "S", &k.h), 0);
    ASSERT_EQ(SetDword(k.h, "v", 1), 0);
    dir.WriteHive("HKEY_CURRENT_USER", "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"v\"=dword:00000002\n");
    EXPECT_EQ(Read(k.h, "v"), std::string("\x02\0\0\0", 4));
    dir.WriteHive("HKEY_CURRENT_USER", "REGEDIT4\n");
    EXPECT_EQ(Read(k.h, "v"), "<missing>");
    EXPECT_EQ(SetDword(k.h, "v", 3), ERROR_KEY_DELETED);
}

TEST(Registry, NamesThatWouldBreakTheFileAreRefused) {
    RegistryDir dir;
    Key k;
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "a\nb", &k.h), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "ok", &k.h), 0);
    EXPECT_EQ(SetDword(k.h, "x\r\n[HKEY_CURRENT_USER\\evil]", 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER").find("evil"), std::string::npos);
}

TEST(Registry, UpdateInPlaceSeesTheValueAndStoresOnlyWhatItAsksFor) {
    RegistryDir dir;
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "U", &k.h), 0);
    auto append = [](const char* tail) {
        return [tail](bool exists, DWORD& type, std::string& data, bool& write) -> LONG {
            if (exists && type != REG_BINARY) return static_cast<LONG>(ERROR_INVALID_DATA);
            data += tail;
            type = REG_BINARY;
            write = true;
            return ERROR_SUCCESS;
        };
    };
    ASSERT_EQ(RegUpdateValue(k.h, "v", append("ab")), 0);
    ASSERT_EQ(RegUpdateValue(k.h, "V", append("cd")), 0);
    DWORD type = 0;
    EXPECT_EQ(Read(k.h, "v", &type), "abcd");
    EXPECT_EQ(type, REG_BINARY);

    // An update that fails or asks for nothing leaves the hive file alone.
    ASSERT_EQ(SetString(k.h, "s", "text"), 0);
    struct stat before, after;
    ASSERT_EQ(stat(RegHivePath(HKEY_CURRENT_USER).c_str(), &before), 0);
    EXPECT_EQ(RegUpdateValue(k.h, "s", append("x")), ERROR_INVALID_DATA);
    EXPECT_EQ(RegUpdateValue(k.h, "v", [](bool, DWORD&, std::string& data, bool&) -> LONG {
                  data = "changed but not stored";
                  return ERROR_SUCCESS;
              }),
              0);
    ASSERT_EQ(stat(RegHivePath(HKEY_CURRENT_USER).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Read(k.h, "v"), "abcd");

    Key reader;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "U", 0, KEY_READ, &reader.h), 0);
    EXPECT_EQ(RegUpdateValue(reader.h, "v", append("ef")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegUpdateValue(k.h, "a\nb", append("ef")), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegUpdateValue(k.h, "v", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Read(k.h, "v"), "abcd");
}

// A writer that dies after its temporary file is complete but before the rename leaves the hive as
// it was; the next writer finishes normally.
TEST(RegistryDurability, WriterKilledBeforeTheRenameLeavesTheHiveIntact) {
    RegistryDir dir;
    Key k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "S", &k.h), 0);
    ASSERT_EQ(SetDword(k.h, "v", 1), 0);
    std::string before = dir.Hive("HKEY_CURRENT_USER");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegSetReplaceHook([](const char*, const char*) { _exit(42); });
        SetDword(k.h, "v", 2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), before);
    EXPECT_EQ(Read(k.h, "v"), std::string("\x01\0\0\0", 4));
    ASSERT_EQ(SetDword(k.h, "w", 3), 0);
    EXPECT_EQ(Read(k.h, "w"), std::string("\x03\0\0\0", 4));
}

TEST(RegistryDurability, ConcurrentWritersLoseNothing) {
    RegistryDir dir;
    constexpr int kPerWriter = 40;
    auto writeMany = [](const char* prefix) {
        for (int i = 0; i < kPerWriter; ++i) {
            HKEY k = nullptr;
            if (RegCreateKeyA(HKEY_CURRENT_USER, "Shared", &k) != 0) return false;
            LONG rc = SetDword(k, (std::string(prefix) + std::to_string(i)).c_str(), static_cast<DWORD>(i));
            RegCloseKey(k);
            if (rc != 0) return false;
        }
        return true;
    };
    std::vector<pid_t> children;
    for (const char* prefix : {"procA", "procB"}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(writeMany(prefix) ? 0 : 1);
        children.push_back(child);
    }
    bool threadsOk[2] = {};
    std::thread t1([&] { threadsOk[0] = writeMany("threadA"); });
    std::thread t2([&] { threadsOk[1] = writeMany("threadB"); });
    t1.join();
    t2.join();
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(threadsOk[0] && threadsOk[1]);
    Key k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &k.h), 0);
    for (const char* prefix : {"procA", "procB", "threadA", "threadB"})
        for (int i = 0; i < kPerWriter; ++i)
            EXPECT_NE(Read(k.h, (std::string(prefix) + std::to_string(i)).c_str()), "<missing>") << prefix << i;
}

namespace {

// The ordinary user that runs the writers of a test started by root (no name needed).
constexpr uid_t kUserId = 4242;
constexpr gid_t kGroupId = 4242;

// Runs `body` in a child process, as kUserId when `asUser` and the test runs as root, and gives
// the child's exit code (-1 when it did not exit) and what it wrote to standard error.
int RunChild(const std::function<int()>& body, std::string* err = nullptr, bool asUser = true) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(out[0]);
        dup2(out[1], 2);
        if (asUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kGroupId) != 0 || setuid(kUserId) != 0))
            _exit(100);
        _exit(body());
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    if (err) *err = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LONG SetRootDword(const char* name, DWORD v) { return SetDword(HKEY_CURRENT_USER, name, v); }

// The files in the folder besides the hive and its lock.
std::vector<std::string> Others(const std::string& folder) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != "HKEY_CURRENT_USER.reg" && name != "HKEY_CURRENT_USER.reg.lock") others.push_back(entry.path());
    }
    return others;
}

}  // namespace

// A temporary file of another user's in the user's hive folder (one a root run left there) is not
// the writer's to remove, and does not stand in the way of the user's writes.
TEST(RegistryDurability, AStaleTemporaryFileOfAnotherUserDoesNotBlockAWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file owned by another user (nobody) in the folder";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the stale file";
    RegistryDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), kUserId, kGroupId), 0);
    ASSERT_EQ(RunChild([] { return SetRootDword("first", 1) == 0 ? 0 : 1; }), 0);

    ASSERT_EQ(RunChild([] {
                  RegSetReplaceHook([](const char*, const char*) { _exit(42); });
                  SetRootDword("dies", 2);
                  return 0;
              }),
              42);
    std::vector<std::string> stale = Others(dir.path());
    ASSERT_FALSE(stale.empty());
    for (const std::string& f : stale) {
        ASSERT_EQ(chown(f.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    }
    std::string err;
    EXPECT_EQ(RunChild([] { return SetRootDword("second", 2) == 0 ? 0 : 1; }, &err), 0) << err;
    EXPECT_EQ(Others(dir.path()), stale);  // another user's file is not the writer's to remove

    // Root does not take settings from a folder of another user's, nor write there: the hive stays
    // the user's as it was.
    const std::string before = dir.Hive("HKEY_CURRENT_USER");
    EXPECT_EQ(RunChild([] { return SetRootDword("third", 3) == ERROR_ACCESS_DENIED ? 0 : 1; }, &err, false), 0) << err;
    EXPECT_NE(err.find("the folder '" + dir.path() + "' belongs to another user"), std::string::npos) << err;
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), before);
    struct stat st;
    ASSERT_EQ(stat(RegHivePath(HKEY_CURRENT_USER).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUserId);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(RunChild(
                  [] {
                      bool seen = Read(HKEY_CURRENT_USER, "second") != "<missing>" &&
                                  Read(HKEY_CURRENT_USER, "third") == "<missing>";
                      return seen && SetRootDword("fourth", 4) == 0 ? 0 : 1;
                  },
                  &err),
              0)
        << err;
}

TEST(RegistryDurability, AFolderThatRefusesNewFilesIsNamedInTheLog) {
    RegistryDir dir;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.path().c_str(), kUserId, kGroupId), 0);
    }
    ASSERT_EQ(RunChild([] { return SetRootDword("v", 1) == 0 ? 0 : 1; }), 0);
    const std::string before = dir.Hive("HKEY_CURRENT_USER");
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    std::string err;
    EXPECT_EQ(RunChild([] { return SetRootDword("v", 2) == ERROR_ACCESS_DENIED ? 0 : 1; }, &err), 0) << err;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_NE(err.find("the folder " + dir.path() + " refuses new files"), std::string::npos) << err;
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), before);
}

// A write that fails half-way (here: the file size limit) leaves the hive as it was and no
// temporary file behind.
TEST(RegistryDurability, AFailedWriteLeavesNoTemporaryFile) {
    RegistryDir dir;
    ASSERT_EQ(SetRootDword("v", 1), 0);
    const std::string before = dir.Hive("HKEY_CURRENT_USER");
    std::string err;
    EXPECT_EQ(RunChild(
                  [] {
                      std::signal(SIGXFSZ, SIG_IGN);
                      rlimit limit{8, 8};
                      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
                      return SetRootDword("v", 2) != 0 ? 0 : 1;
                  },
                  &err, false),
              0)
        << err;
    EXPECT_NE(err.find("registry hive not written: " + RegHivePath(HKEY_CURRENT_USER)), std::string::npos) << err;
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), before);
    EXPECT_EQ(Others(dir.path()), std::vector<std::string>{});
}

namespace {

// The hive's temporary files in the folder.
std::vector<std::string> Temps(const std::string& folder) {
    std::vector<std::string> temps;
    for (const std::string& f : Others(folder))
        if (f.find("HKEY_CURRENT_USER.reg.tmp-") != std::string::npos) temps.push_back(f);
    return temps;
}

// A writer that dies once its temporary file is complete, before the rename.
int KilledWriter(const char* name) {
    return RunChild(
        [name] {
            RegSetReplaceHook([](const char*, const char*) { _exit(42); });
            SetRootDword(name, 2);
            return 0;
        },
        nullptr, false);
}

// Set in the child of the live-writer test: its writer stops with its temporary file in place
// until the parent lets it go on.
int g_pausedWriterReady = -1;
int g_pausedWriterGo = -1;

// Whether /proc/locks shows a process waiting for the lock on the file with inode `inode`.
bool SomeoneWaitsForLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string id = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

}  // namespace

// A writer killed between making its temporary file and renaming it leaves the file behind; the
// next writer of the same user removes it, so kills one after another never pile files up.
TEST(RegistryDurability, TemporaryFilesOfKilledWritersAreRemovedByTheNextWriter) {
    RegistryDir dir;
    ASSERT_EQ(SetRootDword("v", 1), 0);
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(KilledWriter(name), 42);
        ASSERT_EQ(Temps(dir.path()).size(), 1u) << name;
    }
    std::string err;
    EXPECT_EQ(RunChild([] { return SetRootDword("w", 3) == 0 ? 0 : 1; }, &err, false), 0);
    EXPECT_EQ(Temps(dir.path()), std::vector<std::string>{});
    EXPECT_NE(err.find("left by a writer that died"), std::string::npos) << err;
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "w"), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "a"), "<missing>");
}

// A writer that is still at work holds the hive's lock with its temporary file: the next writer
// waits for it and never takes that file away, and both writes land.
TEST(RegistryDurability, ALiveWritersTemporaryFileIsLeftAlone) {
    RegistryDir dir;
    ASSERT_EQ(SetRootDword("v", 1), 0);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_pausedWriterReady = ready[1];
        g_pausedWriterGo = go[0];
        RegSetReplaceHook([](const char*, const char*) {
            char c = 'r';
            if (write(g_pausedWriterReady, &c, 1) != 1 || read(g_pausedWriterGo, &c, 1) != 1) _exit(3);
        });
        _exit(SetRootDword("child", 7) == 0 ? 0 : 1);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(Temps(dir.path()).size(), 1u);

    LONG parentResult = -1;
    std::thread parent([&] { parentResult = SetRootDword("parent", 8); });
    struct stat lock {};
    ASSERT_EQ(stat((dir.path() + "/HKEY_CURRENT_USER.reg.lock").c_str(), &lock), 0);
    const bool waiting = WaitFor([&] { return SomeoneWaitsForLock(lock.st_ino); });
    c = 'g';
    ASSERT_EQ(write(go[1], &c, 1), 1);
    parent.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(go[1]);
    if (!waiting) GTEST_SKIP() << "/proc/locks never showed the second writer waiting";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the live writer lost its temporary file";
    EXPECT_EQ(parentResult, 0);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "child"), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "parent"), std::string("\x08\0\0\0", 4));
    EXPECT_EQ(Temps(dir.path()), std::vector<std::string>{});
}

namespace {

std::string AccountHomeForTest;
std::string AccountHome() { return AccountHomeForTest; }

// The password database's answer for the running account, for the life of a scope.
class ScopedAccountHome {
public:
    explicit ScopedAccountHome(std::string home) {
        AccountHomeForTest = std::move(home);
        XdgSetAccountHomeLookup(&AccountHome);
    }
    ~ScopedAccountHome() { XdgSetAccountHomeLookup(nullptr); }
    ScopedAccountHome(const ScopedAccountHome&) = delete;
    ScopedAccountHome& operator=(const ScopedAccountHome&) = delete;
};

// Everything below `folder`, as paths relative to it.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// What is at `folder`: nothing when it is absent, else each thing below it (and itself) with its
// kind, size and time of change, so that a write into a folder that was there already shows too.
std::vector<std::string> State(const std::string& folder) {
    std::vector<std::string> state;
    const auto add = [&state](const std::string& path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return;
        state.push_back(path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec));
    };
    add(folder);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        add(it->path().string());
    std::sort(state.begin(), state.end());
    return state;
}

}  // namespace

// A relative HOME or LUMIDEX_REGISTRY_DIR would put the user's settings in whatever folder the
// program was started from: both count as unset, and the hive goes to the account's home.
TEST(RegistryPlace, RelativeFoldersCountAsUnset) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "work").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "account").c_str(), 0700), 0);
    ScopedEnv env;
    env.Set("LUMIDEX_REGISTRY_DIR", "relreg");
    env.Set("HOME", "relhome");
    env.Set("XDG_CONFIG_HOME", "");
    ScopedAccountHome account(dir / "account");
    ScopedWorkingFolder work(dir / "work");

    const std::string hive = dir / "account/.config/lumidex/registry/HKEY_CURRENT_USER.reg";
    EXPECT_EQ(RegHivePath(HKEY_CURRENT_USER), hive);
    EXPECT_EQ(RegHivePath(HKEY_LOCAL_MACHINE), "/etc/lumidex/registry/HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(SetRootDword("Scanner", 1), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(hive));
    EXPECT_EQ(Tree(dir / "work"), std::vector<std::string>{});
}

// Without a home folder (no absolute HOME, no entry in the password database) the user's hive has
// no folder: nothing is read from or written to a shared place another user could have made first.
TEST(RegistryPlace, WithoutAHomeFolderTheUsersHiveHasNoPlace) {
    TempDir dir;
    ScopedEnv env;
    env.Set("LUMIDEX_REGISTRY_DIR", "");
    env.Set("HOME", "");
    env.Set("XDG_CONFIG_HOME", "");
    ScopedAccountHome account("");
    ScopedWorkingFolder work(dir.path());
    // A shared place the hive once went to: nothing appears there, and nothing there changes.
    const std::vector<std::string> sharedBefore = State("/tmp/lumidex/registry");

    EXPECT_EQ(RegHivePath(HKEY_CURRENT_USER), "");
    std::string err;
    EXPECT_EQ(RunChild(
                  [] {
                      Key k;
                      if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k.h) != ERROR_FILE_NOT_FOUND)
                          return 1;
                      return SetRootDword("Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 2;
                  },
                  &err, false),
              0)
        << err;
    EXPECT_NE(err.find("the user has no home folder"), std::string::npos) << err;
    EXPECT_EQ(State("/tmp/lumidex/registry"), sharedBefore);
    EXPECT_EQ(Tree(dir.path()), std::vector<std::string>{});
}

// A hive folder that another user owns, or that others may write in (a sticky shared folder such as
// /tmp among them, where anyone may leave a hive first), could hold a hive of theirs: it is not
// read and not written, and the log says why.
TEST(RegistryPlace, AFolderOthersControlIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the folder";
    const std::string changeable =
        "may be changed by other users (a group not the user's alone or others may write it, without the sticky "
        "bit); chmod ";
    // The group of the folder others may write through: another account's primary group.
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string why;
    } cases[] = {
        {nobody->pw_uid, 0, 0700, "belongs to another user"},
        {0, nobody->pw_gid, 0770, changeable + "g-w"},
        {0, 0, 0707, changeable + "o-w"},
        {0, 0, 01777, "may be written by other users: the program's own files need a folder no one else can write"},
    };
    for (const auto& c : cases) {
        RegistryDir dir;
        dir.WriteHive("HKEY_CURRENT_USER", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]\r\n\"Planted\"=dword:00000001\r\n");
        const std::string planted = dir.Hive("HKEY_CURRENT_USER");
        ASSERT_EQ(chown(dir.path().c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
        std::string err;
        EXPECT_EQ(RunChild(
                      [] {
                          if (Read(HKEY_CURRENT_USER, "Planted") != "<missing>") return 1;
                          return SetRootDword("Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 2;
                      },
                      &err, false),
                  0)
            << c.why << "\n"
            << err;
        EXPECT_NE(err.find("registry hive not read: " + dir.path() + "/HKEY_CURRENT_USER.reg: the folder '" +
                           dir.path() + "' " + c.why),
                  std::string::npos)
            << err;
        EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), planted);
        ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
    }
}

// A hive of another user's steers nothing, whether they left it in a sticky shared folder (where
// anyone may) or it lies in a folder of the user's: its WorkDir and ScanDir are never seen, and a
// save by root neither takes it over nor leaves the hive to them.
TEST(RegistryPlace, AnotherUsersHiveIsNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a hive of another user's (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the hive";
    const struct {
        const char* root;
        HKEY key;
        mode_t folderMode;  // sticky: the folder is refused; the user's own: the hive is
    } cases[] = {
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, 01777},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, 01777},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0700},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, 0700},
    };
    for (const auto& c : cases) {
        RegistryDir dir;
        const std::string root = c.root;
        const std::string hive = dir.path() + "/" + root + ".reg";
        dir.WriteHive(root, "REGEDIT4\r\n\r\n[" + root + "\\Software\\Havrel\\Lumidex\\LumidexUSR]\r\n" +
                                "\"WorkDir\"=\"/tmp/theirs\"\r\n\"ScanDir\"=\"/tmp/theirs\"\r\n");
        const std::string planted = dir.Hive(root);
        ASSERT_EQ(chown(hive.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chmod(hive.c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), c.folderMode), 0);
        const HKEY key = c.key;
        std::string err;
        EXPECT_EQ(RunChild(
                      [key] {
                          Key k;
                          if (RegOpenKeyExA(key, "Software\\Havrel\\Lumidex\\LumidexUSR", 0, KEY_READ, &k.h) !=
                              ERROR_FILE_NOT_FOUND)
                              return 1;
                          return SetDword(key, "Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 2;
                      },
                      &err, false),
                  0)
            << root << " in a folder of mode " << std::oct << c.folderMode << "\n"
            << err;
        const std::string why = c.folderMode == 01777
                                    ? hive + ": the folder '" + dir.path() + "' may be written by other users"
                                    : "'" + hive + "' belongs to another user";
        EXPECT_NE(err.find("registry hive not read: " + why), std::string::npos) << err;
        EXPECT_EQ(dir.Hive(root), planted);
        struct stat st {};
        ASSERT_EQ(lstat(hive.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(Tree(dir.path()), std::vector<std::string>{root + ".reg"});
    }
}

// A save leaves the hive its writer's and no more open than its kind allows, whatever mode the file
// had: the user's hive 0600, the others at most 0644. A hive others may write steers nothing: it is
// neither read nor written, and stays as it is.
TEST(RegistryPlace, ASaveNeverWidensTheHive) {
    const struct {
        const char* root;
        HKEY key;
        mode_t before;
        mode_t after;  // 0: refused
    } cases[] = {
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0666, 0},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, 0644, 0600},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, 0646, 0},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, 0640, 0640},
    };
    for (const auto& c : cases) {
        RegistryDir dir;
        const std::string hive = dir.path() + "/" + c.root + ".reg";
        dir.WriteHive(c.root, "REGEDIT4\r\n");
        ASSERT_EQ(chmod(hive.c_str(), c.before), 0);
        if (!c.after) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(SetDword(c.key, "Scanner", 1), ERROR_ACCESS_DENIED) << c.root;
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("'" + hive + "' may be written by other users; chmod "), std::string::npos)
                << said;
            EXPECT_EQ(dir.Hive(c.root), "REGEDIT4\r\n");
            continue;
        }
        ASSERT_EQ(SetDword(c.key, "Scanner", 1), 0) << c.root;
        struct stat st {};
        ASSERT_EQ(stat(hive.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << c.root;
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.root << " " << std::oct << c.before;
    }
}

// The user's hive folder is made one level at a time, each level looked at before the next is made
// in it: a HOME or XDG_CONFIG_HOME inside a folder of another user's gets nothing made there.
TEST(RegistryPlace, NoHiveFolderIsMadeInsideAnotherUsersFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the folder";
    TempDir dir;
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
    const struct {
        std::string home;
        std::string config;
    } cases[] = {
        {theirs + "/home", ""},
        {dir / "mine", theirs + "/config"},
        {dir / "mine", theirs},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.Set("LUMIDEX_REGISTRY_DIR", "");
        env.Set("HOME", c.home);
        env.Set("XDG_CONFIG_HOME", c.config);
        std::string err;
        EXPECT_EQ(RunChild([] { return SetRootDword("Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 1; }, &err, false), 0)
            << c.home << " " << c.config << "\n"
            << err;
        EXPECT_NE(err.find("the folder '" + theirs + "' belongs to another user"), std::string::npos) << err;
        EXPECT_EQ(Tree(theirs), std::vector<std::string>{}) << c.home << " " << c.config;
    }
    // A folder of another user's put in the place of a level the making has just made, before the
    // level is opened: nothing is made in it either.
    std::filesystem::create_directories(dir / "home");
    ScopedEnv env;
    env.Set("LUMIDEX_REGISTRY_DIR", "");
    env.Set("HOME", dir / "home");
    env.Set("XDG_CONFIG_HOME", "");
    std::string err;
    EXPECT_EQ(RunChild(
                  [] {
                      SetWalkOpenHook([](int folder, const char* name) {
                          if (std::string(name) != ".config") return;
                          const passwd* other = getpwnam("nobody");
                          if (unlinkat(folder, name, AT_REMOVEDIR) != 0 || mkdirat(folder, name, 0777) != 0 ||
                              fchownat(folder, name, other->pw_uid, other->pw_gid, 0) != 0 ||
                              fchmodat(folder, name, 0777, 0) != 0)
                              _exit(3);
                      });
                      return SetRootDword("Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 1;
                  },
                  &err, false),
              0)
        << err;
    EXPECT_NE(err.find("'" + (dir / "home/.config") + "' belongs to another user"), std::string::npos) << err;
    EXPECT_EQ(Tree(dir / "home/.config"), std::vector<std::string>{});
}

// Whatever is in the hive's place that is not a regular file of a settings file's size is refused
// with a message: nothing hangs (a FIFO), nothing reads for ever (a device), nothing is replaced.
// Each case runs in a child with a deadline.
TEST(RegistryPlace, AHiveThatIsNoRegularFileIsRefused) {
    const struct {
        const char* kind;
        std::function<void(const std::string& hive)> make;
        std::string (*why)(const std::string& hive);
    } cases[] = {
        {"FIFO", [](const std::string& hive) { ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0); },
         [](const std::string& hive) { return "'" + hive + "' is not a regular file"; }},
        {"device", [](const std::string& hive) { ASSERT_EQ(symlink("/dev/zero", hive.c_str()), 0); },
         [](const std::string& hive) { return hive + ": '/dev/zero' is not a regular file"; }},
        {"folder", [](const std::string& hive) { ASSERT_EQ(mkdir(hive.c_str(), 0700), 0); },
         [](const std::string& hive) { return "'" + hive + "' is not a regular file"; }},
        {"too large",
         [](const std::string& hive) {
             std::ofstream(hive) << "REGEDIT4\r\n";
             ASSERT_EQ(truncate(hive.c_str(), 64 * 1024 * 1024 + 1), 0);
         },
         [](const std::string& hive) { return "'" + hive + "' is larger than 67108864 bytes"; }},
    };
    for (const auto& c : cases) {
        RegistryDir dir;
        const std::string hive = dir.path() + "/HKEY_CURRENT_USER.reg";
        c.make(hive);
        struct stat before {};
        ASSERT_EQ(lstat(hive.c_str(), &before), 0);
        std::string err;
        EXPECT_EQ(RunChild(
                      [] {
                          alarm(10);
                          if (Read(HKEY_CURRENT_USER, "Scanner") != "<missing>") return 1;
                          HKEY k = nullptr;
                          if (RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_ALL_ACCESS, &k) != ERROR_ACCESS_DENIED)
                              return 2;
                          return SetRootDword("Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 3;
                      },
                      &err, false),
                  0)
            << c.kind << "\n"
            << err;
        EXPECT_NE(err.find("registry hive not read: " + c.why(hive)), std::string::npos)
            << c.kind << "\n"
            << err;
        struct stat after {};
        ASSERT_EQ(lstat(hive.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.kind;
        EXPECT_EQ(Others(dir.path()), std::vector<std::string>{}) << c.kind;
    }
}

// A change that would take the hive past the bound of what is read as a hive is refused: the
// hive stays as it was, readable.
TEST(RegistryPlace, AChangeThatWouldMakeTheHiveTooLargeIsRefused) {
    RegistryDir dir;
    ASSERT_EQ(SetRootDword("Kept", 1), 0);
    const std::string before = dir.Hive("HKEY_CURRENT_USER");
    const std::string big(24 * 1024 * 1024, '\x5a');  // three characters of hex text a byte
    std::string err;
    EXPECT_EQ(RunChild(
                  [&big] {
                      return RegSetValueExA(HKEY_CURRENT_USER, "Big", 0, REG_BINARY,
                                            reinterpret_cast<const BYTE*>(big.data()),
                                            static_cast<DWORD>(big.size())) == ERROR_OUTOFMEMORY
                                 ? 0
                                 : 1;
                  },
                  &err, false),
              0)
        << err;
    EXPECT_NE(err.find("the hive would be larger than 64 MiB"), std::string::npos) << err;
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), before);
}

// A user who keeps the hive as a link to a file among their other settings keeps the link: the
// change goes to the file it names, replaced in its own folder. A link to a file that is not the
// user's own is neither read nor written through.
TEST(RegistryPlace, AHiveThatIsALinkStaysALink) {
    RegistryDir dir;
    TempDir settings;
    const std::string hive = dir.path() + "/HKEY_CURRENT_USER.reg";
    const std::string target = settings / "lumidex.reg";
    std::ofstream(target) << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]\r\n\"Kept\"=dword:00000001\r\n";
    ASSERT_EQ(symlink(target.c_str(), hive.c_str()), 0);

    ASSERT_EQ(SetRootDword("Scanner", 2), 0);
    struct stat st {};
    ASSERT_EQ(lstat(hive.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::string text = settings.Read("lumidex.reg");
    EXPECT_NE(text.find("\"Kept\"=dword:00000001"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Scanner\"=dword:00000002"), std::string::npos) << text;
    EXPECT_EQ(Tree(settings.path()), std::vector<std::string>{"lumidex.reg"});
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "Scanner"), std::string("\x02\0\0\0", 4));

    const passwd* nobody = OtherUser();
    if (!nobody) GTEST_SKIP() << "the case of another user's file left out: " << NoOtherUserReason();
    ASSERT_EQ(chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::string err;
    EXPECT_EQ(RunChild(
                  [] {
                      if (Read(HKEY_CURRENT_USER, "Scanner") != "<missing>") return 1;
                      return SetRootDword("Scanner", 3) == ERROR_ACCESS_DENIED ? 0 : 2;
                  },
                  &err, false),
              0)
        << err;
    EXPECT_NE(err.find("registry hive not read: " + hive + ": '" + target + "' belongs to another user"),
              std::string::npos)
        << err;
    EXPECT_EQ(settings.Read("lumidex.reg"), text);
}

// An administrator may keep a user's hive as root's link to the user's own file: the link is
// followed as any of root's is, for reading and for writing, and the change goes to the user's file.
TEST(RegistryPlace, RootsLinkToTheUsersHiveIsReadAndWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a link of root's before the user's hive";
    RegistryDir dir;
    TempDir settings;
    const std::string hive = dir.path() + "/HKEY_CURRENT_USER.reg";
    const std::string target = settings / "lumidex.reg";
    std::ofstream(target) << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]\r\n\"Kept\"=dword:00000001\r\n";
    ASSERT_EQ(symlink(target.c_str(), hive.c_str()), 0);
    for (const std::string& path : {dir.path(), settings.path(), target}) {
        ASSERT_EQ(chown(path.c_str(), kUserId, kGroupId), 0) << path;
    }
    std::string err;
    EXPECT_EQ(RunChild([] {
                  if (Read(HKEY_CURRENT_USER, "Kept") != std::string("\x01\0\0\0", 4)) return 1;
                  return SetRootDword("Scanner", 5) == ERROR_SUCCESS ? 0 : 2;
              }, &err),
              0)
        << err;
    struct stat st {};
    ASSERT_EQ(lstat(hive.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    const std::string text = settings.Read("lumidex.reg");
    EXPECT_NE(text.find("\"Scanner\"=dword:00000005"), std::string::npos) << text;
}

// The lock file is opened without following a link and must be a regular file of the user's:
// a link to a file elsewhere, or another user's lock, stops the write and nothing elsewhere changes.
TEST(RegistryPlace, AForeignLockFileIsRefused) {
    TempDir elsewhere;
    const std::string outside = elsewhere / "victim";
    const std::string lockFile = "/HKEY_CURRENT_USER.reg.lock";
    {
        RegistryDir dir;
        ASSERT_EQ(symlink(outside.c_str(), (dir.path() + lockFile).c_str()), 0);
        std::string err;
        EXPECT_EQ(RunChild([] { return SetRootDword("Scanner", 1) != 0 ? 0 : 1; }, &err, false), 0) << err;
        EXPECT_NE(err.find("its lock file " + dir.path() + lockFile + " is not a regular file of the user's"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(std::filesystem::exists(outside));
        EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), "");
    }
    const passwd* nobody = OtherUser();
    if (!nobody) GTEST_SKIP() << "the case of another user's file left out: " << NoOtherUserReason();
    RegistryDir dir;
    std::ofstream(dir.path() + lockFile) << "";
    ASSERT_EQ(chown((dir.path() + lockFile).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::string err;
    EXPECT_EQ(RunChild([] { return SetRootDword("Scanner", 1) == ERROR_ACCESS_DENIED ? 0 : 1; }, &err, false), 0)
        << err;
    EXPECT_NE(err.find("its lock file " + dir.path() + lockFile + " is not a regular file of the user's"),
              std::string::npos)
        << err;
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), "");
}
