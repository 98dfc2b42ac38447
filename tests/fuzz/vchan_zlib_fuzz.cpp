// The compressed units a device sends for a compressed handle: the inflate side of CZlibStream,
// fed unit by unit as the transfers feed it (InflateUnit, and Decompress with its digests).
//
// Input: byte 0 bits 0-1 pick the inflate buffer size, byte 1 the inflate limit; then units,
// each a 16-bit little-endian length and that many bytes. Every run also compresses the bytes
// after the two option bytes and inflates them back in pieces: the result must be those bytes,
// and a complete stream must have been seen.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vchan_peer.h"
#include "vchannel/zlib_stream.h"

using vchanfuzz::Input;

namespace {

constexpr ULONGLONG kBufferSizes[] = {1, 64, 1000, 16384};

std::string OnePiece(const std::string& stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) __builtin_trap();
    std::string out;
    char block[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

void Hostile(Input in) {
    CZlibStream zs;
    const ULONGLONG bufferSize = kBufferSizes[in.Byte() & 3];
    const uint8_t limitByte = in.Byte();
    if (zs.InflateInit(bufferSize) != 0) __builtin_trap();
    if (limitByte & 1) zs.SetInflateLimit(static_cast<ULONGLONG>(limitByte) * 257);
    const bool useDecompress = limitByte & 2;
    std::string all, fed;
    bool allTaken = true;
    for (int units = 0; !in.Empty() && units < 64; ++units) {
        std::string unit = in.Bytes(in.U16());
        fed += unit;
        int ok;
        if (useDecompress) {
            BYTE* out = nullptr;
            int outLength = 0;
            ok = zs.Decompress(unit.data(), static_cast<UINT>(unit.size()), &out, &outLength);
            if (outLength < 0 || (outLength > 0 && !out)) __builtin_trap();
            if (out) all.append(reinterpret_cast<const char*>(out), static_cast<size_t>(outLength));
            std::free(out);
        } else {
            bool taken = false;
            size_t before = all.size();
            ok = zs.InflateUnit(unit.data(), static_cast<UINT>(unit.size()), all, &taken);
            if (!taken && all.size() != before) __builtin_trap();
        }
        if (!ok) {
            allTaken = false;
            break;
        }
    }
    // A stream taken whole, unit by unit, inflates to what zlib makes of it in one piece.
    if (allTaken && zs.InflateStreamEnded() && all != OnePiece(fed)) __builtin_trap();
    std::string in5, out5;
    zs.GetInflateMD5(in5, out5);
}

// Compress → inflate in pieces must give the bytes back.
void RoundTrip(const uint8_t* data, size_t size, ULONGLONG bufferSize) {
    CZlibStream deflater, inflater;
    if (deflater.DeflateInit(1000, Z_DEFAULT_COMPRESSION) != 0) __builtin_trap();
    if (inflater.InflateInit(bufferSize) != 0) __builtin_trap();
    std::string plain(reinterpret_cast<const char*>(data), size), back;
    // The session writes in blocks of up to 1500 bytes and ends with an empty write.
    for (size_t at = 0;; at += 1500) {
        size_t chunk = at < size ? std::min<size_t>(1500, size - at) : 0;
        BYTE* out = nullptr;
        int outLength = 0;
        if (deflater.Compress(plain.data() + at, chunk, &out, &outLength) != 1) __builtin_trap();
        bool taken = false;
        if (outLength && inflater.InflateUnit(out, static_cast<UINT>(outLength), back, &taken) != 1) __builtin_trap();
        std::free(out);
        if (chunk == 0) break;
    }
    if (back != plain || !inflater.InflateStreamEnded()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Hostile(Input(data, size));
    if (size >= 2) RoundTrip(data + 2, size - 2, kBufferSizes[data[0] & 3]);
    return 0;
}
