/** @file  The print core: walks a CHAR16 or ASCII format, formats each conversion and writes
           CHAR16 or ASCII output, never past the buffer. Stack state only (the PEI image
           prints from flash). **/
#include "PrintInternal.h"
#include "StringInternal.h"
#include "BaseMemoryLib.h"

typedef struct {
  VOID   *Buffer;
  UINTN  CharSize;
  UINTN  Limit;      // characters that fit before the terminator
  UINTN  Count;      // characters written so far
} PRINT_OUTPUT;

typedef struct {
  UINTN    Width;
  BOOLEAN  LeftJustify;
  BOOLEAN  ZeroPad;
  BOOLEAN  Long;
} PRINT_FIELD;

// A width beyond this is held at it: wider than any buffer, and safe from overflow.
#define PRINT_WIDTH_CAP  0x10000000U

STATIC CONST CHAR8  mHexDigits[] = "0123456789ABCDEF";

STATIC
BOOLEAN
OutputFull (
  IN CONST PRINT_OUTPUT  *Output
  )
{
  return (BOOLEAN)(Output->Count >= Output->Limit);
}

STATIC
VOID
OutputChar (
  IN OUT PRINT_OUTPUT  *Output,
  IN     UINT32        Char
  )
{
  if (!OutputFull (Output)) {
    QzStringPutChar (Output->Buffer, Output->CharSize, Output->Count, Char);
    Output->Count++;
  }
}

STATIC
VOID
OutputRepeat (
  IN OUT PRINT_OUTPUT  *Output,
  IN     UINT32        Char,
  IN     UINTN         Times
  )
{
  for ( ; (Times != 0) && !OutputFull (Output); Times--) {
    OutputChar (Output, Char);
  }
}

// Characters Start..End-1 of the format, as written.
STATIC
VOID
OutputSpan (
  IN OUT PRINT_OUTPUT  *Output,
  IN     CONST VOID    *Format,
  IN     UINTN         CharSize,
  IN     UINTN         Start,
  IN     UINTN         End
  )
{
  for ( ; Start < End; Start++) {
    OutputChar (Output, QzStringChar (Format, CharSize, Start));
  }
}

// A terminated string padded with spaces to the field width.
STATIC
VOID
OutputText (
  IN OUT PRINT_OUTPUT      *Output,
  IN     CONST PRINT_FIELD *Field,
  IN     CONST VOID        *Text,
  IN     UINTN             CharSize
  )
{
  UINTN   Length;
  UINTN   Pad;
  UINTN   Index;
  UINT32  Char;

  Length = QzStringLengthS (Text, CharSize, Field->Width);   // only whether it reaches the width matters
  Pad    = (Length < Field->Width) ? Field->Width - Length : 0;
  if (!Field->LeftJustify) {
    OutputRepeat (Output, ' ', Pad);
  }
  for (Index = 0; !OutputFull (Output); Index++) {
    Char = QzStringChar (Text, CharSize, Index);
    if (Char == 0) {
      break;
    }
    OutputChar (Output, Char);
  }
  if (Field->LeftJustify) {
    OutputRepeat (Output, ' ', Pad);
  }
}

// Magnitude in Radix 10 or 16, at least MinDigits digits, with a '-' when Negative, padded
// to the field width with spaces, or with zeros after the sign.
STATIC
VOID
OutputNumber (
  IN OUT PRINT_OUTPUT      *Output,
  IN     CONST PRINT_FIELD *Field,
  IN     UINT64            Magnitude,
  IN     BOOLEAN           Negative,
  IN     UINTN             Radix,
  IN     UINTN             MinDigits
  )
{
  CHAR8  Digits[24];
  UINTN  Count;
  UINTN  Length;
  UINTN  Pad;

  Count = 0;
  do {
    if (Radix == 16) {
      Digits[Count++] = mHexDigits[Magnitude & 0xF];
      Magnitude     >>= 4;
    } else {
      Digits[Count++] = mHexDigits[Magnitude % 10];
      Magnitude      /= 10;
    }
  } while (Magnitude != 0);
  while ((Count < MinDigits) && (Count < sizeof (Digits))) {
    Digits[Count++] = '0';
  }
  Length = Count + (Negative ? 1 : 0);
  Pad    = (Length < Field->Width) ? Field->Width - Length : 0;
  if (!Field->LeftJustify && !Field->ZeroPad) {
    OutputRepeat (Output, ' ', Pad);
  }
  if (Negative) {
    OutputChar (Output, '-');
  }
  if (!Field->LeftJustify && Field->ZeroPad) {
    OutputRepeat (Output, '0', Pad);
  }
  while (Count != 0) {
    OutputChar (Output, (UINT8)Digits[--Count]);
  }
  if (Field->LeftJustify) {
    OutputRepeat (Output, ' ', Pad);
  }
}

// Value as Digits upper-case hex digits at Text; returns the position after them.
STATIC
UINTN
PutHex (
  OUT CHAR8   *Text,
  IN  UINTN   Position,
  IN  UINT32  Value,
  IN  UINTN   Digits
  )
{
  UINTN  Index;

  for (Index = 0; Index < Digits; Index++) {
    Text[Position + Index] = mHexDigits[(Value >> (4 * (Digits - 1 - Index))) & 0xF];
  }
  return Position + Digits;
}

STATIC
VOID
OutputGuid (
  IN OUT PRINT_OUTPUT      *Output,
  IN     CONST PRINT_FIELD *Field,
  IN     CONST EFI_GUID    *GuidPointer
  )
{
  EFI_GUID  Guid;
  CHAR8     Text[37];
  UINTN     Position;
  UINTN     Index;

  if (GuidPointer == NULL) {
    OutputText (Output, Field, "<null guid>", QZ_ASCII_CHAR);
    return;
  }
  CopyMem (&Guid, GuidPointer, sizeof (Guid));   // the GUID may be unaligned
  Position         = PutHex (Text, 0, Guid.Data1, 8);
  Text[Position++] = '-';
  Position         = PutHex (Text, Position, Guid.Data2, 4);
  Text[Position++] = '-';
  Position         = PutHex (Text, Position, Guid.Data3, 4);
  Text[Position++] = '-';
  for (Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      Text[Position++] = '-';
    }
    Position = PutHex (Text, Position, Guid.Data4[Index], 2);
  }
  Text[Position] = 0;
  OutputText (Output, Field, Text, QZ_ASCII_CHAR);
}

STATIC
VOID
OutputStatus (
  IN OUT PRINT_OUTPUT      *Output,
  IN     CONST PRINT_FIELD *Field,
  IN     EFI_STATUS        Status
  )
{
  CONST CHAR8  *Name;

  Name = QzStatusName (Status);
  if (Name != NULL) {
    OutputText (Output, Field, Name, QZ_ASCII_CHAR);
  } else {
    OutputNumber (Output, Field, Status, FALSE, 16, 8);
  }
}

// Flags, width and length of the conversion at Index (just past the '%'); returns the index
// of the conversion character.
STATIC
UINTN
ParseField (
  IN     CONST VOID  *Format,
  IN     UINTN       CharSize,
  IN     UINTN       Index,
  OUT    PRINT_FIELD *Field,
  IN OUT VA_LIST     *Marker
  )
{
  UINT32  Char;
  INT32   Star;

  for ( ; ; Index++) {
    Char = QzStringChar (Format, CharSize, Index);
    if (Char == '-') {
      Field->LeftJustify = TRUE;
    } else if (Char == ',') {
      // Digit grouping is accepted and not applied.
    } else if ((Char == '0') && (Field->Width == 0)) {
      Field->ZeroPad = TRUE;
    } else if ((Char >= '0') && (Char <= '9')) {
      Field->Width = (Field->Width < PRINT_WIDTH_CAP) ? Field->Width * 10 + (Char - '0') : PRINT_WIDTH_CAP;
    } else if (Char == '*') {
      Star = VA_ARG (*Marker, int);
      if (Star < 0) {
        Field->LeftJustify = TRUE;
      }
      Field->Width = MIN ((Star < 0) ? (UINTN)(0 - (INT64)Star) : (UINTN)Star, (UINTN)PRINT_WIDTH_CAP);
    } else if ((Char == 'l') || (Char == 'L')) {
      Field->Long = TRUE;
    } else {
      return Index;
    }
  }
}

// d u x X: the argument is an int unless the field is 'l'.
STATIC
VOID
OutputInteger (
  IN OUT PRINT_OUTPUT  *Output,
  IN OUT PRINT_FIELD   *Field,
  IN     UINT32        Conversion,
  IN OUT VA_LIST       *Marker
  )
{
  INT64   Signed;
  UINT64  Magnitude;

  if (Conversion == 'd') {
    Signed = Field->Long ? VA_ARG (*Marker, long long) : VA_ARG (*Marker, int);
    if (Signed < 0) {
      OutputNumber (Output, Field, 0 - (UINT64)Signed, TRUE, 10, 1);
    } else {
      OutputNumber (Output, Field, (UINT64)Signed, FALSE, 10, 1);
    }
    return;
  }
  Magnitude = Field->Long ? VA_ARG (*Marker, unsigned long long) : VA_ARG (*Marker, unsigned int);
  if (Conversion == 'X') {
    Field->ZeroPad = TRUE;
  }
  OutputNumber (Output, Field, Magnitude, FALSE, (Conversion == 'u') ? 10 : 16, 1);
}

// One conversion; Start is the index of its '%'. Returns the index after it.
STATIC
UINTN
OutputConversion (
  IN OUT PRINT_OUTPUT  *Output,
  IN     CONST VOID    *Format,
  IN     UINTN         CharSize,
  IN     UINTN         Start,
  IN OUT VA_LIST       *Marker
  )
{
  PRINT_FIELD  Field;
  UINTN        Index;
  UINT32       Conversion;
  CHAR16       Char[2];
  CONST VOID   *Text;

  SetMem (&Field, sizeof (Field), 0);
  Index      = ParseField (Format, CharSize, Start + 1, &Field, Marker);
  Conversion = QzStringChar (Format, CharSize, Index);
  if (Conversion == 0) {
    OutputSpan (Output, Format, CharSize, Start, Index);   // the format ends inside a conversion
    return Index;
  }
  Index++;
  switch (Conversion) {
    case 'd': case 'u': case 'x': case 'X':
      OutputInteger (Output, &Field, Conversion, Marker);
      break;
    case 'p':
      OutputNumber (Output, &Field, (UINTN)VA_ARG (*Marker, VOID *), FALSE, 16, 2 * sizeof (VOID *));
      break;
    case 's': case 'a':
      Text = VA_ARG (*Marker, CONST VOID *);
      if (Text == NULL) {
        OutputText (Output, &Field, "<null string>", QZ_ASCII_CHAR);
      } else {
        OutputText (Output, &Field, Text, (Conversion == 's') ? QZ_WIDE_CHAR : QZ_ASCII_CHAR);
      }
      break;
    case 'c':
      Char[0] = (CHAR16)VA_ARG (*Marker, int);
      Char[1] = 0;
      OutputText (Output, &Field, Char, QZ_WIDE_CHAR);
      break;
    case 'g':
      OutputGuid (Output, &Field, VA_ARG (*Marker, CONST EFI_GUID *));
      break;
    case 'r':
      OutputStatus (Output, &Field, VA_ARG (*Marker, EFI_STATUS));
      break;
    case '%':
      OutputChar (Output, '%');
      break;
    default:
      OutputSpan (Output, Format, CharSize, Start, Index);   // unknown: shown as written
      break;
  }
  return Index;
}

UINTN
QzPrintMarker (
  OUT VOID         *Buffer,
  IN  UINTN        BufferSize,
  IN  UINTN        OutputCharSize,
  IN  CONST VOID   *Format,
  IN  UINTN        FormatCharSize,
  IN  VA_LIST      *Marker
  )
{
  PRINT_OUTPUT  Output;
  UINTN         Index;
  UINT32        Char;

  if ((Buffer == NULL) || (BufferSize / OutputCharSize == 0)) {
    return 0;
  }
  Output.Buffer   = Buffer;
  Output.CharSize = OutputCharSize;
  Output.Limit    = BufferSize / OutputCharSize - 1;
  Output.Count    = 0;
  Index           = 0;
  while ((Format != NULL) && !OutputFull (&Output)) {
    Char = QzStringChar (Format, FormatCharSize, Index);
    if (Char == 0) {
      break;
    }
    if (Char == '%') {
      Index = OutputConversion (&Output, Format, FormatCharSize, Index, Marker);
    } else {
      OutputChar (&Output, Char);
      Index++;
    }
  }
  QzStringPutChar (Buffer, OutputCharSize, Output.Count, 0);
  return Output.Count;
}
