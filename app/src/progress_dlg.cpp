/*
 * Shows a scan's progress bar and text, with OK disabled until the scan finishes. Other threads
 * call Step and Finish, which hand StepNow and FinishNow to the main thread; both do nothing once
 * the window is gone. Steps cycle the bar; Finish fills it, may replace the text, and enables OK.
 * A command posted from initialisation centres the box on its parent.
 */
#include "app/progress_dlg.h"

#include "ui/thread.h"

BEGIN_MESSAGE_MAP(CProgressScanDlg, CDialogEx)
    ON_COMMAND(ID_CENTER_ON_PARENT, &CProgressScanDlg::OnCenterOnParent)
END_MESSAGE_MAP()

CProgressScanDlg::CProgressScanDlg(CWnd* pParent) : CDialogEx(IDD_PROGRESS_SCAN, pParent) {}

CProgressScanDlg::~CProgressScanDlg() = default;

void CProgressScanDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS_BAR, m_progress);
    DDX_Text(pDX, IDC_PROGRESS_TEXT, m_strText);
}

BOOL CProgressScanDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_nPos = 0;
    m_progress.SetRange(0, 100);
    m_progress.SetPos(m_nPos);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
    SetWindowText(m_strTitle);
    // Centred once the box is on screen, so it first shows where its template puts it.
    PostCommand(ID_CENTER_ON_PARENT);
    return TRUE;
}

void CProgressScanDlg::OnClose() {}

void CProgressScanDlg::OnCenterOnParent() {
    // A box without a parent window to centre on stays where it is.
    if (!m_pParent || !IsWindow(m_pParent->GetSafeHwnd())) return;
    RECT parent;
    RECT box;
    m_pParent->GetWindowRect(&parent);
    GetWindowRect(&box);
    const LONG pw = parent.right - parent.left;
    const LONG ph = parent.bottom - parent.top;
    const LONG mw = box.right - box.left;
    const LONG mh = box.bottom - box.top;
    // Parent-relative offsets, e.g. parent 800x600 and box 200x100 give 300,250 to 500,350, then
    // moved to screen coordinates by the parent's client origin.
    RECT r{(pw - mw) / 2, (ph - mh) / 2, (pw + mw) / 2, (ph + mh) / 2};
    m_pParent->ClientToScreen(&r);
    MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void CProgressScanDlg::Step() {
    ui::SendToMainThread([this] { StepNow(); });
}

void CProgressScanDlg::Finish(CString text) {
    ui::SendToMainThread([this, &text] { FinishNow(text); });
}

void CProgressScanDlg::StepNow() {
    if (!IsWindow(m_hWnd)) return;
    m_nPos += 10;
    // 100 is still shown; the next step, 110, wraps to 0, so the bar cycles 0, 10, …, 100, 0.
    if (m_nPos > 100) m_nPos = 0;
    m_progress.SetPos(m_nPos);
}

void CProgressScanDlg::FinishNow(const CString& text) {
    if (!IsWindow(m_hWnd)) return;
    m_progress.SetPos(100);
    if (text != "") SetDlgItemText(IDC_PROGRESS_TEXT, text);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(TRUE);
}
