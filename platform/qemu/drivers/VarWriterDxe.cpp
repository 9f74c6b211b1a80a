/** @file  QzVarWriterDxe: a test-only driver whose entry writes one non-volatile variable
           through the firmware's runtime services, so a QEMU run can see in the shell's
           dmpstore that the driver's entry ran and that its SetVariable reached the store. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <QemuTestGuids.h>

/**
  Writes QzQemuProbe and reports the result as @@PROBE VarWriter.SetVariable.

  @retval EFI_SUCCESS  the variable was written; the driver stays resident.
  @retval other        SetVariable's status; the driver unloads.
**/
EFI_STATUS
EFIAPI
VarWriterDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  STATIC CONST UINT8  Data[] = QZ_QEMU_PROBE_VARIABLE_DATA;
  EFI_STATUS          Status;
  QZ_MARKER_LINE      Line;

  Status = gRT->SetVariable (QZ_QEMU_PROBE_VARIABLE_NAME, &gQzQemuProbeVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             sizeof (Data), Data);
  MarkerBegin (&Line, "PROBE", "VarWriter", "SetVariable");
  MarkerAddAscii (&Line, "name", "QzQemuProbe");
  MarkerAddGuid (&Line, "guid", &gQzQemuProbeVariableGuid);
  MarkerAddDecimal (&Line, "size", sizeof (Data));
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}
