/** @file  The memory clock: the rate, ratio and period conversions, the read-back of the running
           clock and the frequency change on the simulated controller. **/
#include "MemoryInitTestSupport.h"

#include <utility>
#include <vector>

using namespace MemoryInitTest;

namespace {

constexpr uint32_t kRequest = 0x5E00, kStatus = 0x5E04;

class MemoryFrequencyTest : public MemoryInitFixture {
 protected:
  QzHost::SystemAgentModel &Sa () { return Board->SystemAgent (); }
  // Leaves the controller running Ratio as if an earlier POST had set it.
  void Running (uint32_t Request, uint32_t Status)
  {
    Mch ().Set (kRequest, 4, Request);
    Mch ().Set (kStatus, 4, Status);
  }
  std::vector<std::pair<uint32_t, uint32_t>> Writes ()
  {
    std::vector<std::pair<uint32_t, uint32_t>>  Out;
    for (const auto &W : Sa ().WriteLog ()) {
      Out.push_back ({ W.Offset, (uint32_t)W.Value });
    }
    return Out;
  }
};

struct RatioCase { uint32_t Rate, Select, RefHz, Ratio; };

TEST_F (MemoryFrequencyTest, DataRateToRatioRoundsToTheNearestStepOfEitherReference)
{
  const RatioCase  Cases[] = {
    { 2133, 1, 0, 11 },           // 10.665 steps of 200 MT/s
    { 2133, 0, 0, 8 },            // 7.999 steps of 266.667 MT/s
    { 2133, 1, 100000000, 11 },   // reference 0 is 100 MHz
    { 2099, 1, 0, 10 },
    { 2100, 1, 0, 11 },           // half a step rounds up
    { 1600, 0, 0, 6 },
    { 2400, 1, 102000000, 12 },   // a faster reference: 2400 / 204 = 11.76
    { 2133, 1, 99999, 0 },        // no step below 100 kHz: no ratio rather than a division by zero
  };
  for (const RatioCase &C : Cases) {
    EXPECT_EQ (DataRateToRatio (&Ctx (), C.Rate, C.Select, C.RefHz), C.Ratio) << C.Rate << " MT/s, select " << C.Select
                                                                              << ", " << C.RefHz << " Hz";
  }
}

struct PeriodCase { uint8_t Ratio, Doubled; uint32_t Select, RefHz, Rate, PeriodFs; };

TEST_F (MemoryFrequencyTest, RatioGivesRateAndPeriodWithTheDoubledRatioCountingHalfSteps)
{
  const PeriodCase  Cases[] = {
    { 16, 0, 1, 0, 3200, 625000 },
    { 16, 0, 1, 100000000, 3200, 625000 },
    { 8, 0, 0, 0, 2133, 937500 },
    { 11, 0, 1, 0, 2200, 909090 },
    { 10, 1, 1, 0, 2100, 952380 },    // 21 half steps of 100 MT/s
    { 6, 1, 0, 0, 1733, 1153846 },    // 13 half steps of 133.33 MT/s
    { 0, 1, 1, 0, 0, 0 },             // nothing running, doubled or not
    { 0, 0, 0, 0, 0, 0 },
  };
  for (const PeriodCase &C : Cases) {
    Ctx ().Outputs.DoubledRatio = C.Doubled;
    EXPECT_EQ (RatioToDataRate (&Ctx (), C.Ratio, C.Select, C.RefHz), C.Rate) << "ratio " << (int)C.Ratio;
    EXPECT_EQ (RatioToClockPeriod (&Ctx (), C.Ratio, C.Select, C.RefHz), C.PeriodFs) << "ratio " << (int)C.Ratio;
  }
}

TEST_F (MemoryFrequencyTest, CurrentFrequencyReadsTheStatusRatioAndTheRequestReference)
{
  UINT32  Period = 1, Select = 7;
  UINT8   Ratio = 1, Doubled = 7;
  EXPECT_EQ (GetCurrentFrequency (&Ctx (), &Period, &Ratio, &Select, &Doubled), 0u);   // nothing runs
  EXPECT_EQ (Period, 0u);
  EXPECT_EQ (Ratio, 0);

  // Ratio bit 4 counts only where extended ratios are allowed.
  Running (BIT4, 0x100 | BIT5 | 2);
  EXPECT_EQ (GetCurrentFrequency (&Ctx (), &Period, &Ratio, &Select, &Doubled), 400u);
  EXPECT_EQ (Ratio, 2);
  EXPECT_EQ (Select, 1u);
  EXPECT_EQ (Doubled, 1);
  Ctx ().Outputs.ExtendedRatioAllowed = 1;
  EXPECT_EQ (GetCurrentFrequency (&Ctx (), &Period, &Ratio, &Select, &Doubled), 3600u);
  EXPECT_EQ (Ratio, 18);
  EXPECT_EQ (Period, 555555u);

  Running (0, 8);
  EXPECT_EQ (GetCurrentFrequency (&Ctx (), NULL, NULL, NULL, NULL), 2133u);
}

TEST_F (MemoryFrequencyTest, RunningClockOnWarmOrResumeIsOnlyRecorded)
{
  for (MEMORY_INIT_MODE Mode : { MEM_MODE_WARM, MEM_MODE_S3 }) {
    Build (QzHost::DefaultBoard ());
    Running (BIT4, 11);
    Ctx ().Inputs.Mode          = Mode;
    Ctx ().Outputs.DataRate     = 2133;
    Ctx ().Outputs.Ratio        = 9;
    Sa ().EnableWriteLog (true);
    EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 0u);
    EXPECT_TRUE (Writes ().empty ());
    EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2200u);
    EXPECT_EQ (Copy (Ctx ().Outputs.Ratio), 11);
    EXPECT_EQ (Copy (Ctx ().Outputs.RefClockSelect), 1u);
    EXPECT_EQ (Copy (Ctx ().Outputs.ClockPeriodFs), 909090u);
  }
}

TEST_F (MemoryFrequencyTest, ColdBootRequestsTheRatioOfTheDataRateAndWaitsForIt)
{
  Ctx ().Outputs.DataRate       = 2133;
  Ctx ().Outputs.RefClockSelect = 1;
  Ctx ().Outputs.DoubledRatio   = 0;
  Sa ().EnableWriteLog (true);
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 0u);
  ASSERT_EQ (Writes ().size (), 1u);
  EXPECT_EQ (Writes ()[0], std::make_pair (kRequest, 0x8000001Bu));
  EXPECT_EQ (Copy (Ctx ().Outputs.Ratio), 11);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2200u);
  EXPECT_EQ (Mch ().Get (kStatus, 4), 11u);

  // A custom profile's own ratio wins over the data rate, and the doubled flag goes with the request.
  Build (QzHost::DefaultBoard ());
  Ctx ().Outputs.DataRate            = 2133;
  Ctx ().Outputs.DoubledRatio        = 1;
  Ctx ().Inputs.Config.TimingProfile = 1;
  Ctx ().Inputs.Config.CustomRatio   = 7;
  Sa ().EnableWriteLog (true);
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 0u);
  EXPECT_EQ (Writes ()[0], std::make_pair (kRequest, 0x80000107u));
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2000u);   // 15 half steps of 133.33 MT/s
}

TEST_F (MemoryFrequencyTest, FastBootKeepsTheRestoredRatio)
{
  Ctx ().Inputs.Mode            = MEM_MODE_FAST;
  Ctx ().Outputs.DataRate       = 2133;
  Ctx ().Outputs.RefClockSelect = 1;
  Ctx ().Outputs.Ratio          = 12;
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 0u);
  EXPECT_EQ (Mch ().Get (kStatus, 4), 12u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2400u);
}

struct RangeCase { uint8_t Ratio, Extended; uint32_t Status, Request; };

TEST_F (MemoryFrequencyTest, RatiosOutsideThreeToFifteenOrThirtyOneAreRefused)
{
  const RangeCase  Cases[] = {
    { 2, 0, MEM_STATUS_FREQUENCY_ERROR, 0 },
    { 3, 0, 0, 0x80000013u },
    { 15, 0, 0, 0x8000001Fu },
    { 16, 0, MEM_STATUS_FREQUENCY_ERROR, 0 },
    { 16, 1, 0, 0x80000030u },        // ratio bit 4 in bit 5
    { 31, 1, 0, 0x8000003Fu },
    { 32, 1, MEM_STATUS_FREQUENCY_ERROR, 0 },
  };
  for (const RangeCase &C : Cases) {
    Build (QzHost::DefaultBoard ());
    Ctx ().Outputs.RefClockSelect       = 1;
    Ctx ().Outputs.ExtendedRatioAllowed = C.Extended;
    Ctx ().Inputs.Config.TimingProfile  = 1;
    Ctx ().Inputs.Config.CustomRatio    = C.Ratio;
    Sa ().EnableWriteLog (true);
    EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), C.Status) << "ratio " << (int)C.Ratio;
    if (C.Status == 0) {
      ASSERT_FALSE (Writes ().empty ());
      EXPECT_EQ (Writes ()[0].second, C.Request) << "ratio " << (int)C.Ratio;
      EXPECT_EQ (Copy (Ctx ().Outputs.Ratio), C.Ratio);
    } else {
      EXPECT_TRUE (Writes ().empty ()) << "ratio " << (int)C.Ratio;
    }
  }
  // A data rate whose ratio does not fit a byte is refused, not wrapped into range.
  Build (QzHost::DefaultBoard ());
  Ctx ().Outputs.RefClockSelect = 1;
  Ctx ().Outputs.DataRate       = 52000;    // ratio 260 = 4 once narrowed
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), MEM_STATUS_FREQUENCY_ERROR);
}

TEST_F (MemoryFrequencyTest, ClockThatNeverChangesOrSettlesLowerIsAFrequencyError)
{
  Ctx ().Outputs.DataRate       = 2133;
  Ctx ().Outputs.RefClockSelect = 1;
  Sa ().SetFrequencyNeverCompletes (true);
  uint64_t  Before = QzHost::FakeMemoryPlatform ().NowMs;
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), MEM_STATUS_FREQUENCY_ERROR);
  EXPECT_GE (QzHost::FakeMemoryPlatform ().NowMs - Before, 10000u);
  EXPECT_LE (QzHost::FakeMemoryPlatform ().NowMs - Before, 10003u);

  Build (QzHost::DefaultBoard ());
  Ctx ().Outputs.DataRate       = 2133;
  Ctx ().Outputs.RefClockSelect = 1;
  Sa ().SetFrequencySettlesLowerBy (2);
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), MEM_STATUS_FREQUENCY_ERROR);
  UINT8  Ratio = 0;
  GetCurrentFrequency (&Ctx (), NULL, &Ratio, NULL, NULL);
  EXPECT_EQ (Ratio, 9);
  EXPECT_EQ (Copy (Ctx ().Outputs.Ratio), 11);   // what InitializeMemory compares the running ratio with
}

TEST_F (MemoryFrequencyTest, SecondPassOfTwoPointTrainingResetsTheControllerAtTheNewClock)
{
  Running (BIT4, 7);                               // the low point of pass 0
  Ctx ().Inputs.Config.TwoPointMode = 3;
  Cache->Pass                       = 1;
  Ctx ().Inputs.Mode                = MEM_MODE_COLD;
  Ctx ().Outputs.DataRate           = 2400;
  Ctx ().Outputs.RefClockSelect     = 1;
  Mch ().Set (0x501C, 4, 0x11);
  Mch ().Set (0x4028, 4, 0x2222);
  Mch ().Set (0x5030, 4, 0x0F);
  Sa ().EnableWriteLog (true);
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 0u);
  const std::vector<std::pair<uint32_t, uint32_t>>  Expected = {
    { 0x501C, 0x40000011u }, { kRequest, 0x8000001Cu }, { 0x501C, 0x11u }, { 0x4C28, 0x80002222u },
    { 0x5030, 0x07u },       { 0x5060, 0x200u },        { 0x4C28, 0x2222u }, { 0x48A8, 0x1000u },
    { 0x48B0, 0x1000u },     { 0x5030, 0x01000007u },   // then the DDR-IO reset
  };
  EXPECT_EQ (Writes (), Expected);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2400u);

  // Pass 0 of the same mode finds the clock running and keeps it.
  Build (QzHost::DefaultBoard ());
  Running (BIT4, 7);
  Ctx ().Inputs.Config.TwoPointMode = 3;
  Sa ().EnableWriteLog (true);
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 0u);
  EXPECT_TRUE (Writes ().empty ());

  // The command engine's time-out is passed on, with the broadcast bit still set.
  Build (QzHost::DefaultBoard ());
  Ctx ().Inputs.Config.TwoPointMode = 3;
  Cache->Pass                       = 1;
  Ctx ().Outputs.DataRate           = 2400;
  Ctx ().Outputs.RefClockSelect     = 1;
  Mch ().Set (0x4028, 4, 0x2222);
  // Once the clock has changed, the command engine stays busy for good.
  Mch ().OnWrite (0x4C28, 4, [this] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t) { Sa ().SetStuck (true); });
  EXPECT_EQ (ChangeMemoryFrequency (&Ctx ()), 1u);
  EXPECT_EQ (Mch ().Get (0x4C28, 4), 0x80002222u);
}

}  // namespace
