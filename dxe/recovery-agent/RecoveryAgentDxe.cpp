/** @file  Entry point of RecoveryAgentDxe and its event notifies: the OS_RECOVERY_PROTOCOL
           install, the markers and events a POST needs, and the four ways a recovery request
           reaches StartRecovery (RecoveryTriggers.cpp). **/
#include <Uefi.h>
#include <Guid/EventGroup.h>

#include "RecoveryAgentInternal.h"
#include "RecoveryRun.h"

#include <BootExecution.h>
#include <ImageEntry.h>
#include <BootFailureEvent.h>
#include <BootOptionPredicates.h>
#include <DebugLog.h>
#include <DriverUtilities.h>
#include <FullBootRequired.h>
#include <MemoryAllocationLib.h>
#include <NameFilter.h>
#include <PcdLib.h>
#include <PostAuth.h>
#include <RecoverySessionToken.h>

STATIC OS_RECOVERY_PROTOCOL  mOsRecovery = { StartRecovery };
// The two ReadyToBoot events of the triggers, until they are closed.
STATIC EFI_EVENT  mRequestEvent;
STATIC EFI_EVENT  mPendingTriggerEvent;

STATIC
EFI_STATUS
CreateGroupEvent (
  IN CONST EFI_GUID    *Group,
  IN EFI_EVENT_NOTIFY  Notify,
  OUT EFI_EVENT        *Kept OPTIONAL = NULL
  )
{
  EFI_EVENT   Event;
  EFI_STATUS  Status;

  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, Group, &Event);
  if (!EFI_ERROR (Status) && (Kept != NULL)) {
    *Kept = Event;
  }
  return Status;
}

STATIC
VOID
CloseKeptEvent (
  IN OUT EFI_EVENT  *Event
  )
{
  if (*Event != NULL) {
    gBS->CloseEvent (*Event);
    *Event = NULL;
  }
}

// A recovery that boots an image of its own must not see its triggers fire at that boot.
VOID
CloseRecoveryReadyToBootEvents (
  VOID
  )
{
  CloseKeptEvent (&mRequestEvent);
  CloseKeptEvent (&mPendingTriggerEvent);
}

VOID
ForgetRecoveryReadyToBootEvents (
  VOID
  )
{
  mRequestEvent        = NULL;
  mPendingTriggerEvent = NULL;
}

// A notify closes its own event; the kept handle goes with it.
STATIC
VOID
CloseNotifyEvent (
  IN     EFI_EVENT  Event,
  IN OUT EFI_EVENT  *Kept
  )
{
  gBS->CloseEvent (Event);
  if (*Kept == Event) {
    *Kept = NULL;
  }
}

STATIC
EFI_STATUS
InstallMarker (
  IN CONST EFI_GUID  *Guid
  )
{
  EFI_HANDLE  Handle = NULL;

  return gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)Guid, EFI_NATIVE_INTERFACE, NULL);
}

// The protocol and what QzQuib asks for: the network marker, the PCD, the boot-failure listener
// and, when the last of those worked, the ReadyToBoot request check.
STATIC
VOID
InstallRecoveryService (
  VOID
  )
{
  EFI_HANDLE  Handle = NULL;
  UINT8       Settings[4];
  EFI_STATUS  Status;

  Status = gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gOsRecoveryProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &mOsRecovery);
  if (EFI_ERROR (Status) || EFI_ERROR (ReadOsRecoverySettings (Settings))) {
    return;
  }
  if (Settings[1] != 0) {
    Status = InstallMarker (&gOsRecoveryNetworkAllowedGuid);
  }
  Status = LibPcdSetExBoolS (&gQzOsRecoveryPcdTokenSpaceGuid, PCD_TOKEN_OS_RECOVERY_ENABLED, Settings[0] != 0);
  if ((Settings[2] != 0) && IsFastBoot () && (ReadSecurityOptionsByte7 () != 0)) {
    Status = CreateGroupEvent (&gBootFailureEventGroupGuid, OnBootFailureRecovery);
  }
  if (!EFI_ERROR (Status)) {
    CreateGroupEvent (&gEfiEventReadyToBootGuid, OnReadyToBootRecoveryRequest, &mRequestEvent);
  } else {
    LOG_WARN ("recovery requests not watched: %r\n", Status);
  }
}

EFI_STATUS
EFIAPI
RecoveryAgentEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID        *Marker;
  EFI_STATUS  Status;

  if (!IsFactoryConfigByte24Set ()) {
    // Without its strings the driver still runs: its dialogs draw empty lines.
    RegisterRecoveryStrings ();
    if (!EFI_ERROR (gBS->LocateProtocol (&gRecoveryTokenReadyProtocolGuid, NULL, &Marker))) {
      FetchSessionToken ();
      Status = EFI_SUCCESS;
    } else {
      Status = CreateGroupEvent (&gEfiEndOfDxeEventGroupGuid, OnEndOfDxeFetchSessionToken);
    }
    if (!EFI_ERROR (Status)) {
      InstallRecoveryService ();
    }
    if (GetPendingRecoveryTrigger (&mPendingTriggerType) &&
        !EFI_ERROR (CreateGroupEvent (&gEfiEventReadyToBootGuid, OnReadyToBootPendingTrigger, &mPendingTriggerEvent)) &&
        IsFastBoot ())
    {
      InstallMarker (&gFullBootRequiredProtocolGuid);
    }
    if (IsOsRecoveryNeeded () && IsFastBoot ()) {
      InstallMarker (&gFullBootRequiredProtocolGuid);
    }
  }

  if (QueryPlatformMode ()) {
    // TPL_CALLBACK, the highest level at which the variable services may be called. The signal is
    // raised from a TPL_CALLBACK notify, so the move runs once that notify returns: the record is
    // rewritten in this POST and BootOrder follows it at the next repair.
    AddProtocolNotify (&gUefiBootOrderFixupSignalGuid, TPL_CALLBACK, OnUefiBootOrderAdjust, NULL, NULL);
  }
  CreateGroupEvent (&gEfiEndOfDxeEventGroupGuid, OnEndOfDxeCheckFullBoot);
  if (RegisterExcludedVolumeLabels () == EFI_NOT_FOUND) {
    AddProtocolNotify (&gNameFilterProtocolGuid, TPL_CALLBACK, OnNameFilterProtocolReady, NULL, NULL);
  }
  return EFI_SUCCESS;
}

VOID
EFIAPI
OnBootFailureRecovery (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gBS->CloseEvent (Event);
  StartRecovery (OS_RECOVERY_REQUEST_BOOT_FAILURE, mSessionToken.Bytes);
}

VOID
EFIAPI
OnReadyToBootPendingTrigger (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  CloseNotifyEvent (Event, &mPendingTriggerEvent);
  StartRecovery (mPendingTriggerType, mSessionToken.Bytes);
}

// TRUE when the administrator passes the check and the handler took the cancellation.
STATIC
BOOLEAN
CancelManagedRecovery (
  VOID
  )
{
  POST_AUTH_PROTOCOL  *PostAuth;

  if (EFI_ERROR (gBS->LocateProtocol (&gPostAuthProtocolGuid, NULL, (VOID **)&PostAuth)) || (PostAuth == NULL) ||
      (PostAuth->VerifyAdmin == NULL) || EFI_ERROR (PostAuth->VerifyAdmin ()))
  {
    return FALSE;
  }
  return EFI_ERROR (SendRecoverySmmMessage (OS_RECOVERY_SMM_CANCELLED, mSessionToken.Bytes,
                                            OS_RECOVERY_REQUEST_APPLICATION)) ? FALSE : TRUE;
}

// The OS asked again after a managed recovery failed with FailureCode: retry or cancel.
STATIC
VOID
OfferManagedRetry (
  IN UINT32  FailureCode
  )
{
  CHAR16  Text[32];
  UINTN   Choice;

  FormatLowerHex (Text, sizeof (Text), u"Error 0x%08x", FailureCode);
  if (EFI_ERROR (AppendToModuleString (0, 0, Text)) || EFI_ERROR (ShowManagedRecoveryRetryDialog (&Choice))) {
    return;
  }
  if (Choice == 0) {
    StartRecovery (OS_RECOVERY_REQUEST_APPLICATION, mSessionToken.Bytes);
  } else if ((Choice == 1) && CancelManagedRecovery ()) {
    gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
  }
}

VOID
EFIAPI
OnReadyToBootRecoveryRequest (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT8   *Data;
  UINTN   Size;
  UINT32  FailureCode = 0;
  VOID    *Update;

  CloseNotifyEvent (Event, &mRequestEvent);
  if (IsOsRecoveryNeeded ()) {
    if (!EFI_ERROR (GetVariableAlloc (OS_RECOVERY_STATUS_VARIABLE, &gOsRecoveryVariableGuid, (VOID **)&Data, &Size))) {
      CopyMemBounded (&FailureCode, sizeof (FailureCode), Data, Size);
      FreePool (Data);
    }
    if (FailureCode == 0) {
      StartRecovery (OS_RECOVERY_REQUEST_APPLICATION, mSessionToken.Bytes);
    } else {
      OfferManagedRetry (FailureCode);
    }
    return;
  }
  if (!EFI_ERROR (GetVariableAlloc (OS_RECOVERY_UPDATE_OXW_VARIABLE, &gOsRecoveryVariableGuid, &Update, &Size))) {
    FreePool (Update);
    StartRecovery (OS_RECOVERY_REQUEST_APPLICATION, mSessionToken.Bytes);
  }
}

VOID
EFIAPI
OnEndOfDxeFetchSessionToken (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gBS->CloseEvent (Event);
  FetchSessionToken ();
}

VOID
EFIAPI
OnEndOfDxeCheckFullBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  VOID  *Marker;

  gBS->CloseEvent (Event);
  if (EFI_ERROR (gBS->LocateProtocol (&gFullBootRequiredProtocolGuid, NULL, &Marker))) {
    mFullBootMarkerAbsent = TRUE;
  }
}
