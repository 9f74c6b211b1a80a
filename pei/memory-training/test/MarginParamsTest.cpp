/** @file  The margin-parameter writers on the memory fixture: the clamps of each code, the composite
           sub-directions, the rank-delay loads, the reference voltages (CPU generator and DDR4 DRAM
           through the simulated command path), the command groups, and the bounds on what the
           platform passes through the exported record. **/
#include "TrainingTestSupport.h"

#include <DramCommandModel.h>
#include <DramEyeModel.h>
#include <HostMachine.h>
#include <PolicyBuilder.h>

#include <cstring>

using namespace MemoryInitTest;
using QzHost::DramCommands;

namespace {

class MarginParamsTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  static int32_t Signed (uint32_t Value, int Shift, int Width)
  {
    int32_t  Field = (int32_t)((Value >> Shift) & ((1u << Width) - 1));
    return (Field & (1 << (Width - 1))) ? Field - (1 << Width) : Field;
  }
  UINT32 Move (MARGIN_PARAM Param, INT32 Offset, UINT8 Sub = 0, UINT8 Byte = 0, UINT8 Keep = 0)
  {
    return SetMarginOffset (&Ctx (), Param, Offset, Sub, FALSE, 0, 0, Byte, Keep, FALSE, RANK_UPDATE_GIVEN);
  }
};

TEST_F (MarginParamsTest, EachCodeClampsIntoItsField)
{
  struct { MARGIN_PARAM Param; INT32 Offset; int Shift, Width; int32_t Expected; } Cases[] = {
    { MARGIN_READ_TIMING, 40, 6, 6, 31 },            { MARGIN_READ_TIMING, -40, 6, 6, -32 },
    { MARGIN_READ_VREF, -70, 24, 7, -64 },           { MARGIN_READ_VREF, 70, 24, 7, 63 },
    { MARGIN_RECEIVE_ENABLE_OFFSET, -5, 0, 6, -5 },  { MARGIN_WRITE_TIMING, 12, 12, 6, 12 },
    { MARGIN_WRITE_STROBE, -33, 18, 6, -32 },
  };
  for (auto &Row : Cases) {
    ASSERT_EQ (Move (Row.Param, Row.Offset, 0, 3), 0u);
    EXPECT_EQ (Signed (Reg (0x3 * 0x200 + 0x7C), Row.Shift, Row.Width), Row.Expected) << (int)Row.Param << " " << Row.Offset;
  }
  // Data and strobe move together; the shadow stays the resting value without keep.
  Move (MARGIN_WRITE_DATA_AND_STROBE, 7, 0, 1);
  EXPECT_EQ (Reg (0x200 + 0x7C), 7u << 12 | 7u << 18);
  EXPECT_EQ (Copy (Out (0).DataOffsetShadow[1]), 0u);
  Move (MARGIN_READ_TIMING, 3, 0, 1, TRUE);
  EXPECT_EQ (Copy (Out (0).DataOffsetShadow[1]), 3u << 6);
  // A later move of another field composes over the resting value, not over the last move.
  Move (MARGIN_WRITE_TIMING, 1, 0, 1);
  EXPECT_EQ (Reg (0x200 + 0x7C), 3u << 6 | 1u << 12);
  // The load bits of the byte's data control 0: RX for read timing, TX for write timing.
  EXPECT_EQ ((Reg (0x200 + 0x80) >> 20) & 0xF, 2u);
  SetMarginOffset (&Ctx (), MARGIN_READ_TIMING, 1, 0, FALSE, 0, 3, 1, FALSE, FALSE, RANK_UPDATE_GIVEN);
  EXPECT_EQ ((Reg (0x200 + 0x80) >> 20) & 0xF, 1u | 3u << 2);
}

TEST_F (MarginParamsTest, CompositeCodesSplitIntoVrefAndSkew)
{
  Move (MARGIN_READ_VREF_AND_DIAGONALS, 8, 0);
  EXPECT_EQ (Signed (Reg (0x7C), 24, 7), 10);
  EXPECT_EQ (Signed (Reg (0x7C), 6, 6), 0);
  Move (MARGIN_READ_VREF_AND_DIAGONALS, 9, 2);
  EXPECT_EQ (Signed (Reg (0x7C), 24, 7), 9);
  EXPECT_EQ (Signed (Reg (0x7C), 6, 6), 3);
  Move (MARGIN_READ_VREF_AND_DIAGONALS, 9, 1);
  EXPECT_EQ (Signed (Reg (0x7C), 6, 6), -3);
  Move (MARGIN_READ_DIAGONALS, 6, 0);
  EXPECT_EQ (Signed (Reg (0x7C), 6, 6), -2);
  EXPECT_EQ (Signed (Reg (0x7C), 24, 7), 6);
  // Write diagonals: the CPU Vref moves, the write timing takes the skew.
  Move (MARGIN_WRITE_DIAGONALS, 9, 1);
  EXPECT_EQ (Signed (Reg (0x84), 14, 7), 9);
  EXPECT_EQ (Signed (Reg (0x7C), 12, 6), 3);
}

TEST_F (MarginParamsTest, UnhandledCodesAndChannelsWriteNothing)
{
  Board->SystemAgent ().EnableWriteLog (true);
  for (MARGIN_PARAM Param : { (MARGIN_PARAM)7, (MARGIN_PARAM)12, (MARGIN_PARAM)13, (MARGIN_PARAM)14, (MARGIN_PARAM)34 }) {
    EXPECT_EQ (Move (Param, 1), (UINT32)MEM_STATUS_INVALID_PARAMETER) << (int)Param;
  }
  EXPECT_EQ (SetMarginOffset (&Ctx (), MARGIN_READ_TIMING, 1, 0, FALSE, 2, 0, 0, TRUE, FALSE, 0), (UINT32)MEM_STATUS_INVALID_PARAMETER);
  EXPECT_EQ (SetMarginOffset (&Ctx (), MARGIN_READ_TIMING, 1, 0, FALSE, 255, 0, 0, TRUE, FALSE, 0), (UINT32)MEM_STATUS_INVALID_PARAMETER);
  SetCommandGroupTiming (&Ctx (), 7, COMMAND_GROUP_1, 1, 0, 5, TRUE);
  SetCommandGroupTiming (&Ctx (), 0, 9, 1, 0, 5, TRUE);
  EXPECT_TRUE (Board->SystemAgent ().WriteLog ().empty ());
}

TEST_F (MarginParamsTest, ExportedRecordBoundsTheChannelAndByte)
{
  QzHost::PolicyBuilder  Policy;
  QzHost::BuildBoardPolicy (Board->Description (), Policy);
  Policy.Build ();
  uint8_t  *Memory   = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::MemoryInitConfig));
  uint8_t  *Platform = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::MemoryPlatformConfig));
  MEMORY_PLATFORM_CALL_TABLE  Slots = QzHost::FakeMemoryPlatformCallTable ();
  memcpy (Platform + MEM_PLATFORM_CALLS_OFFSET, &Slots, MEMORY_PLATFORM_SLOTS * 4);
  SetUpPlatformCallTable (&Ctx (), Memory, Platform);
  MEMORY_PLATFORM_EXPORTS  Exports;
  memcpy (&Exports, Platform + MEM_PLATFORM_EXPORTS_OFFSET, sizeof (Exports));
  auto  Margin  = (decltype (&SetMarginOffset))Exports.SetMarginOffset;
  auto  Command = (decltype (&SetCommandGroupTiming))Exports.SetCommandGroupTiming;
  auto  Vref    = (decltype (&SetVrefOffset))Exports.SetVrefOffset;

  // Out-of-range channel: nothing written, 2 (ASan sees no access past the two records).
  Board->SystemAgent ().EnableWriteLog (true);
  EXPECT_EQ (Margin (&Ctx (), MARGIN_WRITE_TIMING, 5, 0, FALSE, 9, 0, 0, TRUE, FALSE, 0), (UINT32)MEM_STATUS_INVALID_PARAMETER);
  Command (&Ctx (), 200, COMMAND_GROUP_CONTROL, 0xFF, 0, 5, TRUE);
  EXPECT_TRUE (Board->SystemAgent ().WriteLog ().empty ());
  EXPECT_EQ (Vref (&Ctx (), 9, TRUE, 1, 0, 0, 0, TRUE), 6u);

  // A byte past the lanes is the channel broadcast, composed from zero; keep fills every shadow.
  for (int b = 0; b < MEM_BYTE_LANES; b++) {
    Out (1).DataOffsetShadow[b] = 0x3Fu << 24;
  }
  EXPECT_EQ (Margin (&Ctx (), MARGIN_WRITE_TIMING, 5, 0, FALSE, 1, 0, 40, TRUE, FALSE, 0), 0u);
  EXPECT_EQ (Reg (0x317C), 5u << 12);
  for (int b = 0; b < MEM_BYTE_LANES; b++) {
    EXPECT_EQ (Copy (Out (1).DataOffsetShadow[b]), 5u << 12) << b;
  }
  // Rank bits above 3 are ignored: the DIMM's clock fields beyond rank 3 do not exist.
  Out (0).ClockDelay[0] = 10;
  Command (&Ctx (), 0, COMMAND_GROUP_CLOCK, 0xF1, 0, 2, TRUE);
  EXPECT_EQ (Reg (0x180C) & 0x7F, 12u);
  EXPECT_EQ (Reg (0x180C) >> 28, 0u);
}

TEST_F (MarginParamsTest, ReceiveEnableMovesEveryRankAndClamps)
{
  Out (0).RcvEnDelay[0][2] = 100;
  Out (0).RcvEnDelay[1][2] = 400;
  ASSERT_EQ (Move (MARGIN_RECEIVE_ENABLE, -63, 0, 2), 0u);
  EXPECT_EQ (Reg (0x400 + 0x00) & 0x1FF, 0u);
  EXPECT_EQ (Reg (0x400 + 0x04) & 0x1FF, 148u);
  Move (MARGIN_RECEIVE_ENABLE, 63, 0, 2);
  EXPECT_EQ (Reg (0x400 + 0x00) & 0x1FF, 352u);
  EXPECT_EQ (Reg (0x400 + 0x04) & 0x1FF, 511u);
  EXPECT_EQ (Copy (Out (0).RcvEnDelay[1][2]), 400) << "the shadow keeps the resting delay";
  // The load takes the rank the test engine runs: index 1 of the rank list is rank 1.
  Mch ().Set (0x48D8, 8, 1ull << 56);
  Mch ().Set (0x4930, 4, 0x10);
  Move (MARGIN_RECEIVE_ENABLE, 1, 0, 2);
  EXPECT_EQ ((Reg (0x400 + 0x80) >> 20) & 0xF, 1u | 1u << 2);
}

TEST_F (MarginParamsTest, PerBitWordsAndTheirShadows)
{
  SetMarginOffset (&Ctx (), MARGIN_READ_BIT_DESKEW, (INT32)0x89ABCDEFu, 0, FALSE, 1, 2, 4, TRUE, FALSE, 0);
  EXPECT_EQ (Reg (4 * 0x200 + 0x100 + 0x10 + 8), 0x89ABCDEFu);
  for (int Bit = 0; Bit < 8; Bit++) {
    EXPECT_EQ (Out (1).ReadBitDeskew[2][4][3 * Bit + 1], (0x89ABCDEFu >> (4 * Bit)) & 0xF) << Bit;
  }
  SetMarginOffset (&Ctx (), MARGIN_WRITE_BIT_DESKEW, (INT32)0x88888888u, 0, TRUE, 0, 1, 0, TRUE, FALSE, 0);
  EXPECT_EQ (Reg (0x3634), 0x88888888u);
  EXPECT_EQ (Out (0).WriteBitDeskew[1][7][1], 8);
  EXPECT_EQ (Out (1).WriteBitDeskew[1][0][22], 8);
  EXPECT_EQ ((Reg (0x3180) >> 20) & 0xF, 2u | 1u << 2) << "TX load of rank 1 on the broadcast";
}

TEST_F (MarginParamsTest, AllChannelsWriteTheBroadcastAndLoadThePresentRank)
{
  Out (1).RankPresentMask = 0xC;
  SetMarginOffset (&Ctx (), MARGIN_READ_VREF, 12, 0, TRUE, 0, 1, MARGIN_BYTE_FROM_ZERO, TRUE, FALSE, 0);
  EXPECT_EQ (Reg (0x367C), 12u << 24);
  EXPECT_EQ ((Reg (0x3080) >> 20) & 0xF, 1u | 1u << 2);
  EXPECT_EQ ((Reg (0x3180) >> 20) & 0xF, 1u | 2u << 2) << "rank 1 absent: the lowest present rank";
  EXPECT_EQ (Copy (Out (1).DataOffsetShadow[8]), 12u << 24);
}

TEST_F (MarginParamsTest, CpuVrefTargetsAndTheirClamp)
{
  Ctx ().RegisterCache->VrefImage = (uint32_t)(-60 & 0x7F) << 14;
  SetVrefOffset (&Ctx (), VREF_DATA_CHANNEL0, FALSE, -10, 0, 0, 0, TRUE);
  EXPECT_EQ (Signed (Reg (0x84), 14, 7), -63);
  EXPECT_EQ (Reg (0x84) & BIT30, BIT30) << "the generator latched the field";
  EXPECT_EQ (QzHost::DramEyeModel ().LatchedVref >> 14 & 0x7F, (uint32_t)(-63 & 0x7F));
  EXPECT_EQ (Copy (Ctx ().RegisterCache->VrefImage), (uint32_t)(-60 & 0x7F) << 14) << "no keep";
  SetVrefOffset (&Ctx (), VREF_COMMAND, TRUE, 5, 0, 0, 0, TRUE);
  EXPECT_EQ (Signed (Reg (0x84), 0, 7), 5);
  EXPECT_EQ (Signed (Ctx ().RegisterCache->VrefImage, 0, 7), 5);
  SetVrefOffset (&Ctx (), VREF_COMMAND_SECOND, FALSE, -2, 0, 0, 0, TRUE);
  EXPECT_EQ (Signed (Reg (0x84), 7, 7), -2);
  // Non-DDR4 code 5 moves the channel's CPU field from its resting value, by at most 63.
  Move (MARGIN_WRITE_VREF, 80);
  EXPECT_EQ (Signed (Reg (0x84), 14, 7), 3);
}

TEST_F (MarginParamsTest, Ddr4WriteVrefMovesTheDram)
{
  Populate (MEM_DDR4);
  RANK_MODE_REGISTERS  &Mr = Out (0).Dimms[0].RankModeRegisters[0];
  Mr.Mr[6] = 0x0400 | 3;                                     // tCCD_L bits kept; range 1 value 3 = offset -10
  DramCommands ().Log[0][0].clear ();
  // 50 is clamped to 36 before it is added: -10 + 36 = 26, code 39.
  SetMarginOffset (&Ctx (), MARGIN_WRITE_VREF, 50, 0, FALSE, 0, 1, 0, FALSE, TRUE, 0);
  ASSERT_EQ (DramCommands ().Log[0][0].size (), 3u);
  EXPECT_EQ (DramCommands ().Log[0][0][0].Address, 0x0400u | 0x80 | 39);
  EXPECT_EQ (DramCommands ().Log[0][0][2].Address, 0x0400u | 39) << "training mode off at the end";
  EXPECT_EQ (Copy (Mr.Mr[6]), 0x0403) << "no keep: the shadow stays";
  EXPECT_TRUE (DramCommands ().Log[0][1].empty ()) << "rank mask 1: rank 0 only";
  // Keep: the shadow and every device code take the value.
  SetRankVrefDq (&Ctx (), 0, 1, 4, TRUE);
  RANK_MODE_REGISTERS  &Mr1 = Out (0).Dimms[0].RankModeRegisters[1];
  EXPECT_EQ (Copy (Mr1.Mr[6]), 17);
  EXPECT_EQ (Mr1.VrefDqCode[7], 17);
}

TEST_F (MarginParamsTest, CommandGroups)
{
  // Clock: -3 on a delay of 1 wraps to 126, and the rank's data delays move with it.
  Out (0).ClockDelay[1] = 1;
  Out (0).ClockDelay[0] = 20;
  Out (0).TxDataDelay[1][0] = 2;
  Out (0).RcvEnDelay[1][0] = 50;
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CLOCK, 0x2, 0, -3, TRUE);
  EXPECT_EQ ((Reg (0x180C) >> 7) & 0x7F, 126u);
  EXPECT_EQ (Reg (0x180C) & 0x7F, 20u);
  EXPECT_EQ (Copy (Out (0).ClockDelay[1]), 126);
  EXPECT_EQ (Copy (Out (0).TxDataDelay[1][0]), 0) << "clamped at 0";
  EXPECT_EQ (Copy (Out (0).RcvEnDelay[1][0]), 47);
  EXPECT_EQ (Reg (0x04) & 0x1FF, 47u);
  // Tied clocks: rank 1 selects rank 0 too.
  Ctx ().Inputs.Config.TrainingOptions = BIT9;
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CLOCK, 0x2, 0, 1, FALSE);
  EXPECT_EQ (Reg (0x180C) & 0x7F, 21u);
  // Groups 1-3 write both halves, clamped to 0..127.
  SetCommandGroupTiming (&Ctx (), 1, COMMAND_GROUP_1, 0, 0, 200, TRUE);
  EXPECT_EQ (Reg (0x1508), 127u * 129);
  EXPECT_EQ (Copy (Out (1).CmdDelay1408[1]), 127u);
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_2, 0, 0, 9, TRUE);
  EXPECT_EQ (Reg (0x1208), 9u * 129);
  EXPECT_EQ (Reg (0x1A08), 9u * 129);
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_3, 0, 0, -4, FALSE);
  EXPECT_EQ (Reg (0x1208), 0u);
  EXPECT_EQ (Copy (Out (0).CmdDelay1208[0]), 9u);
  // Control: selected ranks take the value, the others their shadows.
  Out (0).ControlDelay[1] = 33;
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CONTROL, 0x1, 0, 40, TRUE);
  EXPECT_EQ (Reg (0x1C18), 40u | 33u << 7);
  UINT16  Max = 0;
  GetCommandGroupRange (&Ctx (), 0, 0x3, 0, &Max);
  EXPECT_EQ (Max, 40);
  UINT16  Low = 0, High = 0;
  GetRankDataDelayRange (&Ctx (), 0, 0x2, &Low, &High);
  EXPECT_EQ (Low, 0);
  EXPECT_EQ (High, 47);
}

TEST_F (MarginParamsTest, Lpddr3ControlAndClockMaps)
{
  Populate (MEM_LPDDR3);
  Ctx ().Outputs.ControlMirroring = 1;
  Ctx ().Inputs.Config.Lpddr3ControlMap = 0x0A;            // channel 0: fields 1 and 3 use copy 1
  Out (0).ControlDelayCopy[1] = 20;
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CONTROL, 0x1, 0, 10, TRUE);
  EXPECT_EQ (Reg (0x1C18), 10u | 10u << 14) << "field 2 mirrors rank 0";
  // 0x1218 from the copies: fields 10, 20, 10, 20, then field 2 = (10 + 20) / 2 and field 3 cleared.
  EXPECT_EQ (Reg (0x1218), 10u | 20u << 7 | 15u << 14);
  // LPDDR3 group 2: the sub-group mask picks the halves.
  Out (0).CmdDelay1A08[1] = 7;
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_2, 0, BIT0, 30, FALSE);
  EXPECT_EQ (Reg (0x1A08), 30u | 7u << 7);
  // Clock 1 moves the bytes its map lists.
  Ctx ().Inputs.ChannelInputs[0].DqByteMap[1] = 0x0C;
  Out (0).RcvEnDelay[0][3] = 100;
  Out (0).RcvEnDelay[0][1] = 100;
  SetCommandGroupTiming (&Ctx (), 0, COMMAND_GROUP_CLOCK, 0, BIT1, 5, TRUE);
  EXPECT_EQ (Copy (Out (0).RcvEnDelay[0][3]), 105);
  EXPECT_EQ (Copy (Out (0).RcvEnDelay[0][1]), 100);
  EXPECT_EQ ((Reg (0x180C) >> 7) & 0x7F, 5u);
}

}  // namespace
