/** @file  RecoveryAgentDxe's dialogs: message boxes built from the module's string ids, the
           random-code confirmation through the notice driver, the button box with the separate
           button package, and the text appended to string 28 at run time. Owns nothing but the
           button package, which is added on first use (or found in the database). **/
#include "RecoveryAgentInternal.h"
#include "RecoveryAgentStrings.h"
#include "RecoveryButtonStrings.h"

#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <DebugLog.h>
#include <DriverUtilities.h>
#include <HiiLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <ModuleGuids.h>
#include <NoticeDialog.h>
#include <Popup.h>
#include <StringLib.h>

// The list of the seven button texts, apart from the module's strings.
STATIC CONST EFI_GUID  mButtonPackageGuid = { 0xD8D21DBF, 0x63AB, 0x4673, { 0xB4, 0xCB, 0x52, 0x28, 0xDC, 0x5B, 0x30, 0x9E } };

// The order here is the order of the buttons in the box, whatever the order of the flag bits, and
// it also settles the default. Retry with Cancel (0x12) gives Retry at index 0 and Cancel at index
// 1, so Cancel is the default.
STATIC CONST struct {
  UINT32         Flag;
  EFI_STRING_ID  Id;
} mMessageBoxButtons[] = {
  { MESSAGE_BOX_BUTTON_OK,       STR_BUTTON_OK       },
  { MESSAGE_BOX_BUTTON_YES,      STR_BUTTON_YES      },
  { MESSAGE_BOX_BUTTON_CONTINUE, STR_BUTTON_CONTINUE },
  { MESSAGE_BOX_BUTTON_RETRY,    STR_BUTTON_RETRY    },
  { MESSAGE_BOX_BUTTON_CANCEL,   STR_BUTTON_CANCEL   },
  { MESSAGE_BOX_BUTTON_NO,       STR_BUTTON_NO       },
  { MESSAGE_BOX_BUTTON_ABORT,    STR_BUTTON_ABORT    },
};

// Size of the text arrays on the stack; the callers' line counts are checked against it before an
// id is read.
#define MAX_DIALOG_ITEMS  16

// Frees up to the first NULL entry, so it also handles an array that was only partly filled, or
// none at all. FreeTexts tells who owns the strings: TRUE for texts fetched from the module's
// package, FALSE when the caller keeps them.
STATIC
VOID
FreeLineRecords (
  IN OUT MESSAGE_LINE  **Lines,
  IN     BOOLEAN       FreeTexts
  )
{
  for (UINTN Index = 0; (Lines != NULL) && (Lines[Index] != NULL); Index++) {
    if (FreeTexts && (MessageLineText (Lines[Index]) != NULL)) {
      FreePool (MessageLineText (Lines[Index]));
    }
    FreePool (Lines[Index]);
  }
  if (Lines != NULL) {
    FreePool (Lines);
  }
}

STATIC
VOID
FreeButtonRecords (
  IN OUT MESSAGE_BUTTON  **Buttons
  )
{
  for (UINTN Index = 0; (Buttons != NULL) && (Buttons[Index] != NULL); Index++) {
    if (Buttons[Index]->Text != NULL) {
      FreePool (Buttons[Index]->Text);
    }
    FreePool (Buttons[Index]);
  }
  if (Buttons != NULL) {
    FreePool (Buttons);
  }
}

// A NULL-ended array of Count line records holding Texts (taken over, freed with the records).
STATIC
MESSAGE_LINE **
MakeLineRecords (
  IN CHAR16  **Texts,
  IN UINTN   Count
  )
{
  MESSAGE_LINE  **Lines;

  // The extra zeroed entry is the end mark. A Count of 0 therefore gives a valid empty list, not
  // NULL.
  Lines = (MESSAGE_LINE **)AllocateZeroPool ((Count + 1) * sizeof (MESSAGE_LINE *));
  for (UINTN Index = 0; (Lines != NULL) && (Index < Count); Index++) {
    Lines[Index] = (MESSAGE_LINE *)AllocateZeroPool (sizeof (MESSAGE_LINE));
    if (Lines[Index] == NULL) {
      // The texts are left alone on failure: the caller still holds them and frees them itself
      // where they are its own.
      FreeLineRecords (Lines, FALSE);
      return NULL;
    }
    SetMessageLineText (Lines[Index], Texts[Index]);
  }
  return Lines;
}

// Common body of the three dialog functions with variable arguments. It turns the ids into pool
// strings, wraps them in line and button records, shows the box and frees everything again on
// success and failure alike. *Selected must hold a value on entry, because it is passed to the
// popup as the starting choice.
STATIC
EFI_STATUS
ShowDialogByIdsV (
  IN  EFI_STRING_ID  Title,
  IN  UINTN          LineCount,
  IN  UINTN          ButtonCount,
  IN  UINT16         DefaultButton,
  OUT UINTN          *Selected,
  IN  BOOLEAN        TimeoutActive,
  IN  UINT8          Seconds,
  IN  UINT8          Option,
  IN  VA_LIST        Ids
  )
{
  POPUP_PROTOCOL  *Popup;
  CHAR16          *Texts[MAX_DIALOG_ITEMS];
  CHAR16          *TitleText = NULL;
  MESSAGE_LINE    **Lines    = NULL;
  MESSAGE_BUTTON  **Buttons  = NULL;
  UINT64          Chosen;
  EFI_STATUS      Status;

  if ((LineCount == 0) || (ButtonCount == 0) || (Selected == NULL) ||
      (LineCount > MAX_DIALOG_ITEMS) || (ButtonCount > MAX_DIALOG_ITEMS))
  {
    return EFI_INVALID_PARAMETER;
  }
  Status = GetPopupProtocol ((VOID **)&Popup);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  TitleText = GetModuleString (0, Title);
  for (UINTN Index = 0; Index < LineCount; Index++) {
    // The ids are read as int because a 16-bit argument is promoted when passed through an
    // ellipsis. All line ids have to be consumed here before the first button id can be reached.
    Texts[Index] = GetModuleString (0, (EFI_STRING_ID)VA_ARG (Ids, int));
  }
  Lines   = MakeLineRecords (Texts, LineCount);
  Buttons = (MESSAGE_BUTTON **)AllocateZeroPool ((ButtonCount + 1) * sizeof (MESSAGE_BUTTON *));
  Status  = ((Lines == NULL) || (Buttons == NULL)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  // Without records nothing owns the texts, so they are freed here. When only the button array
  // failed, Lines is valid and FreeLineRecords below frees them instead.
  if (Lines == NULL) {
    for (UINTN Index = 0; Index < LineCount; Index++) {
      if (Texts[Index] != NULL) {
        FreePool (Texts[Index]);
      }
    }
  }
  for (UINTN Index = 0; !EFI_ERROR (Status) && (Index < ButtonCount); Index++) {
    Buttons[Index] = (MESSAGE_BUTTON *)AllocateZeroPool (sizeof (MESSAGE_BUTTON));
    if (Buttons[Index] == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Buttons[Index]->Text  = GetModuleString (0, (EFI_STRING_ID)VA_ARG (Ids, int));
    // The answer is the button's position: with ids for retry and cancel in that order, 0 means
    // retry and 1 means cancel. ShowMessageBoxButtons differs, as its answers are flags.
    Buttons[Index]->Value = Index;
  }

  if (!EFI_ERROR (Status)) {
    // The popup works on a UINT64, so the choice goes through a local of that width. It is copied
    // back whatever status the popup returns, and callers must check the status before they use
    // it.
    Chosen = *Selected;
    Status = Popup->ShowMessageBox (TitleText, NULL, Lines, Buttons, 0, TRUE, FALSE, DefaultButton, &Chosen,
                                    TimeoutActive, Seconds, Option);
    *Selected = (UINTN)Chosen;
  }

  FreeLineRecords (Lines, TRUE);
  FreeButtonRecords (Buttons);
  if (TitleText != NULL) {
    FreePool (TitleText);
  }
  return Status;
}

// Option is the last named parameter, so the ids start right after it: first LineCount line ids,
// then ButtonCount button ids. Too few arguments would make the shared body read past the list.
EFI_STATUS
EFIAPI
ShowDialogByIds (
  IN  EFI_STRING_ID  Title,
  IN  UINTN          LineCount,
  IN  UINTN          ButtonCount,
  IN  UINT16         DefaultButton,
  OUT UINTN          *Selected,
  IN  BOOLEAN        TimeoutActive,
  IN  UINT8          Seconds,
  IN  UINTN          Option,   // a UINT8, widened for va_start
  ...
  )
{
  VA_LIST     Ids;
  EFI_STATUS  Status;

  VA_START (Ids, Option);
  Status = ShowDialogByIdsV (Title, LineCount, ButtonCount, DefaultButton, Selected, TimeoutActive, (UINT8)Seconds, (UINT8)Option, Ids);
  VA_END (Ids);
  return Status;
}

EFI_STATUS
EFIAPI
ShowDialog (
  IN  EFI_STRING_ID  Title,
  IN  UINTN          LineCount,
  IN  UINTN          ButtonCount,
  IN  UINT16         DefaultButton,
  OUT UINTN          *Selected,
  IN  BOOLEAN        TimeoutActive,
  IN  UINTN          Seconds,   // a UINT8, widened for va_start
  ...
  )
{
  VA_LIST     Ids;
  EFI_STATUS  Status;

  VA_START (Ids, Seconds);
  // Only the low byte of Seconds is passed on, so values must stay within 255: 120 arrives intact,
  // while 300 would arrive as 44.
  Status = ShowDialogByIdsV (Title, LineCount, ButtonCount, DefaultButton, Selected, TimeoutActive, (UINT8)Seconds, 1, Ids);
  VA_END (Ids);
  return Status;
}

// Takes the same arguments as ShowDialogByIds and runs the same body with them.
EFI_STATUS
EFIAPI
ShowDialogEx (
  IN  EFI_STRING_ID  Title,
  IN  UINTN          LineCount,
  IN  UINTN          ButtonCount,
  IN  UINT16         DefaultButton,
  OUT UINTN          *Selected,
  IN  BOOLEAN        TimeoutActive,
  IN  UINT8          Seconds,
  IN  UINTN          Option,   // a UINT8, widened for va_start
  ...
  )
{
  VA_LIST     Ids;
  EFI_STATUS  Status;

  VA_START (Ids, Option);
  Status = ShowDialogByIdsV (Title, LineCount, ButtonCount, DefaultButton, Selected, TimeoutActive, (UINT8)Seconds, (UINT8)Option, Ids);
  VA_END (Ids);
  return Status;
}

// Returns TRUE in two cases: the notice driver confirmed the code, or SkipUnderPlatformMode is set
// and the platform mode is on, when nothing is shown. A bad line count or a missing notice driver
// gives FALSE, so a caller cannot take a dialog that never appeared for consent.
BOOLEAN
EFIAPI
AskRandomCodeConfirmation (
  IN BOOLEAN        SkipUnderPlatformMode,
  IN UINTN          Reserved,
  IN EFI_STRING_ID  Title,
  IN EFI_STRING_ID  Prompt,
  IN UINTN          TimeoutSeconds,
  IN BOOLEAN        AllowEscape,
  IN BOOLEAN        Suppressible,
  IN UINTN          LineCount,
  ...
  )
{
  NOTICE_DIALOG3_PROTOCOL  *Notice;
  CHAR16                   *Lines[MAX_DIALOG_ITEMS];
  CHAR16                   *TitleText;
  CHAR16                   *PromptText;
  VA_LIST                  Ids;
  EFI_STATUS               Status;

  if ((LineCount == 0) || (LineCount > MAX_DIALOG_ITEMS)) {
    return FALSE;
  }
  if (SkipUnderPlatformMode && QueryPlatformMode ()) {
    return TRUE;
  }
  if (EFI_ERROR (gBS->LocateProtocol (&gNoticeDialog3ProtocolGuid, NULL, (VOID **)&Notice)) || (Notice == NULL) ||
      (Notice->ConfirmRandomCode == NULL))
  {
    return FALSE;
  }

  VA_START (Ids, LineCount);
  for (UINTN Index = 0; Index < LineCount; Index++) {
    Lines[Index] = GetModuleString (0, (EFI_STRING_ID)VA_ARG (Ids, int));
  }
  VA_END (Ids);
  TitleText  = GetModuleString (0, Title);
  PromptText = GetModuleString (0, Prompt);

  BeginUiSession ();
  Status = Notice->ConfirmRandomCode (TitleText, Lines, LineCount, PromptText, RECOVERY_CODE_DIGITS, TRUE, FALSE,
                                      TimeoutSeconds, AllowEscape, Suppressible);
  // The session is closed before the status is looked at, so each begin has its end even when the
  // dialog fails.
  EndUiSession ();

  for (UINTN Index = 0; Index < LineCount; Index++) {
    if (Lines[Index] != NULL) {
      FreePool (Lines[Index]);
    }
  }
  if (TitleText != NULL) {
    FreePool (TitleText);
  }
  if (PromptText != NULL) {
    FreePool (PromptText);
  }
  // Compared with EFI_SUCCESS itself, since EFI_ERROR would let a warning status count as a
  // confirmation.
  return (Status == EFI_SUCCESS) ? TRUE : FALSE;
}

STATIC
EFI_HII_HANDLE
ButtonPackage (
  VOID
  )
{
  EFI_HII_HANDLE  *Handles;
  EFI_HII_HANDLE  Handle;

  // Looking in the database first keeps repeated boxes from adding the package again. Only the
  // handle array is freed; the handle in it stays valid.
  Handles = HiiGetHiiHandles (&mButtonPackageGuid);
  if (Handles != NULL) {
    Handle = Handles[0];
    FreePool (Handles);
    return Handle;
  }
  return HiiAddPackages (&mButtonPackageGuid, gImageHandle, gRecoveryButtonHiiPackages, NULL);
}

// The button records of Flags in table order; the last one added is the default.
STATIC
EFI_STATUS
MakeButtonRecords (
  IN  UINT32          Flags,
  OUT MESSAGE_BUTTON  ***Buttons,
  OUT UINT16          *Default
  )
{
  EFI_HII_HANDLE  Package;
  UINTN           Count = 0;

  Package = ButtonPackage ();
  // Checked before *Buttons is written, so the caller's pointer must start as NULL to be freed
  // correctly after this return.
  if (Package == NULL) {
    return EFI_NOT_FOUND;
  }
  *Buttons = (MESSAGE_BUTTON **)AllocateZeroPool ((ARRAY_SIZE (mMessageBoxButtons) + 1) * sizeof (MESSAGE_BUTTON *));
  if (*Buttons == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE (mMessageBoxButtons); Index++) {
    if ((Flags & mMessageBoxButtons[Index].Flag) == 0) {
      continue;
    }
    (*Buttons)[Count] = (MESSAGE_BUTTON *)AllocateZeroPool (sizeof (MESSAGE_BUTTON));
    if ((*Buttons)[Count] == NULL) {
      // The part-filled array stays in *Buttons, and the caller's FreeButtonRecords releases it,
      // as it does after the empty result below.
      return EFI_OUT_OF_RESOURCES;
    }
    (*Buttons)[Count]->Text  = HiiGetStringWithFallback (Package, mMessageBoxButtons[Index].Id);
    (*Buttons)[Count]->Value = mMessageBoxButtons[Index].Flag;
    Count++;
  }
  *Default = (UINT16)((Count == 0) ? 0 : Count - 1);
  // Bits outside the table are ignored, so flags without a single known button end here with an
  // empty list.
  return (Count == 0) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Empties the console's key queue before a box is drawn, so that a key pressed earlier does not
// answer a question the user has not seen.
STATIC
VOID
DiscardPendingKeys (
  VOID
  )
{
  EFI_INPUT_KEY  Key;

  if ((gST == NULL) || (gST->ConIn == NULL)) {
    return;
  }
  // Bounded: a console that never runs dry must not hold the box off.
  for (UINTN Count = 0; Count < 256; Count++) {
    if (EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      break;
    }
  }
}

// Needs an exact match with one button's flag: with OK (0x01) and Cancel (0x02) listed, 0x03 and 0
// are both refused.
STATIC
BOOLEAN
IsListedButton (
  IN MESSAGE_BUTTON  **Buttons,
  IN UINT64          Value
  )
{
  for (UINTN Index = 0; Buttons[Index] != NULL; Index++) {
    if (Buttons[Index]->Value == Value) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS
ShowMessageBoxButtons (
  IN  CONST CHAR16  *Title,
  IN  CHAR16        **Lines OPTIONAL,
  IN  UINTN         Count,
  IN  UINT32        Buttons,
  OUT UINT64        *Selected
  )
{
  POPUP_PROTOCOL  *Popup;
  MESSAGE_LINE    **Records = NULL;
  MESSAGE_BUTTON  **Choices = NULL;
  UINT16          Default   = 0;
  EFI_STATUS      Status;

  // No lines at all is allowed as long as Count is 0; the box then has only its title and buttons.
  if ((Selected == NULL) || ((Lines == NULL) && (Count != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  Status = GetPopupProtocol ((VOID **)&Popup);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Popup->ShowButtonBox == NULL) {
    return EFI_UNSUPPORTED;
  }
  Status = MakeButtonRecords (Buttons, &Choices, &Default);
  if (!EFI_ERROR (Status)) {
    Records = MakeLineRecords (Lines, Count);
    Status  = (Records == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }

  while (!EFI_ERROR (Status)) {
    DiscardPendingKeys ();
    // Each round gets the full MESSAGE_BOX_SECONDS again, so an unlisted answer restarts the
    // timeout.
    Status = Popup->ShowButtonBox (Title, NULL, Records, Choices, 0, FALSE, TRUE, Default, Selected, TRUE,
                                   MESSAGE_BOX_SECONDS);
    if ((Status == EFI_SUCCESS) && IsListedButton (Choices, *Selected)) {
      break;
    }
    if (Status == EFI_SUCCESS) {
      continue;   // a value that is no button: ask again
    }
    // EFI_TIMEOUT and EFI_ABORTED end the box as answers; any other failure ends it too, since
    // showing a popup that cannot draw again would hold the caller off for ever.
    break;
  }

  if (Records != NULL) {
    // The line texts belong to the caller and must outlive the records; the button texts were
    // fetched here and go with FreeButtonRecords.
    FreeLineRecords (Records, FALSE);
  }
  FreeButtonRecords (Choices);
  return Status;
}

// Unlike ButtonPackage, this only looks the package up. Until RegisterRecoveryStrings has put it
// into the database the result is NULL, which AppendToModuleString reports as
// EFI_INVALID_PARAMETER.
STATIC
EFI_HII_HANDLE
ModulePackage (
  VOID
  )
{
  EFI_HII_HANDLE  *Handles;
  EFI_HII_HANDLE  Handle;

  Handles = HiiGetHiiHandles (&gRecoveryAgentModuleGuid);
  if (Handles == NULL) {
    return NULL;
  }
  Handle = Handles[0];
  FreePool (Handles);
  return Handle;
}

// Sets string 28 of one language to its current text followed by Text.
STATIC
EFI_STATUS
AppendInLanguage (
  IN EFI_HII_HANDLE  Handle,
  IN CONST CHAR8     *Language,
  IN CONST CHAR16    *Text
  )
{
  CHAR16      *Old;
  CHAR16      *New;
  UINTN       Chars;
  EFI_STATUS  Status;

  Old   = HiiGetString (Handle, STR_RETRY_ERROR_TEXT, Language);
  // Counts characters with the NUL: an old text of 10 and "Error 0x00000005" of 16 need 27, or 54
  // bytes. A language without the string starts from nothing.
  Chars = ((Old == NULL) ? 0 : StrLen (Old)) + StrLen (Text) + 1;
  New   = (CHAR16 *)AllocateZeroPool (Chars * sizeof (CHAR16));
  if (New == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    if (Old != NULL) {
      StrCpyS (New, Chars, Old);
    }
    StrCatS (New, Chars, Text);
    // HiiSetString returns the string id, and 0 when it failed.
    Status = (HiiSetString (Handle, STR_RETRY_ERROR_TEXT, New, Language) == 0) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    FreePool (New);
  }
  if (Old != NULL) {
    FreePool (Old);
  }
  return Status;
}

// Changes the string in the database itself, so the addition outlasts the call and a second call
// appends behind the first. OfferManagedRetry calls it before it opens its dialog, and gives up if
// it fails.
EFI_STATUS
AppendToModuleString (
  IN UINTN         Reserved1,
  IN UINTN         Reserved2,
  IN CONST CHAR16  *Text
  )
{
  EFI_HII_HANDLE  Handle;
  CHAR8           *Languages;
  CHAR8           *Language;
  UINTN           Size = 0;
  EFI_STATUS      Status;

  Handle = ModulePackage ();
  if ((Handle == NULL) || (Text == NULL) || (gHiiString == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // Asks for the size with no buffer; EFI_BUFFER_TOO_SMALL is the expected answer here, and any
  // other means there is no list to walk.
  if (gHiiString->GetLanguages (gHiiString, Handle, NULL, &Size) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  Languages = (CHAR8 *)AllocateZeroPool (Size + 1);
  if (Languages == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiString->GetLanguages (gHiiString, Handle, Languages, &Size);
  // The list has the form "en-US;fr-FR". Each separator becomes a NUL while its language is
  // handled, then is put back, and the walk continues behind it or stops at the final NUL. A
  // failure ends the loop at once; languages already done keep the longer text.
  for (Language = Languages; !EFI_ERROR (Status) && (*Language != '\0');) {
    CHAR8  *End = Language;
    while ((*End != '\0') && (*End != ';')) {
      End++;
    }
    CHAR8  Saved = *End;
    *End   = '\0';
    Status = AppendInLanguage (Handle, Language, Text);
    *End   = Saved;
    Language = (Saved == ';') ? End + 1 : End;
  }
  FreePool (Languages);
  return Status;
}
