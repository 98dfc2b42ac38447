// The dialog layer's model: every open window and control, the main thread's queue, the tray
// icons, and the one back end that shows them. The model is the truth; a back end mirrors it on
// screen and reports what the user does through the User* calls, the same calls the headless test
// interface makes. Everything here but the queue belongs to the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/menu.h"
#include "ui/winuser.h"

class CLogger;

// The layer's way into a dialog object's private parts.
struct DialogAccess {
    static std::map<int, std::unique_ptr<CWnd>>& Items(CDialogEx* d) { return d->m_items; }
    static std::unique_ptr<CMenu>& SystemMenu(CDialogEx* d) { return d->m_systemMenu; }
};

namespace ui::detail {

struct ListEntry {
    std::string text;
    DWORD_PTR data = 0;
};

// A dialog or a control.
struct Window {
    HWND hwnd = nullptr;
    bool isDialog = false;
    HWND dialog = nullptr;  // a control's dialog; a dialog's own handle
    int id = 0;
    ControlKind kind = ControlKind::Static;
    ControlTemplate control;  // a control's template entry

    std::string text;
    bool enabled = true;
    bool visible = true;
    int check = BST_UNCHECKED;
    std::vector<ListEntry> items;
    int selection = -1;
    int rangeMin = 0;
    int rangeMax = 100;
    int pos = 0;
    int ticFrequency = 0;
    COLORREF textColor = 0;
    COLORREF faceColor = 0;
    std::string url;
    std::string prefix;
    std::string tooltip;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // a dialog: screen; a control: its dialog's client area

    // Dialogs only.
    CDialogEx* object = nullptr;
    DialogTemplate dialogTemplate;
    std::vector<HWND> children;  // template order
    HWND owner = nullptr;
    bool minimized = false;
    bool modal = false;
    bool ended = false;
    int result = 0;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    int foregroundCount = 0;
    // Stepped down from topmost while a program started for the user comes up (YieldTopmost).
    bool topmostYielded = false;
    std::vector<MenuItem> systemMenu;

    void* backendData = nullptr;
};

enum class Change {
    Text,
    Enabled,
    Visible,
    Check,
    Items,
    Selection,
    Range,
    Position,
    Ticks,
    Colors,
    Link,
    Icon,
    Style,
};

struct TrayIcon {
    HWND owner = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::string tip;
    void* backendData = nullptr;
};

// What differs between showing nothing and showing real windows.
class Backend {
public:
    virtual ~Backend() = default;

    // Called once the model of the dialog and its controls is complete (text, states, rects
    // in pixels from the headless metrics); the back end may replace the rects with its own.
    virtual bool CreateDialogWindow(Window& dialog) = 0;
    virtual void DestroyDialogWindow(Window& dialog) = 0;
    // Returns when the dialog has ended (or its window is gone).
    virtual void RunModalLoop(Window& dialog) = 0;
    virtual void EndModalLoop(Window& dialog) = 0;
    virtual void Changed(Window& window, Change what) = 0;
    virtual void SetForeground(Window& dialog) = 0;
    // Screen rectangle of a dialog, or of a control.
    virtual RECT GetWindowRect(const Window& window) = 0;
    virtual POINT GetClientOrigin(const Window& window) = 0;
    // A dialog's rect is in screen pixels, a control's in its dialog's client pixels.
    virtual void MoveWindow(Window& window, const RECT& rect) = 0;

    virtual int MessageBox(Window* owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;
    // TRUE with `chosen` on OK.
    virtual bool PickFolder(Window* owner, const std::string& initial, std::string& chosen) = 0;
    // Shows the menu and returns the chosen id, 0 when dismissed.
    virtual UINT TrackPopupMenu(const std::vector<MenuItem>& items, Window* owner, POINT at) = 0;
    virtual bool GetCursorPos(POINT& at) = 0;

    virtual bool TrayAvailable() = 0;
    virtual bool TrayShow(TrayIcon& icon) = 0;
    virtual void TrayUpdate(TrayIcon& icon) = 0;
    virtual void TrayRemove(TrayIcon& icon) = 0;

    virtual void OpenTarget(const std::string& target) = 0;

    // Handles what is pending, waiting at most `waitMs` for something to arrive.
    virtual void PumpOnce(DWORD waitMs) = 0;
    // The windows are gone; the toolkit may be stopped.
    virtual void Shutdown() {}
};

CLogger* Log();

// ---- back end and main thread ----
void InstallBackend(std::unique_ptr<Backend> backend);  // the calling thread becomes the main one
Backend* CurrentBackend();                              // chooses headless when none was chosen
// After a shutdown: an empty headless model answers any late call; the queue stays closed.
void RetireBackend();
// Aborts when called off the main thread: a toolkit call from another thread corrupts it.
void RequireMainThread(const char* what);
bool OnMainThread();

// ---- the queue ----
bool Post(std::function<void()> fn);
// Runs queued functions until the queue is empty; the number run.
size_t RunPending();
// Queued functions not yet run.
size_t PendingCount();
// Blocks until something is queued or woken, or `waitMs` passes.
void WaitForWork(DWORD waitMs);
void CloseQueue();
void OpenQueue();
void SetWakeHandler(std::function<void()> wake);
// Any thread: makes a waiting pump look again.
void WakeQueue();

// ---- windows ----
Window* Find(HWND hwnd);
Window* FindDialogWindow(HWND hwnd);
Window* FindControl(HWND dialog, int id);
std::vector<Window*> Dialogs();  // oldest first
Window* CreateDialogModel(CDialogEx* object, const DialogTemplate& tpl, HWND owner);
void DestroyDialogModel(HWND dialog);
void DestroyAllWindows();
// The window a new box (dialog, message box, folder picker) belongs to and stays above: the one
// asked for, unless a newer modal dialog blocks it or none was named; then the newest visible
// modal dialog, the window the user acted in. NULL when there is none.
Window* BoxOwner(HWND asked);
// The newest open dialog below `dialog` that is shown: the window a closing box hands the front to.
Window* WindowBelow(const Window& dialog);
void Notify(Window& control, UINT code);

// ---- message boxes ----
// Whether `answer` is a button of a message box of `type` (a type of no known set shows OK alone).
bool MessageBoxHasButton(UINT type, int answer);
// The answer of Escape and of the title bar's close button: Cancel where the box has it, No on a
// Yes/No box (a user who backs out of a question never agrees to it), OK on a box of OK alone.
int MessageBoxEscapeAnswer(UINT type);

// ---- changes (model, then back end) ----
void SetText(Window& w, const std::string& text, bool notify);
void SetEnabled(Window& w, bool enabled);
void SetVisible(Window& w, int command);
void SetCheck(Window& w, int check);
void SetSelection(Window& w, int index);
// Every topmost dialog stops being topmost, so a program started for the user comes up in front
// of it; a dialog is topmost again once the program brings it forward (BringBackTopmost).
void YieldTopmost();
void BringBackTopmost(Window& dialog);
RECT WindowRect(const Window& w);
POINT ClientOrigin(const Window& w);

// ---- what the user does (both back ends and the test interface) ----
bool UserClick(Window& control);
bool UserChoose(Window& combo, int index);
bool UserType(Window& edit, const std::string& text);
bool UserSlide(Window& slider, int pos);
bool UserReleaseSlider(Window& slider);
bool UserKey(Window& dialog, Window* focus, UINT key);
bool UserClose(Window& dialog);
bool UserSystemCommand(Window& dialog, UINT id);
void UserTrayClick(HWND owner, UINT id, UINT mouseMessage);

// ---- tray ----
std::vector<TrayIcon>& TrayIcons();
void RemoveTrayIconsOf(HWND owner);

// ---- icons ----
// The image bytes (PNG) of an icon from LoadIconA.
bool IconData(HICON icon, const BYTE*& data, DWORD& size);

// ---- link controls ----
std::string LinkTarget(const Window& link);
// Starts the desktop's opener with the target as its one argument, never through a shell.
bool SpawnOpener(const std::string& target);

// Pixel size of dialog units under the headless metrics.
int HeadlessX(int dialogUnits);
int HeadlessY(int dialogUnits);

}  // namespace ui::detail
