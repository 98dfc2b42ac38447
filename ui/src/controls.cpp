/*
 * Implements the combo box, slider, progress bar, check and radio button, link and colored button
 * wrappers over the layer's window model. Each method looks up the model record behind m_hWnd and
 * aborts the process when called off the main thread. It returns an error value when the handle is
 * closed, names a dialog, or names a control of another kind. Otherwise it edits the record and
 * passes the change to the current back end so the toolkit follows. Nothing here sends a
 * notification to the dialog: only the User* actions do that.
 */
#include <algorithm>

#include "core.h"
#include "ui/controls.h"

using namespace ui::detail;

namespace {

// Null for a closed handle, a dialog, or a control of another kind, so a wrapper attached to the
// wrong control does nothing; `what` names the call in the abort message.
Window* Control(const CWnd* wnd, ControlKind kind, const char* what) {
    RequireMainThread(what);
    Window* w = Find(wnd->m_hWnd);
    return w && !w->isDialog && w->kind == kind ? w : nullptr;
}

Window* Combo(const CWnd* wnd, const char* what) { return Control(wnd, ControlKind::Combo, what); }

// Valid indices run from 0 to count-1; any negative index is invalid.
bool ValidIndex(const Window& w, int index) { return index >= 0 && index < static_cast<int>(w.items.size()); }

// Case-insensitive, as the sorted lists of the original order their items.
int CompareNoCase(const std::string& a, const std::string& b) { return CString(a.c_str()).CompareNoCase(b.c_str()); }

// Hands the record and the part that changed to the back end so the toolkit's widget can match the
// model.
void Changed(Window& w, Change what) { CurrentBackend()->Changed(w, what); }

}  // namespace

// ---- CComboBox ----

int CComboBox::AddString(LPCSTR text) {
    // In a sorted list the new item goes after every item that compares lower or equal without
    // regard to case: adding "banana" to "apple", "Cherry" stops at index 1, because "Cherry"
    // compares higher. Equal items therefore keep their order of arrival. Unsorted lists append.
    Window* w = Combo(this, "AddString");
    if (!w) return CB_ERR;
    std::string item = text ? text : "";
    size_t at = w->items.size();
    if (w->control.sorted) {
        at = 0;
        while (at < w->items.size() && CompareNoCase(w->items[at].text, item) <= 0) ++at;
    }
    // Insertion, the selection shift and the back-end notice are left to InsertString, so both
    // calls keep the selection on the same item.
    return InsertString(static_cast<int>(at), text);
}

int CComboBox::InsertString(int index, LPCSTR text) {
    Window* w = Combo(this, "InsertString");
    if (!w) return CB_ERR;
    // A negative index appends; the index one past the end is allowed, anything beyond it fails.
    if (index < 0) index = static_cast<int>(w->items.size());
    if (index > static_cast<int>(w->items.size())) return CB_ERR;
    w->items.insert(w->items.begin() + index, ListEntry{text ? text : "", 0});
    // Keeps the same item selected: with item 2 selected, inserting at 1 moves the selection to 3.
    // No selection (-1) never moves.
    if (w->selection >= index) ++w->selection;
    Changed(*w, Change::Items);
    return index;
}

int CComboBox::DeleteString(UINT index) {
    Window* w = Combo(this, "DeleteString");
    if (!w || !ValidIndex(*w, static_cast<int>(index))) return CB_ERR;
    const int at = static_cast<int>(index);
    w->items.erase(w->items.begin() + at);
    // Deleting the selected item leaves no selection; deleting one above it shifts the selection
    // down by one. The result is the count that remains.
    if (w->selection == at) {
        w->selection = -1;
    } else if (w->selection > at) {
        --w->selection;
    }
    Changed(*w, Change::Items);
    return static_cast<int>(w->items.size());
}

void CComboBox::ResetContent() {
    Window* w = Combo(this, "ResetContent");
    if (!w) return;
    w->items.clear();
    w->selection = -1;
    Changed(*w, Change::Items);
}

int CComboBox::GetCount() const {
    Window* w = Combo(this, "GetCount");
    return w ? static_cast<int>(w->items.size()) : CB_ERR;
}

int CComboBox::GetCurSel() const {
    Window* w = Combo(this, "GetCurSel");
    return w ? w->selection : CB_ERR;
}

int CComboBox::SetCurSel(int index) {
    Window* w = Combo(this, "SetCurSel");
    if (!w) return CB_ERR;
    SetSelection(*w, index);
    // An out-of-range index clears the selection, and the call then returns CB_ERR, as it also
    // does for -1.
    return w->selection >= 0 ? w->selection : CB_ERR;
}

DWORD_PTR CComboBox::GetItemData(int index) const {
    Window* w = Combo(this, "GetItemData");
    if (!w || !ValidIndex(*w, index)) return static_cast<DWORD_PTR>(CB_ERR);
    return w->items[static_cast<size_t>(index)].data;
}

int CComboBox::SetItemData(int index, DWORD_PTR data) {
    Window* w = Combo(this, "SetItemData");
    if (!w || !ValidIndex(*w, index)) return CB_ERR;
    w->items[static_cast<size_t>(index)].data = data;
    return 0;
}

void CComboBox::GetLBText(int index, CString& text) const {
    Window* w = Combo(this, "GetLBText");
    // A closed control or bad index yields an empty string rather than leaving `text` as it was.
    text = w && ValidIndex(*w, index) ? w->items[static_cast<size_t>(index)].text : std::string();
}

int CComboBox::GetLBTextLen(int index) const {
    Window* w = Combo(this, "GetLBTextLen");
    if (!w || !ValidIndex(*w, index)) return CB_ERR;
    return static_cast<int>(w->items[static_cast<size_t>(index)].text.size());
}

// ---- CSliderCtrl ----

void CSliderCtrl::SetRange(int minimum, int maximum, BOOL) {
    Window* w = Control(this, ControlKind::Slider, "SetRange");
    if (!w) return;
    w->rangeMin = minimum;
    // A maximum below the minimum collapses the range to the minimum: SetRange(10, 5) gives 10..10
    // and moves the position to 10.
    w->rangeMax = std::max(minimum, maximum);
    w->pos = std::clamp(w->pos, w->rangeMin, w->rangeMax);
    Changed(*w, Change::Range);
}

void CSliderCtrl::GetRange(int& minimum, int& maximum) const {
    Window* w = Control(this, ControlKind::Slider, "GetRange");
    minimum = w ? w->rangeMin : 0;
    maximum = w ? w->rangeMax : 0;
}

int CSliderCtrl::GetRangeMin() const {
    Window* w = Control(this, ControlKind::Slider, "GetRangeMin");
    return w ? w->rangeMin : 0;
}

int CSliderCtrl::GetRangeMax() const {
    Window* w = Control(this, ControlKind::Slider, "GetRangeMax");
    return w ? w->rangeMax : 0;
}

void CSliderCtrl::SetTicFreq(int frequency) {
    Window* w = Control(this, ControlKind::Slider, "SetTicFreq");
    if (!w) return;
    // Negative frequencies are stored as 0.
    w->ticFrequency = std::max(frequency, 0);
    Changed(*w, Change::Ticks);
}

void CSliderCtrl::SetPos(int position) {
    Window* w = Control(this, ControlKind::Slider, "SetPos");
    if (!w) return;
    // Clamped into the current range, so the range must be set first: with range 0..100,
    // SetPos(150) stores 100.
    w->pos = std::clamp(position, w->rangeMin, w->rangeMax);
    Changed(*w, Change::Position);
}

int CSliderCtrl::GetPos() const {
    Window* w = Control(this, ControlKind::Slider, "GetPos");
    return w ? w->pos : 0;
}

// ---- CProgressCtrl ----

void CProgressCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }

void CProgressCtrl::SetRange32(int lower, int upper) {
    Window* w = Control(this, ControlKind::Progress, "SetRange");
    if (!w) return;
    w->rangeMin = lower;
    // Same collapse rule as the slider: an upper bound below the lower one becomes the lower one.
    w->rangeMax = std::max(lower, upper);
    w->pos = std::clamp(w->pos, w->rangeMin, w->rangeMax);
    Changed(*w, Change::Range);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
    Window* w = Control(this, ControlKind::Progress, "GetRange");
    lower = w ? w->rangeMin : 0;
    upper = w ? w->rangeMax : 0;
}

int CProgressCtrl::SetPos(int position) {
    Window* w = Control(this, ControlKind::Progress, "SetPos");
    if (!w) return 0;
    // The position from before the call is returned; a closed control gives 0.
    const int old = w->pos;
    w->pos = std::clamp(position, w->rangeMin, w->rangeMax);
    Changed(*w, Change::Position);
    return old;
}

int CProgressCtrl::GetPos() const {
    Window* w = Control(this, ControlKind::Progress, "GetPos");
    return w ? w->pos : 0;
}

// ---- CButton ----

namespace {

// Accepts check boxes and radio buttons only; push buttons read as BST_UNCHECKED and ignore
// SetCheck.
Window* Checkable(const CWnd* wnd, const char* what) {
    RequireMainThread(what);
    Window* w = Find(wnd->m_hWnd);
    if (!w || w->isDialog) return nullptr;
    return w->kind == ControlKind::CheckBox || w->kind == ControlKind::Radio ? w : nullptr;
}

}  // namespace

int CButton::GetCheck() const {
    Window* w = Checkable(this, "GetCheck");
    return w ? w->check : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
    // Changes only this button: other radios of its group keep their states, unlike a user click,
    // which clears them.
    if (Window* w = Checkable(this, "SetCheck")) ui::detail::SetCheck(*w, check);
}

// ---- CMFCLinkCtrl ----

void CMFCLinkCtrl::SetURL(LPCSTR url) {
    if (Window* w = Control(this, ControlKind::Link, "SetURL")) {
        // Null clears the URL; LinkTarget then falls back to the link's text.
        w->url = url ? url : "";
        Changed(*w, Change::Link);
    }
}

CString CMFCLinkCtrl::GetURL() const {
    Window* w = Control(this, ControlKind::Link, "GetURL");
    return w ? CString(w->url) : CString();
}

void CMFCLinkCtrl::SetURLPrefix(LPCSTR prefix) {
    if (Window* w = Control(this, ControlKind::Link, "SetURLPrefix")) {
        w->prefix = prefix ? prefix : "";
        Changed(*w, Change::Link);
    }
}

CString CMFCLinkCtrl::GetURLPrefix() const {
    Window* w = Control(this, ControlKind::Link, "GetURLPrefix");
    return w ? CString(w->prefix) : CString();
}

void CMFCLinkCtrl::SetTooltip(LPCSTR tooltip) {
    if (Window* w = Control(this, ControlKind::Link, "SetTooltip")) {
        w->tooltip = tooltip ? tooltip : "";
        Changed(*w, Change::Link);
    }
}

// Only enforces the main-thread rule; the control's size is left as it is.
void CMFCLinkCtrl::SizeToContent(BOOL, BOOL) { RequireMainThread("SizeToContent"); }

// ---- CMFCButton ----

void CMFCButton::SetTextColor(COLORREF color) {
    // Colors apply to CMFCButton controls only; other kinds ignore the call.
    if (Window* w = Control(this, ControlKind::MfcButton, "SetTextColor")) {
        w->textColor = color;
        Changed(*w, Change::Colors);
    }
}

void CMFCButton::SetFaceColor(COLORREF color, BOOL) {
    if (Window* w = Control(this, ControlKind::MfcButton, "SetFaceColor")) {
        w->faceColor = color;
        Changed(*w, Change::Colors);
    }
}
