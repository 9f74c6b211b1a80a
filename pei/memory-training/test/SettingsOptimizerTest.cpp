/** @file  The settings optimiser: the writer's encodings, the sweep ranges, the grid decoder and
           filters, the scorer's tie, power and shift rules, and whole sweeps on the DRAM eye model
           whose electrical optima the optimiser must find. **/
#include "TrainingTestSupport.h"

#include <DramModelElectrical.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;
using QzHost::DramElectrical;

namespace {

constexpr int kStrobe = 32;
constexpr int kTxDelay = 16;

class SettingsOptimizerTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Work = std::make_unique<OPT_WORK_AREA> ();
    Ctx ().RegisterCache->OptimizerWorkArea = Work.get ();
    Ctx ().Outputs.TrainChannelMask = 0x3;
    Mch ().Set (0x3A00, 4, 32u | (33u << 9) | (16u << 20));   // drive and slew codes mid-range
    Mch ().Set (0x3A04, 4, 32u | (34u << 26));
  }
  // Eyes centred on the knobs, with the given half-widths, on every lane of the seed.
  void CentreEyes (uint32_t Seed, int ReadHalf = 10, int WriteHalf = 10)
  {
    QzHost::DramEyeModelReset (Seed);
    QzHost::DramEyeModel ().DramVrefDq = (Ctx ().Outputs.DdrType == MEM_DDR4);
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          Out (c).ReadStrobeP[r][b] = Out (c).ReadStrobeN[r][b] = kStrobe;
          Out (c).TxDataDelay[r][b] = kTxDelay;
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = { kStrobe, 0, ReadHalf, 16 };
          Lane.Write = { kTxDelay, 0, WriteHalf, 14 };
        }
      }
    }
    QzHost::DramEyeTakeNominals (*Board);   // the settings' resting values are the board's nominals
  }
  int Optimum (QzHost::DramElectricalId Id, int Channel, int Rank = 0) { return DramElectrical ().Optimum[Id][Channel][Rank]; }
  // Drive, slew and termination act at the global comp code plus the byte's offset: the code.
  int CompCode (QzHost::DramElectricalId Id)
  {
    uint64_t  Codes = Mch ().Get ((Id == QzHost::kElecRxOdt) ? 0x3A04 : 0x3A00, 4);
    return (Id == QzHost::kElecTxDrive) || (Id == QzHost::kElecRxOdt) ? (int)(Codes & 0x3F) : (Id == QzHost::kElecTxSlew) ? (int)((Codes >> 20) & 0x1F) : 0;
  }
  std::unique_ptr<OPT_WORK_AREA>  Work;
};

TEST_F (SettingsOptimizerTest, ApplySettingWritesEachEncoding)
{
  Ctx ().RegisterCache->IoControlImage = 0x100;
  ApplySetting (&Ctx (), 0, 0x3, 2, OPT_TX_DRIVE, -3, 1);
  EXPECT_EQ (Reg (GetDataOffsetCompAddress (0, 2)), 0x3Du | (0x3Du << 6));
  EXPECT_EQ (Copy (Out (0).DataOffsetCompShadow[2]), 0x3Du | (0x3Du << 6));
  EXPECT_EQ (Reg (0x2008), 0x100u | 0x800020u);
  ApplySetting (&Ctx (), 0, 0x3, 2, OPT_RX_ODT, 40, 0);               // clamped to 15, image not kept
  EXPECT_EQ (Reg (GetDataOffsetCompAddress (0, 2)), 0xF7Du | (15u << 12) | (15u << 17));
  EXPECT_EQ (Copy (Out (0).DataOffsetCompShadow[2]), 0xF7Du);
  ApplySetting (&Ctx (), 2, 0x3, 1, OPT_TX_DRIVE_FIELD_B_COARSE, -2, 0);   // channel index 2: the broadcast
  EXPECT_EQ (Reg (0x3668) >> 6 & 0x3F, 0x38u);

  // Slew off is data control 2 bit 31 and leaves the slew field.
  Ctx ().RegisterCache->Channels[0].DataControl2Image[3] = 0x5;
  ApplySetting (&Ctx (), 0, 0x3, 3, OPT_TX_SLEW, 6, 1);
  ApplySetting (&Ctx (), 0, 0x3, 3, OPT_TX_SLEW, OPT_SLEW_OFF, 1);
  EXPECT_EQ (Reg (GetDataOffsetCompAddress (0, 3)) >> 27, 6u);
  EXPECT_EQ (Reg (GetDataControl2Address (0, 3)), 0x80000005u);

  // Equalisation per rank: RX codes, and the TX formula of the two wide-drive families.
  struct { INT16 Value; UINT8 Code; } Rx[] = { { 0, 0 }, { 1, 1 }, { 4, 7 }, { 5, 9 }, { 16, 31 }, { 20, 31 } };
  for (auto &Row : Rx) {
    ApplySetting (&Ctx (), 1, 0x2, 0, OPT_RX_EQUALIZATION, Row.Value, 1);
    EXPECT_EQ (Copy (Out (1).RxEqualization[1][0]), Row.Code) << Row.Value;
    EXPECT_EQ (Reg (0x100 + 4) >> 15 & 0x1F, Row.Code) << Row.Value;
    EXPECT_EQ (Copy (Out (1).RxEqualization[0][0]), 0) << "rank 0 is not in the mask";
  }
  ApplySetting (&Ctx (), 0, 0x1, 0, OPT_TX_EQUALIZATION, 7, 1);
  EXPECT_EQ (Copy (Out (0).TxEqualization[0][0]), 0x37);
  Ctx ().Inputs.CpuFamily = 0x406E0;
  ApplySetting (&Ctx (), 0, 0x1, 0, OPT_TX_EQUALIZATION, 7, 1);      // 7 + 6 / 2 = 10
  EXPECT_EQ (Copy (Out (0).TxEqualization[0][0]), 0x3A);
  ApplySetting (&Ctx (), 0, 0x1, 0, OPT_TX_EQUALIZATION, 12, 1);     // 17, clamped
  EXPECT_EQ (Copy (Out (0).TxEqualization[0][0]), 0x3F);
  EXPECT_EQ (Reg (0x20) >> 20 & 0x3F, 0x3Fu);

  // Receive tuning B keeps the channel mean in 0x3A28 bits 17-19.
  for (uint8_t b = 0; b < 8; b++) {
    ApplySetting (&Ctx (), 0, 0x3, b, OPT_RX_TUNING_B, (INT16)(b < 4 ? 7 : 2), 1);
  }
  EXPECT_EQ (Reg (0x3A28) >> 17 & 7, 4u);    // (4 x 7 + 4 x 2) / 8
  EXPECT_EQ (Reg (GetDataControl2Address (0, 0)) >> 26 & 7, 7u);
}

TEST_F (SettingsOptimizerTest, DramSettingsFollowTheTypeTables)
{
  // DDR3 RTT_NOM indices 0..5 and beyond; the rest of MR1 is kept.
  CONST UINT16  Ddr3Nom[] = { 0, 1 << 2, 16 << 2, 17 << 2, 128 << 2, 129 << 2, 129 << 2 };
  for (INT16 i = 0; i < 7; i++) {
    Out (0).Dimms[0].RankModeRegisters[0].Mr[1] = 0x1001;
    ApplySetting (&Ctx (), 0, 0x1, 0, OPT_DRAM_RTT_NOM, i, 1);
    EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[0].Mr[1]), 0x1001 | Ddr3Nom[i]) << i;
  }
  ApplySetting (&Ctx (), 0, 0x3, 0, OPT_DRAM_RTT_WR, 5, 1);          // DDR3 RTT_WR clamps to 2
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[1].Mr[2]) >> 9 & 3, 2);
  ApplySetting (&Ctx (), 0, 0x3, 0, OPT_DRAM_RTT_PARK, 3, 1);        // nothing on DDR3
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[0].Mr[5]), 0);
  ApplySetting (&Ctx (), 0, 0x3, 0, OPT_DRAM_RON, 1, 1);
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[0].Mr[1]) & 0x22, 0x20);

  Populate (MEM_DDR4);
  ApplySetting (&Ctx (), 0, 0x3, 0, OPT_DRAM_RTT_WR_AND_NOM, 0x36, 1);  // RTT_WR 3, RTT_NOM 6
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[0].Mr[2]) >> 9 & 7, 3);
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[1].Mr[1]) >> 8 & 7, 6);
  ApplySetting (&Ctx (), 0, 0x3, 0, OPT_DRAM_RTT_PARK, 9, 0);         // not kept
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[0].Mr[5]), 0);
  ApplySetting (&Ctx (), 0, 0x3, 0, OPT_DRAM_RON, 1, 1);
  EXPECT_EQ (Copy (Out (0).Dimms[0].RankModeRegisters[0].Mr[1]) & 0x6, 0x4);
}

TEST_F (SettingsOptimizerTest, SweepRangesByRateTypeAndMode)
{
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_DRIVE, 0), -13);
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_DRIVE, 1), 2);
  Populate (MEM_LPDDR3);
  Ctx ().Inputs.CpuFamily = 0x406E0;
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_DRIVE, 0), -9);
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_DRIVE, 1), 9);
  Ctx ().Inputs.AlternateModeFlag = 1;
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_DRIVE, 0), -9);
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_DRIVE, 1), 10);
  Ctx ().Outputs.DataRate = 1333;
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_RX_TUNING_A, 0), 8);
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_TX_EQUALIZATION, 1), 8);
  EXPECT_EQ (GetSweepRange (&Ctx (), OPT_DRAM_RON, 1), 0) << "an id without a row";
}

TEST_F (SettingsOptimizerTest, GridPointsDecodeBySweepMode)
{
  INT8   Lows[2]   = { -2, 5 };
  UINT8  Widths[2] = { 3, 2 };
  INT8   V[2];
  struct { UINT8 Count, Mode, Point, Skip; INT8 V0, V1; } Cases[] = {
    { 1, 2, 4, 0, 2, 0 },   { 1, 3, 3, 1, 1, 0 },   { 1, 3, 2, 0, 0, 0 },   { 1, 5, 0, 0, -17, 0 },
    { 1, 5, 1, 0, -1, 0 },  { 1, 6, 0, 0, 0, 0 },   { 1, 6, 2, 0, -2, 0 },  { 2, 0, 0, 1, -2, 5 },
    { 2, 0, 1, 0, -1, 5 },  { 2, 0, 3, 0, -2, 6 },  { 2, 1, 4, 0, -1, 6 },  { 2, 1, 5, 1, 0, 6 },
    { 2, 2, 5, 0, 0, 6 },
  };
  for (auto &Row : Cases) {
    V[1] = 0;
    EXPECT_EQ (DecodeGridPoint (V, Row.Count, Row.Mode, Row.Point, Lows, Widths), Row.Skip) << (int)Row.Mode << " " << (int)Row.Point;
    EXPECT_EQ (V[0], Row.V0) << (int)Row.Mode << " " << (int)Row.Point;
    if (Row.Count == 2) {
      EXPECT_EQ (V[1], Row.V1);
    }
  }
}

TEST_F (SettingsOptimizerTest, FiltersFillHolesAndSmooth)
{
  // A 3 x 3 checkerboard: the holes take their neighbours' mean, then every entry its
  // neighbourhood's minimum.
  UINT16  Grid[2][OPT_GRID_POINTS] = {};
  UINT16  Row1[9] = { 0, 40, 0, 60, 0, 80, 0, 100, 0 };
  for (int i = 0; i < 9; i++) {
    Grid[1][i] = Row1[i];
  }
  FillMarginGridHoles (&Grid[0][0], 1, 9, 3);
  CONST UINT16  Expected[9] = { 40, 40, 40, 50, 40, 60, 60, 70, 80 };   // filled 50 40 60 / 60 70 80 / 80 100 90
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ (Grid[1][i], Expected[i]) << i;
  }
  UINT16  One[OPT_GRID_POINTS] = { 0 };
  FillMarginGridHoles (One, 0, 1, 1);
  EXPECT_EQ (One[0], 0) << "a hole without neighbours stays 0";

  // Centre weight 1 is the plain 3 x 3 mean; 0 the mean of the eight neighbours.
  UINT16  Flat[4] = { 90, 90, 90, 18 };
  SmoothMarginGrid (Flat, 4, 2, 1);
  EXPECT_EQ (Flat[3], (90 * 5 + 18 * 4) / 9);     // clamped neighbours repeat the last row and column
  UINT16  Peak[9] = { 10, 10, 10, 10, 100, 10, 10, 10, 10 };
  SmoothMarginGrid (Peak, 9, 3, 0);
  EXPECT_EQ (Peak[4], 10);
  UINT16  Single[1] = { 77 };
  SmoothMarginGrid (Single, 1, 1, 0);
  EXPECT_EQ (Single[0], 77);
}

TEST_F (SettingsOptimizerTest, PowerRowNormalisesToTheBestMargin)
{
  UINT16  Grid[2][OPT_GRID_POINTS] = {};
  UINT16  Margins[3] = { 100, 200, 150 };
  UINT16  Power[3]   = { 50, 100, 75 };
  for (int i = 0; i < 3; i++) {
    Grid[0][i] = Margins[i];
    Grid[1][i] = Power[i];
  }
  NormalizeMarginGrid (&Ctx (), &Grid[0][0], 3, 1);
  EXPECT_EQ (Grid[1][0], 200);           // the lowest power scores ref
  EXPECT_EQ (Grid[1][1], 100);           // ((50 - 100) x 100 / 100 + 100) x 200 / 100
  EXPECT_EQ (Grid[1][2], 150);
  Grid[1][0] = Grid[1][1] = Grid[1][2] = 9;
  NormalizeMarginGrid (&Ctx (), &Grid[0][0], 3, 1);
  EXPECT_EQ (Grid[1][1], 0) << "a flat power row drops out";
}

TEST_F (SettingsOptimizerTest, SelectionTiesPowerAndShift)
{
  UINT16         Grid[OPT_GRID_ROWS][OPT_GRID_POINTS] = {};
  OPT_SELECTION  Sel;
  UINT16         Targets[OPT_GRID_ROWS] = { 100, 0, 0, 0, 0 };
  UINT8          Weights[OPT_GRID_ROWS] = { 1, 0, 0, 0, 0 };
  CONST UINT16   Row[6] = { 90, 150, 150, 120, 110, 149 };
  for (int i = 0; i < 6; i++) {
    Grid[0][i] = Row[i];
  }
  // Ties: the first of the highest scores; no power row → the best point.
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 100, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 1);
  EXPECT_EQ (Copy (Sel.Average[0][3]), 120);
  // Power index 0: the first passing point.
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 0, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 1);
  // A power row (index 1): a later passing point with a larger power score replaces the tracked one.
  Weights[1] = 1;
  CONST UINT16  Power[6] = { 300, 10, 20, 40, 30, 35 };
  for (int i = 0; i < 6; i++) {
    Grid[1][i] = Power[i];
  }
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 1, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 3) << "lower power beats the earlier, wider point";
  // Index 5..99: the first point from the tracked one reaching that share of the best score.
  Weights[1] = 0;
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 75, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 1);
  Targets[0] = 115;                      // first passing: point 1; 1..5 scores
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 99, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 1);
  // Nothing passes: the best score.
  Targets[0] = 500;
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 0, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 1);
  // Shift +4 from point 1: point 5 scores above 90 % of point 1.
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 100, 4, 0);
  EXPECT_EQ (Copy (Sel.ShiftOffset), 4);
  Grid[0][5] = 50;                       // now point 4 (110 of 150: 73 %) fails too and 3 (80 %) as well
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, NULL, 1, 1, Targets, 100, 4, 0);
  EXPECT_EQ (Copy (Sel.ShiftOffset), 1) << "point 2 ties point 1";
  // Caps: a row capped at its target scores no more above it.
  Targets[0] = 100;
  UINT8  Caps[OPT_MAX_MARGINS] = { 1, 0, 0, 0 };
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 6, Weights, Caps, 1, 1, Targets, 100, 0, 0);
  EXPECT_EQ (Copy (Sel.ChosenPoint), 1);
  EXPECT_EQ (Copy (Sel.Score[1]), Copy (Sel.Score[3]));
  EXPECT_EQ (Copy (Sel.Average[0][2]), 100);
}

TEST_F (SettingsOptimizerTest, UtilityScoringIsContinuous)
{
  Populate (MEM_DDR4);
  UINT16         Grid[OPT_GRID_ROWS][OPT_GRID_POINTS] = {};
  OPT_SELECTION  Sel;
  UINT16         Targets[OPT_GRID_ROWS] = { 1000, 0, 0, 0, 0 };
  UINT8          Weights[OPT_GRID_ROWS] = { 1, 0, 0, 0, 0 };
  CONST UINT16   Breaks[5] = { 250, 750, 1250, 2000, 4000 };
  for (int k = 0; k < 5; k++) {
    Grid[0][0] = Breaks[k];
    Grid[0][1] = (UINT16)(Breaks[k] + 1);
    SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 2, Weights, NULL, 1, 1, Targets, 100, 0, 1);
    INT64  Step = (INT64)Sel.Score[1] - (INT64)Sel.Score[0];
    EXPECT_GE (Step, 0) << Breaks[k];
    EXPECT_LE (Step, 2) << "no jump at " << Breaks[k];
  }
  Grid[0][0] = 1000;
  SelectBestSetting (&Ctx (), &Sel, &Grid[0][0], OPT_GRID_POINTS, 1, Weights, NULL, 1, 1, Targets, 100, 0, 1);
  EXPECT_EQ (Copy (Sel.Score[0]), 775u);        // -1225 + 1000 x 200 / 100
}

TEST_F (SettingsOptimizerTest, NoSelectableRankTouchesNothing)
{
  OPT_RESULT   Result;
  OPT_SETTING  Settings[1] = { OPT_TX_DRIVE };
  MARGIN_PARAM Margins[1]  = { MARGIN_WRITE_TIMING };
  UINT8        Weights[2]  = { 1, 0 };
  INT8         Lows[1] = { -3 }, Highs[1] = { 3 };
  Out (0).DataOffsetCompShadow[0] = 0x12;
  OptimizeSettings (&Ctx (), &Result, 0x3, 0x4, Settings, 1, OPT_SWEEP_ALL, Margins, 1, Weights, NULL, Lows, Highs, 10, 0, 0, 0);
  EXPECT_EQ (Copy (Result.MarginCount), 0xFF);
  EXPECT_EQ (Copy (Result.BestPoint[0][0]), 0xFFFF);
  EXPECT_EQ (Reg (GetDataOffsetCompAddress (0, 0)), 0u);
}

TEST_F (SettingsOptimizerTest, RangeNarrowingGuardsTheCompCode)
{
  OPT_RESULT   Result;
  OPT_SETTING  Settings[2] = { OPT_TX_DRIVE_FIELD_A_COARSE, OPT_TX_DRIVE_FIELD_B_COARSE };
  MARGIN_PARAM Margins[1]  = { MARGIN_WRITE_TIMING };
  UINT8        Weights[2]  = { 1, 0 };
  CentreEyes (QzHost::kDramEyeDefaultSeed);
  // Coarse codes: field A 2 (bits 2-5), field B 13 (bits 11-14).
  Mch ().Set (0x3A00, 4, (2u << 2) | (13u << 11));
  INT8  Lows[2] = { -13, -13 }, Highs[2] = { 2, 2 };
  OptimizeSettings (&Ctx (), &Result, 0x3, 0x1, Settings, 2, OPT_SWEEP_ALL, Margins, 1, Weights, NULL, Lows, Highs, 8, 0, 0, 0);
  // Field A: code 2, guard 1 → low = 1 - 2 = -1; field B: code 13, guard 0 → high = 15 - 0 - 13 = 2, low = -13.
  EXPECT_EQ (Lows[0], -1);
  EXPECT_EQ (Highs[0], 2);
  EXPECT_EQ (Lows[1], -13);
  EXPECT_EQ (Highs[1], 2);
  EXPECT_EQ (Copy (Result.Width[0]), 4);
  EXPECT_EQ (Copy (Result.Width[1]), 16);

  // A code near the top collapses the range to one value.
  Mch ().Set (0x3A00, 4, 60u | (33u << 9));        // high = 63 - 3 - 60 = 0, below the low end
  INT8  Low1[1] = { 2 }, High1[1] = { 10 };
  OPT_SETTING  Drive[1] = { OPT_TX_DRIVE };
  OptimizeSettings (&Ctx (), &Result, 0x3, 0x1, Drive, 1, OPT_SWEEP_ALL, Margins, 1, Weights, NULL, Low1, High1, 8, 0, 0, 0);
  EXPECT_EQ (Low1[0], 2);
  EXPECT_EQ (High1[0], 2);
  EXPECT_EQ (Copy (Result.Width[0]), 1);
}

// The two coarse drive fields never sweep more than 240 points, whatever their comp codes.
TEST_F (SettingsOptimizerTest, CoarseDriveGridsStayWithinTheirPointCount)
{
  CentreEyes (QzHost::kDramEyeDefaultSeed);
  OPT_SETTING   Settings[2] = { OPT_TX_DRIVE_FIELD_A_COARSE, OPT_TX_DRIVE_FIELD_B_COARSE };
  MARGIN_PARAM  Margins[1]  = { MARGIN_WRITE_TIMING };
  UINT8         Weights[2]  = { 1, 0 };
  UINT32        Largest     = 0;
  for (UINT32 A = 0; A < 16; A += 3) {
    for (UINT32 B = 0; B < 16; B += 3) {
      OPT_RESULT  Result;
      INT8        Lows[2] = { GetSweepRange (&Ctx (), Settings[0], 0), GetSweepRange (&Ctx (), Settings[1], 0) };
      INT8        Highs[2] = { GetSweepRange (&Ctx (), Settings[0], 1), GetSweepRange (&Ctx (), Settings[1], 1) };
      Mch ().Set (0x3A00, 4, (A << 2) | (B << 11));
      OptimizeSettings (&Ctx (), &Result, 0x3, 0x1, Settings, 2, OPT_SWEEP_CHECKER_ODD, Margins, 1, Weights, NULL, Lows, Highs, 8, 1, 0, 0);
      UINT32  Points = (UINT32)Copy (Result.Width[0]) * Copy (Result.Width[1]);
      EXPECT_LE (Points, 240u) << A << " " << B;
      Largest = std::max (Largest, Points);
    }
  }
  EXPECT_GE (Largest, 200u) << "the widest codes reach close to the limit";
}

// Checkerboard sweeps apply (and measure) only their half of the points; the rest are filled.
TEST_F (SettingsOptimizerTest, CheckerboardSweepsMeasureHalfThePoints)
{
  CentreEyes (QzHost::kDramEyeDefaultSeed);
  OPT_SETTING   Settings[2] = { OPT_TX_DRIVE_FIELD_A, OPT_RX_ODT_FIELD_A };   // neither is narrowed
  MARGIN_PARAM  Margins[1]  = { MARGIN_WRITE_TIMING };
  UINT8         Weights[2]  = { 1, 0 };
  size_t        Writes[3]   = {};
  for (UINT8 Mode = 0; Mode < 3; Mode++) {
    std::vector<uint32_t>  Log;
    Mch ().OnWrite (GetDataOffsetCompAddress (0, 0), 4, [&Log] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t W) {
      Log.push_back ((uint32_t)W);
    });
    OPT_RESULT  Result;
    INT8        Lows[2] = { -2, -1 }, Highs[2] = { 2, 1 };           // 5 x 3 points
    OptimizeSettings (&Ctx (), &Result, 0x1, 0x1, Settings, 2, Mode, Margins, 1, Weights, NULL, Lows, Highs, 8, 0, 0, 0);
    Writes[Mode] = Log.size () - 2;                                   // less the two kept writes of the choice
    EXPECT_LT (Copy (Result.BestPoint[0][0]), 15) << (int)Mode;
  }
  EXPECT_EQ (Writes[0], 2u * 7);       // i + j odd: 7 of 15
  EXPECT_EQ (Writes[1], 2u * 8);       // i + j even: 8 of 15
  EXPECT_EQ (Writes[2], 2u * 15);
}

// The optimiser finds the model's drawn optimum of each setting, per channel.
TEST_F (SettingsOptimizerTest, SweepsFindTheDrawnOptimum)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0x00C0FFEEu }) {
    CentreEyes (Seed);
    // Window: the points the choice averages over (ends repeated), 3 for RX tuning A, else 7.
    struct { OPT_SETTING Setting; QzHost::DramElectricalId Id; MARGIN_PARAM Margin; int Low, High, Window; } Cases[] = {
      { OPT_TX_DRIVE, QzHost::kElecTxDrive, MARGIN_WRITE_TIMING, -6, 6, 7 },
      { OPT_RX_ODT, QzHost::kElecRxOdt, MARGIN_READ_TIMING, -6, 6, 7 },
      { OPT_RX_TUNING_A, QzHost::kElecRxTuningA, MARGIN_READ_TIMING, 0, 8, 3 },
      { OPT_TX_SLEW, QzHost::kElecTxSlew, MARGIN_WRITE_TIMING, -5, 5, 7 },
      { OPT_RX_TUNING_B, QzHost::kElecRxTuningB, MARGIN_READ_TIMING, 0, 7, 7 },
    };
    for (auto &Row : Cases) {
      OPT_RESULT    Result;
      OPT_SETTING   Settings[1] = { Row.Setting };
      MARGIN_PARAM  Margins[1]  = { Row.Margin };
      UINT8         Weights[2]  = { 1, 0 };
      INT8          Lows[1] = { (INT8)Row.Low }, Highs[1] = { (INT8)Row.High };
      OptimizeSettings (&Ctx (), &Result, 0x3, 0x1, Settings, 1, OPT_SWEEP_ALL, Margins, 1, Weights, NULL, Lows, Highs, 8, 0, 0, 0);
      for (int c = 0; c < 2; c++) {
        for (int b = 0; b < 8; b++) {
          // The model's eye narrows one step per step from the optimum: the first best window sum wins.
          int  Points = Row.High - Row.Low + 1, Expected = Row.Low, Best = INT32_MIN;
          for (int j = 0; j < Points; j++) {
            int  Sum = 0;
            for (int k = 0; k < Row.Window; k++) {
              Sum -= std::abs (Row.Low + std::clamp (j + k - Row.Window / 2, 0, Points - 1) - (Optimum (Row.Id, c) - CompCode (Row.Id)));
            }
            if (Sum > Best) {
              Best     = Sum;
              Expected = Row.Low + j;
            }
          }
          EXPECT_EQ (Lows[0] + Copy (Result.BestPoint[c][b]), Expected) << Seed << " setting " << (int)Row.Setting << " c" << c << " b" << b;
        }
        // The chosen value is applied and kept; rank 0's results split the chosen point's margin evenly.
        INT8  V[1];
        DecodeGridPoint (V, 1, OPT_SWEEP_ALL, (UINT8)Result.BestPoint[c][0], Lows, Result.Width);
        EXPECT_EQ (QzHost::DramElectricalValue (Board->SystemAgent ().Mch (), Row.Id, c, 0, 0, 0, 0) - CompCode (Row.Id), V[0]);
        UINT32  Low = GetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (Row.Margin), 0, c, 0, 0);
        EXPECT_EQ (Low, GetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (Row.Margin), 0, c, 0, 1));
        EXPECT_NEAR (2.0 * Low, Copy (Result.BestMargin[c]), 40.0) << "the chosen point's margin, within a seven-point window of its average";
      }
    }
  }
}

// With power weighted and every point meeting its target, the lowest estimated power wins over
// the widest eye.
TEST_F (SettingsOptimizerTest, PowerWeightingPicksTheLowestPowerPassingPoint)
{
  CentreEyes (QzHost::kDramEyeDefaultSeed, 14, 16);
  OPT_RESULT    Result;
  OPT_SETTING   Settings[1] = { OPT_RX_ODT };
  MARGIN_PARAM  Margins[1]  = { MARGIN_READ_TIMING };
  UINT8         Weights[2]  = { 1, 1 };
  INT8          Lows[1] = { -6 }, Highs[1] = { 6 };
  OptimizeSettings (&Ctx (), &Result, 0x3, 0x1, Settings, 1, OPT_SWEEP_ALL, Margins, 1, Weights, NULL, Lows, Highs, 8, 0, 0, 0);
  for (int c = 0; c < 2; c++) {
    UINT32  Lowest = ~0u, Highest = 0;
    UINT32  Power[13];
    for (INT16 v = -6; v <= 6; v++) {
      UINT16  P[3] = { 0, 0, 0 };
      INT16   Value[1] = { v };
      EstimateIoPower (&Ctx (), c, 0, 0, Settings, Value, 1, P);
      Power[v + 6] = P[0];
      Lowest       = std::min<UINT32> (Lowest, P[0]);
      Highest      = std::max<UINT32> (Highest, P[0]);
    }
    ASSERT_GT (Highest, Lowest) << "the estimate varies with the termination";
    UINT16  Chosen = Copy (Result.BestPoint[c][0]);
    EXPECT_EQ (Power[Chosen], Lowest) << "c" << c << " chose " << Chosen;
    EXPECT_NE (Lows[0] + Chosen, Optimum (QzHost::kElecRxOdt, c) - CompCode (QzHost::kElecRxOdt)) << "the power rule, not the margins, decided (c" << c << ")";
  }
}

TEST_F (SettingsOptimizerTest, PerRankEqualisationFindsEachRanksOptimum)
{
  CentreEyes (0x00C0FFEEu);
  OPT_SETTING   Settings[1] = { OPT_RX_EQUALIZATION };
  MARGIN_PARAM  Margins[2]  = { MARGIN_READ_VREF, MARGIN_READ_TIMING };
  UINT8         Weights[3]  = { 1, 2, 0 };
  for (uint8_t Rank = 0; Rank < 2; Rank++) {
    OPT_RESULT  Result;
    INT8        Lows[1] = { 0 }, Highs[1] = { 6 };
    OptimizeSettings (&Ctx (), &Result, 0x3, (UINT8)(1u << Rank), Settings, 1, OPT_SWEEP_ALL, Margins, 2, Weights, NULL, Lows, Highs, 8,
                      0, 0, 0);
    // Points 1 onwards are smoothed as a grid four wide (row 0 without its centre): within one step.
    for (int c = 0; c < 2; c++) {
      for (int b = 0; b < 8; b++) {
        EXPECT_LE (std::abs ((int)Copy (Result.BestPoint[c][b]) - Optimum (QzHost::kElecRxEqualization, c, Rank)), 1) << "c" << c << " r" << (int)Rank;
      }
    }
  }
}

TEST_F (SettingsOptimizerTest, MeasureOnlyAppliesNothingAndReportsPointZero)
{
  CentreEyes (QzHost::kDramEyeDefaultSeed);
  OPT_RESULT    Result;
  OPT_SETTING   Settings[1] = { OPT_TX_DRIVE };
  MARGIN_PARAM  Margins[1]  = { MARGIN_WRITE_TIMING };
  UINT8         Weights[2]  = { 1, 1 };
  INT8          Lows[1] = { -6 }, Highs[1] = { 6 };
  OptimizeSettings (&Ctx (), &Result, 0x3, 0x1, Settings, 1, OPT_SWEEP_SLEW_OFF, Margins, 1, Weights, NULL, Lows, Highs, 8, 1, 0, 0);
  EXPECT_EQ (Copy (Result.SweepMode), OPT_SWEEP_ALL);
  EXPECT_EQ (Copy (Result.BestPoint[1][4]), 0);
  EXPECT_EQ (Copy (Result.BestMargin[0]), 220);           // the drawn eye (first failing step 11 per side): nothing moved
  EXPECT_EQ (Reg (GetDataOffsetCompAddress (0, 0)), 0u);
  EXPECT_EQ (GetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (MARGIN_WRITE_TIMING), 0, 1, 3, 0), 110u);
}

}  // namespace
