/** @file  Address decode and scheduler registers from the channel and DIMM records. **/
#include "MemoryInitTestSupport.h"

#include "ModeRegisters.h"

using namespace MemoryInitTest;

namespace {

// Checks the address decode and scheduler registers that the programming functions derive from
// channel and DIMM records. A test builds a board, describes its DIMMs through Dimm, sets type,
// rate or configuration flags, calls one programming function and compares raw register values
// read through Reg. Expected words are spelled out bit by bit, so a changed field position shows
// up here. Channel 1 registers lie at a fixed distance from those of channel 0, which is 4, 8 or
// 0x400 depending on the block.
class DecodeFixture : public MemoryInitFixture {
 protected:
  // Ranks take two mask bits per slot, so a two-rank DIMM in slot 1 adds 3 << 2 = 0x0C. The mask
  // is only added to, never cleared. Bank counts default to 4 by 4; tests that need others
  // overwrite them afterwards.
  void Dimm (int Channel, int Slot, uint32_t SizeMb, uint8_t Ranks = 2, uint8_t Width = 8)
  {
    CHANNEL_OUTPUT_RECORD  &C = Ctx ().Outputs.Channels[Channel];
    DIMM_OUTPUT_RECORD     &D = C.Dimms[Slot];
    C.Status          = 2;
    C.RankPresentMask |= (Ranks == 2 ? 3u : 1u) << (2 * Slot);
    D.Status          = 2;
    D.SizeMb          = SizeMb;
    D.RankCount       = Ranks;
    D.DeviceWidth     = Width;
    D.BankCount       = 4;
    D.BankGroupCount  = 4;
  }
  uint64_t Reg (uint32_t Offset, uint32_t Width = 4) { return Mch ().Get (Offset, Width); }
};

TEST_F (DecodeFixture, ChannelSplit)
{
  // Reg5000 carries the smaller channel's size in GB from bit 12, and BIT4 when channel 1 is the
  // larger. For 4096/8192 that is 4 << 12 with BIT4. A tie counts channel 0 as the larger, hence
  // Small0 is 0 for 8192/8192.
  struct Case { uint32_t Size0, Size1; bool Equal; uint32_t Reg5000; uint32_t Small0; bool FlagKept; bool Hash28; };
  const Case  Cases[] = {
    { 8192, 8192, true, MEM_DDR4 | (8u << 12) | (3u << 24) | 0x100, 0, true, true },
    { 4096, 8192, true, MEM_DDR4 | BIT4 | (4u << 12), 1, false, false },
    { 8192, 4096, false, MEM_DDR4 | (4u << 12), 0, true, false },
    { 0, 4096, false, MEM_DDR4 | BIT4, 1, true, false },
  };
  for (const Case &C : Cases) {
    // Each case needs a new board: Dimm only adds, and a size of 0 skips it, so a DIMM from the
    // previous case would otherwise stay in the empty channel.
    Build (QzHost::DefaultBoard ());
    if (C.Size0) Dimm (0, 0, C.Size0);
    if (C.Size1) Dimm (1, 0, C.Size1);
    Ctx ().Inputs.Config.Flags = C.Equal ? BIT12 : 0;
    ProgramChannelAddressDecode (&Ctx ());
    EXPECT_EQ (C.Reg5000, Reg (0x5000)) << C.Size0 << "/" << C.Size1;
    EXPECT_EQ (C.Small0, Copy (Ctx ().Outputs.Channels[0].SmallChannel));
    EXPECT_EQ (1 - C.Small0, Copy (Ctx ().Outputs.Channels[1].SmallChannel));
    EXPECT_EQ (C.Equal && C.FlagKept, (Ctx ().Inputs.Config.Flags & BIT12) != 0);
    EXPECT_EQ (C.Hash28, (Reg (0x5024) & (1u << 28)) != 0);
  }
}

TEST_F (DecodeFixture, ChannelHashClamps)
{
  Dimm (0, 0, 8192);
  Dimm (1, 0, 8192);
  Ctx ().Inputs.Config.Flags = BIT13;
  // The settings are reached by byte offset, so a change to the layout of Config moves them and
  // breaks this test. Bytes 84 and 85 form one little-endian mask.
  uint8_t  *Bytes = (uint8_t *)&Ctx ().Inputs.Config;
  Bytes[83] = 9;
  Bytes[84] = 0xFF;
  Bytes[85] = 0xFF;
  ProgramChannelAddressDecode (&Ctx ());
  EXPECT_EQ ((7u << 24) | 0x10000000 | (0x3FFFu << 6), Reg (0x5024));
  // Values in range pass unchanged: 0x34 and 0x12 read as 0x1234. Going from 7 down to 2 also
  // shows that the old field is replaced, not merged.
  Bytes[83] = 2;
  Bytes[84] = 0x34;
  Bytes[85] = 0x12;
  ProgramChannelAddressDecode (&Ctx ());
  EXPECT_EQ ((2u << 24) | 0x10000000 | (0x1234u << 6), Reg (0x5024));
}

TEST_F (DecodeFixture, DimmFieldsWidthsAndEcc)
{
  // The larger DIMM sits in slot 1 on purpose: it must still land in the low half of 0x500C, with
  // bit 0 of 0x5004 set to tell that the slots are swapped.
  Dimm (0, 0, 8192, 1, 16);
  Dimm (0, 1, 65536, 2, 8);                       // 64 GB: the field caps at 63
  Ctx ().Outputs.DdrType    = MEM_DDR4;
  Ctx ().Outputs.EccEnabled = 1;
  Ctx ().Inputs.Config.Flags = BIT8;
  ProgramDimmAddressDecode (&Ctx (), 0);
  EXPECT_EQ ((63u | 0x400) | ((8u | 0x100) << 16), Reg (0x500C));
  EXPECT_EQ (1u | BIT4 | 0x1000, Reg (0x5004));
  EXPECT_EQ (0x1200D00u | (5u << 0), Reg (0x4210));            // DIMM 0 x16, DIMM 1 x8

  // Equal sizes: DIMM 0 is the larger; DDR3 8 Gb devices; no 0x4210 on DDR3.
  Build (QzHost::DefaultBoard ());
  Dimm (1, 0, 4096, 2, 8);
  Dimm (1, 1, 4096, 1, 8);
  Ctx ().Outputs.DdrType = MEM_DDR3;
  Ctx ().Outputs.Channels[1].Dimms[1].DensityCode = 5;
  // A marker value: finding it unchanged after the DDR3 call proves that the register was not
  // written.
  Mch ().Set (0x4610, 4, 0xAAAA);
  ProgramDimmAddressDecode (&Ctx (), 1);
  EXPECT_EQ ((4u | 0x400) | ((4u | 0x800) << 16), Reg (0x5010));
  EXPECT_EQ (0u, Reg (0x5008));
  EXPECT_EQ (0xAAAAu, Reg (0x4610));
  // LPDDR3 x32: code 2 in both pairs.
  Ctx ().Outputs.DdrType = MEM_LPDDR3;
  Ctx ().Outputs.Channels[1].Dimms[0].DeviceWidth = 32;
  ProgramDimmAddressDecode (&Ctx (), 1);
  EXPECT_EQ (0x200D00u | 10u, Reg (0x4610));
}

TEST_F (DecodeFixture, SchedulerPerTypeAndRate)
{
  struct Case { MEMORY_DDR_TYPE Type; uint32_t Rate; uint32_t Low; };
  const Case  Cases[] = {
    { MEM_DDR4, 2400, 0x38 | (4u << 12) }, { MEM_DDR3, 1600, 0x39 | (1u << 12) },
    { MEM_DDR3, 1867, 0x39 | (2u << 12) }, { MEM_LPDDR3, 1867, 0x3E | (2u << 12) },
  };
  for (const Case &C : Cases) {
    Build (QzHost::DefaultBoard ());
    // The channels differ in device width and mirroring, so BIT8 and BIT10 are expected for
    // channel 0 only, while the type and rate bits are the same in both.
    Dimm (0, 0, 8192, 2, 8);
    Dimm (1, 0, 8192, 2, 16);
    Ctx ().Outputs.Channels[0].Dimms[0].AddressMirrored = 1;
    Ctx ().Outputs.DdrType  = C.Type;
    Ctx ().Outputs.DataRate = C.Rate;
    ProgramSchedulerConfig (&Ctx ());
    EXPECT_EQ (C.Low | BIT8 | BIT10 | 0x04800000u, Reg (0x401C)) << C.Type << " " << C.Rate;
    EXPECT_EQ (C.Low | 0x04800000u, Reg (0x441C)) << C.Type << " " << C.Rate;
  }
  // DDR4 with 8-bank x16 DIMMs on channel 0: both channels keep the identity order.
  Build (QzHost::DefaultBoard ());
  Dimm (0, 0, 8192, 1, 16);
  Dimm (1, 0, 8192, 1, 8);
  Ctx ().Outputs.Channels[0].Dimms[0].BankGroupCount = 2;
  Ctx ().Outputs.DdrType = MEM_DDR4;
  ProgramSchedulerConfig (&Ctx ());
  EXPECT_EQ (0x7654321076543210ull, Reg (0x4980, 8));
  EXPECT_EQ (0x7654321076543210ull, Reg (0x4988, 8));
  // In a 16-bank order nibble n holds n; in the 8-bank order it holds n modulo 8, so nibble 9 is
  // 1. Only channel 0 changes here, yet channel 1's register is read: one 8-bank DIMM decides the
  // order for both channels.
  Ctx ().Outputs.Channels[0].Dimms[0].BankGroupCount = 4;
  ProgramSchedulerConfig (&Ctx ());
  EXPECT_EQ (0xFEDCBA9876543210ull, Reg (0x4988, 8));
  // Pass 0 of two-point mode 3 marks the channel register.
  Ctx ().Inputs.Config.TwoPointMode = 3;
  ProgramSchedulerConfig (&Ctx ());
  EXPECT_NE (0u, Reg (0x401C) & 0x10000000);
}

}  // namespace
