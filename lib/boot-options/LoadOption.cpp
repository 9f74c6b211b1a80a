/** @file  Load options in memory and in their variables: InitializeLoadOption, the two conversions
           (LoadOptionToVariable, VariableToLoadOption), ReadBootOption and the release functions.
           Every variable written here carries the LOAD_OPTION_TRAILER. No state; the order
           variables are OrderVariable.cpp's. **/
#include "BootOptionsInternal.h"

// "Driver" + 4 hex digits + NUL.
#define OPTION_NAME_CHARS  11
#define OPTION_NAME_BYTES  (OPTION_NAME_CHARS * sizeof (CHAR16))

EFI_STATUS
InitializeLoadOption (
  OUT LOAD_OPTION_RECORD               *Option,
  IN  UINTN                            Number,
  IN  UINT32                           OptionType,
  IN  UINT32                           Attributes,
  IN  CONST CHAR16                     *Description,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL   *FilePath,
  IN  CONST UINT8                      *OptionalData OPTIONAL,
  IN  UINT32                           OptionalDataSize,
  IN  CONST LOAD_OPTION_TRAILER        *Trailer OPTIONAL
  )
{
  if ((Option == NULL) || (Description == NULL) || (FilePath == NULL) ||
      ((OptionalData == NULL) != (OptionalDataSize == 0)))
  {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (Option, sizeof (*Option));
  Option->OptionNumber = Number;
  Option->OptionType   = OptionType;
  Option->Attributes   = Attributes;
  Option->Description  = (CHAR16 *)AllocateCopyPool (StrSize (Description), Description);
  Option->FilePath     = DuplicateDevicePath (FilePath);
  if (OptionalData != NULL) {
    Option->OptionalData     = (UINT8 *)AllocateCopyPool (OptionalDataSize, OptionalData);
    Option->OptionalDataSize = OptionalDataSize;
  }

  if ((Option->Description == NULL) || (Option->FilePath == NULL) ||
      ((OptionalData != NULL) && (Option->OptionalData == NULL)))
  {
    // DuplicateDevicePath also fails for a path without a sound end node.
    FreeLoadOption (Option);
    Option->OptionalDataSize = 0;
    return (GetDevicePathSize (FilePath) == 0) ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }

  if (Trailer != NULL) {
    Option->ExtAttributes = Trailer->ExtAttributes;
  }

  Option->Signature = LOAD_OPTION_TRAILER_SIGNATURE;
  return EFI_SUCCESS;
}

EFI_STATUS
LoadOptionToVariable (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  EFI_STATUS           Status;
  CONST CHAR16         *Description;
  UINTN                DescriptionSize;
  UINTN                PathSize;
  UINTN                ImageSize;
  UINT8                *Image;
  UINT8                *Cursor;
  EFI_LOAD_OPTION      Head;
  LOAD_OPTION_TRAILER  Trailer;
  CHAR16               Name[OPTION_NAME_CHARS];

  if ((Option == NULL) || (Option->FilePath == NULL) || (Option->OptionType > LOAD_OPTION_TYPE_DRIVER) ||
      ((Option->OptionalData == NULL) && (Option->OptionalDataSize != 0)))
  {
    return EFI_INVALID_PARAMETER;
  }

  // Unassigned (0x10000) and anything larger has no four-digit name.
  if (Option->OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  // FilePathListLength is 16 bits: a longer path would be cut and the option unreadable.
  PathSize = GetDevicePathSize (Option->FilePath);
  if ((PathSize == 0) || (PathSize > 0xFFFF)) {
    return EFI_INVALID_PARAMETER;
  }

  Description     = (Option->Description != NULL) ? Option->Description : u"";
  DescriptionSize = StrSize (Description);
  ImageSize       = sizeof (EFI_LOAD_OPTION) + DescriptionSize + PathSize + Option->OptionalDataSize +
                    sizeof (LOAD_OPTION_TRAILER);
  Image = (UINT8 *)AllocatePool (ImageSize);
  if (Image == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Bits 28..31 are always 0: whatever a foreign writer left there is not written back. The record
  // is cleared too, so that it matches the variable.
  Option->Signature      = LOAD_OPTION_TRAILER_SIGNATURE;
  Option->ExtAttributes &= ~EXT_ATTR_RESERVED_MASK;
  Trailer.ExtAttributes  = Option->ExtAttributes;
  Trailer.Signature     = Option->Signature;

  Head.Attributes         = Option->Attributes;
  Head.FilePathListLength = (UINT16)PathSize;
  Cursor = Image;
  CopyMem (Cursor, &Head, sizeof (Head));
  Cursor += sizeof (Head);
  CopyMem (Cursor, Description, DescriptionSize);
  Cursor += DescriptionSize;
  CopyMem (Cursor, Option->FilePath, PathSize);
  Cursor += PathSize;
  CopyMem (Cursor, Option->OptionalData, Option->OptionalDataSize);
  Cursor += Option->OptionalDataSize;
  CopyMem (Cursor, &Trailer, sizeof (Trailer));

  UnicodeSPrint (Name, sizeof (Name), (Option->OptionType == LOAD_OPTION_TYPE_BOOT) ? u"Boot%04x" : u"Driver%04x",
                 (UINT32)Option->OptionNumber);
  Status = gRT->SetVariable (Name, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, ImageSize, Image);
  FreePool (Image);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("writing %s failed: %r\n", Name, Status);
  }

  return Status;
}

// Value of one hexadecimal digit of an option name; anything else counts as 0.
STATIC
UINTN
OptionNameDigit (
  IN CHAR16  Char
  )
{
  if ((Char >= u'0') && (Char <= u'9')) {
    return (UINTN)(Char - u'0');
  }

  if ((Char >= u'A') && (Char <= u'F')) {
    return (UINTN)(Char - u'A' + 10);
  }

  return 0;
}

// The option number of "Boot####" or "Driver####": the four characters after the prefix (a
// name that ends early contributes zeros for the missing digits).
STATIC
UINTN
OptionNumberFromName (
  IN CONST CHAR16  *VariableName,
  IN UINTN         PrefixLength
  )
{
  UINTN  Index;
  UINTN  Number;
  UINTN  Length;

  Length = StrnLenS (VariableName, PrefixLength + 4 + 1);
  Number = 0;
  for (Index = PrefixLength; Index < PrefixLength + 4; Index++) {
    Number = (Number << 4) | ((Index < Length) ? OptionNameDigit (VariableName[Index]) : 0);
  }

  return Number;
}

EFI_STATUS
LoadOptionFromVariableData (
  IN  CONST CHAR16        *VariableName,
  IN  CONST UINT8         *Image,
  IN  UINTN               ImageSize,
  OUT LOAD_OPTION_RECORD  *Option
  )
{
  BOOT_MANAGER_OPTION_LAYOUT Layout;
  UINTN                      DataEnd;
  LOAD_OPTION_TRAILER        Trailer;
  BOOLEAN                    HasTrailer;
  UINT32                     OptionType;

  if ((VariableName == NULL) || (Image == NULL) || (Option == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (!BootManagerCheckLoadOption (Image, ImageSize, &Layout)) {
    LOG_WARN ("%s is not a valid load option (%u bytes)\n", VariableName, (UINT32)ImageSize);
    return EFI_INVALID_PARAMETER;
  }

  // The trailer is taken only when a whole one fits after the file-path list: a shorter tail
  // that happens to end in the signature stays OptionalData.
  DataEnd    = ImageSize;
  HasTrailer = FALSE;
  if (ImageSize - Layout.OptionalDataOffset >= sizeof (LOAD_OPTION_TRAILER)) {
    CopyMem (&Trailer, Image + ImageSize - sizeof (LOAD_OPTION_TRAILER), sizeof (Trailer));
    if (Trailer.Signature == LOAD_OPTION_TRAILER_SIGNATURE) {
      HasTrailer = TRUE;
      DataEnd    = ImageSize - sizeof (LOAD_OPTION_TRAILER);
    }
  }

  if (DataEnd - Layout.OptionalDataOffset > 0xFFFFFFFFU) {
    return EFI_INVALID_PARAMETER;
  }

  OptionType = (VariableName[0] == u'B') ? LOAD_OPTION_TYPE_BOOT : LOAD_OPTION_TYPE_DRIVER;
  return InitializeLoadOption (
           Option,
           OptionNumberFromName (VariableName, (OptionType == LOAD_OPTION_TYPE_BOOT) ? 4 : 6),
           OptionType,
           Layout.Attributes,
           (CONST CHAR16 *)(Image + Layout.DescriptionOffset),
           (CONST EFI_DEVICE_PATH_PROTOCOL *)(Image + Layout.FilePathOffset),
           (DataEnd > Layout.OptionalDataOffset) ? Image + Layout.OptionalDataOffset : NULL,
           (UINT32)(DataEnd - Layout.OptionalDataOffset),
           HasTrailer ? &Trailer : NULL
           );
}

EFI_STATUS
VariableToLoadOption (
  IN  CONST CHAR16        *VariableName,
  OUT LOAD_OPTION_RECORD  *Option,
  IN  CONST EFI_GUID      *VendorGuid
  )
{
  EFI_STATUS  Status;
  UINT8       *Image;
  UINTN       ImageSize;

  if ((VendorGuid == NULL) || (VariableName == NULL) || (Option == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = GetVariableAlloc (VariableName, VendorGuid, (VOID **)&Image, &ImageSize);
  if (EFI_ERROR (Status)) {
    // Pool exhaustion is no reason for callers to drop the option as missing.
    return (Status == EFI_OUT_OF_RESOURCES) ? Status : EFI_NOT_FOUND;
  }

  Status = LoadOptionFromVariableData (VariableName, Image, ImageSize, Option);
  FreePool (Image);
  return Status;
}

EFI_STATUS
ReadBootOption (
  IN  UINT16              Number,
  OUT LOAD_OPTION_RECORD  *Option
  )
{
  CHAR16  Name[OPTION_NAME_CHARS];

  if (Option == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (Option, sizeof (*Option));
  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Number);
  return VariableToLoadOption (Name, Option, &gEfiGlobalVariableGuid);
}

EFI_STATUS
FreeLoadOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }

  FreePoolAndNull ((VOID **)&Option->Description);
  FreePoolAndNull ((VOID **)&Option->FilePath);
  FreePoolAndNull ((VOID **)&Option->OptionalData);
  return EFI_SUCCESS;
}

EFI_STATUS
FreeLoadOptions (
  IN LOAD_OPTION_RECORD  *Array,
  IN UINTN               Count
  )
{
  UINTN  Index;

  if (Array == NULL) {
    return EFI_NOT_FOUND;
  }

  for (Index = 0; Index < Count; Index++) {
    FreeLoadOption (&Array[Index]);
  }

  FreePool (Array);
  return EFI_SUCCESS;
}
