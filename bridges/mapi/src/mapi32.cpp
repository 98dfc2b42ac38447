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
// The library holds no thread-local data: it is loaded for one mail and unloaded after it while
// the calling thread lives on, and a dynamic TLS block of an unloaded library is left behind in
// that thread (tools that walk the threads' TLS then read memory that is gone). The reasons are
// kept in a small table under a lock instead.
//
// The command is waited for until it ends or until the program stops waiting for it
// (LumidexMapiStopWaits): a composer the user leaves open must not hold up the end of a session.
//
// $LUMIDEX_MAIL_COMMAND, when set, names the program to run in place of xdg-email (same
// arguments). Either is run only as a program file that nothing of another user's steers
// (OpenProgramFile: the user's or root's, written by no one else, one name, in folders the walk
// passes), and what runs is the file that was checked: its descriptor, never its path again. One
// that fails the check is not started: the mail fails at once with the command and why. xdg-email always opens the composer, so a message is never sent unseen, with or
// without MAPI_DIALOG. There are no real sessions: MAPILogon hands out a token that every call
// accepts.
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/mail_recipient.h"
#include "platform/mapi.h"
#include "platform/program_file.h"
#include "platform/spawn_attributes.h"

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

extern char** environ;

namespace {

constexpr LHANDLE kSession = 1;
constexpr const char* kDefaultCommand = "xdg-email";

// Why the last MAPISendMail of each thread failed, for the threads whose last one did. A thread
// asks right after its failure, so a few entries are plenty; the oldest goes first.
class Reasons {
public:
    void Set(std::string text) {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto entry = Find(pthread_self());
        if (entry != m_entries.end()) m_entries.erase(entry);
        if (m_entries.size() >= kKept) m_entries.pop_front();
        m_entries.emplace_back(pthread_self(), std::move(text));
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto entry = Find(pthread_self());
        if (entry != m_entries.end()) m_entries.erase(entry);
    }
    std::string Get() {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto entry = Find(pthread_self());
        return entry == m_entries.end() ? std::string() : entry->second;
    }

private:
    static constexpr size_t kKept = 32;
    using Entry = std::pair<pthread_t, std::string>;

    std::deque<Entry>::iterator Find(pthread_t thread) {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [thread](const Entry& e) { return pthread_equal(e.first, thread); });
    }

    std::mutex m_lock;
    std::deque<Entry> m_entries;
};

Reasons g_reasons;

// Set once the program stops waiting for mail commands; the event wakes the waits.
class StopSignal {
public:
    StopSignal() : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopSignal() {
        if (m_event >= 0) ::close(m_event);
    }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise() {
        m_raised = true;
        const uint64_t one = 1;
        // A full counter is still readable, which is all a wait looks at.
        if (m_event >= 0 && ::write(m_event, &one, sizeof one) < 0) {
        }
    }
    bool Raised() const { return m_raised.load(); }
    // -1 when no event could be made: the waits then look at Raised() every few milliseconds.
    int Event() const { return m_event; }

private:
    std::atomic<bool> m_raised{false};
    int m_event;
};

StopSignal g_stop;

// Keeps the reason for the caller and, for whoever runs the program from a terminal, writes it
// on the standard error.
__attribute__((format(printf, 1, 2))) void SetReason(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_reasons.Set(text);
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
        // The window refuses these where they are typed; another caller may still send them.
        switch (MailRecipientFault(text)) {
            case RecipientFault::LeadingDash:
                return Refuse(command, MAPI_E_INVALID_RECIPS, "recipient beginning with '-'");
            case RecipientFault::MailtoUrl:
                return Refuse(command, MAPI_E_INVALID_RECIPS, "recipient that is a mailto: URL");
            case RecipientFault::None: break;
        }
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

enum class Waited { Ended, Stopped, Lost };

// Waits until the command ends (its status in `status`) or the program stops waiting for it. A
// command given up on is left as it is: the user may still be writing the mail.
Waited WaitForCommand(pid_t pid, int& status) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    Waited result = Waited::Lost;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            result = Waited::Ended;
            break;
        }
        if (r < 0 && errno != EINTR) break;
        if (g_stop.Raised()) {
            result = Waited::Stopped;
            break;
        }
        pollfd fds[2] = {{g_stop.Event(), POLLIN, 0}, {process, POLLIN, 0}};
        // Without descriptors to sleep on, a short look now and then.
        const int timeout = process >= 0 && g_stop.Event() >= 0 ? -1 : 50;
        ::poll(fds, 2, timeout);
    }
    const int err = errno;
    if (process >= 0) ::close(process);
    errno = err;
    return result;
}

// The mail command's program file, opened and checked (OpenProgramFile): `program` as it was
// named, or the first of that name in the absolute folders of $PATH, as a search by path would take
// it. -1 with the reason set and `result` the failure when there is none or it may not be run.
int OpenCommand(const char* program, bool searchPath, ULONG& result) {
    std::string why;
    if (!searchPath) {
        const int fd = OpenProgramFile(program, why);
        if (fd >= 0) return fd;
        if (why.empty()) {
            SetReason("cannot start the mail command %s: %s", program, std::strerror(ENOENT));
            result = MAPI_E_NOT_SUPPORTED;
        } else {
            SetReason("the mail command %s is not run: %s", program, why.c_str());
            result = MAPI_E_FAILURE;
        }
        return -1;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // A relative entry would make the command depend on the working folder.
        if (folder.empty() || folder[0] != '/') continue;
        const std::string file = folder + (folder.back() == '/' ? "" : "/") + program;
        // The first folder that has the name holds the command, as for a search by path; whether
        // it may be run is the check's to say.
        struct stat st;
        if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const int fd = OpenProgramFile(file.c_str(), why);
        if (fd >= 0) return fd;
        if (why.empty()) continue;  // gone meanwhile
        SetReason("the mail command %s is not run: %s", file.c_str(), why.c_str());
        result = MAPI_E_FAILURE;
        return -1;
    }
    SetReason("the mail command %s is not installed (Debian package xdg-utils)", program);
    result = MAPI_E_NOT_SUPPORTED;
    return -1;
}

// Starts the program open at `fd`, with `args` (its name first). The child is given the descriptor
// without close-on-exec and runs it by its name /proc/self/fd/N, so that a script's interpreter
// can open it; the program's other descriptors stay closed to it.
int Spawn(int fd, std::vector<std::string>& args, pid_t& pid) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    int rc = ::posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    // A descriptor put in its own place loses close-on-exec in the child alone.
    rc = ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    const CleanSpawnAttributes attributes;
    if (rc == 0) rc = ::posix_spawn(&pid, file.c_str(), &actions, attributes.get(), argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

ULONG Run(const char* program, bool searchPath, std::vector<std::string>& args) {
    ULONG refused = MAPI_E_FAILURE;
    const int fd = OpenCommand(program, searchPath, refused);
    if (fd < 0) return refused;
    pid_t pid = 0;
    const int rc = Spawn(fd, args, pid);
    ::close(fd);
    if (rc != 0) {
        SetReason("cannot start the mail command %s: %s", program, std::strerror(rc));
        return rc == ENOENT ? MAPI_E_NOT_SUPPORTED : MAPI_E_FAILURE;
    }
    int status = 0;
    switch (WaitForCommand(pid, status)) {
    case Waited::Ended: break;
    case Waited::Stopped:
        SetReason("the program is ending: the mail command %s (process %d) is left open and not waited for",
                  program, static_cast<int>(pid));
        return MAPI_E_FAILURE;
    case Waited::Lost:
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
    if (g_stop.Raised()) {
        SetReason("the program is ending: the mail command %s is not started", program);
        return MAPI_E_FAILURE;
    }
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
        g_reasons.Clear();
        if (!message) {
            SetReason("no message");
            return MAPI_E_FAILURE;
        }
        return SendMail(*message);
    } catch (...) {
        try {
            g_reasons.Set("out of memory");
        } catch (...) {
        }
        return MAPI_E_INSUFFICIENT_MEMORY;
    }
}

MAPI_EXPORT ULONG LumidexMapiLastReason(LPSTR buffer, ULONG size) {
    std::string reason;
    try {
        reason = g_reasons.Get();
    } catch (...) {
        reason.clear();
    }
    const ULONG length = static_cast<ULONG>(reason.size());
    if (!buffer || size == 0) return length;
    const ULONG copied = length < size ? length : size - 1;
    std::memcpy(buffer, reason.data(), copied);
    buffer[copied] = '\0';
    return length;
}

MAPI_EXPORT void LumidexMapiStopWaits() { g_stop.Raise(); }

// The exports have the types the mail sender calls them through.
static_assert(std::is_same_v<decltype(&MAPILogon), LPMAPILOGON>);
static_assert(std::is_same_v<decltype(&MAPILogoff), LPMAPILOGOFF>);
static_assert(std::is_same_v<decltype(&MAPISendMail), LPMAPISENDMAIL>);
static_assert(std::is_same_v<decltype(&LumidexMapiLastReason), LPLUMIDEXMAPILASTREASON>);
static_assert(std::is_same_v<decltype(&LumidexMapiStopWaits), LPLUMIDEXMAPISTOPWAITS>);
