// The dialog as the host of the TWAIN request pipe: its choices, its scan routine and its scanner
// client, as the pipe server's requests use them.
#include "app/main_dialog.h"
#include "scanner/virtualchannel.h"

using scanner::ScannerModel;
using scanner::ScanParameters;
using scanner::ScanState;
using scanner::ScanStatus;

void CLumidexUSRDlg::StartPipeServer() { m_pipeServer.Start(); }

void CLumidexUSRDlg::StopPipeServer() { m_pipeServer.Stop(); }

// The program quitting ends what the pipe's client waits for, as the server's own stop does.
bool CLumidexUSRDlg::Stopping() { return m_pipeServer.Stopping() || m_bQuitting.load(); }

bool CLumidexUSRDlg::ScannerSelected() { return m_nSelectedScanner.load() >= 0; }

BOOL CLumidexUSRDlg::AskScan(const ScanParameters& record, ScanStatus& last, const PipeScanEnd& whileHeld) {
    return AskScanWithStatus(record, FALSE, &last, nullptr, &whileHeld);
}

CClientLock& CLumidexUSRDlg::ClientLock() { return m_clientLock; }

ScanState CLumidexUSRDlg::GetScanState() { return m_pChannel->GetScanState(); }

BOOL CLumidexUSRDlg::GetStatus(ScanStatus& status) { return m_pChannel->GetStatus(status); }

ScannerModel CLumidexUSRDlg::GetScannerModel() { return m_pChannel->GetScannerModel(); }

void CLumidexUSRDlg::SetDPI(WORD dpi) { m_pChannel->SetDPI(dpi); }
