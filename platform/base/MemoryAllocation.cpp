/** @file  Pool allocation over gBS. Every buffer is EfiBootServicesData. **/
#include "MemoryAllocationLib.h"
#include "BaseMemoryLib.h"
#include "DebugLog.h"
#include "ImageEntry.h"

// Reports a failed allocation as NULL and builds the zeroed, copied and resized variants on the
// plain one. The caller owns the returned buffer and hands it back through FreePool. gBS must be
// set first, which RunDxeImageEntry does before it runs the constructor and entry.
VOID *
AllocatePool (
  IN UINTN  AllocationSize
  )
{
  VOID        *Buffer;
  EFI_STATUS  Status;

  ASSERT (gBS != NULL);
  Buffer = NULL;
  Status = gBS->AllocatePool (EfiBootServicesData, AllocationSize, &Buffer);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  return Buffer;
}

VOID *
AllocateZeroPool (
  IN UINTN  AllocationSize
  )
{
  VOID  *Buffer;

  Buffer = AllocatePool (AllocationSize);
  if (Buffer != NULL) {
    ZeroMem (Buffer, AllocationSize);
  }
  return Buffer;
}

VOID *
AllocateCopyPool (
  IN UINTN       AllocationSize,
  IN CONST VOID  *Buffer
  )
{
  VOID  *Copy;

  ASSERT ((Buffer != NULL) || (AllocationSize == 0));
  if ((Buffer == NULL) && (AllocationSize != 0)) {
    return NULL;
  }
  Copy = AllocatePool (AllocationSize);
  if (Copy != NULL) {
    CopyMem (Copy, Buffer, AllocationSize);
  }
  return Copy;
}

VOID *
ReallocatePool (
  IN UINTN  OldSize,
  IN UINTN  NewSize,
  IN VOID   *OldBuffer OPTIONAL
  )
{
  VOID  *NewBuffer;

  // The new buffer is obtained before the old one is freed, so on failure the caller still owns
  // OldBuffer with its contents intact.
  NewBuffer = AllocateZeroPool (NewSize);
  if ((NewBuffer != NULL) && (OldBuffer != NULL)) {
    // Growing from 16 to 24 bytes copies 16 and leaves the last 8 zero; shrinking drops the
    // excess.
    CopyMem (NewBuffer, OldBuffer, MIN (OldSize, NewSize));
    FreePool (OldBuffer);
  }
  return NewBuffer;
}

VOID
FreePool (
  IN VOID  *Buffer OPTIONAL
  )
{
  EFI_STATUS  Status;

  if (Buffer == NULL) {
    return;
  }
  ASSERT (gBS != NULL);
  Status = gBS->FreePool (Buffer);
  // A failure means Buffer was not pool: a caller's bug, and nothing is left to undo here.
  ASSERT (!EFI_ERROR (Status));
}
