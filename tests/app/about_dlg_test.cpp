// The about box under the headless dialog layer.
#include <gtest/gtest.h>

#include "app/about_dlg.h"
#include "foundation/fileutil.h"
#include "foundation/i18nlabels.h"
#include "scanner/settings.h"
#include "ui/headless.h"
#include "ui/ui.h"

namespace {

using namespace ui::headless;

// Runs the about box modally under the headless backend with label language 1033. Inside the modal
// hook it checks the title, the texts of controls 1058 to 1061, that both link controls can be
// clicked, and that clicking IDOK ends the dialog with IDOK.
TEST(AboutBox, ShowsTheProgramTextsAndItsLinksOpenTheProductAddresses) {
    ui::UseHeadlessBackend();
    ASSERT_GT(g_Labels.SelectLanguage(1033, 0, FALSE), 0);
    CAboutDlg dlg;
    FillAboutTexts(dlg, "Lumidex", "2.5.0017");
    SetModalHook([&](HWND h, UINT) {
        EXPECT_EQ(Window(h).title, "About Lumidex");
        EXPECT_EQ(Control(h, 1058).text, std::string(GetModuleBaseName()) + " Version 2.5.0017");
        EXPECT_EQ(Control(h, 1059).text, std::string(BuildCopyright(2022, TRUE)));
        EXPECT_EQ(Control(h, 1060).text, "WebSite: www.example.org/lumidex");
        EXPECT_EQ(Control(h, 1061).text, "Contact: support@example.org");
        EXPECT_TRUE(Click(h, 1060));
        EXPECT_TRUE(Click(h, 1061));
        // Centred on the screen by its template.
        const RECT r = Window(h).rect;
        EXPECT_NEAR((r.left + r.right) / 2, kScreenWidth / 2, 1);
        EXPECT_TRUE(Click(h, IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The two link clicks must open the product web address over https and the support address as
    // a mailto target, in that order.
    EXPECT_EQ(OpenedTargets(), (std::vector<std::string>{std::string("https://") + kProductWebAddress,
                                                         std::string("mailto:") + kProductSupportAddress}));
    ui::UseHeadlessBackend();
}

}  // namespace
