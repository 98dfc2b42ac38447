// The dialog's choices as a scan or the pipe server reads them: on the main thread straight from
// the controls, from other threads through the main thread.
#include "app/main_dialog.h"

namespace {

DWORD_PTR SelectedData(CComboBox& list) {
    if (!list.GetSafeHwnd() || list.GetCount() <= 0) return 0;
    int selection = list.GetCurSel();
    DWORD_PTR data = list.GetItemData(selection >= 0 ? selection : 0);
    return data == static_cast<DWORD_PTR>(CB_ERR) ? 0 : data;
}

}  // namespace

DialogChoices CLumidexUSRDlg::ReadChoices() {
    DialogChoices choices;
    auto read = [this, &choices] {
        // The radio group as the user left it, without a data exchange that would overwrite
        // the dialog's other members.
        choices.compression = m_nCompression;
        if (IsDlgButtonChecked(IDC_RADIO_JPEG)) choices.compression = 0;
        if (IsDlgButtonChecked(IDC_RADIO_PNG)) choices.compression = 1;
        if (IsDlgButtonChecked(IDC_RADIO_RAW)) choices.compression = 2;
        if (m_sliderQuality.GetSafeHwnd()) choices.quality = m_sliderQuality.GetPos();
        choices.scannerIndex = m_comboScanner.GetSafeHwnd() ? m_comboScanner.GetCurSel() : -1;
        if (!ListEntry(choices.scannerIndex, choices.scannerEntry)) choices.scannerIndex = -1;
        choices.listBusy = ScannerListBusy();
        choices.modeData = SelectedData(m_comboMode);
        choices.sourceData = SelectedData(m_comboSource);
        choices.scanDir = m_strScanDir;
    };
    if (!ui::SendToMainThread(read)) {
        choices.scanDir = m_strScanDir;
    }
    return choices;
}

ResolutionChoice CLumidexUSRDlg::ReadResolutionChoice() {
    ResolutionChoice choice;
    ui::SendToMainThread([this, &choice] {
        if (!m_comboDpi.GetSafeHwnd()) return;
        choice.selection = m_comboDpi.GetCurSel();
        if (choice.selection >= 0) choice.data = m_comboDpi.GetItemData(choice.selection);
    });
    return choice;
}
