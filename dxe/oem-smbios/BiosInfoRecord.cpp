/** @file  Row 0, the BIOS information record (type 0): ROM size, version and release date from
           BIOS_INFO_PROTOCOL, the maker's name and the BIOS version published through dynamic
           PCDs and the setting-text service. Owns the row's template and string list. **/
#include "OemSmbiosInternal.h"
#include <BaseMemoryLib.h>
#include <BiosInfo.h>
#include <BiosVersionPcds.h>
#include <DebugLog.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PcdLib.h>
#include <PrintLib.h>
#include <SettingText.h>
#include <StringLib.h>
#include <IndustryStandard/SmBios.h>

#define ROM_SIZE_64K  0x10000ULL
#define ROM_SIZE_16M  0x1000000ULL

// String numbers of the template.
#define BIOS_STRING_VENDOR   1
#define BIOS_STRING_VERSION  2
#define BIOS_STRING_DATE     3

UINT8  mBiosInfoTemplate[] = {
  0x00, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF0, 0x03, 0x00, 0x80, 0x99, 0x09, 0x3C, 0x00, 0x00,
  0x00, 0x00, 0x03, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00
};
static_assert (sizeof (mBiosInfoTemplate) == sizeof (SMBIOS_TABLE_TYPE0), "type 0 template");

CHAR8  *mBiosInfoStrings[OEM_SMBIOS_MAX_STRINGS + 1];

VOID
PublishBiosBuildText (
  IN CONST UINT16  *Version
  )
{
  SETTING_TEXT_PROTOCOL  *SettingText = NULL;
  CHAR16                 Text[PCD_BIOS_BUILD_TEXT_SIZE / sizeof (CHAR16)];
  UINT16                 BuildNumber;
  UINTN                  Size;
  EFI_STATUS             Status;

  if (Version == NULL) {
    return;
  }
  Status = gBS->LocateProtocol (&gSettingTextProtocolGuid, NULL, (VOID **)&SettingText);
  if (EFI_ERROR (Status) || (SettingText == NULL) || (SettingText->SetSettingText == NULL)) {
    return;
  }

  // Minor, build, then the build number: two fields on. The block may be unaligned.
  CopyMem (&BuildNumber, Version + 2, sizeof (BuildNumber));
  UnicodeSPrint (Text, sizeof (Text), u"%04d", BuildNumber);

  // The service's answer changes nothing here.
  SettingText->SetSettingText (SETTING_TEXT_ID_BIOS_BUILD, Text);
  Size   = sizeof (Text);
  Status = LibPcdSetPtrS (PCD_TOKEN_BIOS_BUILD_TEXT, &Size, Text);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("OemSmbios: PCD %u (build text) not set: %r\n", PCD_TOKEN_BIOS_BUILD_TEXT, Status);
  }
}

// The maker's name in PCD 306, for the components that show it.
STATIC VOID
PublishManufacturer (
  VOID
  )
{
  UINTN       Size;
  EFI_STATUS  Status;

  if (mManufacturer == NULL) {
    return;
  }
  Size   = StrSize (mManufacturer);
  Status = LibPcdSetPtrS (PCD_TOKEN_MANUFACTURER_TEXT, &Size, mManufacturer);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("OemSmbios: PCD %u (maker's name) not set: %r\n", PCD_TOKEN_MANUFACTURER_TEXT, Status);
  }
}

STATIC VOID
SetRomSize (
  IN UINT64  RomSize
  )
{
  UINT16  Extended;

  // Below one 64 KiB unit the size byte would wrap to 0xFF ("see the extended size") with an
  // extended size of 0; the template's bytes are kept instead.
  if (RomSize < ROM_SIZE_64K) {
    LOG_WARN ("OemSmbios: ROM size 0x%lx below 64 KiB; ROM size bytes left as they are\n", RomSize);
    return;
  }
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosSize)] =
    (RomSize > ROM_SIZE_16M) ? 0xFF : (UINT8)((RomSize >> 16) - 1);
  Extended = (UINT16)((RomSize >> 20) & 0x3FFF);   // MB units (bits 15:14 = 0)
  CopyMem (&mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, ExtendedBiosSize)], &Extended, sizeof (Extended));
}

// Appends an allocated copy of an ASCII text; nothing when there is no pool.
STATIC VOID
AppendAsciiCopy (
  IN CONST CHAR8  *Text
  )
{
  AppendRecordString (mBiosInfoStrings, (CHAR8 *)AllocateCopyPool (AsciiStrSize (Text), Text));
}

STATIC VOID
ApplyVersionBlock (
  IN CONST BIOS_VERSION_BLOCK  *VersionBlock
  )
{
  BIOS_VERSION_BLOCK  Block;
  CHAR8               Family[BIOS_FAMILY_NAME_SIZE + 1];
  CHAR8               Text[64];

  CopyMem (&Block, VersionBlock, sizeof (Block));
  // A family name that fills its 16 bytes has no NUL of its own.
  CopyMem (Family, Block.FamilyName, BIOS_FAMILY_NAME_SIZE);
  Family[BIOS_FAMILY_NAME_SIZE] = '\0';

  // The version PCDs are for other components; the record does not depend on them, so a board
  // without them (EFI_NOT_FOUND, EFI_INVALID_PARAMETER) changes nothing here.
  LibPcdSet16S (PCD_TOKEN_BIOS_MAJOR_VERSION, Block.Major);
  LibPcdSet16S (PCD_TOKEN_BIOS_MINOR_VERSION, Block.Minor);
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease)] = (UINT8)Block.Minor;
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, SystemBiosMinorRelease)] = (UINT8)Block.Build;
  LibPcdSet32S (PCD_TOKEN_BIOS_VERSION, ((UINT32)Block.Major << 16) | ((UINT32)Block.Minor << 8) | Block.Build);

  AsciiSPrint (Text, sizeof (Text), "%a Ver. %02d.%02d.%02d", Family, Block.Major, Block.Minor, Block.Build);
  AppendAsciiCopy (Text);
  AsciiSPrint (Text, sizeof (Text), "%02d/%02d/%04d", Block.Month, Block.Day, Block.Year);
  AppendAsciiCopy (Text);
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosVersion)]     = BIOS_STRING_VERSION;
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosReleaseDate)] = BIOS_STRING_DATE;
  mRecordTable[OEM_SMBIOS_ROW_BIOS_INFO].StringCount = BIOS_STRING_DATE;

  PublishBiosBuildText ((CONST UINT16 *)((CONST UINT8 *)VersionBlock + OFFSET_OF (BIOS_VERSION_BLOCK, Minor)));
}

VOID
EFIAPI
UpdateBiosInfoRecord (
  VOID
  )
{
  BIOS_INFO_PROTOCOL  *BiosInfo = NULL;
  BIOS_INFO_RECORD    Info;
  EFI_STATUS          Status;

  // Until a version block is applied the record carries the vendor string only, and must
  // not name version or date strings.
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosVersion)]     = 0;
  mBiosInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosReleaseDate)] = 0;
  mRecordTable[OEM_SMBIOS_ROW_BIOS_INFO].StringCount = BIOS_STRING_VENDOR;

  PublishManufacturer ();
  AppendManufacturerString (mBiosInfoStrings);

  Status = gBS->LocateProtocol (&gBiosInfoProtocolGuid, NULL, (VOID **)&BiosInfo);
  if (EFI_ERROR (Status) || (BiosInfo == NULL) || (BiosInfo->GetBiosInfo == NULL)) {
    LOG_WARN ("OemSmbios: no BIOS information service; type 0 without version\n");
    return;
  }
  ZeroMem (&Info, sizeof (Info));
  Status = BiosInfo->GetBiosInfo (&Info);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("OemSmbios: BIOS information failed: %r\n", Status);
    return;
  }

  SetRomSize (Info.RomSize);
  if (Info.VersionBlock == NULL) {
    LOG_WARN ("OemSmbios: BIOS information has no version block\n");
    return;
  }
  ApplyVersionBlock (Info.VersionBlock);
}
