/** @file  Entry point of SetupFormsDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>
#include <SetupVariables.h>

EFI_STATUS
EFIAPI
SetupFormsDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}
