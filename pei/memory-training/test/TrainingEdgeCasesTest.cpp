/** @file  Edge cases of the data-centring and command steps that their own test files leave out:
           the one-point timing shift over Vref, the read-Vref side points' half-width, and the
           early clock windows too narrow to centre. **/
#include "TrainingTestSupport.h"

#include <DramModelCommand.h>

#include <set>

using namespace MemoryInitTest;
using QzHost::DramCommandModel;
using QzHost::DramEyeModel;

namespace {

constexpr int  kStrobe = 32;

class TrainingEdgeCasesTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Ctx ().Outputs.TrainChannelMask = 0x3;
    // Vref centres at 0 and a write eye that passes wherever the reads are moved.
    Eyes ({ kStrobe, 0, 12, 20 }, 0);
  }
  // Every lane's read eye Read, its read strobes Offset steps from the eye's centre.
  void Eyes (QzHost::DramEye Read, int Offset)
  {
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Lane.Read  = Read;
          Lane.Write = { (int32_t)Out (c).TxDataDelay[r][b], 0, 60, 60 };
          Out (c).ReadStrobeP[r][b] = Out (c).ReadStrobeN[r][b] = (UINT8)(Read.CentreTiming + Offset);
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        }
      }
    }
  }
  UINT32 Margin (MARGIN_PARAM Param, int c, int r, int b, int Side)
  {
    return GetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (Param), (UINT8)r, (UINT8)c, (UINT8)b, (UINT8)Side);
  }
  void SetMargins (MARGIN_PARAM Param, UINT32 Low, UINT32 High)
  {
    for (uint8_t r = 0; r < 4; r++) for (uint8_t c = 0; c < 2; c++) for (uint8_t b = 0; b < 9; b++) {
      SetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (Param), r, c, b, 0, Low);
      SetMarginResult (&Ctx ().Outputs.MarginResults, GetMarginResultSlot (Param), r, c, b, 1, High);
    }
  }
};

// One point (Vref offset 0) weighs the Vref eye only: S = 6 x (High - Low) and D = 6, so strobes 2
// steps below the centre of an eye 8 steps wide each way (margins 4 tenths apart) move by
// (60 + 240) / 120 = 2 steps, onto the centre, and the margins kept for the rank move with them.
TEST_F (TrainingEdgeCasesTest, OnePointTimingOverVrefMovesTheStrobesByHalfTheMarginDifference)
{
  Eyes ({ kStrobe, 0, 8, 20 }, -2);
  ASSERT_EQ (CenterTimingOverVref (&Ctx (), &Ctx ().Outputs.MarginResults, 0x3, 1, 0, 0, 0, 15, 0), 0u);
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      for (int b = 0; b < 8; b++) {
        EXPECT_EQ (Copy (Out (c).ReadStrobeP[r][b]), kStrobe) << c << r << b;
        EXPECT_EQ (Copy (Out (c).ReadStrobeN[r][b]), kStrobe) << c << r << b;
        EXPECT_EQ (QzHost::DramEyeKnobs (*Board, c, r, b).ReadTiming, kStrobe) << "loaded " << c << r << b;
        EXPECT_EQ (Margin (MARGIN_READ_TIMING, c, r, b, 0), Margin (MARGIN_READ_TIMING, c, r, b, 1)) << c << r << b;
      }
    }
  }
}

// The read-Vref side points sit at -8 and +8 timing steps scaled by the byte's half read-timing
// width over 12; a half-width of 0 (no earlier margins) or above 12 counts as 12.
TEST_F (TrainingEdgeCasesTest, ReadVrefSidePointsFollowTheStoredHalfWidth)
{
  struct { UINT32 Margin; int Side; } Cases[] = { { 0, 8 }, { 60, 4 }, { 120, 8 }, { 200, 8 } };
  std::set<int>  Offsets;
  Mch ().OnWrite (GetDataControl3Address (0, 5), 4, [&Offsets] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    int  Field = (int)((Written >> 6) & 0x3F);
    Offsets.insert ((Field & 0x20) ? Field - 64 : Field);
  });
  for (auto &Case : Cases) {
    SCOPED_TRACE (Case.Margin);
    SetMargins (MARGIN_READ_TIMING, Case.Margin, Case.Margin);
    Offsets.clear ();
    ASSERT_EQ (CenterReadTimingVref (&Ctx (), &Ctx ().Outputs.MarginResults, 0x3, 0, 0, 10, 1), 0u);
    EXPECT_EQ (Offsets, (std::set<int> { -Case.Side, 0, Case.Side }));
  }
  Mch ().OnWrite (GetDataControl3Address (0, 5), 4, {});
}

// The early clock sweep (clocks 0, 2, .. 126, the command groups parked at 0) keeps clock 64 for a
// window of 2 to 16 and centres one of 18; the rank's commands pass at clocks -phase.
TEST_F (TrainingEdgeCasesTest, EarlyCommandKeepsClock64ForWindowsOfTwoToSixteen)
{
  struct { int32_t Phase, Half; int Clock; } Cases[] = {
    { -41, 1, 64 },     // clocks 40..42
    { -40, 8, 64 },     // 32..48
    { -40, 9, 64 },     // 31..49: the even clocks 32..48
    { -41, 9, 41 },     // 32..50
  };
  for (uint8_t c = 0; c < 2; c++) {
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_1, 3, 3, 0, TRUE);
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_2, 3, 3, 0, TRUE);
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CONTROL, 3, 3, 0, TRUE);
  }
  for (auto &Case : Cases) {
    SCOPED_TRACE (Case.Phase * 100 + Case.Half);
    for (auto &Channel : DramCommandModel ().Eyes) {
      for (QzHost::DramCommandEye &Eye : Channel) {
        Eye = { { Case.Phase, Case.Phase, Case.Phase, Case.Phase }, 0, Case.Half, 1000 };
      }
    }
    ASSERT_EQ (TrainEarlyCommand (&Ctx ()), 0u);
    for (int c = 0; c < 2; c++) {
      for (int r = 0; r < 2; r++) {
        EXPECT_EQ ((int)((Reg (0x180C + 0x100 * c) >> (7 * r)) & 0x7F), Case.Clock) << c << r;
        EXPECT_EQ (Copy (Out (c).ClockDelay[r]), Case.Clock) << c << r;
      }
    }
  }
}

}  // namespace
