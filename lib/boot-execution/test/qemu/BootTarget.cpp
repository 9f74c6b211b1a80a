/** @file  QzBootTargetApp: the tiny boot target of the boot-execution QEMU run, installed as
           \EFI\BOOT\BOOTX64.EFI. Its entry reports what the boot handed it as one marker line
           and returns:

             @@PROBE BootTarget.Entry options=<hex> size=<n> boot-current=<hex>|none parent=null|set

           The firmware itself also boots the test disk once at POST, with no load options; the
           target then fails, so that the firmware goes on to its shell. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/LoadedImage.h>

// Load options shown in full up to this many bytes (the token options are 34).
#define TARGET_OPTIONS_SHOWN  64

STATIC CONST CHAR8  mHexDigits[] = "0123456789ABCDEF";

/**
  Reports the image's load options, BootCurrent and parent handle.

  @retval EFI_SUCCESS      the image was given load options (a boot of the test).
  @retval EFI_NOT_STARTED  it was given none (the firmware's own boot of the disk).
**/
EFI_STATUS
EFIAPI
BootTargetEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  CHAR8                      Options[2 * TARGET_OPTIONS_SHOWN + 1];
  UINTN                      Index;
  UINTN                      Shown;
  UINT16                     Current;
  UINTN                      Size;
  QZ_MARKER_LINE             Line;

  Loaded = NULL;
  gBS->HandleProtocol (ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  Shown = 0;
  if ((Loaded != NULL) && (Loaded->LoadOptions != NULL)) {
    Shown = (Loaded->LoadOptionsSize < TARGET_OPTIONS_SHOWN) ? Loaded->LoadOptionsSize : TARGET_OPTIONS_SHOWN;
  }

  for (Index = 0; Index < Shown; Index++) {
    Options[2 * Index]     = mHexDigits[((CONST UINT8 *)Loaded->LoadOptions)[Index] >> 4];
    Options[2 * Index + 1] = mHexDigits[((CONST UINT8 *)Loaded->LoadOptions)[Index] & 0xF];
  }

  Options[2 * Shown] = '\0';
  MarkerBegin (&Line, "PROBE", "BootTarget", "Entry");
  MarkerAddAscii (&Line, "options", Options);
  MarkerAddDecimal (&Line, "size", (Loaded != NULL) ? Loaded->LoadOptionsSize : 0);
  Size = sizeof (Current);
  if (!EFI_ERROR (gRT->GetVariable (u"BootCurrent", &gEfiGlobalVariableGuid, NULL, &Size, &Current)) &&
      (Size == sizeof (Current)))
  {
    MarkerAddHex (&Line, "boot-current", Current);
  } else {
    MarkerAddAscii (&Line, "boot-current", "none");
  }

  MarkerAddAscii (&Line, "parent", ((Loaded != NULL) && (Loaded->ParentHandle == NULL)) ? "null" : "set");
  MarkerEmit (&Line);
  return (Shown != 0) ? EFI_SUCCESS : EFI_NOT_STARTED;
}
