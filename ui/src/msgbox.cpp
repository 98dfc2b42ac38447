/*
 * Sends message boxes and the folder picker to the current back end on the main thread. It also
 * says which answers a message box's button set allows and which answer Escape gives.
 */
#include "core.h"
#include "platform/commdlg.h"
#include "ui/folder_picker.h"
#include "ui/msgbox.h"
#include "ui/wnd.h"

using namespace ui::detail;

namespace ui::detail {

bool MessageBoxHasButton(UINT type, int answer) {
    // Any type outside OK/Cancel, Yes/No and Yes/No/Cancel counts as a lone OK button, so MB_OK
    // accepts only IDOK.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return answer == IDOK || answer == IDCANCEL;
    case MB_YESNO:
        return answer == IDYES || answer == IDNO;
    case MB_YESNOCANCEL:
        return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    default:
        return answer == IDOK;
    }
}

int MessageBoxEscapeAnswer(UINT type) {
    // Escape gives Cancel where the box has one, No on a Yes/No box, and OK otherwise.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    default:
        return IDOK;
    }
}

}  // namespace ui::detail

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    RequireMainThread("MessageBox");
    // A null text shows as empty and a null caption as "Error".
    return CurrentBackend()->MessageBox(BoxOwner(owner), text ? text : "", caption ? caption : "Error", type);
}

CFolderPickerDialog::CFolderPickerDialog(LPCSTR folder, DWORD, CWnd* parent, DWORD)
    : m_initial(folder ? folder : ""), m_pParent(parent) {}

INT_PTR CFolderPickerDialog::DoModal() {
    RequireMainThread("CFolderPickerDialog::DoModal");
    SetCommDlgExtendedError(0);
    Window* owner = BoxOwner(m_pParent ? m_pParent->m_hWnd : nullptr);
    std::string chosen;
    // An empty path counts as a cancel, and m_folder changes only when the result is IDOK.
    if (!CurrentBackend()->PickFolder(owner, m_initial.str(), chosen) || chosen.empty()) return IDCANCEL;
    m_folder = chosen;
    return IDOK;
}
