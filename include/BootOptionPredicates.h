/** @file  The questions the boot drivers ask about this POST and about single load options: the
           fast-boot test, network/USB/CD-ROM options, what the QZ_BootOptions settings and the
           boot-order lists allow, device-path predicates, the device an option names. Predicates
           never fail: NULL inputs and missing protocols or variables give the stated answer.

           Where the boot-execution build takes fewer arguments, both forms are declared. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/BlockIo.h>
#include "LoadOption.h"
#include "BootOrderRecord.h"

/**
  TRUE only when FULL_BOOT_REQUIRED_PROTOCOL is absent, CMOS bank-2 0x6B bit 0 is set, and the
  platform's boot-mode query is absent, fails or reports mode 1.
**/
BOOLEAN
IsFastBoot (
  VOID
  );

/** TRUE when QZ_BootOptions (read afresh) exists and its byte 0 (network boot) is 1. **/
BOOLEAN
IsNetworkBootEnabled (
  VOID
  );

/** TRUE when both paths are given and equal in size and bytes. **/
BOOLEAN
IsDevicePathEqual (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B OPTIONAL
  );

/** TRUE when the last node before the end of the whole path is IPv4 (3/0x0C). **/
BOOLEAN
IsIpv4DevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/** TRUE when the last node before the end of the whole path is IPv6 (3/0x0D). **/
BOOLEAN
IsIpv6DevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/**
  TRUE when Node is at least as long as a node header, so that the walk may step over it. Every
  walk of an outside device path stops at the first node that is not.
**/
BOOLEAN
IsWalkableDevicePathNode (
  IN CONST VOID  *Node
  );

/**
  The first node of Type/SubType with at least MinLength bytes, before the end of the whole path;
  the path is walked only through nodes that IsWalkableDevicePathNode accepts.
  @return  the node, or NULL for a NULL path or when the path ends (or breaks) first.
**/
CONST EFI_DEVICE_PATH_PROTOCOL *
FindDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           Type,
  IN UINT8                           SubType,
  IN UINTN                           MinLength
  );

/** FindDevicePathNode of any node length (a node header at least). **/
CONST EFI_DEVICE_PATH_PROTOCOL *
FindDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           Type,
  IN UINT8                           SubType
  );

/** TRUE when the path has a Wi-Fi node (3/0x1C). **/
BOOLEAN
HasWifiNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/** TRUE when the path has a USB node (3/5). **/
BOOLEAN
HasUsbNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/** TRUE when the path has a SATA node (3/0x12); the first one's address goes into Node. **/
BOOLEAN
FindSataNode (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  OUT SATA_DEVICE_PATH                **Node OPTIONAL
  );

/** TRUE when the path has an NVMe namespace node (3/0x17); the first one's address into Node. **/
BOOLEAN
FindNvmeNode (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  OUT NVME_NAMESPACE_DEVICE_PATH      **Node OPTIONAL
  );

/** TRUE when the option's path is an IPv4 or IPv6 path. **/
BOOLEAN
IsNetworkBootOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  TRUE for a BBS option whose BBS index is 18, 19 or 20, and for any other option whose path has a
  USB node or a USB-class node (3/0x0F).
**/
BOOLEAN
IsUsbBootOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  TRUE when the option's ExtAttributes class is 1 (removable media) and it is neither a USB
  option, a BBS option of device type 6 (network) nor a network option.
**/
BOOLEAN
IsCdromBootOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  Whether the cached QZ_BootOptions allow the option's kind: a USB option needs byte 5 (USB
  storage boot), except that a USB network option is always allowed; a CD-ROM option needs byte 4;
  every other option is allowed. Without the cache the settings count as off; a NULL option is
  not allowed.
**/
BOOLEAN
IsBootOptionTypeEnabled (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  TRUE when the option is listed with EntryEnabled 0 in its cached boot-order record (the legacy
  record for a BBS option, the UEFI record otherwise); FALSE without the cache.
**/
BOOLEAN
IsBootOptionDisabledInList (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  Loads the boot-list cache (QZ_LegacyBootOrder, QZ_UefiBootOrder, QZ_BootOptions) once. A
  damaged record or a settings variable shorter than 6 bytes counts as unreadable.

  @return  TRUE when all three are cached; FALSE (nothing kept; the next call tries again) when
           any of them could not be read.
**/
BOOLEAN
LoadBootListCache (
  VOID
  );

/** Fast-boot build's form: Reload TRUE drops the cache first, so later changes are seen. **/
BOOLEAN
LoadBootListCache (
  IN BOOLEAN  Reload
  );

/**
  TRUE when every PCI node of A is matched, in order, by a PCI node of B with the same device and
  function, and A's node sequence then lies within B (IsDevicePathWithin).
**/
BOOLEAN
MatchOptionDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B OPTIONAL,
  IN BOOLEAN                         MatchNetworkType
  );

/** Boot-execution form: without the network-type shortcut. **/
BOOLEAN
MatchOptionDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B OPTIONAL
  );

/**
  TRUE when Inner's nodes (up to its first end node) occur contiguously in Outer, each pair equal
  byte for byte; with MatchNetworkType also when both are IPv4 paths, both IPv6 paths or both have
  a Wi-Fi node.
**/
BOOLEAN
IsDevicePathWithin (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Inner OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Outer OPTIONAL,
  IN BOOLEAN                         MatchNetworkType
  );

/** Boot-execution form: without the network-type shortcut. **/
BOOLEAN
IsDevicePathWithin (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Inner OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Outer OPTIONAL
  );

/**
  The full path of a hard-drive short form (a path that starts with a hard-drive node), found by
  the firmware core's partition expansion with its HDDP cache; all controllers are connected
  (ConnectAllControllersOnce) when the partition is not found at first.

  @return  a pool path the caller frees, or NULL.
**/
EFI_DEVICE_PATH_PROTOCOL *
ExpandHdShortForm (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/**
  ConnectController (recursive) on every handle once, then one Dispatch of the DXE services.
  @retval  Dispatch's status; EFI_NOT_FOUND without the DXE services table.
**/
EFI_STATUS
ConnectAllControllersOnce (
  VOID
  );

/**
  The device the option names: the Block I/O of the handle whose path equals the option's (a
  hard-drive short form is expanded first); else a file system without Block I/O, or a load-file
  device, with that path counts as present without Block I/O.

  @param[out] DevicePresent  TRUE when such a device was found.
  @return  its Block I/O, or NULL.
**/
EFI_BLOCK_IO_PROTOCOL *
FindOptionBlockIo (
  IN  CONST LOAD_OPTION_RECORD  *Option OPTIONAL,
  OUT BOOLEAN                   *DevicePresent
  );

/**
  TRUE when the option (not a BBS option) has a description that the platform's boot-device
  classes list as protected; such options are never deleted or rewritten by the refresh.
**/
BOOLEAN
IsProtectedDescription (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/** TRUE when Option's FilePath starts with a BBS node (5/1). **/
BOOLEAN
IsBbsOption (
  IN CONST LOAD_OPTION_RECORD  *Option
  );

/**
  The BBS device type of a BBS option's first node; FALSE when it is not a BBS option or the node
  is too short to hold one.
**/
BOOLEAN
GetBbsDeviceType (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *DeviceType
  );

/**
  The BBS index (first UINT16 of OptionalData) of a BBS option; FALSE when OptionalData holds
  fewer than 2 bytes.
**/
BOOLEAN
GetBbsIndex (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *BbsIndex
  );

/** TRUE when Path starts with a hard-drive node. **/
BOOLEAN
IsHdShortForm (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/**
  A copy of a record of the boot-list cache (LoadBootListCache): the legacy record when Legacy,
  else the UEFI record.
  @return  FALSE (Record zeroed) without the cache.
**/
BOOLEAN
GetCachedBootOrderRecord (
  IN  BOOLEAN            Legacy,
  OUT BOOT_ORDER_RECORD  *Record
  );
