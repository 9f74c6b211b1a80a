/** @file  The two entry arrays the record repairs work from: plain entries (the active options of
           a kind that an enabled class or a protected description claims) and class entries (the
           class nodes with their present member or their placeholder, in sort-key order).
           Writes only the disabled mark of unclaimed options. **/
#include "BootSequenceInternal.h"

LIST_ENTRY *
ClassListOfKind (
  IN BOOT_DEVICE_CLASS_PROTOCOL  *Classes OPTIONAL,
  IN UINTN                       Kind
  )
{
  if (Classes == NULL) {
    return NULL;
  }
  return (Kind == CLASS_KIND_LEGACY) ? Classes->LegacyClassList : Classes->UefiClassList;
}

/**
  Whether Option may stand in its list: the first class node of the kind with the option's
  managed bit and class whose path contains the option's decides by its Enabled; TRUE when the
  protocol or its list is missing or empty, or no node matches.
**/
BOOLEAN
IsOptionOfEnabledClass (
  IN BOOT_DEVICE_CLASS_PROTOCOL  *Classes OPTIONAL,
  IN UINTN                       Kind,
  IN CONST LOAD_OPTION_RECORD    *Option
  )
{
  LIST_ENTRY       *List = ClassListOfKind (Classes, Kind);
  LIST_ENTRY       *Link;
  BOOT_CLASS_NODE  *Node;
  BOOLEAN          Managed = (Option->ExtAttributes & EXT_ATTR_MANAGED) != 0;
  UINTN            Walked  = 0;

  if ((List == NULL) || IsListEmpty (List)) {
    return TRUE;
  }
  for (Link = GetFirstNode (List); !IsNull (List, Link) && (Walked < BOOT_CLASS_LIST_LIMIT); Link = GetNextNode (List, Link), Walked++) {
    Node = BASE_CR (Link, BOOT_CLASS_NODE, Link);
    if (((Node->Managed != 0) == Managed) && ((Node->Class & 3) == EXT_ATTR_CLASS (Option->ExtAttributes)) &&
        MatchOptionDevicePath (Node->Path, Option->FilePath, FALSE))
    {
      return Node->Enabled != 0;
    }
  }
  return TRUE;
}

VOID
FreePlainEntries (
  IN CLASS_ORDER_ENTRY  *Entries OPTIONAL,
  IN UINTN              Count
  )
{
  VOID  *Description;
  VOID  *Path;

  if (Entries == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Description = PlainEntryDescription (&Entries[Index]);
    Path        = ClassEntryPath (&Entries[Index]);
    FreePoolAndNull (&Description);
    FreePoolAndNull (&Path);
  }
  FreePool (Entries);
}

/**
  The plain entries of Kind: every active option of BootOrder (or managed placeholder) of the
  kind that a protected description or an enabled class claims; an unclaimed one is marked
  disabled. *Entries is a pool array the caller frees with FreePlainEntries (NULL, 0 when none).
**/
VOID
CollectPlainOptions (
  IN  BOOT_DEVICE_CLASS_PROTOCOL  *Classes OPTIONAL,
  IN  UINTN                       Kind,
  OUT CLASS_ORDER_ENTRY           **Entries,
  OUT UINTN                       *Count
  )
{
  LOAD_OPTION_RECORD  *Options;
  LOAD_OPTION_RECORD  *Option;
  UINTN               OptionCount = 0;
  BOOLEAN             Claimed;

  *Entries = NULL;
  *Count   = 0;
  Options  = GetBootOrderOptions (&OptionCount);
  if (Options == NULL) {
    return;
  }
  *Entries = (CLASS_ORDER_ENTRY *)AllocateZeroPool (OptionCount * sizeof (CLASS_ORDER_ENTRY));
  for (UINTN Index = 0; Index < OptionCount; Index++) {
    Option = &Options[Index];
    if ((((Option->Attributes & LOAD_OPTION_ACTIVE) == 0) && !IsClassPlaceholder (Option)) || !IsOptionOfKind (Option, Kind)) {
      continue;
    }
    Claimed = IsProtectedDescription (Option) || IsOptionOfEnabledClass (Classes, Kind, Option);
    if (!Claimed) {
      SetOptionDisabled ((UINT16)Option->OptionNumber, TRUE);
    } else if ((Option->OptionType == LOAD_OPTION_TYPE_BOOT) && (*Entries != NULL)) {
      SetClassEntry (&(*Entries)[*Count], 0, (UINT16)Option->OptionNumber, Option->Description, Option->FilePath);
      Option->Description = NULL;       // the entry owns the copies now
      Option->FilePath    = NULL;
      (*Count)++;
    }
  }
  FreeLoadOptions (Options, OptionCount);
  if ((*Entries != NULL) && (*Count == 0)) {
    FreePoolAndNull ((VOID **)Entries);
  }
}

// The first of the Count entries that carries option Number, NULL when none (or no array).
CONST CLASS_ORDER_ENTRY *
FindClassEntry (
  IN CONST CLASS_ORDER_ENTRY  *Entries OPTIONAL,
  IN UINTN                    Count,
  IN UINT16                   Number
  )
{
  for (UINTN Index = 0; (Entries != NULL) && (Index < Count); Index++) {
    if (Entries[Index].OptionNumber == Number) {
      return &Entries[Index];
    }
  }
  return NULL;
}

// TRUE when one of the Count entries carries option Number.
BOOLEAN
IsClassEntryNumber (
  IN CONST CLASS_ORDER_ENTRY  *Entries,
  IN UINTN                    Count,
  IN UINT16                   Number
  )
{
  return FindClassEntry (Entries, Count, Number) != NULL;
}

// TRUE when the plain entry's option belongs to Node: not a managed placeholder, unmanaged or of
// the node's class key, its path (a UEFI short form expanded) under the node's path.
STATIC BOOLEAN
PlainEntryBelongsToNode (
  IN UINT16                 Number,
  IN CONST BOOT_CLASS_NODE  *Node,
  IN UINTN                  Kind
  )
{
  LOAD_OPTION_RECORD        Option;
  EFI_DEVICE_PATH_PROTOCOL  *Expanded = NULL;
  BOOLEAN                   Belongs;

  if (EFI_ERROR (ReadBootOption (Number, &Option))) {
    return FALSE;
  }
  if ((Kind == CLASS_KIND_UEFI) && (Option.FilePath != NULL) && (Option.FilePath->Type == MEDIA_DEVICE_PATH) &&
      (Option.FilePath->SubType == MEDIA_HARDDRIVE_DP))
  {
    Expanded = ExpandHdShortForm (Option.FilePath);
  }
  Belongs = !IsClassPlaceholder (&Option) &&
            (((Option.ExtAttributes & EXT_ATTR_MANAGED) == 0) || (EXT_ATTR_CLASS_KEY (Option.ExtAttributes) == CLASS_KEY16 (Node->ClassKey))) &&
            MatchOptionDevicePath (Node->Path, (Expanded != NULL) ? Expanded : Option.FilePath, TRUE);
  FreePoolAndNull ((VOID **)&Expanded);
  FreeLoadOption (&Option);
  return Belongs;
}

// Step 1 for one node: its first belonging plain entry, when its device has the node's class.
STATIC VOID
AddPresentMember (
  IN     BOOT_CLASS_NODE          *Node,
  IN     UINTN                    Kind,
  IN OUT CLASS_ORDER_ENTRY        *Entries,
  IN OUT UINTN                    *Count,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount,
  IN     CONST BBS_TABLE_VIEW     *Bbs
  )
{
  UINT8    Class;
  BOOLEAN  Match;

  for (UINTN Index = 0; Index < PlainCount; Index++) {
    UINT16  Number = Plain[Index].OptionNumber;
    if (IsClassEntryNumber (Entries, *Count, Number) || !PlainEntryBelongsToNode (Number, Node, Kind)) {
      continue;
    }
    Match = (Kind == CLASS_KIND_LEGACY) ? MatchLegacyOptionToNode (Bbs, Number, Node, &Class, TRUE)
                                        : MatchUefiOptionToNode (Number, Node, &Class, TRUE);
    if (Match && ((Node->Class & Class) == Class) && Node->Enabled) {
      SetClassEntry (&Entries[(*Count)++], Node->SortKey, Number, Node, Node->Path);
    }
    return;
  }
}

// Step 2: a module-list node whose class key repeats an earlier one's leaves the list.
STATIC VOID
DropRepeatedKeys (
  IN LIST_ENTRY  *List
  )
{
  LIST_ENTRY  *Link;
  LIST_ENTRY  *Next;
  LIST_ENTRY  *Earlier;

  for (Link = GetFirstNode (List); !IsNull (List, Link); Link = Next) {
    Next = GetNextNode (List, Link);
    for (Earlier = GetFirstNode (List); Earlier != Link; Earlier = GetNextNode (List, Earlier)) {
      if (BASE_CR (Earlier, BOOT_CLASS_NODE, Link)->ClassKey == BASE_CR (Link, BOOT_CLASS_NODE, Link)->ClassKey) {
        RemoveEntryList (Link);
        FreePool (BASE_CR (Link, BOOT_CLASS_NODE, Link));
        break;
      }
    }
  }
}

STATIC BOOLEAN
HasClassEntryOf (
  IN CONST CLASS_ORDER_ENTRY  *Entries,
  IN UINTN                    Count,
  IN CONST BOOT_CLASS_NODE    *Node
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST BOOT_CLASS_NODE  *Other = ClassEntryNode (&Entries[Index]);
    if ((Other != NULL) && (Other->ClassKey == Node->ClassKey) && (Other->Class == Node->Class)) {
      return TRUE;
    }
  }
  return FALSE;
}

/**
  Appends to Entries (at most Capacity in all) the class nodes of Kind that have a present
  member among the plain entries, then every bound module-list node without an entry of its
  class (with its placeholder's number), and sorts them by sort key.
**/
VOID
BuildClassEntries (
  IN     BOOT_DEVICE_CLASS_PROTOCOL  *Classes OPTIONAL,
  IN     UINTN                       Kind,
  IN OUT CLASS_ORDER_ENTRY           *Entries,
  IN OUT UINTN                       *Count,
  IN     UINTN                       Capacity,
  IN     CONST CLASS_ORDER_ENTRY     *Plain,
  IN     UINTN                       PlainCount,
  IN     CONST BBS_TABLE_VIEW        *Bbs
  )
{
  LIST_ENTRY         *List       = ClassListOfKind (Classes, Kind);
  LIST_ENTRY         *ModuleList = mClassState[Kind].ModuleList;
  LIST_ENTRY         *Link;
  UINTN              Walked = 0;
  CLASS_ORDER_ENTRY  Swap;

  if (List != NULL) {
    for (Link = GetFirstNode (List); !IsNull (List, Link) && (*Count < Capacity) && (Walked < BOOT_CLASS_LIST_LIMIT);
         Link = GetNextNode (List, Link), Walked++)
    {
      AddPresentMember (BASE_CR (Link, BOOT_CLASS_NODE, Link), Kind, Entries, Count, Plain, PlainCount, Bbs);
    }
  }
  if (ModuleList != NULL) {
    DropRepeatedKeys (ModuleList);
    for (Link = GetFirstNode (ModuleList); !IsNull (ModuleList, Link) && (*Count < Capacity); Link = GetNextNode (ModuleList, Link)) {
      BOOT_CLASS_NODE  *Node = BASE_CR (Link, BOOT_CLASS_NODE, Link);
      if (!HasClassEntryOf (Entries, *Count, Node)) {
        SetClassEntry (&Entries[(*Count)++], Node->SortKey, Node->OptionNumber, Node, Node->Path);
      }
    }
  }

  for (UINTN Index = 0; Index < *Count; Index++) {
    for (UINTN Later = Index + 1; Later < *Count; Later++) {
      if (Entries[Later].SortKey < Entries[Index].SortKey) {
        CopyMem (&Swap, &Entries[Index], sizeof (Swap));
        CopyMem (&Entries[Index], &Entries[Later], sizeof (Swap));
        CopyMem (&Entries[Later], &Swap, sizeof (Swap));
      }
    }
  }
}
