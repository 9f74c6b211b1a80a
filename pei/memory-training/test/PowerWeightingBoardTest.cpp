/** @file  Power weighting on whole POSTs of the default board. Where every value a power-weighted
           step sweeps gives the DRAM model's eyes their margin targets (the test widens the read
           eyes from the step on), the step ends on the lowest-power value: the receive
           termination of each byte on the lowest estimated read power of its sweep rather than on
           the model's widest eye, and the DRAM driver on the weaker of its two values although the
           descending sweep passes the stronger one first. The rest of the table trains on them.
           In the alternate mode no power is weighed: every byte ends on the model's widest eye. **/
#include <PeiHarness.h>
#include <DramEyeModel.h>
#include <DramModelElectrical.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "MemoryInitInternal.h"
#include "MemoryTrainingInternal.h"
#include "TrainedKnobChecker.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

// Steps every read eye gains from the step on: enough that each swept value, however far from the
// model's optimum, leaves both read margins above their targets.
constexpr int32_t  kWidening = 28;

int32_t
RxOdtOffset (uint32_t Word)
{
  int32_t  Field = (int32_t)((Word >> 12) & 0x1F);
  return (Field & 0x10) ? Field - 32 : Field;
}

// The read power the optimiser's estimate gives one value of a setting on a channel and byte.
UINT16
ReadPower (MEMORY_INIT_CONTEXT *Context, uint32_t Channel, uint32_t Byte, OPT_SETTING Setting, int32_t Value)
{
  CONST UINT8  Settings[1] = { Setting };
  INT16        Values[1]   = { (INT16)Value };
  UINT16       Power[3]    = { 0, 0, 0 };
  EstimateIoPower (Context, Channel, 0, Byte, Settings, Values, 1, Power);
  return Power[0];
}

class PowerWeightingBoardTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard ());
    QzHost::FakeMemorySiliconReset ();
  }
  void TearDown () override { QzHost::FakeMemoryPlatform ().OnCheckpoint = nullptr; }
  // A cold POST that widens the read eyes at the step's checkpoint (none: 0) and calls AtStepEnd,
  // with the context, at the next one; the POST must then run to its end. Alternate: the context's
  // alternate-mode flag (an input no policy sets) is 1 from the first step on.
  void RunPost (uint16_t StepCheckpoint, std::function<void (MEMORY_INIT_CONTEXT *)> AtStepEnd, bool Alternate = false)
  {
    QzHost::FakeMemoryPlatform ().OnCheckpoint = [this, StepCheckpoint, AtStepEnd, Alternate] (uint16_t Code) {
      MEMORY_INIT_CONTEXT  *Context = QzHost::FakeMemoryPlatform ().Context;
      if ((Context != nullptr) && Alternate) {
        Context->Inputs.AlternateModeFlag = 1;
      }
      if (InStep) {
        InStep = false;
        AtStepEnd (Context);
      }
      if ((StepCheckpoint != 0) && (Code == StepCheckpoint)) {
        ASSERT_EQ (Context->Inputs.MobileCpu, 0) << "power is weighed on this processor";
        InStep = true;
        for (auto &Channel : QzHost::DramEyeModel ().Lanes) {
          for (auto &Rank : Channel) {
            for (QzHost::DramLane &Lane : Rank) {
              Lane.Read.HalfTiming += kWidening;
              Lane.Read.HalfVref += kWidening;
            }
          }
        }
      }
    };
    EFI_STATUS  Status = EFI_NOT_STARTED;
    ASSERT_TRUE (Pei->RunEntry (_ModuleEntryPoint, &Status));
    ASSERT_TRUE (Pei->Dispatch ());
    ASSERT_TRUE (Pei->InstallPolicy ());
    ASSERT_TRUE (Pei->InstallMasterBootMode ());
    const std::vector<uint16_t>  &Codes = QzHost::FakeMemoryPlatform ().Checkpoints;
    ASSERT_FALSE (Codes.empty ());
    EXPECT_EQ (Codes.back (), 0x0055);
    for (uint16_t Code : Codes) {
      EXPECT_FALSE ((Code & 0xFF80) == 0xDD80) << "a step failed: " << std::hex << Code;
    }
  }
  // Per channel and byte: whether the receive termination (comp code + the byte's offset) sits on
  // the model's optimum, the widest read eye.
  uint32_t BytesOnTheOptimalTermination ()
  {
    uint32_t  Count = 0;
    int32_t   Code  = (int32_t)(Mch ().Get (0x3A04, 4) & 0x3F);
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t b = 0; b < 8; b++) {
        int32_t  Absolute = Code + RxOdtOffset ((uint32_t)Mch ().Get (GetDataOffsetCompAddress (c, b), 4));
        Count += (Absolute == QzHost::DramElectrical ().Optimum[QzHost::kElecRxOdt][c][0]) ? 1 : 0;
      }
    }
    return Count;
  }
  QzHost::RegisterFile &Mch () { return Pei->Board ().SystemAgent ().Mch (); }

  std::unique_ptr<QzHost::PeiHarness>  Pei;
  bool                                 InStep = false;
};

// The receive termination (row 36), swept per byte from its lowest offset up.
TEST_F (PowerWeightingBoardTest, EachByteEndsOnItsLowestPowerTermination)
{
  std::set<int32_t>          Swept[2][8];        // the offsets the step applied
  std::map<int32_t, UINT16>  Power[2][8];
  int32_t                    Chosen[2][8] = {};
  int32_t                    Code = 0;           // the termination comp code the offsets add to
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 8; b++) {
      Mch ().OnWrite (GetDataOffsetCompAddress (c, b), 4, [this, &Swept, c, b] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
        if (InStep) {
          Swept[c][b].insert (RxOdtOffset ((uint32_t)Written));
        }
      });
    }
  }
  RunPost (0xDD35, [&] (MEMORY_INIT_CONTEXT *Context) {
    Code = (int32_t)(Mch ().Get (0x3A04, 4) & 0x3F);
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t b = 0; b < 8; b++) {
        Chosen[c][b] = RxOdtOffset ((uint32_t)Mch ().Get (GetDataOffsetCompAddress (c, b), 4));
        for (int32_t v : Swept[c][b]) {
          Power[c][b][v] = ReadPower (Context, c, b, OPT_RX_ODT, v);
        }
      }
    }
  });
  uint32_t  AwayFromTheOptimum = 0;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 8; b++) {
      ASSERT_GE (Swept[c][b].size (), 3u) << "c" << c << " b" << b;
      ASSERT_EQ (Swept[c][b].count (Chosen[c][b]), 1u);
      UINT16  Lowest = 0xFFFF, Highest = 0;
      for (auto [v, P] : Power[c][b]) {
        Lowest  = std::min (Lowest, P);
        Highest = std::max (Highest, P);
      }
      ASSERT_GT (Highest, Lowest) << "the estimate varies with the termination";
      EXPECT_EQ (Power[c][b][Chosen[c][b]], Lowest) << "c" << c << " b" << b << " chose " << Chosen[c][b];
      AwayFromTheOptimum += (Code + Chosen[c][b] != QzHost::DramElectrical ().Optimum[QzHost::kElecRxOdt][c][0]) ? 1 : 0;
    }
  }
  EXPECT_EQ (AwayFromTheOptimum, 16u) << "the power rule, not the widest eye, decided";
}

// The DRAM driver (row 32): DDR4 sweeps 1 (the stronger) before 0; with both passing the weaker,
// lower-power one wins over the first passing value.
TEST_F (PowerWeightingBoardTest, TheDramDriverEndsOnTheWeakerPassingValue)
{
  UINT16  Power[2][2] = {};
  int32_t Chosen[2]   = { -1, -1 };
  RunPost (0xDD46, [&] (MEMORY_INIT_CONTEXT *Context) {
    for (uint32_t c = 0; c < 2; c++) {
      Power[c][0] = ReadPower (Context, c, 0, OPT_DRAM_RON, 0);
      Power[c][1] = ReadPower (Context, c, 0, OPT_DRAM_RON, 1);
      Chosen[c]   = (Context->Outputs.Channels[c].Dimms[0].RankModeRegisters[0].Mr[1] >> 1) & 3;
    }
  });
  for (uint32_t c = 0; c < 2; c++) {
    ASSERT_LT (Power[c][0], Power[c][1]) << "the weaker driver draws less";
    EXPECT_EQ (Chosen[c], 0) << "c" << c;
    EXPECT_EQ (QzHost::DramElectricalDramValue (QzHost::kElecRon, c, 0, true, false), 0) << "the DRAM holds it";
  }
}


// The alternate mode weighs no power: on the drawn eyes every byte's receive termination ends on
// the model's optimum, where with power weighed some end on a lower-power value that still meets
// the targets; both modes train every knob onto the model.
TEST_F (PowerWeightingBoardTest, TheAlternateModeTakesTheWidestEyeWherePowerIsWeighed)
{
  for (bool Alternate : { true, false }) {
    SCOPED_TRACE (Alternate);
    Pei.reset ();
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard ());
    QzHost::FakeMemorySiliconReset ();
    RunPost (0, [] (MEMORY_INIT_CONTEXT *) {}, Alternate);
    if (Alternate) {
      EXPECT_EQ (BytesOnTheOptimalTermination (), 16u);
    } else {
      EXPECT_LT (BytesOnTheOptimalTermination (), 16u);
    }
    std::vector<std::string>  Lines = MemoryTrainingTest::CheckTrainedKnobs (Pei->Board (), MemoryTrainingTest::KnobLayoutOfBoard (Pei->Board ()),
                                                                             MemoryTrainingTest::kCheckEverything & ~MemoryTrainingTest::kCheckMargins);
    EXPECT_TRUE (Lines.empty ()) << MemoryTrainingTest::KnobReport (Lines);
  }
}

}  // namespace
