/** @file  The controller set-up steps: the pcode-mailbox settings and their reset, the capability
           checks, the output options, the clock-offset pair and the test-address registers. **/
#include "MemoryInitTestSupport.h"

#include <HostMachine.h>

#include "ModeRegisters.h"

using namespace MemoryInitTest;
using QzHost::FakeMemoryPlatform;

namespace {

class McConfigFixture : public MemoryInitFixture {
 protected:
  QzHost::RegisterFile &HostBridge () { return Board->SystemAgent ().HostBridge.Config; }
  void SetFields (uint8_t a, uint8_t b, uint8_t c, uint8_t d)
  {
    uint8_t  *Bytes = (uint8_t *)&Ctx ().Inputs.Config + 212;
    Bytes[0] = a; Bytes[1] = b; Bytes[2] = c; Bytes[3] = d;
  }
  size_t Writes ()
  {
    size_t  n = 0;
    for (auto &Call : FakeMemoryPlatform ().Mailbox) {
      n += Call.Write ? 1 : 0;
    }
    return n;
  }
  void Dimm (int Channel, int Slot, uint32_t SizeMb, bool Ecc = false)
  {
    CHANNEL_OUTPUT_RECORD  &C = Ctx ().Outputs.Channels[Channel];
    C.Status = 2;
    C.DimmCount++;
    C.RankPresentMask |= 1u << (2 * Slot);
    C.Dimms[Slot].Status       = 2;
    C.Dimms[Slot].SizeMb       = SizeMb;
    C.Dimms[Slot].RankCount    = 1;
    C.Dimms[Slot].EccSupported = Ecc ? 1 : 0;
  }
};

TEST_F (McConfigFixture, MailboxSettings)
{
  SetFields (1, 2, 3, 4);
  // Capability bit 3 clear: the mailbox is not asked.
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_TRUE (FakeMemoryPlatform ().Mailbox.empty ());

  HostBridge ().Set (0xE4, 4, BIT3);
  FakeMemoryPlatform ().MailboxData[0x29] = 0xABC00000u | 1 | (2 << 3) | (3 << 6) | (4 << 9);
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_EQ (0u, Writes ());

  // A differing field: write, read back, then the reset through 0xCF9.
  SetFields (0x0F, 2, 3, 4);                          // only the low three bits count
  FakeMemoryPlatform ().MailboxData[0x29] = 0xABC00000u;
  EXPECT_THROW (CpuMailboxConfigStep (&Ctx ()), QzHost::ResetEscape);
  ASSERT_EQ (1u, Writes ());
  const auto &W = FakeMemoryPlatform ().Mailbox[FakeMemoryPlatform ().Mailbox.size () - 2];
  EXPECT_EQ (0x2Au, W.Command);
  EXPECT_EQ (0xABC00000u | 7 | (2 << 3) | (3 << 6) | (4 << 9), W.Data);
}

TEST_F (McConfigFixture, MailboxWithoutWriteSlotOrWithAFailureDoesNotReset)
{
  HostBridge ().Set (0xE4, 4, BIT3);
  SetFields (1, 0, 0, 0);
  Table.WriteMailbox = nullptr;
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_EQ (0u, Writes ());
  Table = QzHost::FakeMemoryPlatformCallTable ();
  FakeMemoryPlatform ().MailboxStatus = 5;
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_EQ (0u, Writes ());                         // the first read failed
}

TEST_F (McConfigFixture, CapabilityTable)
{
  struct Case {
    const char *Name; MEMORY_DDR_TYPE Type; uint32_t A, B; uint32_t Rate; bool Ecc0, Ecc1; uint32_t Flags;
    uint32_t Status; uint8_t Lanes; uint32_t Limit; uint32_t Ch1Status; uint16_t CommandRate;
  };
  const Case  Cases[] = {
    { "DDR4 not allowed", MEM_DDR4, BIT0, BIT2, 2133, false, false, 0, MEM_STATUS_DIMM_UNAVAILABLE, 0, 0, 2, 0 },
    { "DDR3 allowed", MEM_DDR3, BIT0, 0, 1600, false, false, 0, 0, 8, 32768, 2, 1 },
    { "ECC required, DIMM without", MEM_DDR4, BIT24, BIT3, 2133, true, false, 0, MEM_STATUS_UNSUPPORTED, 0, 0, 2, 0 },
    { "ECC required, all have it", MEM_DDR4, BIT24 | (1u << 19), BIT3, 2133, true, true, 0, 0, 9, 8192, 2, 1 },
    { "ECC wanted, one without", MEM_DDR4, 3u << 19, BIT3, 2133, true, false, BIT1, 0, 8, 2048, 2, 1 },
    { "one channel only", MEM_DDR4, BIT12 | (2u << 19), BIT3, 2133, false, false, 0, 0, 8, 4096, 1, 1 },
    { "2N at 2400 on both", MEM_DDR4, 0, BIT3, 2400, false, false, 0, 0, 8, 32768, 2, 2 },
  };
  for (const Case &C : Cases) {
    Build (QzHost::DefaultBoard ());
    HostBridge ().Set (0xE4, 4, C.A);
    HostBridge ().Set (0xE8, 4, C.B);
    Ctx ().Outputs.DdrType  = C.Type;
    Ctx ().Outputs.DataRate = C.Rate;
    Ctx ().Outputs.EccEnabled = (C.Flags & BIT1) ? 1 : 0;
    Ctx ().Inputs.CpuFamily = 0x406E0;               // DDR4 at 2133 and below keeps 1N
    Dimm (0, 0, 8192, C.Ecc0);
    Dimm (1, 0, 4096, C.Ecc1);
    EXPECT_EQ (C.Status, CheckCapabilitiesStep (&Ctx ())) << C.Name;
    if (C.Status != 0) {
      continue;
    }
    EXPECT_EQ (C.Lanes, Copy (Ctx ().Outputs.ByteLanes)) << C.Name;
    EXPECT_EQ (C.Limit, Copy (Ctx ().Outputs.ChannelSizeLimitMb)) << C.Name;
    EXPECT_EQ (C.Ch1Status, Copy (Ctx ().Outputs.Channels[1].Status)) << C.Name;
    EXPECT_EQ (C.CommandRate, Copy (Ctx ().Outputs.Channels[0].Timing[0].CommandRate)) << C.Name;
    EXPECT_EQ (C.CommandRate, Copy (Ctx ().Outputs.Channels[1].Timing[0].CommandRate)) << C.Name;
    EXPECT_EQ (12288u, Copy (Ctx ().Outputs.MemoryMap.ChannelTotalMb)) << C.Name;
  }
  // One DIMM per channel keeps the larger DIMM.
  Build (QzHost::DefaultBoard ());
  HostBridge ().Set (0xE8, 4, BIT3);
  Ctx ().Outputs.DdrType = MEM_DDR4;
  Ctx ().Inputs.Config.Flags = BIT30;
  Dimm (0, 0, 4096);
  Dimm (0, 1, 8192);
  ASSERT_EQ (0u, CheckCapabilitiesStep (&Ctx ()));
  EXPECT_EQ (1u, Copy (Ctx ().Outputs.Channels[0].Dimms[0].Status));
  EXPECT_EQ (2u, Copy (Ctx ().Outputs.Channels[0].Dimms[1].Status));
}

TEST_F (McConfigFixture, OutputOptions)
{
  Ctx ().Inputs.Bar52 = kMchBar + 0x5E00;           // any readable window stands in for the BAR
  Ctx ().Inputs.Config.AuxRegionUnits[0] = 5;
  Ctx ().Inputs.Config.AuxRegionUnits[1] = 6;
  Ctx ().Inputs.MobileCpu = 1;
  Ctx ().Outputs.DataRate = 2132;
  Mch ().Set (0x5E18, 4, 0x00010000);                // high half below 2: fall back
  Mch ().Set (0x5E28, 4, 0x00030000);
  EXPECT_EQ (0u, InitOutputOptionsStep (&Ctx ()));
  EXPECT_EQ (6, Copy (Ctx ().Outputs.AuxRegion1Units));
  EXPECT_EQ (3, Copy (Ctx ().Outputs.AuxRegion2Units));
  EXPECT_EQ (0, Copy (Ctx ().Outputs.HighRateOption));
  Ctx ().Outputs.DataRate = 2133;
  InitOutputOptionsStep (&Ctx ());
  EXPECT_EQ (1, Copy (Ctx ().Outputs.HighRateOption));
}

TEST (ClockOffsetPair, ClosestSum)
{
  EXPECT_EQ (0, FindClockOffsetPair (0));
  EXPECT_EQ (36, FindClockOffsetPair (500));         // 250 + 250
  EXPECT_EQ (9, FindClockOffsetPair (-250));         // -125 - 125
  EXPECT_EQ (6 + 8 * 5, FindClockOffsetPair (187));  // 125 + 62, the first pair found
  EXPECT_EQ (0, FindClockOffsetPair (5000));         // nothing within 1000
}

TEST_F (McConfigFixture, AddressRangeRegistersHeldToFourEntries)
{
  Ctx ().Outputs.RandomAddressCount = 0;
  Mch ().EnableWriteLog (true);
  EXPECT_EQ (0u, ProgramAddressRangeRegisters (&Ctx ()));
  EXPECT_TRUE (Mch ().WriteLog ().empty ());
  // A restored count of 200 writes the four registers only.
  Ctx ().Outputs.RandomAddressCount = 200;
  for (int i = 0; i < 4; i++) {
    Ctx ().Outputs.AddressRanges[i] = 0x100000000ull * (i + 1) + 0x40;
  }
  Ctx ().Outputs.MemoryMap.RemapEnabled   = 1;
  Ctx ().Outputs.MemoryMap.RemapBase      = 8192;
  Ctx ().Outputs.MemoryMap.ChannelTotalMb = 16384;
  Mch ().Set (0x50D0, 8, 0x5A5A);
  EXPECT_EQ (4u, ProgramAddressRangeRegisters (&Ctx ()));
  EXPECT_EQ (0x8000000100000040ull, Mch ().Get (0x50B0, 8));
  EXPECT_EQ (0xC000000300000040ull, Mch ().Get (0x50C0, 8));      // inside the remapped range
  EXPECT_EQ (0x5A5Au, Mch ().Get (0x50D0, 8));
}

}  // namespace
