/** @file  Fuzz target: disk sectors, which whoever formatted the medium controls. A fuzzed disk
           (block size, size and the blocks the input gives; the rest reads as zeros) behind a
           strict Block I/O goes through the BitLocker scan of the boot-execution
           library and the El Torito boot-record lookup of the boot-option library; both answers
           must be what the formats say of those bytes. **/
#include <FuzzDxePlatform.h>

#include <Uefi.h>
#include <UefiHii.h>
#include <DevicePathLib.h>
#include <BootExecution.h>
#include <LegacyBootOptions.h>
#include <LoadOption.h>
#include <DriverUtilities.h>

#include <algorithm>
#include <Protocol/BlockIo.h>

#include <map>

using namespace QzFuzz;

namespace {

EFI_BLOCK_IO_MEDIA                mMedia;
EFI_BLOCK_IO_PROTOCOL             mBlockIo;
std::map<uint64_t, Bytes>         mBlocks;

const Bytes &
Block (uint64_t Lba)
{
  static Bytes  Zero;
  if (Zero.size () != mMedia.BlockSize) {
    Zero.assign (mMedia.BlockSize, 0);
  }
  auto  It = mBlocks.find (Lba);
  return (It == mBlocks.end ()) ? Zero : It->second;
}

// ReadBlocks of whole blocks inside the medium. Both libraries check every LBA they take from
// a sector against the medium before they read, so a read the UEFI rules refuse (a partial
// block, a block past the end) is a missing check here and fails the run.
EFI_STATUS EFIAPI
ReadBlocks (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba, IN UINTN BufferSize, OUT VOID *Buffer)
{
  FUZZ_CHECK (This == &mBlockIo, "ReadBlocks on another interface");
  if (MediaId != mMedia.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  FUZZ_CHECK (Buffer != nullptr, "ReadBlocks into no buffer");
  FUZZ_CHECK ((BufferSize % mMedia.BlockSize) == 0, "ReadBlocks of a partial block");
  UINTN  Count = BufferSize / mMedia.BlockSize;
  FUZZ_CHECK ((Lba <= mMedia.LastBlock) && ((Count == 0) || (Count - 1 <= mMedia.LastBlock - Lba)),
              "ReadBlocks past the medium's last block");
  for (UINTN Index = 0; Index < Count; Index++) {
    std::memcpy ((uint8_t *)Buffer + Index * mMedia.BlockSize, Block (Lba + Index).data (), mMedia.BlockSize);
  }
  return EFI_SUCCESS;
}

// Bytes Offset.. of the disk, in any block size.
Bytes
DiskBytes (uint64_t Offset, size_t Size)
{
  Bytes  Out;
  while (Out.size () < Size) {
    uint64_t     At    = Offset + Out.size ();
    const Bytes  &From = Block (At / mMedia.BlockSize);
    size_t       Skip  = At % mMedia.BlockSize;
    size_t       Take  = std::min (Size - Out.size (), (size_t)mMedia.BlockSize - Skip);
    Out.insert (Out.end (), From.begin () + Skip, From.begin () + Skip + Take);
  }
  return Out;
}

bool
IsBitLockerSector (const Bytes &S)
{
  return (std::memcmp (S.data () + 3, "-FVE-FS-", 8) == 0) && std::all_of (S.begin () + 14, S.begin () + 21, [] (uint8_t B) { return B == 0; }) &&
         (S[22] == 0) && (S[23] == 0) && (S[32] == 0) && (S[33] == 0) && (S[34] == 0) && (S[35] == 0);
}

// The scan by the MBR's definition: a partition whose first sector is a BitLocker boot sector,
// or, with all four entries used, the disk's own first sector.
bool
HasBitLockerByDefinition ()
{
  if (mMedia.RemovableMedia || !mMedia.MediaPresent || (mMedia.BlockSize < 512)) {
    return false;
  }
  Bytes  Mbr     = Block (0);
  bool   AllUsed = true;
  for (unsigned Entry = 0; Entry < 4; Entry++) {
    uint32_t  Start;
    std::memcpy (&Start, Mbr.data () + 446 + Entry * 16 + 8, 4);
    AllUsed = AllUsed && (Start != 0);
    if ((Start <= mMedia.LastBlock) && IsBitLockerSector (Block (Start))) {
      return true;
    }
  }
  return AllUsed && IsBitLockerSector (Mbr);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  DxeInput  Input = BeginDxeInput (RunLibraryConstructors);
  FuzzInput  In (Data, Size);
  static const UINT32  kBlockSizes[] = { 512, 2048, 4096, 256, 520 };
  uint8_t    Flags = In.U8 ();
  mMedia              = {};
  mMedia.MediaId      = 7;
  mMedia.RemovableMedia = (Flags & 1) != 0;
  mMedia.MediaPresent = (Flags & 2) == 0;
  mMedia.BlockSize    = kBlockSizes[(Flags >> 2) % 5];
  mMedia.LastBlock    = In.U32 () % 0x100000;
  mBlockIo            = {};
  mBlockIo.Revision   = EFI_BLOCK_IO_PROTOCOL_REVISION;
  mBlockIo.Media      = &mMedia;
  mBlockIo.ReadBlocks = ReadBlocks;
  mBlocks.clear ();
  while (!In.Empty () && (mBlocks.size () < 8)) {
    uint64_t  Lba   = In.U32 () % (mMedia.LastBlock + 1);
    Bytes     Bytes = In.TakeBytes (mMedia.BlockSize);
    Bytes.resize (mMedia.BlockSize);
    mBlocks[Lba] = Bytes;
  }

  // El Torito: ISO block 17 is the boot-record descriptor, its catalog pointer at byte 71.
  UINT32  Catalog = 0x5A5A5A5A;
  bool    Fits    = (2048 % mMedia.BlockSize == 0) && ((uint64_t)18 * 2048 / mMedia.BlockSize - 1 <= mMedia.LastBlock);
  Bytes   Record  = Fits ? DiskBytes (17 * 2048, 2048) : Bytes ();
  bool    IsElTorito = Fits && (std::memcmp (Record.data () + 1, "CD001", 5) == 0) &&
                       (std::memcmp (Record.data () + 7, "EL TORITO SPECIFICATION", 23) == 0);
  FUZZ_CHECK (GetElToritoCatalog (&mBlockIo, &Catalog) == IsElTorito, "El Torito boot record misread");
  if (IsElTorito) {
    UINT32  Want;
    std::memcpy (&Want, Record.data () + 71, 4);
    FUZZ_CHECK (Catalog == Want, "boot catalog pointer");
  }

  // BitLocker: the option names the disk by its path.
  static const uint8_t  kDiskPath[] = { 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                        0x01, 0x01, 0x06, 0x00, 0x00, 0x17,
                                        0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,
                                        0x7F, 0xFF, 0x04, 0x00 };
  EFI_HANDLE  Handle = nullptr;
  Core ().InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, (VOID *)kDiskPath);
  Core ().InstallProtocol (&Handle, gEfiBlockIoProtocolGuid, &mBlockIo);
  LOAD_OPTION_RECORD  Option = {};
  Option.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)kDiskPath;
  FUZZ_CHECK (IsBitLockerBootDevice (&Option) == HasBitLockerByDefinition (), "BitLocker scan disagrees with the disk");
  Core ().UninstallProtocol (Handle, gEfiBlockIoProtocolGuid, &mBlockIo);
  Core ().UninstallProtocol (Handle, gEfiDevicePathProtocolGuid, (VOID *)kDiskPath);
  mBlocks.clear ();
  return 0;
}
