/*
 * Wraps one zlib compressor and one decompressor, each with its own fixed-size work buffer, plus
 * byte counters, loop counters and MD5 digests of what passes through them. DeflateInit or
 * InflateInit must run before Compress or Decompress, and the matching End call or the destructor
 * frees the zlib state and buffer. Compress emits compressed data only in whole buffers until an
 * empty call finishes the stream, while Decompress gathers all output of one input block through
 * InflateUnit. Every result block is grown with realloc by AppendOut, and failures leave a message
 * in m_lastError. ZlibTrace sends formatted text to a process-wide file and callback.
 */
#include "vchannel/zlib_stream.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "vchannel/vcstring.h"

namespace {

// Process-wide trace sinks, set by SetZlibTraceCallback and SetZlibTraceFile and read by every
// ZlibTrace call; either may be null, and then that sink is skipped.
zlib_trace_callback_t g_traceCallback = nullptr;
void* g_traceContext = nullptr;
FILE* g_traceFile = nullptr;

// Prefers zlib's own message in z.msg and falls back to the fixed text for the return code.
const char* StreamMessage(const z_stream& z, int rc) { return z.msg ? z.msg : ZlibErrorText(rc); }

}  // namespace

CZlibStream::CZlibStream() = default;

CZlibStream::~CZlibStream() {
    DeflateEnd();
    InflateEnd();
}

int CZlibStream::DeflateInit(ULONGLONG bufferSize, int level) {
    DeflateEnd();
    ResetDeflateCounters();
    // The limit is UINT_MAX because the buffer size is later handed to zlib as a uInt avail_out.
    if (bufferSize == 0 || bufferSize > UINT_MAX ||
        !(m_deflateBuffer = static_cast<BYTE*>(std::malloc(static_cast<size_t>(bufferSize))))) {
        m_lastError = "deflateInit failed: " + std::string(ZlibErrorText(Z_MEM_ERROR));
        return -1;
    }
    m_deflateBufferSize = bufferSize;
    m_deflate = z_stream{};
    int rc = deflateInit(&m_deflate, level);
    if (rc != Z_OK) {
        m_lastError = Format("deflateInit failed: %s", StreamMessage(m_deflate, rc));
        // The buffer is freed here because m_deflateOn stays false, so only this path can release
        // it.
        std::free(m_deflateBuffer);
        m_deflateBuffer = nullptr;
        m_deflateBufferSize = 0;
        return -1;
    }
    m_deflateOn = true;
    return 0;
}

int CZlibStream::InflateInit(ULONGLONG bufferSize) {
    InflateEnd();
    ResetInflateCounters();
    // Clearing the end flag lets a fresh stream accept input again after a previous stream reached
    // its end.
    m_inflateEnded = false;
    if (bufferSize == 0 || bufferSize > UINT_MAX ||
        !(m_inflateBuffer = static_cast<BYTE*>(std::malloc(static_cast<size_t>(bufferSize))))) {
        m_lastError = "inflateInit failed: " + std::string(ZlibErrorText(Z_MEM_ERROR));
        return -1;
    }
    m_inflateBufferSize = bufferSize;
    m_inflate = z_stream{};
    int rc = inflateInit(&m_inflate);
    if (rc != Z_OK) {
        m_lastError = Format("inflateInit failed: %s", StreamMessage(m_inflate, rc));
        std::free(m_inflateBuffer);
        m_inflateBuffer = nullptr;
        m_inflateBufferSize = 0;
        return -1;
    }
    m_inflateOn = true;
    return 0;
}

void CZlibStream::DeflateEnd() {
    // deflateEnd runs only on an initialised stream; a repeat call finds the flag false and a null
    // buffer, and free of null does nothing.
    if (m_deflateOn) deflateEnd(&m_deflate);
    m_deflateOn = false;
    std::free(m_deflateBuffer);
    m_deflateBuffer = nullptr;
    m_deflateBufferSize = 0;
}

void CZlibStream::InflateEnd() {
    if (m_inflateOn) inflateEnd(&m_inflate);
    m_inflateOn = false;
    std::free(m_inflateBuffer);
    m_inflateBuffer = nullptr;
    m_inflateBufferSize = 0;
}

void CZlibStream::ResetDeflateCounters() {
    m_deflateIn = m_deflateOut = 0;
    m_deflateLoops = 0;
    m_keptOutput = 0;
}

void CZlibStream::ResetInflateCounters() {
    m_inflateIn = m_inflateOut = 0;
    m_inflateLoops = 0;
}

// The result block is grown with realloc, so the caller releases it with std::free; a zero count
// leaves *out untouched, so it can stay null.
bool CZlibStream::AppendOut(BYTE** out, int* outLength, const BYTE* bytes, size_t count) {
    if (count == 0) return true;
    size_t now = static_cast<size_t>(*outLength);
    // The total must fit the int length; with now = INT_MAX - 5 and count = 10 the check fails and
    // *out keeps its old contents.
    if (count > static_cast<size_t>(INT_MAX) - now) {
        m_lastError = "output block too large";
        return false;
    }
    BYTE* grown = static_cast<BYTE*>(std::realloc(*out, now + count));
    if (!grown) {
        m_lastError = ZlibErrorText(Z_MEM_ERROR);
        return false;
    }
    std::memcpy(grown + now, bytes, count);
    *out = grown;
    *outLength = static_cast<int>(now + count);
    return true;
}

int CZlibStream::Compress(const void* data, ULONGLONG length, BYTE** out, int* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (!m_deflateOn) {
        m_lastError = "deflate stream not initialised";
        return 0;
    }
    if (length > UINT_MAX) {
        m_lastError = "input block too large";
        return 0;
    }
    m_deflate.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_deflate.avail_in = static_cast<uInt>(length);
    // The counter and input digest take the whole block before deflate runs, even if a later pass
    // fails.
    m_deflateIn += length;
    m_deflateInMD5.Update(data, static_cast<UINT>(length));
    // Data is flushed only in whole buffers; the empty call ends the stream.
    const int flush = length > 0 ? Z_PARTIAL_FLUSH : Z_FINISH;
    const uInt size = static_cast<uInt>(m_deflateBufferSize);
    int loops = 0;
    do {
        if (++loops > m_deflateLoops) m_deflateLoops = loops;
        // Each pass writes after the m_keptOutput bytes left unsent by the previous call, so
        // partial output builds up in the buffer across calls.
        m_deflate.next_out = m_deflateBuffer + m_keptOutput;
        m_deflate.avail_out = size - static_cast<uInt>(m_keptOutput);
        int rc = deflate(&m_deflate, flush);
        if (rc == Z_STREAM_ERROR) {
            m_lastError = Format("deflate failed: %s", StreamMessage(m_deflate, rc));
            return 0;
        }
        uInt produced = size - m_deflate.avail_out;
        // With a 16-byte buffer, a call that produces 10 bytes leaves avail_out at 6, so the 10
        // bytes are kept and nothing is returned; the next call fills the other 6, avail_out hits
        // 0, all 16 are sent and the loop runs again.
        if (m_deflate.avail_out != 0 && length > 0) {
            m_keptOutput = static_cast<int>(produced);
        } else {
            m_keptOutput = 0;
            // Only bytes actually handed out are counted and hashed, so kept bytes appear in the
            // counters once their buffer is sent.
            m_deflateOut += produced;
            m_deflateOutMD5.Update(m_deflateBuffer, produced);
            // On a 0 return *out may still hold blocks appended by earlier passes of this call.
            if (!AppendOut(out, outLength, m_deflateBuffer, produced)) return 0;
        }
    } while (m_deflate.avail_out == 0);
    return 1;
}

// Returns 1 on success and 0 on failure, with m_lastError set on failure.
int CZlibStream::Decompress(const void* data, UINT length, BYTE** out, int* outLength) {
    *out = nullptr;
    *outLength = 0;
    std::string plain;
    bool taken = false;
    int result = InflateUnit(data, length, plain, &taken);
    // The input digest is updated only when InflateUnit accepted the block, so rejected input
    // never reaches it.
    if (taken) m_inflateInMD5.Update(data, length);
    // The output in one update: the digest is the same as fed pass by pass.
    m_inflateOutMD5.Update(plain.data(), static_cast<UINT>(plain.size()));
    // After a failure the block holds what was produced before it.
    if (!AppendOut(out, outLength, reinterpret_cast<const BYTE*>(plain.data()), plain.size())) return 0;
    return result;
}

// Returns 1 when the input is used up or the stream ends cleanly, 0 otherwise; *taken reports
// whether the input was accepted and counted.
int CZlibStream::InflateUnit(const void* data, UINT length, std::string& out, bool* taken) {
    *taken = false;
    if (!m_inflateOn) {
        m_lastError = "inflate stream not initialised";
        return 0;
    }
    // An empty block after the end is still accepted, so the final call of a caller loop does not
    // fail.
    if (m_inflateEnded && length > 0) {
        m_lastError = Format("inflate failed while decompressing: %u bytes after the end of the stream", length);
        return 0;
    }
    *taken = true;
    m_inflate.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_inflate.avail_in = length;
    m_inflateIn += length;
    const size_t start = out.size();
    const uInt size = static_cast<uInt>(m_inflateBufferSize);
    int loops = 0;
    do {
        if (++loops > m_inflateLoops) m_inflateLoops = loops;
        m_inflate.next_out = m_inflateBuffer;
        // Unlike Compress, every pass reuses the whole buffer from the start, since each pass's
        // output is copied into out at once.
        m_inflate.avail_out = size;
        int rc = inflate(&m_inflate, Z_NO_FLUSH);
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            m_lastError = Format("inflate failed while decompressing: %s", StreamMessage(m_inflate, rc));
            return 0;
        }
        uInt produced = size - m_inflate.avail_out;
        // m_inflateLimit caps output per call: with a limit of 100, 90 bytes already gathered and
        // a pass giving 16, 106 exceeds 100 and those 16 bytes are neither counted nor appended.
        if (static_cast<ULONGLONG>(out.size() - start) + produced > m_inflateLimit) {
            m_lastError = Format("inflate failed while decompressing: output passes %llu bytes",
                                 static_cast<unsigned long long>(m_inflateLimit));
            return 0;
        }
        m_inflateOut += produced;
        out.append(reinterpret_cast<const char*>(m_inflateBuffer), produced);
        if (rc == Z_STREAM_END) {
            m_inflateEnded = true;
            // Bytes behind the end would otherwise be dropped without a word.
            if (m_inflate.avail_in > 0) {
                m_lastError = Format("inflate failed while decompressing: %u bytes after the end of the stream",
                                     m_inflate.avail_in);
                return 0;
            }
            return 1;
        }
    } while (m_inflate.avail_out == 0);
    // The loop stops once a pass leaves room in the buffer, which means zlib had no more output
    // for the input given.
    return 1;
}

void CZlibStream::GetDeflateMD5(std::string& in, std::string& out) {
    // The second argument to HexDigest is passed as 0 in all four calls.
    m_deflateInMD5.HexDigest(in, 0);
    m_deflateOutMD5.HexDigest(out, 0);
}

void CZlibStream::GetInflateMD5(std::string& in, std::string& out) {
    m_inflateInMD5.HexDigest(in, 0);
    m_inflateOutMD5.HexDigest(out, 0);
}

// Any null pointer skips its value; loops is the most passes seen in a single call since the last
// Init.
void CZlibStream::GetDeflateCounters(ULONGLONG* in, ULONGLONG* out, int* loops) const {
    if (in) *in = m_deflateIn;
    if (out) *out = m_deflateOut;
    if (loops) *loops = m_deflateLoops;
}

void CZlibStream::GetInflateCounters(ULONGLONG* in, ULONGLONG* out, int* loops) const {
    if (in) *in = m_inflateIn;
    if (out) *out = m_inflateOut;
    if (loops) *loops = m_inflateLoops;
}

void SetZlibTraceCallback(zlib_trace_callback_t callback, void* context) {
    g_traceCallback = callback;
    g_traceContext = context;
}

void SetZlibTraceFile(FILE* file) { g_traceFile = file; }

void ZlibTrace(const char* format, ...) {
    char stackBuffer[8192];
    char* text = stackBuffer;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A copy of the argument list is kept because the first vsnprintf consumes args, and the copy
    // is needed if the text must be formatted again.
    int n = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    char* heap = nullptr;
    // Text longer than the stack buffer is formatted again into a heap block of n + 1 bytes; if
    // that allocation fails, the truncated stack text is used.
    if (n >= static_cast<int>(sizeof stackBuffer)) {
        heap = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (heap) {
            std::vsnprintf(heap, static_cast<size_t>(n) + 1, format, copy);
            text = heap;
        }
    }
    va_end(copy);
    // A formatting error leaves an empty line instead of undefined buffer contents.
    if (n < 0) stackBuffer[0] = '\0';
    if (g_traceFile) std::fprintf(g_traceFile, "[TRC] %s\n", text);
    if (g_traceCallback) g_traceCallback(text, g_traceContext);
    std::free(heap);
}

// Maps zlib return codes to fixed strings; any code not listed, including Z_OK, gives "Unknown
// error".
const char* ZlibErrorText(int code) {
    switch (code) {
    case Z_ERRNO: return "error reading in/out stream";
    case Z_STREAM_ERROR: return "invalid compression level";
    case Z_DATA_ERROR: return "invalid or incomplete deflate data";
    case Z_MEM_ERROR: return "out of memory";
    case Z_BUF_ERROR: return "Buffer error";
    case Z_VERSION_ERROR: return "zlib version mismatch!";
    default: return "Unknown error";
    }
}
