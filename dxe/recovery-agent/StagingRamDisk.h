/** @file  The staging RAM disk of a recovery run: a protective MBR, a GUID partition table with one
           EFI system partition "os_boot", and an empty FAT32 volume on it. **/
#pragma once
#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

#define OS_RECOVERY_RAM_DISK_SIZE  0x40000000ULL

inline constexpr EFI_GUID gStagingDiskGuid      = { 0x48B70991, 0x4135, 0x4722, { 0xAF, 0xBB, 0x69, 0x78, 0x61, 0x9F, 0x4D, 0x78 } };
inline constexpr EFI_GUID gOsBootPartitionGuid  = { 0x172645B4, 0x1B04, 0x4596, { 0x8F, 0xCD, 0xF7, 0xD1, 0x50, 0x79, 0xF1, 0x88 } };

#define FAT32_RESERVED_SECTORS  32
#define FAT32_FAT_COUNT         2

// Sectors per cluster for a FAT32 volume of TotalSectors (the first row whose bound is at least
// it); 0 for a volume too small for FAT32.
UINT8 Fat32SectorsPerCluster (IN UINT32 TotalSectors);

EFI_STATUS CreateStagingRamDisk (IN VOID *Reserved, OUT EFI_HANDLE *PartitionHandle);
EFI_STATUS WriteGptDisk (IN EFI_HANDLE Disk);
EFI_STATUS WriteProtectiveMbr (IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo);
EFI_STATUS AddOsBootPartition (IN EFI_HANDLE Disk, OUT EFI_HANDLE *Partition);
// The "os_boot" partition among the children of Disk only: another disk carrying the same
// unique GUID is never taken.
EFI_STATUS FindOsBootPartition (IN EFI_HANDLE Disk, OUT EFI_HANDLE *Partition);
EFI_STATUS FormatFat32Partition (IN EFI_HANDLE Partition);
EFI_STATUS WriteFat32Volume (IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo);
EFI_STATUS InitFat32Tables (IN EFI_BLOCK_IO_PROTOCOL *BlockIo, IN EFI_DISK_IO_PROTOCOL *DiskIo, IN CONST UINT8 *BootSector);
EFI_STATUS ReinstallBlockIo (IN EFI_HANDLE Handle, IN EFI_BLOCK_IO_PROTOCOL *BlockIo);
