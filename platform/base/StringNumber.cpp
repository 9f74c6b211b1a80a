/** @file  Decimal and hexadecimal parsing of CHAR16 and ASCII strings into UINTN, with
           overflow detection. **/
#include "StringInternal.h"

// Parses numbers in one loop, QzStringToUintn, which skips the prefix, gathers digits and stops at
// the first character that is not a digit. ParseS adds the NULL checks, and the public functions
// reach it through Parse, which returns just the value, or ParseWideS, which also turns the end
// index into a pointer. An overflow yields MAX_UINTN on both routes.
STATIC
BOOLEAN
DigitValue (
  IN  UINT32  Char,
  IN  UINTN   Radix,
  OUT UINTN   *Value
  )
{
  if ((Char >= '0') && (Char <= '9')) {
    *Value = Char - '0';
  } else if ((Radix == 16) && (Char >= 'a') && (Char <= 'f')) {
    *Value = Char - 'a' + 10;
  } else if ((Radix == 16) && (Char >= 'A') && (Char <= 'F')) {
    *Value = Char - 'A' + 10;
  } else {
    return FALSE;
  }
  return TRUE;
}

// Index of the first digit: past blanks and, in hex, a "0x" that a digit follows.
STATIC
UINTN
SkipPrefix (
  IN CONST VOID  *String,
  IN UINTN       CharSize,
  IN UINTN       Radix
  )
{
  UINTN   Index;
  UINT32  Next;
  UINTN   Digit;

  for (Index = 0; (QzStringChar (String, CharSize, Index) == ' ') || (QzStringChar (String, CharSize, Index) == '\t'); Index++) {
  }
  // Each look ahead happens only after the character before it matched, so the terminator is never
  // passed.
  if ((Radix == 16) && (QzStringChar (String, CharSize, Index) == '0')) {
    Next = QzStringChar (String, CharSize, Index + 1);
    // In "0xg" no digit follows the x, so the prefix stays: the parse then yields 0 and stops at
    // index 1, on the 'x'.
    if (((Next == 'x') || (Next == 'X')) && DigitValue (QzStringChar (String, CharSize, Index + 2), Radix, &Digit)) {
      Index += 2;
    }
  }
  return Index;
}

RETURN_STATUS
QzStringToUintn (
  IN  CONST VOID *String,
  IN  UINTN      CharSize,
  IN  UINTN      Radix,
  OUT UINTN      *EndIndex,
  OUT UINTN      *Data
  )
{
  UINTN  Index;
  UINTN  Start;
  UINTN  Digit;
  UINTN  Value;

  // Start is kept to recognise a scan without digits, which reports index 0 and not the index
  // after the blanks: "  z" gives value 0 and index 0, with EFI_SUCCESS.
  Start = SkipPrefix (String, CharSize, Radix);
  Value = 0;
  for (Index = Start; DigitValue (QzStringChar (String, CharSize, Index), Radix, &Digit); Index++) {
    // Tested before multiplying, since the product could wrap unnoticed. With a 64-bit UINTN,
    // 1844674407370955161 may still take the digit 5, giving exactly MAX_UINTN, but not 6.
    if (Value > (MAX_UINTN - Digit) / Radix) {
      *Data     = MAX_UINTN;
      *EndIndex = Index;
      return EFI_UNSUPPORTED;
    }
    Value = Value * Radix + Digit;
  }
  *Data     = Value;
  *EndIndex = (Index == Start) ? 0 : Index;
  return EFI_SUCCESS;
}

STATIC
RETURN_STATUS
ParseS (
  IN  CONST VOID *String,
  IN  UINTN      CharSize,
  IN  UINTN      Radix,
  OUT UINTN      *EndIndex,
  OUT UINTN      *Data
  )
{
  *EndIndex = 0;
  // The end index is already 0 here, so ParseWideS can use it even after this failure.
  if ((String == NULL) || (Data == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return QzStringToUintn (String, CharSize, Radix, EndIndex, Data);
}

STATIC
UINTN
Parse (
  IN CONST VOID  *String,
  IN UINTN       CharSize,
  IN UINTN       Radix
  )
{
  UINTN  Data;
  UINTN  EndIndex;

  // Preset because a NULL string returns before anything is stored.
  Data = 0;
  // The status adds nothing here: overflow already shows as MAX_UINTN, NULL as 0.
  ParseS (String, CharSize, Radix, &EndIndex, &Data);
  return Data;
}

STATIC
RETURN_STATUS
ParseWideS (
  IN  CONST CHAR16 *String,
  IN  UINTN        Radix,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  RETURN_STATUS  Status;
  UINTN          EndIndex;

  Status = ParseS (String, QZ_WIDE_CHAR, Radix, &EndIndex, Data);
  // Set on failure too: an overflow points at the digit that did not fit, and a NULL Data points
  // at the start of String. A NULL String leaves *EndPointer untouched.
  if ((EndPointer != NULL) && (String != NULL)) {
    *EndPointer = (CHAR16 *)String + EndIndex;
  }
  return Status;
}

RETURN_STATUS
StrDecimalToUintnS (
  IN  CONST CHAR16 *String,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  return ParseWideS (String, 10, EndPointer, Data);
}

RETURN_STATUS
StrHexToUintnS (
  IN  CONST CHAR16 *String,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  return ParseWideS (String, 16, EndPointer, Data);
}

UINTN
StrDecimalToUintn (
  IN CONST CHAR16  *String
  )
{
  return Parse (String, QZ_WIDE_CHAR, 10);
}

UINTN
StrHexToUintn (
  IN CONST CHAR16  *String
  )
{
  return Parse (String, QZ_WIDE_CHAR, 16);
}

UINTN
AsciiStrDecimalToUintn (
  IN CONST CHAR8  *String
  )
{
  return Parse (String, QZ_ASCII_CHAR, 10);
}

UINTN
AsciiStrHexToUintn (
  IN CONST CHAR8  *String
  )
{
  return Parse (String, QZ_ASCII_CHAR, 16);
}
