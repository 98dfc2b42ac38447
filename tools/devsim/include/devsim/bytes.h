// Byte readers and writers of the device simulator. They are deliberately the simulator's own,
// separate from the session library's, so that the two sides of the protocol check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace devsim {

class ByteWriter {
public:
    void U8(uint8_t v) { m_out.push_back(static_cast<char>(v)); }
    void U16BE(uint16_t v) { U8(static_cast<uint8_t>(v >> 8)); U8(static_cast<uint8_t>(v)); }
    void U16LE(uint16_t v) { U8(static_cast<uint8_t>(v)); U8(static_cast<uint8_t>(v >> 8)); }
    void U32LE(uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64LE(uint64_t v) {
        for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Bytes(std::string_view b) { m_out.append(b.data(), b.size()); }
    void Reserve(size_t n) { m_out.reserve(n); }
    void Zeros(size_t n) { m_out.append(n, '\0'); }
    // A text with its terminating NUL.
    void CStr(std::string_view s) { Bytes(s); U8(0); }
    // A text in a fixed field: cut to width - 1, NUL-terminated, zero-padded.
    void FixedText(std::string_view s, size_t width) {
        size_t n = s.size() < width ? s.size() : width - 1;
        Bytes(s.substr(0, n));
        Zeros(width - n);
    }
    const std::string& str() const { return m_out; }
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Reads a bounded view; every read past the end fails and leaves the reader failed.
class ByteReader {
public:
    explicit ByteReader(std::string_view in) : m_in(in) {}
    bool ok() const { return m_ok; }
    size_t remaining() const { return m_ok ? m_in.size() - m_pos : 0; }
    size_t pos() const { return m_pos; }

    uint8_t U8() { return Need(1) ? static_cast<uint8_t>(m_in[m_pos++]) : 0; }
    uint16_t U16BE() {
        if (!Need(2)) return 0;
        uint16_t v = static_cast<uint16_t>((B(0) << 8) | B(1));
        m_pos += 2;
        return v;
    }
    uint16_t U16LE() {
        if (!Need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(B(0) | (B(1) << 8));
        m_pos += 2;
        return v;
    }
    uint32_t U32LE() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | B(static_cast<size_t>(i));
        m_pos += 4;
        return v;
    }
    uint64_t U64LE() {
        if (!Need(8)) return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | B(static_cast<size_t>(i));
        m_pos += 8;
        return v;
    }
    std::string_view Bytes(size_t n) {
        if (!Need(n)) return {};
        std::string_view v = m_in.substr(m_pos, n);
        m_pos += n;
        return v;
    }
    // A NUL-terminated text; fails when no NUL lies within the data.
    std::string CStr() {
        if (!m_ok) return {};
        size_t end = m_in.find('\0', m_pos);
        if (end == std::string_view::npos) {
            m_ok = false;
            return {};
        }
        std::string s(m_in.substr(m_pos, end - m_pos));
        m_pos = end + 1;
        return s;
    }
    // A text in a fixed field of `width` bytes: up to its first NUL, which must lie in the field.
    std::string FixedText(size_t width) {
        std::string_view f = Bytes(width);
        if (!m_ok) return {};
        size_t end = f.find('\0');
        if (end == std::string_view::npos) {
            m_ok = false;
            return {};
        }
        return std::string(f.substr(0, end));
    }

private:
    bool Need(size_t n) {
        if (!m_ok || m_in.size() - m_pos < n) {
            m_ok = false;
            return false;
        }
        return true;
    }
    uint32_t B(size_t i) const { return static_cast<uint8_t>(m_in[m_pos + i]); }

    std::string_view m_in;
    size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace devsim
