/** @file  Entry point of NoticeUiDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>

EFI_STATUS
EFIAPI
NoticeUiDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return EFI_SUCCESS;
}
