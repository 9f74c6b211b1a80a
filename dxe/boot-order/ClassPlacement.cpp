/** @file  Moving options into and out of their class's stable number: the first present member of
           a class takes the placeholder's number (the placeholder kept as "Boot%08x"), a later
           member becomes an inactive managed member, and a member whose device is gone gives
           its number back to the placeholder. Every write replaces a variable in place, so a
           failed write never loses the user's option. Owns no state. **/
#include "BootSequenceInternal.h"
#include <LegacyBootOptions.h>
#include <UefiBootRefresh.h>
#include <PrintLib.h>
#include <DevicePathLib.h>

// The ExtAttributes bits a member keeps when it is rebound to a class: the short-form mark, the
// class-option bit and the disabled bit (the reserved bits are cleared by the writer).
#define MEMBER_KEPT_BITS  (EXT_ATTR_CLASS_OPTION | EXT_ATTR_SHORT_FORM | EXT_ATTR_DISABLED | EXT_ATTR_RESERVED_MASK)

// The BBS node every legacy placeholder starts with (device type 0xFFFF, status flags 0, empty
// description), closed by an end node.
STATIC CONST UINT8  mPlaceholderBbsPath[sizeof (BBS_BBS_DEVICE_PATH) + 4] = {
  BBS_DEVICE_PATH, BBS_BBS_DP, sizeof (BBS_BBS_DEVICE_PATH), 0, 0xFF, 0xFF, 0, 0, 0,
  END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0
};
STATIC CONST UINT16  mLegacyPlaceholderData = 0xFFFF;

EFI_STATUS
BuildClassPlaceholder (
  IN  CONST BOOT_CLASS_NODE  *Node,
  IN  UINTN                  Kind,
  OUT LOAD_OPTION_RECORD     *Option
  )
{
  LOAD_OPTION_TRAILER       Trailer;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  CHAR16                    *Description;
  EFI_STATUS                Status;

  Description = HiiGetStringWithFallback (Node->DescriptionHandle, Node->DescriptionId);
  Path        = (Kind == CLASS_KIND_LEGACY) ? AppendDevicePath ((CONST EFI_DEVICE_PATH_PROTOCOL *)mPlaceholderBbsPath, Node->Path)
                                            : DuplicateDevicePath (Node->Path);
  Trailer.ExtAttributes = CLASS_EXT_FIELDS (Node->ClassKey, Node->Class) | EXT_ATTR_CLASS_OPTION | EXT_ATTR_MANAGED;
  Trailer.Signature     = LOAD_OPTION_TRAILER_SIGNATURE;
  if (Path == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (Kind == CLASS_KIND_LEGACY) {
    Status = InitializeLoadOption (Option, LOAD_OPTION_NUMBER_UNASSIGNED, LOAD_OPTION_TYPE_BOOT, 0,
                                   (Description != NULL) ? Description : u"", Path, (CONST UINT8 *)&mLegacyPlaceholderData,
                                   sizeof (mLegacyPlaceholderData), &Trailer);
  } else {
    Status = InitializeLoadOption (Option, LOAD_OPTION_NUMBER_UNASSIGNED, LOAD_OPTION_TYPE_BOOT, 0,
                                   (Description != NULL) ? Description : u"", Path, (CONST UINT8 *)&gAutoCreateBootOptionGuid,
                                   sizeof (EFI_GUID), &Trailer);
  }
  FreePoolAndNull ((VOID **)&Description);
  FreePoolAndNull ((VOID **)&Path);
  return Status;
}

/**
  Sets or clears EXT_ATTR_DISABLED of Boot#### OptionNumber and rewrites it when that changes it.
  @retval EFI_SUCCESS  the option carries the bit as asked.
  @retval other        ReadBootOption's or LoadOptionToVariable's status.
**/
EFI_STATUS
SetOptionDisabled (
  IN UINT16   OptionNumber,
  IN BOOLEAN  Disabled
  )
{
  LOAD_OPTION_RECORD  Option;
  UINT32              Wanted;
  EFI_STATUS          Status;

  Status = ReadBootOption (OptionNumber, &Option);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Wanted = Disabled ? (Option.ExtAttributes | EXT_ATTR_DISABLED) : (Option.ExtAttributes & ~EXT_ATTR_DISABLED);
  if (Wanted != Option.ExtAttributes) {
    Option.ExtAttributes = Wanted;
    Status = LoadOptionToVariable (&Option);
  }
  FreeLoadOption (&Option);
  return Status;
}

/**
  Copies the bytes of "Boot%04x" of OptionNumber to its backup "Boot%08x" (gQzVendorVariableGuid).
  @retval  GetVariableAlloc's or SetVariable's status.
**/
EFI_STATUS
BackupPlaceholder (
  IN UINT16  OptionNumber
  )
{
  CHAR16      Name[16];
  CHAR16      Backup[16];
  VOID        *Data = NULL;
  UINTN       Size  = 0;
  EFI_STATUS  Status;

  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINTN)OptionNumber);
  UnicodeSPrint (Backup, sizeof (Backup), BOOT_OPTION_BACKUP_FORMAT, (UINTN)OptionNumber);
  Status = GetVariableAlloc (Name, &gEfiGlobalVariableGuid, &Data, &Size);
  if (!EFI_ERROR (Status)) {
    Status = gRT->SetVariable (Backup, (EFI_GUID *)&gQzVendorVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, Size, Data);
  }
  FreePoolAndNull (&Data);
  return Status;
}

// Takes Number out of QZ_LegacyBootOrder (a damaged record is left alone).
STATIC VOID
RemoveFromLegacyRecord (
  IN UINT16  Number
  )
{
  BOOT_ORDER_RECORD  Record;
  INTN               Index;
  UINTN              Entry;
  UINT8              Position;

  if (EFI_ERROR (ReadBootOrderRecord (LEGACY_BOOT_ORDER_VARIABLE, &Record))) {
    return;
  }
  Index = FindBootOrderRecordEntry (&Record, Number);
  if (Index < 0) {
    return;
  }
  // Entries after it move down; Order loses the entry's index and the indexes above drop by one.
  for (Entry = (UINTN)Index; Entry + 1 < Record.Count; Entry++) {
    SetBootOrderRecordNumber (&Record, Entry, BootOrderRecordNumber (&Record, Entry + 1));
    Record.EntryEnabled[Entry] = Record.EntryEnabled[Entry + 1];
  }
  Position = 0;
  for (Entry = 0; Entry < Record.Count; Entry++) {
    if (Record.Order[Entry] != (UINT8)(Index + 1)) {
      Record.Order[Position++] = (UINT8)(Record.Order[Entry] - ((Record.Order[Entry] > Index + 1) ? 1 : 0));
    }
  }
  Record.Count--;
  SetBootOrderRecordNumber (&Record, Record.Count, 0);
  Record.EntryEnabled[Record.Count] = 0;
  Record.Order[Record.Count]        = 0;
  gRT->SetVariable ((CHAR16 *)LEGACY_BOOT_ORDER_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES,
                    sizeof (Record), &Record);
}

// Deletes Boot#### Number and takes it out of BootOrder and its boot-order record.
STATIC VOID
DeleteOptionEverywhere (
  IN UINT16   Number,
  IN BOOLEAN  Legacy
  )
{
  CHAR16  Name[16];

  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINTN)Number);
  gRT->SetVariable (Name, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
  // RemoveFromOrderVariable also takes the number out of QZ_UefiBootOrder.
  RemoveFromOrderVariable (BOOT_ORDER_VARIABLE, Number);
  if (Legacy) {
    RemoveFromLegacyRecord (Number);
  }
}

/**
  Moves Member into the class number PlaceholderNumber: a placeholder there is saved as
  "Boot%08x", the member is written under that number (active, managed, with the node's class
  key and class), and only then its old variable is deleted and its number leaves BootOrder and
  the boot-order records.

  @retval EFI_SUCCESS  moved.
  @retval other        the member could not be read again or written; nothing else changed.
**/
EFI_STATUS
MoveMemberIntoPlaceholder (
  IN UINT16                 PlaceholderNumber,
  IN LOAD_OPTION_RECORD     *Member,
  IN CONST BOOT_CLASS_NODE  *Node
  )
{
  LOAD_OPTION_RECORD  Current;
  LOAD_OPTION_RECORD  Fresh;
  UINT16              OldNumber = (UINT16)Member->OptionNumber;
  BOOLEAN             Legacy;
  EFI_STATUS          Status;

  if (!EFI_ERROR (ReadBootOption (PlaceholderNumber, &Current))) {
    if (IsClassPlaceholder (&Current)) {
      BackupPlaceholder (PlaceholderNumber);
    }
    FreeLoadOption (&Current);
  }

  Status = ReadBootOption (OldNumber, &Fresh);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Legacy              = IsOptionOfKind (&Fresh, CLASS_KIND_LEGACY);
  Fresh.OptionNumber  = PlaceholderNumber;
  Fresh.Attributes   |= LOAD_OPTION_ACTIVE;
  Fresh.ExtAttributes = (Fresh.ExtAttributes & MEMBER_KEPT_BITS) | EXT_ATTR_MANAGED | CLASS_EXT_FIELDS (Node->ClassKey, Node->Class);
  Status              = LoadOptionToVariable (&Fresh);
  FreeLoadOption (&Fresh);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("Boot%04x not moved into class number %04x: %r\n", (UINT32)OldNumber, (UINT32)PlaceholderNumber, Status);
    return Status;
  }

  DeleteOptionEverywhere (OldNumber, Legacy);
  return EFI_SUCCESS;
}

// TRUE when Number is the bound number of a module-list node with Node's class key.
STATIC BOOLEAN
IsBoundClassNumber (
  IN CONST BOOT_CLASS_NODE  *Node,
  IN UINTN                  Kind,
  IN UINT16                 Number
  )
{
  LIST_ENTRY       *List = mClassState[Kind].ModuleList;
  LIST_ENTRY       *Link;
  BOOT_CLASS_NODE  *Copy;

  if (List == NULL) {
    return FALSE;
  }
  for (Link = GetFirstNode (List); !IsNull (List, Link); Link = GetNextNode (List, Link)) {
    Copy = BASE_CR (Link, BOOT_CLASS_NODE, Link);
    if ((Copy->ClassKey == Node->ClassKey) && (Copy->OptionNumber == Number)) {
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE when a valid boot-order record Name lists Number.
STATIC BOOLEAN
IsListedInStoredRecord (
  IN CONST CHAR16  *Name,
  IN UINT16        Number
  )
{
  BOOT_ORDER_RECORD  Record;

  return !EFI_ERROR (ReadBootOrderRecord (Name, &Record)) && (FindBootOrderRecordEntry (&Record, Number) >= 0);
}

/**
  A former member of Node whose device is gone: a number the records or a bound class node still
  use becomes the class placeholder again (written over the option in place); any other number
  is deleted and leaves BootOrder.

  @return  TRUE when the option was deleted (or is not managed, and is left as it is); FALSE
           when its number now holds the placeholder (or the rewrite failed and it stays).
**/
BOOLEAN
RestoreClassPlaceholder (
  IN CONST BOOT_CLASS_NODE  *Node,
  IN LOAD_OPTION_RECORD     *Option,
  IN UINTN                  Kind
  )
{
  LOAD_OPTION_RECORD  Placeholder;
  UINT16              Number = (UINT16)Option->OptionNumber;
  EFI_STATUS          Status;

  if ((Option->ExtAttributes & EXT_ATTR_MANAGED) == 0) {
    return TRUE;
  }

  if (IsListedInStoredRecord (UEFI_BOOT_ORDER_VARIABLE, Number) || IsListedInStoredRecord (LEGACY_BOOT_ORDER_VARIABLE, Number) ||
      IsBoundClassNumber (Node, Kind, Number))
  {
    Status = BuildClassPlaceholder (Node, Kind, &Placeholder);
    if (!EFI_ERROR (Status)) {
      Placeholder.OptionNumber = Number;
      Status = LoadOptionToVariable (&Placeholder);
      FreeLoadOption (&Placeholder);
    }
    if (EFI_ERROR (Status)) {
      LOG_ERROR ("Boot%04x not restored as its class placeholder: %r\n", (UINT32)Number, Status);
    }
    return FALSE;
  }

  DeleteOptionEverywhere (Number, Kind == CLASS_KIND_LEGACY);
  return TRUE;
}
