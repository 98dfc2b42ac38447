// Placeholder definitions until the scan routine's sources arrive.
#include "app/main_dialog.h"

BOOL CLumidexUSRDlg::AskScan(const scanner::ScanParameters&, BOOL) { return FALSE; }
