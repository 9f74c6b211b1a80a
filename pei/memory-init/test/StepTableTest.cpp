/** @file  The dispatcher against the real table's flags and against small fake tables, and
           IsStepSkipped as one truth table. **/
#include "MemoryInitTestSupport.h"

#include <DramEyeModel.h>
#include <DramModelReceiveEnable.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

using namespace MemoryInitTest;

#include <DramModelPerBit.h>

// These tests are about the dispatcher (which rows run, in which pass, what the flags and vetoes
// do), not about what the rows train: the eye model passes every test at any knob, so no row's
// margins decide a walk. DrawnEyeBootTest trains the whole table on the drawn eyes.
static const bool  kDramEyesOpen = (QzHost::DramEyeModelOpenEyes (true), true);

namespace {

// Rows of the real table that ran, from the checkpoints the dispatcher reported.
std::vector<uint32_t>
RowsRun ()
{
  std::vector<uint32_t>  Rows;
  std::multiset<uint16_t> Seen;
  for (uint16_t Code : QzHost::FakeMemoryPlatform ().Checkpoints) {
    for (uint32_t Row = 0; Row < MEMORY_INIT_STEP_COUNT; Row++) {
      // Rows sharing a checkpoint are told apart by their order.
      if ((mMemoryInitSteps[Row].Checkpoint == Code) &&
          (Rows.empty () || Row > Rows.back ())) {
        Rows.push_back (Row);
        break;
      }
    }
  }
  return Rows;
}

class StepTableTest : public MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    // Every optional step enabled, a DDR4 desktop processor.
    Ctx ().Inputs.Config.TrainingEnables  = 0x7FFFFFFF;
    Ctx ().Inputs.Config.TrainingEnables2 = 0xFF;
    Ctx ().Inputs.NotMobileCpu            = 1;
    Ctx ().Inputs.CpuFamily               = 0x906E0;
    // An ideal DRAM: every lane passes wherever the knobs rest, so no step's margins matter here.
    for (auto &Channel : QzHost::DramEyeModel ().Lanes) {
      for (auto &Rank : Channel) {
        for (QzHost::DramLane &Lane : Rank) {
          Lane = { { 0, 0, 1000, 1000 }, { 0, 0, 1000, 1000 } };
        }
      }
    }
    for (auto &Channel : QzHost::DramReceiveEnableModel ().Strobe) {
      for (auto &Rank : Channel) {
        for (QzHost::DramStrobeLane &Lane : Rank) {
          Lane.GateHalf = 1 << 20;
        }
      }
    }
    // The board's capabilities, DIMMs as ReadMemoryInputs reads them, and their identity as a
    // cold boot saved it.
    Ctx ().SaveData.Capid0A = (uint32_t)Board->SystemAgent ().HostBridge.Config.Get (0xE4, 4);
    Ctx ().SaveData.Capid0B = (uint32_t)Board->SystemAgent ().HostBridge.Config.Get (0xE8, 4);
    Ctx ().SaveData.DataRate = 2400;
    Ctx ().SaveData.Ratio    = 9;
    for (uint32_t Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (uint32_t Slot = 0; Slot < MEM_SLOTS; Slot++) {
        const std::vector<uint8_t>  &Spd = Board->Spd (Channel, Slot);
        if (!Spd.empty ()) {
          memcpy (Ctx ().Inputs.ChannelInputs[Channel].Dimms[Slot].Spd, Spd.data (), std::min<size_t> (Spd.size (), SPD_IMAGE_SIZE));
        }
        Ctx ().SaveData.Channels[Channel].Dimms[Slot].IdentityCrc = ModuleIdentityCrc (&Ctx (), Channel, Slot);
      }
    }
  }
};

TEST_F (StepTableTest, EachModeRunsItsRows)
{
  struct { MEMORY_INIT_MODE Mode; std::vector<uint32_t> Rows; } Cases[] = {
    { MEM_MODE_S3, { 1, 2, 4, 5, 6, 7, 57, 59, 60, 63, 66 } },
    { MEM_MODE_WARM, { 1, 2, 4, 5, 6, 7, 57, 59, 60, 63, 65, 66 } },
    { MEM_MODE_FAST, { 0, 1, 2, 4, 5, 6, 7, 9, 57, 58, 60, 62, 63, 65, 66 } },
  };
  for (auto &Case : Cases) {
    QzHost::FakeMemoryPlatform ().Checkpoints.clear ();
    Ctx ().Inputs.Mode = Case.Mode;
    // Row 64 (id 65) belongs to two-point mode 3 only, so no mode here runs it.
    EXPECT_EQ (RunMemoryInitSteps (&Ctx ()), 0u) << Case.Mode;
    EXPECT_EQ (RowsRun (), Case.Rows) << "mode " << Case.Mode;
  }
  // Any other mode runs nothing, which is a failure.
  Ctx ().Inputs.Mode = 7;
  EXPECT_EQ (RunMemoryInitSteps (&Ctx ()), MEM_STATUS_FAILURE);
}

TEST_F (StepTableTest, ColdRunsEveryEnabledRowButTheNeverEnabledOnes)
{
  Ctx ().Inputs.Mode = MEM_MODE_COLD;
  ASSERT_EQ (RunMemoryInitSteps (&Ctx ()), 0u);
  std::vector<uint32_t>  Rows = RowsRun ();
  std::set<uint32_t>     Ran (Rows.begin (), Rows.end ());
  // Not cold: 0, 1, 57, 58, 59, 60. DDR4 skips the LPDDR3 rows 13, 16, 24 (id 39), 48 (id 50) and
  // row 12 (E0 and not DDR4); row 35 (id 30) needs bit 31; row 49 (id 74) is for mobile
  // processors; row 64 (id 65) for two-point mode 3.
  for (uint32_t Row : { 0u, 1u, 12u, 13u, 16u, 24u, 35u, 48u, 49u, 57u, 58u, 59u, 60u, 64u }) {
    EXPECT_EQ (Ran.count (Row), 0u) << "row " << Row;
  }
  for (uint32_t Row : { 3u, 8u, 10u, 11u, 29u, 41u, 50u, 56u, 61u, 62u, 65u, 66u }) {
    EXPECT_EQ (Ran.count (Row), 1u) << "row " << Row;
  }
}

// A fake table: every row records its call and returns the next scripted status.
struct Script {
  std::vector<uint32_t>  Statuses;
  std::vector<uint32_t>  Calls;            // row ids in call order
  uint32_t               Margins = 0;
  bool                   TimeOutOnce = false;
};
Script  mScript;

template <uint32_t Id> UINT32 ScriptedStep (MEMORY_INIT_CONTEXT *Context)
{
  mScript.Calls.push_back (Id);
  if (mScript.TimeOutOnce && Id == 1) {
    Context->EngineTimedOut = 1;
    mScript.TimeOutOnce     = false;
  }
  if (mScript.Statuses.empty ()) {
    return 0;
  }
  UINT32  Status = mScript.Statuses.front ();
  mScript.Statuses.erase (mScript.Statuses.begin ());
  return Status;
}

TEST_F (StepTableTest, RestartRerunsThePassOnceWithWipedOutputs)
{
  CONST MEMORY_INIT_STEP  Rows[] = {
    { ScriptedStep<0>, 0xDD01, 80, 1, 0x31, 255 },
    { ScriptedStep<1>, 0xDD02, 80, 1, 0x31, 1 },     // runs only before a restart
    { ScriptedStep<2>, 0xDD03, 80, 1, 0x31, 255 },
  };
  Ctx ().Inputs.Mode = MEM_MODE_COLD;
  mScript = Script ();
  mScript.Statuses = { 0, MEM_STATUS_RESTART };
  Ctx ().Outputs.DataRate = 2400;
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 3), 0u);
  EXPECT_EQ (mScript.Calls, (std::vector<uint32_t> { 0, 1, 0, 2 }));
  EXPECT_EQ (Copy (Ctx ().Inputs.RestartCount), 1);
  EXPECT_EQ (Copy (Ctx ().Outputs.RestartFlag), 1);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.Size), (UINT32)MEMORY_INIT_OUTPUTS_SIZE);
  EXPECT_EQ (Copy (Cache->Size), (UINT32)MEMORY_INIT_CACHE_SIZE);
  EXPECT_EQ (Copy (Cache->Pass), 1u);

  // A second restart request ends the pass with it.
  mScript = Script ();
  mScript.Statuses = { MEM_STATUS_RESTART, MEM_STATUS_RESTART };
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 3), (UINT32)MEM_STATUS_RESTART);
  EXPECT_EQ (mScript.Calls, (std::vector<uint32_t> { 0, 0 }));
}

UINT32 EFIAPI CountMarginsVeto (MEMORY_INIT_CONTEXT *, MEMORY_INIT_STEP_ID, UINT32) { return 0; }

TEST_F (StepTableTest, CheckpointsLogRankMarginsAndEngineTimeOut)
{
  CONST MEMORY_INIT_STEP  Rows[] = {
    { ScriptedStep<0>, STEP_CHECKPOINT_RUNNING, 80, 0, 0x71, 255 },
    { ScriptedStep<1>, 0xDD42, 80, 1, 0x71, 255 },
    { NULL, 0xDD43, 80, 1, 0x71, 255 },
    { ScriptedStep<3>, 0xDD44, 80, 1, 0x31, 255 },
  };
  Ctx ().Inputs.Mode = MEM_MODE_COLD;
  uint8_t  Log[4];
  Ctx ().Outputs.LogCursor = Log;
  mScript = Script ();
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 4), 0u);
  EXPECT_EQ (QzHost::FakeMemoryPlatform ().Checkpoints, (std::vector<uint16_t> { 0xDD00, 0xDD42, 0xDD44 }));
  EXPECT_EQ (Copy (Ctx ().Outputs.LogCursor), Log);

  // A row that leaves the engine timed out fails with 18 even though it returned 0; the flag is
  // cleared again before the next walk's rows.
  mScript = Script ();
  mScript.TimeOutOnce = true;
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 4), (UINT32)MEM_STATUS_TIMEOUT);
  EXPECT_EQ (mScript.Calls, (std::vector<uint32_t> { 0, 1 }));
  mScript = Script ();
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 4), 0u);
  EXPECT_EQ (mScript.Calls, (std::vector<uint32_t> { 0, 1, 3 }));
  // A failing row with the rank-margin flag still ends the walk.
  mScript = Script ();
  mScript.Statuses = { 0, 9 };
  Ctx ().Inputs.RankMarginsEnabled = 1;
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 4), 9u);
  EXPECT_EQ (mScript.Calls, (std::vector<uint32_t> { 0, 1 }));
}

TEST_F (StepTableTest, TwoPointModesPickPasses)
{
  CONST MEMORY_INIT_STEP  Rows[] = {
    { ScriptedStep<0>, 0xDD01, 80, 1, 0x11, 255 },   // pass 0 only
    { ScriptedStep<1>, 0xDD02, 80, 1, 0x21, 255 },   // pass 1 only
  };
  struct { TWO_POINT_MODE Mode; std::vector<uint32_t> Calls; } Cases[] = {
    { 0, { 0, 1 } }, { 1, { 0 } }, { 2, { 1 } }, { 3, { 0, 1 } },
  };
  Ctx ().Inputs.Mode = MEM_MODE_COLD;
  for (auto &Case : Cases) {
    mScript = Script ();
    Ctx ().Inputs.Config.TwoPointMode = Case.Mode;
    EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 2), 0u);
    EXPECT_EQ (mScript.Calls, Case.Calls) << "two-point mode " << (int)Case.Mode;
  }
  // Mode 3: a pass-0 failure is final.
  mScript = Script ();
  mScript.Statuses = { 7 };
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 2), 7u);
  EXPECT_EQ (mScript.Calls, (std::vector<uint32_t> { 0 }));
}

TEST_F (StepTableTest, SkipRulesAsOneTruthTable)
{
  struct Case { const char *Label; MEMORY_INIT_STEP_ID Id; UINT32 E; UINT8 G; MEMORY_DDR_TYPE Ddr; UINT32 NotMobile; UINT32 Skip; };
  Case  Cases[] = {
    { "Id12Lpddr3", 12, 0, 0, MEM_LPDDR3, 1, 0 },     { "Id12Ddr4", 12, 1, 0, MEM_DDR4, 1, 1 },
    { "Id12Ddr3E0", 12, 1, 0, MEM_DDR3, 1, 0 },       { "Id14E1", 14, 2, 0, MEM_DDR4, 1, 0 },
    { "Id14NoE1", 14, 0, 0, MEM_DDR4, 1, 1 },         { "Id20Ddr3", 20, 1u << 9, 0, MEM_DDR3, 1, 1 },
    { "Id27Ddr3", 27, 1u << 12, 0, MEM_DDR3, 1, 1 },  { "Id27Ddr4", 27, 1u << 12, 0, MEM_DDR4, 1, 0 },
    { "Id40Desktop", 40, 0, 1, MEM_DDR4, 1, 0 },      { "Id40Mobile", 40, 0, 1, MEM_DDR4, 0, 1 },
    { "Id48Lp", 48, 1u << 25, 0, MEM_LPDDR3, 1, 1 },  { "Id61Lp", 61, 0, 0, MEM_LPDDR3, 1, 1 },
    { "Id62Ddr4", 62, 0, 0, MEM_DDR4, 1, 0 },         { "Id65NoTwoPoint", 65, 0, 0, MEM_DDR4, 1, 1 },
    { "Id74Desktop", 74, 1u << 30, 0, MEM_DDR4, 1, 1 }, { "Id74Mobile", 74, 1u << 30, 0, MEM_DDR4, 0, 0 },
    { "Id3NoRule", 3, 0, 0, MEM_DDR4, 1, 0 },         { "Hook68", 68, 0, 0, MEM_DDR4, 1, 0 },
  };
  for (auto &Row : Cases) {
    Ctx ().Inputs.Config.TrainingEnables  = Row.E;
    Ctx ().Inputs.Config.TrainingEnables2 = Row.G;
    Ctx ().Outputs.DdrType                = Row.Ddr;
    Ctx ().Inputs.NotMobileCpu            = Row.NotMobile;
    EXPECT_EQ (IsStepSkipped (&Ctx (), Row.Id) != 0, Row.Skip != 0) << Row.Label;
  }
  // The platform's veto is ORed in, and it sees every identifier asked.
  QzHost::FakeMemoryPlatform ().VetoedSteps = { 3 };
  EXPECT_NE (IsStepSkipped (&Ctx (), 3), 0u);
  EXPECT_EQ (QzHost::FakeMemoryPlatform ().VetoQueries.back (), 3u);
}

TEST_F (StepTableTest, RowsAtOrAboveIdSeventySevenAreNeverAskedAbout)
{
  Ctx ().Inputs.Mode = MEM_MODE_COLD;
  ASSERT_EQ (RunMemoryInitSteps (&Ctx ()), 0u);
  auto  &Asked = QzHost::FakeMemoryPlatform ().VetoQueries;
  EXPECT_EQ (std::count (Asked.begin (), Asked.end (), 77u), 0);
  EXPECT_GT (std::count (Asked.begin (), Asked.end (), 74u), 0);
  // The dispatcher handed the steps a working copy of the margin limits.
  ASSERT_NE (Copy (Cache->MarginLimits), nullptr);
}

}  // namespace
