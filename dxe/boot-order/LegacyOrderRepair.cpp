/** @file  The legacy half of the boot-order repair: the shared repair over BBS options and
           QZ_LegacyBootOrder, run only with the legacy BIOS and the class protocol present. Owns
           the flag that GetBbsInfo succeeded and the BBS table it returned. **/
#include "BootSequenceInternal.h"
#include <LegacyBootOptions.h>
#include <UefiBootRefresh.h>

// Binds the shared record repair to legacy BBS options, with UpdateLegacyBootOrder as the driver.
// It makes sure the UEFI options were refreshed once, needs the class protocol and then a BBS
// table, and only then prepares the entries, repairs the record and publishes it. The small
// functions before LoadBbsTable mostly forward to shared helpers with the legacy kind or a legacy
// test filled in. The flag is recomputed on each update and tells whether mLegacyBbs was filled by
// that run.
BOOLEAN         mLegacyBbsInfoAvailable;
BBS_TABLE_VIEW  mLegacyBbs;

VOID
BuildDefaultLegacyRecord (
  OUT BOOT_ORDER_RECORD        *Record,
  IN  CONST CLASS_ORDER_ENTRY  *Classes,
  IN  UINTN                    ClassCount,
  IN  CONST CLASS_ORDER_ENTRY  *Plain,
  IN  UINTN                    PlainCount
  )
{
  BuildDefaultRecord (CLASS_KIND_LEGACY, Record, Classes, ClassCount, Plain, PlainCount);
}

BOOLEAN
AddMissingLegacyEntries (
  IN OUT BOOT_ORDER_RECORD        *Record,
  IN     CONST CLASS_ORDER_ENTRY  *Classes,
  IN     UINTN                    ClassCount,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount
  )
{
  // Required by the shared helper; its value is dropped here and only the BOOLEAN result goes
  // back.
  UINTN  ClassAppended;

  return AddMissingEntries (CLASS_KIND_LEGACY, Record, Classes, ClassCount, Plain, PlainCount, &ClassAppended);
}

BOOLEAN
DropStaleLegacyEntries (
  IN OUT BOOT_ORDER_RECORD        *Record,
  IN     CONST CLASS_ORDER_ENTRY  *Plain,
  IN     UINTN                    PlainCount,
  IN     LIST_ENTRY               *ModuleList OPTIONAL
  )
{
  return DropStaleUefiEntries (Record, Plain, PlainCount, ModuleList);
}

// A BBS option whose BBS node has the network device type; an unreadable option is not.
STATIC BOOLEAN
IsLegacyNetworkNumber (
  IN UINT16  Number
  )
{
  LOAD_OPTION_RECORD  Option;
  UINT16              DeviceType;
  BOOLEAN             Network;

  if (EFI_ERROR (ReadBootOption (Number, &Option))) {
    return FALSE;
  }
  // The order matters: DeviceType is read only after GetBbsDeviceType returned TRUE, and the
  // option is freed only after the last use.
  Network = IsBbsOption (&Option) && GetBbsDeviceType (&Option, &DeviceType) && (DeviceType == BBS_TYPE_EMBEDDED_NETWORK);
  FreeLoadOption (&Option);
  return Network;
}

BOOLEAN
MoveLegacyNetworkEntriesLast (
  IN OUT BOOT_ORDER_RECORD  *Record
  )
{
  return MoveRecordEntriesLast (Record, IsLegacyNetworkNumber);
}

// The legacy BIOS's BBS table into mLegacyBbs (count cut to BBS_TABLE_MAX_ENTRIES).
EFI_STATUS
LoadBbsTable (
  VOID
  )
{
  EFI_LEGACY_BIOS_PROTOCOL  *LegacyBios = NULL;
  UINT16                    HddCount    = 0;
  HDD_INFO                  *HddInfo    = NULL;
  UINT16                    BbsCount    = 0;
  BBS_TABLE                 *Table      = NULL;
  EFI_STATUS                Status;

  // Cleared first, so a failed lookup leaves an empty view instead of an earlier call's table
  // pointer.
  mLegacyBbs.Table = NULL;
  mLegacyBbs.Count = 0;
  Status = gBS->LocateProtocol ((EFI_GUID *)&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&LegacyBios);
  if (EFI_ERROR (Status) || (LegacyBios == NULL)) {
    return EFI_NOT_FOUND;
  }
  Status = LegacyBios->GetBbsInfo (LegacyBios, &HddCount, &HddInfo, &BbsCount, &Table);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mLegacyBbs.Table = Table;
  // A NULL table forces the count to 0, so Count never promises entries that Table lacks. Only the
  // pointer is stored; the entries are not copied.
  mLegacyBbs.Count = (Table == NULL) ? 0 : MIN (BbsCount, (UINT16)BBS_TABLE_MAX_ENTRIES);
  return EFI_SUCCESS;
}

VOID
UpdateLegacyBootOrder (
  VOID
  )
{
  BOOT_DEVICE_CLASS_PROTOCOL  *Classes = NULL;
  BOOT_ORDER_RECORD           *Record;
  EFI_STATUS                  Status;

  // The flag is set before the call, so a nested or later update does not start a second refresh.
  if (!mUefiBootOptionsRefreshed) {
    mUefiBootOptionsRefreshed = TRUE;
    RefreshUefiBootOptions ();
  }
  Status = gBS->LocateProtocol ((EFI_GUID *)&gBootDeviceClassProtocolGuid, NULL, (VOID **)&Classes);
  if (EFI_ERROR (Status) || (Classes == NULL)) {
    // Also covers a successful lookup that returned NULL. LoadBbsTable is skipped on this path, so
    // mLegacyBbs keeps its previous contents and the flag must be checked before using it.
    Status = EFI_NOT_FOUND;
  } else {
    Status = LoadBbsTable ();
  }
  mLegacyBbsInfoAvailable = !EFI_ERROR (Status);
  if (mLegacyBbsInfoAvailable) {
    PrepareKindEntries (CLASS_KIND_LEGACY, Classes, &mLegacyBbs);
    // If this allocation fails, the entries are already prepared but nothing is repaired or
    // published.
    Record = (BOOT_ORDER_RECORD *)AllocateZeroPool (sizeof (*Record));
    if (Record != NULL) {
      RepairKindRecord (CLASS_KIND_LEGACY, Record);
      PublishLegacyOrderText (Record);
      PublishLegacyDiskMap (Record);
      FreePool (Record);
    }
  }
  // Signalled on every path, so it means the update has ended, not that a legacy record was
  // published.
  SignalProtocolGuid (&gLegacyBootOrderReadySignalGuid);
}
