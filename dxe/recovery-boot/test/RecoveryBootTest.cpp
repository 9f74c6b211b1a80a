/** @file  BootLocalRecovery over sets of volumes, the protocol entry and this build's library rows. **/
#include "RecoveryFixture.h"
#include <BootLibVariant.h>
#include <DriverUtilities.h>
#include <ManufacturingData.h>
#include <QzVariables.h>
#include <MemoryAllocationLib.h>

namespace RecoveryTest {

// Builds an x64 image (machine 0x8664) of subsystem 10, an EFI application. The volume's file and
// the registered boot target both take their bytes from here, so a test has to pass the same disk
// name and flag to both for a run to be traced back to its loader.
Bytes
LoaderImage (const std::string &Disk, bool Microsoft)
{
  return PeImage (0x8664, 10, LoaderName (Disk, Microsoft));
}

// Gives each kind of disk its controller: device 0x1D for NVMe, 0x14 for USB, 0x17 for the rest. A
// removable disk therefore has a plain SATA path and is told apart only by its medium.
Bytes
DiskPath (DISK_KIND Kind, UINT16 Port)
{
  switch (Kind) {
    // Port is not part of this path, so two NVMe disks in one test would share it.
    case DISK_KIND::Nvme:     return Path ({ PciRootNode (), PciNode (0x1D, 0), Node (3, 0x17, Concat ({ U32 (1), Bytes (8, 0) })) });
    case DISK_KIND::UsbStick:
    case DISK_KIND::UsbDisk:  return Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode ((uint8_t)Port) });
    default:                  return Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (Port) });
  }
}

// Adds a GPT disk with one EFI system partition and the loaders the test asks for. Port has to
// differ between the disks of a test, because the path of the SATA and USB kinds and the GUIDs of
// disk and partition are derived from it.
QzHost::FakeDisk &
AddLoaderDisk (const LOADER_DISK &Spec, UINT16 Port)
{
  // A USB disk reports fixed media, unlike a stick, so a check of the removable flag alone would
  // take it for an internal disk.
  bool   Removable = (Spec.Kind == DISK_KIND::UsbStick) || (Spec.Kind == DISK_KIND::Removable);
  auto  &Disk      = QzHost::HostStorage ().AddDisk (Spec.Name, DiskPath (Spec.Kind, Port), 512, 409600, Removable);
  if ((Spec.Kind == DISK_KIND::UsbStick) || (Spec.Kind == DISK_KIND::UsbDisk)) {
    Disk.Usb = std::make_unique<QzHost::UsbDescriptors> ();
    // Class 8, subclass 6, protocol 0x50 is USB mass storage with SCSI commands over bulk-only
    // transport.
    Disk.Usb->VendorId = 0x0781, Disk.Usb->ProductId = 0x5581, Disk.Usb->Class = 8, Disk.Usb->SubClass = 6;
    Disk.Usb->Protocol = 0x50;
  }
  // The standard partition type GUID of an EFI system partition.
  EFI_GUID  Esp  = { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } };
  EFI_GUID  Part = { 0x11110000u + Port, 0x2222, 0x3333, { 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, (uint8_t)Port } };
  EFI_GUID  Id   = { 0x99990000u + Port, 0x8888, 0x7777, { 0x66, 0x66, 0x55, 0x55, 0x55, 0x55, 0x55, (uint8_t)Port } };
  QzHost::FakeStorage::WriteGpt (Disk, { { Esp, Part, 2048, 206847, u"EFI system partition" } }, Id);
  auto  Volume = std::make_shared<QzHost::FakeVolume> ();
  if (Spec.Microsoft) {
    Volume->AddFile (u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", LoaderImage (Spec.Name, true));
  }
  if (Spec.Qz) {
    Volume->AddFile (u"\\EFI\\QZ\\SystemRecovery\\bootmgfw.efi", LoaderImage (Spec.Name, false));
  }
  // The default loader is on each of these disks, even one with neither recovery loader, so the
  // NothingFound row also shows that recovery does not fall back to it.
  Volume->AddFile (u"\\EFI\\BOOT\\BOOTX64.EFI", PeImage (0x8664, 10, "default@" + Spec.Name));
  Disk.Volumes[1] = Volume;
  return Disk;
}

// Writes just the partition table; a test adds volumes with WriteNtfsVolume. Blocks below 512
// bytes get twice the count, so 256 * 800000 is the same capacity as 512 * 400000.
QzHost::FakeDisk &
AddMbrDisk (const std::string &Name, UINT16 Port, const std::vector<QzHost::MbrPartition> &Entries, UINT32 BlockSize)
{
  auto  &Disk = QzHost::HostStorage ().AddDisk (Name, DiskPath (DISK_KIND::Sata, Port), BlockSize,
                                                 (BlockSize >= 512) ? 400000 : 800000);
  QzHost::FakeStorage::WriteMbr (Disk, Entries);
  return Disk;
}

// Starts a POST with the driver's globals cleared and the defaults in place. BeforeCore runs last,
// before the core starts, so it can add disks and replace the default boot lists or variables.
void
StartRecoveryPost (const std::function<void ()> &BeforeCore, bool Skip)
{
  // These globals outlive a test in the same process; a handle left from an earlier core would
  // look like a disk already found.
  mRecoveryFsHandle    = NULL;
  mRecoveryBlockHandle = NULL;
  ResetRecoveryDoubles ();
  StartPost ([&] {
    QzHost::HostPcdDefaults ().DefineNumber (kPlatformPcdSpace, PCD_TOKEN_SKIP_LOCKING_COLD_RESET, "PcdSkipLockingColdReset",
                                             QzHost::FakePcdStore::Kind::Boolean, Skip);
    DefineBootPcds ({});
    PutBootLists (DefaultBootLists ());
    if (BeforeCore) {
      BeforeCore ();
    }
  });
}

// Simulates a reset: non-volatile variables carry over and volatile ones are lost, which is how a
// marker such as the one for the locking reset reaches the next POST.
void
StartNextPost (const std::function<void ()> &BeforeCore)
{
  // Copied by value before the new POST begins, since the store is set up again there.
  std::vector<QzHost::FakeVariableStore::Variable>  Kept;
  for (const auto &Variable : Store ().All ()) {
    if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      Kept.push_back (Variable);
    }
  }
  StartRecoveryPost ([&] {
    // Put back after the default boot lists, so a kept variable wins over a default of the same
    // name, and before BeforeCore, which can still change it.
    for (const auto &Variable : Kept) {
      Store ().Put (Variable.Name, Variable.Guid, Variable.Attributes, Variable.Data);
    }
    if (BeforeCore) {
      BeforeCore ();
    }
  });
}

namespace {

struct RUN { std::string Name; Bytes LoadOptions; };
// Runs lists the loaders in the order they must start, with the load options each receives.
// EFI_LOAD_ERROR is the result once a loader was tried and came back; EFI_SUCCESS means that there
// was none to try.
struct LOCAL_CASE {
  std::string               Label;
  std::vector<LOADER_DISK>  Disks;
  std::vector<RUN>          Runs;
  EFI_STATUS                Status;
  BOOT_EXEC_CASE_PRINTS_LABEL (LOCAL_CASE)
};

// A space, the 12 characters of the switch and the terminator make 14 UTF-16 units, 28 bytes.
const Bytes  kBcd = Utf16z (u" /RecoveryBCD");

// The QZ loader goes first and gets no load options; when it returns, the Microsoft loader follows
// with the BCD switch. In the "AheadOfTheDisk" rows the external disk holds both loaders and comes
// first, yet only the internal disk's loader may run.
const LOCAL_CASE  kLocalCases[] = {
  { "QzLoaderOnly", { { "sata", DISK_KIND::Sata, false, true } }, { { "qz@sata", {} } }, EFI_LOAD_ERROR },
  { "MicrosoftLoaderOnly", { { "sata", DISK_KIND::Sata, true, false } }, { { "ms@sata", kBcd } }, EFI_LOAD_ERROR },
  { "BothLoaders", { { "sata", DISK_KIND::Sata, true, true } }, { { "qz@sata", {} }, { "ms@sata", kBcd } }, EFI_LOAD_ERROR },
  { "NvmeDisk", { { "nvme", DISK_KIND::Nvme, true, false } }, { { "ms@nvme", kBcd } }, EFI_LOAD_ERROR },
  { "StickAheadOfTheDisk", { { "stick", DISK_KIND::UsbStick, true, true }, { "sata", DISK_KIND::Sata, true, false } },
    { { "ms@sata", kBcd } }, EFI_LOAD_ERROR },
  { "UsbDiskAheadOfTheDisk", { { "usb", DISK_KIND::UsbDisk, true, true }, { "sata", DISK_KIND::Sata, true, false } },
    { { "ms@sata", kBcd } }, EFI_LOAD_ERROR },
  { "RemovableAheadOfTheDisk", { { "cd", DISK_KIND::Removable, true, true }, { "sata", DISK_KIND::Sata, true, false } },
    { { "ms@sata", kBcd } }, EFI_LOAD_ERROR },
  { "StickAlone", { { "stick", DISK_KIND::UsbStick, true, true } }, {}, EFI_SUCCESS },
  { "UsbDiskAlone", { { "usb", DISK_KIND::UsbDisk, true, true } }, {}, EFI_SUCCESS },
  { "RemovableAlone", { { "cd", DISK_KIND::Removable, true, true } }, {}, EFI_SUCCESS },
  { "NothingFound", { { "sata", DISK_KIND::Sata, false, false } }, {}, EFI_SUCCESS },
};

class LocalRecoveryTest : public ::testing::TestWithParam<LOCAL_CASE> {};

TEST_P (LocalRecoveryTest, BootsTheInternalDisksLoader)
{
  const auto  &Case = GetParam ();
  StartRecoveryPost ([&] {
    UINT16  Port = 0;
    for (const auto &Disk : Case.Disks) {
      // Ports are numbered in list order, which keeps the paths distinct and puts the first disk
      // of a row ahead.
      AddLoaderDisk (Disk, Port++);
    }
  });
  // Both loaders of each disk are registered, even those the disk does not hold or that must not
  // run, so a wrong choice shows up under its own name.
  for (const auto &Disk : Case.Disks) {
    RegisterBootTarget (LoaderImage (Disk.Name, true), LoaderName (Disk.Name, true));
    RegisterBootTarget (LoaderImage (Disk.Name, false), LoaderName (Disk.Name, false));
  }
  // A caller's token is neither kept nor handed on.
  UINT8  Token[32];
  // A nonzero pattern, so that a copy of it in mSessionToken would fail the check for zeros below.
  std::memset (Token, 0x5A, sizeof (Token));

  EXPECT_EQ (BootLocalRecovery (0, Token), Case.Status);
  // Asserted rather than expected, because the loop below indexes the runs by the expected count.
  ASSERT_EQ (TargetRuns ().size (), Case.Runs.size ());
  for (size_t Index = 0; Index < Case.Runs.size (); Index++) {
    EXPECT_EQ (TargetRuns ()[Index].Name, Case.Runs[Index].Name);
    EXPECT_EQ (Hex (TargetRuns ()[Index].LoadOptions), Hex (Case.Runs[Index].LoadOptions)) << Case.Runs[Index].Name;
  }
  EXPECT_TRUE (std::all_of (std::begin (mSessionToken.Bytes), std::end (mSessionToken.Bytes), [] (UINT8 B) { return B == 0; }));
  // The GPT branch leaves the block handle alone; only the MBR search sets it.
  EXPECT_EQ (mRecoveryBlockHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P (Volumes, LocalRecoveryTest, ::testing::ValuesIn (kLocalCases), CaseName<LOCAL_CASE>);

// The option each loader boots under: its description is its path, the BCD boot's data 28 bytes.
TEST (LocalRecovery, LoaderOptionsNameTheirFiles)
{
  StartRecoveryPost ([] { AddLoaderDisk ({ "sata", DISK_KIND::Sata, true, true }, 0); });
  RegisterBootTarget (LoaderImage ("sata", true), "ms@sata");
  RegisterBootTarget (LoaderImage ("sata", false), "qz@sata");
  TraceBootServices ();
  EXPECT_EQ (BootLocalRecovery (7, nullptr), EFI_LOAD_ERROR);
  ASSERT_NE (mRecoveryFsHandle, nullptr);
  std::vector<std::u16string>  Descriptions;
  for (const auto &Write : Store ().Writes ()) {
    // Picks the Boot#### writes: eight characters starting with "Boot". BootNext has that length
    // too, but its two bytes of data fail the size check.
    if ((Write.Name.rfind (u"Boot", 0) == 0) && (Write.Name.size () == 8) && (Write.Data.size () > 6) && (Write.Status == EFI_SUCCESS)) {
      // The description follows four bytes of attributes and two bytes of path list length, and
      // ends with its own terminator.
      Descriptions.emplace_back ((const char16_t *)(Write.Data.data () + 6));
    }
  }
  EXPECT_EQ (Descriptions, (std::vector<std::u16string> { u"EFI\\QZ\\SystemRecovery\\bootmgfw.efi", u"EFI\\Microsoft\\Boot\\bootmgfw.efi" }));
  EXPECT_EQ (kBcd.size (), 28u);
}

// A GPT volume is tried before any MBR search: the labelled MBR disk ahead of it is not touched.
TEST (LocalRecovery, GptBeforeMbr)
{
  StartRecoveryPost ([] {
    auto  &Mbr = AddMbrDisk ("mbr", 0, { { 0x07, 2048, 100000 } });
    WriteNtfsVolume (Mbr, 2048, {}, 100);
    AddLoaderDisk ({ "sata", DISK_KIND::Sata, true, false }, 1);
  });
  auto  &Region = AddLegacyRegion (true, 0xAB);
  RegisterBootTarget (LoaderImage ("sata", true), "ms@sata");
  EXPECT_EQ (BootLocalRecovery (0, nullptr), EFI_LOAD_ERROR);
  ASSERT_EQ (TargetRuns ().size (), 1u);
  EXPECT_EQ (TargetRuns ()[0].Name, "ms@sata");
  // The MBR search starts by clearing the mailbox, so a region without a single call proves that
  // the search never began.
  EXPECT_TRUE (Region.Calls.empty ());
  EXPECT_EQ (mRecoveryBlockHandle, nullptr);
}

// Only an MBR disk labelled "QZ_RECOVERY": the mailbox is armed with its start and the legacy
// branch, which has no legacy boot in this build, boots nothing.
TEST (LocalRecovery, LabelledMbrPartitionArmsTheMailbox)
{
  StartRecoveryPost ([] {
    // Port 2 has to agree with the port in IBV1 of table entry 5 below.
    auto  &Mbr = AddMbrDisk ("mbr", 2, { { 0x07, 2048, 100000 } });
    WriteNtfsVolume (Mbr, 2048, {}, 0x98);
  });
  auto  &Region = AddLegacyRegion ();
  AddPciIoAt (Path ({ PciRootNode (), PciNode (0x17, 0) }), 0, 0x17, 0);
  auto  &Bios = InstallLegacyBiosTable (8);
  Bios.Table[5].Bus = 0, Bios.Table[5].Device = 0x17, Bios.Table[5].Function = 0;
  // 0xFFFF stands for a disk attached without a port multiplier.
  Bios.Table[5].IBV1 = BBS_IBV1_SATA_PORT_VALID | 2, Bios.Table[5].IBV2 = 0xFFFF;
  EXPECT_EQ (BootLocalRecovery (0, nullptr), EFI_DEVICE_ERROR);
  // Armed, with start 2048 = 0x800 stored as 00 08 00 00. The search stored the LBA and the boot
  // step set byte 0 afterwards.
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x01, 0x00, 0x08, 0x00, 0x00 }));
  EXPECT_EQ (mRecoveryBlockHandle, QzHost::HostDiskHandle ("mbr"));
  EXPECT_EQ (Region.WritesWhileLocked, 0u);
  EXPECT_TRUE (TargetRuns ().empty ());
}

//
// The driver's build of the libraries.
//
TEST (RecoveryBootBuild, RowsOfThisBuild)
{
  EXPECT_EQ (BOOT_LIB_VARIANT, BootLibVariantRecoveryBoot);
  EXPECT_TRUE (QzHost::GuidEqual (*gBootLibVariant.ModuleGuid,
                                  { 0xB7D2397D, 0x65BA, 0x459C, { 0xA5, 0x92, 0xF1, 0x49, 0x6B, 0x21, 0x71, 0x77 } }));
  EXPECT_STREQ ((const char *)QzHost::Narrow (gBootLibVariant.BaseName).c_str (), "RecoveryBootDxe");
  StartRecoveryPost ();
  // With no hook installed the library has nothing to hand a BBS option to; the last test of this
  // file sees the result.
  EXPECT_EQ (mLegacyBootHook, nullptr);
  EXPECT_EQ (mLegacyRefreshHook, nullptr);
}

TEST (RecoveryBootBuild, ReadyToBootOnlyOnAUefi2CoreAndTheModuleGuidInStatusCodes)
{
  // The upper 16 bits hold the major version, so 0x0001FFFF is the highest revision below 2.0 and
  // 0x00020000 the first that must signal.
  for (UINT32 Revision : { 0x00010000U, 0x0001FFFFU, 0x00020000U }) {
    StartRecoveryPost ([] { AddLoaderDisk ({ "sata", DISK_KIND::Sata, true, false }, 0); });
    Core ().SystemTable ()->Hdr.Revision = Revision;
    CountReadyToBoot ();
    RegisterBootTarget (LoaderImage ("sata", true), "ms@sata");
    EXPECT_EQ (BootLocalRecovery (0, nullptr), EFI_LOAD_ERROR);
    // Two boot attempts (the absent QZ loader, then the BCD boot), each signalling on a UEFI 2 core.
    EXPECT_EQ (ReadyToBootCount (), (Revision > 0x1FFFF) ? 2U : 0U) << std::hex << Revision;
    // Without this check the loop would pass on an empty list and prove nothing about the caller
    // GUID.
    ASSERT_FALSE (QzHost::HostStatusCodes ().empty ());
    for (const auto &Code : QzHost::HostStatusCodes ()) {
      EXPECT_TRUE (Code.HasCaller && QzHost::GuidEqual (Code.CallerId, gRecoveryBootModuleGuid));
    }
  }
}

// OptionalData and its size come together or not at all.
TEST (RecoveryBootBuild, InitializeLoadOptionChecksOptionalDataAgainstItsSize)
{
  StartRecoveryPost ();
  const Bytes  File = Path ({ FileNode (u"\\x.efi") });
  const UINT8  Data[2] = { 1, 2 };
  // The last two rows are the mismatches: data with size 0, and a size without data.
  struct { const UINT8 *Data; UINT32 Size; EFI_STATUS Status; } Rows[] = {
    { Data, 2, EFI_SUCCESS }, { nullptr, 0, EFI_SUCCESS }, { Data, 0, EFI_INVALID_PARAMETER }, { nullptr, 2, EFI_INVALID_PARAMETER },
  };
  for (const auto &Row : Rows) {
    LOAD_OPTION_RECORD  Option;
    // The fill keeps stale zeros from passing for initialised fields: size and signature must have
    // been written by the call.
    std::memset (&Option, 0xCC, sizeof (Option));
    EXPECT_EQ (InitializeLoadOption (&Option, 1, LOAD_OPTION_TYPE_BOOT, LOAD_OPTION_ACTIVE, u"x", Dp (File), Row.Data, Row.Size,
                                     nullptr), Row.Status) << Row.Size;
    // The record is inspected and freed only after success; a refused call has no contents to
    // release.
    if (Row.Status == EFI_SUCCESS) {
      EXPECT_EQ (Option.OptionalDataSize, Row.Size);
      EXPECT_EQ (Option.Signature, LOAD_OPTION_TRAILER_SIGNATURE);
      FreeLoadOption (&Option);
    }
  }
}

TEST (RecoveryBootBuild, FactoryConfigFlagsReader)
{
  StartRecoveryPost ();
  VOID   *Flags = nullptr;
  UINTN  Size   = 0;
  EXPECT_EQ (GetFactoryConfigFlags (&Flags, &Size), EFI_NOT_FOUND);
  PutVar (u"FactoryConfigFlags", gFactoryDataVariableGuid, Bytes (32, 0x11));
  // Same name under another GUID, with a different length and fill. A size of 32 and the byte 0x11
  // show that the factory variable was the one read.
  PutVar (u"FactoryConfigFlags", gQzVendorVariableGuid, Bytes (8, 0x22));
  ASSERT_EQ (GetFactoryConfigFlags (&Flags, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 32u);
  EXPECT_EQ (((UINT8 *)Flags)[19], 0x11);
  // The reader returns an allocated buffer that the caller has to free.
  FreePool (Flags);
}

// A BBS option ends with EFI_UNSUPPORTED: no legacy hook in this build.
TEST (RecoveryBootBuild, BbsOptionIsUnsupported)
{
  StartRecoveryPost ();
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"Legacy HDD", Path ({ BbsNode (2) }), U16 ({ 5 })), EFI_SUCCESS);
  // The call's outcome is read from the option record, where the boot leaves its status.
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace RecoveryTest
