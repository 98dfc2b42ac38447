#include "foundation/respe.h"

#include "platform/crt.h"

namespace {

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

BOOL OnResourceType(HMODULE module, LPSTR type, LONG_PTR param) {
    EnumResourceNamesA(module, type, OnResourceName, param);
    return TRUE;  // every type is visited, whatever its names gave
}

}  // namespace

CResPEResource::CResPEResource() = default;

CResPEResource::CResPEResource(int id, LPCSTR type, HINSTANCE module) : m_id(id), m_type(type), m_module(module) {}

BOOL CResPEResource::Load() {
    // A failed load must not leave the handles of an earlier resource behind.
    m_resource = nullptr;
    m_loaded = nullptr;
    m_data = nullptr;
    m_resource = FindResourceA(m_module, MAKEINTRESOURCEA(m_id), m_type);
    if (m_resource == nullptr) return FALSE;
    m_loaded = LoadResource(m_module, m_resource);
    return m_loaded != nullptr;
}

BOOL CResPEResource::Load(int id, LPCSTR type, HINSTANCE module) {
    m_id = id;
    m_type = type;
    m_module = module;
    return Load();
}

BOOL CResPEResource::Lock() {
    m_data = m_loaded ? LockResource(m_loaded) : nullptr;
    return m_data != nullptr;
}

DWORD CResPEResource::GetSize() const { return m_loaded ? SizeofResource(m_module, m_resource) : 0; }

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
    FreeModule();
    m_list.RemoveAll();
    m_module = LoadLibraryAsDataFileA(path);
    return m_module != nullptr;
}

BOOL CResPE::EnumResources() {
    m_list.RemoveAll();
    if (m_module == nullptr) return FALSE;
    return EnumResourceTypesA(m_module, OnResourceType, reinterpret_cast<LONG_PTR>(&m_list));
}

BOOL CResPE::FindResourceOfType(CResPEResource& out, LPCSTR type) {
    if (!EnumResources()) return FALSE;
    for (const TResInfo& info : m_list) {
        if (info.type.CompareNoCase(type) != 0) continue;
        return out.Load(WinAtol(info.name), info.type, m_module);
    }
    return FALSE;
}

BOOL CResPE::CopyFirstResourceOfType(LPCSTR path, CString& out, LPCSTR type) {
    CResPE pe;
    if (!pe.LoadModule(path)) return FALSE;
    CResPEResource res;
    if (!pe.FindResourceOfType(res, type) || !res.Lock()) return FALSE;
    out.SetString(static_cast<const char*>(res.GetData()), static_cast<int>(res.GetSize()));
    return TRUE;
}
