// What a window check's deadline closes when the check has hung, on the main thread: the
// toolkit's message box in front, the progress box (its scan given up, so that the scan button's
// wait for it ends), then the main dialog.
#pragma once

#include "app/main_dialog.h"
#include "app/progress_dlg.h"
#include "support/window_click.h"

inline void CloseWhatIsOpen(CLumidexUSRDlg* dlg) {
    static auto closeWindow = wxcheck::Gtk<void (*)(void*)>("gtk_window_close");
    if (void* box = wxcheck::ShownMessageBox(); box && closeWindow) closeWindow(box);
    if (!dlg) return;
    if (CProgressScanDlg* box = dlg->m_pProgressDlg.load()) {
        if (box->m_onAbandon) box->m_onAbandon();
        box->EndDialog(IDCANCEL);
    }
    dlg->EndDialog(-1);
}
