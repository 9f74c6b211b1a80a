/** @file  PCD access over the PCD protocol (token numbers) and the PI PCD protocol (token-space
           GUIDs). Keeps no pointer between calls: the protocol may come and go with the POST. **/
#include "PcdLib.h"
#include "ImageEntry.h"

#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>

// Forwards PCD reads and writes to one of two protocols: Pcd serves the calls that take a bare
// token number, PiPcd those that also take a GUID. Each call looks its protocol up again and falls
// back to a fixed result when there is none. Four macros generate the accessors that pass plain
// values, while the two pointer setters are written out because they also carry a buffer size.
STATIC
PCD_PROTOCOL *
Pcd (
  VOID
  )
{
  VOID  *Protocol = NULL;
  // The gBS test comes first so that a call made before RunDxeImageEntry has set it ends like a
  // missing protocol instead of dereferencing NULL.
  if ((gBS == NULL) || EFI_ERROR (gBS->LocateProtocol (&gPcdProtocolGuid, NULL, &Protocol))) {
    return NULL;
  }
  return (PCD_PROTOCOL *)Protocol;
}

STATIC
EFI_PCD_PROTOCOL *
PiPcd (
  VOID
  )
{
  VOID  *Protocol = NULL;
  if ((gBS == NULL) || EFI_ERROR (gBS->LocateProtocol (&gEfiPcdProtocolGuid, NULL, &Protocol))) {
    return NULL;
  }
  return (EFI_PCD_PROTOCOL *)Protocol;
}

// Without the protocol a getter gives 0, FALSE or NULL, which the caller can't tell from a PCD
// that really holds that value.
#define QZ_PCD_GET(Name, Type, Member)                    \
  Type Name (IN UINTN TokenNumber) {                      \
    PCD_PROTOCOL  *P = Pcd ();                            \
    return (P == NULL) ? (Type)0 : P->Member (TokenNumber); \
  }
#define QZ_PCD_GET_EX(Name, Type, Member)                            \
  Type Name (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber) {        \
    EFI_PCD_PROTOCOL  *P = PiPcd ();                                 \
    return (P == NULL) ? (Type)0 : P->Member (Guid, TokenNumber);    \
  }
// Unlike the getters, a setter can report the missing protocol, and otherwise it passes on the
// protocol's own status.
#define QZ_PCD_SET(Name, Type, Member)                                  \
  EFI_STATUS Name (IN UINTN TokenNumber, IN Type Value) {               \
    PCD_PROTOCOL  *P = Pcd ();                                          \
    return (P == NULL) ? EFI_NOT_FOUND : P->Member (TokenNumber, Value); \
  }
#define QZ_PCD_SET_EX(Name, Type, Member)                                             \
  EFI_STATUS Name (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN Type Value) {    \
    EFI_PCD_PROTOCOL  *P = PiPcd ();                                                  \
    return (P == NULL) ? EFI_NOT_FOUND : P->Member (Guid, TokenNumber, Value);        \
  }

// Each line expands to a whole function, so it takes no semicolon. This one defines LibPcdGet8,
// which returns P->Get8 (TokenNumber), or (UINT8)0 when Pcd () finds nothing.
QZ_PCD_GET (LibPcdGet8, UINT8, Get8)
QZ_PCD_GET (LibPcdGet16, UINT16, Get16)
QZ_PCD_GET (LibPcdGet32, UINT32, Get32)
QZ_PCD_GET (LibPcdGet64, UINT64, Get64)
QZ_PCD_GET (LibPcdGetBool, BOOLEAN, GetBool)
QZ_PCD_GET (LibPcdGetPtr, VOID *, GetPtr)
QZ_PCD_GET (LibPcdGetSize, UINTN, GetSize)
QZ_PCD_GET_EX (LibPcdGetEx8, UINT8, Get8)
QZ_PCD_GET_EX (LibPcdGetEx16, UINT16, Get16)
QZ_PCD_GET_EX (LibPcdGetEx32, UINT32, Get32)
QZ_PCD_GET_EX (LibPcdGetEx64, UINT64, Get64)
QZ_PCD_GET_EX (LibPcdGetExBool, BOOLEAN, GetBool)
QZ_PCD_GET_EX (LibPcdGetExPtr, VOID *, GetPtr)
QZ_PCD_SET (LibPcdSet8S, UINT8, Set8)
QZ_PCD_SET (LibPcdSet16S, UINT16, Set16)
QZ_PCD_SET (LibPcdSet32S, UINT32, Set32)
QZ_PCD_SET (LibPcdSet64S, UINT64, Set64)
QZ_PCD_SET (LibPcdSetBoolS, BOOLEAN, SetBool)
QZ_PCD_SET_EX (LibPcdSetEx8S, UINT8, Set8)
QZ_PCD_SET_EX (LibPcdSetEx16S, UINT16, Set16)
QZ_PCD_SET_EX (LibPcdSetEx32S, UINT32, Set32)
QZ_PCD_SET_EX (LibPcdSetEx64S, UINT64, Set64)
QZ_PCD_SET_EX (LibPcdSetExBoolS, BOOLEAN, SetBool)

EFI_STATUS
LibPcdSetPtrS (
  IN UINTN       TokenNumber,
  IN OUT UINTN   *SizeOfBuffer,
  IN CONST VOID  *Buffer
  )
{
  PCD_PROTOCOL  *P = Pcd ();
  // The cast drops CONST only to fit the SetPtr parameter. SizeOfBuffer is handed on as a pointer
  // so the protocol can update it; with no protocol it keeps the caller's value.
  return (P == NULL) ? EFI_NOT_FOUND : P->SetPtr (TokenNumber, SizeOfBuffer, (VOID *)Buffer);
}

EFI_STATUS
LibPcdSetExPtrS (
  IN CONST EFI_GUID  *Guid,
  IN UINTN           TokenNumber,
  IN OUT UINTN       *SizeOfBuffer,
  IN CONST VOID      *Buffer
  )
{
  EFI_PCD_PROTOCOL  *P = PiPcd ();
  return (P == NULL) ? EFI_NOT_FOUND : P->SetPtr (Guid, TokenNumber, SizeOfBuffer, (VOID *)Buffer);
}
