#include "scanner/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/registry.h"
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

TEST(Settings, Copyright) {
    std::string year(__DATE__ + 7);
    std::string plain = BuildCopyright(2022, FALSE);
    EXPECT_EQ(plain.substr(plain.size() - 9), "2022-" + year) << plain;
    std::string wide = BuildCopyright(2022, TRUE);
    EXPECT_EQ(wide, plain + " (64 bits Edition)");
    EXPECT_LT(std::strlen(BuildCopyright(0xFFFFFFFFu, TRUE)), 128u);
}
