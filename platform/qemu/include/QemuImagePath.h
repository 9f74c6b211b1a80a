/** @file  The file part of an image's device path as text, for the QEMU shim and test images. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

#define QZ_IMAGE_PATH_CHARS  260

/**
  Text of the file-path nodes of a device path ("\dir\file.efi"), cut to Chars - 1 characters.

  @retval TRUE   the path had file-path nodes; Path holds them.
  @retval FALSE  it had none (an image from a firmware volume, or from a buffer), or it was
                 malformed; Path is empty.
**/
BOOLEAN QemuFilePathText (IN CONST EFI_DEVICE_PATH_PROTOCOL *FilePath OPTIONAL, OUT CHAR16 *Path, IN UINTN Chars);
