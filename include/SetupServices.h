/** @file  The platform's services behind the Setup questions, outside this system: the defaults
           service, the exit actions, the local firmware update, the platform data that decides
           which Setup lines are shown, and the two SMM messages SetupFormsDxe sends (factory data
           and the clear-password jumper). Members are called without an interface pointer. **/
#pragma once
#include <Uefi.h>
#include <Protocol/SmmCommunication.h>

//
// DEFAULTS_SERVICE_PROTOCOL: applies factory or custom defaults at the next boot and saves the
// "_CUSTOM_BS" copies as custom defaults. EFI_SUCCESS = done.
//
inline constexpr EFI_GUID gDefaultsServiceProtocolGuid = { 0xB62097BB, 0x458D, 0x48FE, { 0xB1, 0x0E, 0x17, 0x73, 0xB0, 0x43, 0x5B, 0x52 } };

// The argument a request points at: Kind 4, then the data (NULL: none).
typedef struct {
  UINT32  Kind;        // 0
  UINT32  Reserved;    // 4
  VOID    *Data;       // 8
} DEFAULTS_SERVICE_ARGUMENT;

// 16 bytes: a count (1) and a pointer to the single argument.
typedef struct {
  UINT8                      Count;         // 0
  UINT8                      Reserved[7];   // 1..7
  DEFAULTS_SERVICE_ARGUMENT  *Argument;     // 8
} DEFAULTS_SERVICE_REQUEST;

#define DEFAULTS_SERVICE_KIND  4

typedef EFI_STATUS (EFIAPI *DEFAULTS_SERVICE_CALL) (IN DEFAULTS_SERVICE_REQUEST *Request);

typedef struct {
  DEFAULTS_SERVICE_CALL  ApplyFactoryDefaults;   // +0x00
  DEFAULTS_SERVICE_CALL  ApplyCustomDefaults;    // +0x08
  DEFAULTS_SERVICE_CALL  SaveCustomDefaults;     // +0x10
  DEFAULTS_SERVICE_CALL  RestoreSecurityDefaults;// +0x18
} DEFAULTS_SERVICE_PROTOCOL;

// PcdDefaultsRequestDataSize: the size of a request's data, a dynamic-ex UINT32.
inline constexpr EFI_GUID gDefaultsRequestPcdTokenSpaceGuid = { 0x656C74A4, 0xBEB6, 0x4363, { 0x9E, 0x2C, 0x7A, 0x69, 0x34, 0x7D, 0xFC, 0xC8 } };
#define PCD_DEFAULTS_REQUEST_DATA_SIZE_TOKEN  1

//
// SETUP_EXIT_ACTION_PROTOCOL: TRUE asks for the reset.
//
inline constexpr EFI_GUID gSetupExitActionProtocolGuid = { 0x6CA54068, 0x7482, 0x4AD6, { 0xA4, 0x57, 0x54, 0x2D, 0x32, 0x7B, 0x48, 0x37 } };

typedef BOOLEAN (EFIAPI *SETUP_EXIT_ACTION) (VOID);

typedef struct {
  SETUP_EXIT_ACTION  SaveChangesAndExit;           // +0x00
  SETUP_EXIT_ACTION  ThirdPartyOptionRomManagement;// +0x08
} SETUP_EXIT_ACTION_PROTOCOL;

//
// LOCAL_FIRMWARE_UPDATE_PROTOCOL: the update from local media.
//
inline constexpr EFI_GUID gLocalFirmwareUpdateProtocolGuid = { 0x06F317DC, 0x2AFA, 0x4A2A, { 0xBD, 0x74, 0x8F, 0xAE, 0xF8, 0x91, 0x8D, 0x7C } };

typedef EFI_STATUS (EFIAPI *LOCAL_FIRMWARE_UPDATE_RUN) (VOID);

typedef struct {
  LOCAL_FIRMWARE_UPDATE_RUN  UpdateFromMedia;   // +0x00
} LOCAL_FIRMWARE_UPDATE_PROTOCOL;

// The system diagnostics application, a file of the firmware volume.
inline constexpr EFI_GUID gSystemDiagnosticsAppFileGuid = { 0xAF8898C9, 0x9B92, 0x4556, { 0x83, 0x18, 0xE4, 0x25, 0xC9, 0xDE, 0x0A, 0x65 } };

//
// PLATFORM_DATA_PROTOCOL: fills 32 bytes of platform facts (PlatformSupport's sources).
//
inline constexpr EFI_GUID gPlatformDataProtocolGuid = { 0xA1B8CF93, 0xF8C0, 0x440F, { 0xAF, 0x50, 0x52, 0xEC, 0x4C, 0xF2, 0xA4, 0x2E } };

typedef EFI_STATUS (EFIAPI *PLATFORM_DATA_READ) (OUT VOID *Buffer);

typedef struct {
  PLATFORM_DATA_READ  ReadPlatformData;   // +0x00: 32 bytes
} PLATFORM_DATA_PROTOCOL;

//
// The factory-data SMM message: validate a Feature Byte text (0; EFI_CRC_ERROR when its check
// fails), write `FactoryConfig` (1) or `BuildId` (2). Text is the address of a NUL-ended UCS-2
// copy inside the communication region.
//
inline constexpr EFI_GUID gFactoryDataSmmGuid = { 0x3B46CDA7, 0x0BD6, 0x4323, { 0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A } };

#define FACTORY_DATA_VALIDATE_FEATURE_BYTE  0
#define FACTORY_DATA_WRITE_FACTORY_CONFIG   1
#define FACTORY_DATA_WRITE_BUILD_ID         2

typedef struct {
  UINT64  Function;   // 0
  UINT64  Text;       // 8
  UINT64  Status;     // 16: sent as EFI_INVALID_PARAMETER, returned as the handler's result
} FACTORY_DATA_SMM_REQUEST;

//
// The clear-password jumper SMM message: command 0 asks whether the platform has the jumper,
// command 1 whether it is removed (non-zero answer: passwords may not be set).
//
inline constexpr EFI_GUID gPasswordJumperSmmGuid = { 0xFEFB7305, 0x20A7, 0x4780, { 0x88, 0x48, 0xF8, 0xAC, 0xFE, 0xAE, 0xB7, 0x2E } };

#define PASSWORD_JUMPER_PRESENT  0
#define PASSWORD_JUMPER_REMOVED  1

typedef struct {
  UINT8  Command;
  UINT8  Answer;
} PASSWORD_JUMPER_SMM_REQUEST;

// The SMM communication header (GUID, UINTN length) before each message's data.
#define SETUP_SMM_HEADER_SIZE  (sizeof (EFI_GUID) + sizeof (UINTN))

static_assert (sizeof (DEFAULTS_SERVICE_REQUEST) == 16, "DEFAULTS_SERVICE_REQUEST is 16 bytes");
static_assert (OFFSET_OF (DEFAULTS_SERVICE_ARGUMENT, Data) == 8, "argument data at byte 8");
static_assert (sizeof (FACTORY_DATA_SMM_REQUEST) == 24, "FACTORY_DATA_SMM_REQUEST is 24 bytes");
static_assert (sizeof (PASSWORD_JUMPER_SMM_REQUEST) == 2, "PASSWORD_JUMPER_SMM_REQUEST is 2 bytes");
