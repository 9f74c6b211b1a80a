/** @file  SetGopMode1024x768: the console's Graphics Output switched to its first 1024 x 768
           mode, where the platform's dialogs are laid out. Owns no state. **/
#include <AuthUiHelpers.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/GraphicsOutput.h>

VOID
SetGopMode1024x768 (
  VOID
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL          *Gop;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 InfoSize;
  UINT32                                Mode;
  BOOLEAN                               Match;

  if ((gST->ConsoleOutHandle == NULL) ||
      EFI_ERROR (gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop)) ||
      (Gop == NULL) || (Gop->Mode == NULL))
  {
    return;
  }

  for (Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
    Info = NULL;
    if (EFI_ERROR (Gop->QueryMode (Gop, Mode, &InfoSize, &Info)) || (Info == NULL)) {
      continue;
    }

    Match = (BOOLEAN)((Info->HorizontalResolution == 1024) && (Info->VerticalResolution == 768));
    FreePool (Info);
    if (Match) {
      // A mode the device refuses leaves the current one; nothing else to try.
      Gop->SetMode (Gop, Mode);
      return;
    }
  }
}
