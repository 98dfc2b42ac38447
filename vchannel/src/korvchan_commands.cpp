// File, directory, pipe, registry, execute and client-version commands.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/log_text.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"
#include "vchannel/vcstring.h"

namespace {

// Leading decimal digits (with an optional sign), 0 when there are none; saturates at 32 bits.
int LeadingInt(const std::string& text) {
    // strtoll skips leading blanks and stops at the first character that is not a digit, so "12|x"
    // gives 12 and "abc" gives 0. A value outside the int range, such as "5000000000", is clamped
    // to INT_MAX (or to INT_MIN when negative).
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

// Shared path for every command that opens something by name and gets a handle back. It checks the
// name length, writes a fixed-size ms_vc_open record (name and compression flag) into m_request,
// appends any extra bytes, and sends with a reply wanted. The reply text becomes the handle, which
// is registered in VCHandleRegistry with the compression flag. It returns 1 on success. On failure
// it returns 0, handle is left untouched and m_lastError holds the reason.
int CKorVChanApi::OpenByName(const char* function, WORD command, const char* name, int compressed,
                             std::string& handle, const char* resultFormat, const std::string* extra) {
    const char* shortName = VCShortCommandName(function);
    // A null name is sent as an empty name; the device decides whether that is valid.
    if (!name) name = "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  '%s'...", shortName, LogText(name).c_str());
    m_lastError.clear();
    // A cut name would open another object than the one asked for.
    if (std::strlen(name) > VC_OPEN_NAME_MAX) {
        SetError(function, "Name too long (%zu characters, at most %zu)", std::strlen(name), VC_OPEN_NAME_MAX);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        // VCWrite is never reached on this path, so its own header reset does not run; without
        // this the next command could inherit a stale command code or a set overflow flag.
        m_request.ResetHeader();
        return 0;
    }
    ms_vc_open open;
    open.SetName(name);
    // Any nonzero value becomes flag 1; the flag field carries nothing else here.
    open.flags = compressed ? 1 : 0;
    // The record is always ms_vc_open::kSize bytes whatever the name length, so the device finds
    // any extra bytes at a fixed offset.
    BYTE record[ms_vc_open::kSize];
    open.Write(record);
    m_request.Append(record, sizeof record);
    // Extra bytes follow the record directly in the same payload; only OpenRegistry passes them.
    if (extra) m_request.Append(extra->data(), extra->size());
    // On failure m_lastError already holds the engine's reason (send, read or non-ACK reply text),
    // so nothing is added here.
    if (!VCWrite(command, 1)) return 0;
    // The text stops at the first NUL byte or at the payload's end, whichever comes first.
    std::string text = ReplyText();
    // An ACKed reply can still be unusable: an empty text or one longer than VC_HANDLE_MAX is
    // rejected, and nothing is registered.
    if (text.empty() || text.size() > VC_HANDLE_MAX) {
        SetError(function, "Invalid handle returned for '%s' (%zu characters, 1 to %zu expected)", name,
                 text.size(), VC_HANDLE_MAX);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    // The handle is assigned and registered only after it has been checked, so a failed open never
    // leaves a half-registered handle.
    handle = text;
    VCHandleRegistry::Add(handle.c_str(), compressed);
    // resultFormat must take exactly three %s in this order: short command name, name, handle.
    vclogger_log(KORVCHAN, VCLOG_DEBUG, resultFormat, shortName, LogText(name).c_str(), LogText(handle).c_str());
    return 1;
}

// Each wrapper passes its qualified name; VCShortCommandName cuts it to the part after the last
// colon for logs and error texts, e.g. "CreateFileA".
int CKorVChanApi::CreateFileA(const char* path, int compressed, std::string& handle) {
    return OpenByName("CKorVChanApi::CreateFileA", VC_FILECREATE, path, compressed, handle,
                      "Command:'%s'  '%s' created. handle:'%s'.");
}

int CKorVChanApi::OpenFile(const char* path, int compressed, std::string& handle) {
    return OpenByName("CKorVChanApi::OpenFile", VC_FILEOPEN, path, compressed, handle,
                      "Command:'%s'  '%s' opened. handle:'%s'.");
}

int CKorVChanApi::OpenPipeWROnly(const char* name, int compressed, std::string& handle) {
    return OpenByName("CKorVChanApi::OpenPipeWROnly", VC_PIPEOPENWRONLY, name, compressed, handle,
                      "Command:'%s' '%s' opened. handle:'%s'.");
}

int CKorVChanApi::OpenPipeRDOnly(const char* name, int compressed, std::string& handle) {
    return OpenByName("CKorVChanApi::OpenPipeRDOnly", VC_PIPEOPENRDONLY, name, compressed, handle,
                      "Command:'%s' '%s' created. handle:'%s'.");
}

// The key travels as the open record's name. The extra payload is the root as text, a NUL, the
// value name, and a NUL. For example, root 0xFFFFFFFF80000002 with value "Path" gives
// "0x80000002\0Path\0". A null value gives "0x80000002\0\0".
int CKorVChanApi::OpenRegistry(ULONGLONG root, const char* key, const char* value, int compressed,
                               std::string& handle) {
    // Root keys are 32-bit values; a sign-extended one must still travel as "0x80000002".
    std::string extra = Format("0x%08x", static_cast<unsigned>(root & 0xFFFFFFFFu));
    extra.push_back('\0');
    extra += value ? value : "";
    extra.push_back('\0');
    return OpenByName("CKorVChanApi::OpenRegistry", VC_REGOPEN, key, compressed, handle,
                      "Command:'%s' '%s' opened. handle:'%s'.", &extra);
}

// Shared close path. It queues a query record carrying the handle and sends it with a reply
// wanted. Only when that succeeds is the handle removed from VCHandleRegistry, whose two returned
// checksum texts are logged with the reply. A failed close leaves the handle registered. These
// close commands go through the engine's release path when the waits were cancelled.
int CKorVChanApi::CloseByHandle(const char* function, WORD command, const char* handle) {
    const char* shortName = VCShortCommandName(function);
    if (!handle) handle = "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ", shortName);
    m_lastError.clear();
    m_request.AppendRecord(ms_vc_datas::Query(handle));
    if (!VCWrite(command, 1)) return 0;
    std::string in, out;
    // in and out are filled by the registry for the log line only; the return value does not
    // depend on them.
    VCHandleRegistry::Remove(handle, in, out);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s [md5sum:%s/%s] returns %s.", shortName,
                 LogText(handle).c_str(), in.c_str(), out.c_str(), LogText(ReplyText()).c_str());
    return 1;
}

int CKorVChanApi::CloseFile(const char* handle) {
    return CloseByHandle("CKorVChanApi::CloseFile", VC_FILECLOSE, handle);
}

int CKorVChanApi::ClosePipe(const char* handle) {
    return CloseByHandle("CKorVChanApi::ClosePipe", VC_PIPECLOSE, handle);
}

int CKorVChanApi::CloseRegistry(const char* handle) {
    return CloseByHandle("CKorVChanApi::CloseRegistry", VC_REGCLOSE, handle);
}

int CKorVChanApi::ReadFile(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", "ReadFile", LogText(handle).c_str());
    // *size and m_lastRecord are read only after _ReadData succeeds, so the log line never shows
    // values from a failed read.
    if (!_ReadData(handle, VC_FILEREAD, "file", data, size, endOfData, 0)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes read from file / curpos is %lld", "ReadFile",
                 static_cast<ssize_t>(*size), static_cast<long long>(m_lastRecord.pos));
    return 1;
}

int CKorVChanApi::ReadPipe(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", "ReadPipe", LogText(handle).c_str());
    if (!_ReadData(handle, VC_PIPEREAD, "pipe", data, size, endOfData, 0)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes read from pipe", "ReadPipe", static_cast<ssize_t>(*size));
    return 1;
}

int CKorVChanApi::GetRegistry(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", "GetRegistry", LogText(handle).c_str());
    // Registry values are read through the same data path as files and pipes, differing only in
    // the command code and the "registry" label.
    if (!_ReadData(handle, VC_REGGETVALUE, "registry", data, size, endOfData, 0)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes read from pipe", "GetRegistry", static_cast<ssize_t>(*size));
    return 1;
}

int CKorVChanApi::WriteFile(const char* handle, const void* data, ULONGLONG size) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s datalen:%zd...", "WriteFile", LogText(handle).c_str(),
                 static_cast<ssize_t>(size));
    // The first log line shows the length asked for; the second shows m_lastRecord.size after the
    // write.
    if (!_WriteData(handle, VC_FILEWRITE, "file", data, size)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes written to file / curpos is %lld", "WriteFile",
                 static_cast<ssize_t>(m_lastRecord.size), static_cast<long long>(m_lastRecord.pos));
    return 1;
}

int CKorVChanApi::WritePipe(const char* handle, const void* data, ULONGLONG size) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s datalen:%zd...", "WritePipe", LogText(handle).c_str(),
                 static_cast<ssize_t>(size));
    if (!_WriteData(handle, VC_PIPEWRITE, "pipe", data, size)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes written to pipe", "WritePipe", static_cast<ssize_t>(m_lastRecord.size));
    return 1;
}

// Shared path for commands whose payload is one NUL-terminated path. With flag null, success means
// only that the device ACKed. With flag set, the first four payload bytes are read as a
// little-endian number and any nonzero value gives 1. For example, 02 00 00 00 gives 1 and 00 00
// 00 00 gives 0. *flag is zeroed first, so every failure leaves it at 0.
int CKorVChanApi::PathCommand(const char* function, WORD command, const char* path, int* flag, const char* flagLine) {
    if (!path) path = "";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  %s", VCShortCommandName(function), LogText(path).c_str());
    m_lastError.clear();
    if (flag) *flag = 0;
    // AppendString counts the terminating NUL, so a path fits only if strlen(path)+1 payload bytes
    // remain.
    if (!m_request.AppendString(path)) {
        SetError(function, "Path too long (%zu characters)", std::strlen(path));
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        m_request.ResetHeader();
        return 0;
    }
    if (!VCWrite(command, 1)) return 0;
    if (!flag) return 1;
    // An ACKed reply with fewer than four bytes cannot carry the answer and is treated as a
    // failure rather than as "no".
    if (ReplyPayloadLength() < 4) {
        SetError(function, "Reply too short: %zu bytes, 4 expected", ReplyPayloadLength());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    *flag = VCGetU32LE(ReplyPayload()) != 0 ? 1 : 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, flagLine, *flag ? "yes" : "no");
    return 1;
}

int CKorVChanApi::DeleteFileA(const char* path) {
    return PathCommand("CKorVChanApi::DeleteFileA", VC_FILEDELETE, path, nullptr, nullptr);
}

int CKorVChanApi::CreateDirectoryA(const char* path) {
    return PathCommand("CKorVChanApi::CreateDirectoryA", VC_DIRCREATE, path, nullptr, nullptr);
}

int CKorVChanApi::RemoveDirectoryA(const char* path) {
    return PathCommand("CKorVChanApi::RemoveDirectoryA", VC_DIRREMOVE, path, nullptr, nullptr);
}

int CKorVChanApi::IsFileExist(const char* path, int* exists) {
    // The local flag lets exists be null while the reply is still checked. *exists receives 0 on
    // any failure because PathCommand zeroes it before sending.
    int flag = 0;
    int ok = PathCommand("CKorVChanApi::IsFileExist", VC_FILEEXISTS, path, &flag, "IsFileExist ? %s");
    if (exists) *exists = flag;
    return ok;
}

int CKorVChanApi::IsDirectoryExist(const char* path, int* exists) {
    int flag = 0;
    int ok = PathCommand("CKorVChanApi::IsDirectoryExist", VC_DIREXISTS, path, &flag, "IsDirectoryExist ? %s");
    if (exists) *exists = flag;
    return ok;
}

// Only queues the handle's query record and always returns 1. The caller must send it with VCWrite
// and its own command code. A null handle is sent as an empty one.
int CKorVChanApi::HandleQuery(const char* function, const char* handle) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ", VCShortCommandName(function));
    m_lastError.clear();
    m_request.AppendRecord(ms_vc_datas::Query(handle ? handle : ""));
    return 1;
}

int CKorVChanApi::GetFileSize(const char* handle, ULONGLONG* size) {
    static const char* const F = "CKorVChanApi::GetFileSize";
    HandleQuery(F, handle);
    ms_vc_datas record;
    // ReplyRecord reads the reply into record; *size is written only when both the send and that
    // read succeed.
    if (!VCWrite(VC_FILEGETSIZE, 1) || !ReplyRecord(F, record)) return 0;
    if (size) *size = record.size;
    return 1;
}

int CKorVChanApi::GetFileTime(const char* handle, SYSTEMTIME* creation, SYSTEMTIME* lastAccess, SYSTEMTIME* lastWrite) {
    static const char* const F = "CKorVChanApi::GetFileTime";
    HandleQuery(F, handle);
    ms_vc_datas record;
    // The three times follow the record in the payload, in the order creation, last access, last
    // write, each VC_TIME_SIZE bytes long, so their total size is passed along.
    if (!VCWrite(VC_FILEGETTIME, 1) || !ReplyRecord(F, record, 3 * VC_TIME_SIZE)) return 0;
    const BYTE* t = ReplyPayload() + ms_vc_datas::kSize;
    if (creation) *creation = VCReadTime(t);
    if (lastAccess) *lastAccess = VCReadTime(t + VC_TIME_SIZE);
    if (lastWrite) *lastWrite = VCReadTime(t + 2 * VC_TIME_SIZE);
    return 1;
}

int CKorVChanApi::SetFileTime(const char* handle, const SYSTEMTIME* creation, const SYSTEMTIME* lastAccess,
                              const SYSTEMTIME* lastWrite) {
    HandleQuery("CKorVChanApi::SetFileTime", handle);
    // All three slots are always sent; a null time leaves its slot as zero bytes.
    BYTE times[3 * VC_TIME_SIZE] = {};
    const SYSTEMTIME* all[3] = {creation, lastAccess, lastWrite};
    for (int i = 0; i < 3; ++i)
        if (all[i]) VCWriteTime(*all[i], times + i * VC_TIME_SIZE);
    m_request.Append(times, sizeof times);
    return VCWrite(VC_FILESETTIME, 1);
}

int CKorVChanApi::ExecuteCommand(const char* program, const char* arguments) {
    static const char* const F = "CKorVChanApi::ExecuteCommand";
    // A failure here must not be reported with the reason of an earlier command.
    m_lastError.clear();
    // Null strings are sent as empty ones. If the program alone already fills the payload, the
    // arguments are not tried, and the partial payload is dropped by the reset below.
    if (!m_request.AppendString(program) || !m_request.AppendString(arguments)) {
        SetError(F, "Command line too long");
        m_request.ResetHeader();
        return 0;
    }
    if (!VCWrite(VC_FILEEXECUTE, 1)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  : '%s'.", VCShortCommandName(F), LogText(ReplyText()).c_str());
    return 1;
}

int CKorVChanApi::ExecuteCommandEx(const char* program, const char* arguments, const char* directory, int number1,
                                   int number2) {
    static const char* const F = "CKorVChanApi::ExecuteCommandEx";
    m_lastError.clear();
    // "%1d" only sets a minimum width of one, so 5 gives "5" and -12 gives "-12", exactly as "%d"
    // would.
    std::string n1 = Format("%1d", number1), n2 = Format("%1d", number2);
    // Five NUL-terminated strings in a fixed order: program, arguments, directory, then the two
    // numbers as decimal text.
    if (!m_request.AppendString(program) || !m_request.AppendString(arguments ? arguments : "") ||
        !m_request.AppendString(directory) || !m_request.AppendString(n1.c_str()) ||
        !m_request.AppendString(n2.c_str())) {
        SetError(F, "Command line too long");
        m_request.ResetHeader();
        return 0;
    }
    if (!VCWrite(VC_FILEEXECUTEEX, 1)) return 0;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  : '%s'.", VCShortCommandName(F), LogText(ReplyText()).c_str());
    return 1;
}

int CKorVChanApi::GetKorClientVersion(std::string& version, std::string* text, int* type) {
    static const char* const F = "CKorVChanApi::GetKorClientVersion";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ...", VCShortCommandName(F));
    m_lastError.clear();
    if (!VCWrite(VC_GETCLIENTVERSION, 1)) return 0;
    // The reply is "version|text|type"; e.g. "7.2|Client|3" gives version "7.2", text "Client" and
    // type 3.
    vc_strings fields = StrSplit(ReplyText(), "|");
    version = fields.empty() ? std::string() : fields[0];
    if (text && fields.size() >= 2) *text = fields[1];
    // Without a third field the type is 9999. A third field with no leading digits, such as "x",
    // gives 0.
    if (type) *type = fields.size() >= 3 ? LeadingInt(fields[2]) : 9999;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  : %s.", VCShortCommandName(F), LogText(version).c_str());
    return 1;
}

// The reply is "type|text". *type is always written when non-null, 0 if the split is empty, while
// text keeps its old value unless a second field exists.
int CKorVChanApi::GetKorClientInfo(int* type, std::string& text) {
    static const char* const F = "CKorVChanApi::GetKorClientInfo";
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' ...", VCShortCommandName(F));
    m_lastError.clear();
    if (!VCWrite(VC_GETCLIENTINFO, 1)) return 0;
    vc_strings fields = StrSplit(ReplyText(), "|");
    int value = fields.empty() ? 0 : LeadingInt(fields[0]);
    if (type) *type = value;
    if (fields.size() >= 2) text = fields[1];
    // The type is logged as unsigned, so -1 appears as 4294967295.
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  : %u.", VCShortCommandName(F), static_cast<unsigned>(value));
    return 1;
}

// Wraps one query in a channel open and close for the given session. It needs the API started, and
// when the open fails it returns 0 with the open's error and closes nothing. The query's result is
// returned whatever the close does. Its error text is restored only when it failed; on success
// m_lastError is what ChannelClose left.
template <typename Query>
int CKorVChanApi::QueryOnChannel(const char* function, const char* what, DWORD sessionId, Query query) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Trying to get %s for session ID:%u...", what, sessionId);
    m_lastError.clear();
    if (!IsApiStarted()) {
        SetError(function, "KorVChan api not started");
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "KorVChan api started");
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Opening virtual channel...");
    if (!ChannelOpen(sessionId)) return 0;
    int ok = query();
    // Closing clears the error text or sets its own; the query's is the one to report.
    std::string reason = m_lastError;
    ChannelClose();
    if (!ok) {
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Unable to get %s (%s)", what, reason.c_str());
        m_lastError = reason;
    }
    return ok;
}

int CKorVChanApi::DoGetKorClientVersion(DWORD sessionId, std::string& version) {
    return QueryOnChannel("CKorVChanApi::DoGetKorClientVersion", "client version", sessionId, [&] {
        // The version is logged even when the query failed; it then holds what GetKorClientVersion
        // left in it.
        int ok = GetKorClientVersion(version);
        vclogger_log(KORVCHAN, VCLOG_INFO, "KorClientVersion:%s", LogText(version).c_str());
        return ok;
    });
}

int CKorVChanApi::DoGetKorClientInfo(DWORD sessionId, int* type) {
    return QueryOnChannel("CKorVChanApi::DoGetKorClientInfo", "client info", sessionId, [&] {
        int value = 0;
        std::string text;
        int ok = GetKorClientInfo(&value, text);
        // *type changes only on success, though the log line names the type from value, which
        // stays 0 when the call fails.
        if (ok && type) *type = value;
        vclogger_log(KORVCHAN, VCLOG_INFO, "KorClientType:%s", ClientTypeName(static_cast<DWORD>(value)));
        return ok;
    });
}

int CKorVChanApi::DoGetClientType(DWORD sessionId, int* productId) {
    return QueryOnChannel("CKorVChanApi::DoGetClientType", "client type", sessionId, [&] {
        std::string name, directory;
        DWORD build = 0, product = 0, hardware = 0;
        int ok = GetClientInfo(name, directory, &build, &product, &hardware, sessionId);
        vclogger_log(KORVCHAN, VCLOG_INFO,
                     "ClientName:%s, ClientDirectory:%s, BuildNumber:%08x, ProductID:%u, HardwareID:%u",
                     LogText(name).c_str(), LogText(directory).c_str(), build, product, hardware);
        // *productId is written whether or not GetClientInfo succeeded; product starts at 0.
        if (productId) *productId = static_cast<int>(product);
        return ok;
    });
}
