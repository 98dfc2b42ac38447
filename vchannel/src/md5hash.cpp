/*
 * Wraps an incremental MD5 context so that finishing it more than once returns one cached digest,
 * rendered as lowercase hex, either whole or cut down to its two ends. MD5UpdateEach feeds one
 * buffer to several digests. When a digest began in the same state as one already updated, it gets
 * a copy of that updated digest instead of hashing the data again.
 */
#include "vchannel/md5hash.h"

#include <cstring>

#include "vchannel/vcstring.h"

// Clearing the flag makes the next Final digest new input instead of returning the cached digest.
void md5hash_t::Reset() {
    m_ctx.Init();
    m_final = false;
}

void md5hash_t::Update(const void* data, UINT length) {
    if (length > 0) m_ctx.Update(data, length);
}

void md5hash_t::Final(BYTE out[16]) {
    // A second pass through the core's final would pad an already padded message; the digest
    // of the bytes fed is kept instead.
    if (!m_final) {
        m_ctx.Final(m_digest);
        m_final = true;
    }
    std::memcpy(out, m_digest, 16);
}

// Finalizes through Final. For n > 0 it keeps n/2 hex digits from each end: n = 8 gives the first
// 4 and last 4 digits around "...", 11 characters in all. For n <= 0 it returns all 32 digits.
const std::string& md5hash_t::HexDigest(std::string& out, int n) {
    BYTE digest[16];
    Final(digest);
    std::string hex = MD5DigestToHex(digest);
    if (n > 0) {
        // Never more than the whole text on either side of the dots.
        size_t half = static_cast<size_t>(n / 2);
        if (half > hex.size()) half = hex.size();
        hex = hex.substr(0, half) + "..." + hex.substr(hex.size() - half);
    }
    out = hex;
    return out;
}

const std::string& md5hash_t::HexCopy(std::string& out, int n) {
    std::string tmp;
    HexDigest(tmp, n);
    out = tmp;
    return out;
}

bool md5hash_t::SameState(const md5hash_t& other) const {
    // A finalized digest and an unfinalized one never compare equal; two finalized ones compare by
    // their cached digests.
    if (m_final || other.m_final) return m_final == other.m_final && std::memcmp(m_digest, other.m_digest, 16) == 0;
    return m_ctx.SameState(other.m_ctx);
}

// Up to four distinct starting states are remembered; any digest beyond them is hashed on its own.
// Null entries are skipped.
void MD5UpdateEach(md5hash_t* const* digests, size_t count, const void* data, UINT length) {
    if (length == 0) return;
    constexpr size_t kMaxGroups = 4;
    md5hash_t before[kMaxGroups];
    const md5hash_t* after[kMaxGroups] = {};
    size_t groups = 0;
    for (size_t i = 0; i < count; ++i) {
        md5hash_t* digest = digests[i];
        if (!digest) continue;
        bool done = false;
        for (size_t g = 0; g < groups && !done; ++g) {
            // A digest named twice is fed once.
            if (digest == after[g]) {
                done = true;
            } else if (digest->SameState(before[g])) {
                *digest = *after[g];
                done = true;
            }
        }
        if (done) continue;
        if (groups < kMaxGroups) {
            // The snapshot is taken before Update, so later digests are compared against the state
            // this one had.
            before[groups] = *digest;
            after[groups++] = digest;
        }
        digest->Update(data, length);
    }
}

bool MD5Hex(const void* data, UINT length, std::string& out) {
    md5hash_t h;
    h.Update(data, length);
    h.HexDigest(out, 0);
    return true;
}

bool MD5HexOfString(const char* text, std::string& out) {
    return MD5Hex(text, text ? static_cast<UINT>(std::strlen(text)) : 0, out);
}

std::string MD5DigestToHex(const BYTE d[16]) {
    return Format("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", d[0], d[1],
                  d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13],
                  d[14], d[15]);
}

bool CStrEqual(const char* a, const char* b) {
    // Two nulls are equal; a single null is unequal to anything.
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}
