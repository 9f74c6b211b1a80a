/** @file  CHAR16 string functions over the shared cores of StringCore.cpp. **/
#include "StringInternal.h"
#include "DebugLog.h"

// Gives CHAR16 callers the usual string calls, mostly by fixing the character size and handing
// over to the shared cores. Lengths and DestMax count characters, not bytes; StrSize alone returns
// bytes. The comparison functions need non-NULL strings unless the length is 0, because the core
// reads them unchecked.
UINTN
StrLen (
  IN CONST CHAR16  *String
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

// Counts the terminator, so "abc" gives 8 bytes and an empty string 2. NULL gives 0 and is tested
// here first, which keeps the ASSERT in StrLen from firing.
UINTN
StrSize (
  IN CONST CHAR16  *String
  )
{
  if (String == NULL) {
    return 0;
  }
  return (StrLen (String) + 1) * sizeof (CHAR16);
}

// Returns MaxSize when no terminator lies within the first MaxSize characters.
UINTN
StrnLenS (
  IN CONST CHAR16  *String,
  IN UINTN         MaxSize
  )
{
  return QzStringLengthS (String, QZ_WIDE_CHAR, MaxSize);
}

INTN
StrCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString
  )
{
  ASSERT ((FirstString != NULL) && (SecondString != NULL));
  return QzStringCompare (FirstString, SecondString, QZ_WIDE_CHAR, MAX_UINTN, FALSE);
}

INTN
StrnCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString,
  IN UINTN         Length
  )
{
  ASSERT ((Length == 0) || ((FirstString != NULL) && (SecondString != NULL)));
  return QzStringCompare (FirstString, SecondString, QZ_WIDE_CHAR, Length, FALSE);
}

INTN
StriCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString
  )
{
  ASSERT ((FirstString != NULL) && (SecondString != NULL));
  return QzStringCompare (FirstString, SecondString, QZ_WIDE_CHAR, MAX_UINTN, TRUE);
}

CHAR16 *
StrStr (
  IN CONST CHAR16  *String,
  IN CONST CHAR16  *SearchString
  )
{
  UINTN  SearchLength;

  if ((String == NULL) || (SearchString == NULL)) {
    return NULL;
  }
  SearchLength = StrLen (SearchString);
  for ( ; ; String++) {
    // An empty SearchString compares equal over zero characters, so String itself is returned. The
    // comparison stops at the end of String, so a search text longer than the rest is not read
    // against memory behind it.
    if (StrnCmp (String, SearchString, SearchLength) == 0) {
      return (CHAR16 *)String;
    }
    if (*String == 0) {
      return NULL;
    }
  }
}

RETURN_STATUS
StrCpyS (
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax,
  IN  CONST CHAR16 *Source
  )
{
  return QzStringCopyS (Destination, QZ_WIDE_CHAR, DestMax, Source, QZ_WIDE_CHAR, MAX_UINTN, FALSE);
}

// Stopping at Length is a success: 3 characters of "abcdef" with a DestMax of 4 store "abc" and
// its terminator.
RETURN_STATUS
StrnCpyS (
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax,
  IN  CONST CHAR16 *Source,
  IN  UINTN        Length
  )
{
  return QzStringCopyS (Destination, QZ_WIDE_CHAR, DestMax, Source, QZ_WIDE_CHAR, Length, FALSE);
}

RETURN_STATUS
StrCatS (
  IN OUT CHAR16    *Destination,
  IN     UINTN     DestMax,
  IN CONST CHAR16  *Source
  )
{
  return QzStringCopyS (Destination, QZ_WIDE_CHAR, DestMax, Source, QZ_WIDE_CHAR, MAX_UINTN, TRUE);
}

RETURN_STATUS
StrnCatS (
  IN OUT CHAR16    *Destination,
  IN     UINTN     DestMax,
  IN CONST CHAR16  *Source,
  IN     UINTN     Length
  )
{
  return QzStringCopyS (Destination, QZ_WIDE_CHAR, DestMax, Source, QZ_WIDE_CHAR, Length, TRUE);
}

// Maps a to z only; accented and other letters come back unchanged.
CHAR16
CharToUpper (
  IN CHAR16  Char
  )
{
  return ((Char >= u'a') && (Char <= u'z')) ? (CHAR16)(Char - u'a' + u'A') : Char;
}
