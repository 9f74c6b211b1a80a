/** @file  BIOS_INFO_PROTOCOL: the platform's service that reports the ROM size, the BIOS family
           name, version numbers and release date. Its inner working is the platform's; only the
           offsets of the record it fills and of the version block it points at are fixed. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gBiosInfoProtocolGuid = { 0x07EA86B7, 0x80BC, 0x4002, { 0x87, 0xBF, 0x82, 0x68, 0x2D, 0xE0, 0xCF, 0x0D } };

#define BIOS_INFO_RECORD_SIZE        1168
#define BIOS_FAMILY_NAME_SIZE        16     // ASCII, NUL-terminated only when shorter

#pragma pack(push, 1)

// The version block the record points at.
typedef struct {
  UINT8   Reserved0[576];
  CHAR8   FamilyName[BIOS_FAMILY_NAME_SIZE];   // 576
  UINT32  Year;                                // 592
  UINT16  Month;                               // 596
  UINT16  Day;                                 // 598
  UINT16  Minor;                               // 600
  UINT16  Build;                               // 602
  UINT16  BuildNumber;                         // 604
  UINT16  Major;                               // 606
} BIOS_VERSION_BLOCK;

// What GetBiosInfo fills: 1168 bytes, zeroed by the caller.
typedef struct {
  UINT8               Reserved0[16];
  UINT64              RomSize;                 // 16, bytes
  UINT8               Reserved24[72];
  BIOS_VERSION_BLOCK  *VersionBlock;           // 96; NULL: no version block
  UINT8               Reserved104[BIOS_INFO_RECORD_SIZE - 96 - sizeof (VOID *)];
} BIOS_INFO_RECORD;

#pragma pack(pop)

static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, FamilyName) == 576, "version block family name");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, Year) == 592, "version block year");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, Month) == 596, "version block month");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, Day) == 598, "version block day");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, Minor) == 600, "version block minor");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, Build) == 602, "version block build");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, BuildNumber) == 604, "version block build number");
static_assert (OFFSET_OF (BIOS_VERSION_BLOCK, Major) == 606, "version block major");
static_assert (sizeof (BIOS_VERSION_BLOCK) == 608, "version block size");
static_assert (OFFSET_OF (BIOS_INFO_RECORD, RomSize) == 16, "BIOS info ROM size");
static_assert (OFFSET_OF (BIOS_INFO_RECORD, VersionBlock) == 96, "BIOS info version block");
static_assert (sizeof (BIOS_INFO_RECORD) == BIOS_INFO_RECORD_SIZE, "BIOS info record size");

// Fills Record (BIOS_INFO_RECORD_SIZE bytes); called without an interface pointer.
typedef EFI_STATUS (EFIAPI *BIOS_INFO_GET_RECORD) (OUT VOID *Record);

typedef struct {
  BIOS_INFO_GET_RECORD  GetBiosInfo;   // +0x00
} BIOS_INFO_PROTOCOL;
