/** @file  DDR4 VrefDQ codes and the range choice after training; the LPDDR3 mode-register port
           and mode-register list. **/
#include "MemoryInitTestSupport.h"

#include <DramCommandModel.h>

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
    EXPECT_EQ (0u, SelectVrefDqRangeStep (&Ctx ()));
    EXPECT_EQ (C.Expected, Range (0)) << C.Name;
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

}  // namespace
