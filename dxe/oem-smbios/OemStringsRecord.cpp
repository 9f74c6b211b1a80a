/** @file  Row 4, the OEM strings record (type 11): the Feature Byte and Build ID texts of the
           factory data, tagged, and two fixed strings. Owns the row's template and string list. **/
#include "OemSmbiosInternal.h"
#include <MemoryAllocationLib.h>
#include <IndustryStandard/SmBios.h>

UINT8  mOemStringsTemplate[] = { 0x0B, 0x05, 0x00, 0x00, 0x04 };
static_assert (sizeof (mOemStringsTemplate) == sizeof (SMBIOS_TABLE_TYPE11), "type 11 template");

CHAR8  *mOemStringsStrings[OEM_SMBIOS_MAX_STRINGS + 1];

/**
  Appends Tag, the text of a factory-data variable of at most MaxSize bytes, and ";". The text
  is read into a buffer one NUL longer than the field, since a full-length text has no NUL of
  its own; an unreadable variable gives an empty value.
**/
STATIC VOID
AppendTaggedVariable (
  IN CONST CHAR16  *Tag,
  IN CONST CHAR16  *Name,
  IN UINTN         MaxSize
  )
{
  CHAR16  *Text;
  CHAR8   *String = NULL;

  Text = (CHAR16 *)AllocateZeroPool (MaxSize + sizeof (CHAR16));
  if (Text == NULL) {
    return;
  }
  // Failure leaves the buffer zeroed: the empty value.
  ReadVariableInto (Name, &gFactoryDataVariableGuid, Text, MaxSize, NULL);
  BuildTaggedString (Tag, Text, &String);
  AppendRecordString (mOemStringsStrings, String);
  FreePool (Text);
}

STATIC VOID
AppendFixedString (
  IN CONST CHAR16  *Text
  )
{
  AppendTextString (mOemStringsStrings, Text, 0);
}

VOID
EFIAPI
UpdateOemStringsRecord (
  VOID
  )
{
  AppendTaggedVariable (u"FBYTE#", FACTORY_CONFIG_VARIABLE_NAME, FACTORY_CONFIG_SIZE);
  AppendTaggedVariable (u"BUILDID#", BUILD_ID_VARIABLE_NAME, BUILD_ID_SIZE);
  AppendFixedString (u"EDK2_1");
  AppendFixedString (u"Buff=2");
}
