/** @file  Whether an option belongs to a boot-device class node: UEFI options by their device and
           its medium, legacy options by their BBS entry. BBS indexes come from OS-writable
           options: an entry is read only for an index below the count GetBbsInfo returned.
           No state; writes nothing. **/
#include "BootSequenceInternal.h"
#include <LegacyBootOptions.h>

#define IBV1_AHCI_PORT     BIT4     // the low bits name the AHCI port

BOOLEAN
IsClassPlaceholder (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  return ((Option->ExtAttributes & EXT_ATTR_MANAGED) != 0) && ((Option->ExtAttributes & EXT_ATTR_CLASS_OPTION) != 0);
}

BOOLEAN
IsOptionOfKind (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINTN                     Kind
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path = Option->FilePath;
  BOOLEAN                         Bbs;

  Bbs = (Path != NULL) && (Path->Type == BBS_DEVICE_PATH) && (Path->SubType == BBS_BBS_DP);
  return (Kind == CLASS_KIND_LEGACY) ? Bbs : !Bbs;
}

// The first OptionalData word of a legacy option; FALSE when it holds fewer than 2 bytes.
STATIC BOOLEAN
GetOptionBbsIndex (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *BbsIndex
  )
{
  if ((Option->OptionalData == NULL) || (Option->OptionalDataSize < sizeof (UINT16))) {
    return FALSE;
  }
  CopyMem (BbsIndex, Option->OptionalData, sizeof (*BbsIndex));
  return TRUE;
}

// A managed option that is not a placeholder keeps the class it was given: a device of another
// medium is not that option's.
STATIC BOOLEAN
StoredClassDiffers (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINT8                     Class
  )
{
  return ((Option->ExtAttributes & EXT_ATTR_MANAGED) != 0) && !IsClassPlaceholder (Option) &&
         (EXT_ATTR_CLASS (Option->ExtAttributes) != Class);
}

/**
  TRUE when BBS entry BbsIndex is a device of Node: its device type gives the class (CD-ROM and
  network 1, hard disk 2) that Node's class must hold; a disk entry 1..7 must sit on the port or
  controller kind Node's path names; add-in entries 18..28 match; anything else does not.
  Class is set for CD-ROM, network and hard-disk entries.
**/
BOOLEAN
IsBbsEntryOfNode (
  IN     CONST BBS_TABLE_VIEW   *Bbs,
  IN     UINT16                 BbsIndex,
  IN     CONST BOOT_CLASS_NODE  *Node,
  IN OUT UINT8                  *Class
  )
{
  BBS_TABLE         Entry;
  SATA_DEVICE_PATH  *Sata;
  UINT16            Port;

  if ((Bbs == NULL) || (Bbs->Table == NULL) || (BbsIndex >= Bbs->Count) || (Node == NULL)) {
    return FALSE;
  }
  CopyMem (&Entry, (CONST UINT8 *)Bbs->Table + (UINTN)BbsIndex * sizeof (BBS_TABLE), sizeof (Entry));
  if ((Entry.DeviceType == 0) || (Entry.DeviceType == BBS_TYPE_UNKNOWN)) {
    return FALSE;
  }
  if ((Entry.DeviceType == BBS_TYPE_CDROM) || (Entry.DeviceType == BBS_TYPE_EMBEDDED_NETWORK)) {
    *Class = LOAD_OPTION_CLASS_REMOVABLE;
  } else if (Entry.DeviceType == BBS_TYPE_HARDDRIVE) {
    *Class = LOAD_OPTION_CLASS_FIXED;
  }
  if ((Node->Class & *Class) != *Class) {
    return FALSE;
  }

  if ((BbsIndex >= 1) && (BbsIndex <= 7)) {
    if ((Entry.IBV1 & IBV1_AHCI_PORT) != 0) {
      if (!FindSataNode (Node->Path, &Sata)) {
        return FALSE;
      }
      CopyMem (&Port, (CONST UINT8 *)Sata + OFFSET_OF (SATA_DEVICE_PATH, HBAPortNumber), sizeof (Port));
      return Port == (UINT16)(Entry.IBV1 & ~IBV1_AHCI_PORT);
    }
    if ((Entry.Class == 1) && (Entry.SubClass == 8)) {
      return FindNvmeNode (Node->Path, NULL);
    }
    return FindDevicePathNode (Node->Path, MESSAGING_DEVICE_PATH, MSG_ATAPI_DP) != NULL;
  }
  return (BbsIndex >= 18) && (BbsIndex <= 28);
}

/**
  TRUE when UEFI option OptionNumber names a present device under Node's path (a hard-drive short
  form is expanded for the test); Class is 1 for a removable medium, 2 for a fixed one, 3 when
  no Block I/O was found. A managed member whose stored class differs does not match.
**/
BOOLEAN
MatchUefiOptionToNode (
  IN  UINT16                 OptionNumber,
  IN  CONST BOOT_CLASS_NODE  *Node,
  OUT UINT8                  *Class,
  IN  BOOLEAN                MatchNetworkType
  )
{
  LOAD_OPTION_RECORD        Option;
  EFI_DEVICE_PATH_PROTOCOL  *Expanded = NULL;
  EFI_DEVICE_PATH_PROTOCOL  *Stored;
  EFI_BLOCK_IO_PROTOCOL     *BlockIo;
  BOOLEAN                   Present = FALSE;
  BOOLEAN                   Match   = FALSE;

  *Class = 3;
  if ((Node == NULL) || EFI_ERROR (ReadBootOption (OptionNumber, &Option))) {
    return FALSE;
  }
  if (((Option.ExtAttributes & EXT_ATTR_SHORT_FORM) != 0) && (Option.FilePath != NULL) &&
      (Option.FilePath->Type == MEDIA_DEVICE_PATH) && (Option.FilePath->SubType == MEDIA_HARDDRIVE_DP))
  {
    Expanded = ExpandHdShortForm (Option.FilePath);
  }

  if (MatchOptionDevicePath (Node->Path, (Expanded != NULL) ? Expanded : Option.FilePath, MatchNetworkType)) {
    Stored = Option.FilePath;
    if (Expanded != NULL) {
      Option.FilePath = Node->Path;
    }
    BlockIo         = FindOptionBlockIo (&Option, &Present);
    Option.FilePath = Stored;
    if (BlockIo != NULL) {
      *Class = BlockIo->Media->RemovableMedia ? LOAD_OPTION_CLASS_REMOVABLE : LOAD_OPTION_CLASS_FIXED;
    }
    Match = Present && !StoredClassDiffers (&Option, *Class);
  }

  FreePoolAndNull ((VOID **)&Expanded);
  FreeLoadOption (&Option);
  return Match;
}

/**
  TRUE when legacy option OptionNumber lies under Node's path and its BBS entry is one of Node's
  (IsBbsEntryOfNode); for add-in entries 18..28 the entry's PCI device must also be the option's.
  An option whose OptionalData holds no BBS index matches nothing.
**/
BOOLEAN
MatchLegacyOptionToNode (
  IN  CONST BBS_TABLE_VIEW   *Bbs,
  IN  UINT16                 OptionNumber,
  IN  CONST BOOT_CLASS_NODE  *Node,
  OUT UINT8                  *Class,
  IN  BOOLEAN                MatchNetworkType
  )
{
  LOAD_OPTION_RECORD        Option;
  EFI_DEVICE_PATH_PROTOCOL  *PciPath;
  BBS_TABLE                 Entry;
  UINT16                    BbsIndex;
  BOOLEAN                   Match = FALSE;

  *Class = 3;
  if ((Node == NULL) || EFI_ERROR (ReadBootOption (OptionNumber, &Option))) {
    return FALSE;
  }
  if (MatchOptionDevicePath (Node->Path, Option.FilePath, MatchNetworkType) && GetOptionBbsIndex (&Option, &BbsIndex) &&
      IsBbsEntryOfNode (Bbs, BbsIndex, Node, Class))
  {
    Match = TRUE;
    if ((BbsIndex >= 18) && (BbsIndex <= 28)) {
      CopyMem (&Entry, (CONST UINT8 *)Bbs->Table + (UINTN)BbsIndex * sizeof (BBS_TABLE), sizeof (Entry));
      PciPath = FindPciDevicePath (Entry.Bus, Entry.Device, Entry.Function);
      // The handle's own path: not freed here.
      Match   = (PciPath != NULL) && MatchOptionDevicePath (PciPath, Option.FilePath, FALSE);
    }
    Match = Match && !StoredClassDiffers (&Option, *Class);
  }

  FreeLoadOption (&Option);
  return Match;
}
