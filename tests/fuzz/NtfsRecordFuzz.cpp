/** @file  Fuzz target: the $Volume record location from an NTFS boot sector on a disk. Whatever the
           sector holds, a location it returns lies on the medium at or after the partition, and
           the record size is within 1 byte .. 4 MiB (no undefined shift, no wrapped sum). **/
#include <FuzzInput.h>
#include <Protocol/BlockIo.h>
#include <RecoveryBootInternal.h>

using namespace QzFuzz;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput              Input (Data, Size);
  EFI_BLOCK_IO_MEDIA     Media {};
  EFI_BLOCK_IO_PROTOCOL  BlockIo {};
  Media.BlockSize = 512;
  Media.LastBlock = Input.U64 ();
  BlockIo.Media   = &Media;
  UINT64  PartitionLba = Input.U64 ();
  Bytes   Sector       = Input.TakeBytes (512);
  Sector.resize (512, 0);

  UINT64  Lba = 0, RecordBytes = 0;
  if (GetNtfsVolumeRecordLocation (&BlockIo, Sector.data (), PartitionLba, &Lba, &RecordBytes) == EFI_SUCCESS) {
    FUZZ_CHECK ((RecordBytes >= 1) && (RecordBytes <= NTFS_RECORD_BYTES_MAX), "record size out of range");
    FUZZ_CHECK ((Lba >= PartitionLba) && (Lba <= Media.LastBlock), "record location off the partition or the medium");
  }
  return 0;
}
