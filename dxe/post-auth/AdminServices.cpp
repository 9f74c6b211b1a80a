/** @file  The administrator state query, command authentication, the OS-requested password and
           the "System Locked" halt. **/
#include "PostAuthInternal.h"

#include <BaseMemoryLib.h>
#include <BootDeviceClass.h>
#include <BootExecution.h>
#include <DriverUtilities.h>
#include <HwAccess.h>
#include <MemoryAllocationLib.h>
#include <NoticeDialog.h>
#include <PcdLib.h>
#include <PlatformPcds.h>
#include <ResponseChallenge.h>
#include <ImageEntry.h>

// Authenticates the administrator or power-on user for single commands, answers whether the
// administrator is already authenticated, and settles a power-on password requested by the OS.
// AuthenticateForCommand picks a user record, prompts for text and leaves the verdict to the
// caller's Verify callback, so it does not check the credential against the store itself.
// ProcessPendingPowerOnPassword finds the pending record and, depending on
// ConfirmOsPasswordRequest, commits or deletes it. State lives in the credential store, which is
// located anew on each call. A response code refused with EFI_ACCESS_DENIED ends in LockSystem,
// which does not return, so nothing placed after such a call runs.
VOID
LockSystem (VOID)
{
  POPUP_PROTOCOL              *Popup = NULL;
  BOOT_DEVICE_CLASS_PROTOCOL  *Classes = NULL;

  SignalProtocolGuid (&gSystemLockedSignalGuid);
  LibPcdSetExBoolS (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, TRUE);
  if (!EFI_ERROR (GetPopupProtocol ((VOID **)&Popup))) {
    MESSAGE_LINE  *Lines[3] = {};
    UINTN         Count     = 0;
    CHAR16        *Title    = GetAuthString (0, STR_AUTHENTICATION_FAILED);
    AppendMessageLine (Lines, &Count, STR_SYSTEM_LOCKED, 2);
    AppendMessageLine (Lines, &Count, STR_PRESS_POWER_BUTTON, 2);
    Popup->ShowWindow (Title, NULL, Lines, NULL);
    FreeMessageLines (Lines, Count);
    FreePoolAndNull ((VOID **)&Title);
  }
  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gBootDeviceClassProtocolGuid, NULL, (VOID **)&Classes)) &&
      (Classes->SystemLocked != NULL)) {
    Classes->SystemLocked (0);
  }
  for (;;) {
    CpuDeadLoop ();
  }
}

// Returns TRUE when the store holds no administrator, since there is then nobody to authenticate.
// Any other lookup error gives FALSE, so callers cannot tell an error from an unauthenticated
// administrator.
BOOLEAN
EFIAPI
IsAdminAuthenticated (VOID)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  CREDENTIAL_USER_RECORD     Admin;
  CREDENTIAL_USER_RECORD     State;
  UINTN                      Size = sizeof (State);

  // Fails closed: without a store nobody can be known to be authenticated.
  if (EFI_ERROR (GetCredentialStore ((VOID **)&Store))) {
    return FALSE;
  }
  EFI_STATUS  Status = FindAdministrator (Store, &Admin);
  if (Status == EFI_NOT_FOUND) {
    return TRUE;
  }
  if (EFI_ERROR (Status)) {
    return FALSE;
  }
  ZeroMem (&State, sizeof (State));
  // The authenticated user must carry the same name as the administrator record just found. A
  // session authenticated as the power-on user therefore gives FALSE here.
  return !EFI_ERROR (Store->GetUserState (&Size, &State)) && (State.State == CREDENTIAL_STATE_AUTHENTICATED) &&
         IsRecordNamed (&State, Admin.Name);
}

// Returns TRUE only after an explicit F1. A NULL record, a missing dialog protocol, a missing
// string or a dialog error all count as rejection, and ProcessPendingPowerOnPassword then deletes
// the pending record.
BOOLEAN
EFIAPI
ConfirmOsPasswordRequest (IN CREDENTIAL_USER_RECORD *Pending)
{
  NOTICE_DIALOG3_PROTOCOL  *Notice = NULL;
  EFI_STRING_ID            Ids[7];
  UINTN                    IdCount = 0;
  CHAR16                   *Lines[7] = {};
  UINTN                    LineCount = 0;
  CHAR16                   *Title;
  // F2 first: a dialog that answers index 0 without asking anybody rejects.
  CONST EFI_INPUT_KEY      Keys[2] = { { SCAN_CODE_F2, 0 }, { SCAN_CODE_F1, 0 } };
  UINTN                    Index   = 0;
  BOOLEAN                  Accepted = FALSE;

  if ((Pending == NULL) ||
      EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gNoticeDialog3ProtocolGuid, NULL, (VOID **)&Notice))) {
    return FALSE;
  }
  // The first line names what is being requested. A record with neither name gets no such line, so
  // the dialog has 5 lines instead of 6; both fit the 7 slots.
  if (IsRecordNamed (Pending, CREDENTIAL_USER_PENDING_POWER_ON)) {
    Ids[IdCount++] = STR_OS_REQUESTED_POWER_ON;
  } else if (IsRecordNamed (Pending, CREDENTIAL_USER_ADMIN)) {
    Ids[IdCount++] = STR_OS_REQUESTED_ADMIN;
  }
  Ids[IdCount++] = STR_OS_REQUEST_QUESTION;
  Ids[IdCount++] = STR_EMPTY;
  Ids[IdCount++] = STR_EMPTY;
  Ids[IdCount++] = STR_PRESS_F1_ACCEPT;
  Ids[IdCount++] = STR_PRESS_F2_REJECT;
  Title = GetAuthString (0, STR_PASSWORD_CONFIRMATION);
  for (UINTN Line = 0; Line < IdCount; Line++) {
    Lines[LineCount] = GetAuthString (0, Ids[Line]);
    // A string that could not be loaded does not advance LineCount, so the loaded ones stay
    // contiguous for the cleanup loop. The resulting difference from IdCount is what stops the
    // dialog below: with 6 ids and one failed load, LineCount is 5 and the question is not shown.
    if (Lines[LineCount] != NULL) {
      LineCount++;
    }
  }
  if ((Title != NULL) && (LineCount == IdCount)) {
    BeginUiSession ();
    EFI_STATUS  Status = Notice->ShowNotice (Title, Lines, LineCount, Keys, 2, FALSE, 0, &Index, TRUE);
    EndUiSession ();
    // Index refers to Keys, where position 1 is F1. Changing the order of Keys would turn
    // acceptance and rejection around.
    Accepted = !EFI_ERROR (Status) && (Index == 1);
  }
  for (UINTN Line = 0; Line < LineCount; Line++) {
    FreePool (Lines[Line]);
  }
  FreePoolAndNull ((VOID **)&Title);
  return Accepted;
}

// Finishes a power-on password change that waits in the store under the pending name. EFI_SUCCESS
// covers a skipped, a committed and a rejected request alike, so it does not tell the caller that
// a password is now set.
EFI_STATUS
EFIAPI
ProcessPendingPowerOnPassword (VOID)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  CREDENTIAL_USER_RECORD     Pending;
  UINTN                      Size  = sizeof (Pending);
  UINTN                      Count = 0;
  EFI_STATUS                 Status;

  // Leaves before the store is touched, so the pending record survives this boot and can still be
  // confirmed on a later one.
  if (IsWakeOnLanBoot () && !IsWolPasswordRequired ()) {
    return EFI_SUCCESS;
  }
  Status = GetCredentialStore ((VOID **)&Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem (&Pending, sizeof (Pending));
  Status = Store->FindUser (CREDENTIAL_USER_PENDING_POWER_ON, u"", &Size, &Pending, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The buffer has room for one record, so its handle is used only when the store reports exactly
  // one match. Zero or several matches end as EFI_NOT_FOUND and nothing is committed or deleted.
  if (Count != 1) {
    return EFI_NOT_FOUND;
  }
  // The evaluation order matters: when QueryPlatformMode returns TRUE the record is committed
  // without showing the question.
  if (QueryPlatformMode () || ConfirmOsPasswordRequest (&Pending)) {
    return Store->CommitPendingUser (Pending.Handle, CREDENTIAL_USER_POWER_ON);
  }
  // Removes the rejected request so that it is not asked about again. The rejection counts as
  // handled, whatever status the deletion returns.
  Store->DeleteUser (Pending.Handle);
  return EFI_SUCCESS;
}

namespace {

// The user a command is authenticated for: the administrator and/or PowerOnPW, chosen by the
// user when both exist.
EFI_STATUS
SelectCommandUser (IN CREDENTIAL_STORE_PROTOCOL *Store, IN POPUP_PROTOCOL *Popup, IN CONST CHAR16 *Title,
                   OUT CREDENTIAL_USER_RECORD *User)
{
  CREDENTIAL_USER_RECORD  Admin;
  CREDENTIAL_USER_RECORD  PowerOn;
  EFI_STATUS              AdminStatus   = FindAdministrator (Store, &Admin);
  EFI_STATUS              PowerOnStatus = FindNamedUser (Store, CREDENTIAL_USER_POWER_ON, &PowerOn);

  // With neither user available, a real error is preferred to EFI_NOT_FOUND. If the administrator
  // lookup gives EFI_NOT_FOUND and the power-on lookup EFI_DEVICE_ERROR, the caller gets
  // EFI_DEVICE_ERROR.
  if (EFI_ERROR (AdminStatus) && EFI_ERROR (PowerOnStatus)) {
    return (AdminStatus != EFI_NOT_FOUND) ? AdminStatus : PowerOnStatus;
  }
  if (EFI_ERROR (PowerOnStatus)) {
    CopyMem (User, &Admin, sizeof (Admin));
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (AdminStatus)) {
    CopyMem (User, &PowerOn, sizeof (PowerOn));
    return EFI_SUCCESS;
  }
  CHAR16      *AdminText   = GetAuthString (0, STR_BIOS_ADMINISTRATOR);
  CHAR16      *PowerOnText = GetAuthString (0, STR_POWER_ON_PASSWORD_TITLE);
  CHAR16      AdminName[POST_AUTH_DISPLAY_NAME_CHARS + 1];
  CHAR16      PowerOnName[POST_AUTH_DISPLAY_NAME_CHARS + 1];
  // The order of Names fixes the meaning of Index below: 0 is the administrator, 1 the power-on
  // user.
  CHAR16      *Names[2] = { AdminName, PowerOnName };
  UINTN       Index     = 0;
  EFI_STATUS  Status;
  BuildDisplayName (&Admin, AdminText, PowerOnText, AdminName);
  BuildDisplayName (&PowerOn, AdminText, PowerOnText, PowerOnName);
  // The display names were built in the stack buffers above, so the two source strings can go
  // before the dialog is shown.
  FreePoolAndNull ((VOID **)&AdminText);
  FreePoolAndNull ((VOID **)&PowerOnText);
  Status = ShowUserSelectionDialog (Popup, Title, Names, 2, &Index);
  if (!EFI_ERROR (Status)) {
    CopyMem (User, (Index == 0) ? &Admin : &PowerOn, sizeof (*User));
  }
  return Status;
}

// Gives Verify a valid pointer when the prompt returned no text. The byte count tells the cases
// apart: an empty response code is passed as 2 bytes, the terminator included, an empty password
// as 0 bytes.
CONST CHAR16  mEmptyCommandText[1] = { 0 };

}  // namespace

// Prompts until Verify accepts, the user presses Esc, the password attempts run out or the prompt
// keeps failing. Verify receives Context, the entered text, its size in bytes and whether the user
// is an administrator. The text is wiped and freed as soon as Verify returns, so a callback that
// needs it later must copy it.
EFI_STATUS
EFIAPI
AuthenticateForCommand (IN BOOLEAN AdminOnly, IN POST_AUTH_COMMAND_CALLBACK Verify, IN VOID *Context)
{
  KEYBOARD_LAYOUT_SELECT_PROTOCOL  *Select = NULL;
  KEYBOARD_LAYOUT_LIST_PROTOCOL    *List   = NULL;
  CREDENTIAL_STORE_PROTOCOL        *Store  = NULL;
  POPUP_PROTOCOL                   *Popup  = NULL;
  CREDENTIAL_USER_RECORD           User;
  EFI_STATUS                       Status;

  if (Verify == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Each assignment sits inside the condition and evaluation stops at the first failure, so Status
  // holds the error of the service that was missing.
  if (EFI_ERROR (Status = gBS->LocateProtocol ((EFI_GUID *)&gKeyboardLayoutSelectProtocolGuid, NULL, (VOID **)&Select)) ||
      EFI_ERROR (Status = gBS->LocateProtocol ((EFI_GUID *)&gKeyboardLayoutListProtocolGuid, NULL, (VOID **)&List)) ||
      EFI_ERROR (Status = GetCredentialStore ((VOID **)&Store)) ||
      EFI_ERROR (Status = GetPopupProtocol ((VOID **)&Popup))) {
    return Status;
  }
  CHAR16  *Title = GetAuthString (0, STR_COMMAND_AUTHENTICATION);
  if (EFI_ERROR (Select->PrepareBuiltIn ())) {
    FreePoolAndNull ((VOID **)&Title);
    return EFI_SECURITY_VIOLATION;
  }
  Status = AdminOnly ? FindAdministrator (Store, &User) : SelectCommandUser (Store, Popup, Title, &User);
  if (EFI_ERROR (Status)) {
    FreePoolAndNull ((VOID **)&Title);
    Select->PrepareBuiltIn ();
    return Status;
  }

  // A response-code user is also an administrator for Verify, but follows other rules below: no
  // layout menu, a time-out value, and no limit on wrong entries.
  BOOLEAN                  Response = IsRecordNamed (&User, CREDENTIAL_USER_LOCAL_TOLVAR);
  BOOLEAN                  IsAdmin  = Response || IsRecordNamed (&User, CREDENTIAL_USER_ADMIN);
  BOOLEAN                  Factory  = IsFactoryModeActive ();
  MESSAGE_LINE             *Lines[2] = {};
  UINTN                    LineCount = 0;
  VOID                     *Picture  = NULL;
  UINTN                    PictureSize = 0;
  DIALOG_IMAGE_DESCRIPTOR  *Descriptor = NULL;
  LIST_ENTRY               NoHotKeys;
  UINTN                    Attempts = POST_AUTH_ATTEMPTS;
  EFI_STATUS               Result   = EFI_SECURITY_VIOLATION;
  BOOLEAN                  Accepted = FALSE;
  UINTN                    Failures = 0;   // prompt errors in a row

  InitializeListHead (&NoHotKeys);
  AppendMessageLine (Lines, &LineCount, Response ? STR_ENTER_RESPONSE_OR_ESC : (IsAdmin ? STR_ENTER_ADMIN_PASSWORD
                                                                                         : STR_ENTER_POWER_ON_PASSWORD), 1);
  if (Response) {
    GetResponseCodeChallenge (&User, &Picture, &PictureSize, &Descriptor);
  }
  KEYBOARD_LAYOUT_MENU  *Menu = (Factory || Response) ? NULL : BuildKeyboardMenu (List, Select, TRUE);
  SetGopMode1024x768 ();
  do {
    EFI_INPUT_KEY  Key   = {};
    UINTN          Chars = 0;
    CHAR16         *Text = NULL;
    UINTN          TimeOut = Response ? POST_AUTH_RESPONSE_TIMEOUT : 0;
    if (Factory) {
      Status = Popup->CredentialPrompt (Title, Descriptor, Lines, &NoHotKeys, &Key, TRUE, POST_AUTH_PASSWORD_CHARS, &Chars,
                                        &Text, TimeOut);
    } else {
      Status = Popup->LayoutPrompt (Title, Descriptor, Lines, &NoHotKeys, &Key, TRUE, POST_AUTH_PASSWORD_CHARS, Menu, &Chars,
                                    &Text, TimeOut);
    }
    // A key, Esc or a response time-out answers the prompt; other errors in a row are counted.
    Failures = (!EFI_ERROR (Status) || (Status == EFI_ABORTED) || (Response && (Status == EFI_TIMEOUT))) ? 0 : Failures + 1;
    if (!EFI_ERROR (Status)) {
      CHAR16  *Entry    = Text;
      UINTN   Bytes     = Chars * sizeof (CHAR16);
      if (Response && (Chars == 0)) {
        Entry = (CHAR16 *)mEmptyCommandText;
        Bytes = sizeof (CHAR16);
      } else if (Entry == NULL) {
        Entry = (CHAR16 *)mEmptyCommandText;
      }
      Result = Verify (Context, Entry, Bytes, IsAdmin);
      ZeroAndFreeText (Text, Chars);
      // Only EFI_SUCCESS itself accepts; a warning status, which EFI_ERROR would let through,
      // counts as a wrong entry.
      Accepted = (Result == EFI_SUCCESS);
      if (Accepted) {
        PlayAudioAlert (AudioAlertSuccess);
      } else {
        if (Response && (Result == EFI_ACCESS_DENIED)) {
          LockSystem ();
        }
        if (Response) {
          ReplaceFirstLine (Lines, STR_ENTER_RESPONSE_AGAIN_OR_ESC);
        } else {
          ReplaceFirstLine (Lines, STR_ENTER_PASSWORD_AGAIN);
          // Only wrong passwords use up attempts. Wrong response codes leave the counter alone,
          // and that dialogue ends by acceptance, Esc, repeated prompt errors or the lock.
          Attempts--;
        }
        PlayAudioAlert (AudioAlertFailure);
      }
      // In a do-while loop this jumps to the condition at the bottom, so acceptance and exhausted
      // attempts are still tested.
      continue;
    }
    ZeroAndFreeText (Text, Chars);
    if (Status == EFI_ABORTED) {
      Result = EFI_ABORTED;
      break;
    }
    if (Response && (Status == EFI_TIMEOUT)) {
      ShowMessageBox (STR_PIN_TIMEOUT, FALSE, FALSE, STR_OK, 2, (UINTN)STR_PIN_TIMEOUT_LINE1, (UINTN)STR_PIN_TIMEOUT_LINE2);
      // The expired challenge is released before a new one is fetched, because the call below
      // overwrites both pointers. After a wrong code, by contrast, the same challenge stays on
      // screen.
      FreePoolAndNull (&Picture);
      FreePoolAndNull ((VOID **)&Descriptor);
      GetResponseCodeChallenge (&User, &Picture, &PictureSize, &Descriptor);
    } else if (Response && (Status == EFI_ACCESS_DENIED)) {
      LockSystem ();
    } else if (Failures >= POST_AUTH_PROMPT_FAILURES) {
      // A prompt that fails at once every time would spin here: end with its error.
      Result = Status;
      break;
    }
  } while (!Accepted && (Attempts > 0));

  FreeKeyboardMenu (Menu);
  FreeMessageLines (Lines, LineCount);
  FreePoolAndNull ((VOID **)&Title);
  FreePoolAndNull (&Picture);
  FreePoolAndNull ((VOID **)&Descriptor);
  // The user may have switched layouts through the menu, so the built-in preparation is repeated
  // before leaving.
  Select->PrepareBuiltIn ();
  return Accepted ? EFI_SUCCESS : Result;
}
