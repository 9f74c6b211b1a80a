/** @file  Finds and reads the shim's configuration file, and the files its statements name, on
           the volume the shim came from. **/
#include "ShimInternal.h"
#include <QemuImagePath.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

// The path of FileName in the image's folder.
STATIC BOOLEAN
SiblingPath (IN CONST EFI_LOADED_IMAGE_PROTOCOL *Image, IN CONST CHAR16 *FileName, OUT CHAR16 *Path, IN UINTN Chars)
{
  UINTN  Folder = 0;
  UINTN  Length = 0;

  if (!QemuFilePathText (Image->FilePath, Path, Chars)) {
    return FALSE;
  }
  for (UINTN Index = 0; Path[Index] != 0; Index++) {
    if (Path[Index] == u'\\') {
      Folder = Index + 1;
    }
  }
  while (FileName[Length] != 0) {
    Length++;
  }
  if (Folder + Length + 1 > Chars) {
    return FALSE;
  }
  for (UINTN Index = 0; Index <= Length; Index++) {
    Path[Folder + Index] = FileName[Index];
  }
  return TRUE;
}

EFI_STATUS
ShimReadSiblingFile (IN CONST CHAR16 *FileName, IN UINTN MaxSize, OUT CHAR8 **Text, OUT UINTN *Size, OUT CHAR16 *Path,
                     IN UINTN PathChars)
{
  EFI_LOADED_IMAGE_PROTOCOL        *Image;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_PROTOCOL                *Root = NULL;
  EFI_FILE_PROTOCOL                *File = NULL;
  CHAR8                            *Buffer;
  UINTN                            Read;
  EFI_STATUS                       Status;

  *Text = NULL;
  *Size = 0;
  Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!SiblingPath (Image, FileName, Path, PathChars)) {
    return EFI_NOT_FOUND;
  }
  Status = gBS->HandleProtocol (Image->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }
  // One byte more than allowed shows a file that is too large.
  Buffer = (CHAR8 *)AllocatePool (MaxSize + 1);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = FileSystem->OpenVolume (FileSystem, &Root);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }
  Status = Root->Open (Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }
  Read   = MaxSize + 1;
  Status = File->Read (File, &Read, Buffer);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }
  if (Read > MaxSize) {
    Status = EFI_BAD_BUFFER_SIZE;
    goto Exit;
  }
  *Text  = Buffer;
  *Size  = Read;
  Buffer = NULL;

Exit:
  if (File != NULL) {
    File->Close (File);
  }
  if (Root != NULL) {
    Root->Close (Root);
  }
  if (Buffer != NULL) {
    FreePool (Buffer);
  }
  return Status;
}

EFI_STATUS
ShimReadConfigFile (OUT CHAR8 **Text, OUT UINTN *Size, OUT CHAR16 *Path, IN UINTN PathChars)
{
  return ShimReadSiblingFile (SHIM_CONFIG_FILE_NAME, SHIM_CONFIG_MAX_SIZE, Text, Size, Path, PathChars);
}
