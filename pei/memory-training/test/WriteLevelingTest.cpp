/** @file  Write leveling on the DRAM eye model's leveling lanes: every byte's strobe lands on the
           model's aligned strobe (one clock search in the DRAM's leveling mode, then whole clocks
           with traffic) on DDR3, DDR4 and LPDDR3 and drawn seeds; the circular run, the width
           limits, the x16 partner rule, the rounding of the whole-clock move, the one restart,
           and the write-cycle balancing with its clock shifts. **/
#include "TrainingTestSupport.h"
#include "TrainedKnobChecker.h"

#include <DramCommandModel.h>
#include <DramModelLeveling.h>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;
using QzHost::DramLeveling;

namespace {

constexpr int kReadStrobe = 32;

class WriteLevelingTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Prepare (MEM_DDR3, QzHost::kDramEyeDefaultSeed);
  }
  // A cold boot that reached write leveling: timings for the JEDEC init, the write-cycle fields
  // as the timing step left them, read eyes the strobes sit in and wide write eyes.
  void Prepare (MEMORY_DDR_TYPE Type, uint32_t Seed, uint32_t Rate = 2133)
  {
    QzHost::DramEyeModelReset (Seed);
    Populate (Type);
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.DataRate         = Rate;
    O.ClockValue       = (uint16_t)(1000000 / Rate);
    O.TrainChannelMask = 0x3;
    DramLeveling ().Enabled      = true;
    DramLeveling ().ClockPerRank = (Type != MEM_LPDDR3);
    for (int c = 0; c < 2; c++) {
      O.Channels[c].Dimms[0].DeviceWidth = 8;
      TIMING_PROFILE_RECORD  &T = O.Channels[c].Timing[0];
      T.CasLatency      = (Type == MEM_DDR4) ? 15 : 11;
      T.CasWriteLatency = (Type == MEM_DDR4) ? 11 : 8;
      T.Twr             = (Type == MEM_DDR4) ? 16 : 12;
      T.Trtp            = 8;
      Mch ().Write (0x4278 + 0x400 * c, 4, 0x55);
      Mch ().Write (0x180C + 0x100 * c, 4, 0);      // the DDR-IO initialisation's clocks: the model's reference
      for (int r = 0; r < 2; r++) {
        for (int b = 0; b < 8; b++) {
          O.Channels[c].ReadStrobeP[r][b] = kReadStrobe;
          O.Channels[c].ReadStrobeN[r][b] = kReadStrobe;
          O.Channels[c].RcvEnDelay[r][b]  = 192;
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = { kReadStrobe, 0, 12, 20 };
          Lane.Write = { Lane.Write.CentreTiming, 0, 12, 20 };   // the model puts them -8..8 off the leveled data
        }
      }
    }
  }
  uint32_t Field (int c, int r) { return (Reg (0x4278 + 0x400 * c) >> (2 * r)) & 3; }
  int Effective (int c, int r, int b) { return Out (c).TxStrobeDelay[r][b] + 128 * (int)Field (c, r); }
  int Target (int c, int r, int b) { return QzHost::DramLevelingTarget (Mch (), c, r, b); }
  void ExpectAligned (const char *What)
  {
    for (int c = 0; c < 2; c++) {
      for (int r = 0; r < 2; r++) {
        for (int b = 0; b < 8; b++) {
          EXPECT_NEAR (Effective (c, r, b), Target (c, r, b), 2) << What << " c" << c << " r" << r << " b" << b;
          EXPECT_EQ (Copy (Out (c).TxDataDelay[r][b]), Copy (Out (c).TxStrobeDelay[r][b]) + 32) << What;
          // The write eye sees the loaded delays and the field at the leveled offset.
          EXPECT_NEAR (QzHost::DramEyeKnobs (*Board, c, r, b).WriteTiming, 0, 2) << What << " c" << c << " r" << r << " b" << b;
        }
      }
    }
  }
};

struct ConvergeCase {
  MEMORY_DDR_TYPE  Type;
  uint32_t         Seed;
  uint32_t         Rate;
};

class WriteLevelingConverges : public WriteLevelingTest, public ::testing::WithParamInterface<ConvergeCase> {};

TEST_P (WriteLevelingConverges, EveryStrobeLandsOnTheModelAlignment)
{
  Prepare (GetParam ().Type, GetParam ().Seed, GetParam ().Rate);
  for (int c = 0; c < 2; c++) {
    Ctx ().RegisterCache->Channels[c].TurnaroundRdRd = 0x0404;
    Ctx ().RegisterCache->Channels[c].TurnaroundWrWr = 0x0606;
  }
  ASSERT_EQ (TrainWriteLeveling (&Ctx ()), 0u);
  ExpectAligned ("trained");
  using namespace MemoryTrainingTest;
  std::vector<std::string>  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckLeveling);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  // One strobe moved 6 ticks off its clock edge afterwards is named.
  Out (0).TxStrobeDelay[1][4] = (UINT16)(Out (0).TxStrobeDelay[1][4] + 6);
  SetTxRankDelaysAndUpdate (&Ctx (), 0, 1, 4, RANK_FIELD_NONE, 0);
  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckLeveling);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_EQ (Lines[0].rfind ("c0 r1 b4 write strobe", 0), 0u) << Lines[0];
  Out (0).TxStrobeDelay[1][4] = (UINT16)(Out (0).TxStrobeDelay[1][4] - 6);
  SetTxRankDelaysAndUpdate (&Ctx (), 0, 1, 4, RANK_FIELD_NONE, 0);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ (Reg (0x4194 + 0x400 * c), 0u) << "ODT control released";
    EXPECT_EQ (Reg (0x400C + 0x400 * c), 0x0404u) << "read-to-read spacing restored";
    EXPECT_EQ (Reg (0x4018 + 0x400 * c), 0x0606u) << "write-to-write spacing restored";
    for (int r = 0; r < 2; r++) {
      if (GetParam ().Type == MEM_LPDDR3) {
        EXPECT_EQ (QzHost::DramCommands ().Lpddr3Mr[c][r][2] & 0x80, 0) << "leveling mode left";
      } else {
        EXPECT_EQ (QzHost::DramCommands ().Mr[c][r][1] & 0x1080, 0) << "leveling mode left, outputs on";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P (Boards, WriteLevelingConverges,
                          ::testing::Values (ConvergeCase { MEM_DDR3, QzHost::kDramEyeDefaultSeed, 2133 },
                                             ConvergeCase { MEM_DDR4, QzHost::kDramEyeDefaultSeed, 2400 },
                                             ConvergeCase { MEM_DDR3, 0x2222, 1600 },
                                             ConvergeCase { MEM_DDR4, 0xBEEF, 2667 },
                                             ConvergeCase { MEM_LPDDR3, QzHost::kDramEyeDefaultSeed, 1600 }));

TEST (WriteLevelingRun, LongestRunWrapsAroundTheClock)
{
  struct Case {
    int Ranges[2][2];   // high samples, inclusive, up to two ranges
    int Start, End;
  };
  const Case  Cases[] = {
    { { { 200, 254 }, { 128, 140 } }, 200, 268 },    // the last run continues one clock later
    { { { 150, 200 }, { 0, -1 } }, 150, 200 },
    { { { 128, 200 }, { 0, -1 } }, 128, 200 },       // high from the first point, low at the end
    { { { 130, 140 }, { 200, 230 } }, 200, 230 },    // the longer run replaces
    { { { 130, 140 }, { 200, 210 } }, 130, 140 },    // an equal run does not
    { { { 0, -1 }, { 0, -1 } }, 126, 126 },          // nothing high: the point before the sweep
  };
  for (const Case &C : Cases) {
    BOOLEAN  High[64] = {};
    for (auto &Range : C.Ranges) {
      for (int d = Range[0]; d <= Range[1]; d += 2) {
        High[(d - 128) / 2] = TRUE;
      }
    }
    INT32  Start, End;
    FindWriteLevelingRun (High, &Start, &End);
    EXPECT_EQ (Start, C.Start) << C.Ranges[0][0];
    EXPECT_EQ (End, C.End) << C.Ranges[0][0];
  }
}

TEST_F (WriteLevelingTest, FineStepPlacesTheStrobeAndChecksTheWidth)
{
  // High from 200 to 254 and from 128 to 140: the circular run 200..268, strobe 264, data 296.
  for (auto &Rank : DramLeveling ().Lanes[1]) {
    Rank[5] = { 72, 1, 70 };
  }
  ASSERT_EQ (TrainWriteLevelingFine (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Out (1).TxStrobeDelay[0][5]), 264);
  EXPECT_EQ (Copy (Out (1).TxDataDelay[1][5]), 296);
  EXPECT_EQ ((Reg (0xB20) >> 9) & 0x1FF, 264u) << "rewritten";

  // The clock's high time sets the run's width: 32 and 96 fail with the stop option, 34 and 94 pass.
  struct { int HighTicks; bool Stop; uint32_t Status; } Widths[] = {
    { 34, true, MEM_STATUS_WRITE_LEVELING_ERROR }, { 36, true, 0 }, { 96, true, 0 },
    { 98, true, MEM_STATUS_WRITE_LEVELING_ERROR }, { 34, false, 0 }, { 98, false, 0 },
  };
  for (auto &W : Widths) {
    Ctx ().Inputs.Config.TrainingOptions = W.Stop ? BIT3 : 0;
    DramLeveling ().Lanes[0][1][3] = { 10, 1, W.HighTicks };
    EXPECT_EQ (TrainWriteLevelingFine (&Ctx ()), W.Status) << W.HighTicks << W.Stop;
  }
}

TEST_F (WriteLevelingTest, AnOddX16ByteStaysWithinAClockOfItsPartner)
{
  // Byte 0 starts at 250 (strobe 314), byte 1 at 130: more than a clock's half before it.
  for (int r = 0; r < 2; r++) {
    DramLeveling ().Lanes[0][r][0] = { 122, 1, 64 };
    DramLeveling ().Lanes[0][r][1] = { 2, 1, 64 };
  }
  ASSERT_EQ (TrainWriteLevelingFine (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Out (0).TxStrobeDelay[0][0]), 314);
  EXPECT_EQ (Copy (Out (0).TxStrobeDelay[0][1]), 194) << "x8: bytes are on their own";
  Out (0).Dimms[0].DeviceWidth = 16;
  ASSERT_EQ (TrainWriteLevelingFine (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Out (0).TxStrobeDelay[0][1]), 322);
  EXPECT_EQ (Copy (Out (0).TxDataDelay[1][1]), 354);
}

TEST_F (WriteLevelingTest, TheWholeClockMoveIsTheRoundedMean)
{
  // Found at k = 0 for bytes 0-3 and k = 1 for bytes 4-7: K = round (0.5) = 1, field 1, and
  // the first four bytes move back one clock from where they passed.
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      for (int b = 0; b < 8; b++) {
        DramLeveling ().Lanes[c][r][b] = { 60, (b < 4) ? 1 : 2, 64 };
      }
    }
  }
  ASSERT_EQ (TrainWriteLeveling (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      EXPECT_EQ (Field (c, r), 1u);
      for (int b = 0; b < 8; b++) {
        EXPECT_EQ (Copy (Out (c).TxStrobeDelay[r][b]), (b < 4) ? 124 : 252) << c << r << b;
      }
    }
  }
  ExpectAligned ("rounded");
}

TEST_F (WriteLevelingTest, AByteThatNeverPassesRestartsOnceThroughTheModeBit)
{
  uint32_t  Runs[2];
  for (int Mode = 0; Mode < 2; Mode++) {
    Prepare (MEM_DDR3, QzHost::kDramEyeDefaultSeed);
    DramEyeModel ().Lanes[0][0][6].Write.CentreTiming = 400;
    DramEyeModel ().Lanes[1][0][6].Write.CentreTiming = 400;
    for (int c = 0; c < 2; c++) {
      Mch ().Write (0x4278 + 0x400 * c, 4, Mode ? 0x800000AA : 0x55);
    }
    uint32_t  Before = DramEyeModel ().Runs;
    EXPECT_EQ (TrainWriteLeveling (&Ctx ()), (uint32_t)MEM_STATUS_WRITE_LEVELING_ERROR) << "final check, no stop option";
    Runs[Mode] = DramEyeModel ().Runs - Before;
    EXPECT_EQ (Reg (0x4278 + 0x400) & BIT31, 0u);
  }
  EXPECT_EQ (Runs[1], 2 * Runs[0]) << "one restart from the first rank";
  EXPECT_GT (Runs[0], 0u);
}

TEST_F (WriteLevelingTest, NoTerminationRowFails)
{
  Out (1).DimmCount = 3;
  EXPECT_EQ (TrainWriteLevelingFine (&Ctx ()), (uint32_t)MEM_STATUS_FAILURE);
}

// The balancing on set delays: each rank's delays centred in [64, 511 - 32] through its clock.
TEST_F (WriteLevelingTest, RanksAreShiftedIntoTheAllowedWindow)
{
  struct Case {
    uint16_t Min, Max;
    int      Shift;
  };
  const Case  Cases[] = {
    { 40, 300, 24 },      // too low: up by what is missing
    { 200, 500, -21 },    // too little room on top: down by what is missing
    { 40, 500, 1 },       // both: the middle, (11 - 40 - 32 + 64) / 2
    { 100, 400, 0 },
  };
  for (const Case &C : Cases) {
    for (int r = 0; r < 4; r++) {
      Out (0).ClockDelay[r] = 40;
      Out (0).ControlDelay[r] = 40;
    }
    Out (0).CmdDelay1A08[0] = Out (0).CmdDelay1A08[1] = 40;
    Out (0).CmdDelay1408[0] = Out (0).CmdDelay1408[1] = 40;
    for (int r = 0; r < 2; r++) {
      for (int b = 0; b < 8; b++) {
        Out (0).TxStrobeDelay[r][b] = C.Min;
        Out (0).TxDataDelay[r][b]   = (uint16_t)(C.Min + 32);
        Out (0).RcvEnDelay[r][b]    = C.Max;
      }
    }
    Out (1).Status = 0;
    AdjustRankWriteCycles (&Ctx ());
    for (int r = 0; r < 2; r++) {
      EXPECT_EQ (Out (0).ClockDelay[r], 40 + C.Shift) << C.Min << " " << C.Max;
      EXPECT_EQ (Out (0).ControlDelay[r], 40 + C.Shift) << C.Min << " " << C.Max;
      EXPECT_EQ (Copy (Out (0).TxStrobeDelay[r][3]), C.Min + C.Shift) << "the data follow the clock";
    }
    EXPECT_EQ (Copy (Out (0).CmdDelay1A08[0]), (uint32_t)(40 + C.Shift)) << "commands by the mean shift";
    EXPECT_EQ (Copy (Out (0).CmdDelay1408[0]), (uint32_t)(40 + C.Shift));
  }
}

TEST_F (WriteLevelingTest, DimmRanksShareTheirWriteCyclesAndTwoDimmsWidenTurnarounds)
{
  Out (1).Status = 0;
  for (int r = 0; r < 4; r++) {
    for (int b = 0; b < 8; b++) {
      Out (0).TxStrobeDelay[r][b] = 200;
      Out (0).TxDataDelay[r][b]   = 232;
      Out (0).RcvEnDelay[r][b]    = 200;
    }
  }
  // Rank 1 one clock later in its field than rank 0: it takes rank 0's field, its delays + 128.
  Mch ().Write (0x4278, 4, 0x80000000 | 1 | 2 << 2);
  AdjustRankWriteCycles (&Ctx ());
  EXPECT_EQ (Reg (0x4278), 0x80000000u | 1 | 1 << 2) << "bit 31 kept";
  EXPECT_EQ (Copy (Out (0).TxStrobeDelay[1][0]), 328);
  EXPECT_EQ (Copy (Out (0).TxDataDelay[1][7]), 360);

  // Two DIMMs, fields 1/1 and 2/2, rank 2's delays 100 off rank 0's: the different-DIMM fields
  // grow by D = 1 and by one per DIMM pair more than 64 apart, the rank fields by none.
  Out (0).DimmCount = 2;
  Out (0).RankPresentMask = 0xF;
  Out (0).Dimms[1].RankCount = 2;
  Mch ().Write (0x4278, 4, 1 | 1 << 2 | 2 << 4 | 2 << 6);
  for (int r = 0; r < 4; r++) {
    for (int b = 0; b < 8; b++) {
      Out (0).TxStrobeDelay[r][b] = (r < 2) ? 200 : 300;
      Out (0).TxDataDelay[r][b]   = (r < 2) ? 232 : 332;
    }
  }
  Ctx ().RegisterCache->Channels[0].TurnaroundWrRd = 2u << 24 | 3u << 16;
  Ctx ().RegisterCache->Channels[0].TurnaroundWrWr = 5u << 24;
  AdjustRankWriteCycles (&Ctx ());
  EXPECT_EQ (Reg (0x4014), (2u + 1 + 4) << 24 | 3u << 16);
  EXPECT_EQ (Reg (0x4018), (5u + 1 + 4) << 24);
  EXPECT_EQ (Copy (Ctx ().RegisterCache->Channels[0].TurnaroundWrRd), (2u + 1 + 4) << 24 | 3u << 16);
}

}  // namespace
