// Resources: the program's own module is a table of (type, id, bytes) compiled into the program
// and registered here at start-up; any other module is a Windows PE file read as data. No module
// file is ever mapped for execution to reach its resources.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

using HRSRC = struct HRSRC__*;

// A resource name or type is either a text or a 16-bit number carried in the pointer itself.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEA(i)

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_MANIFEST MAKEINTRESOURCEA(24)

// An enumeration callback asked to stop.
constexpr DWORD ERROR_RESOURCE_ENUM_USER_STOP = 15106;

// One resource of the program's own module. `typeName` is the type's text, or nullptr for the
// numeric type `typeId`.
struct RESOURCE_TABLE_ENTRY {
    LPCSTR typeName;
    WORD typeId;
    WORD id;
    const BYTE* data;
    DWORD size;
};

// Adds a table to the program's own module (the NULL module). Tables are searched in the order
// they were registered; the entries must outlive the registration.
void RegisterResourceTable(const RESOURCE_TABLE_ENTRY* entries, size_t count);
void UnregisterResourceTable(const RESOURCE_TABLE_ENTRY* entries);

// Reads a Windows PE file's resources as data. NULL with the last error set when the file cannot
// be read (its errno code) or is not a well-formed PE image (ERROR_BAD_EXE_FORMAT).
HMODULE LoadLibraryAsDataFileA(LPCSTR path);
BOOL FreeLibraryAsDataFile(HMODULE module);

// The Windows resource calls over the NULL module or a module from LoadLibraryAsDataFileA.
// Names and types: MAKEINTRESOURCE numbers, "#123" texts standing for numbers, or texts compared
// without regard to ASCII case. A resource present in several languages yields its first one.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

using ENUMRESTYPEPROCA = BOOL (*)(HMODULE module, LPSTR type, LONG_PTR param);
using ENUMRESNAMEPROCA = BOOL (*)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);

// Types in the module's order (for a PE file, the order of its resource directory; for the own
// module, text types in ASCII order then numeric types ascending), each type once; names likewise.
// FALSE with ERROR_RESOURCE_DATA_NOT_FOUND when the module has no resources, ERROR_RESOURCE_TYPE_
// NOT_FOUND for an unknown type, ERROR_RESOURCE_ENUM_USER_STOP when a callback returned FALSE.
BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA proc, LONG_PTR param);
BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param);
