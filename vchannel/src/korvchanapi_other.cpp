// Client buffers, INI parameters, sleep, the client's log, drives, USB mounts, the clipboard and
// the HTTP relay: the commands beside files, pipes and the registry.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/log_text.h"
#include "platform/winerror.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"
#include "vchannel/vcstring.h"

namespace {

constexpr const char* kClientLogFile = "$$KorVChanClientLogFile$$";

// Signed decimal with an optional sign; 0 without leading digits; saturates at 64 bits.
LONGLONG LeadingI64(const std::string& text) {
    // Reads an optional sign, then digits up to the first non-digit; anything after is ignored.
    // For example "12abc" gives 12, while "abc", "" and "-" give 0. "99999999999999999999" stops
    // at LLONG_MAX, and a longer negative run stops at LLONG_MIN.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned long long value = 0;
    // The negative range reaches one step further than the positive one, so digits of a negative
    // number may add up to 2^63 while positive ones stop at LLONG_MAX.
    const unsigned long long limit = negative ? 1ull + LLONG_MAX : static_cast<unsigned long long>(LLONG_MAX);
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests whether value * 10 + digit would pass limit, without doing the multiplication that
        // could wrap. With limit LLONG_MAX and value 922337203685477580, digit 7 still fits and
        // gives LLONG_MAX exactly. Digit 8 gives (limit - 8) / 10 = 922337203685477579 < value, so
        // the result saturates.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (!negative) return static_cast<LONGLONG>(value);
    // Negating 2^63 as a LONGLONG would overflow, so that one magnitude maps straight to
    // LLONG_MIN.
    return value == 1ull + LLONG_MAX ? LLONG_MIN : -static_cast<LONGLONG>(value);
}

// The client splits request texts at these characters; one inside a field would move the rest
// of the text into other fields, or end the text early.
bool HoldsAny(const std::string& text, const char* separators, size_t count) {
    // An embedded NUL counts as a separator too. Every payload is built as one NUL-terminated
    // text, so a NUL inside a field would cut off the fields after it.
    return text.find('\0') != std::string::npos ||
           text.find_first_of(std::string(separators, count)) != std::string::npos;
}
// '^' is the only separator between top-level fields in the INI and HTTP payloads.
bool CaretFieldSafe(const std::string& text) { return !HoldsAny(text, "^", 1); }
// Header keys and values also exclude 0x01 and 0x02, because HttpHeaders::Join uses them between
// pairs and between a key and its value.
bool HeaderFieldSafe(const std::string& text) { return !HoldsAny(text, "^\x01\x02", 3); }

// The URL becomes a top-level field only, so it is checked for '^' and NUL alone. Every key and
// value of every header gets the stricter header check.
bool RestFieldsSafe(const std::string& url, const HttpHeaders& headers) {
    if (!CaretFieldSafe(url)) return false;
    for (const auto& [key, value] : headers.Pairs())
        if (!HeaderFieldSafe(key) || !HeaderFieldSafe(value)) return false;
    return true;
}

// Takes its argument by value and appends the terminator the client reads as the end of the text.
// For example "Lang^fr^" is sent as "Lang^fr^" followed by a NUL byte.
std::string WithNul(std::string text) {
    text.push_back('\0');
    return text;
}

// Keeps the user's data out of the trace dumps for as long as it is in scope.
class HideRequestBytes {
public:
    // Saves the flag's old value and sets it. The destructor puts the old value back, so nested
    // scopes compose. SendClipboardBuffer hides, then RestRequest hides again; on leaving
    // RestRequest the flag goes back to true, not false, and stays set until the outer scope ends.
    explicit HideRequestBytes(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~HideRequestBytes() { m_flag = m_previous; }
    HideRequestBytes(const HideRequestBytes&) = delete;
    HideRequestBytes& operator=(const HideRequestBytes&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

}  // namespace

// --- records -----------------------------------------------------------------------------------

void USBMountEntry::Clear() {
    // Parse calls this first, so an entry with fewer than eight fields leaves no values from an
    // earlier parse in the fields it doesn't reach.
    reserved = 0;
    text0.clear();
    text1.clear();
    text2.clear();
    int3 = int4 = 0;
    text5.clear();
    text6.clear();
    text7.clear();
}

void USBMountEntry::Parse(const std::string& entry) {
    Clear();
    // Fields are split on ';'. Positions 3 and 4 are numbers and the rest are texts; the null
    // slots in the table mark the numeric positions.
    vc_strings f = StrSplitChar(entry, ';');
    std::string* texts[] = {&text0, &text1, &text2, nullptr, nullptr, &text5, &text6, &text7};
    // Fields past the eighth are ignored, and missing ones stay empty or 0. For example
    // "a;b;c;12;x7" gives text0 "a", int3 12 and int4 0, because LeadingI64 reads no digits in
    // "x7".
    for (size_t i = 0; i < f.size() && i < 8; ++i) {
        if (texts[i]) *texts[i] = f[i];
        else (i == 3 ? int3 : int4) = LeadingI64(f[i]);
    }
}

// Pairs are joined with 0x01 and each key is tied to its value with 0x02. For example
// {("Accept","json"),("X","1")} gives "Accept\x02json\x01X\x02" followed by "1". No headers give
// an empty string, so the payload then holds an empty field between two carets.
std::string HttpHeaders::Join() const {
    std::string joined;
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        if (i) joined.push_back('\x01');
        joined += m_pairs[i].first;
        joined.push_back('\x02');
        joined += m_pairs[i].second;
    }
    return joined;
}

// --- buffers -----------------------------------------------------------------------------------

bool CKorVChanApi::CheckBufHandle(const char* function, const char* handle) {
    // A handle cut to fit the record's field would name another object of the client.
    if (handle && *handle && std::strlen(handle) <= VC_HANDLE_MAX) return true;
    // Null, empty and over-long handles all end here. Callers call this before appending their
    // record, and return 0 at once with m_lastError holding the invalid-handle text.
    SetError(function, "%s", vclogger_error_text(ERROR_INVALID_HANDLE));
    vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
    m_request.ResetHeader();
    return false;
}

// Sends VC_BUFLIST with no payload and hands back the reply text unchanged. On failure the list
// argument is left untouched.
int CKorVChanApi::ListBuf(std::string& list) {
    static const char* const F = "CKorVChanApi::ListBuf";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ...", VCShortCommandName(F));
    m_lastError.clear();
    if (!VCWrite(VC_BUFLIST, 1)) return 0;
    list = ReplyText();
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' buflist:%s.", VCShortCommandName(F), LogText(list).c_str());
    return 1;
}

int CKorVChanApi::AllocBuf(const char* name, int compressed, std::string& handle) {
    static const char* const F = "CKorVChanApi::AllocBuf";
    const char* shortName = VCShortCommandName(F);
    if (!name) name = "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", shortName, LogText(handle).c_str());
    m_lastError.clear();
    // The name must fit the fixed-size ms_vc_open record written below. The check uses the same
    // bound, VC_OPEN_NAME_MAX, and rejects the name before anything is queued on m_request.
    if (std::strlen(name) > VC_OPEN_NAME_MAX) {
        SetError(F, "Name too long (%zu characters, at most %zu)", std::strlen(name), VC_OPEN_NAME_MAX);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    ms_vc_open open;
    open.SetName(name);
    // Any non-zero compressed argument becomes flag value 1.
    open.flags = compressed ? 1 : 0;
    BYTE record[ms_vc_open::kSize];
    open.Write(record);
    m_request.Append(record, sizeof record);
    if (!VCWrite(VC_BUFALLOC, 1)) return 0;
    std::string text = ReplyText();
    // The reply must be 1 to VC_HANDLE_MAX characters, the same bound CheckBufHandle enforces.
    // This way a handle returned here always passes the checks of the later buffer commands.
    if (text.empty() || text.size() > VC_HANDLE_MAX) {
        SetError(F, "Invalid handle returned for '%s' (%zu characters, 1 to %zu expected)", name, text.size(),
                 VC_HANDLE_MAX);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    handle = text;
    // Registers the handle together with its compressed flag. FreeBuf later removes the entry and
    // logs the two strings the removal hands back as md5sum values.
    VCHandleRegistry::Add(handle.c_str(), compressed);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s.", shortName, LogText(handle).c_str());
    return 1;
}

int CKorVChanApi::FreeBuf(const char* handle) {
    static const char* const F = "CKorVChanApi::FreeBuf";
    const char* shortName = VCShortCommandName(F);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", shortName, LogText(handle).c_str());
    m_lastError.clear();
    if (!CheckBufHandle(F, handle)) return 0;
    // The request names the buffer with a Query record that carries only its handle.
    m_request.AppendRecord(ms_vc_datas::Query(handle));
    if (!VCWrite(VC_BUFFREE, 1)) return 0;
    std::string in, out;
    // The registry entry is dropped only after the client accepted the free. A failed VCWrite
    // leaves it registered.
    VCHandleRegistry::Remove(handle, in, out);
    if (m_hideRequestBytes) {
        // The digest of a short secret (a copied password) would give it away.
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s returns %s.", shortName, LogText(handle).c_str(),
                     LogText(ReplyText()).c_str());
        return 1;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s [md5sum:%s/%s] returns %s.", shortName,
                 LogText(handle).c_str(), in.c_str(), out.c_str(), LogText(ReplyText()).c_str());
    return 1;
}

int CKorVChanApi::ReadBuf(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData, int addNul) {
    static const char* const F = "CKorVChanApi::ReadBuf";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", VCShortCommandName(F), LogText(handle).c_str());
    // On a rejected handle the outputs are set to null and 0, so a caller that frees *data, as
    // RestResponse does with std::free, frees a null pointer.
    if (!CheckBufHandle(F, handle)) {
        *data = nullptr;
        *size = 0;
        return 0;
    }
    // _ReadData fills data, size and endOfData. The position logged next comes from m_lastRecord,
    // which the read leaves behind.
    if (!_ReadData(handle, VC_BUFREAD, "buf", data, size, endOfData, addNul)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes read / curpos is %lld", VCShortCommandName(F),
                 static_cast<ssize_t>(*size), static_cast<long long>(m_lastRecord.pos));
    return 1;
}

int CKorVChanApi::WriteBuf(const char* handle, const void* data, ULONGLONG size) {
    static const char* const F = "CKorVChanApi::WriteBuf";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", VCShortCommandName(F), LogText(handle).c_str());
    if (!CheckBufHandle(F, handle)) return 0;
    // The byte count and position logged after the write are read from m_lastRecord, not from the
    // size argument.
    if (!_WriteData(handle, VC_BUFWRITE, "buf", data, size)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes written / curpos is %lld", VCShortCommandName(F),
                 static_cast<ssize_t>(m_lastRecord.size), static_cast<long long>(m_lastRecord.pos));
    return 1;
}

int CKorVChanApi::BufferQuery(const char* function, WORD command, const ms_vc_datas& request, ms_vc_datas& reply) {
    // Appends the request record, sends the command and decodes the reply record into reply. Both
    // steps must succeed for a 1.
    m_request.AppendRecord(request);
    return VCWrite(command, 1) && ReplyRecord(function, reply) ? 1 : 0;
}

int CKorVChanApi::TellBuf(const char* handle, ULONGLONG* position) {
    static const char* const F = "CKorVChanApi::TellBuf";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", VCShortCommandName(F), LogText(handle).c_str());
    m_lastError.clear();
    ms_vc_datas reply;
    // Short-circuit order matters: a rejected handle returns before BufferQuery appends anything
    // to m_request.
    if (!CheckBufHandle(F, handle) || !BufferQuery(F, VC_BUFTELL, ms_vc_datas::Query(handle), reply)) return 0;
    if (position) *position = static_cast<ULONGLONG>(reply.pos);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' returns pos:%zd.", VCShortCommandName(F),
                 static_cast<ssize_t>(reply.pos));
    return 1;
}

int CKorVChanApi::SeekBuf(const char* handle, int offset, int origin, ULONGLONG* position) {
    static const char* const F = "CKorVChanApi::SeekBuf";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", VCShortCommandName(F), LogText(handle).c_str());
    m_lastError.clear();
    if (!CheckBufHandle(F, handle)) return 0;
    ms_vc_datas request;
    request.SetHandle(handle);
    // Only the handle, offset and origin carry meaning here; size and flags are zeroed.
    request.size = 0;
    request.flags = 0;
    request.pos = offset;
    request.origin = origin;
    ms_vc_datas reply;
    if (!BufferQuery(F, VC_BUFSEEK, request, reply)) return 0;
    // The position handed back is the one the client reports in its reply record, not one computed
    // here.
    if (position) *position = static_cast<ULONGLONG>(reply.pos);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' returns pos:%zd.", VCShortCommandName(F),
                 static_cast<ssize_t>(reply.pos));
    return 1;
}

int CKorVChanApi::SizeBuf(const char* handle, ULONGLONG* size, ULONGLONG* position) {
    static const char* const F = "CKorVChanApi::SizeBuf";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", VCShortCommandName(F), LogText(handle).c_str());
    m_lastError.clear();
    ms_vc_datas reply;
    if (!CheckBufHandle(F, handle) || !BufferQuery(F, VC_BUFSIZE, ms_vc_datas::Query(handle), reply)) return 0;
    // Either output pointer may be null; the reply is then only logged.
    if (size) *size = reply.size;
    if (position) *position = static_cast<ULONGLONG>(reply.pos);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' returns size:%zd / curpos:%zd.", VCShortCommandName(F),
                 static_cast<ssize_t>(reply.size), static_cast<ssize_t>(reply.pos));
    return 1;
}

// --- simple text commands ----------------------------------------------------------------------

int CKorVChanApi::TextCommand(WORD command, const std::string& payload, std::string& reply) {
    // An empty payload appends nothing, which is how GetClientLogLevel sends a bare command.
    // GetDataBuffers instead passes a single NUL, so its request carries one byte.
    if (!payload.empty()) m_request.Append(payload.data(), payload.size());
    if (!VCWrite(command, 1)) return 0;
    reply = ReplyText();
    return 1;
}

int CKorVChanApi::GetClientIniParameter(const char* name, std::string& value) {
    static const char* const F = "CKorVChanApi::GetClientIniParameter";
    // A null name is sent as an empty one, so the payload is "^" and a NUL.
    std::string n = name ? name : "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' GetClientIniParameter '%s'...", VCShortCommandName(F),
                 LogText(n).c_str());
    m_lastError.clear();
    if (!CaretFieldSafe(n)) {
        SetError(F, "Parameter name '%s' holds the field separator '^'", LogText(n).c_str());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    std::string reply;
    // A name such as "Timeout" is sent as "Timeout^" followed by a NUL, and the reply text is the
    // value.
    if (!TextCommand(VC_GETINIPARAMETER, WithNul(n + "^"), reply)) return 0;
    value = reply;
    vclogger_log(KORVCHAN, VCLOG_INFO, "GetClientIniParameter returns: Value:%s", LogText(value).c_str());
    return 1;
}

int CKorVChanApi::SetClientIniParameter(const char* name, const char* value) {
    static const char* const F = "CKorVChanApi::SetClientIniParameter";
    std::string n = name ? name : "", v = value ? value : "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' SetClientIniParameter '%s/%s'...", VCShortCommandName(F),
                 LogText(n).c_str(), LogText(v).c_str());
    m_lastError.clear();
    // Both fields are checked, since a '^' in the name would push part of it into the value field,
    // and one in the value would add a field.
    if (!CaretFieldSafe(n) || !CaretFieldSafe(v)) {
        SetError(F, "Parameter '%s' or its value holds the field separator '^'", LogText(n).c_str());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    std::string reply;
    // For example "Lang" and "fr" give "Lang^fr^" followed by a NUL. The reply is only logged, not
    // returned.
    if (!TextCommand(VC_SETINIPARAMETER, WithNul(n + "^" + v + "^"), reply)) return 0;
    vclogger_log(KORVCHAN, VCLOG_INFO, "SetClientIniParameter returns: %s", LogText(reply).c_str());
    return 1;
}

int CKorVChanApi::SleepWithReply(DWORD number, std::string& reply) {
    static const char* const F = "CKorVChanApi::SleepWithReply";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' Sleep '%u'...", VCShortCommandName(F), number);
    std::string text;
    // The number is formatted unsigned with a trailing caret, so 500 is sent as "500^" and a NUL.
    if (!TextCommand(VC_SLEEP, WithNul(Format("%u^", number)), text)) return 0;
    reply = text;
    vclogger_log(KORVCHAN, VCLOG_INFO, "Sleep returns: %s", LogText(reply).c_str());
    return 1;
}

int CKorVChanApi::GetDataBuffers(std::string& report) {
    static const char* const F = "CKorVChanApi::GetDataBuffers";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' Get Data Buffers...", VCShortCommandName(F));
    m_lastError.clear();
    std::string text;
    if (!TextCommand(VC_GETDATABUFFERS, std::string(1, '\0'), text)) return 0;
    report = text;
    vclogger_log(KORVCHAN, VCLOG_INFO, "Get Data Buffers returns:\n%s", LogText(report).c_str());
    return 1;
}

// --- the client's log --------------------------------------------------------------------------

int CKorVChanApi::WriteClientLog(int level, const char* text) {
    static const char* const F = "CKorVChanApi::WriteClientLog";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' :%s", VCShortCommandName(F), LogText(text).c_str());
    m_lastError.clear();
    // The level goes as a 32-bit value ahead of the text; a negative level arrives as its unsigned
    // bit pattern.
    m_request.AppendU32(static_cast<DWORD>(level));
    m_request.AppendString(text);
    // Returns VCWrite's result directly; no reply text is read for this command.
    return VCWrite(VC_WRITELOG, 0);
}

int CKorVChanApi::GetClientLogLevel(std::string& level) {
    static const char* const F = "CKorVChanApi::GetClientLogLevel";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ...", VCShortCommandName(F));
    m_lastError.clear();
    std::string text;
    if (!TextCommand(VC_GETLOGLEVEL, std::string(), text)) return 0;
    level = text;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  : %s.", VCShortCommandName(F), LogText(level).c_str());
    return 1;
}

int CKorVChanApi::SetClientLogLevel(const char* level) {
    static const char* const F = "CKorVChanApi::SetClientLogLevel";
    const char* l = level ? level : "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  '%s'...", VCShortCommandName(F), LogText(l).c_str());
    m_lastError.clear();
    // A null level is sent as an empty string.
    m_request.AppendString(l);
    if (!VCWrite(VC_SETLOGLEVEL, 0)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  : %s.", VCShortCommandName(F), LogText(l).c_str());
    return 1;
}

int CKorVChanApi::GetClientLogFile(const char* localPath, DWORD speed, std::string& error) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  --> %s speed:%u", "GetClientLogFile", LogText(localPath).c_str(),
                 speed);
    // The fixed name in kClientLogFile replaces a remote path, so the log file travels through the
    // ordinary GetFile download into localPath.
    return GetFile(kClientLogFile, localPath, 0, speed, error);
}

int CKorVChanApi::DoWriteClientLog(int level, const char* text) {
    static const char* const F = "CKorVChanApi::DoWriteClientLog";
    // The channel is opened and closed around this single write, so the call needs no channel
    // already open.
    if (!ChannelOpen(static_cast<DWORD>(-1))) return 0;
    int written = WriteClientLog(level, text);
    if (!written) {
        VirtualChannelClose();
        // The first attempt's error is copied out for the warning, because the retry overwrites
        // m_lastError.
        std::string reason = m_lastError;
        vclogger_log(KORVCHAN, VCLOG_WARN, "Unable to write to virtual channel (%s)", reason.c_str());
        vclogger_log(KORVCHAN, VCLOG_INFO, "Virtual channel '%s' not opened, trying other...", m_channelName.c_str());
        // The fallback name is assigned to m_channelName and stays there after this call returns.
        // Later opens on this object use it as well.
        m_channelName = "MORVA";
        if (!ChannelOpen(static_cast<DWORD>(-1))) return 0;
        written = WriteClientLog(level, text);
        if (!written)
            vclogger_log(KORVCHAN, VCLOG_WARN, "Unable to write to virtual channel (%s)", m_lastError.c_str());
    }
    // A failed close returns 0 even when a write went through, and m_lastError then describes the
    // close.
    if (!VirtualChannelClose()) {
        SetError(F, "Unable to close virtual channel (%s)", vclogger_last_error_text());
        return 0;
    }
    // The line reached the client only when one of the writes did; the last error says why not.
    return written;
}

// --- drives and USB mounts ---------------------------------------------------------------------

int CKorVChanApi::EnumDrives(BYTE* drives) {
    static const char* const F = "CKorVChanApi::EnumDrives";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ", VCShortCommandName(F));
    m_lastError.clear();
    // The request payload is a single zero byte.
    m_request.AppendByte(0);
    if (!VCWrite(VC_ENUMDRIVES, 1)) return 0;
    size_t length = ReplyPayloadLength();
    vclogger_dump(KORVCHAN, VCLOG_DEBUG, "DrivesType", ReplyPayload(), length);
    // The reply must be exactly kDriveBlockSize bytes. The message appends whatever m_lastError
    // held before.
    if (length != kDriveBlockSize) {
        std::string last = m_lastError;
        SetError(F, "EnumDrives msg:Datas' size returned is different from expected (%u != %u) %s",
                 static_cast<unsigned>(length), static_cast<unsigned>(kDriveBlockSize), last.c_str());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    // A null drives pointer only validates the reply. Otherwise the caller's buffer must hold
    // kDriveBlockSize bytes.
    if (drives) std::memcpy(drives, ReplyPayload(), kDriveBlockSize);
    return 1;
}

int CKorVChanApi::DoEnumClientDrives(DWORD sessionId, BYTE* drives) {
    static const char* const F = "CKorVChanApi::DoEnumClientDrives";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Enumerating drives on client for session ID:%u...", sessionId);
    m_lastError.clear();
    // Fails before touching the channel when the API has not been started.
    if (!IsApiStarted()) {
        SetError(F, "KorVChan api not started");
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "KorVChan api started");
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Opening virtual channel...");
    if (!ChannelOpen(sessionId)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Virtual channel opened");
    int ok = EnumDrives(drives);
    // The enumeration's error is saved before ChannelClose, so the reason reported stays the
    // enumeration's whatever the close leaves in m_lastError.
    std::string reason = m_lastError;
    ChannelClose();
    if (ok) return 1;
    SetError(F, "Unable to enum drivers (%s)", reason.c_str());
    return 0;
}

int CKorVChanApi::USBMountEnum(int number, std::vector<USBMountEntry>& list) {
    static const char* const F = "CKorVChanApi::USBMountEnum";
    // The list is emptied first, so a failed command leaves it empty.
    list.clear();
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' USBMountEnum...", VCShortCommandName(F));
    m_lastError.clear();
    std::string text;
    // The number is sent as decimal text with a NUL, for example 2 as "2" and a NUL.
    if (!TextCommand(VC_USBMOUNTENUM, WithNul(Format("%d", number)), text)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' EnumUSBMount returns '%s'.", VCShortCommandName(F),
                 LogText(text).c_str());
    // Entries in the reply are separated by '|', and each entry's fields by ';'. Empty pieces,
    // such as one after a trailing '|', are skipped.
    for (const std::string& piece : StrSplitChar(text, '|')) {
        if (piece.empty()) continue;
        USBMountEntry entry;
        entry.Parse(piece);
        list.push_back(entry);
    }
    return 1;
}

int CKorVChanApi::USBUnmount(int number, const char* text) {
    static const char* const F = "CKorVChanApi::USBUnmount";
    std::string t = text ? text : "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' USBUnmount '%s'...", VCShortCommandName(F), LogText(t).c_str());
    m_lastError.clear();
    // The device text follows a '|' after the number, so a '|' or NUL inside it would break the
    // fields.
    if (HoldsAny(t, "|", 1)) {
        SetError(F, "Device text '%s' holds the field separator '|'", LogText(t).c_str());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    std::string reply;
    // Number 1 with text "E:" is sent as "1|E:" followed by a NUL.
    if (!TextCommand(VC_USBUNMOUNT, WithNul(Format("%d|", number) + t), reply)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' USBUnmount : '%s'.", VCShortCommandName(F),
                 LogText(reply).c_str());
    return 1;
}

// --- uploads, the clipboard and the HTTP relay -------------------------------------------------

int CKorVChanApi::FreeBufKeepingError(const std::string& handle) {
    // Used for cleanup after another step failed. A failing free is only logged as a warning, and
    // the earlier step's error is put back into m_lastError. The free's own result is still
    // returned.
    std::string reason = m_lastError;
    int ok = FreeBuf(handle.c_str());
    if (!ok)
        vclogger_log(KORVCHAN, VCLOG_WARN, "Unable to free client buffer %s (%s)", LogText(handle).c_str(),
                     m_lastError.c_str());
    m_lastError = reason;
    return ok;
}

int CKorVChanApi::UploadText(const std::string& handle, int compressed, const char* text) {
    // The terminating NUL is uploaded too, so "abc" sends 4 bytes. The text must not be null:
    // SendClipboardBuffer returns early on null, and HttpRestRequestWithPayload replaces a null
    // body with "".
    size_t total = std::strlen(text) + 1;
    for (size_t offset = 0; offset < total;) {
        // Each write is at most VC_CHUNK_SIZE bytes and only the last may be shorter, so L
        // characters take (L + 1 + VC_CHUNK_SIZE - 1) / VC_CHUNK_SIZE writes.
        size_t chunk = total - offset < VC_CHUNK_SIZE ? total - offset : VC_CHUNK_SIZE;
        if (!WriteBuf(handle.c_str(), text + offset, chunk)) {
            // On any failed write the buffer is freed here, so callers return 0 without freeing it
            // themselves.
            FreeBufKeepingError(handle);
            return 0;
        }
        offset += chunk;
    }
    // A compressed stream holds back its last bytes until it is finished by an empty write.
    if (compressed && !WriteBuf(handle.c_str(), text, 0)) {
        FreeBufKeepingError(handle);
        return 0;
    }
    return 1;
}

int CKorVChanApi::RestRequest(const char* function, WORD command, std::string& outputHandle) {
    // The caller must already have appended the command's payload to m_request.
    m_lastError.clear();
    {
        // URLs and headers of relayed requests carry credentials (Authorization, tokens).
        HideRequestBytes hide(m_hideRequestBytes);
        // The hiding scope ends right after the send, so the reply handling below is logged
        // normally unless an outer scope is still hiding.
        if (!VCWrite(command, 1)) return 0;
    }
    ms_vc_datas record;
    if (!ReplyRecord(function, record)) return 0;
    // The reply record names the client buffer that holds the response. Its handle gets the same 1
    // to VC_HANDLE_MAX bound as AllocBuf's.
    std::string handle = record.Handle();
    if (handle.empty() || handle.size() > VC_HANDLE_MAX) {
        SetError(function, "Invalid response handle returned (%zu characters, 1 to %zu expected)", handle.size(),
                 VC_HANDLE_MAX);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    outputHandle = handle;
    // The response buffer is registered as uncompressed.
    VCHandleRegistry::Add(handle.c_str(), 0);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' HandleRestOutput:'%s', Size:%zd, Pos:%zd.",
                 VCShortCommandName(function), LogText(handle).c_str(), static_cast<ssize_t>(record.size),
                 static_cast<ssize_t>(record.pos));
    return 1;
}

int CKorVChanApi::RestResponse(const char* function, const std::string& outputHandle, std::string& response) {
    std::string text, reason;
    bool failed = false;
    // The timeout clock starts at the call, so a client that never sends a byte also times out.
    ULONGLONG lastByte = GetTickCount64();
    VCEmptyReadPause pause;
    // Reads units with addNul set until the client flags the end, a read fails, the size limit is
    // hit, the timeout passes or the wait is cancelled.
    for (;;) {
        BYTE* unit = nullptr;
        ULONGLONG size = 0;
        int end = 0;
        if (!ReadBuf(outputHandle.c_str(), &unit, &size, &end, 1)) {
            reason = m_lastError;
            failed = true;
            break;
        }
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "%zd bytes read from remote buf", static_cast<ssize_t>(size));
        // An empty unit comes without a block; a response may hold any bytes, NULs included.
        if (unit && size) {
            vclogger_dump(KORVCHAN, VCLOG_TRACE, "bufread", unit, static_cast<size_t>(size));
            // The limit is checked before appending, so text never exceeds kMaxUnitBytes. With a
            // 1000-byte limit, 900 bytes held and a 200-byte unit, 1100 > 1000 fails. The unit is
            // freed here because the break skips the free below.
            if (text.size() + size > kMaxUnitBytes) {
                std::free(unit);
                reason = Format("Response larger than %llu bytes", static_cast<unsigned long long>(kMaxUnitBytes));
                failed = true;
                break;
            }
            text.append(reinterpret_cast<const char*>(unit), static_cast<size_t>(size));
            lastByte = GetTickCount64();
            // Receiving data restarts both the timeout clock and the pause sequence, so waits grow
            // only across consecutive empty units.
            pause.Reset();
        }
        std::free(unit);
        if (end) break;
        // A client that answers with empty units and never ends the response is not sending it.
        if (!size && ReplyTimeoutElapsed(lastByte)) {
            reason = Format("No response data received for %u seconds", m_replyTimeout);
            failed = true;
            break;
        }
        if (!size && !PauseUnlessCancelled(pause.Next())) {
            reason = "Stopped while waiting for the response";
            failed = true;
            break;
        }
    }
    // The response buffer is freed on every path, success or not. If that free fails, its error
    // replaces any reason saved from the loop.
    if (!FreeBuf(outputHandle.c_str())) return 0;
    if (failed) {
        SetError(function, "%s", reason.c_str());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    // response is assigned only on success, so a failure leaves the caller's string untouched.
    response = text;
    vclogger_log(KORVCHAN, VCLOG_TRACE, "Command:'%s' Res:'%s'.", VCShortCommandName(function),
                 LogText(response).c_str());
    return 1;
}

int CKorVChanApi::SendClipboardBuffer(int compressed, const char* text) {
    static const char* const F = "CKorVChanApi::SendClipboardBuffer";
    const char* shortName = VCShortCommandName(F);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' Send Clipboard buffer", shortName);
    m_lastError.clear();
    // The clipboard may hold anything the user copied, passwords included: only its length is logged.
    size_t length = text ? std::strlen(text) : 0;
    vclogger_log(KORVCHAN, VCLOG_INFO, "'<%zu characters>'...", length);
    // Empty or null text succeeds without any command being sent to the client.
    if (length == 0) return 1;

    std::string clip;
    if (!AllocBuf("Clipboard", compressed, clip)) return 0;
    vclogger_log(KORVCHAN, VCLOG_INFO, "Handle = %s", LogText(clip).c_str());
    vclogger_log(KORVCHAN, VCLOG_INFO, "Total to send:%zd", static_cast<ssize_t>(length + 1));
    // From here on the buffer holds the user's text: neither its bytes nor its digest are logged.
    HideRequestBytes hide(m_hideRequestBytes);
    // UploadText has already freed the clipboard buffer when it fails.
    if (!UploadText(clip, compressed, text)) return 0;
    ULONGLONG size = 0, position = 0;
    SizeBuf(clip.c_str(), &size, &position);
    SeekBuf(clip.c_str(), 0, 0, &position);

    // The clipboard buffer's handle is the command's only payload, sent as a string.
    m_request.AppendString(clip.c_str());
    std::string output;
    // On failure only the clipboard buffer needs freeing, because RestRequest has not handed back
    // an output handle.
    if (!RestRequest(F, VC_SENDCLIPBOARD, output)) {
        FreeBufKeepingError(clip);
        return 0;
    }
    // The answer lives in a client buffer of its own unless the client answers in the clipboard's.
    if (output != clip) FreeBufKeepingError(output);
    // The clipboard buffer is freed last, and its result is the call's result.
    return FreeBuf(clip.c_str());
}

int CKorVChanApi::HttpRestRequest(const char* function, WORD command, const char* url, const HttpHeaders& headers,
                                  std::string& response) {
    static const char* const F = "CKorVChanApi::HttpRestRequest";
    std::string u = url ? url : "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' '%s'...", VCShortCommandName(F), LogText(u).c_str());
    m_lastError.clear();
    // Checked before anything is appended, so a rejected URL or header leaves m_request unchanged.
    if (!RestFieldsSafe(u, headers)) {
        SetError(function, "The URL or a header holds a field separator ('^', 0x01 or 0x02)");
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    // The payload is "URL^headers^" followed by a NUL. With no headers, the middle field is empty.
    std::string payload = WithNul(u + "^" + headers.Join() + "^");
    m_request.Append(payload.data(), payload.size());
    std::string output;
    // RestResponse reads the response buffer named by output and frees it.
    if (!RestRequest(function, command, output)) return 0;
    return RestResponse(function, output, response);
}

int CKorVChanApi::HttpRestRequestWithPayload(const char* function, WORD command, const char* url,
                                             const HttpHeaders& headers, int compressed, const char* body,
                                             std::string& response) {
    static const char* const F = "CKorVChanApi::HttpRestRequestWithPayload";
    const char* shortName = VCShortCommandName(F);
    std::string u = url ? url : "";
    // A null body is treated as an empty one, so one NUL byte is still uploaded.
    if (!body) body = "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' '%s'...", shortName, LogText(u).c_str());
    m_lastError.clear();
    if (!RestFieldsSafe(u, headers)) {
        SetError(function, "The URL or a header holds a field separator ('^', 0x01 or 0x02)");
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' Total to send:%zd", shortName,
                 static_cast<ssize_t>(std::strlen(body) + 1));
    std::string request;
    // The body goes into its own client buffer, whose handle travels as the third '^' field.
    if (!AllocBuf("HttpRestRequest", compressed, request)) return 0;
    // A request body may hold credentials as well: neither its bytes nor its digest are logged.
    HideRequestBytes hide(m_hideRequestBytes);
    // UploadText frees the request buffer itself when it fails.
    if (!UploadText(request, compressed, body)) return 0;

    // The payload is "URL^headers^handle^" followed by a NUL.
    std::string payload = WithNul(u + "^" + headers.Join() + "^" + request + "^");
    m_request.Append(payload.data(), payload.size());
    std::string output;
    if (!RestRequest(function, command, output)) {
        FreeBufKeepingError(request);
        return 0;
    }
    // The request buffer is freed before the response is read. If that free fails, the response
    // buffer is freed too, and FreeBufKeepingError keeps the first free's error in m_lastError.
    if (!FreeBuf(request.c_str())) {
        FreeBufKeepingError(output);
        return 0;
    }
    return RestResponse(function, output, response);
}

int CKorVChanApi::GETHttpRest(const char* url, const HttpHeaders& headers, std::string& response) {
    static const char* const F = "CKorVChanApi::GETHttpRest";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' '%s'...", VCShortCommandName(F), LogText(url).c_str());
    // F is passed on as the function name, so errors from the shared path name GETHttpRest.
    return HttpRestRequest(F, VC_GETHTTPREST, url, headers, response);
}

int CKorVChanApi::DELETEHttpRest(const char* url, const HttpHeaders& headers, std::string& response) {
    // Same as GET but without its own log line; errors carry the DELETE name.
    return HttpRestRequest("CKorVChanApi::DELETEHttpRest", VC_DELETEHTTPREST, url, headers, response);
}

int CKorVChanApi::POSTHttpRest(const char* url, const HttpHeaders& headers, int compressed, const char* body,
                               std::string& response) {
    static const char* const F = "CKorVChanApi::POSTHttpRest";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' '%s'...", VCShortCommandName(F), LogText(url).c_str());
    // POST, PUT and PATCH differ only in the command code and the name used in errors.
    return HttpRestRequestWithPayload(F, VC_POSTHTTPREST, url, headers, compressed, body, response);
}

int CKorVChanApi::PUTHttpRest(const char* url, const HttpHeaders& headers, int compressed, const char* body,
                              std::string& response) {
    static const char* const F = "CKorVChanApi::PUTHttpRest";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' '%s'...", VCShortCommandName(F), LogText(url).c_str());
    return HttpRestRequestWithPayload(F, VC_PUTHTTPREST, url, headers, compressed, body, response);
}

int CKorVChanApi::PATCHHttpRest(const char* url, const HttpHeaders& headers, int compressed, const char* body,
                                std::string& response) {
    static const char* const F = "CKorVChanApi::PATCHHttpRest";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' '%s'...", VCShortCommandName(F), LogText(url).c_str());
    return HttpRestRequestWithPayload(F, VC_PATCHHTTPREST, url, headers, compressed, body, response);
}

// --- self test of the buffer commands ----------------------------------------------------------

int CKorVChanApi::TestBuffers(vclogger_t* record, CKorVChanApi* api) {
    // Runs on the given api and logs each step to record. It returns 0 at the first failure.
    if (!api) return 0;
    std::string list, handle;
    ULONGLONG size = 0, pos = 0;
    if (!api->ListBuf(list)) return 0;
    vclogger_log(record, VCLOG_INFO, "  ==> 0-ListBuf:'%s'", LogText(list).c_str());
    // The test buffer is allocated compressed.
    if (!api->AllocBuf("MyBuf", 1, handle)) return 0;
    // From here on a failing step must not leave the test's buffer behind on the client.
    auto fail = [&]() {
        api->FreeBufKeepingError(handle);
        return 0;
    };
    if (!api->ListBuf(list)) return fail();
    vclogger_log(record, VCLOG_INFO, "  ==> 1-ListBuf:'%s'", LogText(list).c_str());
    // Two writes queue 24 bytes (14 + 10) before the first SizeBuf, whose size and position are
    // only logged.
    if (!api->WriteBuf(handle.c_str(), "ABCDEFGHIJKLMN", 14) || !api->WriteBuf(handle.c_str(), "0123456789", 10) ||
        !api->SizeBuf(handle.c_str(), &size, &pos))
        return fail();
    vclogger_log(record, VCLOG_INFO, "Size:%zd / Pos:%zd", static_cast<ssize_t>(size), static_cast<ssize_t>(pos));
    if (!api->TellBuf(handle.c_str(), &pos)) return fail();
    vclogger_log(record, VCLOG_INFO, "Pos1:%zd", static_cast<ssize_t>(pos));
    // The seek passes offset -5 with origin 1. The position is then read again with TellBuf, and
    // both values come from the client.
    if (!api->SeekBuf(handle.c_str(), -5, 1, &pos) || !api->TellBuf(handle.c_str(), &pos)) return fail();
    vclogger_log(record, VCLOG_INFO, "Pos2:%zd", static_cast<ssize_t>(pos));
    std::vector<BYTE> zeros(2000, 0);
    if (!api->WriteBuf(handle.c_str(), zeros.data(), zeros.size()) || !api->SizeBuf(handle.c_str(), &size, &pos))
        return fail();
    vclogger_log(record, VCLOG_INFO, "Size:%zd / Pos:%zd", static_cast<ssize_t>(size), static_cast<ssize_t>(pos));
    // The buffer is freed directly here, not through the lambda. A failed free or list returns 0
    // without retrying.
    if (!api->FreeBuf(handle.c_str()) || !api->ListBuf(list)) return 0;
    vclogger_log(record, VCLOG_INFO, "  ==> 9-ListBuf:'%s'", LogText(list).c_str());
    return 1;
}
