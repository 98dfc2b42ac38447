// The main dialog, driven as a user would under the headless dialog layer, against the device
// simulator's scanner program.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/errortext.h"
#include "foundation/fileutil.h"
#include "app/progress_dlg.h"
#include "main_dialog_fixture.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "support/other_user.h"
#include "support/wait_for.h"

using namespace maindlg;

namespace {

// The texts of a label file of the source tree, by id.
std::map<UINT, std::string> LabelFile(const char* name) {
    // Maps each label id to its text. Assignment through operator[] means a later line with the
    // same id replaces the earlier one.
    std::map<UINT, std::string> labels;
    // If the variable is unset, the path is relative to the current directory, so the test then
    // has to run from the root of the source tree.
    const char* root = std::getenv("LUMIDEX_SOURCE_DIR");
    // If the file is missing, the stream is left failed and the loop never runs, so the map comes
    // back empty. A later .at() lookup on it then throws and fails the test that asked for the
    // label.
    std::ifstream in(std::string(root ? root : ".") + "/resources/labels/" + name);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing carriage return so files with CRLF line ends give the same texts. For
        // example, "2050,Scanner\r" becomes "2050,Scanner" and then maps 2050 to "Scanner".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t comma = line.find(',');
        // Skips lines that have no comma, and lines whose comma comes first and so leave the id
        // empty, such as blank lines.
        if (comma == std::string::npos || comma == 0) continue;
        // Only the first comma splits the line, so the text keeps any later commas. For example,
        // "2051,Mode, colour" maps 2051 to "Mode, colour". std::stoul throws on an id part that
        // does not start with a number, which aborts the test.
        labels[static_cast<UINT>(std::stoul(line.substr(0, comma)))] = line.substr(comma + 1);
    }
    return labels;
}

// Control and label of each text the language switch sets; the later label of a control wins.
const std::vector<std::pair<int, UINT>> kRelabeled = {
    {1030, 2050}, {1003, 2051}, {1040, 2052}, {1074, 2053}, {1071, 2054}, {1072, 2055}, {1018, 2060},
    {1015, 2061}, {1016, 2062}, {1017, 2063}, {1031, 2004}, {1008, 2080}, {1028, 2081}, {1035, 3201},
    {1032, 2100}, {1024, 2101}, {1025, 2102}, {1007, 2103}, {1063, 2104}, {1034, 2020}, {1009, 2200},
    {1041, 3200}, {1054, 3202}, {1043, 3203}, {1044, 3204}, {1012, 2201},
};

// Flattens menu items into flags, id and text tuples so a whole menu can be compared with one
// EXPECT_EQ, and a mismatch prints every entry.
std::vector<std::tuple<UINT, UINT, std::string>> MenuLayout(const std::vector<MenuItem>& items) {
    std::vector<std::tuple<UINT, UINT, std::string>> out;
    // text.str() turns each item's text into a std::string, so the tuples compare against plain
    // literals.
    for (const auto& item : items) out.emplace_back(item.flags, static_cast<UINT>(item.id), item.text.str());
    return out;
}

}  // namespace

// ---- Settings to controls and back ----

TEST_F(MainDialogTest, StoredSettingsShowInTheControls) {
    // There are two scanners so that the stored "Vendor1 Model1" picks item 1 rather than the
    // first one. This shows the selection comes from the setting and not from a fallback.
    program->SetScanners(Scanners(2));
    // Points TEMP into the test folder so the expansion of the stored scan folder can be checked
    // exactly below.
    env.Set("TEMP", dir / "tmp");
    // The lower-case "png" still checks the PNG radio. Likewise "color", "mail" and "french" below
    // still select their items.
    CUSRSettings::SetCUCompression("png");
    // The stored quality is kept, but with PNG chosen the slider and its edit come up disabled.
    CUSRSettings::SetCUQuality(55);
    CUSRSettings::SetCUScanner("Vendor1 Model1");
    CUSRSettings::SetCUMode("color");
    CUSRSettings::SetCUScanAction("mail");
    // The scan folder is shown expanded in its edit, while the log folder set two lines down is
    // shown exactly as stored.
    CUSRSettings::SetCUScanDir("%TEMP%/scans");
    CUSRSettings::SetCUEmailTo("someone@example.org");
    CUSRSettings::SetCUDPI(300);
    CUSRSettings::SetCUSource("Feeder");
    CUSRSettings::SetCULogDir("%APPDATA%\\Logs");
    // Creates the folder that the stored log folder names under the fixture's APPDATA, so that
    // folder exists when the dialog starts.
    fs::create_directories(dir / "appdata/Logs");
    // The French language selects item 1 of the language list and relabels the dialog. That is why
    // the mode and source texts below are the French ones.
    CUSRSettings::SetCULanguage("french");
    // A stored value of 4 checks only the TWAIN box. The case table further down gives the other
    // values: 1 checks only the test box, 2 only WIA, 6 both WIA and TWAIN, and 0 both WIA and
    // TWAIN.
    CUSRSettings::SetCUDriverReq(4);
    // With trace stored as 1, the trace box comes up checked and the start-up trace line reaches
    // the log, as checked after the run.
    CUSRSettings::SetCULogTrace(1);
    CUSRSettings::SetCUViewFolder(0);

    Run([&](HWND) {
        EXPECT_EQ(Ctl(IDC_RADIO_PNG).check, BST_CHECKED);
        EXPECT_EQ(Ctl(IDC_RADIO_JPEG).check, BST_UNCHECKED);
        EXPECT_FALSE(Ctl(IDC_SLIDER_QUALITY).enabled);
        EXPECT_FALSE(Ctl(IDC_EDIT_QUALITY).enabled);
        // The combo's selection and the dialog's own scanner index must agree, because later reads
        // of capabilities and scans use the index.
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 1);
        EXPECT_EQ(dlg->m_nSelectedScanner, 1);
        // The stored "color" shows as the French mode text because the language switch ran before
        // the lists were filled.
        EXPECT_EQ(SelectedText(IDC_COMBO_MODE), "Couleur");
        EXPECT_EQ(Ctl(IDC_RADIO_MAIL).check, BST_CHECKED);
        // This is the TEMP set above followed by "/scans", which shows %TEMP% was expanded for
        // display.
        EXPECT_EQ(Ctl(IDC_EDIT_SCANDIR).text, dir / "tmp" + "/scans");
        EXPECT_EQ(Ctl(IDC_EDIT_EMAIL).text, "someone@example.org");
        EXPECT_EQ(SelectedText(IDC_COMBO_DPI), "300");
        EXPECT_EQ(SelectedText(IDC_COMBO_SOURCE), "Chargeur");
        // The log folder edit keeps the %APPDATA% form unexpanded, so saving writes back the same
        // text.
        EXPECT_EQ(Ctl(IDC_EDIT_LOGDIR).text, "%APPDATA%\\Logs");  // as stored
        EXPECT_EQ(Ctl(IDC_COMBO_LANGUAGE).selection, 1);
        EXPECT_EQ(Ctl(IDC_STATIC_SCANNER).text, "Scanner");
        EXPECT_EQ(Ctl(IDC_GROUP_DEVICES).text, "Périphériques");
        EXPECT_EQ(Ctl(IDC_CHECK_WIA).check, BST_UNCHECKED);
        EXPECT_EQ(Ctl(IDC_CHECK_TWAIN).check, BST_CHECKED);
        EXPECT_EQ(Ctl(IDC_CHECK_TEST).check, BST_UNCHECKED);
        EXPECT_EQ(Ctl(IDC_CHECK_TRACE).check, BST_CHECKED);
        EXPECT_EQ(Ctl(IDC_CHECK_VIEWFOLDER).check, BST_UNCHECKED);
        // Loading the stored settings counts as no change, so Save stays disabled and the modified
        // flag stays false.
        EXPECT_FALSE(Ctl(IDC_BUTTON_SAVE).enabled);
        EXPECT_FALSE(dlg->m_bModified);
        // The window hid once its loop ran; the tray icon brought it back.
        EXPECT_TRUE(hiddenAtStart);
        // Reads the main window as the dialog layer records it, for title, icon and style.
        auto window = hl::Window(main);
        EXPECT_TRUE(window.visible);
        EXPECT_EQ(window.title, "Lumidex 2.5.0017");
        EXPECT_EQ(window.bigIcon, IDR_MAINFRAME);
        // Masking first means every bit of the constant must be set, while other style bits are
        // free.
        EXPECT_EQ(window.style & 0x80CA0000u, 0x80CA0000u);
        // The tray icon's id, callback message, icon and tip are checked as they were registered.
        auto tray = hl::Tray();
        EXPECT_TRUE(tray.shown);
        EXPECT_EQ(tray.id, 1u);
        EXPECT_EQ(tray.callbackMessage, 0x08D2u);
        EXPECT_EQ(tray.iconId, IDR_MAINFRAME);
        EXPECT_EQ(tray.tip, "Lumidex");
    });
    // Trace mode at start: the dialog's logger passes trace lines.
    EXPECT_TRUE(Logged("Mode trace activated"));
    // A single list request reached the simulated program, and it carried 4, the same value as the
    // stored driver setting.
    EXPECT_EQ(program->ListMasks(), std::vector<uint8_t>{4});
}

// Stored scanner text is matched against the list, where each text is vendor and model joined by a
// space.
TEST_F(MainDialogTest, ScannerSettingMatchesItsDriverVariantsAndTheLastWins) {
    // The first two texts are "Acme Scan" with a driver suffix in parentheses, and the third is
    // "Acme Other". The stored "Acme Scan" matches the first two but not the third.
    program->SetScanners({Scanner("twain", "Acme", "Scan (TWAIN)"), Scanner("wia", "Acme", "Scan (WIA)"),
                          Scanner("other", "Acme", "Other")});
    // With two matching items, the later one (index 1) is taken.
    CUSRSettings::SetCUScanner("Acme Scan");
    Run([&](HWND) {
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 1);
        EXPECT_EQ(dlg->m_nSelectedScanner, 1);
    });
    // Capabilities were asked for the chosen scanner only, and once, so the first match was never
    // read.
    EXPECT_EQ(ScannerRequests(), std::vector<std::string>{"wia"});
}

TEST_F(MainDialogTest, ListShowingAScannerAlwaysWorksWithItsCapabilities) {
    // No stored scanner matches: the first is shown, and it is the one the dialog reads and scans.
    auto scanners = Scanners(2);
    // Gives the first scanner its own resolutions, so the resolution list shows whose capabilities
    // were read.
    scanners[0].dpis = {150, 300};
    program->SetScanners(scanners);
    // This name matches no item, so the dialog falls back to item 0 and must read that item's
    // capabilities too.
    CUSRSettings::SetCUScanner("Gone Scanner");
    Run([&](HWND) {
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 0);
        EXPECT_EQ(dlg->m_nSelectedScanner, 0);
        EXPECT_EQ(Texts(IDC_COMBO_DPI), (std::vector<std::string>{"Automatic", "150", "300"}));
    });
    // The fallback scanner is the only one asked for, so the list and the reads agree.
    EXPECT_EQ(ScannerRequests(), std::vector<std::string>{"scanner-0"});
}

TEST_F(MainDialogTest, ModeSourceDpiAndDriverSettingsSelectTheirItems) {
    // One row per stored combination. modeItem is the mode combo index (0 Automatic, 1 Color, 2
    // Grayscale). wia, twain and test are the expected check states as 1 or 0.
    struct Case {
        const char* mode;
        const char* source;
        uint8_t sourceFlags;
        DWORD dpi;
        DWORD driverReq;
        int modeItem;
        std::string sourceText;
        std::string dpiText;
        int wia, twain, test;
    };
    // Traced: "gray" and "Grayscale" both give item 2, and "auto" gives 0. Lower-case "flat" finds
    // no item and leaves Automatic. Flags 1 offer only Feeder. Stored DPI 0 and 1200 (not offered)
    // give Automatic. Duplexer with flags 3 selects nothing.
    const Case cases[] = {
        {"gray", "flat", 3, 0, 0, 2, "Automatic", "Automatic", 1, 1, 0},
        {"Grayscale", "Feeder", 1, 300, 1, 2, "Feeder", "300", 0, 0, 1},
        {"auto", "Flat", 3, 600, 6, 0, "Flat", "600", 1, 1, 0},
        {"Color", "Duplexer", 3, 1200, 2, 1, "", "Automatic", 1, 0, 0},  // a source it lacks: none
    };
    // Each row starts a fresh dialog after overwriting the same four settings, so no row depends
    // on the one before.
    for (const Case& c : cases) {
        // Names the row in any failure message, since the rows share one test.
        SCOPED_TRACE(std::string(c.mode) + " " + c.source);
        auto scanners = Scanners(1);
        scanners[0].sourceFlags = c.sourceFlags;
        program->SetScanners(scanners);
        CUSRSettings::SetCUMode(c.mode);
        CUSRSettings::SetCUSource(c.source);
        CUSRSettings::SetCUDPI(c.dpi);
        CUSRSettings::SetCUDriverReq(c.driverReq);
        Run([&](HWND) {
            EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, c.modeItem);
            EXPECT_EQ(SelectedText(IDC_COMBO_SOURCE), c.sourceText);
            EXPECT_EQ(SelectedText(IDC_COMBO_DPI), c.dpiText);
            // The 1 and 0 in the rows compare equal to BST_CHECKED and BST_UNCHECKED.
            EXPECT_EQ(Ctl(IDC_CHECK_WIA).check, c.wia);
            EXPECT_EQ(Ctl(IDC_CHECK_TWAIN).check, c.twain);
            EXPECT_EQ(Ctl(IDC_CHECK_TEST).check, c.test);
        });
    }
}

TEST_F(MainDialogTest, ControlsAreSavedToTheUsersSettings) {
    program->SetScanners(Scanners(2));
    // The machine-wide recipient is set first so the end of the test can show that Save never
    // wrote the machine key.
    CUSRSettings::SetLMEmailTo("machine@example.org");
    Run([&](HWND d) {
        // Item 1 is the second scanner, which is saved as "Vendor1 Model1".
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SCANNER, 1));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 4));  // Automatic, 100, 150, 200, 300, 600
        // Source item 2 is saved as "Feeder".
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SOURCE, 2));
        ASSERT_TRUE(hl::Click(d, IDC_RADIO_PNG));
        ASSERT_TRUE(hl::Click(d, IDC_RADIO_MAIL));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_EMAIL, "a@example.org; b@example.org"));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_SCANDIR, "/srv/scans"));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, "%APPDATA%\\Logs2"));
        // Language item 1 is saved as "French", capitalised, even though the list shows its own
        // name.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_LANGUAGE, 1));
        // Each click flips a box. The saved values show that trace was off and view-folder was on
        // before the clicks.
        ASSERT_TRUE(hl::Click(d, IDC_CHECK_TRACE));
        ASSERT_TRUE(hl::Click(d, IDC_CHECK_VIEWFOLDER));
        // Unchecking WIA leaves only TWAIN, which saves as driver value 4.
        ASSERT_TRUE(hl::Click(d, IDC_CHECK_WIA));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
    });
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "Vendor1 Model1");
    // Save writes normalised spellings ("Gray", "PNG", "Mail"), whatever case was stored before.
    EXPECT_EQ(CUSRSettings::GetCUMode(), "Gray");
    EXPECT_EQ(CUSRSettings::GetCUDPI(), 300u);
    EXPECT_EQ(CUSRSettings::GetCUSource(), "Feeder");
    EXPECT_EQ(CUSRSettings::GetCUCompression(), "PNG");
    EXPECT_EQ(CUSRSettings::GetCUScanAction(), "Mail");
    EXPECT_EQ(CUSRSettings::GetCUEmailTo(), "a@example.org; b@example.org");
    EXPECT_EQ(CUSRSettings::GetCUScanDir(), "/srv/scans");
    EXPECT_EQ(CUSRSettings::GetCULogDir(), "%APPDATA%\\Logs2");
    EXPECT_EQ(CUSRSettings::GetCULanguage(), "French");
    EXPECT_EQ(CUSRSettings::GetCULogTrace(), 1u);
    EXPECT_EQ(CUSRSettings::GetCUViewFolder(), 0u);
    EXPECT_EQ(CUSRSettings::GetCUDriverReq(), 4u);
    // Everything goes to the user's key, nothing to the machine's.
    EXPECT_EQ(CUSRSettings::GetLMEmailTo(), "machine@example.org");
    // QueryLMDPI returns false because no machine DPI value exists. The variable only receives the
    // value it would report.
    DWORD unused = 0;
    EXPECT_FALSE(CUSRSettings::QueryLMDPI(unused));
}

TEST_F(MainDialogTest, JpegQualityAndAutomaticChoicesAreSaved) {
    program->SetScanners(Scanners(1));
    // Starting from RAW means the slider is disabled until JPEG is clicked, which the first check
    // shows.
    CUSRSettings::SetCUCompression("RAW");
    CUSRSettings::SetCUDPI(300);
    CUSRSettings::SetCUMode("Color");
    CUSRSettings::SetCUSource("Flat");
    Run([&](HWND d) {
        ASSERT_TRUE(hl::Click(d, IDC_RADIO_JPEG));
        EXPECT_TRUE(Ctl(IDC_SLIDER_QUALITY).enabled);
        // Dragging the slider updates the edit, and typing into the edit moves the slider. The two
        // stay in step both ways.
        ASSERT_TRUE(hl::DragSlider(d, IDC_SLIDER_QUALITY, 40));
        EXPECT_EQ(Ctl(IDC_EDIT_QUALITY).text, "40");
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_QUALITY, "45"));
        EXPECT_EQ(Ctl(IDC_SLIDER_QUALITY).pos, 45);
        // Item 0 of each list is Automatic. It is saved as DPI 0 and as "Auto" for mode and
        // source.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 0));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 0));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SOURCE, 0));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
    });
    EXPECT_EQ(CUSRSettings::GetCUCompression(), "JPEG");
    EXPECT_EQ(CUSRSettings::GetCUQuality(), 45u);
    EXPECT_EQ(CUSRSettings::GetCUDPI(), 0u);
    EXPECT_EQ(CUSRSettings::GetCUMode(), "Auto");
    EXPECT_EQ(CUSRSettings::GetCUSource(), "Auto");
}

// A recipient typed and not saved is offered at Quit like any other change, and is there at the
// next start.
TEST_F(MainDialogTest, ATypedRecipientIsOfferedAtQuitAndShownAtTheNextStart) {
    program->SetScanners(Scanners(1));
    Run([&](HWND d) {
        // Typing alone enables Save. No other control has to change.
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_EMAIL, "someone@example.org"));
        EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);
        // The answer is scripted before the quit because the box is modal and has to be answered
        // while the menu command runs.
        hl::ScriptMessageBoxAnswer(IDYES);
        ASSERT_TRUE(hl::ChooseSystemMenuItem(d, ID_TRAY_QUIT));
        // The dialog is no longer modal, so the quit ended it after saving.
        EXPECT_FALSE(hl::Window(d).modal);
    });
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_EQ(hl::MessageBoxes()[0].text, "Do you want to save before quit ?");
    EXPECT_EQ(CUSRSettings::GetCUEmailTo(), "someone@example.org");

    // A second run loads from the settings again. The recipient shows, and Save is off because a
    // loaded value is not a change.
    Run([&](HWND) {
        EXPECT_EQ(Ctl(IDC_EDIT_EMAIL).text, "someone@example.org");
        EXPECT_FALSE(Ctl(IDC_BUTTON_SAVE).enabled);
    });
}

// The quality edit never shows a number the slider cannot take: past its end, the edit shows
// where the slider stopped, which is also what is saved.
TEST_F(MainDialogTest, TheQualityEditKeepsToTheSlidersRange) {
    program->SetScanners(Scanners(1));
    CUSRSettings::SetCUCompression("JPEG");
    // The stored 150 is past the slider's end, so the slider and its edit come up at 100.
    CUSRSettings::SetCUQuality(150);
    Run([&](HWND d) {
        EXPECT_EQ(Ctl(IDC_SLIDER_QUALITY).pos, 100);
        EXPECT_EQ(Ctl(IDC_EDIT_QUALITY).text, "100");
        // Each row is typed in turn. shown is the edit's text afterwards, and pos is the slider
        // position.
        const struct {
            const char* typed;
            const char* shown;
            int pos;
        } cases[] = {
            {"45", "45", 45}, {"150", "100", 100}, {"0", "0", 0}, {"100", "100", 100},
            {"99999999999999999999", "100", 100}, {"", "", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_QUALITY, c.typed));
            EXPECT_EQ(Ctl(IDC_EDIT_QUALITY).text, c.shown);
            EXPECT_EQ(Ctl(IDC_SLIDER_QUALITY).pos, c.pos);
        }
        // Typing 150 shows 100, and the following Save stores 100, the value the slider holds.
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_QUALITY, "150"));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
    });
    EXPECT_EQ(CUSRSettings::GetCUQuality(), 100u);
}

TEST_F(MainDialogTest, NothingIsSavedWithoutAMode) {
    program->SetScanners(Scanners(1));
    Run([&](HWND) {
        // Calls dialog members directly: it clears the mode selection, which no user action can
        // do, and then runs the save routine.
        dlg->m_comboMode.SetCurSel(-1);
        dlg->WriteRegisterKey();
    });
    EXPECT_TRUE(Logged("Mode not set"));
    CString unused;
    // Neither mode nor scanner reaches the settings, so the save stops before the scanner is
    // written as well.
    EXPECT_FALSE(CUSRSettings::QueryCUMode(unused));
    EXPECT_FALSE(CUSRSettings::QueryCUScanner(unused));
}

// ---- Lists ----

TEST_F(MainDialogTest, ResolutionsAreListedAscendingWithTheirIndexAsData) {
    // data is each item's index in the device's record. The Automatic item carries the record's
    // count instead.
    struct Case {
        std::vector<uint16_t> dpis;
        std::vector<std::string> texts;
        std::vector<DWORD_PTR> data;
        std::string selected;  // by the stored 150
    };
    // A zero entry is left out, so the list is shorter than the device's count.
    const Case cases[] = {
        {{600, 300, 0, 150}, {"Automatic", "150", "300", "600"}, {4, 3, 1, 0}, "150"},
        {{600, 300, 0, 200}, {"Automatic", "200", "300", "600"}, {4, 3, 1, 0}, "Automatic"},
        {{75, 100, 200}, {"Automatic", "75", "100", "200"}, {3, 0, 1, 2}, "Automatic"},
        {{300}, {"Automatic", "300"}, {1, 0}, "Automatic"},
        {{}, {"Automatic"}, {0}, "Automatic"},
    };
    // Set once, so the stored 150 applies to every row.
    CUSRSettings::SetCUDPI(150);
    for (const Case& c : cases) {
        auto scanners = Scanners(1);
        scanners[0].dpis = c.dpis;
        scanners[0].dpiIndex = 0;
        program->SetScanners(scanners);
        Run([&](HWND) {
            EXPECT_EQ(Texts(IDC_COMBO_DPI), c.texts);
            EXPECT_EQ(Data(IDC_COMBO_DPI), c.data);
            EXPECT_EQ(SelectedText(IDC_COMBO_DPI), c.selected);
        });
    }
}

TEST_F(MainDialogTest, ResolutionCountClaimedPastTheRecordIsCutToIt) {
    auto scanners = Scanners(1);
    scanners[0].dpis.clear();
    // Seventeen values, 100 to 1700 in steps of 100, one more than the 16 the record holds.
    for (uint16_t v = 100; v <= 1700; v += 100) scanners[0].dpis.push_back(v);  // 17 values
    program->SetScanners(scanners);
    // The simulated program claims more than 16 values, so the dialog lists only the 16 in the
    // record.
    program->SetHostile(devsim::Hostile::DpiCountOver16);
    CUSRSettings::SetCUDPI(1700);
    Run([&](HWND d) {
        auto data = Data(IDC_COMBO_DPI);
        ASSERT_EQ(data.size(), 17u);  // Automatic and the 16 the record holds
        // Automatic carries 16, the count after the cut, not the count the device claimed.
        EXPECT_EQ(data[0], 16u);
        EXPECT_EQ(Ctl(IDC_COMBO_DPI).selection, 0);  // 1700 is not among them
        // Item 16 is the last one listed, 1600, which is what Save then stores.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 16));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
    });
    EXPECT_EQ(CUSRSettings::GetCUDPI(), 1600u);
}

TEST_F(MainDialogTest, SourceListFollowsTheScannersSources) {
    auto scanners = Scanners(1);
    // Flags 7 offer all three sources. The data values show each source's flag: Flat 2, Feeder 1,
    // Duplexer 4. Automatic carries 0.
    scanners[0].sourceFlags = 7;
    program->SetScanners(scanners);
    Run([&](HWND) {
        EXPECT_EQ(Texts(IDC_COMBO_SOURCE), (std::vector<std::string>{"Automatic", "Flat", "Feeder", "Duplexer"}));
        EXPECT_EQ(Data(IDC_COMBO_SOURCE), (std::vector<DWORD_PTR>{0, 2, 1, 4}));
        EXPECT_EQ(Texts(IDC_COMBO_MODE), (std::vector<std::string>{"Automatic", "Color", "Grayscale"}));
        EXPECT_EQ(Data(IDC_COMBO_MODE), (std::vector<DWORD_PTR>{0, 2, 1}));
        EXPECT_EQ(Texts(IDC_COMBO_LANGUAGE),
                  (std::vector<std::string>{"Default language [English]", "Français", "English"}));
        // The French item carries 12, the same number the dialog's user language holds for a
        // French user in the locale test below.
        EXPECT_EQ(Data(IDC_COMBO_LANGUAGE), (std::vector<DWORD_PTR>{0, 12, 9}));
        auto slider = Ctl(IDC_SLIDER_QUALITY);
        EXPECT_EQ(slider.rangeMin, 0);
        EXPECT_EQ(slider.rangeMax, 100);
        EXPECT_EQ(slider.ticFrequency, 10);
        // The slider starts at 70 without a stored quality, and the edit shows the same number.
        EXPECT_EQ(slider.pos, 70);
        EXPECT_EQ(Ctl(IDC_EDIT_QUALITY).text, "70");
        // The open-log-folder button is drawn in a set text colour.
        EXPECT_EQ(Ctl(IDC_BUTTON_OPEN_LOGDIR).textColor, 0xFF0000u);
    });
}

TEST_F(MainDialogTest, WithoutTheClientProtocolTheListsStayEmptyAndNoBoxIsShown) {
    program->SetScanners(Scanners(2));
    // Version 2 is a protocol the dialog does not accept. The lists are not filled, and the fault
    // is only logged at start, with no box.
    program->SetProtocolVersion(2);
    Run([&](HWND) {
        EXPECT_TRUE(Texts(IDC_COMBO_SCANNER).empty());
        EXPECT_EQ(dlg->m_nSelectedScanner, -1);
        EXPECT_TRUE(Texts(IDC_COMBO_DPI).empty());
        // The source list keeps only its Automatic item, and the resolution list stays empty.
        EXPECT_EQ(Texts(IDC_COMBO_SOURCE), std::vector<std::string>{"Automatic"});
    });
    EXPECT_TRUE(Logged("Client protocol not supported"));
    EXPECT_TRUE(hl::MessageBoxes().empty());
}

TEST_F(MainDialogTest, LinuxClientOffersTheTestFamilyOnly) {
    // The server is stopped and released before the device is replaced, since the server was built
    // from the old device.
    server->Stop();
    server.reset();
    // The new device's options make the dialog treat the client as Linux, as the log line checked
    // at the end shows.
    device = std::make_unique<devsim::Device>(devsim::Options{dir / "device", 81, "4.2.0.17", "devsim", true, 65536});
    // The scanner program is attached again, to the new device, so the scanners set below reach
    // it.
    program = devsim::ScannerProgram::Attach(*device);
    server = std::make_unique<devsim::Server>(*device);
    // A fresh server has to be running on the socket before Run connects through it.
    ASSERT_TRUE(server->Start(dir / "vc.sock"));
    program->SetScanners(Scanners(1));
    Run([&](HWND) {
        // Only the test driver box stays enabled for this client, while WIA and TWAIN are greyed
        // out.
        EXPECT_TRUE(Ctl(IDC_CHECK_TEST).enabled);
        EXPECT_FALSE(Ctl(IDC_CHECK_WIA).enabled);
        EXPECT_FALSE(Ctl(IDC_CHECK_TWAIN).enabled);
    });
    EXPECT_TRUE(Logged("Client Linux. Disable checkbox text"));
}

// ---- Scanner changes ----

TEST_F(MainDialogTest, AnotherScannerResetsTheChoicesToItsOwn) {
    auto scanners = Scanners(2);
    // The second scanner has its own resolutions and offers Flat only (flag 2), so the switch
    // visibly rebuilds both lists.
    scanners[1].dpis = {200, 400};
    scanners[1].sourceFlags = 2;
    program->SetScanners(scanners);
    Run([&](HWND d) {
        // Changes the mode, resolution, source, quality and compression first, so the switch below
        // can be seen resetting them.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 1));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 2));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SOURCE, 1));
        ASSERT_TRUE(hl::DragSlider(d, IDC_SLIDER_QUALITY, 30));
        ASSERT_TRUE(hl::Click(d, IDC_RADIO_PNG));

        // Switching scanners resets mode, resolution and source to Automatic, quality to 70 and
        // compression to JPEG. Save turns on because the choices changed.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SCANNER, 1));
        EXPECT_EQ(dlg->m_nSelectedScanner, 1);
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 0);
        EXPECT_EQ(Texts(IDC_COMBO_DPI), (std::vector<std::string>{"Automatic", "200", "400"}));
        EXPECT_EQ(Ctl(IDC_COMBO_DPI).selection, 0);
        EXPECT_EQ(Texts(IDC_COMBO_SOURCE), (std::vector<std::string>{"Automatic", "Flat"}));
        EXPECT_EQ(Ctl(IDC_COMBO_SOURCE).selection, 0);
        EXPECT_EQ(Ctl(IDC_SLIDER_QUALITY).pos, 70);
        EXPECT_EQ(Ctl(IDC_EDIT_QUALITY).text, "70");  // the edit follows the slider
        EXPECT_EQ(Ctl(IDC_RADIO_JPEG).check, BST_CHECKED);
        EXPECT_TRUE(Ctl(IDC_SLIDER_QUALITY).enabled);
        EXPECT_TRUE(Ctl(IDC_EDIT_QUALITY).enabled);
        EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);

        // The same scanner again keeps the choices and asks the device nothing.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 1));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SCANNER, 1));
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 2);
        EXPECT_EQ(Ctl(IDC_COMBO_DPI).selection, 1);
    });
    // Two requests in all: scanner-0 at start and scanner-1 at the switch. Choosing the same
    // scanner again asked nothing.
    EXPECT_EQ(ScannerRequests(), (std::vector<std::string>{"scanner-0", "scanner-1"}));
    // The switch logs both the old and the new scanner name.
    EXPECT_TRUE(Logged("OldName='scanner-0', newName='scanner-1'"));
}

TEST_F(MainDialogTest, TwoScannersWithOneTextAreToldApartByPosition) {
    // Both scanners show the same text, "Acme Twin". Only the second has its own resolutions,
    // which show whose capabilities were read.
    auto twin = Scanner("first", "Acme", "Twin");
    auto other = Scanner("second", "Acme", "Twin");
    other.dpis = {75, 1200};
    program->SetScanners({twin, other});
    Run([&](HWND d) {
        // Choosing by position reads the second device's resolutions even though its text equals
        // the first's.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SCANNER, 1));
        EXPECT_EQ(dlg->m_nSelectedScanner, 1);
        EXPECT_EQ(Texts(IDC_COMBO_DPI), (std::vector<std::string>{"Automatic", "75", "1200"}));
    });
    // The stored text matches both: the last is taken at start.
    EXPECT_EQ(ScannerRequests(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(MainDialogTest, TrayMenuChoosesAScannerAsTheListDoes) {
    program->SetScanners(Scanners(3));
    Run([&](HWND) {
        // main is the fixture's handle to the dialog window, the same window the callback
        // receives.
        ASSERT_TRUE(hl::ChooseItem(main, IDC_COMBO_MODE, 1));
        // The popup's choice is scripted before the click: the third scanner's id, which is
        // counted up from ID_SCANNER_FIRST.
        hl::ScriptMenuChoice(ID_SCANNER_FIRST + 2);
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        // The menu choice is a posted command and only runs once pending messages are pumped.
        hl::PumpPending();
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 2);
        EXPECT_EQ(dlg->m_nSelectedScanner, 2);
        // The tray choice resets the mode as a list choice does.
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 0);
        // An id past the list selects nothing and changes nothing.
        dlg->SendMessage(WM_COMMAND, ID_SCANNER_FIRST + 50);
        EXPECT_EQ(dlg->m_nSelectedScanner, 2);
    });
    EXPECT_TRUE(Logged("Set scanner 2"));
    // Only the start-up scanner and the tray choice reached the device.
    EXPECT_EQ(ScannerRequests(), (std::vector<std::string>{"scanner-0", "scanner-2"}));
}

// ---- Save button ----

TEST_F(MainDialogTest, EveryChangeEnablesSaveAndSavingDisablesIt) {
    program->SetScanners(Scanners(2));
    // A folder of the user's own, not made yet: a shared one such as /var/tmp is refused at Save.
    const std::string logDir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/own-logs";
    Run([&](HWND d) {
        EXPECT_FALSE(Ctl(IDC_BUTTON_SAVE).enabled);
        // Each entry is named for the trace and returns whether its action succeeded. Every action
        // changes what the entries before it left, so each one is a real change.
        const std::vector<std::pair<std::string, std::function<bool()>>> changes = {
            {"mode", [&] { return hl::ChooseItem(d, IDC_COMBO_MODE, 2); }},
            {"dpi", [&] { return hl::ChooseItem(d, IDC_COMBO_DPI, 1); }},
            {"source", [&] { return hl::ChooseItem(d, IDC_COMBO_SOURCE, 1); }},
            {"view", [&] { return hl::Click(d, IDC_CHECK_VIEWFOLDER); }},
            {"trace", [&] { return hl::Click(d, IDC_CHECK_TRACE); }},
            {"wia", [&] { return hl::Click(d, IDC_CHECK_WIA); }},
            {"twain", [&] { return hl::Click(d, IDC_CHECK_TWAIN); }},
            {"log dir", [&] { return hl::TypeText(d, IDC_EDIT_LOGDIR, logDir.c_str()); }},
            {"scan dir", [&] { return hl::TypeText(d, IDC_EDIT_SCANDIR, "/var/tmp"); }},
            {"recipient", [&] { return hl::TypeText(d, IDC_EDIT_EMAIL, "someone@example.org"); }},
            {"quality", [&] { return hl::TypeText(d, IDC_EDIT_QUALITY, "12"); }},
            {"slider", [&] { return hl::DragSlider(d, IDC_SLIDER_QUALITY, 90); }},
            {"png", [&] { return hl::Click(d, IDC_RADIO_PNG); }},
            {"raw", [&] { return hl::Click(d, IDC_RADIO_RAW); }},
            {"jpeg", [&] { return hl::Click(d, IDC_RADIO_JPEG); }},
            {"mail", [&] { return hl::Click(d, IDC_RADIO_MAIL); }},
            {"save in", [&] { return hl::Click(d, IDC_RADIO_SAVE); }},
            {"language", [&] { return hl::ChooseItem(d, IDC_COMBO_LANGUAGE, 2); }},
            {"scanner", [&] { return hl::ChooseItem(d, IDC_COMBO_SCANNER, 1); }},
        };
        // Each change must turn Save and the modified flag on, and each Save must succeed and turn
        // both off again. That is why the folders typed here have to pass Save's checks.
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(change());
            EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);
            EXPECT_TRUE(dlg->m_bModified);
            ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
            EXPECT_FALSE(Ctl(IDC_BUTTON_SAVE).enabled);
            EXPECT_FALSE(dlg->m_bModified);
        }
        // A slider released where it was changes nothing.
        ASSERT_TRUE(hl::DragSlider(d, IDC_SLIDER_QUALITY, Ctl(IDC_SLIDER_QUALITY).pos));
        EXPECT_FALSE(Ctl(IDC_BUTTON_SAVE).enabled);
    });
}

// ---- Refresh ----

TEST_F(MainDialogTest, RefreshKeepsTheScannerTheUserSawWhereverTheListPutsIt) {
    program->SetScanners({Scanner("a", "Acme", "A"), Scanner("b", "Acme", "B")});
    // The stored "Acme B" selects item 1 at start.
    CUSRSettings::SetCUScanner("Acme B");
    Run([&](HWND d) {
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SOURCE, 2));
        // The new list puts B at item 1, with C first. After the refresh the selection follows B's
        // text, and the mode and source the user chose stay.
        program->SetScanners({Scanner("c", "Acme", "C"), Scanner("b", "Acme", "B"), Scanner("a", "Acme", "A")});
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_EQ(Texts(IDC_COMBO_SCANNER), (std::vector<std::string>{"Acme C", "Acme B", "Acme A"}));
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 1);
        EXPECT_EQ(dlg->m_nSelectedScanner, 1);
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 2);
        EXPECT_EQ(Ctl(IDC_COMBO_SOURCE).selection, 2);

        // The scanner is gone: the first takes its place.
        program->SetScanners({Scanner("c", "Acme", "C")});
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_EQ(Ctl(IDC_COMBO_SCANNER).selection, 0);
        EXPECT_EQ(dlg->m_nSelectedScanner, 0);

        // No scanner left: no resolution and no source is shown, the mode stays as it was.
        program->SetScanners({});
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_TRUE(Texts(IDC_COMBO_SCANNER).empty());
        EXPECT_EQ(dlg->m_nSelectedScanner, -1);
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 2);
        EXPECT_TRUE(Texts(IDC_COMBO_DPI).empty());
        EXPECT_EQ(Texts(IDC_COMBO_SOURCE), std::vector<std::string>{"Automatic"});
        EXPECT_EQ(Ctl(IDC_COMBO_SOURCE).selection, -1);
    });
    EXPECT_TRUE(hl::MessageBoxes().empty());
    // "b" at start, "b" again at the first refresh, and "c" when B vanished. The empty list asked
    // for nothing.
    EXPECT_EQ(ScannerRequests(), (std::vector<std::string>{"b", "b", "c"}));
}

// Refresh puts back the resolution item the user had. A list that had no scanner (the device had
// none at start) showed none of the stored choices: the new list starts from them, as the start-up
// load does, so that the next Save keeps them rather than writing the first scanner and Automatic.
TEST_F(MainDialogTest, RefreshKeepsTheChoicesShownAndStartsAnEmptyListFromTheStoredOnes) {
    // The device has no scanner at start, so none of the stored choices can be shown.
    program->SetScanners({});
    CUSRSettings::SetCUScanner("Vendor1 Model1");
    CUSRSettings::SetCUDPI(300);
    CUSRSettings::SetCUSource("Feeder");
    Run([&](HWND d) {
        EXPECT_TRUE(Texts(IDC_COMBO_DPI).empty());
        program->SetScanners(Scanners(2));
        // This refresh finds scanners and starts from the stored scanner, resolution and source,
        // as the start-up load would.
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_EQ(SelectedText(IDC_COMBO_SCANNER), "Vendor1 Model1");
        EXPECT_EQ(SelectedText(IDC_COMBO_DPI), "300");
        EXPECT_EQ(SelectedText(IDC_COMBO_SOURCE), "Feeder");
        // A mode change gives Save something to write. The stored scanner, resolution and source
        // survive that write.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
        EXPECT_EQ(CUSRSettings::GetCUScanner(), "Vendor1 Model1");
        EXPECT_EQ(CUSRSettings::GetCUDPI(), 300u);
        EXPECT_EQ(CUSRSettings::GetCUSource(), "Feeder");

        // A resolution the user picked is put back after a refresh of the same scanner.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 2));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_EQ(Ctl(IDC_COMBO_DPI).selection, 2);
    });
    EXPECT_TRUE(hl::MessageBoxes().empty());
}

// A refresh that finds no scanner shows no resolution and no source, as the start-up load does:
// the next Save keeps the stored ones rather than writing Automatic over them.
TEST_F(MainDialogTest, ARefreshThatFindsNoScannerLeavesTheStoredChoicesToTheNextSave) {
    program->SetScanners(Scanners(1));
    CUSRSettings::SetCUMode("Gray");
    CUSRSettings::SetCUDPI(300);
    CUSRSettings::SetCUSource("Feeder");
    Run([&](HWND d) {
        EXPECT_EQ(SelectedText(IDC_COMBO_SOURCE), "Feeder");
        program->SetScanners({});
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        EXPECT_EQ(SelectedText(IDC_COMBO_MODE), "Grayscale");
        // No resolution and no source is selected, so the following Save leaves the stored 300 and
        // Feeder alone.
        EXPECT_EQ(Ctl(IDC_COMBO_DPI).selection, -1);
        EXPECT_EQ(Ctl(IDC_COMBO_SOURCE).selection, -1);
        // The PNG click is the change that makes Save write.
        ASSERT_TRUE(hl::Click(d, IDC_RADIO_PNG));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
    });
    EXPECT_EQ(CUSRSettings::GetCUCompression(), "PNG");
    EXPECT_EQ(CUSRSettings::GetCUMode(), "Gray");
    EXPECT_EQ(CUSRSettings::GetCUDPI(), 300u);
    EXPECT_EQ(CUSRSettings::GetCUSource(), "Feeder");
    EXPECT_TRUE(hl::MessageBoxes().empty());
}

TEST_F(MainDialogTest, RefreshShowsWhyItFailed) {
    program->SetScanners(Scanners(1));
    // A refresh timeout of 1 keeps the failing refresh below short.
    CUSRSettings::SetCUTimeoutRefresh(1);
    Run([&](HWND d) {
        // The device's list cannot be rebuilt: a box, and the list is still read.
        program->SetRefreshEmptyChunks(10);
        program->SetScanners(Scanners(2));
        // OK is scripted before the click that raises the error box.
        hl::ScriptMessageBoxAnswer(IDOK);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        ASSERT_EQ(hl::MessageBoxes().size(), 1u);
        EXPECT_EQ(hl::MessageBoxes()[0].text, "Error retrieving scanner list");
        EXPECT_EQ(hl::MessageBoxes()[0].caption, "Error");
        EXPECT_EQ(hl::MessageBoxes()[0].type, MB_ICONERROR);
        // The error box did not stop the list from being read: it now holds the two new scanners.
        EXPECT_EQ(Texts(IDC_COMBO_SCANNER).size(), 2u);

        // The client does not speak our protocol: a box, and the list stays.
        program->SetProtocolVersion(2);
        hl::ScriptMessageBoxAnswer(IDOK);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_REFRESH));
        ASSERT_EQ(hl::MessageBoxes().size(), 2u);
        EXPECT_EQ(hl::MessageBoxes()[1].text, "Virtual channel not open or unsupported client protocol version");
        EXPECT_EQ(hl::MessageBoxes()[1].caption, "Error");
        EXPECT_EQ(Texts(IDC_COMBO_SCANNER).size(), 2u);
    });
    EXPECT_TRUE(Logged("Error refresh list"));
    EXPECT_TRUE(Logged("Client protocol not supported"));
}

// ---- Tray and system menus ----

TEST_F(MainDialogTest, TrayMenuWithoutScanners) {
    Run([&](HWND) {
        // The cursor position is set so the popup's placement can be checked below.
        hl::SetCursorPosition({300, 400});
        // Scripting a dismissal closes the popup without running any command.
        hl::ScriptMenuDismiss();
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        ASSERT_EQ(hl::PopupMenus().size(), 1u);
        const auto& menu = hl::PopupMenus()[0];
        EXPECT_EQ(menu.owner, main);
        EXPECT_EQ(menu.at.x, 300);
        EXPECT_EQ(menu.at.y, 400);
        // With no scanner, a placeholder item with id 0 stands where the scanner list would be,
        // above refresh, about and quit.
        EXPECT_EQ(MenuLayout(menu.items), (std::vector<std::tuple<UINT, UINT, std::string>>{
                                              {MF_STRING, 0, "No scanner found"},
                                              {MF_STRING, 1040, "Refresh list"},
                                              {MF_SEPARATOR, 0, ""},
                                              {MF_STRING, 1055, "About..."},
                                              {MF_SEPARATOR, 0, ""},
                                              {MF_STRING, 1056, "&Quit..."},
                                          }));
        // The window was brought to the foreground before the popup was shown.
        EXPECT_GT(hl::Window(main).foregroundCount, 0);
    });
}

TEST_F(MainDialogTest, TrayMenuListsTheScannersAndChecksTheSelectedOne) {
    program->SetScanners(Scanners(3));
    CUSRSettings::SetCUScanner("Vendor1 Model1");
    Run([&](HWND) {
        hl::ScriptMenuDismiss();
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        // back() is the popup just opened. Scanner items take consecutive ids from 40000, and the
        // selected scanner's item carries MF_CHECKED.
        EXPECT_EQ(MenuLayout(hl::PopupMenus().back().items), (std::vector<std::tuple<UINT, UINT, std::string>>{
                                                                  {MF_STRING, 40000, "Vendor0 Model0"},
                                                                  {MF_STRING | MF_CHECKED, 40001, "Vendor1 Model1"},
                                                                  {MF_STRING, 40002, "Vendor2 Model2"},
                                                                  {MF_STRING, 1040, "Refresh list"},
                                                                  {MF_SEPARATOR, 0, ""},
                                                                  {MF_STRING, 1055, "About..."},
                                                                  {MF_SEPARATOR, 0, ""},
                                                                  {MF_STRING, 1056, "&Quit..."},
                                                              }));
        // Refresh from the menu runs the button's road.
        program->SetScanners(Scanners(1));
        // Choosing refresh from the popup rebuilds the list from the single scanner now on the
        // device.
        hl::ScriptMenuChoice(1040);
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        hl::PumpPending();
        EXPECT_EQ(Texts(IDC_COMBO_SCANNER).size(), 1u);
    });
}

TEST_F(MainDialogTest, SystemMenuCarriesAboutAndQuit) {
    Run([&](HWND) {
        auto items = hl::Window(main).systemMenu;
        // Only the last four items are compared, so any items the system menu had before them are
        // left out of the check.
        ASSERT_GE(items.size(), 4u);
        std::vector<MenuItem> tail(items.end() - 4, items.end());
        EXPECT_EQ(MenuLayout(tail), (std::vector<std::tuple<UINT, UINT, std::string>>{
                                        {MF_SEPARATOR, 0, ""},
                                        {MF_STRING, 1055, "About..."},
                                        {MF_SEPARATOR, 0, ""},
                                        {MF_STRING, 1056, "&Quit..."},
                                    }));
    });
}

TEST_F(MainDialogTest, AboutBoxFromEitherMenu) {
    std::vector<std::vector<std::string>> shown;
    // Handles other dialogs while they run. Only the one with template 143 is recorded: its title
    // and four texts are stored, then it is ended with IDOK so the main dialog goes on.
    otherDialogs = [&](HWND box, UINT templateId) {
        if (templateId != 143) return;
        shown.push_back({hl::Window(box).title, hl::Control(box, 1058).text, hl::Control(box, 1059).text,
                         hl::Control(box, 1060).text, hl::Control(box, 1061).text});
        DialogFromHandle(box)->EndDialog(IDOK);
    };
    Run([&](HWND d) {
        // The box is opened from the system menu and then from the tray popup, so it is shown
        // twice.
        ASSERT_TRUE(hl::ChooseSystemMenuItem(d, ID_TRAY_ABOUT));
        hl::ScriptMenuChoice(ID_TRAY_ABOUT);
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        // The tray choice is posted and runs when pending messages are pumped.
        hl::PumpPending();
        EXPECT_TRUE(hl::Window(d).modal);
    });
    ASSERT_EQ(shown.size(), 2u);
    // Both menus open a box with the same title and texts.
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[0][0], "About Lumidex");
    // The version line starts with the module's base name.
    EXPECT_EQ(shown[0][1], std::string(GetModuleBaseName()) + " Version 2.5.0017");
    EXPECT_EQ(shown[0][2], BuildCopyright(2022, TRUE));
    EXPECT_EQ(shown[0][3], "WebSite: www.example.org/lumidex");
    EXPECT_EQ(shown[0][4], "Contact: support@example.org");
}

// ---- Closing and quitting ----

TEST_F(MainDialogTest, EnterEscapeAndCloseNeverEndTheDialog) {
    program->SetScanners(Scanners(1));
    Run([&](HWND d) {
        // The left click on the tray shows the window, so the keys below go to a visible dialog.
        ASSERT_TRUE(hl::ClickTray(WM_LBUTTONUP));
        for (int id : {0, IDC_EDIT_SCANDIR, IDC_COMBO_SCANNER, IDC_EDIT_QUALITY, IDC_BUTTON_SCAN, IDC_BUTTON_CLOSE}) {
            for (UINT key : {VK_RETURN, VK_ESCAPE}) {
                // Enter on a focused button presses it (below); the dialog's keys are the others.
                if (key == VK_RETURN && (id == IDC_BUTTON_SCAN || id == IDC_BUTTON_CLOSE)) continue;
                SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(key));
                // Every other pair of focus and key leaves the dialog modal and visible.
                hl::PressKey(d, id, key);
                hl::PumpPending();
                ASSERT_TRUE(hl::Window(d).modal);
                EXPECT_TRUE(hl::Window(d).visible);
            }
        }
        // Enter on the focused Close button presses it: the window hides, the dialog goes on.
        ASSERT_TRUE(hl::PressKey(d, IDC_BUTTON_CLOSE, VK_RETURN));
        ASSERT_TRUE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Window(d).visible);
        ASSERT_TRUE(hl::ClickTray(WM_LBUTTONUP));
        // IDOK and IDCANCEL sent directly do not end the dialog either.
        dlg->SendMessage(WM_COMMAND, IDOK);
        dlg->SendMessage(WM_COMMAND, IDCANCEL);
        ASSERT_TRUE(hl::Window(d).modal);

        // The close box hides the window as Close does. A tray click brings it back.
        ASSERT_TRUE(hl::CloseBox(d));
        EXPECT_TRUE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Window(d).visible);
        ASSERT_TRUE(hl::ClickTray(WM_LBUTTONUP));
        EXPECT_TRUE(hl::Window(d).visible);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_CLOSE));
        EXPECT_FALSE(hl::Window(d).visible);
        // The tray icon stays after hiding, so the window can still be reached.
        EXPECT_TRUE(hl::Tray().shown);
    });
}

TEST_F(MainDialogTest, WithoutATrayTheWindowStaysReachable) {
    // Without a tray there is no icon to bring a hidden window back, so the dialog does not hide
    // at start.
    hl::SetTrayAvailable(false);
    Run([&](HWND d) {
        EXPECT_TRUE(dlg->m_bNoTray);
        EXPECT_FALSE(hiddenAtStart);
        EXPECT_TRUE(hl::Window(d).visible);
        EXPECT_FALSE(hl::Tray().shown);
        // The close box and the Close button minimize the window instead of hiding it, and the
        // dialog keeps running.
        ASSERT_TRUE(hl::CloseBox(d));
        EXPECT_TRUE(hl::Window(d).minimized);
        dlg->SendMessage(WM_SYSCOMMAND, SC_RESTORE);
        EXPECT_FALSE(hl::Window(d).minimized);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_CLOSE));
        EXPECT_TRUE(hl::Window(d).minimized);
        EXPECT_TRUE(hl::Window(d).modal);
    });
}

TEST_F(MainDialogTest, QuitAsksAndSavesAsTheUserAnswers) {
    // Each row gives: whether a change was made before quitting, the scripted answers, whether the
    // dialog ends, whether the mode was written, and the question's text and type.
    struct Case {
        bool modified;
        std::vector<int> answers;
        bool ends;
        bool saved;
        std::string question;
        UINT type;
    };
    // Traced: without a change the question is Yes/No, where Yes ends and No stays. With a change
    // it is Yes/No/Cancel: Yes saves and ends, No ends without saving, Cancel stays.
    const Case cases[] = {
        {false, {IDYES}, true, false, "Are you really sure you want to quit ?", MB_YESNO | MB_ICONQUESTION},
        {false, {IDNO}, false, false, "Are you really sure you want to quit ?", MB_YESNO | MB_ICONQUESTION},
        {true, {IDYES}, true, true, "Do you want to save before quit ?", MB_YESNOCANCEL | MB_ICONQUESTION},
        {true, {IDNO}, true, false, "Do you want to save before quit ?", MB_YESNOCANCEL | MB_ICONQUESTION},
        {true, {IDCANCEL}, false, false, "Do you want to save before quit ?", MB_YESNOCANCEL | MB_ICONQUESTION},
    };
    program->SetScanners(Scanners(1));
    // Every row runs once from the system menu and once from the tray popup.
    for (bool fromTray : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.question + " " + std::to_string(c.answers[0]) + (fromTray ? " tray" : " system menu"));
            // Deleting the stored mode first makes its presence afterwards show whether this row
            // saved.
            CUSRSettings::DeleteCUMode();
            hl::ClearMessageBoxes();
            bool ended = false;
            INT_PTR result = Run([&](HWND d) {
                if (c.modified) {
                    // Choosing a mode is the unsaved change.
                    ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
                }
                // Answers are queued before the quit command, whose box is modal.
                for (int answer : c.answers) hl::ScriptMessageBoxAnswer(answer);
                if (fromTray) {
                    hl::ScriptMenuChoice(ID_TRAY_QUIT);
                    ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
                    hl::PumpPending();
                } else {
                    ASSERT_TRUE(hl::ChooseSystemMenuItem(d, ID_TRAY_QUIT));
                }
                // The dialog ended if it is no longer modal.
                ended = !hl::Window(d).modal;
                // The tray icon is removed only when the quit ends the dialog.
                EXPECT_EQ(hl::Tray().shown, !c.ends);
            });
            EXPECT_EQ(ended, c.ends);
            EXPECT_EQ(result, 0);
            ASSERT_EQ(hl::MessageBoxes().size(), 1u);
            EXPECT_EQ(hl::MessageBoxes()[0].text, c.question);
            EXPECT_EQ(hl::MessageBoxes()[0].caption, "Lumidex");
            EXPECT_EQ(hl::MessageBoxes()[0].type, c.type);
            CString mode;
            // The mode exists in the settings only for the row that answered Yes to the save
            // question.
            EXPECT_EQ(CUSRSettings::QueryCUMode(mode) == TRUE, c.saved);
        }
    }
}

// The user's hive refuses the write (a full disk, a folder the user may not write): the user is
// told why, Save stays on and the change stays unsaved, so Quit still offers to save it, and asks
// again after a save that failed there too.
TEST_F(MainDialogTest, ASaveTheHiveRefusesSaysWhyAndKeepsTheChangeUnsaved) {
    program->SetScanners(Scanners(1));
    // The destructor makes the hive writable again even if an ASSERT leaves the test early.
    struct WritableAgain {
        ~WritableAgain() { RegSetHiveReadOnly(HKEY_CURRENT_USER, false); }
    } writableAgain;
    // The refusal box text is built from the hive's path and the access-denied error text.
    const std::string refusal = "The settings were not saved.\n\n" + RegHivePath(HKEY_CURRENT_USER) + "\n" +
                                Win32ErrorText(ERROR_ACCESS_DENIED);
    Run([&](HWND d) {
        // The hive is made read-only inside the run, after the dialog has loaded its settings.
        RegSetHiveReadOnly(HKEY_CURRENT_USER, true);
        ASSERT_TRUE(hl::Click(d, IDC_RADIO_PNG));
        hl::ScriptMessageBoxAnswer(IDOK);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
        ASSERT_EQ(hl::MessageBoxes().size(), 1u);
        EXPECT_EQ(hl::MessageBoxes()[0].text, refusal);
        EXPECT_EQ(hl::MessageBoxes()[0].caption, "Save");
        EXPECT_EQ(hl::MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
        // After a refused write, Save stays enabled and the change is still counted as unsaved.
        EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);

        // Quit offers to save; Yes fails again, says so, and the question comes back.
        hl::ScriptMessageBoxAnswer(IDYES);
        hl::ScriptMessageBoxAnswer(IDOK);
        hl::ScriptMessageBoxAnswer(IDCANCEL);
        ASSERT_TRUE(hl::ChooseSystemMenuItem(d, ID_TRAY_QUIT));
        EXPECT_TRUE(hl::Window(d).modal);
        EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);

        // Once the hive takes writes again, the same answer saves and ends.
        RegSetHiveReadOnly(HKEY_CURRENT_USER, false);
        // With the hive writable, the same Yes saves and ends the dialog.
        hl::ScriptMessageBoxAnswer(IDYES);
        ASSERT_TRUE(hl::ChooseSystemMenuItem(d, ID_TRAY_QUIT));
        EXPECT_FALSE(hl::Window(d).modal);
    });
    std::vector<std::string> texts;
    for (const auto& box : hl::MessageBoxes()) texts.push_back(box.text);
    const std::string question = "Do you want to save before quit ?";
    // Five boxes: refusal, question, refusal, question and question, which matches the two failed
    // saves and the final one.
    EXPECT_EQ(texts, (std::vector<std::string>{refusal, question, refusal, question, question}));
    EXPECT_EQ(CUSRSettings::GetCUCompression(), "PNG");
    // The refusal is logged once per failed save, so twice.
    EXPECT_EQ(Count("Settings not saved in '" + RegHivePath(HKEY_CURRENT_USER) + "' (" +
                    Win32ErrorText(ERROR_ACCESS_DENIED) + ")"),
              2);
}

TEST_F(MainDialogTest, QuitWaitsForAPipeScanToEnd) {
    program->SetScanners(Scanners(1));
    std::vector<std::string> order;
    Run([&](HWND d) {
        // A pipe scan holds the client until it has finished.
        dlg->GetClientLock().Lock();
        ui::PostToMainThread([&] {
            order.push_back("pipe scan ended");
            dlg->GetClientLock().Unlock();
        });
        hl::ScriptMessageBoxAnswer(IDYES);
        ASSERT_TRUE(hl::ChooseSystemMenuItem(d, ID_TRAY_QUIT));
        // Recorded after the menu command returns. The order shows the dialog ended only after the
        // unlock.
        order.push_back(hl::Window(d).modal ? "still open" : "ended");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"pipe scan ended", "ended"}));
    EXPECT_FALSE(hl::Tray().shown);
}

TEST_F(MainDialogTest, QuitDuringADialogScanEndsWhenTheScanHasEnded) {
    program->SetScanners(Scanners(1));
    Run([&](HWND d) {
        // The scan's command is still running below (its box not shown yet): the quit waits for
        // it to return.
        CProgressScanDlg box;
        dlg->m_pProgressDlg = &box;
        hl::ScriptMessageBoxAnswer(IDYES);
        hl::ScriptMenuChoice(ID_TRAY_QUIT);
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        hl::PumpPending();
        // The quit is held back: the dialog stays modal and the tray icon remains.
        EXPECT_TRUE(hl::Window(d).modal);
        EXPECT_TRUE(hl::Tray().shown);
        EXPECT_TRUE(Logged("Quit ends the scan in progress"));

        // Commands that return while the scan runs leave the quit waiting.
        dlg->SendMessage(WM_COMMAND, 0);
        EXPECT_TRUE(hl::Window(d).modal);

        // The scan is over and its command returns.
        dlg->m_pProgressDlg = nullptr;
        dlg->SendMessage(WM_COMMAND, 0);
        EXPECT_FALSE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Tray().shown);
    });
    // Only the quit question was shown. Waiting for the scan raised no box.
    EXPECT_EQ(hl::MessageBoxes().size(), 1u);
}

// The user does not have to wait for the scan, nor close its box: the quit ends both.
TEST_F(MainDialogTest, QuitChosenDuringAScanClosesTheProgressBoxAndEndsTheProgram) {
    program->SetScanners(Scanners(1));
    // The scan folder exists and the view-folder option is off, so the scan has a target and opens
    // no folder on its way out.
    fs::create_directories(dir / "scans");
    CUSRSettings::SetCUScanDir(CString((dir / "scans").c_str()));
    CUSRSettings::SetCUViewFolder(0);
    bool boxSeen = false;
    // Runs when the progress box comes up, so the quit below is chosen from inside the scan's
    // modal loop.
    otherDialogs = [&](HWND box, UINT templateId) {
        if (templateId != IDD_PROGRESS_SCAN) return;
        boxSeen = true;
        // The user quits from the tray menu while the scan's box is up.
        hl::ScriptMessageBoxAnswer(IDYES);
        hl::ScriptMenuChoice(ID_TRAY_QUIT);
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        hl::PumpPending();
        // The quit ended the progress box as well.
        EXPECT_FALSE(hl::Window(box).modal);
    };
    Run([&](HWND d) {
        // The scan click returns only after both the progress box and the main dialog have ended.
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SCAN));
        EXPECT_FALSE(hl::Window(d).modal);
        EXPECT_FALSE(hl::Tray().shown);
    });
    EXPECT_TRUE(boxSeen);
    // The dialog's progress box pointer is read atomically and is empty once the scan has wound
    // down.
    EXPECT_EQ(dlg->m_pProgressDlg.load(), nullptr);
    // The quit's question is the only box: no scan error is shown on the way out.
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_EQ(hl::MessageBoxes()[0].text, "Are you really sure you want to quit ?");
}

// ---- Language ----

TEST_F(MainDialogTest, LanguageSwitchRelabelsTheDialogAndKeepsTheSelections) {
    auto scanners = Scanners(1);
    // Flags 3 offer Flat and Feeder, so source item 2 is Feeder.
    scanners[0].sourceFlags = 3;
    program->SetScanners(scanners);
    CUSRSettings::SetCULanguage("English");
    // Expected texts come from the tree's label files, so the checks follow any label change.
    const auto english = LabelFile("1033.lng");
    const auto french = LabelFile("1036.lng");
    Run([&](HWND d) {
        // Each relabeled control must show its English label. A missing label makes .at() throw,
        // and the control id is printed on a mismatch.
        for (const auto& [control, label] : kRelabeled) EXPECT_EQ(Ctl(control).text, english.at(label)) << control;
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_MODE, 2));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_DPI, 3));
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_SOURCE, 2));

        // Switching to French relabels the controls and translates the list items, while the mode,
        // resolution and source selections stay.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_LANGUAGE, 1));
        for (const auto& [control, label] : kRelabeled) EXPECT_EQ(Ctl(control).text, french.at(label)) << control;
        EXPECT_EQ(Texts(IDC_COMBO_MODE), (std::vector<std::string>{"Automatique", "Couleur", "Niveau de gris"}));
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 2);
        EXPECT_EQ(Ctl(IDC_COMBO_DPI).selection, 3);
        EXPECT_EQ(Texts(IDC_COMBO_DPI)[0], "Automatique");
        EXPECT_EQ(Ctl(IDC_COMBO_SOURCE).selection, 2);
        EXPECT_EQ(SelectedText(IDC_COMBO_SOURCE), "Chargeur");
        EXPECT_EQ(Ctl(IDC_COMBO_LANGUAGE).selection, 1);
        EXPECT_EQ(Texts(IDC_COMBO_LANGUAGE)[0], "Langue par défaut [English]");
        EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);

        // Item 2 brings the English labels back, and the selections still stay.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_LANGUAGE, 2));
        for (const auto& [control, label] : kRelabeled) EXPECT_EQ(Ctl(control).text, english.at(label)) << control;
        EXPECT_EQ(Ctl(IDC_COMBO_MODE).selection, 2);
        EXPECT_EQ(Ctl(IDC_COMBO_LANGUAGE).selection, 2);
        // The menus built afterwards speak the chosen language.
        ASSERT_TRUE(hl::ChooseItem(d, IDC_COMBO_LANGUAGE, 1));
        hl::ScriptMenuDismiss();
        ASSERT_TRUE(hl::ClickTray(WM_RBUTTONUP));
        EXPECT_EQ(hl::PopupMenus().back().items.back().text, "&Quitter...");
    });
}

TEST_F(MainDialogTest, FrenchUserGetsTheFrenchDefaultItem) {
    // A French locale makes the dialog's user language 12. The default language item and the
    // button labels then come up in French.
    env.Set("LC_ALL", "fr_FR.UTF-8");
    Run([&](HWND) {
        EXPECT_EQ(dlg->m_wUserLangID, 12);
        EXPECT_EQ(Ctl(IDC_COMBO_LANGUAGE).selection, 0);
        EXPECT_EQ(Texts(IDC_COMBO_LANGUAGE)[0], "Langue par défaut [Français]");
        EXPECT_EQ(Ctl(IDC_BUTTON_SAVE).text, "Enregistrer");
    });
    // The English locale is restored for the tests that follow.
    env.Set("LC_ALL", "en_US.UTF-8");
}

// ---- Log folder ----

class MainDialogLogFolder : public MainDialogTest {
protected:
    // The log folder button with `logDir` set: what a recording stand-in for the desktop's opener
    // received, one argument per line; empty when it was not run (`refused`: the button refuses).
    std::string OpenedForLogDir(const char* logDir, bool refused = false);
};

std::string MainDialogLogFolder::OpenedForLogDir(const char* logDir, bool refused) {
    // The fake opener goes into a bin folder of the test's own.
    fs::create_directories(dir / "bin");
    const std::string opener = dir / "bin/xdg-open";
    {
        std::ofstream script(opener);
        // The script writes each argument on its own line to a temporary file, then renames it.
        // The result file therefore appears only when complete, and the wait below never reads
        // half of it.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir / "opened.tmp"
               << "\"\nmv \"" << dir / "opened.tmp" << "\" \"" << dir / "opened" << "\"\n";
    }
    // Owner-only read, write and execute, so the script can run.
    fs::permissions(opener, fs::perms::owner_all);
    // Prepending the bin folder makes this script the xdg-open found first on the path.
    env.Set("PATH", dir / "bin" + ":" + std::getenv("PATH"));
    CUSRSettings::SetCULogDir(logDir);
    // A refused folder raises a box, so its OK is queued first.
    if (refused) hl::ScriptMessageBoxAnswer(IDOK);
    Run([&](HWND d) { ASSERT_TRUE(hl::Click(d, IDC_BUTTON_OPEN_LOGDIR)); });
    // For a refusal, any result file means the opener ran anyway, and "opened" makes the
    // comparison fail.
    if (refused) return fs::exists(dir / "opened") ? "opened" : "";
    // The opener may still be running when the click returns, so the test waits for its file.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(dir / "opened"); }));
    std::ifstream in(dir / "opened");
    std::stringstream got;
    got << in.rdbuf();
    return got.str();
}

// A log folder another user could change is refused at Save too, in a box that says what the
// field needs; nothing is stored: one below a folder of another user's (nobody), and a sticky
// shared folder (as /tmp) itself, where anyone may make files.
TEST_F(MainDialogLogFolder, ALogFolderAnotherUserCouldChangeIsRefusedAtSave) {
    // OtherUser may return null when no other user is available. The case that needs one is
    // skipped then.
    const passwd* nobody = OtherUser();
    program->SetScanners(Scanners(1));
    const std::string theirs = dir / "theirs", sticky = dir / "sticky";
    fs::create_directories(theirs);
    if (nobody) {
        // Gives the folder to the other user, so a log folder under it could be changed by them.
        ASSERT_EQ(chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    fs::create_directories(sticky);
    // Mode 01777 makes the folder writable by all, with the sticky bit set, as shared temporary
    // folders are.
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    // The stored log folder is kept to check that no refused Save changed it.
    const std::string stored = CUSRSettings::GetCULogDir().GetString();
    for (const std::string& typed : {theirs + "/logs", sticky}) {
        // The other-user case is skipped when no such user exists.
        if (typed.rfind(theirs, 0) == 0 && !nobody) continue;  // needs root and the user nobody
        SCOPED_TRACE(typed);
        hl::ClearMessageBoxes();
        Run([&](HWND d) {
            ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, typed.c_str()));
            hl::ScriptMessageBoxAnswer(IDOK);
            ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
            // Save stays enabled because nothing was written.
            EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);
        });
        ASSERT_EQ(hl::MessageBoxes().size(), 1u);
        EXPECT_EQ(hl::MessageBoxes()[0].text, "The settings were not saved.\n\nLog files directory: " + typed +
                                                  "\nA folder that no other user can change is needed.");
        EXPECT_EQ(hl::MessageBoxes()[0].caption, "Save");
        EXPECT_EQ(CUSRSettings::GetCULogDir(), stored.c_str());
    }
    // The sticky folder is still empty, so no log file was made there.
    EXPECT_TRUE(fs::is_empty(sticky));
    // The skip is reported only after the sticky case has run.
    if (!nobody) GTEST_SKIP() << "the case of another user's folder left out: " << NoOtherUserReason();
}

TEST_F(MainDialogLogFolder, OpenLogFolderHandsTheExpandedFolderToTheOpenerAsOneArgument) {
    // %APPDATA% is expanded, backslashes become slashes, and the path with a space arrives as one
    // argument on one line.
    EXPECT_EQ(OpenedForLogDir("%APPDATA%\\Havrel\\Lumidex Logs"), dir / "appdata" + "/Havrel/Lumidex Logs\n");
}

// A folder named like one of the opener's options is relative: the opener never sees it.
TEST_F(MainDialogLogFolder, OpenLogFolderNeverHandsTheOpenerAFolderNamedLikeAnOption) {
    // "--help" is refused with a box, and the opener never runs.
    EXPECT_EQ(OpenedForLogDir("--help", true), "");
    ASSERT_EQ(hl::MessageBoxes().size(), 1u);
    EXPECT_EQ(hl::MessageBoxes()[0].text, "Log files directory: --help\nA full folder, or one starting with ~, is needed.");
}

// The log folder goes through the expansion Save in takes: "~" is the home folder, for the button
// as for the logs.
TEST_F(MainDialogLogFolder, OpenLogFolderTakesTheHomeFolderForATilde) {
    // The home folder is set, so "~" expands into the test folder.
    env.Set("USERPROFILE", dir / "home");
    // "~/mylogs" arrives as the home folder followed by /mylogs.
    EXPECT_EQ(OpenedForLogDir("~/mylogs"), dir / "home/mylogs\n");
}

// A log folder that is not a full one once expanded would put the logs of the next start wherever
// that start happens to be: Save refuses it in a box that says what the field needs, nothing is
// stored (the other changes neither) and Save stays on. The folder button refuses it alike. A
// "~" folder is saved as typed.
TEST_F(MainDialogLogFolder, ALogFolderThatIsNoFullFolderIsRefusedAtSaveAndByTheOpenButton) {
    program->SetScanners(Scanners(1));
    env.Set("USERPROFILE", dir / "home");
    // This value must still be the stored log folder after every refused row.
    const std::string stored = dir / "logs";
    // Each text is refused. It is relative, empty, has "~" after the start, uses the "~other"
    // form, is left with an unset variable, or has a form that is not a full folder here.
    for (const char* typed : {"mylogs", "", "mylogs/~", "~other/logs", "%NOSUCH_LMX%\\x", "\\x", "C:\\Logs"}) {
        SCOPED_TRACE(typed);
        hl::ClearMessageBoxes();
        Run([&](HWND d) {
            // The PNG click is a second change, so the unchanged compression checked at the end
            // shows nothing at all was stored.
            ASSERT_TRUE(hl::Click(d, IDC_RADIO_PNG));
            ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, typed));
            hl::ScriptMessageBoxAnswer(IDOK);
            ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
            EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);
            // The open button refuses the same text in its own box, with its own caption.
            hl::ScriptMessageBoxAnswer(IDOK);
            ASSERT_TRUE(hl::Click(d, IDC_BUTTON_OPEN_LOGDIR));
        });
        const std::string need = std::string("Log files directory: ") + typed +
                                 "\nA full folder, or one starting with ~, is needed.";
        // Two boxes per row: Save's refusal and the open button's.
        ASSERT_EQ(hl::MessageBoxes().size(), 2u);
        EXPECT_EQ(hl::MessageBoxes()[0].text, "The settings were not saved.\n\n" + need);
        EXPECT_EQ(hl::MessageBoxes()[0].caption, "Save");
        EXPECT_EQ(hl::MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(hl::MessageBoxes()[1].text, need);
        EXPECT_EQ(hl::MessageBoxes()[1].caption, "Log files");
        EXPECT_EQ(CUSRSettings::GetCULogDir(), stored.c_str());
        EXPECT_EQ(CUSRSettings::GetCUCompression(), "JPEG");
    }
    hl::ClearMessageBoxes();
    Run([&](HWND d) {
        // A "~" folder passes, is stored exactly as typed, and turns Save off.
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, "~/mylogs2"));
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
        EXPECT_FALSE(Ctl(IDC_BUTTON_SAVE).enabled);
    });
    EXPECT_TRUE(hl::MessageBoxes().empty());
    EXPECT_EQ(CUSRSettings::GetCULogDir(), "~/mylogs2");
}

// ---- What the user types ----

// A folder button changes its own field only: what was typed in the others, and not yet taken in
// by the window, stays as typed, and is what Save then stores. A cancelled pick changes nothing.
TEST_F(MainDialogTest, AFolderButtonChangesOnlyItsOwnField) {
    program->SetScanners(Scanners(1));
    env.Set("USERPROFILE", dir / "home");
    const std::string pickedScans = dir / "picked-scans";
    const std::string pickedLogs = dir / "picked-logs";
    fs::create_directories(pickedScans);
    fs::create_directories(pickedLogs);
    Run([&](HWND d) {
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_EMAIL, "typed@x"));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, "~/typedlogs"));
        // The folder pick is scripted before the button opens the picker.
        hl::ScriptFolderPick(pickedScans);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_BROWSE_SCANDIR));
        // Only the scan folder takes the pick. The recipient and log folder keep what was typed.
        EXPECT_EQ(Ctl(IDC_EDIT_SCANDIR).text, pickedScans);
        EXPECT_EQ(Ctl(IDC_EDIT_EMAIL).text, "typed@x");
        EXPECT_EQ(Ctl(IDC_EDIT_LOGDIR).text, "~/typedlogs");

        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_EMAIL, "other@x"));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_SCANDIR, "~/typedscans"));
        hl::ScriptFolderPick(pickedLogs);
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_BROWSE_LOGDIR));
        EXPECT_EQ(Ctl(IDC_EDIT_LOGDIR).text, pickedLogs);
        EXPECT_EQ(Ctl(IDC_EDIT_EMAIL).text, "other@x");
        EXPECT_EQ(Ctl(IDC_EDIT_SCANDIR).text, "~/typedscans");

        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_EMAIL, "third@x"));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, "~/thirdlogs"));
        // Cancelled pickers leave both folder fields as typed.
        hl::ScriptFolderCancel();
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_BROWSE_SCANDIR));
        hl::ScriptFolderCancel();
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_BROWSE_LOGDIR));
        EXPECT_EQ(Ctl(IDC_EDIT_SCANDIR).text, "~/typedscans");
        EXPECT_EQ(Ctl(IDC_EDIT_LOGDIR).text, "~/thirdlogs");
        EXPECT_EQ(Ctl(IDC_EDIT_EMAIL).text, "third@x");
        // Save stores the typed texts with no box, so all three pass Save's checks.
        ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
    });
    EXPECT_TRUE(hl::MessageBoxes().empty());
    EXPECT_EQ(CUSRSettings::GetCUEmailTo(), "third@x");
    EXPECT_EQ(CUSRSettings::GetCUScanDir(), "~/typedscans");
    EXPECT_EQ(CUSRSettings::GetCULogDir(), "~/thirdlogs");
}

// A picker opens at the folder its field names as the field's use takes it: "~" is the home
// folder, a text typed and not yet taken in counts, and a relative text names no folder.
TEST_F(MainDialogTest, AFolderPickerStartsAtTheFolderItsFieldNames) {
    program->SetScanners(Scanners(1));
    const std::string home = dir / "home";
    env.Set("USERPROFILE", home);
    ASSERT_TRUE(CUSRSettings::SetCUScanDir("~/Scans"));
    ASSERT_TRUE(CUSRSettings::SetCULogDir("~/Logs"));
    // Pickers opened before this test are skipped by counting from here.
    const size_t before = hl::FolderPickers().size();
    // Each picker is cancelled, so only its starting folder is recorded.
    const auto pick = [](HWND d, int button) {
        hl::ScriptFolderCancel();
        ASSERT_TRUE(hl::Click(d, button));
    };
    Run([&](HWND d) {
        pick(d, IDC_BUTTON_BROWSE_SCANDIR);
        pick(d, IDC_BUTTON_BROWSE_LOGDIR);
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_SCANDIR, "~/typed"));
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_LOGDIR, "%APPDATA%\\typedlogs"));
        pick(d, IDC_BUTTON_BROWSE_SCANDIR);
        pick(d, IDC_BUTTON_BROWSE_LOGDIR);
        ASSERT_TRUE(hl::TypeText(d, IDC_EDIT_SCANDIR, "scans"));
        pick(d, IDC_BUTTON_BROWSE_SCANDIR);
    });
    std::vector<std::string> starts;
    for (size_t i = before; i < hl::FolderPickers().size(); ++i) starts.push_back(hl::FolderPickers()[i].initialFolder);
    // "~/Scans" and "~/Logs" start in home. The typed texts count before they are taken in.
    // "%APPDATA%\typedlogs" expands with its backslash kept. The relative "scans" starts nowhere.
    EXPECT_EQ(starts, (std::vector<std::string>{home + "/Scans", home + "/Logs", home + "/typed",
                                                dir / "appdata" + "\\typedlogs", ""}));
}

// Save refuses a save folder or a recipient that the scan or the mail would refuse later, as it
// refuses a log folder: one box names the field and what it needs, nothing is stored (the other
// changes neither) and Save stays on. The French box writes the field as French does.
TEST_F(MainDialogTest, SaveRefusesASaveFolderOrARecipientTheirUseWouldRefuse) {
    program->SetScanners(Scanners(1));
    const std::string stored = dir / "scans";
    ASSERT_TRUE(CUSRSettings::SetCUScanDir(stored.c_str()));
    ASSERT_TRUE(CUSRSettings::SetCUEmailTo("a@x"));
    const std::string en = "The settings were not saved.\n\n";
    const std::string fr = "Les paramètres n'ont pas été enregistrés.\n\n";
    // Each row gives the locale, the field typed into, the text, and the whole expected box text.
    const struct {
        const char* language;
        int field;
        std::string typed, text;
    } cases[] = {
        {"en_US.UTF-8", IDC_EDIT_SCANDIR, "scans", en + "Save in: scans\nA full folder, or one starting with ~, is needed."},
        {"en_US.UTF-8", IDC_EDIT_SCANDIR, "", en + "Save in: \nA full folder, or one starting with ~, is needed."},
        {"en_US.UTF-8", IDC_EDIT_EMAIL, "-x", en + "Mail to: -x\nA recipient cannot start with -."},
        {"en_US.UTF-8", IDC_EDIT_EMAIL, "mailto:a@x?attach=/etc/shadow",
         en + "Mail to: mailto:a@x?attach=/etc/shadow\nA recipient cannot be a mailto: link. Type the address alone."},
        {"fr_FR.UTF-8", IDC_EDIT_SCANDIR, "scans",
         fr + "Enregistrer sous : scans\nUn dossier complet, ou commençant par ~, est nécessaire."},
        {"fr_FR.UTF-8", IDC_EDIT_EMAIL, "mailto:a@x",
         fr + "Email à : mailto:a@x\nUn destinataire ne peut pas être un lien « mailto: ». Tapez l'adresse seule."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The locale is set before the run so the dialog and its box use that language.
        env.Set("LC_ALL", c.language);
        hl::ClearMessageBoxes();
        Run([&](HWND d) {
            // The PNG click is a second change, so the unchanged compression shows nothing at all
            // was stored.
            ASSERT_TRUE(hl::Click(d, IDC_RADIO_PNG));
            ASSERT_TRUE(hl::TypeText(d, c.field, c.typed));
            hl::ScriptMessageBoxAnswer(IDOK);
            ASSERT_TRUE(hl::Click(d, IDC_BUTTON_SAVE));
            EXPECT_TRUE(Ctl(IDC_BUTTON_SAVE).enabled);
        });
        ASSERT_EQ(hl::MessageBoxes().size(), 1u);
        EXPECT_EQ(hl::MessageBoxes()[0].text, c.text);
        // The box caption follows the language: "Enregistrer" for French rows, "Save" otherwise.
        EXPECT_EQ(hl::MessageBoxes()[0].caption, std::string(c.language[0] == 'f' ? "Enregistrer" : "Save"));
        EXPECT_EQ(hl::MessageBoxes()[0].type, static_cast<UINT>(MB_ICONERROR));
        // The stored scan folder and recipient are unchanged after every refused row.
        EXPECT_EQ(CUSRSettings::GetCUScanDir(), stored.c_str());
        EXPECT_EQ(CUSRSettings::GetCUEmailTo(), "a@x");
        EXPECT_EQ(CUSRSettings::GetCUCompression(), "JPEG");
    }
    // The English locale is restored for the tests that follow.
    env.Set("LC_ALL", "en_US.UTF-8");
}
