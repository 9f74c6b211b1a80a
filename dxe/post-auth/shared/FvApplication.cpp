/** @file  Starting an application stored as a file of the driver's own firmware volume, with an
           optional 1-byte load option. Owns no state; the temporary path and option are freed
           (the option only when the start failed before the image could own it). **/
#include <AuthUiHelpers.h>
#include <BaseMemoryLib.h>
#include <DevicePathLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>

// The path of FileGuid on the volume the driver itself was loaded from, or NULL.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
FvFilePath (
  IN CONST EFI_GUID  *FileGuid,
  OUT EFI_STATUS     *Status
  )
{
  EFI_LOADED_IMAGE_PROTOCOL          *Self;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH  Node;
  EFI_DEVICE_PATH_PROTOCOL           *Path;

  *Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self);
  if (EFI_ERROR (*Status) || (Self == NULL)) {
    *Status = EFI_ERROR (*Status) ? *Status : EFI_NOT_FOUND;
    return NULL;
  }

  Node.Header.Type      = MEDIA_DEVICE_PATH;
  Node.Header.SubType   = MEDIA_PIWG_FW_FILE_DP;
  Node.Header.Length[0] = (UINT8)sizeof (Node);
  Node.Header.Length[1] = 0;
  CopyMem (&Node.FvFileName, FileGuid, sizeof (EFI_GUID));
  Path = AppendDevicePathNode (DevicePathFromHandle (Self->DeviceHandle), &Node.Header);
  *Status = (Path == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  return Path;
}

// Gives the loaded image Image the first byte of Option as its load options.
STATIC
EFI_STATUS
SetOneByteOption (
  IN EFI_HANDLE   Image,
  IN CONST CHAR8  *Option
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  EFI_STATUS                 Status;

  Status = gBS->HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR (Status) || (Loaded == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  Loaded->LoadOptions = AllocateCopyPool (1, Option);
  if (Loaded->LoadOptions == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Loaded->LoadOptionsSize = 1;
  return EFI_SUCCESS;
}

EFI_STATUS
StartFvFile (
  IN CONST EFI_GUID  *FileGuid,
  IN CONST CHAR8     *Option OPTIONAL
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_HANDLE                Image;
  EFI_STATUS                Status;

  if (FileGuid == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Path = FvFilePath (FileGuid, &Status);
  if (Path == NULL) {
    return Status;
  }

  Image  = NULL;
  Status = gBS->LoadImage (TRUE, gImageHandle, Path, NULL, 0, &Image);
  FreePool (Path);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Option != NULL) {
    Status = SetOneByteOption (Image, Option);
    if (EFI_ERROR (Status)) {
      gBS->UnloadImage (Image);
      return Status;
    }
  }

  return gBS->StartImage (Image, NULL, NULL);
}

EFI_STATUS
StartFvApplication (
  IN UINTN        Ignored,
  IN CONST CHAR8  *Option OPTIONAL
  )
{
  return StartFvFile (&gPromptF1AppFileGuid, Option);
}
