// Access to the resources of a module: the program's own (a NULL module) or a Windows PE file
// read as data, never run.
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/resources.h"
#include "platform/wintypes.h"

// One resource, named by a number and a type text. The bytes belong to the module and stay valid
// while it is loaded.
class CResPEResource {
public:
    CResPEResource();
    CResPEResource(int id, LPCSTR type, HINSTANCE module);

    BOOL Load();
    BOOL Load(int id, LPCSTR type, HINSTANCE module);
    // TRUE when the resource's bytes are at hand.
    BOOL Lock();
    const void* GetData() const { return m_data; }
    DWORD GetSize() const;

    // The resource's bytes, all of them (NULs included); `out` is unchanged on failure.
    static BOOL CopyResource(CString& out, int id, LPCSTR type, HINSTANCE module);

private:
    HRSRC m_resource = nullptr;
    HGLOBAL m_loaded = nullptr;
    const void* m_data = nullptr;
    int m_id = -1;
    CString m_type;
    HINSTANCE m_module = nullptr;
};

// A module file read for its resources.
class CResPE {
public:
    struct TResInfo {
        BOOL typeIsString = FALSE;
        CString name;
        CString type;
    };

    CResPE() = default;
    ~CResPE();
    CResPE(const CResPE&) = delete;
    CResPE& operator=(const CResPE&) = delete;

    // Reads the file's resources; a module loaded before is released first.
    BOOL LoadModule(LPCSTR path);
    BOOL EnumResources();
    BOOL FindResourceOfType(CResPEResource& out, LPCSTR type);
    static BOOL CopyFirstResourceOfType(LPCSTR path, CString& out, LPCSTR type);

    HINSTANCE GetModule() const { return m_module; }
    const CArray<TResInfo, TResInfo&>& GetList() const { return m_list; }

private:
    void FreeModule();

    HINSTANCE m_module = nullptr;
    CArray<TResInfo, TResInfo&> m_list;
};
