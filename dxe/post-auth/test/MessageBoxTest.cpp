/** @file  The message boxes and their appenders, over both configurations of the shared helpers
           (PostAuthDxe's package and SetupFormsDxe's): the popup's slot-10 arguments, the
           failures that show nothing, the limits of the appenders and the string fallback. **/
#include "PostAuthFixture.h"

#include <Guid/GlobalVariable.h>

using namespace PostAuthTest;

namespace {

// Runs the shared message-box helpers through a probe protocol, once per helper configuration, and
// compares what reached the popup double with what was asked for. A case scripts the doubles,
// starts the probe, calls it and reads Shown (), which holds the boxes recorded so far. The first
// cases go through the whole box call; later ones call the appenders and the string lookup it is
// built from. Where ProbeLeaks () must be 0, a helper that loses a pool buffer fails even if its
// box was right.
class MessageBoxTest : public PostAuthFixture, public ::testing::WithParamInterface<Config> {
 protected:
  HELPER_PROBE_PROTOCOL *Start () { return StartProbe (GetParam ()); }
};

// ShowMessageBoxV through a variadic front of the test's own, as SetupFormsDxe's callers do.
EFI_STATUS EFIAPI
CallShowMessageBoxV (HELPER_PROBE_PROTOCOL *Probe, EFI_STRING_ID Title, EFI_STRING_ID Button, UINTN LineCount,
                     UINTN ButtonCount, UINT64 *Selected, ...)
{
  // After the callee has read from Ids its value is indeterminate, so the only thing done with it
  // here is VA_END.
  VA_LIST  Ids;
  VA_START (Ids, Selected);
  EFI_STATUS  Status = Probe->ShowMessageBoxV (Title, Button, LineCount, ButtonCount, Selected, TRUE, FALSE, Ids);
  VA_END (Ids);
  return Status;
}

// The two flags differ (TRUE, FALSE), so a helper that swapped them on the way to the popup would
// fail at slots 9 and 10.
TEST_P (MessageBoxTest, ShowsTitleLinesAndButtonWithTheFixedArguments)
{
  auto  *Probe = Start ();
  // A choice of 7 is scripted although ShowMessageBox has no parameter to return it; the call must
  // still report EFI_SUCCESS.
  QzHost::HostPopup ().Selected = 7;
  ASSERT_EQ (Probe->ShowMessageBox (STR_T_TITLE, TRUE, FALSE, STR_T_OK, 3, STR_T_LINE1, STR_T_LINE2, STR_T_LINE3),
             EFI_SUCCESS);
  ASSERT_EQ (Shown ().size (), 1U);
  const auto  &Box = Shown ()[0];
  EXPECT_EQ (Box.Title, Text ("Title"));
  EXPECT_EQ (Box.Image, nullptr);
  EXPECT_EQ (Box.Lines, (std::vector<std::string>{ Text ("line one"), Text ("line two"), Text ("line three") }));
  ASSERT_EQ (Box.Buttons.size (), 1U);
  EXPECT_EQ (Box.Buttons[0], std::make_pair (Text ("OK"), (UINT64)0));
  // (Title, NULL, Lines, Buttons, 0, TRUE, FALSE, 0, Selected, Flag1, Flag2, TRUE)
  EXPECT_EQ (Box.Args[4], 0U);
  // A BOOLEAN defines just the low byte of its argument slot, so the upper bits are masked off
  // before comparing. Slot 7 is 16 bits wide and gets a wider mask.
  EXPECT_EQ (Box.Args[5] & 0xFF, 1U);
  EXPECT_EQ (Box.Args[6] & 0xFF, 0U);
  EXPECT_EQ (Box.Args[7] & 0xFFFF, 0U);
  // The popup needs somewhere to write the choice, so the helper must pass a pointer even when its
  // caller did not ask for one.
  EXPECT_NE (Box.Args[8], 0U);
  EXPECT_EQ (Box.Args[9] & 0xFF, 1U);
  EXPECT_EQ (Box.Args[10] & 0xFF, 0U);
  EXPECT_EQ (Box.Args[11] & 0xFF, 1U);
  EXPECT_EQ (ProbeLeaks (), 0U);
}

// Ids are consumed lines first, then buttons: with counts 2 and 1, the first two ids become lines
// and the third becomes button 0.
TEST_P (MessageBoxTest, ButtonIdsFromTheArgumentListTakeTheirIndexAsValue)
{
  auto    *Probe   = Start ();
  // Preset to a value the popup does not return, so the later 0 proves that the choice was
  // written.
  UINT64  Selected = 99;
  QzHost::HostPopup ().Selected = 0;
  // A Button of 0 means no button of its own, which leaves the one place in the list to the id
  // from the arguments. The casts pass each id at native width.
  ASSERT_EQ (CallShowMessageBoxV (Probe, STR_T_TITLE, 0, 2, 1, &Selected, (UINTN)STR_T_LINE1, (UINTN)STR_T_LINE2,
                                  (UINTN)STR_T_CANCEL), EFI_SUCCESS);
  ASSERT_EQ (Shown ().size (), 1U);
  EXPECT_EQ (Shown ()[0].Lines.size (), 2U);
  EXPECT_EQ (Shown ()[0].Buttons, (std::vector<std::pair<std::string, UINT64>>{ { Text ("Cancel"), 0 } }));
  EXPECT_EQ (Selected, 0U);
  // A button list holds one button: a second id fails the box before anything is shown.
  EXPECT_EQ (CallShowMessageBoxV (Probe, STR_T_TITLE, 0, 1, 2, &Selected, (UINTN)STR_T_LINE1, (UINTN)STR_T_OK,
                                  (UINTN)STR_T_CANCEL), EFI_OUT_OF_RESOURCES);
  // Still the box from the first call.
  EXPECT_EQ (Shown ().size (), 1U);
  // A Button of its own with no ButtonCount still gets a NULL-ended list.
  ASSERT_EQ (CallShowMessageBoxV (Probe, STR_T_TITLE, STR_T_OK, 1, 0, &Selected, (UINTN)STR_T_LINE1), EFI_SUCCESS);
  EXPECT_EQ (Shown ().back ().Buttons.size (), 1U);
  EXPECT_EQ (CallShowMessageBoxV (Probe, STR_T_TITLE, STR_T_OK, 1, 1, nullptr, (UINTN)STR_T_LINE1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ProbeLeaks (), 0U);
}

// Failures that show nothing and leave nothing allocated.
struct BOX_FAILURE_CASE {
  // Becomes part of the generated test name, so it must be unique and made of letters, digits and
  // underscores.
  const char     *Label;
  // Also the number of variadic ids the helper reads. The call below passes two, so a row must not
  // ask for more.
  UINTN          LineCount;
  EFI_STRING_ID  Title;
  // The first of the two lines; the second is STR_T_LINE2 in each row.
  EFI_STRING_ID  Line;
  EFI_STRING_ID  Button;
  bool           Popup;
  bool           FailPool;
  EFI_STATUS     Expected;
};

// Each row spoils one input of an otherwise good call. A missing string and a missing popup give
// the same status, so the label is what tells them apart in a report.
const BOX_FAILURE_CASE  mBoxFailures[] = {
  { "NoLines",        0, STR_T_TITLE, STR_T_LINE1, STR_T_OK, true,  false, EFI_INVALID_PARAMETER },
  { "MissingLine",    2, STR_T_TITLE, 0x7777,      STR_T_OK, true,  false, EFI_NOT_FOUND },
  { "MissingTitle",   2, 0x7777,      STR_T_LINE1, STR_T_OK, true,  false, EFI_NOT_FOUND },
  { "MissingButton",  2, STR_T_TITLE, STR_T_LINE1, 0x7777,   true,  false, EFI_NOT_FOUND },
  { "NoPopup",        2, STR_T_TITLE, STR_T_LINE1, STR_T_OK, false, false, EFI_NOT_FOUND },
  { "NoPool",         2, STR_T_TITLE, STR_T_LINE1, STR_T_OK, true,  true,  EFI_OUT_OF_RESOURCES },
};

// A fixture of its own, because a parameterized suite has one parameter type and this one pairs
// the configuration with a row.
class MessageBoxFailureTest : public PostAuthFixture,
                              public ::testing::WithParamInterface<std::tuple<Config, BOX_FAILURE_CASE>> {};

TEST_P (MessageBoxFailureTest, ShowsNothing)
{
  const auto  &Case = std::get<1> (GetParam ());
  // Decided before the probe starts, so that the popup is already absent when the helpers first
  // look for it.
  QzHost::HostPopup ().Installed = Case.Popup;
  auto  *Probe = StartProbe (std::get<0> (GetParam ()));
  // Armed after StartProbe, so allocations made while the probe starts do not use up the fault.
  if (Case.FailPool) {
    Core ().FailAllocation (2);   // the button list
  }
  EXPECT_EQ (Probe->ShowMessageBox (Case.Title, FALSE, FALSE, Case.Button, Case.LineCount, Case.Line, STR_T_LINE2),
             Case.Expected);
  Core ().ClearAllocationFaults ();
  EXPECT_TRUE (Shown ().empty ());
  EXPECT_EQ (ProbeLeaks (), 0U);
}

// An error from the popup is passed on unchanged. The box was shown by then, so its lines and
// button must be freed on this path too.
TEST_P (MessageBoxTest, PopupStatusAndChoiceComeBack)
{
  auto  *Probe = Start ();
  QzHost::HostPopup ().MessageBoxStatus = EFI_ABORTED;
  EXPECT_EQ (Probe->ShowMessageBox (STR_T_TITLE, FALSE, TRUE, STR_T_OK, 1, STR_T_LINE1), EFI_ABORTED);
  EXPECT_EQ (Shown ().size (), 1U);
  EXPECT_EQ (ProbeLeaks (), 0U);
}

TEST_P (MessageBoxTest, LineAppenderBoundsAndFrees)
{
  auto          *Probe = Start ();
  // Four slots against a limit of 3: the last one shows whether an append wrote past the limit.
  MESSAGE_LINE  *Lines[4] = {};
  UINTN         Count     = 0;
  EXPECT_EQ (Probe->AppendMessageLine (nullptr, &Count, STR_T_LINE1, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Probe->AppendMessageLine (Lines, nullptr, STR_T_LINE1, 3), EFI_INVALID_PARAMETER);
  // A limit of zero is a bad parameter, not a full list, so the status differs from the one
  // expected at the fourth line.
  EXPECT_EQ (Probe->AppendMessageLine (Lines, &Count, STR_T_LINE1, 0), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Probe->AppendMessageLine (Lines, &Count, STR_T_LINE1, 3), EFI_SUCCESS);
  // A failed lookup must leave both the count and the slot as they were; the next append then
  // reuses Lines[1].
  EXPECT_EQ (Probe->AppendMessageLine (Lines, &Count, 0x7777, 3), EFI_NOT_FOUND);
  EXPECT_EQ (Count, 1U);
  EXPECT_EQ (Lines[1], nullptr);
  ASSERT_EQ (Probe->AppendMessageLine (Lines, &Count, STR_T_LINE2, 3), EFI_SUCCESS);
  ASSERT_EQ (Probe->AppendMessageLine (Lines, &Count, STR_T_LINE3, 3), EFI_SUCCESS);
  EXPECT_EQ (Probe->AppendMessageLine (Lines, &Count, STR_T_LINE4, 3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Count, 3U);
  EXPECT_EQ (Lines[3], nullptr);
  EXPECT_EQ (Lines[0]->Attribute, 0);
  EXPECT_EQ (QzHost::Narrow (MessageLineText (Lines[2])), Text ("line three"));
  Probe->FreeMessageLines (Lines, Count);
  // A null array must be ignored even when the count says 3.
  Probe->FreeMessageLines (nullptr, 3);
  EXPECT_EQ (ProbeLeaks (), 0U);
}

// Unlike the line appender, the button appender takes no limit: its last argument is the value
// stored in the button.
TEST_P (MessageBoxTest, ButtonAndStringAppendersKeepTheirLimits)
{
  auto            *Probe = Start ();
  MESSAGE_BUTTON  *Buttons[3] = {};
  UINTN           Count       = 0;
  EXPECT_EQ (Probe->AppendMessageButton (nullptr, &Count, STR_T_OK, 5), EFI_INVALID_PARAMETER);
  // The failed lookup takes no place, so the next append still lands in Buttons[0].
  EXPECT_EQ (Probe->AppendMessageButton (Buttons, &Count, 0x7777, 5), EFI_NOT_FOUND);
  ASSERT_EQ (Probe->AppendMessageButton (Buttons, &Count, STR_T_OK, 5), EFI_SUCCESS);
  EXPECT_EQ (Buttons[0]->Value, 5U);
  EXPECT_EQ (Probe->AppendMessageButton (Buttons, &Count, STR_T_CANCEL, 6), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Count, 1U);
  EXPECT_EQ (Buttons[1], nullptr);
  // Text is a separate allocation reached through the button, so it goes first.
  Core ().BootServices ()->FreePool (Buttons[0]->Text);
  Core ().BootServices ()->FreePool (Buttons[0]);

  // SetupFormsDxe's string list: ten strings, then full.
  CHAR16  *List[AUTH_UI_MAX_MESSAGE_STRINGS + 1] = {};
  UINTN   Strings = 0;
  EXPECT_EQ (Probe->AppendMessageString (List, &Strings, 0x7777), EFI_NOT_FOUND);
  // Relies on the line ids being consecutive from STR_T_LINE1; List[9] therefore holds the tenth
  // line.
  for (EFI_STRING_ID Id = STR_T_LINE1; Id < STR_T_LINE1 + AUTH_UI_MAX_MESSAGE_STRINGS; Id++) {
    ASSERT_EQ (Probe->AppendMessageString (List, &Strings, Id), EFI_SUCCESS) << Id;
  }
  EXPECT_EQ (Probe->AppendMessageString (List, &Strings, STR_T_LINE11), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Strings, (UINTN)AUTH_UI_MAX_MESSAGE_STRINGS);
  EXPECT_EQ (List[AUTH_UI_MAX_MESSAGE_STRINGS], nullptr);
  EXPECT_EQ (QzHost::Narrow (List[9]), Text ("line ten"));
  for (UINTN Index = 0; Index < Strings; Index++) {
    Core ().BootServices ()->FreePool (List[Index]);
  }
  EXPECT_EQ (ProbeLeaks (), 0U);
}

TEST_P (MessageBoxTest, StringsComeFromThePackageOfTheConfiguration)
{
  // Stored before the probe starts. The fallback works per string: the title has a German text,
  // the first line has none.
  PutVar (u"PlatformLang", gEfiGlobalVariableGuid, { 'd', 'e', '-', 'D', 'E', 0 });
  auto    *Probe = Start ();
  CHAR16  *Title = Probe->GetAuthString (0, STR_T_TITLE);
  CHAR16  *Line  = Probe->GetAuthString (0, STR_T_LINE1);
  ASSERT_NE (Title, nullptr);
  ASSERT_NE (Line, nullptr);
  EXPECT_EQ (QzHost::Narrow (Title), Text ("Titel"));
  EXPECT_EQ (QzHost::Narrow (Line), Text ("line one"));   // no de-DE text: the en-US one
  EXPECT_EQ (Probe->GetAuthString (0, 0x7777), nullptr);
  // The strings returned are pool copies owned by the caller.
  Core ().BootServices ()->FreePool (Title);
  Core ().BootServices ()->FreePool (Line);
}

TEST_P (MessageBoxTest, WithoutThePackageNothingIsShown)
{
  // The false argument starts the probe without its string package, so the lookup gives NULL and
  // the box fails before the popup is called.
  auto  *Probe = StartProbe (GetParam (), false);
  EXPECT_EQ (Probe->GetAuthString (0, STR_T_TITLE), nullptr);
  EXPECT_EQ (Probe->ShowMessageBox (STR_T_TITLE, FALSE, FALSE, STR_T_OK, 1, STR_T_LINE1), EFI_NOT_FOUND);
  EXPECT_TRUE (Shown ().empty ());
}

// Without a name generator the cases would be numbered 0 and 1.
std::string ConfigName (const ::testing::TestParamInfo<Config> &Info)
{
  return (Info.param == Config::PostAuth) ? "PostAuthDxe" : "SetupFormsDxe";
}

INSTANTIATE_TEST_SUITE_P (Configurations, MessageBoxTest, ::testing::Values (Config::PostAuth, Config::SetupForms),
                          ConfigName);
// Two configurations times six rows give twelve cases, named like PostAuthDxe_NoLines.
INSTANTIATE_TEST_SUITE_P (Configurations, MessageBoxFailureTest,
                          ::testing::Combine (::testing::Values (Config::PostAuth, Config::SetupForms),
                                              ::testing::ValuesIn (mBoxFailures)),
                          [] (const auto &Info) {
                            return std::string (std::get<0> (Info.param) == Config::PostAuth ? "PostAuthDxe_"
                                                                                            : "SetupFormsDxe_") +
                                   std::get<1> (Info.param).Label;
                          });

}  // namespace
