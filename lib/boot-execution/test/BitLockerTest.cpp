/** @file  IsBitLockerBootDevice on simulated disks (MBR partitions with and without a BitLocker
           boot sector, removable media, damaged fields, 4 KB sectors, partition starts beyond
           the medium, the option forms that name a disk), and the two steps BootLoadOption takes
           for a BitLocker disk: the factory state around the image and the USB connection of a
           fast boot. **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"
#include <HostStorage.h>
#include <CmosBank2.h>
#include <ManufacturingData.h>

using namespace BootExecTest;

namespace {

const Bytes  kDiskNodesA = Concat ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kDiskA      = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kDiskB      = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });
const Bytes  kOnDiskA    = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), FileNode (u"\\EFI\\x.efi") });
const Bytes  kLoader     = PeImage (0x8664, 10, "bitlocker-loader");

// A BitLocker boot sector, optionally damaged at one byte (offset, value).
Bytes
BitLockerSector (int DamageOffset = -1, uint8_t DamageValue = 0)
{
  Bytes  Sector (512, 0);
  std::memcpy (Sector.data () + 3, "-FVE-FS-", 8);
  Sector[11] = 0x00;      // bytes per sector 512 (little-endian 0x0200)
  Sector[12] = 0x02;
  Sector[13] = 8;         // sectors per cluster
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  if (DamageOffset >= 0) {
    Sector[(size_t)DamageOffset] = DamageValue;
  }
  return Sector;
}

struct DISK_LAYOUT {
  UINT32  BlockSize  = 512;
  bool    Removable  = false;
  Bytes   Sector;                 // written at the partition start (block 64)
  UINT32  StartLba   = 64;
  bool    FailStart  = false;
  UINT32  IoAlign    = 0;
};

// Disk "A" with one MBR partition at StartLba holding Sector.
void
AddDiskA (const DISK_LAYOUT &Layout)
{
  auto  &Disk = QzHost::HostStorage ().AddDisk ("A", kDiskA, Layout.BlockSize, 4096, Layout.Removable);
  Disk.IoAlign = Layout.IoAlign;
  QzHost::FakeStorage::WriteMbr (Disk, { { 0x07, Layout.StartLba, 1024 } });
  if (!Layout.Sector.empty ()) {
    Disk.Write ((UINT64)Layout.StartLba * Layout.BlockSize, Layout.Sector.data (), Layout.Sector.size ());
  }
  if (Layout.FailStart) {
    Disk.FailingBlocks.insert (Layout.StartLba);
  }
}

bool
ScanOption (const Bytes &FilePath)
{
  OptionHolder  Option;
  EXPECT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"Windows", FilePath), EFI_SUCCESS);
  return IsBitLockerBootDevice (&Option.Record) != FALSE;
}

struct SCAN_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (SCAN_CASE)
  DISK_LAYOUT Disk;
  bool        Hit;
};

class BitLockerScanTest : public ::testing::TestWithParam<SCAN_CASE> {};

TEST_P (BitLockerScanTest, FindsTheBootSectorOfAFixedDisk)
{
  const SCAN_CASE  &Case = GetParam ();
  StartPost ([&] { AddDiskA (Case.Disk); });
  EXPECT_EQ (ScanOption (kOnDiskA), Case.Hit);
}

DISK_LAYOUT
Layout (Bytes Sector, UINT32 BlockSize = 512, bool Removable = false, UINT32 StartLba = 64, bool FailStart = false,
        UINT32 IoAlign = 0)
{
  DISK_LAYOUT  Out;
  Out.Sector    = std::move (Sector);
  Out.BlockSize = BlockSize;
  Out.Removable = Removable;
  Out.StartLba  = StartLba;
  Out.FailStart = FailStart;
  Out.IoAlign   = IoAlign;
  return Out;
}

const SCAN_CASE  mScanCases[] = {
  { "Hit", Layout (BitLockerSector ()), true },
  { "HitOn4KSectors", Layout (BitLockerSector (), 4096), true },
  { "Removable", Layout (BitLockerSector (), 512, true), false },
  { "PlainNtfs", Layout ([] { Bytes S = BitLockerSector (); std::memcpy (S.data () + 3, "NTFS    ", 8); return S; } ()), false },
  { "SignatureOff", Layout (BitLockerSector (10, '_')), false },
  { "ReservedSectors", Layout (BitLockerSector (14, 1)), false },
  { "FatCount", Layout (BitLockerSector (16, 2)), false },
  { "Byte20", Layout (BitLockerSector (20, 1)), false },
  { "MediaWord22", Layout (BitLockerSector (23, 1)), false },
  { "TotalSectors32", Layout (BitLockerSector (35, 1)), false },
  { "StartBeyondTheDisk", Layout (BitLockerSector (), 512, false, 0x10000), false },
  { "StartUnreadable", Layout (BitLockerSector (), 512, false, 64, true), false },
  // The host's pool is 8-byte aligned only: an unaligned buffer is refused by the disk.
  { "HitWithIoAlign16", Layout (BitLockerSector (), 512, false, 64, false, 16), true },
  { "HitOn4KSectorsWithIoAlign4K", Layout (BitLockerSector (), 4096, false, 64, false, 4096), true },
  { "NoPartitionContent", Layout ({}), false },
};
INSTANTIATE_TEST_SUITE_P (Disks, BitLockerScanTest, ::testing::ValuesIn (mScanCases), CaseName<SCAN_CASE>);

TEST (BitLockerScan, WholeDiskVolumeIsTestedWhenEveryEntryIsUsed)
{
  // A BitLocker volume without a partition table: its boot code fills the four entries with
  // starts beyond the medium, so only the disk's own first sector can hit.
  StartPost ([] {
    auto  &Disk   = QzHost::HostStorage ().AddDisk ("A", kDiskA, 512, 4096);
    Bytes Sector  = BitLockerSector ();
    std::memset (Sector.data () + 446, 0x41, 64);
    Disk.Write (0, Sector.data (), Sector.size ());
  });
  EXPECT_TRUE (ScanOption (kOnDiskA));
}

TEST (BitLockerScan, FailedReadEndsTheScanWithFalse)
{
  for (bool Fail : { false, true }) {
    StartPost ([&] {
      auto  &Disk = QzHost::HostStorage ().AddDisk ("A", kDiskA, 512, 8192);
      QzHost::FakeStorage::WriteMbr (Disk, { { 0x07, 64, 1024 }, { 0x07, 2048, 4096 } });
      Bytes  Sector = BitLockerSector ();
      Disk.Write (2048 * 512, Sector.data (), Sector.size ());
      if (Fail) {
        Disk.FailingBlocks.insert (64);
      }
    });
    // The first partition's sector cannot be read: the second, BitLocker one, is not tried.
    EXPECT_EQ (ScanOption (kOnDiskA), !Fail) << Fail;
  }
}

TEST (BitLockerScan, HandleWithoutDeviceNodesIsNoOptionsDisk)
{
  // A BitLocker disk whose Block I/O handle's path is the end node alone, and the option's own
  // disk B without BitLocker.
  StartPost ([] {
    auto  &Bare = QzHost::HostStorage ().AddDisk ("bare", Path ({}), 512, 4096);
    QzHost::FakeStorage::WriteMbr (Bare, { { 0x07, 64, 1024 } });
    Bytes  Sector = BitLockerSector ();
    Bare.Write (64 * 512, Sector.data (), Sector.size ());
    QzHost::HostStorage ().AddDisk ("B", kDiskB, 512, 4096);
  });
  EXPECT_FALSE (ScanOption (Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1), FileNode (u"\\EFI\\x.efi") })));
  EXPECT_FALSE (ScanOption (Path ({ BbsNode (2), PciRootNode (), PciNode (0x17, 0), SataNode (1) })));
}

TEST (BitLockerScan, OnlyTheDiskTheOptionNamesIsScanned)
{
  StartPost ([] {
    QzHost::HostStorage ().AddDisk ("A", kDiskA, 512, 4096);
    auto  &Disk = QzHost::HostStorage ().AddDisk ("B", kDiskB, 512, 4096);
    QzHost::FakeStorage::WriteMbr (Disk, { { 0x07, 64, 1024 } });
    Bytes Sector = BitLockerSector ();
    Disk.Write (64 * 512, Sector.data (), Sector.size ());
  });
  EXPECT_FALSE (ScanOption (kOnDiskA));
  EXPECT_TRUE (ScanOption (Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1), FileNode (u"\\EFI\\x.efi") })));
}

// The hard-drive node the partition driver gave partition 1 of disk A.
Bytes
PartitionNode ()
{
  for (EFI_HANDLE Child : QzHost::HostPartitionHandles (QzHost::HostDiskHandle ("A"))) {
    Bytes  Full = PathBytes (DevicePathFromHandle (Child));
    size_t Offset = kDiskNodesA.size ();
    if ((Full.size () > Offset + 4) && (Full[Offset] == MEDIA_DEVICE_PATH) && (Full[Offset + 1] == MEDIA_HARDDRIVE_DP)) {
      return Bytes (Full.begin () + (ptrdiff_t)Offset, Full.begin () + (ptrdiff_t)Offset + Full[Offset + 2]);
    }
  }
  return {};
}

TEST (BitLockerScan, ShortFormAndBbsOptionsNameTheirDisk)
{
  StartPost ([] { AddDiskA (Layout (BitLockerSector ())); });
  Bytes  Hd = PartitionNode ();
  ASSERT_FALSE (Hd.empty ());
  EXPECT_TRUE (ScanOption (Path ({ Hd, FileNode (u"\\EFI\\x.efi") }))) << "hard-drive short form";
  EXPECT_TRUE (ScanOption (Path ({ BbsNode (2), kDiskNodesA }))) << "BBS option of the disk";
  EXPECT_FALSE (ScanOption (Path ({ BbsNode (2), PciRootNode (), PciNode (0x17, 0), SataNode (1) })));
  EXPECT_FALSE (IsBitLockerBootDevice (nullptr));
}

//
// BootLoadOption's BitLocker steps: the loader lives on partition 1 (a FAT volume), BitLocker
// on partition 2 of the same disk.
//
struct STEPS_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (STEPS_CASE)
  bool        BitLocker;
  bool        FactoryFlag;       // FactoryConfigFlags byte 19
  bool        FactoryPcd;
  bool        FastBoot;          // CMOS bank-2 0x6B bit 0
  bool        UsbAlready;        // PcdFastBootUsbConnected before the boot
  bool        FactorySteps;
  bool        UsbConnected;
  bool        Bbs = false;       // the disk's BBS option, in a build without the legacy hook
};

class BitLockerStepsTest : public ::testing::TestWithParam<STEPS_CASE> {};

TEST_P (BitLockerStepsTest, FactoryStateAndUsbAroundTheImage)
{
  const STEPS_CASE  &Case = GetParam ();
  StartPost ([&] {
    DefineBootPcds ({ .FastBootUsbConnected = Case.UsbAlready, .FactoryModeEnable = Case.FactoryPcd });
    auto  &Disk = QzHost::HostStorage ().AddDisk ("A", kDiskA, 512, 8192);
    QzHost::FakeStorage::WriteMbr (Disk, { { 0xEF, 64, 1024 }, { 0x07, 2048, 4096 } });
    Bytes  Second = Case.BitLocker ? BitLockerSector () : Bytes (512, 0);
    Disk.Write (2048 * 512, Second.data (), Second.size ());
    auto  Volume = std::make_shared<QzHost::FakeVolume> ();
    Volume->AddFile (u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", kLoader);
    Disk.Volumes[1] = Volume;
  });
  QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, Case.FastBoot ? 1 : 0);
  Bytes  Flags (FACTORY_CONFIG_FLAGS_SIZE, 0);
  Flags[OFFSET_OF (FACTORY_CONFIG_FLAGS, FactoryMode)] = Case.FactoryFlag ? 1 : 0;
  PutVar (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, Flags);
  InstallFactoryMode (7);
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03);
  InstallUsbHostDriver ();
  RegisterBootTarget (kLoader, "bootmgfw");
  TraceBootServices ();

  EFI_HANDLE  Esp = nullptr;
  for (EFI_HANDLE Child : QzHost::HostPartitionHandles (QzHost::HostDiskHandle ("A"))) {
    if (Core ().Interface (Child, gEfiSimpleFileSystemProtocolGuid) != nullptr) {
      Esp = Child;
    }
  }
  ASSERT_NE (Esp, nullptr);
  Bytes  EspNodes = PathBytes (DevicePathFromHandle (Esp));
  EspNodes.resize (EspNodes.size () - sizeof (EFI_DEVICE_PATH_PROTOCOL));
  Bytes  LoaderPath = Path ({ EspNodes, FileNode (u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi") });
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"Windows Boot Manager",
                         Case.Bbs ? Path ({ BbsNode (2), kDiskNodesA }) : LoaderPath, {}, 0,
                         LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT),
             EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  ASSERT_EQ (Option->Status, Case.Bbs ? EFI_UNSUPPORTED : EFI_SUCCESS);

  if (Case.FactorySteps) {
    // Restored on the way out, also when no legacy hook could take a BBS option.
    EXPECT_EQ (FactoryStatesSet (), (std::vector<UINT32>{ 2, 7 }));
    if (!Case.Bbs) {
      EXPECT_LT (TraceIndex ("SetFactoryState 2"), TraceIndex ("StartImage"));
      EXPECT_GT (TraceIndex ("SetFactoryState 7"), TraceIndex ("StartImage returned"));
    }
  } else {
    EXPECT_TRUE (FactoryStatesSet ().empty ());
  }
  EXPECT_EQ (UsbHostStarts ().size (), Case.UsbConnected ? 1U : 0U);
  EXPECT_EQ (PcdBool ("PcdFastBootUsbConnected"), Case.UsbConnected || Case.UsbAlready);
}

const STEPS_CASE  mStepsCases[] = {
  //  Label                 BitLk  Flag   Pcd    Fast   UsbSet Factory Usb
  { "FactoryAndFastBoot",   true,  true,  true,  true,  false, true,   true  },
  { "NotBitLocker",         false, true,  true,  true,  false, false,  false },
  { "FactoryFlagOff",       true,  false, true,  false, false, false,  false },
  { "FactoryPcdOff",        true,  true,  false, false, false, false,  false },
  { "FullBootNoUsb",        true,  false, false, false, false, false,  false },
  { "UsbAlreadyConnected",  true,  false, false, true,  true,  false,  false },
  { "BbsWithoutLegacyHook", true,  true,  true,  false, false, true,   false, true },
};
INSTANTIATE_TEST_SUITE_P (Cases, BitLockerStepsTest, ::testing::ValuesIn (mStepsCases), CaseName<STEPS_CASE>);

}  // namespace
