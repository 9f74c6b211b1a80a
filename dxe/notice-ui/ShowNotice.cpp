/** @file  The notice: a window with the caller's lines, optionally counting seconds down, that
           waits for one key of the caller's list. No state. **/
#include "NoticeUiInternal.h"
#include <AuthUiHelpers.h>
#include <FactoryMode.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>

// "Seconds Remaining:" and five blanks; the count goes over the last four blanks with "%4d",
// and a five-digit count takes one character more.
#define COUNTDOWN_TEXT          u"Seconds Remaining:     "
#define COUNTDOWN_NUMBER_INDEX  19
#define COUNTDOWN_CHARS         (COUNTDOWN_NUMBER_INDEX + 5 + 1)
// Keystrokes WaitForListedKey reads per call at most.
#define LISTED_KEY_READS        16

STATIC CONST CHAR16  mBlankLine[] = u" ";

/**
  Reads up to 16 keystrokes at TPL_APPLICATION and returns the index of the first that is in
  Keys (scan code and character both equal); KeyCount when none was.
**/
STATIC
UINTN
WaitForListedKey (
  IN CONST EFI_INPUT_KEY  *Keys,
  IN UINTN                KeyCount
  )
{
  EFI_TPL        CallerTpl;
  EFI_INPUT_KEY  Key;
  UINTN          Found;

  Found     = KeyCount;
  CallerTpl = DropToApplicationTpl ();
  for (UINTN Read = 0; (Read < LISTED_KEY_READS) && (Found == KeyCount); Read++) {
    if (EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      break;
    }

    for (UINTN Index = 0; Index < KeyCount; Index++) {
      if ((Keys[Index].ScanCode == Key.ScanCode) && (Keys[Index].UnicodeChar == Key.UnicodeChar)) {
        Found = Index;
        break;
      }
    }
  }

  RestoreCallerTpl (CallerTpl);
  return Found;
}

// The caller's lines, then with a countdown a blank line and the countdown line.
STATIC
EFI_STATUS
BuildNoticeLines (
  IN  CONST CHAR16 *CONST  *Lines,
  IN  UINTN                LineCount,
  IN  CONST CHAR16         *Countdown OPTIONAL,
  OUT MESSAGE_LINE         ***List,
  OUT UINTN                *ListCount
  )
{
  EFI_STATUS  Status;

  *ListCount = 0;
  *List      = (MESSAGE_LINE **)AllocateZeroPool ((LineCount + 3) * sizeof (MESSAGE_LINE *));
  if (*List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = EFI_SUCCESS;
  for (UINTN Index = 0; (Index < LineCount) && (Lines[Index] != NULL) && !EFI_ERROR (Status); Index++) {
    Status = AppendNoticeLine (*List, ListCount, Lines[Index]);
  }

  if (!EFI_ERROR (Status) && (Countdown != NULL)) {
    Status = AppendNoticeLine (*List, ListCount, mBlankLine);
    if (!EFI_ERROR (Status)) {
      Status = AppendNoticeLine (*List, ListCount, Countdown);
    }
  }

  return Status;
}

// Draws the window; a failed draw counts towards the draws that failed in a row.
STATIC
EFI_STATUS
DrawNotice (
  IN     POPUP_PROTOCOL  *Popup,
  IN     CONST CHAR16    *Title,
  IN     MESSAGE_LINE    **List,
  IN OUT UINTN           *Failures
  )
{
  EFI_STATUS  Status;

  Status    = Popup->ShowWindow (Title, NULL, List, NULL);
  *Failures = EFI_ERROR (Status) ? *Failures + 1 : 0;
  return Status;
}

/**
  Draws the window and polls for a listed key, second by second. While the window is not on the
  screen no key is taken and the draw is tried again at each poll.

  @retval EFI_SUCCESS       a listed key was read; *KeyIndex holds its index.
  @retval EFI_TIMEOUT       Seconds passed without one.
  @retval EFI_DEVICE_ERROR  without a time-out, DIALOG_DRAW_FAILURES_MAX draws failed in a row
                            (the notice would otherwise wait on a blank screen for ever).
**/
STATIC
EFI_STATUS
RunNotice (
  IN     POPUP_PROTOCOL       *Popup,
  IN     CONST CHAR16         *Title,
  IN     MESSAGE_LINE         **List,
  IN OUT CHAR16               *Countdown OPTIONAL,
  IN     CONST EFI_INPUT_KEY  *Keys,
  IN     UINTN                KeyCount,
  IN     UINTN                Seconds,
  OUT    UINTN                *KeyIndex
  )
{
  UINTN       Index;
  UINTN       Failures;
  EFI_STATUS  Drawn;

  Failures = 0;
  Drawn    = EFI_NOT_READY;
  // Seconds 0 waits for a key without end.
  for (UINTN Second = 0; (Seconds == 0) || (Second < Seconds); Second++) {
    if (Countdown != NULL) {
      UnicodeSPrint (&Countdown[COUNTDOWN_NUMBER_INDEX], (COUNTDOWN_CHARS - COUNTDOWN_NUMBER_INDEX) * sizeof (CHAR16),
                     u"%4d", (INT32)(Seconds - Second));
    }

    if ((Countdown != NULL) || (Second == 0)) {
      Drawn = DrawNotice (Popup, Title, List, &Failures);
    }

    for (UINTN Round = 0; Round < DIALOG_POLLS_PER_SECOND; Round++) {
      gBS->Stall (DIALOG_POLL_US);
      if (EFI_ERROR (Drawn)) {
        if ((Seconds == 0) && (Failures >= DIALOG_DRAW_FAILURES_MAX)) {
          return EFI_DEVICE_ERROR;
        }

        Drawn = DrawNotice (Popup, Title, List, &Failures);
        continue;
      }

      Index = WaitForListedKey (Keys, KeyCount);
      if (Index < KeyCount) {
        *KeyIndex = Index;
        return EFI_SUCCESS;
      }
    }
  }

  return EFI_TIMEOUT;
}

EFI_STATUS
EFIAPI
ShowNotice (
  IN  CONST CHAR16         *Title,
  IN  CONST CHAR16 *CONST  *Lines,
  IN  UINTN                LineCount,
  IN  CONST EFI_INPUT_KEY  *Keys,
  IN  UINTN                KeyCount,
  IN  BOOLEAN              ShowCountdown,
  IN  UINTN                Seconds,
  OUT UINTN                *KeyIndex
  )
{
  POPUP_PROTOCOL  *Popup = NULL;
  MESSAGE_LINE    **List = NULL;
  UINTN           ListCount = 0;
  CHAR16          Countdown[COUNTDOWN_CHARS] = COUNTDOWN_TEXT;
  BOOLEAN         FactoryModeSet;
  EFI_STATUS      Status;

  if ((Title == NULL) || (Lines == NULL) || (Keys == NULL) || (KeyIndex == NULL) || (KeyCount == 0) ||
      (LineCount < 1) || (LineCount > NOTICE_MAX_LINES) || (Seconds > NOTICE_MAX_SECONDS) ||
      (ShowCountdown && (Seconds == 0))) {
    return EFI_INVALID_PARAMETER;
  }

  Status = gBS->LocateProtocol (&gPopupProtocolGuid, NULL, (VOID **)&Popup);
  if (EFI_ERROR (Status) || (Popup == NULL) || (Popup->ShowWindow == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  Status = BuildNoticeLines (Lines, LineCount, ShowCountdown ? Countdown : NULL, &List, &ListCount);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }

  *KeyIndex = KeyCount;
  SetDialogActive (TRUE);
  PlayAudioAlert (AudioAlertAttention);
  FactoryModeSet = IsFactoryModeActive ();
  if (FactoryModeSet) {
    SetFactoryModeState (FACTORY_STATE_BUSY);
  }

  Status = RunNotice (Popup, Title, List, ShowCountdown ? Countdown : NULL, Keys, KeyCount, Seconds, KeyIndex);

  if (FactoryModeSet) {
    SetFactoryModeState (FACTORY_STATE_NORMAL);
  }

  gST->ConOut->ClearScreen (gST->ConOut);
  SetDialogActive (FALSE);

Exit:
  FreeLineList (List, ListCount);
  return Status;
}

EFI_STATUS
EFIAPI
ShowNoticeV3 (
  IN  CONST CHAR16         *Title,
  IN  CONST CHAR16 *CONST  *Lines,
  IN  UINTN                LineCount,
  IN  CONST EFI_INPUT_KEY  *Keys,
  IN  UINTN                KeyCount,
  IN  BOOLEAN              ShowCountdown,
  IN  UINTN                Seconds,
  OUT UINTN                *KeyIndex,
  IN  BOOLEAN              Suppressible
  )
{
  if (Suppressible && (KeyIndex != NULL) && IsDialogSuppressed ()) {
    *KeyIndex = 0;
    return EFI_SUCCESS;
  }

  return ShowNotice (Title, Lines, LineCount, Keys, KeyCount, ShowCountdown, Seconds, KeyIndex);
}
