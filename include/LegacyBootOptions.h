/** @file  The legacy (BBS) side of the boot library: one Boot#### option per bootable BBS device,
           its creation from the BBS table, the legacy refresh and reconciliation, and the legacy
           boot with BBS priorities. The library constructors hook BootLegacyOption and
           RefreshLegacyBootOptions in as mLegacyBootHook and mLegacyRefreshHook.

           A legacy option: FilePath = a BBS node (5/1: DeviceType, StatusFlags, the ASCII
           description) followed by the device's path; OptionalData = the UINT16 BBS index;
           ExtAttributes class 1 for a CD-ROM entry, else 2. **/
#pragma once
#include <Uefi.h>
#include <Protocol/LegacyBios.h>
#include <Protocol/BlockIo.h>
#include <Protocol/PciIo.h>
#include "LoadOption.h"

// BBS index ranges of the platform's BBS table.
#define BBS_INDEX_DISK_FIRST        1
#define BBS_INDEX_DISK_LAST         8
#define BBS_INDEX_ONBOARD_LAST      16      // AHCI and NVMe paths only up to here
#define BBS_INDEX_USB_RANGE_FIRST   17
#define BBS_INDEX_USB_CDROM         18
#define BBS_INDEX_USB_RANGE_LAST    20
#define BBS_INDEX_ADDIN_FIRST       21
#define BBS_INDEX_ADDIN_LAST        28

// Most entries a BBS table is taken to hold; a larger count from the CSM is cut to this.
#define BBS_TABLE_MAX_ENTRIES       256

// Characters of a BBS description (and of each real-mode string read for it).
#define BBS_DESCRIPTION_MAX_CHARS   60

// IBV1 bit 4: the low bits name the AHCI port.
#define BBS_IBV1_AHCI_PORT_VALID    BIT4

// A priority the legacy BIOS may boot from: below "do not boot" (0xFFFC), or "unprioritized".
#define BBS_PRIORITY_USABLE(Priority)  (((Priority) < BBS_DO_NOT_BOOT_FROM) || ((Priority) == BBS_UNPRIORITIZED_ENTRY))

// CompareLegacyOptions modes.
#define LEGACY_COMPARE_EXCEPT_INDEX  0      // equal but for the BBS index (OptionalData bytes)
#define LEGACY_COMPARE_EXACT         1

/**
  Boots a BBS option through the legacy BIOS after SetBbsPriorities; the status is also stored in
  Option->Status.
  @retval EFI_INVALID_PARAMETER  Option is NULL.
  @retval EFI_UNSUPPORTED        no legacy BIOS.
  @retval other                  SetBbsPriorities' failure, or LegacyBoot's status (it returns
                                 only when the legacy boot failed).
**/
EFI_STATUS
BootLegacyOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Brings the legacy options in step with the BBS table: connects the PCI devices with legacy ROMs,
  makes a fresh option per usable BBS entry, reconciles and deletes stale options, and appends the
  fresh options that BootOrder lacks.
  @retval EFI_SUCCESS      done.
  @retval EFI_UNSUPPORTED  no legacy BIOS: nothing changed.
  @retval other            GetBbsInfo's status, or EFI_OUT_OF_RESOURCES.
**/
EFI_STATUS
RefreshLegacyBootOptions (
  VOID
  );

/**
  Fills Option (unassigned number) from a BBS entry: description, BBS node, the device's AHCI,
  NVMe or PCI path (with a USB node for indexes 17..20, an IPv4 node for network entries 21..28).
  @retval EFI_SUCCESS            Option owns its fields.
  @retval EFI_INVALID_PARAMETER  a NULL argument, or no device path for the entry.
  @retval EFI_OUT_OF_RESOURCES   no pool.
**/
EFI_STATUS
CreateLegacyBootOption (
  OUT LOAD_OPTION_RECORD  *Option,
  IN  CONST BBS_TABLE     *Entry,
  IN  UINT16              BbsIndex
  );

/**
  The entry's device-type name ("Floppy", "Harddisk", "CDROM", "PCMCIAe", "USB", "Network",
  "BEVe", "Unknown"), or, when it has real-mode strings, its manufacturer string followed by ": "
  and its description string (each read as at most 60 ASCII characters). BufferSize is in bytes;
  the text is cut to fit and always terminated.
**/
VOID
BuildBbsDescription (
  IN  CONST BBS_TABLE  *Entry,
  IN  UINTN            BufferSize,
  OUT CHAR16           *Buffer
  );

/**
  The device path of the AHCI disk (disk info with the AHCI interface) on the PCI controller at
  Bus/Device/Function whose SATA node has this HBA port and port multiplier.
  @return  the handle's own path (not to be freed), or NULL.
**/
EFI_DEVICE_PATH_PROTOCOL *
FindAhciDevicePath (
  IN UINT32  Bus,
  IN UINT32  Device,
  IN UINT32  Function,
  IN UINT16  Port,
  IN UINT16  Multiplier
  );

/** The same for an NVMe namespace (NVMe disk info, the namespace node's id). **/
EFI_DEVICE_PATH_PROTOCOL *
FindNvmeDevicePath (
  IN UINT32  Bus,
  IN UINT32  Device,
  IN UINT32  Function,
  IN UINT32  NamespaceId
  );

/** The device path of the PCI I/O handle at Bus/Device/Function (the handle's own), or NULL. **/
EFI_DEVICE_PATH_PROTOCOL *
FindPciDevicePath (
  IN UINT32  Bus,
  IN UINT32  Device,
  IN UINT32  Function
  );

/** TRUE when the PCI I/O found on Path and PciIo report the same bus, device and function. **/
BOOLEAN
IsDevicePathOfPciIo (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN EFI_PCI_IO_PROTOCOL             *PciIo OPTIONAL
  );

/**
  Keeps BBS options that the boot-order code manages in step with the fresh options: add-in
  options (21..28) follow a moved BBS index; a managed member without its device is deleted or
  restored from its backup; a member of a class the platform no longer knows is deleted.
**/
VOID
ReconcileManagedLegacyOptions (
  IN LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN               Count
  );

/**
  Deletes the BBS options of BootOrder that no longer match their BBS entry (after
  DeleteStaleLegacyHddOptions). Managed and UEFI options are kept; an unreadable option leaves
  BootOrder with its variable kept; an option whose entry only changed its description (same
  path after the BBS node, same BBS index) is updated in place (UpdateLegacyBootOption) instead.
  @retval EFI_SUCCESS  BootOrder written, or BootOrder lists nothing.
  @retval other        the legacy BIOS's or GetBbsInfo's failure, BootOrder's read failure, or
                       SetVariable's status.
**/
EFI_STATUS
DeleteInvalidLegacyOptions (
  IN LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN               Count
  );

/**
  Unmanaged BBS disk options (indexes 1..8): kept when a fresh option equals them, given the
  new BBS index when one equals them but for it, updated in place when one differs only in its
  description (same path after the BBS node, same BBS index), otherwise deleted.
**/
VOID
DeleteStaleLegacyHddOptions (
  IN LOAD_OPTION_RECORD  *Fresh OPTIONAL,
  IN UINTN               Count
  );

/**
  Deletes "Boot%04x" of Number, removes Number from the caller's BootOrder copy (BootOrderSize in
  bytes, lowered) and its entry from QZ_LegacyBootOrder.
  @return  the status of the variable deletion (EFI_NOT_FOUND when it did not exist).
**/
EFI_STATUS
DeleteLegacyBootOption (
  IN     UINT16  Number,
  IN OUT UINT16  *BootOrder OPTIONAL,
  IN OUT UINTN   *BootOrderSize OPTIONAL
  );

/**
  The BBS option of Options that is Option's: one updated by UpdateLegacyBootOption, or one with
  the same Description, FilePath (BBS status flags aside) and OptionalData, which takes Option's
  status flags (rewritten) when they differ.
  @return  its index, or -1.
**/
INTN
FindLegacyOptionIndex (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN OUT LOAD_OPTION_RECORD  *Options OPTIONAL,
  IN     UINTN               Count
  );

/**
  When the descriptions differ but the paths after their BBS node and the OptionalData are equal,
  Existing takes Fresh's Description and FilePath and is rewritten (when it has a number).
  @return  TRUE when Existing was updated.
**/
BOOLEAN
UpdateLegacyBootOption (
  IN OUT LOAD_OPTION_RECORD        *Existing,
  IN     CONST LOAD_OPTION_RECORD  *Fresh
  );

/**
  Mode LEGACY_COMPARE_EXACT: equal Description, FilePath and OptionalData. Mode
  LEGACY_COMPARE_EXCEPT_INDEX: equal Description and FilePath, OptionalData of equal size but
  different bytes. Paths of different sizes are never equal; the status flags of two BBS nodes
  are not compared (they follow the medium, not the device).
**/
BOOLEAN
CompareLegacyOptions (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B,
  IN UINTN                     Mode
  );

/**
  Sets the BBS priorities for booting Option: every usable or CD-ROM entry becomes 0xFFFE when the
  settings and the boot-order list allow it, else 0xFFFC; Option's entry gets 0, the other BBS
  options of BootOrder the next priorities in order, each managed one followed by its class.
  @retval EFI_SUCCESS            priorities set.
  @retval EFI_INVALID_PARAMETER  Option is NULL.
  @retval EFI_NOT_FOUND          Option's entry is not usable or not of its device type, or
                                 BootOrder holds no options.
  @retval other                  LocateProtocol's or GetBbsInfo's failure.
**/
EFI_STATUS
SetBbsPriorities (
  IN CONST LOAD_OPTION_RECORD  *Option
  );

/**
  Gives *NextPriority onwards to the other managed members (same class key, not placeholders,
  another BBS index, an entry still to be prioritised) of Option's class among Options[0..*Count),
  and takes each out of Options.
**/
VOID
AssignClassBbsPriorities (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN OUT LOAD_OPTION_RECORD        *Options,
  IN OUT UINTN                     *Count,
  IN OUT UINT16                    *NextPriority,
  IN OUT BBS_TABLE                 *Bbs,
  IN     UINT16                    BbsCount
  );

/**
  Releases Options[Index], moves the rest down and lowers *Count.
  @retval EFI_INVALID_PARAMETER  a NULL argument or Index beyond *Count.
**/
EFI_STATUS
RemoveLoadOptionAt (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN OUT UINTN               *Count,
  IN     UINTN               Index
  );

/**
  EntryEnabled of the first QZ_LegacyBootOrder entry whose option is a BBS option with this BBS
  index (the record is read once and kept); 1 when the record is unreadable or lists none.
**/
UINT8
GetLegacyEntryEnabled (
  IN UINT16  BbsIndex
  );

/**
  TRUE when the legacy class list of BOOT_DEVICE_CLASS_PROTOCOL has a managed node whose class key,
  as it goes into an option (its low 16 bits), is ClassKey.
**/
BOOLEAN
FindLegacyClassNode (
  IN UINT16  ClassKey
  );

/**
  The Block I/O of a BBS entry's device: the first Block I/O handle (not a partition) whose path
  has a PCI node with the entry's device and function followed, for Usb, by a USB node, else
  (when IBV1 bit 4 names an AHCI port) by the SATA node of that port. For Usb the device must be
  optical (SCSI peripheral type 5 or 7), otherwise its media must be removable.
  @return  the Block I/O, or NULL.
**/
EFI_BLOCK_IO_PROTOCOL *
FindBbsEntryBlockIo (
  IN CONST BBS_TABLE  *Entry,
  IN BOOLEAN          Usb
  );

/**
  TRUE when the entry's device (a removable medium; with Usb a USB CD/DVD or optical-memory
  device) holds a bootable El Torito catalog: a validation entry (header 1, key 0x55 0xAA) and a
  bootable default entry (0x88).
**/
BOOLEAN
IsBbsEntryBootable (
  IN CONST BBS_TABLE  *Entry,
  IN BOOLEAN          Usb
  );

/**
  TRUE when ISO block 17 of the medium is the El Torito boot-record volume descriptor; its boot
  catalog's ISO block goes into *CatalogLba. A medium whose blocks do not divide 2048 bytes, or
  too small for block 17, has no El Torito.
**/
BOOLEAN
GetElToritoCatalog (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  OUT UINT32                 *CatalogLba
  );

/**
  The SCSI peripheral type (byte 0 of a 36-byte INQUIRY) of a USB disk-info handle: 5 CD/DVD, 7
  optical memory; 0 for any other handle or a failed inquiry.
**/
UINT8
GetUsbPeripheralType (
  IN EFI_HANDLE  Handle
  );
