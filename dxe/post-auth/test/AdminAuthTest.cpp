/** @file  The administrator members (slots 0, 1, 4, 5, 6, 8), their attempt limits and lock, the
           response-code prompt, the secret handed out by slot 6 and command authentication
           (slot 7). **/
#include "PostAuthDxeFixture.h"

#include <cstring>

#include <ManufacturingData.h>

using namespace PostAuthDxeTest;

namespace {

// Drives the administrator slots and command authentication against a simulated credential store,
// popup and layout service. A Setup value names a starting state and Arrange builds it; a test
// then starts the driver, queues the replies its prompts will receive and calls a slot. The
// outcome is judged by the returned status together with the recorded prompts, boxes, tones and
// store calls. Arrange comes before Start, and replies must be queued before the call that
// consumes them. A call that ends in the lock does not return, so those tests expect
// QzHost::RunawayLoop and then check Locked.
enum class Setup { NoAdmin, AdminPw, Tolvar, AdminState2, PowerOnState2, SuccessState0, PlatformMode, NoStore };

const char *SetupName (Setup S)
{
  // Indexed by the enumerator's value, so the order must stay that of Setup: AdminState2 is 3 and
  // picks the fourth name. The strings end up in the test names, where googletest accepts no
  // spaces or punctuation and no duplicates.
  static const char  *Names[] = { "NoAdmin", "AdminPw", "Tolvar", "AdminState2", "PowerOnState2", "SuccessState0",
                                  "PlatformMode", "NoStore" };
  return Names[(int)S];
}

// Builds the store for one arrangement. The power-on user is added in each of them, so NoAdmin
// means a store with a user but without an administrator, not an empty one.
void Arrange (Setup S)
{
  auto  &Store = D::Store ();
  if (S != Setup::NoAdmin) {
    D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  }
  if (S == Setup::Tolvar) {
    D::AddUser (CREDENTIAL_USER_LOCAL_TOLVAR, kTolvar, u"RESP42");
  }
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  if (S == Setup::AdminState2) {
    Store.StateStatus = EFI_SUCCESS;
    Store.StateName   = CREDENTIAL_USER_ADMIN;
    Store.State       = CREDENTIAL_STATE_AUTHENTICATED;
  } else if (S == Setup::PowerOnState2) {
    Store.StateStatus = EFI_SUCCESS;
    Store.StateName   = CREDENTIAL_USER_POWER_ON;
    Store.State       = CREDENTIAL_STATE_AUTHENTICATED;
  } else if (S == Setup::SuccessState0) {
    // The state query succeeds for the administrator but reports state 0. This tells code that
    // checks the state itself from code that only looks at the status.
    Store.StateStatus = EFI_SUCCESS;
    Store.StateName   = CREDENTIAL_USER_ADMIN;
    Store.State       = 0;
  }
  D::PlatformMode ().Active = (S == Setup::PlatformMode);
  // NoStore still fills the store above and only marks it as not installed here.
  Store.Installed           = (S != Setup::NoStore);
}

// One row of the table: the arrangement, the slot called, whether a prompt may appear, and the
// status the slot must return.
struct SLOT_CASE {
  Setup       Arrangement;
  int         Slot;
  bool        Prompts;
  EFI_STATUS  Result;
};

class AdminSlotTest : public PostAuthDxeFixture, public ::testing::WithParamInterface<SLOT_CASE> {};

TEST_P (AdminSlotTest, PromptsOnlyWhenTheAdministratorMustBeChecked)
{
  const auto  &Case = GetParam ();
  Arrange (Case.Arrangement);
  auto  *Auth = Start ();
  // Queued even for cases that expect no prompt; a slot that asks without need is caught by the
  // Prompts check below.
  Reply ({ D::Entry ((Case.Arrangement == Setup::Tolvar) ? u"RESP42" : u"Secret1") });
  UINT8       Secret[64] = {};
  UINT16      Size       = sizeof (Secret);
  // No row expects this value, so a slot number without a case in the switch fails the test
  // instead of passing by chance.
  EFI_STATUS  Status     = EFI_UNSUPPORTED;
  switch (Case.Slot) {
    case 0: Status = Auth->AuthenticateAdmin (); break;
    case 1: Status = Auth->AuthenticateAdminCancelable (); break;
    case 5: Status = Auth->VerifyAdmin (); break;
    case 6: Status = Auth->AuthenticateAdminGetSecret (Secret, &Size); break;
    case 8: Status = Auth->ReverifyAdmin (TRUE); break;
  }
  EXPECT_EQ (Status, Case.Result);
  EXPECT_EQ (!Prompts ().empty (), Case.Prompts);
  EXPECT_FALSE (Locked ());
  // The response-code prompt has its own title and lines, which ResponseCodeTest checks.
  if (Case.Prompts && (Case.Arrangement != Setup::Tolvar)) {
    EXPECT_EQ (Prompts ()[0].Title, "BIOS Administrator Password");
    EXPECT_EQ (Prompts ()[0].Lines, Lines{ "Enter Password" });
    EXPECT_EQ (Prompts ()[0].MaxChars, 32U);
  }
  if (Case.Slot == 6) {
    // The bytes written: the accepted entry, else none.
    EXPECT_EQ (Size, (Case.Prompts && Status == EFI_SUCCESS) ? ((Case.Arrangement == Setup::Tolvar) ? 12U : 14U) : 0U);
  }
  // A state that is not the administrator's own authenticated one opens an authentication.
  bool  Begins = Case.Prompts && ((Case.Arrangement == Setup::PowerOnState2) || (Case.Arrangement == Setup::SuccessState0));
  EXPECT_EQ (!StoreCalls ("BeginAuthentication").empty (), Begins);
}

// Crosses five slots with the eight arrangements, 40 cases. Slot 4 has its own table because it
// never prompts, and slot 7 its own fixture because it takes a callback.
std::vector<SLOT_CASE> SlotCases ()
{
  std::vector<SLOT_CASE>  Cases;
  for (int Slot : { 0, 1, 5, 6, 8 }) {
    Cases.push_back ({ Setup::NoAdmin, Slot, false, EFI_SUCCESS });
    Cases.push_back ({ Setup::AdminPw, Slot, true, EFI_SUCCESS });
    Cases.push_back ({ Setup::Tolvar, Slot, true, EFI_SUCCESS });
    // The one row whose prompt depends on the slot: an administrator already authenticated is let
    // through, except by slot 8, which asks again.
    Cases.push_back ({ Setup::AdminState2, Slot, Slot == 8, EFI_SUCCESS });
    Cases.push_back ({ Setup::PowerOnState2, Slot, true, EFI_SUCCESS });
    Cases.push_back ({ Setup::SuccessState0, Slot, true, EFI_SUCCESS });
    Cases.push_back ({ Setup::PlatformMode, Slot, false, EFI_SUCCESS });
    Cases.push_back ({ Setup::NoStore, Slot, false, EFI_NOT_FOUND });
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P (Slots, AdminSlotTest, ::testing::ValuesIn (SlotCases ()),
                          [] (const ::testing::TestParamInfo<SLOT_CASE> &Info) {
                            // Gives names such as AdminPwSlot5.
                            return std::string (SetupName (Info.param.Arrangement)) + "Slot" + std::to_string (Info.param.Slot);
                          });

struct STATE_CASE { Setup Arrangement; bool Expected; };
class AdminStateTest : public PostAuthDxeFixture, public ::testing::WithParamInterface<STATE_CASE> {};

// Without an administrator there is nothing to check and the answer is TRUE; without a store it is
// FALSE. An authenticated power-on user does not count as the administrator.
TEST_P (AdminStateTest, Slot4AnswersFromTheAdministratorsOwnState)
{
  Arrange (GetParam ().Arrangement);
  auto  *Auth = Start ();
  EXPECT_EQ (Auth->IsAdminAuthenticated () != FALSE, GetParam ().Expected);
  EXPECT_TRUE (Prompts ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Slot4, AdminStateTest,
                          ::testing::Values (STATE_CASE{ Setup::NoAdmin, true }, STATE_CASE{ Setup::AdminPw, false },
                                             STATE_CASE{ Setup::AdminState2, true }, STATE_CASE{ Setup::PowerOnState2, false },
                                             STATE_CASE{ Setup::SuccessState0, false }, STATE_CASE{ Setup::NoStore, false }),
                          [] (const ::testing::TestParamInfo<STATE_CASE> &Info) { return SetupName (Info.param.Arrangement); });

class AdminAttemptTest : public PostAuthDxeFixture {};

TEST_F (AdminAttemptTest, Slot4FailsClosedOnAStoreError)
{
  Arrange (Setup::AdminPw);
  // The store is present but its lookup fails. Taken for a missing administrator, this would give
  // TRUE, as in the NoAdmin case.
  D::Store ().FindError = EFI_DEVICE_ERROR;
  EXPECT_FALSE (Start ()->IsAdminAuthenticated ());
}

TEST_F (AdminAttemptTest, ThreeWrongEntriesLockSlot0AndFailSlot1)
{
  Arrange (Setup::AdminPw);
  D::DeviceClasses ().Installed = true;
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"bad1"), D::Entry (u"bad2"), D::Entry (u"bad3") });
  // The cancelable slot reports the third wrong entry to its caller; the same three entries in
  // slot 0 below end in the lock.
  EXPECT_EQ (Auth->AuthenticateAdminCancelable (), EFI_SECURITY_VIOLATION);
  EXPECT_FALSE (Locked ());
  ASSERT_EQ (Prompts ().size (), 3U);
  // Index 1 is the second prompt, the first one that follows a wrong entry.
  EXPECT_EQ (Prompts ()[1].Lines[0], "Enter Password Again");
  EXPECT_EQ (QzHost::HostTones (), (std::vector<std::string>{ "failure", "failure", "failure" }));

  Reply ({ D::Entry (u"bad1"), D::Entry (u"bad2"), D::Entry (u"bad3") });
  EXPECT_THROW (Auth->AuthenticateAdmin (), QzHost::RunawayLoop);
  EXPECT_TRUE (Locked ());
  EXPECT_EQ (D::DeviceClasses ().SystemLockedArgs, std::vector<UINTN>{ 0 });
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdDialogActive"), 1U);
  EXPECT_EQ (FreedHolding (u"bad3"), 0U);
}

TEST_F (AdminAttemptTest, EscAndPopupErrorsDoNotCountButEscEndsSlot1)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  // Slot 0 ignores Esc; a failing prompt is asked again without counting.
  Reply ({ D::Entry (u"bad1"), D::Esc (), D::Fails (EFI_DEVICE_ERROR), D::Entry (u"bad2"), D::Entry (u"Secret1") });
  // Five replies but only two wrong entries. If Esc or the popup error counted as an attempt, the
  // limit of three would be reached before Secret1 is read.
  EXPECT_EQ (Auth->AuthenticateAdmin (), EFI_SUCCESS);
  EXPECT_EQ (Prompts ().size (), 5U);
  EXPECT_EQ (QzHost::HostTones ().back (), "success");
  // Slot 8 asks again though the administrator is authenticated now, and Esc ends it.
  Reply ({ D::Esc () });
  // TRUE allows Esc, which comes back as EFI_ABORTED instead of a failed authentication.
  EXPECT_EQ (Auth->ReverifyAdmin (TRUE), EFI_ABORTED);
  EXPECT_FALSE (Locked ());
}

// A prompt that fails at once every time: three failures in a row end the loop with the popup's
// error, neither a lock nor a success (one failure between keys is asked again, above).
TEST_F (AdminAttemptTest, APromptFailingEveryTimeEndsTheLoopWithItsError)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"bad1"), D::Fails (EFI_DEVICE_ERROR), D::Fails (EFI_DEVICE_ERROR), D::Fails (EFI_DEVICE_ERROR) });
  EXPECT_EQ (Auth->AuthenticateAdmin (), EFI_DEVICE_ERROR);
  // One wrong entry and three popup errors: the entry is not part of the run of failures, so a
  // fourth prompt still appears.
  EXPECT_EQ (Prompts ().size (), 4U);
  EXPECT_FALSE (Locked ());
}

TEST_F (AdminAttemptTest, F1StartsTheHelpApplicationWithoutCountingAnAttempt)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  // The hot key 0x0B is the UEFI scan code of F1. It is pressed after each wrong entry, so a count
  // that included it would reach three before the right password.
  Reply ({ D::Entry (u"bad1"), D::HotKey (0x0B), D::Entry (u"bad2"), D::HotKey (0x0B), D::Entry (u"Secret1") });
  EXPECT_EQ (Auth->AuthenticateAdminCancelable (), EFI_SUCCESS);
  EXPECT_EQ (Prompts ().size (), 5U);
  // Of the five prompts only the three typed entries reach the store.
  EXPECT_EQ (StoreCalls ("AuthenticateCredential").size (), 3U);
  // Only the cached copy of the tone settings stays allocated.
  EXPECT_LE (Core ().Leaks ("PostAuthDxe").size (), 1U);
}

TEST_F (AdminAttemptTest, AFailingLayoutCallIsAFailedAuthenticationWithoutAPrompt)
{
  Arrange (Setup::AdminPw);
  D::Layouts ().PrepareStatus = EFI_DEVICE_ERROR;
  auto  *Auth = Start ();
  // The layout failure comes back as a failed authentication, not as the EFI_DEVICE_ERROR of the
  // layout service.
  EXPECT_EQ (Auth->AuthenticateAdminCancelable (), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE (Prompts ().empty ());
  // The same failure in a slot that cannot be cancelled ends in the lock, again without a prompt
  // having been shown.
  EXPECT_THROW (Auth->VerifyAdmin (), QzHost::RunawayLoop);
  EXPECT_TRUE (Prompts ().empty ());
  EXPECT_TRUE (Locked ());
}

TEST_F (AdminAttemptTest, VerifyOnlySlotsNeverAuthenticateTheUser)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"Secret1"), D::Entry (u"Secret1") });
  EXPECT_EQ (Auth->VerifyAdmin (), EFI_SUCCESS);
  EXPECT_EQ (Auth->ReverifyAdmin (FALSE), EFI_SUCCESS);
  // +0x18 twice, with the entry's bytes (2 x the characters); +0x20 never.
  EXPECT_EQ (StoreCalls ("VerifyCredential"), (std::vector<std::string>{ "VerifyCredential 17 1 14", "VerifyCredential 17 1 14" }));
  EXPECT_TRUE (StoreCalls ("AuthenticateCredential").empty ());
  // Two accepted passwords have left the store's state alone, so slot 4 still says no; it changes
  // only after slot 0 has authenticated the user below.
  EXPECT_FALSE (Auth->IsAdminAuthenticated ());
  Reply ({ D::Entry (u"Secret1") });
  EXPECT_EQ (Auth->AuthenticateAdmin (), EFI_SUCCESS);
  EXPECT_TRUE (Auth->IsAdminAuthenticated ());
  EXPECT_EQ (FreedHolding (u"Secret1"), 0U);
}

TEST_F (AdminAttemptTest, TheKeyboardMenuPreselectsTheCurrentLayoutAndSelectsTheChosenOne)
{
  Arrange (Setup::AdminPw);
  D::Layouts ().ClaimExtra   = 4;   // a list service that claims more than it wrote
  D::Popup ().ChooseLayout   = 0;
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"Secret1") });
  ASSERT_EQ (Auth->AuthenticateAdmin (), EFI_SUCCESS);
  ASSERT_EQ (Prompts ().size (), 1U);
  EXPECT_EQ (Prompts ()[0].Member, "LayoutPrompt");
  // Just the two real layouts, although the service claimed more entries than it wrote; a menu
  // trusting that claim would show or read entries that do not exist.
  EXPECT_EQ (Prompts ()[0].MenuNames, (Lines{ "English (US)", "Deutsch" }));
  // The current layout is the second entry, while the simulated user picks index 0, so
  // preselection and choice cannot be confused.
  EXPECT_EQ (Prompts ()[0].MenuSelected, 1U);
  EXPECT_EQ (Prompts ()[0].HotKeys, std::vector<UINT32>{ 0x0B });
  EXPECT_EQ (D::Layouts ().Log, (std::vector<std::string>{ "Prepare", "Select 1", "Prepare" }));
}

TEST_F (AdminAttemptTest, FactoryModeTakesThePromptWithoutLayoutMenu)
{
  Arrange (Setup::AdminPw);
  Bytes  Flags (FACTORY_CONFIG_FLAGS_SIZE, 0);
  Flags[19] = 1;
  QzHost::HostDxe ().Variables ().Put (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, kNvBsRt, Flags);
  DefinePcds (true);
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"Secret1") });
  EXPECT_EQ (Auth->AuthenticateAdmin (), EFI_SUCCESS);
  ASSERT_EQ (Prompts ().size (), 1U);
  // With the ordinary settings the same password is asked through LayoutPrompt and its menu, as
  // the test above shows.
  EXPECT_EQ (Prompts ()[0].Member, "CredentialPrompt");
  EXPECT_FALSE (Prompts ()[0].HasMenu);
}

class ResponseCodeTest : public PostAuthDxeFixture {};

TEST_F (ResponseCodeTest, HasNoAttemptLimitAndSendsAnEmptyEntryAsTwoBytes)
{
  Arrange (Setup::Tolvar);
  auto  *Auth = Start ();
  auto  &Verdicts = D::Store ().ResponseVerdicts;
  // Five rejections in a row, more than the three that end a password prompt, before the sixth
  // entry is accepted.
  Verdicts.assign (5, EFI_SECURITY_VIOLATION);
  Verdicts.push_back (EFI_SUCCESS);
  Reply ({ D::Entry (u""), D::Entry (u"x"), D::Entry (u"x"), D::Entry (u"x"), D::Entry (u"x"), D::Entry (u"RESP42") });
  EXPECT_EQ (Auth->AuthenticateAdmin (), EFI_SUCCESS);
  ASSERT_EQ (Prompts ().size (), 6U);
  EXPECT_EQ (Prompts ()[0].Title, "BIOS Administrator Credential");
  EXPECT_EQ (Prompts ()[0].Lines, Lines{ "Enter Response Code" });
  EXPECT_EQ (Prompts ()[1].Lines, Lines{ "Enter Response Code Again" });
  EXPECT_TRUE (Prompts ()[0].HasImage);
  EXPECT_FALSE (Prompts ()[0].HasMenu);
  EXPECT_EQ (Prompts ()[0].TimeOut, 1800U);
  // The last number is the entry's size in bytes: the empty first entry is still sent as one
  // CHAR16, hence 2.
  EXPECT_EQ (StoreCalls ("AuthenticateResponseCode")[0], "AuthenticateResponseCode 51 8 2");
  EXPECT_FALSE (Locked ());
}

TEST_F (ResponseCodeTest, ATimeOutShowsPinTimeoutAndANewChallengeAndAccessDeniedLocks)
{
  Arrange (Setup::Tolvar);
  auto  *Auth = Start ();
  // EFI_ACCESS_DENIED locks on the first entry, whereas the EFI_SECURITY_VIOLATION of the test
  // above only asks again. One verdict is enough because the time-out and Esc bring no entry to
  // the store.
  D::Store ().ResponseVerdicts = { EFI_ACCESS_DENIED };
  Reply ({ D::Fails (EFI_TIMEOUT), D::Esc (), D::Entry (u"x") });
  // FALSE forbids Esc, so the second reply is ignored and a third prompt follows.
  EXPECT_THROW (Auth->ReverifyAdmin (FALSE), QzHost::RunawayLoop);
  ASSERT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Boxes ()[0].Title, "PIN Timeout");
  EXPECT_EQ (Boxes ()[0].Buttons, Lines{ "OK" });
  EXPECT_EQ (Boxes ()[0].Lines.size (), 2U);
  EXPECT_EQ (Prompts ().size (), 3U);
  EXPECT_TRUE (Prompts ()[2].HasImage);
  EXPECT_TRUE (Locked ());
}

TEST_F (ResponseCodeTest, EscapeIsOfferedOnlyWhenAllowed)
{
  Arrange (Setup::Tolvar);
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"bad"), D::Esc () });
  // TRUE both lets Esc end the prompt and adds the hint to its line, in the first wording and in
  // the repeated one.
  EXPECT_EQ (Auth->ReverifyAdmin (TRUE), EFI_ABORTED);
  EXPECT_EQ (Prompts ()[0].Lines, Lines{ "Enter Response Code, or Press ESC to Cancel." });
  EXPECT_EQ (Prompts ()[1].Lines, Lines{ "Enter Response Code Again, or Press ESC to Cancel." });
}

// Capacity is the size in bytes passed in, Written the size expected back.
struct SECRET_CASE { const char *Label; UINT16 Capacity; UINT16 Written; };
class SecretSizeTest : public PostAuthDxeFixture, public ::testing::WithParamInterface<SECRET_CASE> {};

TEST_P (SecretSizeTest, TheSizeIsTheBytesWritten)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"Secret1") });
  UINT8   Secret[32];
  // A fill value that the password's bytes do not contain, so that untouched bytes can be
  // recognised afterwards.
  std::memset (Secret, 0xEE, sizeof (Secret));
  UINT16  Size = GetParam ().Capacity;
  // A buffer that is too small is no error: the secret is cut and the call still succeeds.
  ASSERT_EQ (Auth->AuthenticateAdminGetSecret (Secret, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, GetParam ().Written);
  EXPECT_EQ (std::memcmp (Secret, u"Secret1", Size), 0);
  // With capacity 6 the bytes 0 to 5 hold "Sec" and byte 6 keeps the fill; with room for 32 byte
  // 14 keeps it, so no terminator is written either.
  EXPECT_EQ (Secret[Size], 0xEE);   // nothing past what was written
}

INSTANTIATE_TEST_SUITE_P (Slot6, SecretSizeTest,
                          ::testing::Values (SECRET_CASE{ "Room", 32, 14 }, SECRET_CASE{ "CutShort", 6, 6 }, SECRET_CASE{ "None", 0, 0 }),
                          [] (const ::testing::TestParamInfo<SECRET_CASE> &Info) { return Info.param.Label; });

class CommandAuthTest : public PostAuthDxeFixture {
 protected:
  struct SEEN { std::vector<std::u16string> Entries; std::vector<bool> Admin; EFI_STATUS Answer = EFI_SUCCESS; };
  // Stands in for the caller's check and records each entry with the user it was offered for.
  // Bytes is a size, so Bytes / 2 is the number of characters. Both known passwords are accepted
  // whatever IsAdmin says, which is why the tests compare Seen.Admin themselves. Other text gets
  // Answer, which is EFI_SUCCESS unless a test changes it.
  static EFI_STATUS EFIAPI Verify (VOID *Context, CHAR16 *Secret, UINTN Bytes, BOOLEAN IsAdmin)
  {
    auto  *Seen = static_cast<SEEN *> (Context);
    Seen->Entries.emplace_back (Secret, Bytes / 2);
    Seen->Admin.push_back (IsAdmin != FALSE);
    return (std::u16string (Secret, Bytes / 2) == u"PowerPw" || std::u16string (Secret, Bytes / 2) == u"Secret1") ? EFI_SUCCESS
                                                                                                                    : Seen->Answer;
  }
};

TEST_F (CommandAuthTest, BothUsersAreOfferedAndThreeRejectionsDoNotLock)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  // Answers the user choice with value 1, the second button, so the power-on password is asked.
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 1 } };
  Reply ({ D::Entry (u"PowerPw") });
  SEEN  Seen;
  EXPECT_EQ (Auth->AuthenticateForCommand (FALSE, Verify, &Seen), EFI_SUCCESS);
  ASSERT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Boxes ()[0].Buttons, (Lines{ "BIOS Administrator", "POST Power-On Password" }));
  EXPECT_EQ (Prompts ()[0].Title, "Command Authentication");
  EXPECT_EQ (Prompts ()[0].Lines, Lines{ "Enter Power-On Password" });
  EXPECT_TRUE (Prompts ()[0].HotKeys.empty ());
  EXPECT_EQ (Seen.Admin, std::vector<bool>{ false });

  // Drops the entry recorded by the first call, so that the counts below belong to the second
  // alone.
  Seen       = SEEN ();
  Seen.Answer = EFI_CRC_ERROR;
  Reply ({ D::Entry (u"a"), D::Entry (u"b"), D::Entry (u"c") });
  // After three rejections the callback's own error is returned rather than a general one.
  EXPECT_EQ (Auth->AuthenticateForCommand (TRUE, Verify, &Seen), EFI_CRC_ERROR);
  EXPECT_EQ (Seen.Admin, (std::vector<bool>{ true, true, true }));
  EXPECT_EQ (Prompts ().back ().Lines, Lines{ "Enter Password Again" });
  EXPECT_FALSE (Locked ());
  EXPECT_EQ (FreedHolding (u"PowerPw"), 0U);
}

TEST_F (CommandAuthTest, APromptFailingEveryTimeEndsWithItsError)
{
  Arrange (Setup::AdminPw);
  auto  *Auth = Start ();
  Reply ({ D::Fails (EFI_DEVICE_ERROR), D::Fails (EFI_DEVICE_ERROR), D::Fails (EFI_DEVICE_ERROR) });
  SEEN  Seen;
  EXPECT_EQ (Auth->AuthenticateForCommand (TRUE, Verify, &Seen), EFI_DEVICE_ERROR);
  EXPECT_EQ (Prompts ().size (), 3U);
  // A failed prompt yields no entry, so the callback must not have been called.
  EXPECT_TRUE (Seen.Entries.empty ());
}

}  // namespace
