/*
 * Reads and writes a registry hive, held as a tree of RegHiveKey, in its REGEDIT4 text form.
 * ParseRegHive runs a one-shot Parser. Its constructor strips a byte order mark, turning UTF-16LE
 * into UTF-8, and splits the text into line views. Run checks the header and sends each line to
 * Section, which picks the current key, or to Value, which stores data in that key; Hex reads
 * continuation lines for hex data. FormatRegHive walks the tree depth first through FormatKey and
 * FormatValue, writing each value in the first form that reads back as the same bytes. Name
 * lookups fold only ASCII letters through RegNamesEqual, and AddSubKey keeps sub-keys sorted by
 * their upper-cased names.
 */
#include "registry_hive.h"

#include <algorithm>
#include <cstdio>

#include "platform/byte_records.h"
#include "utf8.h"

namespace {

using platform_utf8::AppendUtf8;

// Value type numbers as held in RegHiveValue::type. Type 1 alone can be written as a quoted text,
// and type 4 alone as dword:. Types 1, 2 and 7 are the texts that Hex converts from UTF-16 in a
// version 5 file.
constexpr DWORD kTypeSz = 1;
constexpr DWORD kTypeExpandSz = 2;
constexpr DWORD kTypeBinary = 3;
constexpr DWORD kTypeDword = 4;
constexpr DWORD kTypeMultiSz = 7;

// Folds only a to z, so any other byte, UTF-8 included, compares as it is; no locale is consulted.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = UpperAscii(c);
    return u;
}

// Compares upper-cased copies, so "apple" sorts before "Banana" even though 'a' comes after 'B' in
// ASCII.
bool LessNoCase(std::string_view a, std::string_view b) { return Upper(a) < Upper(b); }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Unlike TrimLeft, this also drops a trailing CR.
std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Returns -1 for any byte that is not a hex digit; every caller treats a negative result as a
// parse failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes) {
    std::string out;
    // Counts whole 16-bit units only, so an odd last byte is ignored.
    size_t n = bytes.size() / 2;
    CByteReader units(bytes.data(), bytes.size());
    auto unit = [&](size_t i) {
        uint16_t u = 0;
        // Unit i starts at byte 2 * i of the input.
        units.U16(2 * i, u);
        return static_cast<uint32_t>(u);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        // A high surrogate followed by a low one makes a single code point. For example, D83D then
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            // Either a low surrogate with no high one before it, or a high surrogate not followed
            // by a low one.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Used once per text through Run. Its line views point into the caller's text or into m_decoded,
// so it must not outlive either.
class Parser {
public:
    Parser(std::string_view text, const char* rootName, RegHiveKey& root, RegHiveParseError* error)
        : m_rootName(rootName), m_root(root), m_error(error) {
        // Taken before the BOM is stripped. A file holding only a BOM therefore counts as not
        // empty, and because it has no line end it is treated as cut short.
        bool empty = text.empty();
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
            static_cast<unsigned char>(text[1]) == 0xFE) {
            // The views below now point into m_decoded, which lives exactly as long as the Parser.
            m_decoded = Utf16ToUtf8(text.substr(2));
            text = m_decoded;
        } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        }
        // Every hive this store writes ends with a line end, so a last line without one is the
        // mark of a file cut short (an interrupted copy, a full disk): its last value may have
        // lost digits and every key after it is gone, so the file is not taken for a hive.
        m_cutShort = !empty && (text.empty() || text.back() != '\n');
        // When the text ends with '\n', the loop stops right after the last line, so no empty line
        // is added at the end.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            // Removes the CR of a CRLF line end, one CR only.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            m_lines.push_back(line);
            start = end + 1;
        }
    }

    bool Run() {
        // The root is emptied before any check. A failed parse leaves only the keys read before
        // the error.
        m_root = RegHiveKey{};
        m_root.name = m_rootName;
        if (m_cutShort)
            return Fail(m_lines.empty() ? 0 : m_lines.size() - 1, "the last line has no line end: the file is cut short");
        size_t i = 0;
        while (i < m_lines.size() && Trim(m_lines[i]).empty()) ++i;
        if (i == m_lines.size()) return true;
        std::string_view header = Trim(m_lines[i]);
        // The version 5 header only changes what Hex does with hex(1), hex(2) and hex(7) data.
        if (header == "Windows Registry Editor Version 5.00") {
            m_unicode = true;
        } else if (header != "REGEDIT4") {
            return Fail(i, "the file does not begin with REGEDIT4");
        }
        for (++i; i < m_lines.size(); ++i) {
            std::string_view line = TrimLeft(m_lines[i]);
            // The Trim check comes first so that front() is never read on an empty view. Lines
            // starting with ';' after leading blanks are comments.
            if (Trim(line).empty() || line.front() == ';') continue;
            // Value takes i by reference. When Hex reads continuation lines it moves i to the last
            // of them, and the loop's ++i continues after them.
            bool ok = line.front() == '['   ? Section(i, line)
                      : (line.front() == '"' || line.front() == '@') ? Value(i, line)
                                                                     : Fail(i, "unexpected text");
            if (!ok) return false;
        }
        return true;
    }

private:
    // Always returns false, so callers can write return Fail(...). The line is stored 1-based, and
    // error may be null.
    bool Fail(size_t index, std::string message) {
        if (m_error) {
            m_error->line = static_cast<int>(index) + 1;
            m_error->message = std::move(message);
        }
        return false;
    }

    bool Section(size_t index, std::string_view line) {
        line = Trim(line);
        size_t close = line.rfind(']');
        // The ']' must be the last character after trimming, so "[ROOT\a]x" is refused.
        if (close == std::string_view::npos || close + 1 != line.size()) return Fail(index, "a key line must end with ]");
        std::string_view path = line.substr(1, close - 1);
        if (!path.empty() && path.front() == '-') return Fail(index, "key deletions do not belong in a hive");
        // The split drops empty parts, so "ROOT\\a\\\\b" gives ROOT, a, b, and "[]" gives none.
        std::vector<std::string> parts = RegSplitKeyPath(path);
        // The first part is the root itself, matched without regard to ASCII case.
        if (parts.empty() || !RegNamesEqual(parts.front(), m_rootName))
            return Fail(index, std::string("the key is not under ") + m_rootName);
        // parts holds at least one entry here, so size() - 1 (the depth below the root) cannot
        // wrap.
        if (parts.size() - 1 > kRegMaxKeyDepth)
            return Fail(index, "the key lies more than " + std::to_string(kRegMaxKeyDepth) + " levels deep");
        // A name is handed out as a C string: one cut at a NUL byte would name another key, or
        // the key itself, to every caller that walks the tree.
        for (const std::string& part : parts)
            if (part.find('\0') != std::string::npos) return Fail(index, "a key name holds a NUL byte");
        // Rebuilt from the root for every section, because an insert into a subKeys vector can
        // move the keys it holds. AddSubKey reuses existing keys, so a key named twice collects
        // the values of both sections.
        m_current = &m_root;
        for (size_t p = 1; p < parts.size(); ++p) m_current = &m_current->AddSubKey(parts[p]);
        return true;
    }

    // A quoted text starting at s[0] == '"'; `s` is left after the closing quote.
    bool Quoted(size_t index, std::string_view& s, std::string& out) {
        out.clear();
        for (size_t k = 1; k < s.size(); ++k) {
            char c = s[k];
            if (c == '"') {
                s.remove_prefix(k + 1);
                return true;
            }
            if (c == '\\') {
                if (k + 1 >= s.size() || (s[k + 1] != '\\' && s[k + 1] != '"'))
                    return Fail(index, "only \\\\ and \\\" may follow a backslash in a quoted text");
                c = s[++k];
            }
            out += c;
        }
        return Fail(index, "a quoted text is not closed");
    }

    bool Value(size_t& index, std::string_view line) {
        // m_current is null until the first section line.
        if (!m_current) return Fail(index, "a value before the first key");
        std::string name;
        // The default value is stored under an empty name, which FormatValue writes back as @.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (!Quoted(index, line, name)) {
            return false;
        }
        if (name.find('\0') != std::string::npos) return Fail(index, "a value name holds a NUL byte");
        line = TrimLeft(line);
        if (line.empty() || line.front() != '=') return Fail(index, "= expected after the value name");
        line = Trim(line.substr(1));
        std::string data;
        DWORD type = 0;
        if (!line.empty() && line.front() == '"') {
            if (!Quoted(index, line, data)) return false;
            if (!Trim(line).empty()) return Fail(index, "unexpected text after the quoted text");
            // A quoted text is stored with a NUL at its end; PlainText needs that NUL to write it
            // back as a quoted text.
            data += '\0';
            type = kTypeSz;
        } else if (line.substr(0, 6) == "dword:") {
            std::string_view digits = line.substr(6);
            // Trailing blanks are already gone, so exactly 8 characters must remain.
            if (digits.size() != 8) return Fail(index, "dword: needs 8 hex digits");
            DWORD v = 0;
            for (char c : digits) {
                int d = HexDigit(c);
                if (d < 0) return Fail(index, "dword: needs 8 hex digits");
                // For example, "0000010a" gives v = 0x10A.
                v = (v << 4) | static_cast<DWORD>(d);
            }
            unsigned char bytes[4];
            byte_records::StoreLE(bytes, v, 4);
            data.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
            type = kTypeDword;
        } else if (line.substr(0, 3) == "hex") {
            if (!Hex(index, line, type, data)) return false;
        } else if (line == "-") {
            return Fail(index, "value deletions do not belong in a hive");
        } else {
            return Fail(index, "unknown kind of value data");
        }
        // A name already in this key, matched without regard to ASCII case, has its type and data
        // replaced in its original position.
        m_current->SetValue(name, type, std::move(data));
        return true;
    }

    // hex:..., hex(N):...; continued on the next lines while a line ends with a backslash.
    bool Hex(size_t& index, std::string_view line, DWORD& type, std::string& data) {
        // Every error is reported at the value's first line, even if it was found on a
        // continuation line.
        size_t first = index;
        line.remove_prefix(3);
        type = kTypeBinary;
        if (!line.empty() && line.front() == '(') {
            size_t close = line.find(')');
            // close == 1 is an empty "hex()". close > 9 means more than 8 digits, which would not
            // fit a DWORD.
            if (close == std::string_view::npos || close == 1 || close > 9) return Fail(first, "bad hex(type)");
            type = 0;
            for (char c : line.substr(1, close - 1)) {
                int d = HexDigit(c);
                if (d < 0) return Fail(first, "bad hex(type)");
                type = (type << 4) | static_cast<DWORD>(d);
            }
            line.remove_prefix(close + 1);
        }
        if (line.empty() || line.front() != ':') return Fail(first, ": expected after hex");
        std::string list(Trim(line.substr(1)));
        // Each trailing backslash pulls in the next line, trimmed. For example, "hex:01,02,\"
        // followed by "  03" becomes "01,02,03", and index moves onto the "03" line.
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (++index >= m_lines.size()) return Fail(first, "the hex list continues past the end of the file");
            list += Trim(m_lines[index]);
        }
        std::string_view rest = list;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            std::string_view item = Trim(rest.substr(0, comma));
            // After trimming, each item must be exactly two digits, so "1" and "001" are refused.
            // An empty list after ':' gives no bytes.
            if (item.size() != 2) return Fail(first, "bad byte in the hex list: a byte takes 2 hex digits");
            int hi = HexDigit(item[0]);
            int lo = HexDigit(item[1]);
            if (hi < 0 || lo < 0) return Fail(first, "bad byte in the hex list");
            data += static_cast<char>(hi * 16 + lo);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
            // A comma must be followed by another item.
            if (Trim(rest).empty()) return Fail(first, "the hex list ends with a comma");
        }
        // Only a version 5 file holds these texts as UTF-16. A REGEDIT4 file keeps the bytes as
        // listed.
        if (m_unicode && (type == kTypeSz || type == kTypeExpandSz || type == kTypeMultiSz)) {
            if (data.size() % 2) return Fail(first, "a UTF-16 text with an odd number of bytes");
            data = Utf16ToUtf8(data);
        }
        return true;
    }

    std::string m_decoded;
    std::vector<std::string_view> m_lines;
    const char* m_rootName;
    RegHiveKey& m_root;
    RegHiveKey* m_current = nullptr;
    RegHiveParseError* m_error;
    bool m_unicode = false;
    bool m_cutShort = false;
};

// Escapes exactly the two characters that Quoted accepts after a backslash, so Quoted reads back
// the same text.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// A REG_SZ goes out as a quoted text only when that gives back the very same bytes.
bool PlainText(const RegHiveValue& v) {
    // Needs type 1 and a final NUL, which Value adds back when it reads a quoted text.
    if (v.type != kTypeSz || v.data.empty() || v.data.back() != '\0') return false;
    // The first NUL, CR or LF must be that final NUL. "ab\0" qualifies. "a\nb\0" does not, since
    // the LF would split the line, and neither does "a\0b\0", since reading back adds only one
    // NUL. Such values go out as hex(1).
    return v.data.find_first_of(std::string_view("\0\r\n", 3)) == v.data.size() - 1;
}

void FormatValue(std::string& out, const RegHiveValue& v) {
    // An empty name is the default value.
    std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
    line += '=';
    if (PlainText(v)) {
        out += line + Quote(std::string_view(v.data).substr(0, v.data.size() - 1)) + '\n';
        return;
    }
    // Only a 4-byte type 4 value fits dword:; other lengths go out as hex(4).
    if (v.type == kTypeDword && v.data.size() == 4) {
        DWORD d = 0;
        CByteReader(v.data.data(), v.data.size()).U32(0, d);
        char buf[16];
        // %08x always gives the exactly 8 digits that Value requires.
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
        out += line + buf + '\n';
        return;
    }
    // Type 3 is written as hex:, and every other type as hex(N) with N in lowercase hex, which Hex
    // reads back.
    char prefix[24];
    if (v.type == kTypeBinary)
        std::snprintf(prefix, sizeof prefix, "hex:");
    else
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
    line += prefix;
    // A value may be megabytes long: each byte goes out as it is, without a formatted string of
    // its own.
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < v.data.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(v.data[i]);
        const char item[3] = {kDigits[byte >> 4], kDigits[byte & 0x0f], ','};
        // No comma after the last byte, since Hex refuses a list that ends with a comma. Empty
        // data leaves a bare "hex:", which reads back as no bytes.
        const size_t length = i + 1 < v.data.size() ? 3 : 2;
        // The line breaks before it would pass 78 characters, so with its backslash it stays
        // within 79. Continuation lines start with two blanks, which Hex trims away.
        if (line.size() + length > 78) {
            out += line;
            out += "\\\n";
            line = "  ";
        }
        line.append(item, length);
    }
    out += line;
    out += '\n';
}

// `path` grows by one name per level and is cut back after it, rather than copied at every level.
void FormatKey(std::string& out, const RegHiveKey& key, std::string& path, bool isRoot) {
    // The root gets a section only when it holds values. Every other key always gets one, so an
    // empty key survives a round trip.
    if (!isRoot || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const RegHiveValue& v : key.values) FormatValue(out, v);
    }
    for (const RegHiveKey& sub : key.subKeys) {
        size_t length = path.size();
        path += '\\';
        path += sub.name;
        FormatKey(out, sub, path, false);
        path.resize(length);
    }
}

}  // namespace

// The lengths must match first; then each byte is compared with ASCII letters folded.
bool RegNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::vector<std::string> RegSplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets the loop read the part after the last backslash. Empty parts from leading,
    // doubled or trailing backslashes are dropped, so "A\\\\B\\" gives A and B, and an empty path
    // gives nothing.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A linear scan matching names without regard to ASCII case.
RegHiveKey* RegHiveKey::FindSubKey(std::string_view subName) {
    for (RegHiveKey& k : subKeys)
        if (RegNamesEqual(k.name, subName)) return &k;
    return nullptr;
}

const RegHiveKey* RegHiveKey::FindSubKey(std::string_view subName) const {
    // Reuses the non-const search, which changes nothing.
    return const_cast<RegHiveKey*>(this)->FindSubKey(subName);
}

RegHiveKey& RegHiveKey::AddSubKey(std::string_view subName) {
    if (RegHiveKey* k = FindSubKey(subName)) return *k;
    // Inserts before the first key whose name sorts after the new one, so subKeys stays in
    // upper-case order. The returned reference stays valid only until the next insert into or
    // erase from subKeys.
    auto at = std::find_if(subKeys.begin(), subKeys.end(),
                           [&](const RegHiveKey& k) { return LessNoCase(subName, k.name); });
    RegHiveKey key;
    key.name = std::string(subName);
    return *subKeys.insert(at, std::move(key));
}

bool RegHiveKey::RemoveSubKey(std::string_view subName) {
    for (auto it = subKeys.begin(); it != subKeys.end(); ++it) {
        if (RegNamesEqual(it->name, subName)) {
            subKeys.erase(it);
            return true;
        }
    }
    return false;
}

// The path lists names below this key, not this key's own name. An empty path returns this key.
RegHiveKey* RegHiveKey::Find(const std::vector<std::string>& path) {
    RegHiveKey* key = this;
    for (const std::string& part : path) {
        key = key->FindSubKey(part);
        if (!key) return nullptr;
    }
    return key;
}

RegHiveValue* RegHiveKey::FindValue(std::string_view valueName) {
    for (RegHiveValue& v : values)
        if (RegNamesEqual(v.name, valueName)) return &v;
    return nullptr;
}

void RegHiveKey::SetValue(std::string_view valueName, DWORD type, std::string data) {
    if (RegHiveValue* v = FindValue(valueName)) {
        v->type = type;
        v->data = std::move(data);
        return;
    }
    // New names are appended, so values stay in the order they were first set.
    values.push_back(RegHiveValue{std::string(valueName), type, std::move(data)});
}

bool RegHiveKey::RemoveValue(std::string_view valueName) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (RegNamesEqual(it->name, valueName)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

bool ParseRegHive(std::string_view text, const char* rootName, RegHiveKey& root, RegHiveParseError* error) {
    // The Parser is a temporary, so its views into text are never used after the call returns.
    return Parser(text, rootName, root, error).Run();
}

std::string FormatRegHive(const RegHiveKey& root, const char* rootName) {
    // Always writes a REGEDIT4 header. Texts read from version 5 files were turned into UTF-8 and
    // go out as hex(N) bytes in that form.
    std::string out = "REGEDIT4\n";
    // The section paths start from rootName; root.name is not used.
    std::string path = rootName;
    FormatKey(out, root, path, true);
    return out;
}
