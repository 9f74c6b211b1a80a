/** @file  The credential store: located once and kept in mCredentialStore, and the test whether
           it knows one built-in user. **/
#include <AuthUiHelpers.h>
#include <ImageEntry.h>

// Looks the credential store up on first use and hands the same pointer to later callers; the user
// test goes through that lookup and then asks the store for the name. A failed lookup leaves the
// cache NULL, so the next call searches again.
STATIC CREDENTIAL_STORE_PROTOCOL  *mCredentialStore = NULL;

EFI_STATUS
GetCredentialStore (
  OUT VOID  **Interface
  )
{
  VOID  *Store;

  if (Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (mCredentialStore == NULL) {
    Store = NULL;
    if (EFI_ERROR (gBS->LocateProtocol (&gCredentialStoreProtocolGuid, NULL, &Store)) || (Store == NULL)) {
      return EFI_NOT_FOUND;
    }

    mCredentialStore = (CREDENTIAL_STORE_PROTOCOL *)Store;
  }

  *Interface = mCredentialStore;
  return EFI_SUCCESS;
}

BOOLEAN
CredentialUserExists (
  IN UINTN         Ignored,
  IN CONST CHAR16  *UserName
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store;
  CREDENTIAL_USER_RECORD     Record;
  UINTN                      Size;
  UINTN                      Count;

  if ((UserName == NULL) || EFI_ERROR (GetCredentialStore ((VOID **)&Store)) || (Store->FindUser == NULL)) {
    return FALSE;
  }

  Size  = sizeof (Record);
  Count = 0;
  if (EFI_ERROR (Store->FindUser (UserName, u"", &Size, &Record, &Count))) {
    return FALSE;
  }

  // An error-free answer is not enough: a count of 0 or 2 also gives FALSE.
  return (BOOLEAN)(Count == 1);
}
