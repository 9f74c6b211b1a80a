/** @file  Entry point of BriskBootDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>

EFI_STATUS
EFIAPI
BriskBootDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}
