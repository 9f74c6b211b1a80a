/** @file  The shim's user-interface services: POPUP_PROTOCOL (windows, message boxes and
           code-entry dialogs drawn as plain text on gST->ConOut, so the serial console shows
           them; a message box waits for Enter, which chooses its button, or Esc), the UI
           session bracket, dialog suppression (suppressed=) and the audio alert (tones are
           logged, not played). The popup's untyped slots log their use and return
           EFI_UNSUPPORTED rather than leave a NULL to jump through. Keys are the caller's to
           read from gST->ConIn, as the other typed members return at once; the credential
           prompts (slots 11, 13, 14) read their entry themselves and never echo or log it. Owns
           the interfaces, the session depth and the suppression answer. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <AudioAlert.h>
#include <BaseMemoryLib.h>
#include <DialogSuppression.h>
#include <ImageEntry.h>
#include <Popup.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <QemuMarker.h>
#include <UiSession.h>

// Also bounds button lists and the hot-key walk in IsPromptHotKey, so lowering it to shorten the
// drawing would make later hot keys stop matching too.
#define POPUP_MAX_LINES      64    // lines drawn of one list; a list without its NULL end stops here
#define POPUP_MAX_LINE_CHARS 200

// Writes Prefix and at most POPUP_MAX_LINE_CHARS of Text as one console line.
STATIC VOID
DrawLine (IN CONST CHAR16 *Prefix, IN CONST CHAR16 *Text OPTIONAL)
{
  // The 8 spare characters cover what surrounds the text: up to 4 of Prefix, 200 of Text, CR, LF
  // and the terminator make 207 of 208. Raising the prefix limit below by more than one overruns
  // the buffer unless this grows as well.
  CHAR16  Buffer[POPUP_MAX_LINE_CHARS + 8];
  UINTN   At = 0;

  // Without a console the drawing is dropped silently; the popup members still log their marker
  // lines and return their normal status.
  if ((gST == NULL) || (gST->ConOut == NULL)) {
    return;
  }
  for (; (Prefix != NULL) && (*Prefix != 0) && (At < 4); Prefix++) {
    Buffer[At++] = *Prefix;
  }
  for (UINTN Index = 0; (Text != NULL) && (Text[Index] != 0) && (Index < POPUP_MAX_LINE_CHARS); Index++) {
    // Control characters would move the cursor out of the drawing.
    Buffer[At++] = (Text[Index] < 0x20) ? u'?' : Text[Index];
  }
  // The UEFI console treats LF as a move down only, so CR is needed to start the next line at
  // column 0.
  Buffer[At++] = u'\r';
  Buffer[At++] = u'\n';
  Buffer[At]   = 0;
  gST->ConOut->OutputString (gST->ConOut, Buffer);
}

// Entries of a NULL-ended pointer list (line or button records), at most POPUP_MAX_LINES.
STATIC UINTN
CountEntries (IN VOID *CONST *List)
{
  UINTN  Count = 0;

  // The order of the tests matters: the list pointer and the bound are checked before List[Count]
  // is read. A NULL list counts as 0, which lets the logging code call this on arguments that
  // failed validation. A result of 64 means 64 or more.
  while ((List != NULL) && (Count < POPUP_MAX_LINES) && (List[Count] != NULL)) {
    Count++;
  }
  return Count;
}

// The casts drop the record type because CountEntries only compares the pointers with NULL and
// never reads the records.
STATIC UINTN CountLines (IN MESSAGE_LINE **Lines) { return CountEntries ((VOID *CONST *)Lines); }
STATIC UINTN CountButtons (IN MESSAGE_BUTTON **Buttons) { return CountEntries ((VOID *CONST *)Buttons); }

// Draws lines First .. First+Count-1 of the list (those that exist).
STATIC VOID
DrawLines (IN MESSAGE_LINE **Lines, IN UINTN First, IN UINTN Count)
{
  UINTN  Total = CountLines (Lines);

  // Comparing Index - First with Count avoids computing First + Count, which could overflow for a
  // huge caller value. With 10 lines, First 8 and Count 5, entries 8 and 9 are drawn; a First at
  // or past the end draws nothing.
  for (UINTN Index = First; (Index < Total) && (Index - First < Count); Index++) {
    DrawLine (u"| ", MessageLineText (Lines[Index]));
  }
}

STATIC EFI_STATUS EFIAPI
PopupShowWindow (IN CONST CHAR16 *Title, IN CONST CHAR16 *Subtitle OPTIONAL, IN MESSAGE_LINE **Lines,
                 IN VOID *Progress OPTIONAL)
{
  // The check sets Status instead of returning, so a bad call draws nothing but still reaches the
  // log below with its status.
  EFI_STATUS      Status = ((Title == NULL) || (Lines == NULL)) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (!EFI_ERROR (Status)) {
    DrawLine (u"+= ", Title);
    if (Subtitle != NULL) {
      DrawLine (u"|  ", Subtitle);
    }
    DrawLines (Lines, 0, POPUP_MAX_LINES);
    DrawLine (u"+==", NULL);
  }
  MarkerBegin (&Line, "SHIM", "Popup", "ShowWindow");
  // Title can be NULL here, because rejected calls are logged too; the field is then left out.
  if (Title != NULL) {
    MarkerAddUnicode (&Line, "title", Title, 64);
  }
  MarkerAddDecimal (&Line, "lines", CountLines (Lines));
  MarkerAddBool (&Line, "subtitle", Subtitle != NULL);
  MarkerAddBool (&Line, "progress", Progress != NULL);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
PopupShowCodeDialog (IN CONST CHAR16 *Title, IN CONST CHAR16 *Footer OPTIONAL, IN UINTN Reserved1,
                     IN MESSAGE_LINE **MessageLines, IN MESSAGE_LINE **PromptLines, IN UINTN Reserved2,
                     IN UINTN TopLine, IN UINTN VisibleLines)
{
  // Both lists must be present, but either may be empty: its first entry is then NULL and it draws
  // no lines.
  EFI_STATUS      Status = ((Title == NULL) || (MessageLines == NULL) || (PromptLines == NULL)) ? EFI_INVALID_PARAMETER
                                                                                               : EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (!EFI_ERROR (Status)) {
    DrawLine (u"+= ", Title);
    // Only the message list scrolls: TopLine is a zero-based index, so TopLine 3 with VisibleLines
    // 2 draws entries 3 and 4. The prompt lines below are drawn from their start on every call.
    DrawLines (MessageLines, TopLine, VisibleLines);
    DrawLine (u"+--", NULL);
    DrawLines (PromptLines, 0, POPUP_MAX_LINES);
    if (Footer != NULL) {
      DrawLine (u"+= ", Footer);
    } else {
      DrawLine (u"+==", NULL);
    }
  }
  MarkerBegin (&Line, "SHIM", "Popup", "ShowCodeDialog");
  if (Title != NULL) {
    MarkerAddUnicode (&Line, "title", Title, 64);
  }
  // Counts the whole list (up to the limit), not the lines drawn; compare it with top and visible
  // to see which part was on the screen.
  MarkerAddDecimal (&Line, "lines", CountLines (MessageLines));
  MarkerAddDecimal (&Line, "prompt-lines", CountLines (PromptLines));
  MarkerAddDecimal (&Line, "top", TopLine);
  MarkerAddDecimal (&Line, "visible", VisibleLines);
  MarkerAddBool (&Line, "footer", Footer != NULL);
  MarkerAddDecimal (&Line, "reserved1", Reserved1);
  MarkerAddDecimal (&Line, "reserved2", Reserved2);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// Reads keys until Enter (EFI_SUCCESS) or Esc (EFI_ABORTED).
STATIC EFI_STATUS
WaitForEnterOrEscape (VOID)
{
  EFI_INPUT_KEY  Key;
  UINTN          Index;

  // Tested before the loop, which has no other way out than Enter or Esc; without input the
  // message box fails with EFI_NOT_READY instead of hanging.
  if ((gST->ConIn == NULL) || (gBS == NULL)) {
    return EFI_NOT_READY;
  }
  for (;;) {
    // A signalled key event does not guarantee a keystroke, as ReadKeyStroke can still report
    // EFI_NOT_READY, so any error just waits again. WaitForEvent works only at TPL_APPLICATION, so
    // callers must run at that level; at a higher one it would fail on each pass.
    if (EFI_ERROR (gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index)) ||
        EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      continue;
    }
    if (Key.UnicodeChar == u'\r') {
      return EFI_SUCCESS;
    }
    // Esc arrives as a scan code with no character, Enter as a character, hence the two different
    // fields. Other keys are read and dropped.
    if (Key.ScanCode == SCAN_ESC) {
      return EFI_ABORTED;
    }
  }
}

// Both message boxes (slot 9 has no option byte): drawn, logged under Member, answered by Enter
// (the first button) or Esc.
STATIC EFI_STATUS
PopupBox (IN CONST CHAR8 *Member, IN CONST CHAR16 *Title, IN DIALOG_IMAGE_DESCRIPTOR *Image OPTIONAL,
          IN MESSAGE_LINE **Lines, IN MESSAGE_BUTTON **Buttons, OUT UINT64 *Selected, IN BOOLEAN TimeoutActive,
          IN UINT8 Seconds, IN UINT8 Option)
{
  // CountButtons is 0 for a NULL list as well as for one whose first entry is NULL, so past this
  // check Buttons[0] can be read without another test.
  EFI_STATUS      Status = ((Title == NULL) || (Lines == NULL) || (CountButtons (Buttons) == 0) || (Selected == NULL))
                             ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (!EFI_ERROR (Status)) {
    DrawLine (u"+= ", Title);
    DrawLines (Lines, 0, POPUP_MAX_LINES);
    DrawLine (u"+- ", Buttons[0]->Text);
    DrawLine (u"+==", NULL);
  }
  // Logged before the wait, so a run can answer once the box is up.
  MarkerBegin (&Line, "SHIM", "Popup", Member);
  if (Title != NULL) {
    MarkerAddUnicode (&Line, "title", Title, 64);
  }
  MarkerAddDecimal (&Line, "lines", CountLines (Lines));
  // An empty list is valid and a NULL one is still logged, so Lines[0] may be read only after this
  // count.
  if (CountLines (Lines) != 0) {
    MarkerAddUnicode (&Line, "line1", MessageLineText (Lines[0]), 64);
  }
  if (CountButtons (Buttons) != 0) {
    MarkerAddUnicode (&Line, "button", Buttons[0]->Text, 32);
    MarkerAddDecimal (&Line, "buttons", CountButtons (Buttons));
  }
  MarkerAddBool (&Line, "image", Image != NULL);
  // Logged as a number, so a caller's byte other than 0 or 1 stays visible. The timeout values are
  // only reported: the wait below does not end by itself.
  MarkerAddDecimal (&Line, "timeout-active", TimeoutActive);
  MarkerAddDecimal (&Line, "seconds", Seconds);
  MarkerAddDecimal (&Line, "option", Option);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // On Esc or EFI_NOT_READY *Selected is left as the caller had it. With buttons of values 5 and
  // 7, Enter stores 5, the first one's value.
  Status = WaitForEnterOrEscape ();
  if (!EFI_ERROR (Status)) {
    *Selected = Buttons[0]->Value;
  }
  MarkerBegin (&Line, "SHIM", "Popup", "MessageBoxAnswer");
  // A 0 here can be a real button value or stand for no answer; the status field tells them apart,
  // and after a failure nothing was written to *Selected.
  MarkerAddDecimal (&Line, "selected", EFI_ERROR (Status) ? 0 : Buttons[0]->Value);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// Reserved, both options and DefaultButton do not reach PopupBox, so they affect neither the
// drawing, the answer nor the log.
STATIC EFI_STATUS EFIAPI
PopupShowMessageBox (IN CONST CHAR16 *Title, IN DIALOG_IMAGE_DESCRIPTOR *Image OPTIONAL, IN MESSAGE_LINE **Lines,
                     IN MESSAGE_BUTTON **Buttons, IN UINTN Reserved, IN BOOLEAN Option1, IN BOOLEAN Option2,
                     IN UINT16 DefaultButton, OUT UINT64 *Selected, IN BOOLEAN TimeoutActive, IN UINT8 Seconds,
                     IN UINT8 Option)
{
  return PopupBox ("ShowMessageBox", Title, Image, Lines, Buttons, Selected, TimeoutActive, Seconds, Option);
}

STATIC EFI_STATUS EFIAPI
PopupShowButtonBox (IN CONST CHAR16 *Title, IN DIALOG_IMAGE_DESCRIPTOR *Image OPTIONAL, IN MESSAGE_LINE **Lines,
                    IN MESSAGE_BUTTON **Buttons, IN UINTN Reserved, IN BOOLEAN Option1, IN BOOLEAN Option2,
                    IN UINT16 DefaultButton, OUT UINT64 *Selected, IN BOOLEAN TimeoutActive, IN UINT8 Seconds)
{
  // The final 0 fills the option field of the shared log line, since this slot's signature has no
  // such argument.
  return PopupBox ("ShowButtonBox", Title, Image, Lines, Buttons, Selected, TimeoutActive, Seconds, 0);
}

// Characters of entry without the terminator; it sizes the local buffer in RunPrompt and caps the
// caller's MaxChars.
#define PROMPT_MAX_CHARS  128

// TRUE when Key is one of the prompt's hot keys (a scan code without a character).
STATIC BOOLEAN
IsPromptHotKey (IN LIST_ENTRY *HotKeys, IN CONST EFI_INPUT_KEY *Key)
{
  UINTN  Seen = 0;

  // Keys that carry a character have scan code 0, so without this test a hot-key record with
  // ScanCode 0 would match ordinary typing.
  if ((HotKeys == NULL) || (Key->UnicodeChar != 0)) {
    return FALSE;
  }
  // The list is a ring whose head is not a record: the walk starts after the head and ends on
  // returning to it. The NULL test and the Seen limit end it on a list that was never initialised
  // to a ring or never closes.
  for (LIST_ENTRY *Link = HotKeys->ForwardLink; (Link != NULL) && (Link != HotKeys) && (Seen < POPUP_MAX_LINES);
       Link = Link->ForwardLink, Seen++) {
    // The cast is valid only while the LIST_ENTRY is the first member of POPUP_HOT_KEY.
    if (((POPUP_HOT_KEY *)Link)->ScanCode == Key->ScanCode) {
      return TRUE;
    }
  }
  return FALSE;
}

// Collects an entry into Buffer, which must hold MaxChars characters; no terminator is written, so
// the caller adds one at *Length. Both Enter and a hot key return EFI_SUCCESS, and the caller
// tells them apart by Typed, the last key read. Typed characters remain in Buffer on each way out,
// so clearing it is the caller's task. Needs gBS and gST->ConIn, and TPL_APPLICATION for the wait.
EFI_STATUS
ShimReadEntry (IN LIST_ENTRY *HotKeys OPTIONAL, IN UINTN MaxChars, OUT CHAR16 *Buffer, OUT UINTN *Length,
               OUT EFI_INPUT_KEY *Typed)
{
  UINTN  Index;

  *Length = 0;
  for (;;) {
    if (EFI_ERROR (gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &Index)) ||
        EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, Typed))) {
      continue;
    }
    if (Typed->UnicodeChar == u'\r') {
      return EFI_SUCCESS;
    }
    // Tested ahead of the hot keys, so a record for SCAN_ESC cannot turn a cancel into a success.
    if (Typed->ScanCode == SCAN_ESC) {
      return EFI_ABORTED;
    }
    // A hot key discards what was typed so far: the caller gets the key and a length of 0.
    if (IsPromptHotKey (HotKeys, Typed)) {
      *Length = 0;
      return EFI_SUCCESS;
    }
    // With nothing typed, a backspace falls to the next test and is ignored there, because 0x08 is
    // below 0x20. Otherwise only the length shrinks; the removed character stays in Buffer until
    // it is overwritten or cleared.
    if ((Typed->UnicodeChar == u'\b') && (*Length > 0)) {
      (*Length)--;
    } else if ((Typed->UnicodeChar >= 0x20) && (*Length < MaxChars)) {
      // Once MaxChars is reached further characters are dropped and the prompt stays open: with a
      // limit of 4, typing 1, 2, 3, 4, 5 and Enter yields 1234.
      Buffer[(*Length)++] = Typed->UnicodeChar;
    }
  }
}

/**
  The credential prompts: draws Title and Lines, then reads keys: characters (at most MaxChars,
  never echoed) until Enter, Esc, or a hot key. The entry goes into a pool copy the caller
  zeroes and frees; the local buffer is zeroed. Logged before the wait (so a run can answer
  once the prompt is up) and after it, without the text.
**/
STATIC EFI_STATUS
RunPrompt (IN CONST CHAR8 *Member, IN CONST CHAR16 *Title, IN MESSAGE_LINE **Lines, IN LIST_ENTRY *HotKeys,
           OUT EFI_INPUT_KEY *Key, IN UINTN MaxChars, IN BOOLEAN HasMenu, IN BOOLEAN HasImage, OUT UINTN *EnteredChars,
           OUT CHAR16 **EnteredText)
{
  // The extra element takes the terminator: a full entry of 128 characters puts it at Buffer[128].
  CHAR16          Buffer[PROMPT_MAX_CHARS + 1];
  UINTN           Length = 0;
  EFI_INPUT_KEY   Typed  = { 0, 0 };
  EFI_STATUS      Status;
  QZ_MARKER_LINE  Line;

  // Unlike the windows and message boxes, a rejected prompt returns before anything is drawn or
  // logged. Past this point both outputs are preset, so Esc, a hot key or a failed allocation
  // leaves the caller with 0 and NULL.
  if ((Title == NULL) || (Lines == NULL) || (EnteredChars == NULL) || (EnteredText == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *EnteredChars = 0;
  *EnteredText  = NULL;
  // Keeps ShimReadEntry inside Buffer. The cut is silent to the caller but shows in the log, which
  // prints the value after it: a request for 256 appears as max-chars=128.
  if (MaxChars > PROMPT_MAX_CHARS) {
    MaxChars = PROMPT_MAX_CHARS;
  }
  DrawLine (u"+= ", Title);
  DrawLines (Lines, 0, POPUP_MAX_LINES);
  DrawLine (u"+==", NULL);
  MarkerBegin (&Line, "SHIM", "Popup", Member);
  MarkerAddUnicode (&Line, "title", Title, 64);
  MarkerAddDecimal (&Line, "lines", CountLines (Lines));
  if (CountLines (Lines) != 0) {
    MarkerAddUnicode (&Line, "line1", MessageLineText (Lines[0]), 64);
  }
  MarkerAddDecimal (&Line, "max-chars", MaxChars);
  MarkerAddBool (&Line, "menu", HasMenu);
  MarkerAddBool (&Line, "image", HasImage);
  MarkerEmit (&Line);

  Status = ShimReadEntry (HotKeys, MaxChars, Buffer, &Length, &Typed);
  // Filled on every outcome of the read, Esc included, so that a caller with several hot keys can
  // see which one ended the prompt.
  if (Key != NULL) {
    *Key = Typed;
  }
  // A hot key also returns EFI_SUCCESS but carries no character, so it skips the copy and
  // *EnteredText stays NULL. Enter on an empty entry does allocate, giving an empty string with a
  // count of 0; callers can tell the two cases apart by the pointer.
  if ((Status == EFI_SUCCESS) && (Typed.UnicodeChar == u'\r')) {
    Buffer[Length] = 0;
    // The size includes the terminator: 5 characters take 6 * 2 = 12 bytes.
    if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, (Length + 1) * sizeof (CHAR16), (VOID **)EnteredText))) {
      *EnteredText = NULL;
      // The entry is lost in this case: the status turns into a failure and *EnteredChars keeps
      // its preset 0.
      Status       = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem (*EnteredText, Buffer, (Length + 1) * sizeof (CHAR16));
      *EnteredChars = Length;
    }
  }
  // Clears the whole array, not just Length characters, because backspaced characters and entries
  // given up by Esc or a hot key lie beyond the reported length. It must come after the copy
  // above.
  SetMem (Buffer, sizeof (Buffer), 0);
  MarkerBegin (&Line, "SHIM", "Popup", "PromptAnswer");
  // Shows 0 after Esc or a hot key even if characters had been typed; scan then holds the code of
  // the key that ended the prompt.
  MarkerAddDecimal (&Line, "chars", *EnteredChars);
  MarkerAddHex (&Line, "scan", Typed.ScanCode);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
PopupPasswordDialog (IN CONST CHAR16 *Title, IN VOID *Reserved, IN MESSAGE_LINE **Lines, IN LIST_ENTRY *HotKeys OPTIONAL,
                     OUT EFI_INPUT_KEY *Key OPTIONAL, IN BOOLEAN Masked, IN UINTN MaxChars, OUT UINTN *EnteredChars,
                     OUT CHAR16 **EnteredText)
{
  // The two FALSE values are the menu and image fields of the log, for which this signature has no
  // arguments. Masked has no effect, as the entry is not echoed in either case.
  return RunPrompt ("PasswordDialog", Title, Lines, HotKeys, Key, MaxChars, FALSE, FALSE, EnteredChars, EnteredText);
}

STATIC EFI_STATUS EFIAPI
PopupCredentialPrompt (IN CONST CHAR16 *Title, IN DIALOG_IMAGE_DESCRIPTOR *Image OPTIONAL, IN MESSAGE_LINE **Lines,
                       IN LIST_ENTRY *HotKeys, OUT EFI_INPUT_KEY *Key, IN BOOLEAN Masked, IN UINTN MaxChars,
                       OUT UINTN *EnteredChars, OUT CHAR16 **EnteredText, IN UINTN TimeOut)
{
  // TimeOut is not passed on: the prompt stays up until a key ends it. The image is reported as
  // present or absent but not drawn.
  return RunPrompt ("CredentialPrompt", Title, Lines, HotKeys, Key, MaxChars, FALSE, Image != NULL, EnteredChars, EnteredText);
}

STATIC EFI_STATUS EFIAPI
PopupLayoutPrompt (IN CONST CHAR16 *Title, IN DIALOG_IMAGE_DESCRIPTOR *Image OPTIONAL, IN MESSAGE_LINE **Lines,
                   IN LIST_ENTRY *HotKeys, OUT EFI_INPUT_KEY *Key, IN BOOLEAN Masked, IN UINTN MaxChars,
                   IN KEYBOARD_LAYOUT_MENU *KeyboardMenu OPTIONAL, OUT UINTN *EnteredChars, OUT CHAR16 **EnteredText,
                   IN UINTN TimeOut)
{
  // The keyboard menu is only tested for presence, for the log; it is neither drawn nor changed.
  return RunPrompt ("LayoutPrompt", Title, Lines, HotKeys, Key, MaxChars, KeyboardMenu != NULL, Image != NULL, EnteredChars,
                    EnteredText);
}

// Source names the interface in the log line, so one function serves the stubs of several tables.
// It returns the status it logs, which lets a stub return the call directly.
EFI_STATUS
ShimLogUntypedSlot (IN CONST CHAR8 *Source, IN UINTN Slot)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", Source, "UntypedSlot");
  MarkerAddDecimal (&Line, "slot", Slot);
  MarkerAddStatus (&Line, "status", EFI_UNSUPPORTED);
  MarkerEmit (&Line);
  return EFI_UNSUPPORTED;
}

// Each slot needs a function of its own, since a call carries no slot number. N is pasted into the
// name and also logged, so it must be a plain decimal literal: Prefix PopupSlot with N 3 defines
// PopupSlot3. The stubs declare no parameters, yet may be called with some: under EFIAPI the
// caller cleans up its arguments, so they are simply ignored.
#define UNTYPED_SLOT(Source, Prefix, N) \
  STATIC EFI_STATUS EFIAPI Prefix##N (VOID) { return ShimLogUntypedSlot (Source, N); }

// The numbers are zero-based positions in the tables. In mPopup the typed members hold 0, 9 to 11
// and 13 to 15, which is why those are absent here. A stub placed at another position would log
// the wrong slot.
UNTYPED_SLOT ("Popup", PopupSlot, 1) UNTYPED_SLOT ("Popup", PopupSlot, 2) UNTYPED_SLOT ("Popup", PopupSlot, 3)
UNTYPED_SLOT ("Popup", PopupSlot, 4) UNTYPED_SLOT ("Popup", PopupSlot, 5) UNTYPED_SLOT ("Popup", PopupSlot, 6)
UNTYPED_SLOT ("Popup", PopupSlot, 7) UNTYPED_SLOT ("Popup", PopupSlot, 8)
UNTYPED_SLOT ("Popup", PopupSlot, 12)
UNTYPED_SLOT ("DialogSuppression", SuppressionSlot, 0) UNTYPED_SLOT ("DialogSuppression", SuppressionSlot, 1)
UNTYPED_SLOT ("DialogSuppression", SuppressionSlot, 2) UNTYPED_SLOT ("DialogSuppression", SuppressionSlot, 3)
UNTYPED_SLOT ("DialogSuppression", SuppressionSlot, 4) UNTYPED_SLOT ("DialogSuppression", SuppressionSlot, 5)

STATIC POPUP_PROTOCOL  mPopup = {
  PopupShowWindow,
  { (VOID *)PopupSlot1, (VOID *)PopupSlot2, (VOID *)PopupSlot3, (VOID *)PopupSlot4, (VOID *)PopupSlot5,
    (VOID *)PopupSlot6, (VOID *)PopupSlot7, (VOID *)PopupSlot8 },
  PopupShowButtonBox,
  PopupShowMessageBox,
  PopupPasswordDialog, (VOID *)PopupSlot12, PopupCredentialPrompt, PopupLayoutPrompt,
  PopupShowCodeDialog
};

EFI_STATUS
ShimInstallPopup (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  // The step takes no parameters, and a stray one fails the install instead of being ignored.
  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The NULL handle makes the firmware create a new one for the interface. It keeps the pointer
  // and not a copy, so the table has to be static.
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mPopup);
}

// One count for all modules, not one per GUID: a begin by one module can be matched by an end from
// another.
STATIC UINTN  mSessionDepth;

STATIC EFI_STATUS
LogSession (IN CONST CHAR8 *Member, IN CONST EFI_GUID *ModuleGuid, IN EFI_STATUS Status)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "UiSession", Member);
  if (ModuleGuid != NULL) {
    MarkerAddGuid (&Line, "module", ModuleGuid);
  }
  // Callers change the depth before logging, so the first begin shows 1 and its end shows 0;
  // rejected calls show it unchanged.
  MarkerAddDecimal (&Line, "depth", mSessionDepth);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
SessionBegin (IN CONST EFI_GUID *ModuleGuid)
{
  if (ModuleGuid == NULL) {
    return LogSession ("BeginSession", NULL, EFI_INVALID_PARAMETER);
  }
  mSessionDepth++;
  return LogSession ("BeginSession", ModuleGuid, EFI_SUCCESS);
}

// An end without an open session is a caller's fault worth seeing in the log.
STATIC EFI_STATUS EFIAPI
SessionEnd (IN CONST EFI_GUID *ModuleGuid)
{
  if (ModuleGuid == NULL) {
    return LogSession ("EndSession", NULL, EFI_INVALID_PARAMETER);
  }
  // Also keeps the unsigned depth from wrapping to its maximum, after which unmatched ends would
  // pass unnoticed.
  if (mSessionDepth == 0) {
    return LogSession ("EndSession", ModuleGuid, EFI_NOT_STARTED);
  }
  mSessionDepth--;
  return LogSession ("EndSession", ModuleGuid, EFI_SUCCESS);
}

STATIC UI_SESSION_PROTOCOL  mUiSession = { SessionBegin, SessionEnd };

EFI_STATUS
ShimInstallUiSession (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Reset before the interface is published, so the first caller starts from depth 0.
  mSessionDepth = 0;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mUiSession);
}

// Set while the install step runs; SuppressionGetState only reads it, so the answer stays the same
// between installs.
STATIC BOOLEAN  mSuppressed;

STATIC EFI_STATUS EFIAPI
SuppressionGetState (OUT BOOLEAN *Suppressed)
{
  EFI_STATUS      Status = EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (Suppressed == NULL) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    *Suppressed = mSuppressed;
  }
  MarkerBegin (&Line, "SHIM", "DialogSuppression", "GetSuppressState");
  // Logs the stored answer even when the call is rejected for a NULL pointer, in which case the
  // caller did not receive it.
  MarkerAddBool (&Line, "suppressed", mSuppressed);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// The order of the members is the interface's layout: six untyped slots come first, which puts
// SuppressionGetState at slot 6.
STATIC DIALOG_SUPPRESSION_PROTOCOL  mSuppression = {
  { (VOID *)SuppressionSlot0, (VOID *)SuppressionSlot1, (VOID *)SuppressionSlot2, (VOID *)SuppressionSlot3,
    (VOID *)SuppressionSlot4, (VOID *)SuppressionSlot5 },
  SuppressionGetState
};

EFI_STATUS
ShimInstallDialogSuppression (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "suppressed" };
  EFI_HANDLE                  Handle = NULL;

  // An unknown key ends the test before ShimYesNoParam runs, leaving mSuppressed untouched. The
  // answer is stored before the interface is installed, so the first query already sees it.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || !ShimYesNoParam (Step, "suppressed", FALSE, &mSuppressed)) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mSuppression);
}

// Shared by the three tones and not reset on install: a success tone followed by a failure tone
// logs count=1, then count=2. The number thus gives the order of the tones across the run.
STATIC UINTN  mToneCount;

STATIC EFI_STATUS
LogTone (IN CONST CHAR8 *Member, IN CONST CHAR8 *Tone)
{
  QZ_MARKER_LINE  Line;

  mToneCount++;
  MarkerBegin (&Line, "SHIM", "AudioAlert", Member);
  MarkerAddAscii (&Line, "tone", Tone);
  MarkerAddDecimal (&Line, "count", mToneCount);
  MarkerAddStatus (&Line, "status", EFI_SUCCESS);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

// The tone members take no arguments and report success to the caller, since logging the request
// is all they do.
STATIC EFI_STATUS EFIAPI ToneFailure (VOID) { return LogTone ("PlayFailureTone", "failure"); }
STATIC EFI_STATUS EFIAPI ToneSuccess (VOID) { return LogTone ("PlaySuccessTone", "success"); }
STATIC EFI_STATUS EFIAPI ToneAttention (VOID) { return LogTone ("PlayAttentionTone", "attention"); }

STATIC AUDIO_ALERT_PROTOCOL  mAudioAlert = { ToneFailure, ToneSuccess, ToneAttention };

EFI_STATUS
ShimInstallAudioAlert (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mAudioAlert);
}
