/** @file  ASCII string functions over the shared cores of StringCore.cpp. **/
#include "StringInternal.h"
#include "DebugLog.h"

// Gives ASCII callers length, compare, copy, append and width-conversion functions, nearly all of
// them one-line calls into the shared Qz cores. The character-width constants tell the core how to
// read each buffer, MAX_UINTN stands in where the caller gives no length, and the last flag
// separates append from copy or goes as FALSE to the compare. Only the plain length scan is done
// here, so its input must be terminated. No state is kept between calls.
UINTN
AsciiStrLen (
  IN CONST CHAR8  *String
  )
{
  UINTN  Length;

  ASSERT (String != NULL);
  if (String == NULL) {
    return 0;
  }
  for (Length = 0; String[Length] != 0; Length++) {
  }
  return Length;
}

UINTN
AsciiStrSize (
  IN CONST CHAR8  *String
  )
{
  // NULL gives 0 here, without reaching the ASSERT in AsciiStrLen, while an empty string gives 1
  // for its terminator.
  if (String == NULL) {
    return 0;
  }
  return AsciiStrLen (String) + 1;
}

UINTN
AsciiStrnLenS (
  IN CONST CHAR8  *String,
  IN UINTN        MaxSize
  )
{
  return QzStringLengthS (String, QZ_ASCII_CHAR, MaxSize);
}

INTN
AsciiStrCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString
  )
{
  ASSERT ((FirstString != NULL) && (SecondString != NULL));
  return QzStringCompare (FirstString, SecondString, QZ_ASCII_CHAR, MAX_UINTN, FALSE);
}

INTN
AsciiStrnCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString,
  IN UINTN        Length
  )
{
  // NULL strings pass this check when Length is 0, as there is nothing to compare.
  ASSERT ((Length == 0) || ((FirstString != NULL) && (SecondString != NULL)));
  return QzStringCompare (FirstString, SecondString, QZ_ASCII_CHAR, Length, FALSE);
}

RETURN_STATUS
AsciiStrCpyS (
  OUT CHAR8       *Destination,
  IN  UINTN       DestMax,
  IN  CONST CHAR8 *Source
  )
{
  return QzStringCopyS (Destination, QZ_ASCII_CHAR, DestMax, Source, QZ_ASCII_CHAR, MAX_UINTN, FALSE);
}

RETURN_STATUS
AsciiStrnCpyS (
  OUT CHAR8       *Destination,
  IN  UINTN       DestMax,
  IN  CONST CHAR8 *Source,
  IN  UINTN       Length
  )
{
  return QzStringCopyS (Destination, QZ_ASCII_CHAR, DestMax, Source, QZ_ASCII_CHAR, Length, FALSE);
}

RETURN_STATUS
AsciiStrCatS (
  IN OUT CHAR8    *Destination,
  IN     UINTN    DestMax,
  IN CONST CHAR8  *Source
  )
{
  return QzStringCopyS (Destination, QZ_ASCII_CHAR, DestMax, Source, QZ_ASCII_CHAR, MAX_UINTN, TRUE);
}

RETURN_STATUS
UnicodeStrToAsciiStrS (
  IN  CONST CHAR16 *Source,
  OUT CHAR8        *Destination,
  IN  UINTN        DestMax
  )
{
  return QzStringCopyS (Destination, QZ_ASCII_CHAR, DestMax, Source, QZ_WIDE_CHAR, MAX_UINTN, FALSE);
}

RETURN_STATUS
AsciiStrToUnicodeStrS (
  IN  CONST CHAR8  *Source,
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax
  )
{
  return QzStringCopyS (Destination, QZ_WIDE_CHAR, DestMax, Source, QZ_ASCII_CHAR, MAX_UINTN, FALSE);
}
