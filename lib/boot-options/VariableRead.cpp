/** @file  GetVariableAlloc: reads a UEFI variable into a new pool buffer of at least 512 bytes,
           with 4 zero bytes after the data, so a UCS-2 string read this way is terminated and a
           short record reads as zeroes past its stored size. No state. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <DriverUtilities.h>

// Smallest buffer handed out, and the zero bytes always left after the data.
#define VARIABLE_ALLOC_MINIMUM  512
#define VARIABLE_ALLOC_PADDING  4

EFI_STATUS
GetVariableAlloc (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            **Data,
  OUT UINTN           *Size OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINTN       DataSize;
  UINTN       BufferSize;

  if (Size != NULL) {
    *Size = 0;
  }

  if ((Name == NULL) || (Guid == NULL) || (Data == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Data    = NULL;
  DataSize = 0;
  Status   = gRT->GetVariable (Name, Guid, NULL, &DataSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // EFI_NOT_FOUND for a missing variable; a zero-size success cannot happen in a sound store.
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  if (DataSize > MAX_UINTN - VARIABLE_ALLOC_PADDING) {
    return EFI_OUT_OF_RESOURCES;
  }

  BufferSize = (DataSize < VARIABLE_ALLOC_MINIMUM - VARIABLE_ALLOC_PADDING) ? VARIABLE_ALLOC_MINIMUM
                                                                            : DataSize + VARIABLE_ALLOC_PADDING;
  *Data = AllocateZeroPool (BufferSize);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // A variable that grew since the probe answers EFI_BUFFER_TOO_SMALL here and is not read.
  Status = gRT->GetVariable (Name, Guid, NULL, &DataSize, *Data);
  if (EFI_ERROR (Status) || (DataSize > BufferSize - VARIABLE_ALLOC_PADDING)) {
    FreePoolAndNull (Data);
    return EFI_ERROR (Status) ? Status : EFI_BAD_BUFFER_SIZE;
  }

  ((UINT8 *)*Data)[DataSize]     = 0;
  ((UINT8 *)*Data)[DataSize + 1] = 0;
  ((UINT8 *)*Data)[DataSize + 2] = 0;
  ((UINT8 *)*Data)[DataSize + 3] = 0;
  if (Size != NULL) {
    *Size = DataSize;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
GetVariableAlloc (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            **Data
  )
{
  return GetVariableAlloc (Name, Guid, Data, NULL);
}
