/** @file  The OS recovery agent's outside interfaces: OS_RECOVERY_PROTOCOL (StartRecovery), the
           variables the OS side writes, the message RecoveryAgentDxe exchanges with the platform's
           OS-recovery SMM handler (SMM_COMMAND_BODY with a 39-byte OS_RECOVERY_SMM_DATA), the
           network-allowed marker, PcdOsRecoveryEnabled, and the two platform protocols it asks:
           EMBEDDED_RECOVERY_DEVICE_PROTOCOL and the RECOVERY_TOKEN_READY_PROTOCOL marker.

           Values chosen here (the platform side is outside this system; only these numbers bind):
             gEmbeddedRecoveryDeviceProtocolGuid  A4E2B7C1-5D38-4F96-8B0A-6C1D2E3F4A57
             gRecoveryTokenReadyProtocolGuid      3B9D6E21-7A4C-4E85-9F12-D0C3B4A59687
             gQzOsRecoveryPcdTokenSpaceGuid       E7C4A2D9-1B63-4F0E-A5D8-92B7C6E1F034, token 1
                                                  (PcdOsRecoveryEnabled, BOOLEAN, PI PCD protocol)
             gRecoveryProvisioningProtocolGuid    6F3A9C28-B45E-4D17-8A61-E2C9D0B7F453
             gRecoveryNetworkDriverFileGuid       2E8B4F71-C63A-4A95-B1D2-7F0E8C9A3B64
                                                  (the recovery network driver in the firmware volume)
           RECOVERY_PROVISIONING_PROTOCOL members, none taking an interface pointer: +0x00 and
           +0x08 (UINT8 *Record, UINTN Size) fill the 320-byte record of kind 1 and kind 2;
           +0x18 and +0x20 (UINT8 *Record, UINTN Size) fill the 8-byte trigger and configuration
           flags (the UINT32 at byte 4; configuration byte 0 bit 3: use the embedded device).
           The other GUIDs are the system's own. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gOsRecoveryProtocolGuid       = { 0x427C9B9E, 0x1470, 0x4251, { 0x85, 0x56, 0xB2, 0x3F, 0x55, 0x20, 0xB5, 0x74 } };
inline constexpr EFI_GUID gOsRecoveryVariableGuid       = { 0xB4D7EC15, 0x4C55, 0x44CF, { 0x8F, 0x08, 0x7D, 0xE5, 0xC2, 0x0E, 0x4E, 0xD0 } };
inline constexpr EFI_GUID gOsRecoverySmmMessageGuid     = { 0x67511BA8, 0x5A25, 0x4BBA, { 0xAC, 0x59, 0xF0, 0x0F, 0xEB, 0x85, 0xDF, 0xFA } };
inline constexpr EFI_GUID gOsRecoveryNetworkAllowedGuid = { 0x4FFB264E, 0x1277, 0x4ECB, { 0x7F, 0x27, 0xD7, 0x8F, 0x4B, 0xF7, 0x73, 0xB1 } };
inline constexpr EFI_GUID gEmbeddedRecoveryDeviceProtocolGuid = { 0xA4E2B7C1, 0x5D38, 0x4F96, { 0x8B, 0x0A, 0x6C, 0x1D, 0x2E, 0x3F, 0x4A, 0x57 } };
inline constexpr EFI_GUID gRecoveryTokenReadyProtocolGuid     = { 0x3B9D6E21, 0x7A4C, 0x4E85, { 0x9F, 0x12, 0xD0, 0xC3, 0xB4, 0xA5, 0x96, 0x87 } };
inline constexpr EFI_GUID gQzOsRecoveryPcdTokenSpaceGuid      = { 0xE7C4A2D9, 0x1B63, 0x4F0E, { 0xA5, 0xD8, 0x92, 0xB7, 0xC6, 0xE1, 0xF0, 0x34 } };
#define PCD_TOKEN_OS_RECOVERY_ENABLED  1
inline constexpr EFI_GUID gRecoveryProvisioningProtocolGuid = { 0x6F3A9C28, 0xB45E, 0x4D17, { 0x8A, 0x61, 0xE2, 0xC9, 0xD0, 0xB7, 0xF4, 0x53 } };
inline constexpr EFI_GUID gRecoveryNetworkDriverFileGuid    = { 0x2E8B4F71, 0xC63A, 0x4A95, { 0xB1, 0xD2, 0x7F, 0x0E, 0x8C, 0x9A, 0x3B, 0x64 } };
inline constexpr EFI_GUID gOsRecoveryInfoLogGuid            = { 0xEC8FEB88, 0xB1D1, 0x4F0F, { 0xAB, 0x9F, 0x86, 0xCD, 0xB5, 0x3E, 0xA4, 0x45 } };
inline constexpr EFI_GUID gOsRecoveryAgentVariableGuid      = { 0x43B9C282, 0xA6F5, 0x4C36, { 0xB8, 0xDE, 0xC8, 0x73, 0x8F, 0x97, 0x9C, 0x65 } };

//
// Variables under gOsRecoveryVariableGuid that the OS side writes.
//
#define OS_RECOVERY_NEEDED_VARIABLE           u"OsRecoveryNeeded"           // byte 0 non-zero: recover
#define OS_RECOVERY_PENDING_TRIGGER_VARIABLE  u"OsRecoveryPendingTrigger"   // exactly 1 byte, 0..3
#define OS_RECOVERY_STATUS_VARIABLE           u"OsRecoveryStatus"           // UINT32: last managed failure
#define OS_RECOVERY_UPDATE_OXW_VARIABLE       u"OsRecoveryUpdateOxw"        // existence asks for a recovery
#define OXW_FACTORY_CONFIG_FLAGS_VARIABLE     u"OXWFactoryConfigFlags"      // byte 0

// OS_RECOVERY_REQUEST_TYPE: StartRecovery's RequestType and OsRecoveryPendingTrigger's value.
#define OS_RECOVERY_REQUEST_USER          0
#define OS_RECOVERY_REQUEST_BOOT_FAILURE  1
#define OS_RECOVERY_REQUEST_APPLICATION   2
#define OS_RECOVERY_REQUEST_KAPLET        3

/**
  Starts a recovery of RequestType with the session token Token (32 bytes, optional).

  @retval EFI_INVALID_PARAMETER  in platform mode, or a type other than 0 in forwarding mode.
  @retval EFI_SUCCESS            the feature is switched off (nothing happens).
  @retval EFI_ABORTED            a type above 3, or the code confirmation was declined.
  @retval other                  the settings could not be read, the SMM handler refused the
                                 start, or the recovery run failed. A run that succeeds resets.
**/
typedef EFI_STATUS (EFIAPI *OS_RECOVERY_START_RECOVERY) (IN UINTN RequestType, IN CONST UINT8 *Token OPTIONAL);

// Called without an interface pointer.
typedef struct {
  OS_RECOVERY_START_RECOVERY  StartRecovery;
} OS_RECOVERY_PROTOCOL;

//
// The SMM exchange. A message is EFI_SMM_COMMUNICATE_HEADER {HeaderGuid, MessageLength = 24}
// followed by SMM_COMMAND_BODY; the data travels in a region copy that DataAddress names. The
// handler writes Status (preset EFI_NOT_FOUND) and may change DataSize.
//
typedef struct {
  UINT64      DataAddress;   // 0 when no data
  UINT32      DataSize;
  UINT32      Command;
  EFI_STATUS  Status;
} SMM_COMMAND_BODY;

typedef struct {
  EFI_GUID          HeaderGuid;
  UINTN             MessageLength;
  SMM_COMMAND_BODY  Body;
} SMM_COMMAND_MESSAGE;

#define SMM_COMMAND_BODY_SIZE  24
static_assert (sizeof (SMM_COMMAND_BODY) == SMM_COMMAND_BODY_SIZE, "SMM_COMMAND_BODY is 24 bytes");
static_assert (OFFSET_OF (SMM_COMMAND_BODY, Status) == 16, "SMM_COMMAND_BODY status at byte 16");
static_assert (sizeof (SMM_COMMAND_MESSAGE) == 48, "the SMM command message is 48 bytes");

// OS_RECOVERY_SMM_COMMAND
#define OS_RECOVERY_SMM_GET_TOKEN  4
#define OS_RECOVERY_SMM_STARTED    5
#define OS_RECOVERY_SMM_DOWNLOAD   6
#define OS_RECOVERY_SMM_CANCELLED  7
#define OS_RECOVERY_SMM_FINISHED   8

#pragma pack(push, 1)
typedef struct {
  UINT8   Token[32];              // the session token; zeros when none is given
  UINT8   Value;                  // the request type (command 7: 2)
  UINT8   SourceKind[4];          // UINT32, command 8 only (unaligned)
  UINT8   ResetRequested;         // set by the handler: the sender warm-resets
  UINT8   FullBootMarkerAbsent;
} OS_RECOVERY_SMM_DATA;
#pragma pack(pop)

#define OS_RECOVERY_SMM_DATA_SIZE  39
static_assert (sizeof (OS_RECOVERY_SMM_DATA) == OS_RECOVERY_SMM_DATA_SIZE, "OS_RECOVERY_SMM_DATA is 39 bytes");
static_assert (OFFSET_OF (OS_RECOVERY_SMM_DATA, Value) == 32, "Value at byte 32");
static_assert (OFFSET_OF (OS_RECOVERY_SMM_DATA, SourceKind) == 33, "SourceKind at byte 33");
static_assert (OFFSET_OF (OS_RECOVERY_SMM_DATA, ResetRequested) == 37, "ResetRequested at byte 37");
static_assert (OFFSET_OF (OS_RECOVERY_SMM_DATA, FullBootMarkerAbsent) == 38, "FullBootMarkerAbsent at byte 38");

//
// EMBEDDED_RECOVERY_DEVICE_PROTOCOL: the platform's embedded recovery device. Members are called
// without an interface pointer; slots 0-3 belong to the platform.
//
#define EMBEDDED_DEVICE_LOCATION_SIZE  7   // byte 1 PCI device, byte 2 PCI function; others unused

typedef EFI_STATUS (EFIAPI *EMBEDDED_RECOVERY_GET_DEVICE_LOCATION) (OUT UINT8 Location[EMBEDDED_DEVICE_LOCATION_SIZE]);
typedef EFI_STATUS (EFIAPI *EMBEDDED_RECOVERY_PREPARE_DEVICE) (VOID);

typedef struct {
  VOID                                   *Reserved[4];
  EMBEDDED_RECOVERY_GET_DEVICE_LOCATION  GetDeviceLocation;   // +0x20
  EMBEDDED_RECOVERY_PREPARE_DEVICE       PrepareDevice;       // +0x28
} EMBEDDED_RECOVERY_DEVICE_PROTOCOL;

static_assert (OFFSET_OF (EMBEDDED_RECOVERY_DEVICE_PROTOCOL, GetDeviceLocation) == 4 * sizeof (VOID *), "slot 4");

//
// RECOVERY_PROVISIONING_PROTOCOL: the provisioned recovery sources (kind 1 the recovery agent's
// manifests and files, kind 2 the OS image handed to the agent), their credentials and keys, and
// the trigger and configuration flags. Members are called without an interface pointer.
//
#define RECOVERY_PROVISIONING_RECORD_SIZE  320   // key at 2 (256 bytes); CHAR16 * at 264, 280, 296
#define RECOVERY_PROVISIONING_KEY_OFFSET   2
#define RECOVERY_PROVISIONING_USER_OFFSET  264
#define RECOVERY_PROVISIONING_PASS_OFFSET  280
#define RECOVERY_PROVISIONING_URL_OFFSET   296
#define RECOVERY_FLAGS_RECORD_SIZE         8     // the flags are the UINT32 at byte 4
#define RECOVERY_CONFIG_EMBEDDED_DEVICE    BIT3  // configuration byte 0

typedef EFI_STATUS (EFIAPI *RECOVERY_PROVISIONING_GET_RECORD) (IN OUT UINT8 *Record, IN UINTN Size);

typedef struct {
  RECOVERY_PROVISIONING_GET_RECORD  GetAgentProvisioning;   // +0x00, kind 1
  RECOVERY_PROVISIONING_GET_RECORD  GetImageProvisioning;   // +0x08, kind 2
  VOID                              *Reserved;              // +0x10
  RECOVERY_PROVISIONING_GET_RECORD  GetTriggerFlags;        // +0x18
  RECOVERY_PROVISIONING_GET_RECORD  GetConfigFlags;         // +0x20
} RECOVERY_PROVISIONING_PROTOCOL;
static_assert (OFFSET_OF (RECOVERY_PROVISIONING_PROTOCOL, GetConfigFlags) == 4 * sizeof (VOID *), "slot 4");

//
// OsRecoveryInfoLog (gOsRecoveryInfoLogGuid, NV|BS|RT): made by the platform, which fixes its size;
// the run fills it. Count at 0, Count 6-byte {UINT16 AgentVersion; UINT32 SourceKind} entries from
// 1, CopiedToEmbeddedDevice at 40, UINT32 FailureStage at 44.
//
#define OS_RECOVERY_INFO_LOG_VARIABLE   u"OsRecoveryInfoLog"
#define OS_RECOVERY_INFO_LOG_SIZE       48
#define INFO_LOG_ENTRY_OFFSET           1
#define INFO_LOG_ENTRY_SIZE             6
#define INFO_LOG_COPIED_OFFSET          40
#define INFO_LOG_FAILURE_STAGE_OFFSET   44
