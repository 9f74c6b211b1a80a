/** @file  The locking cold reset: a drive with TCG locking enabled gets one cold reset before the
           recovery boot, marked by F11ColdReset so that the POST after it boots. **/
#include "RecoveryBootInternal.h"
#include <PcdLib.h>
#include <TcgStorageDiscovery.h>
#include <QzVariables.h>

// Whether the drive reports an Opal, Opalite or Pyrite SSC with locking supported and enabled.
STATIC
BOOLEAN
IsLockingDrive (
  IN EFI_HANDLE  Handle
  )
{
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL  *Sscp    = NULL;
  EFI_BLOCK_IO_PROTOCOL                  *BlockIo = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiStorageSecurityCommandProtocolGuid, (VOID **)&Sscp)) ||
      EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      (BlockIo->Media == NULL))
  {
    return FALSE;
  }
  TCG_STORAGE_SESSION  Session;
  ZeroMem (&Session, sizeof (Session));
  Session.Sscp    = Sscp;
  Session.MediaId = BlockIo->Media->MediaId;

  TCG_SUPPORTED_ATTRIBUTES  Attributes;
  if (EFI_ERROR (TcgGetSupportedAttributes (&Session, &Attributes)) || !Attributes.SecurityProtocol1 ||
      !(Attributes.OpalSsc1 || Attributes.OpalSsc2 || Attributes.Opalite || Attributes.PyriteSsc1 ||
        Attributes.PyriteSsc2))
  {
    return FALSE;
  }
  Session.BaseComId = Attributes.BaseComId;
  TCG_LOCKING_FEATURE  Locking;
  if (EFI_ERROR (TcgGetLockingFeature (&Session, &Locking))) {
    return FALSE;
  }
  return Locking.LockingSupported && Locking.LockingEnabled;
}

STATIC
BOOLEAN
AnyLockingDrive (
  VOID
  )
{
  EFI_HANDLE  *Handles = NULL;
  UINTN       Count    = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiStorageSecurityCommandProtocolGuid, NULL, &Count,
                                          &Handles)))
  {
    return FALSE;
  }
  BOOLEAN  Found = FALSE;
  for (UINTN Index = 0; (Index < Count) && !Found; Index++) {
    Found = IsLockingDrive (Handles[Index]);
  }
  FreePool (Handles);
  return Found;
}

VOID
ColdResetIfTcgLocking (
  VOID
  )
{
  if (!AnyLockingDrive ()) {
    return;
  }
  UINT8       Marker = 1;
  UINTN       Size   = sizeof (Marker);
  EFI_STATUS  Status = gRT->GetVariable ((CHAR16 *)F11_COLD_RESET_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                         &Size, &Marker);
  if (Status != EFI_NOT_FOUND) {
    // The reset was just done: this POST boots.
    gRT->SetVariable ((CHAR16 *)F11_COLD_RESET_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, 0, 0, NULL);
    return;
  }
  if (LibPcdGetBool (PCD_TOKEN_SKIP_LOCKING_COLD_RESET)) {
    return;
  }
  Marker = 1;
  Status = gRT->SetVariable ((CHAR16 *)F11_COLD_RESET_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof (Marker), &Marker);
  if (EFI_ERROR (Status)) {
    // Without the marker the next POST would reset again, and every one after it: boot instead.
    LOG_ERROR ("writing %s failed: %r; no locking reset\n", F11_COLD_RESET_VARIABLE, Status);
    return;
  }
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
}
