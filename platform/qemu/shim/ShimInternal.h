/** @file  Internal interfaces of QzShimDxe, the platform's stand-in under QEMU: it installs the
           outside protocols the modules expect and stock OVMF lacks, as its configuration
           says, and logs every call into it as an @@SHIM marker line.

           It offers no firmware-volume stand-in. Under QEMU our images come from a FAT volume,
           so an application "from the caller's own volume" is not found there and a module
           sees the firmware's own failure of that load; starting such applications is tested
           in the host simulation, where the volume is modelled. **/
#pragma once
#include <Uefi.h>
#include <LinkedList.h>
#include <Protocol/SimpleTextIn.h>
#include <QemuImagePath.h>
#include "ShimConfig.h"

#define SHIM_CONFIG_FILE_NAME  u"QzShim.cfg"
#define SHIM_PATH_CHARS        QZ_IMAGE_PATH_CHARS

// One protocol the shim can install by name.
typedef struct SHIM_PROTOCOL_ENTRY SHIM_PROTOCOL_ENTRY;
typedef EFI_STATUS (*SHIM_INSTALL_FUNCTION) (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
struct SHIM_PROTOCOL_ENTRY {
  CONST CHAR8            *Name;
  CONST EFI_GUID         *Guid;
  SHIM_INSTALL_FUNCTION  Install;   // checks the step's parameters, installs, logs nothing
};

/**
  Reads QzShim.cfg from the folder the shim image was loaded from. *Text is pool the caller
  frees; Path receives the path tried.

  @retval EFI_SUCCESS          *Text and *Size hold the file.
  @retval EFI_NOT_FOUND        the image has no file path or its volume has no such file.
  @retval EFI_BAD_BUFFER_SIZE  the file is larger than SHIM_CONFIG_MAX_SIZE.
  @retval other                the status of the file-system call that failed.
**/
EFI_STATUS ShimReadConfigFile (OUT CHAR8 **Text, OUT UINTN *Size, OUT CHAR16 *Path, IN UINTN PathChars);
// As ShimReadConfigFile for FileName (a name in the shim's folder), at most MaxSize bytes.
EFI_STATUS ShimReadSiblingFile (IN CONST CHAR16 *FileName, IN UINTN MaxSize, OUT CHAR8 **Text, OUT UINTN *Size,
                                OUT CHAR16 *Path, IN UINTN PathChars);

/**
  Creates the observers that log EndOfDxe, each ReadyToBoot and every image load. The first
  ReadyToBoot also runs the configuration's ready-to-boot steps from Config (kept by the caller).

  @retval EFI_SUCCESS  all observers are in place.
  @retval other        the status of the boot service that failed (logged).
**/
EFI_STATUS ShimStartObservers (IN CONST SHIM_CONFIG *Config);

// Logs a call of an untyped slot of protocol Source; returns EFI_UNSUPPORTED (ShimUi.cpp).
EFI_STATUS ShimLogUntypedSlot (IN CONST CHAR8 *Source, IN UINTN Slot);

// Runs the steps of one point in file order, logging each as Shim.Install.
VOID ShimRunSteps (IN CONST SHIM_CONFIG *Config, IN SHIM_POINT Point);

/**
  Puts the router of the platform's PCD store (Pcds, Count entries, kept by the caller) in
  front of the firmware's PCD and PI PCD protocols (ShimPcdStore.cpp).

  @retval EFI_SUCCESS    the router answers both protocols from now on.
  @retval EFI_NOT_FOUND  the firmware lacked one of them; the router was installed alone there.
  @retval other          the boot service's status.
**/
EFI_STATUS ShimInstallPcdStore (IN SHIM_PCD *Pcds, IN UINTN Count);

// Installers of the table's protocols. Parameters as ShimSettings.h gives them.
EFI_STATUS ShimInstallBootModeQuery (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallBiosInfo (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallVariableWriteLog (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
extern CONST EFI_GUID  gShimVariableWriteLogGuid;
EFI_STATUS ShimInstallCurrentLanguage (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallCryptoService (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
// The CryptoService's signature check and hash on the shim's own SHA-256 and RSA (ShimRecovery.cpp).
EFI_STATUS EFIAPI ShimVerifySignature (IN CONST VOID *CONST *Data, IN CONST UINTN *DataSizes, IN UINTN PieceCount,
                                       IN CONST UINT8 *Key, IN UINTN KeySize, IN CONST UINT8 *Signature,
                                       IN UINTN SignatureSize, IN UINTN HashAlgorithm);
EFI_STATUS EFIAPI ShimHashData (IN UINTN HashAlgorithm, IN CONST VOID *Data OPTIONAL, IN UINTN Size, OUT UINT8 *Digest);
// The recovery run's platform services (ShimRecovery.cpp):
//   install RegularExpression        MatchString on the shim's matcher (ShimRegex.h)
//   install RecoveryProvisioning key-file=<name> [config=<hex>] [trigger=<hex>]
//                                    [image-url=<text>] [image-user=<text>] [image-password=<text>]
//     key-file: the big-endian modulus (256 bytes) in the shim's folder, in both records; config
//     and trigger: the 8-byte flag records as hex bytes (zero by default); the image-* strings go
//     into the kind-2 record only (the kind-1 record has none: no download base).
//   install RamDisk                  CreateRamDisk hands out the blank writable disk of the size
//                                    asked for (tools/qemu-run --scratch-disk), once.
EFI_STATUS ShimInstallRegularExpression (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallRecoveryProvisioning (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallRamDisk (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallSettingText (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallPopup (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallUiSession (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallDialogSuppression (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallAudioAlert (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallFactoryMode (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallPlatformMode (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallPlatformFeature (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallQuestionDispatch (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallBootDeviceClass (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallSetupExitAction (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallCredentialStore (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallEdidActive (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallKeyboardLayoutList (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallKeyboardLayoutSelect (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
// SMM communication with its region table and the OS-recovery handler (ShimSmm.cpp); EFI_ALREADY_STARTED
// when the firmware has its own.
EFI_STATUS ShimInstallSmmCommunication (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
// Adds a handler to that Communicate (ShimSmm.cpp); EFI_ALREADY_STARTED for a GUID already handled.
EFI_STATUS ShimInstallSmmHandler (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
// Reads one entry from the console into Buffer (at most MaxChars characters, no NUL): EFI_SUCCESS
// at Enter or a hot key of HotKeys (then *Length is 0), EFI_ABORTED at Esc; *Typed is the last key.
EFI_STATUS ShimReadEntry (IN LIST_ENTRY *HotKeys OPTIONAL, IN UINTN MaxChars, OUT CHAR16 *Buffer, OUT UINTN *Length,
                          OUT EFI_INPUT_KEY *Typed);
EFI_STATUS ShimInstallPasswordDialog (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallPasswordChangeNotify (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallPostAuth2 (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);
EFI_STATUS ShimInstallDefaultsService (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry);

// The table of protocols the shim can install, and its length.
extern CONST SHIM_PROTOCOL_ENTRY  gShimProtocols[];
extern CONST UINTN                gShimProtocolCount;
