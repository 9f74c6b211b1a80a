/** @file  Option predicates: network, USB and CD-ROM options, what the boot settings and the
           boot-order lists allow. Owns the boot-list cache (pool copies of QZ_LegacyBootOrder,
           QZ_UefiBootOrder and QZ_BootOptions, loaded once); a reload also drops the legacy-entry
           record that LegacyBbsPriority.cpp keeps. **/
#include "BootOptionsInternal.h"

// BBS indexes of USB devices (18 is the USB CD-ROM).
#define BBS_INDEX_USB_FIRST  18
#define BBS_INDEX_USB_LAST   20

STATIC BOOT_ORDER_RECORD     *mLegacyBootOrderCache = NULL;
STATIC BOOT_ORDER_RECORD     *mUefiBootOrderCache   = NULL;
STATIC BOOT_OPTION_SETTINGS  *mBootOptionsCache     = NULL;
STATIC BOOLEAN               mBootListCacheLoaded   = FALSE;

// QZ_BootOptions into pool; a variable too short to hold the settings counts as unreadable.
STATIC
EFI_STATUS
ReadBootOptionSettings (
  OUT BOOT_OPTION_SETTINGS  **Settings
  )
{
  EFI_STATUS  Status;
  VOID        *Data;
  UINTN       Size;

  *Settings = NULL;
  Status    = GetVariableAlloc (BOOT_OPTION_SETTINGS_VARIABLE, &gQzVendorVariableGuid, &Data, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Size < sizeof (BOOT_OPTION_SETTINGS)) {
    LOG_WARN ("%s has %u bytes: ignored\n", BOOT_OPTION_SETTINGS_VARIABLE, (UINT32)Size);
    FreePool (Data);
    return EFI_VOLUME_CORRUPTED;
  }

  *Settings = (BOOT_OPTION_SETTINGS *)Data;
  return EFI_SUCCESS;
}

// A boot-order record into a new pool buffer; missing or damaged gives an error.
STATIC
EFI_STATUS
ReadBootOrderRecordCopy (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  **Record
  )
{
  EFI_STATUS  Status;

  *Record = (BOOT_ORDER_RECORD *)AllocatePool (sizeof (BOOT_ORDER_RECORD));
  if (*Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = ReadBootOrderRecord (Name, *Record);
  if (EFI_ERROR (Status)) {
    FreePoolAndNull ((VOID **)Record);
  }

  return Status;
}

// Also forgets the legacy-entry record of GetLegacyEntryEnabled: a reload is asked for so that
// changes to the records are seen, and that record is one of them.
STATIC
VOID
DropBootListCache (
  VOID
  )
{
  FreePoolAndNull ((VOID **)&mLegacyBootOrderCache);
  FreePoolAndNull ((VOID **)&mUefiBootOrderCache);
  FreePoolAndNull ((VOID **)&mBootOptionsCache);
  mBootListCacheLoaded = FALSE;
  DropLegacyEntryCache ();
}

BOOLEAN
LoadBootListCache (
  IN BOOLEAN  Reload
  )
{
  if (Reload) {
    DropBootListCache ();
  }

  if (mBootListCacheLoaded) {
    return TRUE;
  }

  if (EFI_ERROR (ReadBootOrderRecordCopy (LEGACY_BOOT_ORDER_VARIABLE, &mLegacyBootOrderCache)) ||
      EFI_ERROR (ReadBootOrderRecordCopy (UEFI_BOOT_ORDER_VARIABLE, &mUefiBootOrderCache)) ||
      EFI_ERROR (ReadBootOptionSettings (&mBootOptionsCache)))
  {
    DropBootListCache ();
    return FALSE;
  }

  mBootListCacheLoaded = TRUE;
  return TRUE;
}

BOOLEAN
LoadBootListCache (
  VOID
  )
{
  return LoadBootListCache (FALSE);
}

BOOLEAN
GetCachedBootOptionSettings (
  OUT BOOT_OPTION_SETTINGS  *Settings
  )
{
  ZeroMem (Settings, sizeof (*Settings));
  if (!LoadBootListCache (FALSE)) {
    return FALSE;
  }

  CopyMem (Settings, mBootOptionsCache, sizeof (*Settings));
  return TRUE;
}

BOOLEAN
GetCachedBootOrderRecord (
  IN  BOOLEAN            Legacy,
  OUT BOOT_ORDER_RECORD  *Record
  )
{
  ZeroMem (Record, sizeof (*Record));
  if (!LoadBootListCache (FALSE)) {
    return FALSE;
  }

  CopyMem (Record, Legacy ? mLegacyBootOrderCache : mUefiBootOrderCache, sizeof (*Record));
  return TRUE;
}

BOOLEAN
IsNetworkBootEnabled (
  VOID
  )
{
  UINT8    *Settings;
  UINTN    Size;
  BOOLEAN  Enabled;

  if (EFI_ERROR (GetVariableAlloc (BOOT_OPTION_SETTINGS_VARIABLE, &gQzVendorVariableGuid, (VOID **)&Settings, &Size))) {
    return FALSE;
  }

  Enabled = (Size >= 1) && (Settings[OFFSET_OF (BOOT_OPTION_SETTINGS, NetworkBoot)] == 1);
  FreePool (Settings);
  return Enabled;
}

BOOLEAN
IsUsbBootOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  UINT16  BbsIndex;

  if (Option == NULL) {
    return FALSE;
  }

  if (IsBbsOption (Option)) {
    return GetBbsIndex (Option, &BbsIndex) && (BbsIndex >= BBS_INDEX_USB_FIRST) && (BbsIndex <= BBS_INDEX_USB_LAST);
  }

  return HasUsbNode (Option->FilePath) ||
         (FindDevicePathNode (Option->FilePath, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) != NULL);
}

// A BBS entry of device type 6 (network).
STATIC
BOOLEAN
IsBbsNetworkOption (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  UINT16  DeviceType;

  return GetBbsDeviceType (Option, &DeviceType) && (DeviceType == BBS_TYPE_EMBEDDED_NETWORK);
}

BOOLEAN
IsCdromBootOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  return (Option != NULL) && (EXT_ATTR_CLASS (Option->ExtAttributes) == LOAD_OPTION_CLASS_REMOVABLE) &&
         !IsUsbBootOption (Option) && !IsBbsNetworkOption (Option) && !IsNetworkBootOption (Option);
}

BOOLEAN
IsBootOptionTypeEnabled (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  BOOLEAN  Cached;

  // No option is no kind that the settings allow.
  if (Option == NULL) {
    return FALSE;
  }

  Cached = LoadBootListCache (FALSE);
  if (IsUsbBootOption (Option)) {
    if (Cached && (mBootOptionsCache->UsbStorageBoot != 0)) {
      return TRUE;
    }

    return IsNetworkBootOption (Option) || IsBbsNetworkOption (Option);
  }

  if (IsCdromBootOption (Option)) {
    return Cached && (mBootOptionsCache->CdromBoot != 0);
  }

  return TRUE;
}

BOOLEAN
IsBootOptionDisabledInList (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  CONST BOOT_ORDER_RECORD  *Record;
  INTN                     Index;

  // An unassigned number (0x10000) is in no record.
  if ((Option == NULL) || (Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) || !LoadBootListCache (FALSE)) {
    return FALSE;
  }

  Record = IsBbsOption (Option) ? mLegacyBootOrderCache : mUefiBootOrderCache;
  Index  = FindBootOrderRecordEntry (Record, (UINT16)Option->OptionNumber);
  return (Index >= 0) && (Record->EntryEnabled[Index] == 0);
}
