// Running MD5 digests of the bytes that pass through remote handles and compression streams,
// written into the channel log as 32 lower-case hexadecimal digits.
#pragma once

#include <string>

#include "logging/logger_utility.h"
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

private:
    CLoggerUtility::CMD5Hash m_ctx;
    BYTE m_digest[16] = {};
    bool m_final = false;
};

bool MD5Hex(const void* data, UINT length, std::string& out);
bool MD5HexOfString(const char* text, std::string& out);
std::string MD5DigestToHex(const BYTE digest[16]);
bool CStrEqual(const char* a, const char* b);
