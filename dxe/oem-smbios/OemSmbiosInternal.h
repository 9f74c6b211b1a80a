/** @file  Internal interfaces of OemSmbiosDxe: the record table, the module state the update
           functions share, the string builders and the record assembly. **/
#pragma once
#include <Uefi.h>
#include <ManufacturingData.h>

struct EFI_SMBIOS_PROTOCOL;

// Largest string list of a row (type 13: 15 languages), without its NULL terminator.
#define OEM_SMBIOS_MAX_STRINGS  15

/**
  One row of the record table. Template is a formatted SMBIOS structure whose byte 1 is its
  length; Strings is a NULL-terminated list whose entry n - 1 is string n of the record.
  StringCount is the number of strings the template refers to: a row whose list came out
  shorter (a string could not be built) is not added, so that no record names a string it
  does not carry.
**/
typedef struct {
  UINT8   *Template;
  CHAR8   **Strings;
  VOID    (EFIAPI *Update) (VOID);
  VOID    (EFIAPI *Free) (CHAR8 **Strings);
  UINTN   StringCount;
} OEM_SMBIOS_RECORD_ROW;

//
// Module state, set by OemSmbiosEntry before the first update and cleared after the last.
//
// QZ_MUD as read, or NULL when it is missing, unreadable or not exactly 390 bytes.
extern MACHINE_UNIQUE_DATA    *mMachineData;
// The maker's name from the string package, or NULL when it could not be fetched.
extern CHAR16                 *mManufacturer;
// The row table, six rows and an all-zero row.
extern OEM_SMBIOS_RECORD_ROW  mRecordTable[];

//
// Templates and string lists of the rows, with their update functions.
//
extern UINT8  mBiosInfoTemplate[];
extern CHAR8  *mBiosInfoStrings[];
extern UINT8  mSystemInfoTemplate[];
extern CHAR8  *mSystemInfoStrings[];
extern UINT8  mBaseboardTemplate[];
extern CHAR8  *mBaseboardStrings[];
extern UINT8  mEnclosureTemplate[];
extern CHAR8  *mEnclosureStrings[];
extern UINT8  mOemStringsTemplate[];
extern CHAR8  *mOemStringsStrings[];
extern UINT8  mLanguageTemplate[];
extern CHAR8  *mLanguageStrings[];

// Each fills its row's template bytes and appends the row's strings in record order; none
// fails: what it cannot get takes the row's fallback (" ", the template's byte) instead.
VOID EFIAPI UpdateBiosInfoRecord (VOID);
VOID EFIAPI UpdateSystemInfoRecord (VOID);
VOID EFIAPI UpdateBaseboardRecord (VOID);
VOID EFIAPI UpdateEnclosureRecord (VOID);
VOID EFIAPI UpdateOemStringsRecord (VOID);
VOID EFIAPI UpdateLanguageRecord (VOID);

// Row indexes of mRecordTable.
#define OEM_SMBIOS_ROW_BIOS_INFO    0
#define OEM_SMBIOS_ROW_SYSTEM_INFO  1
#define OEM_SMBIOS_ROW_BASEBOARD    2
#define OEM_SMBIOS_ROW_ENCLOSURE    3
#define OEM_SMBIOS_ROW_OEM_STRINGS  4
#define OEM_SMBIOS_ROW_LANGUAGE     5

/**
  An allocated ASCII copy of a UCS-2 text of at most Length characters (Length 0: the text is
  NUL-terminated and not bounded). A NULL Field or an empty text gives " ", since an SMBIOS
  string cannot be empty. Characters outside 7-bit ASCII become '?'.

  @retval EFI_SUCCESS           *Out is pool the caller frees.
  @retval EFI_INVALID_PARAMETER Out is NULL.
  @retval EFI_OUT_OF_RESOURCES  no pool; *Out is NULL.
**/
EFI_STATUS
GetMudFieldString (
  IN  CONST CHAR16  *Field OPTIONAL,
  IN  UINTN         Length,
  OUT CHAR8         **Out
  );

/**
  Tag, Value and ";" joined and converted to ASCII (as GetMudFieldString converts).

  @retval EFI_SUCCESS           *Out is pool the caller frees.
  @retval EFI_INVALID_PARAMETER Tag, Value or Out is NULL.
  @retval EFI_OUT_OF_RESOURCES  no pool; *Out is NULL.
**/
EFI_STATUS
BuildTaggedString (
  IN  CONST CHAR16  *Tag,
  IN  CONST CHAR16  *Value,
  OUT CHAR8         **Out
  );

// Frees each string of a NULL-terminated list and clears its slot.
VOID
EFIAPI
FreeRecordStrings (
  IN OUT CHAR8  **Strings
  );

/**
  Appends String at the end of the NULL-terminated list Strings, which has room for
  OEM_SMBIOS_MAX_STRINGS entries and its terminator. A NULL String (a builder that failed)
  appends nothing, and the list then stays shorter than its row's StringCount.
**/
VOID
AppendRecordString (
  IN OUT CHAR8  **Strings,
  IN     CHAR8  *String OPTIONAL
  );

// Appends an ASCII copy of the text (GetMudFieldString); nothing when it cannot be built.
VOID
AppendTextString (
  IN OUT CHAR8         **Strings,
  IN     CONST CHAR16  *Text OPTIONAL,
  IN     UINTN         Length
  );

// Appends the maker's name (mManufacturer, " " when it is missing).
VOID
AppendManufacturerString (
  IN OUT CHAR8  **Strings
  );

// Number of entries before the NULL terminator of a string list.
UINTN
CountRecordStrings (
  IN CHAR8  **Strings
  );

/**
  Lower-case hexadecimal text of Value, four digits, NUL-terminated in Text[5].
**/
VOID
FormatLowerHex16 (
  IN  UINT16  Value,
  OUT CHAR8   Text[5]
  );

/**
  Builds one row's record (template, its strings, the closing NUL) and adds it with a handle the
  protocol assigns and ImageHandle as producer.

  @retval EFI_SUCCESS           Add accepted the record.
  @retval EFI_NOT_READY         the row's string list is shorter than its StringCount; nothing
                                was added.
  @retval EFI_OUT_OF_RESOURCES  no pool for the record.
  @retval other                 Add's status.
**/
EFI_STATUS
AddRecordRow (
  IN CONST EFI_SMBIOS_PROTOCOL    *Smbios,
  IN EFI_HANDLE                   ImageHandle,
  IN CONST OEM_SMBIOS_RECORD_ROW  *Row
  );

/**
  Reads a variable of at most BufferSize bytes into Buffer, which is zeroed first so that a
  shorter variable leaves zeros behind it.

  @retval EFI_SUCCESS     *DataSize (when given) holds the variable's size.
  @retval other           GetVariable's status (EFI_BUFFER_TOO_SMALL for a larger variable);
                          Buffer is all zero.
**/
EFI_STATUS
ReadVariableInto (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            *Buffer,
  IN  UINTN           BufferSize,
  OUT UINTN           *DataSize OPTIONAL
  );

/**
  Reads `QZ_MUD` into a new 390-byte buffer.

  @return  the buffer (pool the caller frees), or NULL when the variable is missing, unreadable
           or not exactly 390 bytes long.
**/
MACHINE_UNIQUE_DATA *
ReadMachineUniqueData (
  VOID
  );

// Writes the buffer back to `QZ_MUD` (390 bytes, NV|BS|RT).
EFI_STATUS
WriteMachineUniqueData (
  IN CONST MACHINE_UNIQUE_DATA  *Data
  );

/**
  Posts the BIOS build text: "%04d" of the build number, which sits two UINT16 fields after
  Version (the version block's minor field), to setting 127 and to PCD 305. Nothing when the
  setting-text service is absent.
**/
VOID
PublishBiosBuildText (
  IN CONST UINT16  *Version
  );
