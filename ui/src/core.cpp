/*
 * Keeps the layer's model of windows apart from any toolkit: each dialog and control is a Window
 * record owned by a map keyed by its handle, dialogs are also listed oldest first, and the active
 * back end is told of each change through Changed. The first thread that needs a back end becomes
 * the main thread and gets the headless back end unless one was installed. A locked queue carries
 * functions from other threads to the main thread, with a wake hook for the back end's event loop.
 * The User* functions play a user's actions: they check that the target accepts input, update the
 * model, then call the dialog object's WindowProc.
 */
#include "core.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "headless_backend.h"
#include "ui/headless.h"
#include "logging/log_factory.h"

namespace ui::detail {
namespace {

// `woken` records a wake or post since the pump last looked, so a WakeQueue that comes before
// WaitForWork starts waiting is not lost; `closed` makes Post fail; `wake` is the back end's hook,
// always called with the lock released.
struct Queue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::function<void()>> items;
    bool closed = false;
    bool woken = false;
    std::function<void()> wake;
};

// Workers may post while the process ends: the queue is never destroyed.
Queue& TheQueue() {
    static Queue* queue = new Queue;
    return *queue;
}

// `windows` owns every dialog and control record; `dialogs` orders the dialog handles by creation,
// which AcceptsInput, BoxOwner and WindowBelow read as a stacking order, newest last.
struct Model {
    std::unique_ptr<Backend> backend;
    std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
    std::vector<HWND> dialogs;  // oldest first
    std::vector<TrayIcon> trays;
    uintptr_t nextHandle = 0x100;
};

Model& TheModel() {
    // Like the queue, never destroyed, so records stay valid for calls made while the process
    // ends.
    static Model* model = new Model;
    return *model;
}

// Set by InstallBackend; OnMainThread compares the calling thread against it.
std::atomic<std::thread::id> g_mainThread{};
std::atomic<bool> g_chosen{false};

// Steps by 4 from 0x100, so the first handle is 0x104 and the next 0x108; the counter only grows,
// so a closed window's handle is not given out again and Find returns null for it.
HWND NewHandle() {
    Model& m = TheModel();
    m.nextHandle += 4;
    return reinterpret_cast<HWND>(m.nextHandle);
}

// A dialog takes user input only when it is open, visible, enabled and not covered by a newer
// modal dialog: a modal box disables the windows behind it.
bool AcceptsInput(const Window& dialog) {
    if (!dialog.visible || !dialog.enabled || dialog.minimized || dialog.ended) return false;
    // Walks from newest to oldest: reaching the dialog itself first means nothing covers it. With
    // dialogs [A, B] and B an open modal, A gets false. A dialog missing from the list also gets
    // false.
    for (auto it = TheModel().dialogs.rbegin(); it != TheModel().dialogs.rend(); ++it) {
        if (*it == dialog.hwnd) return true;
        Window* newer = Find(*it);
        if (newer && newer->modal && !newer->ended) return false;
    }
    return false;
}

// A control needs its own enabled and visible state and a dialog that accepts input.
bool ControlAcceptsInput(const Window& control) {
    if (control.isDialog || !control.enabled || !control.visible) return false;
    Window* dialog = Find(control.dialog);
    return dialog && AcceptsInput(*dialog);
}

// Checks for a back end, as DestroyDialogModel can run while none is set.
void Changed(Window& w, Change what) {
    if (Backend* b = CurrentBackend()) b->Changed(w, what);
}

}  // namespace

CLogger* Log() { return CLogFactory::GetLogger("net.havrel.Lumidex.UI"); }

// Replacing a back end first closes every window and drops every queued function, so nothing made
// for the old toolkit reaches the new one. The calling thread becomes the main thread; the old
// wake hook is cleared and the queue reopened.
void InstallBackend(std::unique_ptr<Backend> backend) {
    Model& m = TheModel();
    if (m.backend) {
        DestroyAllWindows();
        CloseQueue();
    }
    g_mainThread = std::this_thread::get_id();
    g_chosen = true;
    m.backend = std::move(backend);
    SetWakeHandler(nullptr);
    OpenQueue();
}

// Swaps in the headless back end without touching windows, the main thread or the queue.
void RetireBackend() { TheModel().backend = MakeHeadlessBackend(); }

Backend* CurrentBackend() {
    // exchange lets only the first caller install the headless default; that caller becomes the
    // main thread.
    if (!g_chosen.exchange(true)) InstallBackend(MakeHeadlessBackend());
    return TheModel().backend.get();
}

bool OnMainThread() {
    // Forces the choice first, so a thread that asks before any back end exists becomes the main
    // thread and gets true.
    if (!g_chosen) CurrentBackend();
    return std::this_thread::get_id() == g_mainThread.load();
}

void RequireMainThread(const char* what) {
    if (OnMainThread()) return;
    std::fprintf(stderr, "dialog layer: %s called outside the main thread\n", what);
    std::abort();
}

// ---- the queue ----

bool Post(std::function<void()> fn) {
    Queue& q = TheQueue();
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        // After CloseQueue the function is dropped and the caller learns it through false.
        if (q.closed) return false;
        q.items.push_back(std::move(fn));
        q.woken = true;
        wake = q.wake;
    }
    q.arrived.notify_all();
    // The hook runs after the lock is released, so it may itself use the queue without blocking on
    // its lock.
    if (wake) wake();
    return true;
}

// Each function runs with the lock released, so it may post more; those run in the same call,
// which returns only when the queue is empty, with the number run.
size_t RunPending() {
    Queue& q = TheQueue();
    size_t count = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            q.woken = false;
            if (q.items.empty()) return count;
            fn = std::move(q.items.front());
            q.items.pop_front();
        }
        fn();
        ++count;
    }
}

size_t PendingCount() {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.items.size();
}

// Returns early on a wake, a queued function or a closed queue, then clears `woken` so the next
// wait starts fresh.
void WaitForWork(DWORD waitMs) {
    Queue& q = TheQueue();
    std::unique_lock<std::mutex> guard(q.lock);
    q.arrived.wait_for(guard, std::chrono::milliseconds(waitMs),
                       [&q] { return q.woken || !q.items.empty() || q.closed; });
    q.woken = false;
}

void WakeQueue() {
    Queue& q = TheQueue();
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.woken = true;
        wake = q.wake;
    }
    q.arrived.notify_all();
    if (wake) wake();
}

// Items are swapped into a local deque so their destructors run after the lock is released.
void CloseQueue() {
    Queue& q = TheQueue();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.closed = true;
        dropped.swap(q.items);
    }
    q.arrived.notify_all();
    // Destroying the dropped functions releases the threads that wait for them.
}

// Functions dropped by CloseQueue stay dropped.
void OpenQueue() {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.closed = false;
}

void SetWakeHandler(std::function<void()> wake) {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.wake = std::move(wake);
}

// ---- windows ----

Window* Find(HWND hwnd) {
    // A null handle gives null without a lookup.
    if (!hwnd) return nullptr;
    auto& windows = TheModel().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : it->second.get();
}

Window* FindDialogWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->isDialog ? w : nullptr;
}

// Returns the first control in creation order with that id; controls sharing IDC_STATIC are
// reached only through the first.
Window* FindControl(HWND dialog, int id) {
    Window* d = FindDialogWindow(dialog);
    if (!d) return nullptr;
    for (HWND h : d->children) {
        Window* c = Find(h);
        if (c && c->id == id) return c;
    }
    return nullptr;
}

// Handles whose records are gone are skipped.
std::vector<Window*> Dialogs() {
    std::vector<Window*> out;
    for (HWND h : TheModel().dialogs) {
        if (Window* w = Find(h)) out.push_back(w);
    }
    return out;
}

// Dialog units to pixels for the model's rectangles, truncating: 100 horizontal units give 150, 80
// vertical units give 130, 3 horizontal units give 4.
int HeadlessX(int units) { return units * 6 / 4; }
int HeadlessY(int units) { return units * 13 / 8; }

namespace {

// The style bits are rebuilt from the template's flags, so GetStyle reports them. A control at x
// 10, width 50 gets left 15 and right 90.
std::unique_ptr<Window> MakeControl(const ControlTemplate& t, HWND dialog) {
    auto c = std::make_unique<Window>();
    c->hwnd = NewHandle();
    c->dialog = dialog;
    c->id = t.id;
    c->kind = t.kind;
    c->control = t;
    c->text = t.text;
    c->enabled = !t.disabled;
    c->visible = !t.hidden;
    c->url = t.url;
    c->prefix = t.prefix;
    c->style = WS_CHILD | (t.hidden ? 0 : WS_VISIBLE) | (t.disabled ? WS_DISABLED : 0) |
               (t.group ? WS_GROUP : 0) | (t.tabStop ? WS_TABSTOP : 0) | (t.border ? WS_BORDER : 0) |
               (t.sorted ? CBS_SORT : 0) | (t.digitsOnly ? ES_NUMBER : 0) |
               (t.kind == ControlKind::DefButton ? BS_DEFPUSHBUTTON : 0);
    c->rect = {HeadlessX(t.x), HeadlessY(t.y), HeadlessX(t.x + t.width), HeadlessY(t.y + t.height)};
    return c;
}

// Without DS_CENTER the dialog sits at the screen's origin.
RECT InitialDialogRect(const DialogTemplate& tpl) {
    const int width = HeadlessX(tpl.width) + 2 * headless::kFrameX;
    const int height = HeadlessY(tpl.height) + headless::kFrameTop + headless::kFrameBottom;
    int left = 0;
    int top = 0;
    if (tpl.style & DS_CENTER) {
        left = (headless::kScreenWidth - width) / 2;
        top = (headless::kScreenHeight - height) / 2;
    }
    return {left, top, left + width, top + height};
}

}  // namespace

// The dialog starts hidden with WS_VISIBLE stripped, so it is shown later by the caller. Its owner
// goes through BoxOwner, so a newer open modal dialog becomes the owner instead of one it covers.
// Every record is registered before the back end builds the window, so the back end can find the
// controls; on failure the whole model is removed again and null returned.
Window* CreateDialogModel(CDialogEx* object, const DialogTemplate& tpl, HWND owner) {
    Model& m = TheModel();
    Backend* backend = CurrentBackend();
    auto d = std::make_unique<Window>();
    d->hwnd = NewHandle();
    d->isDialog = true;
    d->dialog = d->hwnd;
    d->object = object;
    d->dialogTemplate = tpl;
    d->text = tpl.caption;
    d->style = tpl.style & ~WS_VISIBLE;
    d->exStyle = tpl.exStyle;
    d->visible = false;
    Window* boxOwner = BoxOwner(owner);
    d->owner = boxOwner ? boxOwner->hwnd : nullptr;
    d->rect = InitialDialogRect(tpl);
    Window* dialog = d.get();
    m.windows.emplace(reinterpret_cast<uintptr_t>(d->hwnd), std::move(d));
    for (const ControlTemplate& t : tpl.controls) {
        auto c = MakeControl(t, dialog->hwnd);
        dialog->children.push_back(c->hwnd);
        m.windows.emplace(reinterpret_cast<uintptr_t>(c->hwnd), std::move(c));
    }
    m.dialogs.push_back(dialog->hwnd);
    if (!backend->CreateDialogWindow(*dialog)) {
        Log()->ErrorF("Dialog %u: the window could not be created", tpl.id);
        DestroyDialogModel(dialog->hwnd);
        return nullptr;
    }
    return dialog;
}

// Tray icons go first, then the back end's window, then the child records and the dialog's own.
// m.backend is read directly so that closing never installs a back end.
void DestroyDialogModel(HWND hwnd) {
    Model& m = TheModel();
    Window* d = FindDialogWindow(hwnd);
    if (!d) return;
    RemoveTrayIconsOf(hwnd);
    if (Backend* b = m.backend.get()) b->DestroyDialogWindow(*d);
    for (HWND h : d->children) m.windows.erase(reinterpret_cast<uintptr_t>(h));
    std::erase(m.dialogs, hwnd);
    m.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
}

// Closes newest first. Each dialog is marked ended with result -1 and its object loses its handle,
// so later calls through the object do nothing. The second erase keeps the loop moving when the
// record was already gone and DestroyDialogModel returned early.
void DestroyAllWindows() {
    Model& m = TheModel();
    while (!m.dialogs.empty()) {
        HWND h = m.dialogs.back();
        if (Window* d = Find(h)) {
            d->ended = true;
            d->result = -1;
            if (d->object) d->object->m_hWnd = nullptr;
        }
        DestroyDialogModel(h);
        std::erase(m.dialogs, h);
    }
    m.trays.clear();
}

// Walks newest to oldest: the asked dialog wins if reached first, otherwise the newest visible
// open modal dialog does. With [A, M] and M visible and modal, asking for A gives M. A handle that
// is not a dialog gives that modal dialog or null.
Window* BoxOwner(HWND asked) {
    Window* owner = FindDialogWindow(asked);
    for (auto it = TheModel().dialogs.rbegin(); it != TheModel().dialogs.rend(); ++it) {
        if (owner && *it == owner->hwnd) return owner;
        Window* newer = Find(*it);
        if (newer && newer->modal && !newer->ended && newer->visible) return newer;
    }
    return owner;
}

// The next older dialog that is visible and not ended; null when `dialog` is not listed.
Window* WindowBelow(const Window& dialog) {
    auto& dialogs = TheModel().dialogs;
    auto it = std::find(dialogs.rbegin(), dialogs.rend(), dialog.hwnd);
    if (it == dialogs.rend()) return nullptr;
    for (++it; it != dialogs.rend(); ++it) {
        Window* w = Find(*it);
        if (w && w->visible && !w->ended) return w;
    }
    return nullptr;
}

// NM_RELEASEDCAPTURE goes as WM_NOTIFY with a header on the stack, valid only during the call.
// Other codes go as WM_COMMAND with the id in the low word and the code in the high word: id 1001
// with EN_CHANGE gives 0x030003E9, the control's handle in lParam.
void Notify(Window& control, UINT code) {
    Window* dialog = Find(control.dialog);
    if (!dialog || !dialog->object) return;
    CDialogEx* object = dialog->object;
    const int id = control.id;
    if (code == NM_RELEASEDCAPTURE) {
        NMHDR header{control.hwnd, static_cast<UINT_PTR>(id), code};
        object->WindowProc(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
        return;
    }
    object->WindowProc(WM_COMMAND, static_cast<WPARAM>(MAKELONG(id, code)),
                       reinterpret_cast<LPARAM>(control.hwnd));
}

// ---- changes ----

void SetText(Window& w, const std::string& text, bool notify) {
    if (!w.isDialog && w.kind == ControlKind::Combo) return;  // a drop-down list shows its item
    w.text = text;
    Changed(w, Change::Text);
    // Only an edit announces the change, and only when the caller asks for it.
    if (notify && !w.isDialog && w.kind == ControlKind::Edit) Notify(w, EN_CHANGE);
}

void SetEnabled(Window& w, bool enabled) {
    // No change means no notice to the back end.
    if (w.enabled == enabled) return;
    w.enabled = enabled;
    Changed(w, Change::Enabled);
}

void SetVisible(Window& w, int command) {
    switch (command) {
    case SW_HIDE:
        w.visible = false;
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        w.visible = true;
        // Only a dialog records being minimized; a control just becomes visible.
        w.minimized = w.isDialog;
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWMAXIMIZED:
        w.visible = true;
        w.minimized = false;
        // Bringing a dialog forward restores the topmost style it gave up in YieldTopmost.
        if (w.isDialog) BringBackTopmost(w);
        break;
    default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE
        w.visible = true;
        break;
    }
    Changed(w, Change::Visible);
}

void SetCheck(Window& w, int check) {
    w.check = check;
    Changed(w, Change::Check);
}

void SetSelection(Window& w, int index) {
    // An out-of-range index clears the selection; the back end is told either way.
    w.selection = index >= 0 && index < static_cast<int>(w.items.size()) ? index : -1;
    Changed(w, Change::Selection);
}

// `topmostYielded` marks the dialogs that lost the style here, so BringBackTopmost restores only
// those and never makes a dialog topmost that was not.
void YieldTopmost() {
    for (Window* d : Dialogs()) {
        if (!(d->exStyle & WS_EX_TOPMOST)) continue;
        d->exStyle &= ~WS_EX_TOPMOST;
        d->topmostYielded = true;
        Changed(*d, Change::Style);
    }
}

void BringBackTopmost(Window& dialog) {
    if (!dialog.topmostYielded) return;
    dialog.topmostYielded = false;
    dialog.exStyle |= WS_EX_TOPMOST;
    Changed(dialog, Change::Style);
}

RECT WindowRect(const Window& w) { return CurrentBackend()->GetWindowRect(w); }
POINT ClientOrigin(const Window& w) { return CurrentBackend()->GetClientOrigin(w); }

// ---- what the user does ----

namespace {

// The group runs backward to a radio marked as a group start and forward to the next group start
// or non-radio. With [R1 (group), R2, R3, R4 (group)], clicking R3 unchecks R1 and R2, checks R3
// and stops at R4. Only buttons whose state changes reach the back end.
void ClickRadio(Window& radio) {
    Window* dialog = Find(radio.dialog);
    if (!dialog) return;
    // The group runs from the nearest group start at or before the radio to the next one.
    const auto& kids = dialog->children;
    size_t at = 0;
    while (at < kids.size() && kids[at] != radio.hwnd) ++at;
    size_t first = at;
    while (first > 0) {
        Window* w = Find(kids[first]);
        if (!w || w->control.group || w->kind != ControlKind::Radio) break;
        --first;
    }
    for (size_t i = first; i < kids.size(); ++i) {
        Window* w = Find(kids[i]);
        if (!w || w->kind != ControlKind::Radio) break;
        if (i > first && w->control.group) break;
        const int want = w == &radio ? BST_CHECKED : BST_UNCHECKED;
        if (w->check != want) SetCheck(*w, want);
    }
}

}  // namespace

bool UserClick(Window& control) {
    if (!ControlAcceptsInput(control)) return false;
    switch (control.kind) {
    case ControlKind::Button:
    case ControlKind::DefButton:
    case ControlKind::MfcButton:
        Notify(control, BN_CLICKED);
        return true;
    case ControlKind::CheckBox:
        // The state flips before the notification so the handler reads the new state.
        SetCheck(control, control.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        Notify(control, BN_CLICKED);
        return true;
    case ControlKind::Radio:
        ClickRadio(control);
        Notify(control, BN_CLICKED);
        return true;
    case ControlKind::Link: {
        const std::string target = LinkTarget(control);
        if (target.empty()) return false;
        // Topmost dialogs step back before the target opens so the opened program comes up in
        // front of them; an empty target is refused first.
        YieldTopmost();
        CurrentBackend()->OpenTarget(target);
        return true;
    }
    default:
        return false;
    }
}

bool UserChoose(Window& combo, int index) {
    if (!ControlAcceptsInput(combo) || combo.kind != ControlKind::Combo) return false;
    // Out-of-range choices are refused, unlike SetCurSel, which clears the selection.
    if (index < 0 || index >= static_cast<int>(combo.items.size())) return false;
    SetSelection(combo, index);
    Notify(combo, CBN_SELCHANGE);
    return true;
}

bool UserType(Window& edit, const std::string& text) {
    if (!ControlAcceptsInput(edit) || edit.kind != ControlKind::Edit) return false;
    // One non-digit rejects the whole text; an empty text passes.
    if (edit.control.digitsOnly) {
        for (char ch : text) {
            if (ch < '0' || ch > '9') {
                Changed(edit, Change::Text);  // puts the refused text back as it was
                return false;
            }
        }
    }
    edit.text = text;
    Changed(edit, Change::Text);
    Notify(edit, EN_CHANGE);
    return true;
}

bool UserSlide(Window& slider, int pos) {
    if (!ControlAcceptsInput(slider) || slider.kind != ControlKind::Slider) return false;
    // Moving the slider only updates the model; the dialog hears of it through UserReleaseSlider.
    slider.pos = std::clamp(pos, slider.rangeMin, slider.rangeMax);
    Changed(slider, Change::Position);
    return true;
}

bool UserReleaseSlider(Window& slider) {
    if (!ControlAcceptsInput(slider) || slider.kind != ControlKind::Slider) return false;
    Notify(slider, NM_RELEASEDCAPTURE);
    return true;
}

namespace {

bool IsPushButton(const Window& control) {
    return control.kind == ControlKind::Button || control.kind == ControlKind::DefButton ||
           control.kind == ControlKind::MfcButton;
}

}  // namespace

// Order of handling: Enter on a focused push button of this dialog, then PreTranslateMessage, then
// Escape as IDCANCEL, then Enter on the first DefButton in creation order, else the control with
// IDOK, else a bare IDOK command with no control handle. A disabled or hidden default button still
// consumes the key.
bool UserKey(Window& dialog, Window* focus, UINT key) {
    if (!AcceptsInput(dialog) || !dialog.object) return false;
    if (key != VK_RETURN && key != VK_ESCAPE) return false;
    // Enter on a push button with the focus is that button's own key, as Space is: it presses
    // the button, whatever the dialog does with Enter elsewhere.
    if (key == VK_RETURN && focus && focus->dialog == dialog.hwnd && IsPushButton(*focus)) {
        UserClick(*focus);
        return true;
    }
    MSG msg{focus ? focus->hwnd : dialog.hwnd, WM_KEYDOWN, key, 0};
    if (dialog.object->PreTranslateMessage(&msg)) return true;
    if (key == VK_ESCAPE) {
        dialog.object->WindowProc(WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    // Enter presses the default button, which does nothing while it is disabled.
    Window* button = nullptr;
    for (HWND h : dialog.children) {
        Window* c = Find(h);
        if (c && c->kind == ControlKind::DefButton) {
            button = c;
            break;
        }
    }
    if (!button) button = FindControl(dialog.hwnd, IDOK);
    if (!button) {
        dialog.object->WindowProc(WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), 0);
        return true;
    }
    if (button->enabled && button->visible) Notify(*button, BN_CLICKED);
    return true;
}

// Sent as the system close command, as the title bar's close button would.
bool UserClose(Window& dialog) {
    if (!AcceptsInput(dialog) || !dialog.object) return false;
    dialog.object->WindowProc(WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

bool UserSystemCommand(Window& dialog, UINT id) {
    if (!AcceptsInput(dialog) || !dialog.object) return false;
    dialog.object->WindowProc(WM_SYSCOMMAND, id, 0);
    return true;
}

// Only the first icon matching owner and id is used; without a callback message or a live dialog
// object the click is dropped.
void UserTrayClick(HWND owner, UINT id, UINT mouseMessage) {
    for (const TrayIcon& t : TheModel().trays) {
        if (t.owner != owner || t.id != id) continue;
        Window* dialog = FindDialogWindow(owner);
        if (!dialog || !dialog->object || !t.callbackMessage) return;
        dialog->object->WindowProc(t.callbackMessage, id, mouseMessage);
        return;
    }
}

// ---- tray ----

std::vector<TrayIcon>& TrayIcons() { return TheModel().trays; }

void RemoveTrayIconsOf(HWND owner) {
    auto& trays = TheModel().trays;
    for (auto it = trays.begin(); it != trays.end();) {
        if (it->owner != owner) {
            ++it;
            continue;
        }
        // The back end removes each icon before its record goes.
        if (Backend* b = TheModel().backend.get()) b->TrayRemove(*it);
        it = trays.erase(it);
    }
}

// ---- link controls ----

std::string LinkTarget(const Window& link) {
    // A URL wins over the text; the prefix goes in front of either: prefix "file:" with text
    // "readme.txt" and no URL gives "file:readme.txt". With neither, the result is empty.
    const std::string& base = link.url.empty() ? link.text : link.url;
    if (base.empty()) return {};
    return link.prefix + base;
}

}  // namespace ui::detail
