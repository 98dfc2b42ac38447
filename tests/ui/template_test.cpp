// Dialog templates: the program's own, and damaged ones refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ui/dialog_template.h"

namespace {

// One control as a case expects it: its id, kind and rectangle, in the same units the template
// gives them.
struct Expected {
    int id;
    ControlKind kind;
    int x, y, width, height;
};

// Checks the controls in the order the template lists them, not by id. The size is asserted first,
// so the loop's indexing never runs past the loaded list. Each field failure names the control's
// id, so a mismatch shows which control it was.
void ExpectControls(const DialogTemplate& t, std::initializer_list<Expected> want) {
    ASSERT_EQ(t.controls.size(), want.size());
    size_t i = 0;
    for (const Expected& e : want) {
        const ControlTemplate& c = t.controls[i++];
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.kind, e.kind) << "control " << e.id;
        EXPECT_EQ(c.x, e.x) << "control " << e.id;
        EXPECT_EQ(c.y, e.y) << "control " << e.id;
        EXPECT_EQ(c.width, e.width) << "control " << e.id;
        EXPECT_EQ(c.height, e.height) << "control " << e.id;
    }
}

// Loads a template by its id and checks its dialog values exactly. The style is compared whole, so
// one extra or missing flag fails the check.
TEST(DialogTemplates, ProgressBoxAsTheProgramDefinesIt) {
    DialogTemplate t;
    CString error;
    ASSERT_TRUE(LoadDialogTemplate(146, t, error)) << error.GetString();
    EXPECT_EQ(t.width, 235);
    EXPECT_EQ(t.height, 79);
    EXPECT_EQ(t.style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS);
    EXPECT_EQ(t.exStyle, WS_EX_TOPMOST);
    ExpectControls(t, {{IDOK, ControlKind::DefButton, 178, 61, 50, 14},
                       {1065, ControlKind::Progress, 31, 41, 161, 14},
                       {1067, ControlKind::Static, 34, 9, 158, 28}});
    // Indexes 1 and 2 follow the order checked just above: 1 is the progress control and 2 is the
    // static text.
    EXPECT_TRUE(t.controls[1].border);
    EXPECT_TRUE(t.controls[2].group);
}

TEST(DialogTemplates, AboutBoxAsTheProgramDefinesIt) {
    DialogTemplate t;
    CString error;
    ASSERT_TRUE(LoadDialogTemplate(143, t, error)) << error.GetString();
    EXPECT_EQ(t.width, 219);
    EXPECT_EQ(t.height, 80);
    EXPECT_TRUE(t.style & DS_CENTER);
    EXPECT_EQ(t.exStyle, WS_EX_TOPMOST);
    ExpectControls(t, {{IDOK, ControlKind::DefButton, 155, 7, 50, 14},
                       {1058, ControlKind::Static, 7, 7, 119, 8},
                       {1059, ControlKind::Static, 7, 57, 173, 8},
                       {1060, ControlKind::Link, 7, 23, 117, 14},
                       {1061, ControlKind::Link, 10, 41, 125, 13},
                       {1062, ControlKind::Icon, 169, 25, 20, 20}});
    // Find looks a control up by id; these calls dereference its result, so each id must be in the
    // list above. The links keep their prefix apart from their text, and the icon control keeps
    // its icon id.
    EXPECT_EQ(t.Find(1060)->prefix, "https://");
    EXPECT_EQ(t.Find(1061)->prefix, "mailto:");
    EXPECT_EQ(t.Find(1062)->iconId, 128u);
}

// The ids are compared as sets, so this check ignores control order and stays readable for a large
// dialog.
TEST(DialogTemplates, MainDialogHoldsEveryControlOfTheDialog) {
    DialogTemplate t;
    CString error;
    ASSERT_TRUE(LoadDialogTemplate(102, t, error)) << error.GetString();
    EXPECT_EQ(t.width, 377);
    EXPECT_EQ(t.height, 392);
    EXPECT_EQ(t.exStyle, WS_EX_TOPMOST);
    const std::set<int> want = {1030, 1003, 1037, 1040, 1074, 1071, 1072, 1073, 1018, 1015, 1016, 1017,
                                1011, 1019, 1031, 1008, 1038, 1028, 1039, 1042, 1045, 1032, 1024, 1025,
                                1023, 1022, 1027, 1063, 1007, 1034, 1026, 1041, 1035, 1029, 1033, 1054,
                                1043, 1044, 1009, 1012};
    std::set<int> got;
    for (const ControlTemplate& c : t.controls) got.insert(c.id);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(t.Find(1038)->sorted);
    EXPECT_FALSE(t.Find(1037)->sorted);
    EXPECT_TRUE(t.Find(1019)->digitsOnly);
    EXPECT_TRUE(t.Find(1073)->disabled);
    EXPECT_TRUE(t.Find(1009)->disabled);
    EXPECT_EQ(t.Find(1073)->text, "Test");
    EXPECT_EQ(t.Find(1042)->text, "Source");
    EXPECT_EQ(t.Find(1022)->kind, ControlKind::MfcButton);
    EXPECT_EQ(t.Find(1054)->kind, ControlKind::MfcButton);
    // The radio groups: 1015-1017 and 1024-1025, each ended by a control of its own group.
    EXPECT_TRUE(t.Find(1015)->group);
    EXPECT_TRUE(t.Find(1024)->group);
    EXPECT_FALSE(t.Find(1025)->group);
}

// The template is built in a C++ literal, so each escape is doubled. The template itself reads
// "\"1\"\\", which parses to "1"\. The two UTF-8 bytes of é pass through unchanged.
TEST(DialogTemplates, TextsKeepTheirEscapesAndUtf8) {
    const std::string text =
        "DIALOG 100 50\n"
        "CAPTION \"Num\xC3\xA9risation \\\"1\\\"\\\\\"\n"
        "CONTROL static 5 0 0 100 20 \"two\\nlines\"\n";
    DialogTemplate t;
    CString error;
    ASSERT_TRUE(ParseDialogTemplate(text.data(), text.size(), t, error)) << error.GetString();
    EXPECT_EQ(t.caption, "Num\xC3\xA9risation \"1\"\\");
    EXPECT_EQ(t.controls[0].text, "two\nlines");
}

TEST(DialogTemplates, DamagedTemplatesAreRefusedWithTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "empty template"},
        {"CAPTION \"x\"\n", "no DIALOG line"},
        {"CONTROL static 1 0 0 5 5\nDIALOG 10 10\n", "line 1: CONTROL before DIALOG"},
        {"DIALOG 10 10\nDIALOG 10 10\n", "line 2: DIALOG needs a width and a height, once"},
        {"DIALOG 0 10\n", "line 1: bad dialog size"},
        {"DIALOG 99999 10\n", "line 1: bad dialog size"},
        {"DIALOG 100 100\nCONTROL knob 1 0 0 5 5\n", "line 2: unknown control kind"},
        {"DIALOG 100 100\nCONTROL static 70000 0 0 5 5\n", "line 2: bad control id"},
        {"DIALOG 100 100\nCONTROL static 1 0 0 5\n", "line 2: CONTROL needs a kind, an id, a position and a size"},
        {"DIALOG 100 100\nCONTROL static 1 -3 0 5 5\n", "line 2: bad control position or size"},
        {"DIALOG 100 100\nCONTROL static 1 98 0 5 5\n", "line 2: control outside the dialog"},
        {"DIALOG 100 100\nCONTROL static 1 0 0 5 5\nCONTROL static 1 0 9 5 5\n", "line 3: duplicate control id"},
        {"DIALOG 100 100\nCONTROL static 1 0 0 5 5 \"open\n", "line 2: unterminated text"},
        {"DIALOG 100 100\nCONTROL static 1 0 0 5 5 \"a\\tb\"\n", "line 2: unknown escape in a text"},
        {"DIALOG 100 100\nCONTROL static 1 0 0 5 5 sorted\n", "line 2: unknown option for this control"},
        {"DIALOG 100 100\nCONTROL icon 1 0 0 5 5 icon=0\n", "line 2: bad icon id"},
        {"DIALOG 100 100\nSTYLE WS_POPUP|WS_BOGUS\n", "line 2: bad style"},
        {"DIALOG 100 100\nEXSTYLE WS_POPUP\n", "line 2: bad style"},
        {"DIALOG 100 100\nWINDOW 1\n", "line 2: unknown directive"},
        {"DIALOG 100 100\nCAPTION \"\xC3\"\n", "line 2: not UTF-8 text"},
        {"DIALOG 100 100\nCAPTION x\"y\"\n", "line 2: a quote inside a word"},
    };
    // Each case gets a fresh template and error string, so nothing from an earlier case can
    // satisfy a later one.
    for (const auto& c : cases) {
        DialogTemplate t;
        CString error;
        EXPECT_FALSE(ParseDialogTemplate(c.text, std::strlen(c.text), t, error)) << c.text;
        EXPECT_STREQ(error.GetString(), c.error) << c.text;
    }
}

// Every control uses id -1, and the expected error is the count, not a duplicate id, so -1 may
// repeat. The error is matched with Find rather than in full, because its line prefix depends on
// the limit's value.
TEST(DialogTemplates, SizeLimitsHoldAgainstHugeInput) {
    std::string many = "DIALOG 100 100\n";
    for (size_t i = 0; i <= kMaxTemplateControls; ++i) many += "CONTROL static -1 0 0 5 5\n";
    DialogTemplate t;
    CString error;
    EXPECT_FALSE(ParseDialogTemplate(many.data(), many.size(), t, error));
    EXPECT_NE(error.Find("too many controls"), -1);

    std::string longText = "DIALOG 100 100\nCAPTION \"" + std::string(kMaxTemplateText + 1, 'x') + "\"\n";
    EXPECT_FALSE(ParseDialogTemplate(longText.data(), longText.size(), t, error));
    EXPECT_STREQ(error.GetString(), "line 2: text too long");

    // The explicit length keeps the NUL byte inside the caption from ending the string. Only the
    // refusal is checked, not its message.
    std::string embedded("DIALOG 100 100\nCAPTION \"a\0b\"\n", 30);
    EXPECT_FALSE(ParseDialogTemplate(embedded.data(), embedded.size(), t, error));
}

// Loading an id with no template fails, and the message names that id.
TEST(DialogTemplates, MissingTemplateIsAnError) {
    DialogTemplate t;
    CString error;
    EXPECT_FALSE(LoadDialogTemplate(4242, t, error));
    EXPECT_STREQ(error.GetString(), "dialog template 4242 not found");
}

}  // namespace
