/** @file  BOOT_ORDER_RECORD: the 104-byte content of QZ_UefiBootOrder and QZ_LegacyBootOrder, and the
           one reader every module uses for it. Both variables are OS-writable, so a record is
           used only after IsBootOrderRecordValid accepted it. **/
#pragma once
#include <Uefi.h>
#include "QzVariables.h"

#define UEFI_BOOT_ORDER_VARIABLE    u"QZ_UefiBootOrder"
#define LEGACY_BOOT_ORDER_VARIABLE  u"QZ_LegacyBootOrder"

#define BOOT_ORDER_MAX_ENTRIES  25

// Signalled (as a protocol installation) after the UEFI record was repaired and before it is
// published; a listener may re-order QZ_UefiBootOrder, and the repair then takes its numbers.
inline constexpr EFI_GUID gUefiBootOrderFixupSignalGuid = { 0xE42185CB, 0xE4DB, 0x4CE3, { 0xB0, 0x49, 0xE9, 0x9A, 0x3C, 0xD9, 0x36, 0xF8 } };

// NV|BS|RT, always 104 bytes.
#define BOOT_ORDER_RECORD_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

#pragma pack(push, 1)
typedef struct {
  UINT16  Count;                                  // entries in use, 0..25
  UINT8   Order[BOOT_ORDER_MAX_ENTRIES];          // 1-based entry shown at position i; 0 beyond Count
  UINT16  OptionNumber[BOOT_ORDER_MAX_ENTRIES];   // Boot#### number of entry i
  UINT8   ListEnabled;                            // the list may boot
  UINT8   UserOrdered;                            // 1 once a user re-ordering was applied
  UINT8   EntryEnabled[BOOT_ORDER_MAX_ENTRIES];   // 1 enabled, 0 disabled by the user
} BOOT_ORDER_RECORD;
#pragma pack(pop)

static_assert (sizeof (BOOT_ORDER_RECORD) == 104, "BOOT_ORDER_RECORD is 104 bytes");
static_assert (OFFSET_OF (BOOT_ORDER_RECORD, Order) == 2, "Order");
static_assert (OFFSET_OF (BOOT_ORDER_RECORD, OptionNumber) == 27, "OptionNumber");
static_assert (OFFSET_OF (BOOT_ORDER_RECORD, ListEnabled) == 77, "ListEnabled");
static_assert (OFFSET_OF (BOOT_ORDER_RECORD, UserOrdered) == 78, "UserOrdered");
static_assert (OFFSET_OF (BOOT_ORDER_RECORD, EntryEnabled) == 79, "EntryEnabled");

// OptionNumber[] sits at an odd offset: read and write it through these.
inline UINT16
BootOrderRecordNumber (IN CONST BOOT_ORDER_RECORD *Record, IN UINTN Index)
{
  UINT16  Value;
  __builtin_memcpy (&Value, (CONST UINT8 *)Record + OFFSET_OF (BOOT_ORDER_RECORD, OptionNumber) + Index * 2, 2);
  return Value;
}

inline VOID
SetBootOrderRecordNumber (IN OUT BOOT_ORDER_RECORD *Record, IN UINTN Index, IN UINT16 Value)
{
  __builtin_memcpy ((UINT8 *)Record + OFFSET_OF (BOOT_ORDER_RECORD, OptionNumber) + Index * 2, &Value, 2);
}

/**
  TRUE when Data is a usable record: exactly 104 bytes, Count at most 25, Order[0..Count-1] a
  permutation of 1..Count, and Order[Count..24] all 0.
**/
BOOLEAN
IsBootOrderRecordValid (
  IN CONST VOID  *Data,
  IN UINTN       Size
  );

/**
  Reads the record Name (gQzVendorVariableGuid) into Record.

  @retval EFI_SUCCESS            Record holds a valid record.
  @retval EFI_INVALID_PARAMETER  a NULL argument.
  @retval EFI_NOT_FOUND          the variable does not exist.
  @retval EFI_VOLUME_CORRUPTED   the variable exists but is not a valid record (Record is zeroed);
                                 callers treat it like a missing one.
  @retval other                  GetVariable's status.
**/
EFI_STATUS
ReadBootOrderRecord (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  *Record
  );

/**
  Index of Number among the first Count entries of a valid Record.
  @return  the index, or -1 when not listed.
**/
INTN
FindBootOrderRecordEntry (
  IN CONST BOOT_ORDER_RECORD  *Record,
  IN UINT16                   Number
  );
