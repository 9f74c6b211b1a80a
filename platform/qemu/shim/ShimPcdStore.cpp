/** @file  The shim's store of the platform's dynamic PCDs and the router that puts it in front
           of the firmware's own PCD database, for both PCD_PROTOCOL (token numbers, and the
           *Ex forms) and the PI PCD protocol (token spaces).

           The modules read and write the platform's PCDs through these protocols, which
           platform/base locates on every call. OVMF's database does not hold those tokens, and
           asking it for a token it does not have is undefined. The router takes the place of
           OVMF's interfaces on their handles (ReinstallProtocolInterface): a token of the store
           is answered from the store; any other token goes to OVMF's database only when that
           database lists it (GetNextToken), and otherwise reads as 0 (NULL) and refuses writes
           with EFI_NOT_FOUND. A store PCD read or written as another kind answers 0 and
           EFI_INVALID_PARAMETER. Drivers of the firmware keep the interfaces they located at
           their start. Every call is logged:
             @@SHIM Pcd.<Member> token=<n> [guid=<g>] name=<name|unknown> route=store|firmware|none ...
           (PiPcd.<Member> for the PI protocol). Owns the interfaces and the store's pointer. **/
#include "ShimInternal.h"
#include <BaseMemoryLib.h>
#include <GuidLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <QemuMarker.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>

// Bounds the walk of the firmware's token list (a database that never ends its list).
#define FIRMWARE_TOKEN_WALK_LIMIT  4096

typedef EFI_STATUS (EFIAPI *NEXT_TOKEN) (IN CONST EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber);

typedef enum { RouteStore, RouteFirmware, RouteNone } ROUTE;

STATIC SHIM_PCD          *mStore;
STATIC UINTN             mCount;
STATIC PCD_PROTOCOL      *mFirmware;
STATIC EFI_PCD_PROTOCOL  *mFirmwarePi;
STATIC PCD_PROTOCOL      mRouter;
STATIC EFI_PCD_PROTOCOL  mRouterPi;

STATIC VOID
LogCall (
  IN CONST CHAR8     *Source,
  IN CONST CHAR8     *Member,
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN UINTN           Token,
  IN CONST SHIM_PCD  *Pcd OPTIONAL,
  IN ROUTE           Route,
  IN EFI_STATUS      Status
  )
{
  STATIC CONST CHAR8 *CONST  RouteText[] = { "store", "firmware", "none" };
  QZ_MARKER_LINE             Line;

  MarkerBegin (&Line, "SHIM", Source, Member);
  MarkerAddDecimal (&Line, "token", Token);
  if (Guid != NULL) {
    MarkerAddGuid (&Line, "guid", Guid);
  }
  MarkerAddAscii (&Line, "name", (Pcd == NULL) ? "unknown" : Pcd->Name);
  MarkerAddAscii (&Line, "route", RouteText[Route]);
  if ((Pcd != NULL) && !EFI_ERROR (Status)) {
    if (Pcd->Kind == ShimPcdText) {
      MarkerAddDecimal (&Line, "size", Pcd->Size);
      MarkerAddUnicode (&Line, "text", (CONST CHAR16 *)Pcd->Value, Pcd->Size / sizeof (CHAR16));
    } else {
      UINT64  Value = 0;
      CopyMem (&Value, Pcd->Value, Pcd->Size);
      MarkerAddHex (&Line, "value", Value);
    }
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

// The store's PCD: Guid NULL looks among the token-number PCDs, else in that token space.
STATIC SHIM_PCD *
FindPcd (
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN UINTN           Token
  )
{
  for (UINTN Index = 0; Index < mCount; Index++) {
    SHIM_PCD  *Pcd = &mStore[Index];
    if ((Pcd->Token == Token) && (Pcd->Ex == (Guid != NULL)) && ((Guid == NULL) || CompareGuid (&Pcd->Guid, Guid))) {
      return Pcd;
    }
  }
  return NULL;
}

// TRUE when the firmware's list (Next) holds the token, in token space Guid or the default one.
STATIC BOOLEAN
FirmwareHas (
  IN NEXT_TOKEN      Next,
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN UINTN           Token
  )
{
  UINTN  At = 0;

  if ((Next == NULL) || (Token == 0)) {
    return FALSE;
  }
  for (UINTN Steps = 0; Steps < FIRMWARE_TOKEN_WALK_LIMIT; Steps++) {
    if (EFI_ERROR (Next (Guid, &At)) || (At == 0)) {
      return FALSE;
    }
    if (At == Token) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC NEXT_TOKEN
FirmwareNext (VOID)
{
  return (mFirmware == NULL) ? NULL : mFirmware->GetNextToken;
}

STATIC NEXT_TOKEN
FirmwarePiNext (VOID)
{
  return (mFirmwarePi == NULL) ? NULL : mFirmwarePi->GetNextToken;
}

// The store's number, 0 for a PCD of another kind.
STATIC UINT64
StoreGet (
  IN CONST CHAR8     *Source,
  IN CONST CHAR8     *Member,
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN SHIM_PCD        *Pcd,
  IN SHIM_PCD_KIND   Kind
  )
{
  UINT64  Value = 0;

  if (Pcd->Kind != Kind) {
    LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, EFI_INVALID_PARAMETER);
    return 0;
  }
  CopyMem (&Value, Pcd->Value, Pcd->Size);
  LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, EFI_SUCCESS);
  return Value;
}

STATIC EFI_STATUS
StoreSet (
  IN CONST CHAR8     *Source,
  IN CONST CHAR8     *Member,
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN SHIM_PCD        *Pcd,
  IN SHIM_PCD_KIND   Kind,
  IN UINT64          Value
  )
{
  EFI_STATUS  Status = EFI_SUCCESS;

  if (Pcd->Kind != Kind) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    CopyMem (Pcd->Value, &Value, Pcd->Size);
  }
  LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, Status);
  return Status;
}

STATIC VOID *
StoreGetPtr (IN CONST CHAR8 *Source, IN CONST CHAR8 *Member, IN CONST EFI_GUID *Guid OPTIONAL, IN SHIM_PCD *Pcd)
{
  if (Pcd->Kind != ShimPcdText) {
    LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, EFI_INVALID_PARAMETER);
    return NULL;
  }
  LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, EFI_SUCCESS);
  return Pcd->Value;
}

STATIC UINTN
StoreGetSize (IN CONST CHAR8 *Source, IN CONST CHAR8 *Member, IN CONST EFI_GUID *Guid OPTIONAL, IN SHIM_PCD *Pcd)
{
  LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, EFI_SUCCESS);
  return Pcd->Size;
}

// A pointer PCD takes up to its largest size; a larger buffer is refused with that size.
STATIC EFI_STATUS
StoreSetPtr (
  IN CONST CHAR8     *Source,
  IN CONST CHAR8     *Member,
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN SHIM_PCD        *Pcd,
  IN OUT UINTN       *SizeOfBuffer,
  IN VOID            *Buffer
  )
{
  EFI_STATUS  Status = EFI_SUCCESS;

  if ((Pcd->Kind != ShimPcdText) || (SizeOfBuffer == NULL) || ((Buffer == NULL) && (*SizeOfBuffer != 0))) {
    Status = EFI_INVALID_PARAMETER;
  } else if (*SizeOfBuffer > Pcd->MaxSize) {
    *SizeOfBuffer = Pcd->MaxSize;
    Status        = EFI_INVALID_PARAMETER;
  } else {
    ZeroMem (Pcd->Value, sizeof (Pcd->Value));
    CopyMem (Pcd->Value, Buffer, *SizeOfBuffer);
    Pcd->Size = *SizeOfBuffer;
  }
  LogCall (Source, Member, Guid, Pcd->Token, Pcd, RouteStore, Status);
  return Status;
}

// One routed member: Store when the store has the token, Firmware when OVMF lists it, else
// logs the refusal and gives Refused.
#define ROUTE_BODY(Source, Member, Guid, Next, Store, Firmware, Refused)                  \
  {                                                                                       \
    SHIM_PCD  *Pcd = FindPcd ((Guid), TokenNumber);                                       \
    if (Pcd != NULL) {                                                                    \
      return Store;                                                                       \
    }                                                                                     \
    if (FirmwareHas ((Next), (Guid), TokenNumber)) {                                      \
      LogCall (Source, Member, (Guid), TokenNumber, NULL, RouteFirmware, EFI_SUCCESS);    \
      return Firmware;                                                                    \
    }                                                                                     \
    LogCall (Source, Member, (Guid), TokenNumber, NULL, RouteNone, EFI_NOT_FOUND);        \
    return Refused;                                                                       \
  }

// PCD_PROTOCOL, token numbers.
#define PCD_GET(Name, Type, Kind)                                                                  \
  STATIC Type EFIAPI Router##Name (IN UINTN TokenNumber)                                           \
  ROUTE_BODY ("Pcd", #Name, (CONST EFI_GUID *)NULL, FirmwareNext (),                               \
              (Type)StoreGet ("Pcd", #Name, NULL, Pcd, Kind), mFirmware->Name (TokenNumber), (Type)0)
#define PCD_SET(Name, Type, Kind)                                                                  \
  STATIC EFI_STATUS EFIAPI Router##Name (IN UINTN TokenNumber, IN Type Value)                      \
  ROUTE_BODY ("Pcd", #Name, (CONST EFI_GUID *)NULL, FirmwareNext (),                               \
              StoreSet ("Pcd", #Name, NULL, Pcd, Kind, (UINT64)Value), mFirmware->Name (TokenNumber, Value), \
              EFI_NOT_FOUND)
// PCD_PROTOCOL *Ex and the PI protocol, token spaces.
#define PCD_GET_EX(Source, Prefix, Name, Member, Next, Type, Kind)                                 \
  STATIC Type EFIAPI Prefix##Name (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber)                  \
  ROUTE_BODY (Source, #Name, Guid, Next, (Type)StoreGet (Source, #Name, Guid, Pcd, Kind),          \
              Member (Guid, TokenNumber), (Type)0)
#define PCD_SET_EX(Source, Prefix, Name, Member, Next, Type, Kind)                                 \
  STATIC EFI_STATUS EFIAPI Prefix##Name (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN Type Value) \
  ROUTE_BODY (Source, #Name, Guid, Next, StoreSet (Source, #Name, Guid, Pcd, Kind, (UINT64)Value), \
              Member (Guid, TokenNumber, Value), EFI_NOT_FOUND)

PCD_GET (Get8, UINT8, ShimPcdUint8)
PCD_GET (Get16, UINT16, ShimPcdUint16)
PCD_GET (Get32, UINT32, ShimPcdUint32)
PCD_GET (Get64, UINT64, ShimPcdUint64)
PCD_GET (GetBool, BOOLEAN, ShimPcdBool)
PCD_SET (Set8, UINT8, ShimPcdUint8)
PCD_SET (Set16, UINT16, ShimPcdUint16)
PCD_SET (Set32, UINT32, ShimPcdUint32)
PCD_SET (Set64, UINT64, ShimPcdUint64)
PCD_SET (SetBool, BOOLEAN, ShimPcdBool)

PCD_GET_EX ("Pcd", Router, Get8Ex, mFirmware->Get8Ex, FirmwareNext (), UINT8, ShimPcdUint8)
PCD_GET_EX ("Pcd", Router, Get16Ex, mFirmware->Get16Ex, FirmwareNext (), UINT16, ShimPcdUint16)
PCD_GET_EX ("Pcd", Router, Get32Ex, mFirmware->Get32Ex, FirmwareNext (), UINT32, ShimPcdUint32)
PCD_GET_EX ("Pcd", Router, Get64Ex, mFirmware->Get64Ex, FirmwareNext (), UINT64, ShimPcdUint64)
PCD_GET_EX ("Pcd", Router, GetBoolEx, mFirmware->GetBoolEx, FirmwareNext (), BOOLEAN, ShimPcdBool)
PCD_SET_EX ("Pcd", Router, Set8Ex, mFirmware->Set8Ex, FirmwareNext (), UINT8, ShimPcdUint8)
PCD_SET_EX ("Pcd", Router, Set16Ex, mFirmware->Set16Ex, FirmwareNext (), UINT16, ShimPcdUint16)
PCD_SET_EX ("Pcd", Router, Set32Ex, mFirmware->Set32Ex, FirmwareNext (), UINT32, ShimPcdUint32)
PCD_SET_EX ("Pcd", Router, Set64Ex, mFirmware->Set64Ex, FirmwareNext (), UINT64, ShimPcdUint64)
PCD_SET_EX ("Pcd", Router, SetBoolEx, mFirmware->SetBoolEx, FirmwareNext (), BOOLEAN, ShimPcdBool)

PCD_GET_EX ("PiPcd", Pi, Get8, mFirmwarePi->Get8, FirmwarePiNext (), UINT8, ShimPcdUint8)
PCD_GET_EX ("PiPcd", Pi, Get16, mFirmwarePi->Get16, FirmwarePiNext (), UINT16, ShimPcdUint16)
PCD_GET_EX ("PiPcd", Pi, Get32, mFirmwarePi->Get32, FirmwarePiNext (), UINT32, ShimPcdUint32)
PCD_GET_EX ("PiPcd", Pi, Get64, mFirmwarePi->Get64, FirmwarePiNext (), UINT64, ShimPcdUint64)
PCD_GET_EX ("PiPcd", Pi, GetBool, mFirmwarePi->GetBool, FirmwarePiNext (), BOOLEAN, ShimPcdBool)
PCD_SET_EX ("PiPcd", Pi, Set8, mFirmwarePi->Set8, FirmwarePiNext (), UINT8, ShimPcdUint8)
PCD_SET_EX ("PiPcd", Pi, Set16, mFirmwarePi->Set16, FirmwarePiNext (), UINT16, ShimPcdUint16)
PCD_SET_EX ("PiPcd", Pi, Set32, mFirmwarePi->Set32, FirmwarePiNext (), UINT32, ShimPcdUint32)
PCD_SET_EX ("PiPcd", Pi, Set64, mFirmwarePi->Set64, FirmwarePiNext (), UINT64, ShimPcdUint64)
PCD_SET_EX ("PiPcd", Pi, SetBool, mFirmwarePi->SetBool, FirmwarePiNext (), BOOLEAN, ShimPcdBool)

STATIC VOID *EFIAPI
RouterGetPtr (IN UINTN TokenNumber)
ROUTE_BODY ("Pcd", "GetPtr", (CONST EFI_GUID *)NULL, FirmwareNext (), StoreGetPtr ("Pcd", "GetPtr", NULL, Pcd),
            mFirmware->GetPtr (TokenNumber), (VOID *)NULL)

STATIC UINTN EFIAPI
RouterGetSize (IN UINTN TokenNumber)
ROUTE_BODY ("Pcd", "GetSize", (CONST EFI_GUID *)NULL, FirmwareNext (), StoreGetSize ("Pcd", "GetSize", NULL, Pcd),
            mFirmware->GetSize (TokenNumber), (UINTN)0)

STATIC EFI_STATUS EFIAPI
RouterSetPtr (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer)
ROUTE_BODY ("Pcd", "SetPtr", (CONST EFI_GUID *)NULL, FirmwareNext (),
            StoreSetPtr ("Pcd", "SetPtr", NULL, Pcd, SizeOfBuffer, Buffer),
            mFirmware->SetPtr (TokenNumber, SizeOfBuffer, Buffer), EFI_NOT_FOUND)

STATIC VOID *EFIAPI
RouterGetPtrEx (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber)
ROUTE_BODY ("Pcd", "GetPtrEx", Guid, FirmwareNext (), StoreGetPtr ("Pcd", "GetPtrEx", Guid, Pcd),
            mFirmware->GetPtrEx (Guid, TokenNumber), (VOID *)NULL)

STATIC UINTN EFIAPI
RouterGetSizeEx (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber)
ROUTE_BODY ("Pcd", "GetSizeEx", Guid, FirmwareNext (), StoreGetSize ("Pcd", "GetSizeEx", Guid, Pcd),
            mFirmware->GetSizeEx (Guid, TokenNumber), (UINTN)0)

STATIC EFI_STATUS EFIAPI
RouterSetPtrEx (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer)
ROUTE_BODY ("Pcd", "SetPtrEx", Guid, FirmwareNext (), StoreSetPtr ("Pcd", "SetPtrEx", Guid, Pcd, SizeOfBuffer, Buffer),
            mFirmware->SetPtrEx (Guid, TokenNumber, SizeOfBuffer, Buffer), EFI_NOT_FOUND)

STATIC VOID *EFIAPI
PiGetPtr (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber)
ROUTE_BODY ("PiPcd", "GetPtr", Guid, FirmwarePiNext (), StoreGetPtr ("PiPcd", "GetPtr", Guid, Pcd),
            mFirmwarePi->GetPtr (Guid, TokenNumber), (VOID *)NULL)

STATIC UINTN EFIAPI
PiGetSize (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber)
ROUTE_BODY ("PiPcd", "GetSize", Guid, FirmwarePiNext (), StoreGetSize ("PiPcd", "GetSize", Guid, Pcd),
            mFirmwarePi->GetSize (Guid, TokenNumber), (UINTN)0)

STATIC EFI_STATUS EFIAPI
PiSetPtr (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer)
ROUTE_BODY ("PiPcd", "SetPtr", Guid, FirmwarePiNext (), StoreSetPtr ("PiPcd", "SetPtr", Guid, Pcd, SizeOfBuffer, Buffer),
            mFirmwarePi->SetPtr (Guid, TokenNumber, SizeOfBuffer, Buffer), EFI_NOT_FOUND)

STATIC VOID EFIAPI
RouterSetSku (IN UINTN SkuId)
{
  if (mFirmware != NULL) {
    mFirmware->SetSku (SkuId);
  }
}

STATIC VOID EFIAPI
PiSetSku (IN UINTN SkuId)
{
  if (mFirmwarePi != NULL) {
    mFirmwarePi->SetSku (SkuId);
  }
}

// Set callbacks of the store's PCDs are not offered: nothing here calls them.
STATIC EFI_STATUS EFIAPI
RouterCallbackOnSet (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK Function)
{
  return FirmwareHas (FirmwareNext (), Guid, TokenNumber) ? mFirmware->CallbackOnSet (Guid, TokenNumber, Function)
                                                          : EFI_NOT_FOUND;
}

STATIC EFI_STATUS EFIAPI
RouterCancelCallback (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK Function)
{
  return FirmwareHas (FirmwareNext (), Guid, TokenNumber) ? mFirmware->CancelCallback (Guid, TokenNumber, Function)
                                                          : EFI_NOT_FOUND;
}

STATIC EFI_STATUS EFIAPI
PiCallbackOnSet (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN EFI_PCD_PROTOCOL_CALLBACK Function)
{
  return FirmwareHas (FirmwarePiNext (), Guid, TokenNumber) ? mFirmwarePi->CallbackOnSet (Guid, TokenNumber, Function)
                                                            : EFI_NOT_FOUND;
}

STATIC EFI_STATUS EFIAPI
PiCancelCallback (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN EFI_PCD_PROTOCOL_CALLBACK Function)
{
  return FirmwareHas (FirmwarePiNext (), Guid, TokenNumber) ? mFirmwarePi->CancelCallback (Guid, TokenNumber, Function)
                                                            : EFI_NOT_FOUND;
}

// Enumeration lists the firmware's tokens only; the store is not part of it.
STATIC EFI_STATUS EFIAPI
RouterGetNextToken (IN CONST EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber)
{
  return (mFirmware == NULL) ? EFI_NOT_FOUND : mFirmware->GetNextToken (Guid, TokenNumber);
}

STATIC EFI_STATUS EFIAPI
RouterGetNextTokenSpace (IN OUT CONST EFI_GUID **Guid)
{
  return (mFirmware == NULL) ? EFI_NOT_FOUND : mFirmware->GetNextTokenSpace (Guid);
}

STATIC EFI_STATUS EFIAPI
PiGetNextToken (IN CONST EFI_GUID *Guid, IN OUT UINTN *TokenNumber)
{
  return (mFirmwarePi == NULL) ? EFI_NOT_FOUND : mFirmwarePi->GetNextToken (Guid, TokenNumber);
}

STATIC EFI_STATUS EFIAPI
PiGetNextTokenSpace (IN OUT CONST EFI_GUID **Guid)
{
  return (mFirmwarePi == NULL) ? EFI_NOT_FOUND : mFirmwarePi->GetNextTokenSpace (Guid);
}

/**
  Puts Interface in front of the firmware's instance of Guid (kept in *Firmware), or installs
  it alone when the firmware has none.

  @retval EFI_SUCCESS    the router answers from now on.
  @retval EFI_NOT_FOUND  the firmware had no such protocol; the router was installed alone.
  @retval other          the boot service's status.
**/
STATIC EFI_STATUS
TakeOver (IN CONST EFI_GUID *Guid, IN VOID *Interface, OUT VOID **Firmware)
{
  EFI_HANDLE  *Handles    = NULL;
  UINTN       HandleCount = 0;
  EFI_HANDLE  Handle      = NULL;
  EFI_STATUS  Status;

  *Firmware = NULL;
  Status    = gBS->LocateHandleBuffer (ByProtocol, Guid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status) || (HandleCount == 0)) {
    Status = gBS->InstallProtocolInterface (&Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  Handle = Handles[0];
  FreePool (Handles);
  Status = gBS->HandleProtocol (Handle, Guid, Firmware);
  if (!EFI_ERROR (Status)) {
    Status = gBS->ReinstallProtocolInterface (Handle, Guid, *Firmware, Interface);
  }
  if (EFI_ERROR (Status)) {
    *Firmware = NULL;
  }
  return Status;
}

// How the store stands to the firmware's own tokens: a collision is worth knowing.
STATIC VOID
LogInstall (IN EFI_STATUS Status, IN EFI_STATUS PiStatus)
{
  QZ_MARKER_LINE  Line;
  UINTN           Collisions = 0;
  UINTN           Tokens     = 0;
  UINTN           Next       = 0;

  for (UINTN Index = 0; Index < mCount; Index++) {
    CONST SHIM_PCD  *Pcd = &mStore[Index];
    Collisions += FirmwareHas (Pcd->Ex ? FirmwarePiNext () : FirmwareNext (), Pcd->Ex ? &Pcd->Guid : NULL, Pcd->Token)
                  ? 1 : 0;
  }
  while ((mFirmware != NULL) && (Tokens < FIRMWARE_TOKEN_WALK_LIMIT) &&
         !EFI_ERROR (mFirmware->GetNextToken (NULL, &Next)) && (Next != 0)) {
    Tokens++;
  }
  MarkerBegin (&Line, "SHIM", "Pcd", "Install");
  MarkerAddDecimal (&Line, "tokens", mCount);
  MarkerAddBool (&Line, "firmware", mFirmware != NULL);
  MarkerAddBool (&Line, "firmware-pi", mFirmwarePi != NULL);
  MarkerAddDecimal (&Line, "firmware-tokens", Tokens);
  MarkerAddDecimal (&Line, "collisions", Collisions);
  MarkerAddStatus (&Line, "status", Status);
  MarkerAddStatus (&Line, "pi-status", PiStatus);
  MarkerEmit (&Line);
}

EFI_STATUS
ShimInstallPcdStore (IN SHIM_PCD *Pcds, IN UINTN Count)
{
  EFI_STATUS  Status;
  EFI_STATUS  PiStatus;

  mStore  = Pcds;
  mCount  = Count;
  mRouter = (PCD_PROTOCOL) {
    RouterSetSku,
    RouterGet8, RouterGet16, RouterGet32, RouterGet64, RouterGetPtr, RouterGetBool, RouterGetSize,
    RouterGet8Ex, RouterGet16Ex, RouterGet32Ex, RouterGet64Ex, RouterGetPtrEx, RouterGetBoolEx, RouterGetSizeEx,
    RouterSet8, RouterSet16, RouterSet32, RouterSet64, RouterSetPtr, RouterSetBool,
    RouterSet8Ex, RouterSet16Ex, RouterSet32Ex, RouterSet64Ex, RouterSetPtrEx, RouterSetBoolEx,
    RouterCallbackOnSet, RouterCancelCallback, RouterGetNextToken, RouterGetNextTokenSpace
  };
  mRouterPi = (EFI_PCD_PROTOCOL) {
    PiSetSku, PiGet8, PiGet16, PiGet32, PiGet64, PiGetPtr, PiGetBool, PiGetSize,
    PiSet8, PiSet16, PiSet32, PiSet64, PiSetPtr, PiSetBool,
    PiCallbackOnSet, PiCancelCallback, PiGetNextToken, PiGetNextTokenSpace
  };
  Status   = TakeOver (&gPcdProtocolGuid, &mRouter, (VOID **)&mFirmware);
  PiStatus = TakeOver (&gEfiPcdProtocolGuid, &mRouterPi, (VOID **)&mFirmwarePi);
  LogInstall (Status, PiStatus);
  return EFI_ERROR (Status) ? Status : PiStatus;
}
