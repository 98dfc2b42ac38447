// Simple MAPI over the desktop's mail composer. MAPISendMail starts xdg-email with the message as
// an argument vector (never through a shell), waits for it and turns its exit code into a result:
//
//   xdg-email exit                    result
//   0  success                        SUCCESS_SUCCESS
//   1  syntax error                   MAPI_E_INVALID_RECIPS (every other argument is built here;
//                                     the recipient texts are the only free-form ones)
//   2  a file does not exist          MAPI_E_ATTACHMENT_NOT_FOUND
//   3  a required tool is missing     MAPI_E_NOT_SUPPORTED
//   4  the action failed              MAPI_E_FAILURE
//   5  no permission to read a file   MAPI_E_ATTACHMENT_OPEN_FAILURE
//   any other code, or a signal       MAPI_E_FAILURE
//   not started: no such command      MAPI_E_NOT_SUPPORTED; any other reason: MAPI_E_FAILURE
//
// $LUMIDEX_MAIL_COMMAND, when set, names the program to run in place of xdg-email (same
// arguments). xdg-email always opens the composer, so a message is never sent unseen, with or
// without MAPI_DIALOG. There are no real sessions: MAPILogon hands out a token that every call
// accepts.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mapi.h"

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

extern char** environ;

namespace {

constexpr LHANDLE kSession = 1;
constexpr const char* kDefaultCommand = "xdg-email";

struct Command {
    std::vector<std::string> args;
    ULONG refused = SUCCESS_SUCCESS;  // set when the message cannot be handed over
};

void Refuse(Command& command, ULONG result, const char* why) {
    std::fprintf(stderr, "libmapi32: message refused: %s\n", why);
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

ULONG Run(const char* program, bool searchPath, std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = searchPath ? ::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ)
                        : ::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "libmapi32: cannot start the mail command %s: %s\n", program, std::strerror(rc));
        return rc == ENOENT ? MAPI_E_NOT_SUPPORTED : MAPI_E_FAILURE;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "libmapi32: lost the mail command %s: %s\n", program, std::strerror(errno));
        return MAPI_E_FAILURE;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "libmapi32: the mail command %s was ended by signal %d\n", program, WTERMSIG(status));
        return MAPI_E_FAILURE;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) std::fprintf(stderr, "libmapi32: the mail command %s ended with code %d\n", program, code);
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
    if (!message) return MAPI_E_FAILURE;
    // Nothing may unwind into a caller that knows only result codes.
    try {
        return SendMail(*message);
    } catch (...) {
        return MAPI_E_INSUFFICIENT_MEMORY;
    }
}
