/** @file  The shim's observers: EndOfDxe, ReadyToBoot and image loads become @@SHIM Event.*
           lines, so a run shows where drivers start in the POST of the firmware around them.
           Owns the ReadyToBoot count and the image-load registration. **/
#include "ShimInternal.h"
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <QemuMarker.h>
#include <Guid/EventGroup.h>
#include <Protocol/LoadedImage.h>

// Turns boot milestones and image loads into marker lines, and starts the configuration's
// ready-to-boot steps. ShimStartObservers stores the configuration, creates the events and
// registers for new loaded-image protocols; from then on the firmware calls the handlers. The
// image handler and the start-up code draw on the same registration, which hands out each new
// handle once.
STATIC UINTN               mReadyToBootCount;
STATIC VOID                *mImageRegistration;
// Borrowed, not copied: it must stay valid until the first ReadyToBoot has run its steps.
STATIC CONST SHIM_CONFIG   *mConfig;

STATIC VOID
EFIAPI
OnEndOfDxe (IN EFI_EVENT Event, IN VOID *Context)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "Event", "EndOfDxe");
  MarkerEmit (&Line);
}

STATIC VOID
EFIAPI
OnReadyToBoot (IN EFI_EVENT Event, IN VOID *Context)
{
  QZ_MARKER_LINE  Line;

  mReadyToBootCount++;
  MarkerBegin (&Line, "SHIM", "Event", "ReadyToBoot");
  MarkerAddDecimal (&Line, "count", mReadyToBootCount);
  MarkerEmit (&Line);
  // ReadyToBoot can be signalled again, for example for another boot attempt; later signals are
  // counted and logged but do not repeat the steps.
  if (mReadyToBootCount == 1) {
    ShimRunSteps (mConfig, ShimPointReadyToBoot);
  }
}

STATIC VOID
LogImage (IN EFI_HANDLE Handle)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image;
  CHAR16                     Path[SHIM_PATH_CHARS];
  QZ_MARKER_LINE             Line;

  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image))) {
    return;
  }
  MarkerBegin (&Line, "SHIM", "Event", "ImageLoaded");
  if (QemuFilePathText (Image->FilePath, Path, ARRAY_SIZE (Path))) {
    MarkerAddUnicode (&Line, "path", Path, ARRAY_SIZE (Path));
  } else {
    // An empty path keeps the field in the line when no path text could be made.
    MarkerAddAscii (&Line, "path", "");
  }
  MarkerAddHex (&Line, "base", (UINT64)(UINTN)Image->ImageBase);
  MarkerAddDecimal (&Line, "code-type", (UINT64)Image->ImageCodeType);
  MarkerEmit (&Line);
}

STATIC VOID
EFIAPI
OnImageLoaded (IN EFI_EVENT Event, IN VOID *Context)
{
  // One notification can cover several new handles, so the loop asks until the search fails, which
  // is the normal way out.
  for (;;) {
    EFI_HANDLE  Handle;
    // Size is both input and output, so it is set afresh for each search.
    UINTN       Size = sizeof (Handle);
    if (EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, NULL, mImageRegistration, &Size, &Handle))) {
      return;
    }
    LogImage (Handle);
  }
}

STATIC EFI_STATUS
CreateGroupEvent (IN CONST EFI_GUID *Group, IN EFI_EVENT_NOTIFY Notify, IN CONST CHAR8 *Name)
{
  EFI_EVENT       Event;
  EFI_STATUS      Status;
  QZ_MARKER_LINE  Line;

  // The event handle is not kept, so the observer cannot be closed later and stays registered.
  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, Group, &Event);
  if (EFI_ERROR (Status)) {
    MarkerBegin (&Line, "SHIM", "Shim", "ObserverError");
    MarkerAddAscii (&Line, "event", Name);
    MarkerAddStatus (&Line, "status", Status);
    MarkerEmit (&Line);
  }
  return Status;
}

EFI_STATUS
ShimStartObservers (IN CONST SHIM_CONFIG *Config)
{
  EFI_EVENT   Event;
  EFI_STATUS  Status;

  // Set before the events exist, because OnReadyToBoot passes it on.
  mConfig = Config;
  Status  = CreateGroupEvent (&gEfiEndOfDxeEventGroupGuid, OnEndOfDxe, "EndOfDxe");
  // Each step runs only if the one before succeeded, and the first failing status is returned;
  // events already created stay active.
  if (!EFI_ERROR (Status)) {
    Status = CreateGroupEvent (&gEfiEventReadyToBootGuid, OnReadyToBoot, "ReadyToBoot");
  }
  if (!EFI_ERROR (Status)) {
    // A plain event, as it is signalled through the protocol registration below and not by an
    // event group.
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnImageLoaded, NULL, &Event);
  }
  if (!EFI_ERROR (Status)) {
    Status = gBS->RegisterProtocolNotify (&gEfiLoadedImageProtocolGuid, Event, &mImageRegistration);
  }
  if (!EFI_ERROR (Status)) {
    // The core's first by-notify search starts at the oldest handle; step past the images
    // already loaded so only later loads are logged.
    EFI_HANDLE  Handle;
    UINTN       Size = sizeof (Handle);
    while (!EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, NULL, mImageRegistration, &Size, &Handle))) {
      Size = sizeof (Handle);
    }
  }
  return Status;
}
