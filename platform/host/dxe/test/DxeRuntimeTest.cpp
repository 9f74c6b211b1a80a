/** @file  Time services over the RTC model and the monotonic counts. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include <HostMachine.h>

using namespace QzHost;

namespace {

// Compares the runtime time services with the machine's CMOS clock and checks the monotonic count
// across resets. Time moves by Stall on the virtual clock, so the expected values are exact. Rt
// and Bs belong to the core that SetUp brought up; after ResetInto a test must fetch the table it
// needs from the new core.
class DxeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    Rt = HostDxe ().Core ().RuntimeServices ();
    Bs = HostDxe ().Core ().BootServices ();
  }
  EFI_RUNTIME_SERVICES  *Rt = nullptr;
  EFI_BOOT_SERVICES     *Bs = nullptr;
};

TEST_F (DxeRuntimeTest, GetTimeReadsTheRtcAndFollowsTheVirtualClock)
{
  RtcTime  Start;
  Start.Year = 2031, Start.Month = 2, Start.Day = 28, Start.Hour = 23, Start.Minute = 59, Start.Second = 58;
  HostMachine ().Cmos ().SetTime (Start);
  EFI_TIME  Time = {};
  ASSERT_EQ (Rt->GetTime (&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Time.Year, 2031);
  EXPECT_EQ (Time.Month, 2);
  EXPECT_EQ (Time.Day, 28);
  EXPECT_EQ (Time.Second, 58);
  EXPECT_EQ (Time.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  // Stall takes microseconds, so this is 3 s: 23:59:58 on 28 February becomes 00:00:01 on 1 March,
  // as 2031 is not a leap year.
  Bs->Stall (3000000);
  ASSERT_EQ (Rt->GetTime (&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Time.Month, 3);
  EXPECT_EQ (Time.Day, 1);
  EXPECT_EQ (Time.Hour, 0);
  EXPECT_EQ (Time.Second, 1);
}

TEST_F (DxeRuntimeTest, SetTimeValidatesAndSurvivesAReset)
{
  // The 60 is the time zone in minutes and the 1 the daylight field; both must come back after the
  // reset along with the date.
  EFI_TIME  Time = { 2040, 12, 31, 13, 14, 15, 0, 0, 60, 1, 0 };
  ASSERT_EQ (Rt->SetTime (&Time), EFI_SUCCESS);
  RtcTime  Now = HostMachine ().Cmos ().Time ();
  EXPECT_EQ (Now.Year, 2040);
  EXPECT_EQ (Now.Hour, 13);

  HostDxe ().ResetInto (EfiResetCold);
  Rt = HostDxe ().Core ().RuntimeServices ();
  EFI_TIME  Read = {};
  ASSERT_EQ (Rt->GetTime (&Read, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Read.Year, 2040);
  EXPECT_EQ (Read.Minute, 14);
  EXPECT_EQ (Read.TimeZone, 60);
  EXPECT_EQ (Read.Daylight, 1);

  // Each row breaks one field: day, month, hour, nanosecond (at most 999999999), time zone (at
  // most 1440) and daylight (bits 1 and 2 alone are defined).
  EFI_TIME  Bad[] = {
    { 2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0 },          // not a leap year
    { 2040, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0 },
    { 2040, 1, 1, 24, 0, 0, 0, 0, 0, 0, 0 },
    { 2040, 1, 1, 0, 0, 0, 0, 1000000000, 0, 0, 0 },
    { 2040, 1, 1, 0, 0, 0, 0, 0, 1441, 0, 0 },
    { 2040, 1, 1, 0, 0, 0, 0, 0, 0, 4, 0 },
  };
  for (auto &Case : Bad) {
    EXPECT_EQ (Rt->SetTime (&Case), EFI_INVALID_PARAMETER) << Case.Year << "-" << (int)Case.Month;
  }
}

TEST_F (DxeRuntimeTest, MonotonicCountsNeverRepeatAcrossPosts)
{
  UINT64  First = 0, Second = 0, AfterReset = 0;
  Bs->GetNextMonotonicCount (&First);
  Bs->GetNextMonotonicCount (&Second);
  EXPECT_EQ (Second, First + 1);
  HostDxe ().ResetInto (EfiResetWarm);
  HostDxe ().Core ().BootServices ()->GetNextMonotonicCount (&AfterReset);
  // The high 32 bits grow with the reset, so a later count is larger even if the low half starts
  // over.
  EXPECT_GT (AfterReset >> 32, First >> 32);
}

}  // namespace
