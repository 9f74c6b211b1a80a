/** @file  The staging RAM disk on the simulated storage: the exact layout at 512 and 4096 bytes per
           block (protective MBR, both GPT copies with valid CRCs, the "os_boot" entry, FAT32 boot
           sector, FSInfo, FATs, a zeroed root cluster), the host's partition and FAT tools on a
           dump of the disk, and the refusals (a second partition, no protective MBR, read-only
           media, a volume too small) and a second disk carrying the same partition GUID. **/
#include "BootExecutionFixture.h"
#include "StagingRamDisk.h"

#include <HostStorage.h>
#include <RamDiskCreate.h>
#include <UefiGpt.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace BootExecTest;

namespace {

// This path and the next have the same nodes and the same length; they differ only in the GUID of
// the vendor node. A comparison of node types or lengths alone would mix up the two disks.
const QzHost::DevicePathBytes  kRamPath   = QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::VendorNode (1, gRamDiskCreateProtocolGuid) });
// As long as the RAM disk's path: only the path's start tells the two apart.
const QzHost::DevicePathBytes  kOtherPath = QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::VendorNode (1, gStagingDiskGuid) });

EFI_STATUS EFIAPI CreateRam (RAM_DISK_CREATE_PROTOCOL *, UINT64 Size, EFI_HANDLE *Disk)
{
  // A request for another size fails here, so CreateStagingRamDisk can only succeed when it asks
  // for exactly the expected size.
  if (Size != OS_RECOVERY_RAM_DISK_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  *Disk = QzHost::HostDiskHandle ("ram");
  // The disk itself was added by Start; this only hands out its handle, which is null when no disk
  // named "ram" exists.
  return (*Disk == nullptr) ? EFI_NOT_FOUND : EFI_SUCCESS;
}
RAM_DISK_CREATE_PROTOCOL  mRamDisk = { CreateRam };

// Copies the bytes because fields such as those at offsets 11 and 67 are not aligned. Offset plus
// the size of T must lie within the buffer, as nothing checks it.
template <typename T> T At (const std::vector<uint8_t> &B, size_t Offset)
{
  T  Value;
  memcpy (&Value, &B[Offset], sizeof (T));
  return Value;
}

// CRC-32 (IEEE, reflected), bit by bit: independent of the core's table.
uint32_t Crc (const void *Data, size_t Size)
{
  uint32_t  C = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; I++) {
    C ^= ((const uint8_t *)Data)[I];
    for (int K = 0; K < 8; K++) {
      // The subtraction gives a mask of all ones when the low bit is set and zero otherwise. C = 1
      // becomes 0xEDB88320, while C = 2 just shifts to 1.
      C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1)));
    }
  }
  return ~C;
}

// The parameter is the block size. The TEST_F tests on this class have no parameter, so they must
// not call GetParam and run with the default of 512.
class StagingRamDiskTest : public ::testing::TestWithParam<UINT32> {
 protected:
  UINT32  BlockSize = 512;

  // Valid only after Start has added the disk, because the pointer is dereferenced unchecked.
  QzHost::FakeDisk &Ram () { return *QzHost::HostStorage ().Disk ("ram"); }
  std::vector<uint8_t> Read (UINT64 Offset, size_t Size)
  {
    std::vector<uint8_t>  B (Size);
    Ram ().Read (Offset, B.data (), Size);
    return B;
  }
  // Begins a new POST with an empty RAM disk and then installs the protocol that hands it out.
  // Board runs right after the disk is added, so it can alter that disk or add others. BlockSize
  // must be set before the call.
  void Start (const std::function<void ()> &Board = {})
  {
    StartPost ([&] {
      // The size divided by the block size gives 2097152 blocks of 512 bytes or 262144 of 4096,
      // which is 1 GiB either way.
      QzHost::HostStorage ().AddDisk ("ram", kRamPath, BlockSize, OS_RECOVERY_RAM_DISK_SIZE / BlockSize);
      // Calling an empty std::function throws, so the default argument has to be tested first.
      if (Board) {
        Board ();
      }
    });
    EFI_HANDLE  Handle = nullptr;
    ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gRamDiskCreateProtocolGuid, EFI_NATIVE_INTERFACE, &mRamDisk),
               EFI_SUCCESS);
  }
  // The disk (or its bytes from Offset on) into a sparse file of the run.
  std::string Dump (const std::string &Name, UINT64 Offset, UINT64 Size)
  {
    std::string  Path = ::testing::TempDir () + "/" + Name;
    int          Fd   = open (Path.c_str (), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE (Fd, 0);
    // Sets the full length at once; ranges that no block fills stay holes and read as zeros.
    EXPECT_EQ (ftruncate (Fd, (off_t)Size), 0);
    for (const auto &[Lba, Block] : Ram ().Blocks) {
      UINT64  Byte = Lba * BlockSize;
      // Keeps the blocks inside the window and shifts them to its start. With an offset of 17920
      // and 512-byte blocks, block 35 lands at file position 0 and blocks 0 to 34 are left out.
      if ((Byte >= Offset) && (Byte < Offset + Size)) {
        EXPECT_EQ (pwrite (Fd, Block.data (), Block.size (), (off_t)(Byte - Offset)), (ssize_t)Block.size ());
      }
    }
    close (Fd);
    return Path;
  }
  // Zero means that the shell ran the tool and the tool reported success. A tool that is not
  // installed gives a non-zero result and fails the test.
  static int Run (const std::string &Command) { return std::system ((Command + " >/dev/null 2>&1").c_str ()); }
};

// The expected numbers are written out, so an error in the code's arithmetic is not repeated in
// the test.
struct LAYOUT {
  UINT32  BlockSize;
  UINT64  LastLba, FirstUsable, LastUsable, BackupEntries;
  UINT8   PerCluster;
  UINT32  FatSectors, FreeClusters;
};

TEST_P (StagingRamDiskTest, LaysOutTheDiskExactlyAndTheToolsAcceptIt)
{
  // At 512 bytes the 16384 bytes of entries take 32 blocks, so the backup entries start at 2097151
  // - 32 = 2097119 and the last usable block is 2097118. At 4096 bytes they take 4 blocks, giving
  // 262139 and 262138. The first usable block leaves one block free after the primary entries: 2 +
  // 32 + 1 = 35, and 2 + 4 + 1 = 7.
  static const LAYOUT  Layouts[] = {
    { 512,  2097151, 35, 2097118, 2097119, 8, 2045, 261619 },
    { 4096, 262143,  7,  262138,  262139,  1, 2032, 258035 },
  };
  const LAYOUT  &L = (GetParam () == 512) ? Layouts[0] : Layouts[1];
  BlockSize = L.BlockSize;
  // Both ends are inclusive: 2097118 - 35 + 1 = 2097084 sectors.
  const UINT64  PartSectors = L.LastUsable - L.FirstUsable + 1;
  Start ([&] {
    // Garbage where the root directory's cluster will lie: a RAM disk need not be zero-filled.
    std::vector<uint8_t>  Junk (BlockSize * L.PerCluster, 0xA5);
    // The root cluster follows 32 reserved sectors and two FATs: at 512 bytes that is block 35 +
    // 32 + 2 * 2045 = 4157. The junk makes the later all-zero check prove that formatting really
    // wrote there.
    QzHost::HostStorage ().Disk ("ram")->Write ((L.FirstUsable + 32 + 2 * L.FatSectors) * BlockSize, Junk.data (), Junk.size ());
  });

  EFI_HANDLE  Partition = nullptr;
  ASSERT_EQ (CreateStagingRamDisk (nullptr, &Partition), EFI_SUCCESS);
  auto  Children = QzHost::HostPartitionHandles (QzHost::HostDiskHandle ("ram"));
  ASSERT_EQ (Children.size (), 1u);
  EXPECT_EQ (Partition, Children[0]);

  auto  Mbr = Read (0, 512);
  EXPECT_EQ (At<uint16_t> (Mbr, 510), 0xAA55);
  EXPECT_EQ (std::vector<uint8_t> (Mbr.begin () + 446, Mbr.begin () + 454),
             (std::vector<uint8_t>{ 0x00, 0x00, 0x02, 0x00, 0xEE, 0x0F, 0xFF, 0xFF }));
  EXPECT_EQ (At<uint32_t> (Mbr, 454), 1u);
  // The record covers the disk except block 0, so its length equals the number of the last block.
  EXPECT_EQ (At<uint32_t> (Mbr, 458), (uint32_t)L.LastLba);

  for (bool Primary : { true, false }) {
    // Names the copy in a failure message, since both passes run the same checks.
    SCOPED_TRACE (Primary ? "primary" : "backup");
    // The whole block is read, because the bytes behind the header are checked as well.
    auto  H = Read ((Primary ? 1 : L.LastLba) * BlockSize, BlockSize);
    EFI_PARTITION_TABLE_HEADER  Header;
    memcpy (&Header, H.data (), sizeof (Header));
    EXPECT_EQ (Header.Header.Signature, EFI_PTAB_HEADER_ID);
    EXPECT_EQ (Header.MyLBA, Primary ? 1 : L.LastLba);
    EXPECT_EQ (Header.AlternateLBA, Primary ? L.LastLba : 1);
    EXPECT_EQ (Header.FirstUsableLBA, L.FirstUsable);
    EXPECT_EQ (Header.LastUsableLBA, L.LastUsable);
    EXPECT_EQ (Header.PartitionEntryLBA, Primary ? 2 : L.BackupEntries);
    EXPECT_TRUE (QzHost::GuidEqual (Header.DiskGUID, gStagingDiskGuid));
    auto  Entries = Read (Header.PartitionEntryLBA * BlockSize, 16384);
    EXPECT_EQ (Header.PartitionEntryArrayCRC32, Crc (Entries.data (), Entries.size ()));
    uint32_t  Stored = Header.Header.CRC32;
    // The header's CRC is computed with its own field set to zero, so the stored value has to be
    // saved first.
    Header.Header.CRC32 = 0;
    EXPECT_EQ (Stored, Crc (&Header, 92));
    EXPECT_TRUE (std::all_of (H.begin () + 92, H.end (), [] (uint8_t B) { return B == 0; }));
    EFI_PARTITION_ENTRY  Entry;
    memcpy (&Entry, Entries.data (), sizeof (Entry));
    EXPECT_TRUE (QzHost::GuidEqual (Entry.PartitionTypeGUID, gEfiPartTypeSystemPartGuid));
    EXPECT_TRUE (QzHost::GuidEqual (Entry.UniquePartitionGUID, gOsBootPartitionGuid));
    EXPECT_EQ (Entry.StartingLBA, L.FirstUsable);
    EXPECT_EQ (Entry.EndingLBA, L.LastUsable);
    EXPECT_EQ (QzHost::Narrow ((const char16_t *)Entry.PartitionName), "os_boot");
  }

  const UINT64  Base = L.FirstUsable * BlockSize;
  auto  Boot = Read (Base, 512);
  EXPECT_EQ (At<uint16_t> (Boot, 11), BlockSize);
  EXPECT_EQ (Boot[13], L.PerCluster);
  EXPECT_EQ (At<uint32_t> (Boot, 32), PartSectors);
  EXPECT_EQ (At<uint32_t> (Boot, 36), L.FatSectors);
  EXPECT_EQ (At<uint32_t> (Boot, 67), 0x12071990u);
  // Sector 6 of the partition holds a copy of the boot sector, which must match byte for byte.
  EXPECT_EQ (Read (Base + 6 * BlockSize, 512), Boot);
  auto  Info = Read (Base + BlockSize, 512);
  EXPECT_EQ (std::string ((const char *)Info.data (), 4), "RRaA");
  // At 512 bytes, 2097084 - 32 - 4090 = 2092962 data sectors make 261620 whole clusters of eight;
  // the root directory uses one, leaving 261619.
  EXPECT_EQ (At<uint32_t> (Info, 488), L.FreeClusters);
  EXPECT_EQ (At<uint32_t> (Info, 492), 2u);
  EXPECT_EQ (At<uint32_t> (Info, 508), 0xAA550000u);
  // The second FAT starts right behind the first, at sector 32 + 2045 = 2077 with 512-byte blocks.
  // Entries 0 and 1 are reserved, entry 2 ends the root directory's chain and entry 3 is still
  // free.
  for (UINT32 Fat = 0; Fat < 2; Fat++) {
    auto  F = Read (Base + (32 + Fat * L.FatSectors) * BlockSize, 16);
    EXPECT_EQ (At<uint32_t> (F, 0), 0x0FFFFFF8u);
    EXPECT_EQ (At<uint32_t> (F, 4), 0x0FFFFFFFu);
    EXPECT_EQ (At<uint32_t> (F, 8), 0x0FFFFFFFu);
    EXPECT_EQ (At<uint32_t> (F, 12), 0u);
  }
  auto  Root = Read (Base + (32 + 2 * L.FatSectors) * BlockSize, BlockSize * L.PerCluster);
  EXPECT_TRUE (std::all_of (Root.begin (), Root.end (), [] (uint8_t B) { return B == 0; }));

  // The block size in the names keeps the dumps of the two parameters apart.
  const std::string  Tag  = std::to_string (BlockSize);
  const std::string  Disk = Dump ("staging-" + Tag + ".img", 0, OS_RECOVERY_RAM_DISK_SIZE);
  const std::string  Part = Dump ("staging-" + Tag + ".part", Base, PartSectors * BlockSize);
  if (BlockSize == 512) {   // sgdisk reads disk images as 512-byte sectors
    EXPECT_EQ (Run ("sgdisk -v " + Disk), 0);
  }
  EXPECT_EQ (Run ("fsck.fat -n " + Part), 0);
  // The offset after @@ points mtools at the partition inside the whole-disk dump, so the volume
  // is also read at its real place.
  EXPECT_EQ (Run ("MTOOLS_SKIP_CHECK=1 mdir -i " + Disk + "@@" + std::to_string (Base) + " ::/"), 0);
  unlink (Disk.c_str ());
  unlink (Part.c_str ());
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, StagingRamDiskTest, ::testing::Values (512u, 4096u));

TEST_F (StagingRamDiskTest, RefusesWhatItMustNotLayOut)
{
  EFI_HANDLE  Partition = nullptr;
  Start ();
  EFI_HANDLE  Disk = QzHost::HostDiskHandle ("ram");
  // No protective MBR yet.
  EXPECT_EQ (AddOsBootPartition (Disk, &Partition), EFI_INVALID_PARAMETER);
  // With the MBR and GPT written, the same call that was just refused succeeds.
  ASSERT_EQ (WriteGptDisk (Disk), EFI_SUCCESS);
  ASSERT_EQ (AddOsBootPartition (Disk, &Partition), EFI_SUCCESS);
  EXPECT_EQ (AddOsBootPartition (Disk, &Partition), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FormatFat32Partition (Disk), EFI_INVALID_PARAMETER);       // the disk is no partition
  EXPECT_EQ (WriteGptDisk (Partition), EFI_INVALID_PARAMETER);          // a partition is no disk

  // A new Start replaces the disk, so the partition made above is gone and the handles from before
  // must not be used again.
  Start ([] { QzHost::HostStorage ().Disk ("ram")->ReadOnly = true; });
  EXPECT_EQ (CreateStagingRamDisk (nullptr, &Partition), EFI_INVALID_PARAMETER);
  // No block was written at all, so the refusal came before the first write.
  EXPECT_TRUE (Ram ().Blocks.empty ());
}

TEST_F (StagingRamDiskTest, ASecondDiskWithTheSameGuidIsNeitherTakenNorTouched)
{
  Start ([] {
    // This disk carries the same disk GUID, partition GUID, type and name, so a search by GUID
    // alone would find it.
    auto  &Other = QzHost::HostStorage ().AddDisk ("other", kOtherPath, 512, 65536);
    QzHost::FakeStorage::WriteGpt (Other, { { gEfiPartTypeSystemPartGuid, gOsBootPartitionGuid, 34, 65000, u"os_boot" } },
                                   gStagingDiskGuid);
  });
  // A copy of the blocks, not a reference; otherwise the last comparison would compare the disk
  // with itself.
  auto  Before = QzHost::HostStorage ().Disk ("other")->Blocks;
  EFI_HANDLE  Partition = nullptr;
  // Before the staging disk is laid out, a search limited to it must find nothing, although the
  // other disk has a match.
  ASSERT_EQ (FindOsBootPartition (QzHost::HostDiskHandle ("ram"), &Partition), EFI_NOT_FOUND);
  ASSERT_EQ (CreateStagingRamDisk (nullptr, &Partition), EFI_SUCCESS);
  EXPECT_EQ (Partition, QzHost::HostPartitionHandles (QzHost::HostDiskHandle ("ram")).at (0));
  EXPECT_EQ (QzHost::HostStorage ().Disk ("other")->Blocks, Before);
}

TEST (Fat32ClusterTable, RowBounds)
{
  // The pairs sit on both sides of a limit: 532480 sectors still get one sector per cluster and
  // 532481 get eight. A result of 0 means the volume is too small for FAT32. The 2097084 sectors
  // of the 512-byte layout fall in the row of eight.
  struct { UINT32 Sectors; UINT8 PerCluster; } Cases[] = {
    { 66600, 0 }, { 66601, 1 }, { 532480, 1 }, { 532481, 8 }, { 16777216, 8 }, { 16777217, 16 },
    { 33554432, 16 }, { 67108864, 32 }, { 67108865, 64 }, { 0xFFFFFFFF, 64 },
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ (Fat32SectorsPerCluster (Case.Sectors), Case.PerCluster) << Case.Sectors;
  }
}

}  // namespace
