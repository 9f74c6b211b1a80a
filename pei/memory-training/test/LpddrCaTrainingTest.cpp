/** @file  LPDDR3 command/address training on the DRAM eye model's CA feedback: the whole sequence
           lands the command groups, chip selects and clocks on the model's eyes and learns its
           CA-to-DQ wiring, on one- and two-rank channels and drawn seeds; the pattern helpers,
           the feedback check, the coarse median, the edge arithmetic, an ambiguous byte, and the
           command-timing margin against the model's eye edges. **/
#include "TrainingTestSupport.h"
#include "TrainedKnobChecker.h"

#include <DramCommandModel.h>
#include <DramModelCaFeedback.h>

#include <algorithm>
#include <vector>

using namespace MemoryInitTest;
using QzHost::DramCaModel;
using QzHost::DramEyeModel;

namespace {

class LpddrCaTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Prepare (QzHost::kDramEyeDefaultSeed, 0x3);
  }
  // Two LPDDR3 channels of x16 devices, the clocks at their middle, data eyes wide open.
  void Prepare (uint32_t Seed, uint8_t Ranks)
  {
    QzHost::DramEyeModelReset (Seed);
    Populate (MEM_LPDDR3);
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.DataRate       = 1600;
    O.ClockValue     = 625;
    O.TrainRankMask  = Ranks;
    O.TrainChannelMask = 0x3;
    DramCaModel ().Enabled = true;
    for (int c = 0; c < 2; c++) {
      CHANNEL_OUTPUT_RECORD  &Ch = O.Channels[c];
      Ch.RankPresentMask       = Ranks;
      Ch.CkeRankMask           = Ranks;
      Ch.Dimms[0].RankCount    = (Ranks == 0x3) ? 2 : 1;
      Ch.Dimms[0].DeviceWidth  = 16;
      CHANNEL_INPUT_RECORD  &In = Ctx ().Inputs.ChannelInputs[c];
      for (uint8_t b = 0; b < 8; b++) {
        In.DqsByteMap[b] = b;
      }
      const uint8_t  Maps[4] = { 0x0F, 0xF0, 0x0F, 0xF0 };
      memcpy (In.DqByteMap, Maps, sizeof (Maps));
      Ch.ClockDelay[0] = Ch.ClockDelay[1] = 64;
      Mch ().Write (0x180C + 0x100 * c, 4, 64 | 64 << 7);
      for (auto &Rank : DramEyeModel ().Lanes[c]) {
        for (QzHost::DramLane &Lane : Rank) {
          Lane.Read  = { 0, 0, 60, 60 };
          Lane.Write = { 0, 0, 60, 60 };
        }
      }
    }
  }
  int32_t CommandSample (int c, int g) { return QzHost::DramCaCommandSample (Mch (), c, g); }
  int32_t ControlSample (int c, int r, int g) { return QzHost::DramCaControlSample (Mch (), c, r, g); }
};

struct CaCase {
  uint32_t  Seed;
  uint8_t   Ranks;
};

class LpddrCaConverges : public LpddrCaTest, public ::testing::WithParamInterface<CaCase> {};

TEST_P (LpddrCaConverges, CommandsChipSelectsAndClocksLandOnTheModelEyes)
{
  Prepare (GetParam ().Seed, GetParam ().Ranks);
  ASSERT_EQ (TrainLpddrCommandAddress (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.CaTrainingFlag), 1);
  for (int c = 0; c < 2; c++) {
    const QzHost::DramCaChannel  &Model = DramCaModel ().Channels[c];
    for (int g = 0; g < 2; g++) {
      EXPECT_NEAR (CommandSample (c, g), Model.Command[g].Centre, 2) << "command group of device " << g << " channel " << c;
    }
    for (int r = 0; r < 4; r++) {
      if (!(GetParam ().Ranks & (1u << r))) {
        continue;
      }
      // The clocks take the devices' skew: both see the chip select at its centre.
      EXPECT_NEAR (ControlSample (c, r, 0), ControlSample (c, r, 1), 2) << "clocks aligned, rank " << r;
      EXPECT_NEAR ((ControlSample (c, r, 0) + ControlSample (c, r, 1)) / 2, Model.Control[r].Centre, 2) << "rank " << r;
      EXPECT_EQ (QzHost::DramCommands ().Lpddr3CaMode[c][r], 0) << "CA training mode left";
    }
    // The learned wiring is the model's.
    for (int b = 0; b < 8; b++) {
      for (int i = 0; i < 8; i++) {
        EXPECT_EQ (Ctx ().Inputs.ChannelInputs[c].DqBitMap[8 * b + Model.BitMap[b][i]], i + 8 * b) << c << " byte " << b << " CA " << i;
      }
    }
    // Bytes of DQS-map value 0 and 2 in the first word, 4 and 6 in the second; CA bits 0-2.
    uint32_t  Low = Reg (0x4230 + 0x400 * c), High = Reg (0x4234 + 0x400 * c);
    EXPECT_EQ ((Low >> 24) & 7, 0u);
    EXPECT_EQ ((Low >> 28) & 7, 2u);
    EXPECT_EQ ((High >> 28) & 7, 6u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ ((Low >> (4 * i)) & 7, Model.BitMap[0][i]) << i;
      EXPECT_EQ ((Low >> (12 + 4 * i)) & 7, Model.BitMap[2][i]) << i;
      EXPECT_EQ ((High >> (4 * i)) & 7, Model.BitMap[4][i]) << i;
    }
  }
  // The knob checker agrees; CA bit 1 of the first mapped byte of channel 1 rewired is named.
  using namespace MemoryTrainingTest;
  std::vector<std::string>  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCommand | kCheckCaBitMap);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  uint32_t  Low = Reg (0x4630);
  Mch ().Write (0x4630, 4, Low ^ (1u << 4));
  Lines = CheckTrainedKnobs (*Board, KnobLayoutOfOutputs (Ctx ().Outputs), kCheckCaBitMap);
  ASSERT_EQ (Lines.size (), 1u) << KnobReport (Lines);
  EXPECT_NE (Lines[0].find ("CA bit 1 mapped"), std::string::npos) << Lines[0];
  EXPECT_EQ (Lines[0].rfind ("c1 ", 0), 0u) << Lines[0];
}

INSTANTIATE_TEST_SUITE_P (Boards, LpddrCaConverges,
                          ::testing::Values (CaCase { QzHost::kDramEyeDefaultSeed, 0x3 }, CaCase { QzHost::kDramEyeDefaultSeed, 0x1 },
                                             CaCase { 0x5151, 0x3 }, CaCase { 0xC0FFEE, 0x1 }));

TEST_F (LpddrCaTest, TheClocksTakeUpTheDevicesSkew)
{
  // Device 1's clock arrives 8 steps before device 0's: its chip-select window lies 8 later.
  for (QzHost::DramCaChannel &Model : DramCaModel ().Channels) {
    Model.Skew[0] = 4;
    Model.Skew[1] = -4;
    Model.Command[0] = Model.Command[1] = { 0, 34 };
    for (auto &Eye : Model.Control) {
      Eye = { 0, 34 };
    }
  }
  ASSERT_EQ (TrainLpddrCommandAddress (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ (Out (c).ClockDelay[0] - Out (c).ClockDelay[1], 8) << c;
    for (int r = 0; r < 2; r++) {
      EXPECT_NEAR (ControlSample (c, r, 0), 0, 1) << c << r;
      EXPECT_NEAR (ControlSample (c, r, 1), 0, 1) << c << r;
    }
    for (int g = 0; g < 2; g++) {
      EXPECT_NEAR (CommandSample (c, g), 0, 1) << "the command groups moved with their clocks";
    }
  }
}

TEST_F (LpddrCaTest, X32DevicesReflectOnTwoBytesAndShareTheirMapHalves)
{
  // x32: the bytes whose DQS-map entry has bit 1 set (2, 3, 6, 7) carry no CA feedback.
  for (int c = 0; c < 2; c++) {
    Out (c).Dimms[0].DeviceWidth = 32;
  }
  ASSERT_EQ (TrainLpddrCommandAddress (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    const QzHost::DramCaChannel  &Model = DramCaModel ().Channels[c];
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ (Ctx ().Inputs.ChannelInputs[c].DqBitMap[8 * 2 + k], 0xFF) << "an excluded byte learns nothing";
      EXPECT_EQ (Ctx ().Inputs.ChannelInputs[c].DqBitMap[8 * 1 + Model.BitMap[1][k]], k + 8);
    }
    // The second half of each word repeats the first.
    uint32_t  Low = Reg (0x4230 + 0x400 * c);
    EXPECT_EQ ((Low >> 12) & 0x777, Low & 0x777);
    EXPECT_EQ ((Low >> 28) & 7, (Low >> 24) & 7);
    EXPECT_EQ (Low & 7, Model.BitMap[0][0]);
  }
}

TEST (LpddrCaPatterns, SplitRotateAndFeedbackCheck)
{
  UINT32  X, Y, Z;
  SplitLpddrCommand (0x3C5, 0x2AA, &X, &Y, &Z);
  // w = 11 1100 0101: bit 6 -> X bit 10, bits 3-5 (000) -> X 11-13, bits 7-9 -> Y, bits 0-2 (101) swapped -> Z.
  EXPECT_EQ (X, 0x2AAu | 1u << 10);
  EXPECT_EQ (Y, 7u);
  EXPECT_EQ (Z, 5u);
  SplitLpddrCommand (0x001, 0, &X, &Y, &Z);
  EXPECT_EQ (Z, 4u) << "bits 0 and 2 swap";
  SplitLpddrCommand (0x038, 0, &X, &Y, &Z);
  EXPECT_EQ (X, 7u << 11);

  EXPECT_EQ (RotateCaPattern (0x800000), 1u);
  EXPECT_EQ (RotateCaPattern (0x000001), 2u);
  EXPECT_EQ (RotateCaPattern (0x1800001), 0x000003u) << "24 bits";

  EXPECT_TRUE (IsGoodCaFeedback (0x0F, 0xF0));
  EXPECT_FALSE (IsGoodCaFeedback (0x0F, 0x0F));
  EXPECT_FALSE (IsGoodCaFeedback (0x00, 0x07));
}

TEST_F (LpddrCaTest, TheCoarseSearchTakesTheMiddleOfThreePassingSettings)
{
  for (int c = 0; c < 2; c++) {
    QzHost::DramCaChannel  &Model = DramCaModel ().Channels[c];
    Model.Skew[0] = Model.Skew[1] = 0;
    Model.Command[0] = Model.Command[1] = { -16, 20 };   // commands 28..68 pass: 64, 48, 32
    for (auto &Eye : Model.Control) {
      Eye = { 0, 25 };                                   // chip selects 39..89: 64, 48, 80
    }
  }
  ASSERT_EQ (TrainLpddrCaCoarse (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ (Copy (Out (c).CmdDelay1A08[0]), 48u);
    EXPECT_EQ (Copy (Out (c).CmdDelay1408[1]), 48u);
    EXPECT_EQ (Out (c).ControlDelay[0], 64);
    EXPECT_EQ (Out (c).ControlDelay[1], 64);
  }
  EXPECT_EQ (Reg (0x0070), 0u) << "data control restored";

  // No command setting passes: failure.
  DramCaModel ().Channels[1].Command[1] = { 60, 20 };
  EXPECT_EQ (TrainLpddrCaCoarse (&Ctx ()), (uint32_t)MEM_STATUS_FAILURE);
}

TEST_F (LpddrCaTest, EdgesGiveTheControlAndTheClockSpread)
{
  static UINT8  Lower[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES];
  static UINT8  Upper[MEM_CHANNELS][MEM_RANKS][MEM_BYTE_LANES];
  INT32         Control[MEM_CHANNELS][MEM_RANKS], Clock[MEM_CHANNELS][2];
  // Rank 0: clock group 0 centred at 20, group 1 at 26 (diff 6); rank 1: 20 and 24 (diff 4).
  const int     Windows[2][2][2] = { { { 10, 30 }, { 16, 36 } }, { { 10, 30 }, { 14, 34 } } };
  memset (Lower, 0, sizeof (Lower));
  memset (Upper, 127, sizeof (Upper));
  for (int r = 0; r < 2; r++) {
    for (int b = 0; b < 8; b++) {
      Lower[0][r][b] = (UINT8)Windows[r][b / 4][0];
      Upper[0][r][b] = (UINT8)Windows[r][b / 4][1];
    }
  }
  Lower[0][0][2] = 11;   // the highest lower and the lowest upper failure of the group count
  Upper[0][0][1] = 29;
  FindCaEdges (&Ctx (), Lower, Upper, Control, Clock);
  // l = (6 + 4) / 2 = 5: the later group's clock 5 below the other's, around 64.
  EXPECT_EQ (Clock[0][0], 66);
  EXPECT_EQ (Clock[0][1], 61);
  EXPECT_EQ (Control[0][0], (20 + 26) / 2);
  EXPECT_EQ (Control[0][1], (20 + 24) / 2);

  INT32  Centres[MEM_CHANNELS][2];
  FindCaWindowCentre (&Ctx (), Lower, Upper, Centres);
  EXPECT_EQ (Centres[0][0], (11 + 29) / 2) << "over both ranks";
  EXPECT_EQ (Centres[0][1], (16 + 34) / 2);
}

TEST_F (LpddrCaTest, AByteShowingTwoBitsIsAmbiguous)
{
  CHANNEL_INPUT_RECORD  &In = Ctx ().Inputs.ChannelInputs[0];
  memset (In.DqBitMap, 0xFF, sizeof (In.DqBitMap));
  In.DqsByteMap[3] = 6;
  UINT8  Feedback[8] = { 0, 0x10, 0, 0x04, 0, 0, 0, 0 };
  EXPECT_FALSE (LearnCaBitMap (&Ctx (), 0, Feedback, 5));
  EXPECT_EQ (In.DqBitMap[8 * 1 + 4], 5 + 8 * 1);
  EXPECT_EQ (In.DqBitMap[8 * 3 + 2], 5 + 8 * 6);
  EXPECT_EQ (In.DqBitMap[0], 0xFF) << "a byte without feedback keeps its entries";
  Feedback[6] = 0x05;
  EXPECT_TRUE (LearnCaBitMap (&Ctx (), 0, Feedback, 2));
  EXPECT_EQ (In.DqBitMap[8 * 6 + 0], 2 + 8 * 6) << "the lowest bit is recorded";

  // A DQ line of byte 5 shorted high: the mapping fails, and so does the sequence.
  ASSERT_EQ (TrainLpddrCaCoarse (&Ctx ()), 0u);
  EXPECT_EQ (TrainLpddrCaMapping (&Ctx ()), 0u);
  DramCaModel ().Channels[1].StuckHigh[5] = 0x80;
  EXPECT_EQ (TrainLpddrCaMapping (&Ctx ()), (uint32_t)MEM_STATUS_FAILURE);
  EXPECT_EQ (QzHost::DramCommands ().Lpddr3CaMode[1][0], 0) << "the mode is left";
  EXPECT_NE (TrainLpddrCommandAddress (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.CaTrainingFlag), 0);
}

TEST_F (LpddrCaTest, TheCommandMarginIsTheDistanceToTheModelEdges)
{
  ASSERT_EQ (TrainLpddrCommandAddress (&Ctx ()), 0u);
  // Expected: how far the clocks move (both together) before a device misses its command or
  // a chip select, from the samples now; the data eyes are wide open.
  int  Expected[2][2];
  for (int c = 0; c < 2; c++) {
    const QzHost::DramCaChannel  &Model = DramCaModel ().Channels[c];
    Expected[c][0] = Expected[c][1] = 32;
    for (int g = 0; g < 2; g++) {
      std::vector<std::pair<int32_t, QzHost::DramCaEye>>  Samples = { { CommandSample (c, g), Model.Command[g] } };
      for (int r = 0; r < 2; r++) {
        Samples.push_back ({ ControlSample (c, r, g), Model.Control[r] });
      }
      for (auto &S : Samples) {
        // Clock + e moves the sample by -e: the negative side adds to it.
        Expected[c][0] = std::min (Expected[c][0], S.second.Centre + S.second.Half - S.first);
        Expected[c][1] = std::min (Expected[c][1], S.first - (S.second.Centre - S.second.Half));
      }
    }
  }
  ASSERT_EQ (SetupDataTest (&Ctx (), 0x3, 4, 0), 0u);
  SelectTestRanks (&Ctx (), 0, 0x3);
  SelectTestRanks (&Ctx (), 1, 0x3);
  memset (&Ctx ().Outputs.MarginResults, 0, sizeof (MARGIN_RESULTS));
  ASSERT_EQ (MeasureLpddrCommandMargin (&Ctx (), 0x3, 0x3), 0u);
  UINT8  Slot = GetMarginResultSlot (MARGIN_COMMAND_TIMING);
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      EXPECT_EQ (GetMarginResult (&Ctx ().Outputs.MarginResults, Slot, r, c, 0, 0), 10u * Expected[c][0]) << c << r;
      EXPECT_EQ (GetMarginResult (&Ctx ().Outputs.MarginResults, Slot, r, c, 0, 1), 10u * Expected[c][1]) << c << r;
    }
  }
}

}  // namespace
