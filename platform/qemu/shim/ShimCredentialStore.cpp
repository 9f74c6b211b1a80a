/** @file  The shim's credential store: the response-code administrator `TolvarLocalUser1` and its
           challenge (challenge=<text>, at most SHIM_CONFIG_VALUE_SIZE - 1 characters; without it
           there is no such user), and password users (user=<Name>:<text>, one parameter each, at
           most SHIM_STORE_MAX_USERS), answered by FindUser (+0x38, the name "*" lists the password
           users), VerifyCredential and AuthenticateCredential (+0x18, +0x20), GetUserState
           (+0x48: nobody is authenticated), BeginAuthentication (+0x28), DeleteUser (+0x10),
           CommitPendingUser (+0x60) and GetResponseChallenge (+0x90) with its size probe; Setup's
           change session: BeginChange (+0x68, EFI_ALREADY_STARTED while one is open), CreateUser
           (+0x00) and ChangeCredential (+0x08) inside it, EndChange (+0x70) keeping the changes or
           putting the users back as the session found them. Every call is logged, a password
           never: only lengths and whether it was accepted. The other slots log their use and
           return EFI_UNSUPPORTED. Owns the challenge text and the users. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <BaseMemoryLib.h>
#include <CredentialStore.h>
#include <ImageEntry.h>
#include <QemuMarker.h>

#define SHIM_STORE_USER_HANDLE  1
#define SHIM_STORE_MAX_USERS    4

typedef struct {
  CHAR16   Name[CREDENTIAL_USER_NAME_CHARS];
  CHAR8    Password[SHIM_CONFIG_VALUE_SIZE];
  UINTN    Length;
  UINT64   Handle;
  BOOLEAN  Present;
} SHIM_STORE_USER;

STATIC CHAR8            mChallenge[SHIM_CONFIG_VALUE_SIZE];
STATIC UINTN            mChallengeLength;
STATIC BOOLEAN          mHasChallengeUser;
STATIC SHIM_STORE_USER  mUsers[SHIM_STORE_MAX_USERS];
STATIC UINTN            mUserCount;

STATIC BOOLEAN
SameName (IN CONST CHAR16 *A, IN CONST CHAR16 *B)
{
  UINTN  Index;
  for (Index = 0; (Index < CREDENTIAL_USER_NAME_CHARS) && (A[Index] != 0) && (A[Index] == B[Index]); Index++) {
  }
  return (Index < CREDENTIAL_USER_NAME_CHARS) && (A[Index] == B[Index]);
}

STATIC SHIM_STORE_USER *
UserNamed (IN CONST CHAR16 *Name)
{
  for (UINTN Index = 0; Index < mUserCount; Index++) {
    if (mUsers[Index].Present && SameName (mUsers[Index].Name, Name)) {
      return &mUsers[Index];
    }
  }
  return NULL;
}

STATIC SHIM_STORE_USER *
UserByHandle (IN UINT64 Handle)
{
  for (UINTN Index = 0; Index < mUserCount; Index++) {
    if (mUsers[Index].Present && (mUsers[Index].Handle == Handle)) {
      return &mUsers[Index];
    }
  }
  return NULL;
}

STATIC VOID
FillRecord (OUT CREDENTIAL_USER_RECORD *Record, IN CONST CHAR16 *Name, IN UINT64 Handle)
{
  SetMem (Record, sizeof (*Record), 0);
  Record->Handle = Handle;
  for (UINTN Index = 0; (Name[Index] != 0) && (Index < CREDENTIAL_USER_NAME_CHARS - 1); Index++) {
    Record->Name[Index] = Name[Index];
  }
}

STATIC BOOLEAN
IsStoreUser (IN CONST CHAR16 *Name)
{
  CONST CHAR16  *User = CREDENTIAL_USER_LOCAL_TOLVAR;

  while ((*User != 0) && (*Name == *User)) {
    Name++;
    User++;
  }
  return *Name == *User;
}

STATIC EFI_STATUS EFIAPI
StoreFindUser (IN CONST CHAR16 *Name, IN CONST CHAR16 *Qualifier, IN OUT UINTN *Size,
               OUT CREDENTIAL_USER_RECORD *Records, OUT UINTN *Count)
{
  EFI_STATUS       Status;
  QZ_MARKER_LINE   Line;
  SHIM_STORE_USER  *User = NULL;
  BOOLEAN          All   = (Name != NULL) && (Name[0] == u'*') && (Name[1] == 0);

  if ((Name == NULL) || (Qualifier == NULL) || (Size == NULL) || (Count == NULL)) {
    Status = EFI_INVALID_PARAMETER;
  } else if (All) {
    UINTN  Listed = 0;
    for (UINTN Index = 0; Index < mUserCount; Index++) {
      Listed += mUsers[Index].Present ? 1 : 0;
    }
    if (Listed == 0) {
      Status = EFI_NOT_FOUND;
    } else if ((Records == NULL) || (*Size < Listed * sizeof (CREDENTIAL_USER_RECORD))) {
      *Size  = Listed * sizeof (CREDENTIAL_USER_RECORD);
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      UINTN  At = 0;
      for (UINTN Index = 0; Index < mUserCount; Index++) {
        if (mUsers[Index].Present) {
          FillRecord (&Records[At++], mUsers[Index].Name, mUsers[Index].Handle);
        }
      }
      *Size  = Listed * sizeof (CREDENTIAL_USER_RECORD);
      *Count = Listed;
      Status = EFI_SUCCESS;
    }
  } else if (Qualifier[0] != 0) {
    Status = EFI_NOT_FOUND;
  } else if (!(mHasChallengeUser && IsStoreUser (Name)) && ((User = UserNamed (Name)) == NULL)) {
    Status = EFI_NOT_FOUND;
  } else if ((*Size < sizeof (CREDENTIAL_USER_RECORD)) || (Records == NULL)) {
    *Size  = sizeof (CREDENTIAL_USER_RECORD);
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    FillRecord (Records, Name, (User != NULL) ? User->Handle : SHIM_STORE_USER_HANDLE);
    *Count = 1;
    Status = EFI_SUCCESS;
  }
  MarkerBegin (&Line, "SHIM", "CredentialStore", "FindUser");
  if (Name != NULL) {
    MarkerAddUnicode (&Line, "name", Name, CREDENTIAL_USER_NAME_CHARS);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// TRUE when Bytes of Data are the user's password as UCS-2, with or without its NUL.
STATIC BOOLEAN
PasswordMatches (IN CONST SHIM_STORE_USER *User, IN CONST VOID *Data, IN UINTN Bytes)
{
  CONST CHAR16  *Text = (CONST CHAR16 *)Data;

  if ((Bytes != User->Length * sizeof (CHAR16)) && (Bytes != (User->Length + 1) * sizeof (CHAR16))) {
    return FALSE;
  }
  if ((Text == NULL) && (User->Length != 0)) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < User->Length; Index++) {
    if (Text[Index] != (CHAR16)(UINT8)User->Password[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

STATIC BOOLEAN
CheckCredential (IN CONST CHAR8 *Member, IN UINT64 Handle, IN UINTN Kind, IN CONST VOID *Data, IN UINTN Bytes)
{
  SHIM_STORE_USER  *User    = UserByHandle (Handle);
  BOOLEAN          Accepted = (User != NULL) && PasswordMatches (User, Data, Bytes);
  QZ_MARKER_LINE   Line;

  MarkerBegin (&Line, "SHIM", "CredentialStore", Member);
  MarkerAddHex (&Line, "handle", Handle);
  MarkerAddDecimal (&Line, "kind", Kind);
  MarkerAddDecimal (&Line, "bytes", Bytes);
  MarkerAddBool (&Line, "accepted", Accepted);
  MarkerEmit (&Line);
  return Accepted;
}

STATIC BOOLEAN EFIAPI
StoreVerifyCredential (IN UINT64 Handle, IN UINTN Kind, IN UINTN Mode, IN CONST VOID *Data, IN UINTN Bytes)
{
  return CheckCredential ("VerifyCredential", Handle, Kind, Data, Bytes);
}

STATIC BOOLEAN EFIAPI
StoreAuthenticateCredential (IN UINT64 Handle, IN UINTN Kind, IN UINTN Mode, IN CONST VOID *Data, IN UINTN Bytes)
{
  return CheckCredential ("AuthenticateCredential", Handle, Kind, Data, Bytes);
}

STATIC EFI_STATUS
LogHandleCall (IN CONST CHAR8 *Member, IN UINT64 Handle, IN CONST CHAR16 *Name OPTIONAL, IN EFI_STATUS Status)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "CredentialStore", Member);
  MarkerAddHex (&Line, "handle", Handle);
  if (Name != NULL) {
    MarkerAddUnicode (&Line, "name", Name, CREDENTIAL_USER_NAME_CHARS);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
StoreBeginAuthentication (VOID)
{
  return LogHandleCall ("BeginAuthentication", 0, NULL, EFI_SUCCESS);
}

// Nobody is authenticated before the power-on prompt.
STATIC EFI_STATUS EFIAPI
StoreGetUserState (IN OUT UINTN *Size, OUT CREDENTIAL_USER_RECORD *Record)
{
  return LogHandleCall ("GetUserState", 0, NULL, EFI_NOT_FOUND);
}

STATIC BOOLEAN EFIAPI
StoreDeleteUser (IN UINT64 Handle)
{
  SHIM_STORE_USER  *User = UserByHandle (Handle);
  if (User != NULL) {
    User->Present = FALSE;
  }
  LogHandleCall ("DeleteUser", Handle, NULL, (User != NULL) ? EFI_SUCCESS : EFI_NOT_FOUND);
  return User != NULL;
}

STATIC EFI_STATUS EFIAPI
StoreCommitPendingUser (IN UINT64 Handle, IN CONST CHAR16 *Name)
{
  return LogHandleCall ("CommitPendingUser", Handle, Name, (UserByHandle (Handle) != NULL) ? EFI_SUCCESS : EFI_NOT_FOUND);
}

STATIC EFI_STATUS EFIAPI
StoreGetResponseChallenge (IN UINT64 Handle, IN UINTN Kind, IN UINTN Format, IN CONST CREDENTIAL_USER_RECORD *User,
                           IN OUT UINT32 *Flags, OUT VOID *Buffer OPTIONAL, IN OUT UINTN *Size)
{
  EFI_STATUS      Status;
  UINT32          FlagsIn = (Flags == NULL) ? 0 : *Flags;
  QZ_MARKER_LINE  Line;

  if ((User == NULL) || (Flags == NULL) || (Size == NULL) || (Handle != SHIM_STORE_USER_HANDLE)) {
    Status = EFI_INVALID_PARAMETER;
  } else if ((Buffer == NULL) || (*Size < mChallengeLength)) {
    *Flags = 0;
    *Size  = mChallengeLength;
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    CopyMem (Buffer, mChallenge, mChallengeLength);
    *Size  = mChallengeLength;
    Status = EFI_SUCCESS;
  }
  MarkerBegin (&Line, "SHIM", "CredentialStore", "GetResponseChallenge");
  MarkerAddHex (&Line, "handle", Handle);
  MarkerAddDecimal (&Line, "kind", Kind);
  MarkerAddDecimal (&Line, "format", Format);
  MarkerAddDecimal (&Line, "flags-in", FlagsIn);
  MarkerAddBool (&Line, "probe", Buffer == NULL);
  MarkerAddDecimal (&Line, "size", (Size == NULL) ? 0 : *Size);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC BOOLEAN          mSessionOpen;
STATIC SHIM_STORE_USER  mSessionUsers[SHIM_STORE_MAX_USERS];
STATIC UINTN            mSessionUserCount;

STATIC EFI_STATUS EFIAPI
StoreBeginChange (VOID)
{
  EFI_STATUS  Status = mSessionOpen ? EFI_ALREADY_STARTED : EFI_SUCCESS;

  if (!mSessionOpen) {
    CopyMem (mSessionUsers, mUsers, sizeof (mUsers));
    mSessionUserCount = mUserCount;
    mSessionOpen      = TRUE;
  }
  return LogHandleCall ("BeginChange", 0, NULL, Status);
}

STATIC EFI_STATUS EFIAPI
StoreEndChange (IN BOOLEAN Commit)
{
  QZ_MARKER_LINE  Line;
  EFI_STATUS      Status = mSessionOpen ? EFI_SUCCESS : EFI_NOT_STARTED;

  if (mSessionOpen && !Commit) {
    CopyMem (mUsers, mSessionUsers, sizeof (mUsers));
    mUserCount = mSessionUserCount;
  }
  SetMem (mSessionUsers, sizeof (mSessionUsers), 0);
  mSessionOpen = FALSE;
  MarkerBegin (&Line, "SHIM", "CredentialStore", "EndChange");
  MarkerAddBool (&Line, "commit", Commit);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// Text as the store keeps it (ASCII); FALSE for a text it cannot keep.
STATIC BOOLEAN
KeepText (IN CONST CHAR16 *Text, OUT CHAR8 *Password, OUT UINTN *Length)
{
  UINTN  Index;

  for (Index = 0; (Text != NULL) && (Text[Index] != 0); Index++) {
    if ((Index >= SHIM_CONFIG_VALUE_SIZE - 1) || (Text[Index] > 0x7E)) {
      return FALSE;
    }
    Password[Index] = (CHAR8)Text[Index];
  }
  Password[Index] = '\0';
  *Length         = Index;
  return (Text != NULL) && (Index != 0);
}

STATIC EFI_STATUS EFIAPI
StoreCreateUser (IN CONST CHAR16 *Name, IN CONST CHAR16 *Text, IN OUT UINT32 *Handle)
{
  SHIM_STORE_USER  *User   = NULL;
  EFI_STATUS       Status  = EFI_SUCCESS;
  UINTN            Index;
  QZ_MARKER_LINE   Line;

  if ((Name == NULL) || (Handle == NULL) || (Name[0] == 0)) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!mSessionOpen) {
    Status = EFI_NOT_READY;
  } else if (UserNamed (Name) != NULL) {
    Status = EFI_ALREADY_STARTED;
  } else if (mUserCount >= SHIM_STORE_MAX_USERS) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    User = &mUsers[mUserCount];
    SetMem (User, sizeof (*User), 0);
    for (Index = 0; (Name[Index] != 0) && (Index < CREDENTIAL_USER_NAME_CHARS - 1); Index++) {
      User->Name[Index] = Name[Index];
    }
    if (!KeepText (Text, User->Password, &User->Length)) {
      SetMem (User, sizeof (*User), 0);
      Status = EFI_SECURITY_VIOLATION;
    } else {
      User->Handle  = SHIM_STORE_USER_HANDLE + 1 + mUserCount;
      User->Present = TRUE;
      *Handle       = (UINT32)User->Handle;
      mUserCount++;
    }
  }
  MarkerBegin (&Line, "SHIM", "CredentialStore", "CreateUser");
  if (Name != NULL) {
    MarkerAddUnicode (&Line, "name", Name, CREDENTIAL_USER_NAME_CHARS);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
StoreChangeCredential (IN UINT64 Handle, IN UINTN Mode, IN CONST CHAR16 *OldText, IN CONST CHAR16 *NewText)
{
  SHIM_STORE_USER  *User = UserByHandle (Handle);
  CHAR8            Password[SHIM_CONFIG_VALUE_SIZE];
  UINTN            Length  = 0;
  BOOLEAN          OldOk   = FALSE;
  EFI_STATUS       Status;
  QZ_MARKER_LINE   Line;

  if (User != NULL) {
    for (Length = 0; (OldText != NULL) && (OldText[Length] != 0); Length++) {
    }
    OldOk = (OldText != NULL) && PasswordMatches (User, OldText, Length * sizeof (CHAR16));
  }
  if (!mSessionOpen) {
    Status = EFI_NOT_READY;
  } else if (User == NULL) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!OldOk) {
    Status = EFI_ACCESS_DENIED;
  } else if (!KeepText (NewText, Password, &Length)) {
    Status = EFI_SECURITY_VIOLATION;
  } else {
    CopyMem (User->Password, Password, sizeof (Password));
    User->Length = Length;
    Status       = EFI_SUCCESS;
  }
  SetMem (Password, sizeof (Password), 0);
  MarkerBegin (&Line, "SHIM", "CredentialStore", "ChangeCredential");
  MarkerAddHex (&Line, "handle", Handle);
  MarkerAddBool (&Line, "old-accepted", OldOk);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

#define STORE_SLOT(N)  STATIC EFI_STATUS EFIAPI StoreSlot##N (VOID) { return ShimLogUntypedSlot ("CredentialStore", N); }
STORE_SLOT (6)
STORE_SLOT (8) STORE_SLOT (10) STORE_SLOT (11)
STORE_SLOT (15) STORE_SLOT (16) STORE_SLOT (17) STORE_SLOT (19) STORE_SLOT (20)

STATIC CREDENTIAL_STORE_PROTOCOL  mStore = {
  StoreCreateUser, StoreChangeCredential, StoreDeleteUser,
  StoreVerifyCredential, StoreAuthenticateCredential, StoreBeginAuthentication, (VOID *)StoreSlot6, StoreFindUser,
  (VOID *)StoreSlot8, StoreGetUserState, (CREDENTIAL_GET_ID)StoreSlot10,
  (CREDENTIAL_GET_KINDS)StoreSlot11, StoreCommitPendingUser, StoreBeginChange,
  StoreEndChange, (CREDENTIAL_IDENTIFY)StoreSlot15, { (VOID *)StoreSlot16, (VOID *)StoreSlot17 },
  StoreGetResponseChallenge, (CREDENTIAL_CHECK_RESPONSE)StoreSlot19, (CREDENTIAL_CHECK_RESPONSE)StoreSlot20
};

// One user=<Name>:<text> parameter.
STATIC BOOLEAN
AddUser (IN CONST CHAR8 *Value)
{
  SHIM_STORE_USER  *User;
  UINTN            Index;

  if (mUserCount >= SHIM_STORE_MAX_USERS) {
    return FALSE;
  }
  User = &mUsers[mUserCount];
  SetMem (User, sizeof (*User), 0);
  for (Index = 0; (Value[Index] != '\0') && (Value[Index] != ':'); Index++) {
    if (Index >= CREDENTIAL_USER_NAME_CHARS - 1) {
      return FALSE;
    }
    User->Name[Index] = (CHAR16)(UINT8)Value[Index];
  }
  if ((Index == 0) || (Value[Index] != ':')) {
    return FALSE;
  }
  for (Value += Index + 1; (Value[User->Length] != '\0') && (User->Length < sizeof (User->Password) - 1); User->Length++) {
    User->Password[User->Length] = Value[User->Length];
  }
  User->Handle  = SHIM_STORE_USER_HANDLE + 1 + mUserCount;
  User->Present = TRUE;
  mUserCount++;
  return TRUE;
}

EFI_STATUS
ShimInstallCredentialStore (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "challenge", "user" };
  CONST CHAR8                 *Text;
  EFI_HANDLE                  Handle = NULL;

  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys))) {
    return EFI_INVALID_PARAMETER;
  }
  mUserCount = 0;
  for (UINTN Index = 0; Index < Step->ParamCount; Index++) {
    CONST CHAR8  *Key = Step->Params[Index].Key;
    if ((Key[0] == 'u') && (Key[1] == 's') && (Key[2] == 'e') && (Key[3] == 'r') && (Key[4] == '\0') &&
        !AddUser (Step->Params[Index].Value)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Text = ShimStepParam (Step, "challenge");
  mHasChallengeUser = (Text != NULL);
  for (mChallengeLength = 0; (Text != NULL) && (Text[mChallengeLength] != '\0') &&
                             (mChallengeLength < sizeof (mChallenge) - 1); mChallengeLength++) {
    mChallenge[mChallengeLength] = Text[mChallengeLength];
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mStore);
}
