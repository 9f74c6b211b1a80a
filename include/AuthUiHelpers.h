/** @file  The message-box and UI helpers of PostAuthDxe that SetupFormsDxe and NoticeUiDxe link as
           well (dxe/post-auth/shared): message boxes built from string ids, the driver's own
           strings, audio alerts, the Wake-on-LAN tests, the 1024x768 graphics mode, the
           credential store and the start of a firmware-volume application. What differs per
           driver is its configuration, gAuthUiHelperConfig, which every driver linking the
           helpers defines once; the line appender's limit is its caller's argument and the
           string appender's is fixed. Factory mode is the boot library's IsFactoryModeActive. **/
#pragma once
#include <Uefi.h>
#include <UefiIfr.h>
#include <LinkedList.h>
#include <CredentialStore.h>
#include <Popup.h>

// How a driver reads a variable into a pool buffer of at least 512 bytes, zero-padded after the
// data (the driver's own build of the variable reader). *Data is NULL on failure.
typedef EFI_STATUS (*AUTH_UI_VARIABLE_READER) (IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, OUT VOID **Data);

typedef struct {
  CONST EFI_GUID           *StringPackageGuid;   // the driver's HII package list
  AUTH_UI_VARIABLE_READER  ReadVariable;         // reads `QZ_AudioAlert`
} AUTH_UI_HELPER_CONFIG;

extern CONST AUTH_UI_HELPER_CONFIG  gAuthUiHelperConfig;

typedef enum {
  AudioAlertFailure,
  AudioAlertSuccess,
  AudioAlertAttention
} AUDIO_ALERT_TONE;

/**
  Locates AUDIO_ALERT_PROTOCOL and reads `QZ_AudioAlert`, each until it has succeeded once;
  both are then kept for the rest of the boot (a later change of the variable is not seen).

  @retval EFI_SUCCESS  the protocol and the settings are cached.
  @retval other        the status of the locate or of the read that failed.
**/
EFI_STATUS PrepareAudioAlert (VOID);

// Plays Tone when PrepareAudioAlert succeeds and both bytes of `QZ_AudioAlert` are non-zero.
VOID PlayAudioAlert (IN AUDIO_ALERT_TONE Tone);

// The most strings AppendMessageString keeps in one list.
#define AUTH_UI_MAX_MESSAGE_STRINGS  10

/**
  String Id of the driver's package list (gAuthUiHelperConfig.StringPackageGuid) in the
  platform language, else in "en-US". Ignored is not read.

  @return  a pool string the caller frees, or NULL when neither exists.
**/
CHAR16 *GetAuthString (IN UINTN Ignored, IN EFI_STRING_ID Id);

/**
  Allocates a zeroed line entry at Lines[*Count] holding the text of Id, and counts it.

  @retval EFI_SUCCESS            the entry is in; *Count is one more.
  @retval EFI_INVALID_PARAMETER  Lines or Count is NULL, or Max is 0.
  @retval EFI_OUT_OF_RESOURCES   *Count is Max or more, or no pool; nothing was added.
  @retval EFI_NOT_FOUND          the string does not exist; nothing was added.
**/
EFI_STATUS AppendMessageLine (IN OUT MESSAGE_LINE **Lines, IN OUT UINTN *Count, IN EFI_STRING_ID Id, IN UINTN Max);

// Frees the first Count entries of Lines and their texts (the array is the caller's). NULL
// Lines does nothing.
VOID FreeMessageLines (IN MESSAGE_LINE **Lines, IN UINTN Count);

/**
  Allocates the button {text of Id, Value} at Buttons[*Count]: a button list holds one button.

  @retval EFI_SUCCESS            the button is in; *Count is 1.
  @retval EFI_INVALID_PARAMETER  Buttons or Count is NULL.
  @retval EFI_OUT_OF_RESOURCES   the list already has its button, or no pool.
  @retval EFI_NOT_FOUND          the string does not exist; nothing was added.
**/
EFI_STATUS AppendMessageButton (IN OUT MESSAGE_BUTTON **Buttons, IN OUT UINTN *Count, IN EFI_STRING_ID Id, IN UINT64 Value);

/**
  SetupFormsDxe's string list: the text of Id stored as a plain pool pointer at List[*Count];
  at most AUTH_UI_MAX_MESSAGE_STRINGS entries.

  @retval EFI_SUCCESS            the text is in; *Count is one more.
  @retval EFI_INVALID_PARAMETER  List or Count is NULL.
  @retval EFI_OUT_OF_RESOURCES   the list is full.
  @retval EFI_NOT_FOUND          the string does not exist.
**/
EFI_STATUS AppendMessageString (IN OUT CHAR16 **List, IN OUT UINTN *Count, IN EFI_STRING_ID Id);

/**
  A message box of LineCount lines (the string ids follow as variadic arguments) with the one
  button Button, shown through ShowMessageBoxV.

  @retval EFI_INVALID_PARAMETER  LineCount is 0; nothing is shown.
  @retval other                  as ShowMessageBoxV.
**/
EFI_STATUS EFIAPI ShowMessageBox (IN EFI_STRING_ID Title, IN BOOLEAN Flag1, IN BOOLEAN Flag2, IN EFI_STRING_ID Button,
                                  IN UINTN LineCount, ...);

/**
  Builds the title, LineCount lines from the ids in Ids and the button (Button with value 0, or
  when Button is 0 the first of the ButtonCount ids that follow the lines), and shows them with
  the popup's message box (slot 10). Each id arrives in a full argument slot. Everything built
  is freed before the return.

  @retval EFI_INVALID_PARAMETER  Selected is NULL or LineCount is 0.
  @retval EFI_NOT_FOUND          no popup, or a text does not exist; nothing is shown.
  @retval EFI_OUT_OF_RESOURCES   no pool, or more than one button; nothing is shown.
  @retval other                  the popup's status; *Selected holds the chosen value.
**/
EFI_STATUS ShowMessageBoxV (IN EFI_STRING_ID Title, IN EFI_STRING_ID Button, IN UINTN LineCount, IN UINTN ButtonCount,
                            OUT UINT64 *Selected, IN BOOLEAN Flag1, IN BOOLEAN Flag2, IN VA_LIST Ids);

// SMBIOS Wake-up Type "LAN Remote".
#define SMBIOS_WAKE_UP_LAN_REMOTE      5
// Offset of the Wake-up Type byte in a type-1 record.
#define SMBIOS_TYPE1_WAKE_UP_OFFSET    24

/**
  The Wake-up Type of a type-1 (System Information) record, read only inside its formatted
  area. Record is outside input.

  @retval TRUE   the record is type 1, its formatted area reaches byte 24, *WakeUpType is set.
  @retval FALSE  Record is NULL, not type 1, or 24 bytes long or less.
**/
BOOLEAN GetSmbiosWakeUpType (IN CONST VOID *Record, OUT UINT8 *WakeUpType);

// TRUE when the first SMBIOS type-1 record says LAN Remote; read once a boot. No record: FALSE.
BOOLEAN IsWakeOnLanBoot (VOID);

// FALSE only when `EA43BE5C` reads as exactly 2 bytes whose byte 1 is "Bypass Password" (0).
BOOLEAN IsWolPasswordRequired (VOID);

// Sets the first 1024 x 768 mode of the console-output handle's Graphics Output; nothing else
// happens when there is none or no Graphics Output.
VOID SetGopMode1024x768 (VOID);

/**
  CREDENTIAL_STORE_PROTOCOL, located once and cached. A missing store is not "no administrator":
  callers that must know who exists treat EFI_NOT_FOUND as an error.

  @retval EFI_SUCCESS            *Interface is the store.
  @retval EFI_INVALID_PARAMETER  Interface is NULL.
  @retval EFI_NOT_FOUND          there is no store.
**/
EFI_STATUS GetCredentialStore (OUT VOID **Interface);

// TRUE when the store knows exactly one user UserName with an empty qualifier.
BOOLEAN CredentialUserExists (IN UINTN Ignored, IN CONST CHAR16 *UserName);

// Unlinks Entry from its list and frees it (Entry is the head of a pool node).
VOID RemoveListEntry (IN LIST_ENTRY *Entry);

inline constexpr EFI_GUID gPromptF1AppFileGuid = { 0x96D0626B, 0x71D5, 0x4001, { 0xAC, 0x71, 0xE0, 0x5B, 0x10, 0x3B, 0xD4, 0x5D } };

/**
  Loads the file FileGuid from the driver's own firmware volume and starts it; with Option, the
  application gets the first byte of Option as its 1-byte load options.

  @retval EFI_INVALID_PARAMETER  FileGuid is NULL.
  @retval EFI_OUT_OF_RESOURCES   no pool for the path or the option.
  @retval other                  the status of the loaded-image lookup, LoadImage or StartImage.
**/
EFI_STATUS StartFvFile (IN CONST EFI_GUID *FileGuid, IN CONST CHAR8 *Option OPTIONAL);

// The F1 prompt application (gPromptF1AppFileGuid) through StartFvFile; Ignored is not read.
EFI_STATUS StartFvApplication (IN UINTN Ignored, IN CONST CHAR8 *Option OPTIONAL);
