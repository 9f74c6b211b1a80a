/** @file  Marker lines that firmware code run under QEMU writes to COM1 for the host to read:
           "@@<TAG> <Source>.<Member> key=value ..." and the test kit's @@BEGIN/@@TEST/@@END.
           tools/qemu/QemuLog.h is the one parser of these lines.

           A line is built in a QZ_MARKER_LINE on the stack and written whole with MarkerEmit,
           so nothing else on the port lands inside it. Values with a space, a quote, a
           backslash or nothing in them are written quoted ("a \"b\""); control characters
           become '?'. An argument that does not fit is dropped whole and the line ends with
           truncated=yes. **/
#pragma once
#include <Uefi.h>

#define QZ_MARKER_LINE_SIZE  512
// Room kept free for " truncated=yes" and the line end.
#define QZ_MARKER_LINE_SLACK 18

typedef struct {
  CHAR8    Text[QZ_MARKER_LINE_SIZE];
  UINTN    Length;
  BOOLEAN  Truncated;
} QZ_MARKER_LINE;

// Starts "@@<Tag> <Source>.<Member>".
VOID  MarkerBegin (OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Tag, IN CONST CHAR8 *Source, IN CONST CHAR8 *Member);
// Starts "@@<Tag>" with no name (the test kit's lines).
VOID  MarkerBeginTag (OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Tag);

VOID  MarkerAddAscii (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN CONST CHAR8 *Value);
// A CHAR16 value; characters above 0x7E become '?'. MaxChars bounds the read of Value.
VOID  MarkerAddUnicode (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN CONST CHAR16 *Value, IN UINTN MaxChars);
VOID  MarkerAddDecimal (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN UINT64 Value);
VOID  MarkerAddHex (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN UINT64 Value);
VOID  MarkerAddStatus (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN EFI_STATUS Status);
VOID  MarkerAddGuid (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN CONST EFI_GUID *Guid);
VOID  MarkerAddBool (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Key, IN BOOLEAN Value);
// Appends " <Text>" as it stands, control characters made '?' (a free-text tail).
VOID  MarkerAddText (IN OUT QZ_MARKER_LINE *Line, IN CONST CHAR8 *Text);

// Writes the line and its CR LF to COM1.
VOID  MarkerEmit (IN OUT QZ_MARKER_LINE *Line);

// Replaces every character a marker name may not hold ([A-Za-z0-9_.:-]) with '_', in place.
VOID  MarkerSanitizeName (IN OUT CHAR8 *Name);
