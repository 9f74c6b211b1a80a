/** @file  The DRAM eye model on its own: the seed and the dump, the broadcasts, the loads that make
           per-rank delays act, the error growth outside an eye and the engine's counters and flags. **/
#include "MemoryTrainingInternal.h"
#include "MemoryInitTestSupport.h"

#include <DramEyeModel.h>
#include <DramModelLeveling.h>
#include <HostMachine.h>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;

namespace {

class DramEyeModelTest : public MemoryInitFixture {
 protected:
  void Write (uint32_t Offset, uint32_t Value) { Mch ().Write (Offset, 4, Value); }
  uint32_t Reg (uint32_t Offset) { return (uint32_t)Mch ().Get (Offset, 4); }
  // One lane's read eye at a known place, every other lane wide open around the resting knobs.
  void Script ()
  {
    QzHost::DramLeveling ().Enabled = false;   // the write eye on the absolute TX delay
    for (auto &Channel : DramEyeModel ().Lanes) {
      for (auto &Rank : Channel) {
        for (QzHost::DramLane &Lane : Rank) {
          Lane.Read  = { 0, 0, 40, 40 };
          Lane.Write = { 0, 0, 40, 40 };
        }
      }
    }
    DramEyeModel ().Lanes[0][1][2].Read = { 30, 0, 10, 20 };
  }
};

TEST_F (DramEyeModelTest, SeedAndDump)
{
  QzHost::DramEyeModelReset (7);
  std::string  First = QzHost::DramEyeDump ();
  QzHost::DramEyeModelReset (7);
  EXPECT_EQ (QzHost::DramEyeDump (), First);
  QzHost::DramEyeModelReset (8);
  EXPECT_NE (QzHost::DramEyeDump (), First);
  EXPECT_NE (First.find ("c1 r3 b8 read"), std::string::npos);
  for (auto &Channel : DramEyeModel ().Lanes) {
    for (auto &Rank : Channel) {
      for (QzHost::DramLane &Lane : Rank) {
        EXPECT_GT (Lane.Read.HalfTiming, 0);
        EXPECT_LE (Lane.Read.CentreTiming + Lane.Read.HalfTiming, 63) << "the read eye fits the strobe range";
      }
    }
  }
}

TEST_F (DramEyeModelTest, BroadcastsFanOut)
{
  Write (0x317C, 0x1234);
  for (uint32_t Byte = 0; Byte < 9; Byte++) {
    EXPECT_EQ (Reg (Byte * 0x200 + 0x100 + 0x7C), 0x1234u) << Byte;
    EXPECT_EQ (Reg (Byte * 0x200 + 0x7C), 0u) << Byte;
  }
  Write (0x3658, 0x88888888);
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    EXPECT_EQ (Reg (8 * 0x200 + Channel * 0x100 + 0x58), 0x88888888u) << Channel;
  }
}

TEST_F (DramEyeModelTest, PerRankDelaysActOnceLoaded)
{
  Script ();
  Write (0x400 + 0x04, 30u << 9);                  // rank 1, byte 2: strobe P at the eye's centre
  EXPECT_NE (QzHost::DramEyeErrors (*Board, 0, 1, 2), 0u) << "written, not loaded";
  Write (0x400 + 0x80, 1u << 20 | 1u << 22);
  EXPECT_EQ (QzHost::DramEyeKnobs (*Board, 0, 1, 2).ReadTiming, 30);
  EXPECT_EQ (QzHost::DramEyeErrors (*Board, 0, 1, 2), 0u);
  Write (0x400 + 0x04, 0);
  DramEyeModel ().StrictLoads = false;
  EXPECT_NE (QzHost::DramEyeErrors (*Board, 0, 1, 2), 0u) << "without strict loads the register acts at once";
}

TEST_F (DramEyeModelTest, ErrorsGrowFourFoldPerStepAndTheEngineReportsThem)
{
  Script ();
  DramEyeModel ().StrictLoads = false;
  Write (0x400 + 0x04, 30u << 9);
  Mch ().Write (0x48A8, 4, 1u << 11);
  Write (0x4930, 0x1);                             // rank 1
  Write (0x4368, 0x102);                           // counter 2 counts byte 2
  struct { int32_t Offset; uint32_t Errors; } Cases[] = { { 10, 0 }, { 11, 4 }, { 12, 16 }, { -13, 64 }, { 31, (1u << 23) - 1 } };
  for (auto &Row : Cases) {
    Write (0x400 + 0x7C, (uint32_t)(Row.Offset & 0x3F) << 6);
    EXPECT_EQ (QzHost::DramEyeErrors (*Board, 0, 1, 2), Row.Errors) << Row.Offset;
    Write (0x4800, 5);
    QzHost::HostMachine ().AdvanceNs (2000);
    EXPECT_EQ (Reg (0x4804) & 0x30003, Row.Errors ? 0x30001u : 0x30000u) << Row.Offset;
    EXPECT_EQ (Reg (0x4308), Row.Errors) << Row.Offset;
    EXPECT_EQ (Reg (0x434C), Row.Errors ? 0x4u : 0u) << Row.Offset;
    EXPECT_EQ (Reg (0x4340), Row.Errors ? 0xFF0000u : 0u) << Row.Offset;
  }
  // Without clearing the counts accumulate; the Vref half-width sets the diamond's other axis.
  Write (0x400 + 0x7C, 5u << 6 | (uint32_t)(10 & 0x7F) << 24);
  EXPECT_EQ (QzHost::DramEyeErrors (*Board, 0, 1, 2), 0u) << "|5|/10 + |10|/20 = 1: on the edge";
  Write (0x400 + 0x7C, 6u << 6 | (uint32_t)(10 & 0x7F) << 24);
  EXPECT_EQ (QzHost::DramEyeErrors (*Board, 0, 1, 2), 16u) << "(6, 10) lies 1.45 steps past the edge along the move";
  DramEyeModel ().EngineStuck = true;
  Write (0x4800, 1);
  QzHost::HostMachine ().AdvanceNs (2000);
  EXPECT_EQ (Reg (0x4804) & 0x30000, 0u);
}

TEST_F (DramEyeModelTest, CompCodesFollowTheTargets)
{
  Ctx ().Outputs.Channels[0].Status = 2;
  DramEyeModel ().CompEngine = true;
  DramEyeModel ().Comp[0]    = { 20, 2 };
  DramEyeModel ().Comp[6]    = { 40, 3 };
  // Termination target -4: code 12 is below 16, so the other range (+16) is switched in.
  EXPECT_EQ (SetCompTarget (&Ctx (), 0, -4, TRUE, TRUE), 28);
  EXPECT_EQ (Copy (Ctx ().RegisterCache->CompTargetImage0) & BIT3, BIT3);
  EXPECT_EQ ((Reg (0x3A04) >> 26) & 0x3F, 30u) << "the second termination code";
  // Slew: the code falls as the stage count (bits 0-3) grows, mid-range at 8; bit 4 is the rate.
  EXPECT_EQ (SetCompTarget (&Ctx (), 6, 12, FALSE, TRUE), 28);
  EXPECT_EQ (SetCompTarget (&Ctx (), 6, 16 | 12, FALSE, TRUE), 28);
  EXPECT_EQ (SetCompTarget (&Ctx (), 6, 16, FALSE, TRUE), 63) << "40 + 3 x 8, clamped at the code's top";
  DramEyeModel ().CompEngine = false;
  Mch ().Set (0x3A08, 4, 5);
  EXPECT_EQ (SetCompTarget (&Ctx (), 6, 1, FALSE, TRUE), 5) << "off, the scripted code stays";
}

}  // namespace
