/** @file  Reading and writing the manufacturing variables the records are filled from. The
           buffers belong to the callers. **/
#include "OemSmbiosInternal.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>

EFI_STATUS
ReadVariableInto (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            *Buffer,
  IN  UINTN           BufferSize,
  OUT UINTN           *DataSize OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINTN       Size = BufferSize;

  ZeroMem (Buffer, BufferSize);
  Status = gRT->GetVariable (Name, Guid, NULL, &Size, Buffer);
  if (EFI_ERROR (Status)) {
    // A failed read may have left part of the data behind; the caller sees zeros only.
    ZeroMem (Buffer, BufferSize);
    Size = 0;
  }
  if (DataSize != NULL) {
    *DataSize = Size;
  }
  return Status;
}

MACHINE_UNIQUE_DATA *
ReadMachineUniqueData (
  VOID
  )
{
  MACHINE_UNIQUE_DATA  *Data;
  EFI_STATUS           Status;
  UINTN                Size;

  Data = (MACHINE_UNIQUE_DATA *)AllocateZeroPool (sizeof (MACHINE_UNIQUE_DATA));
  if (Data == NULL) {
    LOG_ERROR ("OemSmbios: no pool for QZ_MUD\n");
    return NULL;
  }

  Status = ReadVariableInto (MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gFactoryDataVariableGuid, Data,
                             sizeof (MACHINE_UNIQUE_DATA), &Size);
  if (!EFI_ERROR (Status) && (Size != sizeof (MACHINE_UNIQUE_DATA))) {
    // A short variable is not the layout the fields are read from, and writing the 390-byte
    // buffer back would replace it with one made up here.
    LOG_WARN ("OemSmbios: QZ_MUD is %u bytes, not %u; ignored\n", (UINT32)Size,
              (UINT32)sizeof (MACHINE_UNIQUE_DATA));
    Status = EFI_BAD_BUFFER_SIZE;
  }
  if (EFI_ERROR (Status)) {
    if (Status != EFI_NOT_FOUND) {
      LOG_WARN ("OemSmbios: QZ_MUD unreadable: %r\n", Status);
    }
    FreePool (Data);
    return NULL;
  }
  return Data;
}

EFI_STATUS
WriteMachineUniqueData (
  IN CONST MACHINE_UNIQUE_DATA  *Data
  )
{
  EFI_STATUS  Status;

  Status = gRT->SetVariable (MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gFactoryDataVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             sizeof (MACHINE_UNIQUE_DATA), Data);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("OemSmbios: writing QZ_MUD failed: %r\n", Status);
  }
  return Status;
}
