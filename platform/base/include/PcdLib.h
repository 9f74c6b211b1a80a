/** @file  The firmware core's PCD access for modules: dynamic PCDs by token number (PCD_PROTOCOL)
           and by token-space GUID (the Ex forms). The protocol is located on every call; without
           it reads give 0 (NULL, FALSE) and writes EFI_NOT_FOUND. **/
#pragma once
#include <Uefi.h>

UINT8    LibPcdGet8 (IN UINTN TokenNumber);
UINT16   LibPcdGet16 (IN UINTN TokenNumber);
UINT32   LibPcdGet32 (IN UINTN TokenNumber);
UINT64   LibPcdGet64 (IN UINTN TokenNumber);
BOOLEAN  LibPcdGetBool (IN UINTN TokenNumber);
VOID     *LibPcdGetPtr (IN UINTN TokenNumber);
UINTN    LibPcdGetSize (IN UINTN TokenNumber);
UINT8    LibPcdGetEx8 (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
UINT16   LibPcdGetEx16 (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
UINT32   LibPcdGetEx32 (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
UINT64   LibPcdGetEx64 (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
BOOLEAN  LibPcdGetExBool (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
VOID     *LibPcdGetExPtr (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);

// Each returns the protocol's status (EFI_INVALID_PARAMETER for a size the PCD does not take).
EFI_STATUS  LibPcdSet8S (IN UINTN TokenNumber, IN UINT8 Value);
EFI_STATUS  LibPcdSet16S (IN UINTN TokenNumber, IN UINT16 Value);
EFI_STATUS  LibPcdSet32S (IN UINTN TokenNumber, IN UINT32 Value);
EFI_STATUS  LibPcdSet64S (IN UINTN TokenNumber, IN UINT64 Value);
EFI_STATUS  LibPcdSetBoolS (IN UINTN TokenNumber, IN BOOLEAN Value);
EFI_STATUS  LibPcdSetPtrS (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN CONST VOID *Buffer);
EFI_STATUS  LibPcdSetEx8S (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
EFI_STATUS  LibPcdSetEx16S (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
EFI_STATUS  LibPcdSetEx32S (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
EFI_STATUS  LibPcdSetEx64S (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
EFI_STATUS  LibPcdSetExBoolS (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value);
EFI_STATUS  LibPcdSetExPtrS (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer,
                             IN CONST VOID *Buffer);
