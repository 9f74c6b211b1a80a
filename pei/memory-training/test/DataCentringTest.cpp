/** @file  The data-centring steps, timing over Vref and per-bit deskew on the DRAM eye model: each
           trained knob against the model's own eye centres (drawn from the default seed or set
           per lane), the MPR read path, the LPDDR3 channel Vref move, the wide-eye shift, the
           margin limits and the per-rank report fields. **/
#include "TrainingTestSupport.h"

#include <DramCommandModel.h>
#include <DramModelPerBit.h>

#include <algorithm>
#include <cstdlib>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;
using QzHost::DramPerBit;

namespace {

class DataCentringTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Use (MEM_DDR3, QzHost::kDramEyeDefaultSeed);
  }
  // A board of the type with the model's lanes drawn from Seed and every knob at its lane's centre
  // (plus the offsets), read Vref at 0.
  void Use (MEMORY_DDR_TYPE Type, uint32_t Seed, int ReadOff = 0, int WriteOff = 0)
  {
    QzHost::DramEyeModelReset (Seed);
    Populate (Type);
    Ctx ().Outputs.TrainChannelMask = 0x3;
    DramPerBit ().Lpddr3            = (Type == MEM_LPDDR3);
    Place (ReadOff, WriteOff);
  }
  void Place (int ReadOff, int WriteOff)
  {
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t b = 0; b < 8; b++) {
        Out (c).ReadVref[b] = 0;
      }
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          const QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Out (c).ReadStrobeP[r][b] = Out (c).ReadStrobeN[r][b] = (UINT8)(Lane.Read.CentreTiming + ReadOff);
          Out (c).TxDataDelay[r][b] = (UINT16)(Lane.Write.CentreTiming + WriteOff);
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        }
      }
    }
  }
  // Every lane's eyes centred at Vref 0 (so timing half-widths are whole at rest).
  void FlatVref ()
  {
    for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (QzHost::DramLane &Lane : Rank) {
      Lane.Read.CentreVref = Lane.Write.CentreVref = 0;
    }
  }
  const QzHost::DramLane &Lane (int c, int r, int b) { return DramEyeModel ().Lanes[c][r][b]; }
  UINT32 Margin (MARGIN_PARAM Param, int c, int r, int b, int Side)
  {
    return GetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (Param), (UINT8)r, (UINT8)c, (UINT8)b, (UINT8)Side);
  }
};

TEST_F (DataCentringTest, MprReadTimingFindsTheModelCentre)
{
  for (MEMORY_DDR_TYPE Type : { MEM_DDR3, MEM_DDR4, MEM_LPDDR3 }) {
    for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0x1234567u }) {
      Use (Type, Seed, 7, 0);
      Mch ().Set (0x4980, 8, 0x1122334455667788ull);
      ASSERT_EQ (TrainReadTimingMpr (&Ctx ()), 0u) << Type << " " << Seed;
      for (int c = 0; c < 2; c++) {
        for (int r = 0; r < 2; r++) {
          for (int b = 0; b < 8; b++) {
            EXPECT_NEAR (Out (c).ReadStrobeP[r][b], Lane (c, r, b).Read.CentreTiming, 1) << Type << c << r << b;
            EXPECT_EQ (QzHost::DramEyeKnobs (*Board, c, r, b).ReadTiming, Out (c).ReadStrobeP[r][b]) << "loaded, offset back at 0";
          }
          if (Type != MEM_LPDDR3) {
            EXPECT_EQ (QzHost::DramCommands ().Mr[c][r][3] & 4, 0) << "MPR mode ended";
          }
        }
        EXPECT_EQ (Reg (0x4194 + 0x400 * c) & BIT31, 0u);
      }
      if (Type == MEM_DDR4) {
        EXPECT_EQ (Mch ().Get (0x4980, 8), 0x1122334455667788ull) << "pattern register restored";
        EXPECT_EQ (Reg (0x4C28) & BIT6, 0u);
      }
    }
  }
  // A byte whose only passing offset is one value has no window.
  Use (MEM_DDR3, QzHost::kDramEyeDefaultSeed);
  DramEyeModel ().Lanes[1][0][3].Read = { 32, 10, 1, 20 };   // passes at offset 0 only
  EXPECT_EQ (TrainReadTimingMpr (&Ctx ()), (UINT32)MEM_STATUS_EARLY_COMMAND_ERROR);
  EXPECT_EQ (Out (1).ReadStrobeP[0][3], 32);
  EXPECT_EQ (Reg (0x4194 + 0x400) & BIT31, 0u) << "MPR mode is ended on failure too";
}

TEST_F (DataCentringTest, MprReadsNeedTheDramInMprMode)
{
  // Read-training mode of the DDR-IO, but MR3 without the MPR bit: the DRAM returns no pattern.
  Mch ().Set (0x4194, 4, BIT31);
  Mch ().Set (0x4930, 4, 0);
  Mch ().Set (0x80, 4, BIT0 | BIT24);
  Mch ().Set (0x70, 4, 0x60);
  Mch ().Set (0x60, 4, 7);
  Mch ().Write (0x4800, 4, 1);
  EXPECT_EQ (Reg (0x60), 0u);
  // With MR3's MPR bit on the pins the byte passes at its eye centre.
  QzHost::DramCommands ().Mr[0][0][3] = 4;
  Out (0).ReadStrobeP[0][0] = (UINT8)Lane (0, 0, 0).Read.CentreTiming;
  SetRxRankDelaysAndUpdate (&Ctx (), 0, 0, 0, RANK_FIELD_NONE, 0);
  Mch ().Write (0x4800, 4, 1);
  EXPECT_EQ (Reg (0x60), 1u);
}

TEST_F (DataCentringTest, EarlyVrefAndOneDimensionalStepsConverge)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0xC0FFEEu }) {
    Use (MEM_DDR3, Seed, -4, 3);
    ASSERT_EQ (TrainEarlyReadVref (&Ctx ()), 0u);
    ASSERT_EQ (CenterReadTiming (&Ctx ()), 0u);
    ASSERT_EQ (CenterWriteTiming (&Ctx ()), 0u);
    ASSERT_EQ (TrainReadVref (&Ctx ()), 0u);
    for (int c = 0; c < 2; c++) {
      uint32_t  Image = Ctx ().RegisterCache->Channels[c].TurnaroundRdRd;   // packed: copied before comparing
      EXPECT_EQ (Reg (0x400C + 0x400 * c), Image) << "turnarounds restored";
      for (int r = 0; r < 2; r++) {
        for (int b = 0; b < 8; b++) {
          EXPECT_NEAR (Out (c).ReadStrobeP[r][b], Lane (c, r, b).Read.CentreTiming, 1) << c << r << b;
          // A write eye reaching below delay 0 is centred on its reachable part.
          if (Lane (c, r, b).Write.CentreTiming >= Lane (c, r, b).Write.HalfTiming) {
            EXPECT_NEAR (Out (c).TxDataDelay[r][b], Lane (c, r, b).Write.CentreTiming, 1) << c << r << b;
          }
          EXPECT_EQ (QzHost::DramEyeErrors (*Board, c, r, b), 0u);
        }
      }
    }
  }
  EXPECT_EQ (CenterWriteVref (&Ctx ()), (UINT32)MEM_STATUS_UNSUPPORTED);
}

TEST_F (DataCentringTest, EarlyWriteVrefPassesWhenTheLastDimmDoes)
{
  Use (MEM_DDR3, QzHost::kDramEyeDefaultSeed);
  for (int c = 0; c < 2; c++) {
    Out (c).RankPresentMask = 0xF;
    Out (c).DimmCount       = 2;
    Out (c).Dimms[1].RankCount = 2;
    for (uint8_t r = 2; r < 4; r++) {
      for (uint8_t b = 0; b < 8; b++) {
        Out (c).ReadStrobeP[r][b] = Out (c).ReadStrobeN[r][b] = (UINT8)Lane (c, r, b).Read.CentreTiming;
        Out (c).TxDataDelay[r][b] = (UINT16)Lane (c, r, b).Write.CentreTiming;
        SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
      }
    }
  }
  Ctx ().Outputs.TrainRankMask = 0xF;
  // The first DIMM's write eyes are out of the sweep's reach: its sweep fails, the second's passes.
  for (auto &Channel : DramEyeModel ().Lanes) {
    for (int r = 0; r < 2; r++) {
      Channel[r][2].Write.CentreVref = 60;
    }
  }
  EXPECT_EQ (SweepVrefCenterTiming (&Ctx (), 0x3, 0x3, MARGIN_WRITE_TIMING, MARGIN_WRITE_VREF, -24, 24, 6, 0, 0, 0),
             (UINT32)MEM_STATUS_FAILURE) << "the first DIMM alone fails";
  EXPECT_EQ (TrainEarlyWriteVref (&Ctx ()), 0u);
}

TEST_F (DataCentringTest, Lpddr3WriteVrefMovesToAWindowWhollyAbove)
{
  for (int Direction : { 1, -1 }) {
    Use (MEM_LPDDR3, QzHost::kDramEyeDefaultSeed);
    // Write eyes from +4 to +20 steps (or -20 to -4) of the current Vref at the timing centre.
    for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (QzHost::DramLane &L : Rank) {
      L.Write.CentreVref = 12 * Direction;
      L.Write.HalfVref   = 8;
    }
    ASSERT_EQ (CenterWriteVref (&Ctx ()), 0u);
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ (Ctx ().Outputs.WriteVrefWindowSide[0][c][0][Direction > 0 ? 0 : 1], 1);
      EXPECT_NEAR (QzHost::DramEyeKnobs (*Board, c, 0, 0).WriteVref, 12 * Direction, 1) << c;
    }
  }
}

TEST_F (DataCentringTest, TwoDimensionalCentringFindsTheVrefCentres)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0xC0FFEEu }) {
    Use (MEM_DDR3, Seed);
    // As on a DDR3 board the read eyes sit within 2 steps of the receivers' mid-level (0 here): a
    // byte's ranks share its receivers. Read Vref starts 8 steps below every centre (the field
    // counts two steps).
    for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (QzHost::DramLane &Lane : Rank) {
      Lane.Read.CentreVref /= 3;
    }
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t b = 0; b < 8; b++) {
        Out (c).ReadVref[b] = (INT8)((Lane (c, 0, b).Read.CentreVref + Lane (c, 1, b).Read.CentreVref) / 4 - 4);
        for (uint8_t r = 0; r < 2; r++) {
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        }
      }
    }
    ASSERT_EQ (TrainReadTimingVref2D (&Ctx ()), 0u);
    ASSERT_EQ (TrainWriteTimingVref2D (&Ctx ()), 0u);
    for (int c = 0; c < 2; c++) {
      int  Low = -100, High = 100;
      for (int b = 0; b < 8; b++) {
        // Read Vref is per byte, shared by the ranks: it lands between the two ranks' centres.
        int  Centre = (Lane (c, 0, b).Read.CentreVref + Lane (c, 1, b).Read.CentreVref) / 2;
        EXPECT_NEAR (2 * Out (c).ReadVref[b], Centre, 3) << c << b;
        EXPECT_GE (Out (c).ReadVref[b], -31);
        for (int r = 0; r < 2; r++) {
          Low  = std::max (Low, Lane (c, r, b).Write.CentreVref - Lane (c, r, b).Write.HalfVref);
          High = std::min (High, Lane (c, r, b).Write.CentreVref + Lane (c, r, b).Write.HalfVref);
          EXPECT_EQ (QzHost::DramEyeErrors (*Board, c, r, b), 0u);
        }
      }
      // One processor write Vref per channel: inside every byte's window, near its middle.
      EXPECT_NEAR (QzHost::DramEyeKnobs (*Board, c, 0, 0).WriteVref, (Low + High) / 2, 2) << c;
    }
  }
}

TEST_F (DataCentringTest, ReadVref2DRunsAThirdPassWithTwoDdr4Dimms)
{
  uint32_t  Runs[2];
  for (int Dimms = 1; Dimms <= 2; Dimms++) {
    Use (MEM_DDR4, QzHost::kDramEyeDefaultSeed);
    for (int c = 0; c < 2; c++) {
      Out (c).DimmCount = (UINT32)Dimms;
    }
    uint32_t  Before = DramEyeModel ().Runs;
    ASSERT_EQ (TrainReadTimingVref2D (&Ctx ()), 0u);
    Runs[Dimms - 1] = DramEyeModel ().Runs - Before;
  }
  // The extra all-rank, three-point pass costs about as many tests as the last one.
  EXPECT_GT (Runs[1], Runs[0] + Runs[0] / 4);
}

TEST_F (DataCentringTest, Ddr4WriteVrefPerDevice)
{
  Use (MEM_DDR4, QzHost::kDramEyeDefaultSeed);
  Ctx ().Outputs.TrainRankMask = 0x1;
  // Every device starts at VrefDQ offset 0, as the JEDEC start leaves it.
  for (uint8_t c = 0; c < 2; c++) {
    RANK_MODE_REGISTERS  &Mr = Out (c).Dimms[0].RankModeRegisters[0];
    Mr.Mr[6] = EncodeVrefDqCode (&Ctx (), 0, c);
    for (uint8_t b = 0; b < 9; b++) {
      Mr.VrefDqCode[b] = (UINT8)Mr.Mr[6];
    }
    SetVrefOffset (&Ctx (), c, TRUE, 0, 0x1, 0xFF, TRUE, FALSE);
    ASSERT_EQ (QzHost::DramEyeKnobs (*Board, c, 0, 3).WriteVref, 0);
  }
  ASSERT_EQ (TrainWriteTimingVref2D (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      // The margin search moves DDR4 write Vref as one knob per rank, so every device gets the
      // rank's move: a VrefDQ inside every device's eye.
      int  V = QzHost::DramEyeKnobs (*Board, c, 0, b).WriteVref;
      EXPECT_EQ (V, DecodeVrefDqCode (Out (c).Dimms[0].RankModeRegisters[0].VrefDqCode[b])) << c << b;
      EXPECT_LE (std::abs (V - Lane (c, 0, b).Write.CentreVref), Lane (c, 0, b).Write.HalfVref / 2) << c << b;
      EXPECT_EQ (QzHost::DramEyeErrors (*Board, c, 0, b), 0u);
    }
  }
}

TEST_F (DataCentringTest, PerBitDeskewAlignsEveryBit)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0xBADC0DEu }) {
    Use (MEM_DDR3, Seed);
    FlatVref ();
    QzHost::DramPerBitDraw ();
    ASSERT_EQ (TrainReadPerBitDeskew (&Ctx ()), 0u);
    ASSERT_EQ (TrainWritePerBitDeskew (&Ctx ()), 0u);
    for (int c = 0; c < 2; c++) {
      for (int r = 0; r < 2; r++) {
        for (int b = 0; b < 8; b++) {
          QzHost::DramLaneKnobs  K = QzHost::DramEyeKnobs (*Board, c, r, b);
          int  ReadMin = 99, ReadMax = -99, WriteMin = 99, WriteMax = -99;
          for (int k = 0; k < 8; k++) {
            int  Read  = K.ReadTiming - (Out (c).ReadBitDeskew[r][b][3 * k + 1] - 8) -
                         QzHost::DramPerBitReadEye (c, r, b, k, K.ReadVref).CentreTiming;
            int  Write = K.WriteTiming + (Out (c).WriteBitDeskew[r][b][3 * k + 1] - 8) -
                         QzHost::DramPerBitWriteEye (c, r, b, k, K.WriteVref).CentreTiming;
            ReadMin  = std::min (ReadMin, Read);
            ReadMax  = std::max (ReadMax, Read);
            WriteMin = std::min (WriteMin, Write);
            WriteMax = std::max (WriteMax, Write);
          }
          EXPECT_LE (ReadMax - ReadMin, 1) << c << r << b;
          EXPECT_LE (WriteMax - WriteMin, 1) << c << r << b;
          EXPECT_LE (std::max (-ReadMin, ReadMax), 1) << "bits centred " << c << r << b;
          EXPECT_LE (std::max (-WriteMin, WriteMax), 1) << "bits centred " << c << r << b;
        }
      }
    }
  }
}

TEST_F (DataCentringTest, TimingOverVrefRoundsAndClamps)
{
  // One point, margins 60/100: S = 6 x 40, D = 6, shift (60 + 240) / 120 = 2.
  EXPECT_EQ (RoundedHalfAway (6 * 40, 10 * 6), 2);
  EXPECT_EQ (RoundedHalfAway (-6 * 40, 10 * 6), -2);
  EXPECT_EQ (RoundedHalfAway (30, 20), 1);
  EXPECT_EQ (CenterTimingOverVref (&Ctx (), &Ctx ().Outputs.MarginResults, 0x3, 3, 0, 0, 0, 15, 0), (UINT32)MEM_STATUS_INVALID_PARAMETER);

  // Per-bit moves that would take a code past either end of 0..15 stop there: bit 5 starts at 14
  // and wants 4 more, bit 6 starts at 1 and wants 4 less.
  FlatVref ();
  QzHost::DramPerBitDraw ();
  for (int k = 0; k < 8; k++) {
    DramPerBit ().ReadSkew[0][0][2][k] = 0;
  }
  DramPerBit ().ReadSkew[0][0][2][5] = -4;
  DramPerBit ().ReadSkew[0][0][2][6] = 4;
  SetMarginOffset (&Ctx (), MARGIN_READ_BIT_DESKEW, (INT32)0x81E88888u, 0, FALSE, 0, 0, 2, TRUE, FALSE, 0);
  ASSERT_EQ (CenterTimingOverVref (&Ctx (), &Ctx ().Outputs.MarginResults, 0x3, 1, 1, 0, 0, 15, 0), 0u);
  EXPECT_EQ (Out (0).ReadBitDeskew[0][2][3 * 5 + 1], 15);
  EXPECT_EQ (Out (0).ReadBitDeskew[0][2][3 * 6 + 1], 0);
}

TEST_F (DataCentringTest, WideEyeShift)
{
  MARGIN_RESULTS  &R = Ctx ().Outputs.MarginResults;
  memset (&R, 0, sizeof (R));
  for (int c = 0; c < 2; c++) for (int r = 0; r < 2; r++) for (int b = 0; b < 8; b++) {
    SetMarginResult (&R, 1, (UINT8)r, (UINT8)c, (UINT8)b, 0, 140);
    SetMarginResult (&R, 1, (UINT8)r, (UINT8)c, (UINT8)b, 1, 140);
  }
  uint32_t  Dc2 = Reg (GetDataControl2Address (0, 4));
  uint32_t  Writes = Ctx ().Outputs.RegisterWriteCount;
  EXPECT_FALSE (ApplyWideEyeShift (&Ctx (), &R, 1)) << "280 is not above (240 + 320) / 2";
  EXPECT_EQ (Ctx ().Outputs.RegisterWriteCount, Writes) << "nothing written";
  EXPECT_FALSE (ApplyWideEyeShift (&Ctx (), &R, 4));

  // Byte 4 of channel 0 above the limit on both ranks: its strobes come 8 earlier in the shifted mode.
  SetMarginResult (&R, 1, 0, 0, 4, 1, 150);
  SetMarginResult (&R, 1, 1, 0, 4, 1, 160);
  Out (0).ReadStrobeP[1][4] = 6;
  UINT8  Before = Out (0).ReadStrobeP[0][4];
  EXPECT_TRUE (ApplyWideEyeShift (&Ctx (), &R, 1));
  EXPECT_EQ (Out (0).ReadStrobeP[0][4], Before - 8);
  EXPECT_EQ (Out (0).ReadStrobeP[1][4], 0) << "8 or less becomes 0";
  EXPECT_EQ (Reg (GetDataControl2Address (0, 4)), Dc2 | BIT30);
  EXPECT_EQ (Reg (GetDataControl2Address (0, 3)) & BIT30, 0u);
  EXPECT_EQ (QzHost::DramEyeKnobs (*Board, 0, 0, 4).ReadTiming, Before) << "the shifted mode keeps the eye where it was";
}

TEST_F (DataCentringTest, MarginLimits)
{
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_TIMING, 0), 240);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_TIMING, 1), 320);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_BIT_DESKEW, 0), 0) << "no row";
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 2), 170);
  Ctx ().Outputs.DataRate = 1600;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 0), 400);
  Ctx ().Outputs.DataRate = 2133;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 0), 560);
  Ctx ().Inputs.AlternateModeFlag = 1;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_TIMING, 1), 440);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_TIMING, 0), 240);
  Ctx ().Inputs.AlternateModeFlag = 0;
  Ctx ().Outputs.DdrType  = MEM_DDR4;
  Ctx ().Outputs.DataRate = 1600;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 0), 160);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 1), 208);
}

TEST_F (DataCentringTest, RankMarginsAreTheModelHalfWidths)
{
  FlatVref ();
  Place (0, 0);
  ASSERT_EQ (MeasureRankMargins (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      int  Read = 99, Write = 99, ReadVref = 99;
      for (int b = 0; b < 8; b++) {
        Read     = std::min (Read, Lane (c, r, b).Read.HalfTiming);
        Write    = std::min (Write, Lane (c, r, b).Write.HalfTiming);
        ReadVref = std::min (ReadVref, Lane (c, r, b).Read.HalfVref);
      }
      EXPECT_NEAR (Out (c).RankWriteMargins[r][0], Write, 1) << c << r;
      EXPECT_NEAR (Out (c).RankWriteMargins[r][1], Write, 1) << c << r;
      for (int b = 0; b < 8; b += 7) {
        for (int k = 0; k < 8; k += 3) {
          EXPECT_NEAR (Out (c).ReadBitDeskew[r][b][3 * k], Read, 1) << c << r << b << k;
          EXPECT_NEAR (Out (c).ReadBitDeskew[r][b][3 * k + 2], Read, 1);
          EXPECT_NEAR (Out (c).WriteBitDeskew[r][b][3 * k], Write, 1);
          EXPECT_NEAR (Out (c).ReadBitVref[r][b][3 * k + 2], ReadVref, 1);
        }
      }
      EXPECT_EQ (Reg (0x401C + 0x400 * c) & BIT23, BIT23);
    }
  }
}

}  // namespace
