/** @file  The fast-boot attempt: the first allowed fixed-disk UEFI option of QZ_UefiBootOrder,
           the boot-failure signal when such an option was met and nothing booted, then the
           legacy hard disks and add-in devices of QZ_LegacyBootOrder. The armed flag is set for
           the attempt and cleared when it comes back. No state. **/
#include "BriskBootInternal.h"
#include <Protocol/BlockIo.h>
#include <BootExecution.h>
#include <LegacyBootOptions.h>
#include <BootFailureEvent.h>
#include <ProtocolNotifyLib.h>

#define BBS_TYPE_HARDDISK  2
#define BBS_TYPE_NETWORK   6

BOOLEAN
IsLegacyNetworkOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  UINT16  DeviceType;

  return (Option != NULL) && GetBbsDeviceType (Option, &DeviceType) && (DeviceType == BBS_TYPE_NETWORK);
}

// The three skips of both passes: unreadable, USB, refused by the boot-list settings.
STATIC
BOOLEAN
ReadCandidate (
  IN  UINT16              Number,
  OUT LOAD_OPTION_RECORD  *Option
  )
{
  if (EFI_ERROR (ReadBootOption (Number, Option))) {
    return FALSE;
  }

  if (IsUsbBootOption (Option) || !IsBootOptionAllowed (Option)) {
    FreeLoadOption (Option);
    return FALSE;
  }

  return TRUE;
}

// The Block I/O of the device the path names; a hard-drive short form is expanded once when the
// path itself names none.
STATIC
EFI_BLOCK_IO_PROTOCOL *
LocateOptionBlockIo (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_DEVICE_PATH_PROTOCOL  *Expanded;
  EFI_HANDLE                Handle;
  EFI_BLOCK_IO_PROTOCOL     *BlockIo;
  EFI_STATUS                Status;

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Status    = gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR (Status) && IsHdShortForm (Path)) {
    Expanded = ExpandHdShortForm (Path);
    if (Expanded != NULL) {
      Remaining = Expanded;
      Status    = gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Remaining, &Handle);
      FreePool (Expanded);
    }
  }

  if (EFI_ERROR (Status) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      (BlockIo == NULL) || (BlockIo->Media == NULL))
  {
    return NULL;
  }

  return BlockIo;
}

// One entry of the UEFI pass; TRUE when it was eligible for the failure signal. A successful
// boot does not return.
STATIC
BOOLEAN
TryUefiEntry (
  IN UINT16  Number
  )
{
  LOAD_OPTION_RECORD     Option;
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  BOOLEAN                Eligible;

  if (!ReadCandidate (Number, &Option)) {
    return FALSE;
  }

  Eligible = (EXT_ATTR_CLASS (Option.ExtAttributes) == LOAD_OPTION_CLASS_FIXED) && !IsLegacyNetworkOption (&Option) &&
             !IsNetworkBootOption (&Option);
  if (!IsBbsOption (&Option)) {
    BlockIo = LocateOptionBlockIo (Option.FilePath);
    if ((BlockIo != NULL) && !BlockIo->Media->RemovableMedia) {
      LaunchBootOption (&Option);
    }
  }

  FreeLoadOption (&Option);
  return Eligible;
}

// One entry of the legacy pass: a BBS hard disk (index 1..8) or an add-in device (21..28) that
// is not a network card.
STATIC
VOID
TryLegacyEntry (
  IN UINT16  Number
  )
{
  LOAD_OPTION_RECORD  Option;
  UINT16              BbsIndex;
  UINT16              DeviceType;
  BOOLEAN             Launch;

  if (!ReadCandidate (Number, &Option)) {
    return;
  }

  Launch = FALSE;
  if (GetBbsIndex (&Option, &BbsIndex)) {
    if ((BbsIndex >= BBS_INDEX_DISK_FIRST) && (BbsIndex <= BBS_INDEX_DISK_LAST)) {
      Launch = GetBbsDeviceType (&Option, &DeviceType) && (DeviceType == BBS_TYPE_HARDDISK);
    } else if ((BbsIndex >= BBS_INDEX_ADDIN_FIRST) && (BbsIndex <= BBS_INDEX_ADDIN_LAST)) {
      Launch = !IsLegacyNetworkOption (&Option);
    }
  }

  if (Launch) {
    LaunchBootOption (&Option);
  }

  FreeLoadOption (&Option);
}

VOID
TryFastBootTargets (
  VOID
  )
{
  BOOT_ORDER_RECORD  Record;
  UINTN              Index;
  BOOLEAN            Eligible;

  LoadBootListCache (TRUE);
  if (!LoadBootListCache (FALSE)) {
    return;
  }

  Eligible = FALSE;
  if (GetCachedBootOrderRecord (FALSE, &Record) && (Record.ListEnabled != 0)) {
    for (Index = 0; Index < Record.Count; Index++) {
      if (TryUefiEntry (BootOrderRecordNumber (&Record, Index))) {
        Eligible = TRUE;
      }
    }
  }

  // Before any legacy device: a listener (the boot-failure recovery) takes over from here.
  if (Eligible) {
    EfiSignalEventGroup (&gBootFailureEventGroupGuid);
  }

  if (GetCachedBootOrderRecord (TRUE, &Record) && (Record.ListEnabled != 0)) {
    for (Index = 0; Index < Record.Count; Index++) {
      TryLegacyEntry (BootOrderRecordNumber (&Record, Index));
    }
  }
}

EFI_STATUS
EFIAPI
AttemptFastBoot (
  VOID
  )
{
  SetFastBootArmed (TRUE);
  TryFastBootTargets ();
  // Back here, nothing booted: the next POST is a full one.
  SetFastBootArmed (FALSE);
  return EFI_NOT_FOUND;
}
