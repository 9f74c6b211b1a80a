/** @file  QzOsLoader: stands in for an operating system's loader. It prints, one "QzOsLoader:"
           line each, where it was loaded from, the BootCurrent it found and the load options it
           was given, then shuts the machine down as an OS would at the end of its session. **/
#include <Uefi.h>
#include <DevicePathTextLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextOut.h>

namespace {

constexpr UINTN  kLineChars   = 200;
constexpr UINTN  kShownBytes  = 32;    // load options are shown as hex up to this many bytes

VOID
PrintLine (CONST CHAR16 *Line)
{
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)Line);
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"\r\n");
}

// Load options as the boot manager passes them: a description when they are UCS-2 text, always
// their size and first bytes.
VOID
PrintLoadOptions (CONST EFI_LOADED_IMAGE_PROTOCOL *Image)
{
  CHAR16        Line[kLineChars];
  CONST UINT8   *Bytes = (CONST UINT8 *)Image->LoadOptions;
  UINTN         Size   = (Bytes == NULL) ? 0 : Image->LoadOptionsSize;
  UINTN         At     = UnicodeSPrint (Line, sizeof (Line), u"QzOsLoader: load options %u bytes", (UINT32)Size);

  for (UINTN Index = 0; (Index < Size) && (Index < kShownBytes); Index++) {
    At += UnicodeSPrint (Line + At, sizeof (Line) - At * sizeof (CHAR16), u"%a%02x", (Index == 0) ? ": " : " ", Bytes[Index]);
  }
  if (Size > kShownBytes) {
    UnicodeSPrint (Line + At, sizeof (Line) - At * sizeof (CHAR16), u" ...");
  }
  PrintLine (Line);
}

}  // namespace

EFI_STATUS
EFIAPI
QzOsLoaderEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR16                     Line[kLineChars];
  EFI_LOADED_IMAGE_PROTOCOL  *Image = NULL;
  EFI_STATUS                 Status;
  UINT16                     Current = 0;
  UINTN                      Size    = sizeof (Current);
  UINT32                     Attributes;

  Status = gBS->HandleProtocol (ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  if (!EFI_ERROR (Status) && (Image->FilePath != NULL)) {
    CHAR16  *Path = ConvertDevicePathToText (Image->FilePath, FALSE, FALSE);
    UnicodeSPrint (Line, sizeof (Line), u"QzOsLoader: started as %s", (Path != NULL) ? Path : u"(unprintable path)");
    PrintLine (Line);
    if (Path != NULL) {
      FreePool (Path);
    }
  }
  Status = gRT->GetVariable ((CHAR16 *)u"BootCurrent", (EFI_GUID *)&gEfiGlobalVariableGuid, &Attributes, &Size, &Current);
  if (!EFI_ERROR (Status) && (Size == sizeof (Current))) {
    UnicodeSPrint (Line, sizeof (Line), u"QzOsLoader: BootCurrent Boot%04x", Current);
  } else {
    UnicodeSPrint (Line, sizeof (Line), u"QzOsLoader: BootCurrent not set (%r)", Status);
  }
  PrintLine (Line);
  if (Image != NULL) {
    PrintLoadOptions (Image);
  }
  PrintLine (u"QzOsLoader: shutting down");
  gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
