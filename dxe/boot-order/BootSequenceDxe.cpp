/** @file  Entry point of BootSequenceDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>

EFI_STATUS
EFIAPI
BootSequenceDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}
