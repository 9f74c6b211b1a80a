/** @file  The order variables BootOrder and DriverOrder: free option numbers, insertion and
           removal (with the matching edit of QZ_UefiBootOrder), adding an option with its
           number, and finding an option in an array. No state. **/
#include "BootOptionsInternal.h"

// One bit per option number 0..0xFFFF.
#define OPTION_NUMBER_BITMAP_BYTES  ((LOAD_OPTION_NUMBER_MAX + 1) / 8)

EFI_STATUS
ReadOrderVariable (
  IN  CONST CHAR16  *Name,
  OUT UINT16        **Numbers,
  OUT UINTN         *Count
  )
{
  EFI_STATUS  Status;
  UINTN       Size;

  *Numbers = NULL;
  *Count   = 0;
  Status   = GetVariableAlloc (Name, &gEfiGlobalVariableGuid, (VOID **)Numbers, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A trailing odd byte is no option number.
  *Count = Size / sizeof (UINT16);
  if (*Count == 0) {
    FreePoolAndNull ((VOID **)Numbers);
  }

  return EFI_SUCCESS;
}

// An order variable to edit: missing counts as empty, any other read failure is reported so that
// a variable that exists is never overwritten from a wrong picture of it.
STATIC
EFI_STATUS
ReadOrderVariableOrEmpty (
  IN  CONST CHAR16  *Name,
  OUT UINT16        **Numbers,
  OUT UINTN         *Count
  )
{
  EFI_STATUS  Status;

  Status = ReadOrderVariable (Name, Numbers, Count);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    LOG_ERROR ("%s cannot be read: %r\n", Name, Status);
  }

  return Status;
}

// The option variables an order variable lists are named by its name less "Order" ("Boot",
// "Driver", "SysPrep") and four hex digits.
#define ORDER_SUFFIX            u"Order"
#define ORDER_SUFFIX_CHARS      5
#define OPTION_NAME_MAX_CHARS   16

// Whether a variable exists, without reading it: EFI_SUCCESS when it does, EFI_NOT_FOUND when it
// does not, or the store's failure (then nobody can tell).
STATIC
EFI_STATUS
ProbeVariable (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid
  )
{
  EFI_STATUS  Status;
  UINTN       Size;

  Size   = 0;
  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, NULL, &Size, NULL);
  return ((Status == EFI_BUFFER_TOO_SMALL) || (Status == EFI_SUCCESS)) ? EFI_SUCCESS : Status;
}

// EFI_SUCCESS when Number's option variable ("Boot####" and, for boot options, its backup
// "Boot%08x") does not exist: a number that left the order variable may still name an option
// that is kept, and a new option must not overwrite it or inherit its backup. EFI_ALREADY_STARTED
// when one exists; a store failure is returned.
STATIC
EFI_STATUS
CheckNumberUnused (
  IN CONST CHAR16  *OrderVariableName,
  IN UINTN         PrefixChars,
  IN UINTN         Number
  )
{
  CHAR16      Name[OPTION_NAME_MAX_CHARS];
  EFI_STATUS  Status;

  CopyMem (Name, OrderVariableName, PrefixChars * sizeof (CHAR16));
  UnicodeSPrint (Name + PrefixChars, (OPTION_NAME_MAX_CHARS - PrefixChars) * sizeof (CHAR16), u"%04x", (UINT32)Number);
  Status = ProbeVariable (Name, &gEfiGlobalVariableGuid);
  if ((Status == EFI_NOT_FOUND) && (StrCmp (OrderVariableName, BOOT_ORDER_VARIABLE) == 0)) {
    PrintBackupName (Number, Name);
    Status = ProbeVariable (Name, &gQzVendorVariableGuid);
  }

  if (Status == EFI_SUCCESS) {
    return EFI_ALREADY_STARTED;
  }

  return (Status == EFI_NOT_FOUND) ? EFI_SUCCESS : Status;
}

// How many characters of an order variable's name name its options ("Boot" of "BootOrder"); 0
// for a name that does not end in "Order" (its options have no known names).
STATIC
UINTN
OptionNamePrefixChars (
  IN CONST CHAR16  *OrderVariableName
  )
{
  UINTN  Length;

  Length = StrLen (OrderVariableName);
  if ((Length <= ORDER_SUFFIX_CHARS) || (Length - ORDER_SUFFIX_CHARS + 4 >= OPTION_NAME_MAX_CHARS) ||
      (StrCmp (OrderVariableName + Length - ORDER_SUFFIX_CHARS, ORDER_SUFFIX) != 0))
  {
    return 0;
  }

  return Length - ORDER_SUFFIX_CHARS;
}

EFI_STATUS
GetFreeOptionNumber (
  IN  CONST CHAR16  *OrderVariableName,
  OUT UINTN         *Number
  )
{
  EFI_STATUS  Status;
  UINT16      *Order;
  UINTN       Count;
  UINT16      *BootNext;
  UINTN       BootNextSize;
  UINT8       *Used;
  UINTN       Index;
  UINTN       PrefixChars;

  if ((OrderVariableName == NULL) || (Number == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = ReadOrderVariableOrEmpty (OrderVariableName, &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Used = (UINT8 *)AllocateZeroPool (OPTION_NUMBER_BITMAP_BYTES);
  if (Used == NULL) {
    FreePool (Order);
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 0; Index < Count; Index++) {
    Used[Order[Index] / 8] |= (UINT8)(1U << (Order[Index] % 8));
  }

  BootNext = NULL;
  if ((OrderVariableName[0] == u'B') &&
      !EFI_ERROR (GetVariableAlloc (BOOT_NEXT_VARIABLE, &gEfiGlobalVariableGuid, (VOID **)&BootNext, &BootNextSize)) &&
      (BootNextSize >= sizeof (UINT16)))
  {
    Used[*BootNext / 8] |= (UINT8)(1U << (*BootNext % 8));
  }

  PrefixChars = OptionNamePrefixChars (OrderVariableName);
  Status      = EFI_OUT_OF_RESOURCES;
  for (Index = 0; Index <= LOAD_OPTION_NUMBER_MAX; Index++) {
    if ((Used[Index / 8] & (1U << (Index % 8))) != 0) {
      continue;
    }

    if (PrefixChars != 0) {
      Status = CheckNumberUnused (OrderVariableName, PrefixChars, Index);
      if (Status == EFI_ALREADY_STARTED) {
        Status = EFI_OUT_OF_RESOURCES;
        continue;
      }

      if (EFI_ERROR (Status)) {
        break;
      }
    }

    *Number = Index;
    Status  = EFI_SUCCESS;
    break;
  }

  FreePool (BootNext);
  FreePool (Used);
  FreePool (Order);
  return Status;
}

EFI_STATUS
GetFreeOptionNumber (
  OUT UINT16  *Number
  )
{
  EFI_STATUS  Status;
  UINTN       Free;

  if (Number == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = GetFreeOptionNumber (BOOT_ORDER_VARIABLE, &Free);
  if (!EFI_ERROR (Status)) {
    *Number = (UINT16)Free;
  }

  return Status;
}

EFI_STATUS
InsertIntoOrderVariable (
  IN CONST CHAR16  *OrderVariableName,
  IN UINT16        Number,
  IN UINTN         Position
  )
{
  EFI_STATUS  Status;
  UINT16      *Order;
  UINT16      *NewOrder;
  UINTN       Count;
  UINTN       Index;

  if (OrderVariableName == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = ReadOrderVariableOrEmpty (OrderVariableName, &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (Index = 0; Index < Count; Index++) {
    if (Order[Index] == Number) {
      FreePool (Order);
      return EFI_ALREADY_STARTED;
    }
  }

  NewOrder = (UINT16 *)AllocatePool ((Count + 1) * sizeof (UINT16));
  if (NewOrder == NULL) {
    FreePool (Order);
    return EFI_OUT_OF_RESOURCES;
  }

  Position = MIN (Position, Count);
  CopyMem (NewOrder, Order, Position * sizeof (UINT16));
  NewOrder[Position] = Number;
  CopyMem (NewOrder + Position + 1, Order + Position, (Count - Position) * sizeof (UINT16));
  Status = gRT->SetVariable (OrderVariableName, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES,
                             (Count + 1) * sizeof (UINT16), NewOrder);
  FreePool (NewOrder);
  FreePool (Order);
  return Status;
}

EFI_STATUS
InsertIntoOrderVariable (
  IN CONST CHAR16  *OrderVariableName,
  IN UINT16        Number
  )
{
  return InsertIntoOrderVariable (OrderVariableName, Number, MAX_UINTN);
}

EFI_STATUS
AddLoadOptionVariable (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN     UINTN               Position
  )
{
  EFI_STATUS    Status;
  CONST CHAR16  *OrderName;
  UINTN         Number;

  // A type that has no order variable of its own must not be listed in either one, nor take a
  // number from one.
  if ((Option == NULL) || (Option->OptionType > LOAD_OPTION_TYPE_DRIVER)) {
    return EFI_INVALID_PARAMETER;
  }

  OrderName = (Option->OptionType == LOAD_OPTION_TYPE_DRIVER) ? DRIVER_ORDER_VARIABLE : BOOT_ORDER_VARIABLE;
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    Status = GetFreeOptionNumber (OrderName, &Number);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Option->OptionNumber = Number;
  }

  if (Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  Status = InsertIntoOrderVariable (OrderName, (UINT16)Option->OptionNumber, Position);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = LoadOptionToVariable (Option);
  if (EFI_ERROR (Status)) {
    // Undo the listing in the variable just edited: an order entry without its variable would be
    // dropped at the next read.
    RemoveFromOrderVariable (OrderName, (UINT16)Option->OptionNumber);
  }

  return Status;
}

VOID
RemoveBootOrderRecordEntry (
  IN OUT BOOT_ORDER_RECORD  *Record,
  IN     UINTN              Index
  )
{
  UINTN  Slot;
  UINTN  Count;

  Count = Record->Count;
  for (Slot = Index; Slot + 1 < BOOT_ORDER_MAX_ENTRIES; Slot++) {
    SetBootOrderRecordNumber (Record, Slot, BootOrderRecordNumber (Record, Slot + 1));
    Record->EntryEnabled[Slot] = Record->EntryEnabled[Slot + 1];
  }

  SetBootOrderRecordNumber (Record, BOOT_ORDER_MAX_ENTRIES - 1, 0);
  Record->EntryEnabled[BOOT_ORDER_MAX_ENTRIES - 1] = 0;

  for (Slot = 0; Slot < Count; Slot++) {
    if (Record->Order[Slot] == Index + 1) {
      CopyMem (&Record->Order[Slot], &Record->Order[Slot + 1], BOOT_ORDER_MAX_ENTRIES - Slot - 1);
      Record->Order[BOOT_ORDER_MAX_ENTRIES - 1] = 0;
      break;
    }
  }

  for (Slot = 0; Slot < BOOT_ORDER_MAX_ENTRIES; Slot++) {
    if (Record->Order[Slot] > Index) {
      Record->Order[Slot]--;
    }
  }

  Record->Count = (UINT16)(Count - 1);
}

// Drops Number's entry from QZ_UefiBootOrder when the record lists it. A missing or damaged
// record is left alone.
STATIC
VOID
RemoveFromUefiBootOrderRecord (
  IN UINT16  Number
  )
{
  BOOT_ORDER_RECORD  Record;
  INTN               Index;
  EFI_STATUS         Status;

  if (EFI_ERROR (ReadBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Record))) {
    return;
  }

  Index = FindBootOrderRecordEntry (&Record, Number);
  if (Index < 0) {
    return;
  }

  RemoveBootOrderRecordEntry (&Record, (UINTN)Index);
  Status = gRT->SetVariable (UEFI_BOOT_ORDER_VARIABLE, &gQzVendorVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES,
                             sizeof (Record), &Record);
  if (EFI_ERROR (Status)) {
    // The record is repaired against BootOrder at the next full POST; the removal still stands.
    LOG_WARN ("%s not updated after removing %04x: %r\n", UEFI_BOOT_ORDER_VARIABLE, (UINT32)Number, Status);
  }
}

EFI_STATUS
RemoveFromOrderVariable (
  IN CONST CHAR16  *OrderVariableName,
  IN UINT16        Number
  )
{
  EFI_STATUS  Status;
  UINT16      *Order;
  UINTN       Count;
  UINTN       Index;

  if (OrderVariableName == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = ReadOrderVariable (OrderVariableName, &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (Index = 0; (Index < Count) && (Order[Index] != Number); Index++) {
  }

  if (Index == Count) {
    FreePool (Order);
    return EFI_NOT_FOUND;
  }

  CopyMem (&Order[Index], &Order[Index + 1], (Count - Index - 1) * sizeof (UINT16));
  Status = gRT->SetVariable (OrderVariableName, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES,
                             (Count - 1) * sizeof (UINT16), Order);
  FreePool (Order);

  // QZ_UefiBootOrder lists Boot#### numbers only: Driver0003 leaving DriverOrder is not Boot0003.
  if (StrCmp (OrderVariableName, BOOT_ORDER_VARIABLE) == 0) {
    RemoveFromUefiBootOrderRecord (Number);
  }

  return Status;
}

EFI_STATUS
RemoveOptionFromOrder (
  IN UINTN   Number,
  IN UINT32  OptionType
  )
{
  if (Number > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  return RemoveFromOrderVariable ((OptionType == LOAD_OPTION_TYPE_BOOT) ? BOOT_ORDER_VARIABLE : DRIVER_ORDER_VARIABLE,
                                  (UINT16)Number);
}

BOOLEAN
IsSameOptionContent (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B
  )
{
  if ((A->Description == NULL) || (B->Description == NULL)) {
    if (A->Description != B->Description) {
      return FALSE;
    }
  } else if (StrCmp (A->Description, B->Description) != 0) {
    return FALSE;
  }

  return IsDevicePathEqual (A->FilePath, B->FilePath) &&
         IsBufferEqual (A->OptionalData, A->OptionalDataSize, B->OptionalData, B->OptionalDataSize);
}

INTN
FindLoadOptionIndex (
  IN CONST LOAD_OPTION_RECORD  *Key,
  IN CONST LOAD_OPTION_RECORD  *Array,
  IN UINTN                     Count,
  IN BOOLEAN                   CompareAttributes
  )
{
  UINTN  Index;

  if ((Key == NULL) || (Array == NULL)) {
    return -1;
  }

  for (Index = 0; Index < Count; Index++) {
    if ((Array[Index].OptionType == Key->OptionType) &&
        (!CompareAttributes || (Array[Index].Attributes == Key->Attributes)) &&
        IsSameOptionContent (Key, &Array[Index]))
    {
      return (INTN)Index;
    }
  }

  return -1;
}

INTN
FindLoadOptionIndex (
  IN CONST LOAD_OPTION_RECORD  *Key,
  IN CONST LOAD_OPTION_RECORD  *Array,
  IN UINTN                     Count
  )
{
  return FindLoadOptionIndex (Key, Array, Count, FALSE);
}
