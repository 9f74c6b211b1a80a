/** @file  The confirmation dialog with a random code, in its three versions. No state. **/
#include "NoticeUiInternal.h"
#include <AuthUiHelpers.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>

// Random bytes drawn at least: the code is made of the first four.
#define RANDOM_CODE_BYTES  sizeof (UINT32)

// Confirms an action by having the user answer a code made from random bytes. ConfirmRandomCode
// checks the arguments, draws the bytes through GetRandomBytes and hands the resulting number to
// ConfirmCode, whose status it returns. The V1 entry runs the same path with AllowEscape fixed to
// FALSE, while the V3 entry first asks whether dialogs are suppressed.
EFI_STATUS
EFIAPI
ConfirmRandomCode (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Digits,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds,
  IN BOOLEAN              AllowEscape
  )
{
  UINT8       *Random;
  UINTN       RandomSize;
  UINT32      Code;
  EFI_STATUS  Status;

  Status = ValidateDialogArguments (Lines, LineCount, Digits, TimeoutSeconds, Title, Prompt);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The checks above must come first, since they keep Digits in range and so bound this size: 3
  // digits draw 4 bytes, 16 digits draw 16.
  RandomSize = MAX (RANDOM_CODE_BYTES, CodeDigitCount (Digits, Hex));
  Random     = (UINT8 *)AllocateZeroPool (RandomSize);
  if (Random == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Without random bytes there is no code to show: nothing is drawn.
  Status = GetRandomBytes (Random, RandomSize);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }

  // The processor is little-endian, so bytes 78 56 34 12 become 0x12345678; bytes past the fourth
  // are not used.
  CopyMem (&Code, Random, sizeof (Code));
  PlayAudioAlert (AudioAlertAttention);
  Status = ConfirmCode (Title, Lines, LineCount, Prompt, Code, Digits, TRUE, ShowInput, Hex, TimeoutSeconds,
                        AllowEscape);
  // Every error from ConfirmCode sounds as a failure, and Status itself reaches the caller
  // unchanged.
  PlayAudioAlert (EFI_ERROR (Status) ? AudioAlertFailure : AudioAlertSuccess);

Exit:
  FreePool (Random);
  return Status;
}

EFI_STATUS
EFIAPI
ConfirmRandomCodeV1 (
  IN CONST CHAR16         *Title,
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN CONST CHAR16         *Prompt,
  IN UINTN                Digits,
  IN BOOLEAN              ShowInput,
  IN BOOLEAN              Hex,
  IN UINTN                TimeoutSeconds
  )
{
  return ConfirmRandomCode (Title, Lines, LineCount, Prompt, Digits, ShowInput, Hex, TimeoutSeconds, FALSE);
}

EFI_STATUS
EFIAPI
ConfirmRandomCodeV3 (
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
  )
{
  // A suppressed dialog asks nothing, so nothing was confirmed.
  if (Suppressible && IsDialogSuppressed ()) {
    // Unlike ShowNoticeV3, which reports success when suppressed, this must be an error, or the
    // caller would proceed unconfirmed.
    return EFI_ABORTED;
  }

  return ConfirmRandomCode (Title, Lines, LineCount, Prompt, Digits, ShowInput, Hex, TimeoutSeconds, AllowEscape);
}
