/** @file  Command training on the DRAM eye model's command eyes: the clock windows (wrapping, narrow,
           absent), the binary searches at the model's edges, the rank-clock sweep from non-zero
           clocks, the whole command-timing step and the Vref re-centring against the model's
           truth, the normalisation that leaves every eye where it was, and the margin limits. **/
#include "TrainingTestSupport.h"
#include "TrainedKnobChecker.h"

#include <DramModelCommand.h>

#include <vector>

using namespace MemoryInitTest;
using QzHost::DramCommandModel;
using QzHost::DramEyeModel;

namespace {

constexpr int      kStrobe    = 32;
constexpr uint32_t kGroupRegs[3] = { 0x1408, 0x1A08, 0x1208 };

class CommandTrainingTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    BenignDataEyes ();
  }
  // Data eyes wide and centred on the data knobs, so every failure comes from the command eyes.
  void BenignDataEyes (int32_t WriteHalf = 40)
  {
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    // A clock write makes the clocks as they stand the model's reference (after a model reset).
    for (uint8_t c = 0; c < 2; c++) {
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CLOCK, 0xF, 3, 0, FALSE);
    }
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < ((O.Channels[c].RankPresentMask & 0xC) ? 4 : 2); r++) {
        for (uint8_t b = 0; b < 8; b++) {
          O.Channels[c].ReadStrobeP[r][b] = kStrobe;
          O.Channels[c].ReadStrobeN[r][b] = kStrobe;
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = { kStrobe, 0, 12, 20 };
          Lane.Write = { (int32_t)O.Channels[c].TxDataDelay[r][b] - QzHost::DramCommandClockShift (*Board, c, r), 0, WriteHalf, 20 };
        }
        ShiftRankDataDelays (&Ctx (), c, r, MARGIN_ALL_BYTES, 0, TRUE);
      }
    }
  }
  // Every group register written (so the model counts it) at Delay, with shadows.
  void ParkGroups (int Delay)
  {
    for (uint8_t c = 0; c < 2; c++) {
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_1, 3, 3, Delay, TRUE);
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_2, 3, 3, Delay, TRUE);
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CONTROL, 3, 3, Delay, TRUE);
    }
  }
  int Clock (int c, int r) { return (int)((Reg (0x180C + 0x100 * c) >> (7 * r)) & 0x7F); }
  void SetClocks (int c, int Rank0, int Rank1) { Mch ().Set (0x180C + 0x100 * c, 4, (uint32_t)(Rank0 | Rank1 << 7)); }
  // The model's truth: the ranks' commands reach them at every Vref of the list.
  bool Reach (int c, uint8_t Ranks, std::vector<int> Vrefs = { 0 })
  {
    uint32_t  Saved = DramEyeModel ().LatchedVref;
    unsigned  Shift = (DramEyeModel ().DramVrefDq && c == 1) ? 7 : 0;
    bool      Ok    = true;
    for (int v : Vrefs) {
      DramEyeModel ().LatchedVref = (Saved & ~(0x7Fu << Shift)) | (uint32_t)(v & 0x7F) << Shift;
      for (int r = 0; r < 4; r++) {
        Ok = Ok && (!(Ranks & (1 << r)) || QzHost::DramCommandStepsOutside (*Board, c, r) == 0);
      }
    }
    DramEyeModel ().LatchedVref = Saved;
    return Ok;
  }
  // Passing range of a group's delay (Group 0-2: registers of groups 1-3; 3: control of Rank).
  std::pair<int, int> GroupWindow (int c, int Group, uint8_t Ranks, std::vector<int> Vrefs, int Rank = 0)
  {
    uint32_t  Offset = ((Group < 3) ? kGroupRegs[Group] : 0x1C18) + 0x100 * c;
    uint32_t  Saved  = Reg (Offset);
    int       Lo = 200, Hi = -1;
    for (int d = 0; d < 128; d++) {
      uint32_t  Value = (Group < 3) ? (uint32_t)d * 129 : ((Saved & ~(0x7Fu << (7 * Rank))) | (uint32_t)d << (7 * Rank));
      Mch ().Set (Offset, 4, Value);
      if (Group == 1) {
        Mch ().Set (0x1208 + 0x100 * c, 4, Value);   // group 2 drives both registers
      }
      if (Reach (c, Ranks, Vrefs)) {
        Lo = std::min (Lo, d);
        Hi = std::max (Hi, d);
      }
    }
    Mch ().Set (Offset, 4, Saved);
    if (Group == 1) {
      Mch ().Set (0x1208 + 0x100 * c, 4, Saved);
    }
    return { Lo, Hi };
  }
  // Passing clock offsets (every rank moved together) around the channel's current clocks.
  std::pair<int, int> ClockWindow (int c, uint8_t Ranks, int From, int To)
  {
    uint32_t  Saved = Reg (0x180C + 0x100 * c);
    int       Lo = 1000, Hi = -1000;
    for (int x = From; x <= To; x++) {
      uint32_t  Value = 0;
      for (int r = 0; r < 4; r++) {
        Value |= (uint32_t)((((Saved >> (7 * r)) & 0x7F) + x) & 0x7F) << (7 * r);
      }
      Mch ().Set (0x180C + 0x100 * c, 4, Value);
      if (Reach (c, Ranks)) {
        Lo = std::min (Lo, x);
        Hi = std::max (Hi, x);
      }
    }
    Mch ().Set (0x180C + 0x100 * c, 4, Saved);
    return { Lo, Hi };
  }
  // One channel with one single-rank DIMM.
  void OneSingleRankChannel (MEMORY_DDR_TYPE Type)
  {
    Populate (Type);
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.TrainRankMask                  = 0x1;
    O.Channels[0].RankPresentMask    = 0x1;
    O.Channels[0].Dimms[0].RankCount = 1;
    O.Channels[1].Status             = 0;
    O.Channels[1].DimmCount          = 0;
    O.Channels[1].RankPresentMask    = 0;
    O.Channels[1].Dimms[0].RankCount = 0;
  }
  // Two channels of two dual-rank DIMMs: the second DIMM's ranks 2 and 3.
  void TwoDualRankDimmsPerChannel ()
  {
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.TrainRankMask = 0xF;
    for (int c = 0; c < 2; c++) {
      O.Channels[c].DimmCount          = 2;
      O.Channels[c].RankPresentMask    = 0xF;
      O.Channels[c].Dimms[1].RankCount = 2;
    }
  }
  UINT32 Margin (int Slot, int Rank, int c, int Side) { return GetMarginResult (&Ctx ().Outputs.MarginResults, Slot, Rank, c, 0, Side); }
  void   Options (UINT32 Bits) { Ctx ().Inputs.Config.TrainingOptions = Bits; }
};

// A clock window that spans 127 -> 0 is measured as one window whose end lies beyond 127. The
// sweep moves the data by the whole offset while the DRAM takes the commands (at 0) on the edge
// nearest them, a clock earlier once the offset passes 64: only write eyes wider than a clock let
// the run tracking alone be seen.
TEST_F (CommandTrainingTest, AClockWindowThatWrapsIsOneWindow)
{
  ParkGroups (0);
  BenignDataEyes (200);
  SetupCommandTest (&Ctx (), 0x3, 10, 1);
  INT8  Start[2] = { 0, 0 };
  INT8  End[2]   = { 127, 127 };
  ASSERT_EQ (MeasureCommandMargin (0, &Ctx (), 0x3, 0x1, 3, Start, End, 1, NULL, 1, 0), 0u);
  for (int c = 0; c < 2; c++) {
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CLOCK, 0x3, 3, 0, FALSE);
    // Truth: with the groups at 0 the clock passes over [128 - a, 127] and [0, b].
    auto  [Lo, Hi] = ClockWindow (c, 0x1, -64, 63);
    ASSERT_LT (Lo, 0);
    ASSERT_GT (Hi, 0);
    EXPECT_EQ (Margin (6, 0, c, 0), (UINT32)(128 + Lo) * 10) << c;
    EXPECT_EQ (Margin (6, 0, c, 1), (UINT32)(128 + Hi) * 10) << c;
  }
  // Step 0 measures as step 1.
  UINT32  Low = Margin (6, 0, 0, 0), High = Margin (6, 0, 0, 1);
  ASSERT_EQ (MeasureCommandMargin (0, &Ctx (), 0x3, 0x1, 3, Start, End, 0, NULL, 1, 0), 0u);
  EXPECT_EQ (Margin (6, 0, 0, 0), Low);
  EXPECT_EQ (Margin (6, 0, 0, 1), High);
  EXPECT_EQ (MeasureCommandMargin (1, &Ctx (), 0x3, 0x1, 3, Start, End, 1, NULL, 1, 0), (UINT32)MEM_STATUS_INVALID_PARAMETER);
}

// The edges of ScanCommandGroupWindow are the model's, at both Vref probes; SweepCommandGroup keeps
// its start when nothing fails, centres between the edges otherwise, and reports a narrow window.
TEST_F (CommandTrainingTest, GroupSweepsFindTheModelEdges)
{
  ParkGroups (64);
  for (uint8_t c = 0; c < 2; c++) {
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CLOCK, 0x3, 3, 64, TRUE);
  }
  BenignDataEyes ();
  SetupCommandTest (&Ctx (), 0x3, 10, 1);
  SelectTestRanks (&Ctx (), 0, 0x3);
  SelectTestRanks (&Ctx (), 1, 0x3);
  UINT8  Limit[2] = { 0, 0 };
  UINT8  Value[2] = { 64, 64 };
  ASSERT_EQ (ScanCommandGroupWindow (&Ctx (), COMMAND_GROUP_1, 0x3, 0x3, 1, Limit, Value, 0), 0u);
  UINT8  Up[2]      = { 64, 64 };
  UINT8  UpLimit[2] = { 127, 127 };
  ASSERT_EQ (ScanCommandGroupWindow (&Ctx (), COMMAND_GROUP_1, 0x3, 0x3, 1, UpLimit, Up, 1), 0u);
  for (int c = 0; c < 2; c++) {
    auto  [Lo, Hi] = GroupWindow (c, 0, 0x3, { -8, 8 });
    EXPECT_EQ (Value[c], Lo) << c;
    EXPECT_EQ (Up[c], Hi) << c;
  }

  UINT8  Start[2] = { 64, 64 };
  ASSERT_EQ (SweepCommandGroup (&Ctx (), COMMAND_GROUP_1, 0x3, 1, Start, 1), 0u);
  for (int c = 0; c < 2; c++) {
    auto  [Lo, Hi] = GroupWindow (c, 0, 0x3, { -8, 8 });
    EXPECT_NEAR ((int)Out (c).CmdDelay1408[0], (Lo + Hi + 1) / 2, 1) << c;
    EXPECT_EQ (Reg (0x1408 + 0x100 * c) & 0x7F, (UINT32)Out (c).CmdDelay1408[0]);
  }
  EXPECT_EQ (SweepCommandGroup (&Ctx (), COMMAND_GROUP_1, 0x3, 1, NULL, 1), (UINT32)MEM_STATUS_INVALID_PARAMETER);

  // Every value passes: the start stays.
  for (auto &Channel : DramCommandModel ().Eyes) for (auto &Eye : Channel) Eye.HalfTiming = 400;
  UINT8  Odd[2] = { 50, 70 };
  ASSERT_EQ (SweepCommandGroup (&Ctx (), COMMAND_GROUP_2, 0x3, 1, Odd, 1), 0u);
  EXPECT_EQ ((UINT32)Out (0).CmdDelay1A08[0], 50u);
  EXPECT_EQ ((UINT32)Out (1).CmdDelay1A08[0], 70u);

  // A window narrower than 18 is an error for the caller to weigh.
  for (auto &Channel : DramCommandModel ().Eyes) for (auto &Eye : Channel) Eye.HalfTiming = 12;
  for (auto &Channel : DramCommandModel ().Eyes) for (auto &Eye : Channel) Eye.HalfVref = 40;
  UINT8  Mid[2] = { 64, 64 };
  EXPECT_EQ (SweepCommandGroup (&Ctx (), COMMAND_GROUP_2, 0x3, 1, Mid, 1), (UINT32)MEM_STATUS_COMMAND_TRAINING_ERROR);
}

// The early clock sweep centres each rank's clock in its MPR window (which wraps with the groups at
// 0), writes 64 for a window of 2-16 steps, and fails with 6 when a rank has no window.
TEST_F (CommandTrainingTest, EarlyCommandCentresTheClockInTheMprWindow)
{
  ParkGroups (0);
  ASSERT_EQ (TrainEarlyCommand (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      EXPECT_EQ (Out (c).ClockDelay[r], Clock (c, r));
      // Truth: the rank's commands pass around its clock, as far on each side (step 2).
      uint32_t  Trained = Reg (0x180C + 0x100 * c);
      SetClocks (c, Clock (c, r), Clock (c, r));
      auto  [Lo, Hi] = ClockWindow (c, (uint8_t)(1 << r), -64, 63);
      Mch ().Set (0x180C + 0x100 * c, 4, Trained);
      EXPECT_LE (std::abs (Lo + Hi), 3) << c << r << " window " << Lo << ".." << Hi;
    }
    EXPECT_EQ (Reg (0x180C + 0x100 * c) >> 14, 0u);
  }
  // A later command-group write composes the clock register from the trained shadows.
  uint32_t  Trained = Reg (0x180C);
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CLOCK, 0x3, 3, 0, FALSE);
  EXPECT_EQ (Reg (0x180C), Trained);

  // Narrow windows keep 64; a rank without a window fails the step.
  for (auto &Eye : DramCommandModel ().Eyes[0]) Eye.HalfTiming = 5;
  ASSERT_EQ (TrainEarlyCommand (&Ctx ()), 0u);
  EXPECT_EQ (Clock (0, 0), 64);
  EXPECT_EQ (Clock (0, 1), 64);
  DramCommandModel ().Eyes[1][1].HalfVref = 1;
  DramCommandModel ().Eyes[1][1].CentreVref = 40;
  EXPECT_EQ (TrainEarlyCommand (&Ctx ()), (UINT32)MEM_STATUS_EARLY_COMMAND_ERROR);
}

// A clock whose MPR reads first pass 17 or more read offsets later than at the clock before is not
// in the window: the runs either side of it stay apart (and the later one wraps onto the first).
TEST_F (CommandTrainingTest, EarlyCommandSplitsTheWindowWhereTheReadsJump)
{
  for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (auto &Lane : Rank) Lane.Read.HalfTiming = 30;
  ASSERT_EQ (TrainEarlyCommand (&Ctx ()), 0u);
  EXPECT_EQ (Clock (0, 0), 63);            // the groups follow the clock: every value passes
  DramCommandModel ().MprLateClock = 80;   // from 80 on the reads pass from offset 0, not -24
  ASSERT_EQ (TrainEarlyCommand (&Ctx ()), 0u);
  // Runs 0..78 and 82..126 (80 rejected); the second wraps onto the first: 82..206, centre 144.
  EXPECT_EQ (Clock (0, 0), 144 & 0x7F);
  EXPECT_EQ (Clock (1, 1), 144 & 0x7F);
}

// From non-zero clocks the rank-clock sweep centres the clock window of the ranks together (their
// difference kept) and then lifts the smallest data delay to 75, or the largest to 511.
TEST_F (CommandTrainingTest, RankClockSweepFromNonZeroClocks)
{
  struct Case { int Extra; int Expected; } Cases[] = { { 0, 75 }, { 450, -1 } };
  for (const Case &K : Cases) {
    SCOPED_TRACE (K.Extra);
    QzHost::DramEyeModelReset (QzHost::kDramEyeDefaultSeed);
    BenignDataEyes ();
    for (uint8_t c = 0; c < 2; c++) {
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CLOCK, 0x1, 3, 20 - Out (c).ClockDelay[0], TRUE);
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CLOCK, 0x2, 3, 24 - Out (c).ClockDelay[1], TRUE);
      if (K.Extra) {
        Out (c).TxDataDelay[1][3] += K.Extra;
        DramEyeModel ().Lanes[c][1][3].Write.CentreTiming += K.Extra;
        ShiftRankDataDelays (&Ctx (), c, 1, MARGIN_ALL_BYTES, 0, TRUE);
      }
    }
    SetupCommandTest (&Ctx (), 0x3, 10, 1);
    ASSERT_EQ (SweepRankClock (&Ctx ()), 0u);
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ (Out (c).ClockDelay[1] - Out (c).ClockDelay[0], 4);
      if (K.Expected > 0) {
        auto  [Lo, Hi] = ClockWindow (c, 0x3, -60, 60);
        EXPECT_LE (std::abs (Lo + Hi), 3 * 2) << c << " window " << Lo << ".." << Hi;
      }
      UINT16  Smallest, Largest;
      GetRankDataDelayRange (&Ctx (), c, 0x3, &Smallest, &Largest);
      if (K.Expected > 0) {
        EXPECT_EQ (Smallest, K.Expected);
      } else {
        EXPECT_EQ (Largest, 511);
      }
    }
  }
}

// The whole step on the default seed and on drawn ones, on two channels of dual-rank DDR3, on one
// channel of one single-rank DDR4 DIMM and on two channels of two dual-rank DDR4 DIMMs: every group
// and control delay sits in the middle of the model's window, every rank's commands pass, and a
// later group write keeps the trained clock. Ranks 2 and 3 are swept as one and share their control
// delay, which the second DIMM's two windows centre together.
TEST_F (CommandTrainingTest, CommandTimingConvergesOnTheModel)
{
  struct Board { MEMORY_DDR_TYPE Type; bool Small; bool TwoDimms; } Boards[] = {
    { MEM_DDR3, false, false }, { MEM_DDR4, true, false }, { MEM_DDR4, false, true },
  };
  for (const Board &B : Boards) {
    for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0x1234567u, 0xBADC0DEu, 0xC0FFEEu }) {
      SCOPED_TRACE (testing::Message () << "type " << B.Type << " seed " << Seed << (B.TwoDimms ? " two DIMMs" : ""));
      if (B.Small) {
        OneSingleRankChannel (B.Type);
      }
      if (B.TwoDimms) {
        Populate (B.Type);
        TwoDualRankDimmsPerChannel ();
      }
      QzHost::DramEyeModelReset (Seed);
      DramEyeModel ().DramVrefDq = (B.Type == MEM_DDR4);
      BenignDataEyes ();
      ASSERT_EQ (TrainCommandTiming (&Ctx ()), 0u);
      uint8_t  Ranks = Ctx ().Outputs.TrainRankMask;
      for (int c = 0; c < (B.Small ? 1 : 2); c++) {
        EXPECT_TRUE (Reach (c, Ranks));
        auto  G1 = GroupWindow (c, 0, Ranks, { -8, 8 });
        auto  G2 = GroupWindow (c, 1, Ranks, { -8, 8 });
        EXPECT_NEAR ((int)Out (c).CmdDelay1408[0], (G1.first + G1.second + 1) / 2, 2) << c;
        EXPECT_NEAR ((int)Out (c).CmdDelay1A08[0], (G2.first + G2.second + 1) / 2, 2) << c;
        if (B.TwoDimms) {
          EXPECT_EQ (Out (c).ControlDelay[2], Out (c).ControlDelay[3]) << c;
        }
        for (int r = 0; r < 4; r++) {
          if (!(Ranks & (1 << r))) {
            continue;
          }
          auto  Control = GroupWindow (c, 3, (uint8_t)(1 << r), { -8, 8 }, r);
          EXPECT_NEAR ((int)Out (c).ControlDelay[r], (Control.first + Control.second + 1) / 2, 2) << c << r;
          EXPECT_EQ (Out (c).ClockDelay[r], Clock (c, r));
        }
      }
      uint32_t  Clocks = Reg (0x180C);
      SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_1, Ranks, 1, (INT32)Out (0).CmdDelay1408[0], TRUE);
      SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CLOCK, Ranks, 3, 0, FALSE);
      EXPECT_EQ (Reg (0x180C), Clocks);
      // The knob checker agrees; group 1 of the last channel moved 6 steps is named.
      using namespace MemoryTrainingTest;
      std::vector<std::string>  Lines = CheckTrainedKnobs (*this->Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCommand);
      EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
      uint32_t  Last = B.Small ? 0 : 1, Group = Reg (0x1408 + 0x100 * Last);
      Mch ().Write (0x1408 + 0x100 * Last, 4, (((Group & 0x7F) + 6) & 0x7F) * 129);
      Lines = CheckTrainedKnobs (*this->Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCommand);
      ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
      EXPECT_EQ (Lines[0].rfind ("c" + std::to_string (Last) + " command group 1", 0), 0u) << Lines[0];
      Mch ().Write (0x1408 + 0x100 * Last, 4, Group);
    }
  }
}

// Windows narrower than their minimum stop the step only with stop-on-failure; otherwise they are
// centred anyway and training goes on.
TEST_F (CommandTrainingTest, NarrowCommandWindowsStopOnlyWithStopOnFailure)
{
  for (auto &Channel : DramCommandModel ().Eyes) for (auto &Eye : Channel) Eye = { { 0, 0, 0, 0 }, 0, 10, 40 };
  Options (BIT3);
  EXPECT_EQ (TrainCommandTiming (&Ctx ()), (UINT32)MEM_STATUS_COMMAND_TRAINING_ERROR);
  Options (0);
  EXPECT_EQ (TrainCommandTiming (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    EXPECT_TRUE (Reach (c, 0x3));
    auto  G1 = GroupWindow (c, 0, 0x3, { -8, 8 });
    EXPECT_NEAR ((int)Out (c).CmdDelay1408[0], (G1.first + G1.second + 1) / 2, 2) << c;
  }
}

// Normalisation moves a channel down together only when its smallest TX data delay is 128 or more,
// and then leaves every command and write eye of the model where it was.
TEST_F (CommandTrainingTest, NormalizeMovesEverythingTogether)
{
  auto  Snapshot = [this] () {
    std::vector<int>  Seen;
    for (int c = 0; c < 2; c++) {
      for (int r = 0; r < 2; r++) {
        for (int g = 0; g < 4; g++) Seen.push_back (QzHost::DramCommandPhase (*Board, c, r, g));
        for (int b = 0; b < 8; b++) Seen.push_back (QzHost::DramEyeKnobs (*Board, c, r, b).WriteTiming);
      }
    }
    return Seen;
  };
  ASSERT_EQ (TrainCommandTiming (&Ctx ()), 0u);
  std::vector<uint32_t>  Registers;
  for (uint32_t Offset : { 0x180Cu, 0x190Cu, 0x1408u, 0x1A08u, 0x1C18u, 0x1D18u, 0x20u, 0x24u, 0x1E20u }) Registers.push_back (Reg (Offset));
  UINT16  Smallest;
  GetRankDataDelayRange (&Ctx (), 0, 0x3, &Smallest, NULL);
  ASSERT_LT (Smallest, 128);
  EXPECT_EQ (NormalizeCommandTiming (&Ctx ()), 0u);
  std::vector<uint32_t>  After;
  for (uint32_t Offset : { 0x180Cu, 0x190Cu, 0x1408u, 0x1A08u, 0x1C18u, 0x1D18u, 0x20u, 0x24u, 0x1E20u }) After.push_back (Reg (Offset));
  EXPECT_EQ (After, Registers);

  // Data delays far above the command delays: the channel comes down by the smallest TX data delay
  // less 128, unless a command-side delay is smaller still.
  for (uint8_t c = 0; c < 2; c++) {
    for (uint8_t r = 0; r < 2; r++) {
      for (uint8_t b = 0; b < 8; b++) {
        Out (c).TxDataDelay[r][b]   = (UINT16)(Out (c).TxDataDelay[r][b] + 80 + 2 * c);
        Out (c).TxStrobeDelay[r][b] = Out (c).TxDataDelay[r][b];
        Out (c).RcvEnDelay[r][b]    = (UINT16)(Out (c).TxDataDelay[r][b] + 5);
      }
    }
  }
  BenignDataEyes ();
  std::vector<int>  Before = Snapshot ();
  UINT16  Low[2];
  UINT32  Command[2];
  for (uint8_t c = 0; c < 2; c++) {
    GetRankDataDelayRange (&Ctx (), c, 0x3, &Low[c], NULL);
    Command[c] = std::min ({ (UINT32)Out (c).CmdDelay1208[0], (UINT32)Out (c).CmdDelay1A08[0], (UINT32)Out (c).CmdDelay1408[0], (UINT32)Out (c).ControlDelay[0],
                             (UINT32)Out (c).ControlDelay[1] });
    ASSERT_GE (Low[c], 128);
  }
  EXPECT_EQ (NormalizeCommandTiming (&Ctx ()), 0u);
  EXPECT_EQ (Snapshot (), Before);
  for (uint8_t c = 0; c < 2; c++) {
    UINT16  Now;
    GetRankDataDelayRange (&Ctx (), c, 0x3, &Now, NULL);
    EXPECT_EQ (Low[c] - Now, (int)std::min<UINT32> (Command[c], Low[c] - 128)) << (int)c;
  }
}

// The command Vref ends in the middle of the window every rank of both channels shares; with one
// command Vref per DDR4 channel each channel gets its own.
TEST_F (CommandTrainingTest, CommandVrefRecentresOnTheModel)
{
  for (auto &Channel : DramCommandModel ().Eyes) for (auto &Eye : Channel) Eye.CentreVref = 6;
  ASSERT_EQ (TrainCommandTiming (&Ctx ()), 0u);
  EXPECT_EQ (RecenterCommandTimingVref (&Ctx ()), 0u);
  auto  Window = [this] (std::vector<int> Channels) {
    int  Lo = 100, Hi = -100;
    for (int v = -63; v <= 63; v++) {
      bool  All = true;
      for (int c : Channels) All = All && Reach (c, 0x3, { v });
      if (All) {
        Lo = std::min (Lo, v);
        Hi = std::max (Hi, v);
      }
    }
    return (Lo + Hi) / 2;
  };
  auto  Field = [this] (unsigned Shift) { return (int)(int8_t)(((Ctx ().RegisterCache->VrefImage >> Shift) & 0x7F) << 1) >> 1; };
  EXPECT_NEAR (Field (0), Window ({ 0, 1 }), 2);
  EXPECT_EQ (QzHost::DramCommandVref (*Board, 0), Field (0));

  // DDR4 without the split: one value for both channels, which channel 1 takes from its own field.
  Populate (MEM_DDR4);
  QzHost::DramEyeModelReset (QzHost::kDramEyeDefaultSeed);
  Ctx ().RegisterCache->VrefImage = 0;          // both fields at rest, as the generator was reset
  DramEyeModel ().DramVrefDq = true;
  for (int r = 0; r < 4; r++) {
    DramCommandModel ().Eyes[0][r].CentreVref = 9;
    DramCommandModel ().Eyes[1][r].CentreVref = 1;
  }
  BenignDataEyes ();
  ASSERT_EQ (TrainCommandTiming (&Ctx ()), 0u);
  EXPECT_EQ (RecenterCommandTimingVref (&Ctx ()), 0u);
  EXPECT_NEAR (Field (0), Window ({ 0, 1 }), 2);
  EXPECT_EQ (Field (7), Field (0)) << "channel 1's field carries the shared value";
  EXPECT_EQ (QzHost::DramCommandVref (*Board, 1), Field (7));
  // The knob checker holds the shared value to the channels' common window (each channel's own
  // centre is 4 steps away); both fields moved 4 steps, or channel 1's alone, are named.
  using namespace MemoryTrainingTest;
  std::vector<std::string>  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCommandVref);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  uint32_t  Trained = Reg (0x84) & 0x3FFF;
  auto      Latch   = [this] (uint32_t Fields) { Mch ().Write (0x84, 4, Fields | BIT21 | BIT22); };
  Latch ((((Trained & 0x7F) + 4) & 0x7F) | ((((Trained >> 7) + 4) & 0x7F) << 7));
  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCommandVref);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_EQ (Lines[0].rfind ("c0 and c1 (shared) command Vref", 0), 0u) << Lines[0];
  Latch ((Trained & 0x7F) | ((((Trained >> 7) + 1) & 0x7F) << 7));
  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCommandVref);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_EQ (Lines[0].rfind ("c1 command Vref", 0), 0u) << Lines[0];
  Latch (Trained);

  Populate (MEM_DDR4);
  Ctx ().Inputs.Config.SplitCommandVref = 1;
  QzHost::DramEyeModelReset (QzHost::kDramEyeDefaultSeed);
  DramEyeModel ().DramVrefDq = true;
  for (int r = 0; r < 4; r++) {
    DramCommandModel ().Eyes[0][r].CentreVref = 7;
    DramCommandModel ().Eyes[1][r].CentreVref = -7;
  }
  BenignDataEyes ();
  ASSERT_EQ (TrainCommandTiming (&Ctx ()), 0u);
  EXPECT_EQ (RecenterCommandTimingVref (&Ctx ()), 0u);
  EXPECT_NEAR (Field (0), Window ({ 0 }), 2);
  EXPECT_NEAR (Field (7), Window ({ 1 }), 2);
  EXPECT_EQ (QzHost::DramCommandVref (*Board, 1), Field (7));
  // The knob checker agrees (each channel on its own window); channel 1's field moved 5 steps is
  // named.
  KnobLayout  Split = KnobLayoutOfOutputs (Ctx ().Outputs);
  Split.SplitCommandVref = true;
  Lines = CheckTrainedKnobs (*Board, Split, kCheckCommandVref);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  uint32_t  Vref = Reg (0x84) & 0x1FFFFF;
  Mch ().Write (0x84, 4, (Vref & ~(0x7Fu << 7)) | ((((Vref >> 7) & 0x7F) + 5) & 0x7F) << 7 | BIT22);
  Lines = CheckTrainedKnobs (*Board, Split, kCheckCommandVref);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_EQ (Lines[0].rfind ("c1 command Vref", 0), 0u) << Lines[0];
}

// LPDDR3: the channel shift moves the clocks that strobe bytes, the group halves in use and the CKE
// control back to the present ranks; command timing (no command eye in the model: the CA model's)
// keeps every group where it started.
TEST_F (CommandTrainingTest, Lpddr3ShiftsAndSweepsItsOwnGroups)
{
  Populate (MEM_LPDDR3);
  DramCommandModel ().Lpddr3 = true;
  Ctx ().Inputs.ChannelInputs[0].DqByteMap[0] = 0x0F;
  Ctx ().Inputs.ChannelInputs[0].DqByteMap[1] = 0;
  for (uint8_t c = 0; c < 2; c++) {
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_3, 0x3, 1, 40, TRUE);
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_2, 0x3, 1, 50, TRUE);
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_2, 0x3, 2, 52, TRUE);
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_1, 0x3, 3, 60, TRUE);
  }
  UINT8  Clocks[2] = { Out (0).ClockDelay[0], Out (0).ClockDelay[1] };
  ShiftChannelCommandTiming (&Ctx (), 0, 5);
  EXPECT_EQ ((UINT32)Out (0).CmdDelay1208[0], 45u);
  EXPECT_EQ ((UINT32)Out (0).CmdDelay1A08[0], 50u);
  EXPECT_EQ ((UINT32)Out (0).CmdDelay1A08[1], 57u);
  EXPECT_EQ ((UINT32)Out (0).CmdDelay1408[1], 65u);
  EXPECT_EQ (Out (0).ClockDelay[0], Clocks[0] + 5);
  EXPECT_EQ (Out (0).ClockDelay[1], Clocks[1]);
  EXPECT_EQ (Reg (0x4190), (uint32_t)(Out (0).RankPresentMask << 16 | 15));

  ASSERT_EQ (TrainCommandTiming (&Ctx ()), 0u);
  EXPECT_EQ ((UINT32)Out (1).CmdDelay1208[0], 40u);
  EXPECT_EQ ((UINT32)Out (1).CmdDelay1A08[0], 50u);
  EXPECT_EQ ((UINT32)Out (1).CmdDelay1A08[1], 52u);
  EXPECT_EQ ((UINT32)Out (1).CmdDelay1408[1], 60u);
}

TEST_F (CommandTrainingTest, MarginLimitsFollowTypeRateAndMode)
{
  MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
  O.DataRate = 1600;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 0), 400);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_COMMAND_TIMING, 1), 1300);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_TIMING, 2), 90);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_BIT_DESKEW, 0), 0);
  O.Channels[1].Dimms[0].Status  = 2;
  O.Channels[1].Dimms[0].RawCard = 5;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 1), 620);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 2), 170);
  O.DataRate = 2133;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 0), 660);
  Ctx ().Inputs.AlternateModeFlag = 1;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_TIMING, 1), 440);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_READ_TIMING, 0), 240);
  Ctx ().Inputs.AlternateModeFlag = 0;
  O.DdrType  = MEM_DDR4;
  O.DataRate = 1600;
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 0), 160);
  EXPECT_EQ (GetMarginLimit (&Ctx (), MARGIN_WRITE_VREF, 1), 208);
}

}  // namespace
