/** @file  IsBitLockerBootDevice: whether a fixed disk that an option names holds a BitLocker
           volume, found by its "-FVE-FS-" boot sector at the start of an MBR partition (or of the
           disk itself). Sectors are disk input: every offset and LBA is checked before use.
           No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/BlockIo.h>

#define MBR_PARTITION_TABLE_OFFSET  446
#define MBR_PARTITION_ENTRY_SIZE    16
#define MBR_PARTITION_ENTRIES       4
#define MBR_ENTRY_START_LBA_OFFSET  8
// The MBR and a boot sector are 512 bytes whatever the medium's block size.
#define BOOT_SECTOR_SIZE            512

// BitLocker boot sector: the signature and the fields a FAT or NTFS boot sector has non-zero.
STATIC CONST UINT8  mBitLockerSignature[8] = { '-', 'F', 'V', 'E', '-', 'F', 'S', '-' };

STATIC
BOOLEAN
IsBitLockerBootSector (
  IN CONST UINT8  *Sector
  )
{
  UINTN   Index;
  UINT16  Word;
  UINT32  Dword;

  if (CompareMem (Sector + 3, mBitLockerSignature, sizeof (mBitLockerSignature)) != 0) {
    return FALSE;
  }

  for (Index = 14; Index <= 20; Index++) {
    if (Sector[Index] != 0) {
      return FALSE;
    }
  }

  CopyMem (&Word, Sector + 22, sizeof (Word));
  CopyMem (&Dword, Sector + 32, sizeof (Dword));
  return (Word == 0) && (Dword == 0);
}

// The option's path the disk's path is compared with: a hard-drive short form expanded.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
OptionMatchPath (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path;

  Path = Option->FilePath;
  if (IsBbsDevicePath (Path)) {
    return DuplicateDevicePath (NextDevicePathNode (Path));
  }

  if ((DevicePathType (Path) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Path) == MEDIA_HARDDRIVE_DP)) {
    return ExpandHdShortForm (Path);
  }

  return DuplicateDevicePath (Path);
}

// TRUE when the Block I/O handle with HandlePath is the option's device: for a BBS option the
// whole path, otherwise the disk part of the handle's path (cut at its first hard-drive node).
STATIC
BOOLEAN
IsOptionDevice (
  IN BOOLEAN                         Bbs,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *HandlePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *OptionPath
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Disk;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  BOOLEAN                   Match;

  if (Bbs) {
    return MatchOptionDevicePath (HandlePath, OptionPath);
  }

  Disk = DuplicateDevicePath (HandlePath);
  if (Disk == NULL) {
    return FALSE;
  }

  Node = (EFI_DEVICE_PATH_PROTOCOL *)FindDevicePathNode (Disk, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  if (Node != NULL) {
    SetDevicePathEndNode (Node);
  }

  Match = MatchOptionDevicePath (Disk, OptionPath);
  FreePool (Disk);
  return Match;
}

// Reads one block of the medium's size at Lba into Buffer (BlockSize bytes).
STATIC
BOOLEAN
ReadBlock (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN  EFI_LBA                Lba,
  OUT UINT8                  *Buffer
  )
{
  if (Lba > BlockIo->Media->LastBlock) {
    return FALSE;
  }

  return !EFI_ERROR (BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, Lba, BlockIo->Media->BlockSize, Buffer));
}

// Scans one fixed disk: each MBR partition's first sector, then, when all four entries name a
// partition and none hit, the disk's own first sector. Sector holds the disk's LBA 0 on entry.
STATIC
BOOLEAN
ScanDisk (
  IN     EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN OUT UINT8                  *Sector,
  IN     UINT8                  *Scratch
  )
{
  UINTN    Entry;
  UINT32   StartLba;
  BOOLEAN  AllUsed;

  AllUsed = TRUE;
  for (Entry = 0; Entry < MBR_PARTITION_ENTRIES; Entry++) {
    CopyMem (&StartLba,
             Sector + MBR_PARTITION_TABLE_OFFSET + Entry * MBR_PARTITION_ENTRY_SIZE + MBR_ENTRY_START_LBA_OFFSET,
             sizeof (StartLba));
    AllUsed = AllUsed && (StartLba != 0);
    // A start beyond the medium cannot be read; such an entry is no BitLocker partition.
    if (ReadBlock (BlockIo, StartLba, Scratch) && IsBitLockerBootSector (Scratch)) {
      return TRUE;
    }
  }

  return AllUsed && IsBitLockerBootSector (Sector);
}

// TRUE when the Block I/O handle is a fixed medium holding a BitLocker volume.
STATIC
BOOLEAN
IsBitLockerDisk (
  IN EFI_HANDLE  Handle
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  UINT8                  *Sector;
  UINT8                  *Scratch;
  UINT32                 BlockSize;
  BOOLEAN                Hit;

  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) || (BlockIo == NULL) ||
      (BlockIo->Media == NULL) || BlockIo->Media->RemovableMedia || !BlockIo->Media->MediaPresent)
  {
    return FALSE;
  }

  // A block smaller than a boot sector holds no MBR this scan can read.
  BlockSize = BlockIo->Media->BlockSize;
  if (BlockSize < BOOT_SECTOR_SIZE) {
    return FALSE;
  }

  Sector  = (UINT8 *)AllocatePool (BlockSize);
  Scratch = (UINT8 *)AllocatePool (BlockSize);
  Hit     = FALSE;
  if ((Sector != NULL) && (Scratch != NULL) && ReadBlock (BlockIo, 0, Sector)) {
    Hit = ScanDisk (BlockIo, Sector, Scratch);
  }

  FreePool (Sector);
  FreePool (Scratch);
  return Hit;
}

BOOLEAN
IsBitLockerBootDevice (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *OptionPath;
  EFI_DEVICE_PATH_PROTOCOL  *HandlePath;
  BOOLEAN                   Bbs;
  BOOLEAN                   Hit;

  if ((Option == NULL) || (Option->FilePath == NULL) || !IsWalkableDevicePathNode (Option->FilePath)) {
    return FALSE;
  }

  OptionPath = OptionMatchPath (Option);
  if (OptionPath == NULL) {
    return FALSE;
  }

  Bbs = IsBbsDevicePath (Option->FilePath);
  Hit = FALSE;
  if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    for (Index = 0; (Index < Count) && !Hit; Index++) {
      HandlePath = DevicePathFromHandle (Handles[Index]);
      if ((HandlePath != NULL) && IsOptionDevice (Bbs, HandlePath, OptionPath)) {
        Hit = IsBitLockerDisk (Handles[Index]);
      }
    }

    FreePool (Handles);
  }

  FreePool (OptionPath);
  return Hit;
}
