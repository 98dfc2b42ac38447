// What the system reports about itself: the version test of VerifyVersionInfoW, the processor
// and memory layout of GetSystemInfo, and the 32-bit-on-64-bit test.
//
// The version this layer reports is that of a current NT system (10.0, build 19045, platform id
// 2, no service pack); GetVersionExA, GetNativeSystemInfo and IsWow64Process are also served by
// the built-in kernel32 module (see dynlib.h) for code that looks them up at run time.
#pragma once

#include "platform/wintypes.h"

using DWORDLONG = uint64_t;
using PBOOL = BOOL*;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Fields VerifyVersionInfoW compares.
constexpr DWORD VER_MINORVERSION = 0x01;
constexpr DWORD VER_MAJORVERSION = 0x02;
constexpr DWORD VER_BUILDNUMBER = 0x04;
constexpr DWORD VER_PLATFORMID = 0x08;
constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;
constexpr DWORD VER_SUITENAME = 0x40;
constexpr DWORD VER_PRODUCT_TYPE = 0x80;
// Conditions.
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr BYTE VER_AND = 6;
constexpr BYTE VER_OR = 7;

// Records `condition` for each field of `typeMask` in the condition mask (three bits a field).
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
// TRUE when the system's version meets every condition. Major, minor, service-pack major and
// minor are compared as one version, the first differing field deciding; the other fields each
// on their own. A mismatch fails with ERROR_OLD_WIN_VERSION; no field or no condition with
// ERROR_INVALID_PARAMETER.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;
constexpr DWORD PROCESSOR_INTEL_386 = 386;
constexpr DWORD PROCESSOR_INTEL_486 = 486;
constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
constexpr DWORD PROCESSOR_INTEL_IA64 = 2200;
constexpr DWORD PROCESSOR_AMD_X8664 = 8664;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// The processor as this program sees it (its own build's architecture) ...
void GetSystemInfo(LPSYSTEM_INFO info);
// ... and as the machine has it. They differ for a 32-bit build on a 64-bit system. The level is
// the processor family and the revision the model and stepping (model << 8 | stepping), as for
// x86 processors on Windows.
void GetNativeSystemInfo(LPSYSTEM_INFO info);

// The current process (a pseudo-handle that needs no closing).
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
// *wow64 TRUE for a 32-bit program on a 64-bit system: the current process, or one opened with
// OpenProcess (process.h).
BOOL IsWow64Process(HANDLE process, PBOOL wow64);
