/** @file  WATCHDOG_CONTROL_PPI and the watchdog fix-up at entry on the simulated board. **/
#include "PeiTestSupport.h"

namespace SiliconInitTest {
namespace {

// The low ten bits hold the timeout as seconds minus one, so a field of 0 means one second and
// 1022 means 1023 seconds.
constexpr uint32_t kTimeoutMask = 0x3FF;
constexpr uint32_t kRun13 = 1u << 13, kEnable = 1u << 14, kRun15 = 1u << 15, kUnexpected = 1u << 22,
                   kFailure = 1u << 23, kExpired24 = 1u << 24, kExpired25 = 1u << 25;

// Runs the module entry before each test and requires the watchdog register to be 0 afterwards, so
// the exact values compared later come from the test's own calls alone.
class WatchdogPpiTest : public SiliconInitPeiTest {
 protected:
  void SetUp () override
  {
    SiliconInitPeiTest::SetUp ();
    ASSERT_TRUE (RunEntry ());
    ASSERT_NE (Watchdog (), nullptr);
    ASSERT_EQ (WatchdogRegister (), 0u);
  }
};

// TimeoutField counts only when Expected is EFI_SUCCESS; a rejected start is checked against the
// unchanged register instead.
struct START_CASE { const char *Label; UINT32 Seconds; EFI_STATUS Expected; uint32_t TimeoutField; };

// The accepted range is 1 to 1023 seconds. 1024 is refused although 1024 - 1 = 1023 would still
// fit the field, and 0 is refused rather than wrapping to the longest timeout.
const START_CASE  kStartCases[] = {
  { "Zero", 0, EFI_INVALID_PARAMETER, 0 },   { "One", 1, EFI_SUCCESS, 0 },  { "Max1023", 1023, EFI_SUCCESS, 1022 },
  { "Over1024", 1024, EFI_INVALID_PARAMETER, 0 }, { "Huge", 0xFFFFFFFF, EFI_INVALID_PARAMETER, 0 },
};

// WithParamInterface adds just the parameter: the fixture already derives from ::testing::Test,
// and TestWithParam would bring in that base a second time.
class WatchdogStartTest : public WatchdogPpiTest, public ::testing::WithParamInterface<START_CASE> {};

TEST_P (WatchdogStartTest, StartsWithTheTimeoutOrLeavesTheRegister)
{
  Acpi ().Set (0x54, 4, 0x00030000);                      // required-by bits, as a later user set them
  uint64_t  Before = QzHost::HostMachine ().NowNs ();

  EXPECT_EQ (Watchdog ()->ReloadAndStart (GetParam ().Seconds), GetParam ().Expected);
  if (GetParam ().Expected != EFI_SUCCESS) {
    // A refused start must keep the preset bits 16 and 17 and arm nothing; a deadline of 0 means
    // the counter is not running.
    EXPECT_EQ (WatchdogRegister (), 0x00030000u);
    EXPECT_EQ (Harness->Board ().Pch ().WatchdogDeadlineNs (), 0u);
    return;
  }
  // Bit 31, the reload bit, is absent from the expected value: it does not read back as set once
  // the start is done.
  EXPECT_EQ (WatchdogRegister (), 0x00030000u | kRun13 | kEnable | kRun15 | kUnexpected | GetParam ().TimeoutField);
  // The reload bit reached the counter: the watchdog now expires Seconds from the start.
  uint64_t  Span     = (uint64_t)GetParam ().Seconds * 1000000000ull;
  uint64_t  Deadline = Harness->Board ().Pch ().WatchdogDeadlineNs ();
  // The start happened somewhere between Before and now, so the deadline must lie between those
  // two times plus the span. The span uses the full Seconds, not the field: one second gives
  // 1000000000 ns with a field of 0.
  EXPECT_GE (Deadline, Before + Span);
  EXPECT_LE (Deadline, QzHost::HostMachine ().NowNs () + Span);
  EXPECT_TRUE (Watchdog ()->IsEnabled ());
  // True because of the preset bits 16 and 17; a start alone does not make the watchdog required.
  EXPECT_TRUE (Watchdog ()->IsRequired ());
}

INSTANTIATE_TEST_SUITE_P (Seconds, WatchdogStartTest, ::testing::ValuesIn (kStartCases),
                          [] (const ::testing::TestParamInfo<START_CASE> &Info) { return std::string (Info.param.Label); });

// The value with its timeout goes in first; the reload bit follows in a second write.
TEST_F (WatchdogPpiTest, StartWritesTheValueThenReloads)
{
  Acpi ().EnableWriteLog (true);
  ASSERT_EQ (Watchdog ()->ReloadAndStart (5), EFI_SUCCESS);
  const auto  &Log = Acpi ().WriteLog ();
  ASSERT_EQ (Log.size (), 2u);
  // Five seconds give a field of 4, so the first write is 0x0040E004 and the second 0x8040E004.
  uint32_t  Value = kRun13 | kEnable | kRun15 | kUnexpected | 4;
  EXPECT_EQ (Log[0].Offset, 0x54u);
  EXPECT_EQ (Log[0].Value, Value);
  EXPECT_EQ (Log[1].Offset, 0x54u);
  EXPECT_EQ (Log[1].Value, Value | (1u << 31));
}

TEST_F (WatchdogPpiTest, AfterAllowKnownResetAStartNoLongerMarksTheRunUnexpected)
{
  ASSERT_EQ (Watchdog ()->ReloadAndStart (10), EFI_SUCCESS);
  EXPECT_NE (WatchdogRegister () & kUnexpected, 0u);

  Watchdog ()->AllowKnownReset ();
  EXPECT_EQ (WatchdogRegister () & (kUnexpected | kRun15), 0u);
  EXPECT_NE (WatchdogRegister () & kEnable, 0u) << "the watchdog keeps running";
  // The flag lives in the state HOB, not in a global of the module.
  EXPECT_TRUE (State ()->WatchdogKnownReset);

  // The second start has to consult the saved flag: without it bit 22 would be set again. The new
  // timeout still applies, 20 seconds giving 19.
  ASSERT_EQ (Watchdog ()->ReloadAndStart (20), EFI_SUCCESS);
  EXPECT_EQ (WatchdogRegister () & kUnexpected, 0u);
  EXPECT_EQ (WatchdogRegister () & kTimeoutMask, 19u);
}

TEST_F (WatchdogPpiTest, DisableAndTheQueriesReadTheirBits)
{
  ASSERT_EQ (Watchdog ()->ReloadAndStart (5), EFI_SUCCESS);
  EXPECT_FALSE (Watchdog ()->GetTimeoutStatus ());
  EXPECT_FALSE (Watchdog ()->IsRequired ());

  Watchdog ()->Disable ();
  EXPECT_EQ (WatchdogRegister () & (kEnable | kRun15 | kUnexpected), 0u);
  EXPECT_NE (WatchdogRegister () & kRun13, 0u) << "only bits 14, 15 and 22 are cleared";
  EXPECT_FALSE (Watchdog ()->IsEnabled ());
  EXPECT_EQ (Harness->Board ().Pch ().WatchdogDeadlineNs (), 0u);

  // Neither bit was set by the start above, when both queries answered false, so the true answers
  // must come from bits 21 and 23.
  Acpi ().Set (0x54, 4, kFailure | (1u << 21));
  EXPECT_TRUE (Watchdog ()->GetTimeoutStatus ());
  EXPECT_TRUE (Watchdog ()->IsRequired ());
}

TEST_F (WatchdogPpiTest, WithoutAcpiBaseNothingIsTouched)
{
  // Bits 14, 16 and 23 are preset so that a query which read the register would answer true; the
  // false answers below show that the base is checked first. Disable would likewise be seen
  // clearing bit 14.
  Acpi ().Set (0x54, 4, kEnable | kFailure | (1u << 16));
  Harness->Board ().Pch ().Pmc.Config.Write (0x40, 4, 0x00000001);   // ACPI base 0: ports not decoded

  EXPECT_EQ (Watchdog ()->ReloadAndStart (5), EFI_NOT_READY);
  EXPECT_FALSE (Watchdog ()->GetTimeoutStatus ());
  EXPECT_FALSE (Watchdog ()->IsEnabled ());
  EXPECT_FALSE (Watchdog ()->IsRequired ());
  Watchdog ()->Disable ();
  Watchdog ()->AllowKnownReset ();
  EXPECT_EQ (WatchdogRegister (), kEnable | kFailure | (1u << 16));
  EXPECT_TRUE (State ()->WatchdogKnownReset) << "the caller's intent is kept for later";
}

//
// The fix-up at entry.
//
struct FIXUP_CASE {
  const char  *Label;
  uint32_t    Before;
  uint16_t    Pm1Status;
  uint32_t    Pm1Control;
  bool        AcpiBase;
  // After is not compared in rows with this set; they check the reset and the following boot
  // instead.
  bool        Traps;        // the entry starts a one-second watchdog and waits for it
  uint32_t    After;
};

// Sleep types sit in bits 10 to 12 of PM1 control; they count as a resume only together with the
// wake status, bit 15 (0x8000) of PM1 status.
const uint32_t  kWakS3 = 5u << 10, kWakS4 = 6u << 10, kWakS5 = 7u << 10;

// Expiry is decided first, even on an S3 resume: bit 23 is set and bits 22, 24 and 25 go, while
// bit 14 stays. Without expiry, bit 22 traps unless the wake is from S3 or S4, where it stays and
// only bit 23 is cleared. With neither, bit 23 is cleared and other bits such as 17 survive.
const FIXUP_CASE  kFixupCases[] = {
  { "ExpiredBit24",            kExpired24 | kUnexpected,            0,      0,      true,  false, kFailure },
  { "ExpiredBit25",            kExpired25 | kEnable,                0,      0,      true,  false, kEnable | kFailure },
  { "ExpiredOnS3Resume",       kExpired24 | kExpired25 | kUnexpected, 0x8000, kWakS3, true, false, kFailure },
  { "CleanStartClearsFailure", kFailure | (1u << 17),               0,      0,      true,  false, 1u << 17 },
  { "UnexpectedOnS3Resume",    kUnexpected | kFailure,              0x8000, kWakS3, true,  false, kUnexpected },
  { "UnexpectedOnS4Resume",    kUnexpected | kFailure,              0x8000, kWakS4, true,  false, kUnexpected },
  { "UnexpectedNoWake",        kUnexpected,                         0,      kWakS3, true,  true,  0 },
  { "UnexpectedWakeFromS5",    kUnexpected,                         0x8000, kWakS5, true,  true,  0 },
  { "NoAcpiBaseUnexpected",    kUnexpected | kExpired24,            0,      0,      false, false, kUnexpected | kExpired24 },
};

// Does not derive from WatchdogPpiTest, whose SetUp already runs the entry: here the registers
// must be loaded first.
class WatchdogFixupTest : public SiliconInitPeiTest, public ::testing::WithParamInterface<FIXUP_CASE> {};

TEST_P (WatchdogFixupTest, RecordsOrClearsTheFailureOrTrapsInTheOneSecondWatchdog)
{
  const FIXUP_CASE          &Case = GetParam ();
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  if (!Case.AcpiBase) {
    Board.Pch.AcpiBase = 0;
  }
  Start (Board);
  Acpi ().Set (0x54, 4, Case.Before);
  Acpi ().Set (0x00, 2, Case.Pm1Status);
  Acpi ().Set (0x04, 4, Case.Pm1Control);

  Acpi ().EnableAccessLog (true);

  bool  Returned = RunEntry ();
  if (!Case.Traps) {
    ASSERT_TRUE (Returned) << "the entry must not wait";
    EXPECT_EQ (WatchdogRegister (), Case.After);
    if (Case.AcpiBase) {
      // Read, write back, and a posting read of the same register.
      std::vector<bool>  Sequence;
      for (const auto &Access : Acpi ().AccessLog ()) {
        // The entry also consults PM1 registers in this block, so only offset 0x54 counts towards
        // the sequence.
        if (Access.Offset == 0x54) {
          Sequence.push_back (Access.Write);
        }
      }
      EXPECT_EQ (Sequence, (std::vector<bool> { false, true, false }));
    }
    return;
  }
  // RunEntry returns false because the entry waits until the simulated watchdog resets the
  // machine.
  ASSERT_FALSE (Returned);
  ASSERT_TRUE (Harness->LastReset ().has_value ());
  EXPECT_EQ (Harness->LastReset ()->Cause, "watchdog expired");
  uint32_t  Value = WatchdogRegister ();
  EXPECT_EQ (Value & kTimeoutMask, 0u) << "one second";
  EXPECT_NE (Value & kEnable, 0u);
  EXPECT_NE (Value & kUnexpected, 0u) << "the run is marked unexpected, so the next boot records the failure";
  EXPECT_NE (Value & (kExpired24 | kExpired25), 0u);
  EXPECT_EQ (Harness->Core ().PpiCount (gWatchdogControlPpiGuid), 0u) << "the fix-up runs before the PPIs";

  // The next boot sees the expiry and records the failure.
  Harness->NextPost ();
  Acpi ().Set (0x00, 2, 0);
  ASSERT_TRUE (RunEntry ());
  // The register survives the reset, so this entry takes the expired path. Bit 22 must go as well,
  // or a later boot without a wake would trap again.
  EXPECT_EQ (WatchdogRegister () & (kFailure | kUnexpected | kExpired24 | kExpired25), kFailure);
}

// The labels become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (States, WatchdogFixupTest, ::testing::ValuesIn (kFixupCases),
                          [] (const ::testing::TestParamInfo<FIXUP_CASE> &Info) { return std::string (Info.param.Label); });

}  // namespace
}  // namespace SiliconInitTest
