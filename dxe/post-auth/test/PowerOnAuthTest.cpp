/** @file  The power-on authentication (slot 2): who is listed, the hint and F7 by the power-on
           password policy, one count of three wrong entries across Esc, F7's password change,
           and the OS-requested password (slots 3 and 9). **/
#include "PostAuthDxeFixture.h"

using namespace PostAuthDxeTest;

namespace {

// Drives PostAuthDxe's power-on members on the host through the fixture's fakes and checks what
// the user sees, what the credential store is asked and how the call ends. A test first fills the
// store and writes policy variables, then calls Start, queues replies for prompts and boxes, and
// runs AuthenticateAtPowerOn or ProcessPendingPowerOnPassword. The fakes' recorded prompts, boxes
// and store calls are then compared with the expected path. A system lock does not return, so
// tests that reach it expect RunawayLoop and most of them also check Locked. Parameterised
// fixtures cover the policy variants, and F7Test covers changing the password from the prompt.
class PowerOnTest : public PostAuthDxeFixture {};

TEST_F (PowerOnTest, TheRightPasswordPassesWithTheDialogFlagSetAndRestored)
{
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"wrong"), D::Entry (u"PowerPw") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  ASSERT_EQ (Prompts ().size (), 2U);
  EXPECT_EQ (Prompts ()[0].Title, "POST Power-On Password");
  EXPECT_TRUE (Prompts ()[0].DialogActive);
  // The flag was set while the prompt was up and must drop back to 0 once the call returns; a lock
  // leaves it at 1, as the test of wrong entries across Esc shows.
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdDialogActive"), 0U);
  // The last number is the entry's length in bytes without a terminator: "wrong" is 5 characters
  // of 2 bytes, 10, and "PowerPw" is 7, 14.
  EXPECT_EQ (StoreCalls ("VerifyCredential"), (std::vector<std::string>{ "VerifyCredential 34 1 10", "VerifyCredential 34 1 14" }));
  // Both the accepted and the rejected text must be gone from pool buffers by the time these are
  // freed, so the wipe has to cover the failure path too.
  EXPECT_EQ (FreedHolding (u"PowerPw"), 0U);
  EXPECT_EQ (FreedHolding (u"wrong"), 0U);
}

// One policy row. The first policy byte decides whether F7 is offered (0 no, 1 or 2 yes), and a
// variable that is not exactly two bytes long counts as absent. An administrator adds the Esc half
// of the hint even while the first list leaves that user out.
struct HINT_CASE {
  const char           *Label;
  bool                 Admin;
  Bytes                Policy;    // empty: absent
  Lines                Expected;
  std::vector<UINT32>  HotKeys;
};
class PowerOnHintTest : public PostAuthDxeFixture, public ::testing::WithParamInterface<HINT_CASE> {};

TEST_P (PowerOnHintTest, HintAndF7FollowThePolicyAndTheAdministrator)
{
  const auto  &Case = GetParam ();
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  if (Case.Admin) {
    D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
    // Zero keeps the administrator off the first list, so the power-on user is the only choice and
    // the prompt comes up without a selection box that would need a reply.
    PutVar (ADMIN_AT_POWER_ON_AUTH_POLICY_NAME, { 0 });
  }
  // An empty policy stands for a variable that was never written, which is a different case from
  // one written with the wrong size.
  if (!Case.Policy.empty ()) {
    PutVar (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, Case.Policy);
  }
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"PowerPw") });
  ASSERT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  // This has to be an ASSERT: the lines below index the first prompt, which would be out of range
  // on an empty list.
  ASSERT_EQ (Prompts ().size (), 1U);
  EXPECT_EQ (Prompts ()[0].Lines, Case.Expected);
  EXPECT_EQ (Prompts ()[0].HotKeys, Case.HotKeys);
}

// WrongSize starts with 1, which would offer F7 in a valid policy, so its plain hint shows that
// the size is checked before the byte is used. The labels become part of the test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (
  Policy, PowerOnHintTest,
  ::testing::Values (
    HINT_CASE{ "AdminNoModify", true, { 0, 1 }, { "Enter Password", "", "Press Esc to enter Administrator Password" }, { 0x0B } },
    HINT_CASE{ "AdminChange", true, { 1, 1 },
               { "Enter Password", "", "Press F7 to change Power on Password or Press Esc to enter Administrator Password" },
               { 0x0B, 0x11 } },
    HINT_CASE{ "NoAdminChange", false, { 2, 1 }, { "Enter Password", "", "Press F7 to change Power on Password" }, { 0x0B, 0x11 } },
    HINT_CASE{ "NoAdminNoModify", false, { 0, 1 }, { "Enter Password", "" }, { 0x0B } },
    HINT_CASE{ "WrongSize", false, { 1, 1, 0 }, { "Enter Password", "" }, { 0x0B } },
    HINT_CASE{ "Absent", false, {}, { "Enter Password", "" }, { 0x0B } }),
  [] (const ::testing::TestParamInfo<HINT_CASE> &Info) { return Info.param.Label; });

TEST_F (PowerOnTest, WrongWrongEscWrongLocksOneCountAcrossThePasses)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  PutVar (ADMIN_AT_POWER_ON_AUTH_POLICY_NAME, { 0 });
  auto  *Auth = Start ();
  // Esc returns to the list, now with the administrator; the box picks the power-on user again.
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 1 } };
  // The count runs 1 after bad1, 2 after bad2, stays 2 over Esc and reaches 3 with bad3. If a new
  // pass started a new count, bad3 would be only the first error and no lock would follow.
  Reply ({ D::Entry (u"bad1"), D::Entry (u"bad2"), D::Esc (), D::Entry (u"bad3") });
  EXPECT_THROW (Auth->AuthenticateAtPowerOn (), QzHost::RunawayLoop);
  EXPECT_TRUE (Locked ());
  // Three wrong entries plus the prompt that Esc closed.
  EXPECT_EQ (Prompts ().size (), 4U);
  ASSERT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Boxes ()[0].Title, "Power-On Authentication");
  EXPECT_EQ (Boxes ()[0].Lines, Lines{ "Select a user" });
  // The administrator comes first, so the queued box reply of index 1 means the power-on user.
  EXPECT_EQ (Boxes ()[0].Buttons, (Lines{ "BIOS Administrator", "POST Power-On Password" }));
  EXPECT_EQ (Boxes ()[0].ImageSize, 39114U);
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdDialogActive"), 1U);
}

// A pass that ends at once in a service's error, on every pass, is no answer of the user: it
// costs an attempt of the one count, so the POST ends in the lock instead of spinning.
TEST_F (PowerOnTest, APromptWithoutItsLayoutServicesLocksInsteadOfSpinning)
{
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  D::Layouts ().Installed = false;
  auto  *Auth = Start ();
  EXPECT_THROW (Bounded ([&] { return Auth->AuthenticateAtPowerOn (); }), QzHost::RunawayLoop);
  // The exception alone could also come from an endless loop; this check tells the lock from a
  // spin.
  EXPECT_TRUE (Locked ());
  EXPECT_TRUE (Prompts ().empty ());
}

TEST_F (PowerOnTest, APromptFailingEveryTimeCostsAnAttemptPerPassAndLocks)
{
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  auto  *Auth = Start ();
  for (int Prompt = 0; Prompt < 9; Prompt++) {
    Reply ({ D::Fails (EFI_DEVICE_ERROR) });
  }
  EXPECT_THROW (Bounded ([&] { return Auth->AuthenticateAtPowerOn (); }), QzHost::RunawayLoop);
  EXPECT_TRUE (Locked ());
  EXPECT_EQ (Prompts ().size (), 9U);   // three passes of three failing prompts
}

TEST_F (PowerOnTest, AFailingSelectionBoxCostsAttemptsOfTheOneCount)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  auto  *Auth = Start ();
  // A wrong entry, Esc back to the list (not counted), then a box that fails on every pass.
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 1 } };
  // More failures are queued than needed. The wrong entry is attempt 1 and two failing boxes are
  // attempts 2 and 3, so the lock comes after three boxes in all: one answered and two failed.
  for (int Pass = 0; Pass < 8; Pass++) {
    D::Popup ().BoxReplies.push_back ({ EFI_DEVICE_ERROR, 0 });
  }
  Reply ({ D::Entry (u"bad1"), D::Esc () });
  EXPECT_THROW (Bounded ([&] { return Auth->AuthenticateAtPowerOn (); }), QzHost::RunawayLoop);
  EXPECT_TRUE (Locked ());
  EXPECT_EQ (Prompts ().size (), 2U);
  EXPECT_EQ (Boxes ().size (), 3U);
}

TEST_F (PowerOnTest, TheAdministratorIsListedFromTheStartUnlessThePolicyHidesIt)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  // No policy variable is written here, so the administrator is on the first list and a box with
  // two users opens the first pass.
  auto  *Auth = Start ();
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 7 }, { EFI_SUCCESS, 0 } };   // an index past the list is asked again
  Reply ({ D::Entry (u"Secret1") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (Boxes ().size (), 2U);
  EXPECT_EQ (Prompts ()[0].Title, "BIOS Administrator Password");
}

TEST_F (PowerOnTest, AListOfAdministratorsOnlyShowsNoPrompt)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  D::AddUser (CREDENTIAL_USER_LOCAL_TOLVAR, kTolvar, u"R");
  D::AddUser (CREDENTIAL_USER_REMOTE_TOLVAR, 0x77, u"R");
  // With no user besides the administrator and the two Tolvar records, there is nobody to ask for
  // at power-on, and the call succeeds without a prompt.
  EXPECT_EQ (Start ()->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_TRUE (Prompts ().empty ());
  EXPECT_TRUE (Boxes ().empty ());
}

TEST_F (PowerOnTest, OnlyAnAuthenticatedStateSkipsThePrompt)
{
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  D::Store ().StateStatus = EFI_SUCCESS;
  D::Store ().StateName   = CREDENTIAL_USER_POWER_ON;
  // The store knows the user's state, but the authenticated bit is clear, so a successful state
  // query alone must not skip the prompt.
  D::Store ().State       = 0;
  auto  *Auth = Start ();
  Reply ({ D::Entry (u"PowerPw") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (Prompts ().size (), 1U);
  D::Store ().State = CREDENTIAL_STATE_AUTHENTICATED;
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  // The recorded prompts add up over both calls, so a total still at 1 means the second call asked
  // nothing.
  EXPECT_EQ (Prompts ().size (), 1U);
}

TEST_F (PowerOnTest, TheBoxPicksTheRecordItsNameShows)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  D::AddUser (u"alice", kAlice, u"AlicePw", u"CORP").LayoutId = 9;
  D::Policy ().Installed = true;
  // This byte drops PowerOnPW from the list although its record is in the store.
  D::Policy ().Bytes[1]  = 1;   // every qualifier: PowerOnPW is dropped
  // A reader that trusted the claimed count would run past the end of the returned records; the
  // list must be bounded by the returned size.
  D::Store ().ClaimExtra = 3;   // the store claims more records than its size holds
  PutVar (ADMIN_AT_POWER_ON_AUTH_POLICY_NAME, { 0 });
  auto  *Auth = Start ();
  // This reply should stay unused. It only answers a box that appears by mistake, which the check
  // for no boxes then reports.
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 0 } };
  Reply ({ D::Entry (u"AlicePw") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  // With the administrator and PowerOnPW out, alice is the only user: no box at all.
  EXPECT_TRUE (Boxes ().empty ());
  ASSERT_EQ (Prompts ().size (), 1U);
  EXPECT_EQ (Prompts ()[0].Title, "CORP\\alice");
  EXPECT_EQ (Prompts ()[0].MaxChars, 128U);
  EXPECT_EQ (Prompts ()[0].MenuNames, Lines{ "Directory" });
  EXPECT_EQ (D::Layouts ().Log.front (), "Apply 9");
  EXPECT_EQ (StoreCalls ("VerifyCredential"), std::vector<std::string>{ "VerifyCredential 85 6 14" });
}

TEST_F (PowerOnTest, TheBoxWithTheAdministratorHiddenIndexesTheFilteredList)
{
  D::AddUser (CREDENTIAL_USER_ADMIN, kAdmin, u"Secret1");
  D::AddUser (u"alice", kAlice, u"AlicePw", u"CORP");
  D::AddUser (u"bob", kBob, u"BobPw", u"CORP");
  D::Policy ().Installed = true;
  D::Policy ().Bytes[1]  = 1;
  PutVar (ADMIN_AT_POWER_ON_AUTH_POLICY_NAME, { 0 });
  auto  *Auth = Start ();
  // Index 1 is bob in the filtered list of alice and bob, but alice in the store's order of
  // administrator, alice, bob. Applying the index to the unfiltered records would prompt for the
  // wrong user.
  D::Popup ().BoxReplies = { { EFI_SUCCESS, 1 } };
  Reply ({ D::Entry (u"BobPw") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  ASSERT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Boxes ()[0].Buttons, (Lines{ "CORP\\alice", "CORP\\bob" }));
  EXPECT_EQ (Prompts ()[0].Title, "CORP\\bob");
}

// The second policy byte decides the bypass: 0 skips the prompt, but only on a Wake-on-LAN boot,
// and 1 requires the password even then.
struct WOL_CASE { const char *Label; bool WakeOnLan; Bytes Policy; bool Prompts; };
class WakeOnLanTest : public PostAuthDxeFixture, public ::testing::WithParamInterface<WOL_CASE> {};

TEST_P (WakeOnLanTest, ABypassPolicySkipsThePromptAndKeepsThePendingPassword)
{
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  D::AddUser (CREDENTIAL_USER_PENDING_POWER_ON, kPending);
  if (GetParam ().WakeOnLan) {
    WakeOnLanBoot ();
  }
  PutVar (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, GetParam ().Policy);
  // F1 is ready in every row, so a missing commit in the bypass row cannot be put down to the user
  // declining.
  D::Notice ().Press = 0x0B;
  auto  *Auth = Start ();
  if (GetParam ().Prompts) {
    Reply ({ D::Entry (u"PowerPw") });
  }
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (Prompts ().size (), GetParam ().Prompts ? 1U : 0U);
  EXPECT_EQ (Auth->ProcessPendingPowerOnPassword (), EFI_SUCCESS);
  // After a bypass nobody has proved to be at the console, so the pending password is neither
  // committed nor deleted and the request stays in the store.
  EXPECT_EQ (StoreCalls ("CommitPendingUser").size (), GetParam ().Prompts ? 1U : 0U);
  EXPECT_TRUE (StoreCalls ("DeleteUser").empty ());
}

INSTANTIATE_TEST_SUITE_P (Policy, WakeOnLanTest,
                          ::testing::Values (WOL_CASE{ "WolBypass", true, { 0, 0 }, false },
                                             WOL_CASE{ "WolRequire", true, { 0, 1 }, true },
                                             WOL_CASE{ "PowerButtonBypass", false, { 0, 0 }, true }),
                          [] (const ::testing::TestParamInfo<WOL_CASE> &Info) { return Info.param.Label; });

TEST_F (PowerOnTest, PlatformModeSkipsThePrompt)
{
  D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
  D::PlatformMode ().Active = true;
  EXPECT_EQ (Start ()->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_TRUE (Prompts ().empty ());
}

// One way of answering the request. F1 commits; F2 or a suppressed notice deletes, even with F1
// queued; platform mode commits without showing the notice.
struct PENDING_CASE { const char *Label; bool Suppressed; UINT16 Press; bool PlatformMode; bool Commits; };
class PendingTest : public PostAuthDxeFixture, public ::testing::WithParamInterface<PENDING_CASE> {};

TEST_P (PendingTest, OnlyF1AtTheConsoleCommits)
{
  const auto  &Case = GetParam ();
  D::AddUser (CREDENTIAL_USER_PENDING_POWER_ON, kPending);
  D::Notice ().Suppressed   = Case.Suppressed;
  D::Notice ().Press        = Case.Press;
  D::PlatformMode ().Active = Case.PlatformMode;
  EXPECT_EQ (Start ()->ProcessPendingPowerOnPassword (), EFI_SUCCESS);
  // The pending record is committed under the name PowerOnPW, the user it is to become.
  EXPECT_EQ (StoreCalls ("CommitPendingUser"), Case.Commits ? std::vector<std::string>{ "CommitPendingUser PowerOnPW 68 0 0" }
                                                           : std::vector<std::string>{});
  // Exactly one of commit and delete happens in each row, so no request is left over to be asked
  // again.
  EXPECT_EQ (StoreCalls ("DeleteUser").size (), Case.Commits ? 0U : 1U);
  EXPECT_EQ (D::Notice ().Calls, Case.PlatformMode ? 0U : 1U);
  if (!Case.PlatformMode) {
    EXPECT_EQ (D::Notice ().Title, "Password Confirmation");
    EXPECT_EQ (D::Notice ().Lines.front (), "An OS user has requested the creation of a Power-On Password.");
    EXPECT_EQ (D::Notice ().Lines.size (), 6U);
    // UEFI scan codes: 0x0C is F2 and 0x0B is F1.
    EXPECT_EQ (D::Notice ().Keys, (std::vector<UINT16>{ 0x0C, 0x0B }));
  }
}

INSTANTIATE_TEST_SUITE_P (Keys, PendingTest,
                          ::testing::Values (PENDING_CASE{ "F1", false, 0x0B, false, true },
                                             PENDING_CASE{ "F2", false, 0x0C, false, false },
                                             PENDING_CASE{ "Suppressed", true, 0x0B, false, false },
                                             PENDING_CASE{ "PlatformMode", false, 0, true, true }),
                          [] (const ::testing::TestParamInfo<PENDING_CASE> &Info) { return Info.param.Label; });

// A plain TEST_F on the parameterised fixture: it has no parameter, so GetParam must not be called
// here.
TEST_F (PendingTest, AnAdministratorRequestNamesItselfAndNoRequestAsksNothing)
{
  D::Notice ().Press = 0x0B;
  auto                    *Auth = Start ();
  CREDENTIAL_USER_RECORD  Record = {};
  std::u16string          Name (CREDENTIAL_USER_ADMIN);
  // The copy leaves out the terminator; the zero-initialised record supplies it.
  std::copy (Name.begin (), Name.end (), Record.Name);
  EXPECT_TRUE (Auth->ConfirmOsPasswordRequest (&Record));
  EXPECT_EQ (D::Notice ().Lines.front (), "An OS user has requested the creation of a BIOS Admin Password.");
  EXPECT_FALSE (Auth->ConfirmOsPasswordRequest (nullptr));
  EXPECT_EQ (Auth->ProcessPendingPowerOnPassword (), EFI_NOT_FOUND);
  // The one call belongs to the administrator's request; the null record and the empty store must
  // return before any notice is shown.
  EXPECT_EQ (D::Notice ().Calls, 1U);
}

class F7Test : public PostAuthDxeFixture {
 protected:
  // UserModify is the first policy byte: 1 allows a change, 2 also allows deleting by a blank
  // entry. The second byte is fixed at 1.
  POST_AUTH2_PROTOCOL *StartWith (UINT8 UserModify)
  {
    D::AddUser (CREDENTIAL_USER_POWER_ON, kPowerOn, u"PowerPw");
    PutPowerOnPolicy (UserModify, 1);
    return Start ();
  }
  // Takes the first line of each box, with an empty string for a box without lines, so the result
  // has one element per box and also checks their number.
  static std::vector<std::string> BoxLines ()
  {
    std::vector<std::string>  Out;
    for (const auto &Box : Boxes ()) {
      Out.push_back (Box.Lines.empty () ? "" : Box.Lines[0]);
    }
    return Out;
  }
};

TEST_F (F7Test, AVerifiedCurrentPasswordAuthenticatesAndChangesIt)
{
  auto  *Auth = StartWith (1);
  // Six replies for six prompts: F7 at the normal prompt, the current password, a new pair that
  // differs, and a pair that matches. A mismatch repeats only the new pair, and the verified
  // current password also serves as the authentication.
  Reply ({ D::HotKey (0x11), D::Entry (u"PowerPw"), D::Entry (u"NewOne"), D::Entry (u"Xq7Zk"),   // mismatch
           D::Entry (u"NewOne"), D::Entry (u"NewOne") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (BoxLines (), Lines{ "New Passwords do not match" });
  ASSERT_EQ (Prompts ().size (), 6U);
  EXPECT_EQ (Prompts ()[1].Title, "Change Power-on Password");
  EXPECT_EQ (Prompts ()[1].Lines, (Lines{ "Enter current Power-on Password", "Press Enter to continue or Escape to cancel" }));
  EXPECT_EQ (Prompts ()[2].Lines, (Lines{ "Enter new Power-on Password", "", "Enter your new password and press Enter to continue.",
                                          "Press Escape to cancel" }));
  EXPECT_EQ (Prompts ()[2].MaxChars, 128U);
  EXPECT_EQ (D::Store ().Users[0].Password, u"NewOne");
  EXPECT_EQ (StoreCalls ("EndChange"), std::vector<std::string>{ "EndChange 0 1 0" });
  for (const char16_t *Secret : { u"PowerPw", u"NewOne", u"Xq7Zk" }) {
    EXPECT_EQ (FreedHolding (Secret), 0U);
  }
}

TEST_F (F7Test, AWrongCurrentPasswordCountsAsAnAttempt)
{
  auto  *Auth = StartWith (1);
  // Only the first wrong entry goes to the change dialog, hence the single box. It counts as
  // attempt 1, and the two at the normal prompt make 3 and lock.
  Reply ({ D::HotKey (0x11), D::Entry (u"bad"), D::Entry (u"bad"), D::Entry (u"bad") });
  EXPECT_THROW (Auth->AuthenticateAtPowerOn (), QzHost::RunawayLoop);
  EXPECT_EQ (BoxLines (), Lines{ "Incorrect existing password" });
  EXPECT_EQ (Prompts ().size (), 4U);
}

TEST_F (F7Test, ChangeDialogsFailingEveryTimeEndTheChangeAsEscDoes)
{
  auto  *Auth = StartWith (1);
  // The current password is already verified when the dialogs start to fail, so three failures in
  // a row drop the change but the authentication still succeeds.
  Reply ({ D::HotKey (0x11), D::Entry (u"PowerPw"), D::Fails (EFI_DEVICE_ERROR), D::Fails (EFI_DEVICE_ERROR),
           D::Fails (EFI_DEVICE_ERROR) });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (Prompts ().size (), 5U);
  EXPECT_TRUE (StoreCalls ("ChangeCredential").empty ());
  EXPECT_EQ (D::Store ().Users[0].Password, u"PowerPw");
}

TEST_F (F7Test, APolicyRejectionAsksAgain)
{
  auto  *Auth = StartWith (2);
  // The store refuses the matching pair, so the box appears and the new password is asked for
  // again until Esc leaves the old one in place.
  D::Store ().ChangeStatus = EFI_SECURITY_VIOLATION;
  Reply ({ D::HotKey (0x11), D::Entry (u"PowerPw"), D::Entry (u"weak"), D::Entry (u"weak"), D::Esc () });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (BoxLines (), Lines{ "Doesn't meet the Password Policy requirements" });
  EXPECT_EQ (Prompts ()[2].Lines, (Lines{ "Enter new Power-on Password", "", "To disable Power-on Password, enter a blank password.",
                                          "Otherwise enter your new password and press Enter to continue.",
                                          "Press Escape to cancel" }));
  EXPECT_EQ (D::Store ().Users[0].Password, u"PowerPw");
}

TEST_F (F7Test, BlankEntriesReachTheStoreOnlyUnderChangeOrDelete)
{
  auto  *Auth = StartWith (1);
  // Under policy 1 a blank pair is refused before the store is called, with the same message as a
  // store rejection.
  Reply ({ D::HotKey (0x11), D::Entry (u"PowerPw"), D::Entry (u""), D::Entry (u""), D::Esc () });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  EXPECT_EQ (BoxLines (), Lines{ "Doesn't meet the Password Policy requirements" });
  EXPECT_TRUE (StoreCalls ("ChangeCredential").empty ());

  // The driver is not started again, so this works only because the policy is read anew on each
  // authentication.
  PutPowerOnPolicy (2, 1);
  // Clears the state the first authentication may have left; an authenticated state would skip the
  // prompt and leave the replies unused.
  D::Store ().StateStatus = EFI_NOT_FOUND;
  Reply ({ D::HotKey (0x11), D::Entry (u"PowerPw"), D::Entry (u""), D::Entry (u"") });
  EXPECT_EQ (Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
  // The log covers both halves of the test, so a total of 1 also confirms that the first half sent
  // no change.
  EXPECT_EQ (StoreCalls ("ChangeCredential").size (), 1U);
  EXPECT_EQ (D::Store ().Users[0].Password, u"");
}

}  // namespace
