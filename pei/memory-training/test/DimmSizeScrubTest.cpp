/** @file  The DIMM size check and the scrub on the test engine and the DRAM model. **/
#include "TrainingTestSupport.h"

#include <DramModelReceiveEnable.h>
#include <FakeMemoryPlatform.h>

#include <algorithm>

namespace {

using MemoryTrainingTest::TrainingFixture;

// Drives the DIMM size check and the memory scrub against a simulated test engine and DRAM. The
// set-up gives both channels a consistent DIMM and error-free lanes, so an error comes only from a
// fault a test injects. Tests then judge the steps by status, output flag, register values and how
// far the engine's run count moved.
class DimmSizeScrubTest : public TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    for (int c = 0; c < 2; c++) {
      DIMM_OUTPUT_RECORD  &D = Out (c).Dimms[0];
      // 1024 columns x 65536 rows x 8 banks x 8 bits is 2^32 bits, which agrees with density code
      // 4.
      D.ColumnCount = 1024, D.RowCount = 65536, D.DeviceWidth = 8, D.BankGroupCount = 1, D.BankCount = 8, D.DensityCode = 4;
    }
    Ctx ().Outputs.TrainChannelMask = 3;
    // A trained channel: every lane inside its eyes.
    for (auto &Channel : QzHost::DramEyeModel ().Lanes) for (auto &Rank : Channel) for (auto &Lane : Rank) {
      Lane.Read.HalfTiming = Lane.Read.HalfVref = Lane.Write.HalfTiming = Lane.Write.HalfVref = 1000;
    }
  }
  // The count is cumulative, so tests compare it with a value taken beforehand.
  uint32_t Runs () { return QzHost::DramEyeModel ().Runs; }
  bool Reported (uint16_t Code)
  {
    auto &List = QzHost::FakeMemoryPlatform ().Checkpoints;
    return std::find (List.begin (), List.end (), Code) != List.end ();
  }
};

TEST_F (DimmSizeScrubTest, SizeCheckPassesAFullDimmAndFlagsTheRest)
{
  ASSERT_EQ (CheckDimmSizeStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DimmSizeMismatch), 0);
  EXPECT_GT (Runs (), 0u) << "the alias test ran";
  EXPECT_EQ (Reg (0x48A8), 0x3000u);
  EXPECT_EQ (Reg (0x48B0), 0x3000u);

  // Devices with half the rows they claim: the walk aliases.
  QzHost::DramReceiveEnableModel ().RealRows[1][0] = 32768;
  // The step still returns 0 on a mismatch; only the output flag carries the finding.
  ASSERT_EQ (CheckDimmSizeStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DimmSizeMismatch), 1);
  QzHost::DramReceiveEnableModel ().RealRows[1][0] = 0;

  // A geometry that does not multiply out to the density skips the test; so does a code past the table.
  for (UINT8 Code : { (UINT8)5, (UINT8)13, (UINT8)0xFF }) {
    // Cleared each round so that the 1 expected below comes from this call.
    Ctx ().Outputs.DimmSizeMismatch = 0;
    Out (0).Dimms[0].DensityCode    = Code;
    uint32_t  Before = Runs ();
    ASSERT_EQ (CheckDimmSizeStep (&Ctx ()), 0u);
    EXPECT_EQ (Copy (Ctx ().Outputs.DimmSizeMismatch), 1);
    // Only channel 0's DIMM was altered, yet no run starts for either channel.
    EXPECT_EQ (Runs (), Before);
  }
}

TEST_F (DimmSizeScrubTest, AnEngineErrorOrTimeOutSetsTheFlagAndEccIsRestored)
{
  Ctx ().Outputs.EccEnabled = 1;
  Mch ().Set (0x5004, 4, 0x3001);
  QzHost::FakeMemoryTestEngineFail (2);
  ASSERT_EQ (CheckDimmSizeStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DimmSizeMismatch), 1);
  // The seeded value must survive the failing path too, not just a passing check.
  EXPECT_EQ (Reg (0x5004), 0x3001u);
  // The injected error is removed first, so the next mismatch can only come from the stuck engine.
  QzHost::FakeMemoryTestEngineFail (0);
  Ctx ().Outputs.DimmSizeMismatch = 0;
  QzHost::FakeMemoryTestEngineStuck (true);
  ASSERT_EQ (CheckDimmSizeStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DimmSizeMismatch), 1);
}

TEST_F (DimmSizeScrubTest, ScrubRunsOnlyWhenAskedAndProgramsTheWholeRank)
{
  uint32_t  Before = Runs ();
  ASSERT_EQ (ScrubMemoryStep (&Ctx ()), 0u);
  EXPECT_EQ (Runs (), Before) << "no ECC, no option, no marker";

  // Each case raises exactly one of the three triggers, showing that any one suffices alone.
  struct { UINT8 Ecc; UINT32 Options; UINT16 Marker; } Cases[] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0xDD7F } };
  for (auto &Case : Cases) {
    Ctx ().Outputs.EccEnabled  = Case.Ecc;
    Ctx ().Inputs.Options      = Case.Options;
    Ctx ().Outputs.ScrubMarker = Case.Marker;
    Mch ().Set (0x403C, 4, 0x1100);
    Before = Runs ();
    ASSERT_EQ (ScrubMemoryStep (&Ctx ()), 0u);
    EXPECT_EQ (Runs (), Before + 2) << "both ranks";
    EXPECT_EQ (Reg (0x4808), 8u * 65536) << "banks x rows";
    EXPECT_EQ (Reg (0x49A0), (HighestSetBit (128) - 1) | 0x400000u);
    // The field holds the last row, not the row count: 65536 - 1.
    EXPECT_EQ ((Mch ().Get (0x48E8, 8) >> 24) & 0x3FFFF, 65535u);
    EXPECT_EQ (Reg (0x403C), 0x1100u);
    EXPECT_EQ (Reg (0x48A8), Case.Marker ? 0x1800u | BIT11 : 0x3000u) << "the marker keeps the scrub sequence";
  }
  // The marker from the last case is still set, so the scrub runs and meets the error; unlike the
  // size check, it returns a failure status.
  QzHost::FakeMemoryTestEngineFail (1);
  EXPECT_EQ (ScrubMemoryStep (&Ctx ()), (UINT32)MEM_STATUS_MEMORY_TEST_ERROR);
  EXPECT_TRUE (Reported (0xDDDC));
}

}  // namespace
