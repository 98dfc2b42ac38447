/*
 * Tests for reading resources out of module files. CResPE loads a module image from a path, lists
 * its resources and finds one by type. CResPEResource loads, locks and copies a single resource by
 * name, type and module. Each test builds a small image with BuildPeImage in a TempDir, loads it
 * and checks the bytes that come back. The tests also pin down failure behaviour: a failed load
 * clears the earlier state, a failed copy leaves the output alone, and a module file is only
 * parsed, never executed.
 */
#include "foundation/respe.h"
#include "platform/winerror.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/pe_fixture.h"
#include "support/temp_dir.h"

TEST(ResPEResource, ReadsTheProgramsOwnLabelTexts) {
    // A null module means the running program itself, so this reads the test binary's own I18N
    // resource 1036; until Load is called the object holds no data.
    CResPEResource res(1036, "I18N", nullptr);
    EXPECT_EQ(res.GetSize(), 0u);
    EXPECT_FALSE(res.Lock());  // nothing loaded: no data
    ASSERT_TRUE(res.Load());
    ASSERT_TRUE(res.Lock());
    std::string text(static_cast<const char*>(res.GetData()), res.GetSize());
    EXPECT_EQ(text.rfind("101,Confirmation\r\n102,Erreur\r\n", 0), 0u);

    // A failed load on the same object forgets the earlier resource.
    EXPECT_FALSE(res.Load(1031, "I18N", nullptr));
    EXPECT_EQ(res.GetSize(), 0u);
    EXPECT_FALSE(res.Lock());
    EXPECT_EQ(res.GetData(), nullptr);
}

TEST(ResPEResource, CopyKeepsEveryByteAndLeavesOutputOnFailure) {
    TempDir dir;
    // The data holds embedded NUL bytes, so an expected length of 5 rather than 1 proves the copy
    // goes by resource size, not by string end.
    dir.Write("m.dll", BuildPeImage({{"BLOB", 0, "", 5, 0x409, std::string("a\0b\0\0", 5)}}).bytes);
    CResPE pe;
    ASSERT_TRUE(pe.LoadModule((dir / "m.dll").c_str()));
    CString out;
    // The type is asked for as "blob" while the image stores "BLOB", so type texts are matched
    // without regard to case.
    ASSERT_TRUE(CResPEResource::CopyResource(out, 5, "blob", pe.GetModule()));
    EXPECT_EQ(out.GetLength(), 5);
    EXPECT_EQ(out.str(), std::string("a\0b\0\0", 5));
    out = "kept";
    // Name 6 does not exist, so the copy fails and out must keep its earlier "kept" contents.
    EXPECT_FALSE(CResPEResource::CopyResource(out, 6, "BLOB", pe.GetModule()));
    EXPECT_EQ(out, "kept");
}

TEST(ResPE, ListsAndFindsResourcesOfAModuleFile) {
    TempDir dir;
    dir.Write("labels.dll", BuildPeImage({{"I18N", 0, "", 1036, 0x40C, "1,Un\r\n"},
                                          {"", 16, "", 1, 0x409, "version"},
                                          {"", 10, "NAMED", 0, 0x409, "x"}})
                                .bytes);
    CResPE pe;
    // Enumeration needs a loaded module and fails before LoadModule.
    EXPECT_FALSE(pe.EnumResources());
    ASSERT_TRUE(pe.LoadModule((dir / "labels.dll").c_str()));
    ASSERT_TRUE(pe.EnumResources());
    ASSERT_EQ(pe.GetList().GetSize(), 3);
    // The list follows the order of the built image. Only the first entry has a text type; numeric
    // types and names come back as decimal text, e.g. type 16 with name 1 lists as "16" and "1".
    struct {
        BOOL typeIsString;
        const char* type;
        const char* name;
    } expected[] = {{TRUE, "I18N", "1036"}, {FALSE, "16", "1"}, {FALSE, "10", "NAMED"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pe.GetList()[i].typeIsString, expected[i].typeIsString) << i;
        EXPECT_EQ(pe.GetList()[i].type, expected[i].type) << i;
        EXPECT_EQ(pe.GetList()[i].name, expected[i].name) << i;
    }

    CResPEResource res;
    CString out;
    ASSERT_TRUE(pe.FindResourceOfType(res, "i18n"));
    ASSERT_TRUE(res.Lock());
    EXPECT_EQ(std::string(static_cast<const char*>(res.GetData()), res.GetSize()), "1,Un\r\n");
    // A type text is no type number, even when it reads as one.
    EXPECT_FALSE(pe.FindResourceOfType(res, "16"));
    EXPECT_FALSE(pe.FindResourceOfType(res, "MISSING"));

    // Numeric types, as integer ids or as "#" texts, are compared and loaded as numbers.
    for (LPCSTR type : {static_cast<LPCSTR>(RT_VERSION), "#16"}) {
        CResPEResource version;
        // RT_VERSION is the integer id 16 and "#16" is its text form, so both find the entry
        // stored with type number 16.
        ASSERT_TRUE(pe.FindResourceOfType(version, type));
        ASSERT_TRUE(version.Lock());
        EXPECT_EQ(std::string(static_cast<const char*>(version.GetData()), version.GetSize()), "version");
    }
    EXPECT_FALSE(pe.FindResourceOfType(res, RT_ICON));
    // A "#" number past the 16-bit resource id range finds nothing.
    EXPECT_FALSE(pe.FindResourceOfType(res, "#65536"));
    EXPECT_TRUE(CResPEResource::CopyResource(out, 1, RT_VERSION, pe.GetModule()));
    EXPECT_EQ(out, "version");
    // CopyFirstResourceOfType takes a file path rather than a loaded module and copies the first
    // resource of that type.
    EXPECT_TRUE(CResPE::CopyFirstResourceOfType((dir / "labels.dll").c_str(), out, RT_VERSION));
    EXPECT_EQ(out, "version");

    EXPECT_TRUE(CResPE::CopyFirstResourceOfType((dir / "labels.dll").c_str(), out, "I18N"));
    EXPECT_EQ(out, "1,Un\r\n");
    EXPECT_FALSE(CResPE::CopyFirstResourceOfType((dir / "missing.dll").c_str(), out, "I18N"));
}

TEST(ResPE, SecondLoadReleasesTheFirstModule) {
    TempDir dir;
    dir.Write("a.dll", BuildPeImage({{"I18N", 0, "", 1, 0x409, "a"}}).bytes);
    dir.Write("b.dll", BuildPeImage({{"I18N", 0, "", 2, 0x409, "b"}}).bytes);
    CResPE pe;
    ASSERT_TRUE(pe.LoadModule((dir / "a.dll").c_str()));
    HINSTANCE first = pe.GetModule();
    ASSERT_TRUE(pe.LoadModule((dir / "b.dll").c_str()));
    // The first handle is gone: the platform no longer knows it.
    if (first != pe.GetModule()) {
        EXPECT_EQ(FindResourceA(first, MAKEINTRESOURCEA(1), "I18N"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CString out;
    EXPECT_TRUE(CResPEResource::CopyResource(out, 2, "I18N", pe.GetModule()));
    EXPECT_EQ(out, "b");
    // A failed load does not keep the earlier module: the handle becomes null.
    EXPECT_FALSE(pe.LoadModule((dir / "none.dll").c_str()));
    EXPECT_EQ(pe.GetModule(), nullptr);
}

TEST(ResPE, ModuleFileIsReadNeverRun) {
    TempDir dir;
    std::string mark = dir / "mark";
    // The fixture module creates the file named by LUMIDEX_MARK_FILE when its code runs, so the
    // file's existence shows whether it was executed.
    setenv("LUMIDEX_MARK_FILE", mark.c_str(), 1);
    CResPE pe;
    CString out;
    // LoadModule rejects the fixture with ERROR_BAD_EXE_FORMAT, and neither it nor
    // CopyFirstResourceOfType leaves the mark.
    EXPECT_FALSE(pe.LoadModule(LUMIDEX_MARK_MODULE));
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_FALSE(CResPE::CopyFirstResourceOfType(LUMIDEX_MARK_MODULE, out, "I18N"));
    EXPECT_FALSE(std::filesystem::exists(mark));

    // The fixture does leave its mark when a module is loaded to be run.
    void* handle = dlopen(LUMIDEX_MARK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(std::filesystem::exists(mark));
    dlclose(handle);
    // Unsetting the variable keeps the mark path from reaching later tests.
    unsetenv("LUMIDEX_MARK_FILE");
}
