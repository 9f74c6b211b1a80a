/** @file  Pool allocation over the boot services (gBS): every buffer is EfiBootServicesData.
           DXE code only; the PEI image has no pool. **/
#pragma once
#include <UefiBaseType.h>

// A new buffer of AllocationSize bytes, or NULL when the pool is exhausted.
VOID  *AllocatePool (IN UINTN AllocationSize);

// As AllocatePool, with the buffer cleared.
VOID  *AllocateZeroPool (IN UINTN AllocationSize);

// A new buffer holding a copy of AllocationSize bytes of Buffer, or NULL (also when Buffer is NULL).
VOID  *AllocateCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer);

// A new zeroed buffer of NewSize bytes holding the first MIN (OldSize, NewSize) bytes of
// OldBuffer, which is then freed. On failure NULL is returned and OldBuffer is left as it was.
VOID  *ReallocatePool (IN UINTN OldSize, IN UINTN NewSize, IN VOID *OldBuffer OPTIONAL);

// Returns Buffer to the pool. NULL is ignored.
VOID  FreePool (IN VOID *Buffer OPTIONAL);
