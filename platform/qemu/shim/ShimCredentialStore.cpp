/** @file  The shim's credential store: the response-code administrator `TolvarLocalUser1` and its
           challenge (challenge=<text>, at most SHIM_CONFIG_VALUE_SIZE - 1 characters), answered
           by FindUser (+0x38) and GetResponseChallenge (+0x90) with its size probe. Every call
           is logged; the other slots log their use and return EFI_UNSUPPORTED. Owns the
           challenge text. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <BaseMemoryLib.h>
#include <CredentialStore.h>
#include <ImageEntry.h>
#include <QemuMarker.h>

#define SHIM_STORE_USER_HANDLE  1

STATIC CHAR8  mChallenge[SHIM_CONFIG_VALUE_SIZE];
STATIC UINTN  mChallengeLength;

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
  EFI_STATUS      Status;
  QZ_MARKER_LINE  Line;
  UINTN           Index;

  if ((Name == NULL) || (Qualifier == NULL) || (Size == NULL) || (Count == NULL)) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!IsStoreUser (Name) || (Qualifier[0] != 0)) {
    Status = EFI_NOT_FOUND;
  } else if ((*Size < sizeof (CREDENTIAL_USER_RECORD)) || (Records == NULL)) {
    *Size  = sizeof (CREDENTIAL_USER_RECORD);
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    SetMem (Records, sizeof (*Records), 0);
    Records->Handle = SHIM_STORE_USER_HANDLE;
    for (Index = 0; (Name[Index] != 0) && (Index < CREDENTIAL_USER_NAME_CHARS - 1); Index++) {
      Records->Name[Index] = Name[Index];
    }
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

#define STORE_SLOT(N)  STATIC EFI_STATUS EFIAPI StoreSlot##N (VOID) { return ShimLogUntypedSlot ("CredentialStore", N); }
STORE_SLOT (0) STORE_SLOT (1) STORE_SLOT (2) STORE_SLOT (3) STORE_SLOT (4) STORE_SLOT (5) STORE_SLOT (6)
STORE_SLOT (8) STORE_SLOT (9) STORE_SLOT (10) STORE_SLOT (11) STORE_SLOT (12) STORE_SLOT (13) STORE_SLOT (14)
STORE_SLOT (15) STORE_SLOT (16) STORE_SLOT (17) STORE_SLOT (19) STORE_SLOT (20)

STATIC CREDENTIAL_STORE_PROTOCOL  mStore = {
  (CREDENTIAL_CREATE_USER)StoreSlot0, (CREDENTIAL_CHANGE)StoreSlot1, (CREDENTIAL_DELETE_USER)StoreSlot2,
  (CREDENTIAL_VERIFY)StoreSlot3, (CREDENTIAL_VERIFY)StoreSlot4, StoreSlot5, (VOID *)StoreSlot6, StoreFindUser,
  (VOID *)StoreSlot8, (CREDENTIAL_GET_USER_STATE)StoreSlot9, (CREDENTIAL_GET_ID)StoreSlot10,
  (CREDENTIAL_GET_KINDS)StoreSlot11, (CREDENTIAL_COMMIT_PENDING)StoreSlot12, StoreSlot13,
  (CREDENTIAL_END_CHANGE)StoreSlot14, (CREDENTIAL_IDENTIFY)StoreSlot15, { (VOID *)StoreSlot16, (VOID *)StoreSlot17 },
  StoreGetResponseChallenge, (CREDENTIAL_CHECK_RESPONSE)StoreSlot19, (CREDENTIAL_CHECK_RESPONSE)StoreSlot20
};

EFI_STATUS
ShimInstallCredentialStore (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "challenge" };
  CONST CHAR8                 *Text;
  EFI_HANDLE                  Handle = NULL;

  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys))) {
    return EFI_INVALID_PARAMETER;
  }
  Text = ShimStepParam (Step, "challenge");
  for (mChallengeLength = 0; (Text != NULL) && (Text[mChallengeLength] != '\0') &&
                             (mChallengeLength < sizeof (mChallenge) - 1); mChallengeLength++) {
    mChallenge[mChallengeLength] = Text[mChallengeLength];
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mStore);
}
