/** @file  QzRecoveryBootProbeApp: calls RecoveryBootDxe's BootLocalRecovery inside stock OVMF (the
           boot lists were written by QzRecoveryBootListsDxe) and reports:

             @@PROBE RecoveryBoot.Located status=<status>
             @@PROBE RecoveryBoot.Returned status=<status>

           The loaders it meets are QzBootTargetApp, which reports its load options. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <RecoveryBoot.h>

EFI_STATUS
EFIAPI
RecoveryBootProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  QZ_MARKER_LINE          Line;
  RECOVERY_BOOT_PROTOCOL  *Recovery = NULL;
  EFI_STATUS              Status    = gBS->LocateProtocol ((EFI_GUID *)&gRecoveryBootProtocolGuid, NULL, (VOID **)&Recovery);
  MarkerBegin (&Line, "PROBE", "RecoveryBoot", "Located");
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Recovery->BootLocalRecovery (0, NULL);
  MarkerBegin (&Line, "PROBE", "RecoveryBoot", "Returned");
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}
