/** @file  Load options of the boot-execution build that exist only here: the Boot#### number an
           in-memory option is stored under, the exact-size reader of EFI global variables and
           the load-option reader built on it.
           The other load-option functions of this build share their code with the boot-option
           library (LoadOption.h). No state. **/
#include "BootExecutionInternal.h"

VOID *
GetEfiGlobalVariableAlloc (
  IN  CONST CHAR16  *Name,
  IN  VOID          *Reserved OPTIONAL,
  OUT UINTN         *Size
  )
{
  EFI_STATUS  Status;
  UINTN       DataSize;
  VOID        *Buffer;

  if (Size != NULL) {
    *Size = 0;
  }

  if ((Name == NULL) || (Size == NULL)) {
    return NULL;
  }

  DataSize = 0;
  Status   = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &DataSize, NULL);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (DataSize == 0)) {
    return NULL;
  }

  Buffer = AllocatePool (DataSize);
  if (Buffer == NULL) {
    return NULL;
  }

  // A variable that grew since the probe answers EFI_BUFFER_TOO_SMALL here and is not read.
  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &DataSize, Buffer);
  if (EFI_ERROR (Status)) {
    FreePool (Buffer);
    return NULL;
  }

  *Size = DataSize;
  return Buffer;
}

EFI_STATUS
VariableToLoadOption (
  IN  CONST CHAR16        *VariableName,
  OUT LOAD_OPTION_RECORD  *Option
  )
{
  EFI_STATUS  Status;
  VOID        *Image;
  UINTN       ImageSize;

  if ((VariableName == NULL) || (Option == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // An exact-size buffer: the parser has no slack past the variable's last byte.
  Image = GetEfiGlobalVariableAlloc (VariableName, NULL, &ImageSize);
  if (Image == NULL) {
    return EFI_NOT_FOUND;
  }

  Status = LoadOptionFromVariableData (VariableName, (CONST UINT8 *)Image, ImageSize, Option);
  FreePool (Image);
  return Status;
}

UINTN
FindBootOptionNumber (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  LOAD_OPTION_RECORD  Stored;
  LOAD_OPTION_RECORD  *Options;
  UINTN               Count;
  INTN                Index;
  UINTN               Number;

  if (Option == NULL) {
    return LOAD_OPTION_NUMBER_UNASSIGNED;
  }

  if (Option->OptionNumber <= LOAD_OPTION_NUMBER_MAX) {
    if (!EFI_ERROR (ReadBootOption ((UINT16)Option->OptionNumber, &Stored))) {
      Number = IsSameOptionContent (Option, &Stored) ? Option->OptionNumber : LOAD_OPTION_NUMBER_UNASSIGNED;
      FreeLoadOption (&Stored);
      if (Number != LOAD_OPTION_NUMBER_UNASSIGNED) {
        return Number;
      }
    }
  }

  Options = GetBootOrderOptions (&Count);
  if (Options == NULL) {
    return LOAD_OPTION_NUMBER_UNASSIGNED;
  }

  Index  = FindLoadOptionIndex (Option, Options, Count);
  Number = (Index < 0) ? LOAD_OPTION_NUMBER_UNASSIGNED : Options[Index].OptionNumber;
  FreeLoadOptions (Options, Count);
  return Number;
}
