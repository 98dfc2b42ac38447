#include "scanner/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/registry.h"
#include "logging/log_factory.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"

namespace {

const char kUsrKey[] = "Software\\Havrel\\Lumidex\\LumidexUSR";

void Put(HKEY root, const char* name, const char* text) {
    CRegistry reg(root, kUsrKey);
    ASSERT_TRUE(reg.Open(TRUE));
    ASSERT_TRUE(reg.SetValue(name, text));
}

void Put(HKEY root, const char* name, DWORD value) {
    CRegistry reg(root, kUsrKey);
    ASSERT_TRUE(reg.Open(TRUE));
    ASSERT_TRUE(reg.SetValue(name, value));
}

}  // namespace

TEST(Settings, DefaultsWhenNoKeyExists) {
    RegistryDir dir;
    EXPECT_EQ(CUSRSettings::GetLogDir(), "%APPDATA%\\Havrel\\LumidexUSR\\Logs");
    EXPECT_EQ(CUSRSettings::GetWorkDir(), "%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\");
    EXPECT_EQ(CUSRSettings::GetScanDir(), "%PICTURES%");
    EXPECT_EQ(CUSRSettings::GetCompression(), "JPEG");
    EXPECT_EQ(CUSRSettings::GetScanner(), "");
    EXPECT_EQ(CUSRSettings::GetDriverReq(), 6u);
    EXPECT_EQ(CUSRSettings::GetHeigth(), 11690u);
    EXPECT_EQ(CUSRSettings::GetWidth(), 8500u);
    EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 5u);
    EXPECT_EQ(CUSRSettings::GetViewFolder(), 1u);
    EXPECT_EQ(CUSRSettings::GetLMLogMaxFileSize(), 10240u);
    EXPECT_EQ(CUSRSettings::GetLMLogMaxBackupIndex(), 7u);
    EXPECT_EQ(CClientSettings::GetInstallDir(), "C:\\Program Files\\Havrel\\Lumidex Client\\");
    EXPECT_EQ(CClientSettings::GetWorkDir(), "%APPDATA%\\Havrel\\Lumidex Client\\WorkDir");
    EXPECT_EQ(CDriverTwainSettings::GetLogDir(), "%APPDATA%\\Havrel\\LumidexDriverTwain\\Logs");
    EXPECT_EQ(CUtilSettings::GetLogMaxBackupIndex(), 7u);
    // Reading creates nothing.
    EXPECT_EQ(dir.Hive("HKEY_CURRENT_USER"), "");
    EXPECT_EQ(dir.Hive("HKEY_LOCAL_MACHINE"), "");
}

TEST(Settings, UserOverMachineOverDefault) {
    RegistryDir dir;
    Put(HKEY_LOCAL_MACHINE, "Mode", "Gray");
    Put(HKEY_LOCAL_MACHINE, "DPI", 300);
    Put(HKEY_CURRENT_USER, "Other", "x");  // the user's key exists without the values
    EXPECT_EQ(CUSRSettings::GetMode(), "Gray");
    EXPECT_EQ(CUSRSettings::GetDPI(), 300u);
    EXPECT_EQ(CUSRSettings::GetCUMode(), "Auto");  // one root only
    EXPECT_EQ(CUSRSettings::GetLMMode(), "Gray");

    // A user value wins even when it reads empty, or 0.
    Put(HKEY_CURRENT_USER, "Mode", "");
    Put(HKEY_CURRENT_USER, "DPI", static_cast<DWORD>(0));
    EXPECT_EQ(CUSRSettings::GetMode(), "");
    EXPECT_EQ(CUSRSettings::GetDPI(), 0u);

    // A value the reader cannot take counts as not read: 8 bytes for a DWORD setting.
    {
        CRegistry reg(HKEY_CURRENT_USER, kUsrKey);
        ASSERT_TRUE(reg.Open(FALSE));
        ASSERT_TRUE(reg.SetValue("DPI", static_cast<DWORD64>(600)));
    }
    EXPECT_EQ(CUSRSettings::GetDPI(), 300u);
}

TEST(Settings, LogSizesComeFromTheMachineOnly) {
    RegistryDir dir;
    ASSERT_TRUE(CUSRSettings::SetCULogMaxFileSize(1));
    ASSERT_TRUE(CUSRSettings::SetCULogMaxBackupIndex(1));
    EXPECT_EQ(CUSRSettings::GetLMLogMaxFileSize(), 10240u);
    EXPECT_EQ(CUSRSettings::GetLMLogMaxBackupIndex(), 7u);
    Put(HKEY_LOCAL_MACHINE, "LogMaxFileSize", 2048);
    EXPECT_EQ(CUSRSettings::GetLMLogMaxFileSize(), 2048u);
}

TEST(Settings, SettersCreateDeletersDoNot) {
    RegistryDir dir;
    ASSERT_TRUE(CUSRSettings::SetCUScanner(CString("HP Scanjet")));
    EXPECT_EQ(CUSRSettings::GetScanner(), "HP Scanjet");
    ASSERT_TRUE(CUSRSettings::SetCUQuality(85));
    EXPECT_EQ(CUSRSettings::GetQuality(), 85u);
    DWORD type = 0;
    CRegistry reg(HKEY_CURRENT_USER, kUsrKey, nullptr, KEY_READ);
    ASSERT_TRUE(reg.Open(FALSE));
    DWORD size = 0;
    ASSERT_TRUE(reg.QueryValue("Quality", type, nullptr, size));
    EXPECT_EQ(type, REG_DWORD);
    ASSERT_TRUE(reg.QueryValue("Scanner", type, nullptr, size));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 11u);

    EXPECT_TRUE(CUSRSettings::DeleteCUQuality());
    EXPECT_FALSE(CUSRSettings::DeleteCUQuality());  // already gone
    EXPECT_EQ(CUSRSettings::GetQuality(), 70u);
    EXPECT_FALSE(CUSRSettings::DeleteLMQuality());  // no machine key
    EXPECT_FALSE(CRegistry::KeyExists(HKEY_LOCAL_MACHINE, kUsrKey));

    DWORD quality = 1;
    EXPECT_FALSE(CUSRSettings::QueryLMQuality(quality));
    EXPECT_EQ(quality, 70u);
    CString mode = "x";
    EXPECT_FALSE(CUSRSettings::QueryCUMode(mode));
    EXPECT_EQ(mode, "Auto");
    EXPECT_TRUE(CUSRSettings::QueryCUScanner(mode));
    EXPECT_EQ(mode, "HP Scanjet");

    // The machine's key is written only where the process may write it.
    RegSetHiveReadOnly(HKEY_LOCAL_MACHINE, true);
    EXPECT_FALSE(CUSRSettings::SetLMQuality(10));
    RegSetHiveReadOnly(HKEY_LOCAL_MACHINE, false);
    EXPECT_TRUE(CUSRSettings::SetLMQuality(10));
    EXPECT_EQ(CUSRSettings::GetQuality(), 10u);
}

TEST(Settings, NothingIsCached) {
    RegistryDir dir;
    ASSERT_TRUE(CUSRSettings::SetCUTimeoutVC(7));
    EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 7u);
    dir.WriteHive("HKEY_CURRENT_USER",
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Havrel\\Lumidex\\LumidexUSR]\n\"TimeoutVC\"=dword:00000009\n");
    EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 9u);
}

TEST(Settings, RegistryPathsAndGenericReaders) {
    RegistryDir dir;
    EXPECT_EQ(CUSRSettings::GetWidthRegPath(), "Software\\Havrel\\\\Lumidex\\LumidexUSR\\Width");
    EXPECT_EQ(CClientSettings::GetInstallDirRegPath(), "Software\\Havrel\\\\Lumidex\\LumidexClient\\InstallDir");
    EXPECT_EQ(CUtilSettings::GetLogTraceRegPath(), "Software\\Havrel\\\\Lumidex\\LumidexUtil\\LogTrace");

    Put(HKEY_LOCAL_MACHINE, "Source", "Feeder");
    CString text = "unchanged";
    DWORD value = 42;
    EXPECT_FALSE(QueryRegString(HKEY_CURRENT_USER, kUsrKey, "Source", text));
    EXPECT_FALSE(QueryRegDWORD(HKEY_LOCAL_MACHINE, kUsrKey, "Missing", &value));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(QueryRegString(HKEY_LOCAL_MACHINE, CUSRSettings::KeyPath, "Source", text));
    EXPECT_EQ(text, "Feeder");
}

namespace {

// What the program's log is told of broken settings.
class SettingsLog : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetSettingWarnings();
        m_logger->Modify("net.havrel.Lumidex", LOGLEVEL_ALL, 0);
    }
    void TearDown() override { ForgetSettingWarnings(); }

    std::vector<std::string> Warnings() {
        std::vector<std::string> lines;
        for (const auto& r : m_rec.Records())
            if (r.level == LOGLEVEL_WARN) lines.push_back(r.message);
        m_rec.Clear();
        return lines;
    }
    // The program's key in a root's hive, holding `values` (lines of the hive file).
    void Hive(const char* root, const std::string& values) {
        m_dir.WriteHive(
            root, std::string("REGEDIT4\n\n[") + root + "\\Software\\Havrel\\Lumidex\\LumidexUSR]\n" + values + "\n");
    }

    RegistryDir m_dir;
    CLogger* m_logger = CLogFactory::GetLogger("net.havrel.Lumidex");
    RecordingAppender m_rec;
    ScopedRecording m_recording{m_logger, m_rec};
};

}  // namespace

// A number stored with another type is not read as its bytes ("10" would be 12337, "" 0): it
// counts as missing, in the order of the keys, and the log names it once.
TEST_F(SettingsLog, NumbersStoredWithAnotherTypeCountAsMissing) {
    struct Case {
        const char* stored;  // as the hive file writes it
        const char* type;
        unsigned bytes;
    };
    const Case cases[] = {
        {"\"10\"", "REG_SZ", 3},
        {"\"\"", "REG_SZ", 1},
        {"hex:01,02", "REG_BINARY", 2},
        {"hex(b):0a,00,00,00,00,00,00,00", "REG_QWORD", 8},
        {"hex(5):00,00,00,0a", "REG_DWORD_BIG_ENDIAN", 4},
        {"hex(4):0a,00", "REG_DWORD", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ForgetSettingWarnings();
        const std::string value = c.stored;
        Hive("HKEY_CURRENT_USER", "\"TimeoutVC\"=" + value + "\n\"WaitCommand\"=" + value);
        Hive("HKEY_LOCAL_MACHINE", "\"TimeoutVC\"=dword:00000007\n\"LogMaxFileSize\"=" + value);
        // The user's value is missing: the machine's applies, or the default.
        EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 7u);
        EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 7u);
        EXPECT_EQ(CUSRSettings::GetWaitCommand(), 100u);
        EXPECT_EQ(CUSRSettings::GetCUTimeoutVC(), 5u);
        DWORD read = 1;
        EXPECT_FALSE(CUSRSettings::QueryCUTimeoutVC(read));
        EXPECT_EQ(read, 5u);
        EXPECT_EQ(CUSRSettings::GetLMLogMaxFileSize(), 10240u);
        // The machine's is missing as well: the default.
        Hive("HKEY_LOCAL_MACHINE", "\"TimeoutVC\"=" + value);
        EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 5u);

        const std::string as = std::string(" is stored as ") + c.type + " of " + std::to_string(c.bytes) +
                               " bytes, not as a REG_DWORD: it counts as missing";
        EXPECT_EQ(Warnings(), (std::vector<std::string>{"Setting TimeoutVC in HKEY_CURRENT_USER" + as,
                                                        "Setting WaitCommand in HKEY_CURRENT_USER" + as,
                                                        "Setting LogMaxFileSize in HKEY_LOCAL_MACHINE" + as,
                                                        "Setting TimeoutVC in HKEY_LOCAL_MACHINE" + as}));
    }

    // A number stored as a number is read as it is, 0 included, and nothing is said.
    Hive("HKEY_CURRENT_USER", "\"TimeoutVC\"=dword:00000000");
    EXPECT_EQ(CUSRSettings::GetTimeoutVC(), 0u);
    DWORD read = 1;
    EXPECT_TRUE(QueryRegDWORD(HKEY_CURRENT_USER, CUSRSettings::KeyPath, "TimeoutVC", &read));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(Warnings().empty());
}

// A text stored with another type is not read as its bytes (dword:2f would be the folder "/"):
// it counts as missing, in the order of the keys, and the log names it once. Both text types are
// taken, the expandable one as stored.
TEST_F(SettingsLog, TextsStoredWithAnotherTypeCountAsMissing) {
    struct Case {
        const char* stored;  // as the hive file writes it
        const char* type;    // "" when the text is taken
        unsigned bytes;
        const char* taken;
    };
    const Case cases[] = {
        {"dword:0000002f", "REG_DWORD", 4, nullptr},
        {"hex:2f,00", "REG_BINARY", 2, nullptr},
        {"hex(7):2f,00,00", "REG_MULTI_SZ", 3, nullptr},
        {"hex(b):2f,00,00,00,00,00,00,00", "REG_QWORD", 8, nullptr},
        {"\"/srv/pages\"", "", 0, "/srv/pages"},
        {"\"\"", "", 0, ""},
        {"hex(2):25,54,45,4d,50,25,00", "", 0, "%TEMP%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ForgetSettingWarnings();
        const std::string value = c.stored;
        Hive("HKEY_CURRENT_USER", "\"WorkDir\"=" + value + "\n\"LogDir\"=" + value);
        Hive("HKEY_LOCAL_MACHINE", "\"WorkDir\"=\"/var/pages\"\n\"Mode\"=" + value);
        CString text = "x";
        if (c.taken) {
            EXPECT_EQ(CUSRSettings::GetWorkDir(), c.taken);
            EXPECT_EQ(CUSRSettings::GetLogDir(), c.taken);
            EXPECT_EQ(CUSRSettings::GetMode(), c.taken);
            EXPECT_TRUE(QueryRegString(HKEY_CURRENT_USER, CUSRSettings::KeyPath, "WorkDir", text));
            EXPECT_EQ(text, c.taken);
            EXPECT_TRUE(Warnings().empty());
            continue;
        }
        // The user's value is missing: the machine's applies, or the default.
        EXPECT_EQ(CUSRSettings::GetWorkDir(), "/var/pages");
        EXPECT_EQ(CUSRSettings::GetLogDir(), "%APPDATA%\\Havrel\\LumidexUSR\\Logs");
        EXPECT_EQ(CUSRSettings::GetCUWorkDir(), "%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\");
        EXPECT_FALSE(CUSRSettings::QueryCUWorkDir(text));
        EXPECT_EQ(text, "%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\");
        EXPECT_EQ(CUSRSettings::GetMode(), "Auto");
        text = "x";
        EXPECT_FALSE(QueryRegString(HKEY_CURRENT_USER, CUSRSettings::KeyPath, "LogDir", text));
        EXPECT_EQ(text, "x");

        const std::string as = std::string(" is stored as ") + c.type + " of " + std::to_string(c.bytes) +
                               " bytes, not as a REG_SZ or REG_EXPAND_SZ: it counts as missing";
        EXPECT_EQ(Warnings(), (std::vector<std::string>{"Setting WorkDir in HKEY_CURRENT_USER" + as,
                                                        "Setting LogDir in HKEY_CURRENT_USER" + as,
                                                        "Setting Mode in HKEY_LOCAL_MACHINE" + as}));
    }
}

// A wait taken from a setting has a bound: above it, the bound is used, and the log says so once.
TEST_F(SettingsLog, WaitsAreHeldToTheirBounds) {
    struct Case {
        const char* name;
        BOOL (*set)(const DWORD&);
        DWORD (*get)();
        DWORD stored;
        DWORD used;
        const char* warning;  // "" when none
    };
    const Case cases[] = {
        {"WaitCommand", CUSRSettings::SetCUWaitCommand, CUSRSettings::GetWaitCommand, 0x7fffffff, 5000,
         "Setting WaitCommand of 2147483647 ms is taken as 5000 ms, its bound"},
        {"WaitCommand", CUSRSettings::SetCUWaitCommand, CUSRSettings::GetWaitCommand, 0xffffffff, 5000,
         "Setting WaitCommand of 4294967295 ms is taken as 5000 ms, its bound"},
        {"WaitCommand", CUSRSettings::SetCUWaitCommand, CUSRSettings::GetWaitCommand, 5001, 5000,
         "Setting WaitCommand of 5001 ms is taken as 5000 ms, its bound"},
        {"WaitCommand", CUSRSettings::SetCUWaitCommand, CUSRSettings::GetWaitCommand, 5000, 5000, ""},
        {"WaitCommand", CUSRSettings::SetCUWaitCommand, CUSRSettings::GetWaitCommand, 0, 0, ""},
        {"TimeoutVC", CUSRSettings::SetCUTimeoutVC, CUSRSettings::GetTimeoutVC, 0xffffffff, 600,
         "Setting TimeoutVC of 4294967295 s is taken as 600 s, its bound"},
        {"TimeoutVC", CUSRSettings::SetCUTimeoutVC, CUSRSettings::GetTimeoutVC, 600, 600, ""},
        {"TimeoutRefresh", CUSRSettings::SetCUTimeoutRefresh, CUSRSettings::GetTimeoutRefresh, 0xffffffff, 3600,
         "Setting TimeoutRefresh of 4294967295 s is taken as 3600 s, its bound"},
        {"TimeoutScan", CUSRSettings::SetCUTimeoutScan, CUSRSettings::GetTimeoutScan, 0xffffffff, 86400,
         "Setting TimeoutScan of 4294967295 s is taken as 86400 s, its bound"},
        {"TimeoutScan", CUSRSettings::SetCUTimeoutScan, CUSRSettings::GetTimeoutScan, 86400, 86400, ""},
        {"TimeoutExec", CUSRSettings::SetCUTimeoutExec, CUSRSettings::GetTimeoutExec, 0xffffffff, 3600,
         "Setting TimeoutExec of 4294967295 attempts is taken as 3600 attempts, its bound"},
        // Not a wait: taken as it is.
        {"Width", CUSRSettings::SetCUWidth, CUSRSettings::GetWidth, 0xffffffff, 0xffffffff, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        ForgetSettingWarnings();
        ASSERT_TRUE(c.set(c.stored));
        EXPECT_EQ(c.get(), c.used);
        EXPECT_EQ(c.get(), c.used);
        std::vector<std::string> expected;
        if (*c.warning) expected.push_back(c.warning);
        EXPECT_EQ(Warnings(), expected);
    }

    // The machine's value, and the one-root readers, are held to the same bound, with one line.
    ForgetSettingWarnings();
    ASSERT_TRUE(CUSRSettings::DeleteCUWaitCommand());
    ASSERT_TRUE(CUSRSettings::SetLMWaitCommand(0xffffffff));
    EXPECT_EQ(CUSRSettings::GetWaitCommand(), 5000u);
    EXPECT_EQ(CUSRSettings::GetLMWaitCommand(), 5000u);
    DWORD read = 0;
    EXPECT_TRUE(CUSRSettings::QueryLMWaitCommand(read));
    EXPECT_EQ(read, 5000u);
    EXPECT_EQ(Warnings(),
              std::vector<std::string>{"Setting WaitCommand of 4294967295 ms is taken as 5000 ms, its bound"});
}

// A text setting is read back whole, however long: a save that the next start loses would also be
// written back empty by the save after it. The registry keeps a text whole at any length
// (RegistryTest.TextsAreReadWholeAtAnyLength); every text setting goes through it the same way.
TEST(Settings, TextsAreReadBackWhole) {
    RegistryDir dir;
    std::string addresses;  // a list of 200 recipients
    for (int i = 0; i < 200; ++i)
        addresses += std::string(i ? ";" : "") + "user" + std::to_string(1000 + i) + "@example.org";
    ASSERT_EQ(addresses.size(), 4199u);
    ASSERT_TRUE(CUSRSettings::SetCUEmailTo(CString(addresses.c_str())));
    const CString read = CUSRSettings::GetEmailTo();
    EXPECT_EQ(read.GetLength(), 4199);
    EXPECT_TRUE(read == CString(addresses.c_str()));
}

TEST(Settings, Copyright) {
    std::string year(__DATE__ + 7);
    std::string plain = BuildCopyright(2022, FALSE);
    EXPECT_EQ(plain.substr(plain.size() - 9), "2022-" + year) << plain;
    std::string wide = BuildCopyright(2022, TRUE);
    EXPECT_EQ(wide, plain + " (64 bits Edition)");
    EXPECT_LT(std::strlen(BuildCopyright(0xFFFFFFFFu, TRUE)), 128u);
}
