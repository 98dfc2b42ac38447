// The compression behind one compressed remote handle: a deflate stream for what the session
// writes and an inflate stream for what it reads, both living as long as the handle.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>

#include "platform/wintypes.h"
#include "vchannel/md5hash.h"

class CZlibStream {
public:
    // Inflate output of one call may not pass this many bytes: a small unit must not be allowed
    // to expand into all of memory.
    static constexpr ULONGLONG kDefaultInflateLimit = 256ull << 20;

    CZlibStream();
    ~CZlibStream();
    CZlibStream(const CZlibStream&) = delete;
    CZlibStream& operator=(const CZlibStream&) = delete;

    int DeflateInit(ULONGLONG bufferSize, int level);
    int InflateInit(ULONGLONG bufferSize);
    // The out block comes from the C heap and is the caller's to free (also after a failure).
    int Compress(const void* data, ULONGLONG length, BYTE** out, int* outLength);
    int Decompress(const void* data, UINT length, BYTE** out, int* outLength);
    // The inflation of Decompress without its digests: the output is appended to `out`, a
    // buffer the caller keeps from unit to unit, and the caller feeds InflateInDigest and
    // InflateOutDigest (with its own digests of the same bytes, in one pass). `taken` tells
    // whether the input went into the stream, and so belongs to the input digest.
    int InflateUnit(const void* data, UINT length, std::string& out, bool* taken);
    md5hash_t& InflateInDigest() { return m_inflateInMD5; }
    md5hash_t& InflateOutDigest() { return m_inflateOutMD5; }
    void DeflateEnd();
    void InflateEnd();
    void ResetDeflateCounters();
    void ResetInflateCounters();
    void GetDeflateMD5(std::string& in, std::string& out);
    void GetInflateMD5(std::string& in, std::string& out);
    void GetDeflateCounters(ULONGLONG* in, ULONGLONG* out, int* loops) const;
    void GetInflateCounters(ULONGLONG* in, ULONGLONG* out, int* loops) const;

    // True once the inflate side has seen the end of its stream with no byte after it: a unit
    // that ends the data must leave the stream there, or the data was cut short.
    bool InflateStreamEnded() const { return m_inflateEnded; }
    void SetInflateLimit(ULONGLONG bytes) { m_inflateLimit = bytes; }
    const std::string& GetLastError() const { return m_lastError; }

private:
    bool AppendOut(BYTE** out, int* outLength, const BYTE* bytes, size_t count);

    std::string m_lastError;
    z_stream m_deflate{};
    BYTE* m_deflateBuffer = nullptr;
    ULONGLONG m_deflateBufferSize = 0;
    int m_keptOutput = 0;
    ULONGLONG m_deflateIn = 0;
    ULONGLONG m_deflateOut = 0;
    md5hash_t m_deflateInMD5;
    md5hash_t m_deflateOutMD5;
    int m_deflateLoops = 0;
    z_stream m_inflate{};
    BYTE* m_inflateBuffer = nullptr;
    ULONGLONG m_inflateBufferSize = 0;
    ULONGLONG m_inflateIn = 0;
    ULONGLONG m_inflateOut = 0;
    md5hash_t m_inflateInMD5;
    md5hash_t m_inflateOutMD5;
    int m_inflateLoops = 0;
    bool m_deflateOn = false;
    bool m_inflateOn = false;
    bool m_inflateEnded = false;
    ULONGLONG m_inflateLimit = kDefaultInflateLimit;
};

using zlib_trace_callback_t = void (*)(const char* text, void* context);
void SetZlibTraceCallback(zlib_trace_callback_t callback, void* context);
void SetZlibTraceFile(FILE* file);
void ZlibTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* ZlibErrorText(int code);
