/** @file  Reading the options of BootOrder and rebuilding BootOrder in the order of the two
           boot-order records. No state. **/
#include "BootOptionsInternal.h"

// Sort keys of options the records do not list.
#define SORT_KEY_UNLISTED_LEGACY  99
#define SORT_KEY_UNLISTED_UEFI    100

EFI_STATUS
ReadBootOrderOptions (
  OUT LOAD_OPTION_RECORD  **Options,
  OUT UINTN               *Count
  )
{
  EFI_STATUS          Status;
  EFI_STATUS          Kept;
  UINT16              *Order;
  UINTN               OrderCount;
  UINTN               Index;
  UINTN               Filled;
  LOAD_OPTION_RECORD  *Array;
  LOAD_OPTION_RECORD  *Shrunk;
  CHAR16              Name[sizeof ("Boot0000")];

  *Options = NULL;
  *Count   = 0;
  Status   = ReadOrderVariable (BOOT_ORDER_VARIABLE, &Order, &OrderCount);
  if (EFI_ERROR (Status) || (OrderCount == 0)) {
    return Status;
  }

  Array = (LOAD_OPTION_RECORD *)AllocateZeroPool (OrderCount * sizeof (LOAD_OPTION_RECORD));
  if (Array == NULL) {
    FreePool (Order);
    return EFI_OUT_OF_RESOURCES;
  }

  Kept = EFI_SUCCESS;
  for (Index = 0, Filled = 0; Index < OrderCount; Index++) {
    UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Order[Index]);
    Status = VariableToLoadOption (Name, &Array[Filled], &gEfiGlobalVariableGuid);
    if (!EFI_ERROR (Status)) {
      Filled++;
      continue;
    }

    // Only an option that is gone or unreadable leaves the list; running out of pool is no
    // verdict on the option.
    if ((Status == EFI_NOT_FOUND) || (Status == EFI_INVALID_PARAMETER)) {
      LOG_WARN ("%s listed in BootOrder is unusable (%r): removed\n", Name, Status);
      RemoveFromOrderVariable (BOOT_ORDER_VARIABLE, Order[Index]);
    } else {
      LOG_WARN ("%s listed in BootOrder not read (%r): kept\n", Name, Status);
      Kept = EFI_OUT_OF_RESOURCES;
    }
  }

  FreePool (Order);
  if (Filled == 0) {
    FreePool (Array);
    return Kept;
  }

  if (Filled < OrderCount) {
    Shrunk = (LOAD_OPTION_RECORD *)ReallocatePool (OrderCount * sizeof (LOAD_OPTION_RECORD),
                                                   Filled * sizeof (LOAD_OPTION_RECORD), Array);
    // Keeping the larger array is harmless: only Filled records are handed out.
    Array = (Shrunk != NULL) ? Shrunk : Array;
  }

  *Options = Array;
  *Count   = Filled;
  return Kept;
}

LOAD_OPTION_RECORD *
GetBootOrderOptions (
  OUT UINTN  *Count
  )
{
  LOAD_OPTION_RECORD  *Options;
  UINTN               Filled;

  ReadBootOrderOptions (&Options, &Filled);
  if (Count != NULL) {
    *Count = Filled;
  }

  return Options;
}

UINTN
GetBootOrderSortKey (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  BOOT_ORDER_RECORD  Uefi;
  BOOT_ORDER_RECORD  Legacy;
  INTN               Index;
  UINTN              UefiCount;

  if (Option == NULL) {
    return SORT_KEY_UNLISTED_LEGACY;
  }

  // An unassigned number (0x10000) is in no record.
  if (Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return IsBbsOption (Option) ? SORT_KEY_UNLISTED_LEGACY : SORT_KEY_UNLISTED_UEFI;
  }

  // A damaged record reads like a missing one (zeroed, Count 0).
  UefiCount = EFI_ERROR (ReadBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Uefi)) ? 0 : Uefi.Count;
  if (!IsBbsOption (Option)) {
    Index = (UefiCount == 0) ? -1 : FindBootOrderRecordEntry (&Uefi, (UINT16)Option->OptionNumber);
    return (Index < 0) ? SORT_KEY_UNLISTED_UEFI : (UINTN)Index;
  }

  if (Option->OptionalDataSize == 0) {
    return SORT_KEY_UNLISTED_LEGACY;
  }

  if (EFI_ERROR (ReadBootOrderRecord (LEGACY_BOOT_ORDER_VARIABLE, &Legacy))) {
    return SORT_KEY_UNLISTED_LEGACY;
  }

  Index = FindBootOrderRecordEntry (&Legacy, (UINT16)Option->OptionNumber);
  return (Index < 0) ? SORT_KEY_UNLISTED_LEGACY : UefiCount + (UINTN)Index;
}

EFI_STATUS
RebuildBootOrder (
  VOID
  )
{
  EFI_STATUS          Status;
  LOAD_OPTION_RECORD  *Options;
  UINTN               Count;
  UINTN               *Keys;
  UINT16              *Order;
  UINTN               Index;
  UINTN               Target;
  UINTN               Key;
  UINT16              Number;

  // A list that lacks an option still listed would drop that option from BootOrder.
  Status = ReadBootOrderOptions (&Options, &Count);
  if (EFI_ERROR (Status) || (Count == 0)) {
    FreeLoadOptions (Options, Count);
    return Status;
  }

  Keys  = (UINTN *)AllocatePool (Count * sizeof (UINTN));
  Order = (UINT16 *)AllocatePool (Count * sizeof (UINT16));
  if ((Keys == NULL) || (Order == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }

  for (Index = 0; Index < Count; Index++) {
    Keys[Index]  = GetBootOrderSortKey (&Options[Index]);
    Order[Index] = (UINT16)Options[Index].OptionNumber;
  }

  // Stable insertion: each element goes in front of the first earlier one with a greater key.
  for (Index = 1; Index < Count; Index++) {
    Key    = Keys[Index];
    Number = Order[Index];
    for (Target = 0; (Target < Index) && (Keys[Target] <= Key); Target++) {
    }

    CopyMem (&Keys[Target + 1], &Keys[Target], (Index - Target) * sizeof (UINTN));
    CopyMem (&Order[Target + 1], &Order[Target], (Index - Target) * sizeof (UINT16));
    Keys[Target]  = Key;
    Order[Target] = Number;
  }

  Status = gRT->SetVariable (BOOT_ORDER_VARIABLE, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES,
                             Count * sizeof (UINT16), Order);

Exit:
  FreePool (Keys);
  FreePool (Order);
  FreeLoadOptions (Options, Count);
  return Status;
}
