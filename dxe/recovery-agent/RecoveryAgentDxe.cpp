/** @file  Entry point of RecoveryAgentDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>

EFI_STATUS
EFIAPI
RecoveryAgentEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}
