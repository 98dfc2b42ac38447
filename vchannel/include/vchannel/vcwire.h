// The channel command protocol's message format: the header of every message, the two binary
// records that requests and replies carry, the command codes and their names. The records are
// written and read through explicit byte writers: the header is big-endian, the records are
// little-endian, whatever the host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wintypes.h"

enum VCCommand : WORD {
    VC_NACK = 0,
    VC_ACK = 1,
    VC_GETCLIENTINFO = 8,
    VC_GETCLIENTVERSION = 9,
    VC_FILECREATE = 10,
    VC_FILEOPEN = 11,
    VC_FILECLOSE = 12,
    VC_FILEWRITE = 13,
    VC_FILEREAD = 14,
    VC_FILEDELETE = 15,
    VC_FILEMOVE = 16,
    VC_FILESETTIME = 17,
    VC_FILEGETTIME = 18,
    VC_FILEGETSIZE = 19,
    VC_FILEEXISTS = 20,
    VC_DIRCREATE = 30,
    VC_DIRREMOVE = 31,
    VC_DIREXISTS = 32,
    VC_ENVSET = 40,
    VC_ENVGET = 41,
    VC_REGOPEN = 50,
    VC_REGCLOSE = 51,
    VC_REGSETVALUE = 52,
    VC_REGGETVALUE = 53,
    VC_FILEEXECUTE = 70,
    VC_FILEEXECUTEEX = 71,
    VC_WRITELOG = 80,
    VC_GETLOGLEVEL = 88,
    VC_SETLOGLEVEL = 89,
    VC_ENUMDRIVES = 90,
    VC_USBMOUNTENUM = 91,
    VC_USBUNMOUNT = 92,
    VC_PIPEOPENWRONLY = 100,
    VC_PIPEOPENRDONLY = 101,
    VC_PIPECLOSE = 102,
    VC_PIPEWRITE = 103,
    VC_PIPEREAD = 104,
    VC_BUFLIST = 120,
    VC_BUFALLOC = 121,
    VC_BUFFREE = 122,
    VC_BUFREAD = 123,
    VC_BUFWRITE = 124,
    VC_BUFTELL = 125,
    VC_BUFSEEK = 126,
    VC_BUFSIZE = 127,
    VC_POSTHTTPREST = 200,
    VC_GETHTTPREST = 201,
    VC_PUTHTTPREST = 202,
    VC_DELETEHTTPREST = 203,
    VC_PATCHHTTPREST = 204,
    VC_GETINIPARAMETER = 300,
    VC_SETINIPARAMETER = 301,
    VC_SLEEP = 401,
    VC_SENDCLIPBOARD = 420,
    VC_GETDATABUFFERS = 0xFF00,
    VC_NOCOMMAND = 0xFFFF,
};

constexpr WORD VC_PROTOCOL_VERSION = 0x0100;
constexpr WORD VC_FLAG_ACK = 0x0001;          // request: a reply is wanted; reply: ACK
constexpr DWORD VC_DATAS_LASTPACKET = 0x0001;  // last packet of the transfer unit
constexpr DWORD VC_DATAS_ENDOFDATA = 0x0002;   // no unit follows
constexpr size_t VC_MAX_PAYLOAD = 0xFFFF;      // the header's length field is 16 bits
constexpr size_t VC_HANDLE_MAX = 23;           // handle texts travel in a 24-byte field
constexpr size_t VC_OPEN_NAME_MAX = 1567;
constexpr size_t VC_CHUNK_SIZE = 1500;
constexpr ULONGLONG VC_READ_SIZE = 6000;

// Message header, big-endian on the wire.
struct ms_vc_header {
    WORD version = VC_PROTOCOL_VERSION;
    WORD flags = 0;
    WORD command = VC_NOCOMMAND;
    WORD length = 0;

    static constexpr size_t kSize = 8;
    void Write(BYTE* out) const;
    static ms_vc_header Read(const BYTE* in);
};

// Payload of every open-by-name command, little-endian.
struct ms_vc_open {
    char name[1568] = {};
    ULONGLONG flags = 0;  // bit 0: transfers on the handle are compressed
    BYTE reserved[24] = {};

    static constexpr size_t kNameOffset = 0;
    static constexpr size_t kFlagsOffset = 1568;
    static constexpr size_t kReservedOffset = 1576;
    static constexpr size_t kSize = 1600;
    // Copies at most 1567 characters of the name; the rest of the field stays zero.
    void SetName(const char* text);
    void Write(BYTE* out) const;
};

// The record that requests and replies about an open handle carry, little-endian.
struct ms_vc_datas {
    char handle[24] = {};
    ULONGLONG size = 0;
    DWORD flags = 0;
    DWORD reserved = 0;
    LONGLONG pos = 0;
    LONGLONG origin = 0;

    static constexpr size_t kHandleOffset = 0;
    static constexpr size_t kSizeOffset = 24;
    static constexpr size_t kFlagsOffset = 32;
    static constexpr size_t kReservedOffset = 36;
    static constexpr size_t kPosOffset = 40;
    static constexpr size_t kOriginOffset = 48;
    static constexpr size_t kSize = 56;
    // The handle text, cut to 23 characters; the field is zero-padded.
    void SetHandle(const char* text);
    // The handle text as read: up to the first NUL within the 24 bytes.
    std::string Handle() const;
    void Write(BYTE* out) const;
    static ms_vc_datas Read(const BYTE* in);
    static ms_vc_datas Query(const char* handle);
    static ms_vc_datas ReadRequest(const char* handle);
};

constexpr size_t VC_TIME_SIZE = 16;
void VCWriteTime(const SYSTEMTIME& t, BYTE* out);
SYSTEMTIME VCReadTime(const BYTE* in);

static_assert(ms_vc_header::kSize == 4 * sizeof(WORD));
static_assert(ms_vc_open::kFlagsOffset == sizeof(ms_vc_open::name));
static_assert(ms_vc_open::kReservedOffset == ms_vc_open::kFlagsOffset + sizeof(ULONGLONG));
static_assert(ms_vc_open::kSize == ms_vc_open::kReservedOffset + sizeof(ms_vc_open::reserved));
static_assert(ms_vc_datas::kSizeOffset == sizeof(ms_vc_datas::handle));
static_assert(ms_vc_datas::kFlagsOffset == ms_vc_datas::kSizeOffset + sizeof(ULONGLONG));
static_assert(ms_vc_datas::kReservedOffset == ms_vc_datas::kFlagsOffset + sizeof(DWORD));
static_assert(ms_vc_datas::kPosOffset == ms_vc_datas::kReservedOffset + sizeof(DWORD));
static_assert(ms_vc_datas::kOriginOffset == ms_vc_datas::kPosOffset + sizeof(LONGLONG));
static_assert(ms_vc_datas::kSize == ms_vc_datas::kOriginOffset + sizeof(LONGLONG));
static_assert(sizeof(ms_vc_header) == ms_vc_header::kSize && sizeof(ms_vc_open) == ms_vc_open::kSize &&
              sizeof(ms_vc_datas) == ms_vc_datas::kSize);
static_assert(VC_TIME_SIZE == sizeof(SYSTEMTIME));
static_assert(VC_HANDLE_MAX + 1 == sizeof(ms_vc_datas::handle));
static_assert(VC_OPEN_NAME_MAX + 1 == sizeof(ms_vc_open::name));

// Little- and big-endian integer writers and readers over raw bytes.
void VCPutU16BE(BYTE* p, WORD v);
WORD VCGetU16BE(const BYTE* p);
void VCPutU16LE(BYTE* p, WORD v);
WORD VCGetU16LE(const BYTE* p);
void VCPutU32LE(BYTE* p, DWORD v);
DWORD VCGetU32LE(const BYTE* p);
void VCPutU64LE(BYTE* p, ULONGLONG v);
ULONGLONG VCGetU64LE(const BYTE* p);

const char* VCCommandName(WORD code);

// The peer splits the "%s^" forms at '^', lists at '|', and joined headers at the bytes 0x01
// and 0x02: a field holding one of these would be cut into other fields on the far side.
bool VCIsFieldTextSafe(const std::string& text);
// "%s^" of every field, or false (nothing built) when a field is not safe.
bool VCJoinCaretFields(const std::vector<std::string>& fields, std::string& out);

// The wait for a reply, in milliseconds, for a time-out in seconds: saturated below INFINITE so
// that a huge setting waits as long as it can instead of wrapping to a short wait.
DWORD VCReplyWaitMilliseconds(DWORD seconds);
