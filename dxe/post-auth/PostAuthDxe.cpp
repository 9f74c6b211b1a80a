/** @file  Entry point of PostAuthDxe: the string package and the two POST authentication
           protocols on one handle, and the wrappers of the administrator members. **/
#include "PostAuthInternal.h"

#include <BootExecution.h>
#include <Protocol/HiiDatabase.h>
#include <ImageEntry.h>

namespace {

POST_AUTH_PROTOCOL  mPostAuthProtocol = {
  AuthenticateAdmin, AuthenticateAdminCancelable, AuthenticateAtPowerOn, ProcessPendingPowerOnPassword,
  IsAdminAuthenticated, VerifyAdmin, AuthenticateAdminGetSecret
};

// Slot 9 is stored at entry.
POST_AUTH2_PROTOCOL  mPostAuth2Protocol = {
  AuthenticateAdmin, AuthenticateAdminCancelable, AuthenticateAtPowerOn, ProcessPendingPowerOnPassword,
  IsAdminAuthenticated, VerifyAdmin, AuthenticateAdminGetSecret, AuthenticateForCommand, ReverifyAdmin, NULL
};

EFI_STATUS
RunAdminWrapper (IN BOOLEAN AllowEscape, IN BOOLEAN LockOnFailure, IN BOOLEAN VerifyOnly, IN BOOLEAN ReturnSecret,
                 IN BOOLEAN ForcePrompt, OUT VOID *Secret, IN UINT16 SecretCapacity, OUT UINT16 *SecretSize)
{
  if (QueryPlatformMode ()) {
    return EFI_SUCCESS;
  }
  BeginUiSession ();
  EFI_STATUS  Status = AuthenticateAdminCore (AllowEscape, LockOnFailure, VerifyOnly, ReturnSecret, ForcePrompt, Secret,
                                              SecretCapacity, SecretSize);
  EndUiSession ();
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI AuthenticateAdmin (VOID) { return RunAdminWrapper (FALSE, TRUE, FALSE, FALSE, FALSE, NULL, 0, NULL); }
EFI_STATUS EFIAPI AuthenticateAdminCancelable (VOID) { return RunAdminWrapper (TRUE, FALSE, FALSE, FALSE, FALSE, NULL, 0, NULL); }
EFI_STATUS EFIAPI VerifyAdmin (VOID) { return RunAdminWrapper (FALSE, TRUE, TRUE, FALSE, FALSE, NULL, 0, NULL); }
EFI_STATUS EFIAPI ReverifyAdmin (IN BOOLEAN AllowEscape) { return RunAdminWrapper (AllowEscape, TRUE, TRUE, FALSE, TRUE, NULL, 0, NULL); }

EFI_STATUS
EFIAPI
AuthenticateAdminGetSecret (OUT VOID *Secret, IN OUT UINT16 *SecretSize)
{
  // *SecretSize becomes the bytes written: 0 unless an entry was accepted and copied.
  UINT16  Capacity = 0;
  if (SecretSize != NULL) {
    Capacity    = *SecretSize;
    *SecretSize = 0;
  }
  return RunAdminWrapper (FALSE, TRUE, FALSE, TRUE, FALSE, Secret, Capacity, SecretSize);
}

EFI_STATUS
EFIAPI
PostAuthDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HANDLE                 Handle   = NULL;
  EFI_HII_DATABASE_PROTOCOL  *Database = NULL;
  EFI_HII_HANDLE             Strings  = NULL;

  mPostAuth2Protocol.ConfirmOsPasswordRequest = ConfirmOsPasswordRequest;
  // Without HII the prompts have no texts, but the protocols still answer (no administrator
  // member succeeds on a missing text: the prompts fail closed).
  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database))) {
    Database->NewPackageList (Database, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gPostAuthHiiPackageList, ImageHandle, &Strings);
  }
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &gPostAuthProtocolGuid, &mPostAuthProtocol,
                                                 &gPostAuth2ProtocolGuid, &mPostAuth2Protocol, NULL);
}
