/** @file  Entry point of SiliconInitPei. **/
#include <PiPei.h>
#include <ModuleGuids.h>

EFI_STATUS
EFIAPI
SiliconInitPeiEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  return EFI_SUCCESS;
}
