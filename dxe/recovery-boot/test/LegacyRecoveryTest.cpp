/** @file  The legacy recovery mailbox and the launch of the recovery disk's BBS options. **/
#include "RecoveryFixture.h"

namespace RecoveryTest {
namespace {

// Walks the mailbox through its actions and compares the five raw bytes after each: byte 0 is the
// armed flag, bytes 1 to 4 the start LBA. The neighbours 0x8079 and 0x807F, filled with 0xAB
// beforehand, bound the five bytes at 0x807A to 0x807E.
TEST (LegacyMailbox, ActionsAsByteImages)
{
  StartRecoveryPost ();
  auto  &Region = AddLegacyRegion (true, 0xAB);
  // The LBA 0x1234 is passed on purpose: clearing ignores it and writes 0xFF into the four LBA
  // bytes.
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_CLEAR, 0x1234), EFI_SUCCESS);
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x00, 0xFF, 0xFF, 0xFF, 0xFF }));
  // Arming while the LBA is still 0xFFFFFFFF returns EFI_SUCCESS and leaves byte 0 at zero, so the
  // status alone does not tell a caller that the mailbox is armed.
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_ARM, 0), EFI_SUCCESS);
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x00, 0xFF, 0xFF, 0xFF, 0xFF })) << "arming without an LBA";
  // The LBA is stored least significant byte first, so 0x12345678 becomes 78 56 34 12, and setting
  // it does not arm.
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_SET_LBA, 0x12345678), EFI_SUCCESS);
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x00, 0x78, 0x56, 0x34, 0x12 }));
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_ARM, 0), EFI_SUCCESS);
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0x01, 0x78, 0x56, 0x34, 0x12 }));
  EXPECT_EQ (SetLegacyRecoveryMailbox (3, 0), EFI_INVALID_PARAMETER);
  // The bytes around the mailbox stay.
  EXPECT_EQ (Region.Segment[0x8079], 0xAB);
  EXPECT_EQ (Region.Segment[0x807F], 0xAB);
  EXPECT_EQ (Region.WritesWhileLocked, 0u);
  EXPECT_TRUE (Region.Locked);
  // Four accepted actions make four UnLock and Lock pairs, eight calls. The unknown action 3 adds
  // none, so it is refused before the region is unlocked.
  EXPECT_EQ (Region.Calls.size (), 8u);
  for (size_t Index = 0; Index < Region.Calls.size (); Index++) {
    EXPECT_EQ (Region.Calls[Index], (Index % 2 == 0) ? "UnLock F8000 85" : "Lock F8000 85");
  }
}

// Covers the two ways to have no writable region: first the protocol is absent, then it is
// installed by hand with an UnLock that fails. The mailbox has to keep its 0xAB fill through both.
TEST (LegacyMailbox, NoRegionOrFailingUnLockWritesNothing)
{
  StartRecoveryPost ();
  auto  &Region = AddLegacyRegion (false, 0xAB);
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_CLEAR, 0), EFI_NOT_FOUND);
  EFI_HANDLE  Handle = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gEfiLegacyRegion2ProtocolGuid, &Region.Protocol), EFI_SUCCESS);
  Region.UnLockStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_CLEAR, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ (Hex (MailboxBytes ()), Hex ({ 0xAB, 0xAB, 0xAB, 0xAB, 0xAB }));
  // One entry shows that the first call never reached the region and that a failed UnLock is not
  // followed by a Lock.
  EXPECT_EQ (Region.Calls, (std::vector<std::string> { "UnLock F8000 85" }));
  EXPECT_EQ (Region.WritesWhileLocked, 0u);
}

// Arming that fails ends the legacy branch with its status.
TEST (LegacyMailbox, BootRecoveryTargetReturnsTheArmingFailure)
{
  // No legacy region is added here, so arming finds no protocol and its EFI_NOT_FOUND is what the
  // boot call returns.
  StartRecoveryPost ([] { AddMbrDisk ("mbr", 0, { { 0x07, 2048, 1000 } }); });
  // The handle is set directly instead of through the search, so that only the boot step is under
  // test. With it null again, the same call ends in EFI_NOT_STARTED.
  mRecoveryBlockHandle = QzHost::HostDiskHandle ("mbr");
  EXPECT_EQ (BootRecoveryTarget (), EFI_NOT_FOUND);
  mRecoveryBlockHandle = nullptr;
  EXPECT_EQ (BootRecoveryTarget (), EFI_NOT_STARTED);
  EXPECT_EQ (BootRecoveryBcd (nullptr), EFI_NOT_STARTED);
}

// One BBS table and the result for one disk. Status alone is ambiguous: EFI_DEVICE_ERROR comes
// back both after a launch and when GetBbsInfo fails, so Launched tells them apart. EFI_SUCCESS
// with an empty list means that no option matched.
struct BBS_CASE {
  std::string  Label;
  Bytes        DiskPath;
  size_t       Entries;
  std::function<void (FakeLegacyBiosTable &)>  Table;
  EFI_STATUS   Status;
  std::vector<UINT16>  Launched;   // BootCurrent of the options launched
  BOOT_EXEC_CASE_PRINTS_LABEL (BBS_CASE)
};

// Puts the entry at bus 0, function 0, so a row fills in only what tells its entries apart. Index
// must lie inside the table the row asked for with Entries.
BBS_TABLE &At (FakeLegacyBiosTable &Bios, size_t Index, UINT32 Device) {
  auto  &Entry = Bios.Table[Index];
  Entry.Bus = 0, Entry.Device = Device, Entry.Function = 0;
  return Entry;
}

const Bytes  kSata     = Path ({ PciRootNode (), PciNode (0x17, 0), QzHost::SataNode (2, 1) });
// Node type 3, subtype 0x17 is an NVMe namespace: namespace ID 1 followed by eight zero bytes of
// EUI-64.
const Bytes  kNvme     = Path ({ PciRootNode (), PciNode (0x1D, 0), Node (3, 0x17, Concat ({ U32 (1), Bytes (8, 0) })) });
// This path has neither a SATA nor an NVMe node, and the option expected for it is Boot0003 with
// index 21. That index exists only from 22 entries on: 22 launch it, a reported count of 21 does
// not.
const Bytes  kVendor   = Path ({ QzHost::VendorNode (1, { 0x1234, 0, 0, { 0 } }) });
// A SATA node cut to its two-byte port field, without multiplier port and LUN, which has to end in
// EFI_NOT_FOUND before anything is launched.
const Bytes  kShortSata = Path ({ PciRootNode (), PciNode (0x17, 0), Node (3, 0x12, U16 ({ 2 })) });

// Entry 7 is the disk on port 2 behind multiplier port 1; the options in BootOrder are
// Boot0001 (index 7), Boot0002 (index 5), Boot0003 (index 21), Boot0004 (a 1-byte index 7).
const BBS_CASE  kBbsCases[] = {
  { "SataByPortAndMultiplier", kSata, 24, [] (FakeLegacyBiosTable &B) {
      // Decoy: the CSM structure's InitPerReserved (0x20) names port 2, IBV1 does not.
      auto  &Decoy = At (B, 3, 0x17);
      Decoy.InitPerReserved = BBS_IBV1_SATA_PORT_VALID | 2, Decoy.IBV2 = 1;
      // Index 5 is what Boot0002 names, so a match on the multiplier port alone would launch 2
      // instead of 1.
      auto  &WrongPort = At (B, 5, 0x17);
      WrongPort.IBV1 = BBS_IBV1_SATA_PORT_VALID | 1, WrongPort.IBV2 = 1;
      // Right port, but 0xFFFF says that no multiplier is attached, so this is not the disk behind
      // multiplier port 1.
      auto  &WrongMultiplier = At (B, 6, 0x17);
      WrongMultiplier.IBV1 = BBS_IBV1_SATA_PORT_VALID | 2, WrongMultiplier.IBV2 = 0xFFFF;
      auto  &Disk = At (B, 7, 0x17);
      Disk.IBV1 = BBS_IBV1_SATA_PORT_VALID | 2, Disk.IBV2 = 1;
    }, EFI_DEVICE_ERROR, { 1 } },
  { "SataOnAnotherController", kSata, 24, [] (FakeLegacyBiosTable &B) {
      auto  &Disk = At (B, 7, 0x18);
      Disk.IBV1 = BBS_IBV1_SATA_PORT_VALID | 2, Disk.IBV2 = 1;
    }, EFI_SUCCESS, {} },
  { "SataEntryPastTheBbsCount", kSata, 24, [] (FakeLegacyBiosTable &B) {
      auto  &Disk = At (B, 7, 0x17);
      Disk.IBV1 = BBS_IBV1_SATA_PORT_VALID | 2, Disk.IBV2 = 1;
      // Entry 7 matches in full, but a count of 7 makes 0 to 6 the valid indexes.
      B.ReportedCount = 7;
    }, EFI_SUCCESS, {} },
  { "UnreadableSataNode", kShortSata, 24, [] (FakeLegacyBiosTable &) {}, EFI_NOT_FOUND, {} },
  { "Nvme", kNvme, 24, [] (FakeLegacyBiosTable &B) {
      auto  &Other = At (B, 2, 0x1C);
      Other.Class = 1, Other.SubClass = 8;
      // Both entries have class 1, subclass 8 (NVM storage), so the device number decides: 0x1D
      // matches the disk's path, 0x1C does not.
      auto  &Disk = At (B, 5, 0x1D);
      Disk.Class = 1, Disk.SubClass = 8;
    }, EFI_DEVICE_ERROR, { 2 } },
  { "VendorNodeWith22Entries", kVendor, 22, [] (FakeLegacyBiosTable &) {}, EFI_DEVICE_ERROR, { 3 } },
  { "VendorNodeWith21Entries", kVendor, 24, [] (FakeLegacyBiosTable &B) { B.ReportedCount = 21; }, EFI_SUCCESS, {} },
  { "NoHddInformation", kSata, 24, [] (FakeLegacyBiosTable &B) { B.HddCount = 0; }, EFI_SUCCESS, {} },
  { "GetBbsInfoFails", kSata, 24, [] (FakeLegacyBiosTable &B) { B.Status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR, {} },
};

class LegacyDiskTest : public ::testing::TestWithParam<BBS_CASE> {};

TEST_P (LegacyDiskTest, LaunchesTheDisksBbsOptions)
{
  const auto  &Case = GetParam ();
  StartRecoveryPost ([] {
    BOOT_LISTS  Lists = DefaultBootLists ();
    Lists.Legacy      = MakeRecord ({ 1, 2, 3, 4 });
    PutBootLists (Lists);
    PutVar (BootName (1), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"HDD", Path ({ BbsNode (2) }), U16 ({ 7 })));
    PutVar (BootName (2), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"HDD", Path ({ BbsNode (2) }), U16 ({ 5 })));
    PutVar (BootName (3), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"HDD", Path ({ BbsNode (2) }), U16 ({ 21 })));
    PutVar (BootName (4), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"HDD", Path ({ BbsNode (2) }), { 7 }));
    PutOrder (u"BootOrder", { 1, 2, 3, 4 });
  });
  EFI_HANDLE  Disk = nullptr;
  // Installing a protocol registers a pointer, so this copy has to outlive the launch call below.
  Bytes       DiskPathCopy = Case.DiskPath;
  ASSERT_EQ (Core ().InstallProtocol (&Disk, gEfiDevicePathProtocolGuid, DiskPathCopy.data ()), EFI_SUCCESS);
  for (UINTN Device : { 0x17, 0x1D }) {
    AddPciIoAt (Path ({ PciRootNode (), PciNode ((uint8_t)Device, 0) }), 0, Device, 0);
  }
  auto  &Bios = InstallLegacyBiosTable (Case.Entries);
  Case.Table (Bios);

  EXPECT_EQ (LegacyBootRecoveryDisk (Disk), Case.Status);
  std::vector<UINT16>  Launched;
  for (const auto &Write : Store ().Writes ()) {
    // A launch is recognised by its two-byte BootCurrent write. The size check keeps deletions,
    // which carry no data, out of the list.
    if ((Write.Name == u"BootCurrent") && (Write.Data.size () == 2)) {
      Launched.push_back ((UINT16)(Write.Data[0] | (Write.Data[1] << 8)));
    }
  }
  EXPECT_EQ (Launched, Case.Launched);
}

INSTANTIATE_TEST_SUITE_P (BbsTables, LegacyDiskTest, ::testing::ValuesIn (kBbsCases), CaseName<BBS_CASE>);

TEST (LegacyDisk, WithoutHandlePathOrLegacyBios)
{
  StartRecoveryPost ();
  EXPECT_EQ (LegacyBootRecoveryDisk (nullptr), EFI_NOT_STARTED);
  EFI_HANDLE  Bare = nullptr;
  UINT8       Dummy;
  // A handle exists only while it carries a protocol, so a marker GUID creates one that has no
  // device path.
  EFI_GUID    Marker = { 0x5D0B1E2A, 0x1C9F, 0x4E7B, { 0x8A, 0x11, 0x3C, 0x5E, 0x77, 0x20, 0x9B, 0x01 } };
  ASSERT_EQ (Core ().InstallProtocol (&Bare, Marker, &Dummy), EFI_SUCCESS);
  EXPECT_EQ (LegacyBootRecoveryDisk (Bare), EFI_NOT_FOUND) << "no legacy BIOS";
  InstallLegacyBiosTable (4);
  EXPECT_EQ (LegacyBootRecoveryDisk (Bare), EFI_NOT_FOUND) << "no device path";
}

}  // namespace
}  // namespace RecoveryTest
