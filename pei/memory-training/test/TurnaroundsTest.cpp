/** @file  Turnaround reduction on the DRAM eye model and its turnaround needs: each reduced field
           ends at the DRAM's need (plus the guard), the 90 % rule, the fields a population has,
           the skews undone, the per-byte receive helpers, the overrides and the record copy. **/
#include "TrainingTestSupport.h"
#include "MemoryTimings.h"

#include <DramCommandModel.h>
#include <DramModelTurnaround.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;
using QzHost::DramTurnarounds;

namespace {

constexpr int kStrobe  = 32;
constexpr int kTxData  = 64;
constexpr int kRcvEn   = 160;

// Field positions in the channel record's turnaround copy (and the model's needs).
constexpr int kRdRdSame = 0, kRdRdRank = 2, kRdWrSame = 4, kRdWrRank = 6, kWrRdSame = 8, kWrRdRank = 10, kWrWrRank = 14;
constexpr int kRdRdDimm = 3, kWrRdDimm = 11;

class TurnaroundTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Prepare ();
  }
  // Drawn: the knobs sit at each lane's drawn eye centre (a trained state) instead of fixed eyes.
  void Prepare (bool Drawn = false)
  {
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.TrainChannelMask = 0x3;
    O.ClockValue       = 1067;
    DramTurnarounds ().Ddr4  = (O.DdrType == MEM_DDR4);
    DramTurnarounds ().Armed = true;
    memset (DramTurnarounds ().Latched, 0, sizeof (DramTurnarounds ().Latched));
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 4; r++) {
        if (!(O.Channels[c].RankPresentMask & (1u << r))) {
          continue;
        }
        for (uint8_t b = 0; b < 8; b++) {
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          if (!Drawn) {
            Lane.Read  = { kStrobe, 0, 10 + b % 3, 20 };
            Lane.Write = { kTxData, 0, 16, 14 + b % 4 };
          } else {
            // The Vref knobs are per byte (read) and per channel (DDR3 write) while the drawn
            // centres differ per rank: as Vref centring would, the eyes sit at the knobs' 0.
            Lane.Read.CentreVref = Lane.Write.CentreVref = 0;
          }
          O.Channels[c].ReadStrobeP[r][b]   = (UINT8)Lane.Read.CentreTiming;
          O.Channels[c].ReadStrobeN[r][b]   = (UINT8)Lane.Read.CentreTiming;
          O.Channels[c].RcvEnDelay[r][b]    = kRcvEn;
          O.Channels[c].TxDataDelay[r][b]   = (UINT16)Lane.Write.CentreTiming;
          O.Channels[c].TxStrobeDelay[r][b] = (UINT16)(Lane.Write.CentreTiming + 32);
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        }
      }
      for (TIMING_PROFILE_RECORD &T : O.Channels[c].Timing) {
        T.CasLatency = 11;   // what the JEDEC re-initialisation after a skew needs
        T.Twr        = 8;
      }
      O.Channels[c].ClockDelay[0] = O.Channels[c].ClockDelay[1] = O.Channels[c].ClockDelay[2] = O.Channels[c].ClockDelay[3] = 40;
      O.Channels[c].ControlDelay[0] = O.Channels[c].ControlDelay[1] = 40;
      O.Channels[c].CmdDelay1208[0] = O.Channels[c].CmdDelay1A08[0] = O.Channels[c].CmdDelay1408[0] = 40;
      CHANNEL_REGISTER_CACHE  &Cache = Ctx ().RegisterCache->Channels[c];
      // Same rank 4/4, different rank 6, different DIMM 7 (read-read); write-read 22 same rank.
      Cache.TurnaroundRdRd = 4 | 4 << 8 | 6 << 16 | 7 << 24;
      Cache.TurnaroundRdWr = 12 | 12 << 8 | 12 << 16 | 13 << 24;
      Cache.TurnaroundWrRd = 22 | 22 << 8 | 8 << 16 | 9 << 24;
      Cache.TurnaroundWrWr = 4 | 4 << 8 | 7 << 16 | 8 << 24;
      WriteTurnaroundRegisters (&Ctx (), c);   // the model takes its needs from these first values
    }
    Results = std::make_unique<MARGIN_RESULTS> ();
    memset (Results.get (), 0, sizeof (MARGIN_RESULTS));
  }
  UINT32 Reduce (TIMING_FIELD Field, std::initializer_list<MARGIN_PARAM> Margins, int Low, int High,
                 std::initializer_list<INT8> Offsets, UINT8 Guard)
  {
    std::vector<MARGIN_PARAM>  M (Margins);
    std::vector<INT8>          O (Offsets);
    return ReduceTimingField (&Ctx (), Field, M.data (), (UINT8)M.size (), (INT8)Low, (INT8)High, 12, Results.get (), O.data (),
                              (UINT8)O.size (), 0, 0x0F, Guard);
  }
  uint32_t Field (int Channel, uint32_t Register, unsigned Shift, unsigned Width)
  {
    return (Reg (Register + 0x400u * Channel) >> Shift) & ((1u << Width) - 1);
  }
  std::unique_ptr<MARGIN_RESULTS>  Results;
};

TEST_F (TurnaroundTest, ASameRankFieldEndsAtTheDramNeedPlusTheGuard)
{
  for (UINT8 Guard : { 0, 1 }) {
    SCOPED_TRACE (Guard);
    Prepare ();
    DramTurnarounds ().Need[0][kWrRdSame] = 19;
    DramTurnarounds ().Need[1][kWrRdSame] = 21;
    ASSERT_EQ (Reduce (TIMING_WRRD_SAME_RANK, { MARGIN_READ_TIMING, MARGIN_WRITE_TIMING }, 16, 23, { 0 }, Guard), 0u);
    EXPECT_EQ (Field (0, 0x4014, 0, 7), 19u + Guard);
    EXPECT_EQ (Field (1, 0x4014, 0, 7), 21u + Guard);
    EXPECT_EQ (Field (0, 0x4014, 8, 6), 19u + Guard) << "DDR3 has no short field of its own";
    EXPECT_EQ (Ctx ().RegisterCache->Channels[1].TurnaroundWrRd & 0x7F, 21u + Guard) << "kept in the image";
    EXPECT_EQ (QzHost::DramEyeErrors (*Board, 0, 0, 0), 0u);
  }
}

TEST_F (TurnaroundTest, ThePerByteFifoOffsetEndsAtEachBytesLimitWithTheGuard)
{
  UpdateByteReceiveTiming (&Ctx ());   // receive enables at 160: every byte's offset is -1
  for (int b = 0; b < 8; b++) {
    DramTurnarounds ().FifoOffsetMax[0][b] = b % 3;
  }
  ASSERT_EQ (Reduce (TIMING_BYTE_RX_FIFO_OFFSET, { MARGIN_READ_TIMING }, 0, 3, { 0 }, 1), 0u);
  for (int b = 0; b < 8; b++) {
    // Upwards from 0: the last passing step reaches the byte's limit, the guard takes one back.
    EXPECT_EQ ((Reg (GetDataControl1Address (0, b)) >> 14) & 0xF, (uint32_t)(b % 3 - 1) & 0xF) << b;
    EXPECT_EQ ((Reg (GetDataControl1Address (1, b)) >> 14) & 0xF, 1u) << "no limit: the far end (+3) less the guard";
    EXPECT_EQ ((Reg (GetDataControl1Address (1, b)) >> 21) & 0xF, 1u) << "both copies";
  }
}

TEST_F (TurnaroundTest, TheFifoSweepTriesZeroToThreeInOrder)
{
  UpdateByteReceiveTiming (&Ctx ());   // every byte starts at -1
  std::vector<int>  Tried;
  Mch ().OnWrite (GetDataControl1Address (1, 0), 4, [&Tried] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    int  F = (int)((Written >> 14) & 0xF);
    Tried.push_back ((F & 8) ? F - 16 : F);
  });
  ASSERT_EQ (Reduce (TIMING_BYTE_RX_FIFO_OFFSET, { MARGIN_READ_TIMING }, 0, 3, { 0 }, 1), 0u);
  ASSERT_GE (Tried.size (), 5u);
  std::vector<int>  Distinct;
  for (int F : Tried) {
    if (Distinct.empty () || (Distinct.back () != F)) {
      Distinct.push_back (F);
    }
  }
  EXPECT_EQ (Distinct, (std::vector<int> { -1, 0, 1, 2, 1 })) << "0, 1, 2, 3 on the start, then the kept 3 less the guard";
}

// The rank orders of the engine by the ranks a channel has: the different-rank list puts every
// two ranks back to back, the different-DIMM list pairs ranks of the two DIMMs; a set without a
// row is tested in ascending order.
TEST_F (TurnaroundTest, RankListsFollowTheRankSet)
{
  struct { UINT8 Ranks, Dimms; uint32_t DiffRank, DiffRankCount, DiffDimm, DiffDimmCount; } Cases[] = {
    { 0xF, 2, 0x32320101, 8, 0x21303120, 8 }, { 0x7, 2, 0x20101010, 8, 0x2120, 4 }, { 0xD, 2, 0x23232320, 8, 0x3020, 4 },
    { 0x5, 2, 0x20, 2, 0x20, 2 },             { 0x3, 1, 0x10, 2, 0, 0 },            { 0xC, 1, 0x23, 2, 0, 0 },
    { 0xB, 2, 0x310, 3, 0x310, 3 },
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Ranks);
    for (int c = 0; c < 2; c++) {
      Out (c).RankPresentMask = Case.Ranks;
      Out (c).DimmCount       = Case.Dimms;
    }
    Prepare ();
    std::vector<std::pair<uint32_t, uint32_t>>  Lists;   // list, count
    Mch ().OnWrite (0x4930, 4, [&Lists] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      Lists.push_back ({ (uint32_t)Written, 0 });
    });
    Mch ().OnWrite (0x48E8, 8, [&Lists] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      if (!Lists.empty ()) {
        Lists.back ().second = (uint32_t)((Written >> 56) & 7) + 1;
      }
    });
    // The receive fields take part on every channel, in both sets where there are two DIMMs.
    Reduce (TIMING_BYTE_RX_FIFO_OFFSET, { MARGIN_READ_TIMING }, 0, 1, { 0 }, 1);
    ASSERT_FALSE (Lists.empty ());
    EXPECT_EQ (Lists[0].first, Case.DiffRank);
    EXPECT_EQ (Lists[0].second, Case.DiffRankCount);
    if (Case.DiffDimmCount != 0) {
      ASSERT_GE (Lists.size (), 2u);
      EXPECT_EQ (Lists[1].first, Case.DiffDimm);
      EXPECT_EQ (Lists[1].second, Case.DiffDimmCount);
    }
  }
}

// The write-to-read different-rank field is never tried below 4, even where the DRAM takes less.
TEST_F (TurnaroundTest, WriteToReadAcrossRanksStopsAtFour)
{
  for (int c = 0; c < 2; c++) {
    CHANNEL_REGISTER_CACHE  &Cache = Ctx ().RegisterCache->Channels[c];
    Cache.TurnaroundWrRd = (Cache.TurnaroundWrRd & ~(0x3Fu << 16)) | 4u << 16;
    WriteTurnaroundRegisters (&Ctx (), c);
  }
  memset (DramTurnarounds ().Need, 0, sizeof (DramTurnarounds ().Need));
  Ctx ().Inputs.Config.TrainingOptions |= BIT9;   // tied clocks, as on the drawn eyes
  std::vector<uint32_t>  Tried;
  Mch ().OnWrite (0x4014, 4, [&Tried] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    Tried.push_back ((uint32_t)(Written >> 16) & 0x3F);
  });
  ASSERT_EQ (OptimizeTurnarounds (&Ctx ()), 0u);
  ASSERT_FALSE (Tried.empty ());
  EXPECT_EQ (*std::min_element (Tried.begin (), Tried.end ()), 4u);
  EXPECT_EQ (Field (0, 0x4014, 16, 6), 4u);
  EXPECT_EQ (Field (1, 0x4014, 16, 6), 4u);
}

TEST_F (TurnaroundTest, NinetyPercentOfTheReferencePassesBelowItFails)
{
  // When the write-to-read field drops below 22 every read eye of channel 0 changes: half-width 9
  // (an eye of 90 % of the 10-step reference) or centre moved by 3 (85 %).
  for (int Shift : { 0, 3 }) {
    SCOPED_TRACE (Shift);
    Prepare ();
    memset (DramTurnarounds ().Need, 0, sizeof (DramTurnarounds ().Need));
    for (int b = 0; b < 8; b++) {
      DramEyeModel ().Lanes[0][0][b].Read.HalfTiming = 10;
    }
    Mch ().OnWrite (0x4014, 4, [Shift] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      for (int b = 0; b < 8; b++) {
        QzHost::DramEye  &Eye = DramEyeModel ().Lanes[0][0][b].Read;
        bool              Tight = (Written & 0x7F) < 22;
        Eye.HalfTiming   = (Tight && Shift == 0) ? 9 : 10;
        Eye.CentreTiming = kStrobe + (Tight ? Shift : 0);
      }
    });
    ASSERT_EQ (Reduce (TIMING_WRRD_SAME_RANK, { MARGIN_READ_TIMING }, 18, 22, { 0 }, 0), 0u);
    EXPECT_EQ (Field (0, 0x4014, 0, 7), (Shift == 0) ? 18u : 22u);
  }
}

TEST_F (TurnaroundTest, FieldsThePopulationLacksOrEmptyRangesAreRefused)
{
  // One dual-rank DIMM per channel: no different-DIMM traffic exists.
  EXPECT_EQ (Reduce (TIMING_RDRD_DIFF_DIMM, { MARGIN_READ_TIMING }, 7, 8, { -7, 7 }, 0), 1u);
  EXPECT_EQ (Reduce (TIMING_RDRD_SAME_RANK, { MARGIN_READ_TIMING }, 3, 5, { 0 }, 0), 1u) << "never reduced";
  EXPECT_EQ (Reduce (TIMING_WRRD_SAME_RANK, { MARGIN_READ_TIMING }, 22, 22, { 0 }, 0), 1u) << "high <= low";
  for (int c = 0; c < 2; c++) {
    Out (c).RankPresentMask = 0x1;
  }
  EXPECT_EQ (Reduce (TIMING_WRRD_DIFF_RANK, { MARGIN_READ_TIMING }, 7, 9, { -7, 7 }, 0), 1u) << "single-rank DIMMs";
  EXPECT_EQ (Field (0, 0x4014, 0, 7), 22u) << "nothing written";
}

TEST_F (TurnaroundTest, AReferenceAtTheFloorKeepsNothing)
{
  DramEyeModel ().Lanes[1][1][5].Read.CentreTiming = kStrobe + 20;   // fails at rest: only the floor
  EXPECT_EQ (Reduce (TIMING_WRRD_SAME_RANK, { MARGIN_READ_TIMING }, 18, 23, { 0 }, 0), 1u);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ (Field (c, 0x4014, 0, 7), 22u) << c;
    EXPECT_EQ (Ctx ().RegisterCache->Channels[c].TurnaroundWrRd & 0x7F, 22u);
  }
}

TEST_F (TurnaroundTest, RankSkewsAreUndoneAndTheRankListPairsTheRanks)
{
  uint32_t  Clocks = 40u | 40u << 7 | 40u << 14 | 40u << 21;
  // Rank 1's receive enables at 3 on channel 0: a skew of rank 1 down by more would leave 0..511.
  for (int b = 0; b < 8; b++) {
    Out (0).RcvEnDelay[1][b] = 3;
  }
  std::vector<uint32_t>  Written;
  Mch ().OnWrite (0x180C, 4, [&Written] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Value) { Written.push_back ((uint32_t)Value); });
  DramTurnarounds ().Need[0][kWrRdRank] = 7;
  DramTurnarounds ().Need[1][kWrRdRank] = 5;
  ASSERT_EQ (Reduce (TIMING_WRRD_DIFF_RANK, { MARGIN_READ_TIMING, MARGIN_WRITE_TIMING }, 4, 9, { -7, 7 }, 0), 0u);
  EXPECT_EQ (Field (0, 0x4014, 16, 6), 7u);
  EXPECT_EQ (Field (1, 0x4014, 16, 6), 5u);
  EXPECT_EQ (Reg (0x4930) & 0xFF, 0x10u) << "ranks 0 and 1 back to back";
  EXPECT_EQ (Reg (0x180C), Clocks) << "clocks back at their shadows";
  std::set<uint32_t>  Skews (Written.begin (), Written.end ());
  EXPECT_EQ (Skews.count (43u | 37u << 7 | 40u << 14 | 40u << 21), 1u) << "+7 limited to rank 1's smallest delay, 3";
  EXPECT_EQ (Skews.count (33u | 47u << 7 | 40u << 14 | 40u << 21), 1u) << "-7 in full";
  for (uint32_t Word : Written) {
    EXPECT_LE ((Word >> 7) & 0x7F, 47u);
    EXPECT_GE ((Word >> 7) & 0x7F, 37u);
  }
  EXPECT_EQ (Out (0).ClockDelay[0], 40u);
  EXPECT_FALSE (QzHost::DramCommands ().Log[0][1].empty ()) << "the DRAM was re-initialised after the skews";
  for (int b = 0; b < 8; b++) {
    EXPECT_EQ (Copy (Out (0).TxDataDelay[1][b]), kTxData);
  }
}

TEST_F (TurnaroundTest, TheStepReducesWhatThePopulationHasOnDrawnEyesAndNeeds)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0x1234567u }) {
    SCOPED_TRACE (Seed);
    QzHost::DramEyeModelReset (Seed);
    Prepare (true);
    // Tied clocks: the different-rank fields are measured without rank skews, which the eye model
    // sees as write-timing moves (it reads TX delays as absolute) that narrow drawn eyes cannot take.
    Ctx ().Inputs.Config.TrainingOptions |= BIT9;
    uint8_t  Need[2][16];
    memcpy (Need, DramTurnarounds ().Need, sizeof (Need));
    uint32_t  Saved = Reg (0x403C);
    ASSERT_EQ (OptimizeTurnarounds (&Ctx ()), 0u);
    EXPECT_EQ (Reg (0x403C), Saved) << "0x403C restored";
    // Both channels start from the same values: the range is max - 1 .. max + 1 (read-read
    // different rank: max .. max + 1), the result the largest need over the channel's bytes.
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ (Field (c, 0x4014, 0, 7), std::max<uint32_t> (21, Need[c][kWrRdSame])) << c;
      EXPECT_EQ (Field (c, 0x4010, 0, 6), std::max<uint32_t> (11, Need[c][kRdWrSame])) << c;
      EXPECT_EQ (Field (c, 0x400C, 16, 6), 6u) << "never below its maximum";
      EXPECT_EQ (Field (c, 0x4014, 16, 6), std::max<uint32_t> (7, Need[c][kWrRdRank])) << c;
      EXPECT_EQ (Field (c, 0x4010, 16, 6), std::max<uint32_t> (11, Need[c][kRdWrRank])) << c;
      EXPECT_EQ (Field (c, 0x4018, 16, 6), std::max<uint32_t> (6, Need[c][kWrWrRank])) << c;
      EXPECT_EQ (Field (c, 0x400C, 24, 6), 7u) << "no second DIMM: different-DIMM fields untouched";
      EXPECT_EQ (Field (c, 0x4014, 24, 6), 9u);
      EXPECT_EQ (Field (c, 0x400C, 0, 6), 4u) << "same-rank read-read stays";
    }
    (void)kRdRdSame; (void)kRdRdRank; (void)kRdRdDimm; (void)kWrRdDimm;
  }
}

TEST_F (TurnaroundTest, FloorReferencesLeaveTheirFieldsAndTheStepGoesOn)
{
  // Channel 0's byte 0 fails at rest: every field's reference is the floor, so nothing moves
  // and the step still succeeds (poor margins are no error of an optimisation step).
  DramEyeModel ().Lanes[0][0][0].Read.CentreTiming = kStrobe + 20;
  uint32_t  Before[4] = { Reg (0x400C), Reg (0x4010), Reg (0x4014), Reg (0x4018) };
  EXPECT_EQ (OptimizeTurnarounds (&Ctx ()), 0u);
  EXPECT_EQ (Reg (0x400C), Before[0]);
  EXPECT_EQ (Reg (0x4010), Before[1]);
  EXPECT_EQ (Reg (0x4014), Before[2]);
  EXPECT_EQ (Reg (0x4018), Before[3]);
}

TEST_F (TurnaroundTest, ARoundTripReductionWithNothingToWorkFromKeepsTheRoundTrip)
{
  // A byte that fails at rest (its reference eye is the floor), an engine that never finishes
  // (which the searches see as failing bytes) or a rank with no IO latency to give up: poor
  // margins are no failure of an optimisation step. Rank 0 keeps its round trip, the step
  // succeeds, the evening of the ranks still runs, the step's register and flag come back.
  struct { const char *What; bool Floor; uint8_t Io; bool Stuck; } Cases[] = {
    { "a floor reference", true, 5, false }, { "no IO latency", false, 0, false }, { "a stuck engine", false, 5, true },
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE (Case.What);
    Prepare ();
    if (Case.Floor) {
      DramEyeModel ().Lanes[0][0][0].Read.CentreTiming = kStrobe + 20;
    }
    for (int c = 0; c < 2; c++) {
      Out (c).RoundTripLatency[0] = 50;
      Out (c).RoundTripLatency[1] = 44;
      Out (c).IoLatency[0] = Out (c).IoLatency[1] = 5;
    }
    Out (1).IoLatency[0] = Case.Io;
    DramEyeModel ().EngineStuck = Case.Stuck;
    Ctx ().Inputs.NotMobileCpu = 1;
    Mch ().Set (0x403C, 4, 0x1200);
    EXPECT_EQ (OptimizeRoundTripLatency (&Ctx ()), 0u);
    DramEyeModel ().EngineStuck = false;
    EXPECT_EQ (Reg (0x403C), 0x1200u);
    EXPECT_EQ (Copy (Ctx ().Inputs.NotMobileCpu), 1u);
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ (Copy (Out (c).RoundTripLatency[0]), 50);
      EXPECT_EQ ((Reg (0x4020 + 0x400 * c) >> 0) & 0x7F, 50u);
    }
    if (Case.Floor || Case.Stuck) {
      // Every rank kept its value; only the evening (2 x (6 - 4) clocks) moved rank 1.
      EXPECT_EQ (Copy (Out (1).RoundTripLatency[1]), 46);
    }
  }
}

TEST_F (TurnaroundTest, ReceiveTimingFollowsTheReceiveEnableSpread)
{
  struct { uint16_t Lo, Hi, Clock; int32_t F; uint32_t E; } Cases[] = {
    { 160, 160, 1067, -1, 4 },    // T = 128: ((160 - 128) >> 6) - 1 = -1; 160 / 64 + 1 + 1 = 4
    { 100, 300, 1067, -2, 7 },    // negative shift rounds down; 300 / 64 + 1 + 2 = 7
    { 500, 500, 400, 3, 5 },      // T = 200: (300 >> 6) - 1 = 3; 7 + 1 - 3 = 5
    { 0, 0, 1067, -3, 4 },        // (-128 >> 6) - 1
    { 0, 0, 40, -4, 5 },          // T = 2000: clamped at -4
    { 511, 511, 1067, 4, 4 },
  };
  for (const auto &Case : Cases) {
    Ctx ().Outputs.ClockValue = Case.Clock;
    Out (0).RcvEnDelay[0][2] = Case.Lo;
    Out (0).RcvEnDelay[1][2] = Case.Hi;
    UpdateByteReceiveTiming (&Ctx ());
    uint32_t  Word = Reg (GetDataControl1Address (0, 2));
    int32_t   F    = (int32_t)((Word >> 14) & 0xF);
    EXPECT_EQ ((F & 8) ? F - 16 : F, Case.F) << Case.Lo << " " << Case.Hi;
    EXPECT_EQ ((Word >> 21) & 0xF, (uint32_t)Case.F & 0xF);
    EXPECT_EQ ((Word >> 18) & 7, Case.E);
    EXPECT_EQ ((Word >> 25) & 7, Case.E);
    EXPECT_EQ (Ctx ().RegisterCache->Channels[0].DataControl1Image[2], Word) << "image kept";
  }
  struct { uint8_t P, N; uint32_t Code; } Strobes[] = { { 0, 0, 3 }, { 15, 20, 2 }, { 47, 10, 1 }, { 30, 48, 0 }, { 63, 63, 0 } };
  for (const auto &S : Strobes) {
    Out (1).ReadStrobeP[0][5] = Out (1).ReadStrobeP[1][5] = S.P;
    Out (1).ReadStrobeN[0][5] = S.N;
    Out (1).ReadStrobeN[1][5] = 0;
    Ctx ().RegisterCache->Channels[1].DataControl1Image[5] |= BIT7;
    UpdateByteReadStrobeRange (&Ctx ());
    EXPECT_EQ ((Reg (GetDataControl1Address (1, 5)) >> 7) & 7, S.Code << 1) << (int)S.P << " " << (int)S.N;
  }
}

TEST_F (TurnaroundTest, OverridesReplaceCapAndReachTheRecord)
{
  for (MEMORY_DDR_TYPE Type : { MEM_DDR3, MEM_DDR4 }) {
    SCOPED_TRACE (Type);
    Prepare ();
    Ctx ().Outputs.DdrType = Type;
    UINT8  *O = Ctx ().Inputs.Config.TurnaroundOverrides;
    memset (O, 0, 16);
    O[0]  = 60;   // read-read same rank: capped at 54
    O[8]  = 90;   // write-read same rank, 7 bits: capped at 86
    O[9]  = 30;   // write-read short: DDR4 only
    O[15] = 11;   // write-write different DIMM
    ApplyTurnaroundOverrides (&Ctx ());
    bool  Ddr4 = (Type == MEM_DDR4);
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ (Field (c, 0x400C, 0, 6), 54u);
      EXPECT_EQ (Field (c, 0x400C, 8, 6), Ddr4 ? 4u : 54u) << "DDR3: the short field takes the same-rank override";
      EXPECT_EQ (Field (c, 0x4014, 0, 7), 86u);
      EXPECT_EQ (Field (c, 0x4014, 8, 6), Ddr4 ? 30u : 54u) << "DDR3: 86 capped at the 6-bit field's 54";
      EXPECT_EQ (Field (c, 0x4018, 24, 6), 11u);
      EXPECT_EQ (Field (c, 0x4010, 0, 6), 12u) << "an override of 0 leaves the computed value";
      const UINT8  *V = Out (c).TurnaroundValues;
      const UINT8  Expected[16] = { 54, (UINT8)(Ddr4 ? 4 : 54), 6, 7, 12, 12, 12, 13, 86, (UINT8)(Ddr4 ? 30 : 54), 8, 9, 4, 4, 7, 11 };
      for (int i = 0; i < 16; i++) {
        EXPECT_EQ (V[i], Expected[i]) << c << " " << i;
      }
    }
  }
}

TEST_F (TurnaroundTest, CommandShiftsStayInRangeAndComeBack)
{
  INT8  Offsets[2] = { 5, -3 };
  ASSERT_EQ (ShiftRankCommandGroups (&Ctx (), 0x1, Offsets), 0u);
  EXPECT_EQ (Reg (0x180C) & 0x7F, 45u) << "rank 0's clock moved";
  EXPECT_EQ ((Reg (0x180C) >> 7) & 0x7F, 40u) << "rank 1 not selected";
  EXPECT_EQ (Reg (0x180C + 0x100) & 0x7F, 37u);
  EXPECT_EQ (Out (0).ClockDelay[0], 40u) << "shadows kept";
  Offsets[0] = Offsets[1] = 0;
  ShiftRankCommandGroups (&Ctx (), 0x1, Offsets);
  EXPECT_EQ (Reg (0x180C) & 0x7F, 40u);
  // A same-rank measurement offset of +100 moves the command side only as far as 127 allows.
  std::vector<uint32_t>  Clocks;
  Mch ().OnWrite (0x180C, 4, [&Clocks] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Value) { Clocks.push_back ((uint32_t)Value & 0x7F); });
  Reduce (TIMING_WRRD_SAME_RANK, { MARGIN_READ_TIMING }, 21, 23, { 0, 100 }, 0);
  ASSERT_FALSE (Clocks.empty ());
  EXPECT_EQ (*std::max_element (Clocks.begin (), Clocks.end ()), 127u);
  EXPECT_EQ (Clocks.back (), 40u);
  ASSERT_EQ (RecoverAfterTimingFailure (&Ctx (), 0x2, 0x2, 4), 0u);
  EXPECT_EQ ((Reg (0x180C + 0x100) >> 7) & 0x7F, 44u);
  EXPECT_EQ (Reg (0x180C) & 0x7F, 40u) << "channel 0 not in the mask";
}

}  // namespace
