/** @file  The call table's set-up and the controller accessors, delays, polls and presence checks
           on the simulated controller. **/
#include "MemoryInitTestSupport.h"

#include <PolicyBuilder.h>

#include <cstring>

using namespace MemoryInitTest;

namespace {

using CallTableTest = MemoryInitFixture;

// Exercises the lowest layer of the module on the simulated controller: register accessors,
// delays, polls, presence checks and the platform call table. The fixture supplies the context,
// and the cases read results from its outputs, from the simulated registers and from the fakes'
// logs. The access counters in the outputs double as a probe, since they show whether a delay was
// spent on register reads. The last case builds a policy and fills the table from it before
// calling through the slots.
TEST_F (CallTableTest, AccessorsCountEveryAccess)
{
  // The register must accept one-byte as well as four-byte accesses, because the byte write below
  // replaces just its low byte: 0x12345678 becomes 0x123456AA.
  Mch ().Define (0x1800, 4, 0, 0, 0, QzHost::Well::Core, QzHost::RegisterFile::kWidth1 | QzHost::RegisterFile::kWidth4);
  Mch ().Define (0x1808, 8, 0);
  McWrite32 (&Ctx (), 0x1800, 0x12345678);
  McWrite64 (&Ctx (), 0x1808, 0x1122334455667788ull);
  McWrite8 (&Ctx (), 0x1800, 0xAA);
  EXPECT_EQ (McRead32 (&Ctx (), 0x1800), 0x123456AAu);
  EXPECT_EQ (McRead64 (&Ctx (), 0x1808), 0x1122334455667788ull);
  // An access counts once whatever its width, so the 8-, 32- and 64-bit writes make 3.
  EXPECT_EQ (Copy (Ctx ().Outputs.RegisterWriteCount), 3u);
  EXPECT_EQ (Copy (Ctx ().Outputs.RegisterReadCount), 2u);
}

TEST_F (CallTableTest, ShortDelaysAreDummyReadsLongOnesWatchTheHpetAcrossItsWrap)
{
  McDelay (&Ctx (), 119);
  EXPECT_EQ (Copy (Ctx ().Outputs.RegisterReadCount), 60u);
  // Cleared so that the zero expected after the long delay shows that it made no counted register
  // reads.
  Ctx ().Outputs.RegisterReadCount = 0;
  // This start is 0x100 ticks short of the 32-bit wrap, so a 0x200-tick wait must end with the low
  // word at 0x100 or more. The upper bound of 0x1000 proves that the low word did wrap.
  Board->Pch ().SetHpetCounter (0xFFFFFF00ull);
  uint64_t  Start = QzHost::HostMachine ().NowNs ();
  McDelay (&Ctx (), 0x200);
  EXPECT_EQ (Copy (Ctx ().Outputs.RegisterReadCount), 0u);
  // 0x200 ticks at 24 per microsecond: the wait crosses the wrap and lasts at least that long.
  EXPECT_GE (QzHost::HostMachine ().NowNs () - Start, 0x200u * 1000 / 24);
  EXPECT_GE ((uint32_t)Board->Pch ().HpetCounter (), 0x100u);
  EXPECT_LT ((uint32_t)Board->Pch ().HpetCounter (), 0x1000u);
}

TEST_F (CallTableTest, PollsGiveUpAfterTenSecondsOfTimeStamps)
{
  // 0x5F08 bit 8 clears by itself shortly after it is set; stuck, the comp update times out.
  EXPECT_EQ (ForceCompUpdate (&Ctx ()), 0u);
  EXPECT_EQ (WaitForMcCommandIdle (&Ctx ()), 0u);
  uint64_t  Before = QzHost::FakeMemoryPlatform ().NowMs;
  Board->SystemAgent ().SetStuck (true);
  EXPECT_EQ (ForceCompUpdate (&Ctx ()), 1u);
  uint64_t  Elapsed = QzHost::FakeMemoryPlatform ().NowMs - Before;
  // The clock counts milliseconds, so ten seconds are 10000, with 2 ms allowed for the polling
  // itself.
  EXPECT_GE (Elapsed, 10000u);
  EXPECT_LE (Elapsed, 10002u);
  EXPECT_EQ (WaitForMcCommandIdle (&Ctx ()), 1u);
}

TEST_F (CallTableTest, DimmPresenceChecksControllerThenChannelThenDimm)
{
  auto  &O = Ctx ().Outputs;
  // Channel and DIMM are both out of range here, yet the controller's status decides the result
  // because it is tested first.
  EXPECT_EQ (GetDimmPresence (&Ctx (), 5, 5), MEM_STATUS_CONTROLLER_UNAVAILABLE);
  O.ControllerStatus = 2;
  EXPECT_EQ (GetDimmPresence (&Ctx (), 2, 5), MEM_STATUS_CHANNEL_UNAVAILABLE);
  // Channel 1 is a valid index but its Status is not yet 2, which gives the same code as the
  // out-of-range channel 2 above.
  EXPECT_EQ (GetDimmPresence (&Ctx (), 1, 5), MEM_STATUS_CHANNEL_UNAVAILABLE);
  O.Channels[1].Status = 2;
  EXPECT_EQ (GetDimmPresence (&Ctx (), 1, 2), MEM_STATUS_DIMM_UNAVAILABLE);
  EXPECT_EQ (GetDimmPresence (&Ctx (), 1, 1), MEM_STATUS_DIMM_UNAVAILABLE);
  O.Channels[1].Dimms[1].Status = 2;
  EXPECT_EQ (GetDimmPresence (&Ctx (), 1, 1), 0u);
  EXPECT_TRUE (IsChannelPresent (&O, 1));
  EXPECT_FALSE (IsChannelPresent (&O, 0));
  // Beyond the two records: absent, whatever the bytes after them hold (here a 2 where a third
  // record's Status would be).
  O.TcrDateRule = 2;
  EXPECT_FALSE (IsChannelPresent (&O, 2));
  EXPECT_FALSE (IsChannelPresent (&O, 255));
}

TEST_F (CallTableTest, SetUpCopiesThePlatformSlotsAndPublishesTheExports)
{
  QzHost::PolicyBuilder  Policy;
  QzHost::BuildBoardPolicy (Board->Description (), Policy);
  Policy.Build ();
  uint8_t  *Memory   = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::MemoryInitConfig));
  uint8_t  *Platform = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::MemoryPlatformConfig));
  MEMORY_PLATFORM_CALL_TABLE  Slots = QzHost::FakeMemoryPlatformCallTable ();
  memcpy (Platform + MEM_PLATFORM_CALLS_OFFSET, &Slots, MEMORY_PLATFORM_SLOTS * 4);
  // Zeroed first, so that slots found in the table afterwards can only have come from
  // SetUpPlatformCallTable.
  memset (&Table, 0, sizeof (Table));
  SetUpPlatformCallTable (&Ctx (), Memory, Platform);

  EXPECT_EQ (memcmp (&Table, &Slots, MEMORY_PLATFORM_SLOTS * 4), 0);
  EXPECT_NE (Copy (Table.ProgramPrmrrSlot), nullptr);
  EXPECT_EQ (Copy (Table.TxtMemoryInitHook), CallTxtMemoryInitHook);
  EXPECT_EQ (Copy (Ctx ().Inputs.Config.PciConfigAddressPort), 0xCF8);
  EXPECT_EQ (Copy (Ctx ().Inputs.Config.PciConfigDataPort), 0xCFC);
  // The mask drops the low four bits of the signature, which are the stepping and are kept in a
  // field of their own.
  EXPECT_EQ (Copy (Ctx ().Inputs.Cpuid), Board->Description ().CpuSignature & 0x0FFF0FF0);
  EXPECT_EQ (Copy (Ctx ().Inputs.CpuStepping), Board->Description ().CpuSignature & 0xF);
  MEMORY_PLATFORM_EXPORTS  Exports;
  memcpy (&Exports, Platform + MEM_PLATFORM_EXPORTS_OFFSET, sizeof (Exports));
  EXPECT_EQ (Copy (Exports.IsChannelPresent), IsChannelPresent);
  EXPECT_EQ (Copy (Exports.ReturnZeroHook), ReturnZeroHook);
  EXPECT_EQ (Copy (Exports.SignExtendBits), SignExtendBits);
  EXPECT_EQ (Copy (Exports.SystemToDimmAddress), SystemToDimmAddress);
  EXPECT_EQ (Copy (Exports.DimmToSystemAddress), DimmToSystemAddress);

  Table.ProgramPrmrrSlot (0x80000000, 0x4000000);
  ASSERT_EQ (QzHost::FakeMemorySilicon ().PrmrrCalls.size (), 1u);
  EXPECT_EQ (QzHost::FakeMemorySilicon ().PrmrrCalls[0].Size, 0x4000000u);
  EXPECT_EQ (RunTxtHookStep (&Ctx ()), 0u);
  EXPECT_EQ (QzHost::FakeMemorySilicon ().AcmLaunches, 1u);
}

}  // namespace
