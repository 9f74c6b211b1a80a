/** @file  RecoveryAgentDxe's internal interface: the recovery triggers and StartRecovery, the
           SMM exchange, the boot-order hand-shake, the dialog, file and path helpers, the error
           codes of the recovery run, the status texts, the failure screen and the transfer
           progress window. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>
#include <BootOrderRecord.h>
#include <OsRecovery.h>
#include <Protocol/SimpleFileSystem.h>

// The driver's own error codes. 0x...07 to 0x...0A and 0x...0F come from the recovery run; the
// others are the download service's family and are only translated here.
#define OS_RECOVERY_ERROR_NO_DOWNLOAD_URL  ((EFI_STATUS)0xC300000000000001ULL)
#define OS_RECOVERY_ERROR_NO_CONFIG_URL    ((EFI_STATUS)0xC300000000000002ULL)
#define OS_RECOVERY_ERROR_RAM_DISK         ((EFI_STATUS)0xC300000000000003ULL)
#define OS_RECOVERY_ERROR_INSTALL_FILES    ((EFI_STATUS)0xC300000000000004ULL)
#define OS_RECOVERY_ERROR_BOOT             ((EFI_STATUS)0xC300000000000005ULL)
#define OS_RECOVERY_ERROR_BAD_URL          ((EFI_STATUS)0xC300000000000006ULL)
#define OS_RECOVERY_ERROR_BAD_SIGNATURE    ((EFI_STATUS)0xC300000000000007ULL)
#define OS_RECOVERY_ERROR_BAD_HASH         ((EFI_STATUS)0xC300000000000008ULL)
#define OS_RECOVERY_ERROR_WRITE_FILE       ((EFI_STATUS)0xC300000000000009ULL)
#define OS_RECOVERY_ERROR_READ_FILE        ((EFI_STATUS)0xC30000000000000AULL)
#define OS_RECOVERY_ERROR_DOWNLOAD_FILE    ((EFI_STATUS)0xC30000000000000BULL)
#define OS_RECOVERY_ERROR_FILE_SIZE        ((EFI_STATUS)0xC30000000000000CULL)
#define OS_RECOVERY_ERROR_TIMEOUT          ((EFI_STATUS)0xC30000000000000DULL)
#define OS_RECOVERY_ERROR_COPY_FILE        ((EFI_STATUS)0xC30000000000000EULL)
#define OS_RECOVERY_ERROR_NO_MANIFEST      ((EFI_STATUS)0xC30000000000000FULL)

#define OS_RECOVERY_ERROR_FAMILY           0xC300000000000000ULL
#define RECOVERY_DOWNLOAD_ERROR_FAMILY     0xC000000000010000ULL

// Where the files of a transfer come from, as the progress window names it.
#define RECOVERY_SOURCE_NETWORK   0
#define RECOVERY_SOURCE_EMBEDDED  1
#define RECOVERY_SOURCE_LOCAL     2

#define RECOVERY_STATUS_TEXT_BYTES  512
#define PM_TIMER_PORT               0x1808
#define PM_TIMER_FREQUENCY          3579545

// The module's strings into the HII database (once; later calls are no-ops).
EFI_STATUS RegisterRecoveryStrings (VOID);

// The table's text for Code, any other code string 42 (unformatted); NULL without the strings.
CHAR16 *GetRecoveryErrorString (IN EFI_STATUS Code);
// "Execution Status: <inner text>" in a 512-byte pool buffer; NULL when it cannot be built.
CHAR16 *FormatRecoveryStatus (IN EFI_STATUS Status);
// Title, status line and, for the file errors, the recorded file; OK only.
VOID ShowRecoveryFailureScreen (IN EFI_STATUS Status);

EFI_STATUS EFIAPI OnTransferProgress (IN UINT64 Total, IN UINT64 Done);
EFI_STATUS SetProgressFileName (IN CONST CHAR16 *Name OPTIONAL);
// The source kind of the next transfer (RECOVERY_SOURCE_*), recorded with the file name.
VOID SetProgressSourceKind (IN UINT8 Kind);

// Dialog helpers on POPUP_PROTOCOL.
EFI_STATUS ShowProgressWindow (IN CHAR16 *Title, IN CHAR16 *Lines[3], IN UINT8 Percent);

// The progress state, exposed for the tests that start a transfer afresh.
VOID ResetProgressState (VOID);
// The same after a reset: the strings went with the previous POST's pool and are not freed.
VOID ForgetProgressState (VOID);

// Format's one hexadecimal conversion (%x, %lx, %08lx, ...) with Value in lower-case digits.
VOID FormatLowerHex (OUT CHAR16 *Buffer, IN UINTN BufferSize, IN CONST CHAR16 *Format, IN UINT64 Value);

//
// Recovery triggers (RecoveryTriggers.cpp) and the entry's notifies (RecoveryAgentDxe.cpp).
//

// RECOVERY_SOURCE_CHOICE passed to RunRecovery.
#define RECOVERY_CHOICE_NETWORK  0
#define RECOVERY_CHOICE_LOCAL    1
#define RECOVERY_CHOICE_ANY      4
// ChooseRecoverySource's answers.
#define RECOVERY_SOURCE_ANSWER_NETWORK  0
#define RECOVERY_SOURCE_ANSWER_LOCAL    1
#define RECOVERY_SOURCE_ANSWER_CANCEL   2

#define RECOVERY_FAILED_DIALOG_SECONDS  120
#define RECOVERY_RETRY_DIALOG_SECONDS   30
#define RECOVERY_CODE_DIGITS            4

EFI_STATUS EFIAPI RecoveryAgentEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

extern BOOLEAN  mFullBootMarkerAbsent;
extern UINT8    mPendingTriggerType;

EFI_STATUS EFIAPI StartRecovery (IN UINTN RequestType, IN CONST UINT8 *Token OPTIONAL);
// The recovery run (RecoveryRun.cpp); it ends in a reset on every path.
EFI_STATUS RunRecovery (IN UINTN RequestType, IN UINT8 SourceChoice, IN CONST UINT8 *Token OPTIONAL);

// 0 network, 1 local, 2 cancel.
UINTN ChooseRecoverySource (IN BOOLEAN NetworkAllowed);
// TRUE when the 4-digit code was not confirmed.
BOOLEAN ConfirmBootFailureRecovery (VOID);
// EFI_INVALID_PARAMETER for NULL; EFI_SUCCESS with *Choice 0 (retry) or 1 (cancel); else the
// dialog's failure.
EFI_STATUS ShowManagedRecoveryRetryDialog (OUT UINTN *Choice);
VOID ShowRecoveryFailedDialog (IN UINTN RequestType);

// Variable readers; an unreadable variable reads as absent, a short one's missing bytes as 0.
BOOLEAN IsOsRecoveryNeeded (VOID);
BOOLEAN GetPendingRecoveryTrigger (OUT UINT8 *Type);
BOOLEAN IsFactoryConfigByte24Set (VOID);
BOOLEAN IsOxwFactoryConfigured (VOID);
UINT8   ReadSecurityOptionsByte7 (VOID);
// QzQuib into Settings (4 bytes, missing bytes 0). Returns GetVariableAlloc's status.
EFI_STATUS ReadOsRecoverySettings (OUT UINT8 Settings[4]);

VOID EFIAPI OnBootFailureRecovery (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnReadyToBootRecoveryRequest (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnReadyToBootPendingTrigger (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnEndOfDxeFetchSessionToken (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnEndOfDxeCheckFullBoot (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnUefiBootOrderAdjust (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI OnNameFilterProtocolReady (IN EFI_EVENT Event, IN VOID *Context);

//
// SMM (RecoverySmm.cpp).
//

/**
  One command to the handler of HeaderGuid, with an optional data block copied into a region.
  @retval EFI_INVALID_PARAMETER  Data without a (non-zero) size, or a size without Data.
  @retval EFI_OUT_OF_RESOURCES   no communication region for the message or the data.
  @retval EFI_NOT_FOUND          no SMM communication, or the handler left the status alone.
  @retval other                  the handler's status; *DataSize then holds the size it reported
                                 (after a success or EFI_BUFFER_TOO_SMALL), and on success
                                 min (old size, that size) bytes were copied back into Data.
**/
EFI_STATUS SendSmmCommand (IN CONST EFI_GUID *HeaderGuid, IN UINT32 Command, IN OUT VOID *Data OPTIONAL,
                           IN OUT UINT32 *DataSize OPTIONAL);
// Command 4: the token into mSessionToken. EFI_BAD_BUFFER_SIZE when the handler changed the size.
EFI_STATUS FetchSessionToken (VOID);
// A warm reset follows a success whose reply sets byte 37.
EFI_STATUS SendRecoverySmmMessage (IN UINT32 Command, IN CONST UINT8 *Token OPTIONAL, IN UINT8 Value);
// Message 8 with the request type and the source kind of the last candidate tried (4: none).
EFI_STATUS SendRecoveryFinishedMessage (IN CONST UINT8 *Token OPTIONAL, IN UINT8 RequestType, IN UINT32 SourceKind);

//
// Boot order and volume labels (RecoveryBootOrder.cpp).
//

// The embedded device's location (cached after the first success). EFI_NOT_FOUND without the protocol.
EFI_STATUS GetEmbeddedDeviceLocation (OUT UINT8 Location[EMBEDDED_DEVICE_LOCATION_SIZE]);
BOOLEAN IsEmbeddedDeviceBootOption (IN UINT16 Number);
// TRUE when Record changed. Option numbers move with their enable flags.
BOOLEAN MoveEmbeddedDeviceOptionsLast (IN OUT BOOT_ORDER_RECORD *Record);
// EFI_NOT_FOUND without the name filter; else the last AddName status.
EFI_STATUS RegisterExcludedVolumeLabels (VOID);
// Forgets the cached location (a new POST of the white-box tests).
VOID ResetEmbeddedDeviceLocation (VOID);

//
// Dialogs (RecoveryDialogs.cpp).
//

// MESSAGE_BOX_BUTTON flags, in the order the buttons are added.
#define MESSAGE_BOX_BUTTON_OK        0x01
#define MESSAGE_BOX_BUTTON_CANCEL    0x02
#define MESSAGE_BOX_BUTTON_YES       0x04
#define MESSAGE_BOX_BUTTON_NO        0x08
#define MESSAGE_BOX_BUTTON_RETRY     0x10
#define MESSAGE_BOX_BUTTON_ABORT     0x20
#define MESSAGE_BOX_BUTTON_CONTINUE  0x40
#define MESSAGE_BOX_SECONDS          30

/**
  A message box (popup +0x50) of the module's strings: the title, LineCount line ids then
  ButtonCount button ids follow Option as int arguments; button i has the value i.
  @retval EFI_INVALID_PARAMETER  a zero count or NULL Selected.
  @retval other                  GetPopupProtocol's failure, EFI_OUT_OF_RESOURCES, or the popup's
                                 answer (EFI_SUCCESS, EFI_TIMEOUT, EFI_ABORTED, ...).
**/
EFI_STATUS EFIAPI ShowDialogByIds (IN EFI_STRING_ID Title, IN UINTN LineCount, IN UINTN ButtonCount, IN UINT16 DefaultButton,
                            OUT UINTN *Selected, IN BOOLEAN TimeoutActive, IN UINT8 Seconds, IN UINTN Option, ...);
// ShowDialogByIds with Option 1.
EFI_STATUS EFIAPI ShowDialog (IN EFI_STRING_ID Title, IN UINTN LineCount, IN UINTN ButtonCount, IN UINT16 DefaultButton,
                       OUT UINTN *Selected, IN BOOLEAN TimeoutActive, IN UINTN Seconds, ...);
EFI_STATUS EFIAPI ShowDialogEx (IN EFI_STRING_ID Title, IN UINTN LineCount, IN UINTN ButtonCount, IN UINT16 DefaultButton,
                         OUT UINTN *Selected, IN BOOLEAN TimeoutActive, IN UINT8 Seconds, IN UINTN Option, ...);
// TRUE when the user entered the random 4-digit code (LineCount line ids follow as ints).
BOOLEAN EFIAPI AskRandomCodeConfirmation (IN BOOLEAN SkipUnderPlatformMode, IN UINTN Reserved, IN EFI_STRING_ID Title,
                                   IN EFI_STRING_ID Prompt, IN UINTN TimeoutSeconds, IN BOOLEAN AllowEscape,
                                   IN BOOLEAN Suppressible, IN UINTN LineCount, ...);
/**
  The buttons of Buttons (MESSAGE_BOX_BUTTON_*) in a box (popup +0x48, 30 s), shown again while
  it answers success with a value that is no listed button.
  @retval EFI_SUCCESS            *Selected is a listed button's flag.
  @retval EFI_TIMEOUT, EFI_ABORTED  as the popup answered.
  @retval EFI_INVALID_PARAMETER  no Selected, no Lines with a Count, or no known button.
  @retval other                  the popup's or the button package's failure.
**/
EFI_STATUS ShowMessageBoxButtons (IN CONST CHAR16 *Title, IN CHAR16 **Lines OPTIONAL, IN UINTN Count, IN UINT32 Buttons,
                                  OUT UINT64 *Selected);
// String 28 := its text followed by Text, in every language. EFI_INVALID_PARAMETER without the
// package or Text; EFI_OUT_OF_RESOURCES when a language could not be set.
EFI_STATUS AppendToModuleString (IN UINTN Reserved1, IN UINTN Reserved2, IN CONST CHAR16 *Text);

//
// Files, paths and conversions (RecoveryFiles.cpp, RecoveryPaths.cpp).
//
#define RECOVERY_DIRECTORY_NAME_CHARS  100   // 99 characters and the NUL
#define LOCAL_RECOVERY_VOLUME_LABEL    u"KD_OXW"
#define EMBEDDED_RECOVERY_VOLUME_LABEL u"QZ_OXW"

EFI_STATUS StartFvImage (IN CONST EFI_GUID *FileGuid, IN CONST VOID *LoadOptions OPTIONAL, IN UINT32 LoadOptionsSize,
                         IN OUT EFI_HANDLE *ImageHandle);
BOOLEAN IsLocalRecoveryVolume (IN EFI_FILE_PROTOCOL *Root OPTIONAL);
EFI_STATUS ReadFileToPool (IN EFI_FILE_PROTOCOL *Root, IN CONST CHAR16 *Path, IN OUT VOID **Buffer, OUT UINTN *Size,
                           IN UINTN MaxSize);
EFI_STATUS WriteFileFromBuffer (IN EFI_FILE_PROTOCOL *Root, IN CONST CHAR16 *Path, IN CONST VOID *Data, IN UINTN Size);
EFI_STATUS ReadFileFromVolume (IN EFI_HANDLE Volume, IN CONST CHAR16 *Path, IN OUT VOID **Buffer, OUT UINTN *Size,
                               IN UINTN MaxSize);
EFI_STATUS WriteFileToVolume (IN EFI_HANDLE Volume, IN CONST CHAR16 *Path, IN CONST VOID *Data, IN UINTN Size);
EFI_STATUS CreateDirectoryPath (IN CONST CHAR16 *Path, IN EFI_FILE_PROTOCOL *Root);
EFI_STATUS DeleteTree (IN EFI_FILE_PROTOCOL *Dir, IN CONST CHAR16 *PathSoFar OPTIONAL, IN CHAR16 **KeepList OPTIONAL,
                       IN UINTN KeepCount);
EFI_STATUS CopyTree (IN EFI_FILE_PROTOCOL *Src, IN EFI_FILE_PROTOCOL *Dst);

BOOLEAN IsPathRelated (IN CONST CHAR16 *A OPTIONAL, IN CONST CHAR16 *B OPTIONAL);
BOOLEAN IsPathInKeepList (IN CONST CHAR16 *Path, IN CHAR16 **List OPTIONAL, IN UINTN Count);
// Pool strings the caller frees; NULL without memory (JoinUrlPath also for two NULLs).
CHAR16 *JoinPath (IN CONST CHAR16 *A, IN CONST CHAR16 *B);
CHAR16 *JoinUrlPath (IN CONST CHAR16 *A OPTIONAL, IN CONST CHAR16 *B OPTIONAL);
VOID ToForwardSlashes (IN OUT CHAR16 *Path);
VOID ToBackslashes (IN OUT CHAR16 *Path);

EFI_STATUS HexTextToByteArray (OUT UINT8 *Out, IN OUT UINTN *Size, IN CONST CHAR16 *Hex);
EFI_STATUS CopyAsciiToUnicodeN (IN CONST CHAR8 *Src, IN UINTN Count, OUT CHAR16 *Dst, IN UINTN DstSize);
EFI_STATUS CopyReversed (OUT UINT8 *Dst, IN UINTN DstSize, IN CONST UINT8 *Src, IN UINTN SrcSize);
