/** @file  The staging RAM disk: lays out a blank disk from the RAM-disk service as a protective
           MBR, a GUID partition table with the one EFI system partition "os_boot", and an empty
           FAT32 volume. Block I/O is reinstalled after each layout step so that the partition and
           file-system drivers see the change. **/
#include "StagingRamDisk.h"

#include <BaseMemoryLib.h>
#include <DevicePathLib.h>
#include <GuidLib.h>
#include <ImageEntry.h>
#include <MathLib.h>
#include <MemoryAllocationLib.h>
#include <RamDiskCreate.h>
#include <UefiGpt.h>

// CreateStagingRamDisk drives the steps in a fixed order: get the disk, write an empty table with
// WriteGptDisk, claim its space with AddOsBootPartition, then format the returned partition handle
// with FormatFat32Partition. The steps share no memory; each takes a handle, fetches its protocols
// again through OpenDisk, and builds on what the step before it left on the disk. Both GPT steps
// seal and write the two table copies with the same helpers, while the FAT32 steps count sectors
// from the start of the partition. A failing step ends the sequence and its status reaches the
// caller.
#define GPT_ENTRY_COUNT        128
#define GPT_ENTRY_SIZE         128
// 16384 bytes. The CRC and the disk transfers use this full size, so an Entries buffer must be
// that large.
#define GPT_ENTRY_ARRAY_BYTES  (GPT_ENTRY_COUNT * GPT_ENTRY_SIZE)
// The part of the header that its CRC covers.
#define GPT_HEADER_SIZE        92

// This sector and the FSInfo sector lie inside the 32 reserved sectors, ahead of the first FAT, so
// writing them cannot touch the tables.
#define FAT32_BACKUP_BOOT_SECTOR  6
#define FAT32_FSINFO_SECTOR       1
// FAT numbers its data clusters from 2, so the root directory takes the first cluster behind the
// FATs.
#define FAT32_ROOT_CLUSTER        2

// Rows must stay in ascending MaxSectors order, since the first bound that fits wins. The last
// bound is the largest UINT32, so no sector count falls through.
STATIC CONST struct {
  UINT32  MaxSectors;
  UINT8   SectorsPerCluster;
} FAT32_CLUSTER_SIZE_TABLE[] = {
  { 66600, 0 }, { 532480, 1 }, { 16777216, 8 }, { 33554432, 16 }, { 67108864, 32 }, { 0xFFFFFFFF, 64 }
};

// Boot code all zero; the per-volume fields are filled by WriteFat32Volume.
STATIC CONST UINT8 FAT32_BOOT_SECTOR_TEMPLATE[90] = {
  0xEB, 0x34, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0',
  0x00, 0x02,            // bytes per sector (filled)
  0x00,                  // sectors per cluster (filled)
  0x20, 0x00,            // reserved sectors 32
  0x02,                  // FATs
  0x00, 0x00,            // root entries
  0x00, 0x00,            // 16-bit total
  0xF8,                  // media
  0x00, 0x00,            // 16-bit FAT size
  0x3F, 0x00,            // sectors per track 63
  0xFF, 0x00,            // heads 255
  0x3F, 0x00, 0x00, 0x00 // hidden sectors 63
};

// FAT entries 0 and 1 are reserved, the first carrying the media byte 0xF8 of the boot sector.
// Entry 2 is an end-of-chain mark, which makes the root directory a chain of one cluster.
STATIC CONST UINT32 FAT32_FAT_HEAD[3] = { 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF };

// These four helpers go through CopyMem because disk fields can sit at offsets such as 11 or 67,
// where a direct UINT16 or UINT32 access would be unaligned. They keep the CPU's byte order, which
// on UEFI is little-endian, as the MBR and FAT layouts require.
STATIC VOID PutU16 (UINT8 *At, UINT16 Value) { CopyMem (At, &Value, sizeof (Value)); }
STATIC VOID PutU32 (UINT8 *At, UINT32 Value) { CopyMem (At, &Value, sizeof (Value)); }
STATIC UINT16 GetU16 (CONST UINT8 *At) { UINT16 V; CopyMem (&V, At, sizeof (V)); return V; }
STATIC UINT32 GetU32 (CONST UINT8 *At) { UINT32 V; CopyMem (&V, At, sizeof (V)); return V; }

UINT8
Fat32SectorsPerCluster (
  IN UINT32  TotalSectors
  )
{
  // A volume of 2097084 sectors is above 66600 and 532480 but within 16777216, so it gets 8
  // sectors per cluster. Bounds are inclusive: 66600 itself still falls in the first row and
  // yields 0.
  for (UINTN Index = 0; Index < ARRAY_SIZE (FAT32_CLUSTER_SIZE_TABLE); Index++) {
    if (TotalSectors <= FAT32_CLUSTER_SIZE_TABLE[Index].MaxSectors) {
      return FAT32_CLUSTER_SIZE_TABLE[Index].SectorsPerCluster;
    }
  }
  return 0;
}

// Block I/O and Disk I/O of Handle; the media must be present and a partition (or not one).
STATIC EFI_STATUS
OpenDisk (
  IN  EFI_HANDLE             Handle,
  IN  BOOLEAN                Partition,
  OUT EFI_BLOCK_IO_PROTOCOL  **BlockIo,
  OUT EFI_DISK_IO_PROTOCOL   **DiskIo
  )
{
  EFI_STATUS  Status;

  Status = gBS->HandleProtocol (Handle, (EFI_GUID *)&gEfiBlockIoProtocolGuid, (VOID **)BlockIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->HandleProtocol (Handle, (EFI_GUID *)&gEfiDiskIoProtocolGuid, (VOID **)DiskIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Media is tested for null before its fields are read. The 512-byte floor matters to the
  // callers: the boot sector is built in a buffer of one block and filled up to offset 511, and
  // the MBR must fit ahead of the GPT header in block 1.
  if (((*BlockIo)->Media == NULL) || !(*BlockIo)->Media->MediaPresent ||
      ((*BlockIo)->Media->LogicalPartition != Partition) || ((*BlockIo)->Media->BlockSize < 512)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The same interface is passed as old and new, so the caller's pointer stays valid. The point is
// the side effect: drivers are disconnected from the handle and connected again, and so read the
// new contents.
EFI_STATUS
ReinstallBlockIo (
  IN EFI_HANDLE             Handle,
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo
  )
{
  EFI_STATUS  Status;

  // Flushed first so that the reconnected drivers find the writes just made; if this fails,
  // nothing is reinstalled.
  Status = BlockIo->FlushBlocks (BlockIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return gBS->ReinstallProtocolInterface (Handle, (EFI_GUID *)&gEfiBlockIoProtocolGuid, BlockIo, BlockIo);
}

// Builds the sector in memory and writes it at offset 0 through Disk I/O, which takes byte offsets
// and lengths, so 512 bytes work with larger blocks too. AddOsBootPartition later tests the
// signature, bytes 0 and 4 of the first record and its start of 1, so a change here must be
// matched there.
EFI_STATUS
WriteProtectiveMbr (
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN EFI_DISK_IO_PROTOCOL   *DiskIo
  )
{
  UINT8   Mbr[512];
  UINT64  LastLba = BlockIo->Media->LastBlock;
  STATIC CONST UINT8  Record[8] = { 0x00, 0x00, 0x02, 0x00, 0xEE, 0x0F, 0xFF, 0xFF };

  ZeroMem (Mbr, sizeof (Mbr));
  PutU32 (&Mbr[440], 0);
  CopyMem (&Mbr[446], Record, sizeof (Record));
  PutU32 (&Mbr[446 + 8], 1);
  // The record starts at block 1, so its length is the block count less one, which equals LastLba:
  // 2097151 for 1 GiB in 512-byte blocks. The field has 32 bits, so a larger disk gets 0xFFFFFFFF.
  PutU32 (&Mbr[446 + 12], (LastLba > 0xFFFFFFFFULL) ? 0xFFFFFFFFU : (UINT32)LastLba);
  PutU16 (&Mbr[510], 0xAA55);
  return DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, 0, sizeof (Mbr), Mbr);
}

// Blocks the 16 KiB entry array takes.
STATIC UINT64
EntryArrayBlocks (
  IN UINT32  BlockSize
  )
{
  // Rounds up: 32 blocks at 512 bytes, 4 at 4096, and 1 when a block is larger than the array.
  return (GPT_ENTRY_ARRAY_BYTES + BlockSize - 1) / BlockSize;
}

// Must run after the last change to the header or the entries, and separately for each copy of the
// table, or the stored CRCs no longer match.
STATIC EFI_STATUS
SealHeader (
  IN OUT EFI_PARTITION_TABLE_HEADER  *Header,
  IN     CONST VOID                  *Entries
  )
{
  EFI_STATUS  Status;
  UINT32      Crc;

  Status = gBS->CalculateCrc32 ((VOID *)Entries, GPT_ENTRY_ARRAY_BYTES, &Crc);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Header->PartitionEntryArrayCRC32 = Crc;
  // The array CRC is among the 92 bytes summed next, so it had to be stored first. The header's
  // CRC field counts as zero during its own calculation.
  Header->Header.CRC32             = 0;
  Status = gBS->CalculateCrc32 (Header, GPT_HEADER_SIZE, &Crc);
  Header->Header.CRC32 = Crc;
  return Status;
}

// The header's block at its MyLBA and the entry array at its PartitionEntryLBA.
STATIC EFI_STATUS
WriteGptCopy (
  IN EFI_BLOCK_IO_PROTOCOL             *BlockIo,
  IN EFI_DISK_IO_PROTOCOL              *DiskIo,
  IN CONST EFI_PARTITION_TABLE_HEADER  *Header,
  IN CONST VOID                        *Entries
  )
{
  UINT32      BlockSize = BlockIo->Media->BlockSize;
  UINT8       *Block;
  EFI_STATUS  Status;

  Block = (UINT8 *)AllocateZeroPool (BlockSize);
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the 92 header bytes go into the zeroed block, so the rest of that block reaches the disk
  // as zeros.
  CopyMem (Block, Header, GPT_HEADER_SIZE);
  // Disk I/O wants a byte offset, so the LBA is multiplied by the block size in 64 bits: LBA
  // 2097151 at 512 bytes is offset 1073741312.
  Status = DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, MultU64x32 (Header->MyLBA, BlockSize), BlockSize, Block);
  FreePool (Block);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, MultU64x32 (Header->PartitionEntryLBA, BlockSize),
                            GPT_ENTRY_ARRAY_BYTES, (VOID *)Entries);
}

// The backup of Primary: MyLBA and AlternateLBA exchanged, its own entry array, its own CRC.
STATIC EFI_STATUS
WriteBackupGpt (
  IN EFI_BLOCK_IO_PROTOCOL             *BlockIo,
  IN EFI_DISK_IO_PROTOCOL              *DiskIo,
  IN CONST EFI_PARTITION_TABLE_HEADER  *Primary,
  IN CONST VOID                        *Entries
  )
{
  EFI_PARTITION_TABLE_HEADER  Backup;
  EFI_STATUS                  Status;

  CopyMem (&Backup, Primary, sizeof (Backup));
  Backup.MyLBA             = Primary->AlternateLBA;
  Backup.AlternateLBA      = Primary->MyLBA;
  // The backup array lies directly ahead of its header: with LastLba 2097151 and 32 array blocks
  // it runs from 2097119 to 2097150.
  Backup.PartitionEntryLBA = Primary->AlternateLBA - EntryArrayBlocks (BlockIo->Media->BlockSize);
  // The entries are the same, but the three changed LBAs alter the header CRC, so the primary's
  // value cannot be reused.
  Status = SealHeader (&Backup, Entries);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return WriteGptCopy (BlockIo, DiskIo, &Backup, Entries);
}

// Replaces the disk's partition table with one of 128 unused entries. Takes a whole, writable
// disk, not a partition.
EFI_STATUS
WriteGptDisk (
  IN EFI_HANDLE  Disk
  )
{
  EFI_BLOCK_IO_PROTOCOL       *BlockIo;
  EFI_DISK_IO_PROTOCOL        *DiskIo;
  EFI_PARTITION_TABLE_HEADER  Header;
  UINT8                       *Entries;
  UINT64                      LastLba, ArrayBlocks;
  EFI_STATUS                  Status;

  Status = OpenDisk (Disk, FALSE, &BlockIo, &DiskIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (BlockIo->Media->ReadOnly) {
    return EFI_INVALID_PARAMETER;
  }
  LastLba     = BlockIo->Media->LastBlock;
  ArrayBlocks = EntryArrayBlocks (BlockIo->Media->BlockSize);
  // There must be room for the MBR, two headers, two arrays and at least one usable block. With
  // 512-byte blocks the smallest accepted LastLba is 68, where the first and the last usable block
  // are both 35.
  if (LastLba < 2 * ArrayBlocks + 4) {
    return EFI_INVALID_PARAMETER;
  }
  Status = WriteProtectiveMbr (BlockIo, DiskIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (&Header, sizeof (Header));
  Header.Header.Signature          = EFI_PTAB_HEADER_ID;
  Header.Header.Revision           = EFI_GPT_HEADER_REVISION;
  Header.Header.HeaderSize         = GPT_HEADER_SIZE;
  Header.MyLBA                     = PRIMARY_PART_HEADER_LBA;
  Header.AlternateLBA              = LastLba;
  // At 512 bytes per block the primary array fills blocks 2 to 33 and the usable range starts at
  // 35. Its end, LastLba - 33, is the block just before the backup array.
  Header.FirstUsableLBA            = ArrayBlocks + 3;
  Header.LastUsableLBA             = LastLba - ArrayBlocks - 1;
  Header.DiskGUID                  = gStagingDiskGuid;
  Header.PartitionEntryLBA         = 2;
  Header.NumberOfPartitionEntries  = GPT_ENTRY_COUNT;
  Header.SizeOfPartitionEntry      = GPT_ENTRY_SIZE;

  Entries = (UINT8 *)AllocateZeroPool (GPT_ENTRY_ARRAY_BYTES);
  if (Entries == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An all-zero type GUID marks an entry as unused, so the zeroed array already is an empty table
  // and needs only its CRC.
  Status = SealHeader (&Header, Entries);
  if (!EFI_ERROR (Status)) {
    Status = WriteGptCopy (BlockIo, DiskIo, &Header, Entries);
  }
  if (!EFI_ERROR (Status)) {
    Status = WriteBackupGpt (BlockIo, DiskIo, &Header, Entries);
  }
  // Released on success and failure alike, before the status is looked at.
  FreePool (Entries);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return ReinstallBlockIo (Disk, BlockIo);
}

// Works from the table on the disk, not from values kept by WriteGptDisk: adds one entry, rewrites
// both copies and returns the handle that the partition driver creates. A second call on the same
// disk is refused, because the entry's unique GUID is already there.
EFI_STATUS
AddOsBootPartition (
  IN  EFI_HANDLE  Disk,
  OUT EFI_HANDLE  *Partition
  )
{
  EFI_BLOCK_IO_PROTOCOL       *BlockIo;
  EFI_DISK_IO_PROTOCOL        *DiskIo;
  EFI_PARTITION_TABLE_HEADER  Header;
  EFI_PARTITION_ENTRY         *Entries = NULL;
  EFI_PARTITION_ENTRY         *Free    = NULL;
  UINT8                       Mbr[512];
  UINT8                       *Block;
  UINT32                      BlockSize;
  UINT64                      LastLba, Start = 0;
  EFI_STATUS                  Status;
  STATIC CONST CHAR16         Name[] = u"os_boot";

  if (Partition == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Status = OpenDisk (Disk, FALSE, &BlockIo, &DiskIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  BlockSize = BlockIo->Media->BlockSize;
  LastLba   = BlockIo->Media->LastBlock;

  Status = DiskIo->ReadDisk (DiskIo, BlockIo->Media->MediaId, 0, sizeof (Mbr), Mbr);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A first record of another type, or one that does not start at block 1, means the disk does not
  // carry the expected protective MBR, and the call ends before anything is written.
  if ((GetU16 (&Mbr[510]) != 0xAA55) || (Mbr[446] != 0x00) || (Mbr[446 + 4] != 0xEE) || (GetU32 (&Mbr[446 + 8]) != 1)) {
    return EFI_INVALID_PARAMETER;
  }
  Block = (UINT8 *)AllocatePool (BlockSize);
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The primary header is in block 1, so its byte offset equals the block size.
  Status = DiskIo->ReadDisk (DiskIo, BlockIo->Media->MediaId, BlockSize, BlockSize, Block);
  CopyMem (&Header, Block, sizeof (Header));
  // Released before the status check so that the error return needs no cleanup; Header is used
  // only after a successful read.
  FreePool (Block);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The table is read back from the disk: its geometry is checked before it sizes anything.
  if ((Header.MyLBA != 1) || (Header.AlternateLBA != LastLba) || (Header.Header.Signature != EFI_PTAB_HEADER_ID) ||
      (Header.Header.Revision != EFI_GPT_HEADER_REVISION) || (Header.NumberOfPartitionEntries != GPT_ENTRY_COUNT) ||
      (Header.SizeOfPartitionEntry != GPT_ENTRY_SIZE) || (Header.PartitionEntryLBA < 2) ||
      (Header.PartitionEntryLBA + EntryArrayBlocks (BlockSize) > LastLba) ||
      (Header.FirstUsableLBA > Header.LastUsableLBA) || (Header.LastUsableLBA >= LastLba)) {
    return EFI_INVALID_PARAMETER;
  }

  Entries = (EFI_PARTITION_ENTRY *)AllocatePool (GPT_ENTRY_ARRAY_BYTES);
  if (Entries == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = DiskIo->ReadDisk (DiskIo, BlockIo->Media->MediaId, MultU64x32 (Header.PartitionEntryLBA, BlockSize),
                             GPT_ENTRY_ARRAY_BYTES, Entries);
  if (EFI_ERROR (Status)) {
    goto Done;
  }
  for (UINTN Index = 0; Index < GPT_ENTRY_COUNT; Index++) {
    EFI_PARTITION_ENTRY  *Entry = &Entries[Index];
    // The first unused entry is remembered as the slot for the new partition, but the scan goes
    // on, since a later entry may still hold the os_boot GUID.
    if (IsZeroBuffer (&Entry->PartitionTypeGUID, sizeof (EFI_GUID))) {
      if (Free == NULL) {
        Free = Entry;
      }
      continue;
    }
    if (CompareGuid (&Entry->UniquePartitionGUID, &gOsBootPartitionGuid)) {
      Status = EFI_INVALID_PARAMETER;
      goto Done;
    }
    // After the loop this is one block past the highest EndingLBA in use, whatever the order of
    // the entries: ends at 999 and 499 give 1000. Gaps below that are not searched.
    if (Entry->EndingLBA + 1 > Start) {
      Start = Entry->EndingLBA + 1;
    }
  }
  if (Free == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }
  if (Free == &Entries[0]) {
    Start = Header.FirstUsableLBA;
  }
  // When entry 0 is in use and a partition already ends at LastUsableLBA, Start is one past the
  // usable range. That is reported with the same status as a table without an unused entry.
  if ((Start < Header.FirstUsableLBA) || (Start > Header.LastUsableLBA)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }
  ZeroMem (Free, sizeof (*Free));
  Free->PartitionTypeGUID   = gEfiPartTypeSystemPartGuid;
  Free->UniquePartitionGUID = gOsBootPartitionGuid;
  Free->StartingLBA         = Start;
  // The partition takes everything up to the end of the usable range. On a blank 1 GiB disk with
  // 512-byte blocks that is 35 to 2097118, or 2097084 blocks.
  Free->EndingLBA           = Header.LastUsableLBA;
  // Copies 16 bytes, terminator included; the entry was zeroed, so the remaining name characters
  // are null.
  CopyMem (Free->PartitionName, Name, sizeof (Name));

  // The new entry changes the array CRC and thereby the header CRC, so the primary is sealed again
  // before it is written and before the backup is derived from it.
  Status = SealHeader (&Header, Entries);
  if (!EFI_ERROR (Status)) {
    Status = WriteGptCopy (BlockIo, DiskIo, &Header, Entries);
  }
  if (!EFI_ERROR (Status)) {
    Status = WriteBackupGpt (BlockIo, DiskIo, &Header, Entries);
  }
  if (!EFI_ERROR (Status)) {
    // The partition's handle exists only once the partition driver has read the new table, so the
    // lookup has to follow the reinstall.
    Status = ReinstallBlockIo (Disk, BlockIo);
  }
  if (!EFI_ERROR (Status)) {
    Status = FindOsBootPartition (Disk, Partition);
  }

Done:
  // Free points into Entries and has no allocation of its own. The jumps to this label all come
  // after Entries was allocated.
  FreePool (Entries);
  return Status;
}

// TRUE when Path is Disk's path followed by one hard-drive node for the "os_boot" GPT partition.
STATIC BOOLEAN
IsOsBootPartitionOf (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DiskPath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  UINTN                        DiskBytes = GetDevicePathSize (DiskPath);
  UINTN                        PathBytes = GetDevicePathSize (Path);
  CONST UINT8                  *Node;
  HARDDRIVE_DEVICE_PATH        Hd;

  // Both sizes include the 4-byte end node. A 32-byte disk path has 28 bytes before its end, so
  // the matching partition path has 28 + 42 + 4 = 74 bytes, which just meets the limit. The test
  // also keeps the comparison and the node reads below inside Path.
  if ((DiskBytes < sizeof (EFI_DEVICE_PATH_PROTOCOL)) || (PathBytes < DiskBytes + sizeof (Hd))) {
    return FALSE;
  }
  DiskBytes -= sizeof (EFI_DEVICE_PATH_PROTOCOL);   // without its end node
  if (CompareMem (DiskPath, Path, DiskBytes) != 0) {
    return FALSE;
  }
  Node = (CONST UINT8 *)Path + DiskBytes;
  if ((DevicePathType (Node) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Node) != MEDIA_HARDDRIVE_DP) ||
      (DevicePathNodeLength (Node) != sizeof (Hd)) || !IsDevicePathEnd (Node + sizeof (Hd))) {
    return FALSE;
  }
  // A device-path node need not be aligned in memory, so it is copied to a local before its fields
  // are read.
  CopyMem (&Hd, Node, sizeof (Hd));
  return (Hd.MBRType == MBR_TYPE_EFI_PARTITION_TABLE_HEADER) && (Hd.SignatureType == SIGNATURE_TYPE_GUID) &&
         CompareGuid ((CONST EFI_GUID *)Hd.Signature, &gOsBootPartitionGuid);
}

// Compares the device path of each present logical partition with that of Disk and takes the first
// match. *Partition is written only on a match; a failed handle search and an absent partition
// both come back as EFI_NOT_FOUND.
EFI_STATUS
FindOsBootPartition (
  IN  EFI_HANDLE  Disk,
  OUT EFI_HANDLE  *Partition
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DiskPath;
  EFI_HANDLE                *Handles = NULL;
  UINTN                     Count    = 0;
  EFI_STATUS                Status;

  if ((Disk == NULL) || (Partition == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  DiskPath = DevicePathFromHandle (Disk);
  if (DiskPath == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = gBS->LocateHandleBuffer (ByProtocol, (EFI_GUID *)&gEfiBlockIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL     *BlockIo;
    EFI_DEVICE_PATH_PROTOCOL  *Path;
    // The handle list is a snapshot, so a handle that no longer answers is passed over instead of
    // ending the search.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], (EFI_GUID *)&gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
        (BlockIo->Media == NULL) || !BlockIo->Media->MediaPresent || !BlockIo->Media->LogicalPartition) {
      continue;
    }
    Path = DevicePathFromHandle (Handles[Index]);
    if ((Path != NULL) && IsOsBootPartitionOf (DiskPath, Path)) {
      *Partition = Handles[Index];
      Status     = EFI_SUCCESS;
      break;
    }
  }
  // LocateHandleBuffer allocates the list and leaves it to the caller to free.
  FreePool (Handles);
  return Status;
}

// Takes its geometry from the finished boot sector, so the FATs and the root directory land where
// a driver reading that sector will look. With 2045 sectors per FAT, the FATs go to sectors 32 and
// 2077 and the root cluster to sector 4122.
EFI_STATUS
InitFat32Tables (
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN EFI_DISK_IO_PROTOCOL   *DiskIo,
  IN CONST UINT8            *BootSector
  )
{
  UINT32      BytesPerSector = GetU16 (&BootSector[11]);
  UINT32      FatSectors     = GetU32 (&BootSector[36]);
  UINT32      ClusterBytes   = BytesPerSector * BootSector[13];
  UINT64      FatBytes       = (UINT64)BytesPerSector * FatSectors;
  UINT64      RootSector;
  UINT8       *Buffer;
  EFI_STATUS  Status = EFI_SUCCESS;

  // The zero tests reject a boot sector without geometry and the 256 MiB cap bounds the pool
  // request. A cluster must not exceed one FAT, because the FAT buffer is reused for the root
  // directory.
  if ((FatBytes == 0) || (FatBytes > 0x10000000ULL) || (ClusterBytes == 0) || (ClusterBytes > FatBytes)) {
    return EFI_INVALID_PARAMETER;
  }
  Buffer = (UINT8 *)AllocateZeroPool ((UINTN)FatBytes);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem (Buffer, FAT32_FAT_HEAD, sizeof (FAT32_FAT_HEAD));
  // The FATs are written from one buffer and so are identical; the first failure ends the loop and
  // skips the root directory.
  for (UINT32 Fat = 0; (Fat < FAT32_FAT_COUNT) && !EFI_ERROR (Status); Fat++) {
    UINT64 Sector = FAT32_RESERVED_SECTORS + (UINT64)Fat * FatSectors;
    Status = DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, Sector * BytesPerSector, (UINTN)FatBytes, Buffer);
  }
  // The root directory's cluster: a RAM disk need not come zero-filled.
  if (!EFI_ERROR (Status)) {
    // The buffer still begins with the FAT head entries, which would otherwise show up as root
    // directory contents.
    ZeroMem (Buffer, ClusterBytes);
    RootSector = FAT32_RESERVED_SECTORS + (UINT64)FAT32_FAT_COUNT * FatSectors;
    Status     = DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, RootSector * BytesPerSector, ClusterBytes, Buffer);
  }
  FreePool (Buffer);
  return Status;
}

EFI_STATUS
WriteFat32Volume (
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN EFI_DISK_IO_PROTOCOL   *DiskIo
  )
{
  UINT32      BlockSize = BlockIo->Media->BlockSize;
  UINT64      Total64   = BlockIo->Media->LastBlock + 1;
  UINT32      Total, FatSectors, DataClusters;
  UINT8       PerCluster;
  UINT8       *Sector;
  EFI_STATUS  Status;

  // The boot sector stores the sector size in 16 bits and the sector total in 32, so larger values
  // are refused instead of cut off.
  if ((BlockSize > 0xFFFF) || (Total64 > 0xFFFFFFFFULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Total      = (UINT32)Total64;
  PerCluster = Fat32SectorsPerCluster (Total);
  // The table's first row has no cluster size: such a volume is too small for FAT32.
  if (PerCluster == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A 512-byte FAT sector holds 128 entries of four bytes. With 8 sectors per cluster the divisor
  // is 1025, so 2097084 sectors give 2045 sectors per FAT.
  FatSectors = Total / ((UINT32)PerCluster * 128 + 1);
  // Summed in 64 bits so that it cannot wrap. Passing it means at least one data cluster remains,
  // so neither the subtraction below nor the free count of DataClusters - 1 can underflow.
  if ((UINT64)FAT32_RESERVED_SECTORS + 2ULL * FatSectors + PerCluster > Total) {
    return EFI_INVALID_PARAMETER;
  }
  // For the same volume (2097084 - 32 - 4090) / 8 gives 261620 clusters; leftover sectors that do
  // not fill a cluster stay unused.
  DataClusters = (Total - FAT32_RESERVED_SECTORS - 2 * FatSectors) / PerCluster;

  Sector = (UINT8 *)AllocateZeroPool (BlockSize);
  if (Sector == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The template supplies offsets 0 to 31 and zeros after them. Its 32 reserved sectors and 2 FATs
  // must agree with FAT32_RESERVED_SECTORS and FAT32_FAT_COUNT, which decide where the tables are
  // written.
  CopyMem (Sector, FAT32_BOOT_SECTOR_TEMPLATE, sizeof (FAT32_BOOT_SECTOR_TEMPLATE));
  PutU16 (&Sector[11], (UINT16)BlockSize);
  Sector[13] = PerCluster;
  PutU32 (&Sector[32], Total);
  PutU32 (&Sector[36], FatSectors);
  PutU16 (&Sector[40], 0);
  PutU16 (&Sector[42], 0);
  PutU32 (&Sector[44], FAT32_ROOT_CLUSTER);
  PutU16 (&Sector[48], FAT32_FSINFO_SECTOR);
  PutU16 (&Sector[50], FAT32_BACKUP_BOOT_SECTOR);
  Sector[64] = 0x80;
  // 0x29 announces that the serial number, label and type text behind it are present.
  Sector[66] = 0x29;
  PutU32 (&Sector[67], 0x12071990);
  // The label and the type text are fixed-width and padded with spaces, so 11 and 8 bytes are
  // copied without a terminator.
  CopyMem (&Sector[71], "NO NAME    ", 11);
  CopyMem (&Sector[82], "FAT32   ", 8);
  PutU16 (&Sector[510], 0xAA55);

  Status = DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, 0, BlockSize, Sector);
  if (!EFI_ERROR (Status)) {
    Status = DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, (UINT64)FAT32_BACKUP_BOOT_SECTOR * BlockSize,
                                BlockSize, Sector);
  }
  if (!EFI_ERROR (Status)) {
    // Has to run while Sector still holds the boot sector, since the buffer is cleared for the
    // FSInfo sector afterwards.
    Status = InitFat32Tables (BlockIo, DiskIo, Sector);
  }
  if (!EFI_ERROR (Status)) {
    // The root directory holds cluster 2: it is not free.
    ZeroMem (Sector, BlockSize);
    CopyMem (&Sector[0], "RRaA", 4);
    CopyMem (&Sector[484], "rrAa", 4);
    // Of 261620 clusters, 261619 are reported free. The next field is only a hint where a driver
    // starts looking for a free cluster.
    PutU32 (&Sector[488], DataClusters - 1);
    PutU32 (&Sector[492], 2);
    PutU32 (&Sector[508], 0xAA550000);
    Status = DiskIo->WriteDisk (DiskIo, BlockIo->Media->MediaId, (UINT64)FAT32_FSINFO_SECTOR * BlockSize, BlockSize, Sector);
  }
  FreePool (Sector);
  return Status;
}

// Takes only a partition handle: on the whole disk, writing sector 0 would destroy the protective
// MBR.
EFI_STATUS
FormatFat32Partition (
  IN EFI_HANDLE  Partition
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  EFI_DISK_IO_PROTOCOL   *DiskIo;
  EFI_STATUS             Status;

  Status = OpenDisk (Partition, TRUE, &BlockIo, &DiskIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (BlockIo->Media->ReadOnly) {
    return EFI_INVALID_PARAMETER;
  }
  Status = WriteFat32Volume (BlockIo, DiskIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return ReinstallBlockIo (Partition, BlockIo);
}

// Returns the partition's handle, not the disk's. It is stored as soon as the partition is found,
// so it can be set even though formatting then failed; callers must go by the status.
EFI_STATUS
CreateStagingRamDisk (
  IN  VOID        *Reserved,
  OUT EFI_HANDLE  *PartitionHandle
  )
{
  RAM_DISK_CREATE_PROTOCOL  *RamDisk;
  EFI_HANDLE                Disk = NULL;
  EFI_STATUS                Status;

  (VOID)Reserved;
  if (PartitionHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->LocateProtocol ((EFI_GUID *)&gRamDiskCreateProtocolGuid, NULL, (VOID **)&RamDisk);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = RamDisk->CreateRamDisk (RamDisk, OS_RECOVERY_RAM_DISK_SIZE, &Disk);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = WriteGptDisk (Disk);
  if (!EFI_ERROR (Status)) {
    Status = AddOsBootPartition (Disk, PartitionHandle);
  }
  if (!EFI_ERROR (Status)) {
    Status = FormatFat32Partition (*PartitionHandle);
  }
  return Status;
}
