/** @file  The confirmation-code dialog: the message, the prompt with the code, the typed text and
           a countdown; keys and paging; the time-out measured from the RTC; the result and its
           tone. The version-1 and version-3 forms are here too. No state. **/
#include "NoticeUiInternal.h"
#include <AuthUiHelpers.h>
#include <BaseMemoryLib.h>
#include <FactoryMode.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <StringLib.h>
#include "NoticeUiStrings.h"

// Prompt area: an empty line before each of prompt, code, typed text and countdown.
#define PROMPT_LINES_MAX        8
#define COUNTDOWN_CHARS         40
// Keystrokes typed ahead of the dialog that are thrown away at most.
#define PENDING_KEYS_MAX        256

STATIC CONST CHAR16  mEmptyLine[] = u"";

typedef struct {
  POPUP_PROTOCOL  *Popup;
  CONST CHAR16    *Title;
  MESSAGE_LINE    **MessageLines;
  UINTN           MessageCount;
  MESSAGE_LINE    **PromptLines;
  UINTN           PromptCount;
  CHAR16          *CodeText;          // the code shown
  CHAR16          *TypedText;         // what the user typed
  UINTN           BufferSize;         // bytes of each of the two
  UINTN           Digits;             // characters a code has
  UINTN           Typed;
  BOOLEAN         Hex;
  BOOLEAN         AllowEscape;
  UINTN           Timeout;
  CHAR16          Countdown[COUNTDOWN_CHARS];
  UINTN           Remaining;          // seconds the countdown shows
  UINTN           DisplayLines;
  UINTN           TopLine;
  EFI_STRING_ID   FooterId;           // 0: no footer
  CHAR16          *Footers[3];        // strings 2, 3 and 4
  BOOLEAN         FactoryModeSet;
  EFI_STATUS      LastDraw;
  UINTN           DrawFailures;
} CODE_DIALOG;

STATIC
EFI_STATUS
BuildPromptLines (
  IN OUT CODE_DIALOG   *Dialog,
  IN     CONST CHAR16  *Prompt,
  IN     BOOLEAN       ShowCode,
  IN     BOOLEAN       ShowInput
  )
{
  CONST CHAR16  *Texts[4];
  UINTN         Count;
  EFI_STATUS    Status;

  Count          = 0;
  Texts[Count++] = Prompt;
  if (ShowCode) {
    Texts[Count++] = Dialog->CodeText;
  }

  if (ShowInput) {
    Texts[Count++] = Dialog->TypedText;
  }

  if (Dialog->Timeout != 0) {
    Texts[Count++] = Dialog->Countdown;
  }

  Dialog->PromptLines = (MESSAGE_LINE **)AllocateZeroPool ((PROMPT_LINES_MAX + 1) * sizeof (MESSAGE_LINE *));
  if (Dialog->PromptLines == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = EFI_SUCCESS;
  for (UINTN Index = 0; (Index < Count) && !EFI_ERROR (Status); Index++) {
    Status = AppendDialogLine (Dialog->PromptLines, &Dialog->PromptCount, mEmptyLine);
    if (!EFI_ERROR (Status)) {
      Status = AppendDialogLine (Dialog->PromptLines, &Dialog->PromptCount, Texts[Index]);
    }
  }

  return Status;
}

STATIC
EFI_STATUS
BuildMessageLines (
  IN OUT CODE_DIALOG           *Dialog,
  IN     CONST CHAR16 *CONST   *Lines,
  IN     UINTN                 LineCount
  )
{
  EFI_STATUS  Status;

  Dialog->MessageLines = (MESSAGE_LINE **)AllocateZeroPool ((LineCount + 1) * sizeof (MESSAGE_LINE *));
  if (Dialog->MessageLines == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = EFI_SUCCESS;
  for (UINTN Index = 0; (Index < LineCount) && (Lines[Index] != NULL) && !EFI_ERROR (Status); Index++) {
    Status = AppendDialogLine (Dialog->MessageLines, &Dialog->MessageCount, Lines[Index]);
  }

  return Status;
}

STATIC
VOID
SetCountdown (
  IN OUT CODE_DIALOG  *Dialog,
  IN     UINTN        Remaining
  )
{
  Dialog->Remaining = Remaining;
  UnicodeSPrint (Dialog->Countdown, sizeof (Dialog->Countdown), u"Seconds Remaining: %d", (INT32)Remaining);
}

STATIC
CONST CHAR16 *
FooterText (
  IN CONST CODE_DIALOG  *Dialog
  )
{
  switch (Dialog->FooterId) {
    case STR_MORE_INFO_PAGE_UP:
      return Dialog->Footers[0];
    case STR_MORE_INFO_PAGE_DOWN:
      return Dialog->Footers[1];
    case STR_MORE_INFO_PAGE_UP_OR_DOWN:
      return Dialog->Footers[2];
    default:
      return NULL;
  }
}

// Draws the dialog; in factory mode a redraw runs with the factory state normal.
STATIC
VOID
DrawCodeDialog (
  IN OUT CODE_DIALOG  *Dialog
  )
{
  if (Dialog->FactoryModeSet) {
    SetFactoryModeState (FACTORY_STATE_NORMAL);
  }

  Dialog->LastDraw = Dialog->Popup->ShowCodeDialog (Dialog->Title, FooterText (Dialog), 0, Dialog->MessageLines,
                                                    Dialog->PromptLines, 0, Dialog->TopLine,
                                                    CODE_DIALOG_VISIBLE_LINES);
  Dialog->DrawFailures = EFI_ERROR (Dialog->LastDraw) ? Dialog->DrawFailures + 1 : 0;
  if (Dialog->FactoryModeSet) {
    SetFactoryModeState (FACTORY_STATE_BUSY);
  }
}

/**
  Takes one key. *Redraw is set when the page or the typed text changed.

  @retval EFI_NOT_READY  the dialog goes on.
  @retval EFI_SUCCESS    Enter: the typed text is to be checked.
  @retval EFI_ABORTED    ESC with AllowEscape.
**/
STATIC
EFI_STATUS
HandleCodeKey (
  IN OUT CODE_DIALOG  *Dialog,
  OUT    BOOLEAN      *Redraw
  )
{
  CHAR16      Char     = CHAR_NULL;
  UINT16      ScanCode = SCAN_NULL;
  EFI_STATUS  Status;

  Status = ReadCodeKey (&Char, &ScanCode, Dialog->Hex);
  if (Status == EFI_END_OF_FILE) {
    return EFI_SUCCESS;
  }

  if ((Status == EFI_ABORTED) && Dialog->AllowEscape) {
    return EFI_ABORTED;
  }

  if (Status != EFI_SUCCESS) {
    return EFI_NOT_READY;
  }

  if (ScanCode != SCAN_NULL) {
    *Redraw |= PageCodeDialog (Dialog->DisplayLines, ScanCode == SCAN_PAGE_DOWN, &Dialog->TopLine, &Dialog->FooterId);
  } else if (Char == CHAR_BACKSPACE) {
    if (Dialog->Typed > 0) {
      Dialog->TypedText[--Dialog->Typed] = CHAR_NULL;
      *Redraw = TRUE;
    }
  } else if (Dialog->Typed < Dialog->Digits) {
    Dialog->TypedText[Dialog->Typed++] = Char;
    *Redraw = TRUE;
  }

  return EFI_NOT_READY;
}

/**
  The dialog's loop, one pass about every 250 us, at TPL_APPLICATION.

  @retval EFI_SUCCESS       Enter was pressed (the typed text is not checked yet).
  @retval EFI_ABORTED       ESC with AllowEscape.
  @retval EFI_NOT_FOUND     the time-out expired or the clock could not be read.
  @retval EFI_DEVICE_ERROR  without time-out, the dialog could not be drawn.
**/
STATIC
EFI_STATUS
RunCodeDialogLoop (
  IN OUT CODE_DIALOG     *Dialog,
  IN     CONST EFI_TIME  *Start
  )
{
  EFI_TIME    Now;
  UINTN       Elapsed;
  BOOLEAN     Redraw;
  EFI_STATUS  Status;

  Elapsed = 0;
  for (;;) {
    Redraw = FALSE;
    if (Dialog->Timeout != 0) {
      if (Elapsed >= Dialog->Timeout) {
        return EFI_NOT_FOUND;
      }

      if (Dialog->Timeout - Elapsed != Dialog->Remaining) {
        SetCountdown (Dialog, Dialog->Timeout - Elapsed);
        Redraw = TRUE;
      }
    }

    if (!EFI_ERROR (Dialog->LastDraw)) {
      Status = HandleCodeKey (Dialog, &Redraw);
      if (Status != EFI_NOT_READY) {
        return Status;
      }
    } else if ((Dialog->Timeout == 0) && (Dialog->DrawFailures >= DIALOG_DRAW_FAILURES_MAX)) {
      return EFI_DEVICE_ERROR;
    } else {
      // No key is read while nothing is on the screen; the draw is tried again.
      Redraw = TRUE;
    }

    if (Redraw) {
      DrawCodeDialog (Dialog);
    }

    gBS->Stall (DIALOG_POLL_US);
    if (EFI_ERROR (ReadRtcTime (&Now))) {
      return EFI_NOT_FOUND;
    }

    Elapsed = ElapsedSeconds (Start, &Now);
  }
}

STATIC
VOID
DiscardPendingKeys (
  VOID
  )
{
  EFI_INPUT_KEY  Key;

  for (UINTN Count = 0; Count < PENDING_KEYS_MAX; Count++) {
    if (EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      return;
    }
  }
}

// Everything from the first draw to the tone: the dialog is up while this runs.
STATIC
EFI_STATUS
RunCodeDialog (
  IN OUT CODE_DIALOG  *Dialog
  )
{
  EFI_TIME    Start;
  EFI_TPL     CallerTpl;
  EFI_STATUS  Status;

  SetDialogActive (TRUE);
  Status = ReadRtcTime (&Start);
  if (!EFI_ERROR (Status)) {
    CallerTpl = DropToApplicationTpl ();
    PlayAudioAlert (AudioAlertAttention);
    DiscardPendingKeys ();
    DrawCodeDialog (Dialog);
    if (IsFactoryModeActive ()) {
      SetFactoryModeState (FACTORY_STATE_BUSY);
      Dialog->FactoryModeSet = TRUE;
    }

    Status = RunCodeDialogLoop (Dialog, &Start);
    RestoreCallerTpl (CallerTpl);
  } else {
    Status = EFI_NOT_FOUND;
  }

  if ((Status == EFI_SUCCESS) && (StrnCmp (Dialog->TypedText, Dialog->CodeText, Dialog->Digits) != 0)) {
    Status = EFI_ABORTED;
  }

  PlayAudioAlert ((Status == EFI_SUCCESS) ? AudioAlertSuccess : AudioAlertFailure);
  if (Dialog->FactoryModeSet) {
    SetFactoryModeState (FACTORY_STATE_NORMAL);
  }

  SetDialogActive (FALSE);
  return Status;
}

STATIC
VOID
LoadFooters (
  IN OUT CODE_DIALOG  *Dialog
  )
{
  Dialog->Footers[0] = GetNoticeString (STR_MORE_INFO_PAGE_UP);
  Dialog->Footers[1] = GetNoticeString (STR_MORE_INFO_PAGE_DOWN);
  Dialog->Footers[2] = GetNoticeString (STR_MORE_INFO_PAGE_UP_OR_DOWN);
  Dialog->FooterId   = (Dialog->DisplayLines > CODE_DIALOG_VISIBLE_LINES) ? STR_MORE_INFO_PAGE_DOWN : 0;
}

STATIC
VOID
FreeCodeDialog (
  IN OUT CODE_DIALOG  *Dialog
  )
{
  FreeLineList (Dialog->MessageLines, Dialog->MessageCount);
  FreeLineList (Dialog->PromptLines, Dialog->PromptCount);
  for (UINTN Index = 0; Index < ARRAY_SIZE (Dialog->Footers); Index++) {
    if (Dialog->Footers[Index] != NULL) {
      FreePool (Dialog->Footers[Index]);
    }
  }

  if (Dialog->CodeText != NULL) {
    FreePool (Dialog->CodeText);
  }

  if (Dialog->TypedText != NULL) {
    FreePool (Dialog->TypedText);
  }
}

EFI_STATUS
EFIAPI
ConfirmCode (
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
  )
{
  CODE_DIALOG  Dialog;
  EFI_STATUS   Status;

  Status = ValidateDialogArguments (Lines, LineCount, Digits, TimeoutSeconds, Title, Prompt);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (&Dialog, sizeof (Dialog));
  Dialog.Title       = Title;
  Dialog.Hex         = Hex;
  Dialog.AllowEscape = AllowEscape;
  Dialog.Timeout     = TimeoutSeconds;
  Dialog.Digits      = CodeDigitCount (Digits, Hex);
  Dialog.BufferSize  = Dialog.Digits * sizeof (CHAR16) + sizeof (CHAR16);
  Dialog.CodeText    = (CHAR16 *)AllocateZeroPool (Dialog.BufferSize);
  Dialog.TypedText   = (CHAR16 *)AllocateZeroPool (Dialog.BufferSize);
  if ((Dialog.CodeText == NULL) || (Dialog.TypedText == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }

  ConnectUsbOnFastBoot ();
  Dialog.DisplayLines = CountDisplayLines (Lines, LineCount);
  SetCountdown (&Dialog, TimeoutSeconds);
  if (EFI_ERROR (gBS->LocateProtocol (&gPopupProtocolGuid, NULL, (VOID **)&Dialog.Popup)) ||
      (Dialog.Popup == NULL) || (Dialog.Popup->ShowCodeDialog == NULL) ||
      EFI_ERROR (BuildPromptLines (&Dialog, Prompt, ShowCode, ShowInput)) ||
      EFI_ERROR (BuildMessageLines (&Dialog, Lines, LineCount))) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }

  FormatConfirmationCode (Digits, Hex, Dialog.CodeText, Dialog.BufferSize, Value);
  LoadFooters (&Dialog);
  Status = RunCodeDialog (&Dialog);

Exit:
  FreeCodeDialog (&Dialog);
  return Status;
}

EFI_STATUS
EFIAPI
ConfirmCodeV1 (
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
  )
{
  return ConfirmCode (Title, Lines, LineCount, Prompt, Value, Digits, ShowCode, ShowInput, Hex, TimeoutSeconds, FALSE);
}

EFI_STATUS
EFIAPI
ConfirmCodeV3 (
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
  )
{
  // A suppressed dialog asks nothing, so nothing was confirmed.
  if (Suppressible && IsDialogSuppressed ()) {
    return EFI_ABORTED;
  }

  return ConfirmCode (Title, Lines, LineCount, Prompt, Value, Digits, ShowCode, ShowInput, Hex, TimeoutSeconds,
                      AllowEscape);
}
