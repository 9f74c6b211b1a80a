/** @file  OemSmbiosFactoryVarsDxe: a test-only driver that writes, inside stock OVMF, the
           manufacturing variables of the factory that OemSmbiosDxe reads (`QZ_MUD` with its UUID
           still to be assigned, written only while it is absent, so a second boot keeps what
           the first assigned; `QZ_TAGS`, `FactoryConfig`, `BuildId`). The platform's services
           and PCDs come from the QEMU shim. Every write is logged as an @@PROBE line. **/
#include <Uefi.h>
#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <ManufacturingData.h>
#include <QemuMarker.h>
#include <StringLib.h>

#define NV_BS_RT  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

STATIC VOID
PutText (
  OUT CHAR16        *Field,
  IN  UINTN         Chars,
  IN  CONST CHAR16  *Text
  )
{
  ZeroMem (Field, Chars * sizeof (CHAR16));
  CopyMem (Field, Text, StrnLenS (Text, Chars) * sizeof (CHAR16));
}

STATIC VOID
WriteVariable (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINTN           Size,
  IN CONST VOID      *Data
  )
{
  QZ_MARKER_LINE  Line;
  EFI_STATUS      Status = gRT->SetVariable (Name, Guid, NV_BS_RT, Size, Data);

  MarkerBegin (&Line, "PROBE", "OemFactory", "SetVariable");
  MarkerAddUnicode (&Line, "name", Name, 32);
  MarkerAddDecimal (&Line, "size", Size);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

/**
  Writes the factory's variables; `QZ_MUD` only while there is none, so its assigned UUID
  survives.

  @retval EFI_SUCCESS  always; a failed write shows in its @@PROBE line.
**/
EFI_STATUS
EFIAPI
OemSmbiosFactoryVarsEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  STATIC MACHINE_UNIQUE_DATA  Mud;
  STATIC ASSET_TAG_DATA       Tags;
  STATIC CHAR16               Feature[FACTORY_CONFIG_SIZE / sizeof (CHAR16)];
  STATIC CHAR16               Build[BUILD_ID_SIZE / sizeof (CHAR16)];
  UINTN                       Size = 0;
  EFI_STATUS                  Status;

  Status = gRT->GetVariable (MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gFactoryDataVariableGuid, NULL, &Size, NULL);
  if (Status == EFI_NOT_FOUND) {
    PutText (Mud.SerialNumber, MUD_SERIAL_NUMBER_CHARS, u"QEMU-SN-0001");
    PutText (Mud.SkuNumber, MUD_SKU_NUMBER_CHARS, u"SKU-QEMU");
    PutText (Mud.ProductFamily, MUD_PRODUCT_FAMILY_CHARS, u"Qz Family");
    PutText (Mud.SystemBoardCtNumber, MUD_SYSTEM_BOARD_CT_NUMBER_CHARS, u"CT-QEMU-7");
    PutText (Mud.ProductName, MUD_PRODUCT_NAME_CHARS, u"Qz Virtual 14");
    SetMem (&Mud.Uuid, sizeof (Mud.Uuid), 0xFF);
    WriteVariable (MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gFactoryDataVariableGuid, sizeof (Mud), &Mud);
  }
  PutText (Tags.AssetTrackingNumber, ASSET_TAG_TEXT_CHARS, u"ASSET-QEMU");
  PutText (Tags.OwnershipTag, ASSET_TAG_TEXT_CHARS, u"Qz Lab");
  WriteVariable (ASSET_TAG_DATA_VARIABLE_NAME, &gQzVendorVariableGuid, sizeof (Tags), &Tags);
  PutText (Feature, ARRAY_SIZE (Feature), u"3K 4X 7W");
  WriteVariable (FACTORY_CONFIG_VARIABLE_NAME, &gFactoryDataVariableGuid, sizeof (Feature), Feature);
  PutText (Build, ARRAY_SIZE (Build), u"QEMU BUILD 7");
  WriteVariable (BUILD_ID_VARIABLE_NAME, &gFactoryDataVariableGuid, sizeof (Build), Build);
  return EFI_SUCCESS;
}
