// The MD5 message digest of RFC 1321, for the logs' and the channel's digests.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// The MD5 message digest of RFC 1321. The field order is the RFC's context, which the channel
// library's running digests share so that they can reuse these operations.
class CMD5Hash {
public:
    CMD5Hash() { Init(); }
    virtual ~CMD5Hash() = default;

    void Init();
    void Update(const void* data, UINT length);
    void Final(BYTE out[16]);
    void Transform();

    static void Digest(const void* data, UINT length, BYTE out[16]);
    // Whether both contexts would give the same digest for any bytes that follow: the same
    // chaining values, count and bytes waiting in the block.
    bool SameState(const CMD5Hash& other) const;

protected:
    uint32_t m_state[4];
    uint32_t m_count[2];
    BYTE m_block[64];
};
