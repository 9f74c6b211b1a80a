/** @file  The SATA port of the fast-boot disk, published as PcdFastBootSataPortMask when the
           platform publishes its information pages. No state. **/
#include "BriskBootInternal.h"
#include <PcdLib.h>
#include <PrintLib.h>
#include <QzVariables.h>
#include <UefiBootRefresh.h>

// "Boot" + 8 hex digits + NUL.
#define BACKUP_NAME_CHARS  13

BOOLEAN
GetFastBootSataPort (
  IN  CONST LOAD_OPTION_RECORD  *Option OPTIONAL,
  OUT UINT16                    *Port
  )
{
  SATA_DEVICE_PATH  *Sata;

  if ((Option == NULL) || (Port == NULL) || (EXT_ATTR_CLASS (Option->ExtAttributes) != LOAD_OPTION_CLASS_FIXED) ||
      !FindSataNode (Option->FilePath, &Sata))
  {
    return FALSE;
  }

  CopyMem (Port, (CONST UINT8 *)Sata + OFFSET_OF (SATA_DEVICE_PATH, HBAPortNumber), sizeof (*Port));
  return TRUE;
}

// The port of the option, or of its "Boot%08x" backup when the option is a short form that only
// names its partition.
STATIC
BOOLEAN
GetEntrySataPort (
  IN  UINT16  Number,
  OUT UINT16  *Port
  )
{
  LOAD_OPTION_RECORD  Option;
  LOAD_OPTION_RECORD  Backup;
  CHAR16              BackupName[BACKUP_NAME_CHARS];
  BOOLEAN             Found;

  if (EFI_ERROR (ReadBootOption (Number, &Option))) {
    return FALSE;
  }

  Found = GetFastBootSataPort (&Option, Port);
  if (!Found && (FindDevicePathNode (Option.FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) != NULL)) {
    ZeroMem (&Backup, sizeof (Backup));
    UnicodeSPrint (BackupName, sizeof (BackupName), BOOT_OPTION_BACKUP_FORMAT, (UINT32)Number);
    if (!EFI_ERROR (VariableToLoadOption (BackupName, &Backup, &gQzVendorVariableGuid))) {
      Found = GetFastBootSataPort (&Backup, Port);
      FreeLoadOption (&Backup);
    }
  }

  FreeLoadOption (&Option);
  return Found;
}

VOID
EFIAPI
PublishFastBootSataPort (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  BOOT_ORDER_RECORD  Record;
  UINTN              Index;
  UINT16             Port;

  if (Event != NULL) {
    gBS->CloseEvent (Event);
  }

  // A damaged record counts as missing: nothing is published.
  if (!IsFastBoot () || EFI_ERROR (ReadBootOrderRecord (UEFI_BOOT_ORDER_VARIABLE, &Record)) || (Record.ListEnabled == 0)) {
    return;
  }

  for (Index = 0; Index < Record.Count; Index++) {
    if (GetEntrySataPort (BootOrderRecordNumber (&Record, Index), &Port)) {
      LibPcdSet32S (PCD_TOKEN_FAST_BOOT_SATA_PORT_MASK, 1U << (Port & 31));
      return;
    }
  }
}
