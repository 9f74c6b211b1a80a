/** @file  The MBR recovery-partition search: the NTFS $Volume record of each 0x07 or 0x83 partition
           is searched for the label "QZ_RECOVERY"; the fallback is the first non-GPT drive with
           storage security. Every number comes from a disk and is checked before it is used.
           Sets mRecoveryBlockHandle and the mailbox LBA. **/
#include "RecoveryBootInternal.h"
#include <Protocol/StorageSecurityCommand.h>

#define MBR_ENTRY_OFFSET       446
#define MBR_ENTRY_SIZE         16
#define MBR_ENTRY_COUNT        4
#define MBR_ENTRY_TYPE         4
#define MBR_ENTRY_START_LBA    8
#define MBR_TYPE_NTFS          0x07
#define MBR_TYPE_LINUX         0x83
// The MBR and NTFS fields lie up to byte 511.
#define RECOVERY_MIN_BLOCK_SIZE  512

#define NTFS_BYTES_PER_SECTOR    0x0B
#define NTFS_SECTORS_PER_CLUSTER 0x0D
#define NTFS_MFT_CLUSTER         0x30
#define NTFS_RECORD_SIZE_CODE    0x40

EFI_STATUS
GetNtfsVolumeRecordLocation (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN  UINT8                  *BootSector,
  IN  UINT64                 PartitionLba,
  OUT UINT64                 *Lba,
  OUT UINT64                 *RecordBytes
  )
{
  if ((BlockIo == NULL) || (BlockIo->Media == NULL) || (BootSector == NULL) || (Lba == NULL) || (RecordBytes == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8   SectorsPerCluster = BootSector[NTFS_SECTORS_PER_CLUSTER];
  UINT16  BytesPerSector;
  UINT64  MftCluster;
  UINT8   Code = BootSector[NTFS_RECORD_SIZE_CODE];
  CopyMem (&BytesPerSector, BootSector + NTFS_BYTES_PER_SECTOR, sizeof (BytesPerSector));
  CopyMem (&MftCluster, BootSector + NTFS_MFT_CLUSTER, sizeof (MftCluster));
  if (SectorsPerCluster == 0) {
    return EFI_INVALID_PARAMETER;
  }

  UINT64  Bytes;
  UINT64  SectorsPerRecord;
  if (Code >= 128) {
    // Negative form: the record holds 2^-code bytes. Exponents past the limit are refused before
    // the shift, which would be undefined from 64 on.
    UINT32  Exponent = 256U - Code;
    if (Exponent > NTFS_RECORD_EXPONENT_MAX) {
      return EFI_NOT_FOUND;
    }
    if (BytesPerSector == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Bytes            = 1ULL << Exponent;
    SectorsPerRecord = Bytes / BytesPerSector;
  } else {
    // Positive form: clusters per record, as NTFS defines it.
    if (BytesPerSector == 0) {
      return EFI_INVALID_PARAMETER;
    }
    SectorsPerRecord = (UINT64)Code * SectorsPerCluster;
    Bytes            = SectorsPerRecord * BytesPerSector;
  }
  if ((Bytes < 1) || (Bytes > NTFS_RECORD_BYTES_MAX)) {
    return EFI_NOT_FOUND;
  }

  UINT64  MftSector;
  UINT64  At;
  if (__builtin_mul_overflow (MftCluster, (UINT64)SectorsPerCluster, &MftSector) ||
      __builtin_add_overflow (PartitionLba, MftSector, &At) ||
      __builtin_add_overflow (At, NTFS_VOLUME_RECORD_NUMBER * SectorsPerRecord, &At) ||
      (At > BlockIo->Media->LastBlock))
  {
    return EFI_NOT_FOUND;
  }
  *Lba         = At;
  *RecordBytes = Bytes;
  return EFI_SUCCESS;
}

/**
  Reads Size bytes (a multiple of the block size) at Lba into a new buffer aligned to the
  medium's IoAlign.

  @return  the aligned data inside *Allocation (the caller frees *Allocation), or NULL.
**/
STATIC
UINT8 *
ReadAligned (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN  UINT64                 Lba,
  IN  UINTN                  Size,
  OUT VOID                   **Allocation
  )
{
  UINTN  Align = (BlockIo->Media->IoAlign > 1) ? BlockIo->Media->IoAlign : 1;
  *Allocation = AllocatePool (Size + Align);
  if (*Allocation == NULL) {
    return NULL;
  }
  UINT8  *Data = (UINT8 *)(((UINTN)*Allocation + Align - 1) & ~(Align - 1));
  if (EFI_ERROR (BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, Lba, Size, Data))) {
    FreePool (*Allocation);
    *Allocation = NULL;
    return NULL;
  }
  return Data;
}

STATIC
BOOLEAN
HoldsRecoveryLabel (
  IN CONST UINT8  *Data,
  IN UINTN        Size
  )
{
  STATIC CONST CHAR16  Label[] = RECOVERY_PARTITION_LABEL;
  for (UINTN Offset = 0; Offset + sizeof (Label) <= Size; Offset++) {
    if (CompareMem (Data + Offset, Label, sizeof (Label)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Whether the partition starting at StartLba is the labelled NTFS recovery volume.
STATIC
BOOLEAN
IsLabelledPartition (
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN UINT32                 StartLba
  )
{
  UINT32  BlockSize = BlockIo->Media->BlockSize;
  VOID    *Allocation;
  UINT8   *BootSector = ReadAligned (BlockIo, StartLba, BlockSize, &Allocation);
  if (BootSector == NULL) {
    return FALSE;
  }
  UINT64      RecordLba, RecordBytes;
  EFI_STATUS  Status = GetNtfsVolumeRecordLocation (BlockIo, BootSector, StartLba, &RecordLba, &RecordBytes);
  FreePool (Allocation);
  if (EFI_ERROR (Status)) {
    return FALSE;
  }
  // Whole blocks, at least one; the record size is bounded above.
  UINTN  Size = (UINTN)((RecordBytes > BlockSize) ? RecordBytes : BlockSize);
  Size = (Size + BlockSize - 1) / BlockSize * BlockSize;
  UINT8  *Record = ReadAligned (BlockIo, RecordLba, Size, &Allocation);
  if (Record == NULL) {
    return FALSE;
  }
  BOOLEAN  Found = HoldsRecoveryLabel (Record, Size);
  FreePool (Allocation);
  return Found;
}

/**
  The start LBA of the labelled partition of the MBR on this device.

  @retval EFI_SUCCESS    *StartLba is set.
  @retval EFI_NOT_FOUND  no such partition, blocks below 512 bytes, or the MBR unreadable.
**/
STATIC
EFI_STATUS
FindLabelledPartition (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  OUT UINT32                 *StartLba
  )
{
  if ((BlockIo->Media == NULL) || (BlockIo->Media->BlockSize < RECOVERY_MIN_BLOCK_SIZE)) {
    return EFI_NOT_FOUND;
  }
  VOID   *Allocation;
  UINT8  *Mbr = ReadAligned (BlockIo, 0, BlockIo->Media->BlockSize, &Allocation);
  if (Mbr == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; (Index < MBR_ENTRY_COUNT) && (Status == EFI_NOT_FOUND); Index++) {
    CONST UINT8  *Entry = Mbr + MBR_ENTRY_OFFSET + MBR_ENTRY_SIZE * Index;
    UINT32       Start;
    CopyMem (&Start, Entry + MBR_ENTRY_START_LBA, sizeof (Start));
    if ((Start == 0) || ((Entry[MBR_ENTRY_TYPE] != MBR_TYPE_NTFS) && (Entry[MBR_ENTRY_TYPE] != MBR_TYPE_LINUX))) {
      continue;
    }
    if (IsLabelledPartition (BlockIo, Start)) {
      *StartLba = Start;
      Status    = EFI_SUCCESS;
    }
  }
  FreePool (Allocation);
  return Status;
}

STATIC
BOOLEAN
HasStorageSecurity (
  IN EFI_HANDLE  Handle
  )
{
  VOID  *Interface;
  return !EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiStorageSecurityCommandProtocolGuid, &Interface));
}

BOOLEAN
FindRecoveryPartition (
  VOID
  )
{
  // Without a legacy region there is no mailbox to clear; the search still picks the disk, and
  // arming it then fails with the same status.
  SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_CLEAR, 0);

  EFI_HANDLE  *Handles = NULL;
  UINTN       Count    = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return FALSE;
  }
  EFI_HANDLE  Fallback = NULL;
  EFI_HANDLE  Hit      = NULL;
  for (UINTN Index = 0; (Index < Count) && (Hit == NULL); Index++) {
    if ((Fallback == NULL) && !HasGptPartitionNode (Handles[Index]) && HasStorageSecurity (Handles[Index])) {
      Fallback = Handles[Index];
    }
    EFI_BLOCK_IO_PROTOCOL  *BlockIo = NULL;
    UINT32                 StartLba;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
        EFI_ERROR (FindLabelledPartition (BlockIo, &StartLba)))
    {
      continue;
    }
    SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_SET_LBA, StartLba);
    Hit = Handles[Index];
  }
  FreePool (Handles);

  if (Hit != NULL) {
    mRecoveryBlockHandle = Hit;
  } else if (Fallback != NULL) {
    mRecoveryBlockHandle = Fallback;
  } else {
    return FALSE;
  }
  return TRUE;
}
