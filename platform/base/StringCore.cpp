/** @file  Width-independent string cores: length, comparison and the bounded copy rule
           shared by every ...S function. No state. **/
#include "StringInternal.h"

// Implements the string rules once for both character widths: characters are read and written
// through QzStringChar and QzStringPutChar, and the length, comparison and copy loops build on
// these. The copy checks its arguments, measures the source, rules out overlap and lack of room,
// and only then writes, so a failure never leaves a partly copied text.
UINT32
QzStringChar (
  IN CONST VOID  *String,
  IN UINTN       CharSize,
  IN UINTN       Index
  )
{
  if (CharSize == QZ_WIDE_CHAR) {
    return ((CONST CHAR16 *)String)[Index];
  }
  // Reading through UINT8 keeps 0xE9 at 0xE9; a signed CHAR8 would widen it to 0xFFFFFFE9 and
  // upset comparisons and the '?' substitution.
  return ((CONST UINT8 *)String)[Index];
}

VOID
QzStringPutChar (
  OUT VOID   *String,
  IN  UINTN  CharSize,
  IN  UINTN  Index,
  IN  UINT32 Char
  )
{
  if (CharSize == QZ_WIDE_CHAR) {
    ((CHAR16 *)String)[Index] = (CHAR16)Char;
  } else {
    ((CHAR8 *)String)[Index] = (CHAR8)((Char > 0xFF) ? '?' : Char);
  }
}

UINTN
QzStringLengthS (
  IN CONST VOID  *String,
  IN UINTN       CharSize,
  IN UINTN       MaxSize
  )
{
  UINTN  Length;

  if (String == NULL) {
    return 0;
  }
  // The bound is tested before the read, so an unterminated buffer of MaxSize characters is not
  // overrun.
  for (Length = 0; (Length < MaxSize) && (QzStringChar (String, CharSize, Length) != 0); Length++) {
  }
  return Length;
}

STATIC
UINT32
FoldChar (
  IN UINT32   Char,
  IN BOOLEAN  FoldCase
  )
{
  return (FoldCase && (Char >= 'a') && (Char <= 'z')) ? (Char - 'a' + 'A') : Char;
}

INTN
QzStringCompare (
  IN CONST VOID  *First,
  IN CONST VOID  *Second,
  IN UINTN       CharSize,
  IN UINTN       Length,
  IN BOOLEAN     FoldCase
  )
{
  UINTN   Index;
  UINT32  Left;
  UINT32  Right;

  for (Index = 0; Index < Length; Index++) {
    Left  = FoldChar (QzStringChar (First, CharSize, Index), FoldCase);
    Right = FoldChar (QzStringChar (Second, CharSize, Index), FoldCase);
    // Equal characters that are both 0 end the two strings together and yield 0. "ab" against
    // "abc" stops at index 2 with 0 - 'c', which is -99.
    if ((Left != Right) || (Left == 0)) {
      return (INTN)Left - (INTN)Right;
    }
  }
  return 0;
}

// Compares the distance between the starts with the size of the lower range, which avoids a start
// plus size that could wrap. Ranges at 0x100 (8 bytes) and 0x106 overlap because 6 < 8; with the
// second at 0x108 they only touch.
STATIC
BOOLEAN
RangesOverlap (
  IN CONST VOID  *First,
  IN UINTN       FirstSize,
  IN CONST VOID  *Second,
  IN UINTN       SecondSize
  )
{
  UINTN  A;
  UINTN  B;

  A = (UINTN)First;
  B = (UINTN)Second;
  return (BOOLEAN)((A < B) ? (B - A < FirstSize) : (A - B < SecondSize));
}

// The destination after a failed copy: emptied, unless it is a concatenation's (kept) or the
// failure is an overlap (writing could corrupt the source).
STATIC
RETURN_STATUS
FailCopy (
  OUT VOID          *Destination,
  IN  UINTN         CharSize,
  IN  BOOLEAN       Append,
  IN  RETURN_STATUS Status
  )
{
  if (!Append && (Status != EFI_ACCESS_DENIED)) {
    QzStringPutChar (Destination, CharSize, 0, 0);
  }
  return Status;
}

RETURN_STATUS
QzStringCopyS (
  OUT VOID       *Destination,
  IN  UINTN      DestinationCharSize,
  IN  UINTN      DestMax,
  IN  CONST VOID *Source,
  IN  UINTN      SourceCharSize,
  IN  UINTN      Length,
  IN  BOOLEAN    Append
  )
{
  UINTN  DestinationLength;
  UINTN  Room;
  UINTN  CopyLength;
  UINTN  Index;

  // These failures return without FailCopy, so the destination is not written at all.
  if ((Destination == NULL) || (DestMax == 0) || (DestMax > QZ_MAX_STRING_LENGTH)) {
    return EFI_INVALID_PARAMETER;
  }
  DestinationLength = 0;
  if (Append) {
    DestinationLength = QzStringLengthS (Destination, DestinationCharSize, DestMax);
    // No terminator within DestMax means there is no string to append to.
    if (DestinationLength == DestMax) {
      return EFI_BAD_BUFFER_SIZE;
    }
  }
  if ((Source == NULL) || ((Length != MAX_UINTN) && (Length > QZ_MAX_STRING_LENGTH))) {
    return FailCopy (Destination, DestinationCharSize, Append, EFI_INVALID_PARAMETER);
  }
  // Room includes the terminator's place: with "abc" in a DestMax of 6 it is 3, so "xy" can be
  // added and "xyz" cannot.
  Room       = DestMax - DestinationLength;
  CopyLength = QzStringLengthS (Source, SourceCharSize, MIN (Length, Room));
  // The entire DestMax range counts, even the part the copy would not reach. This test must
  // precede the room test, whose failure empties the destination and could thereby damage an
  // overlapping source.
  if (RangesOverlap (Destination, DestMax * DestinationCharSize, Source, (CopyLength + 1) * SourceCharSize)) {
    return FailCopy (Destination, DestinationCharSize, Append, EFI_ACCESS_DENIED);
  }
  // The scan was capped at Room, so reaching it means that no place is left for the terminator.
  if (CopyLength == Room) {
    return FailCopy (Destination, DestinationCharSize, Append, EFI_BUFFER_TOO_SMALL);
  }
  for (Index = 0; Index < CopyLength; Index++) {
    QzStringPutChar (Destination, DestinationCharSize, DestinationLength + Index, QzStringChar (Source, SourceCharSize, Index));
  }
  QzStringPutChar (Destination, DestinationCharSize, DestinationLength + CopyLength, 0);
  return EFI_SUCCESS;
}
