/** @file  Load options of the boot-execution build that exist only here: the Boot#### number an
           in-memory option is stored under, and the exact-size reader of EFI global variables.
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

// Same description, the same file path (equal sizes, equal bytes) and the same optional data.
STATIC
BOOLEAN
IsSameStoredContent (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN CONST LOAD_OPTION_RECORD  *Stored
  )
{
  if ((Option->Description == NULL) || (Stored->Description == NULL)) {
    if (Option->Description != Stored->Description) {
      return FALSE;
    }
  } else if (StrCmp (Option->Description, Stored->Description) != 0) {
    return FALSE;
  }

  // IsDevicePathEqual compares bytes only over paths of one size: a shorter stored path is never
  // read past its end.
  return IsDevicePathEqual (Option->FilePath, Stored->FilePath) &&
         IsBufferEqual (Option->OptionalData, Option->OptionalDataSize, Stored->OptionalData, Stored->OptionalDataSize);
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
      Number = IsSameStoredContent (Option, &Stored) ? Option->OptionNumber : LOAD_OPTION_NUMBER_UNASSIGNED;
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
