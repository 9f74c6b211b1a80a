/** @file  Layouts of the Setup variables that code of this system reads or writes byte by byte
           and that have no home of their own: `QZ_SecurityOptions`, `QzQuib`, `EA43BE5C`,
           `AdminAtPowerOnAuthPolicy`, `TpmOptions`, `PlatformSupport` (with the map of where each
           of its bytes comes from), the eight volatile flag variables, the other variables Setup
           reads, the "_CUSTOM_BS" copies and the pure helpers that interpret stored bytes.

           `QZ_BootOptions` is BootOptionSettings.h's, `QZ_AudioAlert` AudioAlert.h's (tones go
           through PlayAudioAlert, AuthUiHelpers.h), the manufacturing data ManufacturingData.h's
           and the boot-order records BootOrderRecord.h's. Text fields are bounded with StrnLenS.

           Every variable with the RT attribute is outside input: the helpers take the bytes and
           the size that were read and never assume the stored size. **/
#pragma once
#include <Uefi.h>
#include <QzVariables.h>
#include <ManufacturingData.h>

// GUID of `BornOnDate` (eight ASCII digits YYYYMMDD).
inline constexpr EFI_GUID gBornOnDateVariableGuid = { 0x8C372886, 0xD814, 0x4E20, { 0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA } };

// GUID of `SuppressNetworkConfigBackup` and of the Setup store `QzNetworkTransferOptDns`.
inline constexpr EFI_GUID gNetworkConfigBackupGuid = { 0x6718CECF, 0xD788, 0x11E3, { 0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, 0xD1 } };

// Attributes: settings are NV|BS|RT; PlatformSupport and the flag variables are rebuilt at every
// boot (BS|RT); custom-default copies are BS only.
#define SETUP_VARIABLE_ATTRIBUTES         (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define SETUP_FLAG_VARIABLE_ATTRIBUTES    (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define SETUP_CUSTOM_DEFAULTS_ATTRIBUTES  (EFI_VARIABLE_BOOTSERVICE_ACCESS)

// A store's custom-default copy is named by the store name followed by this suffix, under the
// store's GUID, with the store's size.
#define SETUP_CUSTOM_DEFAULTS_SUFFIX  u"_CUSTOM_BS"

//
// Variable names (all under gQzVendorVariableGuid unless noted).
//
#define SECURITY_OPTIONS_VARIABLE_NAME            u"QZ_SecurityOptions"
#define OS_RECOVERY_SETTINGS_VARIABLE_NAME        u"QzQuib"
#define POWER_ON_PASSWORD_POLICY_VARIABLE_NAME    u"EA43BE5C"
#define ADMIN_AT_POWER_ON_AUTH_POLICY_NAME        u"AdminAtPowerOnAuthPolicy"
#define TPM_OPTIONS_VARIABLE_NAME                 u"TpmOptions"
#define PLATFORM_SUPPORT_VARIABLE_NAME            u"PlatformSupport"
#define SETUP_MISC_MEM_FLAGS_VARIABLE_NAME        u"SetupMiscMemFlags"
#define SETUP_MEM_FLAGS_VARIABLE_NAME             u"SetupMemFlags"
#define SECURITY_MEM_FLAGS_VARIABLE_NAME          u"SecurityMemFlags"
#define QZ_CPU_FLAGS_VARIABLE_NAME                u"QzCpuFlags"
#define MUD_AND_SYS_IDS_DISPLAY_VARIABLE_NAME     u"MudAndSysIdsDisplay"
#define RESTORE_APPLY_DISPLAY_VARIABLE_NAME       u"RestoreApplyDisplay"
#define PW_DISPLAY_VARIABLE_NAME                  u"PwDisplay"
#define CORVELL_DISPLAY_VARIABLE_NAME             u"CorvellDisplay"
#define TEXT_MODE_UEFI_DRIVER_VARIABLE_NAME       u"QZ_IsTextModeUefiDriver"   // 1 byte: non-zero fails every question callback
#define SMC_IN_PROGRESS_VARIABLE_NAME             u"SmcInProgress"             // 1 byte: non-zero skips the admin prompt on restore
#define HDD_OPTIONS_VARIABLE_NAME                 u"HddOptions"                // byte 0 only: 2 = RAID
#define BORN_ON_DATE_VARIABLE_NAME                u"BornOnDate"                // under gBornOnDateVariableGuid
#define BIOS_INSTALL_DATE_VARIABLE_NAME           u"BiosInstallDate"           // an EFI_TIME, NV|BS|RT
#define SUPPRESS_NETWORK_CONFIG_BACKUP_NAME       u"SuppressNetworkConfigBackup"  // under gNetworkConfigBackupGuid

#define HDD_OPTIONS_RAID            2
#define BORN_ON_DATE_DIGITS         8
#define BIOS_INSTALL_DATE_SIZE      16
#define BOOT_ORDER_LIST_ENABLE_BYTE 77   // the "UEFI/Legacy Boot Order" checkbox in a boot-order record

// `QZ_SecurityOptions`, 16 bytes.
typedef struct {
  UINT16  PasswordMinLength;        // 0: 4..32, default 8
  UINT8   RequireSymbol;            // 2
  UINT8   RequireNumber;            // 3
  UINT8   RequireUpperCase;         // 4
  UINT8   RequireLowerCase;         // 5
  UINT8   AllowSpaces;              // 6
  UINT8   BootOrderEditable;        // 7: 0 grays the boot-order and option-ROM items; read at POST
  UINT8   Reserved8;                // 8: no question, no reader; Setup leaves it alone
  UINT8   GrayMsUefiCaKey;          // 9: 1 grays "Enable MS UEFI CA key"
  UINT8   SystemManagementCommand;  // 10
  UINT8   HonorPasswordJumper;      // 11: 1 "Honor", 0 "Ignore"
  UINT8   AdminOnF9;                // 12
  UINT8   AdminOnF11;               // 13
  UINT8   AdminOnF12;               // 14
  UINT8   AdminOnCapsuleUpdate;     // 15
} SECURITY_OPTIONS;

#define SECURITY_OPTIONS_SIZE            16
#define PASSWORD_MIN_LENGTH_LOWEST       4
#define PASSWORD_MIN_LENGTH_HIGHEST      32
#define PASSWORD_MIN_LENGTH_DEFAULT      8

// `QzQuib`, 4 bytes, each a checkbox defaulting to 1.
typedef struct {
  UINT8  RecoveryEnabled;           // 0: "Qz Nimbra"; 0 grays the other three
  UINT8  RecoverFromNetwork;        // 1
  UINT8  RecoverAfterBootFailure;   // 2: 0 hides byte 3's question
  UINT8  PromptBeforeRecovery;      // 3
} OS_RECOVERY_SETTINGS;

#define OS_RECOVERY_SETTINGS_SIZE  4

// `EA43BE5C`, 2 bytes.
typedef struct {
  UINT8  UserModify;        // POWER_ON_PASSWORD_USER_MODIFY
  UINT8  WakeOnLanPolicy;   // POWER_ON_PASSWORD_WOL_POLICY
} POWER_ON_PASSWORD_POLICY;

#define POWER_ON_PASSWORD_POLICY_SIZE  2

typedef enum {
  PowerOnPasswordUserModifyNo             = 0,
  PowerOnPasswordUserModifyChangeOnly     = 1,
  PowerOnPasswordUserModifyChangeOrDelete = 2
} POWER_ON_PASSWORD_USER_MODIFY;

typedef enum {
  PowerOnPasswordWolBypass  = 0,
  PowerOnPasswordWolRequire = 1
} POWER_ON_PASSWORD_WOL_POLICY;

// `AdminAtPowerOnAuthPolicy`, 1 byte: 0 leaves the administrator out of the power-on user list.
#define ADMIN_AT_POWER_ON_AUTH_POLICY_SIZE  1

// `TpmOptions`, 4 bytes.
typedef struct {
  UINT8  TpmDevice;   // 0: 1 "Available" (default), 0 "Hidden"
  UINT8  TpmState;    // 1: checkbox
  UINT8  ClearTpm;    // 2: 0 "No", 1 "On next boot"
  UINT8  Reserved3;   // 3: no question
} TPM_OPTIONS;

#define TPM_OPTIONS_SIZE  4

//
// `PlatformSupport`, 39 presence flags, used only by IFR conditions. Rebuilt at every boot from
// the 32-byte buffer PLATFORM_DATA_PROTOCOL fills.
//
#define PLATFORM_SUPPORT_SIZE       39
#define PLATFORM_DATA_BUFFER_SIZE   32

typedef struct {
  UINT8  Flag[PLATFORM_SUPPORT_SIZE];
} PLATFORM_SUPPORT;

// Bytes that conditions or code of this system name.
#define PLATFORM_SUPPORT_PRIMARY_BATTERY      0
#define PLATFORM_SUPPORT_SECONDARY_BATTERY    1
#define PLATFORM_SUPPORT_WWAN                 2
#define PLATFORM_SUPPORT_WLAN                 4
#define PLATFORM_SUPPORT_BLUETOOTH            5
#define PLATFORM_SUPPORT_GPS                  6
#define PLATFORM_SUPPORT_ME_FIRMWARE          7
#define PLATFORM_SUPPORT_POWER_CONTROL        13
#define PLATFORM_SUPPORT_EC_VERSION           16   // 1 EC firmware version shown, 0 Super I/O version
#define PLATFORM_SUPPORT_RAID                 17
#define PLATFORM_SUPPORT_SERIAL_PORT_A        18   // 18..21 serial ports A..D
#define PLATFORM_SUPPORT_PARALLEL_PORT_A      22   // 22..23 parallel ports A..B
#define PLATFORM_SUPPORT_TPM_EMBEDDED         24
#define PLATFORM_SUPPORT_TPM_EDITABLE         25
#define PLATFORM_SUPPORT_MAC_ADDRESS_2        26
#define PLATFORM_SUPPORT_PASSWORD_JUMPER      27
#define PLATFORM_SUPPORT_EMBEDDED_LAN         31
#define PLATFORM_SUPPORT_HIDE_USB_STORAGE     32   // set again at EndOfDxe
#define PLATFORM_SUPPORT_INTRUSION_PREVENTION 33
#define PLATFORM_SUPPORT_INTRUSION_DETECTION  34
#define PLATFORM_SUPPORT_CDROM_BOOT           37   // set again at EndOfDxe
#define PLATFORM_SUPPORT_PANEL                38

// Where each byte of PlatformSupport comes from: an index into the platform-data buffer, or one
// of these two markers.
#define PLATFORM_SUPPORT_NOT_WRITTEN     0xFF   // stays 0
#define PLATFORM_SUPPORT_FROM_JUMPER     0xFE   // answer of PASSWORD_JUMPER_SMM_REQUEST command 0

inline constexpr UINT8  gPlatformSupportSourceMap[PLATFORM_SUPPORT_SIZE] = {
  6,    7,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8,     //  0..7
  0,    1,    0xFF, 2,    3,    0xFF, 4,    5,     //  8..15
  9,    10,   11,   12,   13,   14,   15,   16,    // 16..23
  17,   18,   19,   0xFE, 20,   21,   22,   23,    // 24..31
  24,   25,   26,   27,   29,   30,   31           // 32..38
};

//
// Volatile flag variables (BS|RT): facts the driver or the platform computes at boot, exposed to
// IFR conditions through hidden numerics.
//
typedef struct {
  UINT8  SetupEditable;          // 0: 0 grays nearly every question
  UINT8  AdminPasswordExists;    // 1
  UINT8  PowerOnPasswordExists;  // 2: also grays "Fast Boot"
  UINT8  FingerprintResetOffered;// 3
  UINT8  GrayFastBoot;           // 4
  UINT8  GrayCorvellActions;     // 5
} SETUP_MISC_MEM_FLAGS;

typedef struct {
  UINT8  AssetTagSecondLine;     // 0: asset-tag text longer than 50 characters
  UINT8  FeatureByteLines;       // 1: 1..5
  UINT8  AdvancedSystemInfo;     // 2
  UINT8  ConfigureRaid;          // 3: a question; 1 at entry when HddOptions byte 0 is 2
  UINT8  UuidOverridePresent;    // 4
} SETUP_MEM_FLAGS;

typedef struct {
  UINT8  TpmEditable;            // 0: 0 grays "TPM State" and "Clear TPM"
  UINT8  Reserved1;              // 1
  UINT8  LegacyAndSecureBoot;    // 2: a question
  UINT8  ClearSecureBootKeys;    // 3: questions 3..5, each set one grays the others
  UINT8  ImportCustomKeys;       // 4
  UINT8  ResetKeysToFactory;     // 5
  UINT8  GrayClearKeys;          // 6: also hides the secure-boot warning text
  UINT8  PlatformMode;           // 7: result of the platform-mode query
  UINT8  DeviceGuardEditable;    // 8: 0 grays "Ready BIOS for Device Guard Use"
  UINT8  SecureBootKeysEditable; // 9: set to 1 at entry
} SECURITY_MEM_FLAGS;

typedef struct {
  UINT8   Cpu1Present;           // 0
  UINT8   Cpu2Present;           // 1
  UINT16  Cpu1SlotLines;         // 2: 0..8
  UINT16  Cpu2SlotLines;         // 4: 0..8
} QZ_CPU_FLAGS;

typedef struct {
  UINT8  GrayMachineUniqueData;  // 0
  UINT8  GraySystemIds;          // 1
} MUD_AND_SYS_IDS_DISPLAY;

typedef struct {
  UINT8  GrayRestoreFromUsb;     // 0
  UINT8  GraySaveCustom;         // 1
  UINT8  GrayApplyCustom;        // 2
  UINT8  GrayApplyFactory;       // 3: also the remote-diagnostics upload fields
} RESTORE_APPLY_DISPLAY;

typedef struct {
  UINT8  GrayAdminPassword;      // 0
  UINT8  GrayPowerOnPassword;    // 1
} PW_DISPLAY;

typedef struct {
  UINT8  GrayAction[3];          // 0..2: one Corvell action each
} CORVELL_DISPLAY;

#define SETUP_MISC_MEM_FLAGS_SIZE     6
#define SETUP_MEM_FLAGS_SIZE          5
#define SECURITY_MEM_FLAGS_SIZE       10
#define QZ_CPU_FLAGS_SIZE             6
#define MUD_AND_SYS_IDS_DISPLAY_SIZE  2
#define RESTORE_APPLY_DISPLAY_SIZE    4
#define PW_DISPLAY_SIZE               2
#define CORVELL_DISPLAY_SIZE          3

static_assert (sizeof (SECURITY_OPTIONS) == SECURITY_OPTIONS_SIZE, "QZ_SecurityOptions size");
static_assert (OFFSET_OF (SECURITY_OPTIONS, RequireSymbol) == 2, "QZ_SecurityOptions byte 2");
static_assert (OFFSET_OF (SECURITY_OPTIONS, AllowSpaces) == 6, "QZ_SecurityOptions byte 6");
static_assert (OFFSET_OF (SECURITY_OPTIONS, BootOrderEditable) == 7, "QZ_SecurityOptions byte 7");
static_assert (OFFSET_OF (SECURITY_OPTIONS, GrayMsUefiCaKey) == 9, "QZ_SecurityOptions byte 9");
static_assert (OFFSET_OF (SECURITY_OPTIONS, HonorPasswordJumper) == 11, "QZ_SecurityOptions byte 11");
static_assert (OFFSET_OF (SECURITY_OPTIONS, AdminOnCapsuleUpdate) == 15, "QZ_SecurityOptions byte 15");
static_assert (sizeof (OS_RECOVERY_SETTINGS) == OS_RECOVERY_SETTINGS_SIZE, "QzQuib size");
static_assert (OFFSET_OF (OS_RECOVERY_SETTINGS, PromptBeforeRecovery) == 3, "QzQuib byte 3");
static_assert (sizeof (POWER_ON_PASSWORD_POLICY) == POWER_ON_PASSWORD_POLICY_SIZE, "EA43BE5C size");
static_assert (OFFSET_OF (POWER_ON_PASSWORD_POLICY, WakeOnLanPolicy) == 1, "EA43BE5C byte 1");
static_assert (sizeof (TPM_OPTIONS) == TPM_OPTIONS_SIZE, "TpmOptions size");
static_assert (OFFSET_OF (TPM_OPTIONS, ClearTpm) == 2, "TpmOptions byte 2");
static_assert (sizeof (PLATFORM_SUPPORT) == PLATFORM_SUPPORT_SIZE, "PlatformSupport size");
static_assert (sizeof (SETUP_MISC_MEM_FLAGS) == SETUP_MISC_MEM_FLAGS_SIZE, "SetupMiscMemFlags size");
static_assert (OFFSET_OF (SETUP_MISC_MEM_FLAGS, GrayCorvellActions) == 5, "SetupMiscMemFlags byte 5");
static_assert (sizeof (SETUP_MEM_FLAGS) == SETUP_MEM_FLAGS_SIZE, "SetupMemFlags size");
static_assert (OFFSET_OF (SETUP_MEM_FLAGS, ConfigureRaid) == 3, "SetupMemFlags byte 3");
static_assert (OFFSET_OF (SETUP_MEM_FLAGS, UuidOverridePresent) == 4, "SetupMemFlags byte 4");
static_assert (sizeof (SECURITY_MEM_FLAGS) == SECURITY_MEM_FLAGS_SIZE, "SecurityMemFlags size");
static_assert (OFFSET_OF (SECURITY_MEM_FLAGS, LegacyAndSecureBoot) == 2, "SecurityMemFlags byte 2");
static_assert (OFFSET_OF (SECURITY_MEM_FLAGS, PlatformMode) == 7, "SecurityMemFlags byte 7");
static_assert (OFFSET_OF (SECURITY_MEM_FLAGS, SecureBootKeysEditable) == 9, "SecurityMemFlags byte 9");
static_assert (sizeof (QZ_CPU_FLAGS) == QZ_CPU_FLAGS_SIZE, "QzCpuFlags size");
static_assert (OFFSET_OF (QZ_CPU_FLAGS, Cpu1SlotLines) == 2, "QzCpuFlags UINT16 at 2");
static_assert (OFFSET_OF (QZ_CPU_FLAGS, Cpu2SlotLines) == 4, "QzCpuFlags UINT16 at 4");
static_assert (sizeof (MUD_AND_SYS_IDS_DISPLAY) == MUD_AND_SYS_IDS_DISPLAY_SIZE, "MudAndSysIdsDisplay size");
static_assert (sizeof (RESTORE_APPLY_DISPLAY) == RESTORE_APPLY_DISPLAY_SIZE, "RestoreApplyDisplay size");
static_assert (sizeof (PW_DISPLAY) == PW_DISPLAY_SIZE, "PwDisplay size");
static_assert (sizeof (CORVELL_DISPLAY) == CORVELL_DISPLAY_SIZE, "CorvellDisplay size");

//
// Pure helpers over bytes as read. Data may be NULL (the variable is absent).
//

// The power-on password policy a POST must apply. A variable that is absent or not exactly 2
// bytes long counts as "Require Password" with no modification allowed; a stored one is taken
// as it stands.
inline POWER_ON_PASSWORD_POLICY
PowerOnPasswordPolicyFromBytes (
  IN CONST VOID  *Data OPTIONAL,
  IN UINTN       DataSize
  )
{
  POWER_ON_PASSWORD_POLICY  Policy = { PowerOnPasswordUserModifyNo, PowerOnPasswordWolRequire };

  if ((Data != NULL) && (DataSize == POWER_ON_PASSWORD_POLICY_SIZE)) {
    Policy.UserModify      = ((CONST UINT8 *)Data)[0];
    Policy.WakeOnLanPolicy = ((CONST UINT8 *)Data)[1];
  }
  return Policy;
}

// TRUE when a Wake-on-LAN boot may skip the power-on password prompt.
inline BOOLEAN
PowerOnPasswordWolBypasses (
  IN CONST POWER_ON_PASSWORD_POLICY  *Policy
  )
{
  return (BOOLEAN)(Policy->WakeOnLanPolicy == PowerOnPasswordWolBypass);
}

// TRUE unless `AdminAtPowerOnAuthPolicy` was read and its byte is 0.
inline BOOLEAN
AdminVisibleAtPowerOn (
  IN CONST VOID  *Data OPTIONAL,
  IN UINTN       DataSize
  )
{
  return (BOOLEAN)((Data == NULL) || (DataSize == 0) || (((CONST UINT8 *)Data)[0] != 0));
}

// TRUE when all 16 bytes of Uuid are Value.
inline BOOLEAN
IsUuidFilledWith (
  IN CONST EFI_GUID  *Uuid,
  IN UINT8           Value
  )
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Uuid;
  UINTN        Index;

  for (Index = 0; Index < sizeof (EFI_GUID); Index++) {
    if (Bytes[Index] != Value) {
      return FALSE;
    }
  }
  return TRUE;
}

// All 0xFF: a `QZ_MUD` UUID not yet assigned, or no `E83D2AA9` override.
inline BOOLEAN
IsUnassignedUuid (
  IN CONST EFI_GUID  *Uuid
  )
{
  return IsUuidFilledWith (Uuid, 0xFF);
}

// All zero: never accepted from the UUID-override editor.
inline BOOLEAN
IsZeroUuid (
  IN CONST EFI_GUID  *Uuid
  )
{
  return IsUuidFilledWith (Uuid, 0);
}
