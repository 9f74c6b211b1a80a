/** @file  The password questions and the restore of the security defaults, driven through the
           browser stand-in on the host image: the change session, the dialogs and boxes, the
           store's answers, the jumper, the policy box, SmcInProgress and the restore request;
           every typed secret zeroed before it is freed. **/
#include "SetupFormsFixture.h"
#include <CredentialStore.h>
#include <PasswordDialog.h>

using namespace SetupFormsTest;
using QzHost::EscPressed;
using QzHost::Typed;

namespace {

// FindUser fails with Status for Name.
void
FailFindUser (const std::u16string &Name, EFI_STATUS Status)
{
  // The error is filed under the user name, so a case can break the lookup of one account, such as
  // AdminPW, without scripting a failure for other names.
  QzHost::HostCredentialStore ().FindErrors[Name] = Status;
}

// The three masks build on one another: boot services only, then non-volatile added, then runtime
// access added. The SmcInProgress table depends on the difference between the last two, because
// runtime access is what lets an operating system reach the variable.
constexpr UINT32  kBs     = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32  kNvBs   = EFI_VARIABLE_NON_VOLATILE | kBs;
constexpr UINT32  kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// These helpers return references to the shared host doubles, not copies. Replies pushed through
// Dialog () are therefore what the driver's next dialog consumes, and assigning to Dialog ()
// replaces the double itself, as the jumper test does between its passes.
auto &Dialog () { return QzHost::HostPasswordDialog (); }
auto &Credentials () { return QzHost::HostCredentialStore (); }
auto &Notified () { return QzHost::HostPasswordChangeNotify ().Calls; }

// How many freed buffers still held Text (UCS-2, no NUL): a secret not zeroed.
size_t
FreedHolding (const std::u16string &Text)
{
  // The size is given in bytes, two for each UCS-2 character: "Kestrel#41" is searched for as 20
  // bytes. Leaving out the terminator lets the text match even where no NUL follows it in the
  // buffer.
  return Core ().FreedContaining (Text.data (), Text.size () * 2);
}

// Flattens each dialog to "title: first line" so that a whole sequence of prompts can be compared
// in one assertion, order and count included. An entry without lines gives "title: " rather than
// an access to a missing element.
std::vector<std::string>
Titles (const std::vector<QzHost::PASSWORD_ENTRY_SHOWN> &Entries)
{
  std::vector<std::string>  Out;
  for (const auto &E : Entries) {
    Out.push_back (E.Title + ": " + (E.Lines.empty () ? "" : E.Lines[0]));
  }
  return Out;
}

// Fixture for the password questions. A test arranges accounts, variables and platform state,
// opens the form, queues the user's replies, and then fires a question either with Select, which
// returns the driver's own status, or with the browser's Edit, which is used where saving, leaving
// or a reset matters.
class SetupPasswords : public SetupFormsRun {
 protected:
  // GoogleTest runs this once before each test, but the table-driven tests also call it at the top
  // of their loops. Their rows rely on that: they count boxes, dialogs and accounts from a fresh
  // start, and leftovers from the previous row would break those counts.
  void SetUp () override
  {
    SetupFormsRun::SetUp ();
  }

  // Starts the driver and opens form Form of the Security form set in the browser.
  void OpenSecurity (EFI_FORM_ID Form = 1)
  {
    // The driver has to be started before the handle of its form set is looked up. Tests place
    // accounts and variables before this helper, so they exist both at driver start and when the
    // form opens. A failing ASSERT here returns from the helper only; the calling test carries on.
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    ASSERT_EQ (QzHost::HostFormBrowser ().Open (HiiHandleOf (gSetupSecurityFormSetGuid), gSetupSecurityFormSetGuid, Form),
               EFI_SUCCESS);
  }

  // The driver's answer to CHANGED of Question while the form is open (the browser stand-in's own
  // Edit answers for the browser, not the driver; the session runs use it).
  static EFI_STATUS Select (EFI_QUESTION_ID Question)
  {
    // An exception from Call becomes a recorded failure plus a status, so one bad row in a table
    // does not end the loop and the remaining rows still run.
    try {
      return Call (gSetupSecurityFormSetGuid, EFI_BROWSER_ACTION_CHANGED, Question);
    } catch (const std::runtime_error &E) {
      ADD_FAILURE () << E.what ();
      return EFI_PROTOCOL_ERROR;
    }
  }

  // Replies are appended and consumed in order, one for each entry dialog. They must be queued
  // before the question is fired, because the dialogs run inside the callback and nothing can be
  // typed once Select has been entered.
  static void Type (std::initializer_list<QzHost::PASSWORD_REPLY> Replies)
  {
    for (const auto &R : Replies) {
      Dialog ().Replies.push_back (R);
    }
  }

  static size_t BoxCount () { return Dialog ().Boxes.size (); }
  static std::string LastBoxLine () { return Dialog ().Boxes.empty () ? "<none>" : Dialog ().Boxes.back ().Lines.at (0); }
};

//
// Create.
//

TEST_F (SetupPasswords, CreateAskTwiceThenStoresInsideTheSession)
{
  OpenSecurity ();
  // Question 8231 creates the administrator password and 8232 the power-on password. Two equal
  // replies are needed, one for the entry and one for its confirmation.
  Type ({ Typed (u"Kestrel#41"), Typed (u"Kestrel#41") });
  EXPECT_EQ (Select (8231), EFI_SUCCESS);

  EXPECT_EQ (Titles (Dialog ().Entries),
             std::vector<std::string> ({ "BIOS Administrator Password: Enter BIOS Administrator Password",
                                         "BIOS Administrator Password: Please re-enter your password to confirm" }));
  // The limit of 32 counts characters, not bytes, and the entry is masked on the screen.
  EXPECT_EQ (Dialog ().Entries[0].MaxChars, 32);
  EXPECT_TRUE (Dialog ().Entries[0].Hidden);
  ASSERT_NE (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN), nullptr);
  EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN)->Password, u"Kestrel#41");
  // The account already exists in the store at this point, yet the session is still open and
  // EndChange has not been called. Creation alone does not commit; that waits for a save, which
  // SaveCommitsIgnoreDiscards covers.
  EXPECT_TRUE (Credentials ().SessionOpen);
  EXPECT_TRUE (Credentials ().Ended.empty ());
  // A notification pairs the user name with 1 when a password was set. The deleting row of
  // ChangeOutcomes expects 0 in the same place.
  EXPECT_EQ (Notified (), (std::vector<std::pair<std::u16string, UINTN>> ({ { u"AdminPW", 1 } })));
  EXPECT_EQ (BoxCount (), 0u);
  // Only freed buffers are searched, so the copy kept by the live account does not count. The
  // typed entry and its confirmation both have to be wiped before release.
  EXPECT_EQ (FreedHolding (u"Kestrel#41"), 0u);

  // The power-on password has its own titles.
  QzHost::HostFormBrowser ().Close ();
  Type ({ Typed (u"Wren"), Typed (u"Wren") });
  ASSERT_EQ (QzHost::HostFormBrowser ().Open (HiiHandleOf (gSetupSecurityFormSetGuid), gSetupSecurityFormSetGuid, 1), EFI_SUCCESS);
  EXPECT_EQ (Select (8232), EFI_SUCCESS);
  // The dialog record was not cleared between the two creations. Entries 0 and 1 belong to the
  // administrator pair, so the first power-on dialog is at index 2.
  EXPECT_EQ (Dialog ().Entries.at (2).Title, "POST Power-On Password");
  EXPECT_EQ (Dialog ().Entries.at (2).Lines.at (0), "Enter POST Power-On Password");
  EXPECT_NE (QzHost::FindCredentialAccount (CREDENTIAL_USER_POWER_ON), nullptr);
}

// The refusals of create: each leaves the store as it was and no entry behind.
TEST_F (SetupPasswords, CreateRefusals)
{
  // Entries tells how far the flow got. Esc at the first dialog stops it at 1, but an empty first
  // entry still gives 2, since emptiness is judged only after both dialogs. A refused session
  // shows no dialog and comes back as EFI_WRITE_PROTECTED, not as the store's own
  // EFI_DEVICE_ERROR.
  struct Case {
    const char                              *Name;
    std::function<void ()>                  Arrange;
    std::vector<QzHost::PASSWORD_REPLY>     Replies;
    EFI_STATUS                              Status;
    size_t                                  Entries;
    std::string                             Box;       // "" none
  } Cases[] = {
    { "exists already", [] { QzHost::AddCredentialAccount (u"AdminPW", 7, u"old"); }, {}, EFI_ALREADY_STARTED, 0, "" },
    { "session refused", [] { QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Script ("BeginChange", (uint64_t)EFI_DEVICE_ERROR); },
      {}, EFI_WRITE_PROTECTED, 0, "" },
    { "first entry empty", [] {}, { Typed (u""), Typed (u"Kestrel") }, EFI_INVALID_PARAMETER, 2,
      "Passwords must contain characters.  Please try again." },
    { "confirmation empty", [] {}, { Typed (u"Kestrel"), Typed (u"") }, EFI_INVALID_PARAMETER, 2,
      "Passwords must contain characters.  Please try again." },
    { "entries differ", [] {}, { Typed (u"Kestrel"), Typed (u"Kestrol") }, EFI_INVALID_PARAMETER, 2,
      "Passwords are not the same, Please try again" },
    { "Esc at the first entry", [] {}, { EscPressed () }, EFI_ABORTED, 1, "" },
    { "Esc at the confirmation", [] {}, { Typed (u"Kestrel"), EscPressed () }, EFI_ABORTED, 2, "" },
    { "Tolvar user, re-verify fails", [] {
        // The presence of this account is what brings in the re-verification. Its failure status
        // is returned unchanged and before the first dialog, hence 0 entries and no box.
        QzHost::AddCredentialAccount (u"TolvarLocalUser1", 9, u"");
        QzHost::HostPostAuth2 ().ReverifyStatus = EFI_SECURITY_VIOLATION; },
      {}, EFI_SECURITY_VIOLATION, 0, "" },
  };
  for (const auto &C : Cases) {
    SetUp ();
    C.Arrange ();
    // Counted after Arrange because some rows add an account themselves. The "exists already" row
    // goes from 1 to 1; a count taken earlier would report that arranged account as one the driver
    // had created.
    size_t  Before = Credentials ().Accounts.size ();
    OpenSecurity ();
    // assign replaces the whole queue, so a row starts with exactly the replies listed for it.
    Dialog ().Replies.assign (C.Replies.begin (), C.Replies.end ());
    EXPECT_EQ (Select (8231), C.Status) << C.Name;
    EXPECT_EQ (Dialog ().Entries.size (), C.Entries) << C.Name;
    EXPECT_EQ (Credentials ().Accounts.size (), Before) << C.Name;
    EXPECT_TRUE (Notified ().empty ()) << C.Name;
    EXPECT_EQ (Dialog ().Boxes.empty () ? "" : LastBoxLine (), C.Box) << C.Name;
    if (!C.Box.empty ()) {
      EXPECT_EQ (Dialog ().Boxes.back ().Title, "BIOS Administrator Password") << C.Name;
      EXPECT_EQ (Dialog ().Boxes.back ().Buttons, std::vector<std::string> ({ "OK" })) << C.Name;
    }
    EXPECT_EQ (FreedHolding (u"Kestrel"), 0u) << C.Name;
  }
}

TEST_F (SetupPasswords, CreateWithTolvarUserReverifiesFirst)
{
  QzHost::AddCredentialAccount (u"TolvarLocalUser1", 9, u"");
  OpenSecurity ();
  Type ({ Typed (u"Kestrel"), Typed (u"Kestrel") });
  EXPECT_EQ (Select (8231), EFI_SUCCESS);
  // One element means ReverifyAdmin was called exactly once, and TRUE that the user was allowed to
  // leave it with Esc.
  EXPECT_EQ (QzHost::HostPostAuth2 ().AllowEscape, std::vector<BOOLEAN> ({ TRUE }));
  EXPECT_NE (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN), nullptr);
  // ReverifyAdmin came before the first dialog.
  const auto  &Log = QzHost::HostCallLog ();
  // If ReverifyAdmin was not logged, find_if gives end (), whose index is the log's size. That
  // can't be smaller than the other index, so the comparison below fails for a missing call as
  // well as for a late one.
  auto        Reverify = std::find_if (Log.begin (), Log.end (), [] (const auto &C) { return C.Member == "ReverifyAdmin"; });
  auto        Entry    = std::find_if (Log.begin (), Log.end (), [] (const auto &C) { return C.Member == "EntryDialog"; });
  EXPECT_LT (Reverify - Log.begin (), Entry - Log.begin ());
}

// The policy box: the lines in order, from the stored options.
TEST_F (SetupPasswords, PolicyErrorListsTheStoredRules)
{
  const std::string  Head[] = { "Error : Doesn't meet the Password Policy requirements ",
                                "Please select another password that meets all of the following criteria " };
  // Options are the leading bytes of the stored variable. The first two hold the minimum length,
  // low byte first: 0x2C, 0x01 is 0x012C, or 300. In that row byte 3 alone adds the number rule.
  // Byte 6 works the other way round: 0 adds the line about spaces and 1 leaves it out.
  struct Case { Bytes Options; std::vector<std::string> Rules; } Cases[] = {
    { { 8, 0, 0, 0, 0, 0, 1 }, { "Password Minimum Length  : 8 characters" } },
    { { 12, 0, 1, 1, 1, 1, 0 }, { "Password Minimum Length  : 12 characters", "At least one symbol is required.",
                                  "At least one number is required.", "At least one upper case character is required.",
                                  "At least one lower case character is required.",
                                  "Spaces are NOT allowed.                  " } },
    { { 0x2C, 0x01, 0, 1, 0, 0, 1 }, { "Password Minimum Length  : 300 characters", "At least one number is required." } },
  };
  for (const auto &C : Cases) {
    SetUp ();
    // The variable is 16 bytes long while a row lists only the first 7, so the rest is padded with
    // zeros.
    Bytes  Options (16, 0);
    std::copy (C.Options.begin (), C.Options.end (), Options.begin ());
    Store ().Put (u"QZ_SecurityOptions", gQzVendorVariableGuid, kNvBsRt, Options);
    // The store's own minimum of 64 makes it refuse the five characters of "short" in each row,
    // whatever the row's options say. The box must still print 8, 12 or 300, which proves that its
    // text comes from the stored options and not from the limit that caused the refusal.
    Credentials ().MinLength = 64;
    OpenSecurity ();
    Type ({ Typed (u"short"), Typed (u"short") });
    EXPECT_EQ (Select (8231), EFI_SECURITY_VIOLATION);
    ASSERT_EQ (Dialog ().Boxes.size (), 1u);
    std::vector<std::string>  Want (std::begin (Head), std::end (Head));
    Want.insert (Want.end (), C.Rules.begin (), C.Rules.end ());
    EXPECT_EQ (Dialog ().Boxes[0].Lines, Want);
    // The fullest row needs 8 lines, the two of the heading plus six rules, and so stays within
    // the limit of 10.
    EXPECT_LE (Dialog ().Boxes[0].Lines.size (), 10u);
    EXPECT_EQ (Dialog ().Boxes[0].Title, "Password Policies");
    EXPECT_EQ (Dialog ().Boxes[0].Buttons, std::vector<std::string> ({ "OK" }));
    EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN), nullptr);
    EXPECT_TRUE (Notified ().empty ());
  }
}

// The clear-password jumper: removed with "Honor" blocks creation; "Ignore" does not.
TEST_F (SetupPasswords, RemovedJumperBlocksCreationWhenHonoured)
{
  Platform ().JumperRemoved = 1;
  // Honor goes into byte 11 of the options. The jumper stays removed in both passes, so this byte
  // alone decides between refusal and success.
  for (UINT8 Honor : { 1, 0 }) {
    Bytes  Options (16, 0);
    Options[0]  = 4;
    Options[11] = Honor;
    Store ().Put (u"QZ_SecurityOptions", gQzVendorVariableGuid, kNvBsRt, Options);
    // This loop does not call SetUp, so the dialog double is replaced by hand. The refused pass
    // shows no dialog and leaves both its replies in the queue; without the replacement they would
    // be carried into the next pass. A newly built double has to be marked as installed again.
    Dialog () = QzHost::FAKE_PASSWORD_DIALOG ();
    Dialog ().Installed = true;
    QzHost::HostPopup ().Boxes.clear ();
    OpenSecurity (2);      // the form of "Clear Password Jumper": the stand-in hands out its bytes
    Type ({ Typed (u"Kestrel"), Typed (u"Kestrel") });
    if (Honor == 1) {
      EXPECT_EQ (Select (8231), EFI_INVALID_PARAMETER);
      EXPECT_TRUE (Dialog ().Entries.empty ());
      // The jumper error appears through the popup double, not through the password dialog's
      // boxes, so it is counted and cleared separately.
      ASSERT_EQ (QzHost::HostPopup ().Boxes.size (), 1u);
      EXPECT_EQ (QzHost::HostPopup ().Boxes[0].Title, "Clear Password Jumper Error");
      EXPECT_EQ (QzHost::HostPopup ().Boxes[0].Lines,
                 std::vector<std::string> ({ "  Clear Password Jumper has been removed.", "     Replace jumper to set a password.", "" }));
      EXPECT_EQ (QzHost::HostPopup ().Boxes[0].Buttons.at (0).first, "Confirm");
      EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN), nullptr);
    } else {
      EXPECT_EQ (Select (8231), EFI_SUCCESS);
      EXPECT_TRUE (QzHost::HostPopup ().Boxes.empty ());
      EXPECT_NE (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN), nullptr);
    }
    // The command list is emptied at the end of a pass, so this shows that the jumper is queried
    // even when the options say to ignore it.
    EXPECT_EQ (Platform ().JumperCommands.back (), PASSWORD_JUMPER_REMOVED);
    NextPost ();
    // An administrator left over from one pass would make a following creation answer
    // EFI_ALREADY_STARTED, as in CreateRefusals, so the accounts are cleared before the loop goes
    // round.
    Credentials ().Accounts.clear ();
    Credentials ().SessionOpen = false;
    Platform ().JumperCommands.clear ();
  }
}

// Without the browser's copy of the options the jumper check fails: nothing is asked.
TEST_F (SetupPasswords, JumperCheckNeedsTheBrowserCopy)
{
  // Only the driver is started; no form is opened, so the browser holds no copy of
  // QZ_SecurityOptions. The refusal has the same status as a removed jumper, but here no jumper
  // has been set up as removed.
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  EXPECT_EQ (Call (gSetupSecurityFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 8231), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Dialog ().Entries.empty ());
}

//
// Change.
//

TEST_F (SetupPasswords, ChangeChecksTheOldPasswordThenChanges)
{
  QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
  OpenSecurity ();
  // The replies follow the order of the dialogs: old password, new password, confirmation.
  Type ({ Typed (u"Heron-old"), Typed (u"Heron-new"), Typed (u"Heron-new") });
  EXPECT_EQ (Select (8213), EFI_SUCCESS);
  EXPECT_EQ (Titles (Dialog ().Entries),
             std::vector<std::string> ({ "Change BIOS Administrator Password: Please type in your old password",
                                         "Change BIOS Administrator Password: Please type in your new password",
                                         "Change BIOS Administrator Password: Please re-enter your password to confirm" }));
  EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN)->Password, u"Heron-new");
  EXPECT_EQ (Notified (), (std::vector<std::pair<std::u16string, UINTN>> ({ { u"AdminPW", 1 } })));
  // The old password was verified at 2 bytes a character.
  auto  Verify = QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Calls ("VerifyCredential");
  ASSERT_EQ (Verify.size (), 1u);
  EXPECT_EQ (Verify[0].Args[0], 0x21u);
  EXPECT_EQ (Verify[0].Args[1], (uint64_t)CREDENTIAL_KIND_PASSWORD);
  // "Heron-old" has 9 characters, so the size passed is 18 bytes. Counting the terminator would
  // make it 20, and the check would fail.
  EXPECT_EQ (Verify[0].Args[4], 2u * 9);
  EXPECT_EQ (FreedHolding (u"Heron-old"), 0u);
  EXPECT_EQ (FreedHolding (u"Heron-new"), 0u);
}

TEST_F (SetupPasswords, ChangeOutcomes)
{
  // Rows give the state after the attempt as well as the status. In the "FindUser fails" and "two
  // users" rows the old password is still typed, because it is asked for before the account is
  // looked up. A duplicate name is answered like a wrong password, while a lookup error is
  // returned as it is and without a box.
  struct Case {
    const char                           *Name;
    std::vector<QzHost::PASSWORD_REPLY>  Replies;
    std::function<void ()>               Arrange;
    EFI_STATUS                           Status;
    std::string                          Box;        // "" none
    std::u16string                       Password;   // after; "-" deleted
    std::vector<std::pair<std::u16string, UINTN>>  Notify;
  } Cases[] = {
    { "wrong old password", { Typed (u"nope") }, [] {}, EFI_ACCESS_DENIED, "Invalid Password", u"Heron-old", {} },
    { "old password empty", { Typed (u"") }, [] {}, EFI_ACCESS_DENIED, "Invalid Password", u"Heron-old", {} },
    { "Esc at the old password", { EscPressed () }, [] {}, EFI_ABORTED, "", u"Heron-old", {} },
    { "Esc at the new password", { Typed (u"Heron-old"), EscPressed () }, [] {}, EFI_ABORTED, "", u"Heron-old", {} },
    { "FindUser fails", { Typed (u"Heron-old") },
      [] { FailFindUser (u"AdminPW", EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR, "", u"Heron-old", {} },
    { "two users of the name", { Typed (u"Heron-old") }, [] { QzHost::AddCredentialAccount (u"AdminPW", 0x22, u"x"); },
      EFI_ACCESS_DENIED, "Invalid Password", u"Heron-old", {} },
    { "two empty entries delete", { Typed (u"Heron-old"), Typed (u""), Typed (u"") }, [] {}, EFI_SUCCESS, "", u"-",
      { { u"AdminPW", 0 } } },
    { "one empty entry", { Typed (u"Heron-old"), Typed (u"Heron-new"), Typed (u"") }, [] {}, EFI_INVALID_PARAMETER,
      "Passwords are not the same, Please try again", u"Heron-old", {} },
    { "entries differ", { Typed (u"Heron-old"), Typed (u"Heron-new"), Typed (u"Heron-nex") }, [] {}, EFI_INVALID_PARAMETER,
      "Passwords are not the same, Please try again", u"Heron-old", {} },
    { "policy refused", { Typed (u"Heron-old"), Typed (u"Heron-new"), Typed (u"Heron-new") },
      [] { QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Script ("ChangeCredential", (uint64_t)EFI_SECURITY_VIOLATION); },
      EFI_SECURITY_VIOLATION, "Error : Doesn't meet the Password Policy requirements ", u"Heron-old", {} },
    { "store denies", { Typed (u"Heron-old"), Typed (u"Heron-new"), Typed (u"Heron-new") },
      [] { QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Script ("ChangeCredential", (uint64_t)EFI_ACCESS_DENIED); },
      EFI_ACCESS_DENIED, "Invalid Password", u"Heron-old", {} },
    { "store fails", { Typed (u"Heron-old"), Typed (u"Heron-new"), Typed (u"Heron-new") },
      [] { QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Script ("ChangeCredential", (uint64_t)EFI_DEVICE_ERROR); },
      EFI_DEVICE_ERROR, "", u"Heron-old", {} },
  };
  for (const auto &C : Cases) {
    SetUp ();
    QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
    // Arrange runs after the standard account is added, so the duplicate row ends up with two
    // accounts named AdminPW, 0x21 and 0x22.
    C.Arrange ();
    OpenSecurity ();
    Dialog ().Replies.assign (C.Replies.begin (), C.Replies.end ());
    EXPECT_EQ (Select (8213), C.Status) << C.Name;
    // A row lists exactly the replies its path consumes. A leftover reply means that a dialog was
    // skipped or the flow stopped too early.
    EXPECT_TRUE (Dialog ().Replies.empty ()) << C.Name;
    EXPECT_EQ (Dialog ().Boxes.empty () ? "" : LastBoxLine (), C.Box) << C.Name;
    const auto  *Admin = QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN);
    EXPECT_EQ ((Admin == nullptr) ? u"-" : Admin->Password, C.Password) << C.Name;
    EXPECT_EQ (Notified (), C.Notify) << C.Name;
    // The mistyped confirmation "Heron-nex" is searched for too: a rejected entry must be wiped
    // just like an accepted one.
    for (const char16_t *Secret : { u"Heron-old", u"Heron-new", u"Heron-nex" }) {
      EXPECT_EQ (FreedHolding (Secret), 0u) << C.Name;
    }
    // A failed change is not committed at the save: only a successful one sets the flag.
    QzHost::HostFormBrowser ().Edit (9, 1);
    QzHost::HostFormBrowser ().Save ();
    EXPECT_EQ (Credentials ().Ended, (C.Notify.empty () ? std::vector<bool> () : std::vector<bool> ({ true }))) << C.Name;
  }
}

TEST_F (SetupPasswords, ChangeAdministratorWithTolvarUserReverifiesInsteadOfTheOldPassword)
{
  QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
  QzHost::AddCredentialAccount (u"TolvarLocalUser1", 0x30, u"");
  OpenSecurity ();
  // Two replies are enough, because re-verification takes the place of the old-password dialog.
  Type ({ Typed (u"Heron-new"), Typed (u"Heron-new") });
  EXPECT_EQ (Select (8213), EFI_SUCCESS);
  EXPECT_EQ (QzHost::HostPostAuth2 ().AllowEscape, std::vector<BOOLEAN> ({ TRUE }));
  EXPECT_EQ (Dialog ().Entries.size (), 2u);     // no old-password dialog
  EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN)->Password, u"Heron-new");
  auto  Change = QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Calls ("ChangeCredential");
  ASSERT_EQ (Change.size (), 1u);
  EXPECT_EQ (Change[0].Args[2], Change[0].Args[3]);   // "old" is the new entry itself
  EXPECT_TRUE (QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Calls ("VerifyCredential").empty ());

  // Re-verification refused: nothing asked, nothing changed.
  SetUp ();
  QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
  QzHost::AddCredentialAccount (u"TolvarLocalUser1", 0x30, u"");
  // The verdict becomes the answer of the question unchanged: EFI_ABORTED goes in here and comes
  // out of Select below.
  QzHost::HostPostAuth2 ().ReverifyStatus = EFI_ABORTED;
  OpenSecurity ();
  EXPECT_EQ (Select (8213), EFI_ABORTED);
  EXPECT_TRUE (Dialog ().Entries.empty ());
  EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN)->Password, u"Heron-old");

  // The power-on password is still changed with its old password.
  SetUp ();
  QzHost::AddCredentialAccount (u"PowerOnPW", 0x22, u"Finch");
  QzHost::AddCredentialAccount (u"TolvarLocalUser1", 0x30, u"");
  OpenSecurity ();
  Type ({ Typed (u"Finch"), Typed (u"Finch2"), Typed (u"Finch2") });
  EXPECT_EQ (Select (8212), EFI_SUCCESS);
  // Question 8212 changes the power-on password. The TolvarLocalUser1 account exists here too, but
  // ReverifyAdmin is not called, so its effect is limited to the administrator password.
  EXPECT_TRUE (QzHost::HostPostAuth2 ().AllowEscape.empty ());
  EXPECT_EQ (Dialog ().Entries.at (0).Title, "Change POST Power-On Password");
  EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_POWER_ON)->Password, u"Finch2");
}

//
// The session: committed by a save, discarded by leaving without one.
//

TEST_F (SetupPasswords, SaveCommitsIgnoreDiscards)
{
  // Create, then a save with a plain setting changed: committed once, flag cleared.
  OpenSecurity ();
  Type ({ Typed (u"Kestrel"), Typed (u"Kestrel") });
  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (8231, 0), EFI_SUCCESS);
  EXPECT_EQ (Dialog ().Entries.size (), 2u);         // CHANGING and CHANGED: one dialog pair
  // A second, ordinary question is edited so that the save has a changed setting to write.
  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (9, 1), EFI_SUCCESS);
  ASSERT_EQ (QzHost::HostFormBrowser ().Save (), EFI_SUCCESS);
  // Ended records the argument of EndChange: true commits the session and false discards it.
  EXPECT_EQ (Credentials ().Ended, std::vector<bool> ({ true }));
  EXPECT_NE (QzHost::FindCredentialAccount (CREDENTIAL_USER_ADMIN), nullptr);
  // Setting question 9 back to 0 makes the second save a real one. The record still holds a single
  // true afterwards, so the first commit must have cleared the pending state.
  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (9, 0), EFI_SUCCESS);
  ASSERT_EQ (QzHost::HostFormBrowser ().Save (), EFI_SUCCESS);
  EXPECT_EQ (Credentials ().Ended, std::vector<bool> ({ true }));   // nothing pending: no second EndChange
  QzHost::HostFormBrowser ().Close ();

  // Create, then "Ignore Changes and Exit": discarded, then the reset.
  SetUp ();
  OpenSecurity ();
  Type ({ Typed (u"Kestrel"), Typed (u"Kestrel") });
  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (8232, 0), EFI_SUCCESS);
  QzHost::HostFormBrowser ().Close ();
  ASSERT_EQ (QzHost::HostFormBrowser ().Open (HiiHandleOf (gSetupMainFormSetGuid), gSetupMainFormSetGuid, 4), EFI_SUCCESS);
  // The edit ends in a reset. RunPost runs it and reports that through Outcome, so the test can go
  // on to look at the store. Closing the form and ignoring the changes must together end the
  // session once, with false.
  auto  Outcome = QzHost::HostDxe ().RunPost ([&] { QzHost::HostFormBrowser ().Edit (4102, 0); });
  EXPECT_TRUE (Outcome.Reset);
  EXPECT_EQ (Credentials ().Ended, std::vector<bool> ({ false }));
  // The store shows a created account before any commit, so its absence here is the proof that the
  // discard took it back.
  EXPECT_EQ (QzHost::FindCredentialAccount (CREDENTIAL_USER_POWER_ON), nullptr);
}

TEST_F (SetupPasswords, LeavingPlatformModePushesTheSecurityOptions)
{
  for (bool Leaves : { true, false }) {
    SetUp ();
    Bytes  Options (16, 0);
    Options[0] = 8;
    Options[7] = 1;
    Store ().Put (u"QZ_SecurityOptions", gQzVendorVariableGuid, kNvBsRt, Options);
    // Platform mode is active before the form opens in both passes. Whether it is still active
    // after EndChange is the only thing that differs.
    Platform ().PlatformModeActive = TRUE;
    OpenSecurity (2);     // the policy bytes are this form's
    // Ending the session leaves platform mode (or not), and the platform changes the options.
    QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").SetDefault ("EndChange", [Leaves] (const std::vector<uint64_t> &) -> uint64_t {
      Platform ().PlatformModeActive = Leaves ? FALSE : TRUE;
      Credentials ().Ended.push_back (true);
      // The variable is read back and only byte 3 altered, so the other bytes stay as they are in
      // the store at that moment.
      Bytes  Changed = GetVar (u"QZ_SecurityOptions", gQzVendorVariableGuid);
      Changed[3]     = 1;
      Store ().Put (u"QZ_SecurityOptions", gQzVendorVariableGuid, kNvBsRt, Changed);
      return EFI_SUCCESS;
    });
    Type ({ Typed (u"Kestrel"), Typed (u"Kestrel") });
    ASSERT_EQ (Select (8231), EFI_SUCCESS);
    ASSERT_EQ (QzHost::HostFormBrowser ().Edit (12, 1), EFI_SUCCESS);
    ASSERT_EQ (QzHost::HostFormBrowser ().Save (), EFI_SUCCESS);
    ASSERT_EQ (Credentials ().Ended.size (), 1u);
    auto  *Copy = QzHost::HostFormBrowser ().FindStore (gQzVendorVariableGuid, u"QZ_SecurityOptions");
    ASSERT_NE (Copy, nullptr);
    // The variable has 1 in byte 3 in both passes, while the browser's copy was opened with 0. The
    // copy turns to 1 only when platform mode was left, because only then does the driver push the
    // new options into the browser.
    EXPECT_EQ (Copy->Edit[3], Leaves ? 1 : 0) << Leaves;
  }
}

//
// Restore of the security defaults.
//

TEST_F (SetupPasswords, RestoreAsksTheAdministratorAndPassesTheCredential)
{
  QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
  // The second byte switches the tones: 1 here lets the success tone be recorded, and the "tones
  // off" row of RestoreRefusals stores 0 there and expects none.
  Store ().Put (u"QZ_AudioAlert", gQzVendorVariableGuid, kNvBsRt, { 1, 1 });
  OpenSecurity (7);
  Type ({ Typed (u"Heron-old") });
  auto  Outcome = QzHost::HostDxe ().RunPost ([&] { QzHost::HostFormBrowser ().Edit (8221, 0); });
  EXPECT_TRUE (Outcome.Reset);
  EXPECT_EQ (Titles (Dialog ().Entries), std::vector<std::string> ({ "BIOS Administrator Password: Enter BIOS Administrator Password" }));
  EXPECT_EQ (Platform ().DefaultsCalls, std::vector<std::string> ({ "security" }));
  EXPECT_EQ (Platform ().DefaultsData.at (0), Ucs2 (u"Heron-old", 18));   // 2 x characters, no NUL
  // (The service double read the data over PcdDefaultsRequestDataSize: 18 bytes.)
  EXPECT_EQ (QzHost::HostTones (), std::vector<std::string> ({ "success" }));
  // No password was changed in this run, yet EndChange is called with false. The restore thus
  // discards without first checking for a pending change, unlike the save, which skips EndChange
  // when nothing is pending.
  EXPECT_EQ (Credentials ().Ended, std::vector<bool> ({ false }));   // pending changes discarded first
  EXPECT_EQ (FreedHolding (u"Heron-old"), 0u);
  EXPECT_TRUE (Dialog ().Boxes.empty ());
}

TEST_F (SetupPasswords, RestoreRefusals)
{
  // Tones and Box show where the flow stopped. A lookup error or a second administrator is
  // rejected before the prompt, so those rows have no reply. In "service refuses" the success tone
  // has already sounded, since it confirms the password and not the restore. Without an
  // administrator the restore goes ahead unasked.
  struct Case {
    const char                           *Name;
    std::function<void ()>               Arrange;
    std::vector<QzHost::PASSWORD_REPLY>  Replies;
    bool                                 Restored;
    bool                                 Box;
    std::vector<std::string>             Tones;
  } Cases[] = {
    { "wrong password", [] {}, { Typed (u"Heron-bad") }, false, true, { "failure" } },
    { "empty entry", [] {}, { Typed (u"") }, false, true, { "failure" } },
    { "Esc", [] {}, { EscPressed () }, false, false, {} },
    { "no store", [] { Credentials ().Installed = false; }, {}, false, true, {} },
    { "FindUser error", [] { FailFindUser (u"AdminPW", EFI_DEVICE_ERROR); }, {}, false, true, {} },
    { "two administrators", [] { QzHost::AddCredentialAccount (u"AdminPW", 0x22, u"Heron-old"); }, {}, false, true, {} },
    { "service refuses", [] { Platform ().SecurityAnswer = EFI_DEVICE_ERROR; }, { Typed (u"Heron-old") }, false, false,
      { "success" } },
    { "no administrator", [] { Credentials ().Accounts.clear (); }, {}, true, false, {} },
    { "tones off", [] { Store ().Put (u"QZ_AudioAlert", gQzVendorVariableGuid, kNvBsRt, { 1, 0 }); }, { Typed (u"Heron-old") },
      true, false, {} },
  };
  for (const auto &C : Cases) {
    SetUp ();
    QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
    Store ().Put (u"QZ_AudioAlert", gQzVendorVariableGuid, kNvBsRt, { 1, 1 });
    // Runs after the standard account and the tone setting are in place, so that a row can remove
    // or overwrite them, as "no administrator" and "tones off" do.
    C.Arrange ();
    OpenSecurity (7);
    Dialog ().Replies.assign (C.Replies.begin (), C.Replies.end ());
    auto  Outcome = QzHost::HostDxe ().RunPost ([&] { QzHost::HostFormBrowser ().Edit (8221, 0); });
    EXPECT_EQ (Outcome.Reset, C.Restored) << C.Name;
    // Without a reset, an empty Fault is what tells an orderly refusal from a run that broke off.
    EXPECT_EQ (Outcome.Fault, "") << C.Name;
    EXPECT_TRUE (Dialog ().Replies.empty ()) << C.Name;
    EXPECT_EQ (QzHost::HostTones (), C.Tones) << C.Name;
    if (C.Box) {
      ASSERT_EQ (Dialog ().Boxes.size (), 1u) << C.Name;
      EXPECT_EQ (Dialog ().Boxes[0].Title, "BIOS Administrator Credentials") << C.Name;
      EXPECT_EQ (Dialog ().Boxes[0].Lines, std::vector<std::string> ({ "Invalid Credentials" })) << C.Name;
      EXPECT_EQ (Dialog ().Boxes[0].Buttons, std::vector<std::string> ({ "OK" })) << C.Name;
    } else {
      EXPECT_TRUE (Dialog ().Boxes.empty ()) << C.Name;
    }
    bool  Asked = !Platform ().DefaultsCalls.empty ();
    // The service is also called in the row where it refuses, so a call alone does not mean a
    // restore. Name is wrapped in std::string because comparing it directly with the literal would
    // compare addresses.
    EXPECT_EQ (Asked, C.Restored || (std::string (C.Name) == "service refuses")) << C.Name;
    for (const char16_t *Secret : { u"Heron-old", u"Heron-bad" }) {
      EXPECT_EQ (FreedHolding (Secret), 0u) << C.Name;
    }
  }
}

// SmcInProgress skips the prompt only in the forms firmware alone can have made.
TEST_F (SetupPasswords, SmcInProgressHonouredOnlyWhenFirmwareMadeIt)
{
  // After the boot services have ended, UEFI lets only variables that are both non-volatile and
  // runtime-accessible be written. A volatile 1 or an NV|BS 1 must therefore date from before the
  // hand-over, while NV|BS|RT could come from the operating system and still prompts. The value
  // counts as well: 0 prompts just like an absent variable.
  struct Case { const char *Name; bool Present; UINT32 Attributes; UINT8 Value; bool Prompted; } Cases[] = {
    { "volatile 1", true, kBs | EFI_VARIABLE_RUNTIME_ACCESS, 1, false },
    { "NV|BS 1", true, kNvBs, 1, false },
    { "NV|BS|RT 1 (OS-writable)", true, kNvBsRt, 1, true },
    { "volatile 0", true, kBs, 0, true },
    { "absent", false, 0, 0, true },
  };
  for (const auto &C : Cases) {
    SetUp ();
    QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
    if (C.Present) {
      Store ().Put (u"SmcInProgress", gQzVendorVariableGuid, C.Attributes, { C.Value });
    }
    OpenSecurity (7);
    if (C.Prompted) {
      // Esc is queued only where a prompt is expected. It ends that path without a restore, so a
      // row either prompts once and does not reset, or skips the prompt, calls the service once
      // and resets.
      Type ({ EscPressed () });
    }
    auto  Outcome = QzHost::HostDxe ().RunPost ([&] { QzHost::HostFormBrowser ().Edit (8221, 0); });
    EXPECT_EQ (Outcome.Reset, !C.Prompted) << C.Name;
    EXPECT_EQ (Dialog ().Entries.size (), C.Prompted ? 1u : 0u) << C.Name;
    EXPECT_EQ (Platform ().DefaultsCalls.size (), C.Prompted ? 0u : 1u) << C.Name;
  }
}

TEST_F (SetupPasswords, RestoreWithTolvarUserLetsReverifyDecide)
{
  // No replies are queued in this test: with the TolvarLocalUser1 account present, the verdict
  // replaces the password prompt even though an administrator password exists.
  for (EFI_STATUS Verdict : { EFI_SUCCESS, EFI_SECURITY_VIOLATION, EFI_ABORTED }) {
    SetUp ();
    QzHost::AddCredentialAccount (u"AdminPW", 0x21, u"Heron-old");
    QzHost::AddCredentialAccount (u"TolvarLocalUser1", 0x30, u"");
    QzHost::HostPostAuth2 ().ReverifyStatus = Verdict;
    OpenSecurity (7);
    auto  Outcome = QzHost::HostDxe ().RunPost ([&] { QzHost::HostFormBrowser ().Edit (8221, 0); });
    EXPECT_EQ (Outcome.Reset, Verdict == EFI_SUCCESS) << Verdict;
    EXPECT_TRUE (Dialog ().Entries.empty ());
    // A security violation is reported in a box, while an abort stays silent, just as Esc does at
    // the ordinary prompt.
    EXPECT_EQ (Dialog ().Boxes.size (), (Verdict == EFI_SECURITY_VIOLATION) ? 1u : 0u) << Verdict;
    EXPECT_EQ (Platform ().DefaultsData.size (), (Verdict == EFI_SUCCESS) ? 1u : 0u);
    // The other verdicts leave DefaultsData empty, so element 0 may be read only after a success.
    // There the service is still called once, but with zero bytes of data.
    if (Verdict == EFI_SUCCESS) {
      EXPECT_TRUE (Platform ().DefaultsData[0].empty ());   // no typed credential to pass
    }
  }
}

}  // namespace
