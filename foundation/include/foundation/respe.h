// Access to the resources of a module: the program's own (a NULL module) or a Windows PE file
// read as data, never run.
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/resources.h"
#include "platform/wintypes.h"

// One resource, named by a number and a type: a text, or an integer id (MAKEINTRESOURCE) as
// the platform's resource calls take it. The bytes belong to the module and stay valid while it
// is loaded.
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
    void SetType(LPCSTR type);
    LPCSTR Type() const { return m_typeIsId ? MAKEINTRESOURCEA(m_typeId) : m_type.GetString(); }

    HRSRC m_resource = nullptr;
    HGLOBAL m_loaded = nullptr;
    const void* m_data = nullptr;
    int m_id = -1;
    CString m_type;
    HINSTANCE m_module = nullptr;
    // A type given as an integer id is kept as its number: it is no text to copy.
    bool m_typeIsId = false;
    WORD m_typeId = 0;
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
    // The first resource of the type: a text (compared without case) or an integer id, also
    // written "#16", which only numeric types match.
    BOOL FindResourceOfType(CResPEResource& out, LPCSTR type);
    static BOOL CopyFirstResourceOfType(LPCSTR path, CString& out, LPCSTR type);

    HINSTANCE GetModule() const { return m_module; }
    const CArray<TResInfo, TResInfo&>& GetList() const { return m_list; }

private:
    void FreeModule();

    HINSTANCE m_module = nullptr;
    CArray<TResInfo, TResInfo&> m_list;
};
