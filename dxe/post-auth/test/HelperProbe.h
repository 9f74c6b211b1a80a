/** @file  HELPER_PROBE_PROTOCOL: what the probe images (HelperProbe.cpp) install so a test calls
           the shared helpers and the challenge code of a freshly loaded image every POST, with
           that image's own module globals and its own gAuthUiHelperConfig. Host test code. **/
#pragma once
#include <AuthUiHelpers.h>

inline constexpr EFI_GUID gHelperProbeProtocolGuid = { 0x3E1F7C52, 0x9B04, 0x4D6A, { 0x8E, 0x21, 0x5C, 0x90, 0x3A, 0xB7, 0x44, 0x1D } };

typedef struct {
  CHAR16      *(*GetAuthString) (UINTN, EFI_STRING_ID);
  EFI_STATUS  (*AppendMessageLine) (MESSAGE_LINE **, UINTN *, EFI_STRING_ID, UINTN);
  VOID        (*FreeMessageLines) (MESSAGE_LINE **, UINTN);
  EFI_STATUS  (*AppendMessageButton) (MESSAGE_BUTTON **, UINTN *, EFI_STRING_ID, UINT64);
  EFI_STATUS  (*AppendMessageString) (CHAR16 **, UINTN *, EFI_STRING_ID);
  EFI_STATUS  (EFIAPI *ShowMessageBox) (EFI_STRING_ID, BOOLEAN, BOOLEAN, EFI_STRING_ID, UINTN, ...);
  EFI_STATUS  (*ShowMessageBoxV) (EFI_STRING_ID, EFI_STRING_ID, UINTN, UINTN, UINT64 *, BOOLEAN, BOOLEAN, VA_LIST);
  EFI_STATUS  (*PrepareAudioAlert) (VOID);
  VOID        (*PlayAudioAlert) (AUDIO_ALERT_TONE);
  BOOLEAN     (*IsWakeOnLanBoot) (VOID);
  BOOLEAN     (*IsWolPasswordRequired) (VOID);
  BOOLEAN     (*IsFactoryModeActive) (VOID);
  VOID        (*SetGopMode1024x768) (VOID);
  EFI_STATUS  (*GetCredentialStore) (VOID **);
  BOOLEAN     (*CredentialUserExists) (UINTN, CONST CHAR16 *);
  VOID        (*RemoveListEntry) (LIST_ENTRY *);
  EFI_STATUS  (*StartFvApplication) (UINTN, CONST CHAR8 *);
  EFI_STATUS  (*StartFvFile) (CONST EFI_GUID *, CONST CHAR8 *);
  // The challenge (PostAuthDxe's probe only; NULL in the SetupFormsDxe one).
  EFI_STATUS  (*GetResponseCodeChallenge) (CONST CREDENTIAL_USER_RECORD *, VOID **, UINTN *, DIALOG_IMAGE_DESCRIPTOR **);
  EFI_STATUS  (*RenderChallengeQr) (CONST CHAR8 *, UINTN, VOID **, UINTN *);
  EFI_STATUS  (*QrCodeToBmp) (UINTN, CONST UINT8 *, VOID **, UINTN *);
  VOID        (*FillBmpModule) (UINTN, UINT8 *, UINTN, UINTN, UINTN, UINTN, UINT8);
  EFI_STATUS  (*GetQrPixelAspect) (UINTN *, UINTN *);
} HELPER_PROBE_PROTOCOL;
