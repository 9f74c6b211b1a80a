/** @file  The placement pass over the platform's class nodes of one kind: each enabled, managed node
           gets a stable Boot#### number (an existing member or placeholder, else a new
           placeholder) and its present members are placed under it. Owns the per-kind module
           state (mClassState) and the pass (mPass), which lives inside one MergeClassNodes call. **/
#include "BootSequenceInternal.h"
#include <PrintLib.h>

CLASS_KIND_STATE  mClassState[CLASS_KIND_COUNT];

typedef struct {
  BOOLEAN             Started;
  UINTN               Kind;
  LOAD_OPTION_RECORD  *Options;      // BootOrder's options at the start; OptionNumber UNASSIGNED once gone
  UINTN               OptionCount;
  BOOLEAN             *Kept;
  UINT64              *Keys;         // class keys placed so far
  UINTN               KeyCount;
  UINTN               KeyCapacity;
  BOOT_ORDER_RECORD   Record;        // the kind's record at the start
} PLACEMENT_PASS;

STATIC PLACEMENT_PASS  mPass;

// An inactive member keeps its bits 0..2 and 27..31.
#define INACTIVE_MEMBER_KEPT_BITS  (EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION | EXT_ATTR_SHORT_FORM | EXT_ATTR_DISABLED | EXT_ATTR_RESERVED_MASK)

// TRUE when the module list already holds a copy of Node (same key, path and class).
STATIC BOOLEAN
IsNodeInModuleList (
  IN LIST_ENTRY             *List,
  IN CONST BOOT_CLASS_NODE  *Node
  )
{
  BOOT_CLASS_NODE  *Copy;

  for (LIST_ENTRY *Link = GetFirstNode (List); !IsNull (List, Link); Link = GetNextNode (List, Link)) {
    Copy = BASE_CR (Link, BOOT_CLASS_NODE, Link);
    if ((Copy->ClassKey == Node->ClassKey) && IsDevicePathEqual (Copy->Path, Node->Path) && (Copy->Class == Node->Class)) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC CONST CHAR16 *
RecordNameOfKind (
  IN UINTN  Kind
  )
{
  return (Kind == CLASS_KIND_LEGACY) ? LEGACY_BOOT_ORDER_VARIABLE : UEFI_BOOT_ORDER_VARIABLE;
}

STATIC BOOLEAN
IsManagedWithKey (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINT64                    ClassKey
  )
{
  return ((Option->ExtAttributes & EXT_ATTR_MANAGED) != 0) && (EXT_ATTR_CLASS_KEY (Option->ExtAttributes) == CLASS_KEY16 (ClassKey));
}

STATIC BOOLEAN
IsKeyPlaced (
  IN UINT64  ClassKey
  )
{
  for (UINTN Index = 0; Index < mPass.KeyCount; Index++) {
    if (mPass.Keys[Index] == ClassKey) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC VOID
AddPlacedKey (
  IN UINT64  ClassKey
  )
{
  if (!IsKeyPlaced (ClassKey) && (mPass.KeyCount < mPass.KeyCapacity)) {
    mPass.Keys[mPass.KeyCount++] = ClassKey;
  }
}

STATIC VOID
EndPass (
  VOID
  )
{
  FreeLoadOptions (mPass.Options, mPass.OptionCount);
  FreePoolAndNull ((VOID **)&mPass.Kept);
  FreePoolAndNull ((VOID **)&mPass.Keys);
  ZeroMem (&mPass, sizeof (mPass));
}

// UEFI only: inactive managed members whose device is absent leave BootOrder.
STATIC VOID
DeleteAbsentInactiveMembers (
  VOID
  )
{
  LOAD_OPTION_RECORD  *Option;
  BOOLEAN             Present;
  CHAR16              Name[16];

  for (UINTN Index = 0; Index < mPass.OptionCount; Index++) {
    Option = &mPass.Options[Index];
    if (!IsOptionOfKind (Option, CLASS_KIND_UEFI) || ((Option->ExtAttributes & EXT_ATTR_MANAGED) == 0) ||
        IsClassPlaceholder (Option) || ((Option->Attributes & LOAD_OPTION_ACTIVE) != 0))
    {
      continue;
    }
    FindOptionBlockIo (Option, &Present);
    if (!Present) {
      UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", Option->OptionNumber);
      gRT->SetVariable (Name, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
      RemoveFromOrderVariable (BOOT_ORDER_VARIABLE, (UINT16)Option->OptionNumber);
      Option->OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
    }
  }
}

// Starts the pass of Kind; it starts only when BootOrder's options, the marks and the kind's
// record could all be had (on the first full POST the record does not exist yet).
STATIC EFI_STATUS
StartPass (
  IN UINTN  Kind
  )
{
  ZeroMem (&mPass, sizeof (mPass));
  mPass.Kind    = Kind;
  mPass.Options = GetBootOrderOptions (&mPass.OptionCount);
  if (Kind == CLASS_KIND_UEFI) {
    DeleteAbsentInactiveMembers ();
  }
  mPass.KeyCapacity = mPass.OptionCount + BOOT_CLASS_LIST_LIMIT;
  mPass.Kept        = (BOOLEAN *)AllocateZeroPool ((mPass.OptionCount + 1) * sizeof (BOOLEAN));
  mPass.Keys        = (UINT64 *)AllocateZeroPool (mPass.KeyCapacity * sizeof (UINT64));
  if ((mPass.Kept == NULL) || (mPass.Keys == NULL) || EFI_ERROR (ReadBootOrderRecord (RecordNameOfKind (Kind), &mPass.Record))) {
    EndPass ();
    return EFI_NOT_STARTED;
  }
  mPass.Started = TRUE;
  return EFI_SUCCESS;
}

// Index of the pass option with Number, or -1.
STATIC INTN
FindPassOption (
  IN UINTN  Number
  )
{
  for (UINTN Index = 0; Index < mPass.OptionCount; Index++) {
    if (mPass.Options[Index].OptionNumber == Number) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Steps a-c: the number the class already has, marking what keeps it.
STATIC BOOLEAN
FindClassNumber (
  IN  CONST BOOT_CLASS_NODE  *Node,
  OUT UINT16                 *Number
  )
{
  LOAD_OPTION_RECORD  Option;
  LIST_ENTRY          *List = mClassState[mPass.Kind].ModuleList;
  INTN                Found;

  for (UINTN Index = 0; Index < mPass.OptionCount; Index++) {
    if ((mPass.Options[Index].OptionNumber <= LOAD_OPTION_NUMBER_MAX) && IsOptionOfKind (&mPass.Options[Index], mPass.Kind) &&
        IsManagedWithKey (&mPass.Options[Index], Node->ClassKey))
    {
      mPass.Kept[Index] = TRUE;
      *Number           = (UINT16)mPass.Options[Index].OptionNumber;
      return TRUE;
    }
  }
  for (UINTN Entry = 0; Entry < mPass.Record.Count; Entry++) {
    if (EFI_ERROR (ReadBootOption (BootOrderRecordNumber (&mPass.Record, Entry), &Option))) {
      continue;
    }
    BOOLEAN  Match = IsManagedWithKey (&Option, Node->ClassKey);
    FreeLoadOption (&Option);
    if (Match) {
      *Number = BootOrderRecordNumber (&mPass.Record, Entry);
      Found   = FindPassOption (*Number);
      if (Found >= 0) {
        mPass.Kept[Found] = TRUE;
      }
      return TRUE;
    }
  }
  if (List != NULL) {
    for (LIST_ENTRY *Link = GetFirstNode (List); !IsNull (List, Link); Link = GetNextNode (List, Link)) {
      if (BASE_CR (Link, BOOT_CLASS_NODE, Link)->ClassKey == Node->ClassKey) {
        *Number = BASE_CR (Link, BOOT_CLASS_NODE, Link)->OptionNumber;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Step d: a new placeholder at the end of BootOrder.
STATIC EFI_STATUS
AddPlaceholder (
  IN  CONST BOOT_CLASS_NODE  *Node,
  OUT UINT16                 *Number
  )
{
  LOAD_OPTION_RECORD  Placeholder;
  EFI_STATUS          Status;

  Status = BuildClassPlaceholder (Node, mPass.Kind, &Placeholder);
  if (!EFI_ERROR (Status)) {
    Status = AddLoadOptionVariable (&Placeholder, MAX_UINTN);
    *Number = (UINT16)Placeholder.OptionNumber;
    FreeLoadOption (&Placeholder);
  }
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("class placeholder not created: %r\n", Status);
  }
  return Status;
}

// The end of a pass: unkept managed options of the kind leave, and the placed classes leave the
// module list so that the next merge binds them again.
STATIC VOID
FinishPass (
  VOID
  )
{
  LIST_ENTRY  *List = mClassState[mPass.Kind].ModuleList;
  LIST_ENTRY  *Link;
  LIST_ENTRY  *Next;
  CHAR16      Name[16];

  for (UINTN Index = 0; Index < mPass.OptionCount; Index++) {
    LOAD_OPTION_RECORD  *Option = &mPass.Options[Index];
    if ((Option->OptionNumber <= LOAD_OPTION_NUMBER_MAX) && !mPass.Kept[Index] && IsOptionOfKind (Option, mPass.Kind) &&
        ((Option->ExtAttributes & EXT_ATTR_MANAGED) != 0))
    {
      UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", Option->OptionNumber);
      gRT->SetVariable (Name, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
      RemoveFromOrderVariable (BOOT_ORDER_VARIABLE, (UINT16)Option->OptionNumber);
    }
  }
  if (List != NULL) {
    for (Link = GetFirstNode (List); !IsNull (List, Link); Link = Next) {
      Next = GetNextNode (List, Link);
      if (IsKeyPlaced (BASE_CR (Link, BOOT_CLASS_NODE, Link)->ClassKey)) {
        RemoveEntryList (Link);
        FreePool (BASE_CR (Link, BOOT_CLASS_NODE, Link));
      }
    }
  }
  EndPass ();
}

// A member whose device is gone gives its number back (Restore), or keeps it.
STATIC VOID
PlaceUnmatchedOption (
  IN UINTN            Index,
  IN BOOT_CLASS_NODE  *Node,
  IN UINTN            Kind
  )
{
  LOAD_OPTION_RECORD  *Option = &mPass.Options[Index];

  if (!MatchOptionDevicePath (Node->Path, Option->FilePath, FALSE) || !IsOptionOfKind (Option, Kind) ||
      (EXT_ATTR_CLASS_KEY (Option->ExtAttributes) != CLASS_KEY16 (Node->ClassKey)) ||
      (EXT_ATTR_CLASS (Option->ExtAttributes) != Node->Class))
  {
    return;
  }
  if (RestoreClassPlaceholder (Node, Option, Kind)) {
    Option->OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  } else {
    mPass.Kept[Index] = TRUE;
  }
}

// A later member of a placed class: an unmanaged one becomes an inactive managed member.
STATIC VOID
MakeInactiveMember (
  IN UINTN                  Index,
  IN CONST BOOT_CLASS_NODE  *Node,
  IN UINT8                  Class
  )
{
  LOAD_OPTION_RECORD  Option;

  mPass.Kept[Index] = TRUE;
  if (EFI_ERROR (ReadBootOption ((UINT16)mPass.Options[Index].OptionNumber, &Option))) {
    return;
  }
  if ((Option.ExtAttributes & EXT_ATTR_MANAGED) == 0) {
    Option.Attributes   &= ~LOAD_OPTION_ACTIVE;
    Option.ExtAttributes = (Option.ExtAttributes & INACTIVE_MEMBER_KEPT_BITS) | CLASS_EXT_FIELDS (Node->ClassKey, Class) |
                           EXT_ATTR_MANAGED;
    if (EFI_ERROR (LoadOptionToVariable (&Option))) {
      LOG_ERROR ("Boot%04x not made an inactive member\n", (UINT32)Option.OptionNumber);
    }
  }
  FreeLoadOption (&Option);
}

/**
  Places the pass's options under PlaceholderNumber, in BootOrder order: protected descriptions,
  short forms and placeholders are skipped; a matching option follows the node's Enabled; the
  first one takes the class number, later ones become inactive members; a former member whose
  device is gone gives the number back to the placeholder.
**/
VOID
PlaceClassMembers (
  IN UINT16                PlaceholderNumber,
  IN BOOT_CLASS_NODE       *Node,
  IN UINTN                 Kind,
  IN CONST BBS_TABLE_VIEW  *Bbs
  )
{
  LOAD_OPTION_RECORD  *Option;
  UINT8               Class;
  BOOLEAN             Match;

  for (UINTN Index = 0; mPass.Started && (Index < mPass.OptionCount); Index++) {
    Option = &mPass.Options[Index];
    if ((Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) || IsProtectedDescription (Option) ||
        ((Option->ExtAttributes & EXT_ATTR_SHORT_FORM) != 0) || IsClassPlaceholder (Option))
    {
      continue;
    }
    Class = 3;
    Match = FALSE;
    if ((Kind == CLASS_KIND_UEFI) && IsOptionOfKind (Option, CLASS_KIND_UEFI)) {
      Match = MatchUefiOptionToNode ((UINT16)Option->OptionNumber, Node, &Class, FALSE) && ((Class & Node->Class) == Class);
    } else if ((Kind == CLASS_KIND_LEGACY) && IsOptionOfKind (Option, CLASS_KIND_LEGACY)) {
      Match = MatchLegacyOptionToNode (Bbs, (UINT16)Option->OptionNumber, Node, &Class, FALSE);
    }
    if (!Match) {
      PlaceUnmatchedOption (Index, Node, Kind);
      continue;
    }

    SetOptionDisabled ((UINT16)Option->OptionNumber, !Node->Enabled);
    SetOptionDisabled (PlaceholderNumber, !Node->Enabled);
    if (IsKeyPlaced (Node->ClassKey)) {
      MakeInactiveMember (Index, Node, Class);
      continue;
    }
    if (Option->OptionNumber != PlaceholderNumber) {
      if (EFI_ERROR (MoveMemberIntoPlaceholder (PlaceholderNumber, Option, Node))) {
        // The option stays where it is, in the pass; the class waits for a later member or boot.
        continue;
      }
      Option->OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
    }
    AddPlacedKey (Node->ClassKey);
  }
}

/**
  Starts a pass (Begin, first call), binds Node to its class number and places its members, or
  ends the pass (Node NULL, Begin FALSE).

  @retval EFI_SUCCESS      *OptionNumber is the class's number, or the pass ended.
  @retval EFI_NOT_STARTED  no pass runs (the kind's record is missing or no pool); Node unbound.
  @retval other            the new placeholder could not be written; Node unbound.
**/
EFI_STATUS
EnsureClassOption (
  IN  BOOT_CLASS_NODE       *Node OPTIONAL,
  OUT UINT16                *OptionNumber OPTIONAL,
  IN  UINTN                 Kind,
  IN  CONST BBS_TABLE_VIEW  *Bbs OPTIONAL,
  IN  BOOLEAN               Begin
  )
{
  UINT16      Number = 0;
  EFI_STATUS  Status;

  if ((Node == NULL) && !Begin) {
    if (mPass.Started) {
      FinishPass ();
    }
    return EFI_SUCCESS;
  }
  if (Begin && !mPass.Started && EFI_ERROR (StartPass (Kind))) {
    return EFI_NOT_STARTED;
  }
  if (!mPass.Started || (Node == NULL) || (OptionNumber == NULL)) {
    return EFI_NOT_STARTED;
  }

  if (!FindClassNumber (Node, &Number)) {
    Status = AddPlaceholder (Node, &Number);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  PlaceClassMembers (Number, Node, Kind, Bbs);
  *OptionNumber = Number;
  return EFI_SUCCESS;
}

/**
  Copies every enabled, managed protocol node of Kind that the module list does not hold yet,
  binds it to its class number and appends it; then ends the pass. A node that could not be
  bound stays out of the module list for this boot.
**/
VOID
MergeClassNodes (
  IN     LIST_ENTRY            *ProtocolList,
  IN OUT LIST_ENTRY            **ModuleList,
  IN     UINTN                 Kind,
  IN     CONST BBS_TABLE_VIEW  *Bbs
  )
{
  LIST_ENTRY       *Link;
  BOOT_CLASS_NODE  *Node;
  BOOT_CLASS_NODE  *Copy;
  UINT16           Number;
  UINTN            Walked = 0;

  if ((ProtocolList == NULL) || (ModuleList == NULL)) {
    return;
  }
  if (*ModuleList == NULL) {
    *ModuleList = (LIST_ENTRY *)AllocateZeroPool (sizeof (LIST_ENTRY));
    if (*ModuleList == NULL) {
      return;
    }
    InitializeListHead (*ModuleList);
  }

  for (Link = GetFirstNode (ProtocolList); !IsNull (ProtocolList, Link) && (Walked < BOOT_CLASS_LIST_LIMIT);
       Link = GetNextNode (ProtocolList, Link), Walked++)
  {
    Node = BASE_CR (Link, BOOT_CLASS_NODE, Link);
    if (!Node->Enabled || !Node->Managed || IsNodeInModuleList (*ModuleList, Node)) {
      continue;
    }
    Copy = (BOOT_CLASS_NODE *)AllocateCopyPool (sizeof (*Copy), Node);
    if (Copy == NULL) {
      continue;
    }
    if (EFI_ERROR (EnsureClassOption (Copy, &Number, Kind, Bbs, TRUE))) {
      FreePool (Copy);
      continue;
    }
    Copy->OptionNumber = Number;
    InsertTailList (*ModuleList, &Copy->Link);
  }
  EnsureClassOption (NULL, NULL, Kind, NULL, FALSE);
}
