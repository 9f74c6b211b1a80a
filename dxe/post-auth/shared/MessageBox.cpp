/** @file  Message boxes built from the driver's string ids: the string lookup, the line, button and
           string appenders and the message box shown through the popup's slot 10. Owns no state:
           the popup is the boot library's cached one. **/
#include <AuthUiHelpers.h>
#include <BootExecution.h>
#include <DriverUtilities.h>
#include <HiiLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>

// Turns string ids into allocated text and gathers it in the line and button arrays that the popup
// takes. ShowMessageBox wraps its variable arguments in a VA_LIST for ShowMessageBoxV, which finds
// the popup, allocates both arrays, fills them through the appenders and frees everything on one
// exit path. An appender stores its entry and raises the count only once the text was found, so a
// failure leaves the arrays fit for that cleanup. GetAuthString returns NULL or pool text that the
// caller must free.
CHAR16 *
GetAuthString (
  IN UINTN          Ignored,
  IN EFI_STRING_ID  Id
  )
{
  EFI_HII_HANDLE  *Handles;
  CHAR16          *Text;

  Handles = HiiGetHiiHandles (gAuthUiHelperConfig.StringPackageGuid);
  if (Handles == NULL) {
    return NULL;
  }

  Text = (Handles[0] == NULL) ? NULL : HiiGetStringWithFallback (Handles[0], Id);
  FreePool (Handles);
  return Text;
}

EFI_STATUS
AppendMessageLine (
  IN OUT MESSAGE_LINE   **Lines,
  IN OUT UINTN          *Count,
  IN     EFI_STRING_ID  Id,
  IN     UINTN          Max
  )
{
  MESSAGE_LINE  *Line;
  CHAR16        *Text;

  if ((Lines == NULL) || (Count == NULL) || (Max == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (*Count >= Max) {
    return EFI_OUT_OF_RESOURCES;
  }

  Line = (MESSAGE_LINE *)AllocateZeroPool (sizeof (MESSAGE_LINE));
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Text = GetAuthString (0, Id);
  if (Text == NULL) {
    FreePool (Line);
    return EFI_NOT_FOUND;
  }

  SetMessageLineText (Line, Text);
  // From here the array owns the line and its text; FreeMessageLines releases both.
  Lines[*Count] = Line;
  (*Count)++;
  return EFI_SUCCESS;
}

// Count may be the array's capacity instead of the number filled, provided unused slots are NULL,
// since those are skipped. Freed slots become NULL, so a second call does nothing. The array
// itself stays with the caller.
VOID
FreeMessageLines (
  IN MESSAGE_LINE  **Lines,
  IN UINTN         Count
  )
{
  UINTN  Index;

  if (Lines == NULL) {
    return;
  }

  for (Index = 0; Index < Count; Index++) {
    if (Lines[Index] != NULL) {
      FreePool (MessageLineText (Lines[Index]));
      FreePool (Lines[Index]);
      Lines[Index] = NULL;
    }
  }
}

EFI_STATUS
AppendMessageButton (
  IN OUT MESSAGE_BUTTON  **Buttons,
  IN OUT UINTN           *Count,
  IN     EFI_STRING_ID   Id,
  IN     UINT64          Value
  )
{
  MESSAGE_BUTTON  *Button;

  if ((Buttons == NULL) || (Count == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (*Count >= 1) {
    return EFI_OUT_OF_RESOURCES;
  }

  Button = (MESSAGE_BUTTON *)AllocateZeroPool (sizeof (MESSAGE_BUTTON));
  if (Button == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Button->Text = GetAuthString (0, Id);
  if (Button->Text == NULL) {
    FreePool (Button);
    return EFI_NOT_FOUND;
  }

  Button->Value      = Value;
  Buttons[*Count]    = Button;
  (*Count)++;
  return EFI_SUCCESS;
}

EFI_STATUS
AppendMessageString (
  IN OUT CHAR16         **List,
  IN OUT UINTN          *Count,
  IN     EFI_STRING_ID  Id
  )
{
  CHAR16  *Text;

  if ((List == NULL) || (Count == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (*Count >= AUTH_UI_MAX_MESSAGE_STRINGS) {
    return EFI_OUT_OF_RESOURCES;
  }

  Text = GetAuthString (0, Id);
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }

  // The text now belongs to the caller's list and has to be freed from there.
  List[*Count] = Text;
  (*Count)++;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ShowMessageBox (
  IN EFI_STRING_ID  Title,
  IN BOOLEAN        Flag1,
  IN BOOLEAN        Flag2,
  IN EFI_STRING_ID  Button,
  IN UINTN          LineCount,
  ...
  )
{
  VA_LIST     Ids;
  UINT64      Selected;
  EFI_STATUS  Status;

  if (LineCount == 0) {
    return EFI_INVALID_PARAMETER;
  }

  Selected = 0;
  VA_START (Ids, LineCount);
  // With Button 0 the one button's id is read from the arguments after the line ids, so such a
  // caller must pass LineCount + 1 ids. The selected value is dropped; only the status comes back.
  Status = ShowMessageBoxV (Title, Button, LineCount, 1, &Selected, Flag1, Flag2, Ids);
  VA_END (Ids);
  return Status;
}

// The lines and then the buttons of a message box, each id taken from Ids in its own slot.
STATIC
EFI_STATUS
AppendMessageBoxEntries (
  IN OUT MESSAGE_LINE    **Lines,
  IN     UINTN           LineCount,
  IN OUT MESSAGE_BUTTON  **Buttons,
  IN OUT UINTN           *ButtonsIn,
  IN     EFI_STRING_ID   Button,
  IN     UINTN           ButtonCount,
  IN OUT VA_LIST         *Ids
  )
{
  EFI_STATUS  Status;
  UINTN       Count;
  UINTN       Index;

  Count  = 0;
  Status = EFI_SUCCESS;
  while ((Count < LineCount) && !EFI_ERROR (Status)) {
    // AppendMessageLine raises Count itself. Each id is fetched as a UINTN, so callers must pass
    // arguments of that width.
    Status = AppendMessageLine (Lines, &Count, (EFI_STRING_ID)VA_ARG (*Ids, UINTN), LineCount);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A Button of its own gets value 0 and ends the list; no button id is then read from Ids.
  if (Button != 0) {
    return AppendMessageButton (Buttons, ButtonsIn, Button, 0);
  }

  for (Index = 0; (Index < ButtonCount) && !EFI_ERROR (Status); Index++) {
    Status = AppendMessageButton (Buttons, ButtonsIn, (EFI_STRING_ID)VA_ARG (*Ids, UINTN), Index);
  }

  return Status;
}

EFI_STATUS
ShowMessageBoxV (
  IN  EFI_STRING_ID  Title,
  IN  EFI_STRING_ID  Button,
  IN  UINTN          LineCount,
  IN  UINTN          ButtonCount,
  OUT UINT64         *Selected,
  IN  BOOLEAN        Flag1,
  IN  BOOLEAN        Flag2,
  IN  VA_LIST        Ids
  )
{
  POPUP_PROTOCOL  *Popup;
  MESSAGE_LINE    **Lines;
  MESSAGE_BUTTON  **Buttons;
  UINTN           ButtonsIn;
  CHAR16          *TitleText;
  EFI_STATUS      Status;
  VA_LIST         Args;

  if ((Selected == NULL) || (LineCount == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (GetPopupProtocol ((VOID **)&Popup)) || (Popup->ShowMessageBox == NULL)) {
    return EFI_NOT_FOUND;
  }

  ButtonsIn = 0;
  // The zeroed extra slot keeps a NULL behind the last line: 2 lines take 3 slots.
  Lines     = (MESSAGE_LINE **)AllocateZeroPool ((LineCount + 1) * sizeof (MESSAGE_LINE *));
  // A Button of its own needs a slot even when ButtonCount is 0; the list ends with NULL.
  Buttons   = (MESSAGE_BUTTON **)AllocateZeroPool ((MAX (ButtonCount, 1) + 1) * sizeof (MESSAGE_BUTTON *));
  // Fetched before the first jump to Exit, so the cleanup never reads an unset pointer.
  TitleText = GetAuthString (0, Title);
  if ((Lines == NULL) || (Buttons == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }

  if (TitleText == NULL) {
    Status = EFI_NOT_FOUND;
    goto Exit;
  }

  // Where VA_LIST is an array type, a parameter of that type decays to a pointer and its address
  // has the wrong type for the helper; a local copy avoids this.
  VA_COPY (Args, Ids);
  Status = AppendMessageBoxEntries (Lines, LineCount, Buttons, &ButtonsIn, Button, ButtonCount, &Args);
  VA_END (Args);
  if (!EFI_ERROR (Status)) {
    Status = Popup->ShowMessageBox (TitleText, NULL, Lines, Buttons, 0, TRUE, FALSE, 0, Selected, Flag1, Flag2, TRUE);
  }

Exit:
  // The number of lines filled is known only inside the helper, so the full capacity is passed and
  // the NULL slots are skipped.
  FreeMessageLines (Lines, LineCount);
  if (Buttons != NULL) {
    // ButtonsIn counts only finished buttons, so each one here has its text.
    for (UINTN Index = 0; Index < ButtonsIn; Index++) {
      FreePool (Buttons[Index]->Text);
      FreePool (Buttons[Index]);
    }
  }

  FreePoolAndNull ((VOID **)&Lines);
  FreePoolAndNull ((VOID **)&Buttons);
  FreePoolAndNull ((VOID **)&TitleText);
  return Status;
}
