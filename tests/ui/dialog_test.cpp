// The dialog layer under the headless back end: notifications, data exchange, keys and close
// box, modal loops, message boxes, pickers, menus and the tray icon.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/resources.h"
#include "support/wait_for.h"
#include "ui/headless.h"
#include "ui/ui.h"

namespace ui_test {
namespace {

using namespace ui::headless;

// Drives dialogs through the headless back end from inside their own modal loops and compares what
// the program's calls and the simulated user actions produce. Each test starts from SetUp, which
// registers three text templates and resets the back end. RunWith then installs a modal hook, so
// the test body runs once the dialog's loop has started. Inside it, the test acts either as the
// program, through CTestDlg and its bound control wrappers, or as the user, through headless
// helpers such as Click, TypeText and PressKey. CTestDlg appends a string to events for every
// handler reached, so tests assert the exact order of notifications. Message boxes, pickers and
// menus take answers queued beforehand, and anything unscripted or left unused is reported as a
// surprise.
constexpr UINT kTestDialog = 9001;
constexpr UINT kBrokenDialog = 9002;
// Callback message given to the tray icon; ON_MESSAGE routes it to OnTray, whose wParam is the
// icon's uID and whose lParam is the mouse message.
constexpr UINT kTrayMessage = WM_USER + 1234;
// Command id posted from OnInitDialog or from a test; ON_COMMAND routes it to OnPosted.
constexpr UINT kPostedCommand = 500;

// Control ids used by the tests: 1 and 2 are the OK and Cancel buttons, 10 a digits-only edit
// bound to m_number, 11 a free edit for m_text, 12 a sorted and 13 a plain combo, 20 to 22 a radio
// group, 30 a checkbox whose group flag starts a new group, 40 a slider, 50 a progress bar, 60 a
// link and 70 a plain label.
const char kTemplate[] =
    "DIALOG 200 120\n"
    "CAPTION \"Test\"\n"
    "STYLE WS_POPUP|WS_CAPTION|WS_SYSMENU\n"
    "CONTROL defbutton 1 140 100 50 14 \"OK\" tabstop\n"
    "CONTROL button 2 80 100 50 14 \"Cancel\" tabstop\n"
    "CONTROL edit 10 5 5 60 14 digits\n"
    "CONTROL edit 11 5 25 60 14\n"
    "CONTROL combo 12 70 5 60 14 sorted\n"
    "CONTROL combo 13 70 25 60 14\n"
    "CONTROL radio 20 5 45 40 10 \"A\" group\n"
    "CONTROL radio 21 5 55 40 10 \"B\"\n"
    "CONTROL radio 22 5 65 40 10 \"C\"\n"
    "CONTROL checkbox 30 60 45 50 10 \"Check\" group\n"
    "CONTROL slider 40 60 60 80 14 group\n"
    "CONTROL progress 50 60 80 80 10\n"
    "CONTROL link 60 140 5 50 10 \"site\" url=\"www.example.org\" prefix=\"https://\"\n"
    "CONTROL static 70 140 20 50 10 \"label\"\n";
// A template the back end refuses, so DoModal on it returns -1. Its single control is placed at
// 50,50 on a dialog sized 10 by 10.
const char kBroken[] = "DIALOG 10 10\nCONTROL static 1 50 50 5 5\n";
// Template with the WS_EX_TOPMOST extended style and a link, used by the foreground test.
constexpr UINT kTopmostDialog = 9003;
const char kTopmost[] =
    "DIALOG 100 60\n"
    "STYLE WS_POPUP|WS_CAPTION|WS_SYSMENU\n"
    "EXSTYLE WS_EX_TOPMOST\n"
    "CONTROL link 60 5 5 50 10 \"site\" url=\"www.example.org\" prefix=\"https://\"\n";

// Maps the three template ids to their text. Each length is the literal's size minus one, which
// leaves out the terminating NUL.
const RESOURCE_TABLE_ENTRY kResources[] = {
    {nullptr, 5, kTestDialog, reinterpret_cast<const BYTE*>(kTemplate), sizeof kTemplate - 1},
    {nullptr, 5, kBrokenDialog, reinterpret_cast<const BYTE*>(kBroken), sizeof kBroken - 1},
    {nullptr, 5, kTopmostDialog, reinterpret_cast<const BYTE*>(kTopmost), sizeof kTopmost - 1},
};

// Test dialog that records each handler it reaches in events and exposes the members its data
// exchange fills, so a test can drive it from either side.
class CTestDlg : public CDialogEx {
public:
    explicit CTestDlg(UINT id = kTestDialog) : CDialogEx(id) {}

    // Handler trace in arrival order; tests clear it to drop the notifications raised while the
    // dialog starts.
    std::vector<std::string> events;
    // Runs after the base OnInitDialog, when the controls exist and the first exchange has filled
    // them.
    std::function<void(CTestDlg&)> onInit;
    // Returned by PreTranslateMessage; TRUE stops a key before the dialog's own Enter and Escape
    // handling.
    BOOL swallowKeys = FALSE;
    // When false, OnClose records the close and leaves the dialog open.
    bool closeCancels = true;

    CString m_text;
    int m_number = 0;
    // Index of the checked button in the group starting at id 20; -1 means none is checked, in
    // both directions of the exchange.
    int m_radio = -1;
    BOOL m_check = FALSE;
    CComboBox m_sorted;
    CComboBox m_plain;
    CSliderCtrl m_slider;
    CProgressCtrl m_progress;
    CButton m_radioA;

protected:
    // The base call comes first because it runs the initial exchange, which creates the bindings
    // onInit relies on. That exchange raises EN_CHANGE for each edit it fills.
    BOOL OnInitDialog() override {
        CDialogEx::OnInitDialog();
        if (onInit) onInit(*this);
        return TRUE;
    }
    // UpdateData(TRUE) reads the controls into the members and UpdateData(FALSE) writes them back.
    // A failed conversion, such as "4x" into the int, makes UpdateData return FALSE and leaves the
    // member as it was. Id 20 is exchanged twice: once as the group index and once as the m_radioA
    // wrapper.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 10, m_number);
        DDX_Text(pDX, 11, m_text);
        DDX_Radio(pDX, 20, m_radio);
        DDX_Check(pDX, 30, m_check);
        DDX_Control(pDX, 12, m_sorted);
        DDX_Control(pDX, 13, m_plain);
        DDX_Control(pDX, 40, m_slider);
        DDX_Control(pDX, 50, m_progress);
        DDX_Control(pDX, 20, m_radioA);
    }
    // Records each key as its virtual-key number, plus whether it was aimed at the dialog window
    // itself or at one of its controls. Enter on a focused button never arrives here.
    BOOL PreTranslateMessage(MSG* msg) override {
        events.push_back("key " + std::to_string(msg->wParam) + (msg->hwnd == m_hWnd ? " dialog" : " control"));
        return swallowKeys;
    }
    // The base OnClose leads to OnCancel, so a close that goes through shows up as "close"
    // followed by "cancel".
    void OnClose() override {
        events.push_back("close");
        if (closeCancels) CDialogEx::OnClose();
    }
    void OnCancel() override {
        events.push_back("cancel");
        CDialogEx::OnCancel();
    }
    // Records before calling the base, so SC_CLOSE is logged ahead of the "close" that the base
    // handling leads to.
    void OnSysCommand(UINT id, LPARAM lParam) override {
        events.push_back("syscommand " + std::to_string(id));
        CDialogEx::OnSysCommand(id, lParam);
    }
    // Ids of 40000 and above are the pop-up menu items the tests build. They are recorded and
    // consumed here and never reach the message map. Lower ids go to the base, which dispatches
    // ON_COMMAND entries such as kPostedCommand.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) >= 40000) {
            events.push_back("menu " + std::to_string(LOWORD(wParam)));
            return TRUE;
        }
        return CDialogEx::OnCommand(wParam, lParam);
    }

    void OnNumberChange() { events.push_back("EN_CHANGE 10"); }
    void OnTextChange() { events.push_back("EN_CHANGE 11"); }
    void OnSortedChange() { events.push_back("CBN_SELCHANGE 12"); }
    void OnRadioA() { events.push_back("BN_CLICKED 20"); }
    void OnRadioB() { events.push_back("BN_CLICKED 21"); }
    void OnCheck() { events.push_back("BN_CLICKED 30"); }
    // The base OnOK exchanges controls into members before ending with IDOK. This is why m_text
    // already holds the typed text once DoModal has returned.
    void OnOkClicked() {
        events.push_back("ok");
        CDialogEx::OnOK();
    }
    // Reads the slider while the notification is handled, so the logged position is where the drag
    // left it: "released 40 at 70" after a drag to 70.
    void OnSliderReleased(NMHDR* header, LRESULT* result) {
        events.push_back("released " + std::to_string(header->idFrom) + " at " + std::to_string(m_slider.GetPos()));
        *result = 0;
    }
    void OnPosted() { events.push_back("posted"); }
    LRESULT OnTray(WPARAM id, LPARAM mouse) {
        events.push_back("tray " + std::to_string(id) + " " + std::to_string(mouse));
        return 0;
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialogEx)
    ON_EN_CHANGE(10, &CTestDlg::OnNumberChange)
    ON_EN_CHANGE(11, &CTestDlg::OnTextChange)
    ON_CBN_SELCHANGE(12, &CTestDlg::OnSortedChange)
    ON_BN_CLICKED(20, &CTestDlg::OnRadioA)
    ON_BN_CLICKED(21, &CTestDlg::OnRadioB)
    ON_BN_CLICKED(30, &CTestDlg::OnCheck)
    ON_BN_CLICKED(IDOK, &CTestDlg::OnOkClicked)
    ON_NOTIFY(NM_RELEASEDCAPTURE, 40, &CTestDlg::OnSliderReleased)
    ON_COMMAND(kPostedCommand, &CTestDlg::OnPosted)
    ON_MESSAGE(kTrayMessage, &CTestDlg::OnTray)
END_MESSAGE_MAP()

class DialogLayer : public ::testing::Test {
protected:
    // The table must be registered before the back end starts so DoModal can find the templates by
    // id.
    void SetUp() override {
        RegisterResourceTable(kResources, std::size(kResources));
        ui::UseHeadlessBackend();
    }
    // Starting the back end afresh reports any scripted answers still unused as a surprise, as the
    // leftover-scripts test shows. Each test's leftovers therefore surface here, before the table
    // goes.
    void TearDown() override {
        ui::UseHeadlessBackend();
        UnregisterResourceTable(kResources);
    }

    // Runs the dialog modally with `act` inside its loop; the loop ends with -1 unless `act`
    // ended it.
    static INT_PTR RunWith(CTestDlg& dlg, const std::function<void(HWND)>& act) {
        // The hook fires for every modal loop that starts, and only the one with this dialog's
        // template id runs act. Capturing by reference holds because the hook only runs during
        // DoModal, which returns before RunWith does.
        SetModalHook([&](HWND hwnd, UINT id) {
            if (id == dlg.GetTemplateId()) act(hwnd);
        });
        return dlg.DoModal();
    }
};

TEST_F(DialogLayer, UserActionsRaiseTheirNotificationsProgramChangesRaiseNone) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        // Drops the EN_CHANGE pair raised by OnInitDialog's exchange.
        dlg.events.clear();
        // Everything up to the next check is the program's own change, which must raise no
        // notification.
        dlg.m_sorted.AddString("b");
        dlg.m_sorted.SetCurSel(0);
        dlg.m_radioA.SetCheck(BST_CHECKED);
        dlg.CheckDlgButton(30, BST_CHECKED);
        dlg.m_slider.SetPos(5);
        EXPECT_TRUE(dlg.events.empty());

        EXPECT_TRUE(ChooseItem(h, 12, 0));
        // The program checked the box just above, so the user's click toggles it to unchecked. OK
        // then saves FALSE into m_check.
        EXPECT_TRUE(Click(h, 30));
        EXPECT_EQ(Control(h, 30).check, BST_UNCHECKED);
        EXPECT_TRUE(TypeText(h, 11, "x"));
        // The drag first moves the slider to 70 and then sends NM_RELEASEDCAPTURE from id 40.
        EXPECT_TRUE(DragSlider(h, 40, 70));
        EXPECT_EQ((std::vector<std::string>{"CBN_SELCHANGE 12", "BN_CLICKED 30", "EN_CHANGE 11", "released 40 at 70"}),
                  dlg.events);
        EXPECT_TRUE(Click(h, IDOK));
    });
    EXPECT_EQ(dlg.m_text, "x");
    EXPECT_EQ(dlg.m_check, FALSE);
}

TEST_F(DialogLayer, EditTextRaisesChangeWhenSetAndDataExchangeOnlyWhenItDiffers) {
    CTestDlg dlg;
    dlg.m_text = "start";
    dlg.m_number = 7;
    RunWith(dlg, [&](HWND h) {
        // OnInitDialog's exchange filled both edits (they started empty): two changes.
        EXPECT_EQ((std::vector<std::string>{"EN_CHANGE 10", "EN_CHANGE 11"}), dlg.events);
        dlg.events.clear();
        // Values unchanged since the last exchange: writing again raises nothing.
        dlg.UpdateData(FALSE);
        EXPECT_TRUE(dlg.events.empty());
        dlg.m_text = "other";
        // Only the text of 11 differs, so this raises one EN_CHANGE; SetDlgItemText raises the
        // second.
        dlg.UpdateData(FALSE);
        dlg.SetDlgItemText(11, "other");  // the same text, set by the program: raised all the same
        EXPECT_EQ((std::vector<std::string>{"EN_CHANGE 11", "EN_CHANGE 11"}), dlg.events);
        // The int 7 is written to the edit as the text "7".
        EXPECT_EQ(Control(h, 10).text, "7");
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogLayer, DigitsOnlyEditRefusesOtherTypingAndBadNumbersFailTheExchange) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        dlg.events.clear();
        // The whole typing is refused, not cut at the letter: the edit keeps the "0" written from
        // m_number, without the leading "12".
        EXPECT_FALSE(TypeText(h, 10, "12a"));
        EXPECT_EQ(Control(h, 10).text, "0");
        EXPECT_TRUE(TypeText(h, 10, "42"));
        EXPECT_TRUE(dlg.UpdateData(TRUE));
        EXPECT_EQ(dlg.m_number, 42);
        dlg.SetDlgItemText(10, "4x");  // the program may set any text
        EXPECT_FALSE(dlg.UpdateData(TRUE));
        EXPECT_EQ(dlg.m_number, 42);
        // Digits only, but beyond the int range, so the exchange fails as for "4x".
        dlg.SetDlgItemText(10, "99999999999");
        EXPECT_FALSE(dlg.UpdateData(TRUE));
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogLayer, RadioGroupClicksCheckOneAndExchangeGivesItsIndex) {
    CTestDlg dlg;
    // Index 2 checks the third button of the group (id 22) during the initial exchange.
    dlg.m_radio = 2;
    RunWith(dlg, [&](HWND h) {
        EXPECT_EQ(Control(h, 22).check, BST_CHECKED);
        EXPECT_EQ(Control(h, 20).check, BST_UNCHECKED);
        EXPECT_TRUE(Click(h, 21));
        EXPECT_EQ(Control(h, 21).check, BST_CHECKED);
        EXPECT_EQ(Control(h, 22).check, BST_UNCHECKED);
        EXPECT_EQ(Control(h, 30).check, BST_UNCHECKED);  // next group untouched
        dlg.UpdateData(TRUE);
        EXPECT_EQ(dlg.m_radio, 1);
        dlg.m_radio = -1;
        // Writing -1 clears every button of the group, and reading it back then gives -1.
        dlg.UpdateData(FALSE);
        EXPECT_EQ(Control(h, 21).check, BST_UNCHECKED);
        dlg.UpdateData(TRUE);
        EXPECT_EQ(dlg.m_radio, -1);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogLayer, SortedListsSortOnInsertPlainListsKeepOrderAndItemDataFollows) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        // Insertion order ignores case. "automatic" goes before "Grayscale" and "Color" lands
        // between them, leaving automatic, Color, Grayscale. Item 2 is therefore Grayscale, which
        // gets data 1 and the selection.
        EXPECT_EQ(dlg.m_sorted.AddString("Grayscale"), 0);
        EXPECT_EQ(dlg.m_sorted.AddString("automatic"), 0);
        EXPECT_EQ(dlg.m_sorted.AddString("Color"), 1);
        dlg.m_sorted.SetItemData(2, 1);
        EXPECT_EQ(dlg.m_sorted.SetCurSel(2), 2);
        EXPECT_EQ(dlg.m_sorted.InsertString(0, "Zeta"), 0);  // inserted where asked
        EXPECT_EQ(dlg.m_sorted.GetCurSel(), 3);               // the selection follows its item
        EXPECT_EQ(dlg.m_sorted.GetItemData(3), 1u);
        EXPECT_EQ(dlg.m_plain.AddString("b"), 0);
        EXPECT_EQ(dlg.m_plain.AddString("a"), 1);
        // An index past the end is refused and leaves the list with no selection (-1), rather than
        // moving it.
        EXPECT_EQ(dlg.m_plain.SetCurSel(5), CB_ERR);
        EXPECT_EQ(dlg.m_plain.GetCurSel(), -1);
        // Item data for an index that does not exist comes back as CB_ERR.
        EXPECT_EQ(dlg.m_plain.GetItemData(9), static_cast<DWORD_PTR>(CB_ERR));
        CString text;
        // After Zeta was inserted at 0, index 1 holds "automatic".
        dlg.m_sorted.GetLBText(1, text);
        EXPECT_EQ(text, "automatic");
        // The combo's own text shows the selected item, Grayscale, now at index 3.
        EXPECT_EQ(Control(h, 12).text, "Grayscale");
        // Clearing removes both the items and the selection.
        dlg.m_sorted.ResetContent();
        EXPECT_EQ(dlg.m_sorted.GetCount(), 0);
        EXPECT_EQ(dlg.m_sorted.GetCurSel(), -1);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogLayer, SliderAndProgressStayWithinTheirRanges) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        dlg.m_slider.SetRange(0, 100);
        dlg.m_slider.SetTicFreq(10);
        // Out-of-range positions are clamped: 170 on a 0 to 100 slider reads back 100.
        dlg.m_slider.SetPos(170);
        EXPECT_EQ(dlg.m_slider.GetPos(), 100);
        dlg.m_progress.SetRange(0, 100);
        EXPECT_EQ(dlg.m_progress.SetPos(-5), 0);
        dlg.m_progress.SetPos(40);
        EXPECT_EQ(Control(h, 50).pos, 40);
        EXPECT_EQ(Control(h, 40).ticFrequency, 10);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogLayer, EnterPressesTheDefaultButtonOnlyWhenEnabledEscapeCancels) {
    CTestDlg dlg;
    const INT_PTR result = RunWith(dlg, [&](HWND h) {
        dlg.events.clear();
        // With the default button disabled, Enter in edit 11 reaches PreTranslateMessage as "key
        // 13 control" and then does nothing.
        dlg.GetDlgItem(IDOK)->EnableWindow(FALSE);
        EXPECT_TRUE(PressKey(h, 11, VK_RETURN));
        EXPECT_FALSE(Click(h, IDOK));
        EXPECT_TRUE(Window(h).exists);
        // PressKey with id 0 aims the key at the dialog itself, logged as "key 27 dialog";
        // swallowed, it does not cancel.
        dlg.swallowKeys = TRUE;
        EXPECT_TRUE(PressKey(h, 0, VK_ESCAPE));
        EXPECT_TRUE(Window(h).visible);
        dlg.swallowKeys = FALSE;
        // Not swallowed now, so the second Escape reaches OnCancel and the loop ends with
        // IDCANCEL.
        EXPECT_TRUE(PressKey(h, 0, VK_ESCAPE));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ((std::vector<std::string>{"key 13 control", "key 27 dialog", "key 27 dialog", "cancel"}), dlg.events);
}

TEST_F(DialogLayer, EnterOnAFocusedButtonPressesItWhateverTheDialogDoesWithEnter) {
    CTestDlg dlg;
    const INT_PTR result = RunWith(dlg, [&](HWND h) {
        dlg.events.clear();
        // Any key that reaches PreTranslateMessage is swallowed from here on.
        dlg.swallowKeys = TRUE;
        dlg.GetDlgItem(IDOK)->EnableWindow(FALSE);
        EXPECT_FALSE(PressKey(h, IDOK, VK_RETURN));  // a disabled button cannot have the focus
        EXPECT_TRUE(PressKey(h, 11, VK_RETURN));     // an edit: the dialog's key, swallowed here
        EXPECT_TRUE(Window(h).modal);
        // Enter on the focused Cancel button presses it even though the dialog swallows keys. The
        // press reaches OnCancel and ends the loop with IDCANCEL.
        EXPECT_TRUE(PressKey(h, IDCANCEL, VK_RETURN));
    });
    EXPECT_EQ(result, IDCANCEL);
    // The dialog's own key handling never saw Enter on a button.
    EXPECT_EQ((std::vector<std::string>{"key 13 control", "cancel"}), dlg.events);
}

TEST_F(DialogLayer, ABoxBelongsToTheModalDialogThatBlocksTheWindowItNames) {
    CTestDlg outer;
    CTestDlg inner;  // no parent named, as the program's progress and about boxes
    // One scripted OK for each of the three boxes below.
    for (int i = 0; i < 3; ++i) ScriptMessageBoxAnswer(IDOK);
    // Both dialogs share the template, so the hook tells them apart by window. The front of
    // OpenDialogs is the dialog opened first, the outer one.
    SetModalHook([&](HWND h, UINT) {
        const HWND outerWindow = OpenDialogs().front();
        if (h == outerWindow) {
            EXPECT_EQ(Window(h).owner, nullptr);
            EXPECT_EQ(inner.DoModal(), IDCANCEL);
            // The box over it has gone: a box for the outer dialog is its own again.
            EXPECT_EQ(MessageBoxA(outerWindow, "three", "Test", MB_OK), IDOK);
            outer.EndDialog(IDOK);
            return;
        }
        EXPECT_EQ(Window(h).owner, outerWindow);
        // Asked for the covered dialog (as a worker reporting to the main window does), or for no
        // window: the box goes above the dialog in front, where the user is.
        EXPECT_EQ(MessageBoxA(outerWindow, "one", "Test", MB_OK), IDOK);
        EXPECT_EQ(MessageBoxA(nullptr, "two", "Test", MB_OK), IDOK);
        inner.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(outer.DoModal(), IDOK);
    const auto& boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    // The first two boxes were owned by the inner dialog, which was in front when they opened. The
    // third was owned by the outer dialog once the inner one had ended.
    EXPECT_NE(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].owner, boxes[1].owner);  // the inner dialog
    EXPECT_NE(boxes[2].owner, boxes[0].owner);  // the outer one
    EXPECT_NE(boxes[2].owner, nullptr);
}

TEST_F(DialogLayer, TopmostWindowsStepDownForAStartedProgramUntilTheProgramBringsThemForward) {
    CTestDlg dlg(kTopmostDialog);
    RunWith(dlg, [&](HWND h) {
        EXPECT_TRUE(Window(h).exStyle & WS_EX_TOPMOST);
        // From a worker (the mail sender), the change is made on the main thread.
        std::atomic<int> allowed{-1};
        // The worker changes allowed from -1 to the call's result, then wakes the main thread so
        // PumpUntil checks the condition again. The pump is what lets the queued change run, with
        // a limit of 20000.
        std::thread worker([&] {
            allowed = AllowSetForegroundWindow(ASFW_ANY);
            ui::WakeMainThread();
        });
        EXPECT_TRUE(ui::PumpUntil([&] { return allowed >= 0; }, 20000));
        worker.join();
        EXPECT_EQ(allowed, TRUE);
        // The permission drops the topmost style, both in the back end's record and in what the
        // dialog reports.
        EXPECT_FALSE(Window(h).exStyle & WS_EX_TOPMOST);
        EXPECT_FALSE(dlg.GetExStyle() & WS_EX_TOPMOST);
        // The program bringing its own window forward restores WS_EX_TOPMOST.
        dlg.ShowWindow(SW_RESTORE);
        EXPECT_TRUE(Window(h).exStyle & WS_EX_TOPMOST);

        // A link opens its address in front of the window too.
        EXPECT_TRUE(Click(h, 60));
        EXPECT_FALSE(Window(h).exStyle & WS_EX_TOPMOST);
        dlg.SetForegroundWindow();
        EXPECT_TRUE(Window(h).exStyle & WS_EX_TOPMOST);
        dlg.EndDialog(IDOK);
    });
}

TEST_F(DialogLayer, CloseBoxGoesThroughTheSystemCommandToOnClose) {
    CTestDlg dlg;
    // The first close box press is logged as "close" but leaves the dialog open.
    dlg.closeCancels = false;
    const INT_PTR result = RunWith(dlg, [&](HWND h) {
        dlg.events.clear();
        EXPECT_TRUE(CloseBox(h));
        EXPECT_TRUE(Window(h).visible);  // this OnClose does nothing more
        dlg.closeCancels = true;
        // The second press goes through the base OnClose to OnCancel and ends the loop with
        // IDCANCEL.
        EXPECT_TRUE(CloseBox(h));
    });
    EXPECT_EQ(result, IDCANCEL);
    const std::string sc = "syscommand " + std::to_string(SC_CLOSE);
    EXPECT_EQ((std::vector<std::string>{sc, "close", sc, "close", "cancel"}), dlg.events);
}

TEST_F(DialogLayer, HiddenDialogKeepsItsLoopAndPostedCommandsRunInOrder) {
    CTestDlg dlg;
    // Both are posted during initialisation, so they wait in the queue until something pumps it.
    dlg.onInit = [](CTestDlg& d) {
        d.PostCommand(kPostedCommand);
        d.PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    };
    const INT_PTR result = RunWith(dlg, [&](HWND h) {
        dlg.events.clear();
        EXPECT_TRUE(Window(h).visible);  // shown first; the posted commands have not run yet
        // Runs the queued items in posting order: OnPosted first, then the minimize system
        // command.
        PumpPending();
        EXPECT_TRUE(Window(h).minimized);
        dlg.ShowWindow(SW_HIDE);
        EXPECT_FALSE(Window(h).visible);
        EXPECT_FALSE(Click(h, IDOK));  // nobody clicks a hidden window
        // A hidden dialog keeps its loop: the posted IDOK reaches OnOkClicked after act returns
        // and ends the loop with IDOK.
        dlg.PostCommand(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ((std::vector<std::string>{"posted", "syscommand " + std::to_string(SC_MINIMIZE), "ok"}), dlg.events);
}

TEST_F(DialogLayer, ClosedWindowsIgnoreEveryCallAndBrokenTemplatesFailTheDialog) {
    CTestDlg dlg;
    HWND seen = nullptr;
    RunWith(dlg, [&](HWND h) {
        seen = h;
        dlg.EndDialog(IDOK);
    });
    // Once DoModal returns, the dialog no longer holds a window, and the handle the hook saw is no
    // longer valid.
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(seen));
    dlg.m_progress.SetPos(50);  // bound to a closed window: nothing happens
    EXPECT_EQ(dlg.m_progress.GetPos(), 0);
    // A combo wrapper bound to the closed window refuses with CB_ERR, and the exchange fails.
    EXPECT_EQ(dlg.m_sorted.AddString("x"), CB_ERR);
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.GetDlgItem(IDOK), nullptr);

    CTestDlg broken(kBrokenDialog);
    // Both a refused template and an id with no table entry make DoModal return -1.
    EXPECT_EQ(broken.DoModal(), -1);
    CTestDlg missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(DialogLayer, LoopLeftWithNothingToDoEndsWithMinusOne) {
    CTestDlg dlg;
    EXPECT_EQ(RunWith(dlg, [](HWND) {}), -1);
}

TEST_F(DialogLayer, NestedModalBoxCoversTheOwnerUntilItEnds) {
    CTestDlg outer;
    CTestDlg inner;
    SetModalHook([&](HWND h, UINT) {
        // Only the outer dialog is open on the first call, so this branch runs once. It opens the
        // inner dialog and, once that has ended, clicks OK on the outer one.
        if (h == FindDialog(kTestDialog) && OpenDialogs().size() == 1) {
            EXPECT_EQ(inner.DoModal(), IDOK);
            EXPECT_TRUE(Click(h, IDOK));
            return;
        }
        HWND outerWindow = OpenDialogs().front();
        EXPECT_FALSE(Click(outerWindow, 30));  // covered by the modal box
        EXPECT_TRUE(Click(h, IDOK));
    });
    // The outer dialog ends with IDOK only after the inner one returned and the outer dialog could
    // be clicked again.
    EXPECT_EQ(outer.DoModal(), IDOK);
}

TEST_F(DialogLayer, LinkClickOpensPrefixAndAddress) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        EXPECT_TRUE(Click(h, 60));
        EXPECT_FALSE(Click(h, 70));  // a label is not clickable
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(OpenedTargets(), (std::vector<std::string>{"https://www.example.org"}));
}

// Collects the dialog layer's surprises in place of the test framework's failure, for the tests
// of the surprises themselves.
class CaughtSurprises {
public:
    // SetSurpriseHandler returns the handler it replaces, which the destructor puts back.
    // Instances therefore nest by scope, and a loop gets a fresh collector on each pass. The
    // lambda captures this, so the collector must stay where it was built while it is installed.
    CaughtSurprises() : m_before(SetSurpriseHandler([this](const std::string& what) { caught.push_back(what); })) {}
    ~CaughtSurprises() { SetSurpriseHandler(m_before); }
    std::vector<std::string> caught;

private:
    SurpriseHandler m_before;
};

TEST_F(DialogLayer, MessageBoxesAreRecordedAndAnsweredInScriptOrder) {
    CaughtSurprises surprises;
    // Answers are consumed in queue order, one per box.
    ScriptMessageBoxAnswer(IDNO);
    ScriptMessageBoxAnswer(IDCANCEL);
    ScriptMessageBoxAnswer(IDYES);  // not a button of an OK box: the test expected another box
    EXPECT_EQ(MessageBox(nullptr, "Quit?", "Lumidex", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Save?", "Lumidex", MB_YESNOCANCEL | MB_ICONQUESTION), IDCANCEL);
    // With no button flag the box is OK-only, so the scripted IDYES, printed as its number, is a
    // surprise and the box answers OK. A null caption is recorded as "Error".
    EXPECT_EQ(MessageBox(nullptr, "Oops", nullptr, MB_ICONERROR), IDOK);
    EXPECT_EQ(surprises.caught, (std::vector<std::string>{"a message box none of whose buttons is the scripted "
                                                          "answer 6: caption \"Error\", text \"Oops\""}));
    const auto& boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Quit?");
    EXPECT_EQ(boxes[0].caption, "Lumidex");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes[2].caption, "Error");
    EXPECT_TRUE(boxes[2].scripted);
}

// A scripted answer the box does not offer fails the test as an unscripted box does: a question
// turned into a plain notice (OK alone) must not pass a test that answers it.
TEST_F(DialogLayer, AScriptedAnswerThatIsNoneOfTheBoxsButtonsIsASurprise) {
    // Each pair gives a box an answer it does not offer, down to 0. Every box must report exactly
    // one surprise that names the answer, caption and text.
    const struct {
        UINT type;
        int answer;
    } wrong[] = {{MB_OK, IDNO}, {MB_OK, IDCANCEL}, {MB_OKCANCEL, IDYES}, {MB_YESNO, IDOK}, {MB_YESNO, IDCANCEL},
                 {MB_YESNOCANCEL, IDOK}, {MB_YESNO, 0}};
    for (const auto& box : wrong) {
        SCOPED_TRACE(std::to_string(box.type) + " answered " + std::to_string(box.answer));
        CaughtSurprises surprises;
        ScriptMessageBoxAnswer(box.answer);
        MessageBox(nullptr, "Give this scan up ?", "Confirmation", box.type);
        ASSERT_EQ(surprises.caught.size(), 1u);
        EXPECT_EQ(surprises.caught[0], "a message box none of whose buttons is the scripted answer " +
                                           std::to_string(box.answer) +
                                           ": caption \"Confirmation\", text \"Give this scan up ?\"");
    }
}

// Escape and the close button answer as the shown box does: never Yes.
TEST_F(DialogLayer, EscapeAndTheCloseButtonOfAMessageBoxAnswerCancelOrNoNeverYes) {
    CaughtSurprises surprises;
    const struct {
        UINT type;
        int answer;
    } boxes[] = {{MB_OK | MB_ICONERROR, IDOK},
                 {MB_OKCANCEL, IDCANCEL},
                 {MB_YESNO | MB_ICONQUESTION, IDNO},
                 {MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.type);
        ScriptMessageBoxEscape();
        EXPECT_EQ(MessageBox(nullptr, "Quit?", "Lumidex", box.type), box.answer);
        ScriptMessageBoxClose();
        EXPECT_EQ(MessageBox(nullptr, "Quit?", "Lumidex", box.type), box.answer);
    }
    EXPECT_TRUE(surprises.caught.empty());
    // Left over, they are named as what the user would have done.
    ScriptMessageBoxEscape();
    ScriptMessageBoxClose();
    // The two unused scripts are reported together as one surprise, in the order they were queued.
    CheckScriptsUsed();
    EXPECT_EQ(surprises.caught,
              (std::vector<std::string>{"scripted answers no box took: message box Escape, message box close"}));
}

TEST_F(DialogLayer, ABoxNobodyScriptedIsASurpriseWithItsTextAndTakesItsFirstButton) {
    CaughtSurprises surprises;
    // Unscripted, the box takes its first button, which is Yes for MB_YESNO.
    EXPECT_EQ(MessageBox(nullptr, "Unscripted\nsecond line", "Lumidex", MB_YESNO), IDYES);
    CFolderPickerDialog picker("/tmp");
    // An unscripted folder picker cancels.
    EXPECT_EQ(picker.DoModal(), IDCANCEL);
    CTestDlg dlg;
    RunWith(dlg, [&](HWND) {
        CMenu menu;
        menu.CreatePopupMenu();
        menu.AppendMenu(MF_STRING, 40000, "First");
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING, 40001, "Second");
        // An unscripted menu closes without a choice (chosen 0), yet the tracking call still
        // returns TRUE. The surprise lists only the string items, not the separator.
        EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &dlg));
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(surprises.caught,
              (std::vector<std::string>{
                  "a message box nobody scripted: caption \"Lumidex\", text \"Unscripted\nsecond line\"",
                  "a folder picker nobody scripted (starting at \"/tmp\")",
                  "a pop-up menu nobody scripted: \"First\", \"Second\""}));
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_FALSE(MessageBoxes()[0].scripted);
    EXPECT_EQ(PopupMenus().at(0).chosen, 0u);
}

TEST_F(DialogLayer, ScriptedAnswersNoBoxTookAreOneSurpriseAndAreForgotten) {
    CaughtSurprises surprises;
    // With nothing queued the check is silent.
    CheckScriptsUsed();
    EXPECT_TRUE(surprises.caught.empty());
    ScriptMessageBoxAnswer(IDOK);
    ScriptMessageBoxAnswer(IDNO);
    ScriptFolderPick("/srv/scans");
    ScriptFolderCancel();
    ScriptMenuChoice(40001);
    ScriptMenuDismiss();
    // This box takes the first queued answer, IDOK. The other five answers, of three kinds, are
    // listed in queue order in a single surprise.
    EXPECT_EQ(MessageBox(nullptr, "Taken", "Lumidex", MB_OK), IDOK);
    CheckScriptsUsed();
    EXPECT_EQ(surprises.caught,
              (std::vector<std::string>{"scripted answers no box took: message box answer 7, folder pick "
                                        "\"/srv/scans\", folder cancel, menu choice 40001, menu dismissal"}));
    // Forgotten: the next box is unscripted again, and a fresh start finds nothing left over.
    ScriptMessageBoxAnswer(IDCANCEL);
    // A fresh back end reports the one answer queued after the check, as a second surprise, and
    // starts with an empty queue.
    ui::UseHeadlessBackend();
    EXPECT_EQ(surprises.caught.size(), 2u);
    EXPECT_EQ(surprises.caught.back(), "scripted answers no box took: message box answer 2");
}

TEST_F(DialogLayer, FolderPickerFollowsItsScript) {
    // Pickers take scripts in order: the first picker gets the path, the second cancels.
    ScriptFolderPick("/home/user/Scans");
    ScriptFolderCancel();
    CFolderPickerDialog first("/tmp");
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(first.GetFolderPath(), "/home/user/Scans");
    CFolderPickerDialog second;
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    ASSERT_EQ(FolderPickers().size(), 2u);
    EXPECT_EQ(FolderPickers()[0].initialFolder, "/tmp");
    // A cancel still counts as answered, with an empty answer.
    EXPECT_TRUE(FolderPickers()[1].answered);
    EXPECT_EQ(FolderPickers()[1].answer, "");
}

TEST_F(DialogLayer, PopupMenuChoiceReachesTheOwnerAsACommandAfterTheMenuCloses) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND) {
        dlg.events.clear();
        // The menus below are opened at the cursor, so each records 300,200 as its position.
        SetCursorPosition({300, 200});
        // The first menu takes the choice and the second the dismissal.
        ScriptMenuChoice(40001);
        ScriptMenuDismiss();
        for (int round = 0; round < 2; ++round) {
            CMenu menu;
            menu.CreatePopupMenu();
            menu.AppendMenu(MF_STRING, 40000, "First");
            menu.AppendMenu(MF_STRING | MF_CHECKED, 40001, "Second");
            menu.AppendMenu(MF_SEPARATOR);
            POINT at;
            GetCursorPos(&at);
            EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, at.x, at.y, &dlg));
            EXPECT_TRUE(dlg.events.empty());  // posted, not yet handled
        }
        // Only now does the posted choice reach OnCommand, as "menu 40001". The dismissed menu
        // posted nothing.
        PumpPending();
        EXPECT_EQ((std::vector<std::string>{"menu 40001"}), dlg.events);
        ASSERT_EQ(PopupMenus().size(), 2u);
        EXPECT_EQ(PopupMenus()[0].at.x, 300);
        // Items keep the flags they were appended with, checked mark included.
        EXPECT_EQ(PopupMenus()[0].items[1].flags, MF_STRING | MF_CHECKED);
        EXPECT_EQ(PopupMenus()[1].chosen, 0u);
        dlg.EndDialog(IDOK);
    });
}

// A scripted choice the menu does not offer fails the test: the user could not have made it.
TEST_F(DialogLayer, AScriptedMenuChoiceOfAnAbsentSeparatorOrGreyedItemIsASurpriseAndDismisses) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND) {
        dlg.events.clear();
        // The choices are, in turn, an id not in the menu, the separator's id and the greyed
        // item's id. None can be chosen, so each is a surprise and the menu closes without a
        // choice.
        for (const UINT id : {7u, 40002u, 40003u}) {
            SCOPED_TRACE(id);
            CaughtSurprises surprises;
            ScriptMenuChoice(id);
            CMenu menu;
            menu.CreatePopupMenu();
            menu.AppendMenu(MF_STRING, 40000, "First");
            menu.AppendMenu(MF_SEPARATOR, 40002);
            menu.AppendMenu(MF_STRING | MF_GRAYED, 40003, "Greyed");
            EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &dlg));
            EXPECT_EQ(PopupMenus().back().chosen, 0u);
            EXPECT_EQ(surprises.caught, (std::vector<std::string>{"a pop-up menu without an enabled item " +
                                                                  std::to_string(id) +
                                                                  " to choose: \"First\", \"Greyed\""}));
        }
        // None of the refused choices left a command in the queue.
        PumpPending();
        EXPECT_TRUE(dlg.events.empty());
        dlg.EndDialog(IDOK);
    });
}

TEST_F(DialogLayer, SystemMenuItemsArriveAsSystemCommands) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        CMenu* menu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, 1055, "About...");
        // Only the two appended entries are listed, so the headless system menu starts out empty.
        EXPECT_EQ(Window(h).systemMenu.size(), 2u);
        dlg.events.clear();
        // The chosen item reaches OnSysCommand as "syscommand 1055". An id that is not in the menu
        // is refused and logs nothing.
        EXPECT_TRUE(ChooseSystemMenuItem(h, 1055));
        EXPECT_FALSE(ChooseSystemMenuItem(h, 1056));
        EXPECT_EQ((std::vector<std::string>{"syscommand 1055"}), dlg.events);
        dlg.EndDialog(IDOK);
    });
}

TEST_F(DialogLayer, TrayIconCallsItsOwnerAndGoesWithIt) {
    CTestDlg dlg;
    // Icon 128 can be loaded, while an id with no resource gives null.
    HICON icon = LoadIcon(nullptr, MAKEINTRESOURCE(128));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIcon(nullptr, MAKEINTRESOURCE(4242)), nullptr);
    RunWith(dlg, [&](HWND h) {
        NOTIFYICONDATA nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = h;
        nid.uID = 1;
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = kTrayMessage;
        nid.hIcon = icon;
        std::strcpy(nid.szTip, "Lumidex");
        EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
        EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));  // once per id
        EXPECT_EQ(Tray().tip, "Lumidex");
        EXPECT_EQ(Tray().iconId, 128u);
        dlg.events.clear();
        dlg.ShowWindow(SW_HIDE);  // the icon still answers while the window is hidden
        // Each click calls the owner with the icon's id and the mouse message, in click order.
        EXPECT_TRUE(ClickTray(WM_RBUTTONUP));
        EXPECT_TRUE(ClickTray(WM_LBUTTONUP));
        EXPECT_EQ((std::vector<std::string>{"tray 1 517", "tray 1 514"}), dlg.events);
        dlg.EndDialog(IDOK);
    });
    EXPECT_FALSE(Tray().shown);  // the owner's end took the icon with it
}

TEST_F(DialogLayer, NoNotificationAreaRefusesTheIcon) {
    // No notification area, so adding the icon fails and nothing is shown.
    SetTrayAvailable(false);
    EXPECT_FALSE(IsTrayAvailable());
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        NOTIFYICONDATA nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = h;
        nid.uID = 1;
        EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));
        EXPECT_FALSE(Tray().shown);
        dlg.EndDialog(IDOK);
    });
}

TEST_F(DialogLayer, GeometryConvertsClientCoordinatesAndMoves) {
    CTestDlg dlg;
    RunWith(dlg, [&](HWND h) {
        // The window's outer rectangle is placed first. Client coordinates are then offset by the
        // frame: client 0,0 maps to 100 + kFrameX and 50 + kFrameTop.
        ASSERT_TRUE(SetWindowRect(h, {100, 50, 900, 650}));
        RECT r{0, 0, 10, 10};
        dlg.ClientToScreen(&r);
        EXPECT_EQ(r.left, 100 + kFrameX);
        EXPECT_EQ(r.top, 50 + kFrameTop);
        // MoveWindow sets the outer rectangle: its left is 10, and its width and height are
        // exactly 301 and 151.
        dlg.MoveWindow(10, 20, 301, 151);
        RECT w;
        dlg.GetWindowRect(&w);
        EXPECT_EQ(w.left, 10);
        EXPECT_EQ(w.right - w.left, 301);
        EXPECT_EQ(w.bottom - w.top, 151);
        dlg.EndDialog(IDOK);
    });
}

TEST_F(DialogLayer, WorkersReachTheMainThreadOnlyThroughItsQueue) {
    std::atomic<bool> workerDone{false};
    std::vector<std::thread::id> ranOn;
    bool sendResult = false;
    // Both functions run on the main thread during the pump, so only that thread touches ranOn.
    // The post is queued before the send, so it runs first.
    std::thread worker([&] {
        EXPECT_FALSE(ui::IsMainThread());
        ui::PostToMainThread([&] { ranOn.push_back(std::this_thread::get_id()); });
        // The send waits until its function has run and then returns true. workerDone is therefore
        // set only after both functions have run.
        sendResult = ui::SendToMainThread([&] { ranOn.push_back(std::this_thread::get_id()); });
        workerDone = true;
        ui::WakeMainThread();
    });
    EXPECT_TRUE(ui::PumpUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(sendResult);
    ASSERT_EQ(ranOn.size(), 2u);
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    EXPECT_EQ(ranOn[1], std::this_thread::get_id());
    // On the main thread a send runs at once.
    int n = 0;
    EXPECT_TRUE(ui::SendToMainThread([&] { ++n; }));
    EXPECT_EQ(n, 1);
    // A condition that never holds ends the pump at its limit of 20, and PumpUntil returns false.
    EXPECT_FALSE(ui::PumpUntil([] { return false; }, 20));
}

TEST_F(DialogLayer, ShutdownReleasesWaitingSendersWithoutRunningThem) {
    bool ran = false;
    bool result = true;
    std::thread worker([&] { result = ui::SendToMainThread([&] { ran = true; }); });
    // The worker's function is queued and the worker waits for it.
    ASSERT_TRUE(WaitFor([] { return ui::headless::PendingCount() == 1; }));
    // Shutdown releases the waiting worker: its send returns false and the queued function never
    // runs.
    ui::ShutdownUi();
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(result);
    // Posting after shutdown is refused as well.
    EXPECT_FALSE(ui::PostToMainThread([] {}));
}

TEST_F(DialogLayer, ASendAfterShutdownReturnsAtOnceWithoutRunning) {
    ui::ShutdownUi();
    bool ran = false;
    bool result = true;
    // After shutdown a send from a worker neither waits nor runs its function, and returns false.
    std::thread worker([&] { result = ui::SendToMainThread([&] { ran = true; }); });
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(result);
}

TEST_F(DialogLayer, CallsOffTheMainThreadAbort) {
    // A message box opened from a thread other than the main one ends the process with a message
    // containing "called outside the main thread".
    EXPECT_DEATH(
        {
            std::thread t([] { MessageBox(nullptr, "x", "y", MB_OK); });
            t.join();
        },
        "called outside the main thread");
}

}  // namespace
}  // namespace ui_test
