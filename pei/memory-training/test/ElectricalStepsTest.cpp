/** @file  The electrical-setting steps on the DRAM eye model: the DIMM termination step's grid
           classes by population, its candidate order and early stop, the receive-termination range
           narrowed by the comp codes, and every step converging on the default seed. **/
#include "TrainingTestSupport.h"

#include <DramCommandModel.h>
#include <DramModelElectrical.h>

#include <map>
#include <memory>
#include <vector>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;

namespace {

constexpr int kOdtWriteHalf = 11;

class ElectricalStepsTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Work    = std::make_unique<OPT_WORK_AREA> ();
    OdtWork = std::make_unique<ODT_WORK_AREA> ();
    Ctx ().RegisterCache->OptimizerWorkArea = Work.get ();
    Ctx ().RegisterCache->OdtWorkArea       = OdtWork.get ();
    Ctx ().Outputs.TrainChannelMask = 0x3;
    Mch ().Set (0x3A00, 4, 32u | (33u << 9) | (16u << 20));
    Mch ().Set (0x3A04, 4, 32u | (34u << 26));
  }
  void TwoDimms ()
  {
    Ctx ().Outputs.TrainRankMask = 0xF;
    for (int c = 0; c < 2; c++) {
      Out (c).DimmCount       = 2;
      Out (c).RankPresentMask = 0xF;
      Out (c).Dimms[1].RankCount = 2;
    }
  }
  // Every present lane's eyes centred on its knobs as they stand, with the given half-widths.
  void CentreEyes (uint32_t Seed, int TimingHalf, int VrefHalf)
  {
    QzHost::DramEyeModelReset (Seed);
    QzHost::DramEyeModel ().DramVrefDq = (Ctx ().Outputs.DdrType == MEM_DDR4);
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 4; r++) {
        if (!(Out (c).RankPresentMask & (1u << r))) {
          continue;
        }
        for (uint8_t b = 0; b < 8; b++) {
          Out (c).ReadStrobeP[r][b] = Out (c).ReadStrobeN[r][b] = 32;
          Out (c).TxDataDelay[r][b] = 16;
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          QzHost::DramLaneKnobs  K    = QzHost::DramEyeKnobs (*Board, c, r, b);
          QzHost::DramLane       &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = { K.ReadTiming, K.ReadVref, TimingHalf, VrefHalf };
          Lane.Write = { K.WriteTiming, K.WriteVref, TimingHalf, VrefHalf };
        }
      }
    }
  }
  // Every value written to one register, in order.
  std::vector<uint32_t> &Log (uint32_t Offset)
  {
    auto  &Entry = Logs[Offset];
    Mch ().OnWrite (Offset, 4, [&Entry] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      Entry.push_back ((uint32_t)Written);
    });
    return Entry;
  }
  std::unique_ptr<OPT_WORK_AREA>  Work;
  std::unique_ptr<ODT_WORK_AREA>  OdtWork;
  std::map<uint32_t, std::vector<uint32_t>> Logs;
};

TEST_F (ElectricalStepsTest, GridClassesFollowThePopulation)
{
  struct { MEMORY_DDR_TYPE Type; bool TwoDimm; UINT8 Alt; UINT8 Mask; UINT8 Count, First, Second, MeasureOnly; bool Park; } Cases[] = {
    { MEM_DDR3, false, 0, 0x3, 1, 9, 0, 0, false },   { MEM_DDR3, true, 1, 0xF, 1, 15, 0, 1, false },
    { MEM_DDR3, true, 0, 0xF, 2, 11, 9, 1, false },   { MEM_LPDDR3, false, 0, 0x3, 1, 9, 0, 0, false },
    { MEM_DDR4, false, 0, 0x3, 1, 9, 0, 0, false },   { MEM_DDR4, false, 1, 0x3, 1, 15, 0, 1, false },
    { MEM_DDR4, false, 1, 0x1, 1, 9, 0, 1, false },   { MEM_DDR4, true, 1, 0x5, 1, 16, 0, 1, false },
    { MEM_DDR4, true, 1, 0xF, 1, 15, 0, 1, true },    { MEM_DDR4, true, 0, 0xF, 2, 11, 9, 1, true },
    { MEM_DDR4, true, 0, 0x5, 2, 11, 9, 1, false },
  };
  for (auto &Row : Cases) {
    Populate (Row.Type);
    Ctx ().Inputs.AlternateModeFlag = Row.Alt;
    for (int c = 0; c < 2; c++) {
      Out (c).DimmCount       = Row.TwoDimm ? 2 : 1;
      Out (c).RankPresentMask = Row.Mask;
    }
    UINT8    Classes[2] = { 0, 0 };
    UINT8    MeasureOnly, Channels;
    BOOLEAN  Park;
    EXPECT_EQ (GetDimmOdtGridClasses (&Ctx (), Classes, &MeasureOnly, &Channels, &Park), Row.Count) << (int)Row.Type << " " << (int)Row.Mask;
    EXPECT_EQ (Classes[0], Row.First) << (int)Row.Type << " " << (int)Row.Mask << " alt " << (int)Row.Alt;
    if (Row.Count == 2) {
      EXPECT_EQ (Classes[1], Row.Second);
    }
    EXPECT_EQ (MeasureOnly, Row.MeasureOnly);
    EXPECT_EQ (Park, Row.Park);
    EXPECT_EQ (Channels, 0x3);
  }
  EXPECT_EQ (GetSettingClass (27), 1);
  EXPECT_EQ (GetSettingClass (5), 2);
  EXPECT_EQ (GetSettingClass (26), 0);
}

// DDR4 with two dual-rank DIMMs, class 15: RTT_NOM of the other DIMM fastest, then RTT_WR, then
// RTT_PARK, the lists of NOM and PARK from their fourth entry.
TEST_F (ElectricalStepsTest, CandidatesRunInMixedRadixOrderUntilOneMeetsTheTargets)
{
  Populate (MEM_DDR4);
  TwoDimms ();
  CentreEyes (QzHost::kDramEyeDefaultSeed, 8, 8);      // too narrow for every target
  UINT8  Classes[1] = { 15 };
  ASSERT_EQ (OptimizeDimmOdtForPair (&Ctx (), 0x3, 0x3, 1, Classes, 1), 0u);
  CONST UINT8  Tail[5] = { 6, 1, 5, 3, 7 };
  CONST UINT8  Wr[2]   = { 2, 1 };
  for (int k = 0; k < 50; k++) {
    ODT_CANDIDATE_RECORD  &R = OdtWork->Candidates[k];
    ASSERT_EQ (Copy (R.RecipeCount), 2) << k;
    EXPECT_EQ (Copy (R.Dram[1][0][0].Setting), OPT_DRAM_RTT_NOM_OTHER_DIMM);
    EXPECT_EQ (Copy (R.Dram[1][0][0].Value), Tail[k % 5]) << k;
    EXPECT_EQ (Copy (R.Dram[1][0][1].Value), Wr[(k / 5) % 2]) << k;
    EXPECT_EQ (Copy (R.Dram[1][0][2].Value), Tail[k / 10]) << k;
    EXPECT_LT (Copy (R.RecipeMargins[0][0][0]), 400) << "no candidate meets the read Vref target";
  }

  // DDR3, class 11 (RTT_NOM of the other DIMM) with wide eyes: the first candidate (off) meets
  // every target, the search stops there and that candidate is applied to DIMM 1's ranks.
  Populate (MEM_DDR3);
  TwoDimms ();
  CentreEyes (QzHost::kDramEyeDefaultSeed, 14, 24);
  Ctx ().Outputs.DataRate = 1600;   // above 1867 MT/s the write-Vref target is 160 higher
  for (int c = 0; c < 2; c++) {
    Out (c).Dimms[1].RankModeRegisters[0].Mr[1] = Out (c).Dimms[1].RankModeRegisters[1].Mr[1] = 0x1244;
  }
  ZeroMem (OdtWork.get (), sizeof (ODT_WORK_AREA));
  Ctx ().Outputs.DataRate = 1600;      // above 1867 MT/s the write-Vref targets grow by 160
  UINT8  Nom[1] = { 11 };
  ASSERT_EQ (OptimizeDimmOdtForPair (&Ctx (), 0x3, 0x3, 0, Nom, 1), 0u);
  EXPECT_EQ (Copy (OdtWork->Candidates[0].RecipeCount), 2);
  EXPECT_GE (Copy (OdtWork->Candidates[0].RecipeMargins[0][0][0]), 400);
  EXPECT_GE (Copy (OdtWork->Candidates[0].RecipeMargins[1][1][1]), 240);
  EXPECT_EQ (Copy (OdtWork->Candidates[1].RecipeCount), 0) << "nothing after the first passing candidate";
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ (Copy (Out (c).Dimms[1].RankModeRegisters[1].Mr[1]), 0x1000) << "RTT_NOM off on the other DIMM";
    EXPECT_EQ (Copy (Out (c).Dimms[0].RankModeRegisters[0].Mr[1]) & 0x244, 0);
  }

  UINT8  Unknown[1] = { 7 };
  EXPECT_EQ (OptimizeDimmOdtForPair (&Ctx (), 0x3, 0x3, 1, Unknown, 1), 1u);
  ODT_CANDIDATE_RECORD  Record = {};
  UINT8  Bad[1] = { 9 };
  EXPECT_EQ (OptimizeOdtForRank (&Ctx (), &Record, 0x3, 0x3, Bad, 1, 0, 1), 2u);
}

// DDR3, one DIMM per channel: RTT_WR is tried off, RZQ/2, RZQ/4; the model widens the write eye
// only at its drawn optimum (here RZQ/4, index 1), so that candidate, the last, is the first
// whose margins meet the targets, and it is the one left applied.
TEST_F (ElectricalStepsTest, TerminationStopsAtTheFirstCandidateTheModelPasses)
{
  CentreEyes (QzHost::kDramEyeDefaultSeed, kOdtWriteHalf, 30);
  auto  &E = QzHost::DramElectrical ();
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 4; r++) {
      E.Optimum[QzHost::kElecRttWr][c][r]   = 1;
      E.Optimum[QzHost::kElecRttNom][c][r]  = E.Optimum[QzHost::kElecRttPark][c][r] = E.Optimum[QzHost::kElecRon][c][r] = 0;
    }
    E.Optimum[QzHost::kElecTxDrive][c][0] = E.IoReference[QzHost::kElecTxDrive][c][0];   // at its nominal
    E.Optimum[QzHost::kElecTxEqualization][c][0] = E.Optimum[QzHost::kElecTxEqualization][c][1] = 6;
  }
  UINT8  Classes[1] = { 9 };
  ASSERT_EQ (OptimizeDimmOdtForPair (&Ctx (), 0x3, 0x3, 0, Classes, 1), 0u);
  CONST UINT8  Order[3] = { 0, 2, 1 };
  for (int k = 0; k < 3; k++) {
    ODT_CANDIDATE_RECORD  &R = OdtWork->Candidates[k];
    EXPECT_EQ (Copy (R.Dram[0][0][0].Value), Order[k]);
    for (int c = 0; c < 2; c++) {
      bool  Meets = (Copy (R.RecipeMargins[c][0][0]) >= 400) && (Copy (R.RecipeMargins[c][0][1]) >= 240);
      EXPECT_EQ (Meets, k == 2) << "candidate " << k << " c" << c << " margins " << Copy (R.RecipeMargins[c][0][0]) << " "
                                << Copy (R.RecipeMargins[c][0][1]);
    }
  }
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      EXPECT_EQ (Copy (Out (c).Dimms[0].RankModeRegisters[r].Mr[2]) >> 9 & 3, 1) << "RZQ/4 applied, c" << c << " r" << r;
      EXPECT_EQ (QzHost::DramElectricalDramValue (QzHost::kElecRttWr, c, r, false, false), 1);
    }
  }
}

// The model reads what the DRAM holds: a mirrored rank's MR2 arrives on bank 1 with A11 on A13.
TEST_F (ElectricalStepsTest, ModelReadsMirroredModeRegisters)
{
  QzHost::DramCommands ().Mr[1][1][1] = (1u << 9) | (1u << 13);
  EXPECT_EQ (QzHost::DramElectricalDramValue (QzHost::kElecRttWr, 1, 1, true, true), 5);
  EXPECT_EQ (QzHost::DramElectricalDramValue (QzHost::kElecRttWr, 1, 1, true, false), 0);
  QzHost::DramCommands ().Mr[0][0][1] = (17u << 2) | 0x20;               // DDR3 RTT_NOM RZQ/6, driver bit 5
  EXPECT_EQ (QzHost::DramElectricalDramValue (QzHost::kElecRttNom, 0, 0, false, false), 3);
  EXPECT_EQ (QzHost::DramElectricalDramValue (QzHost::kElecRon, 0, 0, false, false), 2);
}

TEST_F (ElectricalStepsTest, ReceiveTerminationRangeStaysInsideBothCodes)
{
  CentreEyes (QzHost::kDramEyeDefaultSeed, 12, 16);
  Mch ().Set (0x3A04, 4, 20u | (60u << 26));           // high ≤ 63 - 60 = 3; low stays at the table's -15
  auto  &Writes = Log (GetDataOffsetCompAddress (0, 0));
  ASSERT_EQ (OptimizeRxOdt (&Ctx ()), 0u);
  ASSERT_FALSE (Writes.empty ());
  int  Low = 99, High = -99;
  for (uint32_t W : Writes) {
    int  Field = (int)((W >> 12) & 0x1F);
    Field = (Field & 0x10) ? Field - 32 : Field;
    Low   = std::min (Low, Field);
    High  = std::max (High, Field);
    EXPECT_EQ ((W >> 12) & 0x1F, (W >> 17) & 0x1F) << "both termination fields move together";
  }
  EXPECT_EQ (Low, -15);
  EXPECT_EQ (High, 3);
}

TEST_F (ElectricalStepsTest, EveryStepConvergesOnTheDefaultSeed)
{
  for (int Run = 0; Run < 4; Run++) {
    MEMORY_DDR_TYPE  Type = (Run & 1) ? MEM_DDR4 : MEM_DDR3;
    Populate (Type);
    Ctx ().Inputs.AlternateModeFlag = (UINT8)(Run >> 1);      // the alternate mode is an input: both values
    CentreEyes (QzHost::kDramEyeDefaultSeed, 12, 18);
    Ctx ().RegisterCache->Channels[0].TurnaroundRdRd = 0x0000393A;
    auto  &Turnarounds = Log (0x400C);
    auto  &Control2    = Log (GetDataControl2Address (1, 4));
    EXPECT_EQ (OptimizeTxDriveEarly (&Ctx ()), 0u);
    ASSERT_GE (Turnarounds.size (), 2u);
    EXPECT_EQ (Turnarounds.front (), 0x00000102u) << "both same-rank fields + 8, modulo 64";
    EXPECT_EQ (Turnarounds.back (), 0x0000393Au);
    EXPECT_EQ (OptimizeTxDrive (&Ctx ()), 0u);
    EXPECT_EQ (OptimizeTxDriveFine (&Ctx ()), 0u);
    EXPECT_EQ (OptimizeRxEqualization (&Ctx ()), 0u);
    EXPECT_EQ (OptimizeRxTuning (&Ctx ()), 0u);
    EXPECT_EQ (OptimizeRxOdt (&Ctx ()), 0u);
    Control2.clear ();
    EXPECT_EQ (OptimizeTxSlew (&Ctx ()), 0u);
    ASSERT_FALSE (Control2.empty ());
    EXPECT_NE (Control2[0] & BIT31, 0u) << "the first slew point is slew off";
    EXPECT_EQ (OptimizeDramRon (&Ctx ()), 0u);
    EXPECT_EQ (OptimizeDimmOdt (&Ctx ()), 0u);
    // DDR3 keeps every knob where the eyes are (the DDR4 termination step moves the read Vref, which
    // the re-centring steps bring back).
    for (int c = 0; (Type == MEM_DDR3) && (c < 2); c++) {
      for (int r = 0; r < 2; r++) {
        for (int b = 0; b < 8; b++) {
          EXPECT_EQ (QzHost::DramEyeErrors (*Board, c, r, b), 0u) << "every eye still passes at its knobs, run " << Run;
        }
      }
    }
  }
}

}  // namespace
