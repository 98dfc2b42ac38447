// The version of the system this layer stands for, shared by GetVersionExA and
// VerifyVersionInfoW.
#pragma once

#include "platform/wintypes.h"

namespace platform_version {

constexpr DWORD kMajor = 10;
constexpr DWORD kMinor = 0;
constexpr DWORD kBuild = 19045;
constexpr DWORD kPlatformId = 2;
constexpr WORD kServicePackMajor = 0;
constexpr WORD kServicePackMinor = 0;

// The product type GetVersionExA reports (see SetVersionProductType).
BYTE ProductType();

}  // namespace platform_version
