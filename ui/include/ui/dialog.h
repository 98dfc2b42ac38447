// CDialogEx: a dialog built from a template of the program's resources, its controls addressed by
// id, with data exchange and a message map in the shape of the original dialog classes.
//
//   class CMyDlg : public CDialogEx {
//   public:
//       CMyDlg() : CDialogEx(143) {}
//   protected:
//       void DoDataExchange(CDataExchange* pDX) override;
//       void OnBnClickedGo();
//       DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialogEx)
//       ON_BN_CLICKED(1007, &CMyDlg::OnBnClickedGo)
//   END_MESSAGE_MAP()
//
// Every call runs on the main thread; other threads reach a dialog through PostMessage,
// PostCommand or the main-thread calls of ui/thread.h.
#pragma once

#include <map>
#include <memory>

#include "platform/cstring.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/wnd.h"

class CDialogEx;

// The direction and target of one data exchange.
class CDataExchange {
public:
    CDataExchange(CDialogEx* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    // Marks the exchange failed: UpdateData returns FALSE.
    void Fail() { m_bFailed = TRUE; }

    BOOL m_bSaveAndValidate;
    CDialogEx* m_pDlgWnd;
    BOOL m_bFailed = FALSE;
};

// Loading writes a control only when its value differs, so an unchanged edit raises no EN_CHANGE.
void DDX_Text(CDataExchange* pDX, int id, CString& value);
// Saving a text that is not a whole decimal number fails the exchange and keeps `value`.
void DDX_Text(CDataExchange* pDX, int id, int& value);
// The radio group that starts at `id` (up to the next control with the group style): the index
// of the checked button, -1 for none.
void DDX_Radio(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, BOOL& value);
// Binds the control object to the control `id` the first time.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

// Message map machinery: entries hold plain functions that call the member handler.
struct AFX_MSGMAP_ENTRY {
    UINT message;  // WM_COMMAND, WM_NOTIFY or any other message
    UINT code;     // notification code for WM_COMMAND and WM_NOTIFY
    UINT firstId;
    UINT lastId;
    // One of these, by the message.
    void (*command)(CDialogEx* target);
    void (*notify)(CDialogEx* target, NMHDR* header, LRESULT* result);
    LRESULT (*message_handler)(CDialogEx* target, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*base)();
    const AFX_MSGMAP_ENTRY* entries;  // ends with an entry of message 0
};

namespace ui_detail {
template <class T, auto F>
void CallCommand(CDialogEx* target) {
    (static_cast<T*>(target)->*F)();
}
template <class T, auto F>
void CallNotify(CDialogEx* target, NMHDR* header, LRESULT* result) {
    (static_cast<T*>(target)->*F)(header, result);
}
template <class T, auto F>
LRESULT CallMessage(CDialogEx* target, WPARAM wParam, LPARAM lParam) {
    return (static_cast<T*>(target)->*F)(wParam, lParam);
}
}  // namespace ui_detail

#define DECLARE_MESSAGE_MAP()                    \
protected:                                       \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                              \
        using ThisClass [[maybe_unused]] = theClass;                               \
        using TheBaseClass = baseClass;                                            \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                              \
    { 0, 0, 0, 0, nullptr, nullptr, nullptr }                          \
    }                                                                  \
    ;                                                                  \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                       \
    }

// void handler()
#define ON_COMMAND(id, fn) {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), &ui_detail::CallCommand<ThisClass, fn>, nullptr, nullptr},
#define ON_CONTROL(code, id, fn) {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), &ui_detail::CallCommand<ThisClass, fn>, nullptr, nullptr},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
// void handler(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, fn) {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr, &ui_detail::CallNotify<ThisClass, fn>, nullptr},
// LRESULT handler(WPARAM, LPARAM): any other message, such as a tray icon's callback message.
#define ON_MESSAGE(message, fn) {static_cast<UINT>(message), 0, 0, 0, nullptr, nullptr, &ui_detail::CallMessage<ThisClass, fn>},

class CDialogEx : public CWnd {
public:
    explicit CDialogEx(UINT templateId, CWnd* parent = nullptr);
    ~CDialogEx() override;

    // Creates the window, runs OnInitDialog and the modal loop; returns the EndDialog result,
    // or -1 when the window could not be made (a missing or broken template, no user interface).
    // The loop keeps running while the dialog is hidden.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Posts WM_COMMAND with `id` (notification BN_CLICKED) to this dialog.
    BOOL PostCommand(UINT id);

    UINT GetTemplateId() const { return m_nIDTemplate; }

    // Runs a message through the dialog as the window procedure would.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Message handlers the layer calls; the defaults are those of the original dialog class.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Every WM_COMMAND passes here first; the default looks the command up in the message map
    // (IDOK and IDCANCEL reach OnOK and OnCancel there). TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The caption's close box, Alt+F4 and SC_CLOSE; the default cancels the dialog.
    virtual void OnClose();
    virtual void OnOK();
    virtual void OnCancel();
    // Default: SC_CLOSE closes, SC_MINIMIZE and SC_RESTORE change the window; others do nothing.
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    // Sees Enter and Escape (WM_KEYDOWN, hwnd the dialog or the control with the focus) before
    // the dialog does; TRUE swallows the key. Without it, Enter presses the default button when
    // it is enabled and Escape cancels. Enter on a push button with the focus never comes here:
    // it presses that button, as Space does.
    virtual BOOL PreTranslateMessage(MSG* msg);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

private:
    friend class CWnd;
    friend struct DialogAccess;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    // GetDlgItem's objects, one per control id, alive as long as this object.
    mutable std::map<int, std::unique_ptr<CWnd>> m_items;
    std::unique_ptr<CMenu> m_systemMenu;
};

// The dialog object behind a window handle; NULL when the window is gone or not a dialog.
CDialogEx* DialogFromHandle(HWND window);
