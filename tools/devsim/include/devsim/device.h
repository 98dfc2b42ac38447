// The client-device simulator: plays the client program on the user's device at the far end of
// the virtual channel. `Device` is the protocol engine (one request message in, the reply frames
// out); `Server` (server.h) puts it behind the loopback socket.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

namespace cmd {
constexpr uint16_t GetClientInfo = 8, GetClientVersion = 9;
constexpr uint16_t FileCreate = 10, FileOpen = 11, FileClose = 12, FileWrite = 13, FileRead = 14,
                   FileDelete = 15, FileSetTime = 17, FileGetTime = 18, FileGetSize = 19,
                   FileExists = 20;
constexpr uint16_t DirCreate = 30, DirRemove = 31, DirExists = 32;
constexpr uint16_t RegOpen = 50, RegClose = 51, RegGetValue = 53;
constexpr uint16_t FileExecute = 70, FileExecuteEx = 71, WriteLog = 80;
constexpr uint16_t PipeOpenWROnly = 100, PipeOpenRDOnly = 101, PipeClose = 102, PipeWrite = 103,
                   PipeRead = 104;
constexpr uint16_t BufList = 120, BufAlloc = 121, BufFree = 122, BufRead = 123, BufWrite = 124,
                   BufTell = 125, BufSeek = 126, BufSize = 127;
constexpr uint16_t Any = 0xFFFF;  // a fault rule that matches every command
// Buffers' neighbours: the client's log level, drives, USB mounts, the HTTP relay, INI
// parameters, sleep, the clipboard and the data-buffer report.
constexpr uint16_t GetLogLevel = 88, SetLogLevel = 89, EnumDrives = 90, USBMountEnum = 91,
                   USBUnMount = 92;
constexpr uint16_t PostHTTPRest = 200, GetHTTPRest = 201, PutHTTPRest = 202, DeleteHTTPRest = 203,
                   PatchHTTPRest = 204;
constexpr uint16_t GetINIParameter = 300, SetINIParameter = 301, Sleep = 401, SendClipboard = 420,
                   GetDataBuffers = 0xFF00;
}  // namespace cmd

// One request of the HTTP relay as the device received it.
struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT", "DELETE", "PATCH"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;    // the request buffer's text, without its NUL
};

struct HttpResponse {
    bool ok = true;      // false: a NACK whose text is `body`
    std::string body;    // any bytes; it becomes the response buffer
};

constexpr size_t kHeaderSize = 8;
constexpr size_t kOpenSize = 1600;
constexpr size_t kOpenNameSize = 1568;
constexpr size_t kDatasSize = 56;
constexpr size_t kHandleField = 24;
constexpr size_t kTimeSize = 16;
constexpr uint32_t kLastPacket = 1;
constexpr uint32_t kEndOfData = 2;
// The largest data part a reply can carry behind its record: the header's length is 16 bits.
constexpr size_t kMaxReplyData = 65535 - kDatasSize;

// The far side of a named pipe on the device (the scanner program arrives through this seam).
// Handlers run under the device's lock and must not call back into the device.
class IPipeHandler {
public:
    virtual ~IPipeHandler() = default;
    // A whole unit that the session wrote to the pipe (already inflated when compressed).
    virtual bool OnWrite(const std::string& pipeName, const std::string& unit) = 0;
    // The next unit for the session; `endOfData` ends the answer. false answers with a NACK.
    virtual bool OnRead(const std::string& pipeName, std::string& unit, bool& endOfData) = 0;
};

// A pipe that records what is written and serves queued units (end of data on the last one).
class QueuePipe : public IPipeHandler {
public:
    bool OnWrite(const std::string& pipeName, const std::string& unit) override;
    bool OnRead(const std::string& pipeName, std::string& unit, bool& endOfData) override;
    void QueueAnswer(std::vector<std::string> units);
    std::vector<std::string> Written() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_written;
    std::vector<std::string> m_answer;
};

enum class FaultKind {
    Nack,            // NACK with `text` (say "Access denied\r\n")
    Silence,         // no reply at all: the session waits until its time-out
    Truncate,        // the reply without its last `n` bytes (header unchanged)
    PartialHeader,   // only the first `n` (< 8) bytes of the reply
    ExtraBytes,      // `n` bytes beyond the announced length
    ShortPayload,    // payload cut to `n` bytes, header length matching
    RecordSizeLies,  // a read/write reply record's size claims `n` bytes more than it carries
    LongHandle,      // an open reply's handle text is `n` characters long
    PartialTake,     // a write reply takes one byte less than the chunk
    UnterminatedText, // the reply text (NACK, open, status) without its NUL
    EmptyChunk,      // a read reply without data, its flags replaced by `n`: 0 never ends the
                     // unit, 1 (last packet) ends each unit but never the data
    AnnouncedSize    // a size reply (FileGetSize) announces `n` bytes, whatever the file holds
};

struct FaultRule {
    uint16_t command = cmd::Any;
    int skip = 0;    // matching requests let through before the fault applies
    int count = 1;   // how many times it applies; -1 = for ever
    FaultKind kind = FaultKind::Nack;
    std::string text;
    size_t n = 0;
};

struct Options {
    std::string root;                 // the device's file tree; client paths never leave it
    uint32_t clientType = 1;          // 1 Windows, 81 Linux, 82 macOS
    std::string version = "4.2.0.17";
    std::string clientText = "devsim";
    bool sendType = true;             // false: the version reply has two fields
    size_t unitSize = 65536;          // plain bytes per read unit
    // Compressed reads of a file come from units deflated ahead of time, kept per file while its
    // size and modification time stand: a benchmark then times the transfer, not this deflate.
    bool precompressed = false;
};

struct RecordedRequest {
    uint16_t version = 0, flags = 0, command = 0;
    std::string payload;
    std::string raw;
};

struct ExecRecord {
    uint16_t command = 0;
    std::string program, arguments, directory, number1, number2;
};

struct SimTime {  // the SYSTEMTIME record: eight little-endian u16
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0,
             milliseconds = 0;
};

class Device {
public:
    explicit Device(Options options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // One complete request message (header and payload). Returns the frames of the reply, none
    // when the request wants no reply or a fault keeps the device silent.
    std::vector<std::string> Handle(std::string_view message);

    void AddFault(FaultRule rule);
    void ClearFaults();
    // Transport: cut every reply into pieces of `n` bytes (0 = whole), or at the given offsets.
    void SetSplitEvery(size_t n);
    void SetSplitPoints(std::vector<size_t> points);
    // Put an RDP CHANNEL_PDU_HEADER (length, flags) in front of every reply.
    void SetRdpPrefix(bool on, uint32_t flags = 3);
    // Compressed reads: end the stream with a sync flush instead of its end (a truncated
    // stream), or flip bytes of the compressed data.
    void SetTruncateStreamEnd(bool on);
    void SetCorruptStream(bool on);

    void SetPipeHandler(const std::string& name, std::shared_ptr<IPipeHandler> handler);
    void SetRegistryValue(uint32_t root, const std::string& key, const std::string& value,
                          const std::string& bytes);
    // The status text of an execute request; default "Started".
    void SetExecuteHandler(std::function<std::string(const ExecRecord&)> handler);
    // Extension seam for commands this device does not know: returns false for a NACK.
    using CommandHandler = std::function<bool(std::string_view payload, std::string& reply)>;
    void SetCommandHandler(uint16_t command, CommandHandler handler);
    void SetClientType(uint32_t type);
    void SetSendType(bool on);

    // The commands beside files and pipes: what the device answers and what it was told. The
    // responder runs under the device's lock and must not call back into the device.
    void SetHttpResponder(std::function<HttpResponse(const HttpRequest&)> responder);
    std::vector<HttpRequest> HttpRequests() const;
    void SetIniParameter(const std::string& name, const std::string& value);
    std::map<std::string, std::string> IniParameters() const;
    std::vector<uint32_t> Sleeps() const;
    std::string LogLevel() const;
    void SetDriveBlock(std::string block);  // the 104-byte answer to EnumDrives
    void SetUsbMounts(std::string list);   // the text answer to USBMountEnum
    std::vector<std::pair<int, std::string>> Unmounts() const;
    std::vector<std::string> Clipboard() const;

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();
    std::vector<ExecRecord> Executions() const;
    std::vector<std::pair<uint32_t, std::string>> ClientLog() const;
    size_t OpenHandles() const;
    // The local path of a client path inside the root, or "" when it would leave the root.
    std::string ResolvePath(const std::string& clientPath) const;
    const Options& options() const { return m_options; }

private:
    struct Object;
    struct Reply {
        bool ack = true;
        std::string payload;
        bool isOpen = false;    // payload is a handle text
        bool isRecord = false;  // payload starts with a data record
        bool isText = false;    // payload is a C string
        bool isWrite = false;
    };

    Reply Dispatch(uint16_t command, std::string_view payload);
    Reply Open(uint16_t command, std::string_view payload);
    Reply Close(std::string_view payload);
    Reply Read(std::string_view payload);
    Reply Write(std::string_view payload);
    Reply Query(uint16_t command, std::string_view payload);
    Reply PathCommand(uint16_t command, std::string_view payload);
    Reply Execute(uint16_t command, std::string_view payload);
    Object* Lookup(std::string_view payload, std::string& handle);
    bool NextUnit(Object& o, std::string& error);
    const FaultRule* TakeFault(uint16_t command);
    // The commands beside files and pipes (device_other.cpp); false when `command` is not one.
    bool OtherCommand(uint16_t command, std::string_view payload, Reply& reply);
    Reply HttpRest(uint16_t command, std::string_view payload);
    Reply SendClipboardCommand(std::string_view payload);
    std::string DataBuffersReport() const;
    // The data of a buffer handle, or null; a new buffer holding `data`, named by its handle.
    std::string* BufferData(const std::string& handle);
    std::string NewBuffer(const std::string& name, std::string data);
    std::vector<std::string> Frame(uint16_t command, Reply reply, const FaultRule* fault);
    struct CompressedFile;
    // The file's units as a compressed read serves them, deflated once; null when it cannot be read.
    const CompressedFile* Precompressed(Object& o, std::string& error);
    bool NextCachedUnit(Object& o, std::string& error);

    Options m_options;
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Object>> m_objects;
    uint64_t m_nextHandle = 1;
    std::vector<FaultRule> m_faults;
    std::vector<int> m_faultSeen;
    size_t m_splitEvery = 0;
    std::vector<size_t> m_splitPoints;
    bool m_rdpPrefix = false;
    uint32_t m_rdpFlags = 3;
    bool m_truncateStream = false;
    bool m_corruptStream = false;
    std::map<std::string, std::shared_ptr<IPipeHandler>> m_pipes;
    std::map<std::string, std::string> m_registry;
    std::map<std::string, SimTime> m_creation;
    std::function<std::string(const ExecRecord&)> m_execute;
    std::map<uint16_t, CommandHandler> m_handlers;
    std::vector<RecordedRequest> m_requests;
    std::vector<ExecRecord> m_execs;
    std::vector<std::pair<uint32_t, std::string>> m_log;

    std::function<HttpResponse(const HttpRequest&)> m_httpResponder;
    std::vector<HttpRequest> m_http;
    std::map<std::string, std::string> m_ini;
    std::vector<uint32_t> m_sleeps;
    std::string m_logLevel = "INFO";
    std::string m_drives;
    std::string m_usbMounts;
    std::vector<std::pair<int, std::string>> m_unmounts;
    std::vector<std::string> m_clipboard;
    std::map<std::string, std::shared_ptr<const CompressedFile>> m_compressedFiles;
};

// SYSTEMTIME records from and to seconds since 1970 (UTC).
SimTime SimTimeFromUnix(int64_t seconds, uint32_t milliseconds);
int64_t UnixFromSimTime(const SimTime& t);

}  // namespace devsim
