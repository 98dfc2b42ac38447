/*
 * Provides a back end that shows nothing. Each message box, folder picker and pop-up menu takes
 * its answer from queues a test fills with the Script* calls, and each one is recorded for later
 * inspection. A box or menu that was not scripted, or whose scripted answer does not fit it, is
 * reported through Surprise to the installed handler or to the log. The ui::headless test calls
 * read the model directly and act through the same User* calls a real back end uses. A modal loop
 * runs queued functions until its dialog ends; when the queue runs dry first, the dialog ends with
 * -1.
 */
#include "headless_backend.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "logging/logger.h"
#include "ui/backend.h"
#include "ui/headless.h"
#include "ui/msgbox.h"

namespace ui::headless {
namespace {

// A message box's scripted answer: one of its buttons, or Escape or its close button.
struct BoxAnswer {
    // The button field is used only when how is Button.
    enum class How { Button, Escape, Close } how = How::Button;
    int button = 0;
};

// Each answer queue is consumed from the front, one entry per box, picker or menu. The record
// vectors only grow, except that ClearMessageBoxes empties the message box records.
struct Scripts {
    std::deque<BoxAnswer> messageBoxAnswers;
    std::vector<MessageBoxRecord> messageBoxes;
    std::deque<std::optional<std::string>> folderAnswers;
    std::vector<FolderPickerRecord> folderPickers;
    std::deque<UINT> menuChoices;
    std::vector<PopupMenuRecord> popupMenus;
    std::vector<std::string> openedTargets;
    // Runs at the start of each modal loop with the dialog's handle and template id, so a test can
    // act while the dialog is running.
    std::function<void(HWND, UINT)> modalHook;
    POINT cursor{0, 0};
    bool trayAvailable = true;
};

Scripts& TheScripts() {
    // The pointer is never deleted, so the object is never destroyed, and calls made during static
    // destruction still find it.
    static Scripts* scripts = new Scripts;
    return *scripts;
}

// Kept apart from the scripts: a test framework installs it once, and every fresh start of the
// back end keeps it.
struct Surprises {
    // The handler is copied under the lock and then called outside it, so a handler may itself
    // call SetSurpriseHandler without deadlocking.
    std::mutex lock;
    SurpriseHandler handler;
};

Surprises& TheSurprises() {
    static Surprises* surprises = new Surprises;
    return *surprises;
}

void Surprise(const std::string& what) {
    SurpriseHandler handler;
    {
        std::lock_guard<std::mutex> guard(TheSurprises().lock);
        handler = TheSurprises().handler;
    }
    if (handler) {
        handler(what);
    } else {
        detail::Log()->ErrorF("Headless dialog layer: %s", what.c_str());
    }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Joins the answers that no box took into a comma-separated list, and returns empty when every
// answer was used. For example, an unused answer of 1 followed by a folder cancel gives "message
// box answer 1, folder cancel".
std::string LeftoverScripts(const Scripts& s) {
    std::string out;
    auto add = [&out](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
    for (const BoxAnswer& answer : s.messageBoxAnswers) {
        switch (answer.how) {
        case BoxAnswer::How::Escape:
            add("message box Escape");
            break;
        case BoxAnswer::How::Close:
            add("message box close");
            break;
        default:
            add("message box answer " + std::to_string(answer.button));
            break;
        }
    }
    for (const auto& folder : s.folderAnswers) add(folder ? "folder pick " + Quoted(*folder) : "folder cancel");
    for (UINT id : s.menuChoices) add(id ? "menu choice " + std::to_string(id) : "menu dismissal");
    return out;
}

// The answer given when nothing usable was scripted: IDYES for the two Yes/No types and IDOK for
// every other type.
int FirstButton(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    default:
        return IDOK;
    }
}

}  // namespace
}  // namespace ui::headless

namespace ui::detail {
namespace {

using headless::TheScripts;

class HeadlessBackend : public Backend {
public:
    bool CreateDialogWindow(Window&) override { return true; }
    void DestroyDialogWindow(Window&) override {}

    // The dialog is looked up again on each pass because a queued function may destroy it. With no
    // user able to act, an empty queue means nothing can end the dialog, so it is ended with -1
    // instead of waiting.
    void RunModalLoop(Window& dialog) override {
        const HWND self = dialog.hwnd;
        const UINT templateId = dialog.dialogTemplate.id;
        // The hook is copied before it is called, so a hook that replaces itself through
        // SetModalHook does not destroy the function that is running.
        if (auto hook = TheScripts().modalHook) hook(self, templateId);
        for (;;) {
            Window* w = Find(self);
            if (!w || w->ended) return;
            if (RunPending() > 0) continue;
            Log()->ErrorF("Dialog %u: its modal loop has nothing left to do; ended with -1",
                          templateId);
            w->ended = true;
            w->result = -1;
            return;
        }
    }

    void EndModalLoop(Window&) override {}
    void Changed(Window&, Change) override {}
    void SetForeground(Window&) override {}

    // A dialog's rect is already in screen pixels. A control's rect is shifted by its dialog's
    // client origin; for a dialog at left 100, a control at left 10 ends up at 100 + kFrameX + 10.
    RECT GetWindowRect(const Window& w) override {
        if (w.isDialog) return w.rect;
        const POINT origin = DialogOrigin(w);
        return {origin.x + w.rect.left, origin.y + w.rect.top, origin.x + w.rect.right,
                origin.y + w.rect.bottom};
    }

    POINT GetClientOrigin(const Window& w) override {
        if (w.isDialog) return {w.rect.left + headless::kFrameX, w.rect.top + headless::kFrameTop};
        const POINT origin = DialogOrigin(w);
        return {origin.x + w.rect.left, origin.y + w.rect.top};
    }

    // Stores the rect as given: screen pixels for a dialog, client pixels for a control.
    void MoveWindow(Window& w, const RECT& rect) override { w.rect = rect; }

    // Takes one scripted answer. Escape and Close both give MessageBoxEscapeAnswer. A button the
    // box lacks is reported and the box answers with its first button, as it does when no answer
    // was scripted. Every box is recorded, with scripted set only when an answer was taken.
    int MessageBox(Window* owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        auto& s = TheScripts();
        headless::MessageBoxRecord record;
        record.owner = owner ? owner->hwnd : nullptr;
        record.text = text;
        record.caption = caption;
        record.type = type;
        record.answer = headless::FirstButton(type);
        const std::string shown = "caption " + headless::Quoted(caption) + ", text " + headless::Quoted(text);
        if (!s.messageBoxAnswers.empty()) {
            const headless::BoxAnswer answer = s.messageBoxAnswers.front();
            s.messageBoxAnswers.pop_front();
            record.scripted = true;
            if (answer.how != headless::BoxAnswer::How::Button) {
                record.answer = MessageBoxEscapeAnswer(type);
            } else if (MessageBoxHasButton(type, answer.button)) {
                record.answer = answer.button;
            } else {
                headless::Surprise("a message box none of whose buttons is the scripted answer " +
                                   std::to_string(answer.button) + ": " + shown);
            }
        } else {
            headless::Surprise("a message box nobody scripted: " + shown);
        }
        s.messageBoxes.push_back(record);
        return record.answer;
    }

    // A nullopt answer means Cancel: it returns false and leaves chosen untouched. An unscripted
    // picker is reported and also returns false.
    bool PickFolder(Window*, const std::string& initial, std::string& chosen) override {
        auto& s = TheScripts();
        headless::FolderPickerRecord record;
        record.initialFolder = initial;
        bool ok = false;
        if (!s.folderAnswers.empty()) {
            record.answered = true;
            if (s.folderAnswers.front()) {
                chosen = *s.folderAnswers.front();
                record.answer = chosen;
                ok = true;
            }
            s.folderAnswers.pop_front();
        } else {
            headless::Surprise("a folder picker nobody scripted (starting at " + headless::Quoted(initial) + ")");
        }
        s.folderPickers.push_back(record);
        return ok;
    }

    // Separators are left out of the labels because they exist only for the report. A scripted 0
    // is a dismissal and is not reported. A nonzero id that matches no enabled, non-separator item
    // is reported, and the menu returns 0.
    UINT TrackPopupMenu(const std::vector<MenuItem>& items, Window* owner, POINT at) override {
        auto& s = TheScripts();
        headless::PopupMenuRecord record;
        record.owner = owner ? owner->hwnd : nullptr;
        record.at = at;
        record.items = items;
        std::string labels;
        for (const MenuItem& item : items) {
            if (!(item.flags & MF_SEPARATOR)) labels += (labels.empty() ? "" : ", ") + headless::Quoted(item.text.str());
        }
        if (!s.menuChoices.empty()) {
            const UINT want = s.menuChoices.front();
            s.menuChoices.pop_front();
            for (const MenuItem& item : items) {
                if (want != 0 && item.id == want && !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) {
                    record.chosen = want;
                    break;
                }
            }
            // The user cannot choose what the menu does not offer: the test expected another menu.
            if (want != 0 && record.chosen == 0) {
                headless::Surprise("a pop-up menu without an enabled item " + std::to_string(want) +
                                   " to choose: " + labels);
            }
        } else {
            headless::Surprise("a pop-up menu nobody scripted: " + labels);
        }
        s.popupMenus.push_back(record);
        return record.chosen;
    }

    bool GetCursorPos(POINT& at) override {
        // Returns the scripted position, which is (0,0) until SetCursorPosition is called.
        at = TheScripts().cursor;
        return true;
    }

    bool TrayAvailable() override { return TheScripts().trayAvailable; }
    // Showing an icon fails while the test marks the tray as unavailable.
    bool TrayShow(TrayIcon&) override { return TheScripts().trayAvailable; }
    void TrayUpdate(TrayIcon&) override {}
    void TrayRemove(TrayIcon&) override {}

    void OpenTarget(const std::string& target) override {
        // Records the target and opens nothing.
        TheScripts().openedTargets.push_back(target);
    }

    // The wait is capped at 10 ms so a test that polls sees changes made by other threads. The
    // queue is run again once the wait ends.
    void PumpOnce(DWORD waitMs) override {
        if (RunPending() > 0) return;
        // Tests may wait on conditions that a thread changes without waking the pump.
        WaitForWork(std::min<DWORD>(waitMs, 10));
        RunPending();
    }

private:
    // Returns the client origin of the control's dialog, or (0,0) when that dialog no longer
    // exists.
    static POINT DialogOrigin(const Window& control) {
        Window* dialog = Find(control.dialog);
        if (!dialog) return {0, 0};
        return {dialog->rect.left + headless::kFrameX, dialog->rect.top + headless::kFrameTop};
    }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace ui::detail

namespace ui {

// Leftover answers are reported before the scripts are reset, so a previous run's unused answers
// are not lost silently. The surprise handler survives the reset because it is stored apart from
// the scripts.
void UseHeadlessBackend() {
    headless::CheckScriptsUsed();
    headless::TheScripts() = headless::Scripts{};
    detail::InstallBackend(detail::MakeHeadlessBackend());
}


}  // namespace ui

namespace ui::headless {

using detail::Find;
using detail::FindControl;
using detail::FindDialogWindow;

std::vector<HWND> OpenDialogs() {
    detail::RequireMainThread("OpenDialogs");
    std::vector<HWND> out;
    for (detail::Window* w : detail::Dialogs()) out.push_back(w->hwnd);
    return out;
}

// Searches from the newest dialog, so with two open dialogs from the same template the later one
// is returned.
HWND FindDialog(UINT templateId) {
    detail::RequireMainThread("FindDialog");
    auto dialogs = detail::Dialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if ((*it)->dialogTemplate.id == templateId) return (*it)->hwnd;
    }
    return nullptr;
}

// A handle that names no dialog gives a state with exists false. Modal stays true only while the
// loop is running and the dialog has not ended.
WindowState Window(HWND dialog) {
    detail::RequireMainThread("Window");
    WindowState s;
    detail::Window* w = FindDialogWindow(dialog);
    if (!w) return s;
    s.exists = true;
    s.templateId = w->dialogTemplate.id;
    s.title = w->text;
    s.visible = w->visible;
    s.enabled = w->enabled;
    s.minimized = w->minimized;
    s.modal = w->modal && !w->ended;
    s.style = w->style;
    s.exStyle = w->exStyle;
    s.rect = detail::WindowRect(*w);
    s.clientOrigin = detail::ClientOrigin(*w);
    s.bigIcon = GetIconResourceId(w->bigIcon);
    s.smallIcon = GetIconResourceId(w->smallIcon);
    s.foregroundCount = w->foregroundCount;
    s.owner = w->owner;
    if (CMenu* menu = w->object ? w->object->GetSystemMenu(FALSE) : nullptr) s.systemMenu = menu->Items();
    return s;
}

ControlState Control(HWND dialog, int id) {
    detail::RequireMainThread("Control");
    ControlState s;
    detail::Window* c = FindControl(dialog, id);
    if (!c) return s;
    s.exists = true;
    s.kind = c->kind;
    s.hwnd = c->hwnd;
    // Gives the same text for a combo as the data exchange reads: the selected item's text, or
    // empty.
    s.text = c->kind == ControlKind::Combo
                 ? (c->selection >= 0 ? c->items[static_cast<size_t>(c->selection)].text : std::string())
                 : c->text;
    s.enabled = c->enabled;
    s.visible = c->visible;
    s.check = c->check;
    for (const auto& item : c->items) s.items.push_back({item.text, item.data});
    s.selection = c->selection;
    s.rangeMin = c->rangeMin;
    s.rangeMax = c->rangeMax;
    s.pos = c->pos;
    s.ticFrequency = c->ticFrequency;
    s.textColor = c->textColor;
    s.url = c->url;
    s.prefix = c->prefix;
    s.digitsOnly = c->control.digitsOnly;
    s.sorted = c->control.sorted;
    return s;
}

// Moves the dialog through the back end alone; no handler is told.
bool SetWindowRect(HWND dialog, const RECT& rect) {
    detail::RequireMainThread("SetWindowRect");
    detail::Window* w = FindDialogWindow(dialog);
    if (!w) return false;
    detail::CurrentBackend()->MoveWindow(*w, rect);
    return true;
}

bool Click(HWND dialog, int id) {
    detail::RequireMainThread("Click");
    detail::Window* c = FindControl(dialog, id);
    return c && detail::UserClick(*c);
}

bool ChooseItem(HWND dialog, int id, int index) {
    detail::RequireMainThread("ChooseItem");
    detail::Window* c = FindControl(dialog, id);
    return c && detail::UserChoose(*c, index);
}

bool TypeText(HWND dialog, int id, const std::string& text) {
    detail::RequireMainThread("TypeText");
    detail::Window* c = FindControl(dialog, id);
    return c && detail::UserType(*c, text);
}

// Slides and then releases, and fails if either step fails. The control is looked up again after
// the slide because a handler may have destroyed it.
bool DragSlider(HWND dialog, int id, int pos) {
    detail::RequireMainThread("DragSlider");
    detail::Window* c = FindControl(dialog, id);
    if (!c || !detail::UserSlide(*c, pos)) return false;
    c = FindControl(dialog, id);
    return c && detail::UserReleaseSlider(*c);
}

// An id of 0 sends the key to the dialog with no focused control. A disabled or hidden control
// cannot hold focus, so a key aimed at it fails.
bool PressKey(HWND dialog, int id, UINT virtualKey) {
    detail::RequireMainThread("PressKey");
    detail::Window* d = FindDialogWindow(dialog);
    if (!d) return false;
    detail::Window* focus = nullptr;
    if (id != 0) {
        focus = FindControl(dialog, id);
        if (!focus || !focus->enabled || !focus->visible) return false;
    }
    return detail::UserKey(*d, focus, virtualKey);
}

bool CloseBox(HWND dialog) {
    detail::RequireMainThread("CloseBox");
    detail::Window* d = FindDialogWindow(dialog);
    return d && detail::UserClose(*d);
}

// Only an item listed in the system menu, and neither a separator nor disabled, can be chosen. A
// dialog without a system menu accepts no id.
bool ChooseSystemMenuItem(HWND dialog, UINT id) {
    detail::RequireMainThread("ChooseSystemMenuItem");
    detail::Window* d = FindDialogWindow(dialog);
    if (!d || !d->object) return false;
    CMenu* menu = d->object->GetSystemMenu(FALSE);
    bool listed = false;
    for (const MenuItem& item : menu ? menu->Items() : std::vector<MenuItem>{}) {
        if (item.id == id && !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) listed = true;
    }
    return listed && detail::UserSystemCommand(*d, id);
}

void SetTrayAvailable(bool available) { TheScripts().trayAvailable = available; }

// Reports only the first tray icon, and shown stays false when there is none.
TrayState Tray() {
    detail::RequireMainThread("Tray");
    TrayState s;
    auto& trays = detail::TrayIcons();
    if (trays.empty()) return s;
    const detail::TrayIcon& t = trays.front();
    s.shown = true;
    s.owner = t.owner;
    s.id = t.id;
    s.callbackMessage = t.callbackMessage;
    s.iconId = GetIconResourceId(t.icon);
    s.tip = t.tip;
    return s;
}

// Clicks the first tray icon, and returns false when there is none.
bool ClickTray(UINT mouseMessage) {
    detail::RequireMainThread("ClickTray");
    auto& trays = detail::TrayIcons();
    if (trays.empty()) return false;
    detail::UserTrayClick(trays.front().owner, trays.front().id, mouseMessage);
    return true;
}

void ScriptMessageBoxAnswer(int answer) {
    TheScripts().messageBoxAnswers.push_back({BoxAnswer::How::Button, answer});
}
void ScriptMessageBoxEscape() { TheScripts().messageBoxAnswers.push_back({BoxAnswer::How::Escape, 0}); }
void ScriptMessageBoxClose() { TheScripts().messageBoxAnswers.push_back({BoxAnswer::How::Close, 0}); }
const std::vector<MessageBoxRecord>& MessageBoxes() { return TheScripts().messageBoxes; }
void ClearMessageBoxes() { TheScripts().messageBoxes.clear(); }

void ScriptFolderPick(const std::string& folder) { TheScripts().folderAnswers.emplace_back(folder); }
void ScriptFolderCancel() { TheScripts().folderAnswers.emplace_back(std::nullopt); }
const std::vector<FolderPickerRecord>& FolderPickers() { return TheScripts().folderPickers; }

void ScriptMenuChoice(UINT id) { TheScripts().menuChoices.push_back(id); }
void ScriptMenuDismiss() { TheScripts().menuChoices.push_back(0); }
const std::vector<PopupMenuRecord>& PopupMenus() { return TheScripts().popupMenus; }
void SetCursorPosition(POINT at) { TheScripts().cursor = at; }

const std::vector<std::string>& OpenedTargets() { return TheScripts().openedTargets; }

void SetModalHook(std::function<void(HWND, UINT)> hook) { TheScripts().modalHook = std::move(hook); }

void PumpPending() {
    detail::RequireMainThread("PumpPending");
    detail::RunPending();
}

size_t PendingCount() { return detail::PendingCount(); }

// Returns the previous handler so the caller can put it back later.
SurpriseHandler SetSurpriseHandler(SurpriseHandler handler) {
    std::lock_guard<std::mutex> guard(TheSurprises().lock);
    std::swap(TheSurprises().handler, handler);
    return handler;
}

// The answer queues are emptied even when something is reported, so the next run starts with none.
// The records are kept.
void CheckScriptsUsed() {
    Scripts& s = TheScripts();
    const std::string leftover = LeftoverScripts(s);
    s.messageBoxAnswers.clear();
    s.folderAnswers.clear();
    s.menuChoices.clear();
    if (!leftover.empty()) Surprise("scripted answers no box took: " + leftover);
}

}  // namespace ui::headless
