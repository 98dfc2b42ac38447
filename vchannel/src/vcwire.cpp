#include "vchannel/vcwire.h"

#include <cstring>

#include "platform/byte_records.h"

void VCPutU16BE(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}

WORD VCGetU16BE(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

void VCPutU16LE(BYTE* p, WORD v) { byte_records::StoreLE(p, v, 2); }

WORD VCGetU16LE(const BYTE* p) { return static_cast<WORD>(byte_records::LoadLE(p, 2)); }

void VCPutU32LE(BYTE* p, DWORD v) { byte_records::StoreLE(p, v, 4); }

DWORD VCGetU32LE(const BYTE* p) { return static_cast<DWORD>(byte_records::LoadLE(p, 4)); }

void VCPutU64LE(BYTE* p, ULONGLONG v) { byte_records::StoreLE(p, v, 8); }

ULONGLONG VCGetU64LE(const BYTE* p) { return byte_records::LoadLE(p, 8); }

void ms_vc_header::Write(BYTE* out) const {
    VCPutU16BE(out, version);
    VCPutU16BE(out + 2, flags);
    VCPutU16BE(out + 4, command);
    VCPutU16BE(out + 6, length);
}

ms_vc_header ms_vc_header::Read(const BYTE* in) {
    ms_vc_header h;
    h.version = VCGetU16BE(in);
    h.flags = VCGetU16BE(in + 2);
    h.command = VCGetU16BE(in + 4);
    h.length = VCGetU16BE(in + 6);
    return h;
}

void ms_vc_open::SetName(const char* text) {
    std::memset(name, 0, sizeof name);
    if (text) std::strncpy(name, text, VC_OPEN_NAME_MAX);
}

void ms_vc_open::Write(BYTE* out) const {
    std::memcpy(out + kNameOffset, name, sizeof name);
    VCPutU64LE(out + kFlagsOffset, flags);
    std::memcpy(out + kReservedOffset, reserved, sizeof reserved);
}

void ms_vc_datas::SetHandle(const char* text) {
    std::memset(handle, 0, sizeof handle);
    if (text) std::strncpy(handle, text, VC_HANDLE_MAX);
}

std::string ms_vc_datas::Handle() const { return std::string(handle, strnlen(handle, sizeof handle)); }

void ms_vc_datas::Write(BYTE* out) const {
    std::memcpy(out + kHandleOffset, handle, sizeof handle);
    VCPutU64LE(out + kSizeOffset, size);
    VCPutU32LE(out + kFlagsOffset, flags);
    VCPutU32LE(out + kReservedOffset, reserved);
    VCPutU64LE(out + kPosOffset, static_cast<ULONGLONG>(pos));
    VCPutU64LE(out + kOriginOffset, static_cast<ULONGLONG>(origin));
}

ms_vc_datas ms_vc_datas::Read(const BYTE* in) {
    ms_vc_datas d;
    std::memcpy(d.handle, in + kHandleOffset, sizeof d.handle);
    d.size = VCGetU64LE(in + kSizeOffset);
    d.flags = VCGetU32LE(in + kFlagsOffset);
    d.reserved = VCGetU32LE(in + kReservedOffset);
    d.pos = static_cast<LONGLONG>(VCGetU64LE(in + kPosOffset));
    d.origin = static_cast<LONGLONG>(VCGetU64LE(in + kOriginOffset));
    return d;
}

ms_vc_datas ms_vc_datas::Query(const char* handle) {
    ms_vc_datas d;
    d.SetHandle(handle);
    d.size = ~0ull;
    d.pos = -1;
    return d;
}

ms_vc_datas ms_vc_datas::ReadRequest(const char* handle) {
    ms_vc_datas d;
    d.SetHandle(handle);
    d.size = VC_READ_SIZE;
    return d;
}

void VCWriteTime(const SYSTEMTIME& t, BYTE* out) {
    const WORD v[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (int i = 0; i < 8; ++i) VCPutU16LE(out + 2 * i, v[i]);
}

SYSTEMTIME VCReadTime(const BYTE* in) {
    SYSTEMTIME t;
    t.wYear = VCGetU16LE(in);
    t.wMonth = VCGetU16LE(in + 2);
    t.wDayOfWeek = VCGetU16LE(in + 4);
    t.wDay = VCGetU16LE(in + 6);
    t.wHour = VCGetU16LE(in + 8);
    t.wMinute = VCGetU16LE(in + 10);
    t.wSecond = VCGetU16LE(in + 12);
    t.wMilliseconds = VCGetU16LE(in + 14);
    return t;
}

const char* VCCommandName(WORD code) {
    switch (code) {
    case VC_NACK: return "NACK";
    case VC_ACK: return "ACK";
    case VC_GETCLIENTINFO: return "GetClientInfo";
    case VC_GETCLIENTVERSION: return "GetClientVersion";
    case VC_FILECREATE: return "FileCreate";
    case VC_FILEOPEN: return "FileOpen";
    case VC_FILECLOSE: return "FileClose";
    case VC_FILEWRITE: return "FileWrite";
    case VC_FILEREAD: return "FileRead";
    case VC_FILEDELETE: return "FileDelete";
    case VC_FILEMOVE: return "FileMove";
    case VC_FILESETTIME: return "FileSetTime";
    case VC_FILEGETTIME: return "FileGetTime";
    case VC_FILEGETSIZE: return "FileGetSize";
    case VC_FILEEXISTS: return "FileExists";
    case VC_DIRCREATE: return "DirCreate";
    case VC_DIRREMOVE: return "DirRemove";
    case VC_DIREXISTS: return "DirExists";
    case VC_ENVSET: return "EnvSet";
    case VC_ENVGET: return "EnvGet";
    case VC_REGOPEN: return "RegOpen";
    case VC_REGCLOSE: return "RegClose";
    case VC_REGSETVALUE: return "RegSetValue";
    case VC_REGGETVALUE: return "RegGetValue";
    case VC_FILEEXECUTE: return "FileExecute";
    case VC_FILEEXECUTEEX: return "FileExecuteEx";
    case VC_WRITELOG: return "WriteLog";
    case VC_GETLOGLEVEL: return "GetLogLevel";
    case VC_SETLOGLEVEL: return "SetLogLevel";
    case VC_ENUMDRIVES: return "EnumDrives";
    case VC_USBMOUNTENUM: return "USBMountEnum";
    case VC_USBUNMOUNT: return "USBUnMount";
    case VC_PIPEOPENWRONLY: return "PipeOpenWROnly";
    case VC_PIPEOPENRDONLY: return "PipeOpenRDOnly";
    case VC_PIPECLOSE: return "PipeClose";
    case VC_PIPEWRITE: return "PipeWrite";
    case VC_PIPEREAD: return "PipeRead";
    case VC_BUFLIST: return "BufList";
    case VC_BUFALLOC: return "BufAlloc";
    case VC_BUFFREE: return "BufFree";
    case VC_BUFREAD: return "BufRead";
    case VC_BUFWRITE: return "BufWrite";
    case VC_BUFTELL: return "BufTell";
    case VC_BUFSEEK: return "BufSeek";
    case VC_BUFSIZE: return "BufSize";
    case VC_POSTHTTPREST: return "PostHTTPRest";
    case VC_GETHTTPREST: return "GetHTTPRest";
    case VC_PUTHTTPREST: return "PutHTTPRest";
    case VC_DELETEHTTPREST: return "DeleteHTTPRest";
    case VC_PATCHHTTPREST: return "PatchHTTPRest";
    case VC_GETINIPARAMETER: return "GetINIParameter";
    case VC_SETINIPARAMETER: return "SetINIParameter";
    case VC_SLEEP: return "Sleep";
    case VC_SENDCLIPBOARD: return "SendClipboard";
    case VC_GETDATABUFFERS: return "GetDataBuffers";
    case VC_NOCOMMAND: return "";
    default: return "[Unknown VC command]";
    }
}

bool VCIsFieldTextSafe(const std::string& text) {
    return text.find_first_of(std::string("^|\x01\x02", 4)) == std::string::npos;
}

bool VCJoinCaretFields(const std::vector<std::string>& fields, std::string& out) {
    std::string joined;
    for (const auto& f : fields) {
        if (!VCIsFieldTextSafe(f)) return false;
        joined += f;
        joined += '^';
    }
    out = joined;
    return true;
}

DWORD VCReplyWaitMilliseconds(DWORD seconds) {
    constexpr DWORD kLongest = INFINITE - 1;
    return seconds > kLongest / 1000 ? kLongest : seconds * 1000;
}
