// Transfers of one unit over the 56-byte record protocol, and whole-file copies on top.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/winerror.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/md5hash.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"
#include "vchannel/vcstring.h"

namespace {

// Moves data between this side and a remote device through request records. Reading one unit
// gathers reply chunks until one is marked last, and writing one cuts the data into chunks of at
// most VC_CHUNK_SIZE; both pass through the handle's compression stream when it has one.
// Whole-file copies build on these: GetFile, GetFileEx and GetFileInto prepare a VCLocalCopy and
// share CopyRemoteToLocal, while PutFile reads the local file in blocks of kLocalBlock bytes and
// writes each through the remote handle. Reads only register their MD5 digests in a VCUnitDigests;
// the caller runs it, or a copy hands it to PendingDigests to feed in slices while the engine
// waits for the next unit. Failures set the API's last error or the caller's error string and
// return 0.
constexpr DWORD kLocalBlock = 6000;

// The flag is logged as the masked value itself, so a last packet shows the flag's bit value
// rather than necessarily 1.
void LogRecord(const char* name, const ms_vc_datas& d) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "  ===> VCRes[%s]:%zd, Pos:%zd, LastPacket:%d", name,
                 static_cast<ssize_t>(d.size), static_cast<ssize_t>(d.pos), static_cast<int>(d.flags & VC_DATAS_LASTPACKET));
}

// Holds the copy back while it runs faster than `speed` (tenths of bytes per millisecond).
void SpeedWait(DWORD speed, DWORD start, ULONGLONG total) {
    // Zero means no limit.
    if (speed == 0) return;
    for (;;) {
        // The unsigned subtraction keeps the elapsed time right even when the tick counter wraps
        // between start and now.
        DWORD elapsed = GetTickCount() - start;
        // A copy measured within its first millisecond would divide by zero, so it is counted as
        // one millisecond.
        if (elapsed == 0) elapsed = 1;
        // total / elapsed gives whole bytes per millisecond, and the factor 10 turns that into
        // tenths. With speed 100 (10 bytes/ms), 50000 bytes after 1000 ms give 10 * 50 = 500,
        // which is over 100. The loop then sleeps until about 5000 ms, where 10 * 10 = 100 lets it
        // return.
        if (10 * (total / elapsed) <= speed) return;
        Sleep(1);
    }
}

// The registry entry of `handle`; a handle the registry does not hold fails as an invalid handle.
bool FindEntry(CKorVChanApi& api, const char* function, const char* handle, VCHandleEntry& entry) {
    entry = VCHandleRegistry::Find(handle);
    // An empty entry is how the registry reports a handle it does not hold.
    if (!entry.IsEmpty()) return true;
    api.SetError(function, "%s", vclogger_error_text(ERROR_INVALID_HANDLE));
    vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", api.GetLastErrorText().c_str());
    return false;
}

// The digests of the unit a copy received last, fed a slice at a time while the next unit's
// replies are on their way: the time spent waiting for the device digests the bytes before. A
// unit's digests are complete before the next unit's begin, in the order of the bytes.
class PendingDigests : public VCIdleWork {
public:
    // Destroying the holder completes whatever it still holds, so no registered digest is left
    // short of its unit's bytes.
    ~PendingDigests() override { Finish(); }

    // Completes the unit held so far, then holds this one; its bytes stay untouched until the
    // next Hold or Finish.
    void Hold(const VCUnitDigests& digests) {
        // Finishing first keeps the promised order: every byte of the previous unit reaches the
        // digests before any byte of this one.
        Finish();
        m_digests = digests;
        // Progress restarts at the beginning of both buffers of the new unit.
        m_receivedDone = m_deliveredDone = 0;
        m_held = true;
        // Spread over as many waits as the unit just read took, as the next will take about as
        // many: each wait then has its share.
        size_t bytes = (digests.received ? digests.received->size() : 0) +
                       (digests.delivered && digests.delivered != digests.received ? digests.delivered->size() : 0);
        // m_waits counted the waits of the read that brought this unit. A unit of 100000 bytes
        // that took 10 waits gives slices of 10001 bytes. A read with no waits still divides by 1,
        // and a small unit keeps the 4096-byte floor.
        m_slice = std::max<size_t>(kMinSlice, bytes / std::max(1, m_waits) + 1);
        // Counting starts over for the read that follows now.
        m_waits = 0;
    }
    // The largest size_t as budget feeds everything that is left.
    void Finish() { Feed(static_cast<size_t>(-1)); }
    void WhileWaiting() override {
        // The engine calls this each time it waits, and each call feeds at most one slice.
        ++m_waits;
        Feed(m_slice);
    }

private:
    static constexpr size_t kMinSlice = 4096;

    void Feed(size_t budget) {
        // Feed returns true once every buffer is fully fed; that clears m_held, so later calls do
        // nothing.
        if (m_held) m_held = !m_digests.Feed(m_receivedDone, m_deliveredDone, budget);
    }

    // Points at the held unit's buffers and digests. The buffers belong to the caller and must
    // stay untouched until the hold ends.
    VCUnitDigests m_digests;
    // Bytes of each buffer already fed. When both groups share one buffer, only m_receivedDone
    // moves.
    size_t m_receivedDone = 0;
    size_t m_deliveredDone = 0;
    size_t m_slice = kMinSlice;
    // Waits counted since the last Hold, which sizes the next slice.
    int m_waits = 0;
    bool m_held = false;
};

// Gives the engine the work to do while it waits, for the life of a scope.
class IdleWorkScope {
public:
    // Saves what the slot held and installs work. Scopes can nest, each restoring the one before
    // it.
    IdleWorkScope(VCIdleWork*& slot, VCIdleWork* work) : m_slot(slot), m_previous(slot) { slot = work; }
    // Restoring on exit keeps the engine from calling work that is about to be destroyed.
    ~IdleWorkScope() { m_slot = m_previous; }
    // A copy would restore the slot a second time.
    IdleWorkScope(const IdleWorkScope&) = delete;
    IdleWorkScope& operator=(const IdleWorkScope&) = delete;

private:
    VCIdleWork*& m_slot;
    VCIdleWork* m_previous;
};

}  // namespace

bool CKorVChanApi::ReplyRecord(const char* function, ms_vc_datas& record, size_t extra) {
    size_t have = ReplyPayloadLength();
    // extra lets a caller demand payload bytes beyond the record itself; a shorter reply fails
    // before anything is read from it.
    if (have < ms_vc_datas::kSize + extra) {
        SetError(function, "Reply too short: %zu bytes, %zu expected", have, ms_vc_datas::kSize + extra);
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return false;
    }
    // Only the record part is decoded; the data bytes after kSize stay in the reply payload for
    // the caller.
    record = ms_vc_datas::Read(ReplyPayload());
    return true;
}

void VCUnitDigests::AddReceived(md5hash_t* digest) {
    // Takes the first empty slot, so digests are kept in the order added; ReadUnit adds the
    // handle's digest before the stream's.
    for (auto& slot : receivedBy) {
        if (slot) continue;
        slot = digest;
        return;
    }
}

void VCUnitDigests::AddDelivered(md5hash_t* digest) {
    // Same rule as AddReceived, for the digests of the bytes delivered to the caller.
    for (auto& slot : deliveredBy) {
        if (slot) continue;
        slot = digest;
        return;
    }
}

namespace {

void FeedPart(md5hash_t* const* digests, size_t count, const std::string& bytes, size_t& done, size_t& budget) {
    // Feeds up to budget bytes from where done left off. With 10000 bytes, done at 4096 and a
    // budget of 8192, it feeds 5904 and leaves 2288 of the budget for the next part.
    size_t n = std::min(bytes.size() - done, budget);
    // With nothing to feed, it returns before the digests are touched.
    if (n == 0) return;
    MD5UpdateEach(digests, count, bytes.data() + done, static_cast<UINT>(n));
    done += n;
    budget -= n;
}

}  // namespace

bool VCUnitDigests::Feed(size_t& receivedDone, size_t& deliveredDone, size_t budget) const {
    // With one buffer for both groups, the bytes are read once instead of twice.
    if (received && received == delivered) {
        // Nothing was decompressed: both groups read the same bytes, as one.
        md5hash_t* all[2 * kMax];
        // all gathers the slots of both groups, empty ones included, so one update pass serves
        // every digest.
        size_t n = 0;
        for (md5hash_t* d : receivedBy) all[n++] = d;
        for (md5hash_t* d : deliveredBy) all[n++] = d;
        FeedPart(all, n, *received, receivedDone, budget);
        // Progress here lives in receivedDone alone; deliveredDone is left unchanged.
        return receivedDone == received->size();
    }
    // The budget is shared: received bytes are fed first and delivered ones get what remains. With
    // 10000 received, 30000 delivered and a budget of 4096, the first call feeds 4096 received
    // bytes only.
    if (received) FeedPart(receivedBy, kMax, *received, receivedDone, budget);
    if (delivered) FeedPart(deliveredBy, kMax, *delivered, deliveredDone, budget);
    // A missing buffer counts as done, so a set with neither returns true at once.
    return (!received || receivedDone == received->size()) && (!delivered || deliveredDone == delivered->size());
}

void VCUnitDigests::Run() const {
    // Feeds everything from the start in one call, for callers that do not spread the work.
    size_t receivedDone = 0, deliveredDone = 0;
    Feed(receivedDone, deliveredDone, static_cast<size_t>(-1));
}

int CKorVChanApi::_ReadData(const char* handle, WORD command, const char* /*kind*/, BYTE** data,
                            ULONGLONG* size, int* endOfData, int addNul) {
    static const char* const F = "CKorVChanApi::_ReadData";
    *data = nullptr;
    *size = 0;
    // unit will point into m_unitBuffers; the copy below is made because those buffers are reused
    // by the next read.
    const std::string* unit = nullptr;
    VCUnitDigests digests;
    int ok = ReadUnit(F, handle, command, m_unitBuffers, &unit, endOfData, digests);
    // Run comes before the result check because ReadUnit may have registered digests with their
    // bytes before failing, and those must still be fed.
    digests.Run();
    if (!ok) return 0;
    // An empty unit succeeds with data left null and size left 0.
    if (unit->empty()) return 1;
    // addNul puts one zero byte after the data that size does not count, so text can be read as a
    // C string. The block comes from malloc and is handed to the caller.
    BYTE* block = static_cast<BYTE*>(std::malloc(unit->size() + (addNul ? 1 : 0)));
    if (!block) {
        SetError(F, "Out of memory for %zu bytes", unit->size());
        return 0;
    }
    std::memcpy(block, unit->data(), unit->size());
    if (addNul) block[unit->size()] = 0;
    *data = block;
    *size = unit->size();
    return 1;
}

int CKorVChanApi::ReadUnit(const char* function, const char* handle, WORD command, VCUnitBuffers& buffers,
                           const std::string** unit, int* endOfData, VCUnitDigests& digests) {
    // Clearing first means a failure below is the only error this call reports.
    m_lastError.clear();
    std::string& received = buffers.received;
    // The buffer is emptied before the handle is even checked, so on failure it holds nothing or
    // only the chunks taken so far.
    received.clear();
    *unit = &received;
    VCHandleEntry entry;
    if (!FindEntry(*this, function, handle, entry)) return 0;
    ms_vc_datas reply;
    // Marks the last time a chunk carried data; the reply timeout counts from here.
    ULONGLONG lastByte = GetTickCount64();
    VCEmptyReadPause pause;
    for (int count = 1;; ++count) {
        // Each round asks for one more chunk with a fresh read request for the handle.
        ms_vc_datas request = ms_vc_datas::ReadRequest(handle);
        m_request.AppendRecord(request);
        LogRecord("ms_vc_datas_send", request);
        if (!VCWrite(command, 1)) return 0;
        if (!ReplyRecord(function, reply)) return 0;
        // The bytes that followed the record in the reply; ReplyRecord already ensured at least
        // kSize, so this cannot go below zero.
        size_t carried = ReplyPayloadLength() - ms_vc_datas::kSize;
        // The announced size is checked against what actually came before it is trusted for the
        // append.
        if (reply.size > carried) {
            SetError(function, "Reply announces %llu data bytes but carries %zu",
                     static_cast<unsigned long long>(reply.size), carried);
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
            return 0;
        }
        // The last reply is kept so callers can read its position afterwards, as CopyRemoteToLocal
        // does in its log.
        m_lastRecord = reply;
        // After the loop this reflects the reply that was marked last.
        if (endOfData) *endOfData = (reply.flags & VC_DATAS_ENDOFDATA) ? 1 : 0;
        LogRecord("ms_vc_datas_rec", reply);
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "[%3d] Adding %zd bytes in databuf...", count, static_cast<ssize_t>(reply.size));
        if (reply.size) {
            // The limit is checked before appending, so the buffer never grows past kMaxUnitBytes.
            if (received.size() + reply.size > kMaxUnitBytes) {
                SetError(function, "Transfer unit larger than %llu bytes", static_cast<unsigned long long>(kMaxUnitBytes));
                vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
                return 0;
            }
            received.append(reinterpret_cast<const char*>(ReplyPayload()) + ms_vc_datas::kSize,
                            static_cast<size_t>(reply.size));
            // Data resets both the timeout and the pause, so only a run of empty replies adds up
            // to the timeout.
            lastByte = GetTickCount64();
            pause.Reset();
        }
        // A chunk marked last ends the unit even when it carries no data.
        if (reply.flags & VC_DATAS_LASTPACKET) break;
        // A chunk with data is followed by the next request at once, with no pause.
        if (reply.size) continue;
        // A client that answers with empty chunks and never ends the unit is not sending it.
        if (ReplyTimeoutElapsed(lastByte)) {
            SetError(function, "No data received for %u seconds, the unit never ended", m_replyTimeout);
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
            return 0;
        }
        // pause.Next gives the next wait between empty replies; a false result means the wait was
        // stopped, which ends the read.
        if (!PauseUnlessCancelled(pause.Next())) {
            SetError(function, "Stopped while waiting for the rest of the unit");
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
            return 0;
        }
    }
    // An empty unit has no bytes to digest, but at the end of data on a compressed handle it must
    // still find the stream complete.
    if (received.empty()) return FinishUnit(function, entry, reply, command);
    // From here on the received bytes belong to the handle's input digest, whatever follows.
    digests.received = &received;
    digests.AddReceived(entry.digestIn.get());
    // Without compression the caller gets the received bytes themselves, so one buffer serves as
    // both received and delivered, and Feed reads it once for both digests.
    if (!entry.stream) {
        digests.delivered = &received;
        digests.AddDelivered(entry.digestOut.get());
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "%zd bytes read in remote file", static_cast<ssize_t>(received.size()));
        return 1;
    }
    // This set's plain buffer is reused for the inflated bytes.
    buffers.plain.clear();
    bool taken = false;
    // taken reports whether the stream consumed the input. Only then do its digests and the plain
    // buffer join the set, and this happens before the error check, so a failed inflate still
    // leaves them to be fed.
    int inflated = entry.stream->InflateUnit(received.data(), static_cast<UINT>(received.size()), buffers.plain, &taken);
    if (taken) {
        digests.AddReceived(&entry.stream->InflateInDigest());
        digests.delivered = &buffers.plain;
        digests.AddDelivered(&entry.stream->InflateOutDigest());
    }
    if (inflated != 1) {
        SetError(function, "Uncompression error");
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s (%s)", m_lastError.c_str(), entry.stream->GetLastError().c_str());
        return 0;
    }
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Compression activated, %zd => %d", static_cast<ssize_t>(received.size()),
                 static_cast<int>(buffers.plain.size()));
    *unit = &buffers.plain;
    // The handle's output digest is added only after the end-of-stream check passes, placed after
    // the stream's own output digest.
    if (!FinishUnit(function, entry, reply, command)) return 0;
    digests.AddDelivered(entry.digestOut.get());
    if (!buffers.plain.empty())
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "%zd bytes read in remote file", static_cast<ssize_t>(buffers.plain.size()));
    return 1;
}

int CKorVChanApi::FinishUnit(const char* function, const VCHandleEntry& entry, const ms_vc_datas& reply,
                             WORD command) {
    // At the end of the data the stream must be complete: a cut stream would pass for a short
    // file. A pipe's answer ends without ending the handle's stream.
    if (entry.stream && (reply.flags & VC_DATAS_ENDOFDATA) && command != VC_PIPEREAD &&
        !entry.stream->InflateStreamEnded()) {
        SetError(function, "Uncompression error (the compressed data ends before the end of its stream)");
        vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
        return 0;
    }
    // Every other case succeeds, including handles without a stream.
    return 1;
}

int CKorVChanApi::_WriteData(const char* handle, WORD command, const char* kind, const void* data, ULONGLONG size) {
    static const char* const F = "CKorVChanApi::_WriteData";
    m_lastError.clear();
    VCHandleEntry entry;
    if (!FindEntry(*this, F, handle, entry)) return 0;
    // The size must fit the UINT used for digests and chunks, and bytes must be given whenever the
    // size is not zero.
    if (size > UINT_MAX || (size && !data)) {
        SetError(F, "Invalid data block (%llu bytes)", static_cast<unsigned long long>(size));
        return 0;
    }
    // digestIn sees the data as the caller gave it, before compression; digestOut below sees the
    // bytes actually sent.
    entry.digestIn->Update(data, static_cast<UINT>(size));
    const BYTE* bytes = static_cast<const BYTE*>(data);
    ULONGLONG length = size;
    BYTE* compressed = nullptr;
    if (entry.stream) {
        int compressedLength = 0;
        if (entry.stream->Compress(data, size, &compressed, &compressedLength) != 1) {
            // compressed is freed on this path too; freeing null does nothing.
            std::free(compressed);
            SetError(F, "Compression error");
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s (%s)", m_lastError.c_str(), entry.stream->GetLastError().c_str());
            return 0;
        }
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Compression activated %zd => %d", static_cast<ssize_t>(size), compressedLength);
        bytes = compressed;
        length = static_cast<ULONGLONG>(compressedLength);
    }
    // There is nothing to send when size was 0 or the stream returned no bytes. In that case no
    // record goes out and the call succeeds.
    if (length == 0) {
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' No any data to send", VCShortCommandName(F));
        std::free(compressed);
        return 1;
    }
    ULONGLONG offset = 0;
    int result = 1;
    for (int count = 1;; ++count) {
        ULONGLONG left = length - offset;
        size_t chunk = static_cast<size_t>(left < VC_CHUNK_SIZE ? left : VC_CHUNK_SIZE);
        // Only a chunk shorter than VC_CHUNK_SIZE is last. With a length of exactly 2 *
        // VC_CHUNK_SIZE, the first two chunks are full and not last, so a third round sends a
        // 0-byte record marked last to end the data.
        bool last = chunk < VC_CHUNK_SIZE;
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "[%3d] Sending to %s %zd bytes [lastpacket:%d]...", count, kind,
                     static_cast<ssize_t>(chunk), last ? 1 : 0);
        ms_vc_datas record;
        record.SetHandle(handle);
        record.size = chunk;
        record.flags = last ? VC_DATAS_LASTPACKET : 0;
        // Each chunk goes out as its record followed by its bytes, in the same request.
        m_request.AppendRecord(record);
        m_request.Append(bytes + offset, chunk);
        entry.digestOut->Update(bytes + offset, static_cast<UINT>(chunk));
        LogRecord("ms_vc_datas_send", record);
        ms_vc_datas reply;
        // A failed write or a reply too short stops the sending; the compressed block is still
        // freed after the loop.
        if (!VCWrite(command, 1) || !ReplyRecord(F, reply)) {
            result = 0;
            break;
        }
        m_lastRecord = reply;
        // A chunk the client did not take whole is lost from the middle of the data.
        if (reply.size != chunk) {
            SetError(F, "Client took %llu of the %zu bytes sent", static_cast<unsigned long long>(reply.size), chunk);
            vclogger_log(KORVCHAN, VCLOG_ERROR, "%s", m_lastError.c_str());
            result = 0;
            break;
        }
        if (last) break;
        offset += chunk;
    }
    std::free(compressed);
    return result;
}

// Where a copy puts the bytes it receives, and how it takes them back when the copy fails.
class VCLocalCopy {
public:
    virtual ~VCLocalCopy() = default;
    // The file's path, for the messages.
    virtual const std::string& Path() const = 0;
    // Each FALSE with the last error set.
    virtual bool Write(const void* data, DWORD length, DWORD& done) = 0;
    // HeldCopy uses only the access and write times of the three.
    virtual bool SetTimes(const FILETIME& creation, const FILETIME& access, const FILETIME& write) = 0;
    // Closes the file; `keep` false takes it away too: half a file under the final name would
    // pass for the whole file.
    virtual void End(bool keep) = 0;
};

namespace {

// A file opened by its path.
class PathCopy : public VCLocalCopy {
public:
    // Takes the handle; End closes it.
    PathCopy(const char* path, HANDLE file) : m_path(path), m_file(file) {}
    const std::string& Path() const override { return m_path; }
    bool Write(const void* data, DWORD length, DWORD& done) override {
        return ::WriteFile(m_file, data, length, &done, nullptr) != FALSE;
    }
    bool SetTimes(const FILETIME& creation, const FILETIME& access, const FILETIME& write) override {
        return ::SetFileTime(m_file, &creation, &access, &write) != FALSE;
    }
    void End(bool keep) override {
        ::CloseHandle(m_file);
        if (!keep) ::DeleteFileA(m_path.c_str());
    }

private:
    std::string m_path;
    HANDLE m_file;
};

// A file of a held folder, reached by its descriptor; taken away through the folder, and only while
// its name still leads to the file written.
class HeldCopy : public VCLocalCopy {
public:
    // Takes fd, which End closes. The folder is held by reference and must outlive the copy.
    HeldCopy(int fd, COpenedFolder& folder, const char* name)
        : m_fd(fd), m_folder(folder), m_name(name), m_path(folder.PathOf(name)) {
        // Unknown (0, 0) when it cannot be looked at: the file is then never taken for another.
        struct stat st {};
        // The identity is read once, at the start, so End can later tell whether the name still
        // leads to this file.
        if (::fstat(m_fd, &st) == 0) {
            m_identity.device = st.st_dev;
            m_identity.inode = st.st_ino;
        }
    }
    const std::string& Path() const override { return m_path; }
    bool Write(const void* data, DWORD length, DWORD& done) override {
        done = 0;
        const char* bytes = static_cast<const char*>(data);
        // write may take fewer bytes than asked, so the loop continues until all length bytes are
        // written or an error other than an interrupted call occurs.
        while (done < length) {
            const ssize_t n = ::write(m_fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The errno becomes the last error, as the interface requires for a false return.
                SetLastErrorFromErrno(errno);
                return false;
            }
            done += static_cast<DWORD>(n);
        }
        return true;
    }
    // The creation time is ignored; only access and write times can be set through the descriptor.
    bool SetTimes(const FILETIME&, const FILETIME& access, const FILETIME& write) override {
        return SetFileTimesOfDescriptor(m_fd, &access, &write) != FALSE;
    }
    void End(bool keep) override {
        ::close(m_fd);
        // A kept file is done once it is closed.
        if (keep) return;
        COpenedFolder::Entry entry;
        // Removes the name only if it is still a regular file whose identity matches the one
        // written. If the name was replaced meanwhile, the other file is left alone.
        if (m_folder.Status(m_name.c_str(), entry) && entry.kind == COpenedFolder::Kind::File &&
            entry.identity == m_identity)
            m_folder.RemoveFile(m_name.c_str());
    }

private:
    int m_fd;
    COpenedFolder& m_folder;
    std::string m_name;
    std::string m_path;
    COpenedFolder::Identity m_identity;
};

// The local file of a copy by path, made or emptied; INVALID_HANDLE_VALUE with `error` set.
HANDLE CreateLocalFile(const char* function, const char* remotePath, const char* localPath,
                       LPSECURITY_ATTRIBUTES security, DWORD speed, std::string& error) {
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  %s --> %s speed:%u", VCShortCommandName(function),
                 LogText(remotePath).c_str(), LogText(localPath).c_str(), speed);
    // CREATE_ALWAYS makes the file or empties an existing one, and share mode 0 keeps others from
    // opening it while the copy runs.
    HANDLE file = ::CreateFileA(localPath, GENERIC_READ | GENERIC_WRITE, 0, security, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // error gets the message and the failure is logged; the caller only checks the handle.
        error = Format("Unable to create local file '%s' (%s)", localPath, vclogger_last_error_text());
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Command:GetFile msg:%s", LogText(error).c_str());
    }
    return file;
}

}  // namespace

int CKorVChanApi::GetFile(const char* remotePath, const char* localPath, int compressed, DWORD speed,
                          std::string& error, std::string* digest) {
    const char* function = "CKorVChanApi::GetFile";
    HANDLE file = CreateLocalFile(function, remotePath, localPath, nullptr, speed, error);
    if (file == INVALID_HANDLE_VALUE) return 0;
    // PathCopy takes the handle, and CopyRemoteToLocal ends it on each of its return paths.
    PathCopy local(localPath, file);
    return CopyRemoteToLocal(function, remotePath, local, compressed, speed, error, digest);
}

int CKorVChanApi::GetFileEx(const char* remotePath, const char* localPath, LPSECURITY_ATTRIBUTES security,
                            int compressed, DWORD speed, std::string& error, std::string* digest) {
    const char* function = "CKorVChanApi::GetFileEx";
    // Same as GetFile, except that the new file gets the given security attributes.
    HANDLE file = CreateLocalFile(function, remotePath, localPath, security, speed, error);
    if (file == INVALID_HANDLE_VALUE) return 0;
    PathCopy local(localPath, file);
    return CopyRemoteToLocal(function, remotePath, local, compressed, speed, error, digest);
}

int CKorVChanApi::GetFileInto(const char* remotePath, int fd, COpenedFolder& folder, const char* name, int compressed,
                              DWORD speed, std::string& error, std::string* digest) {
    const char* function = "CKorVChanApi::GetFileInto";
    // fd passes to HeldCopy, which closes it when the copy ends; the folder and name let a failed
    // copy remove the file.
    HeldCopy local(fd, folder, name);
    // Logs here what CreateLocalFile logs for the path variants.
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  %s --> %s speed:%u", VCShortCommandName(function),
                 LogText(remotePath).c_str(), LogText(local.Path()).c_str(), speed);
    return CopyRemoteToLocal(function, remotePath, local, compressed, speed, error, digest);
}

int CKorVChanApi::CopyRemoteToLocal(const char* function, const char* remotePath, VCLocalCopy& local,
                                    int compressed, DWORD speed, std::string& error, std::string* digest) {
    const char* name = VCShortCommandName(function);
    // Points into local's string, so it is valid only while local lives.
    const char* localPath = local.Path().c_str();
    int result = 1;
    // Each failure overwrites error and logs it, so the caller sees the last message set; result
    // stays 0 from the first failure on.
    auto fail = [&](const std::string& message) {
        error = message;
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Command:GetFile msg:%s", LogText(error).c_str());
        result = 0;
    };
    std::string handle;
    if (!OpenFile(remotePath, compressed, handle)) {
        fail(Format("Unable to open remote file '%s' (%s)", remotePath, m_lastError.c_str()));
        // A remote file that cannot be opened leaves no local file: End(false) removes the one
        // just made.
        local.End(false);
        return 0;
    }
    ULONGLONG remoteSize = 0;
    // remoteSize caps how many bytes the loop accepts and sets how many it must receive.
    if (!GetFileSize(handle.c_str(), &remoteSize)) {
        fail(Format("Unable to get file size for '%s' (%s)", localPath, m_lastError.c_str()));
    } else {
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  File size: %zd", name, static_cast<ssize_t>(remoteSize));
        DWORD start = GetTickCount();
        // Digests the bytes written to the local file; once the size is known, it is returned even
        // if the copy fails.
        md5hash_t md5;
        ULONGLONG total = 0;
        ULONGLONG lastByte = GetTickCount64();
        VCEmptyReadPause pause;
        // A unit's digests are fed while the next unit's replies come: two sets of buffers take
        // turns, and a unit's buffers are not reused before its digests are in.
        PendingDigests pending;
        // Declared after pending, so the slot is restored before pending is destroyed and the
        // engine is never left holding a dead pointer.
        IdleWorkScope whileWaiting(m_idleWork, &pending);
        // Unit n is read into buffers[n % 2] while unit n - 1, in the other set, is still being
        // digested. The Hold of unit n + 1 finishes unit n before its set is cleared again.
        VCUnitBuffers buffers[2];
        for (int turn = 0;; turn ^= 1) {
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' handle:%s...", "ReadFile", LogText(handle).c_str());
            const std::string* unit = nullptr;
            int endOfData = 0;
            VCUnitDigests digests;
            if (!ReadUnit("CKorVChanApi::_ReadData", handle.c_str(), VC_FILEREAD, buffers[turn], &unit, &endOfData,
                          digests)) {
                // Finishing the pending unit before running this one keeps the digests in the
                // order of the bytes.
                pending.Finish();
                digests.Run();
                fail(Format("Unable to read remote file (ReadLength:%d) (%s)", 0, m_lastError.c_str()));
                break;
            }
            const size_t length = unit->size();
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' %zd bytes read from file / curpos is %lld", "ReadFile",
                         static_cast<ssize_t>(length), static_cast<long long>(m_lastRecord.pos));
            vclogger_log(KORVCHAN, VCLOG_DEBUG, "%zd bytes to write in local file", static_cast<ssize_t>(length));
            // The size the device announced is all the room it gets: a device that sends more
            // would otherwise fill the disk it writes to.
            if (length > remoteSize - total) {
                pending.Finish();
                digests.Run();
                fail(Format("Unable to read remote file (ReadLength:%d) (more data than the %llu bytes announced)", 0,
                            static_cast<unsigned long long>(remoteSize)));
                break;
            }
            if (length) {
                DWORD done = 0;
                const bool ok = local.Write(unit->data(), static_cast<DWORD>(length), done);
                // done != length also catches a write that reported success but stopped short.
                if (!ok || done != length) {
                    // The handle's digests have the unit; the file's own digest, what the file has.
                    pending.Finish();
                    digests.Run();
                    fail(Format("Unable to write local file '%s' (%s)", localPath,
                                ok ? "short write" : vclogger_last_error_text()));
                    break;
                }
                // The file's digest joins the set only after its bytes are in the file.
                digests.AddDelivered(&md5);
                lastByte = GetTickCount64();
                pause.Reset();
            }
            // From here the unit is fed while the next one is read, in the other set of buffers.
            pending.Hold(digests);
            total += length;
            // The end of data stops the copy right after its unit is held, skipping the pause and
            // the speed wait.
            if (endOfData) break;
            // A client that answers with empty units and never ends the data is not sending it.
            if (!length && ReplyTimeoutElapsed(lastByte)) {
                fail(Format("Unable to read remote file (ReadLength:%d) (No data received for %u seconds)", 0,
                            m_replyTimeout));
                break;
            }
            // An empty unit pauses before asking again; a unit with data resets the pause above.
            if (!length && !PauseUnlessCancelled(pause.Next())) {
                fail(Format("Unable to read remote file (ReadLength:%d) (Stopped while waiting for data)", 0));
                break;
            }
            // The limit is applied after each unit; speed 0 returns at once.
            SpeedWait(speed, start, total);
        }
        // Data that ends before the size the device announced is a cut transfer, and the file
        // would pass for whole.
        if (result && total < remoteSize) {
            fail(Format("Unable to read remote file (ReadLength:%d) (%llu of the %llu bytes announced received)", 0,
                        static_cast<unsigned long long>(total), static_cast<unsigned long long>(remoteSize)));
        }
        // Every digest is completed before md5 is read and before buffers go out of scope with the
        // rest of this block.
        pending.Finish();
        std::string hex;
        md5.HexDigest(hex, 0);
        if (digest) *digest = hex;
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' : local file written %zd total bytes [md5sum:%s].", name,
                     static_cast<ssize_t>(total), hex.c_str());
        SYSTEMTIME creation, access, write;
        // Time failures are only logged; the copy stands without them.
        if (!GetFileTime(handle.c_str(), &creation, &access, &write)) {
            vclogger_log(KORVCHAN, VCLOG_ERROR, "Unable to get file time for '%s' (%s)", LogText(remotePath).c_str(),
                         m_lastError.c_str());
        } else if (creation.wYear != 0) {
            FILETIME fc, fa, fw;
            if (!SystemTimeToFileTime(&creation, &fc) || !SystemTimeToFileTime(&access, &fa) ||
                !SystemTimeToFileTime(&write, &fw) || !local.SetTimes(fc, fa, fw))
                vclogger_log(KORVCHAN, VCLOG_ERROR, "Unable to set file time for local file '%s' (%s)",
                             LogText(localPath).c_str(), vclogger_last_error_text());
        }
    }
    // The remote handle is closed on every path after a successful open, and a failed close fails
    // the copy too.
    if (!CloseFile(handle.c_str())) fail(Format("Unable to close remote file (%s)", m_lastError.c_str()));
    // The local file is kept only if every step, the close included, succeeded.
    local.End(result != 0);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  ended.", name);
    return result;
}

int CKorVChanApi::PutFile(const char* localPath, const char* remotePath, int compressed, DWORD speed,
                          std::string& error, std::string* digest) {
    const char* name = "PutFile";
    int result = 1;
    // Each failure overwrites error and logs it; result stays 0 from the first failure on.
    auto fail = [&](const std::string& message) {
        error = message;
        vclogger_log(KORVCHAN, VCLOG_ERROR, "Command:PutFile msg:%s", LogText(error).c_str());
        result = 0;
    };
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  %s --> %s compressed:%d, speed:%u", name,
                 LogText(localPath).c_str(), LogText(remotePath).c_str(), compressed, speed);
    // Opened with no sharing, so others cannot change the file while it is being sent.
    HANDLE file = ::CreateFileA(localPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(Format("Unable to open source file '%s' (%s)", localPath, vclogger_last_error_text()));
        return 0;
    }
    LARGE_INTEGER localSize;
    if (!::GetFileSizeEx(file, &localSize)) {
        fail(Format("Unable to get file size (%s)", vclogger_last_error_text()));
        ::CloseHandle(file);
        return 0;
    }
    // localSize serves only this log line.
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "File size:%d", static_cast<int>(localSize.QuadPart));
    std::string handle;
    // Unqualified and with a handle string as output, this is the API's call that creates the
    // remote file, unlike the local ::CreateFileA above.
    if (!CreateFileA(remotePath, compressed, handle)) {
        fail(Format("Unable to create remote file '%s' (%s)", remotePath, m_lastError.c_str()));
        ::CloseHandle(file);
        return 0;
    }
    DWORD start = GetTickCount();
    md5hash_t md5;
    ULONGLONG total = 0;
    BYTE block[kLocalBlock];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, block, kLocalBlock, &got, nullptr)) {
            fail(Format("Unable to read source file '%s' (%s)", localPath, vclogger_last_error_text()));
            break;
        }
        vclogger_log(KORVCHAN, VCLOG_DEBUG, "%d bytes read locally", static_cast<int>(got));
        // md5 digests the bytes as read locally, before any compression the remote write may
        // apply.
        md5.Update(block, got);
        if (!WriteFile(handle.c_str(), block, got)) {
            fail(Format("Unable to write remote file (%s)", m_lastError.c_str()));
            break;
        }
        total += got;
        SpeedWait(speed, start, total);
        // The read that returns 0 bytes at end of file still goes through the digest and WriteFile
        // before the loop ends.
        if (got == 0) break;
    }
    std::string hex;
    md5.HexDigest(hex, 0);
    // The digest is handed back even when the loop failed, covering the bytes read until then.
    if (digest) *digest = hex;
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s' : remote file written %u total bytes [md5sum:%s].", name,
                 static_cast<unsigned>(total), hex.c_str());
    FILETIME fc, fa, fw;
    SYSTEMTIME sc, sa, sw;
    // The local times are converted to SYSTEMTIME, the form the remote SetFileTime takes.
    if (!::GetFileTime(file, &fc, &fa, &fw) || !FileTimeToSystemTime(&fc, &sc) || !FileTimeToSystemTime(&fa, &sa) ||
        !FileTimeToSystemTime(&fw, &sw)) {
        fail(Format("Unable to set remote file time (%s)", vclogger_last_error_text()));
    } else if (!SetFileTime(handle.c_str(), &sc, &sa, &sw)) {
        fail(Format("Unable to set remote file time (%s)", m_lastError.c_str()));
    }
    // The remote handle is closed on every path after it was created, whatever failed before.
    if (!CloseFile(handle.c_str())) fail(Format("Unable to close remote file (%s)", m_lastError.c_str()));
    int exists = 0;
    // Existence is checked after closing. When the query fails, exists stays 0, so the second
    // message is the one left in error.
    if (!IsFileExist(remotePath, &exists)) fail(Format("Unable to determine if file exists (%s)", m_lastError.c_str()));
    if (!exists) fail("Remote file was not created on remote station");
    ::CloseHandle(file);
    vclogger_log(KORVCHAN, VCLOG_DEBUG, "Command:'%s'  ended.", name);
    return result;
}
