/** @file  A cold boot of the default board (two DDR4 DIMMs) on the eyes the DRAM model draws from
           its seed: the step table trains from the knobs' resting values to status 0, installs
           memory, and leaves the trained knobs on the model's drawn centres. **/
#include <PeiHarness.h>
#include <DramEyeModel.h>
#include <DramModelPerBit.h>
#include <DramModelReceiveEnable.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "MemoryInitInternal.h"
#include "TrainedKnobChecker.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

class DrawnEyeBootTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    QzHost::DramEyeModelOpenEyes (false);
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard ());
    QzHost::FakeMemorySiliconReset ();
  }
  // Other tests of this binary train the ideal DRAM (their files switch the open eyes on).
  void TearDown () override
  {
    QzHost::DramEyeModelOpenEyes (true);
    QzHost::FakeMemoryPlatform ().OnCheckpoint = nullptr;
  }
  void RunPost ()
  {
    // The outputs as training leaves them (the save step's checkpoint), for the rank margins;
    // a test that watches the checkpoints itself goes without.
    Outputs.reset ();
    if (!QzHost::FakeMemoryPlatform ().OnCheckpoint) {
      QzHost::FakeMemoryPlatform ().OnCheckpoint = [this] (uint16_t Code) {
        MEMORY_INIT_CONTEXT  *Context = QzHost::FakeMemoryPlatform ().Context;
        if ((Code == 0xDD42) && (Context != nullptr)) {
          Outputs = std::make_unique<MEMORY_INIT_OUTPUTS> (Context->Outputs);
        }
      };
    }
    EFI_STATUS  Status = EFI_NOT_STARTED;
    ASSERT_TRUE (Pei->RunEntry (_ModuleEntryPoint, &Status));
    ASSERT_TRUE (Pei->Dispatch ());
    ASSERT_TRUE (Pei->InstallPolicy ());
    ASSERT_TRUE (Pei->InstallMasterBootMode ());
  }
  QzHost::SimBoard &Board () { return Pei->Board (); }
  const std::vector<uint16_t> &Checkpoints () { return QzHost::FakeMemoryPlatform ().Checkpoints; }

  std::unique_ptr<QzHost::PeiHarness>   Pei;
  std::unique_ptr<MEMORY_INIT_OUTPUTS>  Outputs;
};

// Every trained knob against the model's truth (the trained-knob checker: data timing +-1, Vref
// +-2, receive enable on the arrival - 64 +-1, leveling, per-bit, command and the CA map), and the
// rank margins a cold boot reported (no outputs: a boot that did not train). Every lane passes at
// its knobs.
void
ExpectTrainedOnTheDrawnEyes (QzHost::SimBoard &Board, const MEMORY_INIT_OUTPUTS *Outputs = nullptr)
{
  using namespace MemoryTrainingTest;
  uint32_t                  Checks = Outputs ? kCheckEverything : kCheckEverything & ~kCheckMargins;
  std::vector<std::string>  Lines  = CheckTrainedKnobs (Board, KnobLayoutOfBoard (Board), Checks, Outputs);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 8; b++) {
      EXPECT_EQ (QzHost::DramEyeErrors (Board, c, 0, b), 0u) << "c" << c << " b" << b;
    }
  }
}

// The trained registers the model reads: every byte's per-rank, per-bit, offset-comp and data
// control words, the round trips and IO latencies, the clocks and the command and control delays.
std::vector<uint32_t>
TrainedRegisters (QzHost::SimBoard &Board)
{
  QzHost::RegisterFile   &Mch = Board.SystemAgent ().Mch ();
  std::vector<uint32_t>  Values;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 8; b++) {
      for (uint32_t Register = 0; Register <= 0x7C; Register += 4) {
        if (Register != 0x60) {      // the training feedback is no setting
          Values.push_back ((uint32_t)Mch.Get (b * 0x200 + c * 0x100 + Register, 4));
        }
      }
    }
    for (uint32_t Offset : { 0x4020u + 0x400 * c, 0x4024u + 0x400 * c, 0x180Cu + 0x100 * c, 0x1208u + 0x100 * c,
                             0x1408u + 0x100 * c, 0x1A08u + 0x100 * c, 0x1C18u + 0x100 * c }) {
      Values.push_back ((uint32_t)Mch.Get (Offset, 4));
    }
  }
  return Values;
}

void
ExpectNoFailedStep (const std::vector<uint16_t> &Checkpoints)
{
  ASSERT_FALSE (Checkpoints.empty ());
  for (uint16_t Code : Checkpoints) {
    EXPECT_FALSE ((Code & 0xFF80) == 0xDD80) << "a step failed: " << std::hex << Code;
  }
  EXPECT_EQ (Checkpoints.back (), 0x0055) << "memory initialisation ran to its end";
}

// The steps of the settings optimiser, the electrical steps, the turnaround and round-trip
// reductions, read Vref, the per-bit read deskew, receive-enable centring, the scrub and the margin
// floor are vetoed: the rest of the table trains the drawn eyes.
TEST_F (DrawnEyeBootTest, ColdBootTrainsTheDrawnEyesWithTheOptimiserVetoed)
{
  QzHost::FakeMemoryPlatform ().VetoedSteps = { 22, 27, 28, 29, 30, 31, 32, 33, 34, 35, 40, 42, 47, 48, 62, 74 };
  RunPost ();
  ExpectNoFailedStep (Checkpoints ());
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  for (auto &Code : Pei->Core ().StatusCodes ()) {
    EXPECT_NE (Code.Type, (EFI_STATUS_CODE_TYPE)EFI_ERROR_CODE) << std::hex << Code.Value;
  }
  ASSERT_NE (Outputs, nullptr);
  ExpectTrainedOnTheDrawnEyes (Board (), Outputs.get ());
}

// The whole table: the board trains, a fast boot after a power cycle brings every trained register
// back bit-equal, and the same seed trains to the same saved register dump.
TEST_F (DrawnEyeBootTest, FullTrainingRestoresOnTheFastBootAndRepeatsFromTheSeed)
{
  RunPost ();
  ExpectNoFailedStep (Checkpoints ());
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  ASSERT_NE (Outputs, nullptr);
  ExpectTrainedOnTheDrawnEyes (Board (), Outputs.get ());
  std::vector<uint32_t>  Trained = TrainedRegisters (Board ());
  Pei->KeepSavedTrainingData ();
  std::vector<uint8_t>  Image = Pei->SavedTrainingData ();
  ASSERT_GE (Image.size (), (size_t)MEMORY_INIT_SAVE_DATA_SIZE);

  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  QzHost::FakeMemoryPlatform ().Checkpoints.clear ();
  RunPost ();
  ASSERT_GE (Checkpoints ().size (), 2u);
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B) << "a fast boot";
  EXPECT_EQ (std::count (Checkpoints ().begin (), Checkpoints ().end (), 0xDD20), 0) << "no SPD step, no training";
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  std::vector<uint32_t>  Restored = TrainedRegisters (Board ());
  for (size_t Index = 0; Index < Trained.size (); Index++) {
    EXPECT_EQ (Restored[Index], Trained[Index]) << "trained register " << Index;
  }
  ExpectTrainedOnTheDrawnEyes (Board ());

  // A second board from the same seed: the same dump.
  Pei.reset ();
  Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard ());
  QzHost::FakeMemorySiliconReset ();
  RunPost ();
  Pei->KeepSavedTrainingData ();
  EXPECT_EQ (Pei->SavedTrainingData (), Image);
  EXPECT_EQ (TrainedRegisters (Board ()), Trained);
}

}  // namespace

namespace {

// What comp re-centring must keep: every byte's absolute drive, termination and slew code (the
// global code plus the byte's offset), and every lane's eye as the model draws it at its settings.
struct CompAndEyes {
  std::vector<int32_t>  Codes;
  std::vector<int32_t>  GlobalCodes;
  std::vector<int32_t>  Eyes;
};

int32_t
SignedField (uint64_t Value, unsigned Shift, unsigned Width)
{
  int32_t  Field = (int32_t)((Value >> Shift) & ((1u << Width) - 1));
  return (Field & (1 << (Width - 1))) ? Field - (1 << Width) : Field;
}

CompAndEyes
SnapshotCompAndEyes (QzHost::SimBoard &Board)
{
  QzHost::RegisterFile  &Mch = Board.SystemAgent ().Mch ();
  CompAndEyes           S;
  uint64_t              Codes0 = Mch.Get (0x3A00, 4), Codes1 = Mch.Get (0x3A04, 4);
  S.GlobalCodes = { (int32_t)(Codes0 & 0x3F), (int32_t)((Codes1) & 0x3F), (int32_t)((Codes0 >> 20) & 0x1F) };
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 8; b++) {
      uint64_t  Offsets = Mch.Get (b * 0x200 + c * 0x100 + 0x68, 4);
      S.Codes.push_back (S.GlobalCodes[0] + SignedField (Offsets, 0, 6));
      S.Codes.push_back (S.GlobalCodes[1] + SignedField (Offsets, 12, 5));
      S.Codes.push_back (S.GlobalCodes[2] + SignedField (Offsets, 27, 5));
      for (uint32_t r = 0; r < 4; r++) {
        QzHost::DramLane  L = QzHost::DramEyeLane (Board, c, r, b);
        for (const QzHost::DramEye *E : { &L.Read, &L.Write }) {
          S.Eyes.insert (S.Eyes.end (), { E->CentreTiming, E->CentreVref, E->HalfTiming, E->HalfVref });
        }
      }
    }
  }
  return S;
}

}  // namespace

// Comp re-centring (row 40) on the trained board: the global drive, termination and slew targets
// move so the optimiser's per-byte offsets centre on zero, and every byte keeps its absolute code
// and every lane its eye.
TEST_F (DrawnEyeBootTest, CompRecentringKeepsEveryAbsoluteCodeAndEye)
{
  std::vector<CompAndEyes>  Seen;
  bool                      InRow = false;
  QzHost::FakeMemoryPlatform ().OnCheckpoint = [&] (uint16_t Code) {
    if (InRow || (Code == 0xDD41)) {
      Seen.push_back (SnapshotCompAndEyes (Board ()));
    }
    InRow = (Code == 0xDD41);
  };
  RunPost ();
  QzHost::FakeMemoryPlatform ().OnCheckpoint = nullptr;
  ExpectNoFailedStep (Checkpoints ());
  ASSERT_EQ (Seen.size (), 2u) << "row 40 ran once, and a row after it";
  EXPECT_NE (Seen[0].GlobalCodes, Seen[1].GlobalCodes) << "the optimiser left offsets to centre";
  EXPECT_EQ (Seen[1].Codes, Seen[0].Codes);
  EXPECT_EQ (Seen[1].Eyes, Seen[0].Eyes);
}
