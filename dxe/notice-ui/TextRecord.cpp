/** @file  The text cursor the code dialog counts line feeds with, and the count of a message's
           display lines. No state. **/
#include "NoticeUiInternal.h"
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>

// Counts how many rows a message takes on screen: each line adds one row plus one for each line
// feed in it. CountDisplayLines wraps each line in a pool record, CountTextOccurrences walks a
// stack copy of that record, and FindTextInRecord moves the copy to the next match. String and
// Size must move together, because Size is the byte count from String to the end, terminator
// included. For "a\nb" Size starts at 8, is 6 at the match and 4 past it.
TEXT_RECORD *
NewTextRecord (
  IN CONST CHAR16  *String
  )
{
  TEXT_RECORD  *Record;

  if (String == NULL) {
    return NULL;
  }

  Record = (TEXT_RECORD *)AllocateZeroPool (sizeof (TEXT_RECORD));
  if (Record != NULL) {
    Record->String = String;
    Record->Size   = StrSize (String);
  }

  return Record;
}

VOID
FreeTextRecord (
  IN TEXT_RECORD  *Record
  )
{
  if (Record != NULL) {
    FreePool (Record);
  }
}

// Characters before the terminator when String is terminated within Size bytes, else MAX_UINTN.
STATIC
UINTN
TerminatedLength (
  IN CONST CHAR16  *String,
  IN UINTN         Size
  )
{
  UINTN  MaxChars;
  UINTN  Length;

  MaxChars = Size / sizeof (CHAR16);
  // StrnLenS returns MaxChars when it meets no terminator, so only a smaller result proves the
  // string ends within Size.
  Length   = StrnLenS (String, MaxChars);
  return (Length < MaxChars) ? Length : MAX_UINTN;
}

BOOLEAN
FindTextInRecord (
  IN OUT TEXT_RECORD   *Cursor,
  IN     CONST CHAR16  *Pattern
  )
{
  UINTN  TextLength;
  UINTN  PatternLength;

  if ((Cursor == NULL) || (Cursor->String == NULL) || (Pattern == NULL)) {
    return FALSE;
  }

  TextLength    = TerminatedLength (Cursor->String, Cursor->Size);
  PatternLength = StrLen (Pattern);
  // Refusing an empty pattern also lets the loop in CountTextOccurrences end: an empty match would
  // never move its cursor.
  if ((TextLength == MAX_UINTN) || (PatternLength == 0) || (PatternLength > TextLength)) {
    return FALSE;
  }

  for (UINTN Start = 0; Start + PatternLength <= TextLength; Start++) {
    if (CompareMem (&Cursor->String[Start], Pattern, PatternLength * sizeof (CHAR16)) == 0) {
      Cursor->String += Start;
      Cursor->Size   -= Start * sizeof (CHAR16);
      return TRUE;
    }
  }

  return FALSE;
}

UINTN
CountTextOccurrences (
  IN CONST TEXT_RECORD  *Text,
  IN CONST CHAR16       *Pattern
  )
{
  TEXT_RECORD  Cursor;
  UINTN        Count;
  UINTN        PatternSize;

  if ((Text == NULL) || (Pattern == NULL)) {
    return 0;
  }

  Cursor      = *Text;
  Count       = 0;
  PatternSize = StrLen (Pattern) * sizeof (CHAR16);
  while (FindTextInRecord (&Cursor, Pattern)) {
    // Stepping over the whole match keeps matches from overlapping and stops the next search from
    // finding the same one again.
    Cursor.String += PatternSize / sizeof (CHAR16);
    Cursor.Size   -= PatternSize;
    Count++;
  }

  return Count;
}

UINTN
CountDisplayLines (
  IN CONST CHAR16 *CONST  *Lines,
  IN UINTN                LineCount
  )
{
  TEXT_RECORD  *Record;
  UINTN        DisplayLines;

  DisplayLines = 0;
  for (UINTN Index = 0; (Index < LineCount) && (Lines[Index] != NULL); Index++) {
    Record = NewTextRecord (Lines[Index]);
    // Without pool the line still shows; it just counts as one display line.
    DisplayLines += 1 + ((Record != NULL) ? CountTextOccurrences (Record, u"\n") : 0);
    FreeTextRecord (Record);
  }

  return DisplayLines;
}
