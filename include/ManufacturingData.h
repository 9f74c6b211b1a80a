/** @file  The manufacturing-data variables: `QZ_MUD` (MACHINE_UNIQUE_DATA), `QZ_TAGS`
           (ASSET_TAG_DATA), `FactoryConfig`, `BuildId`, the SMBIOS UUID override `E83D2AA9` and
           `FactoryConfigFlags`. All but `QZ_TAGS` live under gFactoryDataVariableGuid.

           Texts are UCS-2 arrays of a fixed character count, NUL-terminated only when shorter:
           a full-length entry has no terminator inside its field, so readers bound every field
           by its size. All of these variables are writable by the OS and are outside input. **/
#pragma once
#include <UefiBaseType.h>
#include <QzVariables.h>

inline constexpr EFI_GUID gFactoryDataVariableGuid = { 0x20AB3EB1, 0x3C8F, 0x4A4C, { 0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97 } };

#define MACHINE_UNIQUE_DATA_VARIABLE_NAME   u"QZ_MUD"
#define ASSET_TAG_DATA_VARIABLE_NAME        u"QZ_TAGS"
#define FACTORY_CONFIG_VARIABLE_NAME        u"FactoryConfig"
#define BUILD_ID_VARIABLE_NAME              u"BuildId"
#define SMBIOS_UUID_OVERRIDE_VARIABLE_NAME  u"E83D2AA9"
#define FACTORY_CONFIG_FLAGS_VARIABLE_NAME  u"FactoryConfigFlags"

// Character counts of the text fields, the last element included.
#define MUD_SERIAL_NUMBER_CHARS          33
#define MUD_SKU_NUMBER_CHARS             49
#define MUD_PRODUCT_FAMILY_CHARS         49
#define MUD_SYSTEM_BOARD_CT_NUMBER_CHARS 15
#define MUD_PRODUCT_NAME_CHARS           41
#define ASSET_TAG_TEXT_CHARS             81

// Two-byte packing: the GUID of `QZ_MUD` sits at an offset that is not a multiple of 4, while
// every text stays aligned for CHAR16 access.
#pragma pack(push, 2)

// `QZ_MUD`, 390 bytes. Uuid all 0xFF: not yet assigned.
typedef struct {
  CHAR16    SerialNumber[MUD_SERIAL_NUMBER_CHARS];
  CHAR16    SkuNumber[MUD_SKU_NUMBER_CHARS];
  CHAR16    ProductFamily[MUD_PRODUCT_FAMILY_CHARS];
  CHAR16    SystemBoardCtNumber[MUD_SYSTEM_BOARD_CT_NUMBER_CHARS];
  CHAR16    ProductName[MUD_PRODUCT_NAME_CHARS];
  EFI_GUID  Uuid;
} MACHINE_UNIQUE_DATA;

// `QZ_TAGS`, 324 bytes, under gQzVendorVariableGuid.
typedef struct {
  CHAR16  AssetTrackingNumber[ASSET_TAG_TEXT_CHARS];
  CHAR16  OwnershipTag[ASSET_TAG_TEXT_CHARS];
} ASSET_TAG_DATA;

// `FactoryConfigFlags`, 26 bytes, written outside the system only. Bytes without a meaning
// here are reserved.
typedef struct {
  UINT8  Reserved0[2];
  UINT8  PersistenceModuleText;   // 2: which of two Absolute Persistence Module texts is shown
  UINT8  Reserved3;
  UINT8  HideTpmAndTxt;           // 4: 1 hides "TPM Embedded Security" and TXT
  UINT8  Reserved5[9];
  UINT8  HideNetworkBiosUpdate;   // 14: 1 hides the network BIOS-update questions
  UINT8  Reserved15[4];
  UINT8  FactoryMode;             // 19: with PcdFactoryModeEnable TRUE, the system is in factory mode
  UINT8  Reserved20[4];
  UINT8  RecoveryAgentFlag;       // 24: read by the OS recovery agent
  UINT8  Reserved25;
} FACTORY_CONFIG_FLAGS;

#pragma pack(pop)

#define MACHINE_UNIQUE_DATA_SIZE   390
#define ASSET_TAG_DATA_SIZE        324
#define FACTORY_CONFIG_SIZE        500   // "Feature Byte" text, up to 250 UCS-2 characters
#define BUILD_ID_SIZE              112   // "Build ID" text, up to 55 UCS-2 characters and a NUL
#define SMBIOS_UUID_OVERRIDE_SIZE  16    // an EFI_GUID; all 0xFF = no override
#define FACTORY_CONFIG_FLAGS_SIZE  26

static_assert (OFFSET_OF (MACHINE_UNIQUE_DATA, SerialNumber) == 0, "QZ_MUD SerialNumber");
static_assert (OFFSET_OF (MACHINE_UNIQUE_DATA, SkuNumber) == 66, "QZ_MUD SkuNumber");
static_assert (OFFSET_OF (MACHINE_UNIQUE_DATA, ProductFamily) == 164, "QZ_MUD ProductFamily");
static_assert (OFFSET_OF (MACHINE_UNIQUE_DATA, SystemBoardCtNumber) == 262, "QZ_MUD SystemBoardCtNumber");
static_assert (OFFSET_OF (MACHINE_UNIQUE_DATA, ProductName) == 292, "QZ_MUD ProductName");
static_assert (OFFSET_OF (MACHINE_UNIQUE_DATA, Uuid) == 374, "QZ_MUD Uuid");
static_assert (sizeof (MACHINE_UNIQUE_DATA) == MACHINE_UNIQUE_DATA_SIZE, "QZ_MUD size");
static_assert (OFFSET_OF (ASSET_TAG_DATA, OwnershipTag) == 162, "QZ_TAGS OwnershipTag");
static_assert (sizeof (ASSET_TAG_DATA) == ASSET_TAG_DATA_SIZE, "QZ_TAGS size");
static_assert (OFFSET_OF (FACTORY_CONFIG_FLAGS, PersistenceModuleText) == 2, "FactoryConfigFlags byte 2");
static_assert (OFFSET_OF (FACTORY_CONFIG_FLAGS, HideTpmAndTxt) == 4, "FactoryConfigFlags byte 4");
static_assert (OFFSET_OF (FACTORY_CONFIG_FLAGS, HideNetworkBiosUpdate) == 14, "FactoryConfigFlags byte 14");
static_assert (OFFSET_OF (FACTORY_CONFIG_FLAGS, FactoryMode) == 19, "FactoryConfigFlags byte 19");
static_assert (OFFSET_OF (FACTORY_CONFIG_FLAGS, RecoveryAgentFlag) == 24, "FactoryConfigFlags byte 24");
static_assert (sizeof (FACTORY_CONFIG_FLAGS) == FACTORY_CONFIG_FLAGS_SIZE, "FactoryConfigFlags size");
