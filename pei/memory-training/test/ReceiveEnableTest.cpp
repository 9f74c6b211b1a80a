/** @file  Receive-enable training, the latency fold, the round-trip evening and the receive-enable
           centring against the model's strobe arrivals. **/
#include "TrainingTestSupport.h"
#include "TrainedKnobChecker.h"

#include <DramCommandModel.h>
#include <DramModelReceiveEnable.h>
#include <HostMachine.h>

namespace {

using MemoryTrainingTest::TrainingFixture;

class ReceiveEnableTest : public TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    SetRate (2133, 11);
  }
  void SetRate (uint32_t Rate, uint16_t Cl)
  {
    Ctx ().Outputs.DataRate         = Rate;
    Ctx ().Outputs.TrainChannelMask = 3;
    for (int c = 0; c < 2; c++) {
      for (auto &T : Out (c).Timing) {
        T.CasLatency = Cl;
      }
      Mch ().Set (0x4070 + 0x400 * c, 4, (uint32_t)Cl << 16);
      Mch ().Set (0x401C + 0x400 * c, 4, 0x38);    // commands held at 3N, as the controller trains
    }
  }
  int32_t Position (int c, int r, int b) { return QzHost::DramReceiveEnablePosition (*Board, c, r, b); }
  int32_t Arrival (int c, int r, int b) { return QzHost::DramStrobeArrival (*Board, c, r, b); }
  // Every trained lane opens one clock before its strobe's first rise, in the preamble.
  void ExpectTrained ()
  {
    for (int c = 0; c < 2; c++) {
      if (Out (c).Status != 2) {
        continue;
      }
      for (int r = 0; r < 4; r++) {
        if (!(Out (c).RankPresentMask & (1u << r))) {
          continue;
        }
        for (int b = 0; b < Ctx ().Outputs.ByteLanes; b++) {
          EXPECT_NEAR (Position (c, r, b), Arrival (c, r, b) - 64, 1) << "c" << c << " r" << r << " b" << b;
          EXPECT_EQ (QzHost::DramReceiveEnableErrors (*Board, c, r, b), 0u);
        }
        EXPECT_LE (Copy (Out (c).IoLatency[r]), 15);
      }
    }
  }
  QzHost::DramReceiveEnableState &Model () { return QzHost::DramReceiveEnableModel (); }
};

TEST_F (ReceiveEnableTest, TrainsEveryLaneToThePreambleOnTheDefaultAndDrawnSeeds)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0x1234u, 0xBEEF77u }) {
    SCOPED_TRACE (Seed);
    QzHost::DramEyeModelReset (Seed);
    ASSERT_EQ (TrainReceiveEnable (&Ctx ()), 0u);
    ExpectTrained ();
    using namespace MemoryTrainingTest;
    std::vector<std::string>  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckReceiveEnable);
    EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
    // The data-control images are back, the latencies are in their registers.
    EXPECT_EQ (Reg (0x3080) & 0x01000004u, 0u) << "data control 0 back from its image";
    EXPECT_EQ (Reg (0x4024) & 0xF, Copy (Out (0).IoLatency[0]) + 0u);
    EXPECT_EQ (Copy (Ctx ().RegisterCache->Channels[1].IoLatencyImage), Reg (0x4424));
  }
}

TEST_F (ReceiveEnableTest, TheKnobCheckerNamesALaneMovedOffItsPreamble)
{
  using namespace MemoryTrainingTest;
  ASSERT_EQ (TrainReceiveEnable (&Ctx ()), 0u);
  Out (1).RcvEnDelay[0][3] = (UINT16)(Out (1).RcvEnDelay[0][3] + 8);
  SetRxRankDelaysAndUpdate (&Ctx (), 1, 0, 3, RANK_FIELD_NONE, 0);
  std::vector<std::string>  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckReceiveEnable);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_EQ (Lines[0].rfind ("c1 r0 b3 receive enable", 0), 0u) << Lines[0];
}

TEST_F (ReceiveEnableTest, Ddr4AboveEighteenSixtySixSweepsFromZeroAndRestoresTheMapping)
{
  Populate (MEM_DDR4);
  SetRate (2400, 16);
  Mch ().Set (0x4980, 8, 0x1122334455667788ull);
  ASSERT_EQ (TrainReceiveEnable (&Ctx ()), 0u);
  ExpectTrained ();
  EXPECT_EQ (Mch ().Get (0x4980, 8), 0x1122334455667788ull);
  EXPECT_EQ (Reg (0x4194) & BIT31, 0u) << "MPR read mode left";
  EXPECT_EQ (QzHost::DramCommands ().Mr[0][1][3], Copy (Out (0).Dimms[0].RankModeRegisters[1].Mr[3])) << "MR3 back";
}

TEST_F (ReceiveEnableTest, SingleChannelSingleRankBoardReturnsZero)
{
  Out (1).Status = 0;
  Out (1).RankPresentMask = 0;
  Out (0).RankPresentMask = 1;
  Ctx ().Outputs.TrainChannelMask = 1;
  Ctx ().Outputs.TrainRankMask    = 1;
  EXPECT_EQ (TrainReceiveEnable (&Ctx ()), 0u);
  ExpectTrained ();
}

TEST_F (ReceiveEnableTest, TwoDualRankEccDimmsPerChannel)
{
  Ctx ().Outputs.ByteLanes      = 9;
  Ctx ().Outputs.TrainRankMask  = 0xF;
  QzHost::DramEyeModel ().ByteLanes = 9;
  for (int c = 0; c < 2; c++) {
    Out (c).RankPresentMask    = 0xF;
    Out (c).DimmCount          = 2;
    Out (c).Dimms[1].RankCount = 2;
  }
  EXPECT_EQ (TrainReceiveEnable (&Ctx ()), 0u);
  ExpectTrained ();
}

TEST_F (ReceiveEnableTest, ImplausibleWindowsStopOnlyWithTheStopOption)
{
  // With the first rise on a sample (offset 168), runs of E - S = 40 and 24 ticks, and a strobe
  // high through the burst (144). Without the stop option the lane goes on from its window's
  // centre: from 188 and 180 the walks find the rise; from 240, 72 ticks into the burst, two
  // clocks back and one forward lands 8 ticks past the rise, which the fine walk takes as found.
  struct { int32_t HighWidth; bool Fails; int32_t PastPreamble; } Cases[] = {
    { 44, false, 0 }, { 28, true, 0 }, { 64, true, 8 },
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE (Case.HighWidth);
    for (uint32_t Stop : { 0u, (uint32_t)BIT3 }) {
      QzHost::DramEyeModelReset (QzHost::kDramEyeDefaultSeed);
      Model ().Strobe[0][0][2].HighWidth = Case.HighWidth;
      Model ().Strobe[0][0][2].Offset    = 168;
      Ctx ().Inputs.Config.TrainingOptions = Stop;
      UINT32  Status = TrainReceiveEnable (&Ctx ());
      EXPECT_EQ (Status, (Case.Fails && Stop) ? (UINT32)MEM_STATUS_RECEIVE_ENABLE_ERROR : 0u);
      if (!Stop) {
        EXPECT_NEAR (Position (0, 0, 2), Arrival (0, 0, 2) - 64 + Case.PastPreamble, 1) << "the lane itself";
        EXPECT_NEAR (Position (0, 1, 2), Arrival (0, 1, 2) - 64, 1) << "the other lanes train on";
      }
    }
  }
}

TEST_F (ReceiveEnableTest, StartsFromTheRatesLatenciesAndStopsAtTheFirstFailedCheck)
{
  SetRate (1067, 7);
  Model ().Strobe[1][0][0].HighWidth = 20;
  Ctx ().Inputs.Config.TrainingOptions = BIT3;
  EXPECT_EQ (TrainReceiveEnable (&Ctx ()), (UINT32)MEM_STATUS_RECEIVE_ENABLE_ERROR);
  EXPECT_EQ (Copy (Out (0).RoundTripLatency[0]), 3 + 31 + 14);
  EXPECT_EQ (Copy (Out (0).IoLatency[0]), 3);
  EXPECT_EQ (Copy (Out (0).IoCompValue), 21u);
  EXPECT_EQ (Reg (0x3080) & 0x01000004u, 0x01000004u) << "the step's data-control changes stay";
}

TEST_F (ReceiveEnableTest, TheLatencyWalkEndsOnEachOfItsBoundsAndLogsTheLastFeedback)
{
  // Bytes that never stop sampling high walk the latencies to each end of the walk: one stuck
  // byte moves the IO latency up (past 15); every byte stuck walks the round trip down to the
  // near gap, where the delays go below what can be lowered and only the round cap ends it; a
  // start below the gap (a CAS latency beyond the controller's field, whose start wraps the
  // round trip's byte) walks the round trip down to 0.
  struct {
    const char *What; uint16_t Cl; uint32_t Stuck; const char *Logged;
  } Cases[] = {
    { "one byte", 11, 0x20, "bytes sampling high 0x20 0x0" },
    { "every byte", 11, 0xFF, "bytes sampling high 0xFF 0x0" },
    { "every byte below the gap", 113, 0xFF, "bytes sampling high 0xFF 0x0" },
  };
  // The latencies never leave their fields on the way: each write of channel 0's latency
  // registers comes from records within them (16 is the IO latency's one-clock step back
  // that the walk's close writes as 15 and then takes back).
  uint32_t  Outside = 0;
  auto      Check   = [this, &Outside] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t) {
    for (int r = 0; r < 2; r++) {
      Outside += (Out (0).RoundTripLatency[r] > 127) || (Out (0).IoLatency[r] > 16);
    }
  };
  Mch ().OnWrite (0x4020, 4, Check).OnWrite (0x4024, 4, Check);
  for (auto &Case : Cases) {
    SCOPED_TRACE (Case.What);
    QzHost::DramEyeModelReset (QzHost::kDramEyeDefaultSeed);
    SetRate (2133, Case.Cl);
    for (int b = 0; b < 8; b++) {
      Model ().StuckHigh[0][b] = (Case.Stuck >> b) & 1;
    }
    Outside = 0;
    QzHost::HostMachine ().ClearSerialOutput ();
    uint32_t  Runs = QzHost::DramEyeModel ().Runs;
    EXPECT_EQ (TrainReceiveEnable (&Ctx ()), 0u) << "without the stop option training goes on";
    EXPECT_LE (QzHost::DramEyeModel ().Runs - Runs, 2u * (24 + 128 + 64)) << "coarse, walk and fine tests of two ranks";
    EXPECT_EQ (Outside, 0u);
    const std::string  &Log = QzHost::HostMachine ().SerialOutput ();
    for (const char *Rank : { "rank 0", "rank 1" }) {
      size_t  At = Log.find (std::string ("WARN: receive enable: ") + Rank + " latency walk ended");
      ASSERT_NE (At, std::string::npos) << Log;
      EXPECT_NE (Log.find (Case.Logged, At), std::string::npos) << Log;
    }
    for (int b = 0; (b < 8) && (Case.Cl == 11); b++) {
      EXPECT_NEAR (Position (1, 0, b), Arrival (1, 0, b) - 64, 1) << "the other channel trains: b" << b;
    }
  }
  Ctx ().Inputs.Config.TrainingOptions = BIT3;
  EXPECT_EQ (TrainReceiveEnable (&Ctx ()), (UINT32)MEM_STATUS_RECEIVE_ENABLE_ERROR);
  Mch ().OnWrite (0x4020, 4, {}).OnWrite (0x4024, 4, {});
}

TEST_F (ReceiveEnableTest, AResetTimeOutIsReturned)
{
  // The DDR-IO reset hangs from the mapping's restore on, which only the closing reset follows.
  Populate (MEM_DDR4);
  Mch ().Set (0x4980, 8, 0x1122334455667788ull);
  Mch ().OnWrite (0x4980, 8, [] (QzHost::RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    if (Written == 0x1122334455667788ull) {
      File.SetStuck (true);
    }
  });
  EXPECT_EQ (TrainReceiveEnable (&Ctx ()), (UINT32)MEM_STATUS_TIMEOUT);
}

TEST_F (ReceiveEnableTest, FoldMovesWholeClocksIntoTheIoLatency)
{
  CHANNEL_OUTPUT_RECORD  &C = Out (0);
  C.IoCompValue = 21;
  for (int r = 0; r < 4; r++) {
    C.IoLatency[r]        = 4;
    C.RoundTripLatency[r] = 60;
  }
  for (int b = 0; b < 8; b++) {
    C.RcvEnDelay[0][b] = C.RcvEnDelay[1][b] = (UINT16)(100 + (b * 100) / 7);
  }
  WriteIoLatency (&Ctx (), 0);
  WriteRoundTripLatency (&Ctx (), 0);
  for (int r = 0; r < 2; r++) {
    for (int b = 0; b < 8; b++) {
      SetRxRankDelaysAndUpdate (&Ctx (), 0, r, b, RX_FIELD_RECEIVE_ENABLE, C.RcvEnDelay[r][b]);
    }
  }
  int32_t  Before[2][8];
  for (int r = 0; r < 2; r++) for (int b = 0; b < 8; b++) Before[r][b] = Position (0, r, b);
  ASSERT_EQ (FoldReceiveEnableLatency (&Ctx (), 0), 0u);
  EXPECT_EQ (Copy (C.IoLatency[0]), 7) << "round ((320 + 106) / 64)";
  EXPECT_EQ (Copy (C.RcvEnDelay[0][0]), 292) << "+192";
  EXPECT_EQ (Copy (C.RcvEnDelay[0][7]), 392);
  for (int r = 0; r < 2; r++) for (int b = 0; b < 8; b++) EXPECT_EQ (Position (0, r, b), Before[r][b]);
  EXPECT_EQ (Copy (Ctx ().RegisterCache->Channels[0].IoLatencyImage), Reg (0x4024));
  // A short round trip limits the fold: IoComp - (60 - 4) + 4 + L must stay <= 0.
  C.RoundTripLatency[0] = 30;
  C.IoLatency[0]        = 4;
  for (int b = 0; b < 8; b++) C.RcvEnDelay[0][b] = 300;
  ASSERT_EQ (FoldReceiveEnableLatency (&Ctx (), 0), 0u);
  EXPECT_LE ((int)C.IoCompValue - (30 - 4) + 4 + C.IoLatency[0], 0);
  // A fold past the IO latency field stops at 15 and leaves the sampling points where they were.
  C.RoundTripLatency[1] = 80;
  C.IoLatency[1]        = 15;
  for (int b = 0; b < 8; b++) C.RcvEnDelay[1][b] = 0;
  WriteIoLatency (&Ctx (), 0);
  WriteRoundTripLatency (&Ctx (), 0);
  for (int b = 0; b < 8; b++) SetRxRankDelaysAndUpdate (&Ctx (), 0, 1, b, RX_FIELD_RECEIVE_ENABLE, 0);
  int32_t  Rank1 = Position (0, 1, 0);
  ASSERT_EQ (FoldReceiveEnableLatency (&Ctx (), 0), 0u);
  EXPECT_EQ (Copy (C.IoLatency[1]), 15);
  EXPECT_EQ (Position (0, 1, 0), Rank1);
  EXPECT_EQ (FoldReceiveEnableLatency (&Ctx (), 3), (UINT32)MEM_STATUS_INVALID_PARAMETER);
  Out (1).Status = 0;
  EXPECT_EQ (FoldReceiveEnableLatency (&Ctx (), 1), (UINT32)MEM_STATUS_INVALID_PARAMETER) << "absent channel";
}

TEST_F (ReceiveEnableTest, ABadReceiveEnableFailsReadsAndCentringFindsItAgain)
{
  Out (0).RankPresentMask = Out (1).RankPresentMask = 1;
  Ctx ().Outputs.TrainRankMask = 1;
  ASSERT_EQ (TrainReceiveEnable (&Ctx ()), 0u);
  // Only the receive enable decides: wide read and write eyes.
  for (auto &Channel : QzHost::DramEyeModel ().Lanes) for (auto &Rank : Channel) for (auto &Lane : Rank) {
    Lane.Read.HalfTiming = Lane.Read.HalfVref = Lane.Write.HalfTiming = Lane.Write.HalfVref = 1000;
  }
  for (int b = 0; b < 8; b++) {
    Out (0).RcvEnDelay[0][b] += 48;
    SetRxRankDelaysAndUpdate (&Ctx (), 0, 0, b, RX_FIELD_RECEIVE_ENABLE, Out (0).RcvEnDelay[0][b]);
  }
  EXPECT_GT (QzHost::DramEyeErrors (*Board, 0, 0, 0), 0u) << "a late receive enable fails reads";
  ASSERT_EQ (CenterReceiveEnable (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      EXPECT_NEAR (Position (c, 0, b), Arrival (c, 0, b) - 64, 4) << "c" << c << " b" << b;
    }
  }
}

TEST_F (ReceiveEnableTest, RoundTripEveningAndItsUndo)
{
  // Eyes and read gates that pass wherever the knobs rest: every round trip the reduction tries
  // passes, so each rank's round trip ends at the lowest value with an IO latency of 0 (the
  // largest round trip less the smallest IO latency) plus the guard, and then the ranks of a
  // channel are brought within what the read-to-read turnarounds cover (2 x (min (6, 7) - 4)).
  for (auto &Channel : QzHost::DramEyeModel ().Lanes) {
    for (auto &Rank : Channel) {
      for (QzHost::DramLane &Lane : Rank) {
        Lane = { { 0, 0, 1000, 1000 }, { 0, 0, 1000, 1000 } };
      }
    }
  }
  for (auto &Channel : Model ().Strobe) {
    for (auto &Rank : Channel) {
      for (QzHost::DramStrobeLane &Lane : Rank) {
        Lane.GateHalf = 1 << 20;
      }
    }
  }
  for (int c = 0; c < 2; c++) {
    Ctx ().RegisterCache->Channels[c].TurnaroundRdRd = 6u << 16 | 7u << 24;
    Out (c).RoundTripLatency[0] = 50;
    Out (c).RoundTripLatency[1] = 44;
    Out (c).IoLatency[0] = 5;
  }
  Out (1).RoundTripLatency[0] = 60;
  Out (0).IoLatency[1] = 1;
  Out (1).IoLatency[1] = 14;
  Ctx ().Inputs.NotMobileCpu = 1;
  Mch ().Set (0x403C, 4, 0x1200);
  EXPECT_EQ (OptimizeRoundTripLatency (&Ctx ()), 0u);
  // Rank 0: 60 - 5 = 55 passes, + 1 guard = 56 on both channels; rank 1: 44 - 1 = 43, + 1 = 44.
  EXPECT_EQ (Copy (Out (0).RoundTripLatency[0]), 56);
  EXPECT_EQ (Copy (Out (0).IoLatency[0]), 11) << "the receive enable stays put";
  EXPECT_EQ (Copy (Out (0).RoundTripLatency[1]), 52) << "evened to 56 - 4";
  EXPECT_EQ (Copy (Out (0).IoLatency[1]), 9);
  EXPECT_EQ (Copy (Out (1).RoundTripLatency[0]), 60) << "an IO latency past 15 (14 + 8) undoes the channel";
  EXPECT_EQ (Copy (Out (1).IoLatency[0]), 5);
  EXPECT_EQ (Copy (Out (1).RoundTripLatency[1]), 44);
  EXPECT_EQ (Copy (Out (1).IoLatency[1]), 14);
  EXPECT_EQ ((Reg (0x4420) >> 8) & 0x7F, 44u);
  EXPECT_EQ (Reg (0x403C), 0x1200u);
  EXPECT_EQ (Copy (Ctx ().Inputs.NotMobileCpu), 1u);
}

}  // namespace

