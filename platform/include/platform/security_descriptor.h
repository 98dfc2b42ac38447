// Security descriptors: the self-relative byte records Windows uses (revision 1, ACL revision 2),
// built from SDDL text. Linux keeps no access lists on files: an object created with a descriptor
// is made owner-only (files 0600, folders 0700). Grants to other accounts are never carried over
// into group or other permission bits: on a shared server, "interactive users" or "everyone" would
// be every account that can log on.
#pragma once

#include <sys/types.h>

#include "platform/files.h"
#include "platform/security.h"
#include "platform/wintypes.h"

using PSECURITY_DESCRIPTOR = void*;
using ACCESS_MASK = DWORD;
using PULONG = ULONG*;

constexpr DWORD SDDL_REVISION_1 = 1;
constexpr BYTE SECURITY_DESCRIPTOR_REVISION = 1;
constexpr BYTE ACL_REVISION = 2;
constexpr BYTE ACL_REVISION_DS = 4;

// Control bits of a descriptor.
constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_DACL_AUTO_INHERIT_REQ = 0x0100;
constexpr WORD SE_SACL_AUTO_INHERIT_REQ = 0x0200;
constexpr WORD SE_DACL_AUTO_INHERITED = 0x0400;
constexpr WORD SE_SACL_AUTO_INHERITED = 0x0800;
constexpr WORD SE_DACL_PROTECTED = 0x1000;
constexpr WORD SE_SACL_PROTECTED = 0x2000;
constexpr WORD SE_SELF_RELATIVE = 0x8000;

// ACE types and flags.
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE SYSTEM_AUDIT_ACE_TYPE = 2;
constexpr BYTE SYSTEM_ALARM_ACE_TYPE = 3;
constexpr BYTE OBJECT_INHERIT_ACE = 0x01;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x02;
constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr BYTE INHERIT_ONLY_ACE = 0x08;
constexpr BYTE INHERITED_ACE = 0x10;
constexpr BYTE SUCCESSFUL_ACCESS_ACE_FLAG = 0x40;
constexpr BYTE FAILED_ACCESS_ACE_FLAG = 0x80;

// Byte sizes of the records inside a descriptor.
constexpr size_t kSecurityDescriptorHeaderSize = 20;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;

// SDDL to a self-relative descriptor in memory from LocalAlloc (release it with LocalFree).
// Understood: O:, G:, D: and S: parts; ACL flags P, AI, AR and NO_ACCESS_CONTROL; ACE types A,
// D, AU and AL; ACE flags CI, OI, NP, IO, ID, SA and FA; rights as the two-letter codes or a
// number (0x hex, 0 octal or decimal); SIDs as the two-letter aliases or S-1-... texts. Object
// ACEs (GUIDs), conditional ACEs and resource attributes are refused with ERROR_NOT_SUPPORTED.
// Malformed text fails with ERROR_INVALID_PARAMETER, a bad SID with ERROR_INVALID_SID, an ACL
// that outgrows its 16-bit size with ERROR_INVALID_ACL, a revision other than 1 with
// ERROR_UNKNOWN_REVISION. `size` may be NULL.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);
// Checks a self-relative descriptor's structure: revision, offsets and sizes inside the record,
// ACL and ACE sizes, SIDs. FALSE with ERROR_INVALID_SECURITY_DESCR otherwise.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
// The whole byte size of a valid self-relative descriptor, 0 for an invalid one.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);

// The permission bits a new file (or folder) gets from the security attributes of its creation:
// `defaultMode` without a descriptor, owner-only with one. An invalid descriptor fails with
// ERROR_INVALID_SECURITY_DESCR. Shared by every creation call of the layer (files, folders,
// pipes).
BOOL ModeForNewObject(const SECURITY_ATTRIBUTES* security, bool directory, mode_t defaultMode, mode_t* mode,
                      bool* ownerOnly);
