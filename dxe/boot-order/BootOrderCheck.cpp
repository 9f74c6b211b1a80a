/** @file  The start-up check of the boot lists and the user re-ordering of a record: whether this
           POST must be a full boot, and turning a Setup permutation into the entry order. Both
           records are OS-writable: a record is used only when IsBootOrderRecordValid accepts it.
           Writes only QZ_UefiBootOrder (ApplyPendingUefiReorder). **/
#include "BootSequenceInternal.h"
#include <FullBootRequired.h>
#include <SetupVariables.h>

EFI_STATUS
ReadValidBootOrderRecord (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  **Record
  )
{
  EFI_STATUS  Status;
  VOID        *Data = NULL;
  UINTN       Size  = 0;

  *Record = NULL;
  Status  = GetVariableAlloc (Name, &gQzVendorVariableGuid, &Data, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (!IsBootOrderRecordValid (Data, Size)) {
    LOG_WARN ("%s is damaged (%u bytes): unreadable\n", Name, (UINT32)Size);
    FreePoolAndNull (&Data);
    return EFI_VOLUME_CORRUPTED;
  }

  *Record = (BOOT_ORDER_RECORD *)Data;
  return EFI_SUCCESS;
}

// TRUE when Number is among the first Count option numbers of Record (NULL: not listed).
STATIC BOOLEAN
IsListedInRecord (
  IN CONST BOOT_ORDER_RECORD  *Record OPTIONAL,
  IN UINT16                   Number
  )
{
  return (Record != NULL) && (FindBootOrderRecordEntry (Record, Number) >= 0);
}

// Rule 9: a BootOrder number that neither record lists (an empty BootOrder never fires it).
STATIC BOOLEAN
HasUnlistedBootOrderNumber (
  IN CONST UINT16             *BootOrder,
  IN UINTN                    BootOrderSize,
  IN CONST BOOT_ORDER_RECORD  *Legacy,
  IN CONST BOOT_ORDER_RECORD  *Uefi
  )
{
  UINTN   Index;
  UINT16  Number;

  for (Index = 0; Index < BootOrderSize / sizeof (UINT16); Index++) {
    CopyMem (&Number, (CONST UINT8 *)BootOrder + Index * sizeof (UINT16), sizeof (Number));
    if (!IsListedInRecord (Legacy, Number) && !IsListedInRecord (Uefi, Number)) {
      return TRUE;
    }
  }

  return FALSE;
}

// ApplyUserOrder on a copy, so that the check writes nothing back.
STATIC BOOLEAN
IsReorderPending (
  IN CONST BOOT_ORDER_RECORD  *Record
  )
{
  BOOT_ORDER_RECORD  Copy;

  CopyMem (&Copy, Record, sizeof (Copy));
  return ApplyUserOrder (&Copy);
}

// The first of the nine rules that holds (1..9), 0 when none does.
STATIC UINTN
FirstFullBootRule (
  IN CONST BOOT_ORDER_RECORD  *Legacy OPTIONAL,
  IN CONST BOOT_ORDER_RECORD  *Uefi OPTIONAL,
  IN BOOLEAN                  BootOrderRead,
  IN CONST UINT16             *BootOrder OPTIONAL,
  IN UINTN                    BootOrderSize,
  IN BOOLEAN                  BootNextExists,
  IN CONST SECURITY_OPTIONS   *Security OPTIONAL
  )
{
  if (Legacy == NULL) {
    return 1;
  }
  if (Uefi == NULL) {
    return 2;
  }
  if (!BootOrderRead) {
    return 3;
  }
  if (BootNextExists) {
    return 4;
  }
  if ((Legacy->ListEnabled != 0) && (Legacy->Count == 0) && ((Security == NULL) || (Security->BootOrderEditable != 0))) {
    return 5;
  }
  if ((Uefi->ListEnabled != 0) && (Uefi->Count == 0)) {
    return 6;
  }
  if (IsReorderPending (Uefi)) {
    return 7;
  }
  if (IsReorderPending (Legacy)) {
    return 8;
  }
  if (HasUnlistedBootOrderNumber (BootOrder, BootOrderSize, Legacy, Uefi)) {
    return 9;
  }
  return 0;
}

/**
  Installs FULL_BOOT_REQUIRED_PROTOCOL (once) when the boot lists are not in step: a record,
  BootOrder or the settings cannot be read, BootNext is set, an enabled list is empty, a Setup
  re-ordering is pending, or BootOrder lists a number that neither record holds. Writes nothing.
**/
VOID
CheckBootListConsistency (
  VOID
  )
{
  BOOT_ORDER_RECORD  *Legacy    = NULL;
  BOOT_ORDER_RECORD  *Uefi      = NULL;
  VOID               *Security  = NULL;
  VOID               *BootNext  = NULL;
  VOID               *BootOrder = NULL;
  UINTN              BootOrderSize = 0;
  UINTN              Rule;
  EFI_HANDLE         Handle = NULL;
  EFI_STATUS         Status;

  GetVariableAlloc (SECURITY_OPTIONS_VARIABLE_NAME, &gQzVendorVariableGuid, &Security, NULL);
  ReadValidBootOrderRecord (LEGACY_BOOT_ORDER_VARIABLE, &Legacy);
  ReadValidBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Uefi);
  GetVariableAlloc (BOOT_NEXT_VARIABLE, &gEfiGlobalVariableGuid, &BootNext, NULL);
  Status = GetVariableAlloc (BOOT_ORDER_VARIABLE, &gEfiGlobalVariableGuid, &BootOrder, &BootOrderSize);

  // GetVariableAlloc leaves at least 512 zeroed bytes, so a short settings variable reads 0 past its end.
  Rule = FirstFullBootRule (Legacy, Uefi, !EFI_ERROR (Status), (CONST UINT16 *)BootOrder, BootOrderSize, BootNext != NULL,
                            (CONST SECURITY_OPTIONS *)Security);
  if (Rule != 0) {
    LOG_INFO ("boot lists: full boot required (rule %u)\n", (UINT32)Rule);
    Status = gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gFullBootRequiredProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
    if (EFI_ERROR (Status)) {
      LOG_ERROR ("full-boot marker not installed: %r\n", Status);
    }
  }

  FreePoolAndNull (&Security);
  FreePoolAndNull ((VOID **)&Legacy);
  FreePoolAndNull ((VOID **)&Uefi);
  FreePoolAndNull (&BootNext);
  FreePoolAndNull (&BootOrder);
}

/**
  Turns the Setup permutation in Order into the entry order: entry i takes the option number and
  enable flag of entry Order[i] - 1, and Order becomes 1..Count. A record that is not valid (an
  Order byte of 0 or above Count, a repeated one, Count above 25) is left unchanged.

  @return  TRUE when the first Count option numbers changed; FALSE for NULL, an invalid record,
           no pool, or a change of EntryEnabled alone.
**/
BOOLEAN
ApplyUserOrder (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  BOOT_ORDER_RECORD  *Copy;
  UINTN              Index;
  UINTN              From;
  BOOLEAN            Changed;

  if ((Record == NULL) || !IsBootOrderRecordValid (Record, sizeof (*Record))) {
    return FALSE;
  }

  Copy = (BOOT_ORDER_RECORD *)AllocateCopyPool (sizeof (*Copy), Record);
  if (Copy == NULL) {
    return FALSE;
  }

  Changed = FALSE;
  for (Index = 0; Index < Record->Count; Index++) {
    From = (UINTN)Copy->Order[Index] - 1;
    SetBootOrderRecordNumber (Record, Index, BootOrderRecordNumber (Copy, From));
    Record->EntryEnabled[Index] = Copy->EntryEnabled[From];
    Record->Order[Index]        = (UINT8)(Index + 1);
    Changed = Changed || (BootOrderRecordNumber (Record, Index) != BootOrderRecordNumber (Copy, Index));
  }

  FreePool (Copy);
  return Changed;
}

/**
  Applies a pending Setup re-ordering of QZ_UefiBootOrder: the settled record (UserOrdered 1) is
  written back and BootOrder rebuilt in its order.

  @return  TRUE only when a re-ordering was applied and the record written (the caller resets so
           that the new order takes effect); FALSE when the record is missing, damaged or empty,
           nothing was pending, or the write failed (then nothing is rebuilt).
**/
BOOLEAN
ApplyPendingUefiReorder (
  VOID
  )
{
  BOOT_ORDER_RECORD  Record;
  EFI_STATUS         Status;

  if (EFI_ERROR (ReadBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Record)) || (Record.Count == 0)) {
    return FALSE;
  }

  if (!ApplyUserOrder (&Record)) {
    return FALSE;
  }

  Record.UserOrdered = 1;
  Status = gRT->SetVariable ((CHAR16 *)UEFI_BOOT_ORDER_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid,
                             BOOT_ORDER_RECORD_ATTRIBUTES, sizeof (Record), &Record);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("%s not written: %r\n", UEFI_BOOT_ORDER_VARIABLE, Status);
    return FALSE;
  }

  Status = RebuildBootOrder ();
  if (EFI_ERROR (Status)) {
    LOG_WARN ("BootOrder not rebuilt: %r\n", Status);
  }
  return TRUE;
}
