/** @file  The boot-order repair: what both halves share (entries prepared, the record repaired
           against them, written, BootOrder rebuilt) and the UEFI half's own steps (duplicate
           short forms merged, plain order, the fix-up listener offered the record). Writes
           QZ_UefiBootOrder or QZ_LegacyBootOrder, BootOrder and the Boot#### options of a
           merged pair. **/
#include "BootSequenceInternal.h"
#include <DevicePathLib.h>
#include <PrintLib.h>
#include <UefiBootRefresh.h>

// A UEFI update merges duplicate options, loads fresh plain and class entries into mClassState,
// repairs the stored record against them, and passes the result on to the variable, BootOrder, the
// setting text and the disk map. Both kinds share the middle of that path, selected by Kind, and
// find their entries in mClassState[Kind], so PrepareKindEntries has to run before
// RepairKindRecord. A record keeps a number, an enabled flag and an order value per slot; code
// that moves an entry must carry its number and flag together. This flag is set by the first
// update, so that later ones skip the option refresh.
BOOLEAN  mUefiBootOptionsRefreshed;

// Entries past Count are zero in every record written, so each one passes the record check.
VOID
ClearBeyondCount (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  for (UINTN Index = Record->Count; Index < BOOT_ORDER_MAX_ENTRIES; Index++) {
    Record->Order[Index]        = 0;
    Record->EntryEnabled[Index] = 0;
    SetBootOrderRecordNumber (Record, Index, 0);
  }
}

// Order holds one-based positions: with a Count of 3 it becomes 1, 2, 3 and the slots behind are
// zeroed. Count must already be final, because it decides where the numbering stops and the
// clearing starts.
VOID
ResetRecordOrder (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  for (UINTN Index = 0; Index < Record->Count; Index++) {
    Record->Order[Index] = (UINT8)(Index + 1);
  }
  ClearBeyondCount (Record);
}

// Appends an enabled entry; FALSE when the record is full.
STATIC BOOLEAN
AppendRecordEntry (
  IN OUT BOOT_ORDER_RECORD  *Record,
  IN     UINT16             Number
  )
{
  if (Record->Count >= BOOT_ORDER_MAX_ENTRIES) {
    return FALSE;
  }
  // Count is still the index of the free slot here and grows only after the three writes. With 2
  // entries, the new one goes to slot 2 and gets order value 3.
  SetBootOrderRecordNumber (Record, Record->Count, Number);
  Record->EntryEnabled[Record->Count] = 1;
  Record->Order[Record->Count]        = (UINT8)(Record->Count + 1);
  Record->Count++;
  return TRUE;
}

// Two missing texts count as equal, a missing and a present one as different, so StrCmp never sees
// NULL.
STATIC BOOLEAN
SameText (
  IN CONST CHAR16  *A OPTIONAL,
  IN CONST CHAR16  *B OPTIONAL
  )
{
  if ((A == NULL) || (B == NULL)) {
    return A == B;
  }
  return StrCmp (A, B) == 0;
}

STATIC BOOLEAN
SameOptionalData (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B
  )
{
  // Sizes are compared first, which keeps CompareMem within both buffers; two empty blocks are
  // equal without their pointers being read.
  return (A->OptionalDataSize == B->OptionalDataSize) &&
         ((A->OptionalDataSize == 0) || (CompareMem (A->OptionalData, B->OptionalData, A->OptionalDataSize) == 0));
}

// Decides whether two options are duplicates that may be merged. Both paths must be hard-drive
// short forms that can be expanded now, and type, attributes, description, path and optional data
// must agree. OptionNumber is not compared, since it is what tells the two duplicates apart.
BOOLEAN
IsSameShortFormTarget (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *ExpandedA;
  EFI_DEVICE_PATH_PROTOCOL  *ExpandedB;
  BOOLEAN                   Expandable;
  UINTN                     SizeA;
  UINTN                     SizeB;

  if (!IsHdShortForm (A->FilePath) || !IsHdShortForm (B->FilePath)) {
    return FALSE;
  }
  ExpandedA  = ExpandHdShortForm (A->FilePath);
  ExpandedB  = ExpandHdShortForm (B->FilePath);
  // Only the success of the expansion matters: the expanded paths are freed at once, and the
  // comparison below uses the short forms.
  Expandable = (ExpandedA != NULL) && (ExpandedB != NULL);
  FreePoolAndNull ((VOID **)&ExpandedA);
  FreePoolAndNull ((VOID **)&ExpandedB);
  if (!Expandable) {
    return FALSE;
  }
  SizeA = GetDevicePathSize (A->FilePath);
  SizeB = GetDevicePathSize (B->FilePath);
  // A size of 0 means there is no usable path and rules out a match. The smaller size still
  // includes that path's end node, so a longer path does not match merely because it starts the
  // same way.
  return (A->OptionType == B->OptionType) && (A->Attributes == B->Attributes) && SameText (A->Description, B->Description) &&
         (SizeA != 0) && (SizeB != 0) && (CompareMem (A->FilePath, B->FilePath, MIN (SizeA, SizeB)) == 0) &&
         SameOptionalData (A, B);
}

// Index of Number in BootOrder; -1 when BootOrder is missing or does not list it.
STATIC INTN
BootOrderIndexOf (
  IN UINT16  Number
  )
{
  UINT16  *Order = NULL;
  UINTN   Size   = 0;
  INTN    Found  = -1;

  if (EFI_ERROR (GetVariableAlloc (BOOT_ORDER_VARIABLE, &gEfiGlobalVariableGuid, (VOID **)&Order, &Size))) {
    return -1;
  }
  // The division drops an odd trailing byte, so the loop reads whole numbers only. The first
  // occurrence wins when a number is listed twice.
  for (UINTN Index = 0; Index < Size / sizeof (UINT16); Index++) {
    if (Order[Index] == Number) {
      Found = (INTN)Index;
      break;
    }
  }
  FreePool (Order);
  return Found;
}

// Takes Number out of BootOrder, then deletes its Boot#### variable and the vendor copy. A number
// that BootOrder does not list returns EFI_NOT_FOUND with nothing deleted. The status covers the
// BootOrder step only; the results of the two deletions are ignored.
EFI_STATUS
DeleteOptionAndBackup (
  IN UINT16  Number
  )
{
  UINT16      *Order = NULL;
  UINTN       Size   = 0;
  INTN        Index  = BootOrderIndexOf (Number);
  EFI_STATUS  Status;
  CHAR16      Name[16];

  if (Index < 0) {
    return EFI_NOT_FOUND;
  }
  Status = GetVariableAlloc (BOOT_ORDER_VARIABLE, &gEfiGlobalVariableGuid, (VOID **)&Order, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The records keep the number: the merged option takes it over.
  CopyMem (&Order[Index], &Order[Index + 1], Size - (UINTN)(Index + 1) * sizeof (UINT16));
  // The shortened list is written before the option is deleted, so a failed write leaves both in
  // place and BootOrder does not point at a missing option. For the list 1, 4, 2 (6 bytes) and
  // number 4, Index is 1, the last 2 bytes move down and 4 bytes are written. If Number was the
  // sole entry the size is 0, which deletes BootOrder.
  Status = gRT->SetVariable ((CHAR16 *)BOOT_ORDER_VARIABLE, (EFI_GUID *)&gEfiGlobalVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES,
                             Size - sizeof (UINT16), Order);
  FreePool (Order);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", Number);
  // A size of 0 deletes a variable. Number 0x12 gives Boot0012 here and Boot00000012 under the
  // vendor GUID below; the longer name needs 13 characters with its terminator, which fits Name.
  gRT->SetVariable (Name, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
  UnicodeSPrint (Name, sizeof (Name), u"Boot%08x", Number);
  gRT->SetVariable (Name, (EFI_GUID *)&gQzVendorVariableGuid, 0, 0, NULL);
  return EFI_SUCCESS;
}

// Compares each UEFI option with the later ones and merges the first duplicate pair found: the
// content of the earlier option survives under the number of the later one. Must run before the
// plain entries are collected, or they would still list both numbers.
VOID
RemoveDuplicateUefiOptions (
  VOID
  )
{
  LOAD_OPTION_RECORD  *Options;
  UINTN               Count = 0;
  INTN                Position;

  Options = GetBootOrderOptions (&Count);
  if (Options == NULL) {
    return;
  }
  for (UINTN First = 0; First < Count; First++) {
    LOAD_OPTION_RECORD  *A = &Options[First];
    if (!IsOptionOfKind (A, CLASS_KIND_UEFI)) {
      continue;
    }
    for (UINTN Later = First + 1; Later < Count; Later++) {
      LOAD_OPTION_RECORD  *B = &Options[Later];
      if (!IsOptionOfKind (B, CLASS_KIND_UEFI) || !IsSameShortFormTarget (A, B)) {
        continue;
      }
      // The position is taken before the removal, because A's old number can no longer be found in
      // BootOrder afterwards.
      Position = BootOrderIndexOf ((UINT16)A->OptionNumber);
      BOOLEAN  Removed = (Position >= 0) && !EFI_ERROR (RemoveOptionFromOrder (A->OptionNumber, A->OptionType));
      // From here A describes the merged option: its own path, description and data, with the
      // number, extended attributes and signature of B. The removal above had to come first, as it
      // needs A's old number.
      A->OptionNumber  = B->OptionNumber;
      A->ExtAttributes = B->ExtAttributes;
      A->Signature     = B->Signature;
      // The merged option is written only after both old ones are gone from BootOrder, at the
      // place A had. With BootOrder 2, 6, 5, 8 and the pair 6 and 8, Position is 1 and the list is
      // 2, 5 when option 8 is added again with the content of 6.
      if (Removed && !EFI_ERROR (DeleteOptionAndBackup ((UINT16)B->OptionNumber))) {
        AddLoadOptionVariable (A, (UINTN)Position);
      }
      FreeLoadOptions (Options, Count);
      return;                                   // one pair per call
    }
  }
  FreeLoadOptions (Options, Count);
}

// Path up to (not including) its hard-drive node, closed by an end node; NULL without one.
STATIC EFI_DEVICE_PATH_PROTOCOL *
CutBeforeHdNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  CONST UINT8               *Node = (CONST UINT8 *)Path;
  UINTN                     Size  = GetDevicePathSize (Path);
  UINTN                     Offset = 0;
  EFI_DEVICE_PATH_PROTOCOL  *Cut;

  // Walks node by node. A Size of 0, meaning no usable path, skips the loop, so no node is read
  // through a NULL Path.
  while ((Size != 0) && !IsDevicePathEnd (Node + Offset)) {
    CONST EFI_DEVICE_PATH_PROTOCOL  *Here = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Node + Offset);
    if (IsHdShortForm (Here)) {
      // The 4 extra bytes hold the end node. If the disk part is an ACPI node of 12 bytes, a PCI
      // node of 6 and a SATA node of 10, Offset is 28 and 32 bytes are allocated. The caller frees
      // the result; without pool it is NULL, the same as for a path without a hard-drive node.
      Cut = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (Offset + 4);
      if (Cut != NULL) {
        CopyMem (Cut, Path, Offset);
        SetDevicePathEndNode ((UINT8 *)Cut + Offset);
      }
      return Cut;
    }
    Offset += DevicePathNodeLength (Here);
  }
  return NULL;
}

// Tells whether a class entry already stands for the device of a plain entry, so that the default
// record does not list it twice. A short form names just a partition, while a class entry may name
// the whole disk; the path is therefore also tried in its expanded form, cut before the hard-drive
// node. If the expansion fails, only the path as stored is compared.
STATIC BOOLEAN
IsPlainEntryCovered (
  IN CONST CLASS_ORDER_ENTRY  *Plain,
  IN CONST CLASS_ORDER_ENTRY  *Classes,
  IN UINTN                    ClassCount
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = ClassEntryPath (Plain);
  EFI_DEVICE_PATH_PROTOCOL  *Expanded;
  EFI_DEVICE_PATH_PROTOCOL  *Cut = NULL;
  BOOLEAN                   Covered = FALSE;

  if (IsHdShortForm (Path)) {
    Expanded = ExpandHdShortForm (Path);
    if (Expanded != NULL) {
      Cut = CutBeforeHdNode (Expanded);
      FreePool (Expanded);
    }
  }
  for (UINTN Index = 0; (Index < ClassCount) && !Covered; Index++) {
    Covered = MatchOptionDevicePath (ClassEntryPath (&Classes[Index]), Path, TRUE) ||
              ((Cut != NULL) && MatchOptionDevicePath (ClassEntryPath (&Classes[Index]), Cut, TRUE));
  }
  FreePoolAndNull ((VOID **)&Cut);
  return Covered;
}

// The legacy default covers a plain entry only by its number; the UEFI one also by its device.
VOID
BuildDefaultRecord (
  IN  UINTN                    Kind,
  OUT BOOT_ORDER_RECORD        *Record,
  IN  CONST CLASS_ORDER_ENTRY  *Classes,
  IN  UINTN                    ClassCount,
  IN  CONST CLASS_ORDER_ENTRY  *Plain,
  IN  UINTN                    PlainCount
  )
{
  // ListEnabled is carried over the ZeroMem, so rebuilding a valid but empty record keeps this
  // setting. The other fields start from zero, UserOrdered among them.
  UINT8    ListEnabled = Record->ListEnabled;
  BOOLEAN  Covered;

  ZeroMem (Record, sizeof (*Record));
  Record->ListEnabled = ListEnabled;
  // Class entries go in first and so rank above the plain ones. Once the record is full,
  // AppendRecordEntry refuses the rest and they are left out.
  for (UINTN Index = 0; Index < ClassCount; Index++) {
    AppendRecordEntry (Record, Classes[Index].OptionNumber);
  }
  for (UINTN Index = 0; (Index < PlainCount) && (Record->Count < BOOT_ORDER_MAX_ENTRIES); Index++) {
    Covered = (Kind == CLASS_KIND_UEFI) ? IsPlainEntryCovered (&Plain[Index], Classes, ClassCount)
                                        : IsClassEntryNumber (Classes, ClassCount, Plain[Index].OptionNumber);
    if (!Covered) {
      AppendRecordEntry (Record, Plain[Index].OptionNumber);
    }
  }
}

VOID
BuildDefaultUefiRecord (
  OUT BOOT_ORDER_RECORD        *Record,
  IN  CONST CLASS_ORDER_ENTRY  *Classes,
  IN  UINTN                    ClassCount,
  IN  CONST CLASS_ORDER_ENTRY  *Plain,
  IN  UINTN                    PlainCount
  )
{
  BuildDefaultRecord (CLASS_KIND_UEFI, Record, Classes, ClassCount, Plain, PlainCount);
}

// The record entry whose option has the plain option's path (equal sizes) and, with
// SameData, its optional data.
STATIC INTN
FindEntryOfOption (
  IN CONST BOOT_ORDER_RECORD   *Record,
  IN CONST LOAD_OPTION_RECORD  *Plain,
  IN BOOLEAN                   SameData
  )
{
  LOAD_OPTION_RECORD  Entry;
  // A plain option without a usable path has size 0 and matches no entry, so its caller treats it
  // as missing from the record.
  UINTN               PlainSize = GetDevicePathSize (Plain->FilePath);
  BOOLEAN             Same;

  for (UINTN Index = 0; Index < Record->Count; Index++) {
    if (EFI_ERROR (ReadBootOption (BootOrderRecordNumber (Record, Index), &Entry))) {
      continue;
    }
    Same = (PlainSize != 0) && (GetDevicePathSize (Entry.FilePath) == PlainSize) &&
           (CompareMem (Entry.FilePath, Plain->FilePath, PlainSize) == 0) && (!SameData || SameOptionalData (&Entry, Plain));
    FreeLoadOption (&Entry);
    if (Same) {
      return (INTN)Index;
    }
  }
  return -1;
}

/**
  Appends the class entries the record lacks (their count into *ClassAppended), then matches
  each plain option to "its" entry by path: a matched entry of another number takes the plain
  option's when both have the same managed bit and class key; an unmatched one is appended.
  UEFI: optional data must match too, and a disabled plain option keeps its entry's number.
  Legacy: a disabled plain option is not considered at all.
**/
BOOLEAN
AddMissingEntries (
  IN     UINTN                    Kind,
  IN OUT BOOT_ORDER_RECORD        *Record,
  IN     CONST CLASS_ORDER_ENTRY  *Classes,
  IN     UINTN                    ClassCount,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount,
  OUT    UINTN                    *ClassAppended
  )
{
  BOOLEAN             Changed = FALSE;
  LOAD_OPTION_RECORD  Option;
  LOAD_OPTION_RECORD  Entry;
  INTN                Found;
  BOOLEAN             Disabled;

  *ClassAppended = 0;
  for (UINTN Index = 0; Index < ClassCount; Index++) {
    // The append runs only when the number is not found, and the count rises only when there was
    // room. ApplyPlainEntryOrder later subtracts this count from the number of plain entries.
    if ((FindBootOrderRecordEntry (Record, Classes[Index].OptionNumber) < 0) && AppendRecordEntry (Record, Classes[Index].OptionNumber)) {
      (*ClassAppended)++;
      Changed = TRUE;
    }
  }
  for (UINTN Index = 0; Index < PlainCount; Index++) {
    UINT16  Number = Plain[Index].OptionNumber;
    if (EFI_ERROR (ReadBootOption (Number, &Option))) {
      continue;
    }
    Disabled = (Option.ExtAttributes & EXT_ATTR_DISABLED) != 0;
    if ((Kind == CLASS_KIND_LEGACY) && Disabled) {
      FreeLoadOption (&Option);
      continue;
    }
    Found = FindEntryOfOption (Record, &Option, Kind == CLASS_KIND_UEFI);
    if (Found < 0) {
      // The call stands left of the || on purpose: the other way round, a Changed that is already
      // TRUE would skip the append.
      Changed = AppendRecordEntry (Record, Number) || Changed;
    } else if ((BootOrderRecordNumber (Record, (UINTN)Found) != Number) && !Disabled &&
               !EFI_ERROR (ReadBootOption (BootOrderRecordNumber (Record, (UINTN)Found), &Entry)))
    {
      if (((Entry.ExtAttributes & EXT_ATTR_MANAGED) == (Option.ExtAttributes & EXT_ATTR_MANAGED)) &&
          (EXT_ATTR_CLASS_KEY (Entry.ExtAttributes) == EXT_ATTR_CLASS_KEY (Option.ExtAttributes)))
      {
        // Replacing the number in place keeps the entry's rank and enabled flag. If slot 0 holds
        // option 3 and plain option 7 has the same path, slot 0 becomes 7 instead of 7 being
        // appended at the end.
        SetBootOrderRecordNumber (Record, (UINTN)Found, Number);
        Changed = TRUE;
      }
      FreeLoadOption (&Entry);
    }
    FreeLoadOption (&Option);
  }
  return Changed;
}

BOOLEAN
AddMissingUefiEntries (
  IN OUT BOOT_ORDER_RECORD        *Record,
  IN     CONST CLASS_ORDER_ENTRY  *Classes,
  IN     UINTN                    ClassCount,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount,
  OUT    UINTN                    *ClassAppended
  )
{
  return AddMissingEntries (CLASS_KIND_UEFI, Record, Classes, ClassCount, Plain, PlainCount, ClassAppended);
}

// A module list that does not exist binds no number; the record entry must then be found among the
// plain entries to stay.
STATIC BOOLEAN
IsBoundToModuleNode (
  IN LIST_ENTRY  *ModuleList OPTIONAL,
  IN UINT16      Number
  )
{
  if (ModuleList == NULL) {
    return FALSE;
  }
  for (LIST_ENTRY *Link = GetFirstNode (ModuleList); !IsNull (ModuleList, Link); Link = GetNextNode (ModuleList, Link)) {
    if (BASE_CR (Link, BOOT_CLASS_NODE, Link)->OptionNumber == Number) {
      return TRUE;
    }
  }
  return FALSE;
}

// Removes the entries whose number is neither a plain option nor bound to a node of ModuleList.
// Despite its name it serves both kinds, as RepairKindRecord calls it for either. Returns FALSE,
// with the record unchanged, when nothing is dropped.
BOOLEAN
DropStaleUefiEntries (
  IN OUT BOOT_ORDER_RECORD        *Record,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount,
  IN     LIST_ENTRY               *ModuleList OPTIONAL
  )
{
  UINTN  Kept = 0;

  for (UINTN Index = 0; Index < Record->Count; Index++) {
    UINT16  Number = BootOrderRecordNumber (Record, Index);
    if (IsClassEntryNumber (Plain, PlainCount, Number) || IsBoundToModuleNode (ModuleList, Number)) {
      // Compacts in place: Kept never passes Index, so no entry is overwritten before it is read.
      // With 3, 7, 9 and 7 stale, 9 moves to slot 1 together with its flag and Count becomes 2.
      SetBootOrderRecordNumber (Record, Kept, Number);
      Record->EntryEnabled[Kept] = Record->EntryEnabled[Index];
      Kept++;
    }
  }
  if (Kept == Record->Count) {
    return FALSE;
  }
  Record->Count = (UINT16)Kept;
  // Count has to be lowered first, since the reset numbers the slots below it and zeroes the
  // leftover ones above.
  ResetRecordOrder (Record);
  return TRUE;
}

// Exchanges number and enabled flag but not Order; ApplyPlainEntryOrder renumbers once after its
// last swap.
STATIC VOID
SwapRecordEntries (
  IN OUT BOOT_ORDER_RECORD  *Record,
  IN     UINTN              A,
  IN     UINTN              B
  )
{
  UINT16  Number  = BootOrderRecordNumber (Record, A);
  UINT8   Enabled = Record->EntryEnabled[A];

  SetBootOrderRecordNumber (Record, A, BootOrderRecordNumber (Record, B));
  Record->EntryEnabled[A] = Record->EntryEnabled[B];
  SetBootOrderRecordNumber (Record, B, Number);
  Record->EntryEnabled[B] = Enabled;
}

// Brings the record into the order of the plain entries by swapping, slot by slot. A plain number
// that the record lacks leaves its slot as it is. Returns TRUE when at least one pair was
// exchanged.
BOOLEAN
ApplyPlainEntryOrder (
  IN OUT BOOT_ORDER_RECORD        *Record,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount,
  IN     UINTN                    ClassAppended
  )
{
  BOOLEAN  Exchanged = FALSE;
  UINTN    Limit;
  INTN     Other;

  // Only the plain entries beyond the appended class entries, and never past the record.
  if (PlainCount <= ClassAppended) {
    return FALSE;
  }
  // For 3 plain entries and 1 appended class entry, only slots 0 and 1 are examined. The early
  // return above keeps this unsigned subtraction from wrapping.
  Limit = MIN (PlainCount - ClassAppended, (UINTN)Record->Count);
  for (UINTN Index = 0; Index < Limit; Index++) {
    UINT16  Number = Plain[Index].OptionNumber;
    if (BootOrderRecordNumber (Record, Index) == Number) {
      continue;
    }
    Other = FindBootOrderRecordEntry (Record, Number);
    if (Other >= 0) {
      // With plain order 5, 2, 8 and record 2, 5, 8, slot 0 wants 5 and finds it in slot 1; after
      // this one swap the other slots already match.
      SwapRecordEntries (Record, Index, (UINTN)Other);
      Exchanged = TRUE;
    }
  }
  if (Exchanged) {
    ResetRecordOrder (Record);
  }
  return Exchanged;
}

// Stable partition by IsNetwork; TRUE when any entry moved.
BOOLEAN
MoveRecordEntriesLast (
  IN OUT BOOT_ORDER_RECORD  *Record,
  IN     BOOLEAN            (*IsNetwork)(IN UINT16 Number)
  )
{
  // The arrays hold a copy of the entries because the passes below overwrite the record while
  // still reading from it. Count must not exceed BOOT_ORDER_MAX_ENTRIES, their size.
  BOOLEAN  Network[BOOT_ORDER_MAX_ENTRIES];
  UINT16   Numbers[BOOT_ORDER_MAX_ENTRIES];
  UINT8    Enabled[BOOT_ORDER_MAX_ENTRIES];
  UINTN    Next  = 0;
  BOOLEAN  Moved = FALSE;

  // An order the user chose is kept even if a network entry stands first.
  if ((Record->UserOrdered == 1) || (Record->Count == 0)) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Record->Count; Index++) {
    Numbers[Index] = BootOrderRecordNumber (Record, Index);
    Enabled[Index] = Record->EntryEnabled[Index];
    Network[Index] = IsNetwork (Numbers[Index]);
  }
  // Pass 0 writes the entries that are not network ones, pass 1 the network ones, each in their
  // old sequence. If 4 is a network option, 4, 1, 2 becomes 1, 2, 4; Moved turns TRUE as soon as
  // an entry lands in a slot other than its own. Order is left untouched.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    for (UINTN Index = 0; Index < Record->Count; Index++) {
      if (Network[Index] != (Pass == 1)) {
        continue;
      }
      Moved = Moved || (Next != Index);
      SetBootOrderRecordNumber (Record, Next, Numbers[Index]);
      Record->EntryEnabled[Next] = Enabled[Index];
      Next++;
    }
  }
  return Moved;
}

STATIC BOOLEAN
IsUefiNetworkNumber (
  IN UINT16  Number
  )
{
  LOAD_OPTION_RECORD  Option;
  BOOLEAN             Network;

  // An option that cannot be read counts as not being a network one and stays in the front group.
  if (EFI_ERROR (ReadBootOption (Number, &Option))) {
    return FALSE;
  }
  Network = IsNetworkBootOption (&Option);
  FreeLoadOption (&Option);
  return Network;
}

BOOLEAN
MoveUefiNetworkEntriesLast (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  return MoveRecordEntriesLast (Record, IsUefiNetworkNumber);
}

// Lets a listener rearrange the stored record and takes its result into Record, so that the text
// and disk map published next show it. It has to follow RepairKindRecord, which writes the
// variable the listener works on. A user order or an empty record is not offered.
VOID
OfferUefiOrderFixup (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  BOOT_ORDER_RECORD  *Stored = NULL;
  BOOLEAN            Differs = FALSE;

  if ((Record->UserOrdered == 1) || (Record->Count == 0)) {
    return;
  }
  SignalProtocolGuid (&gUefiBootOrderFixupSignalGuid);
  // The listener may have written anything: only a valid record of the same Count is taken, and
  // each number comes with its own enabled flag.
  if (EFI_ERROR (ReadValidBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Stored))) {
    return;
  }
  if (Stored->Count == Record->Count) {
    for (UINTN Index = 0; Index < Record->Count; Index++) {
      // Only the numbers decide whether the stored record is taken; if just the enabled flags
      // differ, Record keeps its own.
      Differs = Differs || (BootOrderRecordNumber (Stored, Index) != BootOrderRecordNumber (Record, Index));
    }
    if (Differs) {
      for (UINTN Index = 0; Index < Record->Count; Index++) {
        SetBootOrderRecordNumber (Record, Index, BootOrderRecordNumber (Stored, Index));
        Record->EntryEnabled[Index] = Stored->EntryEnabled[Index];
      }
    }
  }
  FreePool (Stored);
}

STATIC UINTN
ModuleListLength (
  IN LIST_ENTRY  *List OPTIONAL
  )
{
  UINTN  Length = 0;

  if (List != NULL) {
    for (LIST_ENTRY *Link = GetFirstNode (List); !IsNull (List, Link); Link = GetNextNode (List, Link)) {
      Length++;
    }
  }
  return Length;
}

// The class-entry capacity of each kind only grows within a boot.
STATIC UINTN  mClassCapacity[CLASS_KIND_COUNT] = { CLASS_ENTRY_INITIAL_CAPACITY, CLASS_ENTRY_INITIAL_CAPACITY };

// Refreshes the module list, plain entries and class entries of Kind in mClassState, in this order
// because each step uses the earlier ones. It can run again within a boot, as the old arrays are
// freed first. Without Classes the merge is skipped and the module list keeps its nodes.
VOID
PrepareKindEntries (
  IN UINTN                       Kind,
  IN BOOT_DEVICE_CLASS_PROTOCOL  *Classes OPTIONAL,
  IN CONST BBS_TABLE_VIEW        *Bbs OPTIONAL
  )
{
  CLASS_KIND_STATE  *State = &mClassState[Kind];

  if (Classes != NULL) {
    MergeClassNodes (ClassListOfKind (Classes, Kind), &State->ModuleList, Kind, Bbs);
  }
  FreePlainEntries (State->PlainEntries, State->PlainCount);
  State->PlainEntries = NULL;
  State->PlainCount   = 0;
  CollectPlainOptions (Classes, Kind, &State->PlainEntries, &State->PlainCount);

  // Sized for one entry per module node plus one per plain option: 12 nodes and 9 options need 21
  // slots, unless an earlier call already needed more.
  mClassCapacity[Kind] = MAX (mClassCapacity[Kind], ModuleListLength (State->ModuleList) + State->PlainCount);
  FreePoolAndNull ((VOID **)&State->ClassEntries);
  // ClassCount is cleared before the allocation, so when that fails the NULL array goes with a
  // count of 0 and the loops over class entries do not run.
  State->ClassCount    = 0;
  State->ClassCapacity = mClassCapacity[Kind];
  State->ClassEntries  = (CLASS_ORDER_ENTRY *)AllocateZeroPool (State->ClassCapacity * sizeof (CLASS_ORDER_ENTRY));
  if (State->ClassEntries != NULL) {
    BuildClassEntries (Classes, Kind, State->ClassEntries, &State->ClassCount, State->ClassCapacity,
                       State->PlainEntries, State->PlainCount, Bbs);
  }
}

/**
  Repairs Record (read here) against the entries of Kind, writes it when anything changed and
  rebuilds BootOrder. The halves differ: only the UEFI one re-applies the plain order, and it
  rebuilds BootOrder only after a successful write; the legacy one rebuilds on any change.
**/
VOID
RepairKindRecord (
  IN     UINTN              Kind,
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  CLASS_KIND_STATE  *State = &mClassState[Kind];
  CONST CHAR16      *Name  = (Kind == CLASS_KIND_UEFI) ? UEFI_BOOT_ORDER_VARIABLE : LEGACY_BOOT_ORDER_VARIABLE;
  UINTN             Size   = sizeof (*Record);
  UINTN             ClassAppended = 0;
  BOOLEAN           Default   = FALSE;
  BOOLEAN           Changed   = FALSE;
  BOOLEAN           UserOrder = FALSE;
  BOOLEAN           Moved;
  BOOLEAN           Written   = FALSE;
  BOOLEAN           Valid;
  EFI_STATUS        Status;

  ZeroMem (Record, sizeof (*Record));
  // Size goes in as the record's size. A larger stored variable makes the read fail and leads to a
  // rebuild; a shorter one is left to the record check through the returned Size.
  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size, Record);
  // A stored record that fails the check is rebuilt like a missing one (it is OS-writable).
  Valid = !EFI_ERROR (Status) && IsBootOrderRecordValid (Record, Size);
  if (!Valid || (Record->Count == 0)) {
    if (!Valid) {
      // Clears what the failed read or check left behind, above all ListEnabled, which
      // BuildDefaultRecord would otherwise carry over.
      ZeroMem (Record, sizeof (*Record));
    }
    BuildDefaultRecord (Kind, Record, State->ClassEntries, State->ClassCount, State->PlainEntries, State->PlainCount);
    Record->UserOrdered = 0;
    Default = Changed = TRUE;
  } else {
    UserOrder = ApplyUserOrder (Record);
    Changed   = AddMissingEntries (Kind, Record, State->ClassEntries, State->ClassCount, State->PlainEntries, State->PlainCount,
                                   &ClassAppended) || UserOrder;
    // Stale entries are dropped only after AddMissingEntries has had the chance to give them a new
    // number. In the reverse order a renumbered option would lose its place and come back at the
    // end.
    Changed   = DropStaleUefiEntries (Record, State->PlainEntries, State->PlainCount, State->ModuleList) || Changed;
    if (UserOrder) {
      // Set before the network step below, which then leaves the user's order alone.
      Record->UserOrdered = 1;
    } else if (Kind == CLASS_KIND_UEFI) {
      Changed = ApplyPlainEntryOrder (Record, State->PlainEntries, State->PlainCount, ClassAppended) || Changed;
    }
  }

  Moved = (Kind == CLASS_KIND_UEFI) ? MoveUefiNetworkEntriesLast (Record) : MoveLegacyNetworkEntriesLast (Record);
  if (Moved || Changed || UserOrder) {
    ClearBeyondCount (Record);
    Written = !EFI_ERROR (gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES,
                                            sizeof (*Record), Record));
  }
  // A default record or a newly applied user order rebuilds BootOrder for both kinds, even if the
  // write failed. For other changes the UEFI kind needs a successful write, while the legacy kind
  // needs just the change.
  if (Default || UserOrder || ((Kind == CLASS_KIND_UEFI) ? Written : (Changed || Moved))) {
    RebuildBootOrder ();
  }
}

VOID
UpdateUefiBootOrder (
  VOID
  )
{
  BOOT_DEVICE_CLASS_PROTOCOL  *Classes = NULL;
  BOOT_ORDER_RECORD           *Record;

  if (!mUefiBootOptionsRefreshed) {
    mUefiBootOptionsRefreshed = TRUE;
    RefreshUefiBootOptions ();
  }
  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gBootDeviceClassProtocolGuid, NULL, (VOID **)&Classes))) {
    // Without the protocol the update goes on with the plain options and whatever the module list
    // already holds.
    Classes = NULL;
  }
  RemoveDuplicateUefiOptions ();
  PrepareKindEntries (CLASS_KIND_UEFI, Classes, NULL);

  Record = (BOOT_ORDER_RECORD *)AllocateZeroPool (sizeof (*Record));
  if (Record != NULL) {
    RepairKindRecord (CLASS_KIND_UEFI, Record);
    OfferUefiOrderFixup (Record);
    PublishUefiOrderText (Record);
    PublishUefiDiskMap (Record);
    FreePool (Record);
  }
  // Signalled even when there was no pool for the record, so that those waiting for the UEFI order
  // are not held up.
  SignalProtocolGuid (&gUefiBootOrderReadySignalGuid);
}
