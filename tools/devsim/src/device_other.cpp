// The device's answers to the commands beside files and pipes: INI parameters, sleep, the log
// level, the data-buffer report, drives, USB mounts, the clipboard and the HTTP relay. Written
// from the protocol's description, independently of the session library's side.
#include <cstdlib>
#include <string>
#include <vector>

#include "devsim/bytes.h"
#include "devsim/device.h"

namespace devsim {

namespace {

// Windows drive types: 3 a fixed disk, 5 an optical drive.
std::string DefaultDriveBlock() {
    ByteWriter w;
    // Writes 26 little-endian 32-bit entries, one per letter from A to Z, so the block is 104
    // bytes; only C and D are non-zero.
    for (char letter = 'A'; letter <= 'Z'; ++letter) w.U32LE(letter == 'C' ? 3 : letter == 'D' ? 5 : 0);
    return w.Take();
}

// Sent for USBMountEnum while no list has been set with SetUsbMounts.
constexpr const char* kDefaultUsbMounts = "0;SanDisk Cruzer;E:\\;16008609792;15032385536;FAT32;USB;0781:5567";

// Always returns at least one element: an empty text gives {""}, and "a;;b" gives {"a","","b"}.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// "f1^f2^...^": exactly `count` fields, each closed by '^'.
bool CaretFields(const std::string& text, size_t count, std::vector<std::string>& fields) {
    if (text.empty() || text.back() != '^') return false;
    // Drops the closing '^' and splits the rest, so "a^b^" gives {"a","b"} and "^" gives one empty
    // field; this is why callers check f[0] for emptiness themselves. A field that itself contains
    // '^' changes the count and fails the check.
    fields = Split(text.substr(0, text.size() - 1), '^');
    return fields.size() == count;
}

// Rejects the empty string, signs and spaces, so strtoull later sees plain decimal digits only.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The handle is written into a fixed-width field of kHandleField bytes, followed by the 64-bit
// size and the zeroed fields.
std::string ResponseRecord(const std::string& handle, uint64_t size) {
    ByteWriter w;
    w.FixedText(handle, kHandleField);
    w.U64LE(size);
    w.U32LE(0);
    w.U32LE(0);
    w.U64LE(0);  // a new buffer is read from its start
    w.U64LE(0);
    return w.Take();
}

// Any command other than the first four maps to PATCH; HttpRest calls this only for the five HTTP
// commands.
const char* HttpMethod(uint16_t command) {
    switch (command) {
    case cmd::PostHTTPRest: return "POST";
    case cmd::GetHTTPRest: return "GET";
    case cmd::PutHTTPRest: return "PUT";
    case cmd::DeleteHTTPRest: return "DELETE";
    default: return "PATCH";
    }
}

}  // namespace

// The responder is called from HttpRest while m_mutex is held, so it must not call this device's
// locking accessors, or it would lock the same std::mutex twice.
void Device::SetHttpResponder(std::function<HttpResponse(const HttpRequest&)> responder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_httpResponder = std::move(responder);
}

// Returns a copy, so the caller can inspect the recorded requests without holding the lock.
std::vector<HttpRequest> Device::HttpRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_http;
}

void Device::SetIniParameter(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ini[name] = value;
}

std::map<std::string, std::string> Device::IniParameters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ini;
}

std::vector<uint32_t> Device::Sleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

std::string Device::LogLevel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logLevel;
}

void Device::SetDriveBlock(std::string block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drives = std::move(block);
}

void Device::SetUsbMounts(std::string list) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usbMounts = std::move(list);
}

std::vector<std::pair<int, std::string>> Device::Unmounts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unmounts;
}

std::vector<std::string> Device::Clipboard() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clipboard;
}

// Runs under the device's lock, from the dispatcher.
bool Device::OtherCommand(uint16_t command, std::string_view payload, Reply& reply) {
    // Replaces any earlier reply, appends the NUL terminator and returns true, meaning the command
    // was handled here.
    auto text = [&](std::string s, bool ack = true) {
        reply = Reply{};
        reply.ack = ack;
        reply.payload = std::move(s) + '\0';
        reply.isText = true;
        return true;
    };
    ByteReader r(payload);
    switch (command) {
    case cmd::GetINIParameter: {
        std::vector<std::string> f;
        std::string request = r.CStr();
        // The request must be exactly one caret-closed field, for example "LogPath^".
        if (!r.ok() || !CaretFields(request, 1, f)) return text("Bad INI request", false);
        auto it = m_ini.find(f[0]);
        // An unknown name is refused with a message that names it, rather than answered with an
        // empty value.
        if (it == m_ini.end()) return text("Unknown parameter '" + f[0] + "'", false);
        return text(it->second);
    }
    case cmd::SetINIParameter: {
        std::vector<std::string> f;
        std::string request = r.CStr();
        // The name must be non-empty, but the value may be empty: "Mode^^" stores "" under "Mode".
        if (!r.ok() || !CaretFields(request, 2, f) || f[0].empty()) return text("Bad INI request", false);
        m_ini[f[0]] = f[1];
        return text("Parameter '" + f[0] + "' set");
    }
    case cmd::Sleep: {
        std::vector<std::string> f;
        std::string request = r.CStr();
        // Limiting the text to 10 digits keeps strtoull from overflowing. The 32-bit check below
        // still applies, so "4294967296" passes here but is refused there.
        if (!r.ok() || !CaretFields(request, 1, f) || !AllDigits(f[0]) || f[0].size() > 10)
            return text("Bad sleep request", false);
        // The simulator records the wait instead of making anyone wait for it.
        unsigned long long n = std::strtoull(f[0].c_str(), nullptr, 10);
        if (n > 0xFFFFFFFFull) return text("Bad sleep request", false);
        m_sleeps.push_back(static_cast<uint32_t>(n));
        // Echoes the digits as sent, so "007^" records 7 but answers "Slept 007".
        return text("Slept " + f[0]);
    }
    case cmd::GetLogLevel:
        return text(m_logLevel);
    case cmd::SetLogLevel: {
        std::string level = r.CStr();
        if (!r.ok()) return text("Bad log level request", false);
        // Any string is accepted, including an empty one.
        m_logLevel = level;
        return text("OK");
    }
    case cmd::GetDataBuffers:
        return text(DataBuffersReport());
    case cmd::EnumDrives:
        // The drive block is binary, so unlike the text replies it gets no NUL terminator and
        // keeps the default ack.
        reply = Reply{};
        reply.payload = m_drives.empty() ? DefaultDriveBlock() : m_drives;
        return true;
    case cmd::USBMountEnum: {
        std::string number = r.CStr();
        // The number only has to be present; its value does not select anything.
        if (!r.ok() || number.empty()) return text("Bad USB request", false);
        return text(m_usbMounts.empty() ? kDefaultUsbMounts : m_usbMounts);
    }
    case cmd::USBUnMount: {
        std::string request = r.CStr();
        size_t bar = request.find('|');
        // Exactly one '|' is required: "2|E:" records (2, "E:"). atoi yields 0 when the part
        // before the bar is not numeric.
        if (!r.ok() || bar == std::string::npos || request.find('|', bar + 1) != std::string::npos)
            return text("Bad USB request", false);
        m_unmounts.emplace_back(std::atoi(request.substr(0, bar).c_str()), request.substr(bar + 1));
        return text("Unmounted");
    }
    case cmd::SendClipboard:
        reply = SendClipboardCommand(payload);
        return true;
    case cmd::PostHTTPRest:
    case cmd::GetHTTPRest:
    case cmd::PutHTTPRest:
    case cmd::DeleteHTTPRest:
    case cmd::PatchHTTPRest:
        reply = HttpRest(command, payload);
        return true;
    // False lets the dispatcher know this handler does not cover the command.
    default:
        return false;
    }
}

Device::Reply Device::SendClipboardCommand(std::string_view payload) {
    Reply rep;
    ByteReader r(payload);
    std::string handle = r.CStr();
    // A failed read and an unknown handle both end in the same "Invalid handle" refusal.
    const std::string* data = r.ok() ? BufferData(handle) : nullptr;
    if (!data) {
        rep.ack = false;
        rep.payload = std::string("Invalid handle") + '\0';
        rep.isText = true;
        return rep;
    }
    // Keeps the buffer only up to its first NUL, or all of it when it has none.
    m_clipboard.push_back(data->substr(0, data->find('\0')));
    std::string answer = "Clipboard set";
    // The answer text goes into a new buffer, and the reply carries that buffer's handle and its
    // size, 13.
    std::string output = NewBuffer("ClipboardResult", answer);
    rep.payload = ResponseRecord(output, answer.size());
    rep.isRecord = true;
    return rep;
}

Device::Reply Device::HttpRest(uint16_t command, std::string_view payload) {
    Reply rep;
    auto nack = [&](const std::string& s) {
        rep.ack = false;
        rep.payload = s + '\0';
        rep.isText = true;
        return rep;
    };
    ByteReader r(payload);
    std::string request = r.CStr();
    // POST, PUT and PATCH take a third field, the handle of the buffer holding the body.
    bool withBody = command == cmd::PostHTTPRest || command == cmd::PutHTTPRest || command == cmd::PatchHTTPRest;
    std::vector<std::string> f;
    if (!r.ok() || !CaretFields(request, withBody ? 3 : 2, f) || f[0].empty()) return nack("Bad HTTP request");

    HttpRequest http;
    http.method = HttpMethod(command);
    http.url = f[0];
    if (!f[1].empty()) {
        // Header pairs are separated by 0x01 and each name is split from its value at the first
        // 0x02. A trailing 0x01 leaves an empty pair with no mark, and that refuses the whole
        // request.
        for (const std::string& pair : Split(f[1], '\x01')) {
            size_t mark = pair.find('\x02');
            if (mark == std::string::npos || mark == 0) return nack("Bad HTTP header");
            http.headers.emplace_back(pair.substr(0, mark), pair.substr(mark + 1));
        }
    }
    if (withBody) {
        const std::string* data = BufferData(f[2]);
        if (!data) return nack("Invalid handle");
        http.body = data->substr(0, data->find('\0'));
    }
    // The request is recorded before the responder runs, so failed responses still appear in
    // HttpRequests. Requests refused above are never recorded.
    m_http.push_back(http);
    HttpResponse response;
    if (m_httpResponder) {
        response = m_httpResponder(http);
    } else {
        // Without a responder the device echoes the request, for example "GET /x\n" for a GET of
        // "/x".
        response.body = http.method + " " + http.url + "\n" + http.body;
    }
    // A response that is not ok becomes a refusal whose text is the response body.
    if (!response.ok) return nack(response.body);
    // The size is taken before the body is moved into the buffer.
    uint64_t size = response.body.size();
    std::string output = NewBuffer("HttpRestResponse", std::move(response.body));
    rep.payload = ResponseRecord(output, size);
    rep.isRecord = true;
    return rep;
}

}  // namespace devsim
