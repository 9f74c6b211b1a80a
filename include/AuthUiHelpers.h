/** @file  The message-box and UI helpers of PostAuthDxe that SetupFormsDxe and NoticeUiDxe link as
           well (dxe/post-auth/shared): for now the audio alerts. What differs per driver is its
           configuration, gAuthUiHelperConfig, which every driver linking the helpers defines
           once. **/
#pragma once
#include <Uefi.h>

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
