/** @file  The string builders of the SMBIOS records: ASCII copies of bounded UCS-2 fields,
           tagged OEM strings, the string lists of the rows and the lower-case hex board id.
           No state of its own. **/
#include "OemSmbiosInternal.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>

// Each character of the record text in ASCII. Anything outside 7-bit ASCII becomes '?': a
// plain narrowing would turn U+0100 into a NUL and cut the record's string set apart.
STATIC CHAR8
ToAsciiChar (
  IN CHAR16  Char
  )
{
  return (Char < 0x80) ? (CHAR8)Char : '?';
}

// Characters of Text before its NUL, at most Length (Length 0: no bound).
STATIC UINTN
BoundedLength (
  IN CONST CHAR16  *Text,
  IN UINTN         Length
  )
{
  UINTN  Count;

  for (Count = 0; (Length == 0) || (Count < Length); Count++) {
    if (Text[Count] == u'\0') {
      break;
    }
  }
  return Count;
}

STATIC VOID
CopyAsAscii (
  OUT CHAR8         *Destination,
  IN  CONST CHAR16  *Source,
  IN  UINTN         Count
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Destination[Index] = ToAsciiChar (Source[Index]);
  }
}

EFI_STATUS
GetMudFieldString (
  IN  CONST CHAR16  *Field OPTIONAL,
  IN  UINTN         Length,
  OUT CHAR8         **Out
  )
{
  UINTN  Count;
  CHAR8  *Text;

  if (Out == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Out = NULL;

  Count = (Field == NULL) ? 0 : BoundedLength (Field, Length);
  if (Count == 0) {
    *Out = (CHAR8 *)AllocateCopyPool (sizeof (" "), " ");
    return (*Out == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }

  Text = (CHAR8 *)AllocatePool (Count + 1);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyAsAscii (Text, Field, Count);
  Text[Count] = '\0';
  *Out = Text;
  return EFI_SUCCESS;
}

EFI_STATUS
BuildTaggedString (
  IN  CONST CHAR16  *Tag,
  IN  CONST CHAR16  *Value,
  OUT CHAR8         **Out
  )
{
  UINTN  TagLength;
  UINTN  ValueLength;
  CHAR8  *Text;

  if (Out == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Out = NULL;
  if ((Tag == NULL) || (Value == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  TagLength   = StrLen (Tag);
  ValueLength = StrLen (Value);
  Text        = (CHAR8 *)AllocatePool (TagLength + ValueLength + sizeof (";"));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyAsAscii (Text, Tag, TagLength);
  CopyAsAscii (Text + TagLength, Value, ValueLength);
  Text[TagLength + ValueLength]     = ';';
  Text[TagLength + ValueLength + 1] = '\0';
  *Out = Text;
  return EFI_SUCCESS;
}

VOID
EFIAPI
FreeRecordStrings (
  IN OUT CHAR8  **Strings
  )
{
  if (Strings == NULL) {
    return;
  }
  for (UINTN Index = 0; Strings[Index] != NULL; Index++) {
    FreePool (Strings[Index]);
    Strings[Index] = NULL;
  }
}

UINTN
CountRecordStrings (
  IN CHAR8  **Strings
  )
{
  UINTN  Count = 0;

  while ((Strings != NULL) && (Strings[Count] != NULL)) {
    Count++;
  }
  return Count;
}

VOID
AppendRecordString (
  IN OUT CHAR8  **Strings,
  IN     CHAR8  *String OPTIONAL
  )
{
  UINTN  Count;

  if (String == NULL) {
    return;
  }
  Count = CountRecordStrings (Strings);
  ASSERT (Count < OEM_SMBIOS_MAX_STRINGS);
  if (Count >= OEM_SMBIOS_MAX_STRINGS) {
    FreePool (String);
    return;
  }
  Strings[Count]     = String;
  Strings[Count + 1] = NULL;
}

VOID
AppendTextString (
  IN OUT CHAR8         **Strings,
  IN     CONST CHAR16  *Text OPTIONAL,
  IN     UINTN         Length
  )
{
  CHAR8  *String;

  // On failure String stays NULL and the list stays short, which keeps the row out.
  GetMudFieldString (Text, Length, &String);
  AppendRecordString (Strings, String);
}

VOID
AppendManufacturerString (
  IN OUT CHAR8  **Strings
  )
{
  AppendTextString (Strings, mManufacturer, 0);
}

VOID
FormatLowerHex16 (
  IN  UINT16  Value,
  OUT CHAR8   Text[5]
  )
{
  STATIC CONST CHAR8  Digits[] = "0123456789abcdef";

  for (UINTN Index = 0; Index < 4; Index++) {
    Text[Index] = Digits[(Value >> (12 - 4 * Index)) & 0xF];
  }
  Text[4] = '\0';
}
