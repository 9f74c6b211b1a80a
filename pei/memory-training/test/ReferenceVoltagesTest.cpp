/** @file  The analytic first reference voltages: read Vref codes from the bus resistance (with the
           six-bit clamp), which ranks InitReadVref averages, the DRAM termination a rank sees, and
           the DDR4 VrefDQ offsets read back from the MR6 writes the simulated DRAM received. **/
#include "TrainingTestSupport.h"

#include <DramCommandModel.h>

using namespace MemoryInitTest;
using QzHost::DramCommands;

namespace {

class ReferenceVoltagesTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  // The read Vref field of rank Rank, byte Byte as the RX register holds it.
  int RxVref (int Channel, int Rank, int Byte)
  {
    int  Field = (int)((Mch ().Get (Byte * 0x200 + Channel * 0x100 + 4 * Rank, 4) >> 26) & 0x3F);
    return (Field & 0x20) ? Field - 64 : Field;
  }
  RANK_MODE_REGISTERS &Mr (int Channel, int Rank) { return Out (Channel).Dimms[Rank / 2].RankModeRegisters[Rank & 1]; }
};

TEST_F (ReferenceVoltagesTest, ReadVrefCodesAndTheSixBitClamp)
{
  struct { UINT32 Ohms; int Code; } Cases[] = { { 49, 0 }, { 36, 7 }, { 26, 15 }, { 0, 31 }, { 0xFFFF, -31 }, { 1000000, -31 } };
  for (auto &Row : Cases) {
    SetRankReadVref (&Ctx (), 1, Row.Ohms);
    EXPECT_EQ (Out (1).ReadVref[7], Row.Code) << Row.Ohms;
    EXPECT_EQ (RxVref (1, 1, 7), Row.Code) << Row.Ohms;
    EXPECT_EQ (RxVref (1, 0, 0), Row.Code) << Row.Ohms;
  }
  EXPECT_EQ ((Mch ().Get (0x3180, 4) >> 20) & 0xF, 1u | 1u << 2) << "RX load of the last rank on the broadcast";
  Ctx ().Inputs.MobileCpu = 1;
  SetRankReadVref (&Ctx (), 1, 0);
  EXPECT_EQ (Out (1).ReadVref[3], 0);
}

TEST_F (ReferenceVoltagesTest, InitReadVrefAveragesTheDualRankDimm)
{
  // DDR3 two DIMMs: a rank's read termination is the other DIMM's RTT_NOM + 15.
  struct { UINT8 Ranks0, Ranks1, Present; int Code; } Cases[] = {
    { 1, 2, 0xD, 7 },    // ranks 2 and 3 only: f = 135, R = 36 (all three would give R = 34, code 9)
    { 2, 1, 0x7, 15 },   // ranks 0 and 1 only: f = 55, R = 26 (all three would give code 11)
  };
  for (auto &Row : Cases) {
    Out (0).DimmCount       = 2;
    Out (0).RankPresentMask = Row.Present;
    Out (0).Dimms[0].RankCount = Row.Ranks0;
    Out (0).Dimms[1].RankCount = Row.Ranks1;
    Mr (0, 0).Mr[1] = 0x40;                   // 120 ohm
    Mr (0, 2).Mr[1] = 0x44;                   // 40 ohm
    Ctx ().Inputs.CompTargets[0] = 50;
    InitReadVref (&Ctx (), FALSE);
    EXPECT_EQ (Out (0).ReadVref[0], Row.Code) << (int)Row.Present;
  }
  // No termination anywhere and no comp target: R = 0 rather than a division by zero.
  Ctx ().Inputs.CompTargets[0] = 0;
  Out (1).RankPresentMask = 0;
  Out (1).ReadVref[0] = 5;
  InitReadVref (&Ctx (), FALSE);
  EXPECT_EQ (Out (1).ReadVref[0], 5) << "no ranks: nothing written";
  Out (1).RankPresentMask = 0x1;
  Ctx ().Inputs.CompTargets[0] = 0;
  InitReadVref (&Ctx (), FALSE);
  EXPECT_EQ (Out (1).ReadVref[0], 31);
}

TEST_F (ReferenceVoltagesTest, EffectiveTermination)
{
  // DDR3, one DIMM: nothing terminates reads; writes see the own RTT_WR (60 + 15).
  Mr (0, 0).Mr[2] = 1u << 9;
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, TRUE, FALSE), 0xFFFF);
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, FALSE, FALSE), ParallelOhms (0xFFFF, 75));
  // Without RTT_WR a DDR3 rank terminates its writes with RTT_NOM.
  Mr (0, 0).Mr[2] = 0;
  Mr (0, 0).Mr[1] = 0x40;
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, FALSE, FALSE), ParallelOhms (0xFFFF, 135));
  // DDR4 two dual-rank DIMMs: park of both DIMMs in parallel with the other's RTT_NOM.
  Ctx ().Outputs.DdrType = MEM_DDR4;
  Out (0).DimmCount = 2;
  Out (0).RankPresentMask = 0xF;
  Out (0).Dimms[1].RankCount = 2;
  Mr (0, 0).Mr[5] = 2u << 6;                  // park 120
  Mr (0, 0).Mr[1] = 0;
  Mr (0, 2).Mr[5] = 4u << 6;                  // park 240
  Mr (0, 2).Mr[1] = 3u << 8;                  // nominal 40
  UINT32  Park = ParallelOhms (255, 135);
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, TRUE, FALSE), ParallelOhms (55, Park));
  // RTT_WR at high impedance counts as none: DDR4 writes see the bus alone (par with 0xFFFF).
  Mr (0, 0).Mr[2] = 3u << 9;
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, FALSE, FALSE), ParallelOhms (ParallelOhms (55, Park), 0xFFFF));
  // From the table: a population without a row gives 0; LPDDR3 has no DRAM termination.
  Out (0).DimmCount = 3;
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, TRUE, TRUE), 0);
  Out (0).DimmCount = 1;
  Ctx ().Outputs.DdrType = MEM_LPDDR3;
  EXPECT_EQ (GetEffectiveDramTermination (&Ctx (), 0, 0, TRUE, FALSE), 0xFFFF);
}

TEST_F (ReferenceVoltagesTest, WriteVrefOffsetsReachTheDram)
{
  // With no RTT_WR (c = 0) the effective level is the supply itself.
  Ctx ().Outputs.DdrType = MEM_DDR4;
  struct { UINT32 Mv; int Offset; } Cases[] = { { 824, 1 }, { 823, 0 }, { 816, -1 }, { 1100, 36 } };
  for (auto &Row : Cases) {
    Ctx ().Outputs.SupplyVoltage[0] = Row.Mv;
    DramCommands ().Log[0][1].clear ();
    SetRankWriteVref (&Ctx (), 0, 0x2, 34, 0, 0xFFFF);
    ASSERT_EQ (DramCommands ().Log[0][1].size (), 3u) << Row.Mv;
    EXPECT_EQ (DramCommands ().Log[0][1][2].Address & 0xFF, (UINT32)(Row.Offset + 13)) << Row.Mv;
    EXPECT_EQ (Copy (Mr (0, 1).Mr[6]) & 0x7F, Row.Offset + 13) << Row.Mv;
    EXPECT_TRUE (DramCommands ().Log[0][0].empty ());
  }
}

}  // namespace
