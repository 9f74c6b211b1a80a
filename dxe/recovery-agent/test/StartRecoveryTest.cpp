/** @file  StartRecovery and the ways a request reaches it: the request table (platform mode,
           forwarding, the settings, the types, the pending trigger, the code and the source
           choice), the SMM messages and the token, the failed-recovery and retry dialogs of a
           managed recovery, and the entry's events and markers. **/
#include "RecoveryFixture.h"

#include <BootFailureEvent.h>
#include <FullBootRequired.h>
#include <Guid/EventGroup.h>
#include <HostServices.h>
#include <NameFilter.h>
#include <ManufacturingData.h>
#include <QzVariables.h>
#include <RecoverySessionToken.h>

using namespace RecoveryTest;

namespace {

// A reset ends the call before StartRecovery can return, so the status variable keeps this value.
// Starting with EFI_SUCCESS would hide the difference from a normal return.
constexpr EFI_STATUS kNoAnswer = (EFI_STATUS)0x5A5A;   // a test row that expects a reset

// One request: what the POST holds and how the dialogs are answered, then the status, messages and
// dialogs that must follow.
struct START_CASE {
  const char                   *Label;
  UINTN                        Type;
  std::function<void ()>       Setup;           // variables and protocols of the POST
  EFI_STATUS                   Code;            // ConfirmRandomCode's answer
  std::vector<ANSWER>          Source;          // the source dialog's answers
  EFI_STATUS                   Status;          // kNoAnswer: a reset ends the call
  // Compared only when Status is kNoAnswer; in the other rows it is a filler.
  EFI_RESET_TYPE               Reset;
  // Lists only what comes before the run. The two messages of the run itself are added by the test
  // when Runs is not empty.
  std::vector<UINT32>          Commands;        // SMM commands sent
  size_t                       CodeDialogs;
  std::vector<std::string>     Runs;            // RunRecovery's arguments
  size_t                       SourceButtons;   // buttons of the source dialog (0: none shown)
  BOOT_EXEC_CASE_PRINTS_LABEL (START_CASE)
};

class StartRecoveryTest : public RecoveryFixture, public ::testing::WithParamInterface<START_CASE> {};

// Returns a step instead of acting at once: the table is built before any POST exists, and the
// variable may only be written once the row runs. The bytes are captured by value because the
// argument is gone by then.
auto Quib (std::vector<UINT8> Bytes4) { return [Bytes4] { RecoveryFixture::PutQuib (Bytes4); }; }
// Joins several steps into one. The comma fold runs them from left to right, so All (kOn, Pending
// ({ 3 })) writes the settings first and the trigger second.
template <class... F>
std::function<void ()> All (F... Steps) { return [=] { (Steps (), ...); }; }
auto Pending (Bytes Data) { return [Data] { RecoveryFixture::PutOsVar (OS_RECOVERY_PENDING_TRIGGER_VARIABLE, Data); }; }

TEST_P (StartRecoveryTest, GatesTheRunAsTheSettingsSay)
{
  const auto  &Case = GetParam ();
  Case.Setup ();
  AnswerCode (Case.Code);
  // Rows that expect no source dialog leave the list empty and set no answer.
  if (!Case.Source.empty ()) {
    AnswerBoxes ({}, Case.Source[0]);
  }
  // The 28 bytes not named are zero. The first ones differ from each other, so a shifted copy
  // would show.
  static const UINT8  Token[32] = { 0xA5, 1, 2, 3 };
  EFI_STATUS          Status    = kNoAnswer;
  // Run reports a reset as an outcome instead of letting it end the test, and Status is captured
  // by reference to catch a normal return.
  auto                Outcome   = Run ([&] { Status = StartRecovery (Case.Type, Token); });

  EXPECT_EQ (Outcome.Fault, "");
  EXPECT_EQ (Status, Case.Status);
  if (Case.Status == kNoAnswer) {
    ASSERT_TRUE (Outcome.Reset);
    EXPECT_EQ (Outcome.Request.Type, Case.Reset);
  } else {
    EXPECT_FALSE (Outcome.Reset);
  }
  // A run sends messages 6 and 8 of its own.
  std::vector<UINT32>  Commands = Case.Commands;
  // For example, the Application row names only the start message and is compared with start,
  // download and finished.
  if (!Case.Runs.empty ()) {
    Commands.insert (Commands.end (), { OS_RECOVERY_SMM_DOWNLOAD, OS_RECOVERY_SMM_FINISHED });
  }
  EXPECT_EQ (OsRecoveryCommands (), Commands);
  for (const auto &Message : OsRecoveryMessages ()) {
    EXPECT_EQ (Message.LayoutFault, "");
    // The layout checked across these tests: 32 bytes of token, the request type at 32 and the
    // full-boot byte at 38. The size is asserted first, since the next lines index into the data.
    ASSERT_EQ (Message.Data.size (), 39U);
    EXPECT_EQ (Bytes (Message.Data.begin (), Message.Data.begin () + 32), Bytes (Token, Token + 32));
    EXPECT_EQ (Message.Data[32], Case.Type);
  }
  EXPECT_EQ (CodeDialogs (), Case.CodeDialogs);
  EXPECT_EQ (RunRecoveryLog (), Case.Runs);
  if (Case.SourceButtons == 0) {
    EXPECT_TRUE (DialogBoxes ().empty ());
  } else {
    ASSERT_EQ (DialogBoxes ().size (), 1U);
    EXPECT_EQ (DialogBoxes ()[0].Title, "Qz Nimbra");
    EXPECT_EQ (DialogBoxes ()[0].Lines, (std::vector<std::string>{ "You have asked to restore your operating system.",
                                                              "Please make a selection:" }));
    EXPECT_EQ (DialogBoxes ()[0].Buttons.size (), Case.SourceButtons);
    // Cancel is the last button in both forms: the third with the network choice and the second
    // without it.
    EXPECT_EQ (DialogBoxes ()[0].Buttons.back (), "Cancel");
  }
}

// Byte 0 turns the feature on and byte 1 allows the network source. Bytes 2 and 3 must both be set
// for the code prompt after a boot failure.
const std::function<void ()>  kOn     = Quib ({ 1, 1, 1, 1 });
const std::function<void ()>  kNoNet  = Quib ({ 1, 0, 1, 1 });
const std::vector<UINT32>     kStart  = { OS_RECOVERY_SMM_STARTED };
const std::vector<UINT32>     kNone   = {};

// No command means the request was refused before the first message, as with a wrong code or a
// type above 3. The start message without a run means a refusal or cancel after it. Source 4 is
// passed when nobody was asked; a user request passes 0 for network or 1 for local. Without the
// network button, answer 0 has to become source 1. Cancel and Escape reset warm, because the start
// message has already been sent.
INSTANTIATE_TEST_SUITE_P (Table, StartRecoveryTest, ::testing::Values (
  START_CASE{ "PlatformMode", 0, All (kOn, [] { InstallPlatformMode (true); }), EFI_SUCCESS, {},
              EFI_INVALID_PARAMETER, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "ForwardingUserBootsLocalRecovery", 0,
              All (kOn, [] { RecoveryFixture::PutFactoryByte24 (1); InstallRecoveryBoot ();
                             // An unusual status from the double: the row expects exactly this
                             // value back, so the forwarded call's result must be passed on
                             // unchanged.
                             QzHost::HostDouble ("RECOVERY_BOOT_PROTOCOL").SetDefault ("BootLocalRecovery", EFI_LOAD_ERROR); }),
              EFI_SUCCESS, {}, EFI_LOAD_ERROR, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "ForwardingWithoutRecoveryBoot", 0, All (kOn, [] { RecoveryFixture::PutFactoryByte24 (1); }), EFI_SUCCESS, {},
              EFI_NOT_FOUND, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "ForwardingRefusesOtherTypes", 1, All (kOn, [] { RecoveryFixture::PutFactoryByte24 (1); InstallRecoveryBoot (); }), EFI_SUCCESS,
              {}, EFI_INVALID_PARAMETER, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "SettingsMissing", 2, [] {}, EFI_SUCCESS, {}, EFI_NOT_FOUND, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "FeatureOff", 2, Quib ({ 0, 1, 1, 1 }), EFI_SUCCESS, {}, EFI_SUCCESS, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "ShortSettingsReadZero", 2, Quib ({ 1 }), EFI_SUCCESS, {}, kNoAnswer, EfiResetCold, kStart, 0,
              { "type 2, source 4" }, 0 },
  START_CASE{ "TypeAboveThreeSendsNothing", 5, kOn, EFI_SUCCESS, {}, EFI_ABORTED, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "TypeFourSendsNothing", 4, kOn, EFI_SUCCESS, {}, EFI_ABORTED, EfiResetCold, kNone, 0, {}, 0 },
  START_CASE{ "BootFailureCodeRight", 1, kOn, EFI_SUCCESS, {}, kNoAnswer, EfiResetCold, kStart, 1,
              { "type 1, source 4" }, 0 },
  START_CASE{ "BootFailureCodeWrong", 1, kOn, EFI_ABORTED, {}, EFI_ABORTED, EfiResetCold, kNone, 1, {}, 0 },
  START_CASE{ "BootFailureEscape", 1, kOn, EFI_ABORTED, {}, EFI_ABORTED, EfiResetCold, kNone, 1, {}, 0 },
  START_CASE{ "BootFailureNoPromptByte3", 1, Quib ({ 1, 1, 1, 0 }), EFI_ABORTED, {}, kNoAnswer, EfiResetCold, kStart, 0,
              { "type 1, source 4" }, 0 },
  START_CASE{ "BootFailureNoPromptByte2", 1, Quib ({ 1, 1, 0, 1 }), EFI_ABORTED, {}, kNoAnswer, EfiResetCold, kStart, 0,
              { "type 1, source 4" }, 0 },
  START_CASE{ "BootFailurePendingTriggerSkipsTheCode", 1, All (kOn, Pending ({ 3 })), EFI_ABORTED, {}, kNoAnswer,
              EfiResetCold, kStart, 0, { "type 1, source 4" }, 0 },
  START_CASE{ "PendingTriggerOfTwoBytesIsIgnored", 1, All (kOn, Pending ({ 1, 0 })), EFI_ABORTED, {}, EFI_ABORTED,
              EfiResetCold, kNone, 1, {}, 0 },
  START_CASE{ "PendingTriggerOfFourIsIgnored", 1, All (kOn, Pending ({ 4 })), EFI_ABORTED, {}, EFI_ABORTED,
              EfiResetCold, kNone, 1, {}, 0 },
  START_CASE{ "UserChoosesNetwork", 0, kOn, EFI_SUCCESS, { { EFI_SUCCESS, 0 } }, kNoAnswer, EfiResetCold, kStart, 0,
              { "type 0, source 0" }, 3 },
  START_CASE{ "UserChoosesLocal", 0, kOn, EFI_SUCCESS, { { EFI_SUCCESS, 1 } }, kNoAnswer, EfiResetCold, kStart, 0,
              { "type 0, source 1" }, 3 },
  START_CASE{ "UserCancels", 0, kOn, EFI_SUCCESS, { { EFI_SUCCESS, 2 } }, kNoAnswer, EfiResetWarm, kStart, 0, {}, 3 },
  START_CASE{ "UserEscapes", 0, kOn, EFI_SUCCESS, { { EFI_ABORTED, 0 } }, kNoAnswer, EfiResetWarm, kStart, 0, {}, 3 },
  START_CASE{ "NoNetworkLocalIsChoiceOne", 0, kNoNet, EFI_SUCCESS, { { EFI_SUCCESS, 0 } }, kNoAnswer, EfiResetCold,
              kStart, 0, { "type 0, source 1" }, 2 },
  START_CASE{ "NoNetworkCancel", 0, kNoNet, EFI_SUCCESS, { { EFI_SUCCESS, 1 } }, kNoAnswer, EfiResetWarm, kStart, 0, {},
              2 },
  START_CASE{ "Application", 2, kOn, EFI_SUCCESS, {}, kNoAnswer, EfiResetCold, kStart, 0, { "type 2, source 4" }, 0 },
  START_CASE{ "Kaplet", 3, kOn, EFI_SUCCESS, {}, kNoAnswer, EfiResetCold, kStart, 0, { "type 3, source 4" }, 0 },
  START_CASE{ "HandlerRefuses", 2, All (kOn, [] { OsRecoveryHandler ().Status = EFI_ACCESS_DENIED; }), EFI_SUCCESS, {},
              EFI_ACCESS_DENIED, EfiResetCold, kStart, 0, {}, 0 },
  START_CASE{ "SilentHandlerIsNoConsent", 2, All (kOn, [] { OsRecoveryHandler ().Silent = true; }), EFI_SUCCESS, {},
              EFI_NOT_FOUND, EfiResetCold, kStart, 0, {}, 0 },
  START_CASE{ "HandlerAsksForAReset", 3, All (kOn, [] { OsRecoveryHandler ().ResetRequested = 1; }), EFI_SUCCESS, {},
              kNoAnswer, EfiResetWarm, kStart, 0, {}, 0 }),
  CaseName<START_CASE>);

TEST_F (RecoveryFixture, WithoutSmmCommunicationNothingRuns)
{
  Post ([] { QzHost::HostSmm ().SetAbsent (true); });
  PutQuib ({ 1, 1, 1, 1 });
  // Starts as success, so the error check below fails unless the call really returned an error.
  EFI_STATUS  Status = EFI_SUCCESS;
  auto        Outcome = Run ([&] { Status = StartRecovery (2, nullptr); });
  EXPECT_FALSE (Outcome.Reset);
  EXPECT_TRUE (EFI_ERROR (Status));
  EXPECT_TRUE (RunRecoveryLog ().empty ());
}

TEST_F (RecoveryFixture, TheTokenComesFromTheHandlerAndAChangedSizeIsRefused)
{
  for (size_t Index = 0; Index < 32; Index++) {
    // The bytes run from 0x40 to 0x5F, so a wrong order or offset in the copy would be seen.
    OsRecoveryHandler ().Token[Index] = (UINT8)(0x40 + Index);
  }
  ASSERT_EQ (FetchSessionToken (), EFI_SUCCESS);
  ASSERT_EQ (OsRecoveryCommands (), (std::vector<UINT32>{ OS_RECOVERY_SMM_GET_TOKEN }));
  // The request carries no token, type or full-boot byte; all 39 bytes are zero.
  EXPECT_EQ (OsRecoveryMessages ()[0].Data, Bytes (39, 0));
  EXPECT_EQ (Bytes (mSessionToken.Bytes, mSessionToken.Bytes + 32), OsRecoveryHandler ().Token);

  // The handler's token changes before the bad replies. If a refused reply were copied anyway,
  // byte 0 would become 0xEE instead of staying 0x40.
  OsRecoveryHandler ().Token      = Bytes (32, 0xEE);
  // The reply is one byte too short here and one byte too long below; both must fail and leave the
  // stored token alone.
  OsRecoveryHandler ().SizeChange = -1;
  EXPECT_EQ (FetchSessionToken (), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (mSessionToken.Bytes[0], 0x40);
  OsRecoveryHandler ().SizeChange = 1;
  EXPECT_EQ (FetchSessionToken (), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (mSessionToken.Bytes[0], 0x40);
}

TEST_F (RecoveryFixture, TheFullBootMarkerByteFollowsEndOfDxe)
{
  PutQuib ({ 1, 1, 1, 1 });
  Entry ();
  // Sent before EndOfDxe, to have a message with the byte still 0 for comparison.
  ASSERT_EQ (SendRecoverySmmMessage (OS_RECOVERY_SMM_STARTED, nullptr, 2), EFI_SUCCESS);
  Core ().SignalEndOfDxe ();
  ASSERT_EQ (SendRecoverySmmMessage (OS_RECOVERY_SMM_STARTED, nullptr, 2), EFI_SUCCESS);
  // Token 0 and command 4 at EndOfDxe (no token-ready marker), then the two messages.
  ASSERT_EQ (OsRecoveryCommands (), (std::vector<UINT32>{ 5, 4, 5 }));
  EXPECT_EQ (OsRecoveryMessages ()[0].Data[38], 0);
  // Index 2 is the second start message; index 1 is the command sent at EndOfDxe itself.
  EXPECT_EQ (OsRecoveryMessages ()[2].Data[38], 1);
  EXPECT_EQ (OsRecoveryMessages ()[2].Data[0], 0);   // no token given: zeros

  // With the marker installed the byte stays 0.
  Post ();
  PutQuib ({ 1, 1, 1, 1 });
  Entry ();
  EFI_HANDLE  Handle = nullptr;
  // The interface is null: only the protocol's presence counts.
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gFullBootRequiredProtocolGuid, nullptr), EFI_SUCCESS);
  Core ().SignalEndOfDxe ();
  ASSERT_EQ (SendRecoverySmmMessage (OS_RECOVERY_SMM_STARTED, nullptr, 2), EFI_SUCCESS);
  // The last message is taken, as EndOfDxe has sent one of its own before it.
  EXPECT_EQ (OsRecoveryMessages ().back ().Data[38], 0);
}

TEST_F (RecoveryFixture, TheTokenIsFetchedAtEntryWhenTheHandlerSaysItIsReady)
{
  OsRecoveryHandler ().Token = Bytes (32, 0x77);
  EFI_HANDLE  Handle = nullptr;
  // The marker must be there before Entry, which decides on the fetch; without it nothing is
  // fetched at this point.
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gRecoveryTokenReadyProtocolGuid, nullptr), EFI_SUCCESS);
  Entry ();
  EXPECT_EQ (OsRecoveryCommands (), (std::vector<UINT32>{ OS_RECOVERY_SMM_GET_TOKEN }));
  EXPECT_EQ (mSessionToken.Bytes[31], 0x77);
  Core ().SignalEndOfDxe ();
  // Still one command: EndOfDxe neither fetches the token again nor sends the command it sends
  // when the marker is missing.
  EXPECT_EQ (OsRecoveryCommands ().size (), 1U);
}

struct FAILED_CASE {
  const char      *Label;
  UINTN           Type;
  // The popup's status and the value of the chosen button; the rows with an error status show that
  // the value alone does not decide.
  ANSWER          Answer;
  const char      *Title;
  bool            Shutdown;
  BOOT_EXEC_CASE_PRINTS_LABEL (FAILED_CASE)
};
class FailedDialogTest : public RecoveryFixture, public ::testing::WithParamInterface<FAILED_CASE> {};

TEST_P (FailedDialogTest, ShutsDownOnlyOnShutDownOrTheTimeOut)
{
  AnswerBoxes ({ GetParam ().Answer });
  auto  Outcome = Run ([&] { ShowRecoveryFailedDialog (GetParam ().Type); });
  ASSERT_EQ (DialogBoxes ().size (), 1U);
  EXPECT_EQ (DialogBoxes ()[0].Member, "ShowMessageBox");
  EXPECT_EQ (DialogBoxes ()[0].Title, GetParam ().Title);
  // The message has an empty second line, which the popup receives as a line of its own.
  EXPECT_EQ (DialogBoxes ()[0].Lines, (std::vector<std::string>{ "Could not successfully finish the operating system recovery process", "" }));
  EXPECT_EQ (DialogBoxes ()[0].Buttons, (std::vector<std::string>{ "Continue", "ShutDown" }));
  // The values the buttons return: 0 continues and 1 shuts down, matching the answers in the
  // table.
  EXPECT_EQ (DialogBoxes ()[0].Values, (std::vector<UINT64>{ 0, 1 }));
  // Default 1, a 120-second time-out, option 1.
  EXPECT_EQ (DialogBoxes ()[0].Args[7], 1U);
  // Only the low byte of the recorded argument is compared here and in the next two checks.
  EXPECT_EQ (DialogBoxes ()[0].Args[9] & 0xFF, 1U);
  EXPECT_EQ (DialogBoxes ()[0].Args[10] & 0xFF, 120U);
  EXPECT_EQ (DialogBoxes ()[0].Args[11] & 0xFF, 1U);
  EXPECT_EQ (Outcome.Reset, GetParam ().Shutdown);
  if (GetParam ().Shutdown) {
    EXPECT_EQ (Outcome.Request.Type, EfiResetShutdown);
  }
}

// Three rows answer with value 1 and a status other than success. The time-out shuts down, but
// Escape and a failing popup do not, so the status has to be looked at before the value. Type 9
// has no title of its own and gets the general one.
INSTANTIATE_TEST_SUITE_P (Table, FailedDialogTest, ::testing::Values (
  FAILED_CASE{ "UserContinue", 0, { EFI_SUCCESS, 0 }, "User-requested operating system recovery failed.", false },
  FAILED_CASE{ "BootFailureShutDown", 1, { EFI_SUCCESS, 1 }, "Boot-failure-initiated operating system recovery failed.", true },
  FAILED_CASE{ "ApplicationTimeOut", 2, { EFI_TIMEOUT, 1 }, "Application-requested operating system recovery failed.", true },
  FAILED_CASE{ "KapletEscape", 3, { EFI_ABORTED, 1 }, "Qz Kaplet-requested operating system recovery failed.", false },
  FAILED_CASE{ "OtherTypePopupFails", 9, { EFI_DEVICE_ERROR, 1 }, "The operating system recovery failed.", false }),
  CaseName<FAILED_CASE>);

class ManagedRetryTest : public RecoveryFixture {
 protected:
  // Sets up a POST after a failed managed recovery: the settings are on, a recovery is still
  // needed and the last status is Code. Entry runs last, so it finds the variables and the
  // protocol in place.
  void Failed (UINT32 Code)
  {
    PutQuib ({ 1, 1, 1, 1 });
    PutOsVar (OS_RECOVERY_NEEDED_VARIABLE, { 1 });
    PutOsVar (OS_RECOVERY_STATUS_VARIABLE, U32 (Code));
    InstallPostAuth ();
    Entry ();
  }
  // Signals the event at which the agent looks at the request, and reports whether that ended in a
  // reset.
  QzHost::PostOutcome ReadyToBoot ()
  {
    return Run ([] { Core ().SignalGroup (gEfiEventReadyToBootGuid); });
  }
};

TEST_F (ManagedRetryTest, NoKeyForThirtySecondsRetries)
{
  Failed (0x0F);
  // The time-out comes with value 0, the first button, so it counts like choosing another attempt.
  AnswerBoxes ({ { EFI_TIMEOUT, 0 } });
  auto  Outcome = ReadyToBoot ();
  ASSERT_EQ (DialogBoxes ().size (), 1U);
  EXPECT_EQ (DialogBoxes ()[0].Title, "Qz Nimbra Failed");
  ASSERT_EQ (DialogBoxes ()[0].Lines.size (), 7U);
  // The code is padded to eight digits: 0x0F becomes 0000000f.
  EXPECT_EQ (DialogBoxes ()[0].Lines[3], "Error 0x0000000f");
  EXPECT_EQ (DialogBoxes ()[0].Buttons, (std::vector<std::string>{ "Attempt recovery again", "Cancel recovery" }));
  EXPECT_EQ (DialogBoxes ()[0].Args[9] & 0xFF, 1U);
  // The countdown in seconds; the failed-recovery dialog passes 120 in the same argument.
  EXPECT_EQ (DialogBoxes ()[0].Args[10] & 0xFF, 30U);
  // The retry is an application request: message 5, then the run (6 and 8).
  EXPECT_EQ (OsRecoveryCommands (), (std::vector<UINT32>{ OS_RECOVERY_SMM_STARTED, OS_RECOVERY_SMM_DOWNLOAD,
                                                          OS_RECOVERY_SMM_FINISHED }));
  // Byte 32 holds the request type, here 2.
  EXPECT_EQ (OsRecoveryMessages ()[0].Data[32], 2);
  EXPECT_EQ (RunRecoveryLog (), (std::vector<std::string>{ "type 2, source 4" }));
  ASSERT_TRUE (Outcome.Reset);
}

TEST_F (ManagedRetryTest, EscapeShowsTheDialogAgainWithoutTheCountdown)
{
  // The top bit is set, so the text also shows that the 32-bit code is not sign-extended to
  // sixteen digits.
  Failed (0xC0000005);
  // The first answer is Escape and the second picks the first button, so the second dialog leads
  // to the retry.
  AnswerBoxes ({ { EFI_ABORTED, 0 }, { EFI_SUCCESS, 0 } });
  auto  Outcome = ReadyToBoot ();
  ASSERT_EQ (DialogBoxes ().size (), 2U);
  EXPECT_EQ (DialogBoxes ()[0].Lines[3], "Error 0xc0000005");
  // Both countdown arguments are zero the second time, where the first dialog had 1 and 30.
  EXPECT_EQ (DialogBoxes ()[1].Args[9] & 0xFF, 0U);
  EXPECT_EQ (DialogBoxes ()[1].Args[10] & 0xFF, 0U);
  EXPECT_TRUE (Outcome.Reset);
}

TEST_F (ManagedRetryTest, CancelWithTheAdministratorSendsSevenAndResetsWarm)
{
  Failed (0x0F);
  // Lets the administrator check succeed; a cancel depends on its result.
  QzHost::HostDouble ("POST_AUTH_PROTOCOL").SetDefault ("VerifyAdmin", (uint64_t)EFI_SUCCESS);
  AnswerBoxes ({ { EFI_SUCCESS, 1 } });
  auto  Outcome = ReadyToBoot ();
  // Only the cancel message is sent. A start message would mean that a recovery had begun before
  // the user decided.
  EXPECT_EQ (OsRecoveryCommands (), (std::vector<UINT32>{ OS_RECOVERY_SMM_CANCELLED }));
  EXPECT_EQ (OsRecoveryMessages ()[0].Data[32], 2);
  ASSERT_TRUE (Outcome.Reset);
  EXPECT_EQ (Outcome.Request.Type, EfiResetWarm);
}

TEST_F (ManagedRetryTest, ARefusedAdministratorReturnsToTheBoot)
{
  Failed (0x0F);
  QzHost::HostDouble ("POST_AUTH_PROTOCOL").SetDefault ("VerifyAdmin", (uint64_t)EFI_SECURITY_VIOLATION);
  AnswerBoxes ({ { EFI_SUCCESS, 1 } });
  auto  Outcome = ReadyToBoot ();
  // No reset and no message: ReadyToBoot simply returns and the recovery request is not cancelled.
  EXPECT_FALSE (Outcome.Reset);
  EXPECT_EQ (Outcome.Fault, "");
  EXPECT_TRUE (OsRecoveryCommands ().empty ());
  // The administrator is asked once; a refusal does not bring the question back.
  EXPECT_EQ (QzHost::HostDouble ("POST_AUTH_PROTOCOL").CallCount ("VerifyAdmin"), 1U);
}

TEST_F (ManagedRetryTest, WithoutAFailureTheRequestStartsAtOnce)
{
  PutQuib ({ 1, 1, 1, 1 });
  PutOsVar (OS_RECOVERY_NEEDED_VARIABLE, { 1 });
  // No status variable was written, so there is no failure to report and the dialog is skipped.
  Entry ();
  auto  Outcome = ReadyToBoot ();
  EXPECT_TRUE (DialogBoxes ().empty ());
  EXPECT_EQ (RunRecoveryLog (), (std::vector<std::string>{ "type 2, source 4" }));
  EXPECT_TRUE (Outcome.Reset);
}

TEST_F (ManagedRetryTest, TheOxwUpdateAsksForARecoveryAndNothingElseDoes)
{
  PutQuib ({ 1, 1, 1, 1 });
  // The variable exists but holds 0, which is no request.
  PutOsVar (OS_RECOVERY_NEEDED_VARIABLE, { 0 });
  Entry ();
  auto  Outcome = ReadyToBoot ();
  EXPECT_FALSE (Outcome.Reset);
  EXPECT_TRUE (OsRecoveryCommands ().empty ());

  Post ();
  PutQuib ({ 1, 1, 1, 1 });
  // The value here is 0 as well, yet the run starts: for this variable its presence is enough,
  // unlike the one above.
  PutOsVar (OS_RECOVERY_UPDATE_OXW_VARIABLE, { 0 });
  Entry ();
  Outcome = ReadyToBoot ();
  EXPECT_EQ (RunRecoveryLog (), (std::vector<std::string>{ "type 2, source 4" }));
  EXPECT_TRUE (Outcome.Reset);
}

//
// The entry.
//
struct ENTRY_CASE {
  const char  *Label;
  Bytes       Quib;           // empty: QzQuib missing
  bool        FastBoot;
  UINT8       SecurityByte7;
  UINT8       FactoryByte24;
  bool        Protocol;       // OS_RECOVERY_PROTOCOL installed
  bool        NetworkMarker;
  bool        Pcd;
  // Whether the boot-failure signal leads to a run and a reset. False does not prove that no
  // listener exists, as the row with the feature off shows.
  bool        BootFailureListener;
  // Checked only when BootFailureListener is false, because the test returns before this point
  // otherwise. Its value in the first row is therefore not tested.
  bool        RequestCheck;   // the ReadyToBoot request check runs
  BOOT_EXEC_CASE_PRINTS_LABEL (ENTRY_CASE)
};
class EntryTest : public RecoveryFixture, public ::testing::WithParamInterface<ENTRY_CASE> {};

TEST_P (EntryTest, InstallsWhatTheSettingsAskFor)
{
  const auto  &Case = GetParam ();
  // An empty list leaves the variable unwritten, which is a different case from one holding zeros.
  if (!Case.Quib.empty ()) {
    PutVar (u"QzQuib", gQzVendorVariableGuid, Case.Quib);
  }
  if (Case.FastBoot) {
    ArmFastBoot ();
  }
  PutSecurityByte7 (Case.SecurityByte7);
  PutFactoryByte24 (Case.FactoryByte24);
  PutOsVar (OS_RECOVERY_UPDATE_OXW_VARIABLE, { 0 });   // the request check, when armed, starts a run
  Entry ();

  VOID  *Interface = nullptr;
  EXPECT_EQ (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gOsRecoveryProtocolGuid, nullptr, &Interface)), Case.Protocol);
  if (Case.Protocol) {
    // The installed interface must lead straight to the function that the request table tests.
    EXPECT_EQ (((OS_RECOVERY_PROTOCOL *)Interface)->StartRecovery, &StartRecovery);
  }
  EXPECT_EQ (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gOsRecoveryNetworkAllowedGuid, nullptr, &Interface)),
             Case.NetworkMarker);
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdOsRecoveryEnabled") != 0, Case.Pcd);

  // The boot-failure signal: a recovery without a prompt (byte 3 off in these rows) and a run.
  auto  Outcome = Run ([] { Core ().SignalGroup (gBootFailureEventGroupGuid); });
  EXPECT_EQ (Outcome.Reset, Case.BootFailureListener);
  if (Case.BootFailureListener) {
    EXPECT_EQ (RunRecoveryLog (), (std::vector<std::string>{ "type 1, source 4" }));
    // The signal ended this POST with a reset, so there is no later ReadyToBoot to check.
    return;
  }
  Outcome = Run ([] { Core ().SignalGroup (gEfiEventReadyToBootGuid); });
  EXPECT_EQ (Outcome.Reset, Case.RequestCheck);
}

// The first row meets all conditions for the boot-failure run: fast boot, security byte 7 and
// settings byte 2. The next three each take one away, and the request check runs instead. Settings
// byte 1 alone decides the network marker, even with the feature off. Missing settings still leave
// the protocol installed, while forwarding mode installs none of it.
INSTANTIATE_TEST_SUITE_P (Matrix, EntryTest, ::testing::Values (
  ENTRY_CASE{ "AllOnFastBoot", { 1, 1, 1, 0 }, true, 1, 0, true, true, true, true, false },
  ENTRY_CASE{ "FullBootNoListener", { 1, 1, 1, 0 }, false, 1, 0, true, true, true, false, true },
  ENTRY_CASE{ "SecurityByte7OffNoListener", { 1, 1, 1, 0 }, true, 0, 0, true, true, true, false, true },
  ENTRY_CASE{ "Byte2OffNoListener", { 1, 0, 0, 0 }, true, 1, 0, true, false, true, false, true },
  // The listener is there, but StartRecovery finds the feature off and does nothing.
  ENTRY_CASE{ "FeatureOffPcdFalse", { 0, 1, 1, 0 }, true, 1, 0, true, true, false, false, false },
  ENTRY_CASE{ "SettingsMissing", {}, true, 1, 0, true, false, false, false, false },
  ENTRY_CASE{ "ForwardingMode", { 1, 1, 1, 0 }, true, 1, 1, false, false, false, false, false }),
  CaseName<ENTRY_CASE>);

TEST_F (RecoveryFixture, APendingTriggerAsksForAFullBootAndStartsAtReadyToBoot)
{
  PutQuib ({ 1, 1, 1, 1 });
  PutOsVar (OS_RECOVERY_PENDING_TRIGGER_VARIABLE, { 3 });
  ArmFastBoot ();
  Entry ();
  VOID  *Marker;
  // Entry alone puts the marker in place; ReadyToBoot has not been signalled yet.
  EXPECT_EQ (gBS->LocateProtocol ((EFI_GUID *)&gFullBootRequiredProtocolGuid, nullptr, &Marker), EFI_SUCCESS);
  EXPECT_EQ (mPendingTriggerType, 3);
  auto  Outcome = Run ([] { Core ().SignalGroup (gEfiEventReadyToBootGuid); });
  EXPECT_TRUE (Outcome.Reset);
  // The run carries the trigger's value as its type, and the settings' code prompt plays no part
  // for type 3.
  EXPECT_EQ (RunRecoveryLog (), (std::vector<std::string>{ "type 3, source 4" }));

  // An invalid trigger neither marks the POST nor starts anything.
  Post ();
  PutQuib ({ 1, 1, 1, 1 });
  // The value would be valid, but the variable is two bytes long, and only a length of one is
  // accepted.
  PutOsVar (OS_RECOVERY_PENDING_TRIGGER_VARIABLE, { 3, 3 });
  ArmFastBoot ();
  Entry ();
  EXPECT_NE (gBS->LocateProtocol ((EFI_GUID *)&gFullBootRequiredProtocolGuid, nullptr, &Marker), EFI_SUCCESS);
  // 4 is the value for no trigger, one above the valid types 0 to 3.
  EXPECT_EQ (mPendingTriggerType, 4);
}

TEST_F (RecoveryFixture, AnOsRequestOnAFastBootAsksForAFullBoot)
{
  PutQuib ({ 1, 1, 1, 1 });
  // Here the request comes from the needed flag and not from a pending trigger, and it leads to
  // the same marker.
  PutOsVar (OS_RECOVERY_NEEDED_VARIABLE, { 1 });
  ArmFastBoot ();
  Entry ();
  VOID  *Marker;
  EXPECT_EQ (gBS->LocateProtocol ((EFI_GUID *)&gFullBootRequiredProtocolGuid, nullptr, &Marker), EFI_SUCCESS);
}

TEST_F (RecoveryFixture, LabelsAreRegisteredWhenTheNameFilterComesLater)
{
  // The filter does not exist yet, so the labels can only be added once it is installed.
  Entry ();
  InstallNameFilter ({});
  VOID  *Filter;
  ASSERT_EQ (gBS->LocateProtocol ((EFI_GUID *)&gNameFilterProtocolGuid, nullptr, &Filter), EFI_SUCCESS);
  auto  *Names = (NAME_FILTER_PROTOCOL *)Filter;
  EXPECT_TRUE (Names->IsNameListed (u"QZ_OXW"));
  EXPECT_TRUE (Names->IsNameListed (u"KD_OXW"));

  // The opposite order: the filter is already there when Entry runs, and the labels must be added
  // all the same.
  Post ();
  InstallNameFilter ({});
  Entry ();
  ASSERT_EQ (gBS->LocateProtocol ((EFI_GUID *)&gNameFilterProtocolGuid, nullptr, &Filter), EFI_SUCCESS);
  EXPECT_TRUE (((NAME_FILTER_PROTOCOL *)Filter)->IsNameListed (u"KD_OXW"));
}

}  // namespace

namespace {

// The readers: a missing variable reads as 0, a short one's missing bytes as 0.
TEST_F (RecoveryFixture, TheReadersTakeOnlyTheBytesThatAreThere)
{
  // Nothing has been written yet, so these four checks cover the missing variables.
  EXPECT_FALSE (IsOsRecoveryNeeded ());
  EXPECT_FALSE (IsOxwFactoryConfigured ());
  EXPECT_EQ (ReadSecurityOptionsByte7 (), 0);
  EXPECT_FALSE (IsFactoryConfigByte24Set ());
  // The flag is 2 and not 1: a non-zero value other than 1 counts as set.
  PutOsVar (OS_RECOVERY_NEEDED_VARIABLE, { 2 });
  PutOsVar (OXW_FACTORY_CONFIG_FLAGS_VARIABLE, { 1 });
  // Bytes 0 to 6 are 0xFF, so a reader that looked at the wrong byte would return 0xFF instead of
  // 0.
  PutVar (u"QZ_SecurityOptions", gQzVendorVariableGuid, Bytes (7, 0xFF));   // byte 7 missing
  // Bytes 0 to 23 are present, so byte 24 is the first one behind the end.
  PutVar (u"FactoryConfigFlags", gFactoryDataVariableGuid, Bytes (24, 0xFF));   // byte 24 missing
  EXPECT_TRUE (IsOsRecoveryNeeded ());
  EXPECT_TRUE (IsOxwFactoryConfigured ());
  EXPECT_EQ (ReadSecurityOptionsByte7 (), 0);
  EXPECT_FALSE (IsFactoryConfigByte24Set ());
  PutSecurityByte7 (3);
  PutFactoryByte24 (1);
  // The byte comes back as it is, 3, and is not reduced to a yes or no like the factory flag.
  EXPECT_EQ (ReadSecurityOptionsByte7 (), 3);
  EXPECT_TRUE (IsFactoryConfigByte24Set ());
}

}  // namespace
