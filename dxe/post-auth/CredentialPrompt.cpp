/** @file  The administrator core and the credential prompt loop: who is asked, which prompt,
           which store member decides, how many wrong entries are allowed, and the keyboard-layout
           menu of the prompts. **/
#include "PostAuthInternal.h"

#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <DriverUtilities.h>
#include <MemoryAllocationLib.h>
#include <QzVariables.h>
#include <ResponseChallenge.h>
#include <SetupVariables.h>
#include <StringLib.h>
#include <ImageEntry.h>

namespace {

// Asks one user for a credential until the store accepts it or the dialogue ends.
// AuthenticateAdminCore decides whether the administrator must be asked at all and hands over to
// CredentialPromptLoop, which derives a prompt mode from the record's name. The mode selects the
// title, keyboard layout, hot keys and the store call that judges the entry. The layout menu calls
// back into OnKeyboardLayoutSelected, which has no context argument and relies on mLayoutSelect,
// so that pointer must be set before a menu is shown. Entered text is wiped and freed on each
// path, and passwords, unlike response codes, consume attempts.
enum PROMPT_MODE { PromptAdmin, PromptResponseCode, PromptPowerOn, PromptDirectory };

// The protocol that OnKeyboardLayoutSelected applies a choice with. BuildKeyboardMenu and
// CredentialPromptLoop set it; a later prompt simply overwrites it.
KEYBOARD_LAYOUT_SELECT_PROTOCOL  *mLayoutSelect;

// Compares a fixed-size field with a terminated string without reading past either. Field "AB"
// against Text "ABC" fails at index 2, where the terminator meets 'C'; equal strings return at the
// shared terminator.
BOOLEAN
BoundedEquals (IN CONST CHAR16 *Field, IN UINTN FieldChars, IN CONST CHAR16 *Text)
{
  UINTN  Index;
  for (Index = 0; Index < FieldChars; Index++) {
    if (Field[Index] != Text[Index]) {
      return FALSE;
    }
    if (Text[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;   // the field holds no terminator within its size
}

}  // namespace

// The qualifier must be empty as well, so a directory user who happens to have the same name as a
// built-in account does not match. A NULL record matches nothing.
BOOLEAN
IsRecordNamed (IN CONST CREDENTIAL_USER_RECORD *Record, IN CONST CHAR16 *Name)
{
  return (Record != NULL) && BoundedEquals (Record->Name, CREDENTIAL_USER_NAME_CHARS, Name) && (Record->Qualifier[0] == 0);
}

// Turns a successful search with zero matches into EFI_NOT_FOUND, so callers need to test one
// status only. Record is cleared first and holds no stale data if the search fails.
EFI_STATUS
FindNamedUser (IN CREDENTIAL_STORE_PROTOCOL *Store, IN CONST CHAR16 *Name, OUT CREDENTIAL_USER_RECORD *Record)
{
  UINTN       Size  = sizeof (CREDENTIAL_USER_RECORD);
  UINTN       Count = 0;
  EFI_STATUS  Status;

  ZeroMem (Record, sizeof (*Record));
  Status = Store->FindUser (Name, u"", &Size, Record, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (Count == 0) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS
FindAdministrator (IN CREDENTIAL_STORE_PROTOCOL *Store, OUT CREDENTIAL_USER_RECORD *Record)
{
  EFI_STATUS  Status = FindNamedUser (Store, CREDENTIAL_USER_LOCAL_TOLVAR, Record);
  // The second name is tried only when the first is definitely absent. Any other error is returned
  // as it is, so a failing store is not mistaken for one without the first record.
  if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  return FindNamedUser (Store, CREDENTIAL_USER_ADMIN, Record);
}

// Chars must be the count that came with the text: only that many characters are cleared before
// the buffer is released. NULL is accepted, so callers can use it on error paths too.
VOID
ZeroAndFreeText (IN CHAR16 *Text, IN UINTN Chars)
{
  if (Text != NULL) {
    ZeroMem (Text, Chars * sizeof (CHAR16));
    FreePool (Text);
  }
}

// Returns EFI_SUCCESS without a prompt when no administrator exists, or when the administrator is
// already authenticated and ForcePrompt is FALSE. Secret and SecretSize are not written in those
// cases, so success alone does not mean that a secret was returned.
EFI_STATUS
AuthenticateAdminCore (IN BOOLEAN AllowEscape, IN BOOLEAN LockOnFailure, IN BOOLEAN VerifyOnly, IN BOOLEAN ReturnSecret,
                       IN BOOLEAN ForcePrompt, OUT VOID *Secret, IN UINT16 SecretCapacity, OUT UINT16 *SecretSize)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  CREDENTIAL_USER_RECORD     Admin;
  CREDENTIAL_USER_RECORD     State;
  UINTN                      Size   = sizeof (State);
  EFI_STATUS                 Status = GetCredentialStore ((VOID **)&Store);

  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = FindAdministrator (Store, &Admin);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;   // no administrator: nothing to check
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem (&State, sizeof (State));
  if (!EFI_ERROR (Store->GetUserState (&Size, &State))) {
    // Only the administrator's own authenticated state passes; a power-on user's does not.
    BOOLEAN  AdminAuthenticated = (State.State == CREDENTIAL_STATE_AUTHENTICATED) && IsRecordNamed (&State, Admin.Name);
    if (AdminAuthenticated && !ForcePrompt) {
      return EFI_SUCCESS;
    }
    // A new authentication is begun only when the administrator is not authenticated yet. A forced
    // prompt for an authenticated administrator leaves that state as it is.
    if (!AdminAuthenticated) {
      Store->BeginAuthentication ();
    }
  }
  SetGopMode1024x768 ();
  // The NULL at the end makes the loop count with its own fresh set of attempts.
  return CredentialPromptLoop (&Admin, AllowEscape, LockOnFailure, VerifyOnly, ReturnSecret, Secret, SecretCapacity, SecretSize,
                               NULL);
}

namespace {

// The keyboard-layout menu of a prompt and what it points into.
struct LAYOUT_MENU {
  // Must stay the first member: FreeKeyboardMenu casts a pointer to it back to the whole
  // LAYOUT_MENU.
  KEYBOARD_LAYOUT_MENU        Menu;
  // Owns the names and layout ids that Entries points to, so it has to live as long as the menu is
  // in use.
  KEYBOARD_LAYOUT_RECORD      *Records;
  KEYBOARD_LAYOUT_MENU_ENTRY  *Entries;
  KEYBOARD_LAYOUT_MENU_ENTRY  **List;
};

// Releases a complete menu as well as one whose construction stopped halfway. Names and ids are
// not freed one by one because they lie inside Records.
VOID
FreeLayoutMenu (IN LAYOUT_MENU *Menu)
{
  if (Menu != NULL) {
    FreePoolAndNull ((VOID **)&Menu->Menu.Title);
    FreePoolAndNull ((VOID **)&Menu->Records);
    FreePoolAndNull ((VOID **)&Menu->Entries);
    FreePoolAndNull ((VOID **)&Menu->List);
    FreePool (Menu);
  }
}

// The menu of the built-in or the directory layouts; NULL when the list cannot be had.
LAYOUT_MENU *
BuildLayoutMenu (IN KEYBOARD_LAYOUT_LIST_PROTOCOL *List, IN KEYBOARD_LAYOUT_SELECT_PROTOCOL *Select, IN BOOLEAN BuiltIn)
{
  KEYBOARD_LAYOUT_LIST_GET  Get   = BuiltIn ? List->GetBuiltInLayouts : List->GetDirectoryLayouts;
  UINTN                     Size  = 0;
  UINTN                     Count;
  UINTN                     Index;
  CHAR16                    Current[KEYBOARD_LAYOUT_ID_SIZE / sizeof (CHAR16)];
  BOOLEAN                   HaveCurrent;
  LAYOUT_MENU               *Menu;

  // The first call asks for the size with an empty buffer, so EFI_BUFFER_TOO_SMALL is the expected
  // answer. Anything else, or a size below one record, means there is no list to show.
  if ((Get == NULL) || (Get (&Size, NULL) != EFI_BUFFER_TOO_SMALL) || (Size < sizeof (KEYBOARD_LAYOUT_RECORD))) {
    return NULL;
  }
  Menu = (LAYOUT_MENU *)AllocateZeroPool (sizeof (LAYOUT_MENU));
  if (Menu == NULL) {
    return NULL;
  }
  // Kept apart because the second call may change Size. With room for 10 records, a returned size
  // worth 12 is cut to 10, and one worth 8 gives 8.
  UINTN  Allocated = Size;
  Menu->Records = (KEYBOARD_LAYOUT_RECORD *)AllocateZeroPool (Allocated);
  if ((Menu->Records == NULL) || EFI_ERROR (Get (&Size, Menu->Records))) {
    FreeLayoutMenu (Menu);
    return NULL;
  }
  // The service's count indexes our buffer: never more records than were allocated.
  Count         = ((Size < Allocated) ? Size : Allocated) / sizeof (KEYBOARD_LAYOUT_RECORD);
  Menu->Entries = (KEYBOARD_LAYOUT_MENU_ENTRY *)AllocateZeroPool ((Count + 1) * sizeof (KEYBOARD_LAYOUT_MENU_ENTRY));
  // The extra zeroed slot leaves a NULL pointer after the last entry.
  Menu->List    = (KEYBOARD_LAYOUT_MENU_ENTRY **)AllocateZeroPool ((Count + 1) * sizeof (KEYBOARD_LAYOUT_MENU_ENTRY *));
  Menu->Menu.Title = GetAuthString (0, STR_KEYBOARD_LAYOUT);
  if ((Menu->Entries == NULL) || (Menu->List == NULL)) {
    FreeLayoutMenu (Menu);
    return NULL;
  }
  ZeroMem (Current, sizeof (Current));
  HaveCurrent = !EFI_ERROR (Select->GetCurrentLayout (Current));
  // Stays 0, the first entry, when the current layout cannot be read or is not in the list.
  UINT16  Selected = 0;
  for (Index = 0; Index < Count; Index++) {
    Menu->Entries[Index].Name     = Menu->Records[Index].Name;
    Menu->Entries[Index].LayoutId = Menu->Records[Index].Id;
    Menu->List[Index]             = &Menu->Entries[Index];
    if (HaveCurrent && (Selected == 0) && (CompareMem (Menu->Records[Index].Id, Current, KEYBOARD_LAYOUT_ID_SIZE) == 0)) {
      Selected = (UINT16)Index;
    }
  }
  Menu->Menu.Entries    = Menu->List;
  Menu->Menu.SelectedIndex = Selected;
  Menu->Menu.OnSelected = OnKeyboardLayoutSelected;
  return Menu;
}

VOID
FreeHotKeys (IN LIST_ENTRY *Head)
{
  while (!IsListEmpty (Head)) {
    RemoveListEntry (GetFirstNode (Head));
  }
}

// If the allocation fails the key is simply not registered, and IsHotKey will then not recognise
// it.
VOID
AddHotKey (IN LIST_ENTRY *Head, IN UINT32 ScanCode)
{
  POPUP_HOT_KEY  *Node = (POPUP_HOT_KEY *)AllocateZeroPool (sizeof (POPUP_HOT_KEY));
  if (Node != NULL) {
    Node->ScanCode = ScanCode;
    InsertTailList (Head, &Node->Link);
  }
}

// A key with a printable character is never a hot key. ScanCode is written only when TRUE is
// returned.
BOOLEAN
IsHotKey (IN LIST_ENTRY *Head, IN CONST EFI_INPUT_KEY *Key, OUT UINT32 *ScanCode)
{
  if (Key->UnicodeChar != 0) {
    return FALSE;
  }
  for (LIST_ENTRY *Link = GetFirstNode (Head); !IsNull (Head, Link); Link = GetNextNode (Head, Link)) {
    // The cast from the link to the node requires Link to be at the start of POPUP_HOT_KEY.
    if (((POPUP_HOT_KEY *)Link)->ScanCode == Key->ScanCode) {
      *ScanCode = Key->ScanCode;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// The message line owns its text. The new string is attached before the old one is freed, so the
// line never points to released memory; if there is no first line, the new string is freed
// instead. If the string cannot be loaded, the old text stays.
VOID
ReplaceFirstLine (IN MESSAGE_LINE **Lines, IN EFI_STRING_ID Id)
{
  CHAR16  *Text = GetAuthString (0, Id);
  if ((Text != NULL) && (Lines[0] != NULL)) {
    CHAR16  *Old = MessageLineText (Lines[0]);
    SetMessageLineText (Lines[0], Text);
    if (Old != NULL) {
      FreePool (Old);
    }
  } else if (Text != NULL) {
    FreePool (Text);
  }
}

namespace {

// The directory user's title: Qualifier, "\", Name, at most 85 characters.
CHAR16 *
DirectoryTitle (IN CONST CREDENTIAL_USER_RECORD *User)
{
  CHAR16  *Title = (CHAR16 *)AllocateZeroPool ((POST_AUTH_DIRECTORY_TITLE_CHARS + 1) * sizeof (CHAR16));
  UINTN   Length = 0;
  if (Title == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; (Index < CREDENTIAL_USER_QUALIFIER_CHARS) && (User->Qualifier[Index] != 0) &&
                        (Length < POST_AUTH_DIRECTORY_TITLE_CHARS); Index++) {
    Title[Length++] = User->Qualifier[Index];
  }
  if (Length < POST_AUTH_DIRECTORY_TITLE_CHARS) {
    Title[Length++] = u'\\';
  }
  for (UINTN Index = 0; (Index < CREDENTIAL_USER_NAME_CHARS) && (User->Name[Index] != 0) &&
                        (Length < POST_AUTH_DIRECTORY_TITLE_CHARS); Index++) {
    Title[Length++] = User->Name[Index];
  }
  return Title;
}

// An empty response code still reaches the store as the 2-byte empty text.
CONST CHAR16  mEmptyText[1] = { 0 };

}  // namespace

// Sets the protocol for the selection callback before building the menu. NULL is a valid result,
// meaning a prompt without a layout menu; anything else is released with FreeKeyboardMenu.
KEYBOARD_LAYOUT_MENU *
BuildKeyboardMenu (IN KEYBOARD_LAYOUT_LIST_PROTOCOL *List, IN KEYBOARD_LAYOUT_SELECT_PROTOCOL *Select, IN BOOLEAN BuiltIn)
{
  mLayoutSelect = Select;
  LAYOUT_MENU  *Menu = BuildLayoutMenu (List, Select, BuiltIn);
  return (Menu != NULL) ? &Menu->Menu : NULL;
}

VOID
FreeKeyboardMenu (IN KEYBOARD_LAYOUT_MENU *Menu)
{
  // The menu is the first member of its storage.
  FreeLayoutMenu ((LAYOUT_MENU *)Menu);
}

EFI_STATUS
EFIAPI
OnKeyboardLayoutSelected (IN VOID *LayoutId)
{
  if ((mLayoutSelect == NULL) || (LayoutId == NULL)) {
    return EFI_NOT_READY;
  }
  return mLayoutSelect->SelectLayout (LayoutId);
}

// Returns EFI_SUCCESS on acceptance, EFI_ABORTED on an allowed Esc, EFI_SECURITY_VIOLATION on
// refusal, or the error of a service or prompt that kept failing. With LockOnFailure a refusal
// halts the system instead of returning. A caller that passes Attempts shares its counter across
// calls and sees what is left.
EFI_STATUS
CredentialPromptLoop (IN CONST CREDENTIAL_USER_RECORD *User, IN BOOLEAN AllowEscape, IN BOOLEAN LockOnFailure,
                      IN BOOLEAN VerifyOnly, IN BOOLEAN ReturnSecret, OUT VOID *Secret, IN UINT16 SecretCapacity,
                      OUT UINT16 *SecretSize, IN OUT UINTN *Attempts)
{
  UINTN                            LocalAttempts = POST_AUTH_ATTEMPTS;
  KEYBOARD_LAYOUT_SELECT_PROTOCOL  *Select = NULL;
  KEYBOARD_LAYOUT_LIST_PROTOCOL    *List   = NULL;
  CREDENTIAL_STORE_PROTOCOL        *Store  = NULL;
  POPUP_PROTOCOL                   *Popup  = NULL;
  UINT8                            *Policy = NULL;
  UINTN                            PolicySize = 0;
  BOOLEAN                          F7Allowed;
  EFI_STATUS                       Status;

  if (Attempts == NULL) {
    Attempts = &LocalAttempts;
  }
  // F7 needs a policy variable of exactly the expected size whose first byte is not 0. The size is
  // tested before the byte is read; a missing variable turns F7 off.
  F7Allowed = !EFI_ERROR (GetVariableAlloc (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, &gQzVendorVariableGuid, (VOID **)&Policy,
                                            &PolicySize)) &&
              (PolicySize == POWER_ON_PASSWORD_POLICY_SIZE) && (Policy[0] != 0);
  FreePoolAndNull ((VOID **)&Policy);

  Status = gBS->LocateProtocol ((EFI_GUID *)&gKeyboardLayoutSelectProtocolGuid, NULL, (VOID **)&Select);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mLayoutSelect = Select;
  Status = gBS->LocateProtocol ((EFI_GUID *)&gKeyboardLayoutListProtocolGuid, NULL, (VOID **)&List);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = GetCredentialStore ((VOID **)&Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // No user means nobody to ask, which counts as success, but only after the layout protocols and
  // the store have been found.
  if (User == NULL) {
    return EFI_SUCCESS;
  }
  Status = GetPopupProtocol ((VOID **)&Popup);
  if (EFI_ERROR (Status)) {
    Select->PrepareBuiltIn ();
    return Status;
  }

  PROMPT_MODE    Mode;
  EFI_STRING_ID  TitleId  = 0;
  UINTN          MaxChars = POST_AUTH_PASSWORD_CHARS;
  EFI_STATUS     LayoutStatus;
  if (IsRecordNamed (User, CREDENTIAL_USER_ADMIN)) {
    Mode = PromptAdmin;
    TitleId = STR_ADMIN_PASSWORD_TITLE;
  } else if (IsRecordNamed (User, CREDENTIAL_USER_LOCAL_TOLVAR)) {
    Mode = PromptResponseCode;
    TitleId = STR_ADMIN_CREDENTIAL_TITLE;
  } else if (IsRecordNamed (User, CREDENTIAL_USER_POWER_ON)) {
    Mode = PromptPowerOn;
    TitleId = STR_POWER_ON_PASSWORD_TITLE;
  } else {
    Mode = PromptDirectory;
    MaxChars = POST_AUTH_DIRECTORY_CHARS;
  }
  // Directory users type with the layout stored in their record, the other modes with the built-in
  // preparation. A failure here skips the whole prompt and ends as a refusal below.
  LayoutStatus = (Mode == PromptDirectory) ? Select->ApplyUserLayout (User->LayoutId) : Select->PrepareBuiltIn ();

  BOOLEAN                  Accepted   = FALSE;
  EFI_STATUS               LastStatus = EFI_SUCCESS;
  EFI_STATUS               Result     = EFI_SUCCESS;
  CHAR16                   *Title     = NULL;
  MESSAGE_LINE             *Lines[POST_AUTH_MAX_LINES + 1] = {};
  UINTN                    LineCount  = 0;
  LIST_ENTRY               HotKeys;
  LAYOUT_MENU              *Menu      = NULL;
  VOID                     *Picture   = NULL;
  UINTN                    PictureSize = 0;
  DIALOG_IMAGE_DESCRIPTOR  *Descriptor = NULL;
  BOOLEAN                  Factory    = IsFactoryModeActive ();
  BOOLEAN                  Response   = (Mode == PromptResponseCode);
  UINTN                    Failures   = 0;   // prompt errors in a row

  // Done outside the condition below, because the cleanup walks this list even when no prompt was
  // shown.
  InitializeListHead (&HotKeys);
  if (!EFI_ERROR (LayoutStatus)) {
    Title = (Mode == PromptDirectory) ? DirectoryTitle (User) : GetAuthString (0, TitleId);
    if (Response) {
      AppendMessageLine (Lines, &LineCount, AllowEscape ? STR_ENTER_RESPONSE_OR_ESC : STR_ENTER_RESPONSE_CODE,
                         POST_AUTH_MAX_LINES);
    } else {
      AppendMessageLine (Lines, &LineCount, STR_ENTER_PASSWORD, POST_AUTH_MAX_LINES);
    }
    if (Mode == PromptPowerOn) {
      // Decides which hint is shown. With an administrator it is "F7 or Esc" or "Esc", depending
      // on F7Allowed; without one it is "F7" or no hint, leaving just the blank line.
      BOOLEAN  AdminExists = CredentialUserExists (0, CREDENTIAL_USER_LOCAL_TOLVAR) || CredentialUserExists (0, CREDENTIAL_USER_ADMIN);
      AppendMessageLine (Lines, &LineCount, STR_EMPTY, POST_AUTH_MAX_LINES);
      if (AdminExists) {
        AppendMessageLine (Lines, &LineCount, F7Allowed ? STR_HINT_F7_OR_ESC : STR_HINT_ESC, POST_AUTH_MAX_LINES);
      } else if (F7Allowed) {
        AppendMessageLine (Lines, &LineCount, STR_HINT_F7, POST_AUTH_MAX_LINES);
      }
    }
    AddHotKey (&HotKeys, SCAN_CODE_F1);
    if ((Mode == PromptPowerOn) && F7Allowed) {
      AddHotKey (&HotKeys, SCAN_CODE_F7);
    }
    if (!Factory && !Response) {
      Menu = BuildLayoutMenu (List, Select, Mode != PromptDirectory);
    }
    if (Response) {
      GetResponseCodeChallenge (User, &Picture, &PictureSize, &Descriptor);
    }

    do {
      EFI_INPUT_KEY  Key     = {};
      UINTN          Chars   = 0;
      CHAR16         *Text   = NULL;
      UINTN          TimeOut = Response ? POST_AUTH_RESPONSE_TIMEOUT : 0;
      UINT32         ScanCode;

      if (Factory) {
        Status = Popup->CredentialPrompt (Title, Descriptor, Lines, &HotKeys, &Key, TRUE, MaxChars, &Chars, &Text, TimeOut);
      } else {
        Status = Popup->LayoutPrompt (Title, Descriptor, Lines, &HotKeys, &Key, TRUE, MaxChars,
                                      (Menu != NULL) ? &Menu->Menu : NULL, &Chars, &Text, TimeOut);
      }
      LastStatus = Status;
      // A key, Esc or a response time-out answers the prompt; other errors in a row are counted.
      Failures   = (!EFI_ERROR (Status) || (Status == EFI_ABORTED) || (Response && (Status == EFI_TIMEOUT))) ? 0 : Failures + 1;
      // Hot keys come back as successful prompts, so they are handled before the entry is judged.
      // Otherwise F1 would be taken for an empty password and cost an attempt.
      if (!EFI_ERROR (Status) && IsHotKey (&HotKeys, &Key, &ScanCode)) {
        ZeroAndFreeText (Text, Chars);
        if (ScanCode == SCAN_CODE_F1) {
          StartFvApplication (0, "1");
        } else {
          // F7 is the only other key ever registered, and only in power-on mode. The password
          // change receives the same attempt counter as this loop, and a verified change also
          // completes this prompt.
          BOOLEAN  Verified = FALSE;
          ChangePowerOnPasswordAtPrompt (User, Popup, Store, &Verified, Attempts);
          Accepted = Verified;
        }
        continue;
      }
      if (!EFI_ERROR (Status)) {
        // The size excludes the terminator: 8 characters are 16 bytes. An empty response code is
        // the exception and is raised to 2 bytes below.
        UINTN         TextBytes = Chars * sizeof (CHAR16);
        CONST CHAR16  *Entry    = (Text != NULL) ? Text : mEmptyText;
        EFI_STATUS    Verdict   = EFI_SECURITY_VIOLATION;
        if (Response) {
          if (Chars == 0) {
            Entry     = mEmptyText;
            TextBytes = sizeof (CHAR16);
          }
          // VerifyOnly chooses between checking the code and authenticating with it. The full
          // status is kept in Verdict because EFI_ACCESS_DENIED must be told apart from an
          // ordinary wrong code further down.
          Verdict = VerifyOnly ? Store->VerifyResponseCode (User->Handle, CREDENTIAL_KIND_RESPONSE_CODE, 0, Entry, TextBytes)
                               : Store->AuthenticateResponseCode (User->Handle, CREDENTIAL_KIND_RESPONSE_CODE, 0, Entry, TextBytes);
          Accepted = (Verdict == EFI_SUCCESS);
        } else if (Mode == PromptAdmin) {
          Accepted = VerifyOnly ? Store->VerifyCredential (User->Handle, CREDENTIAL_KIND_PASSWORD, 0, Entry, TextBytes)
                                : Store->AuthenticateCredential (User->Handle, CREDENTIAL_KIND_PASSWORD, 0, Entry, TextBytes);
        } else {
          // Power-on and directory users are verified here whatever VerifyOnly says; the two modes
          // differ in the credential kind.
          Accepted = Store->VerifyCredential (User->Handle, (Mode == PromptPowerOn) ? CREDENTIAL_KIND_PASSWORD : CREDENTIAL_KIND_DIRECTORY,
                                              0, Entry, TextBytes);
        }
        // Has to run before the text is wiped below. The copy is limited to the capacity in bytes:
        // 20 bytes of text with a capacity of 16 store 16 and report 16.
        if (ReturnSecret && Accepted && (Secret != NULL) && (SecretSize != NULL)) {
          UINTN  Written = (TextBytes < SecretCapacity) ? TextBytes : SecretCapacity;
          CopyMem (Secret, Entry, Written);
          *SecretSize = (UINT16)Written;
        }
        ZeroAndFreeText (Text, Chars);
        if (Accepted) {
          PlayAudioAlert (AudioAlertSuccess);
        } else {
          if (Response) {
            ReplaceFirstLine (Lines, AllowEscape ? STR_ENTER_RESPONSE_AGAIN_OR_ESC : STR_ENTER_RESPONSE_CODE_AGAIN);
          } else {
            ReplaceFirstLine (Lines, STR_ENTER_PASSWORD_AGAIN);
            (*Attempts)--;
          }
          PlayAudioAlert (AudioAlertFailure);
          // The lock comes after the entry has been wiped and the failure sound played, since
          // LockSystem does not return.
          if (Response && (Verdict == EFI_ACCESS_DENIED)) {
            LockSystem ();
          }
        }
        continue;
      }
      ZeroAndFreeText (Text, Chars);
      if (Status == EFI_ABORTED) {
        // When Esc is not allowed, the loop just prompts again without using up an attempt.
        if (AllowEscape) {
          Result = EFI_ABORTED;
          break;
        }
      } else if (Response && (Status == EFI_TIMEOUT)) {
        ShowMessageBox (STR_PIN_TIMEOUT, FALSE, FALSE, STR_OK, 2, (UINTN)STR_PIN_TIMEOUT_LINE1, (UINTN)STR_PIN_TIMEOUT_LINE2);
        // The old challenge is freed first because the next call overwrites both pointers, and the
        // user then answers the new one.
        FreePoolAndNull (&Picture);
        FreePoolAndNull ((VOID **)&Descriptor);
        GetResponseCodeChallenge (User, &Picture, &PictureSize, &Descriptor);
      } else if (Response && (Status == EFI_ACCESS_DENIED)) {
        LockSystem ();
      } else if (Failures >= POST_AUTH_PROMPT_FAILURES) {
        // A prompt that fails at once every time would spin here: end with its error.
        Result = Status;
        break;
      }
    } while (!Accepted && (*Attempts > 0));
  }

  FreeLayoutMenu (Menu);
  FreePoolAndNull ((VOID **)&Title);
  FreeMessageLines (Lines, LineCount);
  FreeHotKeys (&HotKeys);
  FreePoolAndNull (&Picture);
  FreePoolAndNull ((VOID **)&Descriptor);
  if (Accepted) {
    // Acceptance overrides whatever an earlier pass left in Result.
    Result = EFI_SUCCESS;
  } else if ((Result != EFI_ABORTED) && (LastStatus == EFI_SUCCESS)) {
    // Reached when the attempts are used up or the layout could not be prepared, as LastStatus is
    // EFI_SUCCESS in both cases. An allowed Esc or a persistent prompt error bypasses it and
    // returns its own status without locking.
    if (LockOnFailure) {
      LockSystem ();
    }
    Result = EFI_SECURITY_VIOLATION;
  }
  // Undoes a directory user's layout or a menu choice, so that later input starts from the
  // built-in preparation again.
  Select->PrepareBuiltIn ();
  return Result;
}
