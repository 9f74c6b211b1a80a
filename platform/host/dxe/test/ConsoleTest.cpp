/** @file  Console models: scripted keys on the virtual clock, the captured screen, graphics output,
           and the doubles mechanism. **/
#include <gtest/gtest.h>

#include "HostConsole.h"
#include "HostStandardDoubles.h"
#include <HostMachine.h>

using namespace QzHost;

namespace {

// Drives the simulated console through the interfaces a driver uses, with text services reached
// from the system table and the graphics and extended-input protocols looked up in the core. The
// Host functions play the other side: they queue keys, read back screen and pixels, and supply the
// virtual clock. Each test begins with a platform reset and takes St from the core that results,
// so St has to be fetched again after a further reset. The notify tests share mSeen, which their
// callback fills and which they clear before registering.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    St = HostDxe ().Core ().SystemTable ();
  }
  EFI_SYSTEM_TABLE  *St = nullptr;
};

TEST_F (ConsoleTest, KeysArriveAtTheirTimeAndWaitForKeyRunsTheClockToThem)
{
  HostConsole ().PushKey (SCAN_NULL, u'y');
  // Pressed three virtual seconds from now; the key stays invisible to readers until the clock
  // gets there.
  HostConsole ().PushKey (SCAN_F2, 0, 0, HostMachine ().NowNs () + 3000000000ull);
  EFI_INPUT_KEY  Key;
  ASSERT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ (Key.UnicodeChar, u'y');
  EXPECT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_NOT_READY);   // F2 is pressed later

  uint64_t  Start = HostMachine ().NowNs ();
  UINTN     Index;
  // No key is ready at this point, so the wait itself has to advance the clock to the F2 press.
  ASSERT_EQ (St->BootServices->WaitForEvent (1, &St->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  // The bound is 1 ms short of 3 s because Start is taken after the press time was fixed; clock
  // time used by the reads in between shortens the wait.
  EXPECT_GE (HostMachine ().NowNs () - Start, 2999000000ull);
  ASSERT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ (Key.ScanCode, SCAN_F2);
  // Counts the two successful reads; the one answered EFI_NOT_READY does not add to it.
  EXPECT_EQ (HostKeysRead (), 2u);
}

TEST_F (ConsoleTest, ScreenWrapsScrollsAndKeepsTheTranscript)
{
  // Column 75 of the last row leaves room for five of the ten characters. The sixth wraps past the
  // bottom, so the screen scrolls: "01234" moves up to row 23 and "56789" starts row 24.
  St->ConOut->SetCursorPosition (St->ConOut, 75, 24);
  St->ConOut->OutputString (St->ConOut, (CHAR16 *)u"0123456789");
  auto  Lines = HostScreenLines ();
  EXPECT_EQ (Lines[23], "                                                                           01234");
  EXPECT_EQ (Lines[24], "56789");
  St->ConOut->OutputString (St->ConOut, (CHAR16 *)u"\r\nSystem Locked");
  EXPECT_TRUE (HostScreenContains ("System Locked"));
  // Columns run from 0 to 79 here, so 80 is the first one refused.
  EXPECT_EQ (St->ConOut->SetCursorPosition (St->ConOut, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ (St->ConOut->SetMode (St->ConOut, 3), EFI_UNSUPPORTED);
  St->ConOut->ClearScreen (St->ConOut);
  EXPECT_FALSE (HostScreenContains ("System Locked"));
  // The transcript outlives ClearScreen and holds the text as it was sent: the CR LF is kept and
  // the wrap inside the digits adds no break.
  EXPECT_NE (HostTranscript ().find ("0123456789\r\nSystem Locked"), std::string::npos);
}

TEST_F (ConsoleTest, GraphicsOutputFillsAndReadsBack)
{
  auto  *Gop = (EFI_GRAPHICS_OUTPUT_PROTOCOL *)HostDxe ().Core ().FirstInterface (gEfiGraphicsOutputProtocolGuid);
  ASSERT_NE (Gop, nullptr);
  ASSERT_EQ (Gop->SetMode (Gop, 1), EFI_SUCCESS);
  EXPECT_EQ (Gop->Mode->Info->HorizontalResolution, 1024u);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  Red = { 0, 0, 0xFF, 0 };
  // Fills 4 x 2 pixels from (10, 20), that is x 10 to 13 and y 20 to 21. Of the pixels read next,
  // (11, 21) is inside and (14, 21) is the first one beyond the right edge.
  ASSERT_EQ (Gop->Blt (Gop, &Red, EfiBltVideoFill, 0, 0, 10, 20, 4, 2, 0), EFI_SUCCESS);
  EXPECT_EQ (HostPixel (11, 21).Red, 0xFF);
  EXPECT_EQ (HostPixel (14, 21).Red, 0);
  // 1020 + 8 = 1028 goes past the width of 1024, and the call is refused rather than clipped.
  EXPECT_EQ (Gop->Blt (Gop, &Red, EfiBltVideoFill, 0, 0, 1020, 0, 8, 1, 0), EFI_INVALID_PARAMETER);
}

// Output and Test are separate because the two calls treat an unknown glyph differently:
// OutputString warns but still draws '?', while TestString reports it as unsupported.
struct GLYPH_CASE { const char *Label; std::u16string Text; EFI_STATUS Output; EFI_STATUS Test; const char *Shown; };

class ConsoleGlyphTest : public ConsoleTest, public ::testing::WithParamInterface<GLYPH_CASE> {};

TEST_P (ConsoleGlyphTest, OutputAndTestStringKnowTheGlyphSet)
{
  auto  &Case = GetParam ();
  EXPECT_EQ (St->ConOut->TestString (St->ConOut, (CHAR16 *)Case.Text.c_str ()), Case.Test);
  EXPECT_EQ (St->ConOut->OutputString (St->ConOut, (CHAR16 *)Case.Text.c_str ()), Case.Output);
  // Screen lines come back as UTF-8 without trailing blanks, so a short text can be compared with
  // the whole row.
  EXPECT_EQ (HostScreenLines ()[0], Case.Shown);
}

// CR and LF pass as control characters, but a tab counts as an unknown glyph and is drawn as '?'.
const GLYPH_CASE  mGlyphCases[] = {
  { "Ascii",       u"Boot Menu\r\n", EFI_SUCCESS, EFI_SUCCESS, "Boot Menu" },
  { "Latin1",      u"Caf\u00E9", EFI_SUCCESS, EFI_SUCCESS, "Caf\u00E9" },
  { "BoxDrawing",  u"\u250C\u2500\u2510", EFI_SUCCESS, EFI_SUCCESS, "\u250C\u2500\u2510" },
  { "Cjk",         u"OK \u4E2D", EFI_WARN_UNKNOWN_GLYPH, EFI_UNSUPPORTED, "OK ?" },
  { "Tab",         u"A\tB", EFI_WARN_UNKNOWN_GLYPH, EFI_UNSUPPORTED, "A?B" },
};
INSTANTIATE_TEST_SUITE_P (Glyphs, ConsoleGlyphTest, ::testing::ValuesIn (mGlyphCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

struct SEEN_NOTIFY { int Count; EFI_TPL Tpl; UINT32 ShiftState; };
SEEN_NOTIFY  mSeen;

// A key notify gets no context argument, so results go to mSeen. The TPL is sampled here because
// it can only be observed while the callback runs.
EFI_STATUS EFIAPI
CountKeyNotify (IN EFI_KEY_DATA *KeyData)
{
  mSeen.Count++;
  mSeen.Tpl        = HostDxe ().Core ().CurrentTpl ();
  mSeen.ShiftState = KeyData->KeyState.KeyShiftState;
  return EFI_SUCCESS;
}

EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *
InputEx ()
{
  return (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *)HostDxe ().Core ().FirstInterface (gEfiSimpleTextInputExProtocolGuid);
}

TEST_F (ConsoleTest, KeyNotifiesRunFromTheTimerAtCallbackNotInsideTheReader)
{
  mSeen = {};
  auto          *In  = InputEx ();
  EFI_KEY_DATA  Want = {};
  VOID          *Handle;
  Want.Key.UnicodeChar = u'y';
  ASSERT_EQ (In->RegisterKeyNotify (In, &Want, CountKeyNotify, &Handle), EFI_SUCCESS);

  // Read at once: the reader gets the key, the notify waits for its timer.
  HostConsole ().PushKey (SCAN_NULL, u'y');
  EFI_KEY_DATA  Key;
  ASSERT_EQ (In->ReadKeyStrokeEx (In, &Key), EFI_SUCCESS);
  EXPECT_EQ (mSeen.Count, 0);
  // Stall counts microseconds; these 20 ms let the notify timer fire.
  St->BootServices->Stall (20000);
  EXPECT_EQ (mSeen.Count, 1);
  EXPECT_EQ (mSeen.Tpl, (EFI_TPL)TPL_CALLBACK);

  // Pressed later and never read: the notify runs when it is pressed, the key stays for a reader.
  HostConsole ().PushKey (SCAN_NULL, u'y', 0, HostMachine ().NowNs () + 50000000ull);
  // 'n' does not match the registration, so it must stay queued without raising the count.
  HostConsole ().PushKey (SCAN_NULL, u'n', 0, HostMachine ().NowNs () + 60000000ull);
  // Reaches 40 ms, before the 'y' due at 50 ms; the next stall goes to 80 ms and passes both
  // presses.
  St->BootServices->Stall (40000);
  EXPECT_EQ (mSeen.Count, 1);
  St->BootServices->Stall (40000);
  EXPECT_EQ (mSeen.Count, 2);
  EXPECT_EQ (HostConsole ().Keys ().size (), 2u);

  // Unregistered: no more calls, and no timer left to keep an idle wait alive.
  ASSERT_EQ (In->UnregisterKeyNotify (In, Handle), EFI_SUCCESS);
  // Due 10 ms into a 40 ms stall, so a registration still alive would be counted.
  HostConsole ().PushKey (SCAN_NULL, u'y', 0, HostMachine ().NowNs () + 10000000ull);
  St->BootServices->Stall (40000);
  EXPECT_EQ (mSeen.Count, 2);
}

TEST_F (ConsoleTest, SerialConsoleReportsNoValidShiftStateSoShiftedNotifiesNeverMatch)
{
  for (bool Serial : { false, true }) {
    // Resetting in each round keeps the first round's registration and keys out of the second.
    HostPlatformReset ();
    HostConsole ().SetSerial (Serial);
    St    = HostDxe ().Core ().SystemTable ();
    mSeen = {};
    auto          *In  = InputEx ();
    EFI_KEY_DATA  Want = {};
    VOID          *Handle;
    Want.Key.UnicodeChar         = u'p';
    Want.KeyState.KeyShiftState  = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
    ASSERT_EQ (In->RegisterKeyNotify (In, &Want, CountKeyNotify, &Handle), EFI_SUCCESS);
    HostConsole ().PushKey (SCAN_NULL, u'p', EFI_LEFT_CONTROL_PRESSED);
    EFI_KEY_DATA  Key;
    ASSERT_EQ (In->ReadKeyStrokeEx (In, &Key), EFI_SUCCESS);
    St->BootServices->Stall (20000);
    if (Serial) {
      // Without EFI_SHIFT_STATE_VALID the state reads 0, which cannot equal the registered Ctrl
      // state, so the key arrives but the notify does not run.
      EXPECT_EQ (Key.KeyState.KeyShiftState, 0u);
      EXPECT_EQ (Key.KeyState.KeyToggleState, 0u);
      EXPECT_EQ (mSeen.Count, 0);
    } else {
      EXPECT_EQ (Key.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
      EXPECT_EQ (mSeen.Count, 1);
    }
  }
}

// A double of a table without an interface pointer, as the platform's own protocols are.
TEST_F (ConsoleTest, DoublesLogCallsAndReturnScriptsThenDefaults)
{
  BOOT_MODE_QUERY_PROTOCOL  &mBootModeQuery = BootModeQueryDouble ();
  InstallDoubleEachPost (gBootModeQueryProtocolGuid, &mBootModeQuery);
  Double  &D = HostDouble ("BOOT_MODE_QUERY_PROTOCOL");
  // Scripts are used up in order, one per call: this one, then EFI_DEVICE_ERROR, then the default.
  // It writes through the caller's pointer, so the call with nullptr must come after it is spent.
  D.Script ("QueryBootMode", [] (const std::vector<uint64_t> &Args) {
    *(UINT32 *)(uintptr_t)Args[0] = 1;
    return (uint64_t)EFI_SUCCESS;
  });
  D.Script ("QueryBootMode", EFI_DEVICE_ERROR);
  auto    *Query = (BOOT_MODE_QUERY_PROTOCOL *)HostDxe ().Core ().FirstInterface (gBootModeQueryProtocolGuid);
  ASSERT_EQ (Query, &mBootModeQuery);
  UINT32  Mode = 0;
  EXPECT_EQ (Query->QueryBootMode (&Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode, 1u);
  EXPECT_EQ (Query->QueryBootMode (&Mode), EFI_DEVICE_ERROR);
  EXPECT_EQ (Query->QueryBootMode (nullptr), EFI_SUCCESS);     // the documented default
  ASSERT_EQ (D.CallCount ("QueryBootMode"), 3u);
  EXPECT_EQ (D.Calls ()[0].Args[0], (uint64_t)(uintptr_t)&Mode);

  // The table is there again in the next POST.
  HostDxe ().ResetInto (EfiResetCold);
  // The reset makes a new core; the same table address is found because the double is installed
  // again for each POST.
  EXPECT_EQ (HostDxe ().Core ().FirstInterface (gBootModeQueryProtocolGuid), &mBootModeQuery);

  // A member taking its interface pointer logs it like any other argument.
  BOOT_DEVICE_CLASS_PROTOCOL  &Classes = BootDeviceClassDouble ();
  HostDouble ("BOOT_DEVICE_CLASS_PROTOCOL").SetDefault ("Initialize", EFI_UNSUPPORTED);
  EXPECT_EQ (Classes.Initialize (&Classes), EFI_UNSUPPORTED);
  EXPECT_EQ (HostDouble ("BOOT_DEVICE_CLASS_PROTOCOL").Calls ("Initialize")[0].Args[0], (uint64_t)(uintptr_t)&Classes);
}

}  // namespace
