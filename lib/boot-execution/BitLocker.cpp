/** @file  IsBitLockerBootDevice: whether a fixed disk that an option names holds a BitLocker
           volume, found by its "-FVE-FS-" boot sector at the start of an MBR partition (or of the
           disk itself). Sectors are disk input: every offset and LBA is checked before use;
           buffers are aligned as the medium asks. No state. **/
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

  // An empty node sequence lies within every path: a handle with no device nodes of its own
  // would be every option's disk.
  if (IsDevicePathEnd (HandlePath)) {
    return FALSE;
  }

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

  Match = !IsDevicePathEnd (Disk) && MatchOptionDevicePath (Disk, OptionPath);
  FreePool (Disk);
  return Match;
}

// What scanning one disk found.
typedef enum {
  DiskScanMiss,
  DiskScanHit,
  DiskScanReadFailed      // a sector that should be tested could not be read: the scan ends
} DISK_SCAN;

// One block buffer, aligned as the medium asks (IoAlign 0 or 1: any address).
typedef struct {
  VOID   *Pool;
  UINT8  *Block;
} BLOCK_BUFFER;

STATIC
BOOLEAN
AllocateBlockBuffer (
  IN  CONST EFI_BLOCK_IO_MEDIA  *Media,
  OUT BLOCK_BUFFER              *Buffer
  )
{
  UINTN  Align;

  Align         = (Media->IoAlign > 1) ? Media->IoAlign : 1;
  Buffer->Block = NULL;
  Buffer->Pool  = AllocatePool (Media->BlockSize + Align - 1);
  if (Buffer->Pool != NULL) {
    Buffer->Block = (UINT8 *)ALIGN_VALUE ((UINTN)Buffer->Pool, Align);
  }

  return Buffer->Pool != NULL;
}

// Reads one block of the medium's size at Lba into Buffer (BlockSize bytes).
STATIC
EFI_STATUS
ReadBlock (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN  EFI_LBA                Lba,
  OUT UINT8                  *Buffer
  )
{
  return BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, Lba, BlockIo->Media->BlockSize, Buffer);
}

// Scans one fixed disk: each MBR partition's first sector, then, when all four entries name a
// partition and none hit, the disk's own first sector. Sector holds the disk's LBA 0 on entry.
STATIC
DISK_SCAN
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
    // A start beyond the medium names no sector (a whole-disk volume's boot code fills the
    // table with such bytes); it is no BitLocker partition and nothing is read for it.
    if (StartLba > BlockIo->Media->LastBlock) {
      continue;
    }

    if (EFI_ERROR (ReadBlock (BlockIo, StartLba, Scratch))) {
      return DiskScanReadFailed;
    }

    if (IsBitLockerBootSector (Scratch)) {
      return DiskScanHit;
    }
  }

  return (AllUsed && IsBitLockerBootSector (Sector)) ? DiskScanHit : DiskScanMiss;
}

// Whether the Block I/O handle is a fixed medium holding a BitLocker volume.
STATIC
DISK_SCAN
ScanBitLockerDisk (
  IN EFI_HANDLE  Handle
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  BLOCK_BUFFER           Sector;
  BLOCK_BUFFER           Scratch;
  DISK_SCAN              Scan;

  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) || (BlockIo == NULL) ||
      (BlockIo->Media == NULL) || BlockIo->Media->RemovableMedia || !BlockIo->Media->MediaPresent)
  {
    return DiskScanMiss;
  }

  // A block smaller than a boot sector holds no MBR this scan can read.
  if (BlockIo->Media->BlockSize < BOOT_SECTOR_SIZE) {
    return DiskScanMiss;
  }

  // No pool counts as a failed read: the disk cannot be told apart.
  Scan         = DiskScanReadFailed;
  Scratch.Pool = NULL;
  if (AllocateBlockBuffer (BlockIo->Media, &Sector) && AllocateBlockBuffer (BlockIo->Media, &Scratch) &&
      !EFI_ERROR (ReadBlock (BlockIo, 0, Sector.Block)))
  {
    Scan = ScanDisk (BlockIo, Sector.Block, Scratch.Block);
  }

  FreePool (Sector.Pool);
  FreePool (Scratch.Pool);
  return Scan;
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
  DISK_SCAN                 Scan;

  if ((Option == NULL) || (Option->FilePath == NULL) || !IsWalkableDevicePathNode (Option->FilePath)) {
    return FALSE;
  }

  OptionPath = OptionMatchPath (Option);
  if (OptionPath == NULL) {
    return FALSE;
  }

  Bbs  = IsBbsDevicePath (Option->FilePath);
  Scan = DiskScanMiss;
  if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    for (Index = 0; (Index < Count) && (Scan == DiskScanMiss); Index++) {
      HandlePath = DevicePathFromHandle (Handles[Index]);
      if ((HandlePath != NULL) && IsOptionDevice (Bbs, HandlePath, OptionPath)) {
        Scan = ScanBitLockerDisk (Handles[Index]);
      }
    }

    FreePool (Handles);
  }

  FreePool (OptionPath);
  // A read that failed ends the scan as "no BitLocker": nothing after it is trusted to tell.
  return (Scan == DiskScanHit) ? TRUE : FALSE;
}
