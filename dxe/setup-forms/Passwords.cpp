/** @file  The password questions of the Security form set and the restore of the security
           defaults. Setup never keeps a password: every entry goes from the platform's password
           dialog to the credential store, inside the store's change session (committed by a save,
           discarded by leaving without one), and is zeroed before it is freed on every path. **/
#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <PrintLib.h>
#include <BootExecution.h>
#include <AuthUiHelpers.h>
#include <CredentialStore.h>
#include <PasswordDialog.h>
#include <PostAuth.h>

// Creates, changes and removes passwords and restores the security defaults, using one protocol
// that collects entries and another that judges and keeps them. CreatePassword and ChangePassword
// run the same course: OpenChange, a proof of identity where one is required, two matching
// entries, one store call, then mPasswordChanged and a notification if it succeeded. The session
// that OpenChange starts stays open across questions until FinishCredentialChanges ends it.
// AuthenticateAndRestoreSecurity obtains the secret from ReauthenticateAdminForDefaults, drops
// that session and hands the secret to the defaults service. An entry belongs to whoever owns the
// pointer that received it, and ends in ZeroAndFreeEntry.
#define SETUP_STR_EMPTY                   790
#define SETUP_STR_ADMIN_TITLE             1164
#define SETUP_STR_POWER_ON_TITLE          1165
#define SETUP_STR_CHANGE_ADMIN_TITLE      1167
#define SETUP_STR_CHANGE_POWER_ON_TITLE   1169
#define SETUP_STR_ENTER_ADMIN             1170
#define SETUP_STR_ENTER_POWER_ON          1171
#define SETUP_STR_CONFIRM_PASSWORD        1172
#define SETUP_STR_PASSWORDS_DIFFER        1173
#define SETUP_STR_PASSWORD_EMPTY          1174
#define SETUP_STR_OLD_PASSWORD            1175
#define SETUP_STR_NEW_PASSWORD            1176
#define SETUP_STR_INVALID_PASSWORD        1177
#define SETUP_STR_POLICY_ERROR            1178
#define SETUP_STR_POLICY_CRITERIA         1179
#define SETUP_STR_POLICY_MIN_LENGTH       1180
#define SETUP_STR_POLICY_NO_SPACES        1181
#define SETUP_STR_ADMIN_CREDENTIALS       1182
#define SETUP_STR_INVALID_CREDENTIALS     1183
#define SETUP_STR_PASSWORD_POLICIES       1313
// Base of a run of four consecutive string IDs: ShowPasswordPolicyError adds an index of 0 to 3 to
// it, so the four strings have to keep their order and stay together.
#define SETUP_STR_POLICY_SYMBOL           1315
#define SETUP_STR_JUMPER_REMOVED          1344
#define SETUP_STR_JUMPER_REPLACE          1345
#define SETUP_STR_JUMPER_BLANK            1346
#define SETUP_STR_JUMPER_TITLE            1347
#define SETUP_STR_JUMPER_CONFIRM          1348

// A size in bytes, as AllocateZeroPool and UnicodeSPrint both take it: room for 499 characters and
// the NUL. A longer label is cut off there.
#define POLICY_LINE_BYTES                 1000

//
// Entries: each is the dialog's pool string, zeroed (characters and NUL) before it is freed.
//

STATIC VOID
ZeroAndFreeEntry (
  IN OUT CHAR16  **Entry
  )
{
  UINTN  Chars;

  if (*Entry != NULL) {
    // The dialog ends an entry within MaxChars + 1 characters; without a NUL there the buffer
    // still holds that many.
    Chars = MIN (StrnLenS (*Entry, PASSWORD_DIALOG_MAX_CHARS + 1) + 1, (UINTN)PASSWORD_DIALOG_MAX_CHARS + 1);
    // For an eight-character entry Chars is 9, so 18 bytes are cleared. An entry without a NUL
    // gives MaxChars + 2 before the MIN, which brings it back to the size of the buffer.
    ZeroMem (*Entry, Chars * sizeof (CHAR16));
    FreePool (*Entry);
    *Entry = NULL;
  }
}

STATIC BOOLEAN
EntryPresent (
  IN CONST CHAR16  *Entry
  )
{
  // NULL and the empty string count as the same thing, so callers need not tell an entry that was
  // not handed out from one left blank.
  return (BOOLEAN)((Entry != NULL) && (Entry[0] != u'\0'));
}

// One entry dialog under Title with the prompt Prompt. On an error nothing is handed out.
STATIC EFI_STATUS
AskEntry (
  IN  PASSWORD_DIALOG_PROTOCOL  *Dialog,
  IN  CONST CHAR16              *Title,
  IN  EFI_STRING_ID             Prompt,
  OUT CHAR16                    **Entry,
  OUT UINT16                    *Chars
  )
{
  CHAR16      *Line = GetModuleString (0, Prompt);
  CHAR16      *Lines[1];
  EFI_STATUS  Status;

  *Entry = NULL;
  *Chars = 0;
  // A prompt that cannot be loaded becomes an empty line and the dialog still opens. Lines[0] may
  // then point at a literal, which is why the free below takes Line and not Lines[0].
  Lines[0] = (Line != NULL) ? Line : (CHAR16 *)u"";
  Status   = Dialog->EntryDialog ((Title != NULL) ? Title : u"", 1, Lines, TRUE, PASSWORD_DIALOG_MAX_CHARS, Chars, Entry);
  FreePool (Line);
  if (EFI_ERROR (Status)) {
    // Resets *Entry to NULL as well, so the count below becomes 0 and the caller's own cleanup
    // finds nothing left to free.
    ZeroAndFreeEntry (Entry);
  }
  // Counted from the entry itself, not from what the dialog claims.
  *Chars = (*Entry == NULL) ? 0 : (UINT16)MIN (StrnLenS (*Entry, PASSWORD_DIALOG_MAX_CHARS + 1), (UINTN)PASSWORD_DIALOG_MAX_CHARS);
  return Status;
}

// A box of the password dialog: Title, one line Line, the button "OK".
STATIC VOID
ShowPasswordBox (
  IN PASSWORD_DIALOG_PROTOCOL  *Dialog,
  IN CONST CHAR16              *Title,
  IN EFI_STRING_ID             Line
  )
{
  CHAR16  *Text   = GetModuleString (0, Line);
  CHAR16  *Button = GetModuleString (0, SETUP_STR_OK);
  CHAR16  *Lines[1];
  CHAR16  *Buttons[1];

  // Without both strings no box is shown at all. The callers set their status on their own and do
  // not depend on the box having appeared.
  if ((Text != NULL) && (Button != NULL)) {
    Lines[0]   = Text;
    Buttons[0] = Button;
    Dialog->MessageBox ((Title != NULL) ? Title : u"", 1, Lines, 1, Buttons, 0, 0);
  }
  FreePool (Text);
  FreePool (Button);
}

// Titles and prompt by user; any other name gets the empty string.
typedef struct {
  // Compared by StringsOf as an exact, case-sensitive match. It is NULL only in the fallback
  // record, which stands outside the searched table so that StrCmp never meets that NULL.
  CONST CHAR16   *UserName;
  EFI_STRING_ID  CreateTitle;
  EFI_STRING_ID  ChangeTitle;
  EFI_STRING_ID  CreatePrompt;
} USER_STRINGS;

STATIC CONST USER_STRINGS  mUserStrings[] = {
  { CREDENTIAL_USER_ADMIN,    SETUP_STR_ADMIN_TITLE,    SETUP_STR_CHANGE_ADMIN_TITLE,    SETUP_STR_ENTER_ADMIN },
  { CREDENTIAL_USER_POWER_ON, SETUP_STR_POWER_ON_TITLE, SETUP_STR_CHANGE_POWER_ON_TITLE, SETUP_STR_ENTER_POWER_ON },
};
STATIC CONST USER_STRINGS  mOtherUserStrings = { NULL, SETUP_STR_EMPTY, SETUP_STR_EMPTY, SETUP_STR_EMPTY };

// Never returns NULL, so callers dereference the result directly. UserName itself must be a valid
// string because it goes straight into StrCmp.
STATIC CONST USER_STRINGS *
StringsOf (
  IN CONST CHAR16  *UserName
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mUserStrings); Index++) {
    if (StrCmp (UserName, mUserStrings[Index].UserName) == 0) {
      return &mUserStrings[Index];
    }
  }
  return &mOtherUserStrings;
}

// The store and the dialog, and an open change session (a session already open is used).
STATIC EFI_STATUS
OpenChange (
  OUT CREDENTIAL_STORE_PROTOCOL  **Store,
  OUT PASSWORD_DIALOG_PROTOCOL   **Dialog
  )
{
  EFI_STATUS  Status;

  *Store  = NULL;
  *Dialog = NULL;
  Status  = GetCredentialStore ((VOID **)Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Found before the session is opened, so a missing dialog cannot leave a change session behind
  // that this call started.
  Status = gBS->LocateProtocol ((EFI_GUID *)&gPasswordDialogProtocolGuid, NULL, (VOID **)Dialog);
  if (EFI_ERROR (Status) || (*Dialog == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  Status = (*Store)->BeginChange ();
  // EFI_ALREADY_STARTED is the normal answer for a second password question in the same visit, as
  // the first one left its session open. Whatever else comes back, warnings included, stops the
  // change and is reported as EFI_WRITE_PROTECTED.
  if ((Status != EFI_SUCCESS) && (Status != EFI_ALREADY_STARTED)) {
    LOG_WARN ("credential change session not opened: %r\n", Status);
    return EFI_WRITE_PROTECTED;
  }
  return EFI_SUCCESS;
}

// The administrator proves itself through POST authentication (response code or password).
STATIC EFI_STATUS
ReverifyAdministrator (
  VOID
  )
{
  POST_AUTH2_PROTOCOL  *PostAuth = NULL;
  EFI_STATUS           Status;

  Status = gBS->LocateProtocol ((EFI_GUID *)&gPostAuth2ProtocolGuid, NULL, (VOID **)&PostAuth);
  // A protocol that is found but lacks the member counts as EFI_NOT_FOUND. Callers treat every
  // error from here as a failed proof.
  if (EFI_ERROR (Status) || (PostAuth == NULL) || (PostAuth->ReverifyAdmin == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  return PostAuth->ReverifyAdmin (TRUE);
}

BOOLEAN
IsTolvarLocalUserPresent (
  VOID
  )
{
  return CredentialUserExists (0, CREDENTIAL_USER_LOCAL_TOLVAR);
}

// Optional by design: when no listener is installed the call does nothing, and the password change
// stands either way. Callers send it only after the store has reported success.
VOID
NotifyPasswordChange (
  IN CONST CHAR16  *UserName,
  IN UINTN         Event
  )
{
  PASSWORD_CHANGE_NOTIFY_PROTOCOL  *Notify = NULL;

  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gPasswordChangeNotifyProtocolGuid, NULL, (VOID **)&Notify)) &&
      (Notify != NULL) && (Notify->Notify != NULL))
  {
    Notify->Notify (UserName, Event);
  }
}

VOID
ShowPasswordPolicyError (
  IN PASSWORD_DIALOG_PROTOCOL  *Dialog
  )
{
  SECURITY_OPTIONS  Options;
  UINTN             Size = sizeof (Options);
  CHAR16            *Lines[AUTH_UI_MAX_MESSAGE_STRINGS];
  CHAR16            *Label;
  CHAR16            *Formatted;
  CHAR16            *Title;
  CHAR16            *Button;
  UINTN             Count = 0;
  UINTN             Index;

  // Dialog is the only thing this function requires. Strings or memory it cannot get merely cost a
  // line or the box.
  if (Dialog == NULL) {
    return;
  }
  ZeroMem (&Options, sizeof (Options));
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)SECURITY_OPTIONS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                   &Size, &Options)))
  {
    // Cleared again because a failed read may have left part of the structure filled. The box then
    // shows a minimum length of 0, no required-character lines and the no-spaces line.
    ZeroMem (&Options, sizeof (Options));
  }
  ZeroMem (Lines, sizeof (Lines));
  AppendMessageString (Lines, &Count, SETUP_STR_POLICY_ERROR);
  AppendMessageString (Lines, &Count, SETUP_STR_POLICY_CRITERIA);
  Label     = GetModuleString (0, SETUP_STR_POLICY_MIN_LENGTH);
  Formatted = (CHAR16 *)AllocateZeroPool (POLICY_LINE_BYTES);
  // Needs a free slot as well as both buffers, since this line is stored directly and does not go
  // through AppendMessageString.
  if ((Label != NULL) && (Formatted != NULL) && (Count < AUTH_UI_MAX_MESSAGE_STRINGS)) {
    UnicodeSPrint (Formatted, POLICY_LINE_BYTES, u"%s : %d characters", Label, (UINTN)Options.PasswordMinLength);
    Lines[Count++] = Formatted;
    // The array owns the line now. Clearing the pointer keeps the free below from releasing text
    // that the box still has to show.
    Formatted      = NULL;
  }
  FreePool (Formatted);
  FreePool (Label);
  // Bytes 2 to 5: one rule line each (strings 1315 to 1318), in order.
  for (Index = 0; Index < 4; Index++) {
    // Walks four adjacent one-byte fields starting at RequireSymbol, so their order in
    // SECURITY_OPTIONS must match the order of the strings. The third field, at Index 2, selects
    // string 1317.
    if ((&Options.RequireSymbol)[Index] != 0) {
      AppendMessageString (Lines, &Count, (EFI_STRING_ID)(SETUP_STR_POLICY_SYMBOL + Index));
    }
  }
  // The sense is reversed compared with the fields above: the line appears when the option is
  // zero, because that is when spaces are refused.
  if (Options.AllowSpaces == 0) {
    AppendMessageString (Lines, &Count, SETUP_STR_POLICY_NO_SPACES);
  }

  Title  = GetModuleString (0, SETUP_STR_PASSWORD_POLICIES);
  Button = GetModuleString (0, SETUP_STR_OK);
  if ((Title != NULL) && (Button != NULL)) {
    Dialog->MessageBox (Title, (UINT8)Count, Lines, 1, &Button, 0, 0);
  }
  FreePool (Title);
  FreePool (Button);
  // Count covers exactly the slots filled above, so the formatted line and the appended ones are
  // released by the same loop.
  for (Index = 0; Index < Count; Index++) {
    FreePool (Lines[Index]);
  }
}

// EFI_SUCCESS means a password may be created. Both refusals return EFI_INVALID_PARAMETER, but
// only the jumper case explains itself with a box.
EFI_STATUS
CheckClearPasswordJumper (
  VOID
  )
{
  SECURITY_OPTIONS  Options;
  UINT8             Jumper[2] = { PASSWORD_JUMPER_REMOVED, 0 };
  BOOLEAN           Read;

  ZeroMem (&Options, sizeof (Options));
  // Takes the browser's copy of the options, so a change to HonorPasswordJumper counts at once,
  // before it has been saved.
  Read = HiiGetBrowserData (&gQzVendorVariableGuid, SECURITY_OPTIONS_VARIABLE_NAME, sizeof (Options), (UINT8 *)&Options);
  QueryPasswordJumper (Jumper);
  if ((Jumper[1] != 0) && Read && (Options.HonorPasswordJumper == 1)) {
    // The 3 is the number of string IDs that follow. They are cast to UINTN because variable
    // arguments are not converted to the type the callee reads.
    ShowMessageBox (SETUP_STR_JUMPER_TITLE, FALSE, FALSE, SETUP_STR_JUMPER_CONFIRM, 3, (UINTN)SETUP_STR_JUMPER_REMOVED,
                    (UINTN)SETUP_STR_JUMPER_REPLACE, (UINTN)SETUP_STR_JUMPER_BLANK);
    return EFI_INVALID_PARAMETER;
  }
  // If the options could not be read, it is unknown whether the jumper is to be honoured, so
  // creation is refused.
  return Read ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Only for a user that does not exist yet. The password is in the store's open session when this
// returns EFI_SUCCESS and becomes permanent with FinishCredentialChanges (TRUE).
EFI_STATUS
CreatePassword (
  IN CONST CHAR16  *UserName
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store;
  PASSWORD_DIALOG_PROTOCOL   *Dialog;
  CREDENTIAL_USER_RECORD     Record;
  CHAR16                     *Title   = NULL;
  CHAR16                     *Entry   = NULL;
  CHAR16                     *Confirm = NULL;
  UINT16                     EntryChars;
  UINT16                     ConfirmChars;
  UINT32                     Handle;
  UINTN                      Size  = sizeof (Record);
  UINTN                      Count = 0;
  EFI_STATUS                 Status;

  Status = OpenChange (&Store, &Dialog);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Title  = GetModuleString (0, StringsOf (UserName)->CreateTitle);
  Status = Store->FindUser (UserName, u"", &Size, &Record, &Count);
  // Creation goes on only after a plain "not found" with a count of zero. A lookup that fails for
  // another reason also ends here, as it does not prove the name is free.
  if ((Status != EFI_NOT_FOUND) || (Count != 0)) {
    // It exists already: the form offers "Change" for it.
    Status = EFI_ALREADY_STARTED;
    goto Done;
  }
  // Applies whichever user is being created: with this local user present, a power-on password
  // needs the administrator's proof too. It comes before the entries, so nobody types a password
  // that is then turned down.
  if (IsTolvarLocalUserPresent ()) {
    Status = ReverifyAdministrator ();
    if (EFI_ERROR (Status)) {
      goto Done;
    }
  }

  Status = AskEntry (Dialog, Title, StringsOf (UserName)->CreatePrompt, &Entry, &EntryChars);
  // The confirmation is asked for only after a first entry without error, so a cancelled first
  // dialog does not lead to a second one.
  if (!EFI_ERROR (Status)) {
    Status = AskEntry (Dialog, Title, SETUP_STR_CONFIRM_PASSWORD, &Confirm, &ConfirmChars);
  }
  if (EFI_ERROR (Status)) {
    goto Done;
  }
  // Has to come before the comparison: an entry may be NULL, and two blank entries would otherwise
  // compare as equal.
  if (!EntryPresent (Entry) || !EntryPresent (Confirm)) {
    ShowPasswordBox (Dialog, Title, SETUP_STR_PASSWORD_EMPTY);
    Status = EFI_INVALID_PARAMETER;
  } else if (StrCmp (Entry, Confirm) != 0) {
    ShowPasswordBox (Dialog, Title, SETUP_STR_PASSWORDS_DIFFER);
    Status = EFI_INVALID_PARAMETER;
  } else {
    Handle = 0xFFFFFFFF;
    Status = Store->CreateUser (UserName, Entry, &Handle);
    // The store judges the password rules, not this function. A refusal shows the list of rules
    // and returns the status, with nothing marked as changed.
    if (Status == EFI_SECURITY_VIOLATION) {
      ShowPasswordPolicyError (Dialog);
    } else if (Status == EFI_SUCCESS) {
      mPasswordChanged = TRUE;
      NotifyPasswordChange (UserName, PASSWORD_CHANGE_EVENT_SET);
    }
  }

Done:
  // Reached from every exit after OpenChange. Pointers that were never filled are still NULL from
  // their declarations, which ZeroAndFreeEntry accepts.
  ZeroAndFreeEntry (&Entry);
  ZeroAndFreeEntry (&Confirm);
  ZeroMem (&Record, sizeof (Record));
  FreePool (Title);
  return Status;
}

// Changes or removes an existing password. Identity is proved first, then the new password is
// asked for twice, and two blank entries delete the user.
EFI_STATUS
ChangePassword (
  IN CONST CHAR16  *UserName
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store;
  PASSWORD_DIALOG_PROTOCOL   *Dialog;
  CREDENTIAL_USER_RECORD     Record;
  CHAR16                     *Title   = NULL;
  CHAR16                     *Old     = NULL;
  CHAR16                     *New     = NULL;
  CHAR16                     *Confirm = NULL;
  UINT16                     OldChars = 0;
  UINT16                     NewChars;
  UINT16                     ConfirmChars;
  UINTN                      Size  = sizeof (Record);
  UINTN                      Count = 0;
  BOOLEAN                    Reverified;
  BOOLEAN                    Accepted;
  EFI_STATUS                 Status;

  Status = OpenChange (&Store, &Dialog);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Title = GetModuleString (0, StringsOf (UserName)->ChangeTitle);

  // The old credential: the response code when the administrator has one, else the old password.
  Reverified = (BOOLEAN)(IsTolvarLocalUserPresent () && (StrCmp (UserName, CREDENTIAL_USER_ADMIN) == 0));
  // The response code replaces the old password for the administrator alone. The power-on user
  // types the old password even when the local user is present.
  if (!Reverified) {
    Status = AskEntry (Dialog, Title, SETUP_STR_OLD_PASSWORD, &Old, &OldChars);
    if (EFI_ERROR (Status)) {
      goto Done;
    }
  }
  Status = Store->FindUser (UserName, u"", &Size, &Record, &Count);
  if (EFI_ERROR (Status)) {
    goto Done;
  }
  // The handle is used below only when exactly one record matched. With any other count the user
  // sees the same box as for a wrong password, which does not reveal the difference.
  if (Count != 1) {
    Accepted = FALSE;
  } else if (Reverified) {
    Status   = ReverifyAdministrator ();
    Accepted = (BOOLEAN)!EFI_ERROR (Status);
    if (!Accepted) {
      goto Done;
    }
  } else {
    // A blank old password is turned down without asking the store. The length is in bytes without
    // the NUL, so eight characters are passed as 16.
    Accepted = EntryPresent (Old) &&
               Store->VerifyCredential (Record.Handle, CREDENTIAL_KIND_PASSWORD, 0, Old, (UINTN)OldChars * sizeof (CHAR16));
  }
  if (!Accepted) {
    ShowPasswordBox (Dialog, Title, SETUP_STR_INVALID_PASSWORD);
    Status = EFI_ACCESS_DENIED;
    goto Done;
  }

  Status = AskEntry (Dialog, Title, SETUP_STR_NEW_PASSWORD, &New, &NewChars);
  if (!EFI_ERROR (Status)) {
    Status = AskEntry (Dialog, Title, SETUP_STR_CONFIRM_PASSWORD, &Confirm, &ConfirmChars);
  }
  if (EFI_ERROR (Status)) {
    goto Done;
  }
  // Removal needs both entries blank. With only one blank the next branch reports that they
  // differ, so a skipped confirmation cannot delete the password.
  if (!EntryPresent (New) && !EntryPresent (Confirm)) {
    // Two empty entries remove the password.
    Status = EFI_SUCCESS;
    if (Store->DeleteUser (Record.Handle)) {
      mPasswordChanged = TRUE;
      NotifyPasswordChange (UserName, PASSWORD_CHANGE_EVENT_DELETED);
    } else {
      // DeleteUser yields only yes or no, so a refusal gets a status here. The changed flag stays
      // as it was and no notification goes out.
      Status = EFI_DEVICE_ERROR;
    }
  } else if (!EntryPresent (New) || !EntryPresent (Confirm) || (StrCmp (New, Confirm) != 0)) {
    ShowPasswordBox (Dialog, Title, SETUP_STR_PASSWORDS_DIFFER);
    Status = EFI_INVALID_PARAMETER;
  } else {
    // After a response-code check no old password was collected and Old is NULL, so the new
    // password fills that argument as well.
    Status = Store->ChangeCredential (Record.Handle, CREDENTIAL_KIND_PASSWORD, Reverified ? New : Old, New);
    if (Status == EFI_SECURITY_VIOLATION) {
      ShowPasswordPolicyError (Dialog);
    } else if (Status == EFI_ACCESS_DENIED) {
      // The store can still reject the old password at this point, although the earlier check
      // accepted it.
      ShowPasswordBox (Dialog, Title, SETUP_STR_INVALID_PASSWORD);
    } else if (Status == EFI_SUCCESS) {
      // Only a change the store made is committed at the save and announced.
      mPasswordChanged = TRUE;
      NotifyPasswordChange (UserName, PASSWORD_CHANGE_EVENT_SET);
    }
  }

Done:
  ZeroAndFreeEntry (&Old);
  ZeroAndFreeEntry (&New);
  ZeroAndFreeEntry (&Confirm);
  ZeroMem (&Record, sizeof (Record));
  FreePool (Title);
  return Status;
}

// Ends the change session, keeping its changes when Commit is TRUE and dropping them otherwise. If
// the store cannot be reached there is nothing to end and the call returns quietly.
VOID
FinishCredentialChanges (
  IN BOOLEAN  Commit
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  SECURITY_OPTIONS           Options;
  UINTN                      Size = sizeof (Options);
  BOOLEAN                    WasPlatformMode;

  if (EFI_ERROR (GetCredentialStore ((VOID **)&Store))) {
    return;
  }
  // Has to be sampled before EndChange, because ending the session can itself change the mode and
  // only the transition matters below.
  WasPlatformMode = QueryPlatformMode ();
  Store->EndChange (Commit);
  if (WasPlatformMode && !QueryPlatformMode ()) {
    // Leaving platform mode changes the security options: show the browser the stored ones.
    if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)SECURITY_OPTIONS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                      &Size, &Options)) &&
        (Size == sizeof (Options)))
    {
      // Without this refresh the browser would hold the older options, and a later save could
      // write them over the stored ones. A variable of another size is not copied, as it would not
      // fill the structure.
      HiiSetBrowserData (&gQzVendorVariableGuid, SECURITY_OPTIONS_VARIABLE_NAME, sizeof (Options), (CONST UINT8 *)&Options, NULL);
    }
  }
}

// *Out is TRUE only when the variable was read, is not both non-volatile and runtime-accessible,
// and is nonzero. A success status alone does not mean "in progress", so callers test both.
EFI_STATUS
IsSmcInProgress (
  OUT BOOLEAN  *Out
  )
{
  UINT8       Value      = 0;
  UINT32      Attributes = 0;
  // Room for a single byte: a longer variable fails the read with an error and leaves *Out FALSE.
  UINTN       Size       = sizeof (Value);
  EFI_STATUS  Status;

  *Out   = FALSE;
  Status = gRT->GetVariable ((CHAR16 *)SMC_IN_PROGRESS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, &Attributes,
                             &Size, &Value);
  if (Status == EFI_NOT_FOUND) {
    return Status;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // NV with RT is what the OS can write: such a variable cannot vouch for the console user.
  if (((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) && ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0)) {
    LOG_WARN ("SmcInProgress is NV and runtime-writable (0x%x): ignored\n", Attributes);
    return Status;
  }
  *Out = (BOOLEAN)(Value != 0);
  return Status;
}

// The box of a failed administrator check.
STATIC VOID
ShowInvalidCredentials (
  IN PASSWORD_DIALOG_PROTOCOL  *Dialog
  )
{
  CHAR16  *Title = GetModuleString (0, SETUP_STR_ADMIN_CREDENTIALS);

  ShowPasswordBox (Dialog, Title, SETUP_STR_INVALID_CREDENTIALS);
  FreePool (Title);
}

// TRUE permits the restore. *Secret is filled only on the path that asks for a password and can be
// set even when the result is FALSE, so the caller must zero and free it in both cases.
BOOLEAN
ReauthenticateAdminForDefaults (
  OUT CHAR16  **Secret,
  OUT UINT16  *SecretBytes
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store  = NULL;
  PASSWORD_DIALOG_PROTOCOL   *Dialog = NULL;
  CREDENTIAL_USER_RECORD     Record;
  CHAR16                     *Title;
  UINT16                     Chars  = 0;
  UINTN                      Size   = sizeof (Record);
  UINTN                      Count  = 0;
  BOOLEAN                    InProgress;
  BOOLEAN                    Accepted;
  EFI_STATUS                 Status;

  *Secret      = NULL;
  *SecretBytes = 0;
  // A variable that is absent or could not be read falls through to the normal proof.
  if (!EFI_ERROR (IsSmcInProgress (&InProgress)) && InProgress) {
    return TRUE;
  }
  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gPasswordDialogProtocolGuid, NULL, (VOID **)&Dialog)) || (Dialog == NULL)) {
    return FALSE;
  }
  // Without the store nobody can tell whether an administrator exists: that is a failure, not
  // "no administrator".
  Status = GetCredentialStore ((VOID **)&Store);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("no credential store: security defaults not restored\n");
    ShowInvalidCredentials (Dialog);
    return FALSE;
  }
  if (IsTolvarLocalUserPresent ()) {
    Status = ReverifyAdministrator ();
    // EFI_ABORTED gets no box here: the attempt was broken off, so there is no wrong credential to
    // report.
    if (EFI_ERROR (Status) && (Status != EFI_ABORTED)) {
      ShowInvalidCredentials (Dialog);
    }
    return (BOOLEAN)!EFI_ERROR (Status);
  }
  Status = Store->FindUser (CREDENTIAL_USER_ADMIN, u"", &Size, &Record, &Count);
  if ((Status == EFI_NOT_FOUND) || ((Status == EFI_SUCCESS) && (Count == 0))) {
    return TRUE;      // no administrator password: nothing to prove
  }
  // Any other lookup result is refused. Taking an error for "no administrator" would let the
  // restore go ahead unproved.
  if (EFI_ERROR (Status) || (Count != 1)) {
    LOG_WARN ("administrator lookup failed: %r, %u found\n", Status, Count);
    ShowInvalidCredentials (Dialog);
    return FALSE;
  }

  Title  = GetModuleString (0, SETUP_STR_ADMIN_TITLE);
  Status = AskEntry (Dialog, Title, SETUP_STR_ENTER_ADMIN, Secret, &Chars);
  FreePool (Title);
  Accepted = FALSE;
  if (!EFI_ERROR (Status)) {
    *SecretBytes = (UINT16)(Chars * sizeof (CHAR16));
    Accepted     = EntryPresent (*Secret) &&
                   Store->VerifyCredential (Record.Handle, CREDENTIAL_KIND_PASSWORD, 0, *Secret, *SecretBytes);
    // Sounds only when an entry came back from the dialog. A dialog that failed or was cancelled
    // stays silent.
    PlayAudioAlert (Accepted ? AudioAlertSuccess : AudioAlertFailure);
  }
  ZeroMem (&Record, sizeof (Record));
  // Status still holds the dialog's result, so a wrong password, where the dialog itself
  // succeeded, shows the box and a cancelled entry does not.
  if (!Accepted && (Status != EFI_ABORTED)) {
    ShowInvalidCredentials (Dialog);
  }
  return Accepted;
}

// TRUE only when the service reported EFI_SUCCESS. The caller resets the machine on that answer,
// so a refused proof or missing service must return FALSE.
BOOLEAN
AuthenticateAndRestoreSecurity (
  VOID
  )
{
  DEFAULTS_SERVICE_PROTOCOL  *Service = NULL;
  DEFAULTS_SERVICE_REQUEST   Request;
  CHAR16                     *Secret = NULL;
  UINT16                     SecretBytes = 0;
  BOOLEAN                    Restored = FALSE;

  if (ReauthenticateAdminForDefaults (&Secret, &SecretBytes)) {
    // Pending password changes are dropped before the defaults are restored, so that a later
    // commit cannot put them on top of the restored state. It runs only after the proof, so a
    // failed proof keeps the user's edits.
    FinishCredentialChanges (FALSE);
    if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gDefaultsServiceProtocolGuid, NULL, (VOID **)&Service)) &&
        (Service != NULL) && (Service->RestoreSecurityDefaults != NULL))
    {
      // The request borrows the secret's buffer and does not copy it, so the buffer has to live
      // until the service has returned.
      SetDefaultsRequestData (&Request, Secret, SecretBytes);
      Restored = (BOOLEAN)(Service->RestoreSecurityDefaults (&Request) == EFI_SUCCESS);
      // The module-wide argument must not keep pointing at the freed credential.
      SetDefaultsRequestData (&Request, NULL, 0);
    }
  }
  ZeroAndFreeEntry (&Secret);
  return Restored;
}
