/** @file  The code dialog's argument check, code text, keys and paging. No state. **/
#include "NoticeUiInternal.h"
#include <ImageEntry.h>
#include <PrintLib.h>
#include "NoticeUiStrings.h"

// Digits of the longest 32-bit number, the code an unpadded dialog shows at most.
#define UNPADDED_DECIMAL_DIGITS  10
// 0xFFFFFFFF has eight digits; the same number in decimal, 4294967295, has ten.
#define UNPADDED_HEX_DIGITS      8

EFI_STATUS
ValidateDialogArguments (
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount,
  IN UINTN                Digits,
  IN UINTN                TimeoutSeconds,
  IN CONST CHAR16         *Title,
  IN CONST CHAR16         *Prompt
  )
{
  if ((Lines == NULL) || (Title == NULL) || (Prompt == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((LineCount < 1) || (LineCount > NOTICE_MAX_LINES)) {
    return EFI_INVALID_PARAMETER;
  }

  // The unpadded marker is a mode, not a length, so it is accepted ahead of the digit range below.
  if (Digits == CONFIRM_CODE_UNPADDED) {
    return EFI_SUCCESS;
  }

  if ((Digits < 1) || (Digits > CONFIRM_CODE_MAX_DIGITS) || (TimeoutSeconds > CONFIRM_CODE_MAX_TIMEOUT)) {
    return EFI_INVALID_PARAMETER;
  }

  return EFI_SUCCESS;
}

// ConfirmCode sizes both text buffers from this count plus a terminator, and also uses it as the
// typing limit and the comparison length. An unpadded decimal code therefore gets 11 characters.
UINTN
CodeDigitCount (
  IN UINTN    Digits,
  IN BOOLEAN  Hex
  )
{
  if (Digits == CONFIRM_CODE_UNPADDED) {
    return Hex ? UNPADDED_HEX_DIGITS : UNPADDED_DECIMAL_DIGITS;
  }

  return Digits;
}

// Works in two steps because the width is known only at run time: the first print builds the
// format, the second applies it. Six decimal digits give "%06u", so 42 becomes 000042. BufferSize
// is in bytes, and Value is cut to 32 bits.
VOID
FormatConfirmationCode (
  IN  UINTN    Digits,
  IN  BOOLEAN  Hex,
  OUT CHAR16   *Buffer,
  IN  UINTN    BufferSize,
  IN  UINTN    Value
  )
{
  CHAR16  Format[16];

  if (Digits == CONFIRM_CODE_UNPADDED) {
    UnicodeSPrint (Format, sizeof (Format), Hex ? u"%%x" : u"%%u");
  } else {
    UnicodeSPrint (Format, sizeof (Format), Hex ? u"%%0%dx" : u"%%0%du", (INT32)Digits);
  }

  UnicodeSPrint (Buffer, BufferSize, Format, (UINT32)Value);
}

// On EFI_SUCCESS exactly one output is written, so the caller must preset both to null to tell a
// paging key from a character. Enter returns EFI_END_OF_FILE, ESC EFI_ABORTED, and no key or an
// unusable one EFI_NOT_FOUND.
EFI_STATUS
ReadCodeKey (
  OUT CHAR16   *Char,
  OUT UINT16   *ScanCode,
  IN  BOOLEAN  Hex
  )
{
  EFI_INPUT_KEY  Key;
  CHAR16         Typed;

  if (EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
    return EFI_NOT_FOUND;
  }

  if (Key.ScanCode == SCAN_ESC) {
    return EFI_ABORTED;
  }

  if ((Key.ScanCode == SCAN_PAGE_UP) || (Key.ScanCode == SCAN_PAGE_DOWN)) {
    *ScanCode = Key.ScanCode;
    return EFI_SUCCESS;
  }

  Typed = Key.UnicodeChar;
  if ((Typed == CHAR_CARRIAGE_RETURN) || (Typed == CHAR_LINEFEED)) {
    return EFI_END_OF_FILE;
  }

  // Folded to upper case because the shown hex code has capital letters and the final comparison
  // is case-sensitive.
  if ((Typed >= u'a') && (Typed <= u'z')) {
    Typed = (CHAR16)(Typed - u'a' + u'A');
  }

  if ((Typed == CHAR_BACKSPACE) || ((Typed >= u'0') && (Typed <= u'9')) ||
      (Hex && (Typed >= u'A') && (Typed <= u'F'))) {
    *Char = Typed;
    return EFI_SUCCESS;
  }

  return EFI_NOT_FOUND;
}

// Page Down: towards the end of the message, one line a press.
STATIC
VOID
PageDown (
  IN     UINTN          DisplayLines,
  IN OUT UINTN          *TopLine,
  IN OUT EFI_STRING_ID  *Footer
  )
{
  UINTN  LastTop;

  // A message that fits has nothing to page, and the return keeps the unsigned subtraction below
  // from wrapping.
  if (DisplayLines <= CODE_DIALOG_VISIBLE_LINES) {
    return;
  }

  LastTop = DisplayLines - CODE_DIALOG_VISIBLE_LINES;
  if (*TopLine < LastTop) {
    (*TopLine)++;
  }

  *Footer = (*TopLine >= LastTop) ? STR_MORE_INFO_PAGE_UP : STR_MORE_INFO_PAGE_UP_OR_DOWN;
}

// Page Up: towards the start of the message, one line a press.
STATIC
VOID
PageUp (
  IN     UINTN          DisplayLines,
  IN OUT UINTN          *TopLine,
  IN OUT EFI_STRING_ID  *Footer
  )
{
  if (*TopLine > 0) {
    (*TopLine)--;
    *Footer = STR_MORE_INFO_PAGE_UP_OR_DOWN;
  }

  // Comes after the decrement, so that arriving at the top replaces the two-way footer just set.
  if ((*TopLine == 0) && (DisplayLines > CODE_DIALOG_VISIBLE_LINES)) {
    *Footer = STR_MORE_INFO_PAGE_DOWN;
  }
}

BOOLEAN
PageCodeDialog (
  IN     UINTN          DisplayLines,
  IN     BOOLEAN        Down,
  IN OUT UINTN          *TopLine,
  IN OUT EFI_STRING_ID  *Footer
  )
{
  UINTN          OldTop;
  EFI_STRING_ID  OldFooter;

  OldTop    = *TopLine;
  OldFooter = *Footer;
  if (Down) {
    PageDown (DisplayLines, TopLine, Footer);
  } else {
    PageUp (DisplayLines, TopLine, Footer);
  }

  // FALSE at either end of the message, which spares the caller a redraw.
  return (*TopLine != OldTop) || (*Footer != OldFooter);
}
