/** @file  Legacy master boot record and its partition records (also the protective MBR of a GPT disk).
           Multi-byte fields of a partition record are byte arrays: the record sits at an odd offset. **/
#pragma once
#include "../UefiBaseType.h"

#define MBR_SIGNATURE               0xAA55
#define MAX_MBR_PARTITIONS          4
#define EXTENDED_DOS_PARTITION      0x05
#define EXTENDED_WINDOWS_PARTITION  0x0F
#define PMBR_GPT_PARTITION          0xEE
#define EFI_PARTITION               0xEF
#define MBR_SIZE                    512

#pragma pack(push, 1)

typedef struct {
  UINT8  BootIndicator;
  UINT8  StartHead;
  UINT8  StartSector;
  UINT8  StartTrack;
  UINT8  OSIndicator;
  UINT8  EndHead;
  UINT8  EndSector;
  UINT8  EndTrack;
  UINT8  StartingLBA[4];
  UINT8  SizeInLBA[4];
} MBR_PARTITION_RECORD;

typedef struct {
  UINT8                 BootStrapCode[440];
  UINT8                 UniqueMbrSignature[4];
  UINT8                 Unknown[2];
  MBR_PARTITION_RECORD  Partition[MAX_MBR_PARTITIONS];
  UINT16                Signature;
} MASTER_BOOT_RECORD;

#pragma pack(pop)

static_assert (sizeof (MBR_PARTITION_RECORD) == 16, "MBR partition record");
static_assert (OFFSET_OF (MBR_PARTITION_RECORD, OSIndicator) == 4, "MBR partition OS type");
static_assert (OFFSET_OF (MBR_PARTITION_RECORD, StartingLBA) == 8, "MBR partition start");
static_assert (OFFSET_OF (MASTER_BOOT_RECORD, UniqueMbrSignature) == 440, "MBR disk signature");
static_assert (OFFSET_OF (MASTER_BOOT_RECORD, Partition) == 446, "MBR partition table");
static_assert (OFFSET_OF (MASTER_BOOT_RECORD, Signature) == 510, "MBR signature");
static_assert (sizeof (MASTER_BOOT_RECORD) == MBR_SIZE, "MBR size");
