/** @file  Fuzz target: the boot-order records QZ_UefiBootOrder and QZ_LegacyBootOrder, which the
           OS can write. Checks the record check against the record's definition on raw bytes,
           the reader over the variable store, the entry lookup and entry removal on every record
           the check accepts, and the functions that edit a stored record (an option leaving
           BootOrder, a legacy option deleted): a valid record stays valid and loses exactly the
           entry named, a damaged one is left as it was. A UEFI option's sort key follows its
           record. **/
#include <FuzzDxePlatform.h>

#include "BootOptionsInternal.h"
#include <LegacyBootOptions.h>

using namespace QzFuzz;

namespace {

constexpr size_t kRecordSize = sizeof (BOOT_ORDER_RECORD);

// The record's definition: 104 bytes, Count at most 25, Order[0..Count-1] a permutation of
// 1..Count and every later Order byte 0.
bool
IsRecordByDefinition (const Bytes &Data)
{
  if (Data.size () != kRecordSize) {
    return false;
  }
  unsigned  Count = Data[0] | (Data[1] << 8);
  if (Count > BOOT_ORDER_MAX_ENTRIES) {
    return false;
  }
  bool  Seen[BOOT_ORDER_MAX_ENTRIES + 1] = {};
  for (unsigned Index = 0; Index < BOOT_ORDER_MAX_ENTRIES; Index++) {
    unsigned  Order = Data[2 + Index];
    if (Index >= Count) {
      if (Order != 0) {
        return false;
      }
    } else if ((Order == 0) || (Order > Count) || Seen[Order]) {
      return false;
    } else {
      Seen[Order] = true;
    }
  }
  return true;
}

Bytes
RecordBytes (const BOOT_ORDER_RECORD &Record)
{
  auto  *Raw = (const uint8_t *)&Record;
  return Bytes (Raw, Raw + sizeof (Record));
}

// Record with entry Index taken out, built from the definition: later entries move down, the
// Order byte naming Index goes and the Order values above it drop by one.
Bytes
WithoutEntry (const Bytes &Old, unsigned Index)
{
  BOOT_ORDER_RECORD  In;
  BOOT_ORDER_RECORD  Out;
  std::memcpy (&In, Old.data (), kRecordSize);
  std::memset (&Out, 0, kRecordSize);
  Out.Count       = (UINT16)(In.Count - 1);
  Out.ListEnabled = In.ListEnabled;
  Out.UserOrdered = In.UserOrdered;
  for (unsigned From = 0, To = 0; From < BOOT_ORDER_MAX_ENTRIES; From++) {
    if (From == Index) {
      continue;
    }
    SetBootOrderRecordNumber (&Out, To, BootOrderRecordNumber (&In, From));
    Out.EntryEnabled[To++] = In.EntryEnabled[From];
  }
  for (unsigned From = 0, To = 0; From < In.Count; From++) {
    if (In.Order[From] == Index + 1) {
      continue;
    }
    Out.Order[To++] = (UINT8)(In.Order[From] > Index + 1 ? In.Order[From] - 1 : In.Order[From]);
  }
  return RecordBytes (Out);
}

// What an edit may do to the stored record Name: nothing, or take out the entry of Number when
// the record was valid and listed it.
void
CheckEdited (const std::u16string &Name, bool HadRecord, const Bytes &Stored, UINT16 Number)
{
  bool   Found;
  Bytes  Before = HadRecord ? Stored : Bytes ();
  Bytes  After  = VariableBytes (Name, gQzVendorVariableGuid, &Found);
  FUZZ_CHECK (Found == HadRecord, "an edit created or deleted a boot-order record");
  if (After == Before) {
    return;
  }
  FUZZ_CHECK (IsRecordByDefinition (Before), "a damaged boot-order record was rewritten");
  BOOT_ORDER_RECORD  Old;
  std::memcpy (&Old, Before.data (), kRecordSize);
  INTN  Index = FindBootOrderRecordEntry (&Old, Number);
  FUZZ_CHECK (Index >= 0, "a record that does not list the option was rewritten");
  FUZZ_CHECK (After == WithoutEntry (Before, (unsigned)Index), "the edit did not take out just the option's entry");
  FUZZ_CHECK (IsRecordByDefinition (After), "the edited record is not valid");
}

void
CheckRecordFunctions (const Bytes &Data, UINT16 Number, uint8_t Pick)
{
  // The check on an exact-size copy, so a read past the bytes it was given is seen.
  Bytes  Copy (Data);
  bool   Valid = IsBootOrderRecordValid (Copy.empty () ? nullptr : Copy.data (), Copy.size ());
  FUZZ_CHECK (Valid == IsRecordByDefinition (Data), "IsBootOrderRecordValid disagrees with the definition");
  if (!Valid) {
    return;
  }

  BOOT_ORDER_RECORD  Record;
  std::memcpy (&Record, Data.data (), kRecordSize);
  INTN  Index = FindBootOrderRecordEntry (&Record, Number);
  if (Index >= 0) {
    FUZZ_CHECK ((UINTN)Index < Record.Count, "entry index past Count");
    FUZZ_CHECK (BootOrderRecordNumber (&Record, (UINTN)Index) == Number, "entry found holds another number");
  }
  for (UINTN Entry = 0; Entry < Record.Count && (Index < 0 || Entry < (UINTN)Index); Entry++) {
    FUZZ_CHECK (BootOrderRecordNumber (&Record, Entry) != Number, "an earlier entry holds the number");
  }

  if (Record.Count > 0) {
    unsigned  Take = Pick % Record.Count;
    RemoveBootOrderRecordEntry (&Record, Take);
    FUZZ_CHECK (RecordBytes (Record) == WithoutEntry (Data, Take), "RemoveBootOrderRecordEntry result");
    FUZZ_CHECK (IsBootOrderRecordValid (&Record, sizeof (Record)), "a removal left an invalid record");
  }
}

void
CheckReader (const std::u16string &Name, bool Stored, const Bytes &Data)
{
  BOOT_ORDER_RECORD  Record;
  std::memset (&Record, 0x5A, sizeof (Record));
  EFI_STATUS  Status = ReadBootOrderRecord ((const CHAR16 *)Name.c_str (), &Record);
  if (!Stored) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND, "missing record read as something else");
  } else if (IsRecordByDefinition (Data)) {
    FUZZ_CHECK (Status == EFI_SUCCESS, "valid record refused");
    FUZZ_CHECK (RecordBytes (Record) == Data, "record read differs from the variable");
    return;
  } else {
    FUZZ_CHECK (Status == EFI_VOLUME_CORRUPTED, "damaged record not reported as damaged");
  }
  FUZZ_CHECK (RecordBytes (Record) == Bytes (kRecordSize, 0), "a refused record was not zeroed");
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  uint8_t    Flags  = In.U8 ();
  UINT16     Number = In.U16 ();
  uint8_t    Pick   = In.U8 ();
  Bytes      Uefi   = In.Field (256);
  Bytes      Legacy = In.Field (256);
  Bytes      Order  = In.Field (128);

  CheckRecordFunctions (Uefi, Number, Pick);
  CheckRecordFunctions (Legacy, Number, Pick);

  DxeInput  Input = BeginDxeInput (RunLibraryConstructors);
  // The library keeps the records it read in module globals; this POST starts without them.
  LoadBootListCache (TRUE);

  bool  HasUefi   = (Flags & 1) && !EFI_ERROR (SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Uefi));
  bool  HasLegacy = (Flags & 2) && !EFI_ERROR (SetVariable (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Legacy));
  bool  HasOrder  = (Flags & 4) && !EFI_ERROR (SetVariable (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid, kNvBsRt, Order));

  CheckReader (UEFI_BOOT_ORDER_VARIABLE, HasUefi, Uefi);
  CheckReader (LEGACY_BOOT_ORDER_VARIABLE, HasLegacy, Legacy);

  // A UEFI option's sort key is its index in a valid QZ_UefiBootOrder, 100 when not listed there.
  {
    static UINT8        EndOnly[] = { 0x7F, 0xFF, 0x04, 0x00 };
    LOAD_OPTION_RECORD  Option    = {};
    Option.OptionNumber = Number;
    Option.FilePath     = (EFI_DEVICE_PATH_PROTOCOL *)EndOnly;
    INTN  Index = -1;
    if (HasUefi && IsRecordByDefinition (Uefi)) {
      BOOT_ORDER_RECORD  Record;
      std::memcpy (&Record, Uefi.data (), kRecordSize);
      Index = (Record.Count == 0) ? -1 : FindBootOrderRecordEntry (&Record, Number);
    }
    FUZZ_CHECK (GetBootOrderSortKey (&Option) == ((Index < 0) ? 100 : (UINTN)Index), "sort key of a UEFI option");
  }

  // The caches read both records; what they allow follows from the records alone.
  LoadBootListCache (TRUE);
  GetLegacyEntryEnabled (Number);

  // An option leaving BootOrder also leaves QZ_UefiBootOrder.
  RemoveFromOrderVariable (BOOT_ORDER_VARIABLE, Number);
  CheckEdited (UEFI_BOOT_ORDER_VARIABLE, HasUefi, Uefi, Number);
  bool   OrderFound;
  Bytes  OrderAfter = VariableBytes (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid, &OrderFound);
  FUZZ_CHECK (OrderAfter.size () <= Order.size () || !HasOrder, "BootOrder grew");

  // A legacy option deleted leaves QZ_LegacyBootOrder and the caller's BootOrder copy.
  Bytes  OrderCopy (Order);
  UINTN  CopySize = OrderCopy.size ();
  DeleteLegacyBootOption (Number, OrderCopy.empty () ? nullptr : (UINT16 *)OrderCopy.data (), &CopySize);
  CheckEdited (LEGACY_BOOT_ORDER_VARIABLE, HasLegacy, Legacy, Number);
  FUZZ_CHECK (CopySize == Order.size () || CopySize + 2 == Order.size (), "BootOrder copy size");

  Store ().Reset ();
  LoadBootListCache (TRUE);
  return 0;
}
