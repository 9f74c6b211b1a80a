/** @file  The TCG discovery parser and the locking cold reset, over several POSTs on one NV store. **/
#include "RecoveryFixture.h"
#include <TcgStorageDiscovery.h>
#include <QzVariables.h>

namespace RecoveryTest {
namespace {

// Checks which discovery responses count as a locking drive and how the resulting cold reset is
// limited to every other POST. Table cases feed intact and damaged responses to a scripted drive
// and run the cycle; other tests call the parser and session functions directly or go through
// BootLocalRecovery. A reset leaves the tested code as a SystemResetEscape exception, and the NV
// store outlives StartNextPost, which carries the marker to the next POST. In each POST the disk
// is added first, since the drive's protocol is installed on that disk's handle.
struct DRIVE_CASE {
  std::string  Label;
  Bytes        Protocols;
  Bytes        Level0;
  size_t       ClaimExtra;
  bool         Locking;
  BOOT_EXEC_CASE_PRINTS_LABEL (DRIVE_CASE)
};

// Data is taken by value, so the shared constants below keep their intact bytes.
Bytes Damaged (Bytes Data, size_t At, uint8_t Value) { Data[At] = Value; return Data; }

// These two constants must stay above kDriveCases, which copies them during the same in-order
// static initialization.
const Bytes  kWithProtocol1 = TcgProtocolList ({ 0, 1, 2 });
// The descriptors start at 48, 64 and 80, 16 bytes each, 96 in all; the damaged cases below count
// on this layout.
const Bytes  kOpal2Locking  = TcgLevel0 ({ { 1, Bytes (12, 0) }, LockingFeature (true, true), SscFeature (0x0203, 0x07FE) });

// Locking is expected only with both flags set and an SSC other than Enterprise. The damaged
// lengths overshoot plainly: 200 ids where 3 exist, a header length of 0x105C over 96 bytes, and
// at offset 83 a body of 240 bytes where 12 remain. An inflated transfer size alone must not hide
// the drive, so that case still expects a reset.
const DRIVE_CASE  kDriveCases[] = {
  { "Opal2LockingEnabled", kWithProtocol1, kOpal2Locking, 0, true },
  { "Opal1LockingEnabled", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0200, 0x1000), LockingFeature (true, true) }), 0, true },
  { "OpaliteLockingEnabled", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0301, 0x1000), LockingFeature (true, true) }), 0, true },
  { "Pyrite1LockingEnabled", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0302, 0x1000), LockingFeature (true, true) }), 0, true },
  { "Pyrite2LockingEnabled", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0303, 0x1000), LockingFeature (true, true) }), 0, true },
  { "LockingSupportedNotEnabled", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0203, 0x1000), LockingFeature (true, false) }), 0, false },
  { "EnabledNotSupported", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0203, 0x1000), LockingFeature (false, true) }), 0, false },
  { "EnterpriseOnly", kWithProtocol1, TcgLevel0 ({ SscFeature (0x0100, 0x1000), LockingFeature (true, true) }), 0, false },
  { "Protocol1Unlisted", TcgProtocolList ({ 0, 2 }), kOpal2Locking, 0, false },
  { "ProtocolCountPastTheData", Damaged (kWithProtocol1, 7, 200), kOpal2Locking, 0, false },
  { "HeaderLengthPastTheData", kWithProtocol1, Damaged (kOpal2Locking, 2, 0x10), 0, false },
  { "DescriptorLengthPastTheData", kWithProtocol1, Damaged (kOpal2Locking, 48 + 16 + 16 + 3, 0xF0), 0, false },
  { "DriveClaimsMoreThanTheBuffer", kWithProtocol1, kOpal2Locking, 4096, true },
  { "TruncatedHeader", kWithProtocol1, Bytes (kOpal2Locking.begin (), kOpal2Locking.begin () + 40), 0, false },
};

class LockingDriveTest : public ::testing::TestWithParam<DRIVE_CASE> {};

// A locking drive costs one cold reset: the first POST writes the marker and resets, the next
// deletes it and boots; the POST after that resets again.
TEST_P (LockingDriveTest, TwoPostCycle)
{
  const auto  &Case = GetParam ();
  // The drive double is set up again for each POST, because its protocol has to sit on the disk
  // handle of the POST that was just started.
  auto  Post = [&] {
    StartNextPost ([] { AddMbrDisk ("ssd", 0, {}); });
    auto  &Drive = InstallStorageSecurity (QzHost::HostDiskHandle ("ssd"), 1);
    Drive.ProtocolList = Case.Protocols, Drive.Level0 = Case.Level0, Drive.ClaimExtra = Case.ClaimExtra;
  };
  // Clears any marker left by an earlier case; with one present the first POST would not reset.
  Store ().Reset ();
  Post ();
  bool  Reset = false;
  // Caught by hand rather than with EXPECT_THROW, because cases without locking must return
  // normally and the reset type is checked too.
  try {
    ColdResetIfTcgLocking ();
  } catch (const QzHost::SystemResetEscape &Escape) {
    Reset = true;
    EXPECT_EQ (Escape.Request.Type, EfiResetCold);
  }
  EXPECT_EQ (Reset, Case.Locking);
  auto  *Marker = Store ().Find (F11_COLD_RESET_VARIABLE, gQzVendorVariableGuid);
  // An assertion, since the lines below dereference Marker.
  ASSERT_EQ (Marker != nullptr, Case.Locking);
  if (!Case.Locking) {
    return;
  }
  // There is no runtime access attribute, so the marker is not visible once the operating system
  // runs.
  EXPECT_EQ (Marker->Attributes, (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  EXPECT_EQ (Marker->Data.size (), 1u);

  Post ();
  // The marker from the first POST is still stored: this call must use it up instead of resetting,
  // or the machine would reset endlessly.
  EXPECT_NO_THROW (ColdResetIfTcgLocking ());
  EXPECT_EQ (Store ().Find (F11_COLD_RESET_VARIABLE, gQzVendorVariableGuid), nullptr);

  // With the marker gone the third POST behaves like the first, which shows that one marker
  // excuses one POST only.
  Post ();
  EXPECT_THROW (ColdResetIfTcgLocking (), QzHost::SystemResetEscape);
}

INSTANTIATE_TEST_SUITE_P (Drives, LockingDriveTest, ::testing::ValuesIn (kDriveCases), CaseName<DRIVE_CASE>);

TEST (TcgDiscovery, ReportsAttributesBaseComIdAndLocking)
{
  TCG_SUPPORTED_ATTRIBUTES  Attributes {};
  TCG_LOCKING_FEATURE       Locking {};
  Bytes  Data = TcgLevel0 ({ SscFeature (0x0100, 0x0FFF), SscFeature (0x0303, 0x07FE), SscFeature (0x0203, 0x1000),
                             LockingFeature (true, false) });
  ASSERT_EQ (TcgParseLevel0Discovery (Data.data (), Data.size (), &Attributes, &Locking), EFI_SUCCESS);
  EXPECT_TRUE (Attributes.Enterprise && Attributes.PyriteSsc2 && Attributes.OpalSsc2);
  EXPECT_FALSE (Attributes.OpalSsc1 || Attributes.Opalite || Attributes.PyriteSsc1);
  // The Enterprise base 0x0FFF comes first but is not taken, and the later Opal 0x1000 does not
  // replace the Pyrite one.
  EXPECT_EQ (Attributes.BaseComId, 0x07FE);
  EXPECT_TRUE (Locking.Present && Locking.LockingSupported && !Locking.LockingEnabled);
  // One byte short: the last descriptor runs past the data.
  EXPECT_EQ (TcgParseLevel0Discovery (Data.data (), Data.size () - 1, &Attributes, &Locking), EFI_UNSUPPORTED);
}

TEST (TcgDiscovery, AskedWithTheMediaIdAndComIdOne)
{
  StartRecoveryPost ([] { AddMbrDisk ("ssd", 0, {}); });
  auto  &Drive = InstallStorageSecurity (QzHost::HostDiskHandle ("ssd"), 1);
  Drive.ProtocolList = kWithProtocol1, Drive.Level0 = kOpal2Locking;
  TCG_STORAGE_SESSION  Session {};
  Session.Sscp    = &Drive.Protocol;
  // The drive has media id 1, so this request is refused, yet it still fills Calls[0].
  Session.MediaId = 2;
  TCG_SUPPORTED_ATTRIBUTES  Attributes;
  EXPECT_EQ (TcgGetSupportedAttributes (&Session, &Attributes), EFI_MEDIA_CHANGED);
  Session.MediaId = 1;
  ASSERT_EQ (TcgGetSupportedAttributes (&Session, &Attributes), EFI_SUCCESS);
  EXPECT_TRUE (Attributes.SecurityProtocol1 && Attributes.OpalSsc2);
  TCG_LOCKING_FEATURE  Locking;
  // Refused before reaching the drive, which is why it adds nothing to the four calls counted
  // below.
  EXPECT_EQ (TcgGetLockingFeature (&Session, &Locking), EFI_INVALID_PARAMETER) << "no base ComID yet";
  Session.BaseComId = Attributes.BaseComId;
  ASSERT_EQ (TcgGetLockingFeature (&Session, &Locking), EFI_SUCCESS);
  EXPECT_TRUE (Locking.LockingEnabled);
  ASSERT_EQ (Drive.Calls.size (), 4u);   // the refused protocol list, the list, discovery twice
  // Discovery goes to ComID 1 even though the session now holds the base ComID 0x07FE.
  EXPECT_EQ (Drive.Calls[3].Specific, 0x0100);
  EXPECT_EQ (Drive.Calls[1].Protocol, 0);
  EXPECT_EQ (Drive.Calls[2].Protocol, 1);
  EXPECT_EQ (Drive.Calls[2].Specific, 0x0100);
}

TEST (LockingReset, SkipPcdMeansNoResetAndNoVariable)
{
  StartRecoveryPost ([] { AddMbrDisk ("ssd", 0, {}); }, true);
  auto  &Drive = InstallStorageSecurity (QzHost::HostDiskHandle ("ssd"), 1);
  Drive.ProtocolList = kWithProtocol1, Drive.Level0 = kOpal2Locking;
  EXPECT_NO_THROW (ColdResetIfTcgLocking ());
  // Counting writes is stricter than Find, which would also come back empty for a marker written
  // and then deleted.
  EXPECT_EQ (Store ().SetCount (F11_COLD_RESET_VARIABLE), 0u);
}

// A marker that cannot be written would reset every recovery for ever: the boot goes on.
TEST (LockingReset, FailingWriteMeansNoResetAndTheLoaderBoots)
{
  StartRecoveryPost ([] {
    AddMbrDisk ("ssd", 0, {});
    AddLoaderDisk ({ "sata", DISK_KIND::Sata, true, false }, 1);
  });
  auto  &Drive = InstallStorageSecurity (QzHost::HostDiskHandle ("ssd"), 1);
  Drive.ProtocolList = kWithProtocol1, Drive.Level0 = kOpal2Locking;
  RegisterBootTarget (LoaderImage ("sata", true), "ms@sata");
  // Set after the POST has started and tied to the marker's name, so it is the marker write that
  // fails.
  Store ().FailNextSet (EFI_OUT_OF_RESOURCES, F11_COLD_RESET_VARIABLE);
  EFI_STATUS  Status = EFI_SUCCESS;
  EXPECT_NO_THROW (Status = BootLocalRecovery (0, nullptr));
  // The recorded target returns instead of starting a system, so a load error together with one
  // run means the loader was really tried.
  EXPECT_EQ (Status, EFI_LOAD_ERROR);
  ASSERT_EQ (TargetRuns ().size (), 1u);
  EXPECT_EQ (TargetRuns ()[0].Name, "ms@sata");
  EXPECT_EQ (Store ().Find (F11_COLD_RESET_VARIABLE, gQzVendorVariableGuid), nullptr);
}

// The first recovery with a locking drive resets before any loader starts; the next one boots.
TEST (LockingReset, RecoveryBootOverTwoPosts)
{
  // Loader registration is repeated along with the disks and the drive, so both POSTs see the same
  // machine and only the stored marker differs.
  auto  Post = [] {
    StartNextPost ([] {
      AddMbrDisk ("ssd", 0, {});
      AddLoaderDisk ({ "sata", DISK_KIND::Sata, true, false }, 1);
    });
    auto  &Drive = InstallStorageSecurity (QzHost::HostDiskHandle ("ssd"), 1);
    Drive.ProtocolList = kWithProtocol1, Drive.Level0 = kOpal2Locking;
    RegisterBootTarget (LoaderImage ("sata", true), "ms@sata");
  };
  Store ().Reset ();
  Post ();
  EXPECT_THROW (BootLocalRecovery (0, nullptr), QzHost::SystemResetEscape);
  // An empty run list proves the reset came before the loader, not after a failed start.
  EXPECT_TRUE (TargetRuns ().empty ());
  Post ();
  // The marker lets this POST through to the loader, whose return again gives the load error.
  EXPECT_EQ (BootLocalRecovery (0, nullptr), EFI_LOAD_ERROR);
  ASSERT_EQ (TargetRuns ().size (), 1u);
}

}  // namespace
}  // namespace RecoveryTest
