/*
 * Answers questions about the running system: its version numbers, its platform family, whether a
 * process runs under WOW64, and a text report of version and processor details. kernel32 entry
 * points that older systems may lack are looked up at call time by WithKernel32. It loads the
 * module, resolves the name, makes the one call and frees the module again, so an absent entry
 * yields FALSE. Version queries go through VersionEx, and the dwOSVersionInfoSize the caller sets
 * decides how many fields get filled.
 */
#include <cstddef>
#include <cstring>

#include "foundation/sysutil.h"
#include "platform/dynlib.h"
#include "platform/sysinfo.h"
#include "platform/winerror.h"

namespace {

using GetVersionExFn = BOOL (*)(OSVERSIONINFOEXA*);
using GetNativeSystemInfoFn = void (*)(LPSYSTEM_INFO);
using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);

// The byte count of the fields before wServicePackMajor, which is the layout of the basic
// OSVERSIONINFOA. Passing it as the size asks only for those fields.
constexpr DWORD kBasicVersionSize = offsetof(OSVERSIONINFOEXA, wServicePackMajor);
static_assert(kBasicVersionSize == 148);

// Calls `use` with a kernel32 entry point that older systems may lack; FALSE when it is missing.
template <typename Fn, typename Use>
BOOL WithKernel32(const char* name, Use use) {
    HMODULE kernel32 = LoadLibraryA("kernel32.dll");
    if (!kernel32) return FALSE;
    auto fn = reinterpret_cast<Fn>(GetProcAddress(kernel32, name));
    // The callback runs only when the name resolved, and its result is taken before the module is
    // freed.
    BOOL result = fn ? use(fn) : FALSE;
    FreeLibrary(kernel32);
    return result;
}

BOOL VersionEx(OSVERSIONINFOEXA* info) {
    return WithKernel32<GetVersionExFn>("GetVersionExA", [info](GetVersionExFn fn) { return fn(info); });
}

BOOL ExtendedVersion(OSVERSIONINFOEXA& info) {
    // Zeroed and sized for the whole extended structure, so the service pack and product type
    // fields are filled too.
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    return VersionEx(&info);
}

BOOL Wow64Of(HANDLE process) {
    BOOL wow64 = FALSE;
    BOOL called = WithKernel32<IsWow64ProcessFn>("IsWow64Process", [&](IsWow64ProcessFn fn) { return fn(process, &wow64); });
    // FALSE when the entry point is missing, when the call fails, or when the process is not under
    // WOW64.
    return called && wow64;
}

void AppendProcessorLines(CString& report, const char* title, const SYSTEM_INFO& info) {
    report.AppendFormat("-- %s\n", title);
    report.AppendFormat("Num processors         : %d\n", static_cast<int>(info.dwNumberOfProcessors));
    report.AppendFormat("Processor identifier   : %s\n", GetEnvVarCString("PROCESSOR_IDENTIFIER").GetString());
    report.AppendFormat("Processor architecture : %s\n", ProcessorArchitectureName(info.wProcessorArchitecture));
    report.AppendFormat("Processor type         : %s\n", ProcessorTypeName(info.dwProcessorType));
    report.AppendFormat("Processor level        : %u\n", static_cast<unsigned>(info.wProcessorLevel));
    // Four hex digits, so revision 0x0a07 prints as 0a07.
    report.AppendFormat("Processor revision     : %04x\n", static_cast<unsigned>(info.wProcessorRevision));
}

}  // namespace

// Asks the system whether it is at version 4.0 with service pack 0 or later, comparing major,
// minor and service pack each with greater-or-equal.
BOOL IsWindowsNT4OrGreater() {
    OSVERSIONINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = 4;
    info.dwMinorVersion = 0;
    info.wServicePackMajor = 0;
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

BOOL IsNTPlatform() {
    OSVERSIONINFOEXA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = kBasicVersionSize;
    // Only dwPlatformId is needed, so the basic size is enough here.
    return VersionEx(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

BOOL IsPreNTPlatform() {
    OSVERSIONINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    ULONGLONG mask = VerSetConditionMask(0, VER_PLATFORMID, VER_GREATER_EQUAL);
    // TRUE when the platform id is below the NT id, which means the "NT or later" check fails.
    return !VerifyVersionInfoW(&info, VER_PLATFORMID, mask);
}

// The caller must set dwOSVersionInfoSize; the structure is passed on as given.
BOOL GetOSVersionInfo(OSVERSIONINFOEXA* info) { return info ? VersionEx(info) : FALSE; }

DWORD GetOSMajorVersion() {
    OSVERSIONINFOEXA info;
    // 0 stands for a failed query.
    return ExtendedVersion(info) ? info.dwMajorVersion : 0;
}

DWORD GetOSMinorVersion() {
    OSVERSIONINFOEXA info;
    return ExtendedVersion(info) ? info.dwMinorVersion : 0;
}

BOOL IsWow64() { return Wow64Of(GetCurrentProcess()); }

BOOL IsWow64(HANDLE process) { return Wow64Of(process); }

// Tells 64-bit builds from 32-bit builds by pointer size.
const char* GetCompilationMode() { return sizeof(void*) == 8 ? "64Bits/MBCS" : "32Bits/MBCS"; }

const char* ProductTypeName(int productType) {
    switch (productType) {
    case 1: return "Windows NT workstation";
    case 2: return "Domain controller";
    case 3: return "Windows NT server";
    default: return "[Unable to determine product type]";
    }
}

const char* ProcessorArchitectureName(int architecture) {
    switch (architecture) {
    case 0: return "x86";
    case 6: return "Intel Itanium Processor Family (IPF)";
    case 9: return "x64 (AMD or Intel)";
    default: return "[Unknown processor architecture]";
    }
}

const char* ProcessorTypeName(DWORD processorType) {
    switch (processorType) {
    case 386: return "386";
    case 486: return "486";
    case 586: return "Pentium";
    case 2200: return "IA64";
    case 8664: return "AMD_X8664";
    default: return "[Unknown processor type]";
    }
}

CString GetSystemInfoReport() {
    OSVERSIONINFOEXA version;
    if (!ExtendedVersion(version)) return CString("[Unable to get version infos]");
    // The last byte is forced to NUL so the %s below cannot read past the array.
    version.szCSDVersion[sizeof version.szCSDVersion - 1] = '\0';
    CString report;
    report.AppendFormat("-- Compilation: %s\n", GetCompilationMode());
    report += "-- OS Version and revision:\n";
    report.AppendFormat("Version      : %d.%d (Build %d %s)\n", static_cast<int>(version.dwMajorVersion),
                        static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber),
                        version.szCSDVersion);
    report.AppendFormat("Product type : %s\n", ProductTypeName(version.wProductType));
    report.AppendFormat("Platform ID  : %u\n", static_cast<unsigned>(version.dwPlatformId));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    AppendProcessorLines(report, "System infos:", info);
    SYSTEM_INFO native;
    // GetNativeSystemInfo returns nothing, so the lambda reports TRUE. hasNative is FALSE only
    // when the entry point is absent, and then the native section is left out.
    BOOL hasNative = WithKernel32<GetNativeSystemInfoFn>("GetNativeSystemInfo", [&native](GetNativeSystemInfoFn fn) {
        fn(&native);
        return TRUE;
    });
    if (hasNative) AppendProcessorLines(report, "Native system infos:", native);
    report.AppendFormat("Running on Wow64 system: %s\n", IsWow64() ? "Yes" : "No");
    return report;
}
