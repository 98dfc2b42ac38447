// The about box: program name and version, copyright, and links to the product's web site and
// support address.
#pragma once

#include "app/resource_ids.h"
#include "platform/cstring.h"
#include "ui/dialog.h"

// The product's addresses, as the about box shows them and its links open them (with the
// "https://" and "mailto:" prefixes of the links).
constexpr const char* kProductWebAddress = "www.example.org/lumidex";
constexpr const char* kProductSupportAddress = "support@example.org";

class CAboutDlg : public CDialogEx {
public:
    explicit CAboutDlg(CWnd* pParent = nullptr);
    ~CAboutDlg() override;

    CString m_strVersion;
    CString m_strCopyright;
    CString m_strWebSite;
    CString m_strContact;
    CString m_strTitle;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()
};

// Fills the five texts as the program shows them: "<module> Version <version>", the copyright
// line from 2022 (64-bit edition), and labels 1201-1203 of the global label set filled with the
// web address, the support address and the product name.
void FillAboutTexts(CAboutDlg& dlg, const char* productName, const char* versionText);
