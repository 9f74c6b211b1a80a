/** @file  The test engine's programming and runs on the memory fixture: count codes, the loop
           field, rank lists, the sub-loop plans, the wedged-engine time-out as the dispatcher sees
           it, the pattern buffer, and the DDR-IO resets. **/
#include "TrainingTestSupport.h"

using namespace MemoryInitTest;

namespace {

class TestEngineTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  uint64_t Reg (uint32_t Offset, uint32_t Width = 4) { return Mch ().Get (Offset, Width); }
  std::vector<uint32_t> WritesTo (uint32_t Offset)
  {
    std::vector<uint32_t>  Values;
    for (auto &W : Board->SystemAgent ().WriteLog ()) {
      if (W.Offset == Offset) {
        Values.push_back ((uint32_t)W.Value);
      }
    }
    return Values;
  }
};

TEST_F (TestEngineTest, CountCodes)
{
  struct { UINT32 Count, Threshold, Code; } Cases[] = {
    { 100, 64, 7 }, { 25, 64, 0x59 }, { 64, 64, 6 }, { 127, 128, 0xFF }, { 128, 128, 7 }, { 256, 128, 8 }, { 3, 32, 0x23 },
  };
  for (auto &Row : Cases) {
    EXPECT_EQ (EncodeTestCount (Row.Count, Row.Threshold), Row.Code) << Row.Count;
  }
}

TEST_F (TestEngineTest, SetUpProgramsTheEngine)
{
  TEST_CONTROL_SETUP  Control = { 100, 3, 9, 0 };
  ASSERT_EQ (SetupPatternTest (0x1, &Ctx (), 0, 128, 10, &mDataTestAddress, 0, &Control, FALSE, 0, 300), 0u);
  EXPECT_EQ (Control.Burst, 7) << "the record keeps the burst's code";
  EXPECT_EQ (Reg (0x49A0), 8u) << "m = 7, loop field 4";
  EXPECT_EQ (Reg (0x48A8, 8), 2ull << 32 | 0x1800 | 1u << 28);
  EXPECT_EQ (Reg (0x48B0), 0u) << "channel 1 outside the mask is off";
  EXPECT_EQ (Reg (0x4808), (255u | 0x80000) << 8 | 7 | 0x400000) << "spacing limited to 255";
  EXPECT_EQ (Reg (0x480C), (255u | 0x80000) << 8 | 7);
  EXPECT_EQ (Reg (0x4200), 7u | 3u << 8 | 9u << 16);
  EXPECT_EQ (Reg (0x4100), 0x8692u);
  EXPECT_EQ (Reg (0x4330), 0xFFFF0001u);
  // Wrap: column 1023 & 0xFF8 in bits 3-11; column rate 0 is 0 with the top bit (bit 19).
  EXPECT_EQ (Reg (0x48E8, 8), 1016ull);
  EXPECT_EQ ((Reg (0x4910, 8) >> 12) & 0x1F, 0u);
  EXPECT_EQ (Reg (0x4910) & BIT19, BIT19);
  EXPECT_EQ ((Reg (0x4910, 8) >> 3) & 0xFF, 1u) << "column step";
  EXPECT_EQ ((Reg (0x4910, 8) >> 56) & 0x1F, 0x5u) << "rank rate code";

  // The canned set-ups and their loop values.
  struct { int Which; UINT8 Exponent; UINT8 Kind, Loop; } Cases[] = {
    { 0, 4, 2, 1 }, { 0, 10, 2, 6 }, { 1, 7, 0, 1 }, { 1, 12, 0, 5 }, { 2, 0, 0, 1 },
  };
  for (auto &Row : Cases) {
    if (Row.Which == 0) {
      SetupCommandTest (&Ctx (), 0x3, Row.Exponent, 0);
    } else if (Row.Which == 1) {
      SetupDataTest (&Ctx (), 0x3, Row.Exponent, 0);
    } else {
      SetupReadOnlyTest (&Ctx (), 0x3);
    }
    EXPECT_EQ (Copy (Ctx ().Outputs.TestKind), Row.Kind) << Row.Which << " " << (int)Row.Exponent;
    EXPECT_EQ (Copy (Ctx ().Outputs.TestLoop), Row.Loop) << Row.Which << " " << (int)Row.Exponent;
  }
}

TEST_F (TestEngineTest, SelectTestRanksListsThePresentOnes)
{
  Mch ().Set (0x48E8, 8, 0xFFull << 56);
  EXPECT_EQ (SelectTestRanks (&Ctx (), 0, 0xA), 1u);
  EXPECT_EQ (Reg (0x4930), 1u);
  EXPECT_EQ ((Reg (0x48E8, 8) >> 56) & 7, 0u);
  EXPECT_EQ (Reg (0x48A8) & BIT11, BIT11);
  Ctx ().Outputs.Channels[1].RankPresentMask = 0xF;
  EXPECT_EQ (SelectTestRanks (&Ctx (), 1, 0xD), 2u);
  EXPECT_EQ (Reg (0x4934), 0x320u);
  EXPECT_EQ ((Reg (0x48F0, 8) >> 56) & 7, 2u);
  EXPECT_EQ (SelectTestRanks (&Ctx (), 0, 0x4), 0u);
  EXPECT_EQ (Reg (0x4930), 0u);
  EXPECT_EQ (Reg (0x48A8) & BIT11, 0u);
  EXPECT_EQ (SelectTestRanks (&Ctx (), 2, 0x1), 0u);
}

TEST_F (TestEngineTest, RunsReportErrorsAndKindsChangeTheirRegisters)
{
  QzHost::FakeMemoryTestEngineFail (0x2);
  EXPECT_EQ (RunPatternTest (0x3, &Ctx (), TEST_KIND_DATA, NULL, TRUE, 0), 2u);
  EXPECT_EQ (RunPatternTest (0x1, &Ctx (), TEST_KIND_DATA, NULL, TRUE, 0), 0u);
  // Kind 1 runs four sub-loops, the first clearing errors, each with its burst and loop count.
  Board->SystemAgent ().EnableWriteLog (true);
  CONST UINT8  Loops[4] = { 3, 3, 7, 5 };
  RunPatternTest (0x1, &Ctx (), TEST_KIND_MARGIN, Loops, TRUE, 0);
  EXPECT_EQ (WritesTo (0x4800), (std::vector<uint32_t> { 5, 1, 1, 1 }));
  EXPECT_EQ (WritesTo (0x49A0), (std::vector<uint32_t> { 8, 8, 128, 32 }));
  EXPECT_EQ (WritesTo (0x4200)[2], 0x53u | 10u << 8 | 63u << 16);
  // Kind 15 with stop-at-first-error: one run, and 0x400C keeps the modified fields.
  QzHost::FakeMemoryTestEngineFail (0x1);
  Ctx ().RegisterCache->Channels[0].TurnaroundRdRd = 0x00040404;
  Mch ().Set (0x4330, 4, 0xFFFF3001);
  Mch ().ClearWriteLog ();
  EXPECT_EQ (RunPatternTest (0x1, &Ctx (), 15, NULL, TRUE, 0), 1u);
  EXPECT_EQ (WritesTo (0x4800).size (), 1u);
  EXPECT_EQ (Reg (0x400C), 0x00040404u);
  // Without the stop flag all eight sub-loops run and the image comes back.
  Mch ().Set (0x4330, 4, 0xFFFF0001);
  Ctx ().RegisterCache->Channels[0].TurnaroundRdRd = 0x00010101;
  RunPatternTest (0x1, &Ctx (), 15, NULL, TRUE, 0);
  EXPECT_EQ (Reg (0x400C), 0x00010101u);
  EXPECT_EQ (WritesTo (0x400C)[4], 0x00040404u) << "sub-loop 3 adds 3 to the three fields";
}

// A row whose test never completes: the run gives up after its bound and the dispatcher fails the row.
UINT32 RunOneTest (MEMORY_INIT_CONTEXT *Context)
{
  return (RunPatternTest (0x3, Context, TEST_KIND_DATA, NULL, TRUE, 0) == 0x3) ? 0 : 1;
}

TEST_F (TestEngineTest, AWedgedEngineFailsItsChannelsAndTheRow)
{
  QzHost::FakeMemoryTestEngineFail (0);
  CONST MEMORY_INIT_STEP  Rows[] = { { RunOneTest, STEP_CHECKPOINT_RUNNING, 80, 0, 0x71, 255 } };
  Ctx ().Inputs.Mode = MEM_MODE_COLD;
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 1), 1u) << "a finished run passes";
  QzHost::FakeMemoryTestEngineStuck (true);
  Mch ().Set (0x4804, 4, 0x10000);
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 1), (UINT32)MEM_STATUS_TIMEOUT);
  EXPECT_EQ (Copy (Ctx ().EngineTimedOut), 1);
  EXPECT_EQ (Copy (Ctx ().Outputs.EngineTimeoutStatus), 0u) << "the start cleared the status; nothing came";
}

TEST_F (TestEngineTest, PatternBuffer)
{
  Board->SystemAgent ().EnableWriteLog (true);
  LoadRepeatedPattern (&Ctx (), 0x1, 0x0, 1, 4095);
  // Bit 0 is 1 without inversion: beat 0xCC, the other bits beat 0xF0; row 2 has bit 0 set (0xCC bit 2).
  std::vector<uint32_t>  Low = WritesTo (0x429C);
  ASSERT_EQ (Low.size (), 8u) << "eight rows (channel 0's port)";
  EXPECT_EQ (WritesTo (0x469C).size (), 8u) << "and channel 1's";
  EXPECT_EQ (Low[0], 0u);
  EXPECT_EQ (Low[2], 1u);
  EXPECT_EQ (Low[4], 0xFFFFFFFEu) << "row 4: 0xF0 bit 4 set, 0xCC bit 4 clear";
  EXPECT_EQ (WritesTo (0x4290)[0], 4095u + 0x08000000u);
  EXPECT_EQ (WritesTo (0x4294).back (), 0u) << "the writes end with 0";
  Mch ().ClearWriteLog ();
  LoadRepeatedPattern (&Ctx (), 0x1, 0x0, 3, 4094);
  EXPECT_EQ (WritesTo (0x4290).size (), 16u) << "entries past 4095 are not written";
  Mch ().ClearWriteLog ();
  LoadDefaultDataPatterns (&Ctx ());
  EXPECT_EQ (WritesTo (0x4290).size (), 62u * 8);
  EXPECT_EQ (Reg (0x4138), 0x0A010102u);
  EXPECT_EQ (Reg (0x4518), 0x00EF0D08u) << "the copy triplet of channel 1";
}

TEST_F (TestEngineTest, DdrIoResets)
{
  // Mode 16: each channel gets its own data control 0 back.
  Mch ().Set (0x0080, 4, 0x01000011);
  Mch ().Set (0x0180, 4, 0x01000022);
  ASSERT_EQ (ResetDdrIoWithMode (&Ctx (), 16), 0u);
  EXPECT_EQ (Reg (0x3080), 0x01000011u);
  EXPECT_EQ (Reg (0x3180), 0x01000022u);
  EXPECT_EQ (Reg (0x5030) & BIT24, 0u);
  // Mode 0: the per-byte fields are cleared around the reset and restored.
  Mch ().Set (0x0244, 4, 0x3F);
  Mch ().Set (0x0268, 4, 0x1F000);
  Ctx ().RegisterCache->IoControlImage = 0x100;
  Board->SystemAgent ().EnableWriteLog (true);
  ResetDdrIoWithMode (&Ctx (), 0);
  EXPECT_EQ (WritesTo (0x0244), (std::vector<uint32_t> { 0, 0x3F }));
  EXPECT_EQ (WritesTo (0x2008), (std::vector<uint32_t> { 0x00800120, 0x100 }));
  // A reset that never completes is a time-out.
  Mch ().SetStuck (true);
  EXPECT_EQ (ResetDdrIo (&Ctx ()), (UINT32)MEM_STATUS_TIMEOUT);
}

}  // namespace
