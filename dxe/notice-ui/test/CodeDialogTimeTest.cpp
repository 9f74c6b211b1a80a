/** @file  The code dialog's time-out, measured from the RTC: a countdown across a month end, a
           year end that ends the dialog at once, an RTC whose update never ends, and a popup
           that cannot draw, with and without a time-out. **/
#include "NoticeUiFixture.h"

using namespace NoticeUiTest;
using NoticeUiDoubles::Popup;

namespace {

class CodeDialogTimeTest : public NoticeUiFixture {
 protected:
  void SetUp () override
  {
    NoticeUiFixture::SetUp ();
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  }
  static void SetRtc (uint16_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute, uint8_t Second)
  {
    QzHost::RtcTime  Time;
    Time.Year   = Year;
    Time.Month  = Month;
    Time.Day    = Day;
    Time.Hour   = Hour;
    Time.Minute = Minute;
    Time.Second = Second;
    QzHost::HostMachine ().Cmos ().SetTime (Time);
  }
  // From StuckFromNs on, RTC register A reads with its update-in-progress bit set.
  static void MakeRtcUpdateStuck (uint64_t StuckFromNs)
  {
    auto  &Machine = QzHost::HostMachine ();
    Machine.UnmapPorts (0x70);
    Machine.MapPorts (
      0x70, 2, "RTC with a stuck update",
      [StuckFromNs] (uint16_t Port, uint32_t Width) -> uint64_t {
        auto     &Cmos  = QzHost::HostMachine ().Cmos ();
        uint8_t  Value  = Cmos.PortRead (Port);
        bool     Stuck  = QzHost::HostMachine ().NowNs () >= StuckFromNs;
        return ((Port == 0x71) && ((Cmos.Index (1) & 0x7F) == 0x0A) && Stuck) ? (Value | 0x80) : Value;
      },
      [] (uint16_t Port, uint32_t Width, uint64_t Value) { QzHost::HostMachine ().Cmos ().PortWrite (Port, (uint8_t)Value); });
  }
};

TEST_F (CodeDialogTimeTest, TenSecondsFromTheLastSecondOfJanuary)
{
  SetRtc (2026, 1, 31, 23, 59, 58);
  CODE_CALL  Call;
  Call.Timeout = 10;
  uint64_t   Start = Now ();

  EXPECT_EQ (ConfirmCode (Call), EFI_NOT_FOUND);
  uint64_t  Took = Now () - Start;
  EXPECT_GE (Took, 9 * kSecond);
  EXPECT_LT (Took, 11 * kSecond);

  auto  Dialogs = CodeDialogs ();
  ASSERT_EQ (Dialogs.size (), 10U);
  for (size_t Index = 0; Index < Dialogs.size (); Index++) {
    EXPECT_EQ (Dialogs[Index].Prompt.back (), "Seconds Remaining: " + std::to_string (10 - Index));
  }
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", "failure" }));
  EXPECT_EQ (DialogActiveSets (), (std::vector<int> { 1, 0 }));
}

TEST_F (CodeDialogTimeTest, PastMidnightOnNewYearsEveEndsAtOnce)
{
  SetRtc (2026, 12, 31, 23, 59, 59);
  CODE_CALL  Call;
  Call.Timeout = 600;
  uint64_t   Start = Now ();

  EXPECT_EQ (ConfirmCode (Call), EFI_NOT_FOUND);
  EXPECT_LT (Now () - Start, 1100 * kMs);
  EXPECT_EQ (CodeDialogs ().size (), 1U);
}

TEST_F (CodeDialogTimeTest, RollOverBetweenTwoRegisterReadsDoesNotEndTheDialogEarly)
{
  // The start time's seconds are read before the roll-over to 12:01:00 and its minutes after
  // it: a torn start of 12:01:59 lies ahead of every later time and ends the dialog at once.
  SetRtc (2026, 3, 10, 12, 0, 59);
  QzHost::HostMachine ().Cmos ().RollOverAfterReads (1);
  CODE_CALL  Call;
  Call.Timeout = 10;
  uint64_t   Start = Now ();

  EXPECT_EQ (ConfirmCode (Call), EFI_NOT_FOUND);
  EXPECT_GE (Now () - Start, 9 * kSecond);
  EXPECT_LT (Now () - Start, 11 * kSecond);
  EXPECT_EQ (CodeDialogs ().front ().Prompt.back (), "Seconds Remaining: 10");
}

TEST_F (CodeDialogTimeTest, RtcThatNeverHoldsStillShowsNothing)
{
  // A roll-over inside every read of the six registers: no two reads ever agree.
  QzHost::HostMachine ().Cmos ().RollOverAfterReads (3, true);
  uint64_t  Start = Now ();
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_NOT_FOUND);
  EXPECT_LT (Now () - Start, 100 * kMs);
  EXPECT_TRUE (Drawn ().empty ());
}

TEST_F (CodeDialogTimeTest, UnpaddedCodeWithALongTimeOutEndsAtTheNewYear)
{
  // An unpadded code takes any time-out; the year change must still end it at once.
  SetRtc (2026, 12, 31, 23, 59, 59);
  CODE_CALL  Call;
  Call.Digits  = 0xFFFFFFFF;
  Call.Timeout = 0x20000;
  uint64_t   Start = Now ();

  EXPECT_EQ (ConfirmCode (Call), EFI_NOT_FOUND);
  EXPECT_LT (Now () - Start, 1100 * kMs);
}

TEST_F (CodeDialogTimeTest, TypedCodeBeforeTheTimeOutIsAccepted)
{
  SetRtc (2024, 2, 28, 23, 59, 50);
  CODE_CALL  Call;
  Call.Timeout = 30;
  TypeKeys (15 * kSecond, u"0042\n");
  EXPECT_EQ (ConfirmCode (Call), EFI_SUCCESS);
  EXPECT_EQ (CodeDialogs ().back ().Prompt.back (), "Seconds Remaining: 15");
}

TEST_F (CodeDialogTimeTest, RtcUpdateThatNeverEndsEndsTheDialog)
{
  CODE_CALL  Call;
  Call.Timeout = 0;   // without a time-out the dialog would otherwise wait for Enter for ever
  uint64_t   Start = Now ();
  MakeRtcUpdateStuck (Start + 2 * kSecond);

  EXPECT_EQ (ConfirmCode (Call), EFI_NOT_FOUND);
  EXPECT_GE (Now () - Start, 2 * kSecond);
  EXPECT_LT (Now () - Start, 2 * kSecond + 100 * kMs);
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", "failure" }));
  EXPECT_EQ (DialogActiveSets (), (std::vector<int> { 1, 0 }));
}

TEST_F (CodeDialogTimeTest, RtcStuckFromTheStartShowsNothing)
{
  MakeRtcUpdateStuck (0);
  uint64_t  Start = Now ();
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_NOT_FOUND);
  EXPECT_LT (Now () - Start, 100 * kMs);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_EQ (Tones (), (std::vector<std::string> { "failure" }));
}

TEST_F (CodeDialogTimeTest, PopupThatCannotDrawEndsWithoutTimeOut)
{
  Popup ().CodeDialogStatus = EFI_DEVICE_ERROR;
  TypeKeys (kAfterStart, u"0042\n");
  uint64_t  Start = Now ();

  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_DEVICE_ERROR);
  EXPECT_EQ (CodeDialogs ().size (), 16U);
  EXPECT_LT (Now () - Start, 100 * kMs);
  // Nothing was on the screen, so no key was taken.
  EXPECT_EQ (QzHost::HostConsole ().Keys ().size (), 5U);
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", "failure" }));
}

TEST_F (CodeDialogTimeTest, PopupThatCannotDrawEndsAtTheTimeOut)
{
  Popup ().CodeDialogStatus = EFI_DEVICE_ERROR;
  TypeKeys (kAfterStart, u"0042\n");
  CODE_CALL  Call;
  Call.Timeout = 3;
  uint64_t   Start = Now ();

  EXPECT_EQ (ConfirmCode (Call), EFI_NOT_FOUND);
  EXPECT_GE (Now () - Start, 2 * kSecond);
  EXPECT_LT (Now () - Start, 4 * kSecond);
  EXPECT_EQ (QzHost::HostConsole ().Keys ().size (), 5U);
}

}  // namespace
