// The request engine of the command protocol client: message buffers, channel open and close,
// sending a request and reassembling its reply, and the object's last error text.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <chrono>

#include "platform/clock.h"
#include "platform/log_text.h"
#include "platform/winerror.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/vclogger.h"
#include "vchannel/vcstring.h"

namespace {

// Each read reserves this many bytes at the reply's end and asks the channel for at most this
// many.
constexpr DWORD kReadBlock = 1600;
// Trace dumps of received bytes are cut to this many bytes.
constexpr size_t kDumpMax = 768;
// Bit in the flags word of an RDP channel PDU header marking the last chunk of a message.
constexpr DWORD CHANNEL_FLAG_LAST = 0x00000002;
// Nothing the client sends is longer than one message and, on RDP, its PDU header; a peer that
// goes on sending is not a reply any more.
constexpr ULONGLONG kMaxReplyBytes = 2 * (ms_vc_header::kSize + VC_MAX_PAYLOAD + 8);

// The requests that give a handle back to the device.
bool ReleasesHandle(WORD command) {
    // For these four commands, VCWrite sends the request even after the waits were cancelled
    // (through ReleaseAfterCancel), while other commands are refused at that point.
    return command == VC_FILECLOSE || command == VC_PIPECLOSE || command == VC_REGCLOSE || command == VC_BUFFREE;
}

// The channel's waits are real time whatever clock the program reads.
ULONGLONG SteadyMilliseconds() {
    using namespace std::chrono;
    // Used for the release deadline so that changes to the wall clock neither shorten nor stretch
    // it.
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// --- VCMessageBuffer ---------------------------------------------------------------------------

bool VCMessageBuffer::Init() {
    // Starts again from a single default header with an empty payload, releasing any earlier
    // message. On allocation failure it returns false with no message held.
    Free();
    if (!Reserve(ms_vc_header::kSize)) return false;
    ms_vc_header().Write(m_message);
    m_payload = 0;
    m_overflow = false;
    return true;
}

// Grows only, to exactly total bytes. The new bytes are zeroed, so space reserved and not yet
// written reads as zeros. When realloc fails the old block and its size are kept.
bool VCMessageBuffer::Reserve(size_t total) {
    if (total <= m_allocated) return true;
    BYTE* grown = static_cast<BYTE*>(std::realloc(m_message, total));
    if (!grown) return false;
    std::memset(grown + m_allocated, 0, total - static_cast<size_t>(m_allocated));
    m_message = grown;
    m_allocated = total;
    return true;
}

void VCMessageBuffer::WriteLength() {
    // The header's length field is the 16-bit big-endian word at offset 6. Append and
    // SetPayloadLength keep m_payload at or below VC_MAX_PAYLOAD before it is written here.
    VCPutU16BE(m_message + 6, static_cast<WORD>(m_payload));
}

// Creates the message on first use. The overflow flag is sticky: once one append does not fit,
// every later append fails too, and SendRequest refuses the cut request until ResetHeader, Init or
// Free clears it. The length test is written as a subtraction so that m_payload + count cannot
// wrap.
bool VCMessageBuffer::Append(const void* bytes, size_t count) {
    if (!m_message && !Init()) return false;
    if (m_overflow) return false;
    if (count > VC_MAX_PAYLOAD - m_payload) {
        m_overflow = true;
        return false;
    }
    if (!Reserve(ms_vc_header::kSize + m_payload + count)) {
        m_overflow = true;
        return false;
    }
    if (count) std::memcpy(m_message + ms_vc_header::kSize + m_payload, bytes, count);
    m_payload += count;
    WriteLength();
    return true;
}

// Payload numbers are little-endian, unlike the big-endian length in the header.
bool VCMessageBuffer::AppendU32(DWORD v) {
    BYTE b[4];
    VCPutU32LE(b, v);
    return Append(b, 4);
}

bool VCMessageBuffer::AppendRecord(const ms_vc_datas& record) {
    BYTE b[ms_vc_datas::kSize];
    record.Write(b);
    return Append(b, sizeof b);
}

// Counts the terminating NUL, so "abc" takes four payload bytes and a null text takes one.
bool VCMessageBuffer::AppendString(const char* text) {
    if (!text) text = "";
    return Append(text, std::strlen(text) + 1);
}

// Sets the payload length to a+b without copying anything. The bytes already there are kept, and
// newly reserved ones are zero for the caller to fill. Each part is checked on its own so that a+b
// cannot wrap before the comparison.
bool VCMessageBuffer::SetPayloadLength(size_t a, size_t b) {
    if (!m_message && !Init()) return false;
    if (a > VC_MAX_PAYLOAD || b > VC_MAX_PAYLOAD - a || !Reserve(ms_vc_header::kSize + a + b)) {
        m_overflow = true;
        return false;
    }
    m_payload = a + b;
    WriteLength();
    return true;
}

// Keeps the allocation and the other header fields, such as the version and flags other than ACK,
// while clearing the command, the length, the payload and the overflow flag.
void VCMessageBuffer::ResetHeader() {
    if (!m_message) return;
    ms_vc_header h = Header();
    h.flags &= static_cast<WORD>(~VC_FLAG_ACK);
    h.command = VC_NOCOMMAND;
    h.length = 0;
    h.Write(m_message);
    m_payload = 0;
    m_overflow = false;
}

void VCMessageBuffer::Free() {
    std::free(m_message);
    m_message = nullptr;
    m_allocated = 0;
    m_payload = 0;
    m_overflow = false;
}

// Clear and Free do the same thing here; the next Append recreates the message.
void VCMessageBuffer::Clear() {
    // Forgetting without freeing would leak here; the message is released instead.
    Free();
}

void VCMessageBuffer::SetCommand(WORD command, bool wantReply) {
    if (!m_message && !Init()) return;
    ms_vc_header h = Header();
    // The ACK bit in a request asks the device for a reply; other flag bits are kept.
    h.flags = static_cast<WORD>(wantReply ? (h.flags | VC_FLAG_ACK) : (h.flags & ~VC_FLAG_ACK));
    h.command = command;
    h.Write(m_message);
}

ms_vc_header VCMessageBuffer::Header() const {
    // With no message yet, a default-constructed header is returned rather than reading from null.
    return m_message ? ms_vc_header::Read(m_message) : ms_vc_header();
}

// --- VCDataBuffer ------------------------------------------------------------------------------

void VCDataBuffer::Init() {
    // Sets m_data to null without freeing it, so it is only for a new object or after the block
    // was freed, as Clear does. m_largest is the highest size reached.
    m_largest = m_size = m_position = 0;
    m_data = nullptr;
    m_capacity = 0;
}

// Returns room for count bytes just past the data without changing the size; the caller writes
// there and then calls Commit. Capacity starts at 4096 and doubles, so with size 3000, capacity
// 4096 and count 1600 it grows to 8192. The returned pointer is valid only until the next Reserve.
// On failure the data is kept and null is returned.
BYTE* VCDataBuffer::Reserve(size_t count) {
    size_t needed = static_cast<size_t>(m_size) + count;
    if (needed <= m_capacity) return m_data + m_size;
    // Grown by doubling: a reply read in many pieces is copied a bounded number of times, not
    // once per piece.
    size_t grown = m_capacity ? m_capacity : 4096;
    while (grown < needed) grown *= 2;
    BYTE* block = static_cast<BYTE*>(std::realloc(m_data, grown));
    if (!block) return nullptr;
    m_data = block;
    m_capacity = grown;
    return m_data + m_size;
}

void VCDataBuffer::Commit(size_t count) {
    // The position moves with the size, so right after an Append, Read returns nothing until Seek
    // moves the position back.
    m_size += count;
    m_position += count;
    if (m_size > m_largest) m_largest = m_size;
}

bool VCDataBuffer::Append(const void* bytes, size_t count) {
    if (count == 0) return true;
    BYTE* end = Reserve(count);
    if (!end) return false;
    std::memcpy(end, bytes, count);
    Commit(count);
    return true;
}

// Copies what lies between the position and the size, up to count bytes, and returns how many were
// copied; 0 at the end.
size_t VCDataBuffer::Read(void* destination, size_t count) {
    ULONGLONG left = m_position < m_size ? m_size - m_position : 0;
    size_t n = static_cast<size_t>(count < left ? count : left);
    if (n) std::memcpy(destination, m_data + m_position, n);
    m_position += n;
    return n;
}

// Origin 0 seeks from the start, origin 1 from the current position, and any other origin only
// clamps. The result is held within 0 to size. With size 100 and position 40, Seek(80,1) gives 100
// and Seek(-50,1) gives 0.
int VCDataBuffer::Seek(LONGLONG offset, int origin) {
    LONGLONG size = static_cast<LONGLONG>(m_size);
    LONGLONG pos = static_cast<LONGLONG>(m_position);
    if (origin == 0) pos = offset < size ? offset : size;
    else if (origin == 1) pos += offset < size - pos ? offset : size - pos;
    if (pos < 0) pos = 0;
    m_position = static_cast<ULONGLONG>(pos);
    return static_cast<int>(pos);
}

// Unlike Free, this also resets m_largest; Reset keeps the memory and m_largest.
void VCDataBuffer::Clear() {
    std::free(m_data);
    Init();
}

void VCDataBuffer::Free() {
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = m_position = 0;
}

void VCDataBuffer::Reset() { m_size = m_position = 0; }

// Removes the first offset bytes. An offset at or past the size frees the block. The position is
// not shifted back; it is only clamped to the new size.
void VCDataBuffer::DropFront(size_t offset) {
    if (offset >= m_size) {
        Free();
        return;
    }
    std::memmove(m_data, m_data + offset, static_cast<size_t>(m_size) - offset);
    m_size -= offset;
    if (m_position > m_size) m_position = m_size;
}

// --- free functions ----------------------------------------------------------------------------

const char* VCShortCommandName(const char* qualifiedName) {
    // "CKorVChanApi::OpenFile" gives "OpenFile"; a name without a colon comes back whole, and null
    // gives "".
    if (!qualifiedName) return "";
    const char* colon = std::strrchr(qualifiedName, ':');
    return colon ? colon + 1 : qualifiedName;
}

std::string VCShortenText(const std::string& text) {
    // Longer texts become 97 characters plus "...", exactly 100 in all.
    return text.size() > 100 ? text.substr(0, 97) + "..." : text;
}

std::string VCTrimLineEnd(const std::string& text) {
    std::string s = text;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// --- CKorVChanApi ------------------------------------------------------------------------------

void VCWaitCancel::Cancel(bool forGood) {
    {
        // A cancel for good always wins. A plain cancel applies only while waiting, so it never
        // weakens a cancel for good. The notify comes after the lock is released and wakes any
        // Pause in progress.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (forGood) m_state = kCancelledForGood;
        else if (m_state == kWaiting) m_state = kCancelled;
    }
    m_changed.notify_all();
}

void VCWaitCancel::Resume() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only a plain cancel is undone; a cancel for good stays for the object's life.
    if (m_state == kCancelled) m_state = kWaiting;
}

bool VCWaitCancel::Cancelled() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // True for both kinds of cancel.
    return m_state != kWaiting;
}

bool VCWaitCancel::CancelledForGood() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_state == kCancelledForGood;
}

// Returns true when the whole pause passed without a cancel and false when a cancel came before or
// during it. On the system clock the condition variable ends the wait as soon as Cancel notifies.
bool VCWaitCancel::Pause(DWORD milliseconds) {
    if (&CurrentClock() != &SystemClock()) {
        // A test's clock moves when it is told to: it takes the pause, and a cancel is seen after.
        if (Cancelled()) return false;
        Sleep(milliseconds);
        return !Cancelled();
    }
    std::unique_lock<std::mutex> guard(m_mutex);
    return !m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_state != kWaiting; });
}

// The default channel name is "KVCHAN". Each later protocol check overrides the label, so if
// several report true the last one, VDP, is shown.
CKorVChanApi::CKorVChanApi() : CGenVChanApi(0), m_channelName("KVCHAN") {
    m_request.Init();
    m_reply.Init();
    const char* label = "[Unknown]";
    if (IsICA()) label = "[ICA]";
    if (IsRDP()) label = "[RDP]";
    if (IsVDP()) label = "[VDP]";
    if (IsApiStarted()) vclogger_log(KORVCHAN, VCLOG_DEBUG, "KorVChan api started (proto:%s)", label);
}

CKorVChanApi::~CKorVChanApi() = default;

void CKorVChanApi::SetChannelName(const char* name) {
    // A null or empty name keeps the current one.
    if (name && *name) m_channelName = name;
}

void CKorVChanApi::SetError(const char* function, const char* format, ...) {
    char message[8192];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the message to the buffer, so an overlong text is truncated rather than
    // overflowing.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Error texts are made to be logged, and most carry a text of the device's.
    m_lastError = std::string(VCShortCommandName(function)) + ": " + LogText(message, sizeof message);
}

int CKorVChanApi::ChannelOpen(DWORD sessionId) {
    vclogger_log(KORVCHAN, VCLOG_INFO, "Trying to open virtual channel '%s'...", m_channelName.c_str());
    m_lastError.clear();
    // A new channel owes nothing that was asked on an old one.
    m_repliesOwed = 0;
    // A lost framing belongs to the old channel, so it is cleared like the owed replies;
    // ChannelClose clears both too.
    m_framingLost = false;
    if (!VirtualChannelOpen(sessionId, m_channelName.c_str())) {
        SetError("CKorVChanApi::ChannelOpen", "Unable to open virtual channel (%s)", vclogger_last_error_text());
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_INFO, "Virtual channel '%s' opened.", m_channelName.c_str());
    return 1;
}

int CKorVChanApi::ChannelClose() {
    vclogger_log(KORVCHAN, VCLOG_INFO, "Trying to close virtual channel '%s'...", m_channelName.c_str());
    m_lastError.clear();
    m_repliesOwed = 0;
    m_framingLost = false;
    if (!VirtualChannelClose()) {
        SetError("CKorVChanApi::ChannelClose", "Unable to close virtual channel (%s)", vclogger_last_error_text());
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_INFO, "Virtual channel '%s' closed.", m_channelName.c_str());
    return 1;
}

ms_vc_header CKorVChanApi::ReplyHeader() const {
    if (m_reply.Size() < ms_vc_header::kSize) {
        ms_vc_header empty;
        empty.version = 0;
        return empty;
    }
    // With fewer bytes than a header, a default header with version 0 is returned instead of
    // reading past the data.
    return ms_vc_header::Read(m_reply.Data());
}

const BYTE* CKorVChanApi::ReplyPayload() const {
    // Null unless at least one byte follows the header.
    return m_reply.Size() > ms_vc_header::kSize ? m_reply.Data() + ms_vc_header::kSize : nullptr;
}

size_t CKorVChanApi::ReplyPayloadLength() const {
    if (m_reply.Size() < ms_vc_header::kSize) return 0;
    size_t carried = static_cast<size_t>(m_reply.Size()) - ms_vc_header::kSize;
    size_t announced = ReplyHeader().length;
    // The smaller of the announced and received lengths. A header announcing 50 bytes with 30
    // received gives 30, and bytes past the announced length are ignored.
    return announced < carried ? announced : carried;
}

std::string CKorVChanApi::ReplyText() const {
    const BYTE* p = ReplyPayload();
    size_t n = ReplyPayloadLength();
    if (!p || n == 0) return std::string();
    // Stops at the first NUL inside the payload; a payload without any NUL is taken whole.
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

bool CKorVChanApi::ReplyTimeoutElapsed(ULONGLONG lastByteTick) const {
    // A time-out of 0 counts as one millisecond rather than none at all.
    ULONGLONG limit = static_cast<ULONGLONG>(m_replyTimeout) * 1000;
    return GetTickCount64() - lastByteTick >= (limit ? limit : 1);
}

DWORD VCEmptyReadPause::Next() {
    DWORD pause = m_next;
    // Each call returns twice the previous pause until kLongestMs caps it.
    m_next = std::min(m_next * 2, kLongestMs);
    return pause;
}

int CKorVChanApi::VCWrite(WORD command, int wantReply) {
    // Handle releases after a cancel take the release path. Every other request is sent, and when
    // a reply is wanted it is read and checked. Other requests after a cancel are refused inside
    // SendRequest.
    bool ok = wantReply && ReleasesHandle(command) && m_waits.Cancelled()
                  ? ReleaseAfterCancel(command)
                  : SendRequest(command, wantReply != 0) && (!wantReply || ReceiveReply());
    // The header is the next request's to fill, whatever became of this one.
    m_request.ResetHeader();
    return ok ? 1 : 0;
}

bool CKorVChanApi::WriteFailed(int level, const char* logFormat, std::string error) {
    // Always returns false so that callers can return it directly after storing and logging the
    // reason.
    m_lastError = std::move(error);
    vclogger_log(KORVCHAN, level, logFormat, m_lastError.c_str());
    return false;
}

bool CKorVChanApi::SendRequest(WORD command, bool wantReply, bool evenCancelled) {
    // Only ReleaseAfterCancel passes evenCancelled, so that a handle can still be given back after
    // a cancel.
    if (!evenCancelled && m_waits.Cancelled()) {
        return WriteFailed(VCLOG_INFO, "VCWrite msg:%s",
                           Format("%s not sent: the waits for the device were cancelled", VCCommandName(command)));
    }
    // An append that did not fit left the payload cut short; sending it would hand the device an
    // incomplete request.
    if (m_request.Overflowed()) {
        return WriteFailed(VCLOG_ERROR, "VCWrite msg:%s",
                           Format("Request %s too long for one message (more than %u payload bytes)",
                                  VCCommandName(command), static_cast<unsigned>(VC_MAX_PAYLOAD)));
    }
    // The command and ACK bit are written only now, after the payload is complete.
    m_request.SetCommand(command, wantReply);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: command:%s, wantack:%s, data length:%u.",
                 VCCommandName(command), wantReply ? "yes" : "no", static_cast<unsigned>(m_request.PayloadLength()));
    // A request that carries the user's data (the clipboard) shows only its header.
    vclogger_dump(KORVCHAN, VCLOG_TRACE, "VCWrite send datas", m_request.Message(),
                  m_hideRequestBytes ? ms_vc_header::kSize : m_request.MessageSize());

    DWORD written = 0;
    if (!VirtualChannelWrite(m_request.Message(), static_cast<DWORD>(m_request.MessageSize()), &written)) {
        return WriteFailed(VCLOG_DEBUG, "VCWrite msg:%s",
                           Format("Unable to write to virtual channel '%s' (%s)", m_channelName.c_str(),
                                  vclogger_last_error_text()));
    }
    if (!wantReply) vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: end.");
    return true;
}

bool CKorVChanApi::ReceiveReply() {
    // The device is at work on the request: the time is the caller's until its answer comes.
    if (m_idleWork) m_idleWork->WhileWaiting();
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: waiting for ack...");
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "VC read with time out:%u sec...", m_replyTimeout);
    ULONGLONG total = 0;
    if (!ReadReply(total)) {
        // The device may answer yet: a release after the cancel must not take that for its own.
        if (m_waits.Cancelled() && total == 0) ++m_repliesOwed;
        return false;
    }
    return CheckReply(total);
}

// Sends the release despite the cancel and counts its reply as owed. If the cancel is for good or
// the framing is lost, it does not wait and fails. Otherwise it reads replies until
// m_releaseWaitMs has passed. For example, two requests abandoned with nothing received plus this
// release make 3 owed: the first two replies are skipped and the third is checked.
bool CKorVChanApi::ReleaseAfterCancel(WORD command) {
    if (!SendRequest(command, true, true)) return false;
    ++m_repliesOwed;
    if (m_waits.CancelledForGood() || m_framingLost) {
        return WriteFailed(VCLOG_INFO, "VCWrite msg:%s",
                           Format("%s sent, its reply not awaited: %s", VCCommandName(command),
                                  m_waits.CancelledForGood() ? "the waits for the device were cancelled for good"
                                                             : "the channel lost track of the device's replies"));
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: waiting for ack at most %u ms (the waits for the device were cancelled)...",
                 m_releaseWaitMs);
    // m_releasing makes each read stop at m_releaseDeadline and turns a time-out into its own
    // warning.
    m_releasing = true;
    m_releaseDeadline = SteadyMilliseconds() + m_releaseWaitMs;
    bool ok = false;
    for (;;) {
        ULONGLONG total = 0;
        if (!ReadReply(total)) break;
        // Replies come in the order of the requests: those of the requests given up come first.
        if (--m_repliesOwed == 0) {
            ok = CheckReply(total);
            break;
        }
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: reply to a request given up skipped");
    }
    m_releasing = false;
    return ok;
}

// Reads blocks into m_reply until a read returns zero bytes, the announced message is complete, an
// RDP channel PDU header is recognised, the reply grows too long, or a read fails. total ends as
// the number of bytes kept.
bool CKorVChanApi::ReadReply(ULONGLONG& total) {
    // The reply's block stays from one request to the next; each read lands at its end.
    m_reply.Reset();
    total = 0;
    for (;;) {
        BYTE* block = m_reply.Reserve(kReadBlock);
        if (!block) return WriteFailed(VCLOG_ERROR, "VCWrite msg:%s", "Unable to keep the reply (out of memory)");
        DWORD got = 0;
        if (!ReadWithinTimeout(block, kReadBlock, &got)) {
            // Saved before anything else can overwrite it, and set again before the generic error
            // text is built from it.
            const DWORD error = GetLastError();
            // The rest of this reply would be read as the start of the next one.
            if (total) m_framingLost = true;
            if (WaitEnded())
                return WriteFailed(VCLOG_INFO, "VCWrite msg:%s", "Reply no longer awaited: the waits for the device were cancelled");
            if (m_releasing && error == WAIT_TIMEOUT) {
                return WriteFailed(VCLOG_WARN, "VCWrite msg:%s",
                                   Format("No reply within %u ms once the waits for the device were cancelled",
                                          m_releaseWaitMs));
            }
            SetLastError(error);
            return WriteFailed(VCLOG_ERROR, "VCWrite unable to read in channel msg:%s",
                               Format("Unable to read in virtual channel (%s)", vclogger_last_error_text()));
        }
        // A count above the block size would write past the reserved space.
        if (got > kReadBlock) got = kReadBlock;
        vclogger_dump(KORVCHAN, VCLOG_TRACE, "VCWrite rec buffer", block, got < kDumpMax ? got : kDumpMax);
        m_reply.Commit(got);
        total += got;
        // The announced length exists only once the whole header is in.
        bool haveHeader = total >= ms_vc_header::kSize;
        ULONGLONG expected = haveHeader ? ms_vc_header::kSize + ReplyHeader().length : 0;
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: Read:%d TotalRead:%d DatasSize:%d", static_cast<int>(got),
                     static_cast<int>(total), haveHeader ? static_cast<int>(ReplyHeader().length) : 0);
        if (got == 0) {
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "No more data to read");
            return true;
        }
        // Only an exact match ends the read here; a longer total keeps reading until a later
        // condition stops it.
        if (haveHeader && total == expected) {
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "All datas received, No more data to read (%d)", static_cast<int>(expected));
            return true;
        }
        if (IsRDP() && haveHeader && total > expected && total > 8) {
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "check if CHANNEL_PDU_HEADER read");
            // On RDP the data may start with an 8-byte channel PDU header: a little-endian length,
            // then a flags word. It is accepted only when the whole reply came in this one read,
            // the length plus 8 equals total, and the last-chunk flag is set. For a 28-byte
            // message, got is 36 and the first word is 28. The 8 bytes are then dropped so the
            // message header sits at offset 0.
            if (got == total && got >= 8 && VCGetU32LE(block) + 8ull == total &&
                (VCGetU32LE(block + 4) & CHANNEL_FLAG_LAST)) {
                m_reply.DropFront(8);
                total -= 8;
                return true;
            }
        }
        // Past this size the stream cannot be matched to requests any more, so the framing is
        // marked lost.
        if (total > kMaxReplyBytes) {
            m_framingLost = true;
            return WriteFailed(VCLOG_ERROR, "VCWrite msg:%s",
                               Format("Reply longer than %llu bytes: no message of the protocol is",
                                      static_cast<unsigned long long>(kMaxReplyBytes)));
        }
    }
}

// Waits in slices of 100 ms so that a cancel is noticed between slices. The whole wait is
// VCReplyWaitMilliseconds(m_replyTimeout), cut to the release deadline while releasing. For a 250
// ms limit it waits 100, then 100, then the remaining 50 as the last slice. A time-out in an
// earlier slice loops; any other error ends the wait at once.
bool CKorVChanApi::ReadWithinTimeout(BYTE* block, DWORD size, DWORD* got) {
    // The channel's time-out is real time whatever clock the program reads: the slices are
    // measured on the same steady clock the channel waits on.
    constexpr DWORD kSliceMs = 100;
    using Steady = std::chrono::steady_clock;
    const Steady::time_point start = Steady::now();
    const ULONGLONG limit = VCReplyWaitMilliseconds(m_replyTimeout);
    for (;;) {
        if (WaitEnded()) {
            // Gives the caller an error code of its own for the abort instead of whatever an
            // earlier call left.
            SetLastError(ERROR_OPERATION_ABORTED);
            return false;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
        ULONGLONG left = limit > static_cast<ULONGLONG>(elapsed) ? limit - static_cast<ULONGLONG>(elapsed) : 0;
        if (m_releasing) {
            const ULONGLONG now = SteadyMilliseconds();
            left = std::min(left, m_releaseDeadline > now ? m_releaseDeadline - now : 0);
        }
        const bool last = left <= kSliceMs;
        if (VirtualChannelRead(last ? static_cast<DWORD>(left) : kSliceMs, block, size, got, !last)) return true;
        if (last || GetLastError() != WAIT_TIMEOUT) return false;
    }
}

bool CKorVChanApi::CheckReply(ULONGLONG total) {
    // Both the header and the full announced payload must have arrived before the header's fields
    // are trusted.
    if (total < ms_vc_header::kSize) {
        return WriteFailed(VCLOG_ERROR, "VCWrite msg:%s",
                           Format("Incomplete reply: %u bytes received, the message header needs %u",
                                  static_cast<unsigned>(total), static_cast<unsigned>(ms_vc_header::kSize)));
    }
    ms_vc_header reply = ReplyHeader();
    if (total < ms_vc_header::kSize + reply.length) {
        return WriteFailed(VCLOG_ERROR, "VCWrite msg:%s",
                           Format("Incomplete reply: %u bytes received for a message of %u bytes",
                                  static_cast<unsigned>(total),
                                  static_cast<unsigned>(ms_vc_header::kSize + reply.length)));
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: %d total bytes read sizeof(HDR)=%u, DataSize:%u, ACK=%d",
                 static_cast<int>(total), 8u, static_cast<unsigned>(reply.length), reply.flags & VC_FLAG_ACK);
    vclogger_dump(KORVCHAN, VCLOG_TRACE, "VCWrite rec datas", ReplyPayload(),
                  ReplyPayloadLength() < kDumpMax ? ReplyPayloadLength() : kDumpMax);
    // A reply without ACK is the device's refusal; its text, with trailing line breaks removed,
    // becomes the error.
    if (!(reply.flags & VC_FLAG_ACK))
        return WriteFailed(VCLOG_ERROR, "VCWrite msg:%s", LogText(VCTrimLineEnd(ReplyText())));
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "VCWrite: end.");
    return true;
}

// Opens and closes the channel on a fresh object. -1 as a DWORD is 0xFFFFFFFF and is passed to
// ChannelOpen as the session. The result depends only on the open; the close's result is ignored.
int CKorVChanApi::TestChannel() {
    CKorVChanApi api;
    if (!api.IsApiStarted()) {
        vclogger_log(KORVCHAN, VCLOG_ERROR, "API not started");
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_INFO, "Opening virtual channel...");
    if (!api.ChannelOpen(static_cast<DWORD>(-1))) {
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Unable to open session (%s)", api.GetLastErrorText().c_str());
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Virtual channel opened");
    api.ChannelClose();
    return 1;
}
