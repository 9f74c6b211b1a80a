/** @file  BBS priorities for a legacy boot: which entries may boot (settings, the legacy boot-order
           list, bootable El Torito media), the order of the BootOrder options and their classes.
           Owns the QZ_LegacyBootOrder record read once for GetLegacyEntryEnabled (dropped again
           by a boot-list cache reload). **/
#include "BootOptionsInternal.h"
#include <LegacyBootOptions.h>
#include <GuidLib.h>
#include <Protocol/DiskInfo.h>

// El Torito counts in ISO 9660 blocks of 2048 bytes.
#define ISO_BLOCK_SIZE                 2048
#define ISO_BOOT_RECORD_BLOCK          17
#define ISO_CATALOG_POINTER_OFFSET     71
// Boot catalog: validation entry header id, key bytes, and the bootable default entry.
#define EL_TORITO_VALIDATION_HEADER    0x01
#define EL_TORITO_KEY_OFFSET           0x1E
#define EL_TORITO_DEFAULT_ENTRY        0x20
#define EL_TORITO_BOOTABLE             0x88
// SCSI peripheral types of optical USB devices.
#define SCSI_TYPE_CDROM                0x05
#define SCSI_TYPE_OPTICAL              0x07
#define SCSI_INQUIRY_STANDARD_SIZE     36

STATIC BOOT_ORDER_RECORD  mLegacyEntryRecord;
STATIC BOOLEAN            mLegacyEntryRecordRead     = FALSE;
STATIC BOOLEAN            mLegacyEntryRecordReadable = FALSE;

VOID
DropLegacyEntryCache (
  VOID
  )
{
  mLegacyEntryRecordRead     = FALSE;
  mLegacyEntryRecordReadable = FALSE;
}

UINT8
GetLegacyEntryEnabled (
  IN UINT16  BbsIndex
  )
{
  UINTN               Entry;
  LOAD_OPTION_RECORD  Option;
  UINT16              OptionIndex;
  BOOLEAN             Match;

  if (!mLegacyEntryRecordRead) {
    mLegacyEntryRecordReadable = !EFI_ERROR (ReadBootOrderRecord (LEGACY_BOOT_ORDER_VARIABLE, &mLegacyEntryRecord));
    mLegacyEntryRecordRead     = TRUE;
  }

  if (!mLegacyEntryRecordReadable) {
    return 1;
  }

  for (Entry = 0; Entry < mLegacyEntryRecord.Count; Entry++) {
    if (EFI_ERROR (ReadBootOption (BootOrderRecordNumber (&mLegacyEntryRecord, Entry), &Option))) {
      continue;
    }

    Match = IsBbsOption (&Option) && GetBbsIndex (&Option, &OptionIndex) && (OptionIndex == BbsIndex);
    FreeLoadOption (&Option);
    if (Match) {
      return mLegacyEntryRecord.EntryEnabled[Entry];
    }
  }

  return 1;
}

UINT8
GetUsbPeripheralType (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DISK_INFO_PROTOCOL  *DiskInfo;
  UINT8                   Inquiry[SCSI_INQUIRY_STANDARD_SIZE];
  UINT32                  Size;

  Size = sizeof (Inquiry);
  if ((Handle == NULL) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo)) ||
      !CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoUsbInterfaceGuid) ||
      EFI_ERROR (DiskInfo->Inquiry (DiskInfo, Inquiry, &Size)) || (Size < 1))
  {
    return 0;
  }

  return Inquiry[0];
}

// Reads ISO block IsoBlock into Buffer (2048 bytes): the medium's blocks must divide 2048 bytes,
// and the whole ISO block must lie on the medium.
STATIC
EFI_STATUS
ReadIsoBlock (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN  UINT32                 IsoBlock,
  OUT UINT8                  Buffer[ISO_BLOCK_SIZE]
  )
{
  EFI_BLOCK_IO_MEDIA  *Media;
  UINT64              PerIsoBlock;
  UINT64              Lba;

  Media = BlockIo->Media;
  if ((Media == NULL) || (Media->BlockSize == 0) || (Media->BlockSize > ISO_BLOCK_SIZE) ||
      ((ISO_BLOCK_SIZE % Media->BlockSize) != 0))
  {
    return EFI_UNSUPPORTED;
  }

  PerIsoBlock = ISO_BLOCK_SIZE / Media->BlockSize;
  Lba         = (UINT64)IsoBlock * PerIsoBlock;
  if ((Lba > Media->LastBlock) || (PerIsoBlock - 1 > Media->LastBlock - Lba)) {
    return EFI_END_OF_MEDIA;
  }

  return BlockIo->ReadBlocks (BlockIo, Media->MediaId, Lba, ISO_BLOCK_SIZE, Buffer);
}

BOOLEAN
GetElToritoCatalog (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  OUT UINT32                 *CatalogLba
  )
{
  UINT8       *Block;
  EFI_STATUS  Status;
  BOOLEAN     Found;

  if ((BlockIo == NULL) || (CatalogLba == NULL)) {
    return FALSE;
  }

  Block = (UINT8 *)AllocatePool (ISO_BLOCK_SIZE);
  if (Block == NULL) {
    return FALSE;
  }

  Status = ReadIsoBlock (BlockIo, ISO_BOOT_RECORD_BLOCK, Block);
  if (Status == EFI_MEDIA_CHANGED) {
    // A new disc: the medium's id has moved on; one more try with it.
    Status = ReadIsoBlock (BlockIo, ISO_BOOT_RECORD_BLOCK, Block);
  }

  Found = !EFI_ERROR (Status) && (CompareMem (Block + 1, "CD001", 5) == 0) &&
          (CompareMem (Block + 7, "EL TORITO SPECIFICATION", 23) == 0);
  if (Found) {
    CopyMem (CatalogLba, Block + ISO_CATALOG_POINTER_OFFSET, sizeof (UINT32));
  }

  FreePool (Block);
  return Found;
}

// TRUE when Path has, after a PCI node with the entry's device and function, the node the entry
// names: a USB node for a USB entry, else the SATA node of its AHCI port (when IBV1 names one).
STATIC
BOOLEAN
IsPathOfBbsEntry (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN CONST BBS_TABLE                 *Entry,
  IN BOOLEAN                         Usb
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;
  SATA_DEVICE_PATH                *Sata;
  UINT16                          Port;

  for (Node = Path; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == HARDWARE_DEVICE_PATH) && (DevicePathSubType (Node) == HW_PCI_DP) &&
        (DevicePathNodeLength (Node) >= sizeof (PCI_DEVICE_PATH)) &&
        (((CONST UINT8 *)Node)[OFFSET_OF (PCI_DEVICE_PATH, Device)] == Entry->Device) &&
        (((CONST UINT8 *)Node)[OFFSET_OF (PCI_DEVICE_PATH, Function)] == Entry->Function))
    {
      break;
    }
  }

  if (IsDevicePathEnd (Node)) {
    return FALSE;
  }

  if (Usb) {
    return HasUsbNode (Node);
  }

  if ((Entry->IBV1 & BBS_IBV1_AHCI_PORT_VALID) == 0) {
    return TRUE;
  }

  if (!FindSataNode (Node, &Sata)) {
    return FALSE;
  }

  CopyMem (&Port, (CONST UINT8 *)Sata + OFFSET_OF (SATA_DEVICE_PATH, HBAPortNumber), sizeof (Port));
  return Port == (UINT16)(Entry->IBV1 & ~BBS_IBV1_AHCI_PORT_VALID);
}

EFI_BLOCK_IO_PROTOCOL *
FindBbsEntryBlockIo (
  IN CONST BBS_TABLE  *Entry,
  IN BOOLEAN          Usb
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_BLOCK_IO_PROTOCOL     *BlockIo;
  EFI_BLOCK_IO_PROTOCOL     *Found;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  UINT8                     Type;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }

  Found = NULL;
  for (Index = 0; (Index < Count) && (Found == NULL); Index++) {
    Path = DevicePathFromHandle (Handles[Index]);
    if ((Path == NULL) || (GetDevicePathSize (Path) == 0) ||
        EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
        (BlockIo->Media == NULL) || BlockIo->Media->LogicalPartition || !IsPathOfBbsEntry (Path, Entry, Usb))
    {
      continue;
    }

    Type = Usb ? GetUsbPeripheralType (Handles[Index]) : 0;
    if (Usb ? ((Type == SCSI_TYPE_CDROM) || (Type == SCSI_TYPE_OPTICAL)) : BlockIo->Media->RemovableMedia) {
      Found = BlockIo;
    }
  }

  FreePool (Handles);
  return Found;
}

BOOLEAN
IsBbsEntryBootable (
  IN CONST BBS_TABLE  *Entry,
  IN BOOLEAN          Usb
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  UINT32                 CatalogLba;
  UINT8                  *Catalog;
  BOOLEAN                Bootable;

  BlockIo = (Entry == NULL) ? NULL : FindBbsEntryBlockIo (Entry, Usb);
  if ((BlockIo == NULL) || !BlockIo->Media->MediaPresent || !GetElToritoCatalog (BlockIo, &CatalogLba)) {
    return FALSE;
  }

  Catalog = (UINT8 *)AllocatePool (ISO_BLOCK_SIZE);
  if (Catalog == NULL) {
    return FALSE;
  }

  Bootable = !EFI_ERROR (ReadIsoBlock (BlockIo, CatalogLba, Catalog)) && (Catalog[0] == EL_TORITO_VALIDATION_HEADER) &&
             (Catalog[EL_TORITO_KEY_OFFSET] == 0x55) && (Catalog[EL_TORITO_KEY_OFFSET + 1] == 0xAA) &&
             (Catalog[EL_TORITO_DEFAULT_ENTRY] == EL_TORITO_BOOTABLE);
  FreePool (Catalog);
  return Bootable;
}

// Whether the entry may boot: USB entries need "USB Storage Boot" (and the USB CD-ROM a bootable
// disc), other CD-ROM entries "CD-ROM Boot" and a bootable disc; every entry must be enabled in
// the legacy boot-order list.
STATIC
BOOLEAN
IsBbsEntryAllowed (
  IN CONST BBS_TABLE             *Entry,
  IN UINT16                      BbsIndex,
  IN CONST BOOT_OPTION_SETTINGS  *Settings
  )
{
  if ((BbsIndex >= BBS_INDEX_USB_CDROM) && (BbsIndex <= BBS_INDEX_USB_RANGE_LAST)) {
    if ((Settings->UsbStorageBoot == 0) || ((BbsIndex == BBS_INDEX_USB_CDROM) && !IsBbsEntryBootable (Entry, TRUE))) {
      return FALSE;
    }
  } else if (Entry->DeviceType == BBS_CDROM) {
    if ((Settings->CdromBoot == 0) || !IsBbsEntryBootable (Entry, FALSE)) {
      return FALSE;
    }
  }

  return GetLegacyEntryEnabled (BbsIndex) != 0;
}

// An entry still waiting for its priority in this pass (every usable entry was set to 0xFFFE).
STATIC
BOOLEAN
IsEntryToPrioritise (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN CONST BBS_TABLE           *Bbs,
  IN UINT16                    BbsCount,
  OUT UINT16                   *BbsIndex
  )
{
  return IsBbsOption (Option) && GetBbsIndex (Option, BbsIndex) && (*BbsIndex < BbsCount) &&
         (Bbs[*BbsIndex].BootPriority == BBS_UNPRIORITIZED_ENTRY);
}

VOID
AssignClassBbsPriorities (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN OUT LOAD_OPTION_RECORD        *Options,
  IN OUT UINTN                     *Count,
  IN OUT UINT16                    *NextPriority,
  IN OUT BBS_TABLE                 *Bbs,
  IN     UINT16                    BbsCount
  )
{
  UINT16  OwnIndex;
  UINT16  BbsIndex;
  UINTN   Index;

  if ((Option == NULL) || (Options == NULL) || (Count == NULL) || (NextPriority == NULL) || (Bbs == NULL) ||
      !GetBbsIndex (Option, &OwnIndex))
  {
    return;
  }

  for (Index = 0; Index < *Count; ) {
    if (((Options[Index].ExtAttributes & EXT_ATTR_MANAGED) != 0) && ((Options[Index].ExtAttributes & EXT_ATTR_CLASS_OPTION) == 0) &&
        (EXT_ATTR_CLASS_KEY (Options[Index].ExtAttributes) == EXT_ATTR_CLASS_KEY (Option->ExtAttributes)) &&
        IsEntryToPrioritise (&Options[Index], Bbs, BbsCount, &BbsIndex) && (BbsIndex != OwnIndex))
    {
      Bbs[BbsIndex].BootPriority = (*NextPriority)++;
      RemoveLoadOptionAt (Options, Count, Index);
      continue;
    }

    Index++;
  }
}

// Step 1: every usable (or CD-ROM) entry becomes 0xFFFE when it may boot, else 0xFFFC.
STATIC
VOID
ResetBbsPriorities (
  IN OUT BBS_TABLE  *Bbs,
  IN     UINT16     BbsCount
  )
{
  BOOT_OPTION_SETTINGS  Settings;
  UINT16                Index;

  GetCachedBootOptionSettings (&Settings);
  for (Index = 0; Index < BbsCount; Index++) {
    if (BBS_PRIORITY_USABLE (Bbs[Index].BootPriority) || (Bbs[Index].DeviceType == BBS_CDROM)) {
      Bbs[Index].BootPriority = IsBbsEntryAllowed (&Bbs[Index], Index, &Settings) ? BBS_UNPRIORITIZED_ENTRY
                                                                                   : BBS_DO_NOT_BOOT_FROM;
    }
  }
}

// The other BBS options of BootOrder in order, each managed one followed by its class.
STATIC
VOID
AssignOrderPriorities (
  IN     CONST LOAD_OPTION_RECORD  *Booted,
  IN OUT LOAD_OPTION_RECORD        *Options,
  IN     UINTN                     Count,
  IN OUT BBS_TABLE                 *Bbs,
  IN     UINT16                    BbsCount
  )
{
  LOAD_OPTION_RECORD  Current;
  UINT16              Next;
  UINT16              BbsIndex;
  UINTN               Index;

  for (Index = 0; Index < Count; Index++) {
    if (Options[Index].OptionNumber == Booted->OptionNumber) {
      RemoveLoadOptionAt (Options, &Count, Index);
      break;
    }
  }

  for (Next = 1; Count > 0; ) {
    // Take the first option out of the work list; it is released once its class is done.
    CopyMem (&Current, &Options[0], sizeof (Current));
    CopyMem (&Options[0], &Options[1], (Count - 1) * sizeof (LOAD_OPTION_RECORD));
    Count--;
    ZeroMem (&Options[Count], sizeof (LOAD_OPTION_RECORD));
    if (IsEntryToPrioritise (&Current, Bbs, BbsCount, &BbsIndex)) {
      Bbs[BbsIndex].BootPriority = Next++;
      if (((Current.ExtAttributes & EXT_ATTR_MANAGED) != 0) && ((Current.ExtAttributes & EXT_ATTR_CLASS_OPTION) == 0)) {
        AssignClassBbsPriorities (&Current, Options, &Count, &Next, Bbs, BbsCount);
      }
    }

    FreeLoadOption (&Current);
  }
}

EFI_STATUS
SetBbsPriorities (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  EFI_STATUS          Status;
  BBS_TABLE           *Bbs;
  UINT16              BbsCount;
  UINT16              OwnIndex;
  UINT16              DeviceType;
  LOAD_OPTION_RECORD  *Options;
  UINTN               Count;

  if (Option == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = GetBbsTable (NULL, &Bbs, &BbsCount);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ResetBbsPriorities (Bbs, BbsCount);
  if (!GetBbsIndex (Option, &OwnIndex) || (OwnIndex >= BbsCount) || !GetBbsDeviceType (Option, &DeviceType) ||
      (Bbs[OwnIndex].BootPriority != BBS_UNPRIORITIZED_ENTRY) || (Bbs[OwnIndex].DeviceType != DeviceType))
  {
    return EFI_NOT_FOUND;
  }

  Bbs[OwnIndex].BootPriority = 0;
  Options = GetBootOrderOptions (&Count);
  if (Options == NULL) {
    return EFI_NOT_FOUND;
  }

  AssignOrderPriorities (Option, Options, Count, Bbs, BbsCount);
  FreePool (Options);
  return EFI_SUCCESS;
}
