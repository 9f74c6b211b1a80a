/** @file  Rows 2 and 3, the baseboard record (type 2) with the board id of PCD 274, and the
           system enclosure record (type 3) with the serial number and the asset tracking
           number of `QZ_TAGS`. Owns both rows' templates and string lists. **/
#include "OemSmbiosInternal.h"
#include <BiosVersionPcds.h>
#include <MemoryAllocationLib.h>
#include <PcdLib.h>
#include <IndustryStandard/SmBios.h>

UINT8  mBaseboardTemplate[] = {
  0x02, 0x11, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01, 0x06, 0x00, 0x00, 0x0A, 0x00, 0x00,
  0x00
};
static_assert (sizeof (mBaseboardTemplate) == sizeof (SMBIOS_TABLE_TYPE2), "type 2 template");

UINT8  mEnclosureTemplate[] = {
  0x03, 0x18, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x03, 0x03, 0x03, 0x03,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
};
static_assert (sizeof (mEnclosureTemplate) == sizeof (SMBIOS_TABLE_TYPE3), "type 3 template");

CHAR8  *mBaseboardStrings[OEM_SMBIOS_MAX_STRINGS + 1];
CHAR8  *mEnclosureStrings[OEM_SMBIOS_MAX_STRINGS + 1];

VOID
EFIAPI
UpdateBaseboardRecord (
  VOID
  )
{
  UINT16  BoardId;
  CHAR8   Product[5];

  AppendManufacturerString (mBaseboardStrings);

  // Lower-case digits, whatever the print library's %x does for other texts.
  BoardId = LibPcdGet16 (PCD_TOKEN_BOARD_ID);
  if (BoardId != 0) {
    FormatLowerHex16 (BoardId, Product);
    AppendRecordString (mBaseboardStrings, (CHAR8 *)AllocateCopyPool (sizeof (Product), Product));
  } else {
    AppendTextString (mBaseboardStrings, NULL, 0);
  }

  AppendTextString (mBaseboardStrings, NULL, 0);
  AppendTextString (mBaseboardStrings, (mMachineData == NULL) ? NULL : mMachineData->SystemBoardCtNumber,
                    MUD_SYSTEM_BOARD_CT_NUMBER_CHARS);
  AppendTextString (mBaseboardStrings, NULL, 0);
  AppendTextString (mBaseboardStrings, NULL, 0);
}

VOID
EFIAPI
UpdateEnclosureRecord (
  VOID
  )
{
  ASSET_TAG_DATA  *Tags;
  EFI_STATUS      Status = EFI_OUT_OF_RESOURCES;

  AppendManufacturerString (mEnclosureStrings);
  AppendTextString (mEnclosureStrings, NULL, 0);
  AppendTextString (mEnclosureStrings, (mMachineData == NULL) ? NULL : mMachineData->SerialNumber,
                    MUD_SERIAL_NUMBER_CHARS);

  // A shorter variable leaves zeros behind it; a longer one does not fit and counts as unreadable.
  Tags = (ASSET_TAG_DATA *)AllocatePool (sizeof (ASSET_TAG_DATA));
  if (Tags != NULL) {
    Status = ReadVariableInto (ASSET_TAG_DATA_VARIABLE_NAME, &gQzVendorVariableGuid, Tags, sizeof (ASSET_TAG_DATA),
                               NULL);
  }
  AppendTextString (mEnclosureStrings, EFI_ERROR (Status) ? NULL : Tags->AssetTrackingNumber, ASSET_TAG_TEXT_CHARS);
  if (Tags != NULL) {
    FreePool (Tags);
  }
}
