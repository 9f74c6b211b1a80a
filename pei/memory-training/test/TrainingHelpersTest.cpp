/** @file  The training helpers: rounding tables, the supply change, the ODT matrix, the other-DIMM
           lookup, the power-down timer and the DIMM power weights on the memory fixture. **/
#include "MemoryTrainingInternal.h"
#include "MemoryInitTestSupport.h"

#include <set>

namespace {

using MemoryInitTest::MemoryInitFixture;

TEST (TrainingArithmetic, RoundingTables)
{
  // Rounding half away from zero, including the VrefDQ offsets (1000 Veff - 820000) / 7800.
  struct { INT32 X, Y, Expected; } Divisions[] = {
    { 7, 2, 4 }, { -7, 2, -4 }, { 5, 3, 2 }, { -5, 3, -2 }, { 0, 5, 0 }, { 1, 0, 0 },
    { 824000 - 820000, 7800, 1 }, { 823000 - 820000, 7800, 0 }, { 816000 - 820000, 7800, -1 }, { 1100000 - 820000, 7800, 36 },
  };
  // A zero divisor must give 0 instead of trapping, as the row { 1, 0, 0 } asks. Of the VrefDQ
  // rows, -4000 / 7800 is about -0.51 and goes to -1, while 3000 / 7800 is about 0.38 and goes to
  // 0.
  for (auto &Row : Divisions) {
    EXPECT_EQ (RoundedDivide (Row.X, Row.Y), Row.Expected) << Row.X << " / " << Row.Y;
  }
  // The shift rounds toward minus infinity, unlike a C division: -5 by 1 is -2.5 and gives -3, and
  // -1 stays -1 at every count. The count of 40 exceeds the width of an INT32, where a plain C
  // shift is undefined; 100 must then give 0.
  struct { INT32 Value; UINT8 Count; INT32 Expected; } Shifts[] = {
    { 5, 1, 2 }, { -5, 1, -3 }, { -4, 1, -2 }, { -1, 4, -1 }, { 0, 3, 0 }, { -0x7FFFFFFF - 1, 31, -1 }, { 100, 40, 0 },
  };
  for (auto &Row : Shifts) {
    EXPECT_EQ (SignedFloorShift (Row.Value, Row.Count), Row.Expected) << Row.Value << " >> " << (int)Row.Count;
  }
  // 55 x 75 / 130 is 31.7, so the result is rounded to the nearest ohm, not truncated.
  EXPECT_EQ (ParallelOhms (55, 75), 32u);
  EXPECT_EQ (ParallelOhms (0xFFFF, 0xFFFF), 0x8000u);      // no 32-bit overflow of the product
  // Both inputs 0 make the sum in the divisor 0; the expected result is 0, not a divide fault.
  EXPECT_EQ (ParallelOhms (0, 0), 0u);
  // With two DIMMs, equal values pass unchanged (12 stays 12), while values that differ end on a
  // multiple of 8: 9 and 14 give 16, 250 and 252 give 248 without wrapping the byte. With fewer
  // than two DIMMs the larger value is expected, whichever slot holds it.
  struct { UINT32 Dimms; UINT8 First, Second, Expected; } Values[] = {
    { 2, 9, 14, 16 }, { 2, 250, 252, 248 }, { 2, 12, 12, 12 }, { 1, 0, 7, 7 }, { 0, 9, 3, 9 }, { 2, 15, 16, 16 },
  };
  for (auto &Row : Values) {
    EXPECT_EQ (CombineChannelValues (Row.Dimms, Row.First, Row.Second), Row.Expected) << (int)Row.First << "," << (int)Row.Second;
  }
}

TEST (DimmPowerTables, FullKeyTableCoversItsKeySpace)
{
  // The field checks below admit 3 modules x 2 widths x 2 rank counts x 2 DIMM counts x 5 rates x
  // 2 densities = 240 keys. The set drops duplicates, so a repeated key leaves it short of the row
  // count.
  std::set<UINT32>  Keys;
  for (auto &Row : mDdr3DimmPowerWeights) {
    UINT32  Module = Row.Key & 0x1F0;
    EXPECT_EQ (Row.Key & 0xF, 2u) << std::hex << Row.Key;                        // 1350 mV
    EXPECT_TRUE (Module == 0x40 || Module == 0x50 || Module == 0x60) << std::hex << Row.Key;
    UINT32  Width = (Row.Key >> 9) & 7, Ranks = (Row.Key >> 12) & 7, Dimms = (Row.Key >> 15) & 3;
    UINT32  Rate = (Row.Key >> 17) & 15, Density = (Row.Key >> 21) & 7;
    EXPECT_TRUE ((Width == 1 || Width == 2) && (Ranks == 1 || Ranks == 2) && (Dimms == 1 || Dimms == 2));
    EXPECT_TRUE ((Rate == 3 || Rate == 5 || Rate == 7 || Rate == 9 || Rate == 11) && (Density == 3 || Density == 4));
    EXPECT_EQ (Row.Key >> 24, 0u);
    EXPECT_TRUE (Row.Scale >= 3 && Row.Scale <= 5);
    EXPECT_TRUE (Row.Weights[0] >= 72 && Row.Weights[0] <= 218 && Row.Weights[1] >= 117 && Row.Weights[2] >= 49 &&
                 Row.Weights[2] <= 218 && Row.Weights[3] >= 2 && Row.Weights[3] <= 10 && Row.Weights[4] >= 3 &&
                 Row.Weights[4] <= 17) << std::hex << Row.Key;
    EXPECT_TRUE (Row.ChannelValue >= 5 && Row.ChannelValue <= 34);
    Keys.insert (Copy (Row.Key));
  }
  EXPECT_EQ (Keys.size (), (size_t)DDR3_DIMM_POWER_ROWS);          // every combination exactly once
  // 0x00669262 splits by the shifts above into voltage 2, module 0x60, width 1, ranks 1, DIMMs 1,
  // rate 3 and density 3. The weight tests below reach this row through a DIMM of type 3 at 1350
  // mV and 1067.
  auto  Given = std::find_if (std::begin (mDdr3DimmPowerWeights), std::end (mDdr3DimmPowerWeights),
                              [] (const DDR_DIMM_POWER_WEIGHT_ROW &Row) { return Row.Key == 0x00669262; });
  ASSERT_NE (Given, std::end (mDdr3DimmPowerWeights));
  EXPECT_EQ (Given->Scale, 4);
  EXPECT_EQ (std::vector<UINT8> (Given->Weights, Given->Weights + 5), (std::vector<UINT8> { 86, 163, 105, 7, 13 }));
  EXPECT_EQ (Given->ChannelValue, 7);
}

// The tests fill the output records by hand, call one helper and read the registers back from the
// fake MCH, so each helper sees just the population its test describes.
class TrainingHelpersTest : public MemoryInitFixture {
 protected:
  MEMORY_INIT_OUTPUTS &Out () { return Ctx ().Outputs; }
  CHANNEL_OUTPUT_RECORD &Channel (int C) { return Ctx ().Outputs.Channels[C]; }
  // One used DIMM in slot Dimm of channel C.
  void AddDimm (int C, int Dimm, UINT32 ModuleType, UINT8 Ecc, UINT8 Width, UINT8 Ranks, UINT8 Density)
  {
    Channel (C).Status               = 2;
    Channel (C).DimmCount           += 1;
    // Each slot owns two rank bits: a dual-rank DIMM in slot 1 gives 3 << 2 = 0xC. The mask and
    // the DIMM count accumulate over calls, so a test that describes a new population must call
    // Build first.
    Channel (C).RankPresentMask     |= (UINT8)(((1u << Ranks) - 1) << (2 * Dimm));
    DIMM_OUTPUT_RECORD  &Module       = Channel (C).Dimms[Dimm];
    Module.Status                    = 2;
    Module.ModuleType                = ModuleType;
    Module.EccSupported              = Ecc;
    Module.DeviceWidthCode           = Width;
    Module.RankCount                 = Ranks;
    Module.DensityCode               = Density;
  }
  UINT32 Weight (int C, int Index)
  {
    // The table follows the order of a row's Weights, which is not the address order. Each
    // register holds slot 0 in its low byte and slot 1 in the next, and channel 1 lies 0x400
    // higher.
    static const UINT32  Registers[5] = { 0x426C, 0x4270, 0x4268, 0x4264, 0x4260 };
    return (UINT32)Mch ().Get (Registers[Index] + 0x400 * C, 4);
  }
};

TEST_F (TrainingHelpersTest, SetDramVoltageAddsTheSettleTimeEveryCall)
{
  Ctx ().Inputs.Config.VoltageSettleTime = 250;
  Out ().DdrType                         = MEM_DDR3;
  UINT32  Wait                           = 10;
  QzHost::FakeMemoryPlatform ().VoltageMv = 1350;
  // The supply already stands at 1350 mV, so no request goes out and the result is FALSE. The
  // settle time is still added (10 + 250 = 260) and the voltage still counts as set.
  EXPECT_FALSE (SetDramVoltage (&Ctx (), 1350, &Wait));
  EXPECT_TRUE (QzHost::FakeMemoryPlatform ().VoltageRequests.empty ());
  EXPECT_EQ (Wait, 260u);
  EXPECT_EQ (Copy (Out ().DramVoltageSet), 1);
  EXPECT_TRUE (SetDramVoltage (&Ctx (), 1500, &Wait));
  EXPECT_EQ (Wait, 510u);
  EXPECT_EQ (QzHost::FakeMemoryPlatform ().VoltageMv, 1500u);
}

TEST_F (TrainingHelpersTest, OdtRankMatrixPerPopulation)
{
  AddDimm (0, 0, 2, 0, 1, 2, 3);
  AddDimm (1, 0, 2, 0, 1, 1, 3);
  AddDimm (1, 1, 2, 0, 1, 2, 3);
  Channel (1).DimmCount = 1;        // slot 1 counted alone: the per-DIMM rank rule applies
  Mch ().Set (0x401C, 4, 0x5);
  ProgramOdtRankMatrix (&Ctx ());
  // A dual-rank DIMM puts 0x21 in its slot's byte, byte 2 for slot 0. In channel 1 slot 1 gets the
  // same pattern two bits up, 0x21 << 2 = 0x84, in byte 3, and the single-rank slot 0 adds
  // nothing.
  EXPECT_EQ (Mch ().Get (0x4080, 4), 0x00210000u);
  EXPECT_EQ (Mch ().Get (0x4480, 4), 0x84000000u);
  EXPECT_EQ (Mch ().Get (0x401C, 4), 0x5u | (1u << 27));     // read-modify-write keeps the rest
  // The rank mask is unchanged; the count alone switches the channel to the two-DIMM matrix.
  Channel (1).DimmCount = 2;
  ProgramOdtRankMatrix (&Ctx ());
  EXPECT_EQ (Mch ().Get (0x4480, 4), 0x11441144u);
  Channel (0).Status = 0;
  Mch ().Set (0x4080, 4, 0xAB);
  ProgramOdtRankMatrix (&Ctx ());
  EXPECT_EQ (Mch ().Get (0x4080, 4), 0xABu);                   // an absent channel is left alone
}

TEST_F (TrainingHelpersTest, OtherDimmRanks)
{
  // The result is a slot number, not a rank mask: the other slot if it has ranks, otherwise the
  // mask's own slot. With 0x0F present, mask 0x01 gives 1 and mask 0x04 gives 0; with 0x0C, mask
  // 0x08 finds slot 0 empty and stays at 1.
  struct { UINT8 Present, Mask, Expected; } Cases[] = {
    { 0x03, 0x01, 0 }, { 0x0F, 0x01, 1 }, { 0x0F, 0x04, 0 }, { 0x0C, 0x08, 1 }, { 0x04, 0x01, 1 }, { 0x00, 0x02, 0 },
  };
  for (auto &Row : Cases) {
    Channel (0).RankPresentMask = Row.Present;
    EXPECT_EQ (GetOtherDimmRanks (&Ctx (), 0, Row.Mask), Row.Expected) << (int)Row.Present << "/" << (int)Row.Mask;
  }
  EXPECT_EQ (GetOtherDimmRanks (&Ctx (), 7, 0x04), 1);     // channel out of range: own DIMM, nothing read
}

TEST_F (TrainingHelpersTest, PowerDownTimerTable)
{
  // The idle count sits in the low bits and the mode from bit 12 up. Idle 0 selects the family's
  // default, 64 or 128, and mode 255 selects a mode by family and DDR type, 6 or 2 here. Mode 3
  // leaves the mode field 0, so the last row expects the bare idle count 0xFF.
  struct { UINT32 Family; UINT8 Mode, Idle; MEMORY_DDR_TYPE Ddr; UINT32 Expected; } Cases[] = {
    { 0x406E0, 0, 0, MEM_DDR4, 64 },          { 0x906E0, 0, 0, MEM_DDR4, 128 },
    { 0x806E0, 1, 0, MEM_DDR3, 64 | 0x1000 }, { 0x906E0, 6, 0x30, MEM_DDR3, 0x30 | 0x6000 },
    { 0x406E0, 255, 0, MEM_DDR4, 64 | 0x6000 }, { 0x406E0, 255, 0, MEM_LPDDR3, 64 | 0x2000 },
    { 0x906E0, 255, 0, MEM_DDR4, 128 | 0x2000 }, { 0x906E0, 3, 0xFF, MEM_DDR4, 0xFF },
  };
  for (auto &Row : Cases) {
    Ctx ().Inputs.CpuFamily             = Row.Family;
    Ctx ().Inputs.Config.PowerDownMode  = Row.Mode;
    Ctx ().Inputs.Config.PowerDownIdle  = Row.Idle;
    Out ().DdrType                      = Row.Ddr;
    ProgramPowerDownTimer (&Ctx ());
    EXPECT_EQ (Mch ().Get (0x4C40, 4), Row.Expected) << std::hex << Row.Family << " mode " << std::dec << (int)Row.Mode;
  }
}

TEST_F (TrainingHelpersTest, DimmPowerWeightsPickTheirLevel)
{
  // The rows walk the lookup from the full key through the by-type rows to the default of the DDR
  // type.
  struct Case {
    MEMORY_DDR_TYPE Ddr; UINT32 Mv, Rate; UINT32 ModuleType; UINT8 Ecc; std::vector<UINT32> Weights; UINT32 Scale, Value;
  } Cases[] = {
    { MEM_DDR3, 1500, 1600, 2, 0, { 152, 163, 115, 5, 9 }, 2, 52 },       // voltage outside the tables: default row
    { MEM_DDR3, 1350, 2400, 2, 0, { 159, 193, 68, 5, 8 }, 3, 32 },        // rate outside: by-type UDIMM row
    { MEM_DDR3, 1350, 2400, 2, 1, { 218, 242, 77, 5, 9 }, 3, 30 },        // ... its ECC twin
    { MEM_DDR3, 1350, 1067, 3, 0, { 86, 163, 105, 7, 13 }, 4, 7 },        // full key: the given row
    { MEM_DDR4, 1200, 2133, 2, 0, { 200, 150, 143, 7, 11 }, 5, 0 },       // DDR4: always its default
  };
  for (auto &Row : Cases) {
    SCOPED_TRACE (Row.Mv);
    // A fresh board for every row: AddDimm adds to the DIMM count, and weights left by the row
    // before could hide a missing write.
    Build (QzHost::DefaultBoard ());
    Out ().DdrType          = Row.Ddr;
    Out ().DataRate         = Row.Rate;
    Out ().SupplyVoltage[0] = Row.Mv;
    AddDimm (0, 0, Row.ModuleType, Row.Ecc, 1, 1, 3);
    EXPECT_EQ (ProgramDimmPowerWeights (&Ctx ()), 0u);
    for (int Index = 0; Index < 5; Index++) {
      // The whole register is compared, so this also proves that the byte of the empty slot 1 is
      // 0.
      EXPECT_EQ (Weight (0, Index), Row.Weights[Index]) << Index;
    }
    EXPECT_EQ (Mch ().Get (0x5884, 4), Row.Scale);
    EXPECT_EQ (Mch ().Get (0x5888, 4), Row.Value);
  }
}

TEST_F (TrainingHelpersTest, DimmPowerWeightsScaleToTheSmallestAndSkipCustomTimings)
{
  // One scale register serves both channels, so rows of different scale must be brought to the
  // smaller one: the scale 4 row is shifted right by 4 - 3 = 1, with rounding.
  Out ().DdrType          = MEM_DDR3;
  Out ().DataRate         = 1067;
  Out ().SupplyVoltage[0] = 1350;
  AddDimm (0, 0, 3, 0, 1, 1, 3);            // scale 4: the given SO-DIMM row
  AddDimm (1, 1, 2, 0, 1, 1, 3);            // scale 3: UDIMM, x8, one rank, 1067, density 3
  ProgramDimmPowerWeights (&Ctx ());
  EXPECT_EQ (Mch ().Get (0x5884, 4), 3u);
  UINT32  Halved[5] = { 43, 82, 53, 4, 7 };  // (w + 1) >> 1 of 86, 163, 105, 7, 13
  for (int Index = 0; Index < 5; Index++) {
    EXPECT_EQ (Weight (0, Index), Halved[Index]) << Index;
    EXPECT_EQ (Weight (1, Index) & 0xFF, 0u) << "slot 0 of channel 1 is empty";
  }
  EXPECT_EQ (Weight (1, 0) >> 8, 72u);      // the UDIMM row keeps its weights
  // The channel values, one byte per channel, are not rescaled: channel 0 keeps its 7 although its
  // weights were halved.
  EXPECT_EQ (Mch ().Get (0x5888, 4), 7u | 5u << 8);

  // The rebuild clears the weights programmed above, so the zero read at the end shows that
  // nothing was written. The marker 0x77 does the same for the scale, and the skip still returns
  // 0.
  Build (QzHost::DefaultBoard ());
  Ctx ().Inputs.Config.TimingProfile = 1;
  Out ().DdrType                     = MEM_DDR4;
  AddDimm (0, 0, 2, 0, 1, 1, 3);
  Mch ().Set (0x5884, 4, 0x77);
  EXPECT_EQ (ProgramDimmPowerWeights (&Ctx ()), 0u);
  EXPECT_EQ (Mch ().Get (0x5884, 4), 0x77u);
  EXPECT_EQ (Mch ().Get (0x426C, 4), 0u);
}

TEST_F (TrainingHelpersTest, Lpddr3WeightsByPopulatedChannels)
{
  Out ().DdrType          = MEM_LPDDR3;
  Out ().DataRate         = 1333;
  Out ().SupplyVoltage[0] = 1200;
  // By the field positions of the DDR3 key test this key reads voltage 1, width 3, ranks 2, rate 5
  // and density 4, with the module and DIMM count fields 0.
  AddDimm (0, 0, 0, 0, 3, 2, 4);            // key 0x008A2601 at level 1
  Out ().PopulatedChannelCount = 1;
  ProgramDimmPowerWeights (&Ctx ());
  EXPECT_EQ (Weight (0, 0), 169u);
  EXPECT_EQ (Mch ().Get (0x5888, 4), 6u);
  // No record is added for channel 1: the count alone takes the channel value from 6 to 3.
  Out ().PopulatedChannelCount = 2;
  ProgramDimmPowerWeights (&Ctx ());
  EXPECT_EQ (Mch ().Get (0x5888, 4), 3u);
  // The count stays at 2 here, yet the default row gives 6.
  Out ().DataRate = 1866;                   // no rate code: the LPDDR3 default row
  ProgramDimmPowerWeights (&Ctx ());
  EXPECT_EQ (Weight (0, 0), 107u);
  EXPECT_EQ (Mch ().Get (0x5888, 4), 6u);
}

}  // namespace
