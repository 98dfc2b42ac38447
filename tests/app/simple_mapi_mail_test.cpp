/*
 * Exercises CSimpleMapiMail against two libraries that it loads by name from the folder in
 * LUMIDEX_LIBRARY_PATH. One is a recording library: its exports report the exact message record
 * passed to MAPISendMail and let a test set the result or hide an entry point. The other is the
 * program's own mail library, which runs a mail command whose arguments and exit a helper records.
 * Each test calls Init, then AddAttachment and AddRecipient, then Send, and checks the returned
 * flag, GetLastResult, GetLastReason and the error text. Library lifetime is checked with dlopen
 * and RTLD_NOLOAD, which tells whether the file is still mapped.
 */
#include "app/simple_mapi_mail.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "support/loopback_control.h"
#include "support/mail_command.h"
#include "support/temp_dir.h"

namespace {

// FAKE_MAPI_DIR comes from the build. The sender's lookup and the test's own LoadLibraryA use the
// same file, so both reach one mapped library and share its recorded state.
const std::string kFakeLibrary = std::string(FAKE_MAPI_DIR) + "/libmapi32.so";
// Failure texts start with the "!MapiError: " prefix. This one is expected whenever the library or
// one of its entry points cannot be had.
constexpr const char* kInitFailed = "!MapiError: Unable to initialise MAPI send.";

// Whether the library file is mapped in the process at all, whoever loaded it.
bool Mapped(const std::string& file) {
    // RTLD_NOLOAD never loads the file. It returns a handle only if the file is already mapped,
    // adding a reference that the dlclose right after gives back, so the check itself keeps
    // nothing alive.
    void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// The recording library's controls, through a reference of the test's own.
class FakeMapi {
public:
    // The helper keeps the library mapped for as long as it holds its own reference. Resetting on
    // both construction and destruction keeps results, hidden entries and the record from carrying
    // over between tests.
    FakeMapi() : m_module(LoadLibraryA(kFakeLibrary.c_str())) { Fn<void (*)()>("FakeMapiReset")(); }
    ~FakeMapi() {
        Fn<void (*)()>("FakeMapiReset")();
        FreeLibrary(m_module);
    }
    void SetResult(ULONG result) { Fn<void (*)(ULONG)>("FakeMapiSetResult")(result); }
    void Hide(const char* entry) { Fn<void (*)(const char*)>("FakeMapiHide")(entry); }
    int Calls() { return Fn<int (*)()>("FakeMapiCalls")(); }
    std::string Record() { return Fn<const char* (*)()>("FakeMapiRecord")(); }

private:
    // Fn throws instead of returning null, so a library that lacks a control fails the test at
    // once instead of crashing on the call.
    template <typename F>
    F Fn(const char* name) {
        auto f = reinterpret_cast<F>(GetProcAddress(m_module, name));
        if (!f) throw std::runtime_error(std::string("fake mail library lacks ") + name);
        return f;
    }
    HMODULE m_module;
};

// "MAPI32.DLL" resolves to the folder given, never to a library beside the test program.
class MailSender : public ::testing::Test {
protected:
    // An empty temporary folder as the program's library folder means a library beside the test
    // binary is never picked, and the path variable decides which library loads. The destructor
    // clears both settings.
    MailSender() {
        SetProgramLibraryFolder(m_noLibraries.path().c_str());
        UseLibraryFolder(FAKE_MAPI_DIR);
    }
    ~MailSender() override {
        SetProgramLibraryFolder(nullptr);
        ::unsetenv("LUMIDEX_LIBRARY_PATH");
    }
    // The final argument 1 overwrites any value already set, so a test can switch folders partway
    // through.
    static void UseLibraryFolder(const std::string& folder) { ::setenv("LUMIDEX_LIBRARY_PATH", folder.c_str(), 1); }
    void UseNoLibrary() { UseLibraryFolder(m_noLibraries.path()); }

private:
    TempDir m_noLibraries;
};

// Recipients and files appear in the order added, and "b@y;c@z" reaches the library as one
// recipient of class 1, not split. Asking for a dialog gives flags=8, every file position is
// 4294967295 (0xFFFFFFFF), and a successful send leaves the caller's text untouched.
TEST_F(MailSender, MessageRecordCarriesRecipientsAndFilesInOrder) {
    FakeMapi fake;
    CSimpleMapiMail mail;
    ASSERT_TRUE(mail.Init(nullptr));
    mail.AddAttachment("/work/scan0.jpg");
    mail.AddAttachment("/work/scan1.jpg");
    mail.AddRecipient("a@x");
    mail.AddRecipient("b@y;c@z");
    CString error = "untouched";
    EXPECT_TRUE(mail.Send("Document Scanned", "The document is attached", &error, TRUE));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(fake.Record(),
              "session=0 ui=0 flags=8 reserved=0\n"
              "subject=\"Document Scanned\" note=\"The document is attached\"\n"
              "type=null date=null conversation=null flags=0 originator=null reserved=0\n"
              "recips=2 list=set\n"
              "recip class=1 name=\"a@x\" address=null eid=0/null reserved=0\n"
              "recip class=1 name=\"b@y;c@z\" address=null eid=0/null reserved=0\n"
              "files=2 list=set\n"
              "file position=4294967295 path=\"/work/scan0.jpg\" name=null type=null flags=0 reserved=0\n"
              "file position=4294967295 path=\"/work/scan1.jpg\" name=null type=null flags=0 reserved=0\n");
}

// With FALSE no flag is set, and empty recipient and file lists go to the library as null pointers
// with counts of 0.
TEST_F(MailSender, NoAttachmentsAndNoRecipientsGiveNoListsAndNoDialogFlagWhenNotAsked) {
    FakeMapi fake;
    CSimpleMapiMail mail;
    ASSERT_TRUE(mail.Init(nullptr));
    EXPECT_TRUE(mail.Send("s", "n", nullptr, FALSE));
    EXPECT_EQ(fake.Record(),
              "session=0 ui=0 flags=0 reserved=0\n"
              "subject=\"s\" note=\"n\"\n"
              "type=null date=null conversation=null flags=0 originator=null reserved=0\n"
              "recips=0 list=null\n"
              "files=0 list=null\n");
}

// Success and user abort both count as sent and leave the text alone. Named failures give the
// prefix plus the name, and unnamed codes give decimal and eight-digit hex, so 27 gives 0000001Bh.
// Each case is sent twice, with and without an error pointer, so the library sees 2 × 7 = 14
// calls.
TEST_F(MailSender, ResultsDecideTheOutcomeAndTheErrorText) {
    struct Case {
        ULONG result;
        BOOL sent;
        const char* text;  // null: the caller's text is left alone
    } cases[] = {
        {SUCCESS_SUCCESS, TRUE, nullptr},
        {MAPI_USER_ABORT, TRUE, nullptr},
        {MAPI_E_ATTACHMENT_NOT_FOUND, FALSE, "!MapiError: MAPI Attachment not found"},
        {MAPI_E_TOO_MANY_RECIPIENTS, FALSE, "!MapiError: MAPI Too may recipients"},
        {MAPI_E_BAD_RECIPTYPE, FALSE, "!MapiError: MAPI Bad ReciYype"},
        {7, FALSE, "!MapiError: MAPI 7 (00000007h) (unknown MAPI result)"},
        {27, FALSE, "!MapiError: MAPI 27 (0000001Bh) (unknown MAPI result)"},
    };
    FakeMapi fake;
    CSimpleMapiMail mail;
    ASSERT_TRUE(mail.Init(nullptr));
    mail.AddRecipient("a@x");
    for (const Case& c : cases) {
        fake.SetResult(c.result);
        CString error = "untouched";
        EXPECT_EQ(mail.Send("s", "n", &error, TRUE), c.sent) << c.result;
        EXPECT_EQ(mail.GetLastResult(), c.result);
        EXPECT_EQ(error, c.text ? c.text : "untouched") << c.result;
        // A library without the project's reason export leaves the log with the result alone.
        EXPECT_TRUE(mail.GetLastReason().IsEmpty()) << c.result;
        EXPECT_TRUE(mail.Send("s", "n", nullptr, TRUE) == c.sent);
    }
    EXPECT_EQ(fake.Calls(), 2 * static_cast<int>(std::size(cases)));
}

// GetErrorText needs no Init. A code with no name is printed as signed decimal, so 0xFFFFFFFF
// reads -1. A fresh sender's last result is 0, whose text is the success name.
TEST_F(MailSender, ResultTextsAreTheProgramsOwn) {
    CSimpleMapiMail mail;
    EXPECT_STREQ(mail.GetErrorText(0), "MAPI Sucsess");
    EXPECT_STREQ(mail.GetErrorText(6), "MAPI Access denied");
    EXPECT_STREQ(mail.GetErrorText(8), "MAPI Too many sessions");
    EXPECT_STREQ(mail.GetErrorText(25), "MAPI Invalid recipient(s)");
    EXPECT_STREQ(mail.GetErrorText(26), "MAPI not supported");
    // A code without a name is not read as a system error code, whatever the last result was.
    EXPECT_STREQ(mail.GetErrorText(0xFFFFFFFFu), "MAPI -1 (FFFFFFFFh) (unknown MAPI result)");
    EXPECT_STREQ(mail.GetLastErrorText(), "MAPI Sucsess");
}

// With the path naming an empty folder, Init fails on every call and writes the text only when
// given a pointer. A later Send fails too, with the same text and MAPI_E_AMBIGUOUS_RECIPIENT as
// its last result.
TEST_F(MailSender, MissingLibraryFailsInitAndSendWithAText) {
    UseNoLibrary();
    CSimpleMapiMail mail;
    CString error;
    EXPECT_FALSE(mail.Init(&error));
    EXPECT_EQ(error, kInitFailed);
    EXPECT_FALSE(mail.Init(nullptr));

    mail.AddRecipient("a@x");
    CString sendError;
    EXPECT_FALSE(mail.Send("s", "n", &sendError, TRUE));
    EXPECT_EQ(mail.GetLastResult(), MAPI_E_AMBIGUOUS_RECIPIENT);
    EXPECT_EQ(sendError, kInitFailed);
    EXPECT_FALSE(mail.Send("s", "n", nullptr, TRUE));
}

// Hiding a single export, MAPILogoff, is enough for Init to fail with the init text, and the next
// Send makes no MAPISendMail call.
TEST_F(MailSender, MissingEntryPointUnloadsTheLibrary) {
    FakeMapi fake;
    fake.Hide("MAPILogoff");
    CSimpleMapiMail mail;
    CString error;
    EXPECT_FALSE(mail.Init(&error));
    EXPECT_EQ(error, kInitFailed);
    EXPECT_FALSE(mail.Send("s", "n", nullptr, TRUE));
    EXPECT_EQ(fake.Calls(), 0);
}

// The library path is read at Init, not at construction. The sender was built while the path named
// an empty folder, yet it still loads once the path is switched.
TEST_F(MailSender, InitAfterAMissingLibraryLoadsItThen) {
    UseNoLibrary();
    CSimpleMapiMail mail;
    UseLibraryFolder(FAKE_MAPI_DIR);
    EXPECT_TRUE(mail.Init(nullptr));
    // The helper is made after Init, so its reset runs on the library already loaded and its count
    // starts at 0 for this one send.
    FakeMapi fake;
    EXPECT_TRUE(mail.Send("s", "n", nullptr, TRUE));
    EXPECT_EQ(fake.Calls(), 1);
}

// Two Init calls must leave a single reference, as shown by the file being unmapped once the
// sender is gone.
TEST_F(MailSender, TheLibraryIsLoadedOnceAndFreedOnce) {
    {
        CSimpleMapiMail mail;
        EXPECT_TRUE(mail.Init(nullptr));
        EXPECT_TRUE(mail.Init(nullptr));
        EXPECT_TRUE(Mapped(kFakeLibrary));
    }
    EXPECT_FALSE(Mapped(kFakeLibrary)) << "a reference outlived the mail sender";

    // Freed once only: a reference someone else holds survives the sender.
    HMODULE own = LoadLibraryA(kFakeLibrary.c_str());
    // A sender that is built and destroyed must leave the test's own reference intact: the file
    // stays mapped and MAPISendMail still resolves. Only the test's FreeLibrary unmaps it.
    ASSERT_NE(own, nullptr);
    { CSimpleMapiMail mail; }
    EXPECT_TRUE(Mapped(kFakeLibrary));
    EXPECT_NE(GetProcAddress(own, "MAPISendMail"), nullptr);
    FreeLibrary(own);
    EXPECT_FALSE(Mapped(kFakeLibrary));
}

// The real mail library, found through the library path, with a recording mail command.
TEST_F(MailSender, EndToEndThroughTheMailLibrary) {
    // The program folder holds the real mail library. The recorded arguments show --utf8, the
    // subject and the body, one --attach per file in order, and the recipient string last as a
    // single argument.
    UseLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    CSimpleMapiMail mail;
    ASSERT_TRUE(mail.Init(nullptr));
    for (int page = 0; page < 3; ++page) mail.AddAttachment(FormatText("/work/scan%d.jpg", page));
    mail.AddRecipient("a@x;b@y");
    CString error;
    EXPECT_TRUE(mail.Send("Document Scanned", "The document is attached", &error, TRUE));
    EXPECT_EQ(command.Args(),
              (std::vector<std::string>{"--utf8", "--subject", "Document Scanned", "--body",
                                        "The document is attached", "--attach", "/work/scan0.jpg", "--attach",
                                        "/work/scan1.jpg", "--attach", "/work/scan2.jpg", "a@x;b@y"}));

    EXPECT_TRUE(mail.GetLastReason().IsEmpty());

    // An exit of 3 becomes MAPI_E_NOT_SUPPORTED, and the text carries only its name, "MAPI not
    // supported".
    command.EndWith(3);
    EXPECT_FALSE(mail.Send("Document Scanned", "The document is attached", &error, TRUE));
    EXPECT_EQ(error, "!MapiError: MAPI not supported");

    TempDir empty;
    ::setenv("LUMIDEX_MAIL_COMMAND", (empty / "no-such-command").c_str(), 1);
    // Clearing the text first shows that this failure writes its own text. A command path that
    // does not exist also gives "MAPI not supported".
    error.Empty();
    EXPECT_FALSE(mail.Send("Document Scanned", "The document is attached", &error, TRUE));
    EXPECT_EQ(error, "!MapiError: MAPI not supported");
}

// What the mail command did, in words the user's log can show: its exit and what that means.
TEST_F(MailSender, TheMailLibrarySaysWhyTheMailCommandFailed) {
    // Exit codes 1, 2, 3 and 5 each map to their own result. Exit 4, any other code and a signal
    // give MAPI_E_FAILURE, and every reason starts with the command's path.
    UseLibraryFolder(LoopbackControl::ProgramFolder());
    RecordingMailCommand command;
    CSimpleMapiMail mail;
    ASSERT_TRUE(mail.Init(nullptr));
    mail.AddRecipient("a@x");
    const std::string prefix = "the mail command " + command.path();
    const struct {
        int end;  // exit code, or a signal when negative
        ULONG result;
        std::string reason;
    } cases[] = {
        {1, MAPI_E_INVALID_RECIPS, " ended with exit code 1: the command refused its arguments (a recipient it cannot read)"},
        {2, MAPI_E_ATTACHMENT_NOT_FOUND, " ended with exit code 2: an attachment does not exist"},
        {3, MAPI_E_NOT_SUPPORTED,
         " ended with exit code 3: a required tool is missing: no mail program is set up to open mailto: links"},
        {4, MAPI_E_FAILURE, " ended with exit code 4: the mail program failed"},
        {5, MAPI_E_ATTACHMENT_OPEN_FAILURE, " ended with exit code 5: an attachment cannot be read"},
        {9, MAPI_E_FAILURE, " ended with exit code 9: an unknown failure"},
        {-9, MAPI_E_FAILURE, " was ended by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        command.EndWith(c.end);
        EXPECT_FALSE(mail.Send("s", "n", nullptr, TRUE));
        EXPECT_EQ(mail.GetLastResult(), c.result);
        EXPECT_EQ(mail.GetLastReason(), (prefix + c.reason).c_str());
    }
    // A clean exit clears the reason left by the previous failure.
    command.EndWith(0);
    EXPECT_TRUE(mail.Send("s", "n", nullptr, TRUE));
    EXPECT_TRUE(mail.GetLastReason().IsEmpty());

    // A command others may write is not run, and the box says which and why.
    struct stat st {};
    ASSERT_EQ(::stat(command.path().c_str(), &st), 0);
    // Write access for others makes the library refuse to run the command. The mode is restored
    // right after the Send and before any check, so a failed expectation cannot leave the file
    // writable. Here the reason follows the General Failure name in the error text, after a
    // newline.
    ASSERT_EQ(::chmod(command.path().c_str(), st.st_mode | S_IWOTH), 0);
    CString error;
    EXPECT_FALSE(mail.Send("s", "n", &error, TRUE));
    ::chmod(command.path().c_str(), st.st_mode);
    EXPECT_EQ(mail.GetLastResult(), MAPI_E_FAILURE);
    const std::string why = "the mail command " + command.path() + " is not run: '" + command.path() +
                            "' may be written by other users; chmod o-w '" + command.path() + "' mends it";
    EXPECT_EQ(mail.GetLastReason(), why.c_str());
    EXPECT_EQ(error, ("!MapiError: MAPI General Failure\n" + why).c_str());

    // Neither a command of the user's nor xdg-email on the search path.
    TempDir empty;
    ::setenv("LUMIDEX_MAIL_COMMAND", (empty / "no-such-command").c_str(), 1);
    // LUMIDEX_MAIL_COMMAND naming a missing file gives a reason that ends with the system's
    // message for the failed start.
    EXPECT_FALSE(mail.Send("s", "n", nullptr, TRUE));
    EXPECT_EQ(mail.GetLastReason(),
              ("cannot start the mail command " + (empty / "no-such-command") + ": No such file or directory").c_str());
    ::unsetenv("LUMIDEX_MAIL_COMMAND");
    // With the variable unset, xdg-email is looked for on PATH. PATH is saved, pointed at an empty
    // folder for one Send, and restored before the checks. Not finding the command gives
    // MAPI_E_NOT_SUPPORTED and a reason naming the package.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    EXPECT_FALSE(mail.Send("s", "n", nullptr, TRUE));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(mail.GetLastResult(), MAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(mail.GetLastReason(), "the mail command xdg-email is not installed (Debian package xdg-utils)");
}

}  // namespace
