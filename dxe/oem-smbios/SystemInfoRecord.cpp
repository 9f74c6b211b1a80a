/** @file  Row 1, the system information record (type 1): product, serial, SKU and family from
           `QZ_MUD`, and the machine's UUID, assigned once from the crypto service's random bytes
           and kept in `QZ_MUD`, or replaced by the `E83D2AA9` override. Owns the row's template
           and string list. **/
#include "OemSmbiosInternal.h"
#include <BaseMemoryLib.h>
#include <CryptoService.h>
#include <DebugLog.h>
#include <ImageEntry.h>
#include <IndustryStandard/SmBios.h>

#define SYSTEM_PLATFORM_CODE  u"TWQRN"

UINT8  mSystemInfoTemplate[] = {
  0x01, 0x1B, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x06, 0x05, 0x06
};
static_assert (sizeof (mSystemInfoTemplate) == sizeof (SMBIOS_TABLE_TYPE1), "type 1 template");

CHAR8  *mSystemInfoStrings[OEM_SMBIOS_MAX_STRINGS + 1];

STATIC BOOLEAN
IsAllOnes (
  IN CONST VOID  *Guid
  )
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Guid;

  for (UINTN Index = 0; Index < sizeof (EFI_GUID); Index++) {
    if (Bytes[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

/**
  Gives an unassigned `QZ_MUD` UUID random bytes and stores `QZ_MUD` again. The variable is
  written only when the UUID changed: without random bytes it stays unassigned and the next
  POST tries again.
**/
STATIC VOID
AssignMachineUuid (
  IN OUT MACHINE_UNIQUE_DATA  *Data
  )
{
  CRYPTO_SERVICE_PROTOCOL  *Crypto = NULL;
  EFI_GUID                 Uuid;
  EFI_STATUS               Status;

  Status = gBS->LocateProtocol (&gCryptoServiceProtocolGuid, NULL, (VOID **)&Crypto);
  if (EFI_ERROR (Status) || (Crypto == NULL) || (Crypto->GetRandomBytes == NULL)) {
    LOG_WARN ("OemSmbios: no random-bytes service; UUID left unassigned\n");
    return;
  }
  // Drawn into a local so that a failing service leaves no partial UUID behind.
  Status = Crypto->GetRandomBytes (&Uuid, sizeof (Uuid), Data);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("OemSmbios: random bytes failed: %r; UUID left unassigned\n", Status);
    return;
  }
  CopyMem (&Data->Uuid, &Uuid, sizeof (Uuid));
  WriteMachineUniqueData (Data);
}

// The UUID the record carries: the override when it is set, else the one of `QZ_MUD`.
STATIC VOID
SetRecordUuid (
  VOID
  )
{
  EFI_GUID    Override;
  UINTN       Size;
  EFI_STATUS  Status;
  UINT8       *RecordUuid = &mSystemInfoTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE1, Uuid)];

  Status = ReadVariableInto (SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, &gFactoryDataVariableGuid, &Override,
                             sizeof (Override), &Size);
  if (!EFI_ERROR (Status) && (Size == sizeof (Override)) && !IsAllOnes (&Override)) {
    CopyMem (RecordUuid, &Override, sizeof (Override));
  } else if (mMachineData != NULL) {
    CopyMem (RecordUuid, &mMachineData->Uuid, sizeof (EFI_GUID));
  }
}

VOID
EFIAPI
UpdateSystemInfoRecord (
  VOID
  )
{
  CONST MACHINE_UNIQUE_DATA  *Data = mMachineData;

  AppendManufacturerString (mSystemInfoStrings);
  AppendTextString (mSystemInfoStrings, (Data == NULL) ? NULL : Data->ProductName, MUD_PRODUCT_NAME_CHARS);
  AppendTextString (mSystemInfoStrings, SYSTEM_PLATFORM_CODE, 0);
  AppendTextString (mSystemInfoStrings, (Data == NULL) ? NULL : Data->SerialNumber, MUD_SERIAL_NUMBER_CHARS);
  AppendTextString (mSystemInfoStrings, (Data == NULL) ? NULL : Data->SkuNumber, MUD_SKU_NUMBER_CHARS);
  AppendTextString (mSystemInfoStrings, (Data == NULL) ? NULL : Data->ProductFamily, MUD_PRODUCT_FAMILY_CHARS);

  if ((mMachineData != NULL) && IsAllOnes (&mMachineData->Uuid)) {
    AssignMachineUuid (mMachineData);
  }
  SetRecordUuid ();
}
