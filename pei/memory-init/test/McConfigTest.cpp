/** @file  The controller set-up steps: the pcode-mailbox settings and their reset, the capability
           checks, the output options, the clock-offset pair and the test-address registers. **/
#include "MemoryInitTestSupport.h"

#include <HostMachine.h>

#include <cstring>
#include <iterator>

#include "ModeRegisters.h"

using namespace MemoryInitTest;
using QzHost::FakeMemoryPlatform;

namespace {

// Puts state straight into the context, the fake host bridge and the fake mailbox, so a test can
// run one set-up step by itself and then read what it left behind. The two later fixtures, for the
// DDR IO settings and the test addresses, build on these helpers.
class McConfigFixture : public MemoryInitFixture {
 protected:
  // Returned by reference because the tests plant the two capability words through it, four bytes
  // each at 0xE4 and 0xE8, before they call a step.
  QzHost::RegisterFile &HostBridge () { return Board->SystemAgent ().HostBridge.Config; }
  // Fills the four mailbox settings that CpuMailboxConfigStep compares with the word it reads.
  void SetFields (uint8_t a, uint8_t b, uint8_t c, uint8_t d)
  {
    // The settings are reached by raw offset, bytes 212 to 215 of Config. If the layout ahead of
    // them moves, this compiles as before but writes into other fields.
    uint8_t  *Bytes = (uint8_t *)&Ctx ().Inputs.Config + 212;
    Bytes[0] = a; Bytes[1] = b; Bytes[2] = c; Bytes[3] = d;
  }
  // Reads and writes share one mailbox log, so only entries with Write set are counted. That
  // separates a step that just looked from one that changed something.
  size_t Writes ()
  {
    size_t  n = 0;
    for (auto &Call : FakeMemoryPlatform ().Mailbox) {
      n += Call.Write ? 1 : 0;
    }
    return n;
  }
  // Adds a single-rank DIMM in the state that detection would leave. It adds to the channel
  // instead of replacing it: two calls with different slots give a two-DIMM channel, while a
  // repeated slot would count twice in DimmCount.
  void Dimm (int Channel, int Slot, uint32_t SizeMb, bool Ecc = false)
  {
    CHANNEL_OUTPUT_RECORD  &C = Ctx ().Outputs.Channels[Channel];
    C.Status = 2;
    C.DimmCount++;
    // A slot owns two rank bits, and just the first is set here: slot 0 gives 0x1, slot 1 gives
    // 0x4.
    C.RankPresentMask |= 1u << (2 * Slot);
    C.Dimms[Slot].Status       = 2;
    C.Dimms[Slot].SizeMb       = SizeMb;
    C.Dimms[Slot].RankCount    = 1;
    C.Dimms[Slot].EccSupported = Ecc ? 1 : 0;
  }
};

// Takes the step through three states in order: capability missing, settings already equal,
// settings different. The mailbox log is not cleared in between, so the later counts include the
// earlier calls.
TEST_F (McConfigFixture, MailboxSettings)
{
  SetFields (1, 2, 3, 4);
  // Capability bit 3 clear: the mailbox is not asked.
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_TRUE (FakeMemoryPlatform ().Mailbox.empty ());

  HostBridge ().Set (0xE4, 4, BIT3);
  // The four settings sit in three-bit fields at bits 0, 3, 6 and 9, so 1, 2, 3, 4 pack to 0x8D1
  // and the word equals the wanted one. The 0xABC pattern above them is there to show later that
  // foreign bits survive.
  FakeMemoryPlatform ().MailboxData[0x29] = 0xABC00000u | 1 | (2 << 3) | (3 << 6) | (4 << 9);
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_EQ (0u, Writes ());

  // A differing field: write, read back, then the reset through 0xCF9.
  SetFields (0x0F, 2, 3, 4);                          // only the low three bits count
  FakeMemoryPlatform ().MailboxData[0x29] = 0xABC00000u;
  // The fake platform turns the reset into an exception, which brings control back to the test at
  // the point where real hardware would restart.
  EXPECT_THROW (CpuMailboxConfigStep (&Ctx ()), QzHost::ResetEscape);
  ASSERT_EQ (1u, Writes ());
  // The read back is the last entry in the log, so the write is the one before it.
  const auto &W = FakeMemoryPlatform ().Mailbox[FakeMemoryPlatform ().Mailbox.size () - 2];
  EXPECT_EQ (0x2Au, W.Command);
  // The wanted 0x0F is cut to 7, giving 0xABC008D7: new fields below, and the upper bits exactly
  // as they were read.
  EXPECT_EQ (0xABC00000u | 7 | (2 << 3) | (3 << 6) | (4 << 9), W.Data);
}

// No throw is expected in this test, so a reset on either path would leave the step as a
// ResetEscape and fail it.
TEST_F (McConfigFixture, MailboxWithoutWriteSlotOrWithAFailureDoesNotReset)
{
  HostBridge ().Set (0xE4, 4, BIT3);
  SetFields (1, 0, 0, 0);
  Table.WriteMailbox = nullptr;
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_EQ (0u, Writes ());
  // The whole table is put back, so the second half has its write slot again and the failing
  // status is the one thing left that can stop the step.
  Table = QzHost::FakeMemoryPlatformCallTable ();
  FakeMemoryPlatform ().MailboxStatus = 5;
  EXPECT_EQ (0u, CpuMailboxConfigStep (&Ctx ()));
  EXPECT_EQ (0u, Writes ());                         // the first read failed
}

// Runs the check over pairs of capability words. Failing rows end at the status; the others go on
// to lanes, size limit, channel state and command rate.
TEST_F (McConfigFixture, CapabilityTable)
{
  // A and B are the words planted at 0xE4 and 0xE8; Ecc0 and Ecc1 describe the DIMM on channel 0
  // and channel 1.
  struct Case {
    const char *Name; MEMORY_DDR_TYPE Type; uint32_t A, B; uint32_t Rate; bool Ecc0, Ecc1; uint32_t Flags;
    uint32_t Status; uint8_t Lanes; uint32_t Limit; uint32_t Ch1Status; uint16_t CommandRate;
  };
  // Bits 19 and 20 of A choose the size limit: 0 gives 32768 MB, 1 gives 8192, 2 gives 4096 and 3
  // gives 2048. With ECC merely wanted, one DIMM without it takes the lanes from 9 back to 8; with
  // ECC required, the same pair is refused.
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
    // Dimm adds to counts and masks, so each row needs a freshly built board or it would inherit
    // the DIMMs of the row before.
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
    // The remaining columns of a refused row are placeholders and must not be compared.
    if (C.Status != 0) {
      continue;
    }
    EXPECT_EQ (C.Lanes, Copy (Ctx ().Outputs.ByteLanes)) << C.Name;
    EXPECT_EQ (C.Limit, Copy (Ctx ().Outputs.ChannelSizeLimitMb)) << C.Name;
    EXPECT_EQ (C.Ch1Status, Copy (Ctx ().Outputs.Channels[1].Status)) << C.Name;
    EXPECT_EQ (C.CommandRate, Copy (Ctx ().Outputs.Channels[0].Timing[0].CommandRate)) << C.Name;
    EXPECT_EQ (C.CommandRate, Copy (Ctx ().Outputs.Channels[1].Timing[0].CommandRate)) << C.Name;
    // The total stays 8192 + 4096 in the passing rows, even where the limit is 2048 MB or where
    // channel 1 has dropped to status 1.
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
  // Status 1 marks the DIMM that is left out and 2 the one in use. The larger DIMM is put in slot
  // 1 so that simply keeping the first slot would fail.
  EXPECT_EQ (1u, Copy (Ctx ().Outputs.Channels[0].Dimms[0].Status));
  EXPECT_EQ (2u, Copy (Ctx ().Outputs.Channels[0].Dimms[1].Status));
}

// Covers both sources of the region sizes, the window behind Bar52 and the configured units, and
// then the rate limit of the high-rate option.
TEST_F (McConfigFixture, OutputOptions)
{
  Ctx ().Inputs.Bar52 = kMchBar + 0x5E00;           // any readable window stands in for the BAR
  Ctx ().Inputs.Config.AuxRegionUnits[0] = 5;
  Ctx ().Inputs.Config.AuxRegionUnits[1] = 6;
  Ctx ().Inputs.MobileCpu = 1;
  Ctx ().Outputs.DataRate = 2132;
  // With Bar52 at 0x5E00, these two registers are the window's offsets 0x18 and 0x28. The first
  // has 1 in its high half, so region 1 takes the configured 6; the second has 3, which is used as
  // it is.
  Mch ().Set (0x5E18, 4, 0x00010000);                // high half below 2: fall back
  Mch ().Set (0x5E28, 4, 0x00030000);
  EXPECT_EQ (0u, InitOutputOptionsStep (&Ctx ()));
  EXPECT_EQ (6, Copy (Ctx ().Outputs.AuxRegion1Units));
  EXPECT_EQ (3, Copy (Ctx ().Outputs.AuxRegion2Units));
  EXPECT_EQ (0, Copy (Ctx ().Outputs.HighRateOption));
  // One step up from 2132: the option starts at exactly 2133.
  Ctx ().Outputs.DataRate = 2133;
  InitOutputOptionsStep (&Ctx ());
  EXPECT_EQ (1, Copy (Ctx ().Outputs.HighRateOption));
}

// The result packs two table indices as first + 8 x second: 36 is 4 + 8 x 4, one entry used twice,
// and 9 is 1 + 8 x 1.
TEST (ClockOffsetPair, ClosestSum)
{
  // 0 is also the answer when nothing is close enough, as the last case shows, so a caller cannot
  // tell the two apart from the result.
  EXPECT_EQ (0, FindClockOffsetPair (0));
  EXPECT_EQ (36, FindClockOffsetPair (500));         // 250 + 250
  EXPECT_EQ (9, FindClockOffsetPair (-250));         // -125 - 125
  // Swapping the two entries would give the same sum under index 5 + 8 x 6 = 53, so this pins
  // which of two equal pairs wins.
  EXPECT_EQ (6 + 8 * 5, FindClockOffsetPair (187));  // 125 + 62, the first pair found
  EXPECT_EQ (0, FindClockOffsetPair (5000));         // nothing within 1000
}

TEST_F (McConfigFixture, AddressRangeRegistersHeldToFourEntries)
{
  Ctx ().Outputs.RandomAddressCount = 0;
  // The log proves that no register was written at all; reading zeros back could not tell that
  // from writing zeros.
  Mch ().EnableWriteLog (true);
  EXPECT_EQ (0u, ProgramAddressRangeRegisters (&Ctx ()));
  EXPECT_TRUE (Mch ().WriteLog ().empty ());
  // A restored count of 200 writes the four registers only.
  Ctx ().Outputs.RandomAddressCount = 200;
  for (int i = 0; i < 4; i++) {
    Ctx ().Outputs.AddressRanges[i] = 0x100000000ull * (i + 1) + 0x40;
  }
  // Base and total are in MB, so the remapped range here runs from 8192 to 16384. The third
  // address, 0x300000040, lies at 12288 MB and is inside; the first, at 4096 MB, is not.
  Ctx ().Outputs.MemoryMap.RemapEnabled   = 1;
  Ctx ().Outputs.MemoryMap.RemapBase      = 8192;
  Ctx ().Outputs.MemoryMap.ChannelTotalMb = 16384;
  // The four registers are eight bytes apart from 0x50B0, so a fifth entry would land here. The
  // marker must survive a count of 200.
  Mch ().Set (0x50D0, 8, 0x5A5A);
  EXPECT_EQ (4u, ProgramAddressRangeRegisters (&Ctx ()));
  // Bit 63 is set beside the address in a written entry. Bit 62 joins it for an address in the
  // remapped range, which turns the leading 8 into the C of the next check.
  EXPECT_EQ (0x8000000100000040ull, Mch ().Get (0x50B0, 8));
  EXPECT_EQ (0xC000000300000040ull, Mch ().Get (0x50C0, 8));      // inside the remapped range
  EXPECT_EQ (0x5A5Au, Mch ().Get (0x50D0, 8));
}

}  // namespace

namespace {

// McConfigStep on two DDR4 channels with one single-rank DIMM each; the frequency change vetoed,
// so DataRate and ClockPeriodFs are what the case sets.
class DdrIoConfigFixture : public McConfigFixture {
 protected:
  // The base SetUp has to come first, since everything after it writes into the context. One test
  // calls this again by hand after Build, so it must also work outside the normal start of a test.
  void SetUp () override
  {
    McConfigFixture::SetUp ();
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.DdrType          = MEM_DDR4;
    O.DataRate         = 2400;
    O.ClockPeriodFs    = 833333;
    O.ByteLanes        = 8;
    O.SupplyVoltage[0] = 1200;
    O.ControllerStatus = 2;
    Ctx ().Inputs.IoVoltageMv      = 1000;
    Ctx ().Inputs.CompResistors[2] = 100;
    Ctx ().Inputs.CpuFamily        = 0x906E0;
    for (int c = 0; c < 2; c++) {
      Dimm (c, 0, 8192);
      O.Channels[c].Timing[0].CasLatency      = 17;
      O.Channels[c].Timing[0].CasWriteLatency = 12;
    }
    QzHost::FakeMemoryPlatform ().VetoedSteps.insert (MEM_STEP_HOOK_PRE_FREQUENCY);
  }
};

// Checks the rate code in data control 1 and the per-byte delay in data control 2, both in the
// registers and in the kept images.
TEST_F (DdrIoConfigFixture, DataControlCodesFollowTheRateAndTheLaneOrder)
{
  struct Case { uint32_t Rate; uint32_t Code; };
  // The rates probe the edges of the code table: 1866 still gives 10 while 1867 gives 8. The code
  // is read from bits 10 to 13.
  for (const Case &C : { Case { 1866, 10 }, Case { 1867, 8 }, Case { 1599, 13 }, Case { 1332, 15 } }) {
    Ctx ().Outputs.DataRate = C.Rate;
    ASSERT_EQ (0u, McConfigStep (&Ctx ())) << C.Rate;
    EXPECT_EQ (C.Code, (Mch ().Get (0x366C, 4) >> 10) & 0xF) << C.Rate;
    EXPECT_EQ (Mch ().Get (0x366C, 4), Copy (Cache->Channels[1].DataControl1Image[7])) << C.Rate;
  }
  // Data control 2 of byte b: lane order x (2 CL - 6) / lanes, CL 17: order 4 -> 14, order 7 -> 24.
  EXPECT_EQ (14u, Mch ().Get (GetDataControl2Address (0, 1), 4) & 0x1F);
  // With CL 17 the factor is 2 x 17 - 6 = 28. Byte 7 has order 7, and 28 x 7 / 8 = 24.5 is cut to
  // 24.
  EXPECT_EQ (24u, Mch ().Get (GetDataControl2Address (1, 7), 4) & 0x1F);
  EXPECT_EQ (Mch ().Get (GetDataControl2Address (1, 7), 4), Copy (Cache->Channels[1].DataControl2Image[7]));
  EXPECT_EQ (0x3u, Copy (Ctx ().Outputs.TrainChannelMask));
  // Index 8 is the ninth byte, which gets its start value even though ByteLanes is 8.
  EXPECT_EQ (64u, Copy (Ctx ().Outputs.Channels[1].TxStrobeDelay[0][8]));
  // 416 is the whole part of 833333 / 2000, half a clock in picoseconds. The fixture does not set
  // it, so the step must have derived it.
  EXPECT_EQ (416u, Copy (Ctx ().Outputs.ClockValue));
}

TEST_F (DdrIoConfigFixture, SupplyRegistersHaveNoZeroDivisor)
{
  // VDD 950 and VDD = IoVoltageMv + 950 zero a divisor of 0x3A1C: that field takes its cap 127.
  struct Case { uint32_t Vdd; uint16_t Io; uint32_t Y3; uint32_t Ratios; uint32_t Level; };
  // The cap shows up in different fields. In the 950 mV row, 0xFE in bits 16 to 23 is 127 placed
  // at bit 17; in the last row, where 950 + 950 = 1900, the top byte is 0x7F.
  const Case  Cases[] = {
    { 950, 1000, 0x56812C, 0x0CFEE7EC, 0 },  { 1200, 1000, 0x518154, 0x1060E7D4, 7 },
    { 1350, 1000, 0x4D8164, 0x143CE7E4, 1 }, { 1500, 1000, 0x4D8172, 0x1A2AE7F2, 0 },
    { 1800, 1000, 0x4D8186, 0x501CE7C6, 0 }, { 1900, 950, 0x49818C, 0x7F18E7CC, 0 },
  };
  for (const Case &C : Cases) {
    Ctx ().Outputs.SupplyVoltage[0] = C.Vdd;
    Ctx ().Inputs.IoVoltageMv       = C.Io;
    ASSERT_EQ (0u, McConfigStep (&Ctx ())) << C.Vdd;
    EXPECT_EQ (C.Y3, Mch ().Get (0x3678, 4)) << C.Vdd;
    EXPECT_EQ (C.Y3, Mch ().Get (0x3A24, 4)) << C.Vdd;
    EXPECT_EQ (C.Ratios, Mch ().Get (0x3A1C, 4)) << C.Vdd;
    EXPECT_EQ (C.Level, Mch ().Get (0x58A4, 4)) << C.Vdd;
    // 1350 itself still leaves the bit clear; 1500 is the first row that sets it.
    EXPECT_EQ ((C.Vdd > 1350) ? 1u : 0u, (Cache->VrefImage >> 26) & 1) << C.Vdd;
  }
  // No clock period yet: the clock counts as 1, not as a divisor of zero.
  Ctx ().Outputs.ClockPeriodFs = 0;
  EXPECT_EQ (0u, McConfigStep (&Ctx ()));
  EXPECT_EQ (127u, Mch ().Get (0x3A1C, 4) >> 24);
}

TEST_F (DdrIoConfigFixture, FailingFrequencyChangeWritesNoDdrIoRegister)
{
  // Lifts the fixture's veto so that the frequency change really runs and can fail.
  QzHost::FakeMemoryPlatform ().VetoedSteps.clear ();
  Ctx ().Outputs.DataRate = 0;                      // no ratio for it: the change fails
  Mch ().EnableWriteLog (true);
  EXPECT_EQ ((uint32_t)MEM_STATUS_FREQUENCY_ERROR, McConfigStep (&Ctx ()));
  // The failed change may itself have written controller registers, so the log need not be empty.
  // What counts is that no offset below 0x4000, and not 0x4254, was touched.
  for (const auto &W : Mch ().WriteLog ()) {
    EXPECT_TRUE (W.Offset >= 0x4000 && W.Offset != 0x4254) << std::hex << W.Offset;
  }
  EXPECT_EQ (0u, Copy (Ctx ().Outputs.TrainRankMask));
}

// Separates two masks that look alike: the ranks enabled for training and the ranks whose CKE is
// driven.
TEST_F (DdrIoConfigFixture, RankEnablesAndCkeMasks)
{
  Ctx ().Inputs.Config.TrainingOptions = BIT9;       // rank 1 left out of 0x1800
  Ctx ().Outputs.Channels[0].RankPresentMask = 0x3;
  Ctx ().Outputs.Channels[1].Status          = 1;
  ASSERT_EQ (0u, McConfigStep (&Ctx ()));
  EXPECT_EQ (0x1u, Mch ().Get (0x1800, 4));
  // Both ranks keep their CKE although the option has just taken rank 1 out of 0x1800.
  EXPECT_EQ (0x3u, Mch ().Get (0x1220, 4));
  EXPECT_EQ (0x3u, Copy (Ctx ().Outputs.Channels[0].CkeRankMask));
  EXPECT_EQ (0u, Mch ().Get (0x1320, 4));            // the absent channel
  EXPECT_EQ (0x1u, Copy (Ctx ().Outputs.TrainChannelMask));

  // LPDDR3: CKE bit m when the rank that bit m of the channel's control-map nibble names is present.
  Build (QzHost::DefaultBoard ());
  // Build discards what the fixture prepared, so SetUp is repeated to get the DIMMs, the voltages
  // and the veto back before the type changes.
  SetUp ();
  Ctx ().Outputs.DdrType = MEM_LPDDR3;
  Ctx ().Outputs.DataRate = 1600;
  Ctx ().Outputs.Channels[1].RankPresentMask = 0x2;
  Ctx ().Inputs.Config.Lpddr3ControlMap = 0x60;     // channel 1 nibble 0110: bits 1, 2 name rank 1
  Ctx ().Inputs.ChannelInputs[1].DqByteMap[1] = 0x0F;
  ASSERT_EQ (0u, McConfigStep (&Ctx ()));
  // Only rank 1 is present on channel 1. Nibble bits 1 and 2 name it and give 0x6; bits 0 and 3
  // name the absent rank 0 and stay clear.
  EXPECT_EQ (0x6u, Mch ().Get (0x1320, 4));
  EXPECT_EQ (0x2u, Mch ().Get (0x1900, 4));
  EXPECT_EQ (0x00060800u | 0x400, Mch ().Get (0x2008, 4) & 0x0006FC00u);
}

TEST_F (DdrIoConfigFixture, CommandSlewTargetFollowsTheCommandRateAndEarlySteppingsToggleTheReceivers)
{
  // Comp type 6 (bits 5-9 of the second target image): 53 at 1N (half rate, 416 / 53 / 2 = 4 steps
  // -> 3), 89 at 2N (full rate, 5 steps -> 16 | 4).
  ASSERT_EQ (0u, McConfigStep (&Ctx ()));
  EXPECT_EQ (3u, (Cache->CompTargetImage1 >> 5) & 0x1F);
  // Channel 0 stays at 1N, so a single channel at 2N is enough to move the shared target.
  Ctx ().Outputs.Channels[1].Timing[0].CommandRate = 2;
  ASSERT_EQ (0u, McConfigStep (&Ctx ()));
  EXPECT_EQ (0x14u, (Cache->CompTargetImage1 >> 5) & 0x1F);

  struct Case { uint32_t Family, Stepping; size_t Writes; };
  // The long sequence makes 4 x 254 extra writes to 0x3680, 1017 in all, on 0x406E0 stepping 1 and
  // on 0x506E0 stepping 0. Stepping 2 of 0x406E0 gets the one ordinary write.
  for (const Case &C : { Case { 0x406E0, 1, 1 + 4 * 254 }, Case { 0x406E0, 2, 1 }, Case { 0x506E0, 0, 1 + 4 * 254 } }) {
    Ctx ().Inputs.CpuFamily    = C.Family;
    Ctx ().Inputs.SteppingCode = C.Stepping;
    Mch ().EnableWriteLog (true);
    // The log grows from case to case, so it is emptied or the counts would add up.
    Mch ().ClearWriteLog ();
    ASSERT_EQ (0u, McConfigStep (&Ctx ()));
    size_t  n = 0;
    for (const auto &W : Mch ().WriteLog ()) {
      n += (W.Offset == 0x3680) ? 1 : 0;
    }
    EXPECT_EQ (C.Writes, n) << std::hex << C.Family << " " << C.Stepping;
  }
}

TEST_F (DdrIoConfigFixture, CompTargetsWithoutTargetOrClockStayInRange)
{
  // CompTargets[2] 0 and no clock zero the divisors of the X/lo/hi terms; they count as 1.
  Ctx ().Inputs.MobileCpu      = 1;
  Ctx ().Inputs.IoVoltageMv    = 500;               // below VDD / 2: hi at least 1
  // ProgramCompTargets is called directly because McConfigStep would first work out a clock value
  // and hide the zero.
  Ctx ().Outputs.ClockValue    = 0;
  ProgramCompTargets (&Ctx ());
  // 15 and 31 are the largest values of a four-bit and a five-bit field: the terms saturate and do
  // not spill into their neighbours.
  EXPECT_EQ (15u, (Cache->CompControlImage >> 8) & 0xF);
  EXPECT_EQ (31u, (Cache->CompControlImage >> 12) & 0x1F);
  EXPECT_EQ (Copy (Cache->CompControlImage), Mch ().Get (0x3A28, 4));
}

}  // namespace

namespace {

// Lays out a memory map with a hole from 2 GB to 4 GB and feeds the address selection. A count up
// to four uses the configured addresses; a larger one asks for count less four random ones.
class TestAddressFixture : public McConfigFixture {
 protected:
  void SetUp () override
  {
    McConfigFixture::SetUp ();
    Ctx ().Outputs.MemoryMap.Tolud = 2048;             // MB: DRAM below 2 GB and from 4 GB to 6 GB
    Ctx ().Outputs.MemoryMap.Touud = 6144;
  }
  // Count and addresses are independent: an empty list leaves the stored addresses alone and also
  // keeps memcpy away from a pointer that may be null.
  void Configure (uint8_t Count, std::initializer_list<uint64_t> Addresses)
  {
    uint8_t  *Config = (uint8_t *)&Ctx ().Inputs.Config;
    Config[143] = Count;
    if (Addresses.size () != 0) {
      memcpy (Config + 144, std::data (Addresses), Addresses.size () * 8);
    }
  }
};

TEST_F (TestAddressFixture, ConfiguredAddressesAreAlignedDeduplicatedAndInsideDram)
{
  Configure (0, {});
  // A stale count from before must be reset to 0, not left standing.
  Ctx ().Outputs.RandomAddressCount = 3;
  SelectRandomDramAddresses (&Ctx ());
  EXPECT_EQ (0, Copy (Ctx ().Outputs.RandomAddressCount));

  // The first equals the third once aligned (the earlier goes); the last lies in the MMIO hole.
  Configure (4, { 0x10000041ull, 0x8120000000ull, 0x10000040ull, 0xC0000000ull });
  // Alignment to 64 bytes turns 0x10000041 into 0x10000040, the third entry. 0x8120000000 loses
  // bit 39 and becomes 0x120000000, at 4608 MB. 0xC0000000 is 3072 MB, inside the hole, so two of
  // the four remain.
  SelectRandomDramAddresses (&Ctx ());
  ASSERT_EQ (2, Copy (Ctx ().Outputs.RandomAddressCount));
  EXPECT_EQ (0x120000000ull, Copy (Ctx ().Outputs.AddressRanges[0]));
  EXPECT_EQ (0x10000040ull, Copy (Ctx ().Outputs.AddressRanges[1]));
}

TEST_F (TestAddressFixture, CountAboveFourDrawsThatManyLessFourInsideDram)
{
  Configure (6, {});
  SelectRandomDramAddresses (&Ctx ());
  ASSERT_EQ (2, Copy (Ctx ().Outputs.RandomAddressCount));
  for (int i = 0; i < 2; i++) {
    uint64_t  A = Ctx ().Outputs.AddressRanges[i];
    EXPECT_EQ (0u, A & 0x3F) << i;
    EXPECT_EQ (0u, IsAddressOutsideDram (&Ctx (), A)) << std::hex << A;
  }
  // 200 less four would be 196; the result is held to four entries.
  Configure (200, {});
  SelectRandomDramAddresses (&Ctx ());
  EXPECT_EQ (4, Copy (Ctx ().Outputs.RandomAddressCount));
}

// At file scope because the generator slot is a plain function pointer and cannot carry state of
// its own.
uint32_t  gStuckCalls;

// 0x40000000 is 1024 MB, exactly the Tolud of the second case and so the first address of the
// hole. EFIAPI is needed to match the slot's calling convention.
VOID EFIAPI
StuckInTheHole (UINT32 *Value)
{
  gStuckCalls++;
  *Value = 0x40000000;
}

// Where no draw can land inside DRAM, the drawing ends after its budget of draws with the count
// of addresses found, instead of spinning.
TEST_F (TestAddressFixture, DrawsThatNeverReachDramEndWithoutAddresses)
{
  // The table's own generator is copied into the first row here, before the loop starts to
  // overwrite the slot.
  struct {
    uint32_t          Tolud, Touud;
    VOID              (EFIAPI *Generator) (UINT32 *);
    const char       *What;
  } const  kCases[] = {
    { 0, 0, Table.GetRandomNumber32, "a map not laid yet: nothing is DRAM" },
    { 1024, 6144, StuckInTheHole, "a stuck generator, its draw in the MMIO hole" },
  };
  for (const auto &Case : kCases) {
    Ctx ().Outputs.MemoryMap.Tolud = Case.Tolud;
    Ctx ().Outputs.MemoryMap.Touud = Case.Touud;
    Table.GetRandomNumber32        = Case.Generator;
    gStuckCalls                    = 0;
    Configure (7, {});
    SelectRandomDramAddresses (&Ctx ());
    EXPECT_EQ (0, Copy (Ctx ().Outputs.RandomAddressCount)) << Case.What;
  }
  // Two 32-bit calls make one draw, so 1000 draws are 2000 calls. A count of 7 asks for three
  // addresses; going on after the first failure would have cost 6000. The counter holds the last
  // case alone, since each case clears it.
  EXPECT_EQ (2000u, gStuckCalls) << "one address's 1000 draws, then no more";
}

TEST_F (McConfigFixture, ChannelSeedsAndDimmBits)
{
  uint8_t  *Config = (uint8_t *)&Ctx ().Inputs.Config;
  Ctx ().Outputs.DdrType          = MEM_DDR3;
  Ctx ().Outputs.ControllerStatus = 2;
  Dimm (0, 0, 4096);
  // Channel 1 has its DIMM in slot 1, so that its register bits differ from those of channel 0 and
  // a mix-up of slot and channel shows.
  Dimm (1, 1, 4096);
  uint8_t  *Spd0 = Ctx ().Inputs.ChannelInputs[0].Dimms[0].Spd;
  uint8_t  *Spd1 = Ctx ().Inputs.ChannelInputs[1].Dimms[1].Spd;
  Spd0[117] = 0x02; Spd0[118] = 0xFE;
  Spd1[117] = 0x00; Spd1[118] = 0xCE;
  Config[196] = 0x15;                                  // bits 0-3 to 0x42C0 bits 6-9
  Mch ().EnableWriteLog (true);
  EXPECT_EQ (0u, ProgramChannelSeedsStep (&Ctx ()));
  EXPECT_TRUE (Mch ().WriteLog ().empty ());           // only with TrainingOptions bit 0

  Ctx ().Inputs.Config.TrainingOptions = BIT0;
  Config[195] = 1;                                     // present DIMMs: no 0x43FC bit
  EXPECT_EQ (0u, ProgramChannelSeedsStep (&Ctx ()));
  // 0x15 has bit 4 set as well, but just its low four bits, 5, may reach bits 6 to 9. Bit 14 goes
  // with slot 0 here and bit 15 with slot 1 on the other channel.
  EXPECT_EQ ((5u << 6) | BIT1 | BIT14 | BIT23, Mch ().Get (0x42C0, 4));
  EXPECT_EQ ((5u << 6) | BIT3 | BIT15, Mch ().Get (0x46C0, 4));
  EXPECT_NE (0u, Mch ().Get (0x42B8, 8));
  // The two channels must not end up with the same seed.
  EXPECT_NE (Mch ().Get (0x42B8, 8), Mch ().Get (0x46B8, 8));
  EXPECT_EQ (0u, Mch ().Get (0x43FC, 4) & 0x100);
  Config[195] = 0;
  EXPECT_EQ (0u, ProgramChannelSeedsStep (&Ctx ()));
  EXPECT_EQ (0x100u, Mch ().Get (0x47FC, 4) & 0x100);
}

TEST_F (McConfigFixture, ByteLatencySumsOfChannelZero)
{
  Ctx ().Inputs.Bar52 = kMchBar + 0x5000;             // any readable window stands in for the BAR
  Ctx ().Outputs.DdrType = MEM_DDR4;
  Ctx ().Outputs.Channels[0].RankPresentMask = 0x5;
  Mch ().Set (0x401C, 4, (1u << 2) | (2u << 29));      // g 1, q bits 29-31 2
  Mch ().Set (0x4030, 4, (2u << 24) | (3u << 26));     // x 3
  // Rank 0 has field value 1 and rank 2 has 0, so the sums are 6 + 40 - 1 - 2 + 4 = 47 and 6 + 50
  // - 0 - 2 + 4 = 58.
  Mch ().Set (0x4278, 4, BIT31 | 1);                   // rank 0 field 1
  Mch ().Set (0x4020, 4, 40 | (50u << 16));            // round trips of ranks 0 and 2
  // Set in the kept image and not in the register, because the sums take the CAS values from
  // there.
  Cache->Channels[0].Timing4070 = (5u << 16) | (3u << 21);
  ProgramByteLatencySums (&Ctx ());
  EXPECT_EQ (0u, Mch ().Get (0x5C04, 4));              // only with Config.Flags bit 12
  Ctx ().Inputs.Config.Flags = BIT12;
  ProgramByteLatencySums (&Ctx ());
  // ((3 x 4 + 1 - 1 - 5 - 4) x 2 + rt - w field - 2 + 4): rank 0 47, rank 2 58.
  EXPECT_EQ (47u | (58u << 16), Mch ().Get (0x5C04, 4));
  // The second pass puts the same sums 0x90 further on, at 0x5C94.
  Cache->Pass = 1;
  ProgramByteLatencySums (&Ctx ());
  EXPECT_EQ (47u | (58u << 16), Mch ().Get (0x5C94, 4));
}

TEST_F (McConfigFixture, PreTrainingPresetsTxEqualisationForRanksWithMr2Bits)
{
  Ctx ().Outputs.DdrType = MEM_DDR4;
  Ctx ().Inputs.CpuFamily = 0x906E0;
  Dimm (0, 0, 8192);
  Dimm (0, 1, 8192);
  // Rank 0 alone gets the bit. The first rank of the other DIMM, rank 2, is the control and must
  // keep equalisation 0.
  Ctx ().Outputs.Channels[0].Dimms[0].RankModeRegisters[0].Mr[2] = BIT9;
  EXPECT_EQ (0u, PreTrainingStep (&Ctx ()));
  // Runs over nine bytes, so the ECC byte is covered too.
  for (int b = 0; b < 9; b++) {
    EXPECT_EQ (63, Copy (Ctx ().Outputs.Channels[0].TxEqualization[0][b])) << b;
    EXPECT_EQ (0, Copy (Ctx ().Outputs.Channels[0].TxEqualization[2][b])) << b;
    EXPECT_EQ (BIT23, Mch ().Get (GetDataControl2Address (0, b), 4) & BIT23) << b;
  }
  // Processors 0x406E0 and 0x806E0 clear the bit instead.
  Ctx ().Inputs.CpuFamily = 0x406E0;
  // The first run left bit 23 set, so this one really has something to clear.
  EXPECT_EQ (0u, PreTrainingStep (&Ctx ()));
  EXPECT_EQ (0u, Cache->Channels[0].DataControl2Image[4] & BIT23);
}

}  // namespace
