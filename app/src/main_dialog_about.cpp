/*
 * Shows the about box modally over a parent window, filled with the product name and version text.
 */
#include "main_dialog_about.h"

#include "app/about_dlg.h"

namespace {

constexpr const char* kProductName = "Lumidex";
constexpr const char* kVersionText = "2.5.0017";

}  // namespace

void ShowProgramAboutBox(CWnd* parent) {
    CAboutDlg about(parent);
    FillAboutTexts(about, kProductName, kVersionText);
    // Blocks until the user closes the box.
    about.DoModal();
}
