/** @file  OemSmbiosQemuPlatformDxe: a test-only driver that stands in, inside stock OVMF, for
           the platform OemSmbiosDxe runs on: BIOS information (a 32 MiB ROM, "QZBIOS" 01.02.03,
           build number 42, 07/04/2023), the current language (index 3), the crypto service's
           random bytes, the setting-text service, the board's PCDs behind the PCD router, and
           the manufacturing variables of the factory (`QZ_MUD` with its UUID still to be
           assigned, written only while it is absent, so a second boot keeps what the first
           assigned). Every call into it is logged as an @@PROBE line. Owns its interfaces and
           the PCD store. **/
#include <Uefi.h>
#include <BaseMemoryLib.h>
#include <BiosInfo.h>
#include <BiosVersionPcds.h>
#include <CryptoService.h>
#include <CurrentLanguage.h>
#include <ImageEntry.h>
#include <ManufacturingData.h>
#include <QemuMarker.h>
#include <SettingText.h>
#include <StringLib.h>
#include "PlatformPcdRouter.h"

#define NV_BS_RT  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

STATIC BIOS_VERSION_BLOCK  mVersionBlock;
STATIC UINT32              mRandomSeed;

STATIC PLATFORM_PCD  mPcds[] = {
  { PCD_TOKEN_BOARD_ID, "PcdBoardId", PlatformPcdUint16, 2, 2, { 0x5F, 0x8A } },
  { PCD_TOKEN_BIOS_BUILD_TEXT, "PcdBiosBuildText", PlatformPcdPointer, PCD_BIOS_BUILD_TEXT_SIZE, 2, { 0 } },
  { PCD_TOKEN_MANUFACTURER_TEXT, "PcdManufacturerText", PlatformPcdPointer, PLATFORM_PCD_MAX_SIZE, 2, { 0 } },
  { PCD_TOKEN_BIOS_MAJOR_VERSION, "PcdBiosMajorVersion", PlatformPcdUint16, 2, 2, { 0 } },
  { PCD_TOKEN_BIOS_MINOR_VERSION, "PcdBiosMinorVersion", PlatformPcdUint16, 2, 2, { 0 } },
  { PCD_TOKEN_BIOS_VERSION, "PcdBiosVersion", PlatformPcdUint32, 4, 4, { 0 } },
};

STATIC VOID
LogProbe (
  IN CONST CHAR8  *Member,
  IN EFI_STATUS   Status
  )
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "PROBE", "OemPlatform", Member);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

STATIC EFI_STATUS EFIAPI
GetBiosInfo (OUT VOID *Record)
{
  BIOS_INFO_RECORD  *Info = (BIOS_INFO_RECORD *)Record;

  if (Record == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Info->RomSize      = 32ULL << 20;
  Info->VersionBlock = &mVersionBlock;
  LogProbe ("GetBiosInfo", EFI_SUCCESS);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
GetCurrentLanguage (OUT UINT8 *Index)
{
  if (Index == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Index = 3;
  LogProbe ("GetCurrentLanguage", EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Bytes that differ from boot to boot (the monotonic count's high half counts boots), so a
// second boot that drew again would show a different UUID.
STATIC EFI_STATUS EFIAPI
GetRandomBytes (OUT VOID *Buffer, IN UINTN Size)
{
  UINT8           *Bytes = (UINT8 *)Buffer;
  QZ_MARKER_LINE  Line;

  for (UINTN Index = 0; Index < Size; Index++) {
    mRandomSeed  = mRandomSeed * 1103515245U + 12345U;
    Bytes[Index] = (UINT8)(mRandomSeed >> 16);
  }
  MarkerBegin (&Line, "PROBE", "OemPlatform", "GetRandomBytes");
  MarkerAddDecimal (&Line, "size", Size);
  if (Size == sizeof (EFI_GUID)) {
    MarkerAddGuid (&Line, "bytes", (CONST EFI_GUID *)Buffer);
  }
  MarkerAddStatus (&Line, "status", EFI_SUCCESS);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
SetSettingText (IN UINT32 SettingId, IN CHAR16 *Text)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "PROBE", "OemPlatform", "SetSettingText");
  MarkerAddDecimal (&Line, "id", SettingId);
  if (Text != NULL) {
    MarkerAddUnicode (&Line, "text", Text, 64);
  }
  MarkerAddStatus (&Line, "status", EFI_SUCCESS);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

STATIC BIOS_INFO_PROTOCOL         mBiosInfo        = { GetBiosInfo };
STATIC CURRENT_LANGUAGE_PROTOCOL  mCurrentLanguage = { GetCurrentLanguage };
STATIC CRYPTO_SERVICE_PROTOCOL    mCrypto;
STATIC SETTING_TEXT_PROTOCOL      mSettingText     = { SetSettingText };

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

  MarkerBegin (&Line, "PROBE", "OemPlatform", "SetVariable");
  MarkerAddUnicode (&Line, "name", Name, 32);
  MarkerAddDecimal (&Line, "size", Size);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

// The factory's data; `QZ_MUD` only while there is none, so its assigned UUID survives.
STATIC VOID
WriteFactoryVariables (
  VOID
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
}

/**
  Writes the factory variables, puts the PCD router in front of the firmware's PCD protocol and
  installs the four services on a handle each.

  @retval EFI_SUCCESS  everything is in place; the driver stays resident.
  @retval other        the status of the install that failed (logged).
**/
EFI_STATUS
EFIAPI
OemSmbiosQemuPlatformEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  STATIC CONST struct {
    CONST EFI_GUID  *Guid;
    VOID            *Interface;
  } Services[] = {
    { &gBiosInfoProtocolGuid, &mBiosInfo },
    { &gCurrentLanguageProtocolGuid, &mCurrentLanguage },
    { &gCryptoServiceProtocolGuid, &mCrypto },
    { &gSettingTextProtocolGuid, &mSettingText },
  };
  UINT32      High   = 0;
  EFI_STATUS  Status;

  ZeroMem (&mVersionBlock, sizeof (mVersionBlock));
  CopyMem (mVersionBlock.FamilyName, "QZBIOS", 6);
  mVersionBlock.Year        = 2023;
  mVersionBlock.Month       = 7;
  mVersionBlock.Day         = 4;
  mVersionBlock.Major       = 1;
  mVersionBlock.Minor       = 2;
  mVersionBlock.Build       = 3;
  mVersionBlock.BuildNumber = 42;
  gRT->GetNextHighMonotonicCount (&High);
  mRandomSeed            = 0x9E3779B9U ^ (High * 0x85EBCA6BU);
  mCrypto.GetRandomBytes = GetRandomBytes;

  WriteFactoryVariables ();
  Status = InstallPlatformPcdRouter (mPcds, ARRAY_SIZE (mPcds));
  if (EFI_ERROR (Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE (Services); Index++) {
    EFI_HANDLE  Handle = NULL;

    Status = gBS->InstallProtocolInterface (&Handle, Services[Index].Guid, EFI_NATIVE_INTERFACE,
                                            Services[Index].Interface);
    if (EFI_ERROR (Status)) {
      LogProbe ("Install", Status);
      return Status;
    }
  }
  LogProbe ("Ready", EFI_SUCCESS);
  return EFI_SUCCESS;
}
