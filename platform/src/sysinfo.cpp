/*
 * Supplies Windows-style version checks and system information on a POSIX system.
 * VerifyVersionInfoW compares the caller's wanted values with the fixed version in
 * platform_version, using three-bit conditions per field that VerSetConditionMask packs. Major,
 * minor and service-pack fields are compared as one version number, and the other fields each on
 * their own. GetSystemInfo and GetNativeSystemInfo fill SYSTEM_INFO from sysconf, /proc/cpuinfo
 * and either the build's architecture or uname's machine name.
 */
#include "platform/sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/winerror.h"
#include "system_version.h"

namespace {

// Fields compared as one version, most significant first.
constexpr DWORD kVersionFields[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};

// Gives the position of the highest set bit, so a single-bit field such as 0x4 gives 2; both 0 and
// 0x1 give 0.
int BitIndex(DWORD field) {
    int index = 0;
    while (field > 1) {
        field >>= 1;
        ++index;
    }
    return index;
}

// Each field's condition takes three bits at three times its bit index, so field 0x4 reads bits 6
// to 8 of the mask.
BYTE ConditionOf(DWORDLONG mask, DWORD field) {
    return static_cast<BYTE>((mask >> (3 * BitIndex(field))) & 7);
}

// Any condition other than the five listed fails, including 0 for a field that was never given
// one.
bool Compare(DWORD system, DWORD wanted, BYTE condition) {
    switch (condition) {
    case VER_EQUAL: return system == wanted;
    case VER_GREATER: return system > wanted;
    case VER_GREATER_EQUAL: return system >= wanted;
    case VER_LESS: return system < wanted;
    case VER_LESS_EQUAL: return system <= wanted;
    default: return false;
    }
}

DWORD SystemValue(DWORD field) {
    switch (field) {
    case VER_MAJORVERSION: return platform_version::kMajor;
    case VER_MINORVERSION: return platform_version::kMinor;
    case VER_SERVICEPACKMAJOR: return platform_version::kServicePackMajor;
    case VER_SERVICEPACKMINOR: return platform_version::kServicePackMinor;
    case VER_BUILDNUMBER: return platform_version::kBuild;
    case VER_PLATFORMID: return platform_version::kPlatformId;
    case VER_PRODUCT_TYPE: return platform_version::ProductType();
    default: return 0;
    }
}

DWORD WantedValue(const OSVERSIONINFOEXW& info, DWORD field) {
    switch (field) {
    case VER_MAJORVERSION: return info.dwMajorVersion;
    case VER_MINORVERSION: return info.dwMinorVersion;
    case VER_SERVICEPACKMAJOR: return info.wServicePackMajor;
    case VER_SERVICEPACKMINOR: return info.wServicePackMinor;
    case VER_BUILDNUMBER: return info.dwBuildNumber;
    case VER_PLATFORMID: return info.dwPlatformId;
    case VER_PRODUCT_TYPE: return info.wProductType;
    default: return 0;
    }
}

// The version fields asked for, compared as one number: the first that differs decides.
bool VersionMatches(const OSVERSIONINFOEXW& info, DWORD typeMask, DWORDLONG mask) {
    // When a field differs, its condition alone decides: wanted 6.1 against system 10.0 with
    // VER_GREATER_EQUAL on the major field returns true without looking at the minor field. When
    // every asked field is equal, each condition must still accept equality, so 10.0 against 10.0
    // passes for VER_EQUAL but fails for VER_GREATER.
    bool all = true;
    for (DWORD field : kVersionFields) {
        if (!(typeMask & field)) continue;
        DWORD system = SystemValue(field), wanted = WantedValue(info, field);
        if (system != wanted) return Compare(system, wanted, ConditionOf(mask, field));
        all = all && Compare(system, wanted, ConditionOf(mask, field));
    }
    return all;
}

bool OthersMatch(const OSVERSIONINFOEXW& info, DWORD typeMask, DWORDLONG mask) {
    // Build, platform id and product type are not part of the version order, so each one asked for
    // must meet its own condition.
    for (DWORD field : {VER_BUILDNUMBER, VER_PLATFORMID, VER_PRODUCT_TYPE}) {
        if ((typeMask & field) && !Compare(SystemValue(field), WantedValue(info, field), ConditionOf(mask, field)))
            return false;
    }
    if (typeMask & VER_SUITENAME) {
        // No suite is installed here.
        BYTE condition = ConditionOf(mask, VER_SUITENAME);
        // So any wanted suite fails under VER_AND or VER_OR, while an empty suite mask, or any
        // other condition, passes.
        if (condition == VER_AND && info.wSuiteMask != 0) return false;
        if (condition == VER_OR && info.wSuiteMask != 0) return false;
    }
    return true;
}

struct CpuId {
    WORD family = 0;
    WORD revision = 0;
};

// Family, model and stepping of the first processor in /proc/cpuinfo.
CpuId ReadCpuId() {
    CpuId id;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    unsigned model = 0, stepping = 0;
    auto value = [](const std::string& l) {
        size_t colon = l.find(':');
        return colon == std::string::npos ? 0u : static_cast<unsigned>(std::strtoul(l.c_str() + colon + 1, nullptr, 10));
    };
    // An empty line ends the first processor's block, so later processors are never read. A
    // missing file leaves every field at zero. The model test needs a tab or space after "model"
    // so that "model name" is not taken as the model.
    while (std::getline(in, line) && !line.empty()) {
        if (line.rfind("cpu family", 0) == 0) id.family = static_cast<WORD>(value(line));
        else if (line.rfind("model\t", 0) == 0 || line.rfind("model ", 0) == 0) model = value(line);
        else if (line.rfind("stepping", 0) == 0) stepping = value(line);
    }
    // The model goes in the high byte and the stepping in the low byte, so model 158 and stepping
    // 10 give 0x9E0A.
    id.revision = static_cast<WORD>(((model & 0xFF) << 8) | (stepping & 0xFF));
    return id;
}

WORD ArchitectureOfMachine(const char* machine) {
    std::string m = machine;
    if (m == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
    if (m == "aarch64" || m == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
    // This test comes after "aarch64" and "arm64", since "arm64" also starts with "arm".
    if (m.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
    if (m == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
    if (m.size() == 4 && m[0] == 'i' && m.compare(2, 2, "86") == 0) return PROCESSOR_ARCHITECTURE_INTEL;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// Gives the architecture the code was compiled for, which can differ from the machine's, as with a
// 32-bit build on a 64-bit kernel.
WORD BuildArchitecture() {
#if defined(__x86_64__)
    return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
    return PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__aarch64__)
    return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
    return PROCESSOR_ARCHITECTURE_ARM;
#else
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

DWORD ProcessorType(WORD architecture) {
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return PROCESSOR_AMD_X8664;
    case PROCESSOR_ARCHITECTURE_INTEL: return PROCESSOR_INTEL_PENTIUM;
    case PROCESSOR_ARCHITECTURE_IA64: return PROCESSOR_INTEL_IA64;
    default: return 0;
    }
}

void Fill(LPSYSTEM_INFO info, WORD architecture) {
    std::memset(info, 0, sizeof *info);
    long pageSize = sysconf(_SC_PAGESIZE);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->wProcessorArchitecture = architecture;
    // A failing sysconf returns -1, so the page size then falls back to 4096 and the processor
    // count to 1.
    info->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(sizeof(void*) == 8 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFull);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // The mask has one bit per processor, capped at the width of DWORD_PTR because a shift by the
    // full width is undefined. Six processors give 0x3F, and 64 or more on a 64-bit build give all
    // ones.
    DWORD count = info->dwNumberOfProcessors < 8 * sizeof(DWORD_PTR) ? info->dwNumberOfProcessors : 8 * sizeof(DWORD_PTR);
    info->dwActiveProcessorMask = count >= 8 * sizeof(DWORD_PTR) ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << count) - 1);
    info->dwProcessorType = ProcessorType(architecture);
    info->dwAllocationGranularity = 65536;
    CpuId id = ReadCpuId();
    info->wProcessorLevel = id.family;
    info->wProcessorRevision = id.revision;
}

}  // namespace

// Only type bits 0 to 7 take a condition. Each bit's three-bit slot is cleared and then rewritten,
// so a later call for the same field replaces the earlier condition.
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    for (int bit = 0; bit < 8; ++bit) {
        if (!(typeMask & (1u << bit))) continue;
        conditionMask &= ~(7ull << (3 * bit));
        conditionMask |= static_cast<ULONGLONG>(condition & 7) << (3 * bit);
    }
    return conditionMask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) {
    // Bad arguments set ERROR_INVALID_PARAMETER. Any mismatch, even a system newer than asked for
    // under VER_LESS, sets ERROR_OLD_WIN_VERSION.
    if (!info || typeMask == 0 || conditionMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (VersionMatches(*info, typeMask, conditionMask) && OthersMatch(*info, typeMask, conditionMask)) return TRUE;
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (info) Fill(info, BuildArchitecture());
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    struct utsname name;
    // If uname fails, the build's architecture stands in for the machine's.
    WORD architecture = uname(&name) == 0 ? ArchitectureOfMachine(name.machine) : BuildArchitecture();
    Fill(info, architecture);
}

// Returns a fixed value; nothing is opened, so nothing needs closing.
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
