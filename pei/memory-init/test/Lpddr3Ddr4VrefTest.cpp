/** @file  DDR4 VrefDQ codes and the range choice after training; the LPDDR3 mode-register port
           and mode-register list. **/
#include "MemoryInitTestSupport.h"

#include <DramCommandModel.h>

#include <cstring>
#include <vector>

#include "ModeRegisters.h"

using namespace MemoryInitTest;
using QzHost::DramCommands;

namespace {

class VrefFixture : public MemoryInitFixture {
 protected:
  void Populate (MEMORY_DDR_TYPE Type, uint8_t Ranks, uint32_t Rate = 1600)
  {
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.DdrType   = Type;
    O.DataRate  = Rate;
    O.ByteLanes = 8;
    for (int c = 0; c < 2; c++) {
      O.Channels[c].Status          = 2;
      O.Channels[c].DimmCount       = 1;
      O.Channels[c].RankPresentMask = Ranks;
      O.Channels[c].CkeRankMask     = Ranks;
      // DQS and DQ maps that keep every byte and bit in place.
      for (uint8_t k = 0; k < 8; k++) {
        Ctx ().Inputs.ChannelInputs[c].DqsByteMap[k] = k;
        for (uint8_t b = 0; b < 8; b++) {
          Ctx ().Inputs.ChannelInputs[c].DqBitMap[8 * k + b] = (uint8_t)(8 * k + b);
        }
      }
    }
  }
  void SetCodes (int Channel, int Rank, std::initializer_list<uint8_t> Codes)
  {
    RANK_MODE_REGISTERS  &B = Ctx ().Outputs.Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1];
    int                  i  = 0;
    for (uint8_t Code : Codes) {
      B.VrefDqCode[i++] = Code;
    }
  }
  uint8_t Range (int Channel) { return Cache->Channels[Channel].VrefDqRange; }
};

TEST_F (VrefFixture, EncodeClampsAndDecodeInvertsEachRange)
{
  struct Case { uint8_t Range; int Offset; uint8_t Code; };
  const Case  Cases[] = {
    { 1, 40, 49 }, { 1, 0, 13 }, { 1, -20, 0 }, { 2, -40, 0x40 }, { 2, 0, 0x40 | 36 }, { 2, 20, 0x40 | 50 },
    { 0, -13, 0 }, { 0, -14, 0x40 | 22 }, { 0, 50, 49 }, { 0, -50, 0x40 },
  };
  for (const Case &C : Cases) {
    Cache->Channels[1].VrefDqRange = C.Range;
    EXPECT_EQ (C.Code, EncodeVrefDqCode (&Ctx (), C.Offset, 1)) << (int)C.Range << " " << C.Offset;
  }
  EXPECT_EQ (-36, DecodeVrefDqCode (0x40));
  for (int o = -13; o <= 36; o++) {
    Cache->Channels[0].VrefDqRange = 1;
    EXPECT_EQ (o, DecodeVrefDqCode (EncodeVrefDqCode (&Ctx (), o, 0))) << o;
  }
  for (int o = -36; o <= 14; o++) {
    Cache->Channels[0].VrefDqRange = 2;
    EXPECT_EQ (o, DecodeVrefDqCode (EncodeVrefDqCode (&Ctx (), o, 0))) << o;
  }
}

TEST_F (VrefFixture, RangeChoiceOverRankPatterns)
{
  Populate (MEM_DDR4, 0x3);
  const uint8_t  R1 = 13, R2 = 0x40 | 36;            // offset 0 in each range
  struct Case { const char *Name; std::vector<uint8_t> Rank0, Rank1; uint8_t Expected; };
  const std::vector<Case>  Cases = {
    { "all range 1", { R1, R1, R1, R1, R1, R1, R1, R1 }, { R1, R1, R1, R1, R1, R1, R1, R1 }, 0 },
    // Both ranks fully in range 2: the running count reaches 16, not 8, so the channel counts as
    // mixed and gets a range (offsets 0 fit range 1); one such rank alone would not.
    { "both ranks range 2", { R2, R2, R2, R2, R2, R2, R2, R2 }, { R2, R2, R2, R2, R2, R2, R2, R2 }, 1 },
    { "low codes", { R2, (uint8_t)(0x40 | 10), R1, R1, R1, R1, R1, R1 }, { R1, R1, R1, R1, R1, R1, R1, R1 }, 2 },
    { "high codes", { R2, (uint8_t)(13 + 20), R1, R1, R1, R1, R1, R1 }, { R1, R1, R1, R1, R1, R1, R1, R1 }, 1 },
    // lo -15, hi 30: range 1 clips 2 steps, range 2 clips 16.
    { "both ends", { (uint8_t)(0x40 | 21), (uint8_t)(13 + 30), R1, R1, R1, R1, R1, R1 }, { R1, R1, R1, R1, R1, R1, R1, R1 }, 1 },
    // lo -30, hi 16: range 2 clips 2, range 1 clips 16.
    { "both ends low", { (uint8_t)(0x40 | 6), (uint8_t)(13 + 16), R1, R1, R1, R1, R1, R1 }, { R1, R1, R1, R1, R1, R1, R1, R1 }, 2 },
  };
  for (const Case &C : Cases) {
    for (int c = 0; c < 2; c++) {
      Cache->Channels[c].VrefDqRange = 0;
      RANK_MODE_REGISTERS  *B = Ctx ().Outputs.Channels[c].Dimms[0].RankModeRegisters;
      for (int i = 0; i < 8; i++) {
        B[0].VrefDqCode[i] = C.Rank0[i];
        B[1].VrefDqCode[i] = (c == 0) ? C.Rank1[i] : R1;
      }
    }
    size_t  Before = DramCommands ().Log[0][1].size ();
    EXPECT_EQ (0u, SelectVrefDqRangeStep (&Ctx ()));
    EXPECT_EQ (C.Expected, Range (0)) << C.Name;
    // A new range re-sends each device's VrefDQ per device, coded in that range (MR6 bit 6):
    // three MR6 per device (training on with the value, again, training off).
    size_t  Sent = 0;
    for (size_t i = Before; i < DramCommands ().Log[0][1].size (); i++) {
      Sent += (DramCommands ().Log[0][1][i].Type == 0xFE) ? 1 : 0;
    }
    EXPECT_EQ ((C.Expected != 0) ? 3u * 8 : 0u, Sent) << C.Name;
    if (C.Expected != 0) {
      for (int d = 0; d < 8; d++) {
        EXPECT_EQ ((C.Expected == 2) ? 0x40 : 0, DramCommands ().Mr6PerDevice[0][1][d] & 0x40) << C.Name << " device " << d;
      }
    }
  }
}

TEST_F (VrefFixture, Lpddr3ModeRegisterListByRate)
{
  Populate (MEM_LPDDR3, 0x3, 2133);
  ASSERT_EQ (0u, Lpddr3ModeRegisterStep (&Ctx ()));
  EXPECT_EQ (0x1E, DramCommands ().Lpddr3Mr[0][0][2]);
  EXPECT_EQ (0x43, DramCommands ().Lpddr3Mr[1][1][1]);
  EXPECT_EQ (0xFF, DramCommands ().Lpddr3Mr[0][1][10]);              // ZQ init before the list
  EXPECT_EQ (0x1E, Copy (Ctx ().Outputs.Channels[0].Dimms[0].RankModeRegisters[1].Mr[2]));
  EXPECT_EQ (0x30u, Mch ().Get (0x1C20, 4) & 0x30);
  // Later runs resend the stored values.
  Ctx ().Outputs.Channels[0].Dimms[0].RankModeRegisters[0].Mr[1] = 0x83;
  ASSERT_EQ (0u, Lpddr3ModeRegisterStep (&Ctx ()));
  EXPECT_EQ (0x83, DramCommands ().Lpddr3Mr[0][0][1]);

  Build (QzHost::DefaultBoard ());
  Populate (MEM_LPDDR3, 0x3, 2400);
  EXPECT_EQ (MEM_STATUS_FREQUENCY_ERROR, Lpddr3ModeRegisterStep (&Ctx ()));
}

TEST_F (VrefFixture, StuckModeRegisterPortTimesOut)
{
  Populate (MEM_LPDDR3, 0x1);
  DramCommands ().PortStuck = true;
  uint64_t  Before = QzHost::FakeMemoryPlatform ().NowMs;
  EXPECT_EQ (MEM_STATUS_TIMEOUT, WriteLpddr3ModeRegister (&Ctx (), 0, 0, 2, 0x1A, 0, 0));
  EXPECT_GE (QzHost::FakeMemoryPlatform ().NowMs - Before, 10000u);
  DramCommands ().PortStuck = false;
}

TEST_F (VrefFixture, Lpddr3ResetSendsMr63ToEveryRank)
{
  Populate (MEM_LPDDR3, 0x3);
  ASSERT_EQ (0u, ResetLpddr3 (&Ctx ()));
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      ASSERT_FALSE (DramCommands ().Log[c][r].empty ());
      EXPECT_EQ (63, DramCommands ().Log[c][r].back ().Bank);
      EXPECT_EQ (0xFCu, DramCommands ().Log[c][r].back ().Address);
    }
  }
  EXPECT_EQ (0x3u << 16, Mch ().Get (0x4590, 4) & (0xFu << 16));
  EXPECT_EQ (0u, Mch ().Get (0x401C, 4) & BIT15);                   // CKE flag dropped after the write
}

TEST_F (VrefFixture, ModeRegisterReadSwizzlesThroughTheBoardMaps)
{
  Populate (MEM_LPDDR3, 0x1);
  CHANNEL_INPUT_RECORD  &In = Ctx ().Inputs.ChannelInputs[0];
  const uint8_t  Dqs[8] = { 0, 2, 4, 6, 1, 3, 5, 7 };
  memcpy (In.DqsByteMap, Dqs, 8);
  for (int b = 0; b < 8; b++) {
    In.DqBitMap[0 + b]  = (uint8_t)(7 - b);             // byte 0 on lane 0, bits reversed
    In.DqBitMap[8 + b]  = (uint8_t)(16 + b);            // byte 1 on lane 1 as it is
    In.DqBitMap[16 + b] = (uint8_t)(32 + (b + 1) % 8);  // byte 2 rotated by one
    In.DqBitMap[24 + b] = (uint8_t)(48 + b);
  }
  DramCommands ().Lpddr3Mr[0][0][5] = 0x03;             // the port answers the byte on all four lanes
  uint8_t  Result[4];
  ASSERT_EQ (0u, ReadLpddr3ModeRegister (&Ctx (), 0, 0, 5, Result));
  EXPECT_EQ (0xC0, Result[0]);
  EXPECT_EQ (0x03, Result[1]);
  EXPECT_EQ (0x06, Result[2]);
  EXPECT_EQ (0x03, Result[3]);
  // An x32 device: bytes 1 and 3 copy bytes 0 and 2.
  Ctx ().Outputs.Channels[0].Dimms[0].DeviceWidth = 32;
  ASSERT_EQ (0u, ReadLpddr3ModeRegister (&Ctx (), 0, 0, 5, Result));
  EXPECT_EQ (0xC0, Result[1]);
  EXPECT_EQ (0x06, Result[3]);
  DramCommands ().PortStuck = true;
  EXPECT_EQ (MEM_STATUS_TIMEOUT, ReadLpddr3ModeRegister (&Ctx (), 0, 0, 5, Result));
  EXPECT_EQ (0, Result[0]);
  EXPECT_EQ (MEM_STATUS_TIMEOUT, SendDdr4PerDeviceMrCommand (&Ctx (), 0, 0, 0x815, 0x5));
  DramCommands ().PortStuck = false;
}

TEST_F (VrefFixture, PerDeviceMr6ReachesTheSelectedDevicesOnly)
{
  Populate (MEM_DDR4, 0x3);
  ASSERT_EQ (0u, SendDdr4PerDeviceMrCommand (&Ctx (), 1, 1, 0x0815, 0x105));
  EXPECT_EQ (0x815, DramCommands ().Mr6PerDevice[1][1][0]);
  EXPECT_EQ (0x815, DramCommands ().Mr6PerDevice[1][1][2]);
  EXPECT_EQ (0x815, DramCommands ().Mr6PerDevice[1][1][8]);
  EXPECT_EQ (0, DramCommands ().Mr6PerDevice[1][1][1]);
  EXPECT_EQ (0, DramCommands ().Mr6PerDevice[1][0][0]);
}

TEST_F (VrefFixture, Lpddr3LatencyMovesToSetBOnce)
{
  Populate (MEM_LPDDR3, 0x3, 1600);
  Ctx ().Inputs.Config.TrainingOptions = BIT6;
  Ctx ().Outputs.SavedDimmsVerified    = 1;
  Ctx ().Outputs.CaTrainingFlag        = 1;          // the JEDEC init sends the LPDDR3 list too
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      DramCommands ().Lpddr3Mr[c][r][0] = 0x40;         // every device supports set B
    }
    Ctx ().Outputs.Channels[c].Timing[0].CasWriteLatency = 8;
  }
  ASSERT_EQ (0u, Lpddr3LatencyStep (&Ctx ()));
  EXPECT_EQ (1, Copy (Ctx ().Outputs.Lpddr3WriteLatencySetB));
  EXPECT_EQ (10, Copy (Ctx ().Outputs.Channels[1].Timing[0].CasWriteLatency));
  EXPECT_EQ (0x1A | 0x40, DramCommands ().Lpddr3Mr[1][1][2]);     // the JEDEC init ran again with set B
  EXPECT_EQ (1, Copy (Ctx ().Outputs.SavedDimmsVerified));
  EXPECT_EQ (1, Copy (Ctx ().Outputs.Lpddr3LatencyDone));
  // Once per boot: a second call sends nothing, even with a CWL that differs again.
  Ctx ().Outputs.Channels[0].Timing[0].CasWriteLatency = 8;
  uint32_t  Starts = DramCommands ().Starts;
  size_t    Logged = DramCommands ().Log[0][0].size ();
  ASSERT_EQ (0u, Lpddr3LatencyStep (&Ctx ()));
  EXPECT_EQ (Starts, DramCommands ().Starts);
  EXPECT_EQ (Logged, DramCommands ().Log[0][0].size ());

  // One device without set B keeps set A and the timings.
  Build (QzHost::DefaultBoard ());
  Populate (MEM_LPDDR3, 0x3, 1600);
  Ctx ().Inputs.Config.TrainingOptions = BIT6;
  DramCommands ().Lpddr3Mr[0][0][0] = 0x40;
  Ctx ().Outputs.Channels[0].Timing[0].CasWriteLatency = 8;
  ASSERT_EQ (0u, Lpddr3LatencyStep (&Ctx ()));
  EXPECT_EQ (0, Copy (Ctx ().Outputs.Lpddr3WriteLatencySetB));
  EXPECT_EQ (8, Copy (Ctx ().Outputs.Channels[0].Timing[0].CasWriteLatency));
}

TEST_F (VrefFixture, MrShadowsPackTwoDimmsOfTwoRanks)
{
  Populate (MEM_DDR4, 0xF);
  Ctx ().Outputs.ClockPeriodFs       = 833333;
  Ctx ().Inputs.Config.TwoPointMode  = 3;
  for (int r = 0; r < 4; r++) {
    RANK_MODE_REGISTERS  &B = Ctx ().Outputs.Channels[1].Dimms[r / 2].RankModeRegisters[r & 1];
    for (int m = 0; m < 7; m++) {
      B.Mr[m] = (uint16_t)(0x100 * r + m);
    }
    for (int b = 0; b < 9; b++) {
      B.VrefDqCode[b] = (uint8_t)(0x80 | (0x10 * r + b));   // bit 7 is not part of the code
    }
  }
  ASSERT_EQ (0u, ProgramMrShadowsStep (&Ctx ()));
  EXPECT_EQ (0x01010100u, Mch ().Get (GetDataTrainFeedbackAddress (1, 1), 4));   // rank 1 MR0, MR1
  EXPECT_EQ (0x01020002u, Mch ().Get (GetDataTrainFeedbackAddress (1, 4), 4));   // MR2 of ranks 0 and 1
  EXPECT_EQ (0x03020202u, Mch ().Get (GetDataTrainFeedbackAddress (1, 5), 4));   // MR2 of ranks 2 and 3
  EXPECT_EQ (0x03050205u, Mch ().Get (GetDataTrainFeedbackAddress (1, 7), 4));   // MR5 of ranks 2 and 3
  EXPECT_EQ (0x1716151413121110ull, Mch ().Get (0x43B8 + 0x400 + 8, 8));         // rank 1's codes
  EXPECT_EQ (0x00010000u, Mch ().Get (0x43A0 + 0x400, 4));
  EXPECT_EQ (0x00050004u, Mch ().Get (0x43A8 + 0x400, 4));
  EXPECT_EQ (0xB550047Fu, Mch ().Get (0x43CC + 0x400, 4));                       // 150 ns: 180.0001 clocks, 181
}

TEST_F (VrefFixture, EnableRanksByType)
{
  struct Case { MEMORY_DDR_TYPE Type; uint8_t Ranks; uint32_t Lp, D4; };
  for (const Case &C : { Case { MEM_LPDDR3, 0x3, 0x606, 0 }, Case { MEM_DDR4, 0x5, 0, 0x20002 }, Case { MEM_DDR3, 0x3, 0, 0 } }) {
    Build (QzHost::DefaultBoard ());
    Populate (C.Type, C.Ranks);
    Ctx ().Outputs.Channels[1].Status = 1;
    Mch ().EnableWriteLog (true);
    ASSERT_EQ (0u, EnableRanksStep (&Ctx ()));
    EXPECT_EQ (C.Lp, Mch ().Get (0x4224, 4)) << C.Type;
    EXPECT_EQ (C.D4, Mch ().Get (0x4228, 4)) << C.Type;
    EXPECT_EQ (BIT4, Mch ().Get (0x4254, 4) & BIT4) << C.Type;
    EXPECT_EQ (0u, Mch ().Get (0x4654, 4)) << C.Type;                // the absent channel
    std::vector<uint32_t>  RankFields;
    for (const auto &W : Mch ().WriteLog ()) {
      if (W.Offset == GetDataControl0Address (0, MEM_BYTE_LANES)) {
        EXPECT_EQ (BIT20, W.Value & BIT20);
        RankFields.push_back ((uint32_t)(W.Value >> 22) & 3);
      }
    }
    EXPECT_EQ ((C.Ranks == 0x5) ? std::vector<uint32_t> ({ 0, 2 }) : std::vector<uint32_t> ({ 0, 1 }), RankFields) << C.Type;
  }
}

}  // namespace
