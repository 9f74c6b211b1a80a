/** @file  Fuzz target: the MBR recovery-partition search over a disk whose every sector comes from
           the input (MBR entries, NTFS boot sectors, $Volume records), in block sizes from 256 to
           4096 bytes. Reads past the disk fail as a disk fails them; buffers are exact-size, so a
           read past what the search fetched is caught. A hit needs the label's 24 bytes on the
           disk, and the disk chosen is the one on the board. **/
#include <FuzzDxePlatform.h>
#include <BaseMemoryLib.h>
#include <Protocol/BlockIo.h>
#include <RecoveryBootInternal.h>

#include <algorithm>

using namespace QzFuzz;

namespace {

EFI_BLOCK_IO_MEDIA     mMedia;
EFI_BLOCK_IO_PROTOCOL  mBlockIo;
Bytes                  mDisk;

EFI_STATUS EFIAPI
ReadBlocks (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer)
{
  if ((MediaId != mMedia.MediaId) || (Buffer == nullptr) || (BufferSize % mMedia.BlockSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64  Blocks = BufferSize / mMedia.BlockSize;
  if ((Lba > mMedia.LastBlock) || (Blocks > mMedia.LastBlock + 1 - Lba)) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy (Buffer, mDisk.data () + Lba * mMedia.BlockSize, BufferSize);
  return EFI_SUCCESS;
}

bool
DiskHoldsLabel ()
{
  static const char16_t  Label[] = u"QZ_RECOVERY";
  const uint8_t          *Bytes8 = (const uint8_t *)Label;
  return std::search (mDisk.begin (), mDisk.end (), Bytes8, Bytes8 + sizeof (Label)) != mDisk.end ();
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  StartDxePost ();
  FuzzInput      In (Data, Size);
  static const UINT32  kBlockSizes[] = { 512, 4096, 256, 1024 };
  UINT32         BlockSize = kBlockSizes[In.U8 () % 4];
  UINT64         Blocks    = 1 + In.U8 () % 64;
  mDisk = In.Rest ();
  mDisk.resize (Blocks * BlockSize, 0);

  std::memset (&mMedia, 0, sizeof (mMedia));
  mMedia.MediaId = 1, mMedia.MediaPresent = TRUE, mMedia.BlockSize = BlockSize, mMedia.LastBlock = Blocks - 1;
  std::memset (&mBlockIo, 0, sizeof (mBlockIo));
  mBlockIo.Media      = &mMedia;
  mBlockIo.ReadBlocks = ReadBlocks;
  static const uint8_t  kPath[] = { 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                    0x01, 0x01, 0x06, 0x00, 0x00, 0x17, 0x7F, 0xFF, 0x04, 0x00 };
  EFI_HANDLE  Handle = nullptr;
  Core ().InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, (VOID *)kPath);
  Core ().InstallProtocol (&Handle, gEfiBlockIoProtocolGuid, &mBlockIo);

  mRecoveryBlockHandle = nullptr;
  BOOLEAN  Found = FindRecoveryPartition ();
  FUZZ_CHECK (!Found || (mRecoveryBlockHandle == Handle), "the search chose a disk that is not on the board");
  FUZZ_CHECK (!Found || DiskHoldsLabel (), "a hit without the label on the disk");
  FUZZ_CHECK (!Found || (BlockSize >= 512), "a disk of blocks below 512 bytes was searched");
  mRecoveryBlockHandle = nullptr;
  return 0;
}
