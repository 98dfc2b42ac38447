/*
 * Implements `Device`, the request engine of the client-device simulator. `Handle` reads the
 * 8-byte big-endian header (version, flags, command, length) and records the request. `Dispatch`
 * then routes the payload to `Open`, `Close`, `Read`, `Write`, `Query`, `PathCommand` or
 * `Execute`, to a registered handler, or to `OtherCommand`. After that, the first matching fault
 * rule is chosen, and `Frame` builds the reply message, applies the fault, adds the RDP prefix and
 * cuts the message into frames. Open handles live in `m_objects`, keyed by their handle text.
 * Reads are served in units that are produced on demand, optionally through each object's own zlib
 * streams or a per-file precompressed cache. The public entry points take `m_mutex`, and the
 * private methods rely on it being held.
 */
#include "devsim/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <optional>

#include "devsim/bytes.h"

namespace devsim {

namespace {

// Selects how `NextUnit`, `Write` and `Query` treat a handle: through its file descriptor, its
// pipe handler, or its in-memory `data`.
enum class Kind { File, Pipe, Registry, Buffer };

// A `FileOpen` of exactly this name yields an in-memory buffer built from the logged lines instead
// of a file, and `Query` treats it as a file with a size but no times.
constexpr const char* kClientLogName = "$$KorVChanClientLogFile$$";
// A decompressed write chunk may not grow beyond this: a test peer, not a victim of bombs.
constexpr size_t kMaxInflatedChunk = 64u << 20;

// Lowers only ASCII A-Z; every other byte is kept, so registry lookups ignore ASCII case alone.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Key of `m_registry`: the root in decimal, the key and the value name joined by '|', then
// lowered, so `SetRegistryValue` and `RegOpen` match whatever the case. Root 0x80000002 gives
// "2147483650|…".
std::string RegistryKey(uint32_t root, const std::string& key, const std::string& value) {
    return Lower(std::to_string(root) + "|" + key + "|" + value);
}

// Builds the 56-byte data record: a 24-byte handle field, u64 size at offset 24, u32 flags at 32,
// u32 zero, u64 position at 40 and u64 zero at 48. The faults in `Frame` patch offset 24 relying
// on this layout.
std::string Record(const std::string& handle, uint64_t size, uint32_t flags, int64_t pos) {
    ByteWriter w;
    w.FixedText(handle, kHandleField);
    w.U64LE(size);
    w.U32LE(flags);
    w.U32LE(0);
    w.U64LE(static_cast<uint64_t>(pos));
    w.U64LE(0);
    return w.Take();
}

// A request's data record as parsed; `origin` is its last u64 and serves only as the whence of
// `BufSeek`.
struct DatasIn {
    std::string handle;
    uint64_t size = 0;
    uint32_t flags = 0;
    int64_t pos = 0;
    int64_t origin = 0;
};

// Mirrors `Record` and skips the u32 after the flags. Returns false for a payload shorter than 56
// bytes or a handle field without a NUL.
bool ReadDatas(ByteReader& r, DatasIn& d) {
    d.handle = r.FixedText(kHandleField);
    d.size = r.U64LE();
    d.flags = r.U32LE();
    r.U32LE();
    d.pos = static_cast<int64_t>(r.U64LE());
    d.origin = static_cast<int64_t>(r.U64LE());
    return r.ok();
}

// Writes the eight fields in SYSTEMTIME order: 16 bytes, `kTimeSize`.
void PutTime(ByteWriter& w, const SimTime& t) {
    for (uint16_t v : {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second,
                       t.milliseconds})
        w.U16LE(v);
}

// A short payload yields zero fields and leaves the reader failed, so callers check `ok()` once
// after reading every time they need.
SimTime GetTime(ByteReader& r) {
    SimTime t;
    t.year = r.U16LE();
    t.month = r.U16LE();
    t.dayOfWeek = r.U16LE();
    t.day = r.U16LE();
    t.hour = r.U16LE();
    t.minute = r.U16LE();
    t.second = r.U16LE();
    t.milliseconds = r.U16LE();
    return t;
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

// Civil-date arithmetic on the proleptic Gregorian calendar (days since 1970-01-01).
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 13 and 14 of the previous year, so a leap day falls at
    // the end of the shifted year. For 2000-03-01: era 5, yoe 0, doy 0, and 730485 - 719468 gives
    // 11017.
    y -= m <= 2;
    // Rounds the 400-year era toward negative infinity, so years before 0 still give a yoe in
    // 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: `(153*mp+2)/5` yields the 31/30 month pattern. With m
    // = 1, mp is 10 and doy is 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The subtraction puts 1970-01-01 at 0: y 1969 gives era 4 and doe 135080, and 584388 + 135080
    // is 719468.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of `DaysFromCivil`: split the seconds into whole days and the seconds within the day,
// then rebuild the civil date counting from March 1 of year 0.
SimTime SimTimeFromUnix(int64_t seconds, uint32_t milliseconds) {
    // Floor division keeps `rest` in 0..86399 for negative times. -1 gives days -1 and rest 86399,
    // which is 1969-12-31 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days within the era before dividing by 365, so the last day of a leap year
    // stays in its own year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Maps the March-based month back to 1..12; January and February belong to the following civil
    // year, hence the `+ (m <= 2)`.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    SimTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    // Sunday is 0. The `%` of a negative `days` is negative, and the +11 brings it back into
    // range: day -1 gives (-1+11)%7 = 3, a Wednesday.
    t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.hour = static_cast<uint16_t>(rest / 3600);
    t.minute = static_cast<uint16_t>(rest / 60 % 60);
    t.second = static_cast<uint16_t>(rest % 60);
    // Only the part below a second is kept, whatever the caller passes.
    t.milliseconds = static_cast<uint16_t>(milliseconds % 1000);
    return t;
}

// Ignores `dayOfWeek` and `milliseconds`. `FileSetTime` takes the milliseconds into the
// nanoseconds separately.
int64_t UnixFromSimTime(const SimTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

// Keeps every unit whatever the pipe name, and never refuses one.
bool QueuePipe::OnWrite(const std::string&, const std::string& unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written.push_back(unit);
    return true;
}

// Serves the queue front to back and sets `endOfData` after removing the unit, so the last queued
// unit carries it. With [A, B] queued, A comes without it and B with it. An empty queue gives an
// empty unit that ends the data.
bool QueuePipe::OnRead(const std::string&, std::string& unit, bool& endOfData) {
    std::lock_guard<std::mutex> lock(m_mutex);
    unit.clear();
    if (!m_answer.empty()) {
        unit = m_answer.front();
        m_answer.erase(m_answer.begin());
    }
    endOfData = m_answer.empty();
    return true;
}

// Appends to whatever is still queued.
void QueuePipe::QueueAnswer(std::vector<std::string> units) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& u : units) m_answer.push_back(std::move(u));
}

std::vector<std::string> QueuePipe::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

// The state of one open handle. For reads, `unit` holds the current unit as sent (deflated when
// compressed), `unitOff` counts the bytes of it already served, `unitActive` tells `Read` to
// continue it, and `unitEnd` marks it as the last.
struct Device::Object {
    Kind kind = Kind::File;
    std::string name;
    std::string localPath;
    bool compressed = false;
    bool readable = true;
    bool writable = true;
    int fd = -1;
    std::string data;  // buffers, registry values, the client log
    size_t pos = 0;
    std::shared_ptr<IPipeHandler> pipe;
    // Separate streams for the read direction (`def`) and the write direction (`inf`). `Open`
    // creates both only for compressed handles, and `defOn`/`infOn` tell the destructor which ones
    // exist.
    z_stream def{};
    z_stream inf{};
    bool defOn = false;
    bool infOn = false;
    std::string unit;  // the read unit being served
    std::shared_ptr<const CompressedFile> cached;  // a precompressed file being served
    size_t cachedNext = 0;
    // -1 while no precompressed unit has been served. Otherwise it is the file position the cache
    // recorded after the unit.
    int64_t cachedPos = -1;
    size_t unitOff = 0;
    bool unitActive = false;
    bool unitEnd = false;
    // Write chunks gather here until a chunk flagged last packet hands the whole unit to the pipe
    // handler.
    std::string pipeUnit;  // a pipe write unit being collected

    // Erasing a handle from `m_objects` runs this, so `Close` releases the descriptor and both
    // zlib streams.
    ~Object() {
        if (fd >= 0) ::close(fd);
        if (defOn) deflateEnd(&def);
        if (infOn) inflateEnd(&inf);
    }

    // The position put in reply records: the cached unit's position, else the descriptor's offset,
    // else `pos`. A pipe never moves `pos`, so it reports 0.
    int64_t Position() const {
        if (cachedPos >= 0) return cachedPos;
        if (fd >= 0) return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
        return static_cast<int64_t>(pos);
    }

    // Appends to `out`. With a sync flush, the loop ends once deflate leaves output space free,
    // meaning all pending output is out. With `finish`, it runs until the stream ends and then
    // resets, so the next unit on this object starts a new stream.
    bool Deflate(const std::string& in, bool finish, std::string& out) {
        def.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        def.avail_in = static_cast<uInt>(in.size());
        char buf[16384];
        for (;;) {
            def.next_out = reinterpret_cast<Bytef*>(buf);
            def.avail_out = sizeof buf;
            int rc = deflate(&def, finish ? Z_FINISH : Z_SYNC_FLUSH);
            if (rc == Z_STREAM_ERROR) return false;
            out.append(buf, sizeof buf - def.avail_out);
            if (finish ? rc == Z_STREAM_END : def.avail_out != 0) break;
        }
        if (finish) deflateReset(&def);
        return true;
    }

    // Runs until the whole chunk is consumed. `Z_BUF_ERROR` means no progress, and it ends the
    // loop without failing.
    bool Inflate(std::string_view in, std::string& out) {
        inf.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        inf.avail_in = static_cast<uInt>(in.size());
        char buf[16384];
        while (inf.avail_in > 0) {
            inf.next_out = reinterpret_cast<Bytef*>(buf);
            inf.avail_out = sizeof buf;
            int rc = inflate(&inf, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
            out.append(buf, sizeof buf - inf.avail_out);
            // Checked after every 16 KiB step, so the output passes the limit by at most one
            // buffer before the chunk fails.
            if (out.size() > kMaxInflatedChunk) return false;
            // A finished stream may be followed by the next one on the same handle.
            if (rc == Z_STREAM_END) inflateReset(&inf);
            else if (rc == Z_BUF_ERROR || inf.avail_out != 0) break;
        }
        return true;
    }
};

// With a unit size of 0, a file read would never advance, and no unit would ever reach the end of
// the data.
Device::Device(Options options) : m_options(std::move(options)) {
    if (m_options.unitSize == 0) m_options.unitSize = 65536;
}

Device::~Device() = default;

// `m_faultSeen` runs parallel to `m_faults`: one count of matching requests per rule, at the same
// index.
void Device::AddFault(FaultRule rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(std::move(rule));
    m_faultSeen.push_back(0);
}

// Resets the transport settings too (split, RDP prefix, truncated and corrupted streams), not only
// the rules.
void Device::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_faultSeen.clear();
    m_splitEvery = 0;
    m_splitPoints.clear();
    m_rdpPrefix = false;
    m_truncateStream = false;
    m_corruptStream = false;
}

void Device::SetSplitEvery(size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_splitEvery = n;
}

// Sorted so that `Frame` can cut from left to right; it skips duplicates and points beyond the
// message.
void Device::SetSplitPoints(std::vector<size_t> points) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::sort(points.begin(), points.end());
    m_splitPoints = std::move(points);
}

void Device::SetRdpPrefix(bool on, uint32_t flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rdpPrefix = on;
    m_rdpFlags = flags;
}

void Device::SetTruncateStreamEnd(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_truncateStream = on;
}

void Device::SetCorruptStream(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_corruptStream = on;
}

void Device::SetPipeHandler(const std::string& name, std::shared_ptr<IPipeHandler> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pipes[name] = std::move(handler);
}

void Device::SetRegistryValue(uint32_t root, const std::string& key, const std::string& value,
                              const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registry[RegistryKey(root, key, value)] = bytes;
}

void Device::SetExecuteHandler(std::function<std::string(const ExecRecord&)> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_execute = std::move(handler);
}

// Consulted only for commands the switch in `Dispatch` does not take, and before `OtherCommand`,
// so a handler for a built-in command never runs.
void Device::SetCommandHandler(uint16_t command, CommandHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[command] = std::move(handler);
}

// Takes effect in the next `GetClientVersion` and `GetClientInfo` replies.
void Device::SetClientType(uint32_t type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.clientType = type;
}

void Device::SetSendType(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.sendType = on;
}

std::vector<RecordedRequest> Device::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void Device::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

std::vector<ExecRecord> Device::Executions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_execs;
}

std::vector<std::pair<uint32_t, std::string>> Device::ClientLog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

// Counts every live object, including the buffers made by `NewBuffer`.
size_t Device::OpenHandles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.size();
}

// Turns backslashes into slashes and drops a leading drive letter, then normalises the components.
// "C:\a\..\b\.\c.txt" becomes root + "/b/c.txt". A ".." above the top, or a path with no
// components left, gives "", so the root itself cannot be named.
std::string Device::ResolvePath(const std::string& clientPath) const {
    std::string p = clientPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])))
        p.erase(0, 2);
    std::vector<std::string> parts;
    size_t start = 0;
    // The `<=` takes in the text after the last slash; a trailing slash only adds an empty part,
    // which is skipped.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return {};
    std::string out = m_options.root;
    // A link inside the tree could lead out of it: every existing step must be a plain entry.
    for (const auto& part : parts) {
        out += "/" + part;
        struct stat st;
        // A step that does not exist makes `lstat` fail and passes, so a path to a file that is
        // still to be created resolves.
        if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    }
    return out;
}

// A message shorter than 8 bytes is neither recorded nor answered.
std::vector<std::string> Device::Handle(std::string_view message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ByteReader r(message);
    RecordedRequest req;
    req.version = r.U16BE();
    req.flags = r.U16BE();
    req.command = r.U16BE();
    uint16_t length = r.U16BE();
    if (!r.ok()) return {};
    // The payload is limited both by the header's length and by the bytes present: length 10 with
    // 4 bytes behind the header gives 4 bytes. Bytes beyond the length survive only in `raw`.
    req.payload = std::string(message.substr(kHeaderSize, std::min<size_t>(length, r.remaining())));
    req.raw = std::string(message);
    const uint16_t command = req.command;
    // Bit 0 of the flags asks for a reply. The request is dispatched either way, so its effects
    // happen even when no reply is sent.
    const bool wantsReply = (req.flags & 1) != 0;
    m_requests.push_back(std::move(req));

    Reply reply = Dispatch(command, m_requests.back().payload);
    if (!wantsReply) return {};
    std::optional<FaultRule> fault;
    // The first rule that matches wins. Only requests that want a reply count toward a rule's
    // `skip`. A `count` of 0 means the rule is used up, and -1 is never decremented. With skip 2
    // and count 1, the third matching request is faulted and later ones pass.
    for (size_t i = 0; i < m_faults.size(); ++i) {
        FaultRule& f = m_faults[i];
        if (f.command != cmd::Any && f.command != command) continue;
        if (f.count == 0) continue;
        if (++m_faultSeen[i] <= f.skip) continue;
        if (f.count > 0) --f.count;
        fault = f;
        break;
    }
    return Frame(command, std::move(reply), fault ? &*fault : nullptr);
}

// Order of work: payload faults, the size limit, the header, the message faults (`Truncate`,
// `PartialHeader`, `ExtraBytes`), the RDP prefix, then splitting into frames.
std::vector<std::string> Device::Frame(uint16_t command, Reply reply, const FaultRule* fault) {
    if (fault) {
        switch (fault->kind) {
        case FaultKind::Nack:
            // Replaces the whole reply, so the handler's work is done but its result never reaches
            // the session.
            reply = Reply{};
            reply.ack = false;
            reply.payload = fault->text + std::string(1, '\0');
            break;
        case FaultKind::Silence:
            return {};
        case FaultKind::LongHandle:
            // Only an open reply's handle changes: `n` 'H' characters, 40 when `n` is 0.
            if (reply.isOpen) reply.payload = std::string(fault->n ? fault->n : 40, 'H') + '\0';
            break;
        case FaultKind::PartialTake:
            // Lowers the size at offset 24 by one, so a 100-byte write reports 99 taken; a size of
            // 0 stays 0.
            if (reply.isWrite && reply.payload.size() >= kDatasSize) {
                ByteReader rr(std::string_view(reply.payload).substr(24, 8));
                uint64_t taken = rr.U64LE();
                ByteWriter w;
                w.U64LE(taken ? taken - 1 : 0);
                reply.payload.replace(24, 8, w.str());
            }
            break;
        case FaultKind::RecordSizeLies:
            // Raises the announced size by `n` (1 when `n` is 0) and leaves the data as it is.
            if (reply.isRecord && reply.payload.size() >= kDatasSize) {
                ByteReader rr(std::string_view(reply.payload).substr(24, 8));
                ByteWriter w;
                w.U64LE(rr.U64LE() + (fault->n ? fault->n : 1));
                reply.payload.replace(24, 8, w.str());
            }
            break;
        case FaultKind::ShortPayload:
            // Cut before the header is written, so the header's length matches the shortened
            // payload.
            reply.payload.resize(std::min(fault->n, reply.payload.size()));
            break;
        case FaultKind::UnterminatedText:
            // Drops a final NUL from any payload that ends in one, records included.
            if (!reply.payload.empty() && reply.payload.back() == '\0') reply.payload.pop_back();
            break;
        case FaultKind::AnnouncedSize:
            // Applies to every record reply, not only to `FileGetSize`.
            if (reply.isRecord && reply.payload.size() >= kDatasSize) {
                ByteWriter w;
                w.U64LE(fault->n);
                reply.payload.replace(24, 8, w.str());
            }
            break;
        case FaultKind::EmptyChunk:
            // Overwrites the size and flags (12 bytes from offset 24) and drops the data behind
            // the record. `Read` has already advanced `unitOff`, so those bytes never reach the
            // session.
            if (reply.isRecord && reply.payload.size() >= kDatasSize) {
                ByteWriter w;
                w.U64LE(0);
                w.U32LE(static_cast<uint32_t>(fault->n));
                reply.payload.replace(24, 12, w.str());
                reply.payload.resize(kDatasSize);
            }
            break;
        default:
            break;
        }
    }
    // The header's length field holds 16 bits. Any larger payload, fault or not, becomes a NACK.
    if (reply.payload.size() > 0xFFFF) {
        reply = Reply{};
        reply.ack = false;
        reply.payload = std::string("Reply too long") + '\0';
    }
    ByteWriter w;
    w.Reserve(kHeaderSize + reply.payload.size());
    // Reply header: version 0x0100, flags 1 for an ACK and 0 for a NACK, and the request's command
    // echoed.
    w.U16BE(0x0100);
    w.U16BE(reply.ack ? 1 : 0);
    w.U16BE(command);
    w.U16BE(static_cast<uint16_t>(reply.payload.size()));
    w.Bytes(reply.payload);
    std::string msg = w.Take();
    if (fault) {
        size_t n = fault->n;
        // `Truncate` removes `n` bytes (1 when `n` is 0) from the whole message, header included,
        // and never goes below empty. `PartialHeader` keeps at most 7 bytes, and `n` 0 leaves
        // nothing. `ExtraBytes` appends `n` bytes of 0xEE, 4 when `n` is 0.
        if (fault->kind == FaultKind::Truncate) msg.resize(msg.size() - std::min(n ? n : 1, msg.size()));
        if (fault->kind == FaultKind::PartialHeader) msg.resize(std::min<size_t>(n, kHeaderSize - 1));
        if (fault->kind == FaultKind::ExtraBytes) msg.append(n ? n : 4, '\xEE');
    }
    // The prefix announces the message length after the faults, without its own 8 bytes.
    if (m_rdpPrefix) {
        ByteWriter p;
        p.U32LE(static_cast<uint32_t>(msg.size()));
        p.U32LE(m_rdpFlags);
        msg = p.Take() + msg;
    }
    std::vector<std::string> frames;
    // An empty message, as a `PartialHeader` with `n` 0 leaves, sends nothing, just as `Silence`
    // does.
    if (msg.empty()) return frames;
    size_t at = 0;
    // Split points are offsets into the final message, prefix included, and they take precedence
    // over `SplitEvery`. For 20 bytes and points {5, 5, 30}, the frames are bytes 0-5 and 5-20.
    if (!m_splitPoints.empty()) {
        for (size_t cut : m_splitPoints) {
            if (cut <= at || cut >= msg.size()) continue;
            frames.push_back(msg.substr(at, cut - at));
            at = cut;
        }
    } else if (m_splitEvery > 0) {
        // Cuts only while more than `n` bytes remain, so a message exactly `n` long stays whole.
        // With n 8 and 20 bytes, the frames are 8, 8 and 4.
        while (msg.size() - at > m_splitEvery) {
            frames.push_back(msg.substr(at, m_splitEvery));
            at += m_splitEvery;
        }
    }
    frames.push_back(at == 0 ? std::move(msg) : msg.substr(at));
    return frames;
}

Device::Reply Device::Dispatch(uint16_t command, std::string_view payload) {
    // Every text reply carries its terminating NUL in the payload.
    auto text = [](std::string s, bool ack = true) {
        Reply r;
        r.ack = ack;
        r.payload = std::move(s) + '\0';
        r.isText = true;
        return r;
    };
    switch (command) {
    case cmd::GetClientVersion: {
        std::string s = m_options.version + "|" + m_options.clientText;
        if (m_options.sendType) s += "|" + std::to_string(m_options.clientType);
        return text(s);
    }
    case cmd::GetClientInfo:
        return text(std::to_string(m_options.clientType) + "|" + m_options.clientText);
    case cmd::FileCreate:
    case cmd::FileOpen:
    case cmd::PipeOpenWROnly:
    case cmd::PipeOpenRDOnly:
    case cmd::RegOpen:
    case cmd::BufAlloc:
        return Open(command, payload);
    case cmd::FileClose:
    case cmd::PipeClose:
    case cmd::RegClose:
    case cmd::BufFree:
        return Close(payload);
    case cmd::FileRead:
    case cmd::PipeRead:
    case cmd::RegGetValue:
    case cmd::BufRead:
        return Read(payload);
    case cmd::FileWrite:
    case cmd::PipeWrite:
    case cmd::BufWrite:
        return Write(payload);
    case cmd::FileGetSize:
    case cmd::FileGetTime:
    case cmd::FileSetTime:
    case cmd::BufTell:
    case cmd::BufSeek:
    case cmd::BufSize:
        return Query(command, payload);
    case cmd::FileDelete:
    case cmd::DirCreate:
    case cmd::DirRemove:
    case cmd::FileExists:
    case cmd::DirExists:
        return PathCommand(command, payload);
    case cmd::FileExecute:
    case cmd::FileExecuteEx:
        return Execute(command, payload);
    // A u32 level followed by a C string; the line is kept for `ClientLog` and for later opens of
    // the client log.
    case cmd::WriteLog: {
        ByteReader r(payload);
        uint32_t level = r.U32LE();
        std::string line = r.CStr();
        if (!r.ok()) return text("Bad log request", false);
        m_log.emplace_back(level, line);
        return text("OK");
    }
    // Buffer names joined with '|', in handle order (the map sorts handle text). With no buffers,
    // the reply is a lone NUL.
    case cmd::BufList: {
        std::string names;
        for (const auto& [handle, o] : m_objects) {
            if (o->kind != Kind::Buffer) continue;
            if (!names.empty()) names += "|";
            names += o->name;
        }
        return text(names);
    }
    default:
        break;
    }
    // A handler fills the raw reply itself; the device adds no NUL.
    auto it = m_handlers.find(command);
    if (it != m_handlers.end()) {
        Reply r;
        r.ack = it->second(payload, r.payload);
        return r;
    }
    if (Reply other; OtherCommand(command, payload, other)) return other;
    return text("Unknown command " + std::to_string(command), false);
}

// An open request carries 1600 bytes: the 1568-byte name field, a u64 of flags whose bit 0 asks
// for compressed transfer, and 24 skipped bytes. `RegOpen` appends two C strings after them.
Device::Reply Device::Open(uint16_t command, std::string_view payload) {
    auto nack = [](const std::string& s) {
        Reply r;
        r.ack = false;
        r.payload = s + '\0';
        r.isText = true;
        return r;
    };
    ByteReader r(payload);
    std::string name = r.FixedText(kOpenNameSize);
    uint64_t flags = r.U64LE();
    r.Bytes(kOpenSize - kOpenNameSize - 8);
    if (!r.ok()) return nack("Bad open request");

    auto o = std::make_unique<Object>();
    o->name = name;
    o->compressed = (flags & 1) != 0;
    std::string prefix;
    if (command == cmd::FileCreate || command == cmd::FileOpen) {
        prefix = "F";
        // The log is copied at open time with CRLF after each line, so lines logged later stay out
        // of this handle.
        if (command == cmd::FileOpen && name == kClientLogName) {
            o->kind = Kind::Buffer;
            for (const auto& [level, line] : m_log) o->data += line + "\r\n";
        } else {
            std::string path = ResolvePath(name);
            if (path.empty()) return nack("Access denied '" + name + "'");
            // `FileCreate` truncates an existing file. `O_NOFOLLOW` refuses a link in the last
            // component, which `ResolvePath` already checked.
            int fd = command == cmd::FileCreate
                         ? ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                         : ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            // Only `FileOpen` falls back to read-only. `writable` stays true, so a later write
            // fails at the write call itself.
            if (fd < 0 && command == cmd::FileOpen && errno == EACCES)
                fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return nack("Unable to " + std::string(command == cmd::FileCreate ? "create" : "open") +
                            " file '" + name + "' (" + ErrnoText(errno) + ")");
            struct stat st;
            // Anything but a regular file is refused after opening, and its descriptor is closed.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return nack("Not a file '" + name + "'");
            }
            o->fd = fd;
            o->localPath = path;
        }
    } else if (command == cmd::PipeOpenWROnly || command == cmd::PipeOpenRDOnly) {
        auto it = m_pipes.find(name);
        if (it == m_pipes.end()) return nack("Unable to open pipe '" + name + "'");
        o->kind = Kind::Pipe;
        o->pipe = it->second;
        // A pipe opened for one direction refuses the other in `Read` and `Write`.
        o->readable = command == cmd::PipeOpenRDOnly;
        o->writable = command == cmd::PipeOpenWROnly;
        prefix = "P";
    } else if (command == cmd::RegOpen) {
        std::string rootText = r.CStr();
        std::string value = r.CStr();
        if (!r.ok()) return nack("Bad registry request");
        // The root comes as hexadecimal text: "80000001" gives 2147483649, and text that is not
        // hex gives 0.
        uint32_t root = static_cast<uint32_t>(std::strtoul(rootText.c_str(), nullptr, 16));
        auto it = m_registry.find(RegistryKey(root, name, value));
        if (it == m_registry.end()) return nack("Registry value not found '" + name + "\\" + value + "'");
        o->kind = Kind::Registry;
        o->data = it->second;
        o->writable = false;
        prefix = "R";
    } else {
        o->kind = Kind::Buffer;
        prefix = "B";
    }
    // Both streams start for every compressed handle, whatever its direction. On failure, the
    // unique_ptr frees the object, and `defOn` tells the destructor what to end.
    if (o->compressed) {
        if (deflateInit(&o->def, Z_DEFAULT_COMPRESSION) != Z_OK) return nack("deflateInit failed");
        o->defOn = true;
        if (inflateInit(&o->inf) != Z_OK) return nack("inflateInit failed");
        o->infOn = true;
    }
    // A kind letter followed by the decimal of 0x10000000 plus the counter: the first handle is
    // "F268435457". `NewBuffer` shares the counter, so handles are never reused.
    std::string handle = prefix + std::to_string(0x10000000ull + m_nextHandle++);
    m_objects[handle] = std::move(o);
    Reply rep;
    rep.payload = handle + '\0';
    rep.isOpen = true;
    return rep;
}

// Takes the handle from the first 24 bytes of the payload; the lookup is an exact, case-sensitive
// match.
Device::Object* Device::Lookup(std::string_view payload, std::string& handle) {
    ByteReader r(payload);
    handle = r.FixedText(kHandleField);
    if (!r.ok()) return nullptr;
    auto it = m_objects.find(handle);
    return it == m_objects.end() ? nullptr : it->second.get();
}

// Closes a handle of any kind; erasing it runs the object's destructor.
Device::Reply Device::Close(std::string_view payload) {
    std::string handle;
    Reply rep;
    rep.isText = true;
    if (!Lookup(payload, handle)) {
        rep.ack = false;
        rep.payload = std::string("Invalid handle") + '\0';
        return rep;
    }
    m_objects.erase(handle);
    rep.payload = std::string("OK") + '\0';
    return rep;
}

// The units of one file as a compressed read serves them, with the size and modification time they
// were built from. A change in either makes them stale.
struct Device::CompressedFile {
    struct Unit {
        std::string bytes;
        int64_t position = 0;  // of the file after the unit
        bool end = false;
    };
    off_t size = 0;
    timespec modified{};
    std::vector<Unit> units;
};

// The cache is keyed by local path, so every handle on the same file shares one build. `pread`
// starts at offset 0 and leaves the descriptor's offset alone.
const Device::CompressedFile* Device::Precompressed(Object& o, std::string& error) {
    struct stat st;
    if (::fstat(o.fd, &st) != 0) {
        error = "Read error (" + ErrnoText(errno) + ")";
        return nullptr;
    }
    auto& slot = m_compressedFiles[o.localPath];
    if (slot && slot->size == st.st_size && slot->modified.tv_sec == st.st_mtim.tv_sec &&
        slot->modified.tv_nsec == st.st_mtim.tv_nsec)
        return slot.get();
    // The same units a read deflates as it goes: one stream, a sync flush after each unit and
    // the stream's end after the last.
    auto file = std::make_shared<CompressedFile>();
    file->size = st.st_size;
    file->modified = st.st_mtim;
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        error = "Compression failed";
        return nullptr;
    }
    std::string plain(m_options.unitSize, '\0');
    int64_t position = 0;
    bool ok = true;
    for (bool end = false; ok && !end;) {
        ssize_t got = ::pread(o.fd, plain.data(), plain.size(), position);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "Read error (" + ErrnoText(errno) + ")";
            ok = false;
            break;
        }
        position += got;
        // A unit ends the data when it reaches the size found by `fstat`, or when a read returns
        // 0. 150000 bytes with 65536-byte units give units ending at 65536, 131072 and 150000, the
        // last one finishing the stream. An empty file gives a single unit holding only the
        // stream's end.
        end = position >= st.st_size || got == 0;
        CompressedFile::Unit unit;
        unit.position = position;
        unit.end = end;
        z.next_in = reinterpret_cast<Bytef*>(plain.data());
        z.avail_in = static_cast<uInt>(got);
        char buf[16384];
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            int rc = deflate(&z, end ? Z_FINISH : Z_SYNC_FLUSH);
            if (rc == Z_STREAM_ERROR) {
                error = "Compression failed";
                ok = false;
                break;
            }
            unit.bytes.append(buf, sizeof buf - z.avail_out);
            if (end ? rc == Z_STREAM_END : z.avail_out != 0) break;
        }
        file->units.push_back(std::move(unit));
    }
    deflateEnd(&z);
    // On failure, the slot keeps what it held before, so a half-built file is never served.
    if (!ok) return nullptr;
    slot = file;
    return slot.get();
}

// The first call binds the object to the current cache entry and keeps it through its own
// shared_ptr, so a rebuild for a changed file does not disturb a read in progress.
bool Device::NextCachedUnit(Object& o, std::string& error) {
    if (!o.cached) {
        if (!Precompressed(o, error)) return false;
        o.cached = m_compressedFiles[o.localPath];
        o.cachedNext = 0;
    }
    if (o.cachedNext >= o.cached->units.size()) {
        // Past the end a read finds nothing more, as a file read there would.
        o.unit.clear();
        o.unitEnd = true;
    } else {
        const auto& unit = o.cached->units[o.cachedNext++];
        o.unit = unit.bytes;
        o.cachedPos = unit.position;
        o.unitEnd = unit.end;
    }
    o.unitOff = 0;
    o.unitActive = true;
    return true;
}

// The cache is used only when neither stream fault is on, because those faults alter the stream as
// it is produced.
bool Device::NextUnit(Object& o, std::string& error) {
    if (o.kind == Kind::File && o.compressed && m_options.precompressed && !m_truncateStream && !m_corruptStream &&
        o.fd >= 0)
        return NextCachedUnit(o, error);
    std::string plain;
    bool eod = false;
    switch (o.kind) {
    case Kind::File: {
        // Loops over short reads until a full unit is read or the file ends.
        plain.resize(m_options.unitSize);
        size_t got = 0;
        while (got < plain.size()) {
            ssize_t n = ::read(o.fd, plain.data() + got, plain.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "Read error (" + ErrnoText(errno) + ")";
                return false;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        plain.resize(got);
        struct stat st;
        // The unit that reaches the size ends the data, so a file that is an exact multiple of the
        // unit size needs no extra empty unit. A failing `fstat` also counts as the end.
        eod = ::fstat(o.fd, &st) != 0 || o.Position() >= st.st_size;
        break;
    }
    case Kind::Registry:
    case Kind::Buffer: {
        // The clamp keeps `substr` in range when `pos` lies past the data.
        size_t pos = std::min(o.pos, o.data.size());
        plain = o.data.substr(pos, m_options.unitSize);
        o.pos = pos + plain.size();
        eod = o.pos >= o.data.size();
        break;
    }
    case Kind::Pipe:
        if (!o.pipe->OnRead(o.name, plain, eod)) {
            error = "Pipe read failed";
            return false;
        }
        break;
    }
    o.unit.clear();
    if (o.compressed) {
        // A pipe's answer ends but its stream goes on; every other object ends its stream here.
        bool finish = eod && o.kind != Kind::Pipe && !m_truncateStream;
        if (!o.Deflate(plain, finish, o.unit)) {
            error = "Compression failed";
            return false;
        }
        // Flips every byte of each unit after its first two.
        if (m_corruptStream)
            for (size_t i = 2; i < o.unit.size(); ++i) o.unit[i] = static_cast<char>(o.unit[i] ^ 0xA5);
    } else {
        o.unit = std::move(plain);
    }
    o.unitOff = 0;
    o.unitActive = true;
    o.unitEnd = eod;
    return true;
}

// A unit is produced only when none is active, then served over as many reads as it needs. A
// requested size of 0 means 6000, and the cap is 65479 so the reply fits. A 65536-byte unit asked
// 60000 at a time goes out as 60000 bytes without flags, then 5536 with `kLastPacket`, plus
// `kEndOfData` if it is the last unit.
Device::Reply Device::Read(std::string_view payload) {
    Reply rep;
    DatasIn in;
    ByteReader r(payload);
    std::string error;
    Object* o = ReadDatas(r, in) ? Lookup(payload, in.handle) : nullptr;
    if (!o) error = "Invalid handle";
    else if (!o->readable) error = "Handle not readable";
    else if (!o->unitActive && !NextUnit(*o, error)) o = nullptr;
    if (!o || !error.empty()) {
        rep.ack = false;
        rep.payload = error + '\0';
        rep.isText = true;
        return rep;
    }
    size_t asked = in.size == 0 ? 6000 : static_cast<size_t>(std::min<uint64_t>(in.size, kMaxReplyData));
    // An empty unit, as from an empty file, gives 0 bytes and finishes the unit at once.
    size_t take = std::min(asked, o->unit.size() - o->unitOff);
    uint32_t flags = 0;
    const size_t from = o->unitOff;
    o->unitOff += take;
    if (o->unitOff == o->unit.size()) {
        flags |= kLastPacket;
        if (o->unitEnd) flags |= kEndOfData;
        o->unitActive = false;
    }
    // The position is the one reached when the unit was produced, not the position after this
    // piece.
    rep.payload = Record(in.handle, take, flags, o->Position());
    rep.payload.append(o->unit, from, take);
    rep.isRecord = true;
    return rep;
}

// The record is followed by exactly `size` bytes of chunk; anything beyond them is ignored, and a
// size larger than what remains is refused.
Device::Reply Device::Write(std::string_view payload) {
    Reply rep;
    DatasIn in;
    ByteReader r(payload);
    std::string error;
    Object* o = nullptr;
    std::string_view chunk;
    if (!ReadDatas(r, in) || in.size > r.remaining()) {
        error = "Bad write record";
    } else {
        chunk = r.Bytes(static_cast<size_t>(in.size));
        o = Lookup(payload, in.handle);
        if (!o) error = "Invalid handle";
        else if (!o->writable) error = "Handle not writable";
    }
    std::string plain;
    // The object's inflate stream persists across chunks, so one compressed stream may span
    // several writes.
    if (error.empty() && o->compressed && !o->Inflate(chunk, plain)) error = "Decompression failed";
    if (error.empty() && !o->compressed) plain = std::string(chunk);
    if (error.empty()) {
        switch (o->kind) {
        case Kind::File: {
            size_t done = 0;
            // Writes at the descriptor's current offset and loops over short writes; a return of 0
            // counts as an error.
            while (done < plain.size()) {
                ssize_t n = ::write(o->fd, plain.data() + done, plain.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = "Write error (" + ErrnoText(errno) + ")";
                    break;
                }
                done += static_cast<size_t>(n);
            }
            break;
        }
        case Kind::Buffer:
            // Overwrites from `pos` and extends the data past its end: "abcdef" at pos 4 written
            // with "XYZ" becomes "abcdXYZ", and pos becomes 7.
            if (o->pos > o->data.size()) o->pos = o->data.size();
            o->data.replace(o->pos, std::min(plain.size(), o->data.size() - o->pos), plain);
            o->pos += plain.size();
            break;
        case Kind::Pipe:
            o->pipeUnit += plain;
            // The gathered unit goes to the handler only with a chunk flagged last packet.
            if (in.flags & kLastPacket) {
                bool ok = o->pipe->OnWrite(o->name, o->pipeUnit);
                o->pipeUnit.clear();
                if (!ok) error = "Pipe write failed";
            }
            break;
        case Kind::Registry:
            error = "Handle not writable";
            break;
        }
    }
    if (!error.empty()) {
        rep.ack = false;
        rep.payload = error + '\0';
        rep.isText = true;
        return rep;
    }
    // The size taken is that of the chunk on the wire (compressed when compressed), not the
    // inflated length.
    rep.payload = Record(in.handle, chunk.size(), 0, o->Position());
    rep.isRecord = true;
    rep.isWrite = true;
    return rep;
}

Device::Reply Device::Query(uint16_t command, std::string_view payload) {
    Reply rep;
    DatasIn in;
    ByteReader r(payload);
    Object* o = ReadDatas(r, in) ? Lookup(payload, in.handle) : nullptr;
    auto nack = [&](const std::string& s) {
        rep.ack = false;
        rep.payload = s + '\0';
        rep.isText = true;
        return rep;
    };
    if (!o) return nack("Invalid handle");
    bool isFile = o->fd >= 0;
    // The client's log is kept in memory: a file with a size but without times.
    if (!isFile && o->name == kClientLogName && (command == cmd::FileGetSize || command == cmd::FileGetTime)) {
        bool size = command == cmd::FileGetSize;
        rep.isRecord = true;
        rep.payload = Record(in.handle, size ? o->data.size() : 0, 0, static_cast<int64_t>(o->pos));
        if (!size) rep.payload.append(3 * kTimeSize, '\0');
        return rep;
    }
    if ((command == cmd::FileGetSize || command == cmd::FileGetTime || command == cmd::FileSetTime) && !isFile)
        return nack("Not a file handle");
    rep.isRecord = true;
    switch (command) {
    case cmd::FileGetSize: {
        struct stat st;
        if (::fstat(o->fd, &st) != 0) return nack("Unable to get file size");
        rep.payload = Record(in.handle, static_cast<uint64_t>(st.st_size), 0, o->Position());
        return rep;
    }
    case cmd::FileGetTime: {
        struct stat st;
        if (::fstat(o->fd, &st) != 0) return nack("Unable to get file time");
        ByteWriter w;
        w.Bytes(Record(in.handle, 0, 0, o->Position()));
        SimTime write = SimTimeFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec / 1000000));
        SimTime access = SimTimeFromUnix(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec / 1000000));
        auto c = m_creation.find(o->localPath);
        // The reply is the record followed by the creation, access and write times. Creation is
        // the value last set through `FileSetTime` for this path, which outlives handles, or else
        // the write time.
        PutTime(w, c != m_creation.end() ? c->second : write);
        PutTime(w, access);
        PutTime(w, write);
        rep.payload = w.Take();
        return rep;
    }
    case cmd::FileSetTime: {
        // Only the access and write times reach the file. The creation time is only remembered,
        // since `futimens` sets just those two.
        SimTime creation = GetTime(r), access = GetTime(r), write = GetTime(r);
        if (!r.ok()) return nack("Bad time request");
        struct timespec ts[2];
        ts[0].tv_sec = UnixFromSimTime(access);
        ts[0].tv_nsec = access.milliseconds * 1000000L;
        ts[1].tv_sec = UnixFromSimTime(write);
        ts[1].tv_nsec = write.milliseconds * 1000000L;
        if (::futimens(o->fd, ts) != 0) return nack("Unable to set file time (" + ErrnoText(errno) + ")");
        m_creation[o->localPath] = creation;
        rep.payload = std::string("OK") + '\0';
        rep.isRecord = false;
        rep.isText = true;
        return rep;
    }
    case cmd::BufSeek: {
        // Origin 0 is the start and 1 the current position; any other origin is refused. The
        // target is clamped to 0..size: size 10, pos 4, origin 1 and pos -6 give 0. The active
        // unit is dropped so that the next read starts at the new position.
        int64_t base = in.origin == 0 ? 0 : in.origin == 1 ? static_cast<int64_t>(o->pos) : -1;
        if (base < 0 || o->kind != Kind::Buffer) return nack("Bad seek");
        int64_t to = std::clamp<int64_t>(base + in.pos, 0, static_cast<int64_t>(o->data.size()));
        o->pos = static_cast<size_t>(to);
        o->unitActive = false;
        break;
    }
    default:
        // `BufTell` and `BufSize` work only on buffers, the client log included.
        if (o->kind != Kind::Buffer) return nack("Not a buffer handle");
        break;
    }
    // `BufTell` reports its answer in the position field with size 0; `BufSize` and `BufSeek`
    // report the data size.
    uint64_t size = command == cmd::BufTell ? 0 : o->data.size();
    rep.payload = Record(in.handle, size, 0, static_cast<int64_t>(o->pos));
    return rep;
}

Device::Reply Device::PathCommand(uint16_t command, std::string_view payload) {
    Reply rep;
    rep.isText = true;
    ByteReader r(payload);
    std::string name = r.CStr();
    std::string path = r.ok() ? ResolvePath(name) : std::string();
    auto done = [&](bool ok, const std::string& what) {
        rep.ack = ok;
        // The message quotes `errno` as left by the failing call; a success answers "OK".
        rep.payload = (ok ? std::string("OK") : what + " '" + name + "' (" + ErrnoText(errno) + ")") + '\0';
        return rep;
    };
    if (path.empty()) {
        rep.ack = false;
        rep.payload = "Access denied '" + name + "'" + '\0';
        return rep;
    }
    struct stat st;
    bool exists = ::lstat(path.c_str(), &st) == 0;
    switch (command) {
    case cmd::FileExists:
    case cmd::DirExists: {
        // The answer is a u32 1 or 0 rather than text, and it is an ACK even when the entry is
        // absent. `lstat` means a link counts as neither a file nor a directory.
        bool yes = exists && (command == cmd::FileExists ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
        ByteWriter w;
        w.U32LE(yes ? 1 : 0);
        rep.payload = w.Take();
        rep.isText = false;
        return rep;
    }
    case cmd::FileDelete:
        // An existing entry that is not a regular file is refused; `EISDIR` supplies the text of
        // the message.
        if (exists && !S_ISREG(st.st_mode)) {
            errno = EISDIR;
            return done(false, "Unable to delete file");
        }
        return done(::unlink(path.c_str()) == 0, "Unable to delete file");
    case cmd::DirCreate:
        return done(::mkdir(path.c_str(), 0755) == 0, "Unable to create directory");
    default:
        // Only `DirRemove` reaches this branch, since `Dispatch` sends just these five commands
        // here.
        return done(::rmdir(path.c_str()) == 0, "Unable to remove directory");
    }
}

// Nothing is run. The request is parsed (two C strings, and three more for `FileExecuteEx`),
// recorded for `Executions`, and answered with the handler's text or "Started". An empty program
// is refused before it is recorded.
Device::Reply Device::Execute(uint16_t command, std::string_view payload) {
    Reply rep;
    rep.isText = true;
    ByteReader r(payload);
    ExecRecord e;
    e.command = command;
    e.program = r.CStr();
    e.arguments = r.CStr();
    if (command == cmd::FileExecuteEx) {
        e.directory = r.CStr();
        e.number1 = r.CStr();
        e.number2 = r.CStr();
    }
    if (!r.ok() || e.program.empty()) {
        rep.ack = false;
        rep.payload = std::string("Bad execute request") + '\0';
        return rep;
    }
    m_execs.push_back(e);
    rep.payload = (m_execute ? m_execute(e) : std::string("Started")) + '\0';
    return rep;
}

// The pointer is into the object in the map and stays valid until that handle is closed.
std::string* Device::BufferData(const std::string& handle) {
    auto it = m_objects.find(handle);
    return it != m_objects.end() && it->second->kind == Kind::Buffer ? &it->second->data : nullptr;
}

// A buffer made here behaves like one opened by `BufAlloc`, starting at position 0.
std::string Device::NewBuffer(const std::string& name, std::string data) {
    auto o = std::make_unique<Object>();
    o->kind = Kind::Buffer;
    o->name = name;
    o->data = std::move(data);
    std::string handle = "B" + std::to_string(0x10000000ull + m_nextHandle++);
    m_objects[handle] = std::move(o);
    return handle;
}

// One CRLF-ended line per buffer, in handle order, with its size and position; "No data buffer"
// when there are none. The text carries no NUL.
std::string Device::DataBuffersReport() const {
    std::string report;
    for (const auto& [handle, o] : m_objects)
        if (o->kind == Kind::Buffer)
            report += handle + " '" + o->name + "' " + std::to_string(o->data.size()) + " bytes, pos " +
                      std::to_string(o->pos) + "\r\n";
    return report.empty() ? "No data buffer" : report;
}

}  // namespace devsim
