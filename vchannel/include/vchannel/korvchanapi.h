// The client of the channel command protocol: frames requests to the client program on the
// device, reassembles its replies, and offers the file, directory, pipe, registry, execute and
// version commands on top, with handle-based chunked transfers and file copies.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"
#include "vchannel/genvchanapi.h"
#include "vchannel/korvchan_other.h"
#include "vchannel/vcwire.h"

struct vclogger_t;
struct VCHandleEntry;
class md5hash_t;
class VCLocalCopy;

// The message under construction: header and payload. A payload that would pass the header's
// 16-bit length is refused, and the message then cannot be sent.
class VCMessageBuffer {
public:
    VCMessageBuffer() = default;
    ~VCMessageBuffer() { Free(); }
    VCMessageBuffer(const VCMessageBuffer&) = delete;
    VCMessageBuffer& operator=(const VCMessageBuffer&) = delete;

    bool Init();
    bool Append(const void* bytes, size_t count);
    bool AppendByte(BYTE b) { return Append(&b, 1); }
    bool AppendU32(DWORD v);
    bool AppendRecord(const ms_vc_datas& record);
    bool AppendString(const char* text);
    bool SetPayloadLength(size_t a, size_t b);
    void ResetHeader();
    void Free();
    bool AppendRaw(const void* bytes, size_t count) { return Append(bytes, count); }
    void Clear();
    void Release() { Free(); }

    void SetCommand(WORD command, bool wantReply);
    ms_vc_header Header() const;
    const BYTE* Message() const { return m_message; }
    size_t MessageSize() const { return ms_vc_header::kSize + m_payload; }
    size_t PayloadLength() const { return m_payload; }
    bool Overflowed() const { return m_overflow; }

private:
    bool Reserve(size_t total);
    void WriteLength();

    ULONGLONG m_allocated = 0;
    BYTE* m_message = nullptr;
    size_t m_payload = 0;
    bool m_overflow = false;
};

// The last reply received, and a small in-memory stream.
class VCDataBuffer {
public:
    VCDataBuffer() = default;
    ~VCDataBuffer() { Clear(); }
    VCDataBuffer(const VCDataBuffer&) = delete;
    VCDataBuffer& operator=(const VCDataBuffer&) = delete;

    void Init();
    bool Append(const void* bytes, size_t count);
    size_t Write(const void* bytes, size_t count) { return Append(bytes, count) ? count : 0; }
    size_t Read(void* destination, size_t count);
    int Seek(LONGLONG offset, int origin);
    void Clear();
    void Free();
    // Empties the buffer but keeps its block for the next reply.
    void Reset();
    // Room for `count` more bytes at the end, for a read to land in directly; Commit then takes
    // in the bytes the read wrote there. Null when the room cannot be had.
    BYTE* Reserve(size_t count);
    void Commit(size_t count);
    // Keeps only the bytes from `offset` on.
    void DropFront(size_t offset);

    const BYTE* Data() const { return m_data; }
    ULONGLONG Size() const { return m_size; }
    ULONGLONG Largest() const { return m_largest; }

private:
    ULONGLONG m_largest = 0;
    ULONGLONG m_size = 0;
    BYTE* m_data = nullptr;
    ULONGLONG m_position = 0;
    size_t m_capacity = 0;
};

// A transfer unit as received and, for a compressed handle, decompressed; kept from unit to unit
// so that a copy does not allocate for each.
struct VCUnitBuffers {
    std::string received;
    std::string plain;
};

// The digests that one unit's bytes are owed: the bytes as received to one group, the bytes as
// delivered to another (the same block when nothing was decompressed). Kept apart from the
// transfer so that a copy can have them fed while it fetches the next unit; the bytes must stay
// as they are until Run has returned.
struct VCUnitDigests {
    static constexpr size_t kMax = 4;
    const std::string* received = nullptr;
    md5hash_t* receivedBy[kMax] = {};
    const std::string* delivered = nullptr;
    md5hash_t* deliveredBy[kMax] = {};

    void AddReceived(md5hash_t* digest);
    void AddDelivered(md5hash_t* digest);
    // Feeds every digest; the bytes are read once for each group of digests at the same state.
    void Run() const;
    // Feeds up to `budget` more bytes, from where the counts stand; true once all are fed.
    bool Feed(size_t& receivedDone, size_t& deliveredDone, size_t budget) const;
};

// Work for the engine to do while a reply is on its way, in time it would spend waiting.
class VCIdleWork {
public:
    virtual ~VCIdleWork() = default;
    virtual void WhileWaiting() = 0;
};

// The pauses between reads that brought nothing while more is due: short at first, as data on its
// way comes soon, then doubling up to the half second the scanner protocol waits after an empty
// answer. A peer that only ever answers empty is then asked a few times a second until the reply
// time-out, not thousands of times.
class VCEmptyReadPause {
public:
    static constexpr DWORD kFirstMs = 10;
    static constexpr DWORD kLongestMs = 500;
    // The pause to take after one more empty read.
    DWORD Next();
    // Data came: the next empty read waits the shortest pause again.
    void Reset() { m_next = kFirstMs; }

private:
    DWORD m_next = kFirstMs;
};

// Lets another thread end the waits of the exchanges with the device: a device is never trusted
// to answer, and a program that quits, or a user who gives a scan up, must not wait for it.
class VCWaitCancel {
public:
    // Every wait ends now and every later one at once: until Resume, or for good.
    void Cancel(bool forGood);
    // Waits may last again, unless they were cancelled for good.
    void Resume();
    bool Cancelled() const;
    // Cancelled because the program ends: not even the release of a device's handle is awaited.
    bool CancelledForGood() const;
    // A pause on the current clock; FALSE, at once, when the waits are cancelled.
    bool Pause(DWORD milliseconds);

private:
    enum State { kWaiting, kCancelled, kCancelledForGood };
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = kWaiting;
};

const char* VCShortCommandName(const char* qualifiedName);
std::string VCShortenText(const std::string& text);
std::string VCTrimLineEnd(const std::string& text);

class CKorVChanApi : public CGenVChanApi {
public:
    // Root keys of the client's registry, in their 32-bit form.
    static constexpr ULONGLONG HKEY_LOCAL_MACHINE_ROOT = 0x80000002u;
    // One transfer unit may not hold more than this many bytes on the wire.
    static constexpr ULONGLONG kMaxUnitBytes = 64ull << 20;
    // How long a close or free request waits for its reply once the waits were cancelled.
    static constexpr DWORD kReleaseWaitMs = 1500;

    CKorVChanApi();
    ~CKorVChanApi();

    int ChannelOpen(DWORD sessionId);
    int ChannelClose();
    int VCWrite(WORD command, int wantReply);
    void SetReplyTimeout(DWORD seconds) { m_replyTimeout = seconds; }
    // Any thread: ends the waits for the device's replies and the pauses between attempts (see
    // VCWaitCancel); each exchange then fails at once, its reason in the last-error text. The
    // requests that release a handle on the device (the closes and FreeBuf) still go out, or the
    // device would keep its files and pipes open: their replies are awaited for the release wait
    // at most, and not at all once the waits are cancelled for good.
    void CancelWaits(bool forGood) { m_waits.Cancel(forGood); }
    void ResumeWaits() { m_waits.Resume(); }
    bool WaitsCancelled() const { return m_waits.Cancelled(); }
    // A pause between attempts that a cancel cuts short; FALSE when cancelled.
    bool PauseUnlessCancelled(DWORD milliseconds) { return m_waits.Pause(milliseconds); }
    DWORD GetReplyTimeout() const { return m_replyTimeout; }
    void SetReleaseWait(DWORD milliseconds) { m_releaseWaitMs = milliseconds; }
    void SetChannelName(const char* name);
    const char* GetChannelName() const { return m_channelName.c_str(); }
    std::string GetLastErrorText() const { return m_lastError; }
    void SetError(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    static int TestChannel();

    // The request under construction and the views of the last reply.
    VCMessageBuffer& Request() { return m_request; }
    ms_vc_header ReplyHeader() const;
    const BYTE* ReplyPayload() const;
    size_t ReplyPayloadLength() const;
    // The reply payload as a C string, never read past the payload.
    std::string ReplyText() const;
    // The record of the last read or write reply.
    const ms_vc_datas& LastRecord() const { return m_lastRecord; }

    // Transfers of one unit and whole-file copies.
    int _ReadData(const char* handle, WORD command, const char* kind, BYTE** data, ULONGLONG* size,
                  int* endOfData, int addNul);
    int _WriteData(const char* handle, WORD command, const char* kind, const void* data, ULONGLONG size);
    int GetFile(const char* remotePath, const char* localPath, int compressed, DWORD speed,
                std::string& error, std::string* digest = nullptr);
    int GetFileEx(const char* remotePath, const char* localPath, LPSECURITY_ATTRIBUTES security,
                  int compressed, DWORD speed, std::string& error, std::string* digest = nullptr);
    // Copies the remote file into `fd`, the new or emptied file `name` of the held folder `folder`
    // (as COpenedFolder::OpenOwnFile opened it); the descriptor is closed here. A copy that fails
    // removes the file again through the folder, and only while `name` is still that very file.
    int GetFileInto(const char* remotePath, int fd, COpenedFolder& folder, const char* name, int compressed,
                    DWORD speed, std::string& error, std::string* digest = nullptr);
    int PutFile(const char* localPath, const char* remotePath, int compressed, DWORD speed,
                std::string& error, std::string* digest = nullptr);

    // Files, directories, pipes and registry values on the device.
    int CreateFileA(const char* path, int compressed, std::string& handle);
    int OpenFile(const char* path, int compressed, std::string& handle);
    int OpenPipeWROnly(const char* name, int compressed, std::string& handle);
    int OpenPipeRDOnly(const char* name, int compressed, std::string& handle);
    int OpenRegistry(ULONGLONG root, const char* key, const char* value, int compressed, std::string& handle);
    int CloseFile(const char* handle);
    int ClosePipe(const char* handle);
    int CloseRegistry(const char* handle);
    int ReadFile(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData);
    int ReadPipe(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData);
    int GetRegistry(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData);
    int WriteFile(const char* handle, const void* data, ULONGLONG size);
    int WritePipe(const char* handle, const void* data, ULONGLONG size);
    int DeleteFileA(const char* path);
    int CreateDirectoryA(const char* path);
    int RemoveDirectoryA(const char* path);
    int IsFileExist(const char* path, int* exists);
    int IsDirectoryExist(const char* path, int* exists);
    int GetFileSize(const char* handle, ULONGLONG* size);
    int GetFileTime(const char* handle, SYSTEMTIME* creation, SYSTEMTIME* lastAccess, SYSTEMTIME* lastWrite);
    int SetFileTime(const char* handle, const SYSTEMTIME* creation, const SYSTEMTIME* lastAccess,
                    const SYSTEMTIME* lastWrite);
    int ExecuteCommand(const char* program, const char* arguments);
    int ExecuteCommandEx(const char* program, const char* arguments, const char* directory, int number1,
                         int number2);
    int GetKorClientVersion(std::string& version, std::string* text = nullptr, int* type = nullptr);
    int GetKorClientInfo(int* type, std::string& text);
    int DoGetKorClientVersion(DWORD sessionId, std::string& version);
    int DoGetKorClientInfo(DWORD sessionId, int* type);
    int DoGetClientType(DWORD sessionId, int* productId);

protected:
    // The steps around a client query of the Do* calls: opens the channel of `sessionId`, runs
    // `query` and closes the channel again. A failed query is logged as "Unable to get <what>",
    // with its error text kept for GetLastErrorText.
    template <typename Query>
    int QueryOnChannel(const char* function, const char* what, DWORD sessionId, Query query);
    // The shared steps of the open-by-name and close commands, for every kind of handle.
    int OpenByName(const char* function, WORD command, const char* name, int compressed,
                   std::string& handle, const char* resultFormat, const std::string* extra = nullptr);
    int CloseByHandle(const char* function, WORD command, const char* handle);
    int PathCommand(const char* function, WORD command, const char* path, int* flag, const char* flagLine);
    int HandleQuery(const char* function, const char* handle);
    bool ReplyRecord(const char* function, ms_vc_datas& record, size_t extra = 0);
    // Whether the reply time-out has passed since `lastByteTick` (GetTickCount64): a reader that
    // gets only empty answers gives up then.
    bool ReplyTimeoutElapsed(ULONGLONG lastByteTick) const;
    // The steps of VCWrite: the request out, the reply in (until its announced length, the end
    // of the data or a framing header's end), and the reply's header checked. Each failure keeps
    // its text for GetLastErrorText through WriteFailed.
    bool SendRequest(WORD command, bool wantReply, bool evenCancelled = false);
    bool ReceiveReply();
    bool ReadReply(ULONGLONG& total);
    // A close or free request once the waits were cancelled (see CancelWaits).
    bool ReleaseAfterCancel(WORD command);
    // Whether the wait in progress is to end now: a release after a cancel waits on until the
    // program ends or its own deadline passes.
    bool WaitEnded() const { return m_releasing ? m_waits.CancelledForGood() : m_waits.Cancelled(); }
    // One channel read within the reply time-out, waited for in short slices so that a cancel
    // ends it; FALSE, with the channel's error, as the read itself would fail.
    bool ReadWithinTimeout(BYTE* block, DWORD size, DWORD* got);
    bool CheckReply(ULONGLONG total);
    bool WriteFailed(int level, const char* logFormat, std::string error);
    // The work of _ReadData into buffers that stay from unit to unit: *unit points at the
    // delivered bytes inside `buffers`. The unit's digests are not fed here: `digests` says which
    // bytes they are owed, and the caller runs it (or has it run) whatever the result.
    int ReadUnit(const char* function, const char* handle, WORD command, VCUnitBuffers& buffers,
                 const std::string** unit, int* endOfData, VCUnitDigests& digests);
    // The check at a unit's end: at the end of the data a compressed stream must be complete.
    int FinishUnit(const char* function, const VCHandleEntry& entry, const ms_vc_datas& reply, WORD command);
    int CopyRemoteToLocal(const char* function, const char* remotePath, VCLocalCopy& local, int compressed,
                          DWORD speed, std::string& error, std::string* digest);

    std::string m_channelName;
    VCMessageBuffer m_request;
    VCDataBuffer m_reply;
    std::string m_lastError;
    DWORD m_replyTimeout = 5;
    ms_vc_datas m_lastRecord;
    VCUnitBuffers m_unitBuffers;
    // Run by VCWrite once a request that wants a reply has gone out.
    VCIdleWork* m_idleWork = nullptr;
    VCWaitCancel m_waits;
    DWORD m_releaseWaitMs = kReleaseWaitMs;
    // Set while a release after a cancel waits for its reply, until the steady-clock time (in
    // milliseconds) of the deadline.
    bool m_releasing = false;
    ULONGLONG m_releaseDeadline = 0;
    // Replies the device still owes on this channel: requests whose wait a cancel ended before
    // a byte of the reply came. A release after a cancel takes them in before its own. Once a
    // cancel ended a wait in the middle of a reply, no later reply on the channel can be told
    // from the rest of that one, and a release is then sent without waiting for its reply.
    unsigned m_repliesOwed = 0;
    bool m_framingLost = false;

public:
    // Client buffers, INI parameters, sleep, the client's log, drives, USB mounts, the
    // clipboard and the HTTP relay.
    static constexpr size_t kDriveBlockSize = 104;

    int ListBuf(std::string& list);
    int AllocBuf(const char* name, int compressed, std::string& handle);
    int FreeBuf(const char* handle);
    int ReadBuf(const char* handle, BYTE** data, ULONGLONG* size, int* endOfData, int addNul);
    int WriteBuf(const char* handle, const void* data, ULONGLONG size);
    int TellBuf(const char* handle, ULONGLONG* position);
    int SeekBuf(const char* handle, int offset, int origin, ULONGLONG* position);
    int SizeBuf(const char* handle, ULONGLONG* size, ULONGLONG* position);
    int GetClientIniParameter(const char* name, std::string& value);
    int SetClientIniParameter(const char* name, const char* value);
    int SleepWithReply(DWORD number, std::string& reply);
    int WriteClientLog(int level, const char* text);
    int GetClientLogLevel(std::string& level);
    int SetClientLogLevel(const char* level);
    int GetClientLogFile(const char* localPath, DWORD speed, std::string& error);
    int DoWriteClientLog(int level, const char* text);
    int GetDataBuffers(std::string& report);
    int EnumDrives(BYTE* drives);
    int DoEnumClientDrives(DWORD sessionId, BYTE* drives);
    int USBMountEnum(int number, std::vector<USBMountEntry>& list);
    int USBUnmount(int number, const char* text);
    int SendClipboardBuffer(int compressed, const char* text);
    int GETHttpRest(const char* url, const HttpHeaders& headers, std::string& response);
    int DELETEHttpRest(const char* url, const HttpHeaders& headers, std::string& response);
    int POSTHttpRest(const char* url, const HttpHeaders& headers, int compressed, const char* body,
                     std::string& response);
    int PUTHttpRest(const char* url, const HttpHeaders& headers, int compressed, const char* body,
                    std::string& response);
    int PATCHHttpRest(const char* url, const HttpHeaders& headers, int compressed, const char* body,
                      std::string& response);
    static int TestBuffers(vclogger_t* record, CKorVChanApi* api);

protected:
    bool CheckBufHandle(const char* function, const char* handle);
    int BufferQuery(const char* function, WORD command, const ms_vc_datas& request, ms_vc_datas& reply);
    int TextCommand(WORD command, const std::string& payload, std::string& reply);
    int UploadText(const std::string& handle, int compressed, const char* text);
    int FreeBufKeepingError(const std::string& handle);
    int RestRequest(const char* function, WORD command, std::string& outputHandle);
    int RestResponse(const char* function, const std::string& outputHandle, std::string& response);
    int HttpRestRequest(const char* function, WORD command, const char* url, const HttpHeaders& headers,
                        std::string& response);
    int HttpRestRequestWithPayload(const char* function, WORD command, const char* url, const HttpHeaders& headers,
                                   int compressed, const char* body, std::string& response);

    // Set while a request carries bytes that must stay out of the trace dumps.
    bool m_hideRequestBytes = false;
};
