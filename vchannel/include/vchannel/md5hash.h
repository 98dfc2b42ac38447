// Running MD5 digests of the bytes that pass through remote handles and compression streams,
// written into the channel log as 32 lower-case hexadecimal digits.
#pragma once

#include <initializer_list>
#include <string>

#include "logging/md5.h"
#include "platform/wintypes.h"

class md5hash_t {
public:
    md5hash_t() = default;
    virtual ~md5hash_t() = default;

    void Reset();
    void Update(const void* data, UINT length);
    // Completes the digest. Finalising is done once; later calls give the same 16 bytes.
    void Final(BYTE out[16]);
    // The digest text, shortened for n > 0 to the first n/2 digits, "..." and the last n/2.
    const std::string& HexDigest(std::string& out, int n = 0);
    const std::string& Hex(std::string& out, int n = 0) { return HexDigest(out, n); }
    const std::string& HexCopy(std::string& out, int n = 0);
    // Whether both digests would come out the same for any bytes fed from now on.
    bool SameState(const md5hash_t& other) const;

private:
    CMD5Hash m_ctx;
    BYTE m_digest[16] = {};
    bool m_final = false;
};

// Feeds the same bytes to each digest of the list (null entries are skipped). A transfer's
// running digests often stand at the same state, having seen the same bytes: each group of those
// reads the bytes once, and the others of the group take the result.
void MD5UpdateEach(md5hash_t* const* digests, size_t count, const void* data, UINT length);
inline void MD5UpdateEach(std::initializer_list<md5hash_t*> digests, const void* data, UINT length) {
    MD5UpdateEach(digests.begin(), digests.size(), data, length);
}

bool MD5Hex(const void* data, UINT length, std::string& out);
bool MD5HexOfString(const char* text, std::string& out);
std::string MD5DigestToHex(const BYTE digest[16]);
bool CStrEqual(const char* a, const char* b);
