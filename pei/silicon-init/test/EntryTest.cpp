/** @file  The module entry and the policy notify on the simulated board: what the entry leaves
           (HOBs, PPIs, notify, masks, SMBus base), the NOTIFY_DISPATCH timing, the bypass PPI. **/
#include "PeiTestSupport.h"

#include <SiliconPolicy.h>
#include <SpiFlashAccessPpi.h>

#include <vector>

namespace SiliconInitTest {
namespace {

// Flag words are compared for equality against this value, so a descriptor that also carries a
// notify bit, or that lacks the list terminator, fails.
constexpr UINT32  kPpiFlags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

TEST_F (SiliconInitPeiTest, EntryReservesTheSidebandWindow)
{
  ASSERT_TRUE (RunEntry ());

  // Matches are counted instead of merely found, so a window reported twice fails just as a
  // missing one does. The second half does the same for the allocation HOB.
  int  Resources = 0;
  for (auto &Hob : Harness->Core ().Hobs (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
    // The window is 0x1800000 bytes long (24 MiB), so it ends at 0xFE800000. HOBs with another
    // start address are passed over unchecked; the board may report them for its own reasons.
    if (Hob.ResourceDescriptor->PhysicalStart == 0xFD000000ull) {
      EXPECT_EQ (Hob.ResourceDescriptor->ResourceLength, 0x1800000ull);
      EXPECT_EQ (Hob.ResourceDescriptor->ResourceType, (UINT32)EFI_RESOURCE_MEMORY_MAPPED_IO);
      EXPECT_EQ (Hob.ResourceDescriptor->ResourceAttribute, 0x403u);
      Resources++;
    }
  }
  EXPECT_EQ (Resources, 1);
  int  Allocations = 0;
  // The resource HOB describes the address range, the allocation HOB marks it as taken. Both have
  // to carry the same base and length, or later phases would see the window only partly reserved.
  for (auto &Hob : Harness->Core ().Hobs (EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    if (Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == 0xFD000000ull) {
      EXPECT_EQ (Hob.MemoryAllocation->AllocDescriptor.MemoryLength, 0x1800000ull);
      EXPECT_EQ (Hob.MemoryAllocation->AllocDescriptor.MemoryType, EfiMemoryMappedIO);
      Allocations++;
    }
  }
  EXPECT_EQ (Allocations, 1);
}

TEST_F (SiliconInitPeiTest, EntryInstallsTheResetAndWatchdogPpisWithPpiTerminateFlags)
{
  ASSERT_TRUE (RunEntry ());

  // A count of exactly one also catches a PPI that was installed a second time.
  for (const EFI_GUID *Guid : { &gResetNotifyPpiGuid, &gWatchdogControlPpiGuid, &gChipsetResetPpiGuid, &gEfiPeiReset2PpiGuid }) {
    EXPECT_EQ (Harness->Core ().PpiCount (*Guid), 1u) << QzHost::PeiCore::GuidText (*Guid);
  }
  // This loop goes over the core's whole PPI list, not just the four GUIDs above, so a PPI added
  // to the entry later has to carry the same flags.
  for (const auto &Entry : Harness->Core ().Ppis ()) {
    EXPECT_EQ (Entry.Descriptor->Flags, kPpiFlags) << QzHost::PeiCore::GuidText (Entry.Guid);
  }
  ASSERT_NE (Reset2 (), nullptr);
  EXPECT_NE (Reset2 ()->ResetSystem, nullptr);
  ASSERT_NE (ChipsetReset (), nullptr);
  EXPECT_NE (ChipsetReset ()->ChipsetResetByType, nullptr);
  ASSERT_NE (Watchdog (), nullptr);
  // The watchdog members are compared with the module's own functions, while the two reset
  // interfaces above are only checked for a filled-in pointer.
  EXPECT_EQ (Watchdog ()->ReloadAndStart, WatchdogReloadAndStart);
  EXPECT_EQ (Watchdog ()->IsEnabled, WatchdogIsEnabled);
}

TEST_F (SiliconInitPeiTest, EntryProgramsTheSpiBarAndMasksBoth8259s)
{
  ASSERT_TRUE (RunEntry ());

  QzHost::PchModel  &Pch = Harness->Board ().Pch ();
  // The lowest bits of a memory BAR are type flags, not address, so the low 12 bits are masked off
  // before the base is compared.
  EXPECT_EQ (Pch.Spi.Config.Get (0x10, 4) & ~0xFFFull, 0xFE010000ull);
  EXPECT_TRUE (Pch.Spi.MemoryEnabled ());
  // The argument picks one of the two 8259s. A mask of 0xFF blocks all eight inputs of that
  // controller.
  EXPECT_EQ (Pch.PicMask (false), 0xFF);
  EXPECT_EQ (Pch.PicMask (true), 0xFF);
}

TEST_F (SiliconInitPeiTest, EntryRunsTheEarlyPchStepBeforeAnyPolicy)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  // The failure has to be part of the board description before Start, so that the RTC is already
  // in that condition when the entry runs.
  Board.Pch.RtcPowerFailure = true;
  Start (Board);
  // Post codes belong to the host machine and may already hold entries from before this point.
  // Remembering the count restricts the check to codes the entry emits.
  size_t  First = QzHost::HostMachine ().PostCodes ().size ();
  ASSERT_TRUE (RunEntry ());

  std::vector<UINT16>  Codes;
  for (size_t Index = First; Index < QzHost::HostMachine ().PostCodes ().size (); Index++) {
    Codes.push_back (QzHost::HostMachine ().PostCodes ()[Index].Code);
  }
  // The whole list is compared, so an extra code fails too. No policy has been installed here,
  // which means these steps ran without one.
  EXPECT_EQ (Codes, std::vector<UINT16> ({ 0x0B00, 0x0B02, 0x0B7F }));
  QzHost::PchModel  &Pch = Harness->Board ().Pch ();
  EXPECT_EQ (Pch.Pwrm ().Get (0x10, 4), 0x10u);
  EXPECT_EQ (Pch.P2sb.Config.Get (0x94, 4), 0xF000u);
  EXPECT_EQ (QzHost::HostMachine ().Cmos ().Cell (1, 0x0B) & 0x80, 0u);
  EXPECT_EQ (QzHost::HostMachine ().Cmos ().Cell (1, 0x0A) & 0x70, 0x20u);
}

TEST_F (SiliconInitPeiTest, EntryInstallsTheSpiPpiFromOnePoolBlock)
{
  ASSERT_TRUE (RunEntry ());

  ASSERT_EQ (Harness->Core ().PpiCount (gSpiFlashAccessPpiGuid), 1u);
  SPI_FLASH_ACCESS_PPI  *Spi = nullptr;
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  for (const auto &Entry : Harness->Core ().Ppis ()) {
    // The search goes by GUID value because the test needs the descriptor itself, whose address
    // shows the block layout. The count of one asserted above makes the match unique.
    if (memcmp (&Entry.Guid, &gSpiFlashAccessPpiGuid, sizeof (EFI_GUID)) == 0) {
      Descriptor = Entry.Descriptor;
    }
  }
  ASSERT_NE (Descriptor, nullptr);
  Spi = (SPI_FLASH_ACCESS_PPI *)Descriptor->Ppi;
  // Descriptor, then the instance, whose interface starts 8 bytes in.
  EXPECT_EQ ((UINT8 *)Spi, (UINT8 *)Descriptor + sizeof (EFI_PEI_PPI_DESCRIPTOR) + 8);
  // The instance begins directly behind the descriptor, so this reads its first dword, 8 bytes
  // ahead of the interface.
  EXPECT_EQ (*(UINT32 *)((UINT8 *)Descriptor + sizeof (EFI_PEI_PPI_DESCRIPTOR)), 0x49505350u);
  EXPECT_EQ (Spi->Revision, 1);

  // The descriptor's signature through the PPI, and the PCH strap length.
  UINT8  Bytes[4] = {};
  ASSERT_EQ (Spi->FlashRead (Spi, 0, 0x10, 4, Bytes), EFI_SUCCESS);
  // The bytes are joined lowest first: 5A A5 F0 0F gives 0x0FF0A55A. The cast on the top byte
  // makes its shift by 24 unsigned.
  EXPECT_EQ (Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | ((UINT32)Bytes[3] << 24), 0x0FF0A55Au);
  // With both numbers zero the strap call delivers the length instead of strap data. It reuses
  // Bytes, and just the low two bytes are compared.
  ASSERT_EQ (Spi->ReadPchSoftStrap (Spi, 0, 0, Bytes), EFI_SUCCESS);
  EXPECT_EQ (Bytes[0] | (Bytes[1] << 8), 0x80);
}

TEST_F (SiliconInitPeiTest, EntryRegistersOneDispatchNotifyOnThePolicy)
{
  ASSERT_TRUE (RunEntry ());

  // A fatal assert, because element 0 is used on the next line.
  ASSERT_EQ (Harness->Core ().Notifies ().size (), 1u);
  const auto  &Notify = Harness->Core ().Notifies ()[0];
  // A dispatch notify waits for the core's next dispatch point, whereas a callback notify would
  // run inside InstallPpi. The policy test further down depends on this difference.
  EXPECT_TRUE (Notify.Dispatch);
  EXPECT_EQ (memcmp (&Notify.Guid, &gPreMemSiliconPolicyPpiGuid, sizeof (EFI_GUID)), 0);
  EXPECT_EQ (Notify.Descriptor->Flags, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  EXPECT_EQ (Notify.Descriptor->Notify, RunPreMemSiliconInit);
}

// Register is placed at offset 0x20 of the SMBus configuration space before the entry runs. Cached
// is the I/O base expected in the state afterwards, with 0 meaning that the value was refused.
struct SMBUS_CASE { const char *Label; uint32_t Register; uint16_t Cached; };

// The base is the low half without its low five bits: 0xF05F becomes 0xF040, and 0xABCDEFA1
// becomes 0xEFA0. A low half of 0 or 0xFFFF is refused, so 0x1234FFFF leaves 0 although the full
// register is not all ones.
const SMBUS_CASE  kSmbusCases[] = {
  { "Programmed",      0x0000EFA1, 0xEFA0 },
  { "LowBitsMasked",   0x0000F05F, 0xF040 },
  { "UpperHalfIgnored", 0xABCDEFA1, 0xEFA0 },
  { "ReadsZero",       0x00000000, 0 },
  { "ReadsAllOnes",    0xFFFFFFFF, 0 },
  { "LowHalfAllOnes",  0x1234FFFF, 0 },
};

class SmbusBaseTest : public SiliconInitPeiTest, public ::testing::WithParamInterface<SMBUS_CASE> {};

TEST_P (SmbusBaseTest, IsCachedOnlyFromAValidRegister)
{
  // Start is called explicitly so the register can be set on the running board before the entry
  // reads it.
  Start ();
  Harness->Board ().Pch ().Smbus.Config.Set (0x20, 4, GetParam ().Register);
  ASSERT_TRUE (RunEntry ());

  ASSERT_NE (State (), nullptr);
  EXPECT_EQ (State ()->SmbusIoBase, GetParam ().Cached);

  // A later reading of 0 or 0xFFFF keeps what was cached.
  State ()->SmbusIoBase = 0x0440;
  Harness->Board ().Pch ().Smbus.Config.Set (0x20, 4, 0x0000FFFF);
  // No row of the table yields 0x0440, so finding it afterwards shows that the call left the field
  // alone.
  CacheSmbusIoBase (State ());
  EXPECT_EQ (State ()->SmbusIoBase, 0x0440);
  Harness->Board ().Pch ().Smbus.Config.Set (0x20, 4, 0);
  CacheSmbusIoBase (State ());
  EXPECT_EQ (State ()->SmbusIoBase, 0x0440);
}

INSTANTIATE_TEST_SUITE_P (Registers, SmbusBaseTest, ::testing::ValuesIn (kSmbusCases),
                          [] (const ::testing::TestParamInfo<SMBUS_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (SiliconInitPeiTest, StateStartsWithoutAKnownReset)
{
  ASSERT_TRUE (RunEntry ());

  ASSERT_NE (State (), nullptr);
  EXPECT_EQ (State ()->Signature, SILICON_INIT_PEI_STATE_SIGNATURE);
  EXPECT_FALSE (State ()->WatchdogKnownReset);
  EXPECT_EQ (GetSiliconInitPeiState (), State ()) << "found again through the services pointer below the IDT";
}

// The pre-memory sequence's only visible effect while its later steps are empty: the S5 preset
// of PM1_CNT on a start that is not a wake.
uint32_t SleepType (QzHost::RegisterFile &Acpi) { return (uint32_t)(Acpi.Get (0x04, 4) >> 10) & 7; }

TEST_F (SiliconInitPeiTest, PolicyNotifyRunsAtTheDispatchPointNotInsideInstallPpi)
{
  ASSERT_TRUE (RunEntry ());
  // This baseline matters: with 0 after the entry, the 7 seen later must come from the policy
  // sequence.
  ASSERT_EQ (SleepType (Acpi ()), 0u);

  VOID                    *Table     = Harness->Policy ().Build ();
  // The descriptor is a local that stays in scope past both dispatch points, because an installed
  // PPI is reached through its descriptor's address.
  EFI_PEI_PPI_DESCRIPTOR  Descriptor = { kPpiFlags, &gPreMemSiliconPolicyPpiGuid, Table };
  CONST EFI_PEI_SERVICES  **Services = Harness->Core ().Services ();
  // The service is called directly because Harness->InstallPolicy also reaches the dispatch point,
  // as the tests below show, and would hide the moment between the two.
  ASSERT_EQ ((*Services)->InstallPpi (Services, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ (SleepType (Acpi ()), 0u) << "nothing runs inside InstallPpi";

  ASSERT_TRUE (Harness->Dispatch ());
  EXPECT_EQ (SleepType (Acpi ()), 7u);
  // Once only: a later dispatch point does not run the sequence again.
  Acpi ().Set (0x04, 4, 0);
  ASSERT_TRUE (Harness->Dispatch ());
  EXPECT_EQ (SleepType (Acpi ()), 0u);
}

TEST_F (SiliconInitPeiTest, BypassPpiInstalledBeforeThePolicySkipsTheSequence)
{
  ASSERT_TRUE (RunEntry ());
  // The signal has to be in place first, since the notify already runs during InstallPolicy.
  InstallSignalPpi (Harness->Core (), gPreMemInitBypassPpiGuid);
  // Taken after the entry, so its own policy notify is part of the baseline and a new registration
  // by the sequence would raise the count.
  size_t  Notifies = Harness->Core ().Notifies ().size ();

  ASSERT_TRUE (Harness->InstallPolicy ());
  EXPECT_EQ (SleepType (Acpi ()), 0u);
  EXPECT_EQ (Harness->Core ().Notifies ().size (), Notifies) << "memory initialisation is not registered";
}

TEST_F (SiliconInitPeiTest, WithoutBypassTheSequenceRunsOnAPowerOnButKeepsAWakesSleepType)
{
  ASSERT_TRUE (RunEntry ());
  ASSERT_TRUE (Harness->InstallPolicy ());
  EXPECT_EQ (SleepType (Acpi ()), 7u);

  Start ();
  Acpi ().Set (0x00, 2, 0x8000);                     // WAK_STS
  // SleepType shifts right by 10 and keeps three bits, so this reads back as 5. That differs from
  // the preset's 7, which makes an overwritten sleep type visible.
  Acpi ().Set (0x04, 4, 5u << 10);                   // woke from S3
  ASSERT_TRUE (RunEntry ());
  ASSERT_TRUE (Harness->InstallPolicy ());
  EXPECT_EQ (SleepType (Acpi ()), 5u);
}

TEST_F (SiliconInitPeiTest, EntryWithoutPoolStillInstallsWhatNeedsNone)
{
  Start ();
  // Armed after Start, so the board comes up normally and the failures are left for the entry.
  Harness->Core ().FailAllocations (1000);
  ASSERT_TRUE (RunEntry ());

  // The static PPIs need no pool; the pooled ones are skipped, and the module goes on.
  EXPECT_EQ (Harness->Core ().PpiCount (gResetNotifyPpiGuid), 1u);
  EXPECT_EQ (Harness->Core ().PpiCount (gWatchdogControlPpiGuid), 1u);
  EXPECT_EQ (Harness->Core ().PpiCount (gChipsetResetPpiGuid), 0u);
  EXPECT_EQ (Harness->Core ().PpiCount (gEfiPeiReset2PpiGuid), 0u);
  EXPECT_EQ (Harness->Core ().PpiCount (gSpiFlashAccessPpiGuid), 0u);
  // The notify and the 8259 masks are checked as well, to show that the entry gets its remaining
  // work done when the pooled PPIs are missing.
  EXPECT_EQ (Harness->Core ().Notifies ().size (), 1u);
  EXPECT_EQ (Harness->Board ().Pch ().PicMask (false), 0xFF);
}

}  // namespace
}  // namespace SiliconInitTest
