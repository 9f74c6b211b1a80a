/** @file  QzRecoveryBootProbeApp: calls RecoveryBootDxe's BootLocalRecovery inside stock OVMF after
           writing the three boot-list variables that let a boot-category option boot (the UEFI
           list enabled, the legacy list, QZ_BootOptions with USB storage boot on, so that only the
           driver's own search keeps a stick's loader from starting). It reports:

             @@PROBE RecoveryBoot.Located status=<status>
             @@PROBE RecoveryBoot.Returned status=<status>

           The loaders it meets are QzBootTargetApp, which reports its load options. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <QemuMarker.h>
#include <QzVariables.h>
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>
#include <RecoveryBoot.h>

STATIC
EFI_STATUS
PutVendorVariable (
  IN CONST CHAR16  *Name,
  IN UINTN         Size,
  IN VOID          *Data
  )
{
  return gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid,
                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                           Size, Data);
}

EFI_STATUS
EFIAPI
RecoveryBootProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BOOT_ORDER_RECORD     Uefi;
  BOOT_ORDER_RECORD     Legacy;
  BOOT_OPTION_SETTINGS  Settings;
  QZ_MARKER_LINE        Line;

  ZeroMem (&Uefi, sizeof (Uefi));
  ZeroMem (&Legacy, sizeof (Legacy));
  ZeroMem (&Settings, sizeof (Settings));
  Uefi.ListEnabled        = 1;
  Legacy.ListEnabled      = 1;
  Settings.UsbStorageBoot = 1;
  PutVendorVariable (UEFI_BOOT_ORDER_VARIABLE, sizeof (Uefi), &Uefi);
  PutVendorVariable (LEGACY_BOOT_ORDER_VARIABLE, sizeof (Legacy), &Legacy);
  PutVendorVariable (BOOT_OPTION_SETTINGS_VARIABLE, sizeof (Settings), &Settings);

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
