/** @file  The legacy branch of the recovery boot: the mailbox in the legacy F segment that the
           legacy recovery boot code reads, and the launch of the recovery disk's BBS options. **/
#include "RecoveryBootInternal.h"
#include <HwAccess.h>
#include <Protocol/LegacyRegion2.h>
#include <Protocol/LegacyBios.h>
#include <BootOptionPredicates.h>
#include <BootExecution.h>

// BBS entries of NVMe disks: PCI class mass storage, subclass non-volatile memory.
#define PCI_CLASS_MASS_STORAGE      0x01
#define PCI_CLASS_MASS_STORAGE_NVM  0x08

// Works as a read-modify-write of the whole five-byte record, so an action changes just its own
// fields. Lba counts for RECOVERY_MAILBOX_SET_LBA alone; the other actions ignore it.
EFI_STATUS
SetLegacyRecoveryMailbox (
  IN UINT8   Action,
  IN UINT32  Lba
  )
{
  if (Action > RECOVERY_MAILBOX_ARM) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LEGACY_REGION2_PROTOCOL  *Region = NULL;
  EFI_STATUS                   Status  = gBS->LocateProtocol (&gEfiLegacyRegion2ProtocolGuid, NULL, (VOID **)&Region);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINT32  Granularity = 0;
  // The segment has to be writable before the mailbox is changed; from here on, the path must
  // reach the Lock call at the end.
  Status = Region->UnLock (Region, LEGACY_RECOVERY_REGION_START, LEGACY_RECOVERY_REGION_LENGTH, &Granularity);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("unlocking the legacy recovery mailbox failed: %r\n", Status);
    return Status;
  }

  LEGACY_RECOVERY_MAILBOX  Mailbox;
  // The current content is needed: setting the LBA keeps Armed as it was, and arming depends on
  // the LBA an earlier call stored.
  PhysicalMemoryRead (LEGACY_RECOVERY_MAILBOX_ADDRESS, &Mailbox, sizeof (Mailbox));
  switch (Action) {
    case RECOVERY_MAILBOX_CLEAR:
      Mailbox.Armed        = 0;
      Mailbox.PartitionLba = RECOVERY_MAILBOX_NO_LBA;
      break;
    case RECOVERY_MAILBOX_SET_LBA:
      Mailbox.PartitionLba = Lba;
      break;
    // Only RECOVERY_MAILBOX_ARM gets here, as larger values were rejected above. Without a stored
    // LBA the record is written back unchanged and the call can still return EFI_SUCCESS, so
    // success alone does not tell that Armed is set.
    default:
      if (Mailbox.PartitionLba != RECOVERY_MAILBOX_NO_LBA) {
        Mailbox.Armed = 1;
      }
      break;
  }
  PhysicalMemoryWrite (LEGACY_RECOVERY_MAILBOX_ADDRESS, &Mailbox, sizeof (Mailbox));

  return Region->Lock (Region, LEGACY_RECOVERY_REGION_START, LEGACY_RECOVERY_REGION_LENGTH, &Granularity);
}

/**
  The BBS index of the disk on Path.

  @retval EFI_SUCCESS    *Index is set.
  @retval EFI_NOT_FOUND  the disk's SATA node cannot be read.
  @retval EFI_NOT_READY  no BBS entry belongs to the disk (nothing to launch).
**/
STATIC
EFI_STATUS
FindDiskBbsIndex (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN  CONST BBS_TABLE           *Table,
  IN  UINT16                    Count,
  OUT UINTN                     *Index
  )
{
  SATA_DEVICE_PATH  *Sata = NULL;
  // The plain type search decides that this is a SATA disk; the stricter lookup then has to
  // deliver a whole node, since its port fields are read below.
  if (FindDevicePathNode (Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP) != NULL) {
    if (!FindSataDevicePathNode (Path, &Sata)) {
      return EFI_NOT_FOUND;
    }
    for (UINTN At = 0; At < Count; At++) {
      // IBV1 carries the port number plus the valid bit: for port 2 it is 0x12, and masking out
      // 0x10 leaves 2. Any further bit set in IBV1 prevents the match.
      if (((Table[At].IBV1 & BBS_IBV1_SATA_PORT_VALID) != 0) &&
          IsPciDeviceAt (Path, Table[At].Bus, Table[At].Device, Table[At].Function) &&
          ((Table[At].IBV1 & ~(UINT32)BBS_IBV1_SATA_PORT_VALID) == Sata->HBAPortNumber) &&
          (Table[At].IBV2 == Sata->PortMultiplierPortNumber))
      {
        *Index = At;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_READY;
  }
  // NVMe entries are matched by class and PCI location alone, so the first such entry at the
  // controller's address is taken.
  if (FindNvmeNode (Path, NULL)) {
    for (UINTN At = 0; At < Count; At++) {
      if ((Table[At].Class == PCI_CLASS_MASS_STORAGE) && (Table[At].SubClass == PCI_CLASS_MASS_STORAGE_NVM) &&
          IsPciDeviceAt (Path, Table[At].Bus, Table[At].Device, Table[At].Function))
      {
        *Index = At;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_READY;
  }
  // Reached only without a SATA or NVMe node. The index is fixed, so the table must have at least
  // 22 entries for 21 to be valid.
  if ((FindDevicePathNode (Path, HARDWARE_DEVICE_PATH, HW_VENDOR_DP) != NULL) && (Count > RECOVERY_VENDOR_BBS_INDEX)) {
    *Index = RECOVERY_VENDOR_BBS_INDEX;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

STATIC
BOOLEAN
IsBbsOptionFor (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINTN                     Index
  )
{
  // The NULL test must come first because the next two read the node. At least two bytes of
  // optional data are required for the copy below.
  if ((Option->FilePath == NULL) || (DevicePathType (Option->FilePath) != BBS_DEVICE_PATH) ||
      (DevicePathSubType (Option->FilePath) != BBS_BBS_DP) || (Option->OptionalDataSize < sizeof (UINT16)))
  {
    return FALSE;
  }
  UINT16  BbsIndex;
  // Copied bytewise, as OptionalData need not be aligned for a UINT16; the bytes 15 00 give index
  // 21.
  CopyMem (&BbsIndex, Option->OptionalData, sizeof (BbsIndex));
  return BbsIndex == Index;
}

EFI_STATUS
LegacyBootRecoveryDisk (
  IN EFI_HANDLE  BlockIoHandle
  )
{
  if (BlockIoHandle == NULL) {
    return EFI_NOT_STARTED;
  }
  EFI_LEGACY_BIOS_PROTOCOL  *LegacyBios = NULL;
  EFI_STATUS                Status      = gBS->LocateProtocol (&gEfiLegacyBiosProtocolGuid, NULL, (VOID **)&LegacyBios);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINT16     HddCount = 0, BbsCount = 0;
  HDD_INFO   *HddInfo = NULL;
  BBS_TABLE  *Table   = NULL;
  Status = LegacyBios->GetBbsInfo (LegacyBios, &HddCount, &HddInfo, &BbsCount, &Table);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (BlockIoHandle);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  // HddInfo and HddCount serve only as a sign that disks were reported; the lookup itself uses the
  // BBS table.
  if ((HddInfo == NULL) || (HddCount == 0) || (Table == NULL)) {
    return EFI_SUCCESS;
  }
  UINTN  Index;
  Status = FindDiskBbsIndex (Path, Table, BbsCount, &Index);
  // A disk without an entry counts as nothing to do, whereas an unreadable SATA node is passed on
  // as an error.
  if (Status == EFI_NOT_READY) {
    LOG_WARN ("no BBS entry for the legacy recovery disk\n");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINTN               Count   = 0;
  LOAD_OPTION_RECORD  *Options = GetBootOrderOptions (&Count);
  // Matching options are tried in list order; when one returns, the loop goes on to the next.
  for (UINTN At = 0; At < Count; At++) {
    if (IsBbsOptionFor (&Options[At], Index)) {
      LaunchBootOption (&Options[At]);
    }
  }
  if (Options != NULL) {
    FreeLoadOptions (Options, Count);
  }
  // Control gets here only if no launch took over the machine, which includes the case that no
  // option matched the index.
  return EFI_DEVICE_ERROR;
}
