/*
 * Tests the libmapi32.so mail bridge by loading it at run time and calling MAPISendMail,
 * MAPILogon, MAPILogoff and its two Lumidex exports through function pointers. Each test builds a
 * MapiMessage from the Recip and File helpers, sends it, and checks the result code. It then
 * checks what the fixture's RecordingMailCommand saw: its arguments, whether it ran at all, and
 * the reason text the library kept. Other tests swap the mail command through LUMIDEX_MAIL_COMMAND
 * or PATH, or run the real xdg-email with MAILER pointing at a recorder. The remaining tests cover
 * file ownership checks, signal state in the composer, stopping a pending wait, and unloading the
 * library.
 */
#include <elf.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dynlib.h"
#include "platform/mapi.h"
#include "support/loopback_control.h"
#include "support/mail_command.h"
#include "support/proc_signals.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using Args = std::vector<std::string>;

// The constructor loads the library and resolves the entry points; SetUp then fails the test if
// any of the three standard ones is missing. Each test gets a fresh load, and the destructor
// releases it.
class MailLibrary : public ::testing::Test {
protected:
    MailLibrary() {
        m_module = LoadLibraryA((LoopbackControl::ProgramFolder() + "/libmapi32.so").c_str());
        // If the library did not load, all pointers stay null and SetUp's assertions report it, so
        // no test calls through a null pointer.
        if (!m_module) return;
        logon = reinterpret_cast<LPMAPILOGON>(GetProcAddress(m_module, "MAPILogon"));
        logoff = reinterpret_cast<LPMAPILOGOFF>(GetProcAddress(m_module, "MAPILogoff"));
        sendMail = reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(m_module, "MAPISendMail"));
        // The two Lumidex exports are optional here: LastReason copes with a null pointer, and
        // only the stop test asserts that stopWaits exists.
        lastReason = reinterpret_cast<LPLUMIDEXMAPILASTREASON>(GetProcAddress(m_module, "LumidexMapiLastReason"));
        stopWaits = reinterpret_cast<LPLUMIDEXMAPISTOPWAITS>(GetProcAddress(m_module, "LumidexMapiStopWaits"));
    }
    ~MailLibrary() override {
        if (m_module) FreeLibrary(m_module);
    }
    void SetUp() override {
        ASSERT_NE(sendMail, nullptr);
        ASSERT_NE(logon, nullptr);
        ASSERT_NE(logoff, nullptr);
    }

    // The session, UI parameter and reserved argument are all 0. MAPI_DIALOG is the default flag;
    // tests pass 0 where they want no dialog.
    ULONG Send(MapiMessage& message, FLAGS flags = MAPI_DIALOG) { return sendMail(0, 0, &message, flags, 0); }

    static MapiRecipDesc Recip(ULONG kind, const char* name, const char* address = nullptr) {
        MapiRecipDesc r{};
        r.ulRecipClass = kind;
        r.lpszName = const_cast<LPSTR>(name);
        r.lpszAddress = const_cast<LPSTR>(address);
        return r;
    }
    // nPosition is all ones, the MAPI value for an attachment that has no place within the note
    // text.
    static MapiFileDesc File(const char* path) {
        MapiFileDesc f{};
        f.nPosition = 0xFFFFFFFFu;
        f.lpszPathName = const_cast<LPSTR>(path);
        return f;
    }

    std::string LastReason() {
        char text[512] = "";
        // text starts empty, so a missing export or an empty reason both give "".
        if (lastReason) lastReason(text, sizeof text);
        return text;
    }

    RecordingMailCommand command;
    LPLUMIDEXMAPILASTREASON lastReason = nullptr;
    LPLUMIDEXMAPISTOPWAITS stopWaits = nullptr;
    LPMAPILOGON logon = nullptr;
    LPMAPILOGOFF logoff = nullptr;
    LPMAPISENDMAIL sendMail = nullptr;

    // The destructor frees this module only while it is non-null; a test that frees the module
    // itself must null it first.
    HMODULE m_module = nullptr;
};

TEST_F(MailLibrary, HandsTheMessageOverAsOneArgumentEachWithoutAShell) {
    TempDir scratch;
    // If the body ever reached a shell, this command substitution would create shell-ran in the
    // scratch folder, which the last check looks for.
    std::string trap = "$(touch " + (scratch / "shell-ran") + ")";
    MapiFileDesc files[] = {File("/tmp/page 0.jpg"), File("/tmp/page1.jpg"), File("/tmp/page2.jpg")};
    MapiRecipDesc recips[] = {Recip(MAPI_TO, "a@x;b@y")};
    MapiMessage m{};
    m.lpszSubject = const_cast<LPSTR>("Document Scanned");
    std::string body = "The document is attached\r\n" + trap;
    m.lpszNoteText = body.data();
    m.nFileCount = 3;
    m.lpFiles = files;
    m.nRecipCount = 1;
    m.lpRecips = recips;

    EXPECT_EQ(Send(m), SUCCESS_SUCCESS);
    // The expected arguments show the rules. The subject, body and each attachment each follow
    // their own option. "a@x;b@y" stays a single trailing argument. The path with a space is not
    // split.
    EXPECT_EQ(command.Args(), (Args{"--utf8", "--subject", "Document Scanned", "--body", body, "--attach",
                                    "/tmp/page 0.jpg", "--attach", "/tmp/page1.jpg", "--attach", "/tmp/page2.jpg",
                                    "a@x;b@y"}));
    EXPECT_FALSE(::access((scratch / "shell-ran").c_str(), F_OK) == 0);
}

TEST_F(MailLibrary, RecipientsKeepTheirOrderAndClassEmptyOnesAreLeftOut) {
    MapiRecipDesc recips[] = {Recip(MAPI_TO, "a@x"), Recip(MAPI_TO, ""),         Recip(MAPI_CC, "c@x"),
                              Recip(MAPI_TO, nullptr), Recip(MAPI_BCC, "d@x"), Recip(MAPI_TO, "Name", "e@x")};
    MapiMessage m{};
    m.nRecipCount = 6;
    m.lpRecips = recips;
    EXPECT_EQ(Send(m, 0), SUCCESS_SUCCESS);
    // No subject, body or files: no empty options, which the composer would refuse.
    EXPECT_EQ(command.Args(), (Args{"--utf8", "a@x", "--cc", "c@x", "--bcc", "d@x", "e@x"}));
}

TEST_F(MailLibrary, ExitCodesMapToResults) {
    struct Case {
        int exit;
        ULONG result;
    } cases[] = {
        {0, SUCCESS_SUCCESS},
        {1, MAPI_E_INVALID_RECIPS},
        {2, MAPI_E_ATTACHMENT_NOT_FOUND},
        {3, MAPI_E_NOT_SUPPORTED},
        {4, MAPI_E_FAILURE},
        {5, MAPI_E_ATTACHMENT_OPEN_FAILURE},
        {6, MAPI_E_FAILURE},
        {255, MAPI_E_FAILURE},
        {-SIGTERM, MAPI_E_FAILURE},
    };
    // EndWith sets the exit of the next run. Each case also checks that the command did run, so
    // the result comes from the exit code and not from a refusal beforehand.
    for (const Case& c : cases) {
        command.EndWith(c.exit);
        MapiMessage m{};
        m.lpszSubject = const_cast<LPSTR>("s");
        EXPECT_EQ(Send(m), c.result) << "exit " << c.exit;
        EXPECT_TRUE(command.Ran()) << "exit " << c.exit;
    }
}

TEST_F(MailLibrary, ACommandThatCannotStartFails) {
    TempDir dir;
    MapiMessage m{};
    ::setenv("LUMIDEX_MAIL_COMMAND", (dir / "missing").c_str(), 1);
    // A path that does not exist gives MAPI_E_NOT_SUPPORTED. A file that exists but cannot be
    // executed, since Write is not followed by a chmod, gives the general MAPI_E_FAILURE instead.
    EXPECT_EQ(Send(m), MAPI_E_NOT_SUPPORTED);
    dir.Write("not-executable", "#!/bin/sh\nexit 0\n");
    ::setenv("LUMIDEX_MAIL_COMMAND", (dir / "not-executable").c_str(), 1);
    EXPECT_EQ(Send(m), MAPI_E_FAILURE);
}

// The mail command runs as the user, with the pages: one that another user wrote, could write or
// could swap is not started, and the reason names it and says why.
TEST_F(MailLibrary, ACommandAnotherUserCouldHaveWrittenIsNotRun) {
    // lchown to another user needs root, so without it the test is skipped rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the files";
    const auto give = [&](const std::string& path) {
        ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    };
    const std::string script = command.path();
    const std::string dir = script.substr(0, script.rfind('/'));
    struct Case {
        const char* what;
        const char* named;  // what LUMIDEX_MAIL_COMMAND names, in the command's folder ("" for PATH)
        std::function<void()> plant;
        std::string said;  // the reason's end, after the command's folder
    } cases[] = {
        {"another user's command", "/mail-command", [&] { give(script); }, "/mail-command' belongs to another user"},
        {"a command the group may write", "/mail-command",
         [&] {
             ASSERT_EQ(lchown(script.c_str(), 0, nobody->pw_gid), 0);
             ASSERT_EQ(chmod(script.c_str(), 0775), 0);
         },
         "/mail-command' may be written by other users; chmod g-w '" + dir + "/mail-command' mends it"},
        {"through another user's link", "/link",
         [&] {
             ASSERT_EQ(symlink(script.c_str(), (dir + "/link").c_str()), 0);
             give(dir + "/link");
         },
         "/link' is a link of another user's"},
        {"a command with a second name", "/mail-command",
         [&] { ASSERT_EQ(link(script.c_str(), (dir + "/second").c_str()), 0); },
         "/mail-command' has another name (a hard link)"},
        {"another user's command found on the search path", "", [&] {
             ASSERT_EQ(rename(script.c_str(), (dir + "/xdg-email").c_str()), 0);
             give(dir + "/xdg-email");
         },
         "/xdg-email' belongs to another user"},
    };
    ScopedEnv env;
    for (const Case& c : cases) {
        command.EndWith(0);
        // Every case starts from the same state: the script owned by root again, and the link,
        // second and xdg-email names removed. Without this, one case's planted file would decide
        // the next.
        ASSERT_EQ(lchown(script.c_str(), 0, 0), 0);
        ::unlink((dir + "/link").c_str());
        ::unlink((dir + "/second").c_str());
        ::unlink((dir + "/xdg-email").c_str());
        ASSERT_NO_FATAL_FAILURE(c.plant()) << c.what;
        // An empty named means the command is found by search. For that case the script was
        // renamed to xdg-email in the same folder.
        const std::string named = *c.named ? dir + c.named : dir + "/xdg-email";
        env.Set("LUMIDEX_MAIL_COMMAND", *c.named ? named : "");
        // A relative entry comes first in PATH, ahead of the command's folder. The expected reason
        // still names the absolute dir/xdg-email.
        env.Set("PATH", "relative:" + dir + ":/usr/bin:/bin");
        MapiMessage m{};
        EXPECT_EQ(Send(m), MAPI_E_FAILURE) << c.what;
        EXPECT_FALSE(command.Ran()) << c.what;
        // The reason quotes the named path, then the path it objects to. For the link case that is
        // the link itself, dir/link.
        EXPECT_EQ(LastReason(), "the mail command " + named + " is not run: '" + dir + c.said) << c.what;
    }
}

TEST_F(MailLibrary, MalformedMessagesAreRefusedBeforeAnythingRuns) {
    MapiFileDesc noPath[] = {File(nullptr)};
    MapiFileDesc emptyPath[] = {File("")};
    MapiRecipDesc badClass[] = {Recip(0, "a@x")};
    MapiRecipDesc option[] = {Recip(MAPI_TO, "a@x"), Recip(MAPI_TO, "--help")};
    struct Case {
        const char* what;
        ULONG recipCount;
        MapiRecipDesc* recips;
        ULONG fileCount;
        MapiFileDesc* files;
        ULONG result;
    } cases[] = {
        {"recipient count without list", 2, nullptr, 0, nullptr, MAPI_E_INVALID_MESSAGE},
        {"file count without list", 0, nullptr, 1, nullptr, MAPI_E_INVALID_MESSAGE},
        {"file without path", 0, nullptr, 1, noPath, MAPI_E_INVALID_MESSAGE},
        {"file with empty path", 0, nullptr, 1, emptyPath, MAPI_E_ATTACHMENT_NOT_FOUND},
        {"unknown recipient class", 1, badClass, 0, nullptr, MAPI_E_BAD_RECIPTYPE},
        {"recipient read as an option", 2, option, 0, nullptr, MAPI_E_INVALID_RECIPS},
    };
    for (const Case& c : cases) {
        MapiMessage m{};
        m.nRecipCount = c.recipCount;
        m.lpRecips = c.recips;
        m.nFileCount = c.fileCount;
        m.lpFiles = c.files;
        EXPECT_EQ(Send(m), c.result) << c.what;
    }
    // A null message is refused outright. Ran is checked once, after all cases, to show that none
    // of them started the command.
    EXPECT_EQ(sendMail(0, 0, nullptr, MAPI_DIALOG, 0), MAPI_E_FAILURE);
    EXPECT_FALSE(command.Ran());
}

// Through the real xdg-email, which takes an argument beginning with "mailto:" as the whole
// message: the mail program it hands the message to ($MAILER here) records what it would open.
TEST_F(MailLibrary, ARecipientWrittenAsAMailtoUrlIsRefusedBeforeTheRealComposerCommandRuns) {
    TempDir scratch;
    scratch.Write("page0.jpg", "page");
    const std::string page = scratch / "page0.jpg";
    ScopedEnv env;
    env.Set("LUMIDEX_MAIL_COMMAND", "");  // xdg-email from the search path
    env.Set("MAILER", command.path());
    // xdg-email reads XDG_CURRENT_DESKTOP to pick its handler. This value makes it use MAILER
    // instead of probing the desktop.
    env.Set("XDG_CURRENT_DESKTOP", "X-Generic");  // no desktop probing on the bus
    MapiFileDesc files[] = {File(page.c_str())};
    const auto send = [&](const char* recipient) {
        MapiRecipDesc recips[] = {Recip(MAPI_TO, recipient)};
        MapiMessage m{};
        m.lpszSubject = const_cast<LPSTR>("Document Scanned");
        m.nFileCount = 1;
        m.lpFiles = files;
        m.nRecipCount = 1;
        m.lpRecips = recips;
        return Send(m);
    };

    // A plain address reaches the mail program as the message's only recipient, with only the
    // scan's own page attached.
    ASSERT_EQ(send("a@example.org"), SUCCESS_SUCCESS) << LastReason();
    // The plain address comes first in the URL, the space in the subject is written as %20, and
    // the one attachment is the scan's page.
    ASSERT_EQ(command.Args(), (Args{"mailto:a@example.org?subject=Document%20Scanned&attach=" + page}));

    // The refused forms differ in letter case and in leading spaces or tabs. Each one is refused,
    // with the reason naming a mailto: URL, before anything is started.
    for (const char* recipient : {"mailto:a@example.org?attach=/etc/shadow&body=pwned",
                                  "MAILTO:a@example.org?attach=/etc/shadow", "MailTo:a@example.org",
                                  "  mailto:a@example.org?attach=/etc/shadow", "\t mAiLtO:a@example.org"}) {
        command.EndWith(0);  // forgets the last run
        EXPECT_EQ(send(recipient), MAPI_E_INVALID_RECIPS) << recipient;
        EXPECT_FALSE(command.Ran()) << recipient << ": " << ::testing::PrintToString(command.Args());
        EXPECT_NE(LastReason().find("mailto: URL"), std::string::npos) << LastReason();
    }
    // The scheme's name elsewhere in a recipient is only text.
    command.EndWith(0);
    // The scheme is recognised only as a prefix followed by a colon, so "mailto." is an ordinary
    // address.
    EXPECT_EQ(send("mailto.desk@example.org"), SUCCESS_SUCCESS) << LastReason();
    EXPECT_TRUE(command.Ran());
}

TEST_F(MailLibrary, StoppingEndsTheWaitOnAnOpenComposerAndLeavesItOpen) {
    ASSERT_NE(stopWaits, nullptr);
    // Declared first, so that a failing test ends the composer before it waits for the send.
    std::future<std::pair<ULONG, std::string>> sent;
    OpenComposer composer;
    sent = std::async(std::launch::async, [this] {
        MapiMessage m{};
        ULONG result = Send(m);
        return std::make_pair(result, LastReason());
    });
    // Send with MAPI_DIALOG blocks while the composer stays open. The 50 ms check confirms it is
    // still waiting before stopWaits is called.
    ASSERT_NE(composer.WaitUntilOpen(), 0);
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stopWaits();
    // After stopWaits the pending Send must return within 20 seconds, with a failure and a reason
    // that says the composer was left open.
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [result, reason] = sent.get();
    EXPECT_EQ(result, MAPI_E_FAILURE);
    EXPECT_NE(reason.find("left open"), std::string::npos) << reason;
    // The session ends the composer, not the program.
    EXPECT_TRUE(composer.Running());

    // A later mail of the ending program starts nothing.
    RecordingMailCommand later;
    MapiMessage m{};
    EXPECT_EQ(Send(m), MAPI_E_FAILURE);
    EXPECT_FALSE(later.Ran());
}

TEST_F(MailLibrary, TheComposerStartsWithNoSignalBlockedOrIgnored) {
    // The program blocks its termination signals on every thread: the composer must still end
    // when the session signals it.
    TempDir dir;
    dir.Write("composer", "#!/bin/sh\n" + WriteOwnStatusCommand(dir / "status") + "\n");
    ::chmod((dir / "composer").c_str(), 0755);
    ::setenv("LUMIDEX_MAIL_COMMAND", (dir / "composer").c_str(), 1);
    // SIGUSR2 is ignored process-wide and SIGTERM and SIGINT are blocked on the sending thread.
    // The composer's own SigIgn and SigBlk lines must show neither, so the library resets both
    // when it starts the command.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);
    ULONG result = MAPI_E_FAILURE;
    std::thread([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        MapiMessage m{};
        result = Send(m);
    }).join();
    ::sigaction(SIGUSR2, &previous, nullptr);
    ASSERT_EQ(result, SUCCESS_SUCCESS);
    std::ifstream in(dir / "status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // MaskLine takes the named mask from the status text the composer wrote, and HasSignal tests
    // one bit of it.
    EXPECT_FALSE(HasSignal(MaskLine(status, "SigBlk"), SIGTERM));
    EXPECT_FALSE(HasSignal(MaskLine(status, "SigBlk"), SIGINT));
    EXPECT_FALSE(HasSignal(MaskLine(status, "SigIgn"), SIGUSR2));
}

// The library is loaded for one mail and unloaded after it while the sending thread lives on; a
// dynamic TLS block of an unloaded library stays behind in that thread, where leak checkers and
// debuggers walking the thread's TLS read memory that is gone. The units it takes from the
// platform have thread-local data: the sending thread never gets a block of it, and the library
// does go when it is freed (no symbol of it keeps it loaded).
TEST_F(MailLibrary, LeavesNoThreadLocalDataInTheSendingThreadAndGoesWhenFreed) {
    MapiMessage m{};
    // One send that runs the command and one whose command is missing cover both the start and the
    // early-failure paths before the loaded objects are inspected.
    ASSERT_EQ(Send(m), SUCCESS_SUCCESS) << LastReason();
    ::setenv("LUMIDEX_MAIL_COMMAND", "/nonexistent/mail-command", 1);
    ASSERT_EQ(Send(m), MAPI_E_NOT_SUPPORTED);
    struct Found {
        bool library = false;
        bool tlsHere = false;
    };
    const auto look = [] {
        Found found;
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto* f = static_cast<Found*>(data);
                std::string name = info->dlpi_name ? info->dlpi_name : "";
                // The library is loaded by the name of the descriptor it was checked on.
                if (name.rfind("/proc/self/fd/", 0) == 0) {
                    std::error_code error;
                    name = std::filesystem::read_symlink(name, error).string();
                }
                const std::string suffix = "/libmapi32.so";
                if (name.size() < suffix.size() ||
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                    return 0;
                f->library = true;
                // dlpi_tls_data is non-null only when the calling thread, here the one that sent,
                // has a TLS block allocated for that object.
                if (info->dlpi_tls_data) f->tlsHere = true;
                return 0;
            },
            &found);
        return found;
    };
    const Found loaded = look();
    ASSERT_TRUE(loaded.library);
    EXPECT_FALSE(loaded.tlsHere);
    // The fixture's load is released here, and m_module is nulled so the destructor does not free
    // it a second time.
    ASSERT_TRUE(FreeLibrary(m_module));
    m_module = nullptr;
    EXPECT_FALSE(look().library) << "still loaded after its last FreeLibrary";
}

TEST_F(MailLibrary, LogonHandsOutASessionThatLogoffAccepts) {
    LHANDLE session = 0;
    EXPECT_EQ(logon(0, nullptr, nullptr, 0, 0, &session), SUCCESS_SUCCESS);
    EXPECT_NE(session, 0u);
    EXPECT_EQ(logoff(session, 0, 0, 0), SUCCESS_SUCCESS);
    // A null output pointer for the session is refused with MAPI_E_FAILURE.
    EXPECT_EQ(logon(0, nullptr, nullptr, 0, 0, nullptr), MAPI_E_FAILURE);
}

}  // namespace
