/** @file  Whole POSTs of the module on the DRAM eye model's drawn eyes, board by board and seed by
           seed: with the optimisation rows vetoed a cold boot trains to the hand-off and every
           trained knob, read back through the model, sits where the model's truth says (the
           trained-knob checker); the same seed gives the same registers; with nothing vetoed the
           cold boot trains too, onto the model as well, and a fast boot after it puts the trained
           registers back. **/
#include <PeiHarness.h>
#include <DramEyeModel.h>
#include <DramModelLeveling.h>
#include <DramModelReceiveEnable.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DramTestBoards.h"
#include "MemoryInitInternal.h"
#include "TrainedKnobChecker.h"

using namespace MemoryInitTest;
using namespace MemoryTrainingTest;

namespace {

// The rows of the settings optimiser and its neighbours, vetoed for the training checks.
const std::set<uint32_t>  kOptimisationSteps = { 22, 27, 28, 29, 30, 31, 32, 33, 34, 35, 40, 42, 47, 48, 62, 74 };
// The outputs are read when the table reaches the save step: training and its margins are done.
constexpr uint16_t  kSaveCheckpoint = 0xDD42;

const DramBoard  mTrainedBoards[] = {
  { "Ddr3OneChannelSingleRank", QzHost::SpdDramType::Ddr3, 4, 8, 1600, 11, 1u << 0, nullptr, MEM_DDR3, 1, 1, 1, false },
  { "Lpddr3OneRank", QzHost::SpdDramType::Lpddr3, 8, 32, 1600, 12, 0, kLpddr3DqByteMaps, MEM_LPDDR3, 2, 1, 1, false },
  { "Ddr4OneChannelSingleRank", QzHost::SpdDramType::Ddr4, 0, 0, 0, 0, 0, nullptr, MEM_DDR4, 1, 1, 1, false },
  { "Lpddr3TwoRanks", QzHost::SpdDramType::Lpddr3, 8, 32, 1600, 12, 0, kLpddr3DqByteMaps, MEM_LPDDR3, 2, 1, 2, false },
};

// Two channels of two dual-rank ECC DIMMs (four ranks, nine lanes): see the FourRankBoards cases.
const DramBoard  mFourRankBoards[] = {
  { "Ddr3TwoChannelsTwoDualRankEcc", QzHost::SpdDramType::Ddr3, 4, 8, 1600, 11, 1u << 0, nullptr, MEM_DDR3, 2, 2, 2, true },
  { "Ddr4TwoChannelsTwoDualRankEcc", QzHost::SpdDramType::Ddr4, 0, 0, 0, 0, 0, nullptr, MEM_DDR4, 2, 2, 2, true },
};

const uint32_t  mSeeds[] = { QzHost::kDramEyeDefaultSeed, 0xC0FFEEu };

using BoardCase = std::tuple<DramBoard, uint32_t>;

class TrainedBoardTest : public ::testing::TestWithParam<BoardCase> {
 protected:
  void SetUp () override { PowerOn (); }
  void TearDown () override { QzHost::DramEyeModelSetBoardSeed (QzHost::kDramEyeDefaultSeed); }
  const DramBoard &Board () { return std::get<0> (GetParam ()); }
  void ColdThenFastBoot (std::vector<uint32_t> &Cold, std::vector<std::string> &ColdKnobs);
  // A new machine: the board, its policy, the model drawn from the case's seed, the optimiser vetoed.
  void PowerOn ()
  {
    Outputs.reset ();
    Pei.reset ();
    QzHost::DramEyeModelSetBoardSeed (std::get<1> (GetParam ()));
    Pei = std::make_unique<QzHost::PeiHarness> (MakeBoard (Board ()));
    if (Board ().DqByteMaps != nullptr) {
      Pei->Policy ().SetPointer (QzHost::BoardGuids::MemoryPlatformConfig, MEM_PLATFORM_DQ_MAP_OFFSET, Board ().DqByteMaps);
    }
    if (Board ().DimmsPerChannel == 2) {
      // A board type whose termination tables cover two DIMMs per channel.
      Pei->Policy ().Set<uint8_t> (QzHost::BoardGuids::SaPlatformPreMemConfig, SA_PLATFORM_BOARD_TYPE_OFFSET, 1);
    }
    if (Board ().Ecc) {
      // ECC in use (the configuration's flag bit 1), so the ninth byte lane trains with the rest.
      Pei->Policy ().Set<uint32_t> (QzHost::BoardGuids::MemoryInitConfig, 64, MEM_CONFIG_FLAG_FAST_ALLOWED | BIT1);
    }
    QzHost::FakeMemorySiliconReset ();
    QzHost::FakeMemoryPlatform ().VetoedSteps  = kOptimisationSteps;
    QzHost::FakeMemoryPlatform ().OnCheckpoint = [this] (uint16_t Code) {
      MEMORY_INIT_CONTEXT  *Context = QzHost::FakeMemoryPlatform ().Context;
      if ((Code == kSaveCheckpoint) && (Context != nullptr)) {
        Outputs = std::make_unique<MEMORY_INIT_OUTPUTS> (Context->Outputs);
      }
    };
  }
  void RunPost () { RunModulePost (*Pei); }
  std::string Codes () { return CheckpointCodes (); }
  bool MemoryUp () { return QzHost::FakeMemoryPlatform ().Checkpoints.back () == 0x0055; }
  std::vector<uint32_t> Dump () { return MchDump (Pei->Board ()); }
  // Every lane's knobs and receive-enable position as the model sees them, one line each.
  std::vector<std::string> Knobs ()
  {
    std::vector<std::string>  Lines;
    KnobLayout                Layout = KnobLayoutOfBoard (Pei->Board ());
    char                      Line[96];
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      for (uint32_t r = 0; r < MEM_RANKS; r++) {
        for (uint32_t b = 0; ((Layout.RankMask[c] >> r) & 1) && (b < Layout.ByteLanes); b++) {
          QzHost::DramLaneKnobs  K = QzHost::DramEyeKnobs (Pei->Board (), c, r, b);
          snprintf (Line, sizeof (Line), "c%u r%u b%u %d %d %d %d %d", c, r, b, K.ReadTiming, K.ReadVref, K.WriteTiming, K.WriteVref,
                    QzHost::DramReceiveEnablePosition (Pei->Board (), c, r, b));
          Lines.push_back (Line);
        }
      }
    }
    return Lines;
  }

  std::unique_ptr<QzHost::PeiHarness>   Pei;
  std::unique_ptr<MEMORY_INIT_OUTPUTS>  Outputs;
};

TEST_P (TrainedBoardTest, ColdBootTrainsEveryKnobOntoTheModel)
{
  RunPost ();
  ASSERT_TRUE (MemoryUp ()) << Codes ();
  ASSERT_NE (Outputs, nullptr);
  std::vector<std::string>  Lines = CheckTrainedKnobs (Pei->Board (), KnobLayoutOfBoard (Pei->Board ()), kCheckEverything, Outputs.get ());
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);

  // The same seed on a new machine: the same registers, the same drawn eyes.
  std::vector<uint32_t>  First = Dump ();
  std::string            Eyes  = QzHost::DramEyeDump ();
  PowerOn ();
  RunPost ();
  ASSERT_TRUE (MemoryUp ()) << Codes ();
  EXPECT_EQ (QzHost::DramEyeDump (), Eyes);
  std::vector<uint32_t>  Second = Dump ();
  for (uint32_t i = 0; i < First.size (); i++) {
    EXPECT_EQ (First[i], Second[i]) << "register " << std::hex << 4 * i;
  }
}

// A cold boot with nothing vetoed, its trained knobs on the model, then a fast boot after a power
// cycle; both install memory.
void
TrainedBoardTest::ColdThenFastBoot (std::vector<uint32_t> &Cold, std::vector<std::string> &ColdKnobs)
{
  QzHost::FakeMemoryPlatform ().VetoedSteps.clear ();
  RunPost ();
  ASSERT_TRUE (MemoryUp ()) << Codes ();
  Cold      = Dump ();
  ColdKnobs = Knobs ();
  ASSERT_NE (Outputs, nullptr);
  std::vector<std::string>  Lines = CheckTrainedKnobs (Pei->Board (), KnobLayoutOfBoard (Pei->Board ()), kCheckEverything, Outputs.get ());
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  Pei->KeepSavedTrainingData ();
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ();
  ASSERT_TRUE (MemoryUp ()) << Codes ();
  ASSERT_EQ (QzHost::FakeMemoryPlatform ().Checkpoints[1], 0xDD1B) << "a fast boot";
}

TEST_P (TrainedBoardTest, NothingVetoedTrainsAndAFastBootRestoresTheTrainedRegisters)
{
  std::vector<uint32_t>     Cold;
  std::vector<std::string>  ColdKnobs;
  ASSERT_NO_FATAL_FAILURE (ColdThenFastBoot (Cold, ColdKnobs));
  std::vector<std::string>  Differ = TrainedRegisterDifferences (Cold, Dump ());
  EXPECT_TRUE (Differ.empty ()) << KnobReport (Differ);
  EXPECT_EQ (Knobs (), ColdKnobs) << "the model sees the knobs of the cold boot";
}

std::string
CaseName (const ::testing::TestParamInfo<BoardCase> &Info)
{
  return std::string (std::get<0> (Info.param).Name) + "Seed" + std::to_string (std::get<1> (Info.param));
}

INSTANTIATE_TEST_SUITE_P (Boards, TrainedBoardTest, ::testing::Combine (::testing::ValuesIn (mTrainedBoards), ::testing::ValuesIn (mSeeds)),
                          CaseName);

// The four-rank DDR3 and DDR4 boards (the tests above, on a table of drawn seeds). Ranks 2 and 3
// share one control delay, trained over both windows of the second DIMM. 0x1234567 shares one
// command Vref over channels whose own windows lie apart; 0x77777 and 0x5EED0001 hold the lanes
// nearest what the model allows: a read eye that barely holds the nominal strobe before read
// training, a clock edge close to the write launch's zero after the early clock move.
const uint32_t  mFourRankSeeds[] = { QzHost::kDramEyeDefaultSeed, 0xC0FFEEu, 0x1234567u, 0x77777u, 0x5EED0001u };

INSTANTIATE_TEST_SUITE_P (FourRankBoards, TrainedBoardTest,
                          ::testing::Combine (::testing::ValuesIn (mFourRankBoards), ::testing::ValuesIn (mFourRankSeeds)), CaseName);

}  // namespace
