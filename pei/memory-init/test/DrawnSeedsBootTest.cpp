/** @file  The default board (two DDR4 DIMMs) over a table of drawn seeds: on each seed's eyes a cold
           boot with nothing vetoed trains to the hand-off with every trained knob and reported
           margin where the model's truth says (the trained-knob checker, everything), and a fast
           boot after a power cycle puts every trained register back bit-equal. **/
#include <PeiHarness.h>
#include <DramEyeModel.h>
#include <DramModelPerBit.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DramTestBoards.h"
#include "MemoryInitInternal.h"
#include "TrainedKnobChecker.h"

namespace {

// Chosen once; the default seed's boots are DrawnEyeBootTest's.
const uint32_t  mSeeds[] = { 0xC0FFEEu, 0x1234567u, 0xABCDEFu, 0xBEEFu, 0x2222u, 0x5EED0138u, 0x11u, 0x99u };

// The outputs are read when the table reaches the save step: training and its margins are done.
constexpr uint16_t  kSaveCheckpoint = 0xDD42;

class DrawnSeedsBootTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp () override
  {
    QzHost::DramEyeModelOpenEyes (false);
    QzHost::DramEyeModelSetBoardSeed (GetParam ());
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard ());
    QzHost::FakeMemorySiliconReset ();
    QzHost::FakeMemoryPlatform ().OnCheckpoint = [this] (uint16_t Code) {
      MEMORY_INIT_CONTEXT  *Context = QzHost::FakeMemoryPlatform ().Context;
      if ((Code == kSaveCheckpoint) && (Context != nullptr)) {
        Outputs = std::make_unique<MEMORY_INIT_OUTPUTS> (Context->Outputs);
        Split   = Context->Inputs.Config.SplitCommandVref != 0;
      }
    };
  }
  // Other tests of this binary train the ideal DRAM from the default seed.
  void TearDown () override
  {
    QzHost::FakeMemoryPlatform ().OnCheckpoint = nullptr;
    QzHost::DramEyeModelSetBoardSeed (QzHost::kDramEyeDefaultSeed);
    QzHost::DramEyeModelOpenEyes (true);
  }
  void RunPost () { MemoryInitTest::RunModulePost (*Pei); }
  const std::vector<uint16_t> &Checkpoints () { return QzHost::FakeMemoryPlatform ().Checkpoints; }
  std::string Codes () { return MemoryInitTest::CheckpointCodes (); }
  // Every knob and margin against the model; every lane error-free at its knobs.
  void ExpectTrainedOnTheDrawnEyes ()
  {
    using namespace MemoryTrainingTest;
    ASSERT_NE (Outputs, nullptr);
    KnobLayout  Layout       = KnobLayoutOfBoard (Pei->Board ());
    Layout.SplitCommandVref  = Split;
    std::vector<std::string>  Lines = CheckTrainedKnobs (Pei->Board (), Layout, kCheckEverything, Outputs.get ());
    EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t b = 0; b < 8; b++) {
        EXPECT_EQ (QzHost::DramEyeErrors (Pei->Board (), c, 0, b), 0u) << "c" << c << " b" << b;
      }
    }
  }

  std::unique_ptr<QzHost::PeiHarness>   Pei;
  std::unique_ptr<MEMORY_INIT_OUTPUTS>  Outputs;
  bool                                  Split = false;
};

TEST_P (DrawnSeedsBootTest, ColdBootTrainsTheSeedsEyesAndAFastBootRestoresThem)
{
  RunPost ();
  ASSERT_FALSE (Checkpoints ().empty ());
  for (uint16_t Code : Checkpoints ()) {
    EXPECT_FALSE ((Code & 0xFF80) == 0xDD80) << "a step failed: " << std::hex << Code << Codes ();
  }
  ASSERT_EQ (Checkpoints ().back (), 0x0055) << Codes ();
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  for (auto &Code : Pei->Core ().StatusCodes ()) {
    EXPECT_NE (Code.Type, (EFI_STATUS_CODE_TYPE)EFI_ERROR_CODE) << std::hex << Code.Value;
  }
  ExpectTrainedOnTheDrawnEyes ();
  std::vector<uint32_t>  Cold = MemoryInitTest::MchDump (Pei->Board ());

  Pei->KeepSavedTrainingData ();
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ();
  ASSERT_GE (Checkpoints ().size (), 2u);
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B) << "a fast boot" << Codes ();
  ASSERT_EQ (Checkpoints ().back (), 0x0055) << Codes ();
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  std::vector<std::string>  Differ = MemoryInitTest::TrainedRegisterDifferences (Cold, MemoryInitTest::MchDump (Pei->Board ()));
  EXPECT_TRUE (Differ.empty ()) << MemoryTrainingTest::KnobReport (Differ);
  // The fast boot's knobs are the cold boot's, so the cold boot's reported margins still hold.
  ExpectTrainedOnTheDrawnEyes ();
}

std::string
SeedName (const ::testing::TestParamInfo<uint32_t> &Info)
{
  char  Name[16];
  snprintf (Name, sizeof (Name), "Seed%X", Info.param);
  return Name;
}

INSTANTIATE_TEST_SUITE_P (DefaultBoard, DrawnSeedsBootTest, ::testing::ValuesIn (mSeeds), SeedName);

}  // namespace
