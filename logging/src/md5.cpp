#include <cstring>

#include "logging/logger_utility.h"

namespace {

constexpr uint32_t kInitState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void TransformBlock(uint32_t state[4], const BYTE block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void CLoggerUtility::CMD5Hash::Init() {
    std::memcpy(m_state, kInitState, sizeof(m_state));
    m_count[0] = 0;
    m_count[1] = 0;
}

void CLoggerUtility::CMD5Hash::Transform() { TransformBlock(m_state, m_block); }

void CLoggerUtility::CMD5Hash::Update(const void* data, UINT length) {
    const BYTE* in = static_cast<const BYTE*>(data);
    UINT index = (m_count[0] >> 3) & 0x3F;
    uint32_t addBits = length << 3;
    m_count[0] += addBits;
    if (m_count[0] < addBits) ++m_count[1];
    m_count[1] += length >> 29;

    UINT pos = 0;
    if (index > 0) {
        UINT room = 64 - index;
        if (length < room) {
            std::memcpy(m_block + index, in, length);
            return;
        }
        std::memcpy(m_block + index, in, room);
        Transform();
        pos = room;
    }
    for (; pos + 64 <= length; pos += 64) {
        std::memcpy(m_block, in + pos, 64);
        Transform();
    }
    if (pos < length) std::memcpy(m_block, in + pos, length - pos);
}

void CLoggerUtility::CMD5Hash::Final(BYTE out[16]) {
    UINT index = (m_count[0] >> 3) & 0x3F;
    m_block[index] = 0x80;
    if (index < 56) {
        std::memset(m_block + index + 1, 0, 55 - index);
    } else {
        std::memset(m_block + index + 1, 0, 63 - index);
        Transform();
        std::memset(m_block, 0, 56);
    }
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < 4; ++b) m_block[56 + w * 4 + b] = static_cast<BYTE>(m_count[w] >> (8 * b));
    }
    Transform();
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<BYTE>(m_state[w] >> (8 * b));
    }
}

void CLoggerUtility::CMD5Hash::Digest(const void* data, UINT length, BYTE out[16]) {
    CMD5Hash context;
    context.Update(data, length);
    context.Final(out);
}
