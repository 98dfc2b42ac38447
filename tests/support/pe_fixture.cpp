/*
 * Lays out a PE file whose one section holds the resources: they are grouped into a type, name and
 * language tree, every part of the section is sized, and only then are the headers and the section
 * written into a zeroed buffer at those sizes. The section holds the directories, then the name
 * strings, then the 16-byte data entries, then each resource's bytes padded to four. The returned
 * offsets let tests find the headers and tables.
 */
#include "support/pe_fixture.h"

#include <cstring>

namespace {

constexpr uint32_t kSectionRva = 0x1000;
// Raw data starts at file offset 0x200 and is mapped at 0x1000, so an offset into the section maps
// to 0x1000 plus that offset.
constexpr size_t kHeadersSize = 0x200;

void Put16(std::string& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Keys match when both are the same text, or both are numeric with the same id; a text key never
// matches a numeric one, and its id is ignored.
bool SameKey(const std::string& text, uint16_t id, const std::string& text2, uint16_t id2) {
    return text.empty() ? (text2.empty() && id == id2) : text == text2;
}

struct NameNode {
    const PeResource* first;
    std::vector<const PeResource*> languages;
};
struct TypeNode {
    const PeResource* first;
    std::vector<NameNode> names;
};

}  // namespace

PeImage BuildPeImage(const std::vector<PeResource>& resources, bool pe32plus) {
    std::vector<TypeNode> types;
    // Groups keep the order in which their first resource appears; t and n are found again each
    // round, since emplace_back may move the vectors.
    for (const PeResource& r : resources) {
        TypeNode* t = nullptr;
        for (auto& x : types)
            if (SameKey(x.first->type, x.first->typeId, r.type, r.typeId)) t = &x;
        if (!t) t = &types.emplace_back(TypeNode{&r, {}});
        NameNode* n = nullptr;
        for (auto& x : t->names)
            if (SameKey(x.first->name, x.first->nameId, r.name, r.nameId)) n = &x;
        if (!n) n = &t->names.emplace_back(NameNode{&r, {}});
        n->languages.push_back(&r);
    }

    // Directories first, then name strings, then data entries, then the data.
    size_t dirBytes = 16 + 8 * types.size();
    // Each directory is a 16-byte header plus 8 bytes per entry: one type, one name and one
    // language give 24 + 24 + 24 = 72.
    for (auto& t : types) dirBytes += 16 + 8 * t.names.size();
    for (auto& t : types)
        for (auto& n : t.names) dirBytes += 16 + 8 * n.languages.size();
    size_t stringBytes = 0;
    for (auto& t : types) {
        // A text key takes a 16-bit length and one 16-bit unit per character, so "ABC" takes 8
        // bytes; the total is then rounded up to four.
        if (!t.first->type.empty()) stringBytes += 2 + 2 * t.first->type.size();
        for (auto& n : t.names)
            if (!n.first->name.empty()) stringBytes += 2 + 2 * n.first->name.size();
    }
    stringBytes = (stringBytes + 3) & ~size_t(3);
    size_t entryBytes = 16 * resources.size();
    size_t dataBytes = 0;
    for (auto& r : resources) dataBytes += (r.data.size() + 3) & ~size_t(3);
    size_t sectionSize = dirBytes + stringBytes + entryBytes + dataBytes;
    // A 72-byte tree, one 16-byte entry and 5 data bytes padded to 8 make a 96-byte section, which
    // takes 0x200 in the file.
    size_t rawSize = (sectionSize + 0x1FF) & ~size_t(0x1FF);

    PeImage image;
    std::string& b = image.bytes;
    b.assign(kHeadersSize + rawSize, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x40);
    image.peHeader = 0x40;
    std::memcpy(&b[0x40], "PE\0\0", 4);
    size_t coff = 0x44;
    uint16_t optionalSize = pe32plus ? 240 : 224;
    Put16(b, coff, pe32plus ? 0x8664 : 0x14C);
    Put16(b, coff + 2, 1);
    Put16(b, coff + 16, optionalSize);
    Put16(b, coff + 18, 0x2102);
    size_t opt = coff + 20;
    image.optionalHeader = opt;
    Put16(b, opt, pe32plus ? 0x20B : 0x10B);
    // Offset of the data directory count; the directories follow it, and the resource one is the
    // third, 2 * 8 bytes in.
    size_t countAt = pe32plus ? 108 : 92;
    Put32(b, opt + countAt, 16);
    Put32(b, opt + countAt + 4 + 2 * 8, kSectionRva);
    Put32(b, opt + countAt + 4 + 2 * 8 + 4, static_cast<uint32_t>(sectionSize));
    size_t sec = opt + optionalSize;
    image.sectionTable = sec;
    std::memcpy(&b[sec], ".rsrc", 5);
    Put32(b, sec + 8, static_cast<uint32_t>(sectionSize));
    Put32(b, sec + 12, kSectionRva);
    Put32(b, sec + 16, static_cast<uint32_t>(rawSize));
    Put32(b, sec + 20, static_cast<uint32_t>(kHeadersSize));
    Put32(b, sec + 36, 0x40000040);
    image.resourceSection = kHeadersSize;

    size_t base = kHeadersSize;
    // Offsets from the section's start; each region begins where the sizing pass put it, so the
    // writes below must advance the cursors by the same amounts.
    size_t nextDir = 0, nextString = dirBytes, nextEntry = dirBytes + stringBytes;
    size_t nextData = nextEntry + entryBytes;
    image.firstDataEntry = base + nextEntry;
    // A numeric key is its id; a text key is written at nextString, one 16-bit unit per byte, and
    // its offset is returned with the high bit set.
    auto writeName = [&](const std::string& text, uint16_t id) -> uint32_t {
        if (text.empty()) return id;
        size_t at = nextString;
        Put16(b, base + at, static_cast<uint32_t>(text.size()));
        for (size_t i = 0; i < text.size(); ++i) Put16(b, base + at + 2 + 2 * i, static_cast<unsigned char>(text[i]));
        nextString += 2 + 2 * text.size();
        return 0x80000000u | static_cast<uint32_t>(at);
    };
    auto writeDirHeader = [&](size_t at, size_t named, size_t ids) {
        Put16(b, base + at + 12, static_cast<uint32_t>(named));
        Put16(b, base + at + 14, static_cast<uint32_t>(ids));
    };
    auto countNamed = [](auto& items, auto textOf) {
        size_t n = 0;
        for (auto& x : items) n += !textOf(x).empty();
        return n;
    };

    // The root and all type directories come before any name directory, and the name directories
    // then follow in walk order.
    size_t root = nextDir;
    nextDir += 16 + 8 * types.size();
    writeDirHeader(root, countNamed(types, [](const TypeNode& t) { return t.first->type; }),
                   types.size() - countNamed(types, [](const TypeNode& t) { return t.first->type; }));
    std::vector<size_t> typeDirs;
    for (size_t i = 0; i < types.size(); ++i) {
        typeDirs.push_back(nextDir);
        nextDir += 16 + 8 * types[i].names.size();
        Put32(b, base + root + 16 + 8 * i, writeName(types[i].first->type, types[i].first->typeId));
        // The high bit marks an entry that leads to a subdirectory.
        Put32(b, base + root + 16 + 8 * i + 4, 0x80000000u | static_cast<uint32_t>(typeDirs[i]));
    }
    for (size_t i = 0; i < types.size(); ++i) {
        auto& names = types[i].names;
        size_t named = countNamed(names, [](const NameNode& n) { return n.first->name; });
        writeDirHeader(typeDirs[i], named, names.size() - named);
        for (size_t j = 0; j < names.size(); ++j) {
            size_t dir = nextDir;
            nextDir += 16 + 8 * names[j].languages.size();
            Put32(b, base + typeDirs[i] + 16 + 8 * j, writeName(names[j].first->name, names[j].first->nameId));
            Put32(b, base + typeDirs[i] + 16 + 8 * j + 4, 0x80000000u | static_cast<uint32_t>(dir));
            writeDirHeader(dir, 0, names[j].languages.size());
            for (size_t k = 0; k < names[j].languages.size(); ++k) {
                const PeResource* r = names[j].languages[k];
                Put32(b, base + dir + 16 + 8 * k, r->language);
                // Without the high bit the offset leads to a data entry, which holds the data's
                // RVA and its unpadded size.
                Put32(b, base + dir + 16 + 8 * k + 4, static_cast<uint32_t>(nextEntry));
                Put32(b, base + nextEntry, static_cast<uint32_t>(kSectionRva + nextData));
                Put32(b, base + nextEntry + 4, static_cast<uint32_t>(r->data.size()));
                if (!r->data.empty()) std::memcpy(&b[base + nextData], r->data.data(), r->data.size());
                nextEntry += 16;
                nextData += (r->data.size() + 3) & ~size_t(3);
            }
        }
    }
    return image;
}
