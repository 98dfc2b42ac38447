// Little-endian byte records read and written with every access checked against the record's
// size: whatever a peer or a file hands over is read through a CByteReader, so a short record
// fails the read instead of reading past its end.
//
// Two ways to read: at an offset (Has/U16/U32, as a file format with tables at offsets is read),
// or in order from the start (the sequential U8()/U16()/... forms), where the first access past
// the end marks the reader failed, gives zero, and every later access gives zero too; Ok() says
// whether every field was there. CByteWriter writes in order the same way and never past its
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace byte_records {

// The value of `width` bytes at `p`, least significant first. The caller has checked the bounds.
inline uint64_t LoadLE(const unsigned char* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

inline void StoreLE(unsigned char* p, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace byte_records

class CByteReader {
public:
    CByteReader(const void* bytes, size_t size) : m_p(static_cast<const unsigned char*>(bytes)), m_n(bytes ? size : 0) {}

    // Whether `len` bytes from `off` lie inside the record (no overflow for any offset).
    bool Has(uint64_t off, uint64_t len) const { return off <= m_n && len <= m_n - off; }
    bool U8(uint64_t off, uint8_t& v) const { return Load(off, v); }
    bool U16(uint64_t off, uint16_t& v) const { return Load(off, v); }
    bool U32(uint64_t off, uint32_t& v) const { return Load(off, v); }
    bool U64(uint64_t off, uint64_t& v) const { return Load(off, v); }
    const unsigned char* At(uint64_t off) const { return m_p + off; }
    size_t Size() const { return m_n; }

    uint8_t U8() { return Next<uint8_t>(); }
    uint16_t U16() { return Next<uint16_t>(); }
    int16_t I16() { return static_cast<int16_t>(Next<uint16_t>()); }
    uint32_t U32() { return Next<uint32_t>(); }
    uint64_t U64() { return Next<uint64_t>(); }
    // Copies the next `n` bytes to `out`; past the end `out` is zero-filled and the reader fails.
    bool Bytes(void* out, size_t n) {
        if (!Take(n)) {
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, m_p + m_pos - n, n);
        return true;
    }
    bool Skip(size_t n) { return Take(n); }
    size_t Pos() const { return m_pos; }
    bool Ok() const { return m_ok; }

private:
    template <class T>
    bool Load(uint64_t off, T& v) const {
        if (!Has(off, sizeof(T))) return false;
        v = static_cast<T>(byte_records::LoadLE(m_p + off, sizeof(T)));
        return true;
    }
    template <class T>
    T Next() {
        if (!Take(sizeof(T))) return 0;
        return static_cast<T>(byte_records::LoadLE(m_p + m_pos - sizeof(T), sizeof(T)));
    }
    bool Take(size_t n) {
        if (!m_ok || !Has(m_pos, n)) {
            m_ok = false;
            return false;
        }
        m_pos += n;
        return true;
    }

    const unsigned char* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
};

class CByteWriter {
public:
    CByteWriter(void* bytes, size_t size) : m_p(static_cast<unsigned char*>(bytes)), m_n(bytes ? size : 0) {}

    void U8(uint8_t v) { Put(v, 1); }
    void U16(uint16_t v) { Put(v, 2); }
    void I16(int16_t v) { Put(static_cast<uint16_t>(v), 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void Bytes(const void* in, size_t n) {
        if (!Take(n)) return;
        std::memcpy(m_p + m_pos - n, in, n);
    }
    size_t Pos() const { return m_pos; }
    bool Ok() const { return m_ok; }

private:
    void Put(uint64_t v, size_t width) {
        if (Take(width)) byte_records::StoreLE(m_p + m_pos - width, v, width);
    }
    bool Take(size_t n) {
        if (!m_ok || m_pos > m_n || n > m_n - m_pos) {
            m_ok = false;
            return false;
        }
        m_pos += n;
        return true;
    }

    unsigned char* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
};
