// Placeholder definitions until the pipe server's sources arrive.
#include "app/main_dialog.h"

void CLumidexUSRDlg::StartPipeServer() {}
void CLumidexUSRDlg::StopPipeServer() {}
void CLumidexUSRDlg::PipeServerThread() {}
