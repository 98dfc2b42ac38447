// Placeholder definitions until the main dialog's sources arrive.
#include "app/main_dialog.h"

#include "logging/log_factory.h"
#include "scanner/virtualchannel.h"

BEGIN_MESSAGE_MAP(CLumidexUSRDlg, CDialogEx)
END_MESSAGE_MAP()

CLumidexUSRDlg::CLumidexUSRDlg(CWnd* parent) : CDialogEx(IDD_MAIN_DIALOG, parent) {
    m_pChannel = new CVirtualChannel("net.havrel.Lumidex", 50);
}

CLumidexUSRDlg::~CLumidexUSRDlg() { delete m_pChannel; }

BOOL CLumidexUSRDlg::OnInitDialog() { return CDialogEx::OnInitDialog(); }
void CLumidexUSRDlg::DoDataExchange(CDataExchange* pDX) { CDialogEx::DoDataExchange(pDX); }
BOOL CLumidexUSRDlg::PreTranslateMessage(MSG* msg) { return CDialogEx::PreTranslateMessage(msg); }
void CLumidexUSRDlg::OnClose() {}
void CLumidexUSRDlg::ReadRegisterKey() {}
void CLumidexUSRDlg::WriteRegisterKey() {}
void CLumidexUSRDlg::FillDpiList() {}
void CLumidexUSRDlg::FillSourceList() {}
void CLumidexUSRDlg::EnableDriverChecks() {}
BYTE CLumidexUSRDlg::DriverMask() const { return 0; }
LRESULT CLumidexUSRDlg::OnQueryDragIcon(WPARAM, LPARAM) { return 0; }
void CLumidexUSRDlg::OnBnClickedClose() {}
void CLumidexUSRDlg::OnBnClickedSave() {}
void CLumidexUSRDlg::OnBnClickedJpeg() {}
void CLumidexUSRDlg::OnBnClickedPng() {}
void CLumidexUSRDlg::OnBnClickedRaw() {}
void CLumidexUSRDlg::OnBnClickedBrowseScanDir() {}
void CLumidexUSRDlg::OnBnClickedRefreshList() {}
void CLumidexUSRDlg::OnBnClickedBrowseLogDir() {}
void CLumidexUSRDlg::OnBnClickedOpenLogDir() {}
void CLumidexUSRDlg::OnBnClickedSaveIn() {}
void CLumidexUSRDlg::OnBnClickedMailTo() {}
void CLumidexUSRDlg::OnNMReleasedcaptureQuality(NMHDR*, LRESULT* result) { *result = 0; }
void CLumidexUSRDlg::OnEnChangeQuality() {}
void CLumidexUSRDlg::OnCbnSelchangeScanner() {}
void CLumidexUSRDlg::OnSettingsChanged() {}
