// Simple MAPI over the desktop's mail composer. MAPISendMail starts xdg-email with the message as
// an argument vector (never through a shell), waits for it and turns its exit code into a result:
//
//   xdg-email exit                    result
//   0  success                        SUCCESS_SUCCESS
//   1  syntax error                   MAPI_E_INVALID_RECIPS (every other argument is built here;
//                                     the recipient texts are the only free-form ones)
//   2  a file does not exist          MAPI_E_ATTACHMENT_NOT_FOUND
//   3  a required tool is missing     MAPI_E_NOT_SUPPORTED (what a desktop without a mail program
//                                     gets: nothing opens mailto: links)
//   4  the action failed              MAPI_E_FAILURE
//   5  no permission to read a file   MAPI_E_ATTACHMENT_OPEN_FAILURE
//   any other code, or a signal       MAPI_E_FAILURE
//   not started: no such command      MAPI_E_NOT_SUPPORTED; any other reason: MAPI_E_FAILURE
//
// A result code alone cannot tell the user's log which of these happened, so the reason of the
// last failed MAPISendMail of a thread is kept in words for LumidexMapiLastReason (platform/mapi.h).
//
// $LUMIDEX_MAIL_COMMAND, when set, names the program to run in place of xdg-email (same
// arguments). xdg-email always opens the composer, so a message is never sent unseen, with or
// without MAPI_DIALOG. There are no real sessions: MAPILogon hands out a token that every call
// accepts.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/mapi.h"

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

extern char** environ;

namespace {

constexpr LHANDLE kSession = 1;
constexpr const char* kDefaultCommand = "xdg-email";

// Why the last MAPISendMail of this thread failed; empty after a success.
thread_local std::string t_reason;

// Keeps the reason for the caller and, for whoever runs the program from a terminal, writes it
// on the standard error.
__attribute__((format(printf, 1, 2))) void SetReason(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    t_reason = text;
    std::fprintf(stderr, "libmapi32: %s\n", text);
}

struct Command {
    std::vector<std::string> args;
    ULONG refused = SUCCESS_SUCCESS;  // set when the message cannot be handed over
};

void Refuse(Command& command, ULONG result, const char* why) {
    SetReason("message refused: %s", why);
    command.refused = result;
}

void AddText(Command& command, const char* option, const char* text) {
    // xdg-email refuses an option with an empty value; an empty field simply has nothing to say.
    if (!text || !*text) return;
    command.args.emplace_back(option);
    command.args.emplace_back(text);
}

void AddFiles(Command& command, const MapiMessage& message) {
    if (message.nFileCount == 0) return;
    if (!message.lpFiles) return Refuse(command, MAPI_E_INVALID_MESSAGE, "file count without a file list");
    for (ULONG i = 0; i < message.nFileCount; ++i) {
        const char* path = message.lpFiles[i].lpszPathName;
        if (!path) return Refuse(command, MAPI_E_INVALID_MESSAGE, "attachment without a path");
        if (!*path) return Refuse(command, MAPI_E_ATTACHMENT_NOT_FOUND, "attachment with an empty path");
        command.args.emplace_back("--attach");
        command.args.emplace_back(path);
    }
}

const char* RecipientText(const MapiRecipDesc& recip) {
    if (recip.lpszAddress && *recip.lpszAddress) return recip.lpszAddress;
    return recip.lpszName;
}

void AddRecipients(Command& command, const MapiMessage& message) {
    if (message.nRecipCount == 0) return;
    if (!message.lpRecips) return Refuse(command, MAPI_E_INVALID_MESSAGE, "recipient count without a list");
    for (ULONG i = 0; i < message.nRecipCount; ++i) {
        const MapiRecipDesc& recip = message.lpRecips[i];
        ULONG kind = recip.ulRecipClass;
        if (kind != MAPI_TO && kind != MAPI_CC && kind != MAPI_BCC)
            return Refuse(command, MAPI_E_BAD_RECIPTYPE, "unknown recipient class");
        const char* text = RecipientText(recip);
        if (!text || !*text) continue;
        // A leading dash would be read as an option of the command (--help even ends it with
        // success, mailing nothing).
        if (*text == '-') return Refuse(command, MAPI_E_INVALID_RECIPS, "recipient beginning with '-'");
        if (kind == MAPI_CC) command.args.emplace_back("--cc");
        if (kind == MAPI_BCC) command.args.emplace_back("--bcc");
        // One argument per recipient, whatever separators the text holds.
        command.args.emplace_back(text);
    }
}

Command BuildCommand(const char* program, const MapiMessage& message) {
    Command command;
    command.args.emplace_back(program);
    // The program's texts are UTF-8 whatever the locale says.
    command.args.emplace_back("--utf8");
    AddText(command, "--subject", message.lpszSubject);
    AddText(command, "--body", message.lpszNoteText);
    AddFiles(command, message);
    if (command.refused == SUCCESS_SUCCESS) AddRecipients(command, message);
    return command;
}

ULONG ResultOfExit(int code) {
    switch (code) {
        case 0: return SUCCESS_SUCCESS;
        case 1: return MAPI_E_INVALID_RECIPS;
        case 2: return MAPI_E_ATTACHMENT_NOT_FOUND;
        case 3: return MAPI_E_NOT_SUPPORTED;
        case 5: return MAPI_E_ATTACHMENT_OPEN_FAILURE;
        default: return MAPI_E_FAILURE;
    }
}

// What xdg-email's exit codes mean, for the user's log.
const char* MeaningOfExit(int code) {
    switch (code) {
        case 1: return "the command refused its arguments (a recipient it cannot read)";
        case 2: return "an attachment does not exist";
        case 3: return "a required tool is missing: no mail program is set up to open mailto: links";
        case 4: return "the mail program failed";
        case 5: return "an attachment cannot be read";
        default: return "an unknown failure";
    }
}

ULONG Run(const char* program, bool searchPath, std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = searchPath ? ::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ)
                        : ::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        if (rc == ENOENT && searchPath) {
            SetReason("the mail command %s is not installed (Debian package xdg-utils)", program);
            return MAPI_E_NOT_SUPPORTED;
        }
        SetReason("cannot start the mail command %s: %s", program, std::strerror(rc));
        return rc == ENOENT ? MAPI_E_NOT_SUPPORTED : MAPI_E_FAILURE;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        SetReason("lost the mail command %s: %s", program, std::strerror(errno));
        return MAPI_E_FAILURE;
    }
    if (WIFSIGNALED(status)) {
        SetReason("the mail command %s was ended by signal %d", program, WTERMSIG(status));
        return MAPI_E_FAILURE;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) SetReason("the mail command %s ended with exit code %d: %s", program, code, MeaningOfExit(code));
    return ResultOfExit(code);
}

ULONG SendMail(const MapiMessage& message) {
    const char* configured = std::getenv("LUMIDEX_MAIL_COMMAND");
    bool searchPath = !configured || !*configured;
    const char* program = searchPath ? kDefaultCommand : configured;
    Command command = BuildCommand(program, message);
    if (command.refused != SUCCESS_SUCCESS) return command.refused;
    return Run(program, searchPath, command.args);
}

}  // namespace

MAPI_EXPORT ULONG MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LPLHANDLE session) {
    if (!session) return MAPI_E_FAILURE;
    *session = kSession;
    return SUCCESS_SUCCESS;
}

MAPI_EXPORT ULONG MAPILogoff(LHANDLE, ULONG_PTR, FLAGS, ULONG) { return SUCCESS_SUCCESS; }

MAPI_EXPORT ULONG MAPISendMail(LHANDLE, ULONG_PTR, lpMapiMessage message, FLAGS, ULONG) {
    // Nothing may unwind into a caller that knows only result codes.
    try {
        t_reason.clear();
        if (!message) {
            SetReason("no message");
            return MAPI_E_FAILURE;
        }
        return SendMail(*message);
    } catch (...) {
        t_reason = "out of memory";
        return MAPI_E_INSUFFICIENT_MEMORY;
    }
}

MAPI_EXPORT ULONG LumidexMapiLastReason(LPSTR buffer, ULONG size) {
    const ULONG length = static_cast<ULONG>(t_reason.size());
    if (!buffer || size == 0) return length;
    const ULONG copied = length < size ? length : size - 1;
    std::memcpy(buffer, t_reason.data(), copied);
    buffer[copied] = '\0';
    return length;
}

// The exports have the types the mail sender calls them through.
static_assert(std::is_same_v<decltype(&MAPILogon), LPMAPILOGON>);
static_assert(std::is_same_v<decltype(&MAPILogoff), LPMAPILOGOFF>);
static_assert(std::is_same_v<decltype(&MAPISendMail), LPMAPISENDMAIL>);
static_assert(std::is_same_v<decltype(&LumidexMapiLastReason), LPLUMIDEXMAPILASTREASON>);
