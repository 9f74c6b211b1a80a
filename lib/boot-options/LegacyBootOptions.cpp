/** @file  The legacy entries behind mLegacyBootHook and mLegacyRefreshHook: booting a BBS option
           through the legacy BIOS, and the legacy refresh. Creation, reconciliation and
           priorities live in LegacyOptionCreate.cpp, LegacyOptionReconcile.cpp and
           LegacyBbsPriority.cpp. No state. **/
#include "BootOptionsInternal.h"
#include <LegacyBootOptions.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

EFI_STATUS
BootLegacyOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  EFI_LEGACY_BIOS_PROTOCOL  *LegacyBios;
  EFI_STATUS                Status;

  if (Option == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&LegacyBios)) || (LegacyBios == NULL)) {
    Status = EFI_UNSUPPORTED;
  } else {
    Status = SetBbsPriorities (Option);
    if (!EFI_ERROR (Status)) {
      Status = LegacyBios->LegacyBoot (LegacyBios, (BBS_BBS_DEVICE_PATH *)Option->FilePath, Option->OptionalDataSize,
                                       Option->OptionalData);
    }
  }

  if (EFI_ERROR (Status)) {
    LOG_WARN ("legacy boot of Boot%04x: %r\n", (UINT32)Option->OptionNumber, Status);
  }

  Option->Status = Status;
  return Status;
}

// The PCI root bridges are connected (not recursively), then every PCI device whose option ROM
// the legacy BIOS accepts, so that the BBS table lists the devices behind them.
STATIC
VOID
ConnectLegacyRomDevices (
  IN EFI_LEGACY_BIOS_PROTOCOL  *LegacyBios
  )
{
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;
  UINTN       Flags;

  if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Count, &Handles))) {
    for (Index = 0; Index < Count; Index++) {
      gBS->ConnectController (Handles[Index], NULL, NULL, FALSE);
    }

    FreePool (Handles);
  }

  if (!EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    for (Index = 0; Index < Count; Index++) {
      Flags = 0;
      if (!EFI_ERROR (LegacyBios->CheckPciRom (LegacyBios, Handles[Index], NULL, NULL, &Flags))) {
        gBS->ConnectController (Handles[Index], NULL, NULL, FALSE);
      }
    }

    FreePool (Handles);
  }
}

// A fresh option for every BBS entry with a usable priority (entries without a device path add
// nothing). The array holds one record per entry at most.
STATIC
LOAD_OPTION_RECORD *
CreateFreshLegacyOptions (
  IN  CONST BBS_TABLE  *Bbs,
  IN  UINT16           BbsCount,
  OUT UINTN            *Count
  )
{
  LOAD_OPTION_RECORD  *Fresh;
  UINT16              Index;

  *Count = 0;
  Fresh  = (BbsCount == 0) ? NULL : (LOAD_OPTION_RECORD *)AllocateZeroPool (BbsCount * sizeof (LOAD_OPTION_RECORD));
  if (Fresh == NULL) {
    return NULL;
  }

  for (Index = 0; Index < BbsCount; Index++) {
    if (BBS_PRIORITY_USABLE (Bbs[Index].BootPriority) && !EFI_ERROR (CreateLegacyBootOption (&Fresh[*Count], &Bbs[Index], Index))) {
      (*Count)++;
    }
  }

  return Fresh;
}

EFI_STATUS
RefreshLegacyBootOptions (
  VOID
  )
{
  EFI_STATUS                Status;
  EFI_LEGACY_BIOS_PROTOCOL  *LegacyBios;
  BBS_TABLE                 *Bbs;
  UINT16                    BbsCount;
  LOAD_OPTION_RECORD        *Fresh;
  UINTN                     FreshCount;
  LOAD_OPTION_RECORD        *Options;
  UINTN                     OptionCount;
  UINTN                     Index;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&LegacyBios)) || (LegacyBios == NULL)) {
    return EFI_UNSUPPORTED;
  }

  ConnectLegacyRomDevices (LegacyBios);
  Status = GetBbsTable (NULL, &Bbs, &BbsCount);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("legacy refresh: GetBbsInfo: %r\n", Status);
    return Status;
  }

  Fresh = CreateFreshLegacyOptions (Bbs, BbsCount, &FreshCount);
  if ((Fresh == NULL) && (BbsCount != 0)) {
    return EFI_OUT_OF_RESOURCES;
  }

  ReconcileManagedLegacyOptions (Fresh, FreshCount);
  // Its status tells of BootOrder's write; the options that remain are listed afresh below.
  DeleteInvalidLegacyOptions (Fresh, FreshCount);

  Options = GetBootOrderOptions (&OptionCount);
  for (Index = 0; Index < FreshCount; Index++) {
    if (FindLegacyOptionIndex (&Fresh[Index], Options, OptionCount) < 0) {
      AddLoadOptionVariable (&Fresh[Index], MAX_UINTN);
    }
  }

  if (Options != NULL) {
    FreeLoadOptions (Options, OptionCount);
  }

  if (Fresh != NULL) {
    FreeLoadOptions (Fresh, FreshCount);
  }

  return EFI_SUCCESS;
}
