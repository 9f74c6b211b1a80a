/** @file  The DXE image entry wrapper. Owns gImageHandle, gST, gBS and gRT. On the host it also
           picks up the machine's access table from the configuration table, so a host image
           reaches the machine only through the system table it is given. **/
#include "ImageEntry.h"
#if defined (QZ_HOST_BUILD)
#include "ConfigurationTableLib.h"
#include "HwAccess.h"
#endif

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

#if defined (QZ_HOST_BUILD)
  {
    VOID  *AccessTable;

    // Without one the table stays as it was: a test may have registered it directly.
    if (!EFI_ERROR (EfiGetSystemConfigurationTable (&gQzHostAccessTableGuid, &AccessTable)) && (AccessTable != NULL)) {
      gQzHostAccess = (CONST QZ_HOST_ACCESS_TABLE *)AccessTable;
    }
  }
#endif

  if (Constructor != NULL) {
    Status = Constructor (ImageHandle, SystemTable);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  return Entry (ImageHandle, SystemTable);
}
