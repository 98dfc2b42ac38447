/*
 * Answers resource lookups over two kinds of module: the program's own, built from tables given to
 * RegisterResourceTable, and PE files opened with LoadLibraryAsDataFileA. One process-wide
 * Registry guarded by its mutex holds both. A null HMODULE means the own module; any other handle
 * is a Module pointer, accepted only while it is in the loaded set. An HRSRC is a Record pointer
 * checked against its module's records. LoadResource returns the record's data, and LockResource
 * passes it through. Enumeration copies names under the lock and runs callbacks without it.
 */
#include "platform/resources.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "resource_module.h"

using namespace platform_resources;

namespace {

// Far above any module we read for its resources; refuses to pull a huge file into memory.
constexpr size_t kMaxImageSize = 256 * 1024 * 1024;

struct Registry {
    std::mutex mutex;
    Module own;
    // ownTables[i] is the table that own.records[i] came from. Every change reorders both vectors
    // together, so UnregisterResourceTable can drop exactly one table's records.
    std::vector<const RESOURCE_TABLE_ENTRY*> ownTables;  // table of each own record, in step
    std::set<Module*> loaded;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static that may still look up
    return *registry;
}

// Gives records with no data a non-null pointer, as Record requires.
const BYTE kEmpty = 0;

// The module a handle stands for, or nullptr. Called with the registry locked.
Module* Resolve(Registry& r, HMODULE module) {
    if (module == nullptr) return &r.own;
    // The handle is only compared against the set, never dereferenced, so a freed or unknown
    // handle yields null.
    Module* m = reinterpret_cast<Module*>(module);
    return r.loaded.count(m) ? m : nullptr;
}

const Record* ResolveRecord(const Module& m, HRSRC resource) {
    // A linear scan; a handle that belongs to another module is not found.
    for (const auto& rec : m.records)
        if (reinterpret_cast<HRSRC>(rec.get()) == resource) return rec.get();
    return nullptr;
}

// The module behind `module` when it has resources to look through; else null, with the
// error set.
Module* ModuleWithResources(Registry& r, HMODULE module) {
    Module* m = Resolve(r, module);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A module with no records reports resource data not found rather than a bad handle.
    if (m->records.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return m;
}

// The resource `resource` of `module`; else null, with the error set.
const Record* ResourceOf(Registry& r, HMODULE module, HRSRC resource) {
    Module* m = Resolve(r, module);
    // A null resource is reported as not found; an unknown module as an invalid handle.
    const Record* rec = m && resource ? ResolveRecord(*m, resource) : nullptr;
    if (rec == nullptr) SetLastError(m ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_INVALID_HANDLE);
    return rec;
}

// A caller's name or type: a MAKEINTRESOURCE number, "#123", or a text.
ResName Requested(LPCSTR p) {
    ResName n;
    if (IS_INTRESOURCE(p)) {
        n.id = LOWORD(reinterpret_cast<ULONG_PTR>(p));
        return n;
    }
    // "#" followed only by digits. For example, "#123" gives id 123, while "#", "#12a" and
    // "#70000" (above 0xFFFF) stay texts.
    if (p[0] == '#' && p[1] != '\0' && std::strspn(p + 1, "0123456789") == std::strlen(p + 1)) {
        unsigned long v = std::strtoul(p + 1, nullptr, 10);
        if (v <= 0xFFFF) {
            n.id = static_cast<WORD>(v);
            return n;
        }
    }
    n.isText = true;
    n.text = p;
    return n;
}

bool Matches(const ResName& stored, const ResName& wanted) {
    // A text never matches a number. Texts compare without regard to ASCII case.
    if (stored.isText != wanted.isText) return false;
    return stored.isText ? strcasecmp(stored.text.c_str(), wanted.text.c_str()) == 0 : stored.id == wanted.id;
}

bool SameName(const ResName& a, const ResName& b) { return Matches(a, b); }

// Text types in ASCII order (case folded), then numeric types ascending.
bool NameBefore(const ResName& a, const ResName& b) {
    // For example, a text type such as "ICON" comes before numeric type 3.
    if (a.isText != b.isText) return a.isText;
    return a.isText ? strcasecmp(a.text.c_str(), b.text.c_str()) < 0 : a.id < b.id;
}

LPSTR AsParameter(const ResName& n) {
    // The text pointer is valid only while n lives, so callers keep their ResName copies alive
    // through each callback.
    return n.isText ? const_cast<LPSTR>(n.text.c_str()) : MAKEINTRESOURCEA(n.id);
}

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes) {
    std::string content;
    if (!ReadBoundedFile(path.c_str(), kMaxImageSize, content)) {
        // A file too large to be an image is no image; anything but a regular file is refused.
        if (GetLastError() == ERROR_FILE_TOO_LARGE) SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    bytes.assign(content.begin(), content.end());
    return true;
}

}  // namespace

void RegisterResourceTable(const RESOURCE_TABLE_ENTRY* entries, size_t count) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t i = 0; i < count; ++i) {
        const RESOURCE_TABLE_ENTRY& e = entries[i];
        auto rec = std::make_unique<Record>();
        // The type is a text when typeName is set, otherwise typeId. The name is always numeric.
        rec->type.isText = e.typeName != nullptr;
        rec->type.text = e.typeName ? e.typeName : "";
        rec->type.id = e.typeName ? 0 : e.typeId;
        rec->name.id = e.id;
        // A null data pointer gives kEmpty and size 0, whatever e.size holds.
        rec->data = e.data != nullptr ? e.data : &kEmpty;
        rec->size = e.data != nullptr ? e.size : 0;
        r.own.records.push_back(std::move(rec));
        r.ownTables.push_back(entries);
    }
    // Keep the own module in a stable order so that enumeration does not depend on link order.
    std::vector<size_t> order(r.own.records.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indices with stable_sort keeps records that compare equal in registration order, so
    // FindResourceA, scanning in order, finds the one registered first. The Record objects stay
    // where they are, so HRSRC handles survive the reorder.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Record& x = *r.own.records[a];
        const Record& y = *r.own.records[b];
        if (NameBefore(x.type, y.type)) return true;
        if (NameBefore(y.type, x.type)) return false;
        return NameBefore(x.name, y.name);
    });
    std::vector<std::unique_ptr<Record>> records;
    std::vector<const RESOURCE_TABLE_ENTRY*> tables;
    for (size_t i : order) {
        records.push_back(std::move(r.own.records[i]));
        tables.push_back(r.ownTables[i]);
    }
    r.own.records = std::move(records);
    r.ownTables = std::move(tables);
}

void UnregisterResourceTable(const RESOURCE_TABLE_ENTRY* entries) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::unique_ptr<Record>> records;
    std::vector<const RESOURCE_TABLE_ENTRY*> tables;
    for (size_t i = 0; i < r.own.records.size(); ++i) {
        // Drops every record from that table; their HRSRC handles are then unknown to
        // ResolveRecord.
        if (r.ownTables[i] == entries) continue;
        records.push_back(std::move(r.own.records[i]));
        tables.push_back(r.ownTables[i]);
    }
    r.own.records = std::move(records);
    r.ownTables = std::move(tables);
}

HMODULE LoadLibraryAsDataFileA(LPCSTR path) {
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The file is read and parsed without the lock; only the insert into loaded takes it.
    auto module = std::make_unique<Module>();
    if (!ReadWholeFile(NativePath(path), module->image)) return nullptr;
    if (!ParsePeResources(*module)) {
        // Every parse failure is reported as a bad executable format.
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The loaded set owns the module until FreeLibraryAsDataFile.
    Module* m = module.release();
    r.loaded.insert(m);
    return reinterpret_cast<HMODULE>(m);
}

BOOL FreeLibraryAsDataFile(HMODULE module) {
    Registry& r = TheRegistry();
    // Declared outside the locked block, so the Module is destroyed only after the mutex is
    // released.
    std::unique_ptr<Module> doomed;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // A null handle is refused here even though Resolve maps it to the own module, so the own
        // module is never freed.
        Module* m = module ? Resolve(r, module) : nullptr;
        if (m == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        r.loaded.erase(m);
        doomed.reset(m);
    }
    return TRUE;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    ResName wantedName = Requested(name);
    ResName wantedType = Requested(type);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Module* m = ModuleWithResources(r, module);
    if (m == nullptr) return nullptr;
    // Tells "no such type" apart from "type present but no such name". The first matching record
    // wins.
    bool typeSeen = false;
    for (const auto& rec : m->records) {
        if (!Matches(rec->type, wantedType)) continue;
        typeSeen = true;
        if (Matches(rec->name, wantedName)) return reinterpret_cast<HRSRC>(rec.get());
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const Record* rec = ResourceOf(r, module, resource);
    if (rec == nullptr) return nullptr;
    // Points into the record's data. For a PE module that data lives in image, which stays until
    // FreeLibraryAsDataFile.
    return const_cast<BYTE*>(rec->data);
}

// The handle LoadResource returns is already the data pointer.
LPVOID LockResource(HGLOBAL loaded) { return loaded; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const Record* rec = ResourceOf(r, module, resource);
    // An empty resource also gives 0.
    if (rec == nullptr) return 0;
    return rec->size;
}

namespace {

// Copies taken under the lock, so that callbacks run unlocked and may call back in.
bool Snapshot(HMODULE module, const ResName* ofType, std::vector<ResName>& out) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Module* m = ModuleWithResources(r, module);
    if (m == nullptr) return false;
    for (const auto& rec : m->records) {
        // With ofType, collects the names of that type; without it, collects the types.
        if (ofType && !Matches(rec->type, *ofType)) continue;
        const ResName& n = ofType ? rec->name : rec->type;
        // A linear search removes duplicates and keeps first-seen order, which for the own module
        // is its sorted order.
        bool seen = std::any_of(out.begin(), out.end(), [&](const ResName& o) { return SameName(o, n); });
        if (!seen) out.push_back(n);
    }
    if (out.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace

BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA proc, LONG_PTR param) {
    std::vector<ResName> types;
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Snapshot(module, nullptr, types)) return FALSE;
    for (const ResName& t : types) {
        // A callback that returns FALSE stops the walk with ERROR_RESOURCE_ENUM_USER_STOP.
        if (!proc(module, AsParameter(t), param)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param) {
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ResName wanted = Requested(type);
    std::vector<ResName> names;
    if (!Snapshot(module, &wanted, names)) return FALSE;
    for (const ResName& n : names) {
        // The caller's own type pointer is passed on unchanged, not its parsed form.
        if (!proc(module, type, AsParameter(n), param)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}
