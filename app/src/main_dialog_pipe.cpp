// The dialog as the host of the TWAIN request pipe: its choices, its scan routine and its scanner
// client, as the pipe server's requests use them.
#include "app/main_dialog.h"
#include "scanner/virtualchannel.h"
#include "ui/thread.h"

using scanner::ScannerModel;
using scanner::ScanParameters;
using scanner::ScanState;
using scanner::ScanStatus;

void CLumidexUSRDlg::StartPipeServer() { m_pipeServer.Start(); }

void CLumidexUSRDlg::StopPipeServer() { m_pipeServer.Stop(); }

// The program quitting ends what the pipe's client waits for, as the server's own stop does.
bool CLumidexUSRDlg::Stopping() { return m_pipeServer.Stopping() || m_bQuitting.load(); }

ScannerChoice CLumidexUSRDlg::ReadScannerChoice() {
    ScannerChoice choice;
    ui::SendToMainThread([this, &choice] {
        choice.listBusy = ScannerListBusy();
        choice.scannerIndex = m_nSelectedScanner.load();
        if (!ListEntry(choice.scannerIndex, choice.scannerEntry)) choice.scannerIndex = -1;
        // On the main thread this reads at once: the whole choice is of one moment.
        choice.resolution = ReadResolutionChoice();
    });
    return choice;
}

// The channel's pause, which the end of the program cuts short.
bool CLumidexUSRDlg::PauseForList(DWORD milliseconds) {
    return !Stopping() && m_pChannel->PauseUnlessCancelled(milliseconds) && !Stopping();
}

BOOL CLumidexUSRDlg::AskScan(const ScanParameters& record, ScanStatus& last, const PipeScanEnd& whileHeld) {
    return AskScanWithStatus(record, FALSE, &last, nullptr, &whileHeld);
}

CClientLock& CLumidexUSRDlg::ClientLock() { return m_clientLock; }

ScanState CLumidexUSRDlg::GetScanState() {
    RecordRefusedScan();
    return m_pChannel->GetScanState();
}

BOOL CLumidexUSRDlg::GetStatus(ScanStatus& status) { return m_pChannel->GetStatus(status); }

ScannerModel CLumidexUSRDlg::GetScannerModel() { return m_pChannel->GetScannerModel(); }

BOOL CLumidexUSRDlg::GetScannerEntry(int index, scanner::ScannerEntry& entry) {
    return index >= 0 && index < m_pChannel->GetScannerCount() && m_pChannel->GetScannerEntry(index, entry);
}

void CLumidexUSRDlg::SetDPI(WORD dpi) { m_pChannel->SetDPI(dpi); }
