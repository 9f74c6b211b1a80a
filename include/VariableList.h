/** @file  VARIABLE_LIST_PROTOCOL: names the two boot-order variables for a consumer outside this
           system; BootSequenceDxe offers it only before the SMM lock. The list and its entries
           are boot-services pool. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gVariableListProtocolGuid = { 0x686AC17A, 0x0D8E, 0x41B1, { 0x81, 0x39, 0x66, 0xBF, 0xE7, 0x8A, 0x80, 0x32 } };

typedef struct {
  EFI_GUID  *VendorGuid;
  CHAR16    *Name;
} VARIABLE_LIST_ENTRY;

typedef struct {
  UINTN                Count;
  VARIABLE_LIST_ENTRY  *Entries;
} VARIABLE_LIST;

#if defined (__x86_64__)
static_assert (sizeof (VARIABLE_LIST_ENTRY) == 16, "VARIABLE_LIST_ENTRY");
static_assert (sizeof (VARIABLE_LIST) == 16, "VARIABLE_LIST");
#endif
