/** @file  The answers the shim's protocols give, read from the parameters of their install
           statements. Pure: no firmware services, so the host tests run it as it is.

             install BootModeQuery mode=<n>
             install BiosInfo [rom-size=<bytes>] [family=<text>] [version=<major>.<minor>.<build>|none]
                              [date=<yyyy>-<mm>-<dd>] [build-number=<n>]
             install CurrentLanguage [index=<0..255>]
             install CryptoService [source=auto|rdrand|counter]
             install DialogSuppression [suppressed=yes|no]
             install FactoryMode [state=<n>]
             install PlatformMode [active=yes|no]
             install PlatformFeature [on=<feature>]    IsFeatureEnabled is TRUE for that feature only
             install CredentialStore [challenge=<text>]   user TolvarLocalUser1 and its challenge
             install EdidActive [horizontal-cm=<0..255>] [vertical-cm=<0..255>]
                                                          an EDID on every Graphics Output handle
             install BootDeviceClass [name=<text> path=<device-path text> instance= class= key= sort=]
                                                          one UEFI class node (ShimBootOrder.cpp)
             install SettingText | Popup | UiSession | AudioAlert | QuestionDispatch | BootDeviceClass
             install SetupExitAction                      both members log and answer FALSE
             install SmmHandler guid=<GUID> [status=<n>] [answer=<hex bytes>]
                                                          SMM messages of that GUID (ShimSmm.cpp)
             install RecoveryProvisioning key-file=<name> [config=<8 hex bytes>] [trigger=<8 hex bytes>]
                                          [image-url=<text>] [image-user=<text>] [image-password=<text>]
                                                          the recovery records (ShimRecovery.cpp)

           A key a protocol does not know, or a value out of its range, fails the install with
           EFI_INVALID_PARAMETER (a mistyped key must not pass as a default). **/
#pragma once
#include "ShimConfig.h"

#define SHIM_BIOS_FAMILY_SIZE  16

typedef struct {
  UINT64   RomSize;                         // default 16 MiB
  BOOLEAN  HasVersionBlock;                 // FALSE for version=none
  CHAR8    Family[SHIM_BIOS_FAMILY_SIZE];   // NUL-padded; a 16-character name has no NUL
  UINT32   Year;
  UINT16   Month;
  UINT16   Day;
  UINT16   Major;
  UINT16   Minor;
  UINT16   Build;
  UINT16   BuildNumber;
} SHIM_BIOS_INFO_SETTINGS;

typedef enum {
  ShimRandomAuto,      // RDRAND when the processor has it, else the counter source
  ShimRandomRdrand,
  ShimRandomCounter
} SHIM_RANDOM_SOURCE;

// TRUE when every parameter of Step is one of Keys.
BOOLEAN
ShimStepKeysKnown (
  IN CONST SHIM_STEP          *Step,
  IN CONST CHAR8 *CONST       *Keys,
  IN UINTN                    KeyCount
  );

// Key as a number up to Max; Default when absent. FALSE when present but not such a number.
BOOLEAN
ShimNumberParam (
  IN  CONST SHIM_STEP  *Step,
  IN  CONST CHAR8      *Key,
  IN  UINT64           Max,
  IN  UINT64           Default,
  OUT UINT64           *Value
  );

// Key as yes/no; Default when absent. FALSE when present but neither.
BOOLEAN
ShimYesNoParam (
  IN  CONST SHIM_STEP  *Step,
  IN  CONST CHAR8      *Key,
  IN  BOOLEAN          Default,
  OUT BOOLEAN          *Value
  );

/**
  The BIOS information of a BiosInfo step. Defaults: 16 MiB, "QZBIOS", 1.0.0, 2024-01-01,
  build number 0.

  @retval EFI_SUCCESS            *Settings holds them.
  @retval EFI_INVALID_PARAMETER  an unknown key or a bad value (month 1..12, day 1..31, each
                                 version part and the build number 0..65535, a family of 1..16
                                 characters).
**/
EFI_STATUS
ShimBiosInfoSettings (
  IN  CONST SHIM_STEP          *Step,
  OUT SHIM_BIOS_INFO_SETTINGS  *Settings
  );

/**
  The random source of a CryptoService step.

  @retval EFI_SUCCESS            *Source is set (auto by default).
  @retval EFI_INVALID_PARAMETER  an unknown key or source.
**/
EFI_STATUS
ShimRandomSettings (
  IN  CONST SHIM_STEP    *Step,
  OUT SHIM_RANDOM_SOURCE *Source
  );

// Room for answer= in a parameter value: two hex digits a byte.
#define SHIM_SMM_ANSWER_MAX  ((SHIM_CONFIG_VALUE_SIZE - 1) / 2)

typedef struct {
  EFI_GUID    Guid;                          // the message's HeaderGuid
  EFI_STATUS  Status;                        // status= (decimal or 0x hex, up to MAX_UINTN), EFI_SUCCESS by default
  UINTN       AnswerSize;                    // 0: no answer=
  UINT8       Answer[SHIM_SMM_ANSWER_MAX];   // answer= bytes in their order ("0100" is 01 00)
} SHIM_SMM_HANDLER_SETTINGS;

/**
  The handler of a SmmHandler step.

  @retval EFI_SUCCESS            *Settings holds it.
  @retval EFI_INVALID_PARAMETER  an unknown key, no or a bad guid=, a status= that is not a
                                 number, or an answer= that is empty, odd or not hex.
**/
EFI_STATUS
ShimSmmHandlerSettings (
  IN  CONST SHIM_STEP            *Step,
  OUT SHIM_SMM_HANDLER_SETTINGS  *Settings
  );

#define SHIM_PROVISIONING_FLAGS_SIZE  8   // a flags record: the UINT32 flags at byte 4

typedef struct {
  CONST CHAR8  *KeyFile;                              // into the step: the modulus's file name
  UINT8        Config[SHIM_PROVISIONING_FLAGS_SIZE];   // zero unless config= is given
  UINT8        Trigger[SHIM_PROVISIONING_FLAGS_SIZE];  // zero unless trigger= is given
  CONST CHAR8  *Url;                                  // into the step, "" when absent
  CONST CHAR8  *User;
  CONST CHAR8  *Password;
} SHIM_PROVISIONING_SETTINGS;

/**
  The records of a RecoveryProvisioning step; the text fields point into Step.

  @retval EFI_SUCCESS            *Settings holds them.
  @retval EFI_INVALID_PARAMETER  an unknown key, no or an empty key-file=, or a config= or
                                 trigger= that is not exactly eight hex bytes.
**/
EFI_STATUS
ShimProvisioningSettings (
  IN  CONST SHIM_STEP              *Step,
  OUT SHIM_PROVISIONING_SETTINGS  *Settings
  );
