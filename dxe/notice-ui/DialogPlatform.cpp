/** @file  The platform services the dialogs consult: dialog suppression, the factory state, the
           dialog-active PCD, the TPL for key polling, the driver's strings and the random bytes
           of the crypto service (factory mode itself and the USB keyboard of a fast boot are the
           boot library's rules).
           Owns mCryptoService and mStringPackage (the HII handle of the driver's strings, added
           on first use and kept). **/
#include "NoticeUiInternal.h"
#include <CryptoService.h>
#include <DebugLog.h>
#include <DialogSuppression.h>
#include <DriverUtilities.h>
#include <AuthUiHelpers.h>
#include <BootOptionPredicates.h>
#include <FactoryMode.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <ModuleGuids.h>
#include <PcdLib.h>
#include <PlatformPcds.h>
#include <BootExecution.h>
#include "NoticeUiStrings.h"

VOID                   *mCryptoService = NULL;
STATIC EFI_HII_HANDLE  mStringPackage  = NULL;

EFI_STATUS
EFIAPI
NoticeUiConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  RunLibraryConstructors (ImageHandle, SystemTable);
  if (EFI_ERROR (gBS->LocateProtocol (&gCryptoServiceProtocolGuid, NULL, &mCryptoService))) {
    mCryptoService = NULL;
  }

  return EFI_SUCCESS;
}

BOOLEAN
IsDialogSuppressed (
  VOID
  )
{
  DIALOG_SUPPRESSION_PROTOCOL  *Suppression = NULL;
  BOOLEAN                      Suppressed   = FALSE;

  if (EFI_ERROR (gBS->LocateProtocol (&gDialogSuppressionProtocolGuid, NULL, (VOID **)&Suppression)) ||
      (Suppression == NULL) || (Suppression->GetSuppressState == NULL)) {
    return FALSE;
  }

  if (EFI_ERROR (Suppression->GetSuppressState (&Suppressed))) {
    return FALSE;
  }

  return Suppressed;
}

VOID
SetFactoryModeState (
  IN UINT32  Mode
  )
{
  FACTORY_MODE_PROTOCOL  *FactoryMode = NULL;

  if (EFI_ERROR (GetFactoryModeProtocol ((VOID **)&FactoryMode)) || (FactoryMode == NULL) ||
      (FactoryMode->SetFactoryState == NULL)) {
    return;
  }

  // The platform's answer changes nothing here: the dialog goes on either way.
  FactoryMode->SetFactoryState (&Mode);
}

VOID
SetDialogActive (
  IN BOOLEAN  Active
  )
{
  EFI_STATUS  Status;

  Status = LibPcdSetExBoolS (&gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, Active);
  if (EFI_ERROR (Status)) {
    // A platform without the flag still gets its dialog.
    LOG_WARN ("NoticeUi: PcdDialogActive not set to %u: %r\n", (UINT32)Active, Status);
  }
}

EFI_TPL
DropToApplicationTpl (
  VOID
  )
{
  EFI_TPL  CallerTpl;

  CallerTpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (CallerTpl);
  gBS->RestoreTPL (TPL_APPLICATION);
  return CallerTpl;
}

VOID
RestoreCallerTpl (
  IN EFI_TPL  CallerTpl
  )
{
  gBS->RaiseTPL (CallerTpl);
}

CHAR16 *
GetNoticeString (
  IN EFI_STRING_ID  Id
  )
{
  EFI_STATUS  Status;

  if (mStringPackage == NULL) {
    // The constructor's lookup may have come before the database: a driver loaded that early
    // still gets its strings once the database is there.
    if ((gHiiDatabase == NULL) &&
        EFI_ERROR (gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&gHiiDatabase)))
    {
      gHiiDatabase = NULL;
    }

    if (gHiiDatabase == NULL) {
      return NULL;
    }

    Status = gHiiDatabase->NewPackageList (gHiiDatabase, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gNoticeUiHiiPackageList,
                                           gImageHandle, &mStringPackage);
    if (EFI_ERROR (Status)) {
      LOG_ERROR ("NoticeUi: string package not added: %r\n", Status);
      mStringPackage = NULL;
      return NULL;
    }
  }

  return HiiGetStringWithFallback (mStringPackage, Id);
}

EFI_STATUS
GetRandomBytes (
  OUT VOID   *Buffer,
  IN  UINTN  Size
  )
{
  CRYPTO_SERVICE_PROTOCOL  *Crypto;

  // A service that arrived after the driver started is taken as well.
  if (mCryptoService == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol (&gCryptoServiceProtocolGuid, NULL, &mCryptoService))) {
      mCryptoService = NULL;
    }
  }

  Crypto = (CRYPTO_SERVICE_PROTOCOL *)mCryptoService;
  if ((Crypto == NULL) || (Crypto->GetRandomBytes == NULL)) {
    return EFI_NOT_FOUND;
  }

  return Crypto->GetRandomBytes (Buffer, Size, NULL);
}

// What the shared message-box and audio helpers take from this driver.
CONST AUTH_UI_HELPER_CONFIG  gAuthUiHelperConfig = {
  &gNoticeUiStringPackageListGuid,
  GetVariableAlloc
};
