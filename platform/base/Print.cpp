/** @file  The PrintLib entry points: each hands its arguments to the print core. **/
#include "PrintInternal.h"
#include "StringInternal.h"

// Gives QzPrintMarker one front for each mix of buffer width, format width and argument style.
// BufferSize goes through in bytes, so a 20-byte buffer holds 9 CHAR16 characters or 19 ASCII
// ones, plus the terminator. Longer output is cut, and the result counts the characters stored
// without the terminator; a buffer that is NULL or too small for one character gives 0.
UINTN
EFIAPI
UnicodeVSPrint (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR16 *FormatString,
  IN  VA_LIST      Marker
  )
{
  // Passed by address, so each argument a helper of the core fetches moves the same list on for
  // the next one.
  return QzPrintMarker (StartOfBuffer, BufferSize, QZ_WIDE_CHAR, FormatString, QZ_WIDE_CHAR, &Marker);
}

UINTN
EFIAPI
AsciiVSPrint (
  OUT CHAR8       *StartOfBuffer,
  IN  UINTN       BufferSize,
  IN  CONST CHAR8 *FormatString,
  IN  VA_LIST     Marker
  )
{
  return QzPrintMarker (StartOfBuffer, BufferSize, QZ_ASCII_CHAR, FormatString, QZ_ASCII_CHAR, &Marker);
}

UINTN
EFIAPI
UnicodeSPrint (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR16 *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = QzPrintMarker (StartOfBuffer, BufferSize, QZ_WIDE_CHAR, FormatString, QZ_WIDE_CHAR, &Marker);
  VA_END (Marker);
  return Count;
}

UINTN
EFIAPI
AsciiSPrint (
  OUT CHAR8       *StartOfBuffer,
  IN  UINTN       BufferSize,
  IN  CONST CHAR8 *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = QzPrintMarker (StartOfBuffer, BufferSize, QZ_ASCII_CHAR, FormatString, QZ_ASCII_CHAR, &Marker);
  VA_END (Marker);
  return Count;
}

// Only the format is ASCII here: %s still takes a CHAR16 string and %a an ASCII one.
UINTN
EFIAPI
UnicodeSPrintAsciiFormat (
  OUT CHAR16      *StartOfBuffer,
  IN  UINTN       BufferSize,
  IN  CONST CHAR8 *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = QzPrintMarker (StartOfBuffer, BufferSize, QZ_WIDE_CHAR, FormatString, QZ_ASCII_CHAR, &Marker);
  VA_END (Marker);
  return Count;
}

// Characters above 0xFF, from the format or from a %s argument, arrive in the buffer as '?'.
UINTN
EFIAPI
AsciiSPrintUnicodeFormat (
  OUT CHAR8        *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR16 *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = QzPrintMarker (StartOfBuffer, BufferSize, QZ_ASCII_CHAR, FormatString, QZ_WIDE_CHAR, &Marker);
  VA_END (Marker);
  return Count;
}
