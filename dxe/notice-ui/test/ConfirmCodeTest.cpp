/** @file  The confirmation-code dialog: its argument checks, what the user types (right, wrong,
           extra digits, backspace, hexadecimal case, ESC with and without AllowEscape), the
           prompt area, paging a long message with Page Up and Page Down, the older versions'
           AllowEscape, suppression in version 3, and the dialog flag, tones and factory state. **/
#include "NoticeUiFixture.h"

using namespace NoticeUiTest;
using NoticeUiDoubles::FactoryMode;
using NoticeUiDoubles::Popup;
using NoticeUiDoubles::Suppression;

namespace {

// Keys of a sequence: '\n' is Enter, '\x1B' ESC, '\x01' Page Up, '\x02' Page Down.
void PressSequence (uint64_t Delay, const std::u16string &Keys)
{
  for (char16_t Key : Keys) {
    switch (Key) {
      case u'\x1B': PressKey (Delay, SCAN_ESC); break;
      case u'\x01': PressKey (Delay, SCAN_PAGE_UP); break;
      case u'\x02': PressKey (Delay, SCAN_PAGE_DOWN); break;
      // The sequences write Enter as a line feed, but the UEFI console reports that key as a
      // carriage return, hence the translation.
      case u'\n':   PressKey (Delay, SCAN_NULL, CHAR_CARRIAGE_RETURN); break;
      // Backspace needs no case of its own: like a digit, it is a Unicode character with a null
      // scan code.
      default:      PressKey (Delay, SCAN_NULL, Key); break;
    }
  }
}

// For tests that need nothing arranged before the driver starts, since SetUp already starts it.
// The tests that must set up doubles or CMOS first use ConfirmCodePlatformTest instead.
class ConfirmCodeTest : public NoticeUiFixture {
 protected:
  void SetUp () override
  {
    NoticeUiFixture::SetUp ();
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  }
  // The typed text the last drawn dialog showed (prompt line 5 with code and input shown).
  static std::string LastTyped ()
  {
    auto  Dialogs = CodeDialogs ();
    return Dialogs.empty () || (Dialogs.back ().Prompt.size () < 6) ? "<none>" : Dialogs.back ().Prompt[5];
  }
};

// One refused call. Each row breaks a single rule and keeps the other arguments valid, so a
// refusal can be traced to that rule.
struct CODE_ARGUMENT_CASE {
  const char  *Label;
  bool        NullTitle, NullLines, NullPrompt;
  UINTN       LineCount, Digits, Timeout;
};

// With BoundsAreAccepted, the rows fix the limits from both sides: 22 lines pass and 23 fail, 16
// digits pass and 17 fail, a time-out of 0xFFFF passes and 0x10000 fails. The last row shows that
// a huge digit count is not taken as the unpadded marker merely for being large.
const CODE_ARGUMENT_CASE  mCodeArgumentCases[] = {
  { "NullTitle",              true,  false, false, 1,  4,  0 },
  { "NullLines",              false, true,  false, 1,  4,  0 },
  { "NullPrompt",             false, false, true,  1,  4,  0 },
  { "NoLines",                false, false, false, 0,  4,  0 },
  { "TwentyThreeLines",       false, false, false, 23, 4,  0 },
  { "ZeroDigits",             false, false, false, 1,  0,  0 },
  { "SeventeenDigits",        false, false, false, 1,  17, 0 },
  { "TimeoutAboveFFFF",       false, false, false, 1,  4,  0x10000 },
  { "AlmostUnpaddedDigits",   false, false, false, 1,  0xFFFFFFFE, 0 },
};

class ConfirmCodeArgumentsTest : public ConfirmCodeTest, public ::testing::WithParamInterface<CODE_ARGUMENT_CASE> {};

TEST_P (ConfirmCodeArgumentsTest, RefusedBeforeAnythingIsShown)
{
  const CODE_ARGUMENT_CASE  &Case = GetParam ();
  // The list really holds 23 strings, so in the TwentyThreeLines row every entry is valid and only
  // the count can cause the refusal.
  LINES                     Lines (std::vector<std::u16string> (23, u"line"));
  const CHAR16              *Title  = Case.NullTitle ? nullptr : u"Title";
  const CHAR16 *const       *List   = Case.NullLines ? nullptr : Lines.Data ();
  const CHAR16              *Prompt = Case.NullPrompt ? nullptr : u"Prompt";

  // The same bad arguments go through versions 2, 3 and 1 in turn, with the random-code call
  // standing for version 3, so the checks have to hold on each of these entry points.
  EXPECT_EQ (Dialog2 ()->ConfirmCode (Title, List, Case.LineCount, Prompt, 42, Case.Digits, TRUE, TRUE, FALSE,
                                      Case.Timeout, TRUE),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (Dialog3 ()->ConfirmRandomCode (Title, List, Case.LineCount, Prompt, Case.Digits, TRUE, FALSE, Case.Timeout,
                                            TRUE, FALSE),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (Dialog1 ()->ConfirmCode (Title, List, Case.LineCount, Prompt, 42, Case.Digits, TRUE, TRUE, FALSE,
                                      Case.Timeout),
             EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_TRUE (Tones ().empty ());
  EXPECT_TRUE (DialogActiveSets ().empty ());
  // The random-code call must check its arguments before it asks for random bytes, so a refused
  // call leaves no request at the crypto service.
  EXPECT_TRUE (NoticeUiDoubles::CryptoService ().CallSizes.empty ());
}

// The label becomes part of the test name, so labels must be unique and hold only characters that
// GoogleTest allows there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P (Cases, ConfirmCodeArgumentsTest, ::testing::ValuesIn (mCodeArgumentCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// The largest accepted values, all in one call. The value 42 is padded with fourteen zeros to
// reach sixteen digits, and the countdown starts at the full 65535 seconds.
TEST_F (ConfirmCodeTest, BoundsAreAccepted)
{
  LINES     Lines (std::vector<std::u16string> (22, u"line"));
  CODE_CALL Call;
  Call.Digits  = 16;
  Call.Timeout = 0xFFFF;
  PressSequence (kAfterStart, u"0000000000000042\n");
  EXPECT_EQ (ConfirmCode (Call, Lines), EFI_SUCCESS);
  ASSERT_FALSE (CodeDialogs ().empty ());
  EXPECT_EQ (CodeDialogs ()[0].Prompt[3], "0000000000000042");
  // The countdown comes after the typed text with a blank line between them, which puts it at
  // index 7.
  EXPECT_EQ (CodeDialogs ()[0].Prompt[7], "Seconds Remaining: 65535");
}

// One run of the dialog: the code to confirm, the keys pressed, and what must be returned and
// shown.
struct TYPING_CASE {
  const char                *Label;
  BOOLEAN                   Hex;
  BOOLEAN                   AllowEscape;
  UINTN                     Value;
  UINTN                     Digits;
  // Where digits or the letters A to F follow a \x escape, the literal is split in two. A hex
  // escape takes in every hex digit after it, so "\x1B42" would be a single character and not ESC,
  // 4, 2.
  std::u16string            Keys;
  EFI_STATUS                Expected;
  std::string               Code;       // as shown
  std::string               Typed;      // as shown when the dialog ended
};

// The typed text is compared as text, not as a number: "042" is refused for "0042" although both
// mean 42. Keys that don't fit are dropped without ending the dialog, so "A0b0#42" leaves "0042",
// and "0043", backspace, "2" becomes "0042". A number too long for its digits keeps the leading
// ones, 123456 giving "1234". Unpadded input is capped at ten decimal or eight hexadecimal
// characters, so the eleventh key of "42949672951" is lost and the code still matches.
const TYPING_CASE  mTypingCases[] = {
  { "RightCode",             FALSE, FALSE, 42,       4,  u"0042\n",       EFI_SUCCESS, "0042",  "0042" },
  { "WrongCode",             FALSE, FALSE, 42,       4,  u"0043\n",       EFI_ABORTED, "0042",  "0043" },
  { "FifthDigitIgnored",     FALSE, FALSE, 42,       4,  u"00421\n",      EFI_SUCCESS, "0042",  "0042" },
  { "ShortCodeRefused",      FALSE, FALSE, 42,       4,  u"042\n",        EFI_ABORTED, "0042",  "042" },
  { "BackspaceCorrects",     FALSE, FALSE, 42,       4,  u"0043\b2\n",    EFI_SUCCESS, "0042",  "0042" },
  { "BackspaceOnEmpty",      FALSE, FALSE, 42,       4,  u"\b\b0042\n",   EFI_SUCCESS, "0042",  "0042" },
  { "LettersIgnoredInDecimal", FALSE, FALSE, 42,     4,  u"A0b0#42\n",    EFI_SUCCESS, "0042",  "0042" },
  { "HexTakesLowerCase",     TRUE,  FALSE, 0xBEEF,   4,  u"beef\n",       EFI_SUCCESS, "BEEF",  "BEEF" },
  { "HexRefusesG",           TRUE,  FALSE, 0xBEEF,   4,  u"gBEEF\n",      EFI_SUCCESS, "BEEF",  "BEEF" },
  { "EscIgnoredWithoutAllow", FALSE, FALSE, 42,      4,  u"00\x1B" u"42\n", EFI_SUCCESS, "0042", "0042" },
  { "EscAbortsWithAllow",    FALSE, TRUE,  42,       4,  u"00\x1B" u"42\n", EFI_ABORTED, "0042", "00" },
  { "LongNumberCutToDigits", FALSE, FALSE, 123456,   4,  u"1234\n",       EFI_SUCCESS, "1234",  "1234" },
  { "UnpaddedCode",          FALSE, FALSE, 42,       CONFIRM_CODE_UNPADDED, u"42\n", EFI_SUCCESS, "42", "42" },
  { "UnpaddedTypingCapped",  FALSE, FALSE, 0xFFFFFFFF, CONFIRM_CODE_UNPADDED, u"42949672951\n", EFI_SUCCESS,
    "4294967295", "4294967295" },
  { "UnpaddedHexCapped",     TRUE,  FALSE, 0xDEADBEEF, CONFIRM_CODE_UNPADDED, u"deadbeef0\n", EFI_SUCCESS,
    "DEADBEEF", "DEADBEEF" },
};

class ConfirmCodeTypingTest : public ConfirmCodeTest, public ::testing::WithParamInterface<TYPING_CASE> {};

// The code is read from the first draw and the typed text from the last one, so the expected text
// is what remained after every ignored, capped or erased key.
TEST_P (ConfirmCodeTypingTest, EndsWithTheTypedCode)
{
  const TYPING_CASE  &Case = GetParam ();
  CODE_CALL          Call;
  Call.Value       = Case.Value;
  Call.Digits      = Case.Digits;
  Call.Hex         = Case.Hex;
  Call.AllowEscape = Case.AllowEscape;
  PressSequence (kAfterStart, Case.Keys);

  EXPECT_EQ (ConfirmCode (Call), Case.Expected);
  ASSERT_FALSE (CodeDialogs ().empty ());
  EXPECT_EQ (CodeDialogs ()[0].Prompt[3], Case.Code);
  EXPECT_EQ (LastTyped (), Case.Typed);
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", (Case.Expected == EFI_SUCCESS) ? "success" : "failure" }));
  // The dialog flag must be cleared again on each way out, whether the code was right, wrong or
  // given up with ESC.
  EXPECT_EQ (DialogActiveSets (), (std::vector<int> { 1, 0 }));
  EXPECT_EQ (DriverLeaks (), 0U);
}

INSTANTIATE_TEST_SUITE_P (Cases, ConfirmCodeTypingTest, ::testing::ValuesIn (mTypingCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// Each optional part brings its own blank line, so hiding one moves the later parts up. With the
// code hidden, the typed text lands at index 3, where the code would otherwise be.
TEST_F (ConfirmCodeTest, PromptAreaHoldsWhatWasAskedFor)
{
  struct { BOOLEAN ShowCode, ShowInput; UINTN Timeout; std::vector<std::string> Prompt; } Cases[] = {
    { TRUE,  TRUE,  0,  Texts ({ "", "Type the code:", "", "0042", "", "" }) },
    { FALSE, TRUE,  0,  Texts ({ "", "Type the code:", "", "" }) },
    { TRUE,  FALSE, 0,  Texts ({ "", "Type the code:", "", "0042" }) },
    { FALSE, FALSE, 30, Texts ({ "", "Type the code:", "", "Seconds Remaining: 30" }) },
  };
  for (const auto &Case : Cases) {
    // The recorded draws pile up across calls; without this, index 0 below would still be the
    // first case's dialog.
    Popup ().Drawn.clear ();
    CODE_CALL  Call;
    Call.ShowCode  = Case.ShowCode;
    Call.ShowInput = Case.ShowInput;
    Call.Timeout   = Case.Timeout;
    PressSequence (kAfterStart, u"0042\n");
    // Hiding the code or the input changes only what is drawn: the right code is still required
    // and still accepted.
    EXPECT_EQ (ConfirmCode (Call), EFI_SUCCESS);
    ASSERT_FALSE (CodeDialogs ().empty ());
    const DRAWN  First = CodeDialogs ()[0];
    EXPECT_EQ (First.Prompt, Case.Prompt) << "code " << (int)Case.ShowCode << " input " << (int)Case.ShowInput;
    EXPECT_EQ (First.Title, "Confirm");
    EXPECT_EQ (First.Message, Texts ({ "Confirm the change." }));
    EXPECT_FALSE (First.HasFooter);
    EXPECT_EQ (First.TopLine, 0U);
    EXPECT_EQ (First.Visible, 14U);
    EXPECT_TRUE (First.DialogActive);
  }
}

TEST_F (ConfirmCodeTest, KeysTypedBeforeTheDialogAreThrownAway)
{
  TypeKeys (0, u"0042\n");
  PressSequence (kAfterStart, u"0042\n");
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  // The keys typed ahead never reached the typed text: it was drawn empty first.
  EXPECT_EQ (CodeDialogs ()[0].Prompt[5], "");
  EXPECT_EQ (CodeDialogs ().size (), 5U);   // the first draw and one per typed digit
}

// Ten message lines, each with one line feed: 20 display lines on a 14-line dialog.
TEST_F (ConfirmCodeTest, TwentyDisplayLinesPageDownToTheEndAndUpAgain)
{
  LINES  Lines (std::vector<std::u16string> (10, u"first half\nsecond half"));
  // Despite their names, the keys move the text by one display line. With 20 lines and 14 visible,
  // the top line can go from 0 to 20 - 14 = 6, so the seventh press in each direction has nowhere
  // to go and causes no redraw.
  PressSequence (kAfterStart, u"\x02\x02\x02\x02\x02\x02\x02\x01\x01\x01\x01\x01\x01\x01" u"0042\n");

  EXPECT_EQ (ConfirmCode (CODE_CALL (), Lines), EFI_SUCCESS);
  auto  Dialogs = CodeDialogs ();
  // The first draw, six moves down (the seventh changes nothing), six moves up (the seventh
  // changes nothing), four digits.
  ASSERT_EQ (Dialogs.size (), 1U + 6 + 6 + 4);
  const std::string  Down = "Press Page Down for more info.";
  const std::string  Up   = "Press Page Up for more info.";
  const std::string  Both = "Press Page Up or Page Down for more info.";
  // The 13 positions before any digit is typed: the start, six down and six up. The footer offers
  // only directions that still have text, so both ends name one key and the positions between them
  // name both.
  std::vector<std::pair<UINTN, std::string>>  Expected = {
    { 0, Down }, { 1, Both }, { 2, Both }, { 3, Both }, { 4, Both }, { 5, Both }, { 6, Up },
    { 5, Both }, { 4, Both }, { 3, Both }, { 2, Both }, { 1, Both }, { 0, Down },
  };
  for (size_t Index = 0; Index < Expected.size (); Index++) {
    EXPECT_TRUE (Dialogs[Index].HasFooter) << Index;
    EXPECT_EQ (Dialogs[Index].TopLine, Expected[Index].first) << Index;
    EXPECT_EQ (Dialogs[Index].Footer, Expected[Index].second) << Index;
    // Scrolling does not shorten the message. All ten strings reach the popup on every draw, and
    // TopLine counts display lines, not strings.
    EXPECT_EQ (Dialogs[Index].Message.size (), 10U);
  }
}

// The limit case: 7 strings of two lines fill the 14 visible lines exactly, so there is nothing to
// scroll. The page keys then cause no redraw, leaving the first draw and one for each of the four
// digits.
TEST_F (ConfirmCodeTest, FourteenDisplayLinesHaveNoFooterAndDoNotScroll)
{
  LINES  Lines (std::vector<std::u16string> (7, u"a\nb"));
  PressSequence (kAfterStart, u"\x02\x01" u"0042\n");
  EXPECT_EQ (ConfirmCode (CODE_CALL (), Lines), EFI_SUCCESS);
  auto  Dialogs = CodeDialogs ();
  ASSERT_EQ (Dialogs.size (), 5U);
  for (const DRAWN &Dialog : Dialogs) {
    EXPECT_FALSE (Dialog.HasFooter);
    EXPECT_EQ (Dialog.TopLine, 0U);
  }
}

// Version 1 has no AllowEscape argument and behaves as if it were FALSE: ESC is ignored and the
// code typed after it is accepted. Versions 2 and 3 are passed TRUE here, so the same key ends
// them.
TEST_F (ConfirmCodeTest, VersionsDifferOnlyInAllowEscape)
{
  const CHAR16  *Lines[] = { u"text" };

  PressSequence (kAfterStart, u"\x1B" u"0042\n");
  EXPECT_EQ (Dialog1 ()->ConfirmCode (u"T", Lines, 1, u"P", 42, 4, TRUE, TRUE, FALSE, 0), EFI_SUCCESS);
  PressSequence (kAfterStart, u"\x1B");
  EXPECT_EQ (Dialog2 ()->ConfirmCode (u"T", Lines, 1, u"P", 42, 4, TRUE, TRUE, FALSE, 0, TRUE), EFI_ABORTED);
  PressSequence (kAfterStart, u"\x1B");
  EXPECT_EQ (Dialog3 ()->ConfirmCode (u"T", Lines, 1, u"P", 42, 4, TRUE, TRUE, FALSE, 0, TRUE, FALSE), EFI_ABORTED);
}

// A suppressed confirmation asked nothing, so it confirms nothing.
TEST_F (ConfirmCodeTest, SuppressedVersionThreeIsNotConfirmed)
{
  // SetUp has already started the driver, so the suppression protocol appears only afterwards and
  // the driver has to notice it while running.
  Suppression ().Installed = true;
  NoticeUiDoubles::Install ("DIALOG_SUPPRESSION_PROTOCOL");
  CODE_CALL  Call;
  Call.Suppressible = TRUE;
  EXPECT_EQ (ConfirmCode (Call), EFI_ABORTED);
  const CHAR16  *Lines[] = { u"text" };
  EXPECT_EQ (Dialog3 ()->ConfirmRandomCode (u"T", Lines, 1, u"P", 4, TRUE, FALSE, 0, FALSE, TRUE), EFI_ABORTED);
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_TRUE (Tones ().empty ());
  // A suppressed random-code call returns before a code is made, so no random bytes are requested.
  EXPECT_TRUE (NoticeUiDoubles::CryptoService ().CallSizes.empty ());

  // Not suppressible: asked as usual.
  Call.Suppressible = FALSE;
  // The suppression protocol is still installed here, so the Suppressible flag alone makes the
  // difference.
  PressSequence (kAfterStart, u"0042\n");
  EXPECT_EQ (ConfirmCode (Call), EFI_SUCCESS);
  EXPECT_FALSE (CodeDialogs ().empty ());
}

// Leaves the driver unstarted, so that each test can first set the doubles, factory mode or CMOS
// cells that the driver should find at its start.
class ConfirmCodePlatformTest : public NoticeUiFixture {};

// The driver starts even without a popup service, and the error comes only when a dialog is asked
// for. It comes before the attention tone and the dialog flag, so nothing has to be undone.
TEST_F (ConfirmCodePlatformTest, NoPopupServiceIsOutOfResources)
{
  Popup ().Installed = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (Tones ().empty ());
  EXPECT_TRUE (DialogActiveSets ().empty ());
  EXPECT_EQ (DriverLeaks (), 0U);
}

TEST_F (ConfirmCodePlatformTest, EveryAllocationFailureIsOutOfResourcesWithoutALeak)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // Count the allocations of one dialog, then fail each in turn.
  uint64_t  Before = Core ().AllocationCount ();
  PressSequence (kAfterStart, u"0042\n");
  ASSERT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  uint64_t  Allocations = Core ().AllocationCount () - Before;
  // Guards the loop below, which would pass without testing anything if the count were zero.
  ASSERT_GT (Allocations, 5U);
  for (uint64_t Nth = 1; Nth <= Allocations; Nth++) {
    Popup ().Drawn.clear ();
    // Drops the fault set by the previous pass before the next one is armed, so that each pass
    // tests one failing allocation.
    Core ().ClearAllocationFaults ();
    Core ().FailAllocation (Nth);
    PressSequence (kAfterStart, u"0042\n");
    EFI_STATUS  Status = ConfirmCode (CODE_CALL ());
    // Only the footers and the string package may be missing: the dialog then goes on without.
    if (Status == EFI_SUCCESS) {
      EXPECT_FALSE (CodeDialogs ().empty ()) << "allocation " << Nth;
    } else {
      EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES) << "allocation " << Nth;
      // An error is accepted only if nothing was drawn: a failed allocation may not break off a
      // dialog that the user can already see.
      EXPECT_TRUE (CodeDialogs ().empty ()) << "allocation " << Nth;
    }
    // A dialog that fails early leaves its keys unread, and the next pass would start with them
    // still queued.
    QzHost::HostConsole ().Keys ().clear ();
    EXPECT_EQ (DriverLeaks (), 0U) << "allocation " << Nth;
  }
}

// State 2 is busy and 1 is normal. Two typed zeros give three draws: draw, 2, then twice 1, draw,
// 2, and a final 1. That makes six state calls, and the short code "00" then ends in EFI_ABORTED.
TEST_F (ConfirmCodePlatformTest, FactoryStateIsBusyExceptWhileRedrawing)
{
  SetFactoryMode (true, true);
  FactoryMode ().Installed = true;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  PressSequence (kAfterStart, u"00\n");
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_ABORTED);
  // First draw, then busy; each of the two redraws is bracketed; normal at the end.
  EXPECT_EQ (FactoryMode ().States, (std::vector<UINT32> { 2, 1, 2, 1, 2, 1 }));
  // The order of draws and state calls is itself the behaviour here.
  std::vector<std::string>  Kinds;
  // The state list alone can't show where the draws fell between the calls. The shared call log
  // keeps both in order, and calls of other kinds are left out.
  for (const auto &Call : QzHost::HostCallLog ()) {
    if (Call.Protocol == "POPUP_PROTOCOL") {
      Kinds.push_back ("draw");
    } else if (Call.Member == "SetFactoryState") {
      Kinds.push_back ("state");
    }
  }
  EXPECT_EQ (Kinds, (std::vector<std::string> { "draw", "state", "state", "draw", "state", "state", "draw", "state",
                                                "state" }));
}

TEST_F (ConfirmCodePlatformTest, FastBootConnectsTheUsbKeyboardOnce)
{
  NoticeUiDoubles::PciController ().Installed = true;
  // The cell has to be set before the driver starts, as the boot kind must already be in place by
  // then.
  QzHost::HostMachine ().Cmos ().SetCell (2, 0x6B, 0x01);   // armed: this POST is a fast boot
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  PressSequence (kAfterStart, u"0042\n");
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  EXPECT_EQ (NoticeUiDoubles::PciController ().Starts, 1U);
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdFastBootUsbConnected"), 1U);
  PressSequence (kAfterStart, u"0042\n");
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  // The count stays at 1 for the second dialog: the keyboard is connected by the first dialog of a
  // fast boot and not again.
  EXPECT_EQ (NoticeUiDoubles::PciController ().Starts, 1U);
}

// The controller is present here too, so the zero starts come from the kind of boot and not from a
// lack of hardware.
TEST_F (ConfirmCodePlatformTest, FullBootLeavesUsbAlone)
{
  NoticeUiDoubles::PciController ().Installed = true;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  PressSequence (kAfterStart, u"0042\n");
  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  EXPECT_EQ (NoticeUiDoubles::PciController ().Starts, 0U);
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdFastBootUsbConnected"), 0U);
}

}  // namespace

namespace {

unsigned  mTicks;

VOID EFIAPI
CountTick (IN EFI_EVENT Event, IN VOID *Context)
{
  mTicks++;
}

// A caller at TPL_CALLBACK: the code dialog polls at TPL_APPLICATION, so callback work (here a
// periodic timer) goes on while it waits; both dialogs return at the caller's TPL.
TEST_F (ConfirmCodePlatformTest, CallerAtCallbackLevelGetsItsTplBackAndTimersRunMeanwhile)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  EFI_BOOT_SERVICES  *Bs = Core ().BootServices ();
  EFI_EVENT          Timer = nullptr;
  ASSERT_EQ (Bs->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, nullptr, &Timer), EFI_SUCCESS);
  // SetTimer counts in units of 100 ns, so 10000 units are one millisecond.
  ASSERT_EQ (Bs->SetTimer (Timer, TimerPeriodic, 100 * 10000), EFI_SUCCESS);   // every 100 ms
  mTicks = 0;

  EFI_TPL  Old = Bs->RaiseTPL (TPL_CALLBACK);
  // The keys arrive only after two seconds, which keeps the dialog waiting for about 20 ticks. The
  // check below asks for 15, leaving room for timing differences.
  TypeKeys (2 * kSecond, u"0042\n");
  EFI_STATUS  Status = ConfirmCode (CODE_CALL ());
  // The level and tick count are saved before the notice dialog runs, so they describe the code
  // dialog alone.
  EFI_TPL     After  = Core ().CurrentTpl ();
  unsigned    Ticks  = mTicks;

  const CHAR16         *Lines[] = { u"text" };
  const EFI_INPUT_KEY  Keys[]   = { { SCAN_NULL, CHAR_CARRIAGE_RETURN } };
  UINTN                KeyIndex = 9;
  PressKey (kAfterStart, SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EFI_STATUS  NoticeStatus = Dialog2 ()->ShowNotice (u"T", Lines, 1, Keys, 1, FALSE, 0, &KeyIndex);
  EFI_TPL     AfterNotice  = Core ().CurrentTpl ();
  // The level is restored and the timer closed before the checks, because a failing ASSERT leaves
  // the function at once and would skip both.
  Bs->RestoreTPL (Old);
  Bs->CloseEvent (Timer);

  EXPECT_EQ (Status, EFI_SUCCESS);
  EXPECT_EQ (After, (EFI_TPL)TPL_CALLBACK);
  EXPECT_GE (Ticks, 15U);
  for (const DRAWN &Dialog : CodeDialogs ()) {
    EXPECT_EQ (Dialog.Tpl, (EFI_TPL)TPL_APPLICATION);
  }
  EXPECT_EQ (NoticeStatus, EFI_SUCCESS);
  EXPECT_EQ (AfterNotice, (EFI_TPL)TPL_CALLBACK);
  ASSERT_EQ (Windows ().size (), 1U);
  // Unlike the code dialog, the notice is drawn at the caller's own level and does not drop to
  // TPL_APPLICATION.
  EXPECT_EQ (Windows ()[0].Tpl, (EFI_TPL)TPL_CALLBACK);
}

}  // namespace
