/** @file  The small UI and driver helpers other drivers link: platform mode, UI sessions, the
           popup service, the module's own strings, a volume's root directory, the largest
           graphics mode, and runtime pool slots. Owns the cached UI-session and popup pointers
           (filled on first successful lookup, never cleared; a new image starts without them). **/
#include "BootExecutionInternal.h"
#include <HiiLib.h>
#include <Protocol/GraphicsOutput.h>
#include <PlatformMode.h>
#include <UiSession.h>
#include <Popup.h>

UI_SESSION_PROTOCOL  *mUiSession = NULL;
VOID                 *mPopup     = NULL;

EFI_STATUS
AllocateRuntimeZeroPoolToSlot (
  IN OUT VOID  **Slot,
  IN     UINTN Size
  )
{
  VOID  *Buffer;

  // A NULL slot has nowhere to put the buffer; a filled one would leak the buffer it owns.
  if ((Slot == NULL) || (*Slot != NULL) || (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (gBS->AllocatePool (EfiRuntimeServicesData, Size, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (Buffer, Size);
  *Slot = Buffer;
  return EFI_SUCCESS;
}

BOOLEAN
QueryPlatformMode (
  VOID
  )
{
  PLATFORM_MODE_PROTOCOL  *PlatformMode;

  if (EFI_ERROR (gBS->LocateProtocol (&gPlatformModeProtocolGuid, NULL, (VOID **)&PlatformMode)) ||
      (PlatformMode == NULL) || (PlatformMode->IsPlatformModeActive == NULL))
  {
    return FALSE;
  }

  return PlatformMode->IsPlatformModeActive () ? TRUE : FALSE;
}

// The UI-session service, located until it is found once.
STATIC
UI_SESSION_PROTOCOL *
UiSession (
  VOID
  )
{
  if ((mUiSession == NULL) &&
      EFI_ERROR (gBS->LocateProtocol (&gUiSessionProtocolGuid, NULL, (VOID **)&mUiSession)))
  {
    mUiSession = NULL;
  }

  return mUiSession;
}

VOID
BeginUiSession (
  VOID
  )
{
  UI_SESSION_PROTOCOL  *Session;

  Session = UiSession ();
  if ((Session != NULL) && (Session->BeginSession != NULL)) {
    // The session bracket is advisory: a failed begin does not stop the popup.
    Session->BeginSession (gBootLibVariant.ModuleGuid);
  }
}

VOID
EndUiSession (
  VOID
  )
{
  UI_SESSION_PROTOCOL  *Session;

  Session = UiSession ();
  if ((Session != NULL) && (Session->EndSession != NULL)) {
    Session->EndSession (gBootLibVariant.ModuleGuid);
  }
}

EFI_STATUS
GetPopupProtocol (
  OUT VOID  **Interface
  )
{
  VOID  *Popup;

  if (Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (mPopup == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol (&gPopupProtocolGuid, NULL, &Popup)) || (Popup == NULL)) {
      return EFI_NOT_FOUND;
    }

    mPopup = Popup;
  }

  *Interface = mPopup;
  return EFI_SUCCESS;
}

CHAR16 *
GetModuleString (
  IN UINTN          Reserved,
  IN EFI_STRING_ID  Id
  )
{
  EFI_HII_HANDLE  *Handles;
  EFI_HII_HANDLE  Handle;

  Handles = HiiGetHiiHandles (gBootLibVariant.ModuleGuid);
  if (Handles == NULL) {
    return NULL;
  }

  Handle = Handles[0];
  FreePool (Handles);
  return (Handle == NULL) ? NULL : HiiGetStringWithFallback (Handle, Id);
}

EFI_FILE_PROTOCOL *
OpenVolumeRoot (
  IN EFI_HANDLE  Handle OPTIONAL
  )
{
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_PROTOCOL                *Root;

  if ((Handle == NULL) ||
      EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
      (FileSystem == NULL))
  {
    return NULL;
  }

  Root = NULL;
  if (EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root))) {
    return NULL;
  }

  return Root;
}

// TRUE when mode A (horizontal, then vertical resolution) is larger than mode B; equal modes
// keep the earlier one.
STATIC
BOOLEAN
IsLargerMode (
  IN CONST EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *A,
  IN UINT32                                      BestHorizontal,
  IN UINT32                                      BestVertical
  )
{
  if (A->HorizontalResolution != BestHorizontal) {
    return (A->HorizontalResolution > BestHorizontal) ? TRUE : FALSE;
  }

  return (A->VerticalResolution > BestVertical) ? TRUE : FALSE;
}

VOID
SetGopLargestMode (
  VOID
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL          *Gop;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 InfoSize;
  UINT32                                Mode;
  UINT32                                Best;
  UINT32                                BestHorizontal;
  UINT32                                BestVertical;
  BOOLEAN                               Found;

  if ((gST->ConsoleOutHandle == NULL) ||
      EFI_ERROR (gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop)) ||
      (Gop == NULL) || (Gop->Mode == NULL))
  {
    return;
  }

  Best           = 0;
  BestHorizontal = 0;
  BestVertical   = 0;
  Found          = FALSE;
  for (Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
    Info = NULL;
    if (EFI_ERROR (Gop->QueryMode (Gop, Mode, &InfoSize, &Info)) || (Info == NULL)) {
      continue;
    }

    if (!Found || IsLargerMode (Info, BestHorizontal, BestVertical)) {
      Best           = Mode;
      BestHorizontal = Info->HorizontalResolution;
      BestVertical   = Info->VerticalResolution;
      Found          = TRUE;
    }

    FreePool (Info);
  }

  // Set even when it is the current mode: the caller wants the mode (re)initialised.
  Gop->SetMode (Gop, Best);
}
