/*
 * Checks the label set from every side: built-in texts chosen by language id, language files found
 * through a file-name pattern that override or replace them, and the lookups, comparisons,
 * extraction and logging built on top. Each test builds its own set, or a FileSet over a temporary
 * folder, and calls SelectLanguage before reading labels, because a set with no selected language
 * answers with a placeholder. Direct parsing tests drive a CI18NLabelsInstance through AllocLabels
 * and then ParseTexts, in that order. One test shares a set with a reader thread while the main
 * thread keeps switching languages.
 */
#include "foundation/i18nlabels.h"

#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/respe.h"
#include "foundation/tokenizer.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/locale.h"
#include "support/recording_appender.h"
#include "support/temp_dir.h"

namespace {

// Labels in each built-in language, which is the count SelectLanguage returns on a full load;
// counts and compare reports are checked against it.
constexpr UINT kLabelCount = 69;

// Copies the returned text into a std::string so that comparisons read its content rather than a
// pointer; strip defaults to FALSE, which leaves mnemonics and colons in place.
std::string Label(const CI18NLabels& set, UINT id, BOOL strip = FALSE) { return set.GetLabel(id, strip); }

// A set whose language files are looked for in `dir`, written the way the program writes its
// pattern (with a backslash before the file name).
struct FileSet {
    // Declared before set, so the folder exists before set is built and is removed only after set
    // is destroyed.
    TempDir dir;
    CI18NLabels set;
    explicit FileSet(const std::string& sub = "") {
        folder = dir.path() + sub;
        // The temporary folder already exists, so a folder is created only when a sub path is
        // given.
        if (!sub.empty()) std::filesystem::create_directories(folder);
        // Write uses a slash, yet the tests expect the file it writes to be found through this
        // backslash pattern, and GetSource to report the backslash form.
        set.SetFileNamePattern((folder + "\\Lumidex_%u.lng").c_str());
    }
    void Write(WORD lang, const std::string& text) const {
        std::string path = folder + "/Lumidex_" + std::to_string(lang) + ".lng";
        // Binary mode keeps "\r\n" exactly as given, so the parser sees the carriage returns. The
        // temporary stream is flushed and closed at the end of the statement, before
        // SelectLanguage reads the file.
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string folder;
};

}  // namespace

TEST(LabelSet, FrenchAndEnglishReadBackAsBuiltIn) {
    CI18NLabels set;
    // No language has been selected yet, so the lookup gets the index placeholder rather than the
    // unknown-id one.
    EXPECT_EQ(Label(set, 2001), "[LangIndexOutOfBound]");
    // 1036 has a built-in resource, so all kLabelCount labels load, and GetSource names the
    // internal resource.
    EXPECT_EQ(set.SelectLanguage(1036, 0, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(set.GetLangID(), 1036);
    EXPECT_EQ(set.GetSource(), "InternalFile: 1036");
    struct {
        UINT id;
        const char* french;
        const char* english;
    } cases[] = {
        {101, "Confirmation", "Confirmation"},
        {501, "&Quitter...", "&Quit..."},
        {1001, "Etes-vous sûr de vouloir quitter ?", "Are you really sure you want to quit ?"},
        {1201, "Site : %s", "WebSite: %s"},
        {2021, "Français", "Français"},
        {2023, "Langue par défaut [%s]", "Default language [%s]"},
        {2105, "Numérisation terminée avec succès", "scan completed successfully"},
        // A field named in a box: French puts a space before the colon.
        {2212, "Enregistrer sous :", "Save in:"},
        {3401,
         "Numérisation en cours.\nSelon la taille du fichier cette opération peut prendre plusieurs minutes.",
         "Scan in progress.\nDepending on the size of the file this operation may take several minutes."},
        {3501, "Erreur lors de la récupération de la liste de scanner", "Error retrieving scanner list"},
    };
    for (auto& c : cases) EXPECT_EQ(Label(set, c.id), c.french) << c.id;
    EXPECT_EQ(Label(set, 9999), "[UnknownLabelId:9999]");

    // Selecting 1033 adds a second instance rather than replacing the French one, which is why
    // GetInstanceCount reads 2 below.
    EXPECT_EQ(set.SelectLanguage(1033, 0, FALSE), static_cast<int>(kLabelCount));
    for (auto& c : cases) EXPECT_EQ(Label(set, c.id), c.english) << c.id;
    EXPECT_EQ(set.GetInstanceCount(), 2);

    CString report;
    // Equal counts give TRUE, with one count line per language in the report, each ending in CRLF.
    EXPECT_TRUE(CI18NLabels::CompareLanguages(1033, 1036, report));
    const std::string count = std::to_string(kLabelCount);
    EXPECT_EQ(report, "Labels LangID:1036 count:" + count + "\r\nLabels LangID:1033 count:" + count + "\r\n");
}

TEST(LabelSet, SubstituteGivesEveryLabelAndTheMainTextWins) {
    CI18NLabels set;
    // 0x40C is 1036 with 1033 as substitute. The English texts fill every id and the French texts
    // win where both exist, so 2004 reads French.
    EXPECT_EQ(set.SelectLanguage(0x40C, 1033, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(Label(set, 2004), "Paramètres");
    EXPECT_EQ(set.GetLangID(), 0x40C);

    // A substitute that does not exist leaves what was loaded.
    EXPECT_EQ(set.SelectLanguage(0x40C, 1031, FALSE), 0);
    // A return of 0 comes with an error naming the missing substitute id.
    EXPECT_EQ(set.GetLastError(), "Unable to find substitution texts wih LangID 1031 in internal files.");
    EXPECT_EQ(Label(set, 2004), "Paramètres");
}

TEST(LabelSet, UnavailableLanguageFallsBackWithoutGrowingTheSet) {
    CI18NLabels set;
    // 0x407 has no built-in texts, so the set falls back to the default language 1033 and reports
    // that id.
    EXPECT_EQ(set.SelectLanguage(0x407, 0, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(set.GetLangID(), 1033);
    EXPECT_EQ(Label(set, 2001), "Color");
    // Repeated requests for the unavailable language reuse the fallback instance; the count stays
    // 1 here, and also after 1033 is asked for directly.
    for (int i = 0; i < 5; ++i) set.SelectLanguage(0x407, 0, FALSE);
    EXPECT_EQ(set.GetInstanceCount(), 1);
    set.SelectLanguage(1033, 0, FALSE);
    EXPECT_EQ(set.GetInstanceCount(), 1);

    // No texts at all: the default language has no resource either.
    CI18NLabels german;
    // Default 7 has no resource either, so nothing can load and SelectLanguage returns -1.
    german.SetDefaultLangID(7);
    EXPECT_EQ(german.SelectLanguage(0x407, 0, FALSE), -1);
    EXPECT_EQ(german.GetLastError(), "Unable to load texts for labels.");
    // A second failed load also leaves a single instance.
    EXPECT_EQ(german.SelectLanguage(0x407, 0, FALSE), -1);
    EXPECT_EQ(german.GetInstanceCount(), 1);
    // That empty instance exists but holds no labels, so the lookup gives the unknown-id
    // placeholder, not the index one.
    EXPECT_EQ(Label(german, 2001), "[UnknownLabelId:2001]");
}

TEST(LabelSet, UserLanguageWhenAskedForFFFF) {
    // 0xFFFF asks for the user's language, which this scoped locale makes 1036.
    ScopedUserLocale french(0x040C);
    CI18NLabels set;
    EXPECT_EQ(set.SelectLanguage(0xFFFF, 0, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(set.GetLangID(), 1036);
    EXPECT_EQ(Label(set, 102), "Erreur");
}

TEST(LabelSet, LanguageFileOverridesOneLabel) {
    FileSet f;
    // The file holds only id 2004. With 1036 as both main and substitute, the built-in French
    // texts fill the other ids, so the count stays kLabelCount.
    f.Write(1036, "2004,Réglages");
    EXPECT_EQ(f.set.SelectLanguage(1036, 1036, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(Label(f.set, 2004), "Réglages");
    EXPECT_EQ(Label(f.set, 2001), "Couleur");
    // Once a file was used, GetSource names the file instead of the resource.
    EXPECT_EQ(f.set.GetSource(), CString((f.folder + "\\Lumidex_1036.lng").c_str()));

    // With substitute 1033 the file sits on top of English: 2004 comes from the file and 2001 from
    // the English texts.
    EXPECT_EQ(f.set.SelectLanguage(1036, 1033, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(Label(f.set, 2004), "Réglages");
    EXPECT_EQ(Label(f.set, 2001), "Color");

    // Without a substitute the file is the whole language.
    EXPECT_EQ(f.set.SelectLanguage(1036, 0, FALSE), 1);
    EXPECT_EQ(Label(f.set, 2001), "[UnknownLabelId:2001]");
}

// A language file that may not steer the labels (a pipe, which must not hold the window's start;
// a file with a second name; one in a folder others may change) is passed over for the built-in
// texts at once.
TEST(LabelSet, ALanguageFileThatMayNotSteerTheLabelsIsPassedOver) {
    const struct {
        const char* what;
        std::function<void(const FileSet&, const std::string&)> make;
    } cases[] = {
        {"a pipe", [](const FileSet&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a second name",
         [](const FileSet& f, const std::string& path) {
             f.Write(1036, "2004,Réglages");
             // A hard link gives the file a second name, so its link count becomes 2.
             ASSERT_EQ(link(path.c_str(), (path + ".other").c_str()), 0);
         }},
        {"a folder others may change",
         [](const FileSet& f, const std::string&) {
             f.Write(1036, "2004,Réglages");
             // 0777 lets any user write to the folder that holds the file.
             ASSERT_EQ(chmod(f.folder.c_str(), 0777), 0);
         }},
    };
    // If a read blocks, SIGALRM ends the process after 20 seconds instead of hanging the run;
    // alarm(0) below cancels it.
    alarm(20);  // a pipe opened for reading would wait for a writer for ever
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh subfolder per case keeps the pipe, the link and the permission change from
        // carrying over between cases.
        FileSet f("/labels");
        const std::string path = f.folder + "/Lumidex_1036.lng";
        c.make(f, path);
        // Being passed over means the built-in 1036 texts load in full, the file's 2004 is
        // ignored, and the source is the internal resource.
        EXPECT_EQ(f.set.SelectLanguage(1036, 0, FALSE), static_cast<int>(kLabelCount));
        EXPECT_EQ(Label(f.set, 2004), "Paramètres");
        EXPECT_EQ(f.set.GetSource(), "InternalFile: 1036");
    }
    alarm(0);
}

TEST(LabelSet, MalformedFileLineIsReportedWithItsNumberAndTheRestLoads) {
    FileSet f;
    f.Write(1036, "# mes textes\r\n2004,Réglages\r\nno comma here\r\n\r\n12345678901,x\r\n2001,Teinte\r\n");
    EXPECT_EQ(f.set.SelectLanguage(1036, 0, FALSE), 2);
    // Lines are split on '\n' only, so the quoted text keeps its '\r'.
    EXPECT_EQ(f.set.GetLastError(), "Bad file format or not recognized at line 5: '12345678901,x\r'");
    EXPECT_EQ(Label(f.set, 2001), "Teinte");

    // With bare '\n' endings the quoted line carries no '\r', and the only bad line, 2, is the one
    // reported.
    f.Write(1036, "2004,Réglages\nno comma here\n2001,Teinte");
    EXPECT_EQ(f.set.SelectLanguage(1036, 0, FALSE), 2);
    EXPECT_EQ(f.set.GetLastError(), "Bad file format or not recognized at line 2: 'no comma here'");
}

TEST(LabelSet, FolderOfTheLanguageFileIsNeverAFormat) {
    // The folder name is full of printf conversions. The language id must be substituted only for
    // the pattern's own %u, or the file would not be found and 2004 would not read from it.
    FileSet f("/x%s%n%u%p");
    f.Write(1036, "2004,Réglages\r\n");
    EXPECT_EQ(f.set.SelectLanguage(1036, 1036, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(Label(f.set, 2004), "Réglages");
}

TEST(LabelSet, FormatLabelsFromAFileMustTakeTheBuiltInArguments) {
    FileSet f;
    f.Write(1036,
            "1201,Site web %s de %s\r\n"  // one argument too many
            "1202,Contact %d\r\n"         // another type
            "1203,A propos de « %s »\r\n" // fine
            "2023,Langue %n\r\n"          // writes through its argument
            "2001,100% couleur\r\n");     // not a format: kept as it is
    // Rejected file texts fall back to the French built-in ones, the main language, although 1033
    // is the substitute.
    EXPECT_EQ(f.set.SelectLanguage(1036, 1033, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(Label(f.set, 1201), "Site : %s");
    EXPECT_EQ(Label(f.set, 1202), "Contact : %s");
    EXPECT_EQ(Label(f.set, 1203), "A propos de « %s »");
    EXPECT_EQ(Label(f.set, 2023), "Langue par défaut [%s]");
    EXPECT_EQ(Label(f.set, 2001), "100% couleur");

    // With ids shown the check still holds, the id staying in front.
    f.Write(1036, "1201,Site %s %s\r\n1202,Mél : %-20s\r\n");
    // TRUE shows ids, so each label is prefixed with its id.
    f.set.SelectLanguage(1036, 1036, TRUE);
    EXPECT_EQ(Label(f.set, 1201), "1201Site : %s");
    // Flags and a width are accepted as long as the conversion type matches the built-in %s.
    EXPECT_EQ(Label(f.set, 1202), "1202Mél : %-20s");
}

TEST(LabelSet, ParsingRules) {
    const char* text =
        "#comment,1\n"
        "x\n"
        "12345678901,too long\n"
        ",no id\n"
        "abc,letters\n"
        "7,Tab\\tEnd\\\\\n"
        "8,ends in \\\n"
        "9,a\\qb,c\\r\\n\r\n"
        "10,first\n"
        "10,second\n"
        "  -1,minus one\n"
        "4294967296,saturated\n";
    // Splits the text into lines on '\n'.
    CTokenizer lines(text, '\n', FALSE, FALSE, 0);
    CI18NLabels::CI18NLabelsInstance instance;
    // The table is sized to the line count before parsing, so there is room for every line.
    instance.AllocLabels(static_cast<UINT>(lines.GetCount()));
    EXPECT_FALSE(instance.ParseTexts(lines, 0, FALSE));
    EXPECT_EQ(instance.m_lastError, "Bad file format or not recognized at line 3: '12345678901,too long'");
    struct {
        UINT id;
        const char* text;
    } cases[] = {{0, "no id"},          {7, "Tab\tEnd\\"},      {8, "ends in \\"},
                 {9, "aqb,c\r\n"},      {10, "first"},          {0xFFFFFFFF, "minus one"},
                 {2147483647, "saturated"}};
    for (auto& c : cases) EXPECT_EQ(std::string(instance.GetLabel(c.id, FALSE)), c.text) << c.id;
    // Twelve lines minus the comment and the two bad lines leaves nine, with duplicates and the
    // "abc" line kept as entries.
    EXPECT_EQ(instance.m_count, 9u);
    // An index past m_count gets a sentinel entry with id 0xFFFFFFFF and a placeholder text, not
    // an out-of-range read.
    EXPECT_EQ(instance.GetLabelAt(100).id, 0xFFFFFFFF);
    EXPECT_EQ(std::string(instance.GetLabelAt(100).text), "[OutOfBoundIndex]");

    // Mode 1 replaces known ids only.
    CTokenizer more("10,third\n11,new", '\n', FALSE, FALSE, 0);
    // Mode 1 replaces the text of ids already present and skips new ones. TRUE follows because
    // neither line is bad.
    EXPECT_TRUE(instance.ParseTexts(more, 1, FALSE));
    EXPECT_EQ(std::string(instance.GetLabel(10, FALSE)), "third");
    EXPECT_EQ(std::string(instance.GetLabel(11, FALSE)), "[UnknownLabelId:11]");
}

TEST(LabelSet, ShowIdsPutsTheIdInFront) {
    CI18NLabels set;
    // TRUE prefixes each label with its id.
    set.SelectLanguage(1033, 0, TRUE);
    EXPECT_EQ(Label(set, 2001), "2001Color");
    CTokenizer lines("12345678,long id", '\n', FALSE, FALSE, 0);
    CI18NLabels::CI18NLabelsInstance instance;
    instance.AllocLabels(1);
    instance.ParseTexts(lines, 0, TRUE);
    // The id prefix is limited to 7 characters: 12345678 shows as "1234567" in front of the text.
    EXPECT_EQ(std::string(instance.GetLabel(12345678, FALSE)), "1234567long id");
}

TEST(LabelSet, StripRemovesMnemonicsAndColonsAndCutsWholeCharacters) {
    FileSet f;
    std::string sixty(60, 'x');
    std::string accents = std::string(38, 'a') + "éé";  // é is two bytes: the 39th byte would split it
    f.Write(1033, "1,&Quit...\n2,Log files directory:\n3," + sixty + "\n4," + accents + "\n");
    f.set.SelectLanguage(1033, 0, FALSE);
    // Stripping removes the '&' mnemonic.
    EXPECT_EQ(Label(f.set, 1, TRUE), "Quit...");
    // The trailing colon is removed as well.
    EXPECT_EQ(Label(f.set, 2, TRUE), "Log files directory");
    // Stripping also caps the text at 39 bytes, so the 60 'x' become 39.
    EXPECT_EQ(Label(f.set, 3, TRUE), sixty.substr(0, 39));
    // The text is 38 'a' plus two 2-byte characters, 42 bytes in all. A cut at 39 bytes would fall
    // inside the first é, so the cut backs off to the 38 whole characters.
    EXPECT_EQ(Label(f.set, 4, TRUE), std::string(38, 'a'));
    // Without strip the stored text comes back unchanged.
    EXPECT_EQ(Label(f.set, 1, FALSE), "&Quit...");
}

TEST(LabelSet, IndexAccessorsAndLookupByLanguage) {
    CI18NLabels set;
    // With no languages loaded, every index is out of bounds.
    EXPECT_EQ(std::string(set.GetLangLabel(-1)), "[IndexOutOfBound]");
    set.SelectLanguage(1033, 0, FALSE);
    set.SelectLanguage(1036, 0, FALSE);
    EXPECT_EQ(std::string(set.GetLangLabel(0)), "[UnknownLabelId:0]");
    // Index 5 is past the two instances. Each accessor then returns its own sentinel: an empty
    // source, a placeholder error, a count of 0xFFFFFFFF, language 0, and an instance whose
    // m_langID is 0xFFFF.
    EXPECT_EQ(std::string(set.GetLangLabel(5)), "[IndexOutOfBound]");
    EXPECT_EQ(set.GetSource(5), "");
    EXPECT_EQ(set.GetLastError(5), "[IndexOutOfBound]");
    EXPECT_EQ(set.GetLabelCount(5), 0xFFFFFFFFu);
    EXPECT_EQ(set.GetLangID(5), 0);
    EXPECT_EQ(set.GetInstance(5).m_langID, 0xFFFF);
    // Instances keep their selection order, so index 0 is 1033 and index 2 is past the end.
    EXPECT_EQ(std::string(set.GetLabelByIndex(0, 102)), "Error");
    EXPECT_EQ(std::string(set.GetLabelByIndex(2, 102)), "[LangIndexOutOfBound]");
    EXPECT_EQ(std::string(set.GetLabelByLangID(12, 102)), "Erreur");  // 12 + 1024 = 1036
    // No instance matches, so the lookup uses the first one.
    EXPECT_EQ(std::string(set.GetLabelByLangID(0x407, 102)), "Error");  // none: the first
    // By the same +1024 rule, 9 matches 1033, which is at index 0.
    EXPECT_TRUE(set.SetCurrentLangID(9));
    EXPECT_EQ(set.GetCurrentIndex(), 0);
    EXPECT_FALSE(set.SetCurrentLangID(12));
}

TEST(LabelSet, RemoveLanguageKeepsTheCurrentOne) {
    CI18NLabels set;
    set.SelectLanguage(1033, 0, FALSE);
    set.SelectLanguage(1036, 0, FALSE);
    EXPECT_EQ(Label(set, 102), "Erreur");
    // The pointer is taken while 1036 is current and read again after both removals.
    const char* held = set.GetLabel(102, FALSE);
    // Removing a language other than the current one leaves 1036 current.
    EXPECT_TRUE(set.RemoveLanguage(1033));
    EXPECT_EQ(Label(set, 102), "Erreur");
    // 1033 is already gone, so the second removal fails.
    EXPECT_FALSE(set.RemoveLanguage(1033));
    EXPECT_TRUE(set.RemoveLanguage(1036));
    // With the last instance removed there is no current index, and lookups give the index
    // placeholder.
    EXPECT_EQ(Label(set, 102), "[LangIndexOutOfBound]");
    EXPECT_STREQ(held, "Erreur");  // a text handed out before stays readable
}

TEST(LabelSet, CompareReportsMissingIds) {
    FileSet f;
    std::string few;
    // Ids 1 to 12, each with the text "x".
    for (int id = 1; id <= 12; ++id) few += std::to_string(id) + ",x\n";
    f.Write(1033, few);
    f.set.SelectLanguage(1033, 0, FALSE);
    CI18NLabels builtIn;
    builtIn.SelectLanguage(1036, 0, FALSE);
    CString report;
    // Counts differ, so CompareWith returns FALSE and lists the ids each side lacks.
    EXPECT_FALSE(f.set.CompareWith(builtIn, report));
    std::string r = report.str();
    const std::string count = std::to_string(kLabelCount);
    EXPECT_EQ(r.rfind("Labels count differs: LangID 1033: 12 -- LangID 1036: " + count +
                          "\r\n"
                          "Labels LangID:1036 count:" +
                          count +
                          "\r\n"
                          "LangID 1036, 1 id is missing\r\n",
                      0),
              0u);
    // Missing ids are listed one per line up to ten, then cut with "...", so id 11 never appears.
    EXPECT_NE(r.find("LangID 1036, 10 id is missing\r\n...\r\nLabels LangID:1033 count:12\r\n"), std::string::npos);
    EXPECT_EQ(r.find("LangID 1036, 11 id is missing"), std::string::npos);
    // Ids present in the built-in French texts but absent from the 12-line file, such as 101, are
    // listed against 1033.
    EXPECT_NE(r.find("LangID 1033, 101 id is missing\r\n"), std::string::npos);
}

TEST(LabelSet, ExtractedFileLoadsBackToTheSameLabels) {
    TempDir dir;
    CString error;
    std::string path = dir / "Lumidex_1036.lng";
    // Writes the built-in 1036 texts to a file.
    ASSERT_TRUE(CI18NLabels::ExtractLanguageFile(path.c_str(), 1036, error)) << error.GetString();
    CString resource;
    // Reads the same "I18N" resource directly, so the file can be checked byte for byte.
    ASSERT_TRUE(CResPEResource::CopyResource(resource, 1036, "I18N", nullptr));
    EXPECT_EQ(dir.Read("Lumidex_1036.lng"), resource.str());

    CI18NLabels fromFile, builtIn;
    fromFile.SetFileNamePattern((dir.path() + "/Lumidex_%u.lng").c_str());
    // The extracted file loads as a full language, and GetSource names it.
    ASSERT_EQ(fromFile.SelectLanguage(1036, 0, FALSE), static_cast<int>(kLabelCount));
    EXPECT_EQ(fromFile.GetSource(), CString(path.c_str()));
    builtIn.SelectLanguage(1036, 0, FALSE);
    CString report;
    EXPECT_TRUE(fromFile.CompareWith(builtIn, report)) << report.GetString();
    const auto& a = fromFile.GetInstance();
    // Every label read from the file matches the built-in text for the same id.
    for (UINT i = 0; i < a.m_count; ++i)
        EXPECT_EQ(std::string(a.m_table[i].text), builtIn.GetLabel(a.m_table[i].id)) << a.m_table[i].id;

    EXPECT_FALSE(CI18NLabels::ExtractLanguageFile(path.c_str(), 1031, error));
    EXPECT_EQ(error, "LandID '1031' is not existing in exe file");
    std::string nowhere = dir / "no/such/folder/x.lng";
    EXPECT_FALSE(CI18NLabels::ExtractLanguageFile(nowhere.c_str(), 1033, error));
    // Only the prefix is checked: the message goes on after the parenthesis.
    EXPECT_EQ(error.str().rfind("Unable to create file '" + nowhere + "' (", 0), 0u) << error.GetString();
}

TEST(LabelSet, LookupsOnAnotherThreadDuringLanguageSwitches) {
    CI18NLabels set;
    set.SelectLanguage(1033, 0, FALSE);
    // A text another thread fetched just before a reload is still being read after it.
    const char* held = set.GetLabel(2001, FALSE);
    // Reselecting the same language must not invalidate a text already handed out.
    set.SelectLanguage(1033, 0, FALSE);
    EXPECT_STREQ(held, "Color");

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Any text other than one of the two languages' forms counts as bad, as does a changed
    // placeholder.
    std::thread reader([&] {
        while (!stop.load()) {
            std::string plain = set.GetLabel(2001, FALSE);
            std::string stripped = set.GetLabel(501, TRUE);
            std::string unknown = set.GetLabel(9999, FALSE);
            if (plain != "Color" && plain != "Couleur") ++bad;
            if (stripped != "Quit..." && stripped != "Quitter...") ++bad;
            if (unknown != "[UnknownLabelId:9999]") ++bad;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Even passes select 1036 and odd passes 1033, so the reader sees both languages.
        set.SelectLanguage(i % 2 ? 1033 : 1036, 0, FALSE);
        // The dialog's own stripped lookups share no buffer with the reader's.
        EXPECT_EQ(Label(set, 501, TRUE), i % 2 ? "Quit..." : "Quitter...");
    }
    stop = true;
    reader.join();
    // Zero means no lookup on the reader thread saw a torn or mixed text.
    EXPECT_EQ(bad.load(), 0);
}

TEST(LabelSet, GlobalSetStartsEmpty) {
    // No test selects a language on the global set, so it has no instance and lookups give the
    // index placeholder.
    EXPECT_EQ(g_Labels.GetInstanceCount(), 0);
    EXPECT_EQ(std::string(g_Labels.GetLabel(101)), "[LangIndexOutOfBound]");
}

TEST(LabelSet, LogsOnlyOnceItsLoggersExist) {
    FileSet f;
    f.Write(1036, "2004,Réglages\r\nbad line\r\n5,unknown\r\n");
    f.set.SelectLanguage(1036, 1033, FALSE);  // before InitLoggers: nothing to log to, nothing breaks

    // Creates the loggers; before this the set has nothing to log to.
    CI18NLabels::InitLoggers();
    CLogger* setLog = CLogFactory::GetLogger("net.havrel.common.i18nlabels");
    CLogger* instanceLog = CLogFactory::GetLogger("net.havrel.common.i18nlabels.i18nlabelsinstance");
    // The thresholds are saved here and restored once recording ends, so later tests log at their
    // usual levels.
    int setLevel = setLog->m_nThreshold, instanceLevel = instanceLog->m_nThreshold;
    setLog->m_nThreshold = LOGLEVEL_TRACE;
    instanceLog->m_nThreshold = LOGLEVEL_DEBUG;
    RecordingAppender setRec, instanceRec;
    {
        // The recorders are attached only for this block, and the set is built and destroyed
        // inside it.
        ScopedRecording a(setLog, setRec), b(instanceLog, instanceRec);
        CI18NLabels set;
        set.SetFileNamePattern((f.folder + "/Lumidex_%u.lng").c_str());
        set.SelectLanguage(1036, 1033, FALSE);
    }
    setLog->m_nThreshold = setLevel;
    instanceLog->m_nThreshold = instanceLevel;
    // A single instance is created; the substitute texts and the file both load into it.
    EXPECT_EQ(setRec.Messages(), std::vector<std::string>{"Creating a new I18NLabel instance for langId:1036..."});
    std::string file = f.folder + "/Lumidex_1036.lng";
    std::vector<std::string> expected = {
        "Loading labels for LangID:1036 (SubstituteLangID:1033)...",
        "Loading texts from resource '1033'...",
        "Texts loaded from resource '1033'.",
        "Lang file is '" + file + "'...",
        "Loading texts from file '" + file + "'...",
        "Texts loaded from file '" + file + "'.",
        "Labels loaded from " + file + ".",
        // Each label's line, the blank lines between the groups, and the empty line after the last
        // line end.
        std::to_string(kLabelCount + 17) + " lines in texts",
        "4 lines in overloaded texts",
        "Bad file format or not recognized at line 2: 'bad line\r'",
        "ID 5 text not found",
    };
    std::vector<std::string> got = instanceRec.Messages();
    // One extra message closes the log with the time spent. Only its prefix is checked, since the
    // duration varies.
    ASSERT_EQ(got.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_EQ(got.back().rfind("LoadI18NLabels spent ", 0), 0u);
}
