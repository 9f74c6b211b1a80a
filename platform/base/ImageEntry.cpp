/** @file  The DXE image entry wrapper. Owns gImageHandle, gST, gBS and gRT. **/
#include "ImageEntry.h"

EFI_HANDLE            gImageHandle = NULL;
EFI_SYSTEM_TABLE      *gST         = NULL;
EFI_BOOT_SERVICES     *gBS         = NULL;
EFI_RUNTIME_SERVICES  *gRT         = NULL;

EFI_STATUS
RunDxeImageEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable,
  IN IMAGE_ENTRY_HOOK  Constructor OPTIONAL,
  IN IMAGE_ENTRY_HOOK  Entry
  )
{
  EFI_STATUS  Status;

  gImageHandle = ImageHandle;
  gST          = SystemTable;
  gBS          = SystemTable->BootServices;
  gRT          = SystemTable->RuntimeServices;

  if (Constructor != NULL) {
    Status = Constructor (ImageHandle, SystemTable);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return Entry (ImageHandle, SystemTable);
}
