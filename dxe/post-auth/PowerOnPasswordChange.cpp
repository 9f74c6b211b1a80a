/** @file  F7 at the power-on prompt: the current power-on password, then the new one twice, then
           the store's change session. **/
#include "PostAuthInternal.h"

#include <BaseMemoryLib.h>
#include <DriverUtilities.h>
#include <MemoryAllocationLib.h>
#include <QzVariables.h>
#include <SetupVariables.h>

namespace {

// Lines from Ids (Count of them, at most 5) into Lines; the caller frees them.
UINTN
BuildLines (OUT MESSAGE_LINE **Lines, IN CONST EFI_STRING_ID *Ids, IN UINTN Count)
{
  UINTN  Built = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    AppendMessageLine (Lines, &Built, Ids[Index], POST_AUTH_MAX_LINES);
  }
  return Built;
}

// One slot-11 dialog titled "Change Power-on Password".
EFI_STATUS
AskPassword (IN POPUP_PROTOCOL *Popup, IN CONST EFI_STRING_ID *Ids, IN UINTN Count, IN UINTN MaxChars, OUT CHAR16 **Text,
             OUT UINTN *Chars)
{
  // One entry more than AppendMessageLine may fill stays NULL and ends the list, since the dialog
  // gets no line count.
  MESSAGE_LINE  *Lines[POST_AUTH_MAX_LINES + 1] = {};
  UINTN         LineCount = BuildLines (Lines, Ids, Count);
  CHAR16        *Title    = GetAuthString (0, STR_CHANGE_POWER_ON_TITLE);
  EFI_STATUS    Status;

  *Text  = NULL;
  *Chars = 0;
  Status = Popup->PasswordDialog (Title, NULL, Lines, NULL, NULL, TRUE, MaxChars, Chars, Text);
  if (EFI_ERROR (Status)) {
    // Whatever was typed before the error is wiped before it is freed. Clearing both outputs
    // afterwards means a caller that returns on error has nothing to release.
    ZeroAndFreeText (*Text, *Chars);
    *Text  = NULL;
    *Chars = 0;
  }
  FreeMessageLines (Lines, LineCount);
  FreePoolAndNull ((VOID **)&Title);
  return Status;
}

// Lengths are compared first, so CompareMem never reads past the shorter entry. Two blank entries
// are equal even if one pointer is NULL and the other is not.
BOOLEAN
SameEntry (IN CONST CHAR16 *A, IN UINTN AChars, IN CONST CHAR16 *B, IN UINTN BChars)
{
  if (AChars != BChars) {
    return FALSE;
  }
  return (AChars == 0) || ((A != NULL) && (B != NULL) && (CompareMem (A, B, AChars * sizeof (CHAR16)) == 0));
}

}  // namespace

// Asks for the new password twice and hands it over only when both entries agree. On success
// *NewText is non-NULL pool, to be wiped and freed by the caller. EFI_SECURITY_VIOLATION means the
// user has already seen a message and may retry; a failed dialog, Esc included, passes its own
// status through.
EFI_STATUS
ChangePowerOnPasswordDialogs (IN POPUP_PROTOCOL *Popup, OUT CHAR16 **NewText, OUT UINTN *NewChars)
{
  UINT8    *Policy    = NULL;
  UINTN    PolicySize = 0;
  // Removal needs a readable variable of the exact size with 2 in its first byte. A missing or
  // odd-sized one denies it, and the size test keeps Policy[0] from being read too early.
  BOOLEAN  DeleteAllowed = !EFI_ERROR (GetVariableAlloc (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, &gQzVendorVariableGuid,
                                                         (VOID **)&Policy, &PolicySize)) &&
                           (PolicySize == POWER_ON_PASSWORD_POLICY_SIZE) && (Policy[0] == 2);
  FreePoolAndNull ((VOID **)&Policy);

  EFI_STRING_ID  First[5]  = { STR_ENTER_NEW_POWER_ON, STR_EMPTY, STR_BLANK_DISABLES, STR_OTHERWISE_ENTER_NEW, STR_ESCAPE_TO_CANCEL };
  EFI_STRING_ID  Second[5] = { STR_CONFIRM_NEW_POWER_ON, STR_EMPTY, STR_BLANK_DISABLES, STR_OTHERWISE_ENTER_NEW, STR_ESCAPE_TO_CANCEL };
  // Without removal the two lines about a blank entry give way to one, and the Esc line moves up.
  // Index 4 is then unused, which is why LineCount drops from 5 to 4.
  if (!DeleteAllowed) {
    First[2]  = Second[2] = STR_ENTER_NEW_AND_CONTINUE;
    First[3]  = Second[3] = STR_ESCAPE_TO_CANCEL;
  }
  UINTN    LineCount = DeleteAllowed ? 5 : 4;
  CHAR16   *One      = NULL;
  CHAR16   *Two      = NULL;
  UINTN    OneChars  = 0;
  UINTN    TwoChars  = 0;

  *NewText  = NULL;
  *NewChars = 0;
  EFI_STATUS  Status = AskPassword (Popup, First, LineCount, POST_AUTH_NEW_PASSWORD_CHARS, &One, &OneChars);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = AskPassword (Popup, Second, LineCount, POST_AUTH_NEW_PASSWORD_CHARS, &Two, &TwoChars);
  if (EFI_ERROR (Status)) {
    ZeroAndFreeText (One, OneChars);
    return Status;
  }
  BOOLEAN  Same = SameEntry (One, OneChars, Two, TwoChars);
  // The second copy is wiped as soon as it has been compared, so the paths below have just One to
  // release.
  ZeroAndFreeText (Two, TwoChars);
  if (!Same) {
    ZeroAndFreeText (One, OneChars);
    ShowMessageBox (STR_CHANGE_POWER_ON_TITLE, FALSE, FALSE, STR_OK, 1, (UINTN)STR_PASSWORDS_DO_NOT_MATCH);
    return EFI_SECURITY_VIOLATION;
  }
  if ((OneChars == 0) && !DeleteAllowed) {
    // Two blank entries would remove the password, which "Change Only" does not allow.
    ZeroAndFreeText (One, OneChars);
    ShowMessageBox (STR_CHANGE_POWER_ON_TITLE, FALSE, FALSE, STR_OK, 1, (UINTN)STR_POLICY_NOT_MET);
    return EFI_SECURITY_VIOLATION;
  }
  // A permitted blank entry can arrive as NULL. ChangeCredential is handed this text directly, so
  // an empty string is allocated for it.
  if (One == NULL) {
    One = (CHAR16 *)AllocateZeroPool (sizeof (CHAR16));
    if (One == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *NewText  = One;
  *NewChars = OneChars;
  return EFI_SUCCESS;
}

// Verifies the current password, then repeats the new-password dialogs until the change succeeds
// or ends. *Verified reports that the current password was right, not that it was changed: Esc in
// the new-password dialogs still gives TRUE and EFI_SUCCESS.
EFI_STATUS
ChangePowerOnPasswordAtPrompt (IN CONST CREDENTIAL_USER_RECORD *User, IN POPUP_PROTOCOL *Popup,
                               IN CREDENTIAL_STORE_PROTOCOL *Store, OUT BOOLEAN *Verified, IN OUT UINTN *Attempts)
{
  static CONST EFI_STRING_ID  Ids[] = { STR_ENTER_CURRENT_POWER_ON, STR_ENTER_OR_ESCAPE };
  CHAR16                      *Old  = NULL;
  UINTN                       OldChars = 0;
  CONST CHAR16                Empty[1] = { 0 };
  EFI_STATUS                  Status;

  *Verified = FALSE;
  Status = AskPassword (Popup, Ids, 2, POST_AUTH_PASSWORD_CHARS, &Old, &OldChars);
  // Esc or a failed dialog leaves before anything is verified, so it costs no attempt.
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The store takes the length in bytes, hence the multiplication; four characters are passed as
  // 8.
  if (!Store->VerifyCredential (User->Handle, CREDENTIAL_KIND_PASSWORD, 0, (Old != NULL) ? Old : Empty,
                                OldChars * sizeof (CHAR16))) {
    ZeroAndFreeText (Old, OldChars);
    PlayAudioAlert (AudioAlertFailure);
    ShowMessageBox (STR_CHANGE_POWER_ON_TITLE, FALSE, FALSE, STR_OK, 1, (UINTN)STR_INCORRECT_EXISTING);
    // This is the caller's count, so a wrong entry here uses up the same attempts as one at the
    // prompt. The test keeps it from wrapping below 0.
    if (*Attempts > 0) {
      (*Attempts)--;
    }
    return EFI_SECURITY_VIOLATION;
  }
  UINTN  Failures = 0;   // dialog errors in a row
  for (;;) {
    CHAR16  *New     = NULL;
    UINTN   NewChars = 0;
    Status = ChangePowerOnPasswordDialogs (Popup, &New, &NewChars);
    if (Status == EFI_ABORTED) {
      break;
    }
    if (EFI_ERROR (Status)) {
      // A mismatch or a refused blank is the user's to retry; a dialog that fails at once every
      // time ends the change as Esc does.
      Failures = (Status == EFI_SECURITY_VIOLATION) ? 0 : Failures + 1;
      if (Failures >= POST_AUTH_PROMPT_FAILURES) {
        break;
      }
      continue;
    }
    Failures = 0;
    Status = Store->BeginChange ();
    if (EFI_ERROR (Status)) {
      // The store refuses a change session: asking again would not help.
      ZeroAndFreeText (New, NewChars);
      break;
    }
    Status = Store->ChangeCredential (User->Handle, 1, (Old != NULL) ? Old : Empty, New);
    // The session opened by BeginChange is closed before the status is examined, so a refused
    // password leaves none open while the user is asked again.
    Store->EndChange (TRUE);
    ZeroAndFreeText (New, NewChars);
    if (Status == EFI_SECURITY_VIOLATION) {
      ShowMessageBox (STR_CHANGE_POWER_ON_TITLE, FALSE, FALSE, STR_OK, 1, (UINTN)STR_POLICY_NOT_MET);
    }
    if (!EFI_ERROR (Status)) {
      break;
    }
  }
  // Old is kept through the retries because each ChangeCredential call needs it, and is wiped once
  // the loop ends.
  ZeroAndFreeText (Old, OldChars);
  *Verified = TRUE;
  return EFI_SUCCESS;
}
