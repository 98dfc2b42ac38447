// The headless back end's test interface: inspect any window and act as the user would, and
// script the answers of message boxes, folder pickers and pop-up menus. Main thread only.
//
// Notifications are synchronous, as on the original system: a click or a choice runs the
// dialog's handler before the call returns. Programmatic selections, checks and radio settings
// raise nothing; setting an edit's text raises EN_CHANGE.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/menu.h"
#include "ui/winuser.h"

namespace ui::headless {

// ---- Inspection ----

struct ListItem {
    std::string text;
    DWORD_PTR data = 0;
};

struct ControlState {
    bool exists = false;
    ControlKind kind = ControlKind::Static;
    HWND hwnd = nullptr;
    std::string text;  // a drop-down list: the selected item's text
    bool enabled = false;
    bool visible = false;
    int check = BST_UNCHECKED;
    std::vector<ListItem> items;
    int selection = -1;
    int rangeMin = 0;
    int rangeMax = 0;
    int pos = 0;
    int ticFrequency = 0;
    COLORREF textColor = 0;
    std::string url;
    std::string prefix;
    bool digitsOnly = false;
    bool sorted = false;
};

struct WindowState {
    bool exists = false;
    UINT templateId = 0;
    std::string title;
    bool visible = false;
    bool enabled = false;
    bool minimized = false;
    bool modal = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};           // window rectangle, screen pixels
    POINT clientOrigin{};  // screen position of the client area's top-left corner
    UINT bigIcon = 0;      // icon resource ids, 0 for none
    UINT smallIcon = 0;
    int foregroundCount = 0;  // times SetForegroundWindow reached it
    std::vector<MenuItem> systemMenu;
    HWND owner = nullptr;  // the window it belongs to and stays above
};

// Open dialogs, oldest first.
std::vector<HWND> OpenDialogs();
// The newest open dialog built on this template, NULL when none.
HWND FindDialog(UINT templateId);
WindowState Window(HWND dialog);
ControlState Control(HWND dialog, int id);

// Headless geometry: a dialog unit is 6/4 pixel across and 13/8 down; a window's frame is
// kFrameX pixels at the sides and kFrameTop above the client area (caption included).
constexpr int kFrameX = 4;
constexpr int kFrameTop = 28;
constexpr int kFrameBottom = 4;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
// Moves and sizes a window as the user would (no notification).
bool SetWindowRect(HWND dialog, const RECT& rect);

// ---- Acting as the user; FALSE when the control is missing, disabled, hidden or of the wrong
// kind, or when its dialog is hidden, minimised, disabled or covered by a newer modal dialog;
// then nothing happens. These calls work under either back end. ----

// Button, check box (toggles), radio (checks it, clears the rest of its group), link (opens its
// target), feature-pack button: BN_CLICKED.
bool Click(HWND dialog, int id);
// Selects an item of a drop-down list: CBN_SELCHANGE.
bool ChooseItem(HWND dialog, int id, int index);
// Replaces an edit's text: EN_CHANGE. A digits-only edit refuses any other character.
bool TypeText(HWND dialog, int id, const std::string& text);
// Drags the slider to `pos` (no notification), then releases it: NM_RELEASEDCAPTURE.
bool DragSlider(HWND dialog, int id, int pos);
// Enter or Escape with the focus on control `id` (0: the dialog itself).
bool PressKey(HWND dialog, int id, UINT virtualKey);
// The caption's close box: WM_CLOSE.
bool CloseBox(HWND dialog);
// An item of the window's system menu: WM_SYSCOMMAND.
bool ChooseSystemMenuItem(HWND dialog, UINT id);

// ---- Tray ----

struct TrayState {
    bool shown = false;
    HWND owner = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    UINT iconId = 0;
    std::string tip;
};
void SetTrayAvailable(bool available);
TrayState Tray();
// Sends the owner its callback message with WM_LBUTTONUP or WM_RBUTTONUP. FALSE without an icon.
bool ClickTray(UINT mouseMessage);

// ---- Scripts and records ----

struct MessageBoxRecord {
    HWND owner = nullptr;  // the window it belongs to (the modal dialog in front of the one named)
    std::string text;
    std::string caption;
    UINT type = 0;
    int answer = 0;
    bool scripted = false;
};
// Answers for the next message boxes, in order. A box without a scripted answer, or whose
// scripted answer is none of its buttons, is a surprise (see SetSurpriseHandler) and then takes
// its first button (IDOK or IDYES), as Enter would.
void ScriptMessageBoxAnswer(int answer);
// The next message box is left with Escape, or with its title bar's close button: it answers as
// the shown box does, Cancel where it has that button, No on a Yes/No box, OK on a box of OK alone.
void ScriptMessageBoxEscape();
void ScriptMessageBoxClose();
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

struct FolderPickerRecord {
    std::string initialFolder;
    bool answered = false;
    std::string answer;  // the folder given, empty when cancelled
};
// The next folder picker returns IDOK with `folder`; without a script it is a surprise and is
// cancelled.
void ScriptFolderPick(const std::string& folder);
void ScriptFolderCancel();
const std::vector<FolderPickerRecord>& FolderPickers();

struct PopupMenuRecord {
    HWND owner = nullptr;
    POINT at{};
    std::vector<MenuItem> items;
    UINT chosen = 0;  // 0: dismissed
};
// The next pop-up menu chooses the item `id` or is dismissed. Without a script, or when `id` is
// absent from it, a separator or greyed, a menu is a surprise and is dismissed.
void ScriptMenuChoice(UINT id);
void ScriptMenuDismiss();
const std::vector<PopupMenuRecord>& PopupMenus();
void SetCursorPosition(POINT at);

// Targets a link click handed to the desktop's opener (nothing is started headless).
const std::vector<std::string>& OpenedTargets();

// Called when a dialog has been initialised and starts its modal loop (posted messages not yet
// handled): the test acts inside it, e.g. presses OK. When the hook returns the loop handles what
// is pending; a loop left with nothing to do and no end ends the dialog with -1 and reports it.
void SetModalHook(std::function<void(HWND dialog, UINT templateId)> hook);

// Handles every pending posted message and function now.
void PumpPending();
// Posted messages and functions not yet handled (any thread).
size_t PendingCount();

// ---- Surprises ----

// A test must know every box it meets: a message box, folder picker or pop-up menu that no script
// answered, and scripted answers that no box took, are surprises. Each is handed to the handler
// with a description (a box's caption and text, the answers left over); a test framework makes it
// a failure of the running test. Without a handler a surprise is logged as an error. Returns the
// handler it replaces.
using SurpriseHandler = std::function<void(const std::string& what)>;
SurpriseHandler SetSurpriseHandler(SurpriseHandler handler);
// Reports every scripted answer no box has taken yet as one surprise, and forgets them; a test
// ends with this. UseHeadlessBackend does it too before it starts afresh.
void CheckScriptsUsed();

}  // namespace ui::headless
