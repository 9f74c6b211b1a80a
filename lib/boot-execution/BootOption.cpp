/** @file  BootLoadOption and LaunchBootOption: booting one load option end to end. The order of
           the steps is the behaviour (filter, number, BootNext/BootCurrent, ReadyToBoot, load,
           memory types, BitLocker steps, token, watchdog, start, clean-up); each step is a small
           function here. No state beyond one call: the token copy handed to an image is
           SessionToken.cpp's and is wiped here when the image returns. **/
#include "BootExecutionInternal.h"
#include <PcdLib.h>
#include <Guid/EventGroup.h>
#include <ProtocolNotifyLib.h>
#include <Protocol/BootLogo.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/FirmwareVolume2.h>
#include <PlatformPcds.h>
#include <FactoryMode.h>
#include <NetworkStackStart.h>
#include <RecoverySessionToken.h>

// The first system-table revision whose cores know event groups (UEFI 2.0).
#define UEFI_2_0_REVISION_FLOOR  0x1FFFF

// What a boot entered on its way and must undo: BootCurrent written, factory state changed.
typedef struct {
  BOOLEAN  BootCurrentSet;
  BOOLEAN  FactoryEntered;
  UINT32   SavedFactoryState;
  BOOLEAN  ImageSubstituted;    // the image is not the file the option names: no session token
} BOOT_CONTEXT;

// Step 3: the option's Boot#### number; an option without one is written under a free number
// (BootOrder is left alone: the option boots once, it does not join the list).
STATIC
EFI_STATUS
BindBootNumber (
  IN OUT LOAD_OPTION_RECORD  *Option,
  OUT    UINT16              *Number
  )
{
  EFI_STATUS  Status;
  UINTN       Found;
  UINT16      Free;
  UINTN       Saved;

  Found = FindBootOptionNumber (Option);
  if (Found != LOAD_OPTION_NUMBER_UNASSIGNED) {
    *Number = (UINT16)Found;
    return EFI_SUCCESS;
  }

  Status = GetFreeOptionNumber (&Free);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Saved                = Option->OptionNumber;
  Option->OptionNumber = Free;
  Status               = LoadOptionToVariable (Option);
  Option->OptionNumber = Saved;
  if (!EFI_ERROR (Status)) {
    *Number = Free;
  }

  return Status;
}

// A BootNext that names an option which cannot boot would make every later POST a full boot:
// it goes with the refusal. A BootNext naming another option stays.
STATIC
VOID
DropRefusedBootNext (
  IN UINTN  Number
  )
{
  VOID    *BootNext;
  UINTN   Size;
  UINT16  Named;

  if (Number > LOAD_OPTION_NUMBER_MAX) {
    return;
  }

  BootNext = GetEfiGlobalVariableAlloc (BOOT_NEXT_VARIABLE, NULL, &Size);
  if (BootNext == NULL) {
    return;
  }

  Named = 0;
  if (Size == sizeof (Named)) {
    CopyMem (&Named, BootNext, sizeof (Named));
  }

  if ((Size == sizeof (Named)) && (Named == (UINT16)Number)) {
    gRT->SetVariable (BOOT_NEXT_VARIABLE, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
  }

  FreePool (BootNext);
}

// The boot-list check once more, under the number the option will boot as: an unnumbered copy
// of a Boot#### that its list disables must not boot as that entry.
STATIC
BOOLEAN
IsAllowedUnderNumber (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN     UINT16              Number
  )
{
  UINTN    Saved;
  BOOLEAN  Allowed;

  if (Option->OptionNumber == Number) {
    return TRUE;
  }

  Saved                = Option->OptionNumber;
  Option->OptionNumber = Number;
  Allowed              = IsBootOptionAllowed (Option);
  Option->OptionNumber = Saved;
  return Allowed;
}

// Steps 4 and 5: BootNext consumed, BootCurrent names this boot.
STATIC
VOID
SetBootVariables (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN     UINT16                    Number,
  IN OUT BOOT_CONTEXT              *Context
  )
{
  if (Option->BootNext) {
    gRT->SetVariable (BOOT_NEXT_VARIABLE, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
  }

  // A failed write is reported by the set function; the boot goes on without BootCurrent.
  BootManagerSetVariableAndReport (BOOT_CURRENT_VARIABLE, &gEfiGlobalVariableGuid,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                   sizeof (Number), &Number);
  Context->BootCurrentSet = TRUE;
}

// Step 6: ReadyToBoot, unless the option is an application of a firmware volume (the boot has
// not left the firmware).
STATIC
VOID
SignalReadyToBootFor (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Volume;

  Remaining = Option->FilePath;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Volume))) {
    return;
  }

  ReportBootStatus (EFI_PROGRESS_CODE, BOOT_STATUS_READY_TO_BOOT);
  if (gBootExecutionVariant.ReadyToBootNeedsUefi2 && (gST->Hdr.Revision <= UEFI_2_0_REVISION_FLOOR)) {
    return;
  }

  EfiSignalEventGroup (&gEfiEventReadyToBootGuid);
}

// Step 7: the image read for the option's path and loaded.
STATIC
EFI_STATUS
LoadOptionImage (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  OUT    EFI_HANDLE                *ImageHandle,
  IN OUT BOOT_CONTEXT              *Context
  )
{
  EFI_STATUS                Status;
  EFI_DEVICE_PATH_PROTOCOL  *FullPath;
  VOID                      *Image;
  UINTN                     ImageSize;

  *ImageHandle = NULL;
  FullPath     = DuplicateDevicePath (Option->FilePath);
  Image        = (FullPath == NULL) ? NULL : GetLoadOptionImage (&FullPath, &ImageSize, &Context->ImageSubstituted);
  if (Image == NULL) {
    FreePool (FullPath);
    ReportBootStatus (BOOT_STATUS_ERROR_TYPE, BOOT_STATUS_LOAD_ERROR);
    return EFI_NOT_FOUND;
  }

  ReportBootStatus (EFI_PROGRESS_CODE, BOOT_STATUS_OS_LOADER_LOAD);
  Status = gBS->LoadImage (TRUE, gImageHandle, FullPath, Image, ImageSize, ImageHandle);
  FreePool (Image);
  FreePool (FullPath);
  if (EFI_ERROR (Status)) {
    // A refused image may still have been given a handle; it can never be started.
    if (*ImageHandle != NULL) {
      gBS->UnloadImage (*ImageHandle);
      *ImageHandle = NULL;
    }

    if (Status == EFI_SECURITY_VIOLATION) {
      ReportSecureBootViolation ();
    }

    ReportBootStatus (BOOT_STATUS_ERROR_TYPE, BOOT_STATUS_LOAD_ERROR);
  }

  return Status;
}

// Step 9: a BitLocker disk boots in factory state 2, and a fast boot connects USB first (the
// recovery key may have to be typed on a USB keyboard).
STATIC
VOID
PrepareBitLockerBoot (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN OUT BOOT_CONTEXT              *Context
  )
{
  FACTORY_MODE_PROTOCOL  *FactoryMode;
  UINT32                 Busy;

  if (!IsBitLockerBootDevice (Option)) {
    return;
  }

  if (IsFactoryModeActive ()) {
    Context->FactoryEntered    = TRUE;
    Context->SavedFactoryState = 0;
    if (!EFI_ERROR (GetFactoryModeProtocol ((VOID **)&FactoryMode))) {
      FactoryMode->GetFactoryState (&Context->SavedFactoryState);
      Busy = FACTORY_STATE_BUSY;
      FactoryMode->SetFactoryState (&Busy);
    }
  }

  ConnectUsbOnFastBoot ();
}

// The factory state saved in step 9, back after the image (or the legacy boot) returned, and on
// every other way out once it was set: a platform left "busy" stays so until the next reset.
STATIC
VOID
RestoreFactoryState (
  IN OUT BOOT_CONTEXT  *Context
  )
{
  FACTORY_MODE_PROTOCOL  *FactoryMode;

  if (Context->FactoryEntered && !EFI_ERROR (GetFactoryModeProtocol ((VOID **)&FactoryMode))) {
    FactoryMode->SetFactoryState (&Context->SavedFactoryState);
  }

  Context->FactoryEntered = FALSE;
}

// Step 10: the loaded image gets the option's data (or the session token) and runs under the
// watchdog. The token copy is wiped as soon as the image returns.
STATIC
VOID
StartOptionImage (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN     EFI_HANDLE          ImageHandle,
  IN OUT BOOT_CONTEXT        *Context
  )
{
  EFI_STATUS                 Status;
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  EFI_BOOT_LOGO_PROTOCOL     *BootLogo;

  if (!EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    Loaded->LoadOptionsSize = Option->OptionalDataSize;
    Loaded->LoadOptions     = Option->OptionalData;
    if (!Context->ImageSubstituted) {
      AttachSessionToken (Loaded);
    }

    Loaded->ParentHandle = NULL;
  }

  gBS->SetWatchdogTimer (BOOT_WATCHDOG_SECONDS, 0, 0, NULL);
  ReportBootStatus (EFI_PROGRESS_CODE, BOOT_STATUS_OS_LOADER_START);
  Status = gBS->StartImage (ImageHandle, &Option->ExitDataSize, &Option->ExitData);
  ZeroMem (&mTokenOptionalData, sizeof (mTokenOptionalData));

  RestoreFactoryState (Context);
  Option->Status = Status;
  if (EFI_ERROR (Status)) {
    ReportBootStatus (BOOT_STATUS_ERROR_TYPE, BOOT_STATUS_START_ERROR);
  }

  gBS->SetWatchdogTimer (0, 0, 0, NULL);
  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiBootLogoProtocolGuid, NULL, (VOID **)&BootLogo)) && (BootLogo != NULL)) {
    BootLogo->SetBootLogo (BootLogo, NULL, 0, 0, 0, 0);
  }
}

// Step 11: a BBS option goes to the legacy hook of builds that carry legacy boot.
STATIC
VOID
BootBbsOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  if (mLegacyBootHook == NULL) {
    Option->Status = EFI_UNSUPPORTED;
    return;
  }

  mLegacyBootHook (Option);
}

VOID
BootLoadOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  EFI_STATUS    Status;
  UINT16        Number;
  BOOT_CONTEXT  Context;
  EFI_HANDLE    ImageHandle;
  BOOLEAN       Bbs;

  if (Option == NULL) {
    return;
  }

  if (Option->FilePath == NULL) {
    Option->Status = EFI_INVALID_PARAMETER;
    return;
  }

  if (!IsBootOptionAllowed (Option)) {
    Option->Status = EFI_UNSUPPORTED;
    DropRefusedBootNext (Option->OptionNumber);
    return;
  }

  Status = BindBootNumber (Option, &Number);
  if (EFI_ERROR (Status)) {
    Option->Status = Status;
    DropRefusedBootNext (Option->OptionNumber);
    return;
  }

  if (!IsAllowedUnderNumber (Option, Number)) {
    Option->Status = EFI_UNSUPPORTED;
    DropRefusedBootNext (Number);
    return;
  }

  ZeroMem (&Context, sizeof (Context));
  SetBootVariables (Option, Number, &Context);
  SignalReadyToBootFor (Option);

  Bbs         = IsBbsDevicePath (Option->FilePath);
  ImageHandle = NULL;
  if (!Bbs) {
    Status = LoadOptionImage (Option, &ImageHandle, &Context);
    if (EFI_ERROR (Status)) {
      Option->Status = Status;
      goto Exit;
    }
  }

  if (((Option->Attributes & LOAD_OPTION_CATEGORY_BITS) == 0) && LibPcdGetBool (PCD_TOKEN_UPDATE_MEMORY_TYPE_INFO)) {
    UpdateMemoryTypeInformation ();
  }

  PrepareBitLockerBoot (Option, &Context);
  if (Bbs) {
    BootBbsOption (Option);
  } else {
    StartOptionImage (Option, ImageHandle, &Context);
  }

Exit:
  RestoreFactoryState (&Context);
  // BootCurrent names a boot in progress: it never outlives the attempt.
  if (Context.BootCurrentSet) {
    gRT->SetVariable (BOOT_CURRENT_VARIABLE, (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, NULL);
  }
}

EFI_STATUS
LaunchBootOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  NETWORK_STACK_START_PROTOCOL  *Network;

  if ((Option != NULL) && IsNetworkBootOption (Option)) {
    if (!EFI_ERROR (gBS->LocateProtocol (&gNetworkStackStartProtocolGuid, NULL, (VOID **)&Network)) &&
        (Network != NULL) && (Network->StartNetworkStack != NULL))
    {
      // The boot itself tells whether the network came up.
      Network->StartNetworkStack ();
    }

    if (gST->ConOut != NULL) {
      gST->ConOut->ClearScreen (gST->ConOut);
    }
  }

  BootLoadOption (Option);
  if (gST->ConOut == NULL) {
    return EFI_UNSUPPORTED;
  }

  return gST->ConOut->ClearScreen (gST->ConOut);
}
