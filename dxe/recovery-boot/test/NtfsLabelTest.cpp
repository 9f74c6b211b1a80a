/** @file  The MBR recovery-partition search and the NTFS $Volume record location. **/
#include "RecoveryFixture.h"

namespace RecoveryTest {
namespace {

// One boot sector geometry and the location expected from it. Lba and RecordBytes are compared
// only for EFI_SUCCESS, so the failing rows leave them at 0. LastBlock is inclusive.
struct NTFS_CASE {
  std::string  Label;
  UINT16       BytesPerSector;
  UINT8        SectorsPerCluster;
  UINT64       MftCluster;
  // From 128 on this is a negative exponent: 0xF6 is 256 - 246 = 10, a record of 2^10 = 1024
  // bytes. Below 128 it counts clusters.
  UINT8        Code;
  UINT64       LastBlock;
  EFI_STATUS   Status;
  UINT64       Lba;          // with the partition at 1000
  UINT64       RecordBytes;
  BOOT_EXEC_CASE_PRINTS_LABEL (NTFS_CASE)
};

// First row: the MFT starts 4 * 8 = 32 sectors into the partition, a 1024-byte record takes 2
// sectors and $Volume is record 3, giving 1000 + 32 + 6 = 1038. 2^61 clusters of 8 sectors would
// wrap to 0 and look valid. In SumOverflows the partition start still fits, reaching 2^64 - 1
// exactly, and only the record offset of 6 overflows. Both rows set LastBlock to the maximum so
// that the end-of-disk check cannot hide a missed overflow.
const NTFS_CASE  kNtfsCases[] = {
  { "Code0xF6",            512, 8, 4, 0xF6, 1u << 20, EFI_SUCCESS, 1000 + 32 + 3 * 2, 1024 },
  { "Code0xF4",            512, 8, 4, 0xF4, 1u << 20, EFI_SUCCESS, 1000 + 32 + 3 * 8, 4096 },
  { "Code0xEAIsTheLargest", 512, 8, 4, 0xEA, 1u << 20, EFI_SUCCESS, 1000 + 32 + 3 * 8192, 0x400000 },
  { "Code0xE9TooLarge",    512, 8, 4, 0xE9, 1u << 20, EFI_NOT_FOUND, 0, 0 },
  { "Code0x80WouldShiftBy128", 512, 8, 4, 0x80, 1u << 20, EFI_NOT_FOUND, 0, 0 },
  { "Code0xC0WouldShiftBy64", 512, 8, 4, 0xC0, 1u << 20, EFI_NOT_FOUND, 0, 0 },
  { "ZeroSectorsPerCluster", 512, 0, 4, 0xF6, 1u << 20, EFI_INVALID_PARAMETER, 0, 0 },
  { "ZeroBytesPerSector",  0, 8, 4, 0xF6, 1u << 20, EFI_INVALID_PARAMETER, 0, 0 },
  { "PositiveCode1IsOneCluster", 512, 8, 4, 1, 1u << 20, EFI_SUCCESS, 1000 + 32 + 3 * 8, 4096 },
  { "PositiveCode2IsTwoClusters", 512, 8, 4, 2, 1u << 20, EFI_SUCCESS, 1000 + 32 + 3 * 16, 8192 },
  { "PositiveCodeTooLarge", 4096, 128, 4, 127, 1u << 20, EFI_NOT_FOUND, 0, 0 },
  { "PositiveCode0",       512, 8, 4, 0, 1u << 20, EFI_NOT_FOUND, 0, 0 },
  { "MftCluster2Pow61Overflows", 512, 8, 1ULL << 61, 0xF6, ~0ULL, EFI_NOT_FOUND, 0, 0 },
  { "SumOverflows",        512, 1, ~0ULL - 1000, 0xF6, ~0ULL, EFI_NOT_FOUND, 0, 0 },
  { "LbaPastTheEnd",       512, 8, 4, 0xF6, 1000 + 32 + 5, EFI_NOT_FOUND, 0, 0 },
  { "LbaOnTheLastBlock",   512, 8, 4, 0xF6, 1000 + 32 + 6, EFI_SUCCESS, 1000 + 32 + 6, 1024 },
};

class NtfsRecordTest : public ::testing::TestWithParam<NTFS_CASE> {};

TEST_P (NtfsRecordTest, Location)
{
  const auto             &Case = GetParam ();
  // The location is computed without reading the disk, so a zeroed protocol with just its Media
  // set is enough. The sector size used comes from the boot sector, not from Media.BlockSize.
  EFI_BLOCK_IO_MEDIA     Media {};
  EFI_BLOCK_IO_PROTOCOL  BlockIo {};
  Media.BlockSize  = 512;
  Media.LastBlock  = Case.LastBlock;
  BlockIo.Media    = &Media;
  NTFS_GEOMETRY  Geometry { Case.BytesPerSector, Case.SectorsPerCluster, Case.MftCluster, Case.Code };
  Bytes          Sector = NtfsBootSector (Geometry);
  UINT64         Lba = 0, RecordBytes = 0;
  EXPECT_EQ (GetNtfsVolumeRecordLocation (&BlockIo, Sector.data (), 1000, &Lba, &RecordBytes), Case.Status);
  // The outputs are written only on success, so after a failure there is nothing to compare.
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ (Lba, Case.Lba);
    EXPECT_EQ (RecordBytes, Case.RecordBytes);
  }
}

INSTANTIATE_TEST_SUITE_P (BootSectors, NtfsRecordTest, ::testing::ValuesIn (kNtfsCases), CaseName<NTFS_CASE>);

// One MBR disk and the outcome of the search. Entries is what the partition table says and Volumes
// is what lies on the disk; the two are separate so that a labelled volume can sit behind an entry
// that must be skipped.
struct LABEL_CASE {
  std::string                         Label;
  UINT32                              BlockSize;
  std::vector<QzHost::MbrPartition>   Entries;
  std::vector<std::pair<UINT32, long>> Volumes;   // start LBA, label offset (-1: none)
  NTFS_GEOMETRY                       Geometry;
  bool                                Found;
  UINT32                              Lba;
  BOOT_EXEC_CASE_PRINTS_LABEL (LABEL_CASE)
};

// One 4096-byte sector per cluster and a record of 2^12 bytes, so each record fills one block.
// With the volume at 256, $Volume is at 256 + 4 + 3 = 263.
const NTFS_GEOMETRY  k4K { 4096, 1, 4, 0xF4 };

// The label is compared with its terminator: 12 UTF-16 units, 24 bytes. In 1024 bytes it fits at
// offset 1000 but not at 1001, where the last byte is cut off; with 4096-byte blocks the limits
// are 4072 and 4073. The row with type 0x0C has a labelled volume at 2048 too, so finding 8192
// proves that the entry was skipped for its type. Blocks of 256 bytes cannot hold the fields that
// reach byte 511.
const LABEL_CASE  kLabelCases[] = {
  { "Type07", 512, { { 0x07, 2048, 100000 } }, { { 2048, 0x98 } }, {}, true, 2048 },
  { "Type83", 512, { { 0x83, 4096, 100000 } }, { { 4096, 0x98 } }, {}, true, 4096 },
  { "Type0CAndStartZeroAreSkipped", 512, { { 0x07, 0, 100 }, { 0x0C, 2048, 1000 }, { 0x07, 8192, 1000 } },
    { { 2048, 0x98 }, { 8192, 0x98 } }, {}, true, 8192 },
  { "UnlabelledVolume", 512, { { 0x07, 2048, 100000 } }, { { 2048, -1 } }, {}, false, 0 },
  { "LabelAtTheLastOffsetWhereItFits", 512, { { 0x07, 2048, 100000 } }, { { 2048, 1024 - 24 } }, {}, true, 2048 },
  { "LabelCutOffByTheEndOfTheBytesRead", 512, { { 0x07, 2048, 100000 } }, { { 2048, 1024 - 23 } }, {}, false, 0 },
  { "Blocks4096", 4096, { { 0x07, 256, 10000 } }, { { 256, 4096 - 24 } }, k4K, true, 256 },
  { "Blocks4096LabelCutOff", 4096, { { 0x07, 256, 10000 } }, { { 256, 4096 - 23 } }, k4K, false, 0 },
  { "Blocks256AreSkipped", 256, { { 0x07, 2048, 100000 } }, { { 2048, 0x98 } }, { 256, 8, 4, 0xF6 }, false, 0 },
};

class RecoveryPartitionTest : public ::testing::TestWithParam<LABEL_CASE> {};

TEST_P (RecoveryPartitionTest, Search)
{
  const auto  &Case = GetParam ();
  StartRecoveryPost ([&] {
    auto  &Disk = AddMbrDisk ("mbr", 0, Case.Entries, Case.BlockSize);
    for (const auto &Volume : Case.Volumes) {
      WriteNtfsVolume (Disk, Volume.first, Case.Geometry, Volume.second);
    }
  });
  // The 0xAB fill makes the clearing visible: a search without a hit must still leave 0xFF in the
  // LBA bytes.
  auto  &Region = AddLegacyRegion (true, 0xAB);
  EXPECT_EQ (FindRecoveryPartition (), Case.Found);
  EXPECT_EQ (mRecoveryBlockHandle, Case.Found ? QzHost::HostDiskHandle ("mbr") : nullptr);
  // Byte 0 stays 0 even on a hit, because the search only stores the LBA and arming is a later
  // step.
  UINT32  Lba = Case.Found ? Case.Lba : 0xFFFFFFFF;
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x00, (uint8_t)Lba, (uint8_t)(Lba >> 8), (uint8_t)(Lba >> 16), (uint8_t)(Lba >> 24) }));
  EXPECT_EQ (Region.WritesWhileLocked, 0u);
}

INSTANTIATE_TEST_SUITE_P (Disks, RecoveryPartitionTest, ::testing::ValuesIn (kLabelCases), CaseName<LABEL_CASE>);

// Without a label, the first non-GPT drive with storage security becomes the legacy disk without
// a mailbox LBA; arming then leaves Armed at 0.
TEST (RecoveryPartition, FallbackIsTheFirstNonGptDriveWithStorageSecurity)
{
  // No volume is written, so no label can match and the choice falls to storage security. "plain"
  // gets none; the other three disks qualify, and the first one met is kept.
  StartRecoveryPost ([] {
    AddLoaderDisk ({ "gpt", DISK_KIND::Sata, false, false }, 0);
    AddMbrDisk ("plain", 1, { { 0x07, 2048, 1000 } });
    AddMbrDisk ("secure", 2, { { 0x07, 2048, 1000 } });
    AddMbrDisk ("secure2", 3, { { 0x07, 2048, 1000 } });
  });
  InstallStorageSecurity (QzHost::HostDiskHandle ("gpt"), 1);
  InstallStorageSecurity (QzHost::HostDiskHandle ("secure"), 1);
  InstallStorageSecurity (QzHost::HostDiskHandle ("secure2"), 1);
  AddLegacyRegion ();
  // The GPT disk's partition child has no storage security; the whole disk has no GPT node.
  EXPECT_TRUE (FindRecoveryPartition ());
  EXPECT_EQ (mRecoveryBlockHandle, QzHost::HostDiskHandle ("gpt"));
  // The fallback stores no LBA, so arming succeeds without setting byte 0.
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_ARM, 0), EFI_SUCCESS);
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x00, 0xFF, 0xFF, 0xFF, 0xFF }));
}

// There is no legacy region either: the clearing at the start of the search fails, and the search
// goes on regardless. The whole recovery then reports EFI_SUCCESS, its result for nothing found.
TEST (RecoveryPartition, NothingWithoutLabelOrStorageSecurity)
{
  StartRecoveryPost ([] { AddMbrDisk ("plain", 1, { { 0x07, 2048, 1000 } }); });
  EXPECT_FALSE (FindRecoveryPartition ());
  EXPECT_EQ (mRecoveryBlockHandle, nullptr);
  EXPECT_EQ (BootLocalRecovery (0, nullptr), EFI_SUCCESS);
}

// A failing read skips that partition; the next one is still searched.
TEST (RecoveryPartition, UnreadableBootSectorIsSkipped)
{
  StartRecoveryPost ([] {
    auto  &Disk = AddMbrDisk ("mbr", 0, { { 0x07, 2048, 1000 }, { 0x07, 8192, 1000 } });
    WriteNtfsVolume (Disk, 2048, {}, 0x98);
    WriteNtfsVolume (Disk, 8192, {}, 0x98);
    // Only the boot sector of the first volume fails. Since both volumes carry the label, the
    // result tells which one was used: 8192 is 0x2000, stored as 00 20 00 00, while 2048 would
    // give 00 08 00 00.
    Disk.FailingBlocks.insert (2048);
  });
  AddLegacyRegion ();
  EXPECT_TRUE (FindRecoveryPartition ());
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x00, 0x00, 0x20, 0x00, 0x00 }));
}

}  // namespace
}  // namespace RecoveryTest
