/*
 * Tests resource lookup, loading and enumeration in two settings: a table registered under the
 * null module handle, and image files built by BuildPeImage and opened with
 * LoadLibraryAsDataFileA. Bytes and Collect turn handles into strings, so each test compares plain
 * values and error codes from GetLastError. LoadsCleanly is the probe for damaged images. It
 * either sees the load refused with ERROR_BAD_EXE_FORMAT, or reads every byte of every resource
 * the image yields, so a memory checker can flag reads outside the file.
 */
#include "platform/resources.h"
#include "platform/winerror.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/pe_fixture.h"
#include "support/temp_dir.h"

namespace {

const BYTE kHello[] = {'h', 'e', 'l', 'l', 'o'};
const BYTE kZeros[] = {'a', 0, 'b', 0};
// Read through the tests, the first entry is numeric type 16 (RT_VERSION) with ID 1. The others
// have text types with numeric IDs, and the EMPTY entry has no data and size 0.
const RESOURCE_TABLE_ENTRY kTable[] = {
    {nullptr, 16, 1, kHello, sizeof(kHello)},
    {"TEXTS", 0, 7, kZeros, sizeof(kZeros)},
    {"TEXTS", 0, 3, kHello, sizeof(kHello)},
    {"EMPTY", 0, 9, nullptr, 0},
};

// Registers kTable in SetUp and unregisters it in TearDown, so each test sees exactly this table
// under the null module handle.
class OwnModule : public ::testing::Test {
protected:
    void SetUp() override { RegisterResourceTable(kTable, std::size(kTable)); }
    void TearDown() override { UnregisterResourceTable(kTable); }
};

// Copies the resource into a string using the length from SizeofResource, so embedded zero bytes
// survive. A failed load yields a marker string that compares unequal instead of dereferencing
// null.
std::string Bytes(HMODULE module, HRSRC res) {
    HGLOBAL loaded = LoadResource(module, res);
    if (!loaded) return "<not loaded>";
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, res));
}

std::vector<std::string> Collect(HMODULE module) {
    std::vector<std::string> out;
    // The lambdas capture nothing, so they can convert to plain callback pointers. The output
    // vector travels instead as the LONG_PTR parameter, handed from the type callback to the name
    // callback.
    auto onType = [](HMODULE m, LPSTR type, LONG_PTR param) -> BOOL {
        auto onName = [](HMODULE, LPCSTR t, LPSTR name, LONG_PTR p) -> BOOL {
            auto* list = reinterpret_cast<std::vector<std::string>*>(p);
            // Integer IDs print as "#n", for example MAKEINTRESOURCE(16) gives "#16", and text
            // names print as they are, so both kinds fit in one "type/name" string.
            std::string tt = IS_INTRESOURCE(t) ? "#" + std::to_string(LOWORD(reinterpret_cast<ULONG_PTR>(t))) : t;
            std::string nn =
                IS_INTRESOURCE(name) ? "#" + std::to_string(LOWORD(reinterpret_cast<ULONG_PTR>(name))) : name;
            list->push_back(tt + "/" + nn);
            return TRUE;
        };
        return EnumResourceNamesA(m, type, onName, param);
    };
    EXPECT_TRUE(EnumResourceTypesA(module, onType, reinterpret_cast<LONG_PTR>(&out)));
    return out;
}

}  // namespace

TEST_F(OwnModule, FindsByNumberTextAndHashText) {
    // Lower-case "texts" must find type TEXTS, so type text matches without regard to case.
    EXPECT_EQ(Bytes(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(3), "texts")), "hello");
    // The text "#7" must find the same entry as the number 7.
    EXPECT_EQ(Bytes(nullptr, FindResourceA(nullptr, "#7", "TEXTS")), std::string("a\0b\0", 4));
    EXPECT_EQ(Bytes(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_VERSION)), "hello");
    // "16" is a type name, not the number 16.
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1), "16"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(4), "TEXTS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

    HRSRC empty = FindResourceA(nullptr, MAKEINTRESOURCEA(9), "EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(LoadResource(nullptr, empty), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
}

TEST_F(OwnModule, EnumeratesTextTypesFirstThenNumbersInOrder) {
    // The null module may also hold resources registered elsewhere, so only this table's entries
    // are kept before the order is compared.
    std::vector<std::string> all = Collect(nullptr);
    std::vector<std::string> ours;
    for (auto& s : all)
        if (s.rfind("EMPTY/", 0) == 0 || s.rfind("TEXTS/", 0) == 0 || s == "#16/#1") ours.push_back(s);
    // Text types come before numeric ones and each level is sorted: TEXTS lists #3 before #7 even
    // though kTable has 7 first.
    EXPECT_EQ(ours, (std::vector<std::string>{"EMPTY/#9", "TEXTS/#3", "TEXTS/#7", "#16/#1"}));
}

TEST_F(OwnModule, ForeignHandlesAreRefused) {
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(3), "TEXTS");
    // A pointer into kHello is not a handle the library handed out, so each call given it must
    // fail.
    HMODULE bogus = reinterpret_cast<HMODULE>(const_cast<BYTE*>(kHello));
    EXPECT_EQ(FindResourceA(bogus, MAKEINTRESOURCEA(3), "TEXTS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LoadResource(bogus, res), nullptr);
    // An HRSRC that did not come from FindResourceA reports size 0.
    EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(const_cast<BYTE*>(kHello))), 0u);
    EXPECT_FALSE(FreeLibraryAsDataFile(bogus));
}

TEST(PeModule, ReadsResourcesOfBothImageKinds) {
    std::vector<PeResource> resources = {
        {"I18N", 0, "", 1033, 0x409, "1,One\r\n"},
        {"I18N", 0, "", 1036, 0x40C, "1,Un\r\n"},
        {"I18N", 0, "", 1036, 0x409, "second language"},
        {"", 16, "", 1, 0x409, std::string("v\0s", 3)},
        {"", 10, "NAMED", 0, 0x409, ""},
    };
    // Each image is built and checked once for each value of plus.
    for (bool plus : {false, true}) {
        TempDir dir;
        dir.Write("mod.dll", BuildPeImage(resources, plus).bytes);
        HMODULE m = LoadLibraryAsDataFileA((dir.path() + "\\mod.dll").c_str());
        ASSERT_NE(m, nullptr) << plus;
        EXPECT_EQ(Bytes(m, FindResourceA(m, MAKEINTRESOURCEA(1036), "i18n")), "1,Un\r\n");
        EXPECT_EQ(Bytes(m, FindResourceA(m, MAKEINTRESOURCEA(1), RT_VERSION)), std::string("v\0s", 3));
        // Case-insensitive name match: "named" finds NAMED, whose data is empty.
        EXPECT_EQ(Bytes(m, FindResourceA(m, "named", RT_RCDATA)), "");
        EXPECT_EQ(Collect(m), (std::vector<std::string>{"I18N/#1033", "I18N/#1036", "#16/#1", "#10/NAMED"}));
        // The module's resources are not the program's own.
        EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1033), "I18N") ==
                      FindResourceA(m, MAKEINTRESOURCEA(1033), "I18N"),
                  false);
        EXPECT_TRUE(FreeLibraryAsDataFile(m));
        // Once freed, the handle must be refused, and a second free must fail.
        EXPECT_EQ(FindResourceA(m, MAKEINTRESOURCEA(1036), "I18N"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(FreeLibraryAsDataFile(m));
    }
}

TEST(PeModule, ImageWithoutResourcesLoadsButHasNone) {
    TempDir dir;
    PeImage image = BuildPeImage({});
    // No data directories at all.
    image.bytes[image.optionalHeader + 92] = 0;
    dir.Write("bare.dll", image.bytes);
    HMODULE m = LoadLibraryAsDataFileA((dir / "bare.dll").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FindResourceA(m, MAKEINTRESOURCEA(1), "I18N"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    // Enumeration must also fail on an image with no resource directory, and report the same code
    // as the lookup.
    EXPECT_FALSE(EnumResourceTypesA(m, [](HMODULE, LPSTR, LONG_PTR) -> BOOL { return TRUE; }, 0));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    FreeLibraryAsDataFile(m);
}

TEST(PeModule, MissingOrNonImageFilesFailWithTheirCode) {
    TempDir dir;
    dir.Write("text.dll", "just some text, not an image");
    EXPECT_EQ(LoadLibraryAsDataFileA((dir / "none.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LoadLibraryAsDataFileA((dir / "text.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    // A directory and an empty path must fail, but their error codes are not checked.
    EXPECT_EQ(LoadLibraryAsDataFileA(dir.path().c_str()), nullptr);
    EXPECT_EQ(LoadLibraryAsDataFileA(""), nullptr);
}

namespace {

// Writes v little-endian at b[at..at+3]. operator[] does not check bounds, so at + 4 must not
// exceed b.size().
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Loads a damaged image; whatever it yields must be readable without touching bytes it lacks.
bool LoadsCleanly(const TempDir& dir, const std::string& bytes) {
    dir.Write("bad.dll", bytes);
    HMODULE m = LoadLibraryAsDataFileA((dir / "bad.dll").c_str());
    if (!m) {
        // A damaged image may be refused only with this code; any other failure code fails the
        // test.
        EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
        return false;
    }
    auto onType = [](HMODULE mod, LPSTR type, LONG_PTR) -> BOOL {
        auto onName = [](HMODULE mm, LPCSTR t, LPSTR name, LONG_PTR) -> BOOL {
            HRSRC r = FindResourceA(mm, name, t);
            // p stays null when the load fails, and the loop guard then skips the reads.
            const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(mm, r)));
            unsigned sum = 0;
            // Touches every byte within the reported size, so a size that runs past the mapped
            // data becomes an out-of-range read.
            for (DWORD i = 0; p && i < SizeofResource(mm, r); ++i) sum += p[i];
            // Enumeration goes on unless the sum happens to reach 0xFFFFFFFF, which ties the
            // callback's result to the bytes it read.
            return sum != 0xFFFFFFFFu;
        };
        // Enumeration results are ignored, because only whether the reads stay inside the file
        // matters here.
        EnumResourceNamesA(mod, type, onName, 0);
        return TRUE;
    };
    EnumResourceTypesA(m, onType, 0);
    FreeLibraryAsDataFile(m);
    return true;
}

}  // namespace

TEST(PeModule, DamagedImagesFailCleanly) {
    TempDir dir;
    PeImage good = BuildPeImage({{"I18N", 0, "", 1033, 0x409, "1,One"}, {"", 16, "VER", 0, 0x409, "version"}});
    // The undamaged image must load, so a refusal in the loop below comes from the damage.
    ASSERT_TRUE(LoadsCleanly(dir, good.bytes));
    size_t rsrc = good.resourceSection;
    size_t dataDir = good.optionalHeader + 96 + 16;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"no MZ", 0, 0x00005A4E},
        {"PE header past the end", 0x3C, 0x7FFFFFF0},
        {"PE header at the last bytes", 0x3C, static_cast<uint32_t>(good.bytes.size() - 4)},
        {"no PE signature", good.peHeader, 0x00004550 + 1},
        {"unknown optional header", good.optionalHeader, 0x0107},
        {"optional header past the end", good.peHeader + 4 + 16, 0xFFF0},
        {"section table past the end", good.peHeader + 4, 0xFFFF0001},
        {"resources outside every section", dataDir, 0x90000000},
        {"root directory with too many entries", rsrc + 12, 0xFFFFFFFF},
        {"type directory outside the section", rsrc + 16 + 4, 0xFFFFFF00},
        {"type directory pointing at data", rsrc + 16 + 4, 0x00000000},
        {"type name string outside", rsrc + 16, 0xFFFFFFF0},
        {"data entry past the section", good.firstDataEntry, 0x7FFFFFFF},
        {"data size past the section", good.firstDataEntry + 4, 0x00100000},
        {"data size wraps", good.firstDataEntry + 4, 0xFFFFFFFF},
        {"section raw data past the end", good.sectionTable + 20, 0xFFFFFF00},
    };
    // Each case patches 4 bytes of a fresh copy, and the loader must refuse every one of them.
    for (const Case& c : cases) {
        std::string bad = good.bytes;
        Put32(bad, c.at, c.value);
        EXPECT_FALSE(LoadsCleanly(dir, bad)) << c.what;
    }
    // A level that loops back to the root must not recurse for ever: the language level then
    // meets a directory.
    std::string loop = good.bytes;
    Put32(loop, rsrc + 16 + 4, 0x80000000u);
    EXPECT_FALSE(LoadsCleanly(dir, loop));
}

TEST(PeModule, EveryTruncationFailsOrReadsWithinTheFile) {
    TempDir dir;
    PeImage good = BuildPeImage({{"I18N", 0, "", 1033, 0x409, std::string(300, 'x')}});
    // Lengths step by 7 from 0. Whether each truncated image loads is not checked; only reads
    // within the file are required.
    for (size_t len = 0; len < good.bytes.size(); len += 7) LoadsCleanly(dir, good.bytes.substr(0, len));
    // Cut inside the label bytes: the header still promises them, so the load must fail.
    EXPECT_FALSE(LoadsCleanly(dir, good.bytes.substr(0, good.bytes.size() - 0x80)));
}

TEST(PeModule, RandomDamageNeverReadsOutside) {
    TempDir dir;
    PeImage good = BuildPeImage(
        {{"I18N", 0, "", 1033, 0x409, "1,One"}, {"I18N", 0, "", 1036, 0x40C, "1,Un"}, {"", 3, "", 1, 0x409, "ic"}});
    // The fixed seed makes the same 400 damaged images appear in every run.
    std::mt19937 random(1234);
    for (int round = 0; round < 400; ++round) {
        std::string bad = good.bytes;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly inside the headers and the resource directory, where the offsets are.
            size_t at = random() % 2 ? good.resourceSection + random() % 0x80 : random() % bad.size();
            bad[at] = static_cast<char>(random());
        }
        LoadsCleanly(dir, bad);
    }
}
