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

#include "MemoryInitInternal.h"
#include "TrainedKnobChecker.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

// Chosen once; the default seed's boots are DrawnEyeBootTest's.
const uint32_t  mSeeds[] = { 0xC0FFEEu, 0x1234567u, 0xABCDEFu, 0xBEEFu, 0x2222u, 0x5EED0138u, 0x11u, 0x99u };

// The outputs are read when the table reaches the save step: training and its margins are done.
constexpr uint16_t  kSaveCheckpoint = 0xDD42;

// A register training leaves and a fast boot must put back: the DDR-IO lanes (but the bytes'
// training feedback at +0x60), the command and clock delays, the channels' timing registers and
// write-cycle fields (the processor Vref fields of 0x84 are compared on their own).
bool
TrainedRegister (uint32_t Offset)
{
  if (Offset < 0x3000) {
    return ((Offset & 0xFF) != 0x60) && (Offset != 0x84);
  }
  return ((Offset >= 0x4000) && (Offset < 0x4100)) || ((Offset >= 0x4400) && (Offset < 0x4500)) || (Offset == 0x4278) ||
         (Offset == 0x4678);
}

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
  void RunPost ()
  {
    QzHost::FakeMemoryPlatform ().Checkpoints.clear ();
    EFI_STATUS  Status = EFI_NOT_STARTED;
    ASSERT_TRUE (Pei->RunEntry (_ModuleEntryPoint, &Status));
    ASSERT_TRUE (Pei->Dispatch ());
    ASSERT_TRUE (Pei->InstallPolicy ());
    ASSERT_TRUE (Pei->InstallMasterBootMode ());
  }
  const std::vector<uint16_t> &Checkpoints () { return QzHost::FakeMemoryPlatform ().Checkpoints; }
  std::string Codes ()
  {
    std::string  Text;
    char         Code[8];
    for (uint16_t C : Checkpoints ()) {
      snprintf (Code, sizeof (Code), " %04X", C);
      Text += Code;
    }
    return Text;
  }
  std::vector<uint32_t> Dump ()
  {
    std::vector<uint32_t>  Values;
    for (uint32_t Offset = 0; Offset < 0x6000; Offset += 4) {
      Values.push_back ((uint32_t)Pei->Board ().SystemAgent ().Mch ().Get (Offset, 4));
    }
    return Values;
  }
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
  std::vector<uint32_t>  Cold = Dump ();

  Pei->KeepSavedTrainingData ();
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ();
  ASSERT_GE (Checkpoints ().size (), 2u);
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B) << "a fast boot" << Codes ();
  ASSERT_EQ (Checkpoints ().back (), 0x0055) << Codes ();
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  std::vector<uint32_t>  Fast = Dump ();
  for (uint32_t i = 0; i < Cold.size (); i++) {
    if (TrainedRegister (4 * i)) {
      // Data control 0's load strobes and rank select (bits 20-23) say what the last load asked for.
      uint32_t  Mask = ((4 * i < 0x3000) && ((4 * i & 0xFF) == 0x80)) ? ~0x00F00000u : ~0u;
      EXPECT_EQ (Cold[i] & Mask, Fast[i] & Mask) << "register " << std::hex << 4 * i;
    }
  }
  EXPECT_EQ (Cold[0x84 / 4] & 0x1FFFFF, Fast[0x84 / 4] & 0x1FFFFF) << "processor Vref fields";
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
