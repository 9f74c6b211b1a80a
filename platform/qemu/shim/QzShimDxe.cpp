/** @file  Entry point of QzShimDxe. Reads the configuration, puts the platform's PCD store in
           front of the firmware's PCD database, starts the observers and runs the entry steps.
           The configuration stays allocated for the ready-to-boot steps and the store. **/
#include "ShimInternal.h"
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <QemuMarker.h>
#include <Protocol/DxeSmmReadyToLock.h>
#include <Protocol/LoadedImage.h>

STATIC VOID
LogStart (VOID)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image = NULL;
  VOID                       *ReadyToLock;
  CHAR16                     Path[SHIM_PATH_CHARS];
  QZ_MARKER_LINE             Line;

  Path[0] = 0;
  if (!EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image))) {
    QemuFilePathText (Image->FilePath, Path, ARRAY_SIZE (Path));
  }
  MarkerBegin (&Line, "SHIM", "Shim", "Start");
  MarkerAddUnicode (&Line, "image", Path, ARRAY_SIZE (Path));
  MarkerAddUnicode (&Line, "firmware", gST->FirmwareVendor, 64);
  MarkerAddHex (&Line, "revision", gST->Hdr.Revision);
  // OVMF installs this marker when it signals EndOfDxe: its presence dates the shim's start.
  MarkerAddBool (&Line, "smm-ready-to-lock",
                 !EFI_ERROR (gBS->LocateProtocol (&gEfiDxeSmmReadyToLockProtocolGuid, NULL, &ReadyToLock)));
  MarkerEmit (&Line);
}

STATIC VOID
LogConfig (IN CONST CHAR16 *Path, IN EFI_STATUS ReadStatus, IN EFI_STATUS ParseStatus, IN CONST SHIM_CONFIG *Config)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "Shim", "Config");
  MarkerAddUnicode (&Line, "path", Path, SHIM_PATH_CHARS);
  MarkerAddStatus (&Line, "status", EFI_ERROR (ReadStatus) ? ReadStatus : ParseStatus);
  MarkerAddDecimal (&Line, "steps", Config->StepCount);
  MarkerAddDecimal (&Line, "pcds", Config->PcdCount);
  MarkerAddDecimal (&Line, "errors", Config->ErrorCount);
  MarkerEmit (&Line);

  for (UINTN Index = 0; Index < MIN (Config->ErrorCount, (UINTN)SHIM_CONFIG_MAX_ERRORS); Index++) {
    MarkerBegin (&Line, "SHIM", "Shim", "ConfigError");
    MarkerAddDecimal (&Line, "line", Config->Errors[Index].Line);
    MarkerAddAscii (&Line, "reason", Config->Errors[Index].Reason);
    MarkerEmit (&Line);
  }
}

/**
  The shim's entry. A missing configuration is no error: the shim then installs no protocol
  of its table, and the PCD router, with an empty store, still keeps every token OVMF does not
  list away from OVMF's database.

  @retval EFI_SUCCESS           the shim is resident.
  @retval EFI_OUT_OF_RESOURCES  no pool for the configuration.
  @retval other                 an observer could not be created; the shim unloads.
**/
EFI_STATUS
EFIAPI
QzShimDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  SHIM_CONFIG  *Config;
  CHAR8        *Text = NULL;
  UINTN        Size  = 0;
  CHAR16       Path[SHIM_PATH_CHARS];
  EFI_STATUS   ReadStatus;
  EFI_STATUS   ParseStatus = EFI_SUCCESS;
  EFI_STATUS   Status;

  LogStart ();
  Config = (SHIM_CONFIG *)AllocateZeroPool (sizeof (SHIM_CONFIG));
  if (Config == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Path[0]    = 0;
  ReadStatus = ShimReadConfigFile (&Text, &Size, Path, ARRAY_SIZE (Path));
  if (!EFI_ERROR (ReadStatus)) {
    ParseStatus = ShimParseConfig (Text, Size, Config);
    FreePool (Text);
  }
  LogConfig (Path, ReadStatus, ParseStatus, Config);
  // Before any step, so nothing the steps start can reach OVMF's database with our tokens.
  // A failure is logged (Pcd.Install) and leaves the rest of the shim working.
  ShimInstallPcdStore (Config->Pcds, Config->PcdCount);

  Status = ShimStartObservers (Config);
  if (EFI_ERROR (Status)) {
    FreePool (Config);
    return Status;
  }
  ShimRunSteps (Config, ShimPointEntry);
  return EFI_SUCCESS;
}
