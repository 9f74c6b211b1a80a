/** @file  Entry point of RecoveryBootDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>

EFI_STATUS
EFIAPI
RecoveryBootDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}
