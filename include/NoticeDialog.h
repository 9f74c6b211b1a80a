/** @file  NOTICE_DIALOG_PROTOCOL in its three versions, installed together by NoticeUiDxe: a
           notice that waits for one key of the caller's list (optionally with a countdown), and
           confirmation dialogs that show a code (the caller's value or a random one) and make
           the user type it back. The versions differ only in their arguments: version 1 has no
           AllowEscape, version 3 adds a trailing Suppressible. Members are called without an
           interface pointer. **/
#pragma once
#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>

inline constexpr EFI_GUID gNoticeDialogProtocolGuid  = { 0xBDFBC0DF, 0x5A1E, 0x4C5B, { 0x85, 0xE0, 0x6A, 0xF4, 0x11, 0x11, 0x75, 0x3A } };
inline constexpr EFI_GUID gNoticeDialog2ProtocolGuid = { 0x8953F214, 0x23A3, 0x4452, { 0x93, 0xC7, 0xFB, 0xBB, 0xA4, 0x73, 0x90, 0xCC } };
inline constexpr EFI_GUID gNoticeDialog3ProtocolGuid = { 0x3846CF22, 0xBDB7, 0x4416, { 0x8B, 0xA2, 0x36, 0x89, 0x2F, 0xC8, 0xA9, 0x27 } };

// Limits the dialogs check their arguments against.
#define NOTICE_MAX_LINES            22
#define NOTICE_MAX_SECONDS          0xFFFF
#define CONFIRM_CODE_MAX_DIGITS     16
#define CONFIRM_CODE_MAX_TIMEOUT    0xFFFF
// Digits value asking for the code without zero-fill (a whole 32-bit number).
#define CONFIRM_CODE_UNPADDED       0xFFFFFFFF

/**
  Shows Title and Lines and waits for one of KeyCount keys (ScanCode and UnicodeChar both must
  match). With ShowCountdown the window counts Seconds down; Seconds 0 (only without a
  countdown) waits without end.

  @retval EFI_SUCCESS            *KeyIndex is the index of the key pressed.
  @retval EFI_TIMEOUT            Seconds passed without a listed key; *KeyIndex is KeyCount.
  @retval EFI_INVALID_PARAMETER  a NULL Title, Lines, Keys or KeyIndex, KeyCount 0, LineCount
                                 outside 1..22, Seconds above 0xFFFF, or a countdown of 0 seconds.
  @retval EFI_OUT_OF_RESOURCES   the window's line list could not be built.
  @retval other                  the popup service could not be located.
**/
typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_SHOW_NOTICE) (
  IN  CONST CHAR16         *Title,
  IN  CONST CHAR16 *CONST  *Lines,
  IN  UINTN                LineCount,
  IN  CONST EFI_INPUT_KEY  *Keys,
  IN  UINTN                KeyCount,
  IN  BOOLEAN              ShowCountdown,
  IN  UINTN                Seconds,
  OUT UINTN                *KeyIndex
  );

/**
  As NOTICE_DIALOG_SHOW_NOTICE; when Suppressible, KeyIndex is not NULL and the platform
  suppresses dialogs, *KeyIndex is 0 and EFI_SUCCESS is returned without a window.
**/
typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_SHOW_NOTICE_V3) (
  IN  CONST CHAR16         *Title,
  IN  CONST CHAR16 *CONST  *Lines,
  IN  UINTN                LineCount,
  IN  CONST EFI_INPUT_KEY  *Keys,
  IN  UINTN                KeyCount,
  IN  BOOLEAN              ShowCountdown,
  IN  UINTN                Seconds,
  OUT UINTN                *KeyIndex,
  IN  BOOLEAN              Suppressible
  );

/**
  Shows Title, Lines and Prompt with the code Value printed in Digits digits (decimal, or
  upper-case hexadecimal with Hex; CONFIRM_CODE_UNPADDED prints it without zero-fill), and
  waits until the user types a code and presses Enter. Page Up and Page Down scroll a message
  of more than 14 display lines. With TimeoutSeconds non-zero the dialog counts down.

  @retval EFI_SUCCESS            the typed code equals the code shown.
  @retval EFI_ABORTED            a wrong code, or ESC with AllowEscape.
  @retval EFI_NOT_FOUND          the time-out expired or the clock could not be read.
  @retval EFI_DEVICE_ERROR       the popup service kept failing to draw a dialog without time-out.
  @retval EFI_INVALID_PARAMETER  a NULL Title, Lines or Prompt, LineCount outside 1..22, Digits
                                 outside 1..16 (and not CONFIRM_CODE_UNPADDED), or a time-out
                                 above 0xFFFF with 1..16 digits.
  @retval EFI_OUT_OF_RESOURCES   no pool, or no popup service.
**/
typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_CONFIRM_CODE) (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Value,
  IN UINTN                Digits,
  IN BOOLEAN              ShowCode,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds,
  IN BOOLEAN              AllowEscape
  );

typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_CONFIRM_CODE_V1) (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Value,
  IN UINTN                Digits,
  IN BOOLEAN              ShowCode,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds
  );

/**
  As NOTICE_DIALOG_CONFIRM_CODE; when Suppressible and the platform suppresses dialogs, the
  code is not asked for and EFI_ABORTED (not confirmed) is returned without a dialog.
**/
typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_CONFIRM_CODE_V3) (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Value,
  IN UINTN                Digits,
  IN BOOLEAN              ShowCode,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds,
  IN BOOLEAN              AllowEscape,
  IN BOOLEAN              Suppressible
  );

/**
  NOTICE_DIALOG_CONFIRM_CODE with a random code (the first four random bytes as a UINT32) that
  is always shown. When no random bytes can be had, nothing is shown.

  @retval EFI_NOT_FOUND         also when the platform's random-byte service is missing.
  @retval other                 the random-byte service's failure, or the dialog's result.
**/
typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_CONFIRM_RANDOM_CODE) (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Digits,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds,
  IN BOOLEAN              AllowEscape
  );

typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_CONFIRM_RANDOM_CODE_V1) (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Digits,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds
  );

// As NOTICE_DIALOG_CONFIRM_RANDOM_CODE; suppressed as NOTICE_DIALOG_CONFIRM_CODE_V3 is.
typedef EFI_STATUS (EFIAPI *NOTICE_DIALOG_CONFIRM_RANDOM_CODE_V3) (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Digits,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds,
  IN BOOLEAN              AllowEscape,
  IN BOOLEAN              Suppressible
  );

typedef struct {
  NOTICE_DIALOG_SHOW_NOTICE             ShowNotice;
  NOTICE_DIALOG_CONFIRM_RANDOM_CODE_V1  ConfirmRandomCode;
  NOTICE_DIALOG_CONFIRM_CODE_V1         ConfirmCode;
} NOTICE_DIALOG_PROTOCOL;

typedef struct {
  NOTICE_DIALOG_SHOW_NOTICE          ShowNotice;
  NOTICE_DIALOG_CONFIRM_RANDOM_CODE  ConfirmRandomCode;
  NOTICE_DIALOG_CONFIRM_CODE         ConfirmCode;
} NOTICE_DIALOG2_PROTOCOL;

typedef struct {
  NOTICE_DIALOG_SHOW_NOTICE_V3          ShowNotice;
  NOTICE_DIALOG_CONFIRM_RANDOM_CODE_V3  ConfirmRandomCode;
  NOTICE_DIALOG_CONFIRM_CODE_V3         ConfirmCode;
} NOTICE_DIALOG3_PROTOCOL;

static_assert (sizeof (NOTICE_DIALOG_PROTOCOL) == 3 * sizeof (VOID *), "notice dialog v1 table");
static_assert (sizeof (NOTICE_DIALOG2_PROTOCOL) == 3 * sizeof (VOID *), "notice dialog v2 table");
static_assert (sizeof (NOTICE_DIALOG3_PROTOCOL) == 3 * sizeof (VOID *), "notice dialog v3 table");
