/** @file  Legacy options of BootOrder checked against the fresh options of the BBS table:
           matching, updating, BBS indexes that moved, managed options and their backups, and the
           deletion of options whose BBS entry is gone. No state. **/
#include "BootOptionsInternal.h"
#include <LegacyBootOptions.h>
#include <UefiBootRefresh.h>

//
// Small helpers shared by the legacy files.
//
EFI_STATUS
GetBbsTable (
  OUT EFI_LEGACY_BIOS_PROTOCOL  **LegacyBios OPTIONAL,
  OUT BBS_TABLE                 **Bbs,
  OUT UINT16                    *Count
  )
{
  EFI_LEGACY_BIOS_PROTOCOL  *Bios;
  EFI_STATUS                Status;
  UINT16                    HddCount;
  HDD_INFO                  *HddInfo;

  *Bbs   = NULL;
  *Count = 0;
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&Bios)) || (Bios == NULL)) {
    return EFI_NOT_FOUND;
  }

  if (LegacyBios != NULL) {
    *LegacyBios = Bios;
  }

  Status = Bios->GetBbsInfo (Bios, &HddCount, &HddInfo, Count, Bbs);
  if (EFI_ERROR (Status)) {
    *Bbs   = NULL;
    *Count = 0;
    return Status;
  }

  if (*Bbs == NULL) {
    *Count = 0;
  } else if (*Count > BBS_TABLE_MAX_ENTRIES) {
    LOG_WARN ("BBS table of %u entries: only %u used\n", (UINT32)*Count, (UINT32)BBS_TABLE_MAX_ENTRIES);
    *Count = BBS_TABLE_MAX_ENTRIES;
  }

  return EFI_SUCCESS;
}

BOOLEAN
GetBbsStatusFlags (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *StatusFlags
  )
{
  CONST UINT8  *Field;

  Field = BbsNodeField (Option, OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag));
  if (Field == NULL) {
    return FALSE;
  }

  CopyMem (StatusFlags, Field, sizeof (UINT16));
  return TRUE;
}

VOID
SetBbsStatusFlags (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN     UINT16              StatusFlags
  )
{
  UINT8  *Field;

  Field = BbsNodeField (Option, OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag));
  if (Field != NULL) {
    CopyMem (Field, &StatusFlags, sizeof (UINT16));
  }
}

BOOLEAN
IsBbsIndexIn (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINT16                    First,
  IN UINT16                    Last
  )
{
  UINT16  BbsIndex;

  return IsBbsOption (Option) && GetBbsIndex (Option, &BbsIndex) && (BbsIndex >= First) && (BbsIndex <= Last);
}

EFI_STATUS
WriteBootOrder (
  IN CONST UINT16  *Order OPTIONAL,
  IN UINTN         Size
  )
{
  EFI_STATUS  Status;

  Status = gRT->SetVariable (BOOT_ORDER_VARIABLE, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, Size,
                             (VOID *)Order);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("writing %s failed: %r\n", BOOT_ORDER_VARIABLE, Status);
  }

  return Status;
}

// TRUE when the descriptions are equal (both missing counts as equal).
STATIC
BOOLEAN
IsSameDescription (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B
  )
{
  if ((A->Description == NULL) || (B->Description == NULL)) {
    return A->Description == B->Description;
  }

  return StrCmp (A->Description, B->Description) == 0;
}

// The path after the first node (the BBS node of a legacy option); NULL for a broken first node.
STATIC
CONST EFI_DEVICE_PATH_PROTOCOL *
PathAfterFirstNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  if ((Path == NULL) || (DevicePathNodeLength (Path) < sizeof (EFI_DEVICE_PATH_PROTOCOL)) || IsDevicePathEnd (Path)) {
    return NULL;
  }

  return NextDevicePathNode (Path);
}

//
// Comparing and finding.
//
// Equal paths of equal size, where two BBS nodes may differ in their status flags: those follow
// the medium (present or not) from boot to boot, not the device.
STATIC
BOOLEAN
IsSameLegacyPath (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B
  )
{
  CONST UINT8  *PathA;
  CONST UINT8  *PathB;
  UINTN        Size;
  UINTN        Flags;

  Size = GetDevicePathSize (A->FilePath);
  if ((Size == 0) || (Size != GetDevicePathSize (B->FilePath))) {
    return FALSE;
  }

  PathA = (CONST UINT8 *)A->FilePath;
  PathB = (CONST UINT8 *)B->FilePath;
  Flags = OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag);
  if (!IsBbsOption (A) || !IsBbsOption (B) || (DevicePathNodeLength (A->FilePath) < OFFSET_OF (BBS_BBS_DEVICE_PATH, String))) {
    return CompareMem (PathA, PathB, Size) == 0;
  }

  return (CompareMem (PathA, PathB, Flags) == 0) &&
         (CompareMem (PathA + Flags + sizeof (UINT16), PathB + Flags + sizeof (UINT16), Size - Flags - sizeof (UINT16)) == 0);
}

BOOLEAN
CompareLegacyOptions (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B,
  IN UINTN                     Mode
  )
{
  if ((A == NULL) || (B == NULL) || !IsSameDescription (A, B) || !IsSameLegacyPath (A, B)) {
    return FALSE;
  }

  if (Mode == LEGACY_COMPARE_EXACT) {
    return IsBufferEqual (A->OptionalData, A->OptionalDataSize, B->OptionalData, B->OptionalDataSize);
  }

  return (A->OptionalDataSize == B->OptionalDataSize) && (A->OptionalDataSize != 0) &&
         !IsBufferEqual (A->OptionalData, A->OptionalDataSize, B->OptionalData, B->OptionalDataSize);
}

BOOLEAN
UpdateLegacyBootOption (
  IN OUT LOAD_OPTION_RECORD        *Existing,
  IN     CONST LOAD_OPTION_RECORD  *Fresh
  )
{
  CHAR16                    *Description;
  EFI_DEVICE_PATH_PROTOCOL  *FilePath;

  if ((Existing == NULL) || (Fresh == NULL) || (Fresh->Description == NULL) || IsSameDescription (Existing, Fresh) ||
      !IsDevicePathEqual (PathAfterFirstNode (Existing->FilePath), PathAfterFirstNode (Fresh->FilePath)) ||
      !IsBufferEqual (Existing->OptionalData, Existing->OptionalDataSize, Fresh->OptionalData, Fresh->OptionalDataSize))
  {
    return FALSE;
  }

  Description = CopyText (Fresh->Description);
  FilePath    = DuplicateDevicePath (Fresh->FilePath);
  if ((Description == NULL) || (FilePath == NULL)) {
    FreePool (Description);
    FreePool (FilePath);
    return FALSE;
  }

  FreePool (Existing->Description);
  FreePool (Existing->FilePath);
  Existing->Description = Description;
  Existing->FilePath    = FilePath;
  if (Existing->OptionNumber <= LOAD_OPTION_NUMBER_MAX) {
    LoadOptionToVariable (Existing);
  }

  return TRUE;
}

INTN
FindLegacyOptionIndex (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN OUT LOAD_OPTION_RECORD  *Options OPTIONAL,
  IN     UINTN               Count
  )
{
  UINTN    Index;
  UINT16   Own;
  UINT16   Theirs;
  BOOLEAN  Equal;

  if ((Option == NULL) || (Options == NULL) || !GetBbsStatusFlags (Option, &Own)) {
    return -1;
  }

  for (Index = 0; Index < Count; Index++) {
    if (!GetBbsStatusFlags (&Options[Index], &Theirs)) {
      continue;
    }

    // The existing option took the new name and path: it is this device's option, so the
    // refresh adds no second one.
    if (UpdateLegacyBootOption (&Options[Index], Option)) {
      return (INTN)Index;
    }

    // Status flags (media present, ...) change from boot to boot and do not make another device.
    SetBbsStatusFlags (Option, Theirs);
    Equal = CompareLegacyOptions (Option, &Options[Index], LEGACY_COMPARE_EXACT);
    SetBbsStatusFlags (Option, Own);
    if (!Equal) {
      continue;
    }

    if (Own != Theirs) {
      SetBbsStatusFlags (&Options[Index], Own);
      if (Options[Index].OptionNumber <= LOAD_OPTION_NUMBER_MAX) {
        LoadOptionToVariable (&Options[Index]);
      }
    }

    return (INTN)Index;
  }

  return -1;
}

EFI_STATUS
RemoveLoadOptionAt (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN OUT UINTN               *Count,
  IN     UINTN               Index
  )
{
  if ((Options == NULL) || (Count == NULL) || (Index >= *Count)) {
    return EFI_INVALID_PARAMETER;
  }

  FreeLoadOption (&Options[Index]);
  CopyMem (&Options[Index], &Options[Index + 1], (*Count - Index - 1) * sizeof (LOAD_OPTION_RECORD));
  (*Count)--;
  ZeroMem (&Options[*Count], sizeof (LOAD_OPTION_RECORD));
  return EFI_SUCCESS;
}

BOOLEAN
FindLegacyClassNode (
  IN UINT16  ClassKey
  )
{
  BOOT_DEVICE_CLASS_PROTOCOL  *Classes;

  Classes = LocateBootDeviceClass ();
  return (Classes != NULL) && FindManagedClassNode (Classes->LegacyClassList, ClassKey);
}

//
// Deleting.
//
// Takes the first Number out of a BootOrder copy of *Size bytes.
STATIC
VOID
RemoveFromOrderCopy (
  IN     UINT16  Number,
  IN OUT UINT16  *Order OPTIONAL,
  IN OUT UINTN   *Size OPTIONAL
  )
{
  UINTN  Count;
  UINTN  Index;

  if ((Order == NULL) || (Size == NULL)) {
    return;
  }

  Count = *Size / sizeof (UINT16);
  for (Index = 0; (Index < Count) && (Order[Index] != Number); Index++) {
  }

  if (Index < Count) {
    CopyMem (&Order[Index], &Order[Index + 1], (Count - Index - 1) * sizeof (UINT16));
    *Size -= sizeof (UINT16);
  }
}

EFI_STATUS
DeleteLegacyBootOption (
  IN     UINT16  Number,
  IN OUT UINT16  *BootOrder OPTIONAL,
  IN OUT UINTN   *BootOrderSize OPTIONAL
  )
{
  EFI_STATUS         Status;
  BOOT_ORDER_RECORD  Record;
  INTN               Entry;

  Status = DeleteBootOptionVariable (Number);
  RemoveFromOrderCopy (Number, BootOrder, BootOrderSize);

  // A missing or damaged record is left alone; it is repaired at the next full POST.
  if (!EFI_ERROR (ReadBootOrderRecord (LEGACY_BOOT_ORDER_VARIABLE, &Record))) {
    Entry = FindBootOrderRecordEntry (&Record, Number);
    if (Entry >= 0) {
      RemoveBootOrderRecordEntry (&Record, (UINTN)Entry);
      gRT->SetVariable (LEGACY_BOOT_ORDER_VARIABLE, &gQzVendorVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES, sizeof (Record),
                        &Record);
    }
  }

  return Status;
}

// The first fresh option that CompareLegacyOptions (Option, fresh, Mode) accepts, or NULL.
STATIC
CONST LOAD_OPTION_RECORD *
FindFreshLike (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN CONST LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN                     Count,
  IN UINTN                     Mode
  )
{
  UINTN  Index;

  for (Index = 0; (Fresh != NULL) && (Index < Count); Index++) {
    if (CompareLegacyOptions (Option, &Fresh[Index], Mode)) {
      return &Fresh[Index];
    }
  }

  return NULL;
}

// An option whose BBS entry only changed its description (the same device path after the BBS
// node, the same BBS index) takes the fresh description and path and is rewritten, so that it
// keeps its number, its place in BootOrder and its record entry. FALSE when no fresh option is
// such an update.
STATIC
BOOLEAN
UpdateFromFresh (
  IN OUT LOAD_OPTION_RECORD        *Option,
  IN     CONST LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN     UINTN                     Count
  )
{
  UINTN  Index;

  for (Index = 0; (Fresh != NULL) && (Index < Count); Index++) {
    if (UpdateLegacyBootOption (Option, &Fresh[Index])) {
      return TRUE;
    }
  }

  return FALSE;
}

// Option takes the BBS index (OptionalData of the same size) of a fresh option and is rewritten.
STATIC
VOID
TakeBbsIndex (
  IN OUT LOAD_OPTION_RECORD        *Option,
  IN     CONST LOAD_OPTION_RECORD  *Fresh
  )
{
  CopyMem (Option->OptionalData, Fresh->OptionalData, Option->OptionalDataSize);
  LoadOptionToVariable (Option);
}

// A copy of BootOrder to edit (NULL and 0 when it is missing or empty).
STATIC
EFI_STATUS
ReadBootOrderCopy (
  OUT UINT16  **Order,
  OUT UINTN   *Size
  )
{
  EFI_STATUS  Status;
  UINTN       Count;

  Status = ReadOrderVariable (BOOT_ORDER_VARIABLE, Order, &Count);
  *Size  = Count * sizeof (UINT16);
  return Status;
}

// A managed member without its exact fresh option: deleted when inactive or of a class the
// platform no longer knows (its backup with it), otherwise restored from its backup.
STATIC
BOOLEAN
ReconcileManagedLegacyMember (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN OUT UINT16                    *Order,
  IN OUT UINTN                     *OrderSize
  )
{
  LOAD_OPTION_RECORD  Backup;
  UINT16              Number;

  Number = (UINT16)Option->OptionNumber;
  if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
    DeleteLegacyBootOption (Number, Order, OrderSize);
    return TRUE;
  }

  if (!FindLegacyClassNode (EXT_ATTR_CLASS_KEY (Option->ExtAttributes))) {
    DeleteLegacyBootOption (Number, Order, OrderSize);
    DeleteBackupOption (Number);
    return TRUE;
  }

  if (!EFI_ERROR (ReadBackupOption (Number, &Backup))) {
    if (!EFI_ERROR (LoadOptionToVariable (&Backup))) {
      DeleteBackupOption (Number);
    }

    FreeLoadOption (&Backup);
  }

  return FALSE;
}

VOID
ReconcileManagedLegacyOptions (
  IN LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN               Count
  )
{
  LOAD_OPTION_RECORD        *Options;
  UINTN                     OptionCount;
  UINTN                     Index;
  CONST LOAD_OPTION_RECORD  *Like;
  UINT16                    *Order;
  UINTN                     OrderSize;
  BOOLEAN                   Deleted;

  Options = GetBootOrderOptions (&OptionCount);
  for (Index = 0; Index < OptionCount; Index++) {
    if (IsBbsIndexIn (&Options[Index], BBS_INDEX_ADDIN_FIRST, BBS_INDEX_ADDIN_LAST)) {
      Like = FindFreshLike (&Options[Index], Fresh, Count, LEGACY_COMPARE_EXCEPT_INDEX);
      if (Like != NULL) {
        TakeBbsIndex (&Options[Index], Like);
      }
    }
  }

  Deleted = FALSE;
  if (!EFI_ERROR (ReadBootOrderCopy (&Order, &OrderSize))) {
    for (Index = 0; Index < OptionCount; Index++) {
      if (!IsBbsOption (&Options[Index]) || ((Options[Index].ExtAttributes & EXT_ATTR_MANAGED) == 0) ||
          ((Options[Index].ExtAttributes & EXT_ATTR_CLASS_OPTION) != 0))
      {
        continue;
      }

      if (FindFreshLike (&Options[Index], Fresh, Count, LEGACY_COMPARE_EXACT) == NULL) {
        Deleted = ReconcileManagedLegacyMember (&Options[Index], Order, &OrderSize) || Deleted;
      } else if (!FindLegacyClassNode (EXT_ATTR_CLASS_KEY (Options[Index].ExtAttributes))) {
        DeleteLegacyBootOption ((UINT16)Options[Index].OptionNumber, Order, &OrderSize);
        Deleted = TRUE;
      }
    }

    if (Deleted) {
      WriteBootOrder (Order, OrderSize);
    }

    FreePool (Order);
  }

  FreeLoadOptions (Options, OptionCount);
}

VOID
DeleteStaleLegacyHddOptions (
  IN LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN               Count
  )
{
  LOAD_OPTION_RECORD        *Options;
  UINTN                     OptionCount;
  UINTN                     Index;
  CONST LOAD_OPTION_RECORD  *Like;
  UINT16                    *Order;
  UINTN                     OrderSize;
  BOOLEAN                   Deleted;

  Options = GetBootOrderOptions (&OptionCount);
  if ((Options == NULL) || EFI_ERROR (ReadBootOrderCopy (&Order, &OrderSize))) {
    FreeLoadOptions (Options, OptionCount);
    return;
  }

  Deleted = FALSE;
  for (Index = 0; Index < OptionCount; Index++) {
    if (!IsBbsIndexIn (&Options[Index], BBS_INDEX_DISK_FIRST, BBS_INDEX_DISK_LAST) ||
        ((Options[Index].ExtAttributes & EXT_ATTR_MANAGED) != 0) ||
        (FindFreshLike (&Options[Index], Fresh, Count, LEGACY_COMPARE_EXACT) != NULL))
    {
      continue;
    }

    Like = FindFreshLike (&Options[Index], Fresh, Count, LEGACY_COMPARE_EXCEPT_INDEX);
    if (Like != NULL) {
      TakeBbsIndex (&Options[Index], Like);
    } else if (!UpdateFromFresh (&Options[Index], Fresh, Count)) {
      DeleteLegacyBootOption ((UINT16)Options[Index].OptionNumber, Order, &OrderSize);
      Deleted = TRUE;
    }
  }

  if (Deleted) {
    WriteBootOrder (Order, OrderSize);
  }

  FreePool (Order);
  FreeLoadOptions (Options, OptionCount);
}

// TRUE when the BBS option still describes its BBS entry: a usable entry of the same device type,
// the same description (network entries may differ), and the path an option made from the entry
// would have (for network entries, the part after the BBS node). The BBS status flags are no part
// of the comparison: they change with the medium, not with the device.
STATIC
BOOLEAN
IsLegacyOptionCurrent (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN CONST BBS_TABLE           *Bbs,
  IN UINT16                    BbsCount
  )
{
  UINT16              BbsIndex;
  UINT16              DeviceType;
  UINT16              StatusFlags;
  BOOLEAN             Network;
  CHAR16              Description[BBS_DESCRIPTION_MAX_CHARS + 1];
  LOAD_OPTION_RECORD  Made;
  BOOLEAN             Current;

  if (!GetBbsIndex (Option, &BbsIndex) || (BbsIndex >= BbsCount) || (Bbs[BbsIndex].BootPriority == BBS_IGNORE_ENTRY) ||
      (Bbs[BbsIndex].BootPriority == BBS_DO_NOT_BOOT_FROM) || !GetBbsDeviceType (Option, &DeviceType) ||
      (DeviceType != Bbs[BbsIndex].DeviceType) || !GetBbsStatusFlags (Option, &StatusFlags))
  {
    return FALSE;
  }

  Network = (DeviceType == BBS_EMBED_NETWORK);
  BuildBbsDescription (&Bbs[BbsIndex], sizeof (Description), Description);
  if ((!Network && ((Option->Description == NULL) || (StrCmp (Option->Description, Description) != 0))) ||
      EFI_ERROR (CreateLegacyBootOption (&Made, &Bbs[BbsIndex], BbsIndex)))
  {
    return FALSE;
  }

  SetBbsStatusFlags (&Made, StatusFlags);
  Current = Network ? IsDevicePathEqual (PathAfterFirstNode (Made.FilePath), PathAfterFirstNode (Option->FilePath))
                    : IsDevicePathEqual (Made.FilePath, Option->FilePath);
  FreeLoadOption (&Made);
  return Current;
}

EFI_STATUS
DeleteInvalidLegacyOptions (
  IN LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN               Count
  )
{
  EFI_STATUS          Status;
  BBS_TABLE           *Bbs;
  UINT16              BbsCount;
  UINT16              *Listed;
  UINTN               ListedCount;
  UINT16              *Order;
  UINTN               OrderSize;
  UINTN               Index;
  LOAD_OPTION_RECORD  Option;

  Status = GetBbsTable (NULL, &Bbs, &BbsCount);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  DeleteStaleLegacyHddOptions (Fresh, Count);
  Status = ReadOrderVariable (BOOT_ORDER_VARIABLE, &Listed, &ListedCount);
  if ((Status == EFI_NOT_FOUND) || (!EFI_ERROR (Status) && (ListedCount == 0))) {
    // Nothing listed, nothing to check.
    return EFI_SUCCESS;
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Order     = (UINT16 *)AllocateCopyPool (ListedCount * sizeof (UINT16), Listed);
  OrderSize = ListedCount * sizeof (UINT16);
  if (Order == NULL) {
    FreePool (Listed);
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 0; Index < ListedCount; Index++) {
    Status = ReadBootOption (Listed[Index], &Option);
    if ((Status == EFI_NOT_FOUND) || (Status == EFI_INVALID_PARAMETER)) {
      // Gone or unreadable: it leaves BootOrder; an unreadable variable itself is kept.
      RemoveFromOrderCopy (Listed[Index], Order, &OrderSize);
      continue;
    }

    if (!EFI_ERROR (Status) && IsBbsOption (&Option) && ((Option.ExtAttributes & EXT_ATTR_MANAGED) == 0) &&
        !IsLegacyOptionCurrent (&Option, Bbs, BbsCount) && !UpdateFromFresh (&Option, Fresh, Count))
    {
      DeleteLegacyBootOption (Listed[Index], Order, &OrderSize);
    }

    FreeLoadOption (&Option);
  }

  Status = WriteBootOrder (Order, OrderSize);
  FreePool (Order);
  FreePool (Listed);
  return Status;
}
