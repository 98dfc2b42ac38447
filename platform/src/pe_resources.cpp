// The resource directory of a PE image, read as data. The file may be truncated or hostile: every
// read goes through Image, which refuses any range outside the bytes we hold.
#include <cstdint>

#include "platform/byte_records.h"
#include "resource_module.h"
#include "utf8.h"

namespace platform_resources {
namespace {

constexpr WORD kPe32Magic = 0x10B;
constexpr WORD kPe32PlusMagic = 0x20B;
constexpr DWORD kResourceDirectoryIndex = 2;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// A set top bit turns a name field into the offset of a text name, and a data field into the
// offset of a subdirectory. Both offsets count from the resource directory's start.
constexpr DWORD kHighBit = 0x80000000u;
// A directory whose entries all point at the same subdirectory multiplies at each level; a
// real module has a few hundred resources at most.
constexpr size_t kMaxRecords = 65536;
// Directory entries are counted across the whole walk, not per directory. This stops directories
// that lead back into each other even when each one looks small.
constexpr size_t kMaxEntriesVisited = 1u << 20;

// The image's bytes, every read checked against their size.
class Image : public CByteReader {
public:
    // Records keep pointers returned by At into this vector, so the vector must not change while
    // they are in use.
    explicit Image(const std::vector<BYTE>& bytes) : CByteReader(bytes.data(), bytes.size()) {}
};

struct Section {
    DWORD virtualAddress;
    DWORD rawSize;  // limited to the bytes the file really has
    DWORD rawOffset;
};

// Headers come first, then the resource directory slot, then the section table, and only then the
// walk, because every later read maps an RVA through the sections. Each record found is appended
// to the module, and any failure ends the walk with false.
class Parser {
public:
    Parser(Module& module) : m_module(module), m_image(module.image) {}

    // resRva is read before the sections but used only after them, since Map needs m_sections.
    // m_root is set before the walk because names, subdirectories and data entries count from it.
    bool Run() {
        uint64_t optional = 0;
        WORD optionalSize = 0, sectionCount = 0;
        if (!ReadHeaders(optional, optionalSize, sectionCount)) return false;
        DWORD resRva = 0, resSize = 0;
        if (!ReadResourceDirectoryEntry(optional, optionalSize, resRva, resSize)) return false;
        if (!ReadSections(optional + optionalSize, sectionCount)) return false;
        if (resRva == 0 || resSize == 0) return true;  // a module without resources
        m_root = resRva;
        Record blank;
        return WalkDirectory(0, 0, blank);
    }

private:
    bool ReadHeaders(uint64_t& optional, WORD& optionalSize, WORD& sectionCount) {
        // The 64 bytes cover the DOS header up to and including the 4-byte field at 0x3C, which
        // holds the PE signature's offset.
        if (!m_image.Has(0, 64) || m_image.At(0)[0] != 'M' || m_image.At(0)[1] != 'Z') return false;
        DWORD peOffset = 0;
        if (!m_image.U32(0x3C, peOffset) || !m_image.Has(peOffset, 4 + kCoffHeaderSize)) return false;
        const BYTE* sig = m_image.At(peOffset);
        if (sig[0] != 'P' || sig[1] != 'E' || sig[2] != 0 || sig[3] != 0) return false;
        uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
        // The section count sits 2 bytes into the COFF header and the optional header's size 16
        // bytes in. The section table follows the optional header directly.
        if (!m_image.U16(coff + 2, sectionCount) || !m_image.U16(coff + 16, optionalSize)) return false;
        optional = coff + kCoffHeaderSize;
        return m_image.Has(optional, optionalSize);
    }

    bool ReadResourceDirectoryEntry(uint64_t optional, WORD optionalSize, DWORD& rva, DWORD& size) {
        WORD magic = 0;
        if (optionalSize < 2 || !m_image.U16(optional, magic)) return false;
        uint64_t countOffset, directories;
        // The two formats place the data directory count and the directory array at different
        // offsets in the optional header.
        if (magic == kPe32Magic) {
            countOffset = 92;
            directories = 96;
        } else if (magic == kPe32PlusMagic) {
            countOffset = 108;
            directories = 112;
        } else {
            return false;
        }
        if (optionalSize < countOffset + 4) return false;
        DWORD count = 0;
        // This read cannot fail, because optionalSize covers these 4 bytes and ReadHeaders found
        // the whole optional header inside the image.
        m_image.U32(optional + countOffset, count);
        // A count of 2 or less ends the array before the resource slot. rva and size then stay 0,
        // and Run reports a module with no resources.
        if (count <= kResourceDirectoryIndex) return true;  // no resource directory: none
        // Each data directory is 8 bytes, the RVA and then the size, so slot 2 starts 16 bytes
        // into the array.
        uint64_t entry = directories + kResourceDirectoryIndex * 8;
        if (optionalSize < entry + 8) return false;
        return m_image.U32(optional + entry, rva) && m_image.U32(optional + entry + 4, size);
    }

    bool ReadSections(uint64_t table, WORD count) {
        // The whole table is checked at once, so the unchecked reads below stay in range.
        if (!m_image.Has(table, static_cast<uint64_t>(count) * kSectionHeaderSize)) return false;
        for (WORD i = 0; i < count; ++i) {
            uint64_t at = table + static_cast<uint64_t>(i) * kSectionHeaderSize;
            Section s{};
            DWORD rawSize = 0;
            m_image.U32(at + 12, s.virtualAddress);
            m_image.U32(at + 16, rawSize);
            m_image.U32(at + 20, s.rawOffset);
            // A truncated file keeps what it has of each section; reads past it fail.
            uint64_t available = s.rawOffset < m_image.Size() ? m_image.Size() - s.rawOffset : 0;
            // Example: rawOffset 0x400 with rawSize 0x200 in a 0x500-byte file keeps 0x100 bytes.
            // An offset at or past the end keeps none.
            s.rawSize = static_cast<DWORD>(rawSize < available ? rawSize : available);
            m_sections.push_back(s);
        }
        return true;
    }

    // The file offset of [rva, rva + len), which must lie inside one section's raw data.
    bool Map(uint64_t rva, uint64_t len, uint64_t& offset) const {
        for (const Section& s : m_sections) {
            if (rva < s.virtualAddress) continue;
            uint64_t delta = rva - s.virtualAddress;
            // delta is tested first so rawSize - delta cannot wrap. Example: a section at 0x1000
            // with 0x200 raw bytes at offset 0x400, and rva 0x1010 with len 16, give offset 0x410.
            // The first section that holds the whole range is used.
            if (delta > s.rawSize || len > s.rawSize - delta) continue;
            offset = s.rawOffset + delta;
            return m_image.Has(offset, len);
        }
        return false;
    }

    // A clear top bit means an id in the low 16 bits. A set one means an offset from m_root to a
    // 16-bit length and then that many UTF-16 units, and both must map.
    bool ReadName(DWORD field, ResName& name) {
        if (!(field & kHighBit)) {
            name.isText = false;
            name.id = static_cast<WORD>(field & 0xFFFF);
            return true;
        }
        uint64_t at = 0;
        WORD length = 0;
        if (!Map(m_root + (field & ~kHighBit), 2, at) || !m_image.U16(at, length)) return false;
        uint64_t chars = 0;
        if (!Map(m_root + (field & ~kHighBit) + 2, static_cast<uint64_t>(length) * 2, chars)) return false;
        name.isText = true;
        name.text = Utf16ToUtf8(m_image.At(chars), length);
        return true;
    }

    // A surrogate pair takes two units. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    static std::string Utf16ToUtf8(const BYTE* p, size_t units) {
        std::string out;
        for (size_t i = 0; i < units; ++i) {
            auto c = static_cast<uint32_t>(byte_records::LoadLE(p + 2 * i, 2));
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
                auto low = static_cast<uint32_t>(byte_records::LoadLE(p + 2 * i + 2, 2));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (c >= 0xD800 && c <= 0xDFFF) c = '?';  // a lone surrogate has no UTF-8 form
            platform_utf8::AppendUtf8(out, c);
        }
        return out;
    }

    // Level 0 names types, level 1 names, level 2 languages whose entries lead to the data.
    bool WalkDirectory(DWORD offset, int level, Record& path) {
        uint64_t header = 0;
        // A directory is a 16-byte header whose last two words count the named entries and the id
        // entries. All of its 8-byte entries follow it as one array.
        if (!Map(static_cast<uint64_t>(m_root) + offset, kDirectoryHeaderSize, header)) return false;
        WORD named = 0, ids = 0;
        m_image.U16(header + 12, named);
        m_image.U16(header + 14, ids);
        uint64_t count = static_cast<uint64_t>(named) + ids;
        uint64_t entries = 0;
        if (!Map(static_cast<uint64_t>(m_root) + offset + kDirectoryHeaderSize, count * kDirectoryEntrySize,
                 entries))
            return false;
        for (uint64_t i = 0; i < count; ++i) {
            // Each entry is counted before its name is read, so even failing entries use up the
            // limit.
            if (++m_visited > kMaxEntriesVisited) return false;
            DWORD nameField = 0, dataField = 0;
            m_image.U32(entries + i * kDirectoryEntrySize, nameField);
            m_image.U32(entries + i * kDirectoryEntrySize + 4, dataField);
            ResName name;
            if (!ReadName(nameField, name)) return false;
            bool isDirectory = (dataField & kHighBit) != 0;
            // Levels 0 and 1 must lead to subdirectories and level 2 to data. Any other shape
            // fails the whole parse, which also keeps recursion to three levels.
            if (level < 2) {
                if (!isDirectory) return false;
                (level == 0 ? path.type : path.name) = name;
                if (!WalkDirectory(dataField & ~kHighBit, level + 1, path)) return false;
            } else {
                if (isDirectory) return false;
                path.language = name.id;
                if (!AddData(dataField, path)) return false;
            }
        }
        return true;
    }

    // The data entry's RVA counts from the image base, not from m_root. A zero-size resource
    // points at a static byte, so data is never null.
    bool AddData(DWORD entryOffset, const Record& path) {
        uint64_t entry = 0;
        if (!Map(static_cast<uint64_t>(m_root) + entryOffset, kDataEntrySize, entry)) return false;
        DWORD dataRva = 0, size = 0;
        m_image.U32(entry, dataRva);
        m_image.U32(entry + 4, size);
        static const BYTE kEmpty = 0;
        uint64_t data = 0;
        if (size != 0 && !Map(dataRva, size, data)) return false;
        // At the limit the whole parse fails rather than keeping a partial list.
        if (m_module.records.size() >= kMaxRecords) return false;
        auto record = std::make_unique<Record>(path);
        record->data = size != 0 ? m_image.At(data) : &kEmpty;
        record->size = size;
        m_module.records.push_back(std::move(record));
        return true;
    }

    Module& m_module;
    Image m_image;
    std::vector<Section> m_sections;
    DWORD m_root = 0;
    size_t m_visited = 0;
};

}  // namespace

// The records are cleared first so they never mix with an earlier parse. They are cleared again on
// failure, so a caller gets all of a module's resources or none.
bool ParsePeResources(Module& module) {
    module.records.clear();
    Parser parser(module);
    if (parser.Run()) return true;
    module.records.clear();
    return false;
}

}  // namespace platform_resources
