// The scan button against the device simulator: the progress box, the folder opened after a save
// scan, the boxes the user sees, and the mail of the scanned pages.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "app/mail_pages.h"
#include "foundation/errortext.h"
#include "platform/winerror.h"
#include "foundation/tokenizer.h"
#include "platform/dynlib.h"
#include "scan_fixture.h"
#include "support/image_files.h"
#include "support/loopback_control.h"
#include "support/mail_command.h"
#include "support/scoped_env.h"
#include "support/wait_for.h"

using namespace scantest;

namespace {

// A stand-in for the desktop's opener, first on PATH, that writes down its arguments and ends with
// `exitCode`.
class RecordingOpener {
public:
    explicit RecordingOpener(int exitCode = 0) : m_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
        m_dir.Write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                    (m_dir / "args.tmp") + "'\nmv '" + (m_dir / "args.tmp") + "' '" + (m_dir / "args") +
                                    "'\nexit " + std::to_string(exitCode) + "\n");
        ::chmod((m_dir / "xdg-open").c_str(), 0755);
        ::setenv("PATH", (m_dir.path() + ":" + m_path).c_str(), 1);
    }
    ~RecordingOpener() { ::setenv("PATH", m_path.c_str(), 1); }
    bool Ran() const { return fs::exists(m_dir / "args"); }
    std::string Args() const { return m_dir.Read("args"); }

private:
    TempDir m_dir;
    std::string m_path;
};

class ScanLaunch : public ScanDialogTest {
protected:
    void UseMailLibraryFolder(const std::string& folder) { ::setenv("LUMIDEX_LIBRARY_PATH", folder.c_str(), 1); }
    void TearDown() override {
        ::unsetenv("LUMIDEX_LIBRARY_PATH");
        SetProgramLibraryFolder(nullptr);
        ScanDialogTest::TearDown();
    }
    // Picks the mail action with a recipient text, as the user would.
    static void ChooseMail(HWND h, const std::string& recipient) {
        ASSERT_TRUE(Click(h, IDC_RADIO_MAIL));
        ASSERT_TRUE(TypeText(h, IDC_EDIT_EMAIL, recipient));
    }
    std::string Work(const std::string& name) const { return WorkFolder() + "/" + name; }
    // The one folder of a mail's own below the work folder, empty when there is none or several.
    std::string MailFolder() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(WorkFolder(), ec))
            if (entry.is_directory() && IsMailPageFolderName(entry.path().filename().c_str()))
                found.push_back(entry.path().string());
        return found.size() == 1 ? found[0] : std::string();
    }
};

}  // namespace

TEST_F(ScanLaunch, SaveScanShowsTheBoxSteppedAndFinishedThenOpensTheFolder) {
    RecordingOpener opener;
    program->SetBusyPolls(2);
    program->SetPagesProduced(2);
    CProgressScanDlg* boxDuringScan = nullptr;
    RunDialog([&](CLumidexUSRDlg& dlg, HWND h) {
        onBox = [&](HWND box) {
            boxDuringScan = dlg.m_pProgressDlg.load();
            WaitAndClose(box);
        };
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        EXPECT_EQ(dlg.m_pProgressDlg.load(), nullptr);
    });
    EXPECT_EQ(boxes, 1);
    ASSERT_NE(boxDuringScan, nullptr);
    EXPECT_EQ(seen.title, "Scan");
    EXPECT_EQ(seen.startText,
              "Scan in progress.\nDepending on the size of the file this operation may take several minutes.");
    EXPECT_FALSE(seen.okAtStart);
    EXPECT_TRUE(seen.okAtEnd);
    EXPECT_EQ(seen.endText, "Scanning completed");
    EXPECT_EQ(seen.barAtEnd, 100);
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_TRUE(Logged("Scan clicked"));
    EXPECT_TRUE(Logged("Close window"));

    // The record the button built: the scanner's default resolution and the page of the settings.
    auto scan = program->LastScan();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->dpi, 300);
    EXPECT_EQ(scan->xExtent, 2550);
    EXPECT_EQ(scan->yExtent, 3507);
    EXPECT_EQ(scan->pagesRequested, 1);
    EXPECT_EQ(FilesBelow(SaveFolder()), (std::vector<std::string>{"img_0.jpg", "img_1.jpg"}));

    ASSERT_TRUE(WaitFor([&] { return opener.Ran(); }));
    // The folder by the path the system gives it, whatever links lie on the way to the test's own.
    EXPECT_EQ(opener.Args(), fs::canonical(SaveFolder()).string() + "\n");
}

// The folder shown is the one the pages went into, never Save in reached again by its path: here
// the folder is moved aside while the scan runs, as the owner of a shared folder above it may do,
// and a link to another folder takes its name.
TEST_F(ScanLaunch, TheFolderShownIsTheOneThePagesWentInto) {
    RecordingOpener opener;
    const std::string shared = dir / "shared", elsewhere = dir / "elsewhere";
    fs::create_directories(shared + "/scans");
    fs::create_directories(elsewhere);
    ASSERT_TRUE(CUSRSettings::SetCUScanDir(CString((shared + "/scans").c_str())));
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        onBox = [&](HWND box) {
            fs::rename(shared + "/scans", shared + "/moved");
            fs::create_directory_symlink(elsewhere, shared + "/scans");
            WaitAndClose(box);
        };
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_EQ(FilesBelow(shared + "/moved"), std::vector<std::string>{"img_0.jpg"});
    ASSERT_TRUE(WaitFor([&] { return opener.Ran(); }));
    EXPECT_EQ(opener.Args(), fs::canonical(shared + "/moved").string() + "\n");
}

// A folder the opener could not show is said in the log, with the folder, the command and its
// exit code; the scan itself succeeded, so no box.
TEST_F(ScanLaunch, AFolderTheOpenerFailsToShowIsSaidInTheLog) {
    RecordingOpener opener(3);
    std::string line;
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        // The folder, made by the scan, by the path the system gives it.
        line = "Unable to open the folder '" + fs::canonical(SaveFolder()).string() +
               "': 'xdg-open' ended with exit code 3";
        // The opener is waited for while the program runs.
        EXPECT_TRUE(WaitFor([&] { return Logged(line); })) << line;
    });
    EXPECT_TRUE(opener.Ran());
    EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(ScanLaunch, WithoutViewFolderNothingIsOpened) {
    RecordingOpener opener;
    ASSERT_TRUE(CUSRSettings::SetCUViewFolder(0));
    RunDialog([&](CLumidexUSRDlg&, HWND h) { ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN)); });
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(FilesBelow(SaveFolder()), (std::vector<std::string>{"img_0.jpg"}));
    EXPECT_FALSE(opener.Ran());
}

TEST_F(ScanLaunch, AFailedScanIsShownOnlyOnceTheBoxIsClosed) {
    RecordingOpener opener;
    program->SetOutcome(devsim::ScanOutcome::Failed);
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) { ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN)); });
    EXPECT_EQ(seen.endText, "Error scanning");
    EXPECT_TRUE(seen.okAtEnd);
    EXPECT_EQ(seen.messageBoxesWhileOpen, 0u);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Error while scanning");
    EXPECT_EQ(MessageBoxes()[0].caption, "Scan");
    EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
    EXPECT_FALSE(opener.Ran());
}

// A save folder that cannot take the pages: the device is not asked to scan, the box ends with
// its error text, and the box after it names the folder and the system's reason.
TEST_F(ScanLaunch, AnUnwritableSaveFolderEndsTheBoxWithTheErrorAndSaysWhichFolderAndWhy) {
    RecordingOpener opener;
    dir.Write("blocker", "a file where the folder should be");
    // Root writes into a folder of mode 0500; the kernel's own folders refuse everyone.
    const std::string readOnly = ::geteuid() == 0 ? "/sys" : dir / "read-only";
    if (::geteuid() != 0) {
        fs::create_directories(readOnly);
        ::chmod(readOnly.c_str(), 0500);
    }
    const struct {
        std::string folder;
        DWORD code;
    } cases[] = {
        {dir / "blocker/scans", ERROR_ALREADY_EXISTS},  // a file where a level should be: no folder is made
        {readOnly, ::geteuid() == 0 ? 0 : ERROR_ACCESS_DENIED},  // 0: whatever the mount says
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ClearMessageBoxes();
        rec.Clear();
        ASSERT_TRUE(CUSRSettings::SetCUScanDir(CString(c.folder.c_str())));
        ScriptMessageBoxAnswer(IDOK);
        RunDialog([&](CLumidexUSRDlg&, HWND h) { ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN)); });
        EXPECT_EQ(seen.endText, "Error scanning");
        EXPECT_TRUE(seen.okAtEnd);
        EXPECT_EQ(seen.messageBoxesWhileOpen, 0u);
        ASSERT_EQ(MessageBoxes().size(), 1u);
        const std::string text = MessageBoxes()[0].text;
        const std::string head = "Error while scanning\n\n" + c.folder + "\n";
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        const std::string reason = text.substr(head.size());
        if (c.code != 0) {
            EXPECT_EQ(reason, Win32ErrorText(c.code));
        }
        EXPECT_NE(reason.find("h)"), std::string::npos) << reason;  // "<text> (<code>/<hex>h)"
        EXPECT_EQ(MessageBoxes()[0].caption, "Scan");
        EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
        EXPECT_TRUE(Logged("Unable to save in '" + c.folder + "' (" + reason + ")"));
        EXPECT_FALSE(program->LastScan());
    }
    if (::geteuid() != 0) ::chmod(readOnly.c_str(), 0700);
    EXPECT_EQ(FilesBelow(dir / "read-only"), std::vector<std::string>{});
    EXPECT_TRUE(FilesBelow(WorkFolder()).empty());
    EXPECT_FALSE(opener.Ran());
}

// Pages that do not arrive in the save folder end the box with the error text too.
TEST_F(ScanLaunch, AMissingPageIsNeverShownAsACompletedScan) {
    program->SetPagesProduced(2);
    device->AddFault(MissingPage(1));
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) { ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN)); });
    EXPECT_EQ(seen.endText, "Error scanning");
    EXPECT_TRUE(Logged("Close window"));
    ASSERT_EQ(MessageBoxes().size(), 1u);
    // The folder was not why: the box says no more than its own text.
    EXPECT_EQ(MessageBoxes()[0].text, "Error while scanning");
    EXPECT_EQ(FilesBelow(SaveFolder()), std::vector<std::string>{"img_0.jpg"});
}

TEST_F(ScanLaunch, EscapeBeforeTheScanEndsAsksAndNoLetsTheScanRunOn) {
    program->SetBusyPolls(5);
    RunDialog([&](CLumidexUSRDlg& dlg, HWND h) {
        // Escape at once: the scan has not even started. The user keeps it.
        onBox = [&](HWND box) {
            ScriptMessageBoxAnswer(IDNO);
            EXPECT_TRUE(PressKey(box, 0, VK_ESCAPE));
            EXPECT_TRUE(Window(box).modal);
            WaitAndClose(box);
        };
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        EXPECT_EQ(dlg.m_pProgressDlg.load(), nullptr);
        EXPECT_TRUE(Window(h).enabled);
    });
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(FilesBelow(SaveFolder()), (std::vector<std::string>{"img_0.jpg"}));
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Stop waiting for the scanner and give this scan up ?");
    EXPECT_EQ(MessageBoxes()[0].caption, "Confirmation");
    EXPECT_FALSE(Logged("Scan abandoned by the user: the program no longer waits for the scanner"));
}

TEST_F(ScanLaunch, LabelsAreShownAsTheyAreNeverAsFormats) {
    // A translation may hold '%' where the English text has none.
    auto relabel = [](const char* lines) { g_Labels.GetInstance().ParseTexts(CTokenizer(lines, '\n'), 1, FALSE); };
    program->SetOutcome(devsim::ScanOutcome::Failed);
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        relabel("3400,Scan %s%n\n3401,Scan at 100%d %s\n3402,Error %n%s\n2106,Error %s while %n\n2100,Scan %x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        relabel("3400,Scan\n3401,Scan in progress.\\nDepending on the size of the file this operation may take several "
                "minutes.\n3402,Error scanning\n2106,Error while scanning\n2100,Scan");
    });
    EXPECT_EQ(seen.title, "Scan %s%n");
    EXPECT_EQ(seen.startText, "Scan at 100%d %s");
    EXPECT_EQ(seen.endText, "Error %n%s");
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Error %s while %n");
    EXPECT_EQ(MessageBoxes()[0].caption, "Scan %x");
    EXPECT_EQ(g_Labels.GetLabel(3401),
              std::string("Scan in progress.\nDepending on the size of the file this operation may take several minutes."));
}

TEST_F(ScanLaunch, NoScannerOnlyLogsAndABrokenChannelShowsItsBox) {
    program->SetScanners({});
    RunDialog([&](CLumidexUSRDlg&, HWND h) { ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN)); });
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_TRUE(Logged("Scanner not selected"));

    program->SetScanners({{"scanner-0", "Vendor", "Model"}});
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        program->SetProtocolVersion(2);
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_EQ(boxes, 0);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Virtual channel not open or unsupported client protocol version");
    EXPECT_EQ(MessageBoxes()[0].caption, "Error");
    EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
    EXPECT_TRUE(Logged("Client protocol not supported"));
}

// The click turns the scanner choices off until the scan has read them; a launch that ends
// before any scan reads them turns them back on all the same.
TEST_F(ScanLaunch, ALaunchThatEndsEarlyTurnsTheScannerChoicesBackOn) {
    TempDir noLibraries;
    for (const char* file : {"libwtsapi32.so", "libwfapi64.so", "libvdp_rdpvcbridge.so"})
        fs::create_symlink(LoopbackControl::ProgramFolder() + "/" + file, noLibraries / file);
    struct Case {
        const char* what;
        std::function<void(HWND)> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"the device does not speak the protocol", [&](HWND) { program->SetProtocolVersion(2); },
         "Client protocol not supported"},
        {"the mail cannot be set up",
         [&](HWND h) {
             SetProgramLibraryFolder(noLibraries.path().c_str());
             UseMailLibraryFolder(noLibraries.path());
             ChooseMail(h, "a@x");
         },
         "Impossible d'initialiser MAPI : !MapiError: Unable to initialise MAPI send."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptMessageBoxAnswer(IDOK);
        RunDialog([&](CLumidexUSRDlg& dlg, HWND h) {
            c.arrange(h);
            ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
            EXPECT_TRUE(Logged(c.logged));
            EXPECT_FALSE(program->LastScan()) << "no scan read the choices";
            for (int id : {IDC_COMBO_SCANNER, IDC_BUTTON_REFRESH, IDC_BUTTON_SCAN})
                EXPECT_TRUE(Control(h, id).enabled) << id;
            ScriptMenuDismiss();
            dlg.ShowTrayMenu();
            int offered = 0;
            for (const auto& item : PopupMenus().back().items) {
                if ((item.id >= ID_SCANNER_FIRST && item.id <= ID_SCANNER_LAST) || item.id == IDC_BUTTON_REFRESH) {
                    ++offered;
                    EXPECT_FALSE(item.flags & MF_GRAYED) << item.text.GetString();
                }
            }
            EXPECT_EQ(offered, 2);
        });
        EXPECT_EQ(MessageBoxes().size(), 1u);
        ClearMessageBoxes();
        SetProgramLibraryFolder(nullptr);
        ::unsetenv("LUMIDEX_LIBRARY_PATH");
        program->SetProtocolVersion(3);
    }
}

TEST_F(ScanLaunch, MailOfThreePagesHandsTheComposerEveryPageInOrder) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    program->SetPagesProduced(3);
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x;b@y");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_EQ(seen.endText, "Scanning completed");
    const std::string mail = MailFolder();
    ASSERT_FALSE(mail.empty());
    const std::vector<std::string> expected = {"--utf8", "--subject", "Document Scanned", "--body",
                                               "The document is attached", "--attach", mail + "/img_0.jpg",
                                               "--attach", mail + "/img_1.jpg", "--attach", mail + "/img_2.jpg",
                                               "a@x;b@y"};
    EXPECT_EQ(command.Args(), expected);
    std::set<std::string> contents;
    for (const char* name : {"img_0.jpg", "img_1.jpg", "img_2.jpg"}) {
        DecodedImage image;
        EXPECT_TRUE(DecodeJpeg(mail + "/" + name, image)) << name;
        EXPECT_GT(image.width, 0u);
        contents.insert(ReadAll(mail + "/" + name));
    }
    EXPECT_EQ(contents.size(), 3u);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "scan completed successfully");
    EXPECT_EQ(MessageBoxes()[0].caption, "Scan");
    EXPECT_EQ(MessageBoxes()[0].type, MB_ICONINFORMATION);
    EXPECT_TRUE(Logged("sendTo: a@x;b@y"));
    EXPECT_TRUE(Logged("add attachment: " + mail + "/img_2.jpg"));
    EXPECT_TRUE(Logged("MSG_MAPI_SEND_OK"));
    EXPECT_TRUE(FilesBelow(SaveFolder()).empty());
    // The pages are named after the scan's own last status: the device is not asked again.
    auto commands = program->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "GETSTATUS   "), 3);  // two busy, one final
}

TEST_F(ScanLaunch, TheRecipientIsLoggedEscapedAndHandedOverAsItIs) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    const std::string recipient = "a@x\n2026-01-01 [ERROR] forged line\x1b[2J";
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, recipient);
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    ASSERT_FALSE(command.Args().empty());
    EXPECT_EQ(command.Args().back(), recipient);
    EXPECT_TRUE(Logged("sendTo: a@x\\n2026-01-01 [ERROR] forged line\\x1b[2J"));
    for (const std::string& message : rec.Messages())
        EXPECT_EQ(message.find_first_of("\n\x1b"), std::string::npos) << message;
}

TEST_F(ScanLaunch, AnEmptyRecipientIsNotAddedAndZeroPagesMailNothing) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    ScriptMessageBoxAnswer(IDOK);  // the scan's result
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    std::vector<std::string> args = command.Args();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), MailFolder() + "/img_0.jpg");  // no recipient behind the attachment

    // A scan that finishes with no page.
    ClearMessageBoxes();
    fs::remove_all(MailFolder());
    command.EndWith(0);
    program->SetPagesProduced(0);
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_FALSE(command.Ran());
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Error while scanning");
    EXPECT_EQ(MessageBoxes()[0].caption, "Scan");
    EXPECT_TRUE(Logged("Can not send mail. No page scanned"));
}

TEST_F(ScanLaunch, MailSetupFailuresFinishTheBoxAndShowTheirText) {
    // The channel libraries without the mail library: the scan does not start and the box can
    // be closed.
    TempDir noLibraries;
    for (const char* file : {"libwtsapi32.so", "libwfapi64.so", "libvdp_rdpvcbridge.so"})
        fs::create_symlink(LoopbackControl::ProgramFolder() + "/" + file, noLibraries / file);
    SetProgramLibraryFolder(noLibraries.path().c_str());
    UseMailLibraryFolder(noLibraries.path());
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_FALSE(program->LastScan());
    EXPECT_EQ(seen.endText, "Error scanning");
    EXPECT_TRUE(seen.okAtEnd);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "!MapiError: Unable to initialise MAPI send.");
    EXPECT_EQ(MessageBoxes()[0].caption, "Lumidex");
    EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
    EXPECT_TRUE(Logged("Impossible d'initialiser MAPI : !MapiError: Unable to initialise MAPI send."));

    // The library is there but its mail command is not.
    SetProgramLibraryFolder(nullptr);
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    ::setenv("LUMIDEX_MAIL_COMMAND", (noLibraries / "no-such-command").c_str(), 1);
    ClearMessageBoxes();
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    ::unsetenv("LUMIDEX_MAIL_COMMAND");
    EXPECT_TRUE(program->LastScan());
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "!MapiError: MAPI not supported");
    EXPECT_EQ(MessageBoxes()[0].caption, "Lumidex");
    EXPECT_TRUE(Logged("MSG_UNABLE_TO_SEND_MAPI !MapiError: MAPI not supported"));
    EXPECT_TRUE(Logged("Mail library: cannot start the mail command " + (noLibraries / "no-such-command") +
                       ": No such file or directory"));
}

// A desktop without a mail program: the box keeps the mail system's text, the log says why.
TEST_F(ScanLaunch, WithoutAMailProgramTheLogSaysWhatTheMailCommandDid) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    command.EndWith(3);  // what xdg-email ends with when nothing opens mailto: links
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_TRUE(command.Ran());
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "!MapiError: MAPI not supported");
    EXPECT_EQ(MessageBoxes()[0].caption, "Lumidex");
    EXPECT_TRUE(Logged("MSG_UNABLE_TO_SEND_MAPI !MapiError: MAPI not supported"));
    EXPECT_TRUE(Logged("Mail library: the mail command " + command.path() +
                       " ended with exit code 3: a required tool is missing: no mail program is set up to open "
                       "mailto: links"));
}

TEST_F(ScanLaunch, AFailedMailScanShowsOnlyTheBoxText) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    program->SetOutcome(devsim::ScanOutcome::Failed);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_EQ(seen.endText, "Error scanning");
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_FALSE(command.Ran());
    EXPECT_TRUE(Logged("Can not send mail. Scan failed"));
}

// A mail's pages are its own until the composer has them: they go into a new owner-only folder of
// the mail's below the work folder, stay there once the mail command has returned, and a scan of
// the data source's afterwards, writing pages of the same names, changes none of them.
TEST_F(ScanLaunch, AMailsPagesStayItsOwnWhileAnotherScanWritesTheSameNames) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    program->SetPagesProduced(3);
    ScriptMessageBoxAnswer(IDOK);
    std::vector<std::string> attachments;
    std::vector<std::string> mailed;
    RunDialog([&](CLumidexUSRDlg& dlg, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        for (const std::string& arg : command.Args())
            if (arg.rfind(WorkFolder(), 0) == 0) attachments.push_back(arg);
        ASSERT_EQ(attachments.size(), 3u);
        for (const std::string& file : attachments) mailed.push_back(ReadAll(file));

        // The data source's scan: other pages (another area), the same names, in the work folder.
        scanner::ScanParameters record;
        record.dpi = 100;
        record.x_extent = 120;
        record.y_extent = 90;
        record.pages_requested = 3;
        EXPECT_TRUE(OnWorker([&] { return dlg.AskScan(record, FALSE); }));
    });
    for (int i = 0; i < 3; ++i) {
        const std::string name = "img_" + std::to_string(i) + ".jpg";
        EXPECT_TRUE(fs::exists(Work(name))) << "the data source's page " << name;
        EXPECT_NE(ReadAll(Work(name)), mailed[i]) << "the second scan wrote other pages";
        EXPECT_EQ(ReadAll(attachments[i]), mailed[i]) << attachments[i];
    }
    const std::string mail = MailFolder();
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(fs::path(attachments[0]).parent_path().string(), mail);
    EXPECT_EQ(Mode(mail), 0700u);
    for (const std::string& file : attachments) EXPECT_EQ(Mode(file), 0600u) << file;
    // Made with the mark by which a later start knows it as the program's own.
    EXPECT_EQ(Mode(mail + "/" + kMailPageMarkName), 0600u);
    EXPECT_EQ(MessageBoxes().back().text, "scan completed successfully");

    // Each mail gets a folder of its own; a mail whose scan failed leaves none behind.
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    device->AddFault(MissingPage(1));
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@x");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    EXPECT_EQ(seen.endText, "Error scanning");
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(WorkFolder()))
        if (entry.is_directory()) ++folders;
    EXPECT_EQ(folders, 2u);
    for (const std::string& file : attachments) EXPECT_TRUE(fs::exists(file)) << file;
}

// Through the real xdg-email on its Thunderbird route, which pastes the attachments' names into
// "thunderbird -compose" unquoted: a device whose page names hold quotes and commas adds no
// recipient and no attachment, for the pages go to the composer under the program's own names.
TEST_F(ScanLaunch, TheRealComposerCommandGetsOnlyTheTypedRecipientAndTheScansPages) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    // A desktop whose mail program is Thunderbird, standing in as a script that writes down its
    // arguments.
    TempDir desktop;
    fs::create_directories(desktop / "bin");
    fs::create_directories(desktop / "data/applications");
    desktop.Write("bin/thunderbird", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                         (desktop / "args.tmp") + "'\nmv '" + (desktop / "args.tmp") + "' '" +
                                         (desktop / "args") + "'\n");
    ::chmod((desktop / "bin/thunderbird").c_str(), 0755);
    desktop.Write("data/applications/thunderbird.desktop",
                  "[Desktop Entry]\nType=Application\nName=Thunderbird\nExec=thunderbird %u\n"
                  "MimeType=x-scheme-handler/mailto;\n");
    desktop.Write("data/applications/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/mailto=thunderbird.desktop\n");
    const char* path = std::getenv("PATH");
    ScopedEnv environment;
    environment.Set("PATH", (desktop / "bin") + ":" + (path ? path : "/usr/bin:/bin"));
    // The program's own folders stay the test's: only where the desktop looks for its mail
    // program changes.
    environment.Set("XDG_DATA_HOME", desktop / "data");
    environment.Set("XDG_DATA_DIRS", desktop / "none");
    environment.Set("XDG_CONFIG_DIRS", desktop / "none");
    environment.Set("XDG_CURRENT_DESKTOP", "X-Generic");  // no desktop probing on the bus
    environment.Set("LUMIDEX_MAIL_COMMAND", "");          // xdg-email from the search path
    environment.Set("MAILER", "");                        // empty is none to xdg-email

    program->SetPagesProduced(2);
    program->SetFilePattern("C:\\Scan\\%d',to='evil@attacker.example',attachment='x");
    ScriptMessageBoxAnswer(IDOK);
    RunDialog([&](CLumidexUSRDlg&, HWND h) {
        ChooseMail(h, "a@example.org");
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
    });
    ASSERT_TRUE(fs::exists(desktop / "args")) << "the composer did not run";
    const std::string mail = MailFolder();
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(desktop.Read("args"), "-compose\nto='a@example.org,',subject=Document%20Scanned,"
                                    "body=The%20document%20is%20attached,attachment='" +
                                        mail + "/img_0," + mail + "/img_1'\n");
    EXPECT_EQ(MessageBoxes().back().text, "scan completed successfully");
}

// A Save in folder is what a Linux user means by it: a leading "~" is the home folder, for the scan
// and for the folder opened after it; any other folder that is not a full one is refused at the
// click, before the progress box and the device, in one box that names the folder as typed and
// says what the field needs.
TEST_F(ScanLaunch, ASaveInFolderUnderHomeIsUsedAndARelativeOneRefused) {
    ASSERT_TRUE(CUSRSettings::SetCUViewFolder(1));
    const std::string home = dir / "home";
    fs::create_directories(home);
    env.Set("USERPROFILE", home);
    const struct {
        std::string typed, folder;  // folder: where the pages go, empty when refused
    } cases[] = {
        {"~/Scans", home + "/Scans"},
        {"~", home},
        {"Scans", ""},
        {"~other/Scans", ""},
        {"./x", ""},
        {"", ""},
        {"\\x", ""},
        {"%NOSUCH%\\x", ""},
    };
    // The program's working folder, where a relative folder would land: one of the test's own.
    fs::create_directories(dir / "cwd");
    ScopedWorkingFolder inFolder(dir / "cwd");
    const auto scans = [&] {
        const auto commands = program->Commands();
        return std::count(commands.begin(), commands.end(), "SCAN        ");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        RecordingOpener opener;
        ClearMessageBoxes();
        const auto scansBefore = scans();
        const int progressBoxesBefore = boxes;
        if (c.folder.empty()) ScriptMessageBoxAnswer(IDOK);
        RunDialog([&](CLumidexUSRDlg&, HWND h) {
            ASSERT_TRUE(TypeText(h, IDC_EDIT_SCANDIR, c.typed));
            ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        });
        if (!c.folder.empty()) {
            EXPECT_EQ(FilesBelow(c.folder), std::vector<std::string>{"img_0.jpg"});
            fs::remove(c.folder + "/img_0.jpg");
            ASSERT_TRUE(WaitFor([&] { return opener.Ran(); }));
            EXPECT_EQ(opener.Args(), fs::canonical(c.folder).string() + "\n");
            EXPECT_TRUE(MessageBoxes().empty());
            continue;
        }
        EXPECT_EQ(boxes, progressBoxesBefore) << "a progress box came";
        EXPECT_EQ(scans(), scansBefore) << "the device was asked to scan";
        EXPECT_FALSE(opener.Ran());
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, "Save in: " + c.typed + "\nA full folder, or one starting with ~, is needed.");
        EXPECT_EQ(MessageBoxes()[0].caption, "Scan");
        EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
    }
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
}

// Save in may be a folder others share, but it is reached only through links no other user
// controls: a level reached through another user's link, or through the user's own link lying in a
// folder another user can change, is refused at the click, before any progress box or device
// command, in a box that names the folder and the level, and nothing is made where the link leads.
// The French box writes its field as French does.
TEST_F(ScanLaunch, ASaveInReachedThroughALinkAnotherUserControlsIsRefusedAtTheClick) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave links and folders owned by another user (nobody)";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own them";
    // nobody's drop folder, sticky as /tmp; nobody's folder anyone may write; where the links lead.
    const std::string drop = dir / "drop", theirs = dir / "theirs", target = dir / "target";
    for (const auto& [folder, mode] : {std::pair<std::string, mode_t>{drop, 01777}, {theirs, 0777}, {target, 0777}}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(::symlink(target.c_str(), (drop + "/scans").c_str()), 0);
    ASSERT_EQ(::lchown((drop + "/scans").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::symlink(target.c_str(), (theirs + "/mine").c_str()), 0);
    const std::string theirLink = "'" + drop + "/scans' is a link of another user's";
    const std::string ownLink = "'" + theirs + "/mine' is a link in a folder another user can change";
    const struct {
        const char* language;
        std::string typed, text;
    } cases[] = {
        {"en_US.UTF-8", drop + "/scans", "Save in: " + drop + "/scans\nThis folder cannot be reached:\n" + theirLink},
        {"en_US.UTF-8", drop + "/scans/2026", "Save in: " + drop + "/scans/2026\nThis folder cannot be reached:\n" + theirLink},
        {"en_US.UTF-8", theirs + "/mine", "Save in: " + theirs + "/mine\nThis folder cannot be reached:\n" + ownLink},
        {"fr_FR.UTF-8", theirs + "/mine",
         "Enregistrer sous : " + theirs + "/mine\nCe dossier ne peut pas être atteint :\n" + ownLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        env.Set("LC_ALL", c.language);
        ClearMessageBoxes();
        ScriptMessageBoxAnswer(IDOK);
        RunDialog([&](CLumidexUSRDlg&, HWND h) {
            ASSERT_TRUE(TypeText(h, IDC_EDIT_SCANDIR, c.typed));
            const size_t commandsBefore = program->Commands().size();
            ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
            EXPECT_EQ(program->Commands().size(), commandsBefore) << "the device was asked";
        });
        EXPECT_EQ(boxes, 0) << "a progress box came";
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, c.text);
        EXPECT_EQ(MessageBoxes()[0].caption, std::string(c.language[0] == 'f' ? "Numérisation" : "Scan"));
        EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
        EXPECT_TRUE(fs::is_empty(target));
    }
    env.Set("LC_ALL", "en_US.UTF-8");
}

// A recipient the mail library would refuse is refused at the click, by the library's own rule,
// before any box or device command: no scan runs for a mail that could never leave. The French
// box writes its field as French does.
TEST_F(ScanLaunch, ARecipientTheMailLibraryRefusesIsRefusedAtTheClick) {
    UseMailLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    const struct {
        const char* language;
        std::string typed, text;
    } cases[] = {
        {"en_US.UTF-8", "-x", "Mail to: -x\nA recipient cannot start with -."},
        {"en_US.UTF-8", " MailTo:a@x?attach=/etc/shadow",
         "Mail to:  MailTo:a@x?attach=/etc/shadow\nA recipient cannot be a mailto: link. Type the address alone."},
        {"fr_FR.UTF-8", "-x", "Email à : -x\nUn destinataire ne peut pas commencer par -."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        env.Set("LC_ALL", c.language);
        ClearMessageBoxes();
        ScriptMessageBoxAnswer(IDOK);
        RunDialog([&](CLumidexUSRDlg&, HWND h) {
            ChooseMail(h, c.typed);
            const size_t commandsBefore = program->Commands().size();
            ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
            EXPECT_EQ(program->Commands().size(), commandsBefore) << "the device was asked";
        });
        EXPECT_EQ(boxes, 0) << "a progress box came";
        EXPECT_FALSE(command.Ran());
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, c.text);
        EXPECT_EQ(MessageBoxes()[0].caption, std::string(c.language[0] == 'f' ? "Numérisation" : "Scan"));
        EXPECT_EQ(MessageBoxes()[0].type, MB_ICONERROR);
        EXPECT_TRUE(Logged("Recipient '" + c.typed + "' refused: the mail library would refuse it"));
    }
    env.Set("LC_ALL", "en_US.UTF-8");
}

// From the click on Scan until the scan has read its choices (here the launcher still waits for the
// client), the scanner choices are off as during a refresh: the list, Refresh and the tray's items.
// The scan then uses the scanner shown at the click.
TEST_F(ScanLaunch, TheScannerChoicesAreOffFromTheClickUntilTheScanReadThem) {
    program->SetScanners({{"scanner-0", "Vendor", "Model"}, {"scanner-1", "Vendor", "Other"}});
    ASSERT_TRUE(CUSRSettings::SetCUViewFolder(0));
    RunDialog([&](CLumidexUSRDlg& dlg, HWND h) {
        // Another use of the client holds the launcher's protocol check back.
        std::atomic<bool> letGo{false};
        std::atomic<bool> holding{false};
        std::thread other([&] {
            CClientUse use(dlg.GetClientLock());
            holding = true;
            while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
        bool checked = false;
        ui::PostToMainThread([&] {
            checked = true;
            EXPECT_FALSE(Control(h, IDC_COMBO_SCANNER).enabled);
            EXPECT_FALSE(Control(h, IDC_BUTTON_REFRESH).enabled);
            ScriptMenuDismiss();
            dlg.ShowTrayMenu();
            const auto& items = PopupMenus().back().items;
            int offered = 0;
            for (const auto& item : items) {
                const bool scannerItem = item.id >= ID_SCANNER_FIRST && item.id <= ID_SCANNER_LAST;
                if (scannerItem || item.id == IDC_BUTTON_REFRESH) {
                    ++offered;
                    EXPECT_TRUE(item.flags & MF_GRAYED) << item.text.GetString();
                }
            }
            EXPECT_EQ(offered, 3);
            // A choice waits for the client as the scan does: the other use lets it go first.
            letGo = true;
            EXPECT_FALSE(ChooseItem(h, IDC_COMBO_SCANNER, 1));
        });
        ASSERT_TRUE(Click(h, IDC_BUTTON_SCAN));
        letGo = true;
        other.join();
        EXPECT_TRUE(checked);
        EXPECT_EQ(dlg.m_nSelectedScanner, 0);
        // Once the scan is over the choices are back.
        EXPECT_TRUE(Control(h, IDC_COMBO_SCANNER).enabled);
        EXPECT_TRUE(Control(h, IDC_BUTTON_REFRESH).enabled);
        EXPECT_TRUE(ChooseItem(h, IDC_COMBO_SCANNER, 1));
    });
    ASSERT_EQ(boxes, 1);
    ASSERT_TRUE(program->LastScan());
    EXPECT_EQ(program->LastScan()->name, "scanner-0");
}
