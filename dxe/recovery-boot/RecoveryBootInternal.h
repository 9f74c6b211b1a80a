/** @file  What the sources of RecoveryBootDxe share: the module state (the recovery file-system and
           Block I/O handles), the loader paths, the legacy recovery mailbox, the F11ColdReset
           marker and the functions of the recovery-partition boot. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <DevicePathLib.h>
#include <DebugLog.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <RecoveryBoot.h>
#include <LoadOption.h>

// The Simple File System handle that holds a recovery loader; the Block I/O handle of the legacy
// recovery disk. Both start NULL.
extern EFI_HANDLE  mRecoveryFsHandle;
extern EFI_HANDLE  mRecoveryBlockHandle;

// Loader paths, relative to the volume root.
#define RECOVERY_MICROSOFT_LOADER  u"EFI\\Microsoft\\Boot\\bootmgfw.efi"
#define RECOVERY_QZ_LOADER         u"EFI\\QZ\\SystemRecovery\\bootmgfw.efi"
// Load options of the BCD boot: the string with its NUL, 28 bytes.
#define RECOVERY_BCD_OPTIONS       u" /RecoveryBCD"
static_assert (sizeof (RECOVERY_BCD_OPTIONS) == 28, "the BCD boot's load options are 28 bytes");

// The volume label of the MBR recovery partition, with its NUL: 24 bytes.
#define RECOVERY_PARTITION_LABEL   u"QZ_RECOVERY"
static_assert (sizeof (RECOVERY_PARTITION_LABEL) == 24, "the recovery label is 24 bytes");

// The mailbox the legacy recovery boot code reads, at fixed addresses of the F segment.
#pragma pack(1)
typedef struct {
  UINT8   Armed;          // 1: boot the recovery partition
  UINT32  PartitionLba;   // unaligned; RECOVERY_MAILBOX_NO_LBA: none
} LEGACY_RECOVERY_MAILBOX;
#pragma pack()
static_assert (sizeof (LEGACY_RECOVERY_MAILBOX) == 5, "mailbox");
static_assert (OFFSET_OF (LEGACY_RECOVERY_MAILBOX, PartitionLba) == 1, "mailbox LBA");
#define LEGACY_RECOVERY_MAILBOX_ADDRESS  0xF807AU
#define LEGACY_RECOVERY_REGION_START     0xF8000U
#define LEGACY_RECOVERY_REGION_LENGTH    0x85U
#define RECOVERY_MAILBOX_NO_LBA          0xFFFFFFFFU

#define RECOVERY_MAILBOX_CLEAR    0
#define RECOVERY_MAILBOX_SET_LBA  1
#define RECOVERY_MAILBOX_ARM      2

// Present right after the locking cold reset: NV|BS, 1 byte under gQzVendorVariableGuid.
#define F11_COLD_RESET_VARIABLE   u"F11ColdReset"
// PcdSkipLockingColdReset: BOOLEAN; TRUE suppresses the reset.
#define PCD_TOKEN_SKIP_LOCKING_COLD_RESET  348

// BBS table conventions of the legacy recovery disk.
#define BBS_IBV1_SATA_PORT_VALID     BIT4
#define RECOVERY_VENDOR_BBS_INDEX    21

// The NTFS limits of a file record the search accepts.
#define NTFS_RECORD_BYTES_MAX        0x400000U
#define NTFS_RECORD_EXPONENT_MAX     22
#define NTFS_VOLUME_RECORD_NUMBER    3

//
// LocalRecovery.cpp
//

// The protocol member.
EFI_STATUS
EFIAPI
BootLocalRecovery (
  IN UINT32  Reason,
  IN VOID    *Context OPTIONAL
  );

/**
  Boots what the search found: the locking reset first, then the QZ loader and the BCD boot of
  mRecoveryFsHandle, else the armed legacy boot of mRecoveryBlockHandle.

  @retval EFI_NOT_STARTED  neither handle is set.
  @retval other            BootRecoveryBcd's status, the arming failure, or LegacyBootRecoveryDisk's status.
**/
EFI_STATUS
BootRecoveryTarget (
  VOID
  );

/**
  Boots "EFI\Microsoft\Boot\bootmgfw.efi" on FileSystemHandle with the load options " /RecoveryBCD".

  @retval EFI_NOT_STARTED       FileSystemHandle is NULL.
  @retval EFI_OUT_OF_RESOURCES  the file path could not be built.
  @retval EFI_LOAD_ERROR        the loader returned (or could not be started).
  @retval other                 InitializeLoadOption's failure.
**/
EFI_STATUS
BootRecoveryBcd (
  IN EFI_HANDLE  FileSystemHandle
  );

// TRUE when the handle's device path has a hard-drive node (4/1) with a GUID signature.
BOOLEAN
HasGptPartitionNode (
  IN EFI_HANDLE  Handle
  );

// TRUE when the PCI I/O device on Path (LocateDevicePath) reports exactly that location.
BOOLEAN
IsPciDeviceAt (
  IN EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN UINTN                     Bus,
  IN UINTN                     Device,
  IN UINTN                     Function
  );

// The first whole SATA node (3/0x12) of Path; its address into Node.
BOOLEAN
FindSataDevicePathNode (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT SATA_DEVICE_PATH          **Node OPTIONAL
  );

//
// RecoveryPartition.cpp
//

/**
  Clears the mailbox, then looks on every Block I/O device's MBR for an NTFS (0x07) or 0x83
  partition whose $Volume record holds the label "QZ_RECOVERY"; a hit sets the mailbox LBA. Without
  a hit the first non-GPT device with storage security is taken.

  @return  TRUE when mRecoveryBlockHandle was set.
**/
BOOLEAN
FindRecoveryPartition (
  VOID
  );

/**
  The location of the $Volume record (file record 3) of the NTFS volume whose boot sector is
  BootSector (at least 512 bytes), at PartitionLba on BlockIo's medium.

  @retval EFI_SUCCESS            *Lba and *RecordBytes are set.
  @retval EFI_INVALID_PARAMETER  an argument is NULL, sectors per cluster or bytes per sector is 0.
  @retval EFI_NOT_FOUND          the record size is outside 1..0x400000, the LBA overflows or
                                 lies past the medium's last block.
**/
EFI_STATUS
GetNtfsVolumeRecordLocation (
  IN  EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN  UINT8                  *BootSector,
  IN  UINT64                 PartitionLba,
  OUT UINT64                 *Lba,
  OUT UINT64                 *RecordBytes
  );

//
// LegacyRecovery.cpp
//

/**
  Changes the mailbox between UnLock and Lock of the legacy region (0xF8000, 0x85 bytes):
  0 clears it, 1 sets PartitionLba to Lba, 2 arms it when it holds an LBA.

  @retval EFI_INVALID_PARAMETER  Action is above 2 (nothing is unlocked).
  @retval other                  LocateProtocol's or UnLock's failure, else Lock's status.
**/
EFI_STATUS
SetLegacyRecoveryMailbox (
  IN UINT8   Action,
  IN UINT32  Lba
  );

/**
  Launches the BBS options of BootOrder that name the disk's BBS entry.

  @retval EFI_NOT_STARTED   BlockIoHandle is NULL.
  @retval EFI_NOT_FOUND     the handle has no device path, or its SATA node cannot be read.
  @retval EFI_SUCCESS       no HDD information, or no BBS entry for the disk (nothing launched).
  @retval EFI_DEVICE_ERROR  the options were launched and returned.
  @retval other             LocateProtocol's or GetBbsInfo's failure.
**/
EFI_STATUS
LegacyBootRecoveryDisk (
  IN EFI_HANDLE  BlockIoHandle
  );

//
// TcgLockingReset.cpp
//

// One cold reset when a drive has TCG locking enabled and F11ColdReset is absent (it is
// written first); with the marker present it is deleted and nothing else happens.
VOID
ColdResetIfTcgLocking (
  VOID
  );

// The boot-execution library's path of a file on a device (the device's path and a file node);
// NULL without a path or pool.
EFI_DEVICE_PATH_PROTOCOL *
BootManagerFileDevicePath (
  IN EFI_HANDLE    Device,
  IN CONST CHAR16  *FileName
  );
