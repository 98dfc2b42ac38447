/*
 * Reads the command line into Options, picks the pipe name, opens one Conversation and runs one of
 * four commands. Each command sends its request, decodes the reply with the record decoders and
 * prints the fields, escaped where they are text, to out. Every failure goes through
 * Conversation::Error, which writes one line to err and returns the exit code. For scan, a
 * deadline counted from the tool's start bounds the connection and every send, read and pause.
 * Scan sends SCAN once, then repeats GETSTATUS until the status is no longer busy, and finally
 * prints the page files built from the reply's pattern.
 */
#include "twain/tool.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "platform/clock.h"
#include "platform/wtsapi.h"
#include "twain/page_pattern.h"
#include "twain/pipe_session.h"
#include "twain/records.h"

namespace twain {
namespace {

// A busy or missing pipe is tried again for up to this long. For scan, this is shortened to
// whatever is left of the --timeout.
constexpr DWORD kConnectGraceMs = 2000;
// The pause between two GETSTATUS requests while the scan reports busy.
constexpr DWORD kPollIntervalMs = 500;
// Ten minutes. It only applies to scan, the one command that calls Limit.
constexpr long long kDefaultTimeoutSeconds = 600;

// Written to err after a usage error and to out for --help.
const char kUsage[] =
    "usage: lumidex-twain [--session N | --pipe NAME] COMMAND [OPTIONS]\n"
    "commands:\n"
    "  getscanner   print the selected scanner's capabilities\n"
    "  scan         run a scan, then print its page count and page files\n"
    "  status       print the state of the current scan once\n"
    "  statusfile   print the session's page transfer state\n"
    "scan options (numbers):\n"
    "  --dpi --pages --source --mode --type --x --y --width --height --page-size\n"
    "  --brightness --contrast --compression (or --quality, 0-100) --spare\n"
    "  --name TEXT   scanner name, at most 63 bytes\n"
    "  --timeout S   give up when the scan has not ended after S seconds (default 600),\n"
    "                whether the server reports it busy or does not answer at all\n"
    "The pipe is \\\\.\\pipe\\Lumidex<session>, the session attached to the console unless\n"
    "--session or --pipe says otherwise.\n"
    "exit codes: 0 done, 1 no result (the scan failed, the session ended without a reply, or\n"
    "            the scan did not end within its --timeout),\n"
    "            2 usage, 3 pipe failure, 4 malformed reply\n";

// A numeric field of the scan record as an option.
struct NumberOption {
    // Matched exactly against the whole argument, e.g. "--dpi", never a prefix of it.
    const char* flag;
    // min and max are inclusive, and each range fits the field's type, so the cast in set never
    // wraps. For example, --brightness from -32768 to 32767 fits int16_t.
    long long min;
    long long max;
    void (*set)(ScanRequest&, long long);
};

// --quality and --compression write the same byte, and ParseArguments refuses both together.
// --quality only narrows the range to 0 to 100.
const NumberOption kScanNumbers[] = {
    {"--dpi", 0, 65535, [](ScanRequest& r, long long v) { r.dpi = static_cast<uint16_t>(v); }},
    {"--pages", 0, 65535, [](ScanRequest& r, long long v) { r.pagesRequested = static_cast<uint16_t>(v); }},
    {"--source", 0, 255, [](ScanRequest& r, long long v) { r.source = static_cast<uint8_t>(v); }},
    {"--mode", 0, 255, [](ScanRequest& r, long long v) { r.mode = static_cast<uint8_t>(v); }},
    {"--type", 0, 255, [](ScanRequest& r, long long v) { r.type = static_cast<uint8_t>(v); }},
    {"--x", 0, 65535, [](ScanRequest& r, long long v) { r.xPos = static_cast<uint16_t>(v); }},
    {"--y", 0, 65535, [](ScanRequest& r, long long v) { r.yPos = static_cast<uint16_t>(v); }},
    {"--width", 0, 65535, [](ScanRequest& r, long long v) { r.xExtent = static_cast<uint16_t>(v); }},
    {"--height", 0, 65535, [](ScanRequest& r, long long v) { r.yExtent = static_cast<uint16_t>(v); }},
    {"--page-size", 0, 255, [](ScanRequest& r, long long v) { r.pageSize = static_cast<uint8_t>(v); }},
    {"--brightness", -32768, 32767, [](ScanRequest& r, long long v) { r.brightness = static_cast<int16_t>(v); }},
    {"--contrast", -32768, 32767, [](ScanRequest& r, long long v) { r.contrast = static_cast<int16_t>(v); }},
    {"--compression", 0, 255, [](ScanRequest& r, long long v) { r.compression = static_cast<uint8_t>(v); }},
    {"--quality", 0, 100, [](ScanRequest& r, long long v) { r.compression = static_cast<uint8_t>(v); }},
    {"--spare", 0, 255, [](ScanRequest& r, long long v) { r.spare = static_cast<uint8_t>(v); }},
};

struct Options {
    bool help = false;
    std::string command;
    std::string session;
    std::string pipe;
    ScanRequest scan;
    long long timeoutSeconds = kDefaultTimeoutSeconds;
    // It holds every flag other than --session and --pipe, including --name and --timeout, so
    // those are refused for any command except scan.
    std::set<std::string> scanOptions;  // the scan options given
};

// from_chars reads decimal with an optional '-' sign, and the whole text must be used. "12x", "+5"
// and " 5" are refused, and so is a value too large for long long. On failure *out keeps its
// value, which lets --timeout parse straight into its field.
bool ParseNumber(const std::string& text, long long min, long long max, long long* out) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return false;
    *out = value;
    return true;
}

// For example: "--dpi: 'abc' is not a number from 0 to 65535".
std::string RangeError(const std::string& flag, const std::string& value, long long min, long long max) {
    return flag + ": '" + value + "' is not a number from " + std::to_string(min) + " to " + std::to_string(max);
}

const NumberOption* FindNumberOption(const std::string& flag) {
    for (const NumberOption& o : kScanNumbers)
        if (flag == o.flag) return &o;
    return nullptr;
}

// One option with its value; false with the reason for a usage error.
bool TakeOption(const std::string& flag, const std::string& value, Options* o, std::string* why) {
    // The session is checked as a number but kept as typed, so "--session 007" asks for the pipe
    // Lumidex007. The upper bound leaves out 0xFFFFFFFF.
    if (flag == "--session") {
        long long ignored;
        // The comma expression stores the reason and returns false in one statement. The same form
        // is used throughout.
        if (!ParseNumber(value, 0, 0xFFFFFFFELL, &ignored)) return *why = RangeError(flag, value, 0, 0xFFFFFFFELL), false;
        o->session = value;
        return true;
    }
    if (flag == "--pipe") {
        if (value.empty()) return *why = "--pipe needs a name", false;
        o->pipe = value;
        return true;
    }
    // The flag is recorded before it is checked, but an unknown flag is refused below anyway.
    o->scanOptions.insert(flag);
    if (flag == "--name") {
        // The same bound as Encode's copy limit, so a name is never cut short without a message.
        if (value.size() > 63) return *why = "--name: at most 63 bytes", false;
        o->scan.name = value;
        return true;
    }
    if (flag == "--timeout") {
        // The timeout runs from 1 second to one day.
        if (!ParseNumber(value, 1, 86400, &o->timeoutSeconds)) return *why = RangeError(flag, value, 1, 86400), false;
        return true;
    }
    const NumberOption* number = FindNumberOption(flag);
    if (!number) return *why = "unknown option " + flag, false;
    long long v = 0;
    if (!ParseNumber(value, number->min, number->max, &v))
        return *why = RangeError(flag, value, number->min, number->max), false;
    number->set(o->scan, v);
    return true;
}

bool ParseArguments(const std::vector<std::string>& args, Options* o, std::string* why) {
    // Every argument starting with "--" takes the next argument as its value, even one that itself
    // starts with "--". Any other argument is the command, so "-x" is taken as a command and
    // refused.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help stops parsing at once, so arguments after it are not checked. An earlier bad option
        // has already failed before it is reached.
        if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        }
        if (a.rfind("--", 0) == 0) {
            if (i + 1 >= args.size()) return *why = a + " needs a value", false;
            if (!TakeOption(a, args[++i], o, why)) return false;
            continue;
        }
        if (!o->command.empty()) return *why = "unexpected argument '" + a + "'", false;
        o->command = a;
    }
    if (o->command.empty()) return *why = "no command given", false;
    if (o->command != "getscanner" && o->command != "scan" && o->command != "status" && o->command != "statusfile")
        return *why = "unknown command '" + o->command + "'", false;
    if (!o->session.empty() && !o->pipe.empty()) return *why = "--session and --pipe exclude each other", false;
    // The set is sorted, so the reason names the alphabetically first scan option given.
    if (o->command != "scan" && !o->scanOptions.empty())
        return *why = *o->scanOptions.begin() + " is an option of scan only", false;
    if (o->scanOptions.count("--quality") && o->scanOptions.count("--compression"))
        return *why = "--quality and --compression set the same byte: give one", false;
    return true;
}

bool IsPipePath(const std::string& name) {
    // Two leading slashes or backslashes, in any mix, mark a full pipe path. Any other name, e.g.
    // "Lumidex3", gets "\\.\pipe\" put in front of it.
    return name.size() > 2 && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/');
}

// The pipe to talk to. Without a console session the program still serves its pipe, named with
// the "no session" value as its signed format writes it, so the same name is asked for here.
std::string PipeName(const Options& o) {
    if (!o.pipe.empty()) return IsPipePath(o.pipe) ? o.pipe : "\\\\.\\pipe\\" + o.pipe;
    std::string session = o.session;
    // For example, console session 1 gives Lumidex1. The value 0xFFFFFFFF becomes -1 through the
    // int cast, giving Lumidex-1.
    if (session.empty()) session = std::to_string(static_cast<int>(WTSGetActiveConsoleSessionId()));
    return "\\\\.\\pipe\\Lumidex" + session;
}

// Texts from the server may hold anything: control bytes are shown escaped.
std::string Printable(const std::string& text) {
    // Bytes below 0x20 and 0x7F are written as \xNN, e.g. a newline becomes \x0A. The loop reads
    // unsigned char, so bytes of 0x80 and above count as printable and pass unchanged.
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
        out += escaped;
    }
    return out;
}

// Set bits are listed from low to high. Bits 0 to 2 use their name if it is not null; any other
// set bit shows its value. For example, 0x0B with the source names gives "ADF, FlatBed, bit 8",
// and 0 gives "none".
std::string FlagNames(uint8_t flags, const char* const names[3]) {
    std::string out;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (!out.empty()) out += ", ";
        out += bit < 3 && names[bit] ? names[bit] : "bit " + std::to_string(1u << bit);
    }
    return out.empty() ? "none" : out;
}

// The value must be exactly one named bit: 2 gives "FlatBed", while 3, or 4 for the modes, gives
// "value N".
std::string DefaultName(uint8_t value, const char* const names[3]) {
    for (int bit = 0; bit < 3; ++bit)
        if (names[bit] && value == (1u << bit)) return names[bit];
    return "value " + std::to_string(value);
}

void PrintCapabilities(const ScannerCapabilities& c, std::ostream& out) {
    // The names stand for the bit values 1, 2 and 4, the same codes ScanRequest uses for source
    // and mode.
    static const char* const kSources[3] = {"ADF", "FlatBed", "ADF Duplex"};
    static const char* const kModes[3] = {"GrayScale", "Color", nullptr};
    out << "name: " << Printable(c.name) << "\n"
        << "vendor: " << Printable(c.vendor) << "\n"
        << "model: " << Printable(c.model) << "\n"
        << "type: " << Printable(c.type) << "\n"
        << "driver: " << Printable(c.driver) << "\n"
        << "sources: " << FlagNames(c.sourceFlags, kSources) << " (default " << DefaultName(c.sourceDefault, kSources)
        << ", reported " << int(c.source) << ")\n"
        << "modes: " << FlagNames(c.modeFlags, kModes) << " (default " << DefaultName(c.modeDefault, kModes)
        << ", reported " << int(c.mode) << ")\n"
        << "resolutions:";
    for (size_t i = 0; i < c.dpiCount; ++i) out << " " << c.dpi[i];
    if (c.dpiCount == 0) out << " none";
    out << " (default ";
    // A default is shown only when dpiIndex points at one of the listed resolutions.
    if (c.dpiIndex < c.dpiCount) out << c.dpi[c.dpiIndex];
    else out << "none";
    out << ", reported " << int(c.resolution) << ")\n"
        << "brightness: " << c.brightnessMin << " to " << c.brightnessMax << ", step " << c.brightnessQuant
        << ", default " << c.brightnessDefault << "\n"
        << "contrast: " << c.contrastMin << " to " << c.contrastMax << ", step " << c.contrastQuant << ", default "
        << c.contrastDefault << "\n"
        << "largest page: " << c.width << " x " << c.height << " thousandths of an inch\n";
}

// Any value other than busy or failed counts as finished, the same rule Scan follows.
const char* StatusMeaning(uint8_t status) {
    if (status == StatusReply::kBusy) return "busy";
    if (status == StatusReply::kFailed) return "failed";
    return "finished";
}

const char* StateMeaning(uint8_t state) {
    switch (state) {
    case 0: return "all pages processed";
    case 1: return "page transfer under way, or a failure";
    case 2: return "scan started";
    default: return "unknown";
    }
}

// One session with the server, reporting each failure with the exit code it calls for.
class Conversation {
public:
    // A Conversation has no deadline until Limit is called. Limit must come before Open, which
    // shortens the connect grace and sets the deadline on the session.
    Conversation(std::ostream& err) : m_err(err) {}

    // The whole session, its connection included, ends `seconds` after `start` at the latest.
    void Limit(ULONGLONG start, long long seconds) {
        // Times are in milliseconds of the platform clock. For example, a start of 10000 with 600
        // seconds gives a deadline of 610000.
        m_limited = true;
        m_limitSeconds = seconds;
        m_deadline = start + static_cast<ULONGLONG>(seconds) * 1000;
    }
    ULONGLONG Deadline() const { return m_deadline; }

    int Open(const std::string& pipeName) {
        std::string why;
        DWORD grace = kConnectGraceMs;
        if (m_limited) {
            const ULONGLONG now = GetTickCount64();
            // Once the deadline has passed, the grace is 0, so Open makes a single attempt and
            // does not retry.
            grace = static_cast<DWORD>(std::min<ULONGLONG>(grace, m_deadline > now ? m_deadline - now : 0));
        }
        if (!m_session.Open(pipeName, grace, &why)) return Error(kExitPipe, why);
        // The deadline is set only after the connection is made, because SetDeadline needs the
        // open pipe it watches.
        if (m_limited) m_session.SetDeadline(m_deadline);
        return kExitOk;
    }

    // Sends a request and reads its reply of `size` bytes into `reply`; `what` names the reply in
    // the message when the server ends the session instead.
    int Ask(const std::string& request, const char* what, std::string* reply) {
        // Any nonzero result from Tell is passed on unchanged. The reply's length is not checked
        // here; the caller's Decode checks it.
        int sent = Tell(request, what);
        if (sent != kExitOk) return sent;
        std::string why;
        switch (m_session.Receive(reply, &why)) {
        case PipeSession::Reply::Received: return kExitOk;
        case PipeSession::Reply::Ended: return Ended(what);
        // An oversized message is a reply the protocol does not allow, so it exits with 4, not 3.
        case PipeSession::Reply::Oversized: return Refused(why);
        case PipeSession::Reply::TimedOut: return TimedOut();
        case PipeSession::Reply::Failed: break;
        }
        return Error(kExitPipe, why);
    }

    int Tell(const std::string& request, const char* what) {
        std::string why;
        switch (m_session.Send(request, &why)) {
        case PipeSession::Sent::Done: return kExitOk;
        case PipeSession::Sent::Ended: return Ended(what);
        case PipeSession::Sent::TimedOut: return TimedOut();
        case PipeSession::Sent::Failed: break;
        }
        return Error(kExitPipe, why);
    }

    int Refused(const std::string& why) { return Error(kExitBadReply, "refused reply: " + why); }

    // Every failure message passes through here: one line goes to err, and the code is returned so
    // callers can write return c.Error(...).
    int Error(int code, const std::string& text) {
        m_err << "lumidex-twain: " << text << "\n";
        return code;
    }

    // This can only happen after Limit, because PipeSession only reports TimedOut once SetDeadline
    // has started its watch.
    int TimedOut() {
        return Error(kExitNoResult, "no answer within " + std::to_string(m_limitSeconds) +
                                        " s (--timeout): the scan is given up");
    }

private:
    int Ended(const char* what) {
        // For example: "the server ended the session without the transfer state", with exit code
        // 1.
        return Error(kExitNoResult, std::string("the server ended the session without ") + what);
    }

    std::ostream& m_err;
    PipeSession m_session;
    bool m_limited = false;
    long long m_limitSeconds = 0;
    ULONGLONG m_deadline = 0;
};

int GetScanner(Conversation& c, std::ostream& out) {
    std::string reply, why;
    // kExitOk is 0, so any nonzero code from Ask ends the command with that code.
    if (int code = c.Ask(GetScannerCommand(), "the capabilities (no scanner selected?)", &reply)) return code;
    ScannerCapabilities caps;
    if (!caps.Decode(reply, &why)) return c.Refused(why);
    PrintCapabilities(caps, out);
    return kExitOk;
}

int Status(Conversation& c, std::ostream& out) {
    std::string reply, why;
    if (int code = c.Ask(GetStatusCommand(), "a status (the scan failed)", &reply)) return code;
    StatusReply status;
    if (!status.Decode(reply, &why)) return c.Refused(why);
    out << "progression: " << int(status.progression) << "\n"
        << "pages: " << int(status.pageCount) << "\n"
        << "status: " << int(status.status) << " (" << StatusMeaning(status.status) << ")\n"
        << "pattern: " << Printable(status.pattern) << "\n";
    return kExitOk;
}

int StatusFile(Conversation& c, std::ostream& out) {
    std::string reply, why;
    if (int code = c.Ask(StatusFileCommand(), "the transfer state", &reply)) return code;
    StateReply state;
    if (!state.Decode(reply, &why)) return c.Refused(why);
    out << "state: " << int(state.state) << " (" << StateMeaning(state.state) << ")\n"
        << "page count: " << int(state.pageCount) << "\n"
        << "pages fetched: " << int(state.pagesFetched) << "\n";
    return kExitOk;
}

int PrintPages(Conversation& c, const StatusReply& status, std::ostream& out) {
    // The pattern is parsed once, then formatted for each index from 0 to pageCount - 1. For
    // example, "scan_%02d.png" with 3 pages gives scan_00.png, scan_01.png and scan_02.png.
    PagePattern pattern;
    std::string why;
    // The reason quotes the conversion it stopped at: the server's bytes, escaped like the pattern.
    if (!pattern.Parse(status.pattern, &why))
        return c.Refused("page pattern \"" + Printable(status.pattern) + "\": " + Printable(why));
    // A refused pattern returns before this line, so nothing at all reaches out. With 0 pages,
    // only "pages: 0" is printed.
    out << "pages: " << int(status.pageCount) << "\n";
    for (unsigned i = 0; i < status.pageCount; ++i) out << Printable(pattern.Format(i)) << "\n";
    return kExitOk;
}

// The server runs the whole scan before it reads the next request, then answers GETSTATUS; while
// the device still reports busy the session stays open for another GETSTATUS. The first answer
// may thus wait for the whole scan: the session's deadline bounds every wait.
int Scan(Conversation& c, const Options& o, std::ostream& out, std::ostream& err) {
    // SCAN gets no reply of its own: the server's answer is read as the reply to the GETSTATUS
    // that follows.
    if (int code = c.Tell(ScanCommand(o.scan), "a status (the scan failed)")) return code;
    for (;;) {
        std::string reply, why;
        if (int code = c.Ask(GetStatusCommand(), "a status (the scan failed)", &reply)) return code;
        StatusReply status;
        if (!status.Decode(reply, &why)) return c.Refused(why);
        // Status 2 ends the scan with exit code 1. Any other value that is not busy means
        // finished.
        if (status.status == StatusReply::kFailed) return c.Error(kExitNoResult, "the scan failed");
        if (status.status != StatusReply::kBusy) return PrintPages(c, status, out);
        // The next request goes after a pause, unless the limit comes first.
        ULONGLONG now = GetTickCount64();
        // Once the deadline has passed, there is no message and no pause. The pause is shortened
        // so the loop wakes at the deadline: with 200 ms left, it sleeps 200 ms, then fails with
        // exit code 1.
        if (now < c.Deadline()) {
            // Progress goes to err, so out holds only the final result.
            err << "lumidex-twain: scan busy, progression " << int(status.progression) << "\n";
            Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kPollIntervalMs, c.Deadline() - now)));
            now = GetTickCount64();
        }
        if (now >= c.Deadline())
            return c.Error(kExitNoResult, "the scan is still busy after " + std::to_string(o.timeoutSeconds) + " s");
    }
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    std::string why;
    // A usage error writes its reason and the usage text to err and returns 2. Help is checked
    // only after parsing succeeds, so "--help" works even without a command.
    if (!ParseArguments(args, &o, &why)) {
        err << "lumidex-twain: " << why << "\n" << kUsage;
        return kExitUsage;
    }
    if (o.help) {
        out << kUsage;
        return kExitOk;
    }
    Conversation c(err);
    // The limit starts before Open, so the time spent connecting counts against --timeout. The
    // other commands have no deadline and wait as long as the pipe does.
    if (o.command == "scan") c.Limit(GetTickCount64(), o.timeoutSeconds);
    if (int code = c.Open(PipeName(o))) return code;
    if (o.command == "getscanner") return GetScanner(c, out);
    if (o.command == "status") return Status(c, out);
    if (o.command == "statusfile") return StatusFile(c, out);
    // ParseArguments admits only four commands, so the command here is always scan.
    return Scan(c, o, out, err);
}

}  // namespace twain
