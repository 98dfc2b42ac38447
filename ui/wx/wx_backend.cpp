// The wxWidgets back end: real windows mirroring the layer's model. Every handler here is a
// one-line forward into the layer's user calls, so what a dialog does never depends on wx.
#include <dlfcn.h>
#include <glib.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dcscreen.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/font.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>  // after wx/msgdlg.h, which declares its base
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core.h"
#include "logging/logger.h"
#include "platform/resources.h"
#include "ui/msgbox.h"
#include "ui/shown_text.h"
#include "ui/wx_backend.h"
#include "toolkit_config.h"
#include "wx_clipboard.h"

namespace ui::detail {
namespace {

std::atomic<bool> g_wxActive{false};

// Every text the toolkit shows passes here. A device's texts may not be UTF-8 (a Windows client
// sends its code page), and the toolkit would show such a text as nothing at all, and assert on
// an empty menu item: they are shown by their Windows-1252 reading instead.
wxString W(const std::string& text) {
    const std::string shown = ShownText(text);
    return wxString::FromUTF8(shown.data(), shown.size());
}

std::string U(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.ToUTF8();
    return std::string(utf8.data(), utf8.length());
}

wxWindow* Widget(const Window& w) { return static_cast<wxWindow*>(w.backendData); }

wxColour Colour(COLORREF c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

wxImage IconImage(HICON icon) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!IconData(icon, data, size)) return wxImage();
    wxMemoryInputStream stream(data, size);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}

wxIcon IconOf(HICON icon) {
    wxImage image = IconImage(icon);
    wxIcon out;
    if (image.IsOk()) out.CopyFromBitmap(wxBitmap(image));
    return out;
}

// Runs the layer's queue from any GLib main loop the toolkit runs, native ones included.
gboolean DrainQueue(gpointer) {
    if (g_wxActive && OnMainThread()) RunPending();
    return G_SOURCE_REMOVE;
}

// The template's FONT: its point size in a sans face, which stands in for the Windows dialog
// faces ("MS Shell Dlg" and its kind) that the desktop does not have.
wxFont TemplateFont(const DialogTemplate& tpl) {
    const int points = tpl.fontPoints > 0 ? tpl.fontPoints : 8;
    return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS));
}

// ---- forwards from wx events into the layer ----

void Resync(Window& w);

template <class Action>
void Forward(HWND hwnd, Action action) {
    Window* w = Find(hwnd);
    if (!w) return;
    action(*w);
    // The model is the truth: whatever the layer refused goes back on screen.
    if (Window* again = Find(hwnd)) Resync(*again);
}

void SetRadio(wxRadioButton* radio, int check) {
    // GTK keeps one radio of a group set; a cleared one changes when another is set.
    if (check == BST_CHECKED && !radio->GetValue()) radio->SetValue(true);
}

void PushItems(wxChoice* choice, const Window& w) {
    choice->Freeze();
    choice->Clear();
    for (const ListEntry& item : w.items) choice->Append(W(item.text));
    choice->SetSelection(w.selection >= 0 ? w.selection : wxNOT_FOUND);
    choice->Thaw();
}

void PushText(Window& w) {
    wxWindow* widget = Widget(w);
    if (!widget) return;
    switch (w.kind) {
    case ControlKind::Edit: {
        auto* edit = static_cast<wxTextCtrl*>(widget);
        // Compared as shown: a text that is not UTF-8 never reads back as its own bytes.
        const wxString shown = W(w.text);
        if (edit->GetValue() != shown) edit->ChangeValue(shown);
        return;
    }
    case ControlKind::Static: {
        auto* label = static_cast<wxStaticText*>(widget);
        label->SetLabel(W(w.text));
        // Labels wrap at their width, as the original's static texts do.
        label->Wrap(label->GetSize().GetWidth());
        return;
    }
    case ControlKind::Link: {
        auto* link = static_cast<wxHyperlinkCtrl*>(widget);
        link->SetLabel(W(w.text));
        link->SetURL(W(LinkTarget(w)));
        return;
    }
    case ControlKind::Combo:
    case ControlKind::Slider:
    case ControlKind::Progress:
    case ControlKind::Icon:
        return;
    default:
        widget->SetLabel(W(w.text));
        return;
    }
}

void PushRange(Window& w) {
    wxWindow* widget = Widget(w);
    if (w.kind == ControlKind::Slider) {
        auto* slider = static_cast<wxSlider*>(widget);
        slider->SetRange(w.rangeMin, w.rangeMax);
        slider->SetValue(w.pos);
    } else if (w.kind == ControlKind::Progress) {
        auto* gauge = static_cast<wxGauge*>(widget);
        gauge->SetRange(std::max(1, w.rangeMax - w.rangeMin));
        gauge->SetValue(w.pos - w.rangeMin);
    }
}

void PushControl(Window& w, Change what) {
    wxWindow* widget = Widget(w);
    if (!widget) return;
    switch (what) {
    case Change::Text:
        PushText(w);
        break;
    case Change::Enabled:
        widget->Enable(w.enabled);
        break;
    case Change::Visible:
        widget->Show(w.visible);
        break;
    case Change::Check:
        if (w.kind == ControlKind::CheckBox) static_cast<wxCheckBox*>(widget)->SetValue(w.check == BST_CHECKED);
        if (w.kind == ControlKind::Radio) SetRadio(static_cast<wxRadioButton*>(widget), w.check);
        break;
    case Change::Items:
        if (w.kind == ControlKind::Combo) PushItems(static_cast<wxChoice*>(widget), w);
        break;
    case Change::Selection:
        if (w.kind == ControlKind::Combo) {
            static_cast<wxChoice*>(widget)->SetSelection(w.selection >= 0 ? w.selection : wxNOT_FOUND);
        }
        break;
    case Change::Range:
    case Change::Position:
        PushRange(w);
        break;
    case Change::Ticks:
        if (w.kind == ControlKind::Slider && w.ticFrequency > 0) static_cast<wxSlider*>(widget)->SetTickFreq(w.ticFrequency);
        break;
    case Change::Colors:
        if (w.textColor) widget->SetForegroundColour(Colour(w.textColor));
        widget->Refresh();
        break;
    case Change::Link:
        PushText(w);
        break;
    case Change::Icon:
    case Change::Style:
        break;
    }
}

void Resync(Window& w) {
    switch (w.kind) {
    case ControlKind::CheckBox:
    case ControlKind::Radio:
        PushControl(w, Change::Check);
        break;
    case ControlKind::Edit:
        PushControl(w, Change::Text);
        break;
    case ControlKind::Combo:
        PushControl(w, Change::Selection);
        break;
    case ControlKind::Slider:
        PushControl(w, Change::Position);
        break;
    default:
        break;
    }
}

// ---- the dialog window ----

class LayerDialog : public wxDialog {
public:
    LayerDialog(wxWindow* parent, HWND hwnd, const Window& model)
        : wxDialog(parent, wxID_ANY, W(model.text), wxDefaultPosition, wxDefaultSize, StyleOf(model)), m_hwnd(hwnd) {
        // Dialog units are measured on the template's own font, and the controls inherit it: the
        // desktop's default font is larger, and a dialog measured on it outgrows the screen.
        SetFont(TemplateFont(model.dialogTemplate));
        Bind(wxEVT_CLOSE_WINDOW, &LayerDialog::OnCloseWindow, this);
        Bind(wxEVT_CHAR_HOOK, &LayerDialog::OnCharHook, this);
        Bind(wxEVT_CONTEXT_MENU, &LayerDialog::OnContextMenu, this);
        Bind(wxEVT_ICONIZE, &LayerDialog::OnIconize, this);
    }

    wxPoint Dlu(int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); }
    wxSize DluSize(int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); }

private:
    static long StyleOf(const Window& model) {
        long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
        if (model.style & WS_MINIMIZEBOX) style |= wxMINIMIZE_BOX;
        if (model.exStyle & WS_EX_TOPMOST) style |= wxSTAY_ON_TOP;
        return style;
    }

    void OnCloseWindow(wxCloseEvent& event) {
        if (event.CanVeto()) event.Veto();
        Forward(m_hwnd, [](Window& w) { UserClose(w); });
    }

    void OnCharHook(wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        UINT vk = 0;
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) vk = VK_RETURN;
        if (key == WXK_ESCAPE) vk = VK_ESCAPE;
        if (!vk) {
            event.Skip();
            return;
        }
        const HWND focus = FocusedControl();
        Forward(m_hwnd, [vk, focus](Window& w) { UserKey(w, Find(focus), vk); });
    }

    void OnContextMenu(wxContextMenuEvent&) {
        Window* w = Find(m_hwnd);
        CMenu* menu = w && w->object ? w->object->GetSystemMenu(FALSE) : nullptr;
        if (!menu || menu->Items().empty()) return;
        wxMenu popup;
        for (const MenuItem& item : menu->Items()) {
            if (item.flags & MF_SEPARATOR) {
                popup.AppendSeparator();
                continue;
            }
            popup.Append(static_cast<int>(item.id), W(item.text.str()));
            if (item.flags & (MF_GRAYED | MF_DISABLED)) popup.Enable(static_cast<int>(item.id), false);
        }
        const int chosen = GetPopupMenuSelectionFromUser(popup);
        if (chosen == wxID_NONE) return;
        Forward(m_hwnd, [chosen](Window& d) { UserSystemCommand(d, static_cast<UINT>(chosen)); });
    }

    void OnIconize(wxIconizeEvent& event) {
        if (Window* w = Find(m_hwnd)) w->minimized = event.IsIconized();
    }

    HWND FocusedControl() {
        wxWindow* focus = wxWindow::FindFocus();
        Window* w = Find(m_hwnd);
        if (!w || !focus) return nullptr;
        for (HWND h : w->children) {
            Window* c = Find(h);
            if (c && Widget(*c) == focus) return h;
        }
        return nullptr;
    }

    HWND m_hwnd;
};

wxWindow* MakeControl(LayerDialog* dlg, Window& c) {
    const ControlTemplate& t = c.control;
    const wxPoint pos = dlg->Dlu(t.x, t.y);
    const wxSize size = dlg->DluSize(t.width, t.height);
    const HWND h = c.hwnd;
    const wxString text = W(c.text);
    switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::DefButton:
    case ControlKind::MfcButton: {
        auto* button = new wxButton(dlg, wxID_ANY, text, pos, size);
        if (c.kind == ControlKind::DefButton) button->SetDefault();
        button->Bind(wxEVT_BUTTON, [h](wxCommandEvent&) { Forward(h, UserClick); });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* box = new wxCheckBox(dlg, wxID_ANY, text, pos, size);
        box->Bind(wxEVT_CHECKBOX, [h](wxCommandEvent&) { Forward(h, UserClick); });
        return box;
    }
    case ControlKind::Radio: {
        const bool first = t.group || c.id == IDC_STATIC;
        auto* radio = new wxRadioButton(dlg, wxID_ANY, text, pos, size, first ? wxRB_GROUP : 0);
        radio->Bind(wxEVT_RADIOBUTTON, [h](wxCommandEvent&) { Forward(h, UserClick); });
        return radio;
    }
    case ControlKind::GroupBox:
        return new wxStaticBox(dlg, wxID_ANY, text, pos, size);
    case ControlKind::Static:
        return new wxStaticText(dlg, wxID_ANY, text, pos, size, wxST_NO_AUTORESIZE);
    case ControlKind::Icon: {
        wxImage image = IconImage(LoadIconA(nullptr, MAKEINTRESOURCEA(t.iconId)));
        wxBitmap bitmap = image.IsOk() ? wxBitmap(image.Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH)) : wxBitmap();
        return new wxStaticBitmap(dlg, wxID_ANY, bitmap, pos, size);
    }
    case ControlKind::Edit: {
        auto* edit = new wxTextCtrl(dlg, wxID_ANY, text, pos, size);
        if (t.digitsOnly) edit->SetValidator(wxTextValidator(wxFILTER_DIGITS));
        edit->Bind(wxEVT_TEXT, [h, edit](wxCommandEvent&) {
            Forward(h, [edit](Window& w) { UserType(w, U(edit->GetValue())); });
        });
        return edit;
    }
    case ControlKind::Combo: {
        auto* choice = new wxChoice(dlg, wxID_ANY, pos, size);
        choice->Bind(wxEVT_CHOICE, [h, choice](wxCommandEvent&) {
            Forward(h, [choice](Window& w) { UserChoose(w, choice->GetSelection()); });
        });
        return choice;
    }
    case ControlKind::Slider: {
        const long style = wxSL_HORIZONTAL | (t.autoTicks ? wxSL_AUTOTICKS : 0);
        auto* slider = new wxSlider(dlg, wxID_ANY, c.pos, c.rangeMin, c.rangeMax, pos, size, style);
        slider->Bind(wxEVT_SLIDER, [h, slider](wxCommandEvent&) {
            Forward(h, [slider](Window& w) { UserSlide(w, slider->GetValue()); });
        });
        // For keys, wheel and page clicks the toolkit reports the end of a change before the
        // change itself: the model takes the new position first, or the dialog reads the old one
        // and putting it back fights the key's own move.
        slider->Bind(wxEVT_SCROLL_CHANGED, [h, slider](wxScrollEvent& e) {
            e.Skip();
            Forward(h, [slider](Window& w) {
                if (UserSlide(w, slider->GetValue())) UserReleaseSlider(w);
            });
        });
        return slider;
    }
    case ControlKind::Progress:
        return new wxGauge(dlg, wxID_ANY, 100, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
    case ControlKind::Link: {
        auto* link = new wxHyperlinkCtrl(dlg, wxID_ANY, text, W(LinkTarget(c)), pos, size,
                                         wxHL_ALIGN_LEFT | wxNO_BORDER);
        link->Bind(wxEVT_HYPERLINK, [h](wxHyperlinkEvent&) { Forward(h, UserClick); });
        return link;
    }
    }
    return nullptr;
}

// ---- menus ----

// The toolkit takes menu ids below 32767 only, and the program's go higher (one per scanner
// from 40000): each item gets its position as the toolkit's id, clear of the toolkit's stock ids,
// and the layer's id of a chosen item is looked up again.
constexpr int kFirstToolkitMenuId = 100;

struct LayerMenu {
    std::unique_ptr<wxMenu> menu;
    std::vector<UINT> ids;

    // The layer's id of the item the toolkit reports, 0 for none.
    UINT IdOf(int toolkitId) const {
        const int index = toolkitId - kFirstToolkitMenuId;
        if (index < 0 || index >= static_cast<int>(ids.size())) return 0;
        return ids[static_cast<size_t>(index)];
    }
};

LayerMenu BuildMenu(const std::vector<MenuItem>& items) {
    LayerMenu built{std::make_unique<wxMenu>(), {}};
    wxMenu& menu = *built.menu;
    for (const MenuItem& item : items) {
        if (item.flags & MF_SEPARATOR) {
            menu.AppendSeparator();
            continue;
        }
        const int id = kFirstToolkitMenuId + static_cast<int>(built.ids.size());
        built.ids.push_back(static_cast<UINT>(item.id));
        if (item.flags & MF_CHECKED) {
            menu.AppendCheckItem(id, W(item.text.str()));
            menu.Check(id, true);
        } else {
            menu.Append(id, W(item.text.str()));
        }
        if (item.flags & (MF_GRAYED | MF_DISABLED)) menu.Enable(id, false);
    }
    return built;
}

// ---- message boxes ----

int ToolkitAnswer(int answer) {
    switch (answer) {
    case IDYES:
        return wxID_YES;
    case IDNO:
        return wxID_NO;
    case IDCANCEL:
        return wxID_CANCEL;
    default:
        return wxID_OK;
    }
}

int LayerAnswer(int answer) {
    switch (answer) {
    case wxID_YES:
        return IDYES;
    case wxID_NO:
        return IDNO;
    case wxID_CANCEL:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

// The toolkit's native box shows no icon on current desktops; the generic one draws the
// standard art of the icon asked for. It makes its window only when shown, so the window's
// stacking is set from the hook it calls once the window exists.
//
// Left to itself the toolkit's box turns Escape and its close button into a press of its Cancel
// button, and of its first button (Yes) when it has none: a Yes/No box would agree to what it
// asks. Both press the button of the box's Escape answer instead.
class LayerMessageBox : public wxGenericMessageDialog {
public:
    LayerMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style, int escapeAnswer)
        : wxGenericMessageDialog(parent, text, caption, style), m_topmost(style & wxSTAY_ON_TOP) {
        SetEscapeId(ToolkitAnswer(escapeAnswer));
    }

protected:
    void AddMessageDialogCheckBox(wxSizer*) override {
        if (m_topmost) SetWindowStyleFlag(GetWindowStyleFlag() | wxSTAY_ON_TOP);
    }

private:
    bool m_topmost;
};

// The text as the box shows it: the toolkit's box never breaks a line, so each is broken to the
// width a box takes, at most three quarters of the screen.
std::string BoxText(const std::string& text) {
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const int widthMax = std::min(600, wxGetDisplaySize().GetWidth() * 3 / 4);
    return BrokenToWidth(ShownText(text), widthMax, [&dc](std::string_view row) {
        return dc.GetTextExtent(wxString::FromUTF8(row.data(), row.size())).GetWidth();
    });
}

// ---- the tray icon ----

class LayerTrayIcon : public wxTaskBarIcon {
public:
    LayerTrayIcon(HWND owner, UINT id) : m_owner(owner), m_id(id) {
        Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { Click(WM_LBUTTONUP); });
        Bind(wxEVT_TASKBAR_CLICK, [this](wxTaskBarIconEvent&) { Click(WM_RBUTTONUP); });
        Bind(wxEVT_MENU, &LayerTrayIcon::OnMenu, this);
    }

    // The choice of a menu shown from the icon: returned when the menu ran to its end here,
    // posted to the owner when it arrives later.
    UINT Track(LayerMenu menu) {
        m_menu = std::move(menu);
        m_tracking = true;
        m_chosen = 0;
        PopupMenu(m_menu.menu.get());
        m_tracking = false;
        return m_chosen;
    }

private:
    void Click(UINT mouse) { UserTrayClick(m_owner, m_id, mouse); }

    void OnMenu(wxCommandEvent& event) {
        const UINT id = m_menu.IdOf(event.GetId());
        if (id == 0) return;
        if (m_tracking) {
            m_chosen = id;
            return;
        }
        const HWND owner = m_owner;
        Post([owner, id] {
            Window* w = FindDialogWindow(owner);
            if (w && w->object) w->object->WindowProc(WM_COMMAND, MAKELONG(id, 0), 0);
        });
    }

    HWND m_owner;
    UINT m_id;
    LayerMenu m_menu;
    bool m_tracking = false;
    UINT m_chosen = 0;
};

// ---- the back end ----

class WxBackend : public Backend {
public:
    bool CreateDialogWindow(Window& d) override {
        // Owned by the window that opened it, so the desktop keeps it above that window.
        auto* dlg = new LayerDialog(VisibleWidget(Find(d.owner)), d.hwnd, d);
        d.backendData = dlg;
        for (HWND h : d.children) {
            Window* c = Find(h);
            if (!c) continue;
            wxWindow* widget = MakeControl(dlg, *c);
            c->backendData = widget;
            if (!widget) continue;
            widget->Enable(c->enabled);
            widget->Show(c->visible);
            PushText(*c);
        }
        dlg->SetClientSize(dlg->DluSize(d.dialogTemplate.width, d.dialogTemplate.height));
        if (d.dialogTemplate.style & DS_CENTER) dlg->Centre(wxBOTH);
        return true;
    }

    void DestroyDialogWindow(Window& d) override {
        auto* dlg = static_cast<LayerDialog*>(d.backendData);
        for (HWND h : d.children) {
            if (Window* c = Find(h)) c->backendData = nullptr;
        }
        d.backendData = nullptr;
        if (!dlg) return;
        dlg->Hide();
        // Deleted once the toolkit has delivered what it still holds for it.
        wxTheApp->ScheduleForDestruction(dlg);
        // The desktop would hand the front to whichever window it likes, often one the closed
        // dialog's owner blocks: the window below it takes it.
        if (Window* below = WindowBelow(d)) SetForeground(*below);
    }

    void RunModalLoop(Window& d) override {
        const HWND self = d.hwnd;
        auto* dlg = static_cast<LayerDialog*>(d.backendData);
        // A modal box disables the other windows until it ends, as on the original system.
        wxWindowDisabler others(dlg);
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        for (;;) {
            Window* w = Find(self);
            if (!w || w->ended) return;
            if (RunPending() > 0) continue;
            // Sleeps until the toolkit has an event: workers wake it through the queue's wake
            // handler and EndModalLoop wakes it too, so an idle program makes no wake-up of its own.
            WaitForToolkit(loop, INFINITE);
        }
    }

    void EndModalLoop(Window&) override { g_main_context_wakeup(nullptr); }

    void Changed(Window& w, Change what) override {
        RequireMainThread("a window change");
        if (!w.isDialog) {
            PushControl(w, what);
            return;
        }
        auto* dlg = static_cast<LayerDialog*>(w.backendData);
        if (!dlg) return;
        switch (what) {
        case Change::Text:
            dlg->SetTitle(W(w.text));
            break;
        case Change::Visible:
            if (!w.visible) {
                dlg->Hide();
                break;
            }
            dlg->Show(true);
            dlg->Iconize(w.minimized);
            if (!w.minimized) {
                dlg->Raise();
                // A box whose controls all refuse the focus (the progress box while its OK is
                // greyed) takes it itself, or Escape and Enter would reach nobody.
                bool focusable = false;
                for (wxWindow* child : dlg->GetChildren()) focusable = focusable || child->CanAcceptFocus();
                if (!focusable) {
                    dlg->SetCanFocus(true);
                    dlg->wxWindow::SetFocus();
                }
            }
            break;
        case Change::Enabled:
            dlg->Enable(w.enabled);
            break;
        case Change::Icon: {
            wxIcon icon = IconOf(w.bigIcon ? w.bigIcon : w.smallIcon);
            if (icon.IsOk()) dlg->SetIcon(icon);
            break;
        }
        case Change::Style: {
            const long style = dlg->GetWindowStyleFlag();
            const long topmost = (w.exStyle & WS_EX_TOPMOST) ? wxSTAY_ON_TOP : 0;
            if ((style & wxSTAY_ON_TOP) != topmost) dlg->SetWindowStyleFlag((style & ~wxSTAY_ON_TOP) | topmost);
            break;
        }
        default:
            break;
        }
    }

    void SetForeground(Window& d) override {
        auto* dlg = static_cast<LayerDialog*>(d.backendData);
        if (dlg && dlg->IsShown()) dlg->Raise();
    }

    RECT GetWindowRect(const Window& w) override {
        wxWindow* widget = Widget(w);
        if (!widget) return RECT{};
        const wxRect r = widget->GetScreenRect();
        return {r.GetLeft(), r.GetTop(), r.GetLeft() + r.GetWidth(), r.GetTop() + r.GetHeight()};
    }

    POINT GetClientOrigin(const Window& w) override {
        wxWindow* widget = Widget(w);
        if (!widget) return POINT{};
        const wxPoint p = widget->ClientToScreen(wxPoint(0, 0));
        return {p.x, p.y};
    }

    void MoveWindow(Window& w, const RECT& r) override {
        if (wxWindow* widget = Widget(w)) widget->SetSize(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

    int MessageBox(Window* owner, const std::string& text, const std::string& caption, UINT type) override {
        long style = 0;
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            style = wxOK | wxCANCEL;
            break;
        case MB_YESNO:
            style = wxYES_NO;
            break;
        case MB_YESNOCANCEL:
            style = wxYES_NO | wxCANCEL;
            break;
        default:
            style = wxOK;
            break;
        }
        switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            style |= wxICON_ERROR;
            break;
        case MB_ICONQUESTION:
            style |= wxICON_QUESTION;
            break;
        case MB_ICONWARNING:
            style |= wxICON_WARNING;
            break;
        case MB_ICONINFORMATION:
            style |= wxICON_INFORMATION;
            break;
        default:
            break;
        }
        wxWindow* parent = VisibleWidget(owner);
        // Above its owner as the owner is; a box of no window must not open behind others.
        if (!parent || (parent->GetWindowStyleFlag() & wxSTAY_ON_TOP) || (type & MB_TOPMOST)) style |= wxSTAY_ON_TOP;
        const int escapeAnswer = MessageBoxEscapeAnswer(type);
        LayerMessageBox box(parent, W(BoxText(text)), W(caption), style | wxCENTRE, escapeAnswer);
        const int answer = LayerAnswer(box.ShowModal());
        if (owner) SetForeground(*owner);
        // A box ended some other way (its window closed under it) did not get a button pressed.
        return MessageBoxHasButton(type, answer) ? answer : escapeAnswer;
    }

    bool PickFolder(Window* owner, const std::string& initial, std::string& chosen) override {
        wxDirDialog picker(VisibleWidget(owner), wxDirSelectorPromptStr, W(initial),
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        const bool ok = picker.ShowModal() == wxID_OK;
        if (owner) SetForeground(*owner);
        if (!ok) return false;
        chosen = U(picker.GetPath());
        return true;
    }

    UINT TrackPopupMenu(const std::vector<MenuItem>& items, Window* owner, POINT at) override {
        LayerMenu menu = BuildMenu(items);
        // A hidden window cannot show a menu: the tray icon that asked for it does.
        if (wxWindow* parent = VisibleWidget(owner)) {
            const int chosen =
                parent->GetPopupMenuSelectionFromUser(*menu.menu, parent->ScreenToClient(wxPoint(at.x, at.y)));
            return chosen == wxID_NONE ? 0 : menu.IdOf(chosen);
        }
        for (TrayIcon& t : TrayIcons()) {
            if (owner && t.owner == owner->hwnd && t.backendData) {
                return static_cast<LayerTrayIcon*>(t.backendData)->Track(std::move(menu));
            }
        }
        return 0;
    }

    bool GetCursorPos(POINT& at) override {
        const wxPoint p = wxGetMousePosition();
        at = {p.x, p.y};
        return true;
    }

    bool TrayAvailable() override { return wxTaskBarIcon::IsAvailable(); }

    bool TrayShow(TrayIcon& icon) override {
        if (!wxTaskBarIcon::IsAvailable()) return false;
        auto* tray = new LayerTrayIcon(icon.owner, icon.id);
        icon.backendData = tray;
        TrayUpdate(icon);
        return true;
    }

    void TrayUpdate(TrayIcon& icon) override {
        auto* tray = static_cast<LayerTrayIcon*>(icon.backendData);
        if (!tray) return;
        wxIcon image = IconOf(icon.icon);
        if (!image.IsOk()) image = wxIcon();
        tray->SetIcon(image, W(icon.tip));
    }

    void TrayRemove(TrayIcon& icon) override {
        auto* tray = static_cast<LayerTrayIcon*>(icon.backendData);
        icon.backendData = nullptr;
        if (!tray) return;
        tray->RemoveIcon();
        tray->Destroy();
    }

    void OpenTarget(const std::string& target) override { SpawnOpener(target); }

    void PumpOnce(DWORD waitMs) override {
        if (RunPending() > 0) return;
        if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
            WaitForToolkit(*active, waitMs);
        } else {
            wxGUIEventLoop loop;
            wxEventLoopActivator activate(&loop);
            WaitForToolkit(loop, waitMs);
        }
        RunPending();
    }

    void Shutdown() override {
        RemoveWxClipboard();
        g_wxActive = false;
        SetWakeHandler(nullptr);
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->OnExit();
        }
        wxEntryCleanup();
        RemoveToolkitConfiguration();
    }

private:
    // Handles one toolkit event, waiting for it at most `waitMs` (INFINITE: until one comes).
    static void WaitForToolkit(wxEventLoopBase& loop, DWORD waitMs) {
        if (waitMs == INFINITE) {
            loop.Dispatch();
        } else {
            loop.DispatchTimeout(static_cast<unsigned long>(waitMs));
        }
        wxTheApp->ProcessPendingEvents();
    }

    static wxWindow* VisibleWidget(Window* w) {
        wxWindow* widget = w ? Widget(*w) : nullptr;
        return widget && widget->IsShown() ? widget : nullptr;
    }
};

// GTK's default theme pads push buttons, drop-down lists and edits for a larger font than the
// templates': at the template's own size their text is pushed out of the control ("..." buttons
// showed nothing, lists cut their text). Narrower padding keeps each control within the rectangle
// its template gives it. GTK is loaded with the toolkit; its style calls are looked up there, so
// building needs no GTK headers.
const char kCompactStyle[] =
    "button { min-height: 0; min-width: 0; padding: 0 4px; }\n"
    "combobox button { min-height: 0; padding: 0 4px 0 6px; }\n"
    "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
    "checkbutton, radiobutton { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
    "check, radio { min-width: 12px; min-height: 12px; }\n";

void UseCompactStyle() {
    using NewProvider = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using DefaultScreen = void* (*)();
    using AddProvider = void (*)(void*, void*, unsigned);
    constexpr unsigned kApplicationPriority = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
    auto newProvider = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    auto loadData = reinterpret_cast<LoadData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    auto defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    auto addProvider = reinterpret_cast<AddProvider>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    void* screen = defaultScreen ? defaultScreen() : nullptr;
    if (!newProvider || !loadData || !addProvider || !screen) {
        Log()->Warn("The toolkit's style cannot be narrowed: controls may cut their texts");
        return;
    }
    void* provider = newProvider();
    if (!provider || !loadData(provider, kCompactStyle, -1, nullptr)) {
        Log()->Warn("The toolkit refused the narrower control style");
        return;
    }
    addProvider(screen, provider, kApplicationPriority);
}

class LayerApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    Log()->ErrorF("Toolkit assertion %s in %s (%s:%d): %s", U(cond).c_str(), U(func).c_str(), U(file).c_str(), line,
                  U(msg).c_str());
}

}  // namespace
}  // namespace ui::detail

namespace ui {

bool UseWxBackend(int& argc, char** argv) {
    using namespace detail;
    wxApp::SetInstance(new LayerApp);
    if (!StartToolkitWithItsConfiguration([&] { return wxEntryStart(argc, argv); })) {
        Log()->Error("The windowing toolkit cannot start (no display?)");
        RemoveToolkitConfiguration();
        return false;
    }
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        RemoveToolkitConfiguration();
        return false;
    }
    wxSetAssertHandler(ReportAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxTheApp->SetExitOnFrameDelete(false);
    wxInitAllImageHandlers();
    UseCompactStyle();
    InstallBackend(std::make_unique<WxBackend>());
    g_wxActive = true;
    InstallWxClipboard();
    // Workers wake the main loop through GLib, which is safe from any thread.
    SetWakeHandler([] { g_idle_add(DrainQueue, nullptr); });
    return true;
}

void* NativeControlWidget(HWND dialog, int id) {
    using namespace detail;
    RequireMainThread("NativeControlWidget");
    Window* control = FindControl(dialog, id);
    wxWindow* widget = control ? Widget(*control) : nullptr;
    return widget ? static_cast<void*>(widget->GetHandle()) : nullptr;
}

}  // namespace ui
