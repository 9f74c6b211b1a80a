/** @file  The power model and the power steps: coefficient selection, the polynomial at a point
           worked by hand, the CPU-side ohms' guarded divisions, the savings register, the DRAM
           power mailbox and the controller's power and thermal registers. **/
#include "MemoryInitTestSupport.h"

#include <cstring>
#include <vector>

using namespace MemoryInitTest;

namespace {

using PowerThermalTest = MemoryInitFixture;

TEST_F (PowerThermalTest, CoefficientSelectionPrefersExactThenTheHighestRowNotAbove)
{
  const POWER_COEFFICIENT_SET  *Cached = NULL;
  auto  Key = [] (uint32_t Ohms, uint32_t Type, uint32_t Rate) { return (Ohms << 18) | (Type << 16) | Rate; };
  struct { uint32_t Key; uint32_t Expected; } Cases[] = {
    { Key (120, MEM_DDR4, 1600), Key (120, MEM_DDR4, 1600) },     // exact
    { Key (120, MEM_DDR4, 1700), Key (120, MEM_DDR4, 1600) },     // between rates
    { Key (200, MEM_DDR4, 1867), Key (120, MEM_DDR4, 1867) },     // between terminations
    { Key (60, MEM_DDR3, 1333), Key (0, MEM_DDR3, 1333) },
    { Key (0, MEM_DDR4, 800), 0x00000535 },                       // below every row: row 0
    { Key (240, MEM_LPDDR3, 2400), Key (240, MEM_LPDDR3, 1867) },
  };
  for (auto &C : Cases) {
    const POWER_COEFFICIENT_SET  *Set = SelectPowerCoefficients (&Cached, mWritePowerCoefficients, WRITE_POWER_SETS, C.Key);
    EXPECT_EQ (Copy (Set->Key), C.Expected) << std::hex << C.Key;
    EXPECT_EQ (Cached, Set);
  }
  // A cached set whose key matches is kept, even if another row would match too.
  const POWER_COEFFICIENT_SET  *Kept = &mWritePowerCoefficients[5];
  Cached = Kept;
  EXPECT_EQ (SelectPowerCoefficients (&Cached, mWritePowerCoefficients, WRITE_POWER_SETS, Copy (Kept->Key)), Kept);
  // The read table is keyed at 1333 MT/s, so only the driver ohms choose the row.
  Cached = NULL;
  EXPECT_EQ (Copy (SelectPowerCoefficients (&Cached, mReadPowerCoefficients, READ_POWER_SETS, Key (34, 0, 1333))->Key), 0x00880535u);
  EXPECT_EQ (Copy (SelectPowerCoefficients (&Cached, mReadPowerCoefficients, READ_POWER_SETS, Key (40, 0, 1333))->Key), 0x00880535u);
  EXPECT_EQ (Copy (SelectPowerCoefficients (&Cached, mReadPowerCoefficients, READ_POWER_SETS, Key (48, 0, 1333))->Key), Key (48, 0, 1333));
}

TEST_F (PowerThermalTest, PolynomialOfTheCharacterisedWriteRow)
{
  const POWER_COEFFICIENT_SET  &Set = mWritePowerCoefficients[0];
  ASSERT_EQ (Copy (Set.Key), 0x00000535u);
  ASSERT_EQ (Copy (Set.Base), 115462438);
  // One variable: 115462438 + 26245 * 60 + 205 * (60 - 55)^2 = 117042263 -> 1170.
  const UINT16  One[1] = { 60 };
  EXPECT_EQ (EvaluatePowerPolynomial (One, 1, &Set), 1170);
  // Two: add the drive term and its cross term with the slew term (by this model's own row 0
  // values: centre 50, linear -30000, quadratic 150, cross -400).
  const UINT16  Two[2] = { 60, 40 };
  int64_t  Sum = 115462438LL + 26245 * 60 + 205 * 25 + (-30000LL * 40) + 150LL * 100 + (-400LL) * 5 * -10;
  EXPECT_EQ (EvaluatePowerPolynomial (Two, 2, &Set), (INT32)(Sum / 100000));
  // The characterised read row's first term.
  const POWER_COEFFICIENT_SET  &Read = mReadPowerCoefficients[0];
  const UINT16  R[1] = { 250 };
  EXPECT_EQ (EvaluatePowerPolynomial (R, 1, &Read), (INT32)((105395535LL - 5847LL * 250 + 12LL * 2500) / 100000));
  // Stronger drive (fewer ohms) and a higher rate cost more.
  const UINT16  Weak[4] = { 55, 60, 300, 300 }, Strong[4] = { 55, 40, 300, 300 };
  EXPECT_GT (EvaluatePowerPolynomial (Strong, 4, &Set), EvaluatePowerPolynomial (Weak, 4, &Set));
  EXPECT_GT (EvaluatePowerPolynomial (Weak, 4, &mWritePowerCoefficients[2]), EvaluatePowerPolynomial (Weak, 4, &Set));
  EXPECT_EQ (mPowerScale[0], 125);
  EXPECT_EQ (mPowerScale[15], 2000);
}

TEST_F (PowerThermalTest, CpuSideOhmsGuardTheirDivisors)
{
  Ctx ().Inputs.CompResistors[0] = 200;
  Ctx ().Inputs.CompResistors[1] = 100;
  // Drive (type 0), code 20, offset 0: t = (100 * 32 / 32) * (2 * 3 * 46 + 200) = 100 * 476;
  // den = ((20 + 0) * 10 + 276) * 3 = 1428; (47600 + 714) / 1428 = 33.
  EXPECT_EQ (GetCpuSideOhms (&Ctx (), 0, 0, 0, 0, TRUE, 0, TRUE, 0, 20), 33u);
  // d = offset + half / 2 = 0 gives 0.
  EXPECT_EQ (GetCpuSideOhms (&Ctx (), 0, 0, 0, 0, TRUE, 0, TRUE, -32, 20), 0u);
  // Equalisation with value 0: den 0 gives 0xFFFF.
  EXPECT_EQ (GetCpuSideOhms (&Ctx (), 0, 0, 0, 3, TRUE, 0, TRUE, 0, 20), 0xFFFFu);
  // Termination (type 4), non-mobile: legs 2, half 96, segs 5, mult 1 (comp bit 3 clear).
  // t = (200 * 48 / 48) * (230 + 100) = 66000; den = ((10 + 4) * 10 + 230) * 2 = 740 -> 89.
  EXPECT_EQ (GetCpuSideOhms (&Ctx (), 0, 0, 0, 4, TRUE, 4, TRUE, 0, 10), 89u);
}

TEST_F (PowerThermalTest, DramSideOhmsFromTheModeRegistersOrACandidate)
{
  auto  &Block = Ctx ().Outputs.Channels[1].Dimms[1].RankModeRegisters[1];   // packed: fields set in place
  Ctx ().Outputs.DdrType = MEM_DDR4;
  Block.Mr[2] = 2 << 9;                 // RTT_WR 240
  Block.Mr[1] = (3 << 8) | (1 << 1);    // RTT_NOM 40, driver 48
  Block.Mr[5] = 5 << 6;                 // RTT_PARK 48
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_WR, FALSE, 0), 240);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_NOM, FALSE, 0), 40);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_PARK, FALSE, 0), 48);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RON, FALSE, 0), 48);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_WR, TRUE, 3), 0xFFFF);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_WR, TRUE, 9), 80);      // clamped to the table
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_TX_DRIVE, FALSE, 0), 0xFFFF);     // not a DRAM class
  Ctx ().Outputs.DdrType = MEM_DDR3;
  Block.Mr[1] = (1 << 9) | (1 << 2) | (1 << 5);   // A9 + A2 = index 5: 30 ohm; A5: driver 34
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_NOM, FALSE, 0), 30);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RON, FALSE, 0), 34);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_PARK, FALSE, 0), 0xFFFF);
  // LPDDR3 keeps its values in slot 0's blocks: MR11 in entry 7, MR3 in entry 3.
  Ctx ().Outputs.DdrType = MEM_LPDDR3;
  auto  &Lp = Ctx ().Outputs.Channels[1].Dimms[0].RankModeRegisters[1];
  Lp.Mr[7] = 2;
  Lp.Mr[3] = 3;
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RTT_WR, FALSE, 0), 120);
  EXPECT_EQ (GetDramSideOhms (&Ctx (), 1, 3, OPT_DRAM_RON, FALSE, 0), 48);
}

TEST_F (PowerThermalTest, SavingsAreReportedOnlyWhereThePowerFell)
{
  auto  &O = Ctx ().Outputs;
  O.ControllerStatus            = 2;
  O.ByteLanes                   = 8;
  O.Channels[0].Status          = 2;
  O.Channels[0].RankPresentMask = 1;
  O.DdrType                     = MEM_DDR4;
  O.DataRate                    = 2133;
  O.ClockValue                  = 469;
  O.SupplyVoltage[0]            = 1200;
  Ctx ().Inputs.IoVoltageMv     = 950;
  EXPECT_EQ (MeasurePowerSavingsStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (O.PowerBaselineTaken), 1);
  EXPECT_GT (Copy (O.BaselinePower[0]), 0);
  EXPECT_GT (Copy (O.BaselinePower[1]), 0);
  EXPECT_EQ (Mch ().Get (0x59B8, 4), 0u);                  // nothing written on the first run
  // Stronger receiver bias raises the read power; a weaker drive lowers the write power.
  for (uint32_t Byte = 0; Byte < 8; Byte++) {
    Cache->Channels[0].DataControl1Image[Byte] = 15u << 10;
  }
  O.BaselinePower[1] = (UINT16)(O.BaselinePower[1] + 100);
  EXPECT_EQ (MeasurePowerSavingsStep (&Ctx ()), 0u);
  uint32_t  Read  = 0;
  uint32_t  Write = ((uint32_t)(O.BaselinePower[1] - O.CurrentPower[1]) * 256 / O.BaselinePower[1]) & 0xFF;
  ASSERT_GT (Copy (O.CurrentPower[0]), Copy (O.BaselinePower[0]));
  EXPECT_EQ (Mch ().Get (0x59B8, 4), Read | (Write << 8) | (Write << 24));
  EXPECT_NE (Write, 0u);
}

TEST_F (PowerThermalTest, DramPowerGoesToTheMailboxOnlyWhenAskedAndPossible)
{
  auto  &O = Ctx ().Outputs;
  O.Channels[0].DimmCount = 2;
  O.Channels[1].DimmCount = 1;
  O.SupplyVoltage[0]      = 1200;
  Ctx ().Inputs.Config.DramPowerEnable = 1;
  uint8_t  *Config = (uint8_t *)&Ctx ().Inputs.Config;
  const uint16_t  Weights[2] = { 500, 250 };
  memcpy (Config + 190, Weights, sizeof (Weights));
  EXPECT_EQ (SendDramPowerStep (&Ctx ()), 0u);
  auto  &Calls = QzHost::FakeMemoryPlatform ().Mailbox;
  ASSERT_EQ (Calls.size (), 2u);
  EXPECT_EQ (Calls[0].Command, 0x20u);
  EXPECT_EQ (Calls[0].Data, (((3u * 1200 * 500 / 1000) & 0xFFFF) << 8) / 1000);
  EXPECT_EQ (Calls[1].Command, 0x120u);
  EXPECT_EQ (Calls[1].Data, (((3u * 1200 * 250 / 1000) & 0xFFFF) << 8) / 1000);
  // No mailbox slot, another enable value, or pass 0 of two-point mode 3: nothing sent.
  Calls.clear ();
  Table.WriteMailbox = NULL;
  EXPECT_EQ (SendDramPowerStep (&Ctx ()), 0u);
  Table = QzHost::FakeMemoryPlatformCallTable ();
  Table.ProgramPrmrrSlot = Ctx ().Inputs.CallTable->ProgramPrmrrSlot;
  Ctx ().Inputs.Config.DramPowerEnable = 2;
  EXPECT_EQ (SendDramPowerStep (&Ctx ()), 0u);
  Ctx ().Inputs.Config.DramPowerEnable = 1;
  Ctx ().Inputs.Config.TwoPointMode    = 3;
  EXPECT_EQ (SendDramPowerStep (&Ctx ()), 0u);
  EXPECT_TRUE (Calls.empty ());
  Cache->Pass = 1;
  EXPECT_EQ (SendDramPowerStep (&Ctx ()), 0u);
  EXPECT_EQ (Calls.size (), 2u);
}

TEST_F (PowerThermalTest, PowerThermalRegistersFollowThePolicy)
{
  auto     &O = Ctx ().Outputs;
  uint8_t  *C = (uint8_t *)&Ctx ().Inputs.Config;
  O.ControllerStatus   = 2;
  O.Channels[1].Status = 2;
  O.DdrType            = MEM_DDR4;
  for (uint32_t Offset = 88; Offset < 140; Offset++) {
    C[Offset] = (uint8_t)(Offset * 7 + 1);
  }
  C[221] = 3;
  C[223] = 1;
  Mch ().Set (0x4440, 4, 0xFE00FFFF);
  Mch ().Set (0x5880, 4, 0xFFFF0000);
  auto  U16 = [&] (uint32_t At) { return (uint32_t)C[At] | ((uint32_t)C[At + 1] << 8); };
  for (uint32_t Flags : { 0u, 0xFFFFFFFFu }) {
    Ctx ().Inputs.Config.Flags = Flags;
    Mch ().Set (0x5884, 4, 0xDEAD);
    Mch ().Set (0x4660, 4, 0xDEAD);
    EXPECT_EQ (ProgramMcPowerThermal (&Ctx ()), 0u);
    bool  F20 = (Flags & BIT20) != 0;
    EXPECT_EQ (Mch ().Get (0x5884, 4), F20 ? (C[137] & 7u) : 0xDEADu);
    if (F20) {
      EXPECT_EQ (Mch ().Get (0x5888, 4), ((uint32_t)C[138] << 8) | C[139]);
      EXPECT_EQ (Mch ().Get (0x4660, 4), ((C[115] & 0x3Fu) << 8) | (C[114] & 0x3Fu));
      EXPECT_EQ (Mch ().Get (0x4670, 4), U16 (130));
    } else {
      EXPECT_EQ (Mch ().Get (0x4660, 4), 0xDEADu);
    }
    EXPECT_EQ (Mch ().Get (0x58E0, 4), ((((C[90] & 3u) << 5) | (C[91] & 0x1Fu)) << 17) | (U16 (94) & 0x7FFF) | ((Flags >> 8) & 0x8000));
    EXPECT_EQ (Mch ().Get (0x58E4, 4), (((((C[88] & 3u) << 5) | (C[89] & 0x1Fu)) << 7 | (Flags & 0xFFE00000u)) << 10) |
                                         (U16 (92) & 0x7FFF) | ((Flags >> 7) & 0x8000));
    EXPECT_EQ (Mch ().Get (0x589C, 4), U16 (102));
    EXPECT_EQ (Mch ().Get (0x58DC, 4), U16 (110));
    EXPECT_EQ (Mch ().Get (0x4440, 4), 0xFE00FFFFu & ~0x01FF0000u | ((uint32_t)C[135] << 16) | (((Flags >> 26) & 1) << 24));
    EXPECT_EQ (Mch ().Get (0x4040, 4), 0u);                           // channel 0 is absent
    EXPECT_EQ (Mch ().Get (0x5060, 4) & 0x1FFFF, (((Flags >> 24) & 1) << 16) | U16 (132));
    uint32_t  P = (uint32_t)Mch ().Get (0x5880, 4);
    EXPECT_EQ (P & 0xFFFF0000u, 0xFFFF0000u);                         // untouched bits kept
    EXPECT_EQ (P & 0x1F, Flags ? 0x1Fu : 0x0Cu);                      // bits 2-3 from config +221
    EXPECT_EQ ((P >> 6) & 1, (Flags >> 17) & 1);
    EXPECT_EQ ((P >> 7) & 1, 1u);                                     // training option bit 5 clear
    EXPECT_EQ ((P >> 8) & 1, 1u);                                     // +223 is 1, no refresh rule
  }
  O.TcrPartRule = 1;
  ProgramMcPowerThermal (&Ctx ());
  EXPECT_EQ ((Mch ().Get (0x5880, 4) >> 8) & 1, 0u);
}

}  // namespace
