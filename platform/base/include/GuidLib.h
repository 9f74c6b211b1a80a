/** @file  GUID comparison and copies. GUIDs may sit at any address (inside packed records),
           so every function works bytewise. **/
#pragma once
#include <UefiBaseType.h>

// TRUE when the two GUIDs hold the same 16 bytes.
BOOLEAN   CompareGuid (IN CONST EFI_GUID *Guid1, IN CONST EFI_GUID *Guid2);

// Copies the 16 bytes of SourceGuid. Returns DestinationGuid.
EFI_GUID  *CopyGuid (OUT EFI_GUID *DestinationGuid, IN CONST EFI_GUID *SourceGuid);

// TRUE when all 16 bytes are zero.
BOOLEAN   IsZeroGuid (IN CONST EFI_GUID *Guid);
