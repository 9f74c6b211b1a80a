/** @file  SMBIOS protocol of PI: adds, updates, removes and walks SMBIOS structures. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../IndustryStandard/SmBios.h"

// Declares the binary interface for maintaining the platform's set of SMBIOS structures. Callers
// find the table by this GUID and identify a structure by its handle: adding one yields the handle
// that string updates and removal later take. Enumeration feeds the handle from each call into the
// next and can be narrowed to one type. The table also carries the SMBIOS version as two bytes
// after the function pointers.
inline constexpr EFI_GUID gEfiSmbiosProtocolGuid = {
  0x03583ff6, 0xcb36, 0x4940, { 0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7 }
};

typedef SMBIOS_STRUCTURE  EFI_SMBIOS_TABLE_HEADER;
typedef SMBIOS_HANDLE     EFI_SMBIOS_HANDLE;
typedef UINT8             EFI_SMBIOS_TYPE;
typedef UINT8             EFI_SMBIOS_STRING;

struct EFI_SMBIOS_PROTOCOL;
typedef struct EFI_SMBIOS_PROTOCOL EFI_SMBIOS_PROTOCOL;

// *SmbiosHandle SMBIOS_HANDLE_PI_RESERVED lets the protocol assign the handle; Record is the formatted
// structure followed by its string set, copied by the protocol.
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_ADD) (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_HANDLE ProducerHandle OPTIONAL,
                                             IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
                                             IN EFI_SMBIOS_TABLE_HEADER *Record);
// The handle and the string number are passed by address here, while removal takes the handle by
// value. String numbers count from 1 in SMBIOS; 0 in a structure field means there is no string.
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_UPDATE_STRING) (IN CONST EFI_SMBIOS_PROTOCOL *This,
                                                       IN EFI_SMBIOS_HANDLE *SmbiosHandle, IN UINTN *StringNumber,
                                                       IN CHAR8 *String);
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_REMOVE) (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_SMBIOS_HANDLE SmbiosHandle);
// Start with *SmbiosHandle SMBIOS_HANDLE_PI_RESERVED; EFI_NOT_FOUND after the last structure.
typedef EFI_STATUS (EFIAPI *EFI_SMBIOS_GET_NEXT) (IN CONST EFI_SMBIOS_PROTOCOL *This,
                                                  IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                  IN EFI_SMBIOS_TYPE *Type OPTIONAL,
                                                  OUT EFI_SMBIOS_TABLE_HEADER **Record,
                                                  OUT EFI_HANDLE *ProducerHandle OPTIONAL);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD            Add;
  EFI_SMBIOS_UPDATE_STRING  UpdateString;
  EFI_SMBIOS_REMOVE         Remove;
  EFI_SMBIOS_GET_NEXT       GetNext;
  // The two version bytes follow four pointers, at offsets 32 and 33 on x86-64 or 16 and 17 on
  // ia32. Tail padding then rounds the table up to five pointers, 40 or 20 bytes.
  UINT8                     MajorVersion;
  UINT8                     MinorVersion;
};
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, UpdateString) == 1 * sizeof (VOID *), "smbios UpdateString");
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, Remove) == 2 * sizeof (VOID *), "smbios Remove");
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, GetNext) == 3 * sizeof (VOID *), "smbios GetNext");
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, MajorVersion) == 4 * sizeof (VOID *), "smbios MajorVersion");
static_assert (OFFSET_OF (EFI_SMBIOS_PROTOCOL, MinorVersion) == 4 * sizeof (VOID *) + 1, "smbios MinorVersion");
static_assert (sizeof (EFI_SMBIOS_PROTOCOL) == 5 * sizeof (VOID *), "smbios size");
