/** @file  The PM1 sleep-type preset and the S3/S4 resume test, over the PM1 registers. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include "SiliconInitPeiInternal.h"

namespace {

using PchTest::PchTestBoard;

struct PM1_CASE {
  const char  *Label;
  uint16_t    AcpiBase;
  uint16_t    Pm1Status;
  uint32_t    Pm1Control;
  uint32_t    Pm1ControlAfterPreset;
  bool        Resume;
};

const PM1_CASE  kPm1Cases[] = {
  // A power-on (no WAK_STS) is forced to S5, whatever the sleep type was.
  { "PowerOnTypeS0",   0x1800, 0x0000, 0x00000001, 0x00001C01, false },
  { "PowerOnTypeS3",   0x1800, 0x0100, 0x00001401, 0x00001C01, false },
  // A wake keeps its sleep type; S3 and S4 wakes are resumes, S5 is not.
  { "WakeFromS3",      0x1800, 0x8000, 0x00001401, 0x00001401, true },
  { "WakeFromS4",      0x1800, 0x8100, 0x00001801, 0x00001801, true },
  { "WakeFromS5",      0x1800, 0x8000, 0x00001C01, 0x00001C01, false },
  { "WakeFromS1",      0x1800, 0x8000, 0x00000401, 0x00000401, false },
  // Without an ACPI I/O base nothing is read or written.
  { "NoAcpiBase",      0x0000, 0x8000, 0x00001401, 0x00001401, false },
};

class SleepStateTest : public ::testing::TestWithParam<PM1_CASE> {};

TEST_P (SleepStateTest, PresetsS5OnlyWithoutAWakeAndTellsAResume)
{
  const PM1_CASE  &Case = GetParam ();
  PchTestBoard    Board;
  Board.SetAcpiBase (Case.AcpiBase);
  Board.SetPm1Status (Case.Pm1Status);
  Board.SetPm1Control (Case.Pm1Control);

  EXPECT_EQ (IsResumeFromS3OrS4 (), Case.Resume);
  PresetSleepTypeS5 ();
  EXPECT_EQ (Board.Pm1Control (), Case.Pm1ControlAfterPreset);
  EXPECT_EQ (Board.Pm1Status (), Case.Pm1Status) << "the status bits are only read";
}

INSTANTIATE_TEST_SUITE_P (States, SleepStateTest, ::testing::ValuesIn (kPm1Cases),
                          [] (const ::testing::TestParamInfo<PM1_CASE> &Info) { return std::string (Info.param.Label); });

TEST (SleepStateTest, AbsentPmcMeansNoAcpiBase)
{
  PchTestBoard  Board;
  Board.SetPm1Control (0x00001401);
  Board.RemovePmc ();

  EXPECT_FALSE (IsResumeFromS3OrS4 ());
  PresetSleepTypeS5 ();
  EXPECT_EQ (Board.Pm1Control (), 0x00001401u);
}

TEST (PostCodeTest, WritesHighByteTo0x81ThenLowByteTo0x80)
{
  PchTestBoard  Board;

  PostCode (0x0B02);
  PostCode (0x0E83);
  const auto  &Codes = Board.M.PostCodes ();
  ASSERT_EQ (Codes.size (), 2u);
  EXPECT_EQ (Codes[0].Code, 0x0B02);
  EXPECT_EQ (Codes[1].Code, 0x0E83);
}

}  // namespace
