/** @file  The trained-knob checker on steps that converge on the eye model: silent when the step
           put every knob where the model says, and one line per lane for each knob a test moved
           off afterwards. **/
#include "TrainingTestSupport.h"
#include "TrainedKnobChecker.h"

#include <DramCommandModel.h>
#include <DramModelCommand.h>
#include <DramModelElectrical.h>
#include <DramModelReceiveEnable.h>
#include <DramModelPerBit.h>

#include <algorithm>

using namespace MemoryInitTest;
using namespace MemoryTrainingTest;
using QzHost::DramEyeModel;

namespace {

class TrainedKnobCheckerTest : public TrainingFixture {
 protected:
  // DDR3 (two channels of one dual-rank DIMM), lanes drawn from Seed, every data knob at its
  // lane's drawn timing centre. As on a DDR3 board the read eyes sit within 2 steps of the
  // receivers' mid-level (0 here): a byte's ranks share its receivers and read Vref.
  void Use (uint32_t Seed)
  {
    QzHost::DramEyeModelReset (Seed);
    for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (QzHost::DramLane &Lane : Rank) {
      Lane.Read.CentreVref /= 3;
    }
    Populate (MEM_DDR3);
    Ctx ().Outputs.TrainChannelMask = 0x3;
    Place ();
  }
  void Place ()
  {
    for (uint8_t c = 0; c < 2; c++) {
      // The clocks as they stand become the model's reference, as the DDR-IO set-up makes them.
      SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CLOCK, 0xF, 3, 0, FALSE);
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          const QzHost::DramLane  &Lane = DramEyeModel ().Lanes[c][r][b];
          Out (c).ReadStrobeP[r][b] = Out (c).ReadStrobeN[r][b] = (UINT8)Lane.Read.CentreTiming;
          Out (c).TxDataDelay[r][b] = (UINT16)Lane.Write.CentreTiming;
          Load (c, r, b);
        }
      }
    }
  }
  void Load (uint8_t c, uint8_t r, uint8_t b)
  {
    SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
    SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
  }
  std::vector<std::string> Check (uint32_t Checks)
  {
    return CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), Checks, &Ctx ().Outputs);
  }
  static bool Names (const std::vector<std::string> &Lines, const std::string &What)
  {
    return std::any_of (Lines.begin (), Lines.end (), [&] (const std::string &L) { return L.find (What) != std::string::npos; });
  }
};

TEST_F (TrainedKnobCheckerTest, TwoDimensionalCentringPassesAndMovedLanesAreNamed)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0xC0FFEEu }) {
    SCOPED_TRACE (Seed);
    Use (Seed);
    ASSERT_EQ (TrainReadTimingVref2D (&Ctx ()), 0u);
    ASSERT_EQ (TrainWriteTimingVref2D (&Ctx ()), 0u);
    std::vector<std::string>  Lines = Check (kCheckData);
    EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);

    // Two lanes moved off: a write delay 4 late, a read strobe 3 early; each is named, no other.
    Out (1).TxDataDelay[0][3] += 4;
    Out (0).ReadStrobeP[1][5] -= 3;
    Out (0).ReadStrobeN[1][5] -= 3;
    Load (1, 0, 3);
    Load (0, 1, 5);
    Lines = Check (kCheckReadTiming | kCheckWriteTiming);
    ASSERT_EQ (Lines.size (), 2u) << KnobReport (Lines);
    EXPECT_TRUE (Names (Lines, "c1 r0 b3 write timing")) << KnobReport (Lines);
    EXPECT_TRUE (Names (Lines, "c0 r1 b5 read timing")) << KnobReport (Lines);

    // A byte's read Vref field 3 up (6 offset steps, the field counting two): its ranks' shared
    // knob is named.
    Out (1).ReadVref[6] = (INT8)(Out (1).ReadVref[6] + 3);
    Load (1, 0, 6);
    Load (1, 1, 6);
    Lines = Check (kCheckReadVref);
    ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
    EXPECT_EQ (Lines[0].rfind ("c1 read Vref", 0), 0u) << Lines[0];
    EXPECT_TRUE (Names (Lines, "shared by 2 lanes (first r0 b6)")) << KnobReport (Lines);
  }
}

TEST_F (TrainedKnobCheckerTest, SharedWriteVrefIsHeldToTheCommonWindow)
{
  Use (QzHost::kDramEyeDefaultSeed);
  ASSERT_EQ (TrainWriteTimingVref2D (&Ctx ()), 0u);
  ASSERT_TRUE (Check (kCheckWriteVref).empty ()) << KnobReport (Check (kCheckWriteVref));
  // Channel 1's processor Vref 4 steps up: one line for the channel's shared knob.
  SetVrefOffset (&Ctx (), VREF_DATA_CHANNEL1, FALSE, 4, 0x3, 0xFF, FALSE, FALSE);
  std::vector<std::string>  Lines = Check (kCheckWriteVref);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_TRUE (Names (Lines, "c1 write Vref")) << KnobReport (Lines);
}

TEST_F (TrainedKnobCheckerTest, RankMarginsMatchTheModelEdges)
{
  Use (QzHost::kDramEyeDefaultSeed);
  // As command training leaves a channel: groups and controls at the clocks, the data delays 75
  // or more, so the clock margin's 64 steps down carry the data along.
  for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (QzHost::DramLane &Lane : Rank) Lane.Write.CentreTiming += 96;
  for (uint8_t c = 0; c < 2; c++) {
    for (COMMAND_GROUP Group : { COMMAND_GROUP_1, COMMAND_GROUP_2, COMMAND_GROUP_CONTROL }) {
      SetCommandGroupTiming (&Ctx (), c, Group, 0x3, 3, Out (c).ClockDelay[0], TRUE);
    }
  }
  // The measurement reprograms the DRAM's mode registers: a first one leaves them as a POST's
  // JEDEC start would, and the DRAM side's reference is taken from there.
  MeasureRankMargins (&Ctx ());
  for (auto &Channel : QzHost::DramElectrical ().Referenced) for (bool &Rank : Channel) Rank = false;
  Place ();
  ASSERT_EQ (TrainReadTimingVref2D (&Ctx ()), 0u);
  ASSERT_EQ (TrainWriteTimingVref2D (&Ctx ()), 0u);
  ASSERT_EQ (MeasureRankMargins (&Ctx ()), 0u);
  std::vector<std::string>  Lines = Check (kCheckRankMargins | kCheckCommandMargins);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  // The command eye bounds the clock below (not the data, nor the clock field wrapping past 0):
  // a low side reported 3 steps short is named.
  Out (1).RankCommandMargins[1][0] -= 3;
  Lines = Check (kCheckCommandMargins);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_TRUE (Names (Lines, "c1 r1 command timing low margin")) << KnobReport (Lines);
  Out (1).RankCommandMargins[1][0] += 3;
  // A command eye wider than a clock, the controls 20 steps after the clocks: 44 steps down the
  // chip select is taken by the next edge and the data, moved along, miss by a clock.
  for (auto &Channel : QzHost::DramCommandModel ().Eyes) for (QzHost::DramCommandEye &Eye : Channel) Eye.HalfTiming = 400;
  for (uint8_t c = 0; c < 2; c++) {
    SetCommandGroupTiming (&Ctx (), c, COMMAND_GROUP_CONTROL, 0x3, 3, Out (c).ClockDelay[0] + 20, TRUE);
  }
  ASSERT_EQ (MeasureRankMargins (&Ctx ()), 0u);
  EXPECT_EQ (Out (0).RankCommandMargins[0][0], 43);
  Lines = Check (kCheckCommandMargins);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  // A report 3 steps wider than the model on one rank's write timing is named.
  Out (0).WriteBitDeskew[1][0][2] += 3;
  Lines = Check (kCheckRankMargins);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_TRUE (Names (Lines, "c0 r1 write timing high margin")) << KnobReport (Lines);
  // Receive enable untrained (no round trip): the gate is open, the search ends at its reach.
  Out (0).WriteBitDeskew[1][0][2] -= 3;
  Out (1).RankRcvEnMargins[0][0] -= 3;
  Lines = Check (kCheckRankMargins);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_TRUE (Names (Lines, "c1 r0 receive enable low margin")) << KnobReport (Lines);
}

TEST_F (TrainedKnobCheckerTest, PerBitDeskewPassesAndAMovedBitIsNamed)
{
  Use (QzHost::kDramEyeDefaultSeed);
  for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (QzHost::DramLane &Lane : Rank) {
    Lane.Read.CentreVref = Lane.Write.CentreVref = 0;
  }
  QzHost::DramPerBitDraw ();
  ASSERT_EQ (TrainReadPerBitDeskew (&Ctx ()), 0u);
  ASSERT_EQ (TrainWritePerBitDeskew (&Ctx ()), 0u);
  std::vector<std::string>  Lines = Check (kCheckPerBit);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  // Bit 6 of channel 1, rank 0, byte 2 three codes off: that lane's read bits are named.
  Out (1).ReadBitDeskew[0][2][3 * 6 + 1] = (UINT8)(Out (1).ReadBitDeskew[0][2][3 * 6 + 1] + 3);
  UINT32  Word = 0;
  for (int k = 0; k < 8; k++) {
    Word |= (UINT32)(Out (1).ReadBitDeskew[0][2][3 * k + 1] & 0xF) << (4 * k);
  }
  SetMarginOffset (&Ctx (), MARGIN_READ_BIT_DESKEW, (INT32)Word, 0, FALSE, 1, 0, 2, TRUE, FALSE, 0);
  Load (1, 0, 2);
  Lines = Check (kCheckPerBit);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_TRUE (Names (Lines, "c1 r0 b2 read timing bits")) << KnobReport (Lines);
  EXPECT_TRUE (Names (Lines, "bit 6")) << KnobReport (Lines);
}

}  // namespace
