/*
 * Computes MD5 digests in pieces. Init sets the four state words and clears the 64-bit bit count.
 * Update keeps any tail under 64 bytes in m_block and runs TransformBlock on each full block.
 * Final pads, appends the bit count and writes the state out as 16 bytes. The bit count also tells
 * every method how many bytes wait in m_block, so state, count and block must change together;
 * Digest runs the whole sequence for one buffer, and SameState compares two contexts mid-stream.
 */
#include <cstring>

#include "logging/md5.h"

namespace {

constexpr uint32_t kInitState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// n must stay between 1 and 31, because a shift by 32 is undefined in C++; the steps below use 4
// to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads four bytes as a little-endian word whatever the host's byte order, one byte at a time, so
// the block needs no alignment.
inline uint32_t LoadLE32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Round functions of RFC 1321 (G is written into its step below); F in the form that needs one
// operation less.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The 64 steps written out: a loop that picks the round function, the word and the shift at run
// time costs about a third of the digest's speed, and every byte a transfer moves goes through it.
// The word and the constant are added first, as they do not wait for the previous step's result.
#define MD5_STEP(f, a, b, c, d, word, shift, sine) \
    a += (word) + (sine);                          \
    a += f(b, c, d);                               \
    a = b + Rotl(a, shift)
// G's two terms never share a bit, so they can be added one by one, the one without b first.
#define MD5_STEP_G(a, b, c, d, word, shift, sine) \
    a += (word) + (sine) + (c & ~d);              \
    a += b & d;                                   \
    a = b + Rotl(a, shift)

// Each step updates one word, and the next step's arguments rotate a, b, c, d by one place, so
// every four steps touch each word once. The sums into state at the end chain the blocks, so each
// result builds on every block before it.
void TransformBlock(uint32_t state[4], const BYTE block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLE32(block + i * 4);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(F, a, b, c, d, m[0], 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, m[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, m[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, m[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, m[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, m[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, m[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, m[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, m[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, m[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, m[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, m[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, m[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, m[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, m[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, m[15], 22, 0x49b40821);

    MD5_STEP_G(a, b, c, d, m[1], 5, 0xf61e2562);
    MD5_STEP_G(d, a, b, c, m[6], 9, 0xc040b340);
    MD5_STEP_G(c, d, a, b, m[11], 14, 0x265e5a51);
    MD5_STEP_G(b, c, d, a, m[0], 20, 0xe9b6c7aa);
    MD5_STEP_G(a, b, c, d, m[5], 5, 0xd62f105d);
    MD5_STEP_G(d, a, b, c, m[10], 9, 0x02441453);
    MD5_STEP_G(c, d, a, b, m[15], 14, 0xd8a1e681);
    MD5_STEP_G(b, c, d, a, m[4], 20, 0xe7d3fbc8);
    MD5_STEP_G(a, b, c, d, m[9], 5, 0x21e1cde6);
    MD5_STEP_G(d, a, b, c, m[14], 9, 0xc33707d6);
    MD5_STEP_G(c, d, a, b, m[3], 14, 0xf4d50d87);
    MD5_STEP_G(b, c, d, a, m[8], 20, 0x455a14ed);
    MD5_STEP_G(a, b, c, d, m[13], 5, 0xa9e3e905);
    MD5_STEP_G(d, a, b, c, m[2], 9, 0xfcefa3f8);
    MD5_STEP_G(c, d, a, b, m[7], 14, 0x676f02d9);
    MD5_STEP_G(b, c, d, a, m[12], 20, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, m[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, m[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, m[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, m[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, m[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, m[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, m[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, m[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, m[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, m[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, m[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, m[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, m[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, m[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, m[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, m[2], 23, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, m[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, m[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, m[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, m[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, m[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, m[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, m[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, m[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, m[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, m[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, m[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, m[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, m[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, m[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, m[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, m[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP
#undef MD5_STEP_G

}  // namespace

// Needed before the first Update: a zero count also marks m_block as holding no waiting bytes.
void CMD5Hash::Init() {
    std::memcpy(m_state, kInitState, sizeof(m_state));
    m_count[0] = 0;
    m_count[1] = 0;
}

void CMD5Hash::Transform() { TransformBlock(m_state, m_block); }

void CMD5Hash::Update(const void* data, UINT length) {
    const BYTE* in = static_cast<const BYTE*>(data);
    // Bytes already waiting in m_block are the bit count over 8, modulo 64. After 70 bytes the
    // count is 560 bits, giving 70 & 63 = 6.
    UINT index = (m_count[0] >> 3) & 0x3F;
    // length << 3 loses the top three bits of length, which length >> 29 adds to the high word,
    // and the comparison catches the carry out of the low word. For length 0x20000000, addBits
    // wraps to 0 and the high word grows by 1.
    uint32_t addBits = length << 3;
    m_count[0] += addBits;
    if (m_count[0] < addBits) ++m_count[1];
    m_count[1] += length >> 29;

    UINT pos = 0;
    // A tail left by an earlier call is filled first. Data too short to fill it is only appended,
    // since the count already holds it.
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
    // Whole blocks are transformed where they lie: the copy into the block buffer would only
    // move them once more.
    for (; pos + 64 <= length; pos += 64) TransformBlock(m_state, in + pos);
    // Fewer than 64 bytes remain. They wait at the start of m_block, where the next Update or
    // Final finds them through the count.
    if (pos < length) std::memcpy(m_block, in + pos, length - pos);
}

// Padding is one 0x80 byte, zeros up to byte 56, then the bit count as 8 little-endian bytes. With
// 60 bytes waiting there is no room for the count, so bytes 61 to 63 are zeroed and that block is
// transformed; a block of zeros and the count follows. Padding leaves m_count unchanged, so the
// count written is the message's own.
void CMD5Hash::Final(BYTE out[16]) {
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

void CMD5Hash::Digest(const void* data, UINT length, BYTE out[16]) {
    CMD5Hash context;
    context.Update(data, length);
    context.Final(out);
}

// Bytes past the waiting count in m_block are leftovers of earlier blocks and are not compared.
// After 70 bytes, only the first 6 matter.
bool CMD5Hash::SameState(const CMD5Hash& other) const {
    if (std::memcmp(m_state, other.m_state, sizeof m_state) != 0 || m_count[0] != other.m_count[0] ||
        m_count[1] != other.m_count[1])
        return false;
    UINT waiting = (m_count[0] >> 3) & 0x3F;
    return std::memcmp(m_block, other.m_block, waiting) == 0;
}
