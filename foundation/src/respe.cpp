/*
 * Reads resources out of a module file loaded as data. CResPE loads the module, and EnumResources
 * visits every resource type and then each name under it, filling m_list with a text form of each
 * entry. FindResourceOfType picks the first entry whose type matches and loads it into a
 * CResPEResource, which finds, loads and locks one resource by id, type and module handle. The
 * copy helpers turn the locked bytes into a CString of GetSize length, so the module must stay
 * loaded until the copy is done.
 */
#include "foundation/respe.h"

#include "platform/crt.h"

namespace {

// Enumeration callback whose param is the list address EnumResources passed in. Integer ids are
// written as decimal text, so id 101 becomes "101"; numbered and named types then share one string
// field, and typeIsString tells them apart. Returning TRUE keeps the enumeration going.
BOOL OnResourceName(HMODULE, LPCSTR type, LPSTR name, LONG_PTR param) {
    auto* list = reinterpret_cast<CArray<CResPE::TResInfo, CResPE::TResInfo&>*>(param);
    CResPE::TResInfo info;
    if (IS_INTRESOURCE(name))
        info.name.Format("%u", static_cast<unsigned>(LOWORD(reinterpret_cast<ULONG_PTR>(name))));
    else
        info.name = name;
    if (IS_INTRESOURCE(type)) {
        info.type.Format("%u", static_cast<unsigned>(LOWORD(reinterpret_cast<ULONG_PTR>(type))));
        info.typeIsString = FALSE;
    } else {
        info.type = type;
        info.typeIsString = TRUE;
    }
    list->Add(info);
    return TRUE;
}

// The number a type stands for: an integer id, or a text "#" and decimal digits as the
// platform's resource calls read it; false for a type text.
bool TypeNumber(LPCSTR type, WORD& number) {
    if (IS_INTRESOURCE(type)) {
        number = LOWORD(reinterpret_cast<ULONG_PTR>(type));
        return true;
    }
    if (type[0] != '#' || !type[1]) return false;
    ULONG value = 0;
    for (const char* p = type + 1; *p; ++p) {
        // Checking the bound before the multiply keeps the accumulator small on long digit runs.
        // The final check catches the last step: "#70000" passes every digit, reaches 70000 and is
        // then rejected.
        if (*p < '0' || *p > '9' || value > 0xFFFF) return false;
        value = value * 10 + static_cast<ULONG>(*p - '0');
    }
    if (value > 0xFFFF) return false;
    number = static_cast<WORD>(value);
    return true;
}

BOOL OnResourceType(HMODULE module, LPSTR type, LONG_PTR param) {
    EnumResourceNamesA(module, type, OnResourceName, param);
    return TRUE;  // every type is visited, whatever its names gave
}

}  // namespace

CResPEResource::CResPEResource() = default;

CResPEResource::CResPEResource(int id, LPCSTR type, HINSTANCE module) : m_id(id), m_module(module) { SetType(type); }

void CResPEResource::SetType(LPCSTR type) {
    // IS_INTRESOURCE separates an id packed into the pointer from a text type; a null type counts
    // as text.
    m_typeIsId = type != nullptr && IS_INTRESOURCE(type);
    m_typeId = m_typeIsId ? LOWORD(reinterpret_cast<ULONG_PTR>(type)) : 0;
    m_type = m_typeIsId ? "" : type;
}

BOOL CResPEResource::Load() {
    // A failed load must not leave the handles of an earlier resource behind.
    m_resource = nullptr;
    m_loaded = nullptr;
    m_data = nullptr;
    m_resource = FindResourceA(m_module, MAKEINTRESOURCEA(m_id), Type());
    if (m_resource == nullptr) return FALSE;
    m_loaded = LoadResource(m_module, m_resource);
    return m_loaded != nullptr;
}

BOOL CResPEResource::Load(int id, LPCSTR type, HINSTANCE module) {
    m_id = id;
    SetType(type);
    m_module = module;
    return Load();
}

BOOL CResPEResource::Lock() {
    // This only succeeds after a successful Load; otherwise m_data stays null and FALSE is
    // returned.
    m_data = m_loaded ? LockResource(m_loaded) : nullptr;
    return m_data != nullptr;
}

// The size is 0 until a load has succeeded, so copying from an unloaded resource gives an empty
// result.
DWORD CResPEResource::GetSize() const { return m_loaded ? SizeofResource(m_module, m_resource) : 0; }

// Uses a temporary resource object. A 12-byte resource becomes a 12-char CString, zero bytes
// included, because the length is passed explicitly.
BOOL CResPEResource::CopyResource(CString& out, int id, LPCSTR type, HINSTANCE module) {
    CResPEResource res(id, type, module);
    if (!res.Load() || !res.Lock()) return FALSE;
    out.SetString(static_cast<const char*>(res.GetData()), static_cast<int>(res.GetSize()));
    return TRUE;
}

CResPE::~CResPE() { FreeModule(); }

void CResPE::FreeModule() {
    if (m_module) FreeLibraryAsDataFile(m_module);
    m_module = nullptr;
}

BOOL CResPE::LoadModule(LPCSTR path) {
    // Freeing the module and clearing the list first keeps m_list from describing an earlier
    // module.
    FreeModule();
    m_list.RemoveAll();
    m_module = LoadLibraryAsDataFileA(path);
    return m_module != nullptr;
}

BOOL CResPE::EnumResources() {
    m_list.RemoveAll();
    if (m_module == nullptr) return FALSE;
    // The list address reaches both callbacks through the LONG_PTR parameter.
    return EnumResourceTypesA(m_module, OnResourceType, reinterpret_cast<LONG_PTR>(&m_list));
}

BOOL CResPE::FindResourceOfType(CResPEResource& out, LPCSTR type) {
    if (!type || !EnumResources()) return FALSE;
    WORD wanted = 0;
    // "#24" and MAKEINTRESOURCE(24) both give 24 and match the entry listed as "24". A text type
    // is compared ignoring case.
    const bool numeric = TypeNumber(type, wanted);
    for (const TResInfo& info : m_list) {
        // A numeric type is listed as its number in decimal: it is compared as a number and
        // loaded as one, never as a type text.
        if (numeric ? info.typeIsString || WinAtol(info.type) != wanted
                    : !info.typeIsString || info.type.CompareNoCase(type) != 0)
            continue;
        LPCSTR found = numeric ? MAKEINTRESOURCEA(wanted) : info.type.GetString();
        // The name text goes through WinAtol, so the entry is loaded by the number its name
        // spells.
        return out.Load(WinAtol(info.name), found, m_module);
    }
    return FALSE;
}

BOOL CResPE::CopyFirstResourceOfType(LPCSTR path, CString& out, LPCSTR type) {
    CResPE pe;
    if (!pe.LoadModule(path)) return FALSE;
    CResPEResource res;
    // The data is copied while pe still holds the module; pe frees it on return.
    if (!pe.FindResourceOfType(res, type) || !res.Lock()) return FALSE;
    out.SetString(static_cast<const char*>(res.GetData()), static_cast<int>(res.GetSize()));
    return TRUE;
}
