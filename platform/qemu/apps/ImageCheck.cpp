/** @file  QzImageCheckApp: a test application that checks, for each image file name on its command
           line, that an image loaded from that file is resident as a boot-services driver.
           The core unloads a driver whose entry fails, so a resident driver image shows that
           its entry ran and returned EFI_SUCCESS; the image's code type shows it was loaded as
           a driver, and its device handle that it came from a file system.

             QzImageCheckApp.efi <File.efi> ... **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <TestKit.h>
#include <QemuImagePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#define IMAGE_CHECK_MAX_NAMES  16

// TRUE when Path ends in "\<Name>" (or is Name), ASCII letters compared without case.
STATIC BOOLEAN
PathNames (IN CONST CHAR16 *Path, IN CONST CHAR16 *Name)
{
  UINTN  PathLength = 0;
  UINTN  NameLength = 0;

  while (Path[PathLength] != 0) {
    PathLength++;
  }
  while (Name[NameLength] != 0) {
    NameLength++;
  }
  if ((NameLength == 0) || (NameLength > PathLength)) {
    return FALSE;
  }
  if ((PathLength > NameLength) && (Path[PathLength - NameLength - 1] != u'\\')) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < NameLength; Index++) {
    CHAR16  A = Path[PathLength - NameLength + Index];
    CHAR16  B = Name[Index];
    A = ((A >= u'a') && (A <= u'z')) ? (CHAR16)(A - 32) : A;
    B = ((B >= u'a') && (B <= u'z')) ? (CHAR16)(B - 32) : B;
    if (A != B) {
      return FALSE;
    }
  }
  return TRUE;
}

STATIC VOID
CheckImage (IN CONST CHAR16 *Name, IN EFI_HANDLE *Handles, IN UINTN Count)
{
  CHAR8                      CheckName[80];
  UINTN                      Found = 0;
  EFI_LOADED_IMAGE_PROTOCOL  *Match = NULL;

  AsciiSPrint (CheckName, sizeof (CheckName), "Resident.%s", Name);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL  *Image;
    CHAR16                     Path[QZ_IMAGE_PATH_CHARS];
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Image))) {
      continue;
    }
    if (QemuFilePathText (Image->FilePath, Path, ARRAY_SIZE (Path)) && PathNames (Path, Name)) {
      Found++;
      Match = Image;
    }
  }
  if (!TestKitCheck (CheckName, Found == 1, "%u loaded images from %s", (UINT32)Found, Name)) {
    return;
  }
  AsciiSPrint (CheckName, sizeof (CheckName), "DriverCode.%s", Name);
  TestKitCheck (CheckName, Match->ImageCodeType == EfiBootServicesCode, "code type %u at %p, %lu bytes",
                (UINT32)Match->ImageCodeType, Match->ImageBase, Match->ImageSize);

  VOID  *FileSystem = NULL;
  AsciiSPrint (CheckName, sizeof (CheckName), "FromFileSystem.%s", Name);
  EFI_STATUS  Status = gBS->HandleProtocol (Match->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, &FileSystem);
  TestKitCheck (CheckName, !EFI_ERROR (Status), "device handle simple file system: %r", Status);
}

EFI_STATUS
EFIAPI
ImageCheckEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR16      Buffer[512];
  CHAR16      *Names[IMAGE_CHECK_MAX_NAMES];
  UINTN       NameCount;
  UINTN       Count;
  EFI_HANDLE  *Handles;

  TestKitBegin ("ImageCheck");
  NameCount = TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Names, ARRAY_SIZE (Names));
  TestKitCheck ("Arguments", NameCount > 0, "%u image names", (UINT32)NameCount);
  if (!EFI_ERROR (TestKitHandles ("LoadedImages", &gEfiLoadedImageProtocolGuid, &Count, &Handles))) {
    for (UINTN Index = 0; Index < NameCount; Index++) {
      CheckImage (Names[Index], Handles, Count);
    }
    FreePool (Handles);
  }
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
