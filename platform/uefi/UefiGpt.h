/** @file  GUID partition table: header, partition entry and the partition type GUIDs the modules use.
           Header and entry are byte-packed as on disk (the header is 92 bytes). **/
#pragma once
#include "UefiServiceTables.h"

#define EFI_PTAB_HEADER_ID       SIGNATURE_64 ('E', 'F', 'I', ' ', 'P', 'A', 'R', 'T')
#define EFI_GPT_HEADER_REVISION  0x00010000
#define PRIMARY_PART_HEADER_LBA  1

// Partition entry attributes.
#define EFI_PARTITION_ATTRIBUTE_REQUIRED         0x0000000000000001ULL
#define EFI_PARTITION_ATTRIBUTE_NO_BLOCK_IO      0x0000000000000002ULL
#define EFI_PARTITION_ATTRIBUTE_LEGACY_BIOS_BOOT 0x0000000000000004ULL

inline constexpr EFI_GUID gEfiPartTypeSystemPartGuid = {
  0xc12a7328, 0xf81f, 0x11d2, { 0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b }
};
inline constexpr EFI_GUID gEfiPartTypeLegacyMbrGuid = {
  0x024dee41, 0x33e7, 0x11d3, { 0x9d, 0x69, 0x00, 0x08, 0xc7, 0x81, 0xf3, 0x9f }
};

#pragma pack(push, 1)

// Header.Signature EFI_PTAB_HEADER_ID, Header.HeaderSize 92, Header.CRC32 over HeaderSize bytes with
// the CRC field zero; the rest of the header's block is zero.
typedef struct {
  EFI_TABLE_HEADER  Header;
  EFI_LBA           MyLBA;
  EFI_LBA           AlternateLBA;
  EFI_LBA           FirstUsableLBA;
  EFI_LBA           LastUsableLBA;
  EFI_GUID          DiskGUID;
  EFI_LBA           PartitionEntryLBA;
  UINT32            NumberOfPartitionEntries;
  UINT32            SizeOfPartitionEntry;
  UINT32            PartitionEntryArrayCRC32;
} EFI_PARTITION_TABLE_HEADER;

typedef struct {
  EFI_GUID  PartitionTypeGUID;
  EFI_GUID  UniquePartitionGUID;
  EFI_LBA   StartingLBA;
  EFI_LBA   EndingLBA;
  UINT64    Attributes;
  CHAR16    PartitionName[36];
} EFI_PARTITION_ENTRY;

#pragma pack(pop)

static_assert (OFFSET_OF (EFI_PARTITION_TABLE_HEADER, MyLBA) == 24, "GPT MyLBA");
static_assert (OFFSET_OF (EFI_PARTITION_TABLE_HEADER, DiskGUID) == 56, "GPT disk GUID");
static_assert (OFFSET_OF (EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72, "GPT entry LBA");
static_assert (OFFSET_OF (EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32) == 88, "GPT entry array CRC");
static_assert (sizeof (EFI_PARTITION_TABLE_HEADER) == 92, "GPT header");
static_assert (OFFSET_OF (EFI_PARTITION_ENTRY, StartingLBA) == 32, "GPT entry start");
static_assert (OFFSET_OF (EFI_PARTITION_ENTRY, PartitionName) == 56, "GPT entry name");
static_assert (sizeof (EFI_PARTITION_ENTRY) == 128, "GPT entry");
