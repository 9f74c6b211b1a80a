/** @file  QzRecoveryBootListsDxe: a test-only driver whose entry writes the three boot-list variables
           without which IsBootOptionAllowed refuses every boot-category option: QZ_UefiBootOrder
           with ListEnabled 1, QZ_LegacyBootOrder, and QZ_BootOptions with USB storage boot on (so
           that only RecoveryBootDxe's own search keeps a stick's loader from starting). It reports

             @@PROBE RecoveryBootLists.Written status=<status of the last write that failed, else Success>
**/
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <QemuMarker.h>
#include <QzVariables.h>
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>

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

/**
  @retval EFI_SUCCESS  the three variables were written.
  @retval other        the failure of the last write that failed.
**/
EFI_STATUS
EFIAPI
RecoveryBootListsEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BOOT_ORDER_RECORD     Uefi;
  BOOT_ORDER_RECORD     Legacy;
  BOOT_OPTION_SETTINGS  Settings;
  QZ_MARKER_LINE        Line;
  EFI_STATUS            Status = EFI_SUCCESS;
  EFI_STATUS            Written;

  ZeroMem (&Uefi, sizeof (Uefi));
  ZeroMem (&Legacy, sizeof (Legacy));
  ZeroMem (&Settings, sizeof (Settings));
  Uefi.ListEnabled        = 1;
  Legacy.ListEnabled      = 1;
  Settings.UsbStorageBoot = 1;
  Written = PutVendorVariable (UEFI_BOOT_ORDER_VARIABLE, sizeof (Uefi), &Uefi);
  Status  = EFI_ERROR (Written) ? Written : Status;
  Written = PutVendorVariable (LEGACY_BOOT_ORDER_VARIABLE, sizeof (Legacy), &Legacy);
  Status  = EFI_ERROR (Written) ? Written : Status;
  Written = PutVendorVariable (BOOT_OPTION_SETTINGS_VARIABLE, sizeof (Settings), &Settings);
  Status  = EFI_ERROR (Written) ? Written : Status;
  MarkerBegin (&Line, "PROBE", "RecoveryBootLists", "Written");
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}
