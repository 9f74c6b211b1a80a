/** @file  What the sources of BootSequenceDxe share: the module globals, the question ids, and the
           prototypes of its steps. Each file owns the state it names; this header owns none. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <DebugLog.h>
#include <Guid/GlobalVariable.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOrderRecord.h>
#include <BootOptionPredicates.h>
#include <BootDeviceClass.h>
#include <BootOrderTriggers.h>
#include <NameFilter.h>
#include <VariableList.h>
#include <SetupQuestionDispatch.h>
#include <Protocol/LegacyBios.h>

// The Setup ordered lists this driver answers.
#define LEGACY_BOOT_ORDER_QUESTION_ID  0x3106
#define UEFI_BOOT_ORDER_QUESTION_ID    0x3107

// Variables of the boot-order texts and disk maps (gQzVendorVariableGuid, NV|BS|RT, UCS-2 with NUL).
#define UEFI_STRING_MARSHAL_VARIABLE    u"UEFI_STRING_MARSHAL"
#define LEGACY_STRING_MARSHAL_VARIABLE  u"LEGACY_STRING_MARSHAL"
#define UEFI_DISK_MAP_VARIABLE          u"QZ_Disk0MapForUefiBootOrder"
#define LEGACY_DISK_MAP_VARIABLE        u"QZ_Disk0MapForLegacyBootOrder"

//
// Module globals.
//
// The driver's string package list, added on the first full-path run.
extern EFI_HII_HANDLE  mBootSequenceHiiHandle;
// The UEFI boot options were refreshed in this boot (the refresh runs at most once).
extern BOOLEAN         mUefiBootOptionsRefreshed;

//
// Start-up and records (BootOrderCheck.cpp, ProcessBootOrders.cpp).
//
VOID    CheckBootListConsistency (VOID);
BOOLEAN ApplyUserOrder (IN OUT BOOT_ORDER_RECORD *Record);
BOOLEAN ApplyPendingUefiReorder (VOID);
VOID EFIAPI ProcessBootOrders (IN EFI_EVENT Event, IN VOID *Context);

/**
  Reads the boot-order record Name with GetVariableAlloc and accepts it only when it is exactly a
  valid record (IsBootOrderRecordValid).

  @retval EFI_SUCCESS           *Record is a pool copy the caller frees.
  @retval EFI_VOLUME_CORRUPTED  the variable is not a valid record; *Record is NULL.
  @retval other                 GetVariableAlloc's status; *Record is NULL.
**/
EFI_STATUS
ReadValidBootOrderRecord (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  **Record
  );

//
// Name filter and variable list (NameFilter.cpp, VariableList.cpp).
//
EFI_STATUS EFIAPI AddName (IN CONST CHAR16 *Name, IN UINTN MaxChars);
BOOLEAN    EFIAPI IsNameListed (IN CONST CHAR16 *Name);
EFI_STATUS InstallNameFilterProtocol (VOID);
EFI_STATUS InstallVariableListProtocol (VOID);

//
// Boot-order texts and disk maps (OrderTexts.cpp).
//
VOID       PublishSettingText (IN UINT32 SettingId, IN CHAR16 *Text OPTIONAL);
EFI_STATUS SendDiskMapToSmm (IN CONST CHAR16 *Text, IN UINTN Size, IN UINTN Kind);
// TRUE when Size bytes of Text are a UCS-2 text with its NUL: an even size of at least 2 bytes
// whose last character is 0.
BOOLEAN    IsTerminatedText (IN CONST VOID *Text, IN UINTN Size);

//
// Later steps of the full path (LaterParts.cpp).
//
VOID UpdateUefiBootOrder (VOID);
VOID UpdateLegacyBootOrder (VOID);
VOID EFIAPI BuildUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI RefreshUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI BuildLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI RefreshLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS EFIAPI OnLegacyBootOrderQuestion (IN QUESTION_CALLBACK_RECORD *Record);
EFI_STATUS EFIAPI OnUefiBootOrderQuestion (IN QUESTION_CALLBACK_RECORD *Record);
