/** @file  Builds and writes marker lines (QemuMarker.h). Holds no state between lines. **/
#include <QemuMarker.h>
#include <PrintLib.h>
#include <SerialPortLib.h>

// Builds one line of text in a caller's fixed buffer, starting with "@@" and a tag, and sends it
// to the serial port. A line is begun, given any number of fields, then emitted; it must be begun
// again before reuse, because emitting adds the line end to the same buffer. The typed adders turn
// their value into text and pass it to MarkerAddAscii, which alone quotes and escapes. Everything
// before the line end goes through Append, which keeps a reserve free at the end and remembers in
// Truncated that something was left out.
STATIC BOOLEAN
NeedsQuotes (IN CONST CHAR8 *Value)
{
  if (*Value == '\0') {
    return TRUE;
  }
  for (; *Value != '\0'; Value++) {
    if ((*Value == ' ') || (*Value == '"') || (*Value == '\\') || ((UINT8)*Value < 0x20) || ((UINT8)*Value > 0x7E)) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC CHAR8
Printable (IN CHAR8 Char)
{
  return (((UINT8)Char < 0x20) || ((UINT8)Char > 0x7E)) ? '?' : Char;
}

// Appends Count bytes when they fit below the slack; else marks the line truncated.
STATIC BOOLEAN
Append (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Bytes, IN UINTN Count)
{
  // Using >= keeps Length at most one below the limit. Truncated stays set, yet a shorter field
  // added later may still fit, so a gap can lie in the middle of a line.
  if (Line->Length + Count >= QZ_MARKER_LINE_SIZE - QZ_MARKER_LINE_SLACK) {
    Line->Truncated = TRUE;
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Line->Text[Line->Length++] = Bytes[Index];
  }
  Line->Text[Line->Length] = '\0';
  return TRUE;
}

STATIC UINTN
AsciiLength (IN CONST CHAR8 *Text)
{
  UINTN  Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  return Length;
}

VOID
MarkerBeginTag (OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Tag)
{
  Line->Length    = 0;
  Line->Truncated = FALSE;
  Line->Text[0]   = '\0';
  Append (Line, "@@", 2);
  Append (Line, Tag, AsciiLength (Tag));
}

VOID
MarkerBegin (OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Tag, IN CONST CHAR8 *Source, IN CONST CHAR8 *Member)
{
  MarkerBeginTag (Line, Tag);
  Append (Line, " ", 1);
  Append (Line, Source, AsciiLength (Source));
  Append (Line, ".", 1);
  Append (Line, Member, AsciiLength (Member));
}

// Appends " Key=Value" all or nothing; Value is quoted and escaped as needed.
VOID
MarkerAddAscii (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN CONST CHAR8 *Value)
{
  CHAR8    Field[QZ_MARKER_LINE_SIZE];
  UINTN    Length = 0;
  BOOLEAN  Quote;

  if (Value == NULL) {
    Value = "<null>";
  }
  // The decision uses the raw value, before Printable replaces anything: a tab in a value gives
  // '?' inside quotes. An empty value becomes Key="", distinct from the bare <null>.
  Quote = NeedsQuotes (Value);
  Field[Length++] = ' ';
  for (UINTN Index = 0; (Key[Index] != '\0') && (Length < sizeof (Field) - 4); Index++) {
    Field[Length++] = Key[Index];
  }
  Field[Length++] = '=';
  if (Quote) {
    Field[Length++] = '"';
  }
  // One pass may write two bytes, and a closing quote may follow, hence the margin of 3. The value
  // a"b comes out as "a\"b".
  for (UINTN Index = 0; (Value[Index] != '\0') && (Length < sizeof (Field) - 3); Index++) {
    CHAR8  Char = Printable (Value[Index]);
    if (Quote && ((Char == '"') || (Char == '\\'))) {
      Field[Length++] = '\\';
    }
    Field[Length++] = Char;
  }
  if (Quote) {
    Field[Length++] = '"';
  }
  Append (Line, Field, Length);
}

VOID
MarkerAddUnicode (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN CONST CHAR16 *Value, IN UINTN MaxChars)
{
  CHAR8  Ascii[QZ_MARKER_LINE_SIZE / 2];
  UINTN  Index = 0;

  if (Value == NULL) {
    MarkerAddAscii (Line, Key, NULL);
    return;
  }
  // MaxChars is tested before the character is read, so a value without a terminator is never read
  // past that bound.
  for (; (Index < MaxChars) && (Index < sizeof (Ascii) - 1) && (Value[Index] != 0); Index++) {
    Ascii[Index] = (Value[Index] > 0x7E) ? '?' : (CHAR8)Value[Index];
  }
  Ascii[Index] = '\0';
  MarkerAddAscii (Line, Key, Ascii);
}

VOID
MarkerAddDecimal (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN UINT64 Value)
{
  // The largest UINT64 has 20 digits, so 24 bytes hold it with its terminator.
  CHAR8  Text[24];
  AsciiSPrint (Text, sizeof (Text), "%lu", Value);
  MarkerAddAscii (Line, Key, Text);
}

VOID
MarkerAddHex (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN UINT64 Value)
{
  CHAR8  Text[24];
  AsciiSPrint (Text, sizeof (Text), "0x%lx", Value);
  MarkerAddAscii (Line, Key, Text);
}

VOID
MarkerAddStatus (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN EFI_STATUS Status)
{
  CHAR8  Text[40];
  // Status names may contain a space, so EFI_NOT_FOUND appears quoted as "Not Found" while Success
  // stays bare.
  AsciiSPrint (Text, sizeof (Text), "%r", Status);
  MarkerAddAscii (Line, Key, Text);
}

VOID
MarkerAddGuid (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN CONST EFI_GUID *Guid)
{
  CHAR8  Text[40];
  AsciiSPrint (Text, sizeof (Text), "%g", Guid);
  MarkerAddAscii (Line, Key, Text);
}

VOID
MarkerAddBool (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN BOOLEAN Value)
{
  MarkerAddAscii (Line, Key, Value ? "yes" : "no");
}

VOID
MarkerAddText (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Text)
{
  CHAR8  Field[QZ_MARKER_LINE_SIZE];
  UINTN  Length = 0;

  Field[Length++] = ' ';
  for (UINTN Index = 0; (Text[Index] != '\0') && (Length < sizeof (Field) - 1); Index++) {
    Field[Length++] = Printable (Text[Index]);
  }
  if (!Append (Line, Field, Length)) {
    // Free text may be cut: keep what fits.
    UINTN  Room = QZ_MARKER_LINE_SIZE - QZ_MARKER_LINE_SLACK - 1 - Line->Length;
    Append (Line, Field, MIN (Room, Length));
    Line->Truncated = TRUE;
  }
}

VOID
MarkerEmit (IN OUT QZ_MARKER_LINE *Line)
{
  // The tail takes 14 bytes and the line end 2. As Append stops one byte below the limit,
  // QZ_MARKER_LINE_SLACK must be at least 16 for these and the terminator to fit.
  STATIC CONST CHAR8  Tail[] = " truncated=yes";

  if (Line->Truncated) {
    // The slack kept free guarantees room for the tail.
    for (UINTN Index = 0; Tail[Index] != '\0'; Index++) {
      Line->Text[Line->Length++] = Tail[Index];
    }
  }
  Line->Text[Line->Length++] = '\r';
  Line->Text[Line->Length++] = '\n';
  Line->Text[Line->Length]   = '\0';
  SerialPortWrite ((CONST UINT8 *)Line->Text, Line->Length);
}

// Replaces characters in place, one for one, so the length never changes: "My App (x64)" becomes
// "My_App__x64_". Different names can end up the same.
VOID
MarkerSanitizeName (IN OUT CHAR8 *Name)
{
  for (; *Name != '\0'; Name++) {
    CHAR8  C = *Name;
    BOOLEAN  Ok = ((C >= 'a') && (C <= 'z')) || ((C >= 'A') && (C <= 'Z')) || ((C >= '0') && (C <= '9')) ||
                  (C == '_') || (C == '.') || (C == ':') || (C == '-');
    if (!Ok) {
      *Name = '_';
    }
  }
}
