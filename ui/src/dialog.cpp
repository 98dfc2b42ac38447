/*
 * Runs a dialog object's life in the model and routes its messages. DoModal loads the template,
 * builds the model with CreateDialogModel, lets OnInitDialog fill it, shows the window and hands
 * control to the back end's modal loop; afterwards it reads the result and destroys the model.
 * WindowProc sends commands and notifications to the message map, searched from the class's own
 * map through its bases. The DDX_* calls copy values between member variables and the model's
 * controls, and write to a control only when its value differs, so an unchanged field raises no
 * notification. Every entry point that touches the model first requires the main thread.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core.h"
#include "logging/logger.h"
#include "ui/dialog.h"

using namespace ui::detail;

CDialogEx::CDialogEx(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialogEx::~CDialogEx() {
    // A dialog object that goes while its window is open takes the window with it, so no
    // handler can reach a destroyed object.
    if (m_hWnd && OnMainThread() && Find(m_hWnd)) DestroyDialogModel(m_hWnd);
}

const AFX_MSGMAP* CDialogEx::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP* CDialogEx::GetThisMessageMap() {
    using ThisClass = CDialogEx;
    // The table ends at the entry whose message is 0, which is where FindEntry stops.
    static const AFX_MSGMAP_ENTRY entries[] = {
        ON_COMMAND(IDOK, &CDialogEx::OnOK)
        ON_COMMAND(IDCANCEL, &CDialogEx::OnCancel)
        {0, 0, 0, 0, nullptr, nullptr, nullptr},
    };
    // A null base ends the chain, so FindEntry searches no map beyond this one.
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

// Returns -1 when the dialog is already running, its template cannot be loaded or its model cannot
// be built; otherwise it returns the result passed to EndDialog.
INT_PTR CDialogEx::DoModal() {
    RequireMainThread("DoModal");
    if (m_hWnd && Find(m_hWnd)) {
        Log()->ErrorF("Dialog %u is already running", m_nIDTemplate);
        return -1;
    }
    DialogTemplate tpl;
    CString error;
    if (!LoadDialogTemplate(m_nIDTemplate, tpl, error)) {
        Log()->ErrorF("Dialog %u cannot be shown: %s", m_nIDTemplate, error.GetString());
        return -1;
    }
    Window* window = CreateDialogModel(this, tpl, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
    if (!window) return -1;
    // The handle is kept rather than the pointer because OnInitDialog or any queued handler may
    // destroy the model. Every later step looks the window up again with Find.
    const HWND self = window->hwnd;
    m_hWnd = self;
    OnInitDialog();
    window = Find(self);
    // If OnInitDialog already called EndDialog, the dialog is never shown and its result is
    // returned at once.
    if (window && !window->ended) {
        // A visible template is shown once its initialisation is done, whatever it did meanwhile.
        SetVisible(*window, SW_SHOWNORMAL);
        window->modal = true;
        CurrentBackend()->RunModalLoop(*window);
    }
    window = Find(self);
    // A model that a handler destroyed yields -1.
    const int result = window ? window->result : -1;
    DestroyDialogModel(self);
    // The handle is cleared only when it still names this run's window.
    if (m_hWnd == self) m_hWnd = nullptr;
    return result;
}

// Only the first call counts: a second EndDialog keeps the first result.
void CDialogEx::EndDialog(int result) {
    RequireMainThread("EndDialog");
    Window* w = FindDialogWindow(m_hWnd);
    if (!w || w->ended) return;
    w->ended = true;
    w->result = result;
    SetVisible(*w, SW_HIDE);
    CurrentBackend()->EndModalLoop(*w);
}

// Returns FALSE when the dialog has no open window, or when any DDX call marked the exchange as
// failed.
BOOL CDialogEx::UpdateData(BOOL saveAndValidate) {
    RequireMainThread("UpdateData");
    if (!FindDialogWindow(m_hWnd)) return FALSE;
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.m_bFailed ? FALSE : TRUE;
}

// Packs the id into the low word and BN_CLICKED into the high word, which is the split OnCommand
// reads back.
BOOL CDialogEx::PostCommand(UINT id) { return PostMessage(WM_COMMAND, MAKELONG(id, BN_CLICKED), 0); }

namespace {

// Walks the maps from the derived class to its bases and returns the first match. Any other
// message matches on the message alone. For WM_COMMAND and WM_NOTIFY the code must also be equal
// and the id must fall in firstId..lastId; for example, an entry for ids 100..105 with code 0
// matches id 103.
const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id) {
    for (; map; map = map->base ? map->base() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->entries; e->message != 0; ++e) {
            if (e->message != message) continue;
            if (message != WM_COMMAND && message != WM_NOTIFY) return e;
            if (e->code == code && id >= e->firstId && id <= e->lastId) return e;
        }
    }
    return nullptr;
}

}  // namespace

// The four messages handled here go to virtual handlers, so overrides take part. Every other
// message is looked up with code and id 0 and returns 0 when no handler exists.
LRESULT CDialogEx::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    RequireMainThread("WindowProc");
    switch (message) {
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_NOTIFY: {
        LRESULT result = 0;
        OnNotify(wParam, lParam, &result);
        return result;
    }
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(static_cast<UINT>(wParam), lParam);
        return 0;
    default:
        break;
    }
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), message, 0, 0);
    return e && e->message_handler ? e->message_handler(this, wParam, lParam) : 0;
}

BOOL CDialogEx::OnCommand(WPARAM wParam, LPARAM) {
    // HIWORD carries the notification code and LOWORD the control id.
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
    if (!e || !e->command) return FALSE;
    e->command(this);
    return TRUE;
}

// The handler always gets a result it can write to; when the caller passes none, a local variable
// receives the write.
BOOL CDialogEx::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) return FALSE;
    const AFX_MSGMAP_ENTRY* e =
        FindEntry(GetMessageMap(), WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
    if (!e || !e->notify) return FALSE;
    LRESULT ignored = 0;
    e->notify(this, const_cast<NMHDR*>(header), result ? result : &ignored);
    return TRUE;
}

BOOL CDialogEx::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

// Closing is treated as a Cancel command and passes through the map, so an IDCANCEL entry or an
// overridden OnCancel decides what happens.
void CDialogEx::OnClose() { WindowProc(WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), 0); }

void CDialogEx::OnOK() {
    // The dialog stays open when validation fails.
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

void CDialogEx::OnSysCommand(UINT id, LPARAM) {
    // The low four bits of a system command id are masked off, so any command whose masked value
    // is SC_CLOSE still closes.
    switch (id & 0xFFF0) {
    case SC_CLOSE:
        // Goes through WindowProc so that an overridden OnClose runs.
        WindowProc(WM_CLOSE, 0, 0);
        break;
    case SC_MINIMIZE:
        ShowWindow(SW_MINIMIZE);
        break;
    case SC_RESTORE:
        ShowWindow(SW_RESTORE);
        break;
    default:
        break;
    }
}

BOOL CDialogEx::PreTranslateMessage(MSG*) { return FALSE; }

CDialogEx* DialogFromHandle(HWND window) {
    RequireMainThread("DialogFromHandle");
    Window* w = FindDialogWindow(window);
    return w ? w->object : nullptr;
}

// ---- data exchange ----

namespace {

// Logs the error and marks the exchange as failed when the control is missing. Returns null when
// there is no exchange or no dialog.
Window* ExchangeControl(CDataExchange* pDX, int id, const char* what) {
    RequireMainThread(what);
    Window* c = pDX && pDX->m_pDlgWnd ? FindControl(pDX->m_pDlgWnd->m_hWnd, id) : nullptr;
    if (!c) {
        Log()->ErrorF("%s: dialog %u has no control %d", what, pDX && pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetTemplateId() : 0, id);
        if (pDX) pDX->Fail();
    }
    return c;
}

// A combo's text is the text of its selected item, or empty when nothing is selected.
std::string ControlText(const Window& c) {
    if (c.kind != ControlKind::Combo) return c.text;
    return c.selection >= 0 ? c.items[static_cast<size_t>(c.selection)].text : std::string();
}

// Only a different text is written, so an unchanged edit raises no change notification.
void LoadText(Window& c, const std::string& text) {
    if (ControlText(c) != text) SetText(c, text, true);
}

// Accepts a decimal integer with optional spaces or tabs on either side. An empty string, trailing
// characters and values outside int all fail. For example, " 42 " gives 42, while "4x" and ""
// fail.
bool ParseInt(const std::string& text, int& out) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    // Where long is wider than int, strtol can succeed on a value that does not fit an int, so the
    // bounds are checked separately from ERANGE.
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    Window* c = ExchangeControl(pDX, id, "DDX_Text");
    if (!c) return;
    if (pDX->m_bSaveAndValidate) {
        value = ControlText(*c);
    } else {
        LoadText(*c, value.str());
    }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
    Window* c = ExchangeControl(pDX, id, "DDX_Text");
    if (!c) return;
    if (!pDX->m_bSaveAndValidate) {
        LoadText(*c, std::to_string(value));
        return;
    }
    int parsed = 0;
    // On a parse failure the variable keeps its old value and the whole exchange fails.
    if (!ParseInt(ControlText(*c), parsed)) {
        pDX->Fail();
        return;
    }
    value = parsed;
}

// The group runs from the control with this id through the radios that follow it in template
// order, and stops at a non-radio or at a radio that starts a new group. Saving stores the index
// of the checked radio, or -1 when none is checked. Loading checks only the radio at that index.
// For example, with A, B and C and a value of 1, B is checked and A and C are unchecked.
void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    Window* first = ExchangeControl(pDX, id, "DDX_Radio");
    if (!first) return;
    Window* dialog = Find(first->dialog);
    if (!dialog || first->kind != ControlKind::Radio) {
        pDX->Fail();
        return;
    }
    size_t at = 0;
    while (at < dialog->children.size() && dialog->children[at] != first->hwnd) ++at;
    if (pDX->m_bSaveAndValidate) value = -1;
    for (int index = 0; at < dialog->children.size(); ++at, ++index) {
        Window* radio = Find(dialog->children[at]);
        if (!radio || radio->kind != ControlKind::Radio || (index > 0 && radio->control.group)) break;
        if (pDX->m_bSaveAndValidate) {
            if (radio->check == BST_CHECKED) value = index;
            continue;
        }
        const int want = index == value ? BST_CHECKED : BST_UNCHECKED;
        if (radio->check != want) SetCheck(*radio, want);
    }
}

void DDX_Check(CDataExchange* pDX, int id, BOOL& value) {
    Window* c = ExchangeControl(pDX, id, "DDX_Check");
    if (!c) return;
    if (pDX->m_bSaveAndValidate) {
        // Stores the raw check state, so BST_CHECKED is stored as 1.
        value = c->check;
    } else if (c->check != value) {
        SetCheck(*c, value);
    }
}

// Binds the wrapper to the control's handle, so calls through the wrapper reach this control.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    Window* c = ExchangeControl(pDX, id, "DDX_Control");
    if (!c) return;
    // Bound once per window: a later exchange of the same dialog run leaves it alone.
    if (control.m_hWnd != c->hwnd) control.m_hWnd = c->hwnd;
}
