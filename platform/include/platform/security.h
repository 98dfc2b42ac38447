// Security identifiers and accounts.
//
// Accounts are the Linux users and groups, named by the Windows form of a SID. The machine has a
// domain identifier S-1-5-21-A-B-C whose three numbers are the first 12 bytes of /etc/machine-id
// (read as three big-endian 32-bit numbers), or, without that file, three FNV-1a hashes of the
// host name; it does not change while the machine keeps its identity. Below it, a user with uid U
// has the relative identifier 1000 + 2*U and a group with gid G has 1001 + 2*G, so users and
// groups never share a SID and each maps back to exactly one account. Ids too large for the
// 32-bit relative identifier have no SID. The computer itself is the domain identifier, named by
// the computer name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
static_assert(sizeof(SID_IDENTIFIER_AUTHORITY) == 6);

enum SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
};
using PSID_NAME_USE = SID_NAME_USE*;

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr DWORD SECURITY_NT_AUTHORITY_VALUE = 5;
// The relative identifiers of the machine's accounts, as documented above.
constexpr DWORD kAccountRidBase = 1000;

// SIDs built here live on the C heap and are released with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid);
BYTE* GetSidSubAuthorityCount(PSID sid);
DWORD* GetSidSubAuthority(PSID sid, DWORD index);
BOOL EqualSid(PSID a, PSID b);

// `system` must be NULL or empty (only this computer is known). The buffer protocol is Windows':
// with a short SID or domain buffer the call fails with ERROR_INSUFFICIENT_BUFFER and both sizes
// say what is needed (the domain's including its NUL). On success the domain size is the length
// without the NUL. A name may be "DOMAIN\name"; the domain must then be this computer's name.
// Unknown names fail with ERROR_NONE_MAPPED.
BOOL LookupAccountNameA(LPCSTR system, LPCSTR account, PSID sid, LPDWORD sidSize, LPSTR domain, LPDWORD domainSize,
                        PSID_NAME_USE use);
// Same protocol for both texts: a short buffer fails with ERROR_INSUFFICIENT_BUFFER and the sizes
// needed (NUL included); on success the lengths without the NUL.
BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD nameSize, LPSTR domain, LPDWORD domainSize,
                       PSID_NAME_USE use);

// The SID of a Linux account, as documented above; false when the id has no SID.
bool SidTextForUid(uid_t uid, std::string& text);
bool SidTextForGid(gid_t gid, std::string& text);
// The machine's domain identifier "S-1-5-21-A-B-C".
std::string MachineSidText();
// Tests point the machine identity at a file of their own; NULL restores /etc/machine-id.
void SetMachineIdFile(const char* path);
