/** @file  The notice: its argument checks, the countdown second by second until it times out,
           listed and unlisted keys, a notice without countdown, the dialog flag, tone and factory
           state around it, and version 3's suppression. **/
#include "NoticeUiFixture.h"

using namespace NoticeUiTest;
using NoticeUiDoubles::FactoryMode;
using NoticeUiDoubles::Popup;
using NoticeUiDoubles::Suppression;

namespace {

// Runs notices against a scripted keyboard and a test clock, then compares the returned status,
// key index and elapsed time with what the doubles recorded. Keys and faults are set up before the
// call, which keeps control until the notice ends. Tests on ShowNoticeTest get a started driver,
// so they change only what the driver looks at per call; ShowNoticePlatformTest leaves the start
// to the test body. KeyIndex starts at a value these notices do not return, such as 9, so a result
// that was never written shows up.
const EFI_INPUT_KEY  mEnter = { SCAN_NULL, CHAR_CARRIAGE_RETURN };
const EFI_INPUT_KEY  mEsc   = { SCAN_ESC, CHAR_NULL };

class ShowNoticeTest : public NoticeUiFixture {
 protected:
  void SetUp () override
  {
    NoticeUiFixture::SetUp ();
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  }
  // A notice with the two keys Enter and ESC through version 3.
  EFI_STATUS Notice (BOOLEAN Countdown, UINTN Seconds, UINTN *KeyIndex, BOOLEAN Suppressible = FALSE,
                     const LINES &Lines = LINES ({ u"Selected boot image did not authenticate." }))
  {
    // The position is the result: Enter gives 0, ESC 1, and 2, the key count, means that no listed
    // key ended the notice.
    const EFI_INPUT_KEY  Keys[] = { mEnter, mEsc };
    return Dialog3 ()->ShowNotice (u"Secure Boot", Lines.Data (), Lines.Count (), Keys, 2, Countdown, Seconds,
                                   KeyIndex, Suppressible);
  }
};

struct NOTICE_ARGUMENT_CASE {
  const char  *Label;
  bool        NullTitle, NullLines, NullKeys, NullKeyIndex;
  UINTN       LineCount, KeyCount;
  BOOLEAN     Countdown;
  UINTN       Seconds;
};

// Each row breaks one rule and keeps the rest valid. The upper limits are missed by one, 23 lines
// against 22 and 0x10000 seconds against 0xFFFF; zero seconds is wrong only together with a
// countdown.
const NOTICE_ARGUMENT_CASE  mNoticeArgumentCases[] = {
  { "NullTitle",          true,  false, false, false, 1,  1, FALSE, 5 },
  { "NullLines",          false, true,  false, false, 1,  1, FALSE, 5 },
  { "NullKeys",           false, false, true,  false, 1,  1, FALSE, 5 },
  { "NullKeyIndex",       false, false, false, true,  1,  1, FALSE, 5 },
  { "NoLines",            false, false, false, false, 0,  1, FALSE, 5 },
  { "TwentyThreeLines",   false, false, false, false, 23, 1, FALSE, 5 },
  { "NoKeys",             false, false, false, false, 1,  0, FALSE, 5 },
  { "SecondsAboveFFFF",   false, false, false, false, 1,  1, FALSE, 0x10000 },
  { "CountdownOfZero",    false, false, false, false, 1,  1, TRUE,  0 },
};

class ShowNoticeArgumentsTest : public ShowNoticeTest, public ::testing::WithParamInterface<NOTICE_ARGUMENT_CASE> {};

TEST_P (ShowNoticeArgumentsTest, RefusedBeforeAnythingIsShown)
{
  const NOTICE_ARGUMENT_CASE  &Case = GetParam ();
  // All 23 lines exist, so the row with that count is refused for the limit alone.
  LINES                       Lines (std::vector<std::u16string> (23, u"line"));
  const EFI_INPUT_KEY         Keys[] = { mEnter };
  UINTN                       KeyIndex = 77;

  // Versions 1 and 2 share one signature and fit one loop; version 3 takes Suppressible as well
  // and is called apart.
  for (auto *ShowNoticeMember : { Dialog1 ()->ShowNotice, Dialog2 ()->ShowNotice }) {
    EFI_STATUS  Status = ShowNoticeMember (Case.NullTitle ? nullptr : u"Title", Case.NullLines ? nullptr : Lines.Data (),
                                           Case.LineCount, Case.NullKeys ? nullptr : Keys, Case.KeyCount, Case.Countdown,
                                           Case.Seconds, Case.NullKeyIndex ? nullptr : &KeyIndex);
    EXPECT_EQ (Status, EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ (Dialog3 ()->ShowNotice (Case.NullTitle ? nullptr : u"Title", Case.NullLines ? nullptr : Lines.Data (),
                                     Case.LineCount, Case.NullKeys ? nullptr : Keys, Case.KeyCount, Case.Countdown,
                                     Case.Seconds, Case.NullKeyIndex ? nullptr : &KeyIndex, TRUE),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (KeyIndex, 77U);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_TRUE (Tones ().empty ());
  EXPECT_TRUE (DialogActiveSets ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Cases, ShowNoticeArgumentsTest, ::testing::ValuesIn (mNoticeArgumentCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (ShowNoticeTest, TwentyTwoLinesAndSecondsFFFFAreAccepted)
{
  LINES  Lines (std::vector<std::u16string> (22, u"line"));
  UINTN  KeyIndex = 9;
  // Ends the notice in its first second; otherwise it would run for 65535.
  PressKey (10 * kMs, SCAN_ESC);
  EXPECT_EQ (Notice (TRUE, 0xFFFF, &KeyIndex, FALSE, Lines), EFI_SUCCESS);
  EXPECT_EQ (KeyIndex, 1U);
  ASSERT_EQ (Windows ().size (), 1U);
  EXPECT_EQ (Windows ()[0].Message.size (), 24U);
  EXPECT_EQ (Windows ()[0].Message.back (), "Seconds Remaining: 65535");
}

// Five seconds give five windows, showing 5 down to 1 at 0 to 4 seconds; none shows 0, and the
// time-out comes at 5.
TEST_F (ShowNoticeTest, CountdownRunsDownAndTimesOut)
{
  UINTN     KeyIndex = 9;
  uint64_t  Start    = Now ();

  EXPECT_EQ (Notice (TRUE, 5, &KeyIndex), EFI_TIMEOUT);
  EXPECT_EQ (KeyIndex, 2U);
  uint64_t  Took = Now () - Start;
  EXPECT_GE (Took, 5 * kSecond);
  EXPECT_LT (Took, 6 * kSecond);

  auto  Shown = Windows ();
  ASSERT_EQ (Shown.size (), 5U);
  for (size_t Second = 0; Second < 5; Second++) {
    const DRAWN  &Window = Shown[Second];
    EXPECT_EQ (Window.Title, "Secure Boot");
    // The number is right-aligned in four places after a space, so one digit has four spaces
    // before it and 65535 just one.
    std::string  Countdown = "Seconds Remaining:    " + std::to_string (5 - Second);
    EXPECT_EQ (Window.Message, Texts ({ "Selected boot image did not authenticate.", " ", Countdown.c_str () }));
    EXPECT_TRUE (Window.DialogActive);
    // One window a second.
    EXPECT_NEAR ((double)(Window.TimeNs - Start), (double)(Second * kSecond), (double)(50 * kMs)) << Second;
  }
  // The flag is raised and lowered once for the whole notice, not at each redraw.
  EXPECT_EQ (DialogActiveSets (), (std::vector<int> { 1, 0 }));
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention" }));
  EXPECT_TRUE (FactoryMode ().States.empty ());
  EXPECT_EQ (DriverLeaks (), 0U);
}

TEST_F (ShowNoticeTest, WithoutCountdownItDrawsOnceAndTimesOutSilently)
{
  UINTN     KeyIndex = 9;
  uint64_t  Start    = Now ();
  auto      *ConOut  = Core ().SystemTable ()->ConOut;
  ConOut->OutputString (ConOut, (CHAR16 *)u"text under the notice");
  // Without this the last check could pass because the text had never been on the screen.
  ASSERT_TRUE (QzHost::HostScreenContains ("text under the notice"));

  EXPECT_EQ (Notice (FALSE, 3, &KeyIndex), EFI_TIMEOUT);
  EXPECT_EQ (KeyIndex, 2U);
  EXPECT_GE (Now () - Start, 3 * kSecond);
  EXPECT_LT (Now () - Start, 4 * kSecond);
  ASSERT_EQ (Windows ().size (), 1U);
  EXPECT_EQ (Windows ()[0].Message, Texts ({ "Selected boot image did not authenticate." }));
  // The notice leaves a clear screen behind.
  EXPECT_FALSE (QzHost::HostScreenContains ("text under the notice"));
}

TEST_F (ShowNoticeTest, OnlyAListedKeyEndsTheNotice)
{
  UINTN     KeyIndex = 9;
  uint64_t  Start    = Now ();
  PressKey (500 * kMs, SCAN_NULL, u'x');                 // not listed
  // Scan code and character must both match the same entry: ESC's scan code needs CHAR_NULL beside
  // it, and Enter's character needs SCAN_NULL.
  PressKey (700 * kMs, SCAN_ESC, CHAR_CARRIAGE_RETURN);  // scan of one key, character of the other
  PressKey (2500 * kMs, SCAN_ESC);

  EXPECT_EQ (Notice (TRUE, 10, &KeyIndex), EFI_SUCCESS);
  EXPECT_EQ (KeyIndex, 1U);
  EXPECT_GE (Now () - Start, 2500 * kMs);
  EXPECT_LT (Now () - Start, 2600 * kMs);
  // Windows at 0, 1 and 2 seconds; the two ignored keys cause no extra redraw.
  EXPECT_EQ (Windows ().size (), 3U);
  EXPECT_EQ (DialogActiveSets (), (std::vector<int> { 1, 0 }));
}

// Without a countdown zero means no time-out at all, so a key after 100 seconds still counts.
TEST_F (ShowNoticeTest, ZeroSecondsWaitsForTheKey)
{
  UINTN  KeyIndex = 9;
  PressKey (100 * kSecond, SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ (Notice (FALSE, 0, &KeyIndex), EFI_SUCCESS);
  EXPECT_EQ (KeyIndex, 0U);
  EXPECT_GE (Now (), 100 * kSecond);
  EXPECT_EQ (Windows ().size (), 1U);
}

TEST_F (ShowNoticeTest, WindowThatCannotBeDrawnIsRetriedAndEndsWithoutTimeOut)
{
  // Failed draws count as draws. With no time-out the driver gives up after 16 tries; with one it
  // keeps trying until the time is up, 8001 tries in 2 seconds, the first plus 4000 a second. Two
  // failures mean success at the third try, which takes one of the two keys and leaves one.
  struct {
    const char  *Label;
    size_t      Failures;
    UINTN       Seconds;
    EFI_STATUS  Status;
    size_t      Draws;
    size_t      KeysLeft;    // of the two pressed at 10 ms
  } const  Cases[] = {
    // The Secure Boot notice's form: no countdown, no time-out.
    { "NeverDrawn", SIZE_MAX, 0, EFI_DEVICE_ERROR, 16, 2 },
    { "DrawnAtTheThirdTry", 2, 0, EFI_SUCCESS, 3, 1 },
    { "NeverDrawnWithTimeOut", SIZE_MAX, 2, EFI_TIMEOUT, 2 * 4000 + 1, 2 },
  };
  for (const auto &Case : Cases) {
    // Each case starts from a fresh fixture and a newly started driver, since the checks below
    // expect the records of a single call.
    NoticeUiFixture::SetUp ();
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    Popup ().WindowFailures = Case.Failures;
    PressKey (10 * kMs, SCAN_NULL, CHAR_CARRIAGE_RETURN);
    PressKey (10 * kMs, SCAN_NULL, CHAR_CARRIAGE_RETURN);
    UINTN     KeyIndex = 9;
    uint64_t  Start    = Now ();

    EXPECT_EQ (Notice (FALSE, Case.Seconds, &KeyIndex), Case.Status) << Case.Label;
    EXPECT_EQ (Windows ().size (), Case.Draws) << Case.Label;
    // Nothing is taken from the keyboard while nothing is on the screen.
    EXPECT_EQ (QzHost::HostConsole ().Keys ().size (), Case.KeysLeft) << Case.Label;
    EXPECT_EQ (KeyIndex, (Case.Status == EFI_SUCCESS) ? 0U : 2U) << Case.Label;
    EXPECT_LT (Now () - Start, (Case.Seconds + 1) * kSecond) << Case.Label;
    EXPECT_EQ (DialogActiveSets (), (std::vector<int> { 1, 0 })) << Case.Label;
  }
}

TEST_F (ShowNoticeTest, VersionThreeSuppressedPicksTheFirstKeyWithoutAWindow)
{
  // The suppression service appears after the driver started: it is asked at each call.
  Suppression ().Installed = true;
  NoticeUiDoubles::Install ("DIALOG_SUPPRESSION_PROTOCOL");
  UINTN  KeyIndex = 9;

  // No key is queued: index 0 is the driver's own pick, so the first key listed is the answer a
  // suppressed caller gets.
  EXPECT_EQ (Notice (TRUE, 5, &KeyIndex, TRUE), EFI_SUCCESS);
  EXPECT_EQ (KeyIndex, 0U);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_TRUE (Tones ().empty ());

  // Not suppressible: shown although the platform suppresses.
  PressKey (10 * kMs, SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ (Notice (TRUE, 5, &KeyIndex, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Windows ().size (), 1U);
}

TEST_F (ShowNoticeTest, SuppressionServiceThatFailsOrSaysNoShowsTheNotice)
{
  for (EFI_STATUS Status : { EFI_DEVICE_ERROR, EFI_SUCCESS }) {
    Popup ().Drawn.clear ();
    Suppression ()            = NoticeUiDoubles::STUB_DIALOG_SUPPRESSION ();
    Suppression ().Installed  = true;
    Suppression ().Status     = Status;
    // The failing service also says TRUE, which shows that its answer counts only when the status
    // is a success; the other pass says FALSE.
    Suppression ().Suppressed = EFI_ERROR (Status);
    NoticeUiDoubles::Install ("DIALOG_SUPPRESSION_PROTOCOL");
    UINTN  KeyIndex = 9;
    // ESC gives 1, which cannot be mistaken for the suppressed pick of 0.
    PressKey (10 * kMs, SCAN_ESC);
    EXPECT_EQ (Notice (FALSE, 5, &KeyIndex, TRUE), EFI_SUCCESS);
    EXPECT_EQ (KeyIndex, 1U);
    EXPECT_EQ (Windows ().size (), 1U) << "suppression status " << Status;
  }
}

// Adds no driver start to the fixture: these tests set the popup or the factory mode before the
// driver starts.
class ShowNoticePlatformTest : public NoticeUiFixture {};

TEST_F (ShowNoticePlatformTest, NoPopupServiceReturnsTheLocateStatus)
{
  Popup ().Installed = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  const CHAR16         *Lines[] = { u"text" };
  const EFI_INPUT_KEY  Keys[]   = { mEnter };
  UINTN                KeyIndex = 9;
  // Unlike a window that fails to draw, a missing popup is reported before the flag, the tone and
  // the key index are touched.
  EXPECT_EQ (Dialog2 ()->ShowNotice (u"T", Lines, 1, Keys, 1, TRUE, 5, &KeyIndex), EFI_NOT_FOUND);
  EXPECT_EQ (KeyIndex, 9U);
  EXPECT_TRUE (Tones ().empty ());
  EXPECT_TRUE (DialogActiveSets ().empty ());
}

TEST_F (ShowNoticePlatformTest, FactoryModeStateIsBusyWhileTheNoticeIsUp)
{
  // The state is reported only when flag and PCD are both set: busy, then back to normal.
  struct { bool Flag, Pcd; std::vector<UINT32> States; } Cases[] = {
    { true,  true,  { FACTORY_STATE_BUSY, FACTORY_STATE_NORMAL } },
    { true,  false, {} },
    { false, true,  {} },
  };
  for (const auto &Case : Cases) {
    NoticeUiFixture::SetUp ();
    SetFactoryMode (Case.Flag, Case.Pcd);
    // Installed in all three cases, so an empty list comes from the settings and not from a
    // missing service.
    FactoryMode ().Installed = true;
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    const CHAR16         *Lines[] = { u"text" };
    const EFI_INPUT_KEY  Keys[]   = { mEnter };
    UINTN                KeyIndex = 9;
    PressKey (10 * kMs, SCAN_NULL, CHAR_CARRIAGE_RETURN);
    EXPECT_EQ (Dialog3 ()->ShowNotice (u"T", Lines, 1, Keys, 1, FALSE, 0, &KeyIndex, FALSE), EFI_SUCCESS);
    EXPECT_EQ (FactoryMode ().States, Case.States) << "flag " << Case.Flag << " pcd " << Case.Pcd;
  }
}

}  // namespace
