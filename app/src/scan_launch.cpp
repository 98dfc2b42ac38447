// Placeholder definitions until the scan launcher's sources arrive.
#include "app/main_dialog.h"

void CLumidexUSRDlg::OnBnClickedScan() {}
void CLumidexUSRDlg::LaunchScan() {}
void CLumidexUSRDlg::SendMail(const scanner::ScanParameters&) {}
