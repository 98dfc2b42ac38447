// Placeholder definitions until the tray and menu sources arrive.
#include "app/main_dialog.h"

BOOL CLumidexUSRDlg::OnCommand(WPARAM wParam, LPARAM lParam) { return CDialogEx::OnCommand(wParam, lParam); }
void CLumidexUSRDlg::OnSysCommand(UINT id, LPARAM lParam) { CDialogEx::OnSysCommand(id, lParam); }
LRESULT CLumidexUSRDlg::OnTrayNotify(WPARAM, LPARAM) { return 0; }
BOOL CLumidexUSRDlg::SetTrayIcon(BOOL) { return FALSE; }
void CLumidexUSRDlg::ShowTrayMenu() {}
void CLumidexUSRDlg::ShowAboutBox() {}
void CLumidexUSRDlg::SetLanguage(UINT) {}
void CLumidexUSRDlg::Quit() { EndDialog(0); }
void CLumidexUSRDlg::OnCbnSelchangeLanguage() {}
