/** @file  The power-on authentication: who is listed, how a user is chosen (the selection box or
           a fingerprint), and one count of three wrong entries for the whole authentication. **/
#include "PostAuthInternal.h"

#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <DriverUtilities.h>
#include <MemoryAllocationLib.h>
#include <PcdLib.h>
#include <PlatformPcds.h>
#include <QzVariables.h>
#include <SetupVariables.h>
#include <ImageEntry.h>

namespace {

// Two record names count as the administrator. BuildDisplayName gives both the same administrator
// text, and RunPowerOnAuthentication uses the same test to decide whether a list holds anyone
// else.
BOOLEAN
IsAdministratorRecord (IN CONST CREDENTIAL_USER_RECORD *Record)
{
  return IsRecordNamed (Record, CREDENTIAL_USER_ADMIN) || IsRecordNamed (Record, CREDENTIAL_USER_LOCAL_TOLVAR);
}

// `AdminAtPowerOnAuthPolicy`: absent or non-zero keeps the administrator in the list.
BOOLEAN
AdminVisibleAtPowerOn (VOID)
{
  UINT8    *Data  = NULL;
  UINTN    Size   = 0;
  BOOLEAN  Visible = TRUE;
  // A failed read of any kind, or a variable without a byte in it, leaves Visible TRUE. The size
  // test has to come before Data[0] is read.
  if (!EFI_ERROR (GetVariableAlloc (ADMIN_AT_POWER_ON_AUTH_POLICY_NAME, &gQzVendorVariableGuid, (VOID **)&Data, &Size)) &&
      (Size >= 1)) {
    Visible = (Data[0] != 0);
  }
  FreePoolAndNull ((VOID **)&Data);
  return Visible;
}

}  // namespace

// Removes the first record called Name by moving the later ones down in place, and returns the new
// count. With EmptyAllowed FALSE a list of one record comes back untouched, even when that record
// has the name. Entries past the returned count are stale.
UINTN
DropNamedRecord (IN OUT CREDENTIAL_USER_RECORD *Records, IN UINTN Count, IN CONST CHAR16 *Name, IN BOOLEAN EmptyAllowed)
{
  if ((Count <= 1) && !EmptyAllowed) {
    return Count;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (IsRecordNamed (&Records[Index], Name)) {
      // The ranges overlap, which CopyMem allows. With Count 3 and a match at Index 1, one record
      // moves down and 2 is returned; a match at the last index moves zero bytes.
      CopyMem (&Records[Index], &Records[Index + 1], (Count - Index - 1) * sizeof (CREDENTIAL_USER_RECORD));
      return Count - 1;
    }
  }
  return Count;
}

// Name must have room for POST_AUTH_DISPLAY_NAME_CHARS characters plus the terminator. Longer text
// is cut without an error. An ordinary user with qualifier LAB and name anna is shown as LAB\anna,
// and without a qualifier as anna.
VOID
BuildDisplayName (IN CONST CREDENTIAL_USER_RECORD *Record, IN CONST CHAR16 *AdminText, IN CONST CHAR16 *PowerOnText,
                  OUT CHAR16 *Name)
{
  UINTN  Length = 0;
  // Length is captured by reference, so successive calls continue one string. Max bounds the read
  // of record fields that may fill their array without a terminator, and a NULL Text adds nothing.
  auto   Append = [&] (CONST CHAR16 *Text, UINTN Max) {
    for (UINTN Index = 0; (Text != NULL) && (Index < Max) && (Text[Index] != 0) && (Length < POST_AUTH_DISPLAY_NAME_CHARS);
         Index++) {
      Name[Length++] = Text[Index];
    }
  };
  if (IsAdministratorRecord (Record)) {
    Append (AdminText, POST_AUTH_DISPLAY_NAME_CHARS);
  } else if (IsRecordNamed (Record, CREDENTIAL_USER_POWER_ON)) {
    Append (PowerOnText, POST_AUTH_DISPLAY_NAME_CHARS);
  } else {
    if (Record->Qualifier[0] != 0) {
      Append (Record->Qualifier, CREDENTIAL_USER_QUALIFIER_CHARS);
      Append (u"\\", 1);
    }
    Append (Record->Name, CREDENTIAL_USER_NAME_CHARS);
  }
  Name[Length] = 0;
}

// Asks the store twice, first for the size and then for the records, and trims the result with
// DropNamedRecord. On success the caller frees *Records, even when *Count is 0; on failure both
// outputs stay NULL and 0.
EFI_STATUS
GetPowerOnUserList (IN BOOLEAN AllQualifiers, OUT CREDENTIAL_USER_RECORD **Records, OUT UINTN *Count)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  UINTN                      Size   = 0;
  UINTN                      Found  = 0;
  CONST CHAR16               *Qualifier = AllQualifiers ? u"*" : u"";
  EFI_STATUS                 Status;

  *Records = NULL;
  *Count   = 0;
  Status = GetCredentialStore ((VOID **)&Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Store->FindUser (u"*", Qualifier, &Size, NULL, &Found);
  // The probe passes no buffer, so "too small" is the one answer that leads on. A plain success
  // here is turned into a protocol error.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_PROTOCOL_ERROR;
  }
  // Less than one record's worth of data means an empty list. RunPowerOnAuthentication treats
  // EFI_NOT_FOUND as nobody to authenticate, so this status must stay distinct from real failures.
  if (Size < sizeof (CREDENTIAL_USER_RECORD)) {
    return EFI_NOT_FOUND;
  }
  // The second FindUser call may rewrite Size, so the buffer's real size is kept apart for the
  // bound on Found.
  UINTN  Allocated = Size;
  CREDENTIAL_USER_RECORD  *List = (CREDENTIAL_USER_RECORD *)AllocateZeroPool (Allocated);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Found  = 0;
  Status = Store->FindUser (u"*", Qualifier, &Size, List, &Found);
  if (EFI_ERROR (Status)) {
    FreePool (List);
    return Status;
  }
  // The store's count indexes our buffer: no more records than the buffer holds.
  if (Found > Allocated / sizeof (CREDENTIAL_USER_RECORD)) {
    Found = Allocated / sizeof (CREDENTIAL_USER_RECORD);
  }
  // When users of every qualifier are listed, the shared power-on record goes, unless it is the
  // sole entry.
  if (AllQualifiers) {
    Found = DropNamedRecord (List, Found, CREDENTIAL_USER_POWER_ON, FALSE);
  }
  if (CredentialUserExists (0, CREDENTIAL_USER_LOCAL_TOLVAR)) {
    Found = DropNamedRecord (List, Found, CREDENTIAL_USER_ADMIN, FALSE);
  }
  // This is the one drop that may empty the list, and the caller then gets EFI_SUCCESS with a
  // count of 0.
  Found    = DropNamedRecord (List, Found, CREDENTIAL_USER_REMOTE_TOLVAR, TRUE);
  *Records = List;
  *Count   = Found;
  return EFI_SUCCESS;
}

// Shows one button per name and returns the position of the chosen one. On an error *Index may
// hold no valid choice, so the status has to be checked first.
EFI_STATUS
ShowUserSelectionDialog (IN POPUP_PROTOCOL *Popup, IN CONST CHAR16 *Title, IN CHAR16 **Names, IN UINTN Count, OUT UINTN *Index)
{
  DIALOG_IMAGE_DESCRIPTOR  *Picture = GetSelectionPicture ();
  MESSAGE_LINE             *Lines[2] = {};
  UINTN                    LineCount = 0;
  MESSAGE_BUTTON           **Buttons;
  MESSAGE_BUTTON           *Options;
  EFI_STATUS               Status;

  if ((Count == 0) || (Names == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The message box is given no count. The extra zero-filled pointer ends the button list, just as
  // the second entry of Lines ends the text.
  Buttons = (MESSAGE_BUTTON **)AllocateZeroPool ((Count + 1) * sizeof (MESSAGE_BUTTON *));
  Options = (MESSAGE_BUTTON *)AllocateZeroPool (Count * sizeof (MESSAGE_BUTTON));
  if ((Buttons == NULL) || (Options == NULL)) {
    FreePoolAndNull ((VOID **)&Buttons);
    FreePoolAndNull ((VOID **)&Options);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Option = 0; Option < Count; Option++) {
    Options[Option].Text  = Names[Option];
    Options[Option].Value = Option;
    Buttons[Option]       = &Options[Option];
  }
  AppendMessageLine (Lines, &LineCount, STR_SELECT_A_USER, 1);
  do {
    // Count is not a valid button value, so a box that returns without writing Selected is shown
    // again instead of choosing the first user.
    UINT64  Selected = Count;
    Status = Popup->ShowMessageBox (Title, Picture, Lines, Buttons, 0, TRUE, FALSE, 0, &Selected, FALSE, 0, TRUE);
    if (EFI_ERROR (Status)) {
      break;
    }
    *Index = (UINTN)Selected;
  } while (*Index >= Count);
  FreeMessageLines (Lines, LineCount);
  FreePool (Buttons);
  FreePool (Options);
  return Status;
}

// Runs passes until someone is authenticated or the system locks. A pass filters the list, picks a
// user by fingerprint or selection box, then verifies that user by fingerprint or password.
// Names[i] must belong to Records[i]. Both arrays stay the caller's.
EFI_STATUS
AuthenticatePowerOnUsers (IN POPUP_PROTOCOL *Popup, IN CHAR16 *Title, IN CHAR16 *Blank, IN CHAR16 **Names,
                          IN CREDENTIAL_USER_RECORD *Records, IN UINTN Count)
{
  if ((Popup == NULL) || (Title == NULL) || (Blank == NULL) || (Names == NULL) || (Records == NULL) || (Count == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CREDENTIAL_USER_RECORD  *Copy      = (CREDENTIAL_USER_RECORD *)AllocateZeroPool (Count * sizeof (CREDENTIAL_USER_RECORD));
  CHAR16                  **CopyNames = (CHAR16 **)AllocateZeroPool ((Count + 1) * sizeof (CHAR16 *));
  if ((Copy == NULL) || (CopyNames == NULL)) {
    FreePoolAndNull ((VOID **)&Copy);
    FreePoolAndNull ((VOID **)&CopyNames);
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN  AnyFingerprint = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    AnyFingerprint = AnyFingerprint || UserHasFingerprint (Records[Index].Handle);
  }

  BeginUiSession ();
  // The previous value of the dialog flag is put back at the end, so a flag that was already set
  // stays set.
  BOOLEAN     WasActive  = LibPcdGetExBool (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE);
  LibPcdSetExBoolS (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, TRUE);
  EFI_STATUS  Previous    = EFI_NOT_STARTED;
  EFI_STATUS  Status      = EFI_NOT_STARTED;
  BOOLEAN     NoReader    = FALSE;
  UINTN       Attempts    = POST_AUTH_ATTEMPTS;   // one count for every pass of this authentication
  BOOLEAN     AdminVisible = AdminVisibleAtPowerOn ();

  for (;;) {
    // Names and records are filtered together, so an index picks the record its name shows. A
    // list that hiding the administrator would empty keeps it: nobody is let in unasked.
    BOOLEAN  Hide   = !AdminVisible && (Previous != EFI_ABORTED);
    // Esc in the previous pass makes Hide FALSE, which brings a hidden administrator into the list
    // for this pass. After another outcome the policy applies again.
    UINTN    Listed = 0;
    // A second round runs when the first listed nobody, now with Hide cleared. If the
    // administrator is the single record and hidden, round 0 lists 0 and round 1 lists 1.
    for (UINTN Pass = 0; (Pass < 2) && (Listed == 0); Pass++, Hide = FALSE) {
      for (UINTN Index = 0; Index < Count; Index++) {
        if (Hide && IsRecordNamed (&Records[Index], CREDENTIAL_USER_ADMIN)) {
          continue;
        }
        CopyMem (&Copy[Listed], &Records[Index], sizeof (CREDENTIAL_USER_RECORD));
        CopyNames[Listed] = Names[Index];
        Listed++;
      }
    }
    CopyNames[Listed] = NULL;

    UINTN    Chosen     = 0;
    BOOLEAN  Matched    = FALSE;
    BOOLEAN  Identified = FALSE;
    Status = EFI_SUCCESS;
    // With one listed user there is nothing to choose: Chosen stays 0 and that user goes straight
    // to verification.
    if (Listed > 1) {
      if (AnyFingerprint && !NoReader) {
        UINTN  Index = 0;
        Status = FingerprintIdentifyUser (0, Listed, Title, Blank, CopyNames, &Index, &Matched);
        if (Status == EFI_DEVICE_ERROR) {
          // NoReader lasts for the remaining passes. It also lets the selection box below run in
          // this same pass, which replaces the device error in Status.
          NoReader = TRUE;
        } else if (!EFI_ERROR (Status)) {
          Identified = Matched;
          Chosen     = Index;
          // Without a match, an Index inside the list is a name the user picked, and verification
          // follows. An Index outside it selects nobody, so the pass starts again and Copy is not
          // read out of range.
          if (!Matched && (Index >= Listed)) {
            Status = EFI_NOT_READY;
          }
        }
      }
      if (!AnyFingerprint || NoReader) {
        Status = ShowUserSelectionDialog (Popup, Title, CopyNames, Listed, &Chosen);
      }
    }
    if (!EFI_ERROR (Status) && !Identified) {
      CREDENTIAL_USER_RECORD  *User     = &Copy[Chosen];
      BOOLEAN                 Password  = TRUE;
      if (UserHasFingerprint (User->Handle)) {
        // Choice starts at 1, so the password path opens on EFI_SUCCESS only if the dialog itself
        // sets it to 0.
        UINT32  Choice = 1;
        Matched = FALSE;
        Status  = FingerprintVerifyUser (User, Title, NULL, &Choice, &Matched);
        // Only a match authenticates; without one the password prompt is taken when the user
        // chose it or the reader failed, else the pass starts again.
        if (Matched && !EFI_ERROR (Status)) {
          Password = FALSE;
          Status   = EFI_SUCCESS;
        } else if (((Status == EFI_SUCCESS) && (Choice == 0)) || (Status == EFI_DEVICE_ERROR)) {
          Password = TRUE;
        } else {
          Password = FALSE;
          if (!EFI_ERROR (Status)) {
            Status = EFI_NOT_READY;
          }
        }
      }
      if (Password) {
        // Attempts is passed by address, so wrong entries add up across passes and across users;
        // picking another name does not give a fresh count.
        Status = CredentialPromptLoop (User, TRUE, TRUE, FALSE, FALSE, NULL, 0, NULL, &Attempts);
      }
    }
    // Esc and a fingerprint dialog's answer are the user's and start the pass again. Any other
    // error (a prompt service missing or failing) comes back at once on every pass: it costs an
    // attempt, so the attempt limit ends in the lock instead of a POST that spins for ever.
    if (EFI_ERROR (Status) && (Status != EFI_ABORTED) && (Status != EFI_NOT_READY) && (Status != EFI_SECURITY_VIOLATION)) {
      // The prompt loop may already have used up the count, and an unsigned decrement from 0 would
      // wrap to a huge number of attempts.
      if (Attempts > 0) {
        Attempts--;
      }
      if (Attempts == 0) {
        Status = EFI_SECURITY_VIOLATION;
      }
    }
    if (Status == EFI_SECURITY_VIOLATION) {
      LockSystem ();
      break;   // not reached: the lock halts
    }
    if (!EFI_ERROR (Status)) {
      break;
    }
    Previous = Status;
  }

  // CopyNames holds borrowed pointers into Names, so the array is freed but not the strings.
  FreePool (Copy);
  FreePool (CopyNames);
  LibPcdSetExBoolS (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, WasActive);
  EndUiSession ();
  return Status;
}

// Returns success without a prompt when the store reports an authenticated user, when it has no
// users, or when the list holds nobody but administrators. Otherwise the outcome of
// AuthenticatePowerOnUsers is returned.
EFI_STATUS
RunPowerOnAuthentication (VOID)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  AUTH_USER_POLICY_PROTOCOL  *Policy = NULL;
  POPUP_PROTOCOL             *Popup = NULL;
  CREDENTIAL_USER_RECORD     *Records = NULL;
  UINTN                      Count = 0;
  EFI_STATUS                 Status;

  if (!EFI_ERROR (GetCredentialStore ((VOID **)&Store))) {
    CREDENTIAL_USER_RECORD  State;
    UINTN                   Size = sizeof (State);
    ZeroMem (&State, sizeof (State));
    // A user is authenticated only when the store says so in State, not by answering at all.
    if (!EFI_ERROR (Store->GetUserState (&Size, &State)) && (State.State == CREDENTIAL_STATE_AUTHENTICATED)) {
      return EFI_SUCCESS;
    }
  }
  // Without the policy protocol, or if it fails, the search keeps to records with an empty
  // qualifier.
  BOOLEAN  AllQualifiers = FALSE;
  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gAuthUserPolicyProtocolGuid, NULL, (VOID **)&Policy))) {
    UINT8  Bytes[4] = {};
    if (!EFI_ERROR (Policy->GetPolicy (Bytes))) {
      AllQualifiers = (Bytes[USER_POLICY_ALL_QUALIFIERS_BYTE] != 0);
    }
  }
  Status = GetPowerOnUserList (AllQualifiers, &Records, &Count);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;   // nobody to authenticate
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CHAR16   *Title       = GetAuthString (0, STR_POWER_ON_AUTHENTICATION);
  CHAR16   *Blank       = GetAuthString (0, STR_EMPTY);
  CHAR16   *AdminText   = GetAuthString (0, STR_BIOS_ADMINISTRATOR);
  CHAR16   *PowerOnText = GetAuthString (0, STR_POWER_ON_PASSWORD_TITLE);
  CHAR16   **Names      = (CHAR16 **)AllocateZeroPool ((Count + 1) * sizeof (CHAR16 *));
  // One block holds every name at a fixed stride, so Names points into it and a single free
  // releases them.
  CHAR16   *NameStore   = (CHAR16 *)AllocateZeroPool ((Count + 1) * (POST_AUTH_DISPLAY_NAME_CHARS + 1) * sizeof (CHAR16));
  BOOLEAN  AllAdmins    = TRUE;

  // AdminText and PowerOnText are left out of this test because BuildDisplayName accepts NULL for
  // them.
  if ((Names == NULL) || (NameStore == NULL) || (Title == NULL) || (Blank == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    for (UINTN Index = 0; Index < Count; Index++) {
      Names[Index] = &NameStore[Index * (POST_AUTH_DISPLAY_NAME_CHARS + 1)];
      BuildDisplayName (&Records[Index], AdminText, PowerOnText, Names[Index]);
      AllAdmins = AllAdmins && IsAdministratorRecord (&Records[Index]);
    }
    // AllAdmins starts TRUE, so a list with Count 0 also ends here. The popup protocol is not
    // needed in either case.
    if (AllAdmins) {
      Status = EFI_SUCCESS;
    } else {
      Status = GetPopupProtocol ((VOID **)&Popup);
      if (!EFI_ERROR (Status)) {
        Status = AuthenticatePowerOnUsers (Popup, Title, Blank, Names, Records, Count);
      }
    }
  }
  FreePoolAndNull ((VOID **)&Names);
  FreePoolAndNull ((VOID **)&NameStore);
  FreePoolAndNull ((VOID **)&Records);
  FreePoolAndNull ((VOID **)&Title);
  FreePoolAndNull ((VOID **)&Blank);
  FreePoolAndNull ((VOID **)&AdminText);
  FreePoolAndNull ((VOID **)&PowerOnText);
  return Status;
}

// A wake-on-LAN boot skips authentication unless a password is required for it. QueryPlatformMode
// returning TRUE skips it for any boot.
EFI_STATUS
EFIAPI
AuthenticateAtPowerOn (VOID)
{
  if ((IsWakeOnLanBoot () && !IsWolPasswordRequired ()) || QueryPlatformMode ()) {
    return EFI_SUCCESS;
  }
  return RunPowerOnAuthentication ();
}
