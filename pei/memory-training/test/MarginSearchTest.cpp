/** @file  The margin searches on the DRAM eye model: each byte's read-timing margins equal its eye's
           half-width (10 x the first failing step when interpolated), from below and from above
           the edge, under a headroom cap, for a knob all bytes share, and the small reductions. **/
#include "TrainingTestSupport.h"

#include <memory>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;

namespace {

constexpr int kStrobe = 32;

class MarginSearchTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  // Seeds rank 0 and 1 lanes with a different width per byte, so a result stored under the wrong
  // byte shows: read timing half-widths run from 8 to 15 and write Vref half-widths from 12 to 19.
  // The data test and rank selection come last, since the searches run on that engine setup with
  // rank 0 selected.
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          O.Channels[c].ReadStrobeP[r][b] = kStrobe;
          O.Channels[c].ReadStrobeN[r][b] = kStrobe;
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = { kStrobe, 0, 8 + b, 20 };
          Lane.Write = { 0, 0, 40, 12 + b };
        }
      }
    }
    Results = std::make_unique<MARGIN_RESULTS> ();
    memset (Results.get (), 0, sizeof (MARGIN_RESULTS));
    ASSERT_EQ (SetupDataTest (&Ctx (), 0x3, 10, 0), 0u);
    SelectTestRanks (&Ctx (), 0, 0x1);
    SelectTestRanks (&Ctx (), 1, 0x1);
  }
  // Searches rank 0 of both channels with an identity byte map. The default limit 31 is the top of
  // the signed six-bit read-timing field.
  UINT32 Search (MARGIN_PARAM Param, BOOLEAN Fractional, UINT8 Limit = 31)
  {
    return SearchByteMargins (&Ctx (), Results.get (), 0x3, 0, 0x1, Param, 0, mMap, Fractional, Limit, 0, &Stats);
  }
  // Results are in tenths of a step for rank 0; side 0 is the low side and side 1 the high side.
  UINT32 Margin (MARGIN_PARAM Param, int Channel, int Byte, int Side)
  {
    return GetMarginResult (Results.get (), GetMarginResultSlot (Param), 0, (UINT8)Channel, (UINT8)Byte, (UINT8)Side);
  }
  std::unique_ptr<MARGIN_RESULTS>  Results;
  MARGIN_EDGE_STATS                Stats {};
  const UINT8                      mMap[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
};

TEST_F (MarginSearchTest, ByteMarginsAreTheModelHalfWidths)
{
  ASSERT_EQ (Search (MARGIN_READ_TIMING, FALSE), 0u);
  // The widest byte has half-width 15, so walking out from rest takes more than 15 runs per side,
  // over 30 in total.
  EXPECT_GT (DramEyeModel ().Runs, 2u * (8 + 7)) << "the engine ran the eyes, step by step";
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      EXPECT_EQ (Margin (MARGIN_READ_TIMING, c, b, 0), 10u * (8 + b)) << c << b;
      // Without interpolation the margin is the last passing step times ten: 80 for byte 0 up to
      // 150 for byte 7.
      EXPECT_EQ (Margin (MARGIN_READ_TIMING, c, b, 1), 10u * (8 + b)) << c << b;
    }
  }
  // The knob is back at rest: every byte's offset 0.
  EXPECT_EQ (Mch ().Get (0x0600 + 0x7C, 4), 0u);
  EXPECT_EQ (QzHost::DramEyeErrors (*Board, 1, 0, 7), 0u);

  // Interpolated, the edge is the first failing step (4 errors): 10 x (half-width + 1).
  memset (Results.get (), 0, sizeof (MARGIN_RESULTS));
  Search (MARGIN_READ_TIMING, TRUE);
  for (int b = 0; b < 8; b++) {
    // Byte 0 passes at 8 and first fails at 9, so its interpolated edge must lie within half a
    // step of 90.
    EXPECT_NEAR ((double)Margin (MARGIN_READ_TIMING, 0, b, 1), 10.0 * (9 + b), 5.0) << b;
  }
  EXPECT_GT (Stats.CrossingCount, 0u);
}

TEST_F (MarginSearchTest, AStartAboveTheEdgeStepsIn)
{
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      // 250 is 25 steps, beyond the widest half-width of 15, so each side starts out failing and
      // must walk inwards to its edge.
      SetMarginResult (Results.get (), 1, 0, (UINT8)c, (UINT8)b, 0, 250);
      SetMarginResult (Results.get (), 1, 0, (UINT8)c, (UINT8)b, 1, 250);
    }
  }
  Search (MARGIN_READ_TIMING, FALSE);
  for (int b = 0; b < 8; b++) {
    EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, b, 0), 10u * (8 + b)) << b;
    EXPECT_EQ (Margin (MARGIN_READ_TIMING, 1, b, 1), 10u * (8 + b)) << b;
  }
}

TEST_F (MarginSearchTest, HeadroomCapsTheSearch)
{
  // The read strobes sit 5 steps above 0: the low side cannot go further than 5.
  for (int b = 0; b < 8; b++) {
    // An offset below -5 would take this delay under zero. Just the N strobe of channel 0 changes,
    // so the cap must come from the smaller strobe and stay off the high side and channel 1.
    Ctx ().Outputs.Channels[0].ReadStrobeN[0][b] = 5;
  }
  Search (MARGIN_READ_TIMING, TRUE, 31);
  for (int b = 0; b < 8; b++) {
    EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, b, 0), 50u) << b;
    EXPECT_EQ (Margin (MARGIN_READ_TIMING, 1, b, 0), 10u * (9 + b)) << "the other channel is not capped";
  }
  // And the limit argument caps every side.
  Search (MARGIN_READ_TIMING, FALSE, 6);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 1, 7, 1), 60u);
}

TEST_F (MarginSearchTest, SharedWriteVrefMovesTheChannelAsOne)
{
  // One Vref knob serves the whole channel, yet each byte needs its own edge: byte 0 stops passing
  // after step 12, while the knob must go on until byte 7 fails after 19.
  ASSERT_EQ (Search (MARGIN_WRITE_VREF, FALSE), 0u);
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      EXPECT_EQ (Margin (MARGIN_WRITE_VREF, c, b, 0), 10u * (12 + b)) << c << b;
      EXPECT_EQ (Margin (MARGIN_WRITE_VREF, c, b, 1), 10u * (12 + b)) << c << b;
    }
  }
  EXPECT_EQ (QzHost::DramEyeModel ().LatchedVref, 0u) << "the generator is back at its resting value";
}

TEST_F (MarginSearchTest, ChannelMarginsAreTheWorstByte)
{
  // Makes byte 4 the worst of channel 1, so a channel result of 50 can't have come from byte 0,
  // whose half-width is 8. The channel result is stored in byte 0's place.
  DramEyeModel ().Lanes[1][0][4].Read.HalfTiming = 5;
  ASSERT_EQ (SearchChannelMargins (&Ctx (), Results.get (), 0x3, 0x1, 0, MARGIN_READ_TIMING, 0, FALSE, 31, 0, &Stats), 0u);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 0, 0), 80u) << "byte 0's half-width 8 is channel 0's smallest";
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 0, 1), 80u);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 1, 0, 1), 50u);
  Search (MARGIN_READ_TIMING, TRUE);
  SearchChannelMargins (&Ctx (), Results.get (), 0x2, 0x1, 0, MARGIN_READ_TIMING, 0, TRUE, 31, 0, &Stats);
  // Byte 4 of channel 1 passes at 5 and first fails at 6, hence 60.
  EXPECT_NEAR ((double)Margin (MARGIN_READ_TIMING, 1, 0, 0), 60.0, 5.0) << "started from the byte result, interpolated";
  EXPECT_EQ (Mch ().Get (0x0100 + 0x7C, 4), 0u) << "restored";
}

TEST_F (MarginSearchTest, LanesThatFailAtRestGetNoMargin)
{
  // The eye moves 20 steps away but is 11 wide on each side, so offset 0 lies outside it. Both
  // sides then report 0, and neighbouring byte 4 still gets its 12 steps.
  DramEyeModel ().Lanes[0][0][3].Read.CentreTiming = kStrobe + 20;
  Search (MARGIN_READ_TIMING, FALSE);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 3, 0), 0u);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 3, 1), 0u);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 4, 1), 120u);
}

// Edges are in tenths of a step, so 5 starts from 50: rising errors 3 and 12 add 1.4 steps, equal
// errors add one, and 0xFE to 0xFF adds none. The shared Stats ends with 1 in each counter after
// the four calls.
TEST (MarginHelpers, InterpolationAndSlots)
{
  MARGIN_EDGE_STATS  Stats {};
  EXPECT_EQ (InterpolateMarginEdge (5, 3, 12, 0, &Stats), 64u);
  EXPECT_EQ (InterpolateMarginEdge (5, 2, 4, 0, &Stats), 80u);
  EXPECT_EQ (InterpolateMarginEdge (5, 9, 9, 0, &Stats), 60u);
  EXPECT_EQ (InterpolateMarginEdge (5, 0xFE, 0xFF, 0, &Stats), 50u);
  EXPECT_EQ (Stats.CrossingCount, 1u);
  EXPECT_EQ (Stats.LowCount, 1u);
  EXPECT_EQ (Stats.FlatCount, 1u);
  EXPECT_EQ (Stats.HighCount, 1u);
  // Codes that measure the same kind of margin share a slot, and an unknown code such as 99 falls
  // into slot 0.
  struct { MARGIN_PARAM Param; UINT8 Slot; } Slots[] = {
    { 3, 0 }, { 4, 0 }, { 7, 0 }, { 10, 0 }, { 16, 0 }, { 32, 0 }, { 99, 0 }, { 1, 1 }, { 5, 2 }, { 17, 2 }, { 33, 2 },
    { 2, 3 }, { 0, 4 }, { 11, 4 }, { 6, 5 }, { 12, 6 }, { 13, 7 },
  };
  for (auto &Row : Slots) {
    EXPECT_EQ (GetMarginResultSlot (Row.Param), Row.Slot) << (int)Row.Param;
  }
}

TEST_F (MarginSearchTest, ReductionsAndEyeWidths)
{
  SetMarginResult (Results.get (), 1, 0, 0, 2, 0, 90);
  SetMarginResult (Results.get (), 1, 1, 0, 2, 0, 70);
  SetMarginResult (Results.get (), 1, 0, 0, 2, 1, 50);
  SetMarginResult (Results.get (), 1, 1, 0, 2, 1, 60);
  // Takes the minimum over both ranks for each side separately and stores it under rank 0: 70
  // comes from rank 1 and 50 from rank 0.
  ASSERT_EQ (GetByteMinMargins (&Ctx (), Results.get (), MARGIN_READ_TIMING, 0, 0x3), 0u);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 2, 0), 70u);
  EXPECT_EQ (Margin (MARGIN_READ_TIMING, 0, 2, 1), 50u);
  EXPECT_EQ (GetByteMinMargins (&Ctx (), Results.get (), MARGIN_WRITE_BIT_DESKEW, 0, 0x3), (UINT32)MEM_STATUS_INVALID_PARAMETER);
  EXPECT_EQ (GetChannelMinMargins (&Ctx (), Results.get (), MARGIN_RECEIVE_ENABLE, 0x3, 0), (UINT32)MEM_STATUS_INVALID_PARAMETER);
  SetMarginResult (Results.get (), 0, 0, 1, 4, 1, 100);
  // Scales in place by 3/2, 100 to 150. The reduction below works on that value, so it yields 150
  // x 7 / 10 = 105.
  ScaleCompositeMargins (&Ctx (), Results.get (), MARGIN_READ_DIAGONALS, 0);
  EXPECT_EQ (GetMarginResult (Results.get (), 0, 0, 1, 4, 1), 150u);
  // Composite reductions scale by 7/10.
  GetByteMinMargins (&Ctx (), Results.get (), MARGIN_READ_DIAGONALS, 0, 0x1);
  EXPECT_EQ (GetMarginResult (Results.get (), 0, 0, 1, 4, 1), 105u);

  Ctx ().Outputs.DdrType  = MEM_DDR4;
  Ctx ().Outputs.DataRate = 2133;
  EXPECT_EQ (GetMinimumEyeWidth (&Ctx (), FALSE), 8);
  Ctx ().Outputs.DataRate = 2400;
  EXPECT_EQ (GetMinimumEyeWidth (&Ctx (), FALSE), 4);
  Ctx ().Inputs.Config.TimingProfile = 1;
  EXPECT_EQ (GetMinimumEyeWidth (&Ctx (), TRUE), 1);
}

}  // namespace

namespace {

// Gives each lane its own eye centre and width. The largest skew, 6, is below the narrowest read
// half-width, 9, so a strobe at kStrobe lies inside every read eye.
class CenteringTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 4; r++) {
        for (uint8_t b = 0; b < 9; b++) {
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = { kStrobe + Skew (c, r, b), 0, 9 + b % 3, 30 };
          Lane.Write = { kStrobe + Skew (c, r, b) / 2, 0, 10 + b % 4, 30 };
        }
      }
    }
  }
  // Spreads centres over -6 to +6 without a table: channel 1, rank 1, byte 2 gives 22 % 13 - 6 =
  // 3, a read centre of 35.
  static int Skew (int c, int r, int b) { return ((c * 5 + r * 3 + b * 7) % 13) - 6; }
  // Writes stay at rest: the write eyes are centred where the TX words sit (strobe 0, data 32 + skew / 2).
  void PlaceWrites ()
  {
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          Out (c).TxDataDelay[r][b] = (UINT16)(kStrobe + Skew (c, r, b) / 2);
          SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        }
      }
    }
  }
  // Reads the results kept in Outputs, by slot number instead of parameter: 1 is read timing and 3
  // is write timing.
  UINT32 Margin (UINT8 Slot, int c, int r, int b, int Side)
  {
    return GetMarginResult (&Ctx ().Outputs.MarginResults, Slot, (UINT8)r, (UINT8)c, (UINT8)b, (UINT8)Side);
  }
};

TEST_F (CenteringTest, ReadTimingLandsOnTheModelCentre)
{
  PlaceWrites ();
  ASSERT_EQ (CenterParameter1D (&Ctx (), 0x3, MARGIN_READ_TIMING, FALSE, 10, 0, FALSE), 0u);
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      for (int b = 0; b < 8; b++) {
        // One delay step of tolerance on the centre; the margins below may also differ by one
        // step, which is 10.
        EXPECT_NEAR (Out (c).ReadStrobeP[r][b], kStrobe + Skew (c, r, b), 1) << c << r << b;
        EXPECT_NEAR ((double)Margin (1, c, r, b, 0), 10.0 * (9 + b % 3), 10.0) << c << r << b;
        EXPECT_NEAR ((double)Margin (1, c, r, b, 1), 10.0 * (9 + b % 3), 10.0) << c << r << b;
        EXPECT_EQ (QzHost::DramEyeErrors (*Board, c, r, b), 0u);
      }
    }
  }
  // Then write timing, from the TX strobe + 32.
  ASSERT_EQ (CenterParameter1D (&Ctx (), 0x3, MARGIN_WRITE_TIMING, FALSE, 10, 0, FALSE), 0u);
  for (int b = 0; b < 8; b++) {
    // For byte 4 the skew is 4, so the data delay must land at 34 within one step, with a margin
    // near 100.
    EXPECT_NEAR (Out (1).TxDataDelay[1][b], kStrobe + Skew (1, 1, b) / 2, 1) << b;
    EXPECT_NEAR ((double)Margin (3, 1, 1, b, 1), 10.0 * (10 + b % 4), 10.0) << b;
  }
}

TEST_F (CenteringTest, VrefSweepKeepsTheWidestWorstWindow)
{
  // Every read eye of channel 0 centred at Vref +8, of channel 1 at -4 (read Vref fields 4 and -2,
  // two steps each): the timing windows are widest there.
  for (uint8_t c = 0; c < 2; c++) {
    for (auto &Rank : DramEyeModel ().Lanes[c]) {
      for (QzHost::DramLane &Lane : Rank) {
        Lane.Read.CentreVref = c ? -4 : 8;
        Lane.Read.HalfVref   = 12;
      }
    }
  }
  PlaceWrites ();
  Ctx ().Outputs.TrainChannelMask = 0x3;
  // Tries read Vref fields -8 to 8 in steps of 2; the tolerance of 2 below is one such step. Low
  // and high must differ, as the call with 4 and 4 is rejected.
  ASSERT_EQ (SweepVrefCenterTiming (&Ctx (), 0x3, 0x3, MARGIN_READ_TIMING, MARGIN_READ_VREF, -8, 8, 2, 0, 0, 0), 0u);
  EXPECT_NEAR (Out (0).ReadVref[3], 4, 2);
  EXPECT_NEAR (Out (1).ReadVref[6], -2, 2);
  EXPECT_NEAR (Out (1).ReadStrobeP[1][2], kStrobe + Skew (1, 1, 2), 1) << "centred again at the kept Vref";
  EXPECT_EQ (SweepVrefCenterTiming (&Ctx (), 0x3, 0x3, MARGIN_READ_TIMING, MARGIN_READ_VREF, 4, 4, 2, 0, 0, 0),
             (UINT32)MEM_STATUS_INVALID_PARAMETER);
  // A byte that never opens fails the sweep.
  for (auto &Rank : DramEyeModel ().Lanes[1]) {
    // Fields up to 8 reach Vref 16 at two steps each, while this eye opens at 60 - 12 = 48, so no
    // point of the sweep can pass on byte 0.
    Rank[0].Read.CentreVref = 60;
  }
  EXPECT_EQ (SweepVrefCenterTiming (&Ctx (), 0x3, 0x3, MARGIN_READ_TIMING, MARGIN_READ_VREF, -8, 8, 4, 0, 0, 0), (UINT32)MEM_STATUS_FAILURE);
}

TEST_F (CenteringTest, NarrowWindowsStopOnlyWithTheOption)
{
  for (auto &Rank : DramEyeModel ().Lanes[0]) {
    Rank[5].Read.HalfTiming = 1;
  }
  EXPECT_EQ (CenterParameter1D (&Ctx (), 0x1, MARGIN_READ_TIMING, FALSE, 10, 0, FALSE), 0u);
  // BIT3 turns a narrow window from a result that is accepted into a stop. An unsupported
  // parameter is rejected with its own status even with the option set.
  Ctx ().Inputs.Config.TrainingOptions = BIT3;
  EXPECT_EQ (CenterParameter1D (&Ctx (), 0x1, MARGIN_READ_TIMING, FALSE, 10, 0, FALSE), (UINT32)MEM_STATUS_NARROW_WINDOW);
  EXPECT_EQ (CenterParameter1D (&Ctx (), 0x1, MARGIN_COMMAND_TIMING, FALSE, 10, 0, FALSE), (UINT32)MEM_STATUS_INVALID_PARAMETER);
}

}  // namespace
