// The folder picker, run modally on the main thread.
#pragma once

#include "platform/cstring.h"
#include "ui/winuser.h"

class CWnd;

class CFolderPickerDialog {
public:
    explicit CFolderPickerDialog(LPCSTR folder = nullptr, DWORD flags = 0, CWnd* parent = nullptr,
                                 DWORD size = 0);

    // IDOK with a folder chosen, IDCANCEL otherwise. A failure to show the picker sets the
    // common-dialog extended error (platform/commdlg.h) and gives IDCANCEL.
    INT_PTR DoModal();
    CString GetFolderPath() const { return m_folder; }

private:
    CString m_initial;
    CWnd* m_pParent;
    CString m_folder;
};
