/** @file  The recovery run: provisioning, the signed manifests of the three sources and their
           ranking, staging of the listed files onto the RAM disk with their SHA-256, the hand-off
           variables and the boot of the recovery agent; the info log of the run. **/
#pragma once
#include "RecoveryNetwork.h"

#include <OsRecovery.h>

// RECOVERY_SOURCE_KIND
#define RECOVERY_SOURCE_EMBEDDED_DEVICE  1
#define RECOVERY_SOURCE_LOCAL_DRIVE      3
#define RECOVERY_SOURCE_NONE             4

// INFO_LOG_FAILURE_STAGE
#define INFO_LOG_STAGE_COLLECT       1
#define INFO_LOG_STAGE_STAGING       2
#define INFO_LOG_STAGE_COPY          3
#define INFO_LOG_STAGE_AGENT_VARS    4
#define INFO_LOG_STAGE_AGENT_PATH    5

#define RECOVERY_MANIFEST_FILE       u"recovery.mft"
#define RECOVERY_SIGNATURE_FILE      u"recovery.sig"
#define RECOVERY_AGENT_PATH          u"\\efi\\boot\\bootx64.efi"
#define RECOVERY_AGENT_OPTION_NUMBER 0x10000
#define RECOVERY_MANIFEST_MIN_SIZE   16
#define RECOVERY_MAX_CANDIDATES      4
#define RECOVERY_SHA256_SIZE         32

#define OS_RECOVERY_MANIFEST_PATTERN \
  u"([[:xdigit:]]+)[[:blank:]]+([[:alnum:][:punct:]~+]+)[[:blank:]]+([[:digit:]]+)[[:space:]]*"

// The hand-off variables under gOsRecoveryAgentVariableGuid (BS|RT, volatile).
#define AGENT_VAR_IMAGE_SOURCE   u"OsRecoveryOSImageSrc"
#define AGENT_VAR_USER_NAME      u"OsRecoveryUsername"
#define AGENT_VAR_PASSWORD       u"OsRecoveryPassword"
#define AGENT_VAR_IMAGE_SIGN     u"OsRecoveryImageSign"
#define AGENT_VAR_MANAGED        u"OsRecoveryManaged"
#define AGENT_VAR_TRIGGER_FLAGS  u"OsRecoveryTriggerFlags"
#define AGENT_VAR_CONFIG_FLAGS   u"OsRecoveryConfigFlags"

typedef struct {
  UINT8   Sha256[RECOVERY_SHA256_SIZE];
  CHAR16  *Path;       // pool
  UINT64  Size;
} RECOVERY_MANIFEST_ENTRY;

typedef struct {
  UINT32  SourceKind;
  CHAR8   *Manifest;        // owned, ManifestSize bytes, not terminated
  UINTN   ManifestSize;
  UINT16  AgentVersion;
  UINT8   *Signature;       // owned
  UINTN   SignatureSize;
} RECOVERY_MANIFEST_CANDIDATE;
static_assert (sizeof (VOID *) != 8 || sizeof (RECOVERY_MANIFEST_ENTRY) == 48, "RECOVERY_MANIFEST_ENTRY is 48 bytes");
static_assert (sizeof (VOID *) != 8 || sizeof (RECOVERY_MANIFEST_CANDIDATE) == 48, "RECOVERY_MANIFEST_CANDIDATE is 48 bytes");

extern RECOVERY_MANIFEST_CANDIDATE  *mCandidates[RECOVERY_MAX_CANDIDATES];
extern CHAR16                       *mBaseUrl;
extern UINT8                        *mPublicKey;

EFI_STATUS ReadProvisioning (IN UINTN Kind, OUT RECOVERY_PROVISIONING *Prov);
// The 320-byte record into Prov: the key, and each CHAR16 string as ASCII (characters above
// 0x7F become '?'); the record's strings are wiped and freed, whatever the result.
EFI_STATUS ConvertProvisioningRecord (IN OUT UINT8 *Record, OUT RECOVERY_PROVISIONING *Prov);
// Wipes and frees Prov's strings and wipes its key.
VOID FreeProvisioning (IN OUT RECOVERY_PROVISIONING *Prov);

BOOLEAN IsRecoverySourceEnabled (IN BOOLEAN Embedded);
EFI_STATUS CollectManifestCandidates (IN UINT8 SourceChoice);
// On success the candidate list owns both buffers; else the caller still does.
EFI_STATUS VerifyAndInsertCandidate (IN CHAR8 *Manifest, IN UINTN ManifestSize, IN UINT8 *Signature,
                                     IN UINTN SignatureSize, IN UINT32 SourceKind);
EFI_STATUS VerifyManifestSignature (IN CONST CHAR8 *Manifest, IN UINTN ManifestSize, IN CONST UINT8 *Signature,
                                    IN UINTN SignatureSize, IN CONST UINT8 *Key);
EFI_STATUS InsertManifestCandidate (IN CHAR8 *Manifest, IN UINTN ManifestSize, IN UINT32 SourceKind,
                                    IN UINT8 *Signature, IN UINTN SignatureSize);
// *Cursor NULL gives the first candidate; EFI_NOT_FOUND (and *Cursor NULL) past the last one or
// for a cursor that is not listed.
EFI_STATUS NextManifestCandidate (IN OUT RECOVERY_MANIFEST_CANDIDATE **Cursor);
// The number after "agent_version=" within Size bytes (up to 5 digits, modulo 65536); 0 if absent.
UINT16 ManifestAgentVersion (IN CONST CHAR8 *Manifest, IN UINTN Size);
// Frees every listed candidate with its buffers.
VOID FreeManifestCandidates (VOID);
// Forgets the list without freeing it (a new POST of the white-box tests).
VOID ResetManifestCandidates (VOID);

EFI_STATUS WriteInfoLogCandidates (VOID);
EFI_STATUS SetInfoLogFailureStage (IN UINT32 Stage);

EFI_STATUS StageManifestFiles (IN EFI_HANDLE StagingVolume, IN RECOVERY_MANIFEST_CANDIDATE *Candidate);
// One entry at the very start of Text. EFI_NOT_FOUND when none begins there.
EFI_STATUS ParseManifestLine (IN CHAR16 *Text, OUT RECOVERY_MANIFEST_ENTRY *Entry, OUT UINTN *Consumed);
// Forgets the cached regular-expression protocol (a new POST).
VOID ResetManifestParser (VOID);
EFI_STATUS CheckSha256 (IN CONST VOID *Data OPTIONAL, IN UINTN Size, IN CONST UINT8 *Expected);

EFI_STATUS FetchRecoveryFile (IN UINT32 SourceKind, IN CONST CHAR16 *Path, OUT VOID **Buffer, IN OUT UINTN *Size);
EFI_STATUS ReadEmbeddedDeviceFile (IN CONST CHAR16 *Path, OUT VOID **Buffer, IN OUT UINTN *Size,
                                   IN RECOVERY_DOWNLOAD_PROGRESS Progress OPTIONAL);
EFI_STATUS ReadLocalDriveFile (IN CONST CHAR16 *Path, OUT VOID **Buffer, IN OUT UINTN *Size,
                               IN RECOVERY_DOWNLOAD_PROGRESS Progress OPTIONAL);
EFI_STATUS FindEmbeddedDeviceVolume (OUT EFI_HANDLE *Volume);
EFI_STATUS CopyToEmbeddedDevice (IN EFI_HANDLE StagingVolume);

EFI_STATUS PublishAgentVariables (IN UINT8 RequestType, IN RECOVERY_PROVISIONING *Prov);
EFI_STATUS BootRecoveryAgent (IN EFI_HANDLE StagingVolume);

// Closes the ReadyToBoot events of the triggers that are still open (RecoveryAgentDxe.cpp).
VOID CloseRecoveryReadyToBootEvents (VOID);
// Drops the kept handles without closing them (their core went with the previous POST).
VOID ForgetRecoveryReadyToBootEvents (VOID);
// The run's module state as a freshly loaded image has it (a new POST of the white-box tests).
VOID ResetRecoveryRunState (VOID);
