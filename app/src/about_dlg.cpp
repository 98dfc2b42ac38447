#include "app/about_dlg.h"

#include "app/label_ids.h"
#include "foundation/fileutil.h"
#include "foundation/i18nlabels.h"
#include "scanner/settings.h"

BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialogEx(IDD_ABOUTBOX, pParent) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_ABOUT_VERSION, m_strVersion);
    DDX_Text(pDX, IDC_ABOUT_COPYRIGHT, m_strCopyright);
    DDX_Text(pDX, IDC_ABOUT_WEBSITE, m_strWebSite);
    DDX_Text(pDX, IDC_ABOUT_CONTACT, m_strContact);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetWindowText(m_strTitle);
    return TRUE;
}

void FillAboutTexts(CAboutDlg& dlg, const char* productName, const char* versionText) {
    // The module's base name comes first, so a module "lumidex" with versionText "1.2" gives
    // "lumidex Version 1.2".
    dlg.m_strVersion.Format("%s Version %s", GetModuleBaseName(), versionText);
    dlg.m_strCopyright.Format("%s", BuildCopyright(2022, TRUE));
    // The label set keeps format labels to the arguments of their built-in texts.
    dlg.m_strWebSite.Format(g_Labels.GetLabel(kLabelAboutWebSite), kProductWebAddress);
    dlg.m_strContact.Format(g_Labels.GetLabel(kLabelAboutContact), kProductSupportAddress);
    // The title label receives productName as its argument, in the same way that the contact label
    // receives the support address.
    dlg.m_strTitle.Format(g_Labels.GetLabel(kLabelAboutTitle), productName);
}
