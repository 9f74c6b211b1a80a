/** @file  The router of PlatformPcdRouter.h. Owns the router's table and the pointer to the
           firmware's own PCD interface; the store belongs to the caller. **/
#include "PlatformPcdRouter.h"
#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <QemuMarker.h>
#include <Protocol/Pcd.h>

// Bound of the walk over the firmware's token list (it holds a few hundred).
#define FIRMWARE_TOKEN_WALK_LIMIT  65536

// Points into the caller's array, which is not copied. The array has to outlive the installed
// router, because every store lookup and store write goes through this pointer.
STATIC PLATFORM_PCD  *mStore;
STATIC UINTN         mCount;
// NULL when no PCD protocol was found at install time. FirmwareHas then returns FALSE, so the
// forwarding paths behind it are never taken.
STATIC PCD_PROTOCOL  *mFirmware;
// Static because the handle database keeps this address after InstallPlatformPcdRouter has
// returned.
STATIC PCD_PROTOCOL  mRouter;

// Emits one marker line for a call. The value is added only when the PCD is in the store and the
// call succeeded, so a refused call shows its name and status alone.
STATIC VOID
LogCall (
  IN CONST CHAR8        *Member,
  IN UINTN              Token,
  IN CONST PLATFORM_PCD *Pcd OPTIONAL,
  IN EFI_STATUS         Status
  )
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "PROBE", "PlatformPcd", Member);
  MarkerAddDecimal (&Line, "token", Token);
  MarkerAddAscii (&Line, "name", (Pcd == NULL) ? "unknown" : Pcd->Name);
  if ((Pcd != NULL) && !EFI_ERROR (Status)) {
    if (Pcd->Kind == PlatformPcdPointer) {
      MarkerAddDecimal (&Line, "size", Pcd->Size);
      // Size counts bytes and the marker wants characters: 10 bytes are 5 CHAR16.
      MarkerAddUnicode (&Line, "text", (CONST CHAR16 *)Pcd->Value, Pcd->Size / sizeof (CHAR16));
    } else {
      // Cleared first because the copy fills only the low MaxSize bytes. With a 2-byte PCD the
      // upper six bytes stay zero, so 0x8A5F prints as just that. MaxSize of a number kind must
      // not exceed 8.
      UINT64  Value = 0;
      CopyMem (&Value, Pcd->Value, Pcd->MaxSize);
      MarkerAddHex (&Line, "value", Value);
    }
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

// Linear search in which the first entry wins if a token appears twice. The result points into the
// store itself, so the setters change the entry in place.
STATIC PLATFORM_PCD *
FindPcd (
  IN UINTN  Token
  )
{
  for (UINTN Index = 0; Index < mCount; Index++) {
    if (mStore[Index].Token == Token) {
      return &mStore[Index];
    }
  }
  return NULL;
}

// TRUE when the firmware's database lists the token (in the token space Guid, or the default one).
STATIC BOOLEAN
FirmwareHas (
  IN CONST EFI_GUID  *Guid OPTIONAL,
  IN UINTN           Token
  )
{
  // Zero asks GetNextToken for the first token. After that, each call takes the previous token and
  // replaces it with its successor.
  UINTN  Next = 0;

  // Token 0 is refused because the walk uses 0 as its start and end mark, so it can never be a
  // match.
  if ((mFirmware == NULL) || (mFirmware->GetNextToken == NULL) || (Token == 0)) {
    return FALSE;
  }
  // The bound ends the walk even if the firmware's list never returns 0 or an error; the token
  // then counts as absent.
  for (UINTN Steps = 0; Steps < FIRMWARE_TOKEN_WALK_LIMIT; Steps++) {
    if (EFI_ERROR (mFirmware->GetNextToken (Guid, &Next)) || (Next == 0)) {
      return FALSE;
    }
    if (Next == Token) {
      return TRUE;
    }
  }
  return FALSE;
}

// Pointer PCDs give 0, which matches no width the number accessors pass, so those accessors refuse
// them. UINT8 and BOOLEAN share width 1, so Get8 on a boolean PCD is accepted.
STATIC UINTN
KindWidth (
  IN PLATFORM_PCD_KIND  Kind
  )
{
  switch (Kind) {
    case PlatformPcdUint8:
    case PlatformPcdBool:
      return 1;
    case PlatformPcdUint16:
      return 2;
    case PlatformPcdUint32:
      return 4;
    case PlatformPcdUint64:
      return 8;
    default:
      return 0;
  }
}

// The store's number of Width bytes, 0 for a PCD of another kind.
STATIC UINT64
StoreNumber (
  IN CONST CHAR8   *Member,
  IN PLATFORM_PCD  *Pcd,
  IN UINTN         Width
  )
{
  UINT64  Value = 0;

  // A getter has no status to return, so a width mismatch reaches the caller as 0 and only the
  // marker line tells it from a stored 0.
  if (KindWidth (Pcd->Kind) != Width) {
    LogCall (Member, Pcd->Token, Pcd, EFI_INVALID_PARAMETER);
    return 0;
  }
  CopyMem (&Value, Pcd->Value, Width);
  LogCall (Member, Pcd->Token, Pcd, EFI_SUCCESS);
  return Value;
}

// A width mismatch leaves the stored value untouched. The log call comes after the copy, so on
// success the line shows the new value.
STATIC EFI_STATUS
StoreSetNumber (
  IN CONST CHAR8   *Member,
  IN PLATFORM_PCD  *Pcd,
  IN UINTN         Width,
  IN UINT64        Value
  )
{
  EFI_STATUS  Status = EFI_SUCCESS;

  if (KindWidth (Pcd->Kind) != Width) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    // Takes the low Width bytes of the widened value, which come first in little-endian memory.
    CopyMem (Pcd->Value, &Value, Width);
  }
  LogCall (Member, Pcd->Token, Pcd, Status);
  return Status;
}

// The store is asked first, so a token present in both places is answered by the store. The
// firmware is called only after FirmwareHas has found the token, since its getter could not report
// an unknown one by status. Name serves as the PCD_PROTOCOL member to call and, as #Name, as the
// logged text. Calls passed on to the firmware are not logged.
#define ROUTER_GET(Name, Type, Width)                                          \
  STATIC Type EFIAPI Router##Name (IN UINTN TokenNumber)                       \
  {                                                                            \
    PLATFORM_PCD  *Pcd = FindPcd (TokenNumber);                                \
    if (Pcd != NULL) {                                                         \
      return (Type)StoreNumber (#Name, Pcd, Width);                            \
    }                                                                          \
    if (FirmwareHas (NULL, TokenNumber)) {                                     \
      return mFirmware->Name (TokenNumber);                                    \
    }                                                                          \
    LogCall (#Name, TokenNumber, NULL, EFI_NOT_FOUND);                         \
    return (Type)0;                                                            \
  }
// Same order as ROUTER_GET: store, then firmware, then a logged EFI_NOT_FOUND. A token held by the
// store is never written to the firmware, even if the firmware has it too.
#define ROUTER_SET(Name, Type, Width)                                          \
  STATIC EFI_STATUS EFIAPI Router##Name (IN UINTN TokenNumber, IN Type Value)  \
  {                                                                            \
    PLATFORM_PCD  *Pcd = FindPcd (TokenNumber);                                \
    if (Pcd != NULL) {                                                         \
      return StoreSetNumber (#Name, Pcd, Width, (UINT64)Value);                \
    }                                                                          \
    if (FirmwareHas (NULL, TokenNumber)) {                                     \
      return mFirmware->Name (TokenNumber, Value);                             \
    }                                                                          \
    LogCall (#Name, TokenNumber, NULL, EFI_NOT_FOUND);                         \
    return EFI_NOT_FOUND;                                                      \
  }
// The store is searched by token number alone, so calls that name a token space skip it and can
// only reach the firmware. A miss gives 0, which is NULL for GetPtrEx.
#define ROUTER_GET_EX(Name, Type)                                                        \
  STATIC Type EFIAPI Router##Name (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber)        \
  {                                                                                      \
    if (FirmwareHas (Guid, TokenNumber)) {                                               \
      return mFirmware->Name (Guid, TokenNumber);                                        \
    }                                                                                    \
    LogCall (#Name, TokenNumber, NULL, EFI_NOT_FOUND);                                   \
    return (Type)0;                                                                      \
  }
#define ROUTER_SET_EX(Name, Type)                                                                  \
  STATIC EFI_STATUS EFIAPI Router##Name (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN Type Value) \
  {                                                                                                \
    if (FirmwareHas (Guid, TokenNumber)) {                                                         \
      return mFirmware->Name (Guid, TokenNumber, Value);                                           \
    }                                                                                              \
    LogCall (#Name, TokenNumber, NULL, EFI_NOT_FOUND);                                             \
    return EFI_NOT_FOUND;                                                                          \
  }

// The first argument must be the exact PCD_PROTOCOL member name, as the macros paste it into both
// the function name and the forwarded call. The width must agree with the type, because it is what
// StoreNumber and StoreSetNumber compare with the PCD's kind.
ROUTER_GET (Get8, UINT8, 1)
ROUTER_GET (Get16, UINT16, 2)
ROUTER_GET (Get32, UINT32, 4)
ROUTER_GET (Get64, UINT64, 8)
ROUTER_GET (GetBool, BOOLEAN, 1)
ROUTER_SET (Set8, UINT8, 1)
ROUTER_SET (Set16, UINT16, 2)
ROUTER_SET (Set32, UINT32, 4)
ROUTER_SET (Set64, UINT64, 8)
ROUTER_SET (SetBool, BOOLEAN, 1)
ROUTER_GET_EX (Get8Ex, UINT8)
ROUTER_GET_EX (Get16Ex, UINT16)
ROUTER_GET_EX (Get32Ex, UINT32)
ROUTER_GET_EX (Get64Ex, UINT64)
ROUTER_GET_EX (GetPtrEx, VOID *)
ROUTER_GET_EX (GetBoolEx, BOOLEAN)
ROUTER_GET_EX (GetSizeEx, UINTN)
ROUTER_SET_EX (Set8Ex, UINT8)
ROUTER_SET_EX (Set16Ex, UINT16)
ROUTER_SET_EX (Set32Ex, UINT32)
ROUTER_SET_EX (Set64Ex, UINT64)
ROUTER_SET_EX (SetBoolEx, BOOLEAN)

STATIC VOID *EFIAPI
RouterGetPtr (IN UINTN TokenNumber)
{
  PLATFORM_PCD  *Pcd = FindPcd (TokenNumber);

  if (Pcd != NULL) {
    LogCall ("GetPtr", TokenNumber, Pcd, EFI_SUCCESS);
    // Hands out the store's own buffer, so a later SetPtr on the same token changes what the
    // caller sees. The kind is not checked here: a number PCD yields a pointer to its raw bytes.
    return Pcd->Value;
  }
  if (FirmwareHas (NULL, TokenNumber)) {
    return mFirmware->GetPtr (TokenNumber);
  }
  LogCall ("GetPtr", TokenNumber, NULL, EFI_NOT_FOUND);
  return NULL;
}

STATIC UINTN EFIAPI
RouterGetSize (IN UINTN TokenNumber)
{
  PLATFORM_PCD  *Pcd = FindPcd (TokenNumber);

  if (Pcd != NULL) {
    // The current size in bytes, not MaxSize; a successful SetPtr changes it. Size queries leave
    // no marker line on any path.
    return Pcd->Size;
  }
  return FirmwareHas (NULL, TokenNumber) ? mFirmware->GetSize (TokenNumber) : 0;
}

STATIC EFI_STATUS EFIAPI
RouterSetPtr (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer)
{
  PLATFORM_PCD  *Pcd = FindPcd (TokenNumber);
  EFI_STATUS    Status = EFI_SUCCESS;

  if (Pcd == NULL) {
    if (FirmwareHas (NULL, TokenNumber)) {
      return mFirmware->SetPtr (TokenNumber, SizeOfBuffer, Buffer);
    }
    LogCall ("SetPtr", TokenNumber, NULL, EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  // Both refusals leave the stored value as it was. For an oversized buffer the caller also gets
  // the limit back: 12 bytes offered to a PCD with MaxSize 10 sets *SizeOfBuffer to 10 and returns
  // EFI_INVALID_PARAMETER.
  if ((Pcd->Kind != PlatformPcdPointer) || (SizeOfBuffer == NULL) || (Buffer == NULL)) {
    Status = EFI_INVALID_PARAMETER;
  } else if (*SizeOfBuffer > Pcd->MaxSize) {
    *SizeOfBuffer = Pcd->MaxSize;
    Status        = EFI_INVALID_PARAMETER;
  } else {
    // Clearing first keeps the tail of a longer old value from surviving: when 4 bytes replace 10,
    // bytes 4 to 9 become zero.
    ZeroMem (Pcd->Value, sizeof (Pcd->Value));
    CopyMem (Pcd->Value, Buffer, *SizeOfBuffer);
    Pcd->Size = *SizeOfBuffer;
  }
  LogCall ("SetPtr", TokenNumber, Pcd, Status);
  return Status;
}

STATIC EFI_STATUS EFIAPI
RouterSetPtrEx (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer)
{
  if (FirmwareHas (Guid, TokenNumber)) {
    return mFirmware->SetPtrEx (Guid, TokenNumber, SizeOfBuffer, Buffer);
  }
  LogCall ("SetPtrEx", TokenNumber, NULL, EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

// Only the firmware hears of the SKU; the store holds one value per token, whatever the SKU.
STATIC VOID EFIAPI
RouterSetSku (IN UINTN SkuId)
{
  if (mFirmware != NULL) {
    mFirmware->SetSku (SkuId);
  }
}

STATIC EFI_STATUS EFIAPI
RouterCallbackOnSet (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK Function)
{
  // Registration looks at the firmware alone, and the store's setters call no callbacks. For a
  // token in both places the registration reaches the firmware, yet a Set through the router
  // changes the store and does not fire it.
  return FirmwareHas (Guid, TokenNumber) ? mFirmware->CallbackOnSet (Guid, TokenNumber, Function) : EFI_NOT_FOUND;
}

STATIC EFI_STATUS EFIAPI
RouterCancelCallback (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber, IN PCD_PROTOCOL_CALLBACK Function)
{
  return FirmwareHas (Guid, TokenNumber) ? mFirmware->CancelCallback (Guid, TokenNumber, Function) : EFI_NOT_FOUND;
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

// Logs how the store's tokens stand to the firmware's own: a collision is worth knowing.
STATIC VOID
LogInstall (
  IN EFI_STATUS  Status
  )
{
  QZ_MARKER_LINE  Line;
  UINTN           Collisions = 0;
  UINTN           Tokens     = 0;
  UINTN           Next       = 0;

  // Counts store entries whose token the firmware also lists in the default token space. For
  // those, the router's plain calls hide the firmware's value.
  for (UINTN Index = 0; Index < mCount; Index++) {
    Collisions += FirmwareHas (NULL, mStore[Index].Token) ? 1 : 0;
  }
  // Walks mFirmware directly, so the count stays the firmware's own even with the router already
  // published. It stops at an error, at token 0 or at the limit.
  while ((mFirmware != NULL) && (mFirmware->GetNextToken != NULL) && (Tokens < FIRMWARE_TOKEN_WALK_LIMIT) &&
         !EFI_ERROR (mFirmware->GetNextToken (NULL, &Next)) && (Next != 0)) {
    Tokens++;
  }
  MarkerBegin (&Line, "PROBE", "PlatformPcd", "Install");
  MarkerAddDecimal (&Line, "tokens", mCount);
  MarkerAddBool (&Line, "firmware", mFirmware != NULL);
  MarkerAddDecimal (&Line, "firmware-tokens", Tokens);
  MarkerAddDecimal (&Line, "collisions", Collisions);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

// Puts the router in place of the firmware's PCD interface, or publishes it alone if there is
// none. EFI_NOT_FOUND from the second case means the router is installed and serves the store,
// with no firmware behind it.
EFI_STATUS
InstallPlatformPcdRouter (
  IN PLATFORM_PCD  *Store,
  IN UINTN         Count
  )
{
  EFI_HANDLE  *Handles     = NULL;
  UINTN       HandleCount  = 0;
  EFI_HANDLE  Handle       = NULL;
  EFI_STATUS  Status;

  // The store and the function table must be ready before the protocol is published, since it can
  // be called from that moment.
  mStore  = Store;
  mCount  = Count;
  // The initializer is positional and has to follow the member order of PCD_PROTOCOL. Neighbours
  // with the same signature, such as CallbackOnSet and CancelCallback, could be swapped without a
  // compile error.
  mRouter = (PCD_PROTOCOL) {
    RouterSetSku,
    RouterGet8, RouterGet16, RouterGet32, RouterGet64, RouterGetPtr, RouterGetBool, RouterGetSize,
    RouterGet8Ex, RouterGet16Ex, RouterGet32Ex, RouterGet64Ex, RouterGetPtrEx, RouterGetBoolEx, RouterGetSizeEx,
    RouterSet8, RouterSet16, RouterSet32, RouterSet64, RouterSetPtr, RouterSetBool,
    RouterSet8Ex, RouterSet16Ex, RouterSet32Ex, RouterSet64Ex, RouterSetPtrEx, RouterSetBoolEx,
    RouterCallbackOnSet, RouterCancelCallback, RouterGetNextToken, RouterGetNextTokenSpace
  };

  Status = gBS->LocateHandleBuffer (ByProtocol, &gPcdProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status) || (HandleCount == 0)) {
    mFirmware = NULL;
    // Handle is still NULL here, so the boot services create a new handle for the router.
    Status    = gBS->InstallProtocolInterface (&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &mRouter);
    LogInstall (EFI_ERROR (Status) ? Status : EFI_NOT_FOUND);
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  // Only the first handle is taken over. Its value is copied out before the buffer that lists the
  // handles is freed.
  Handle = Handles[0];
  FreePool (Handles);
  // The firmware's interface must be fetched before the swap: the reinstall needs it as the old
  // interface, and the router forwards to it afterwards.
  Status = gBS->HandleProtocol (Handle, &gPcdProtocolGuid, (VOID **)&mFirmware);
  if (!EFI_ERROR (Status)) {
    // Replaces the interface on the same handle, so later lookups there find the router. Code that
    // saved the old pointer earlier still calls the firmware directly.
    Status = gBS->ReinstallProtocolInterface (Handle, &gPcdProtocolGuid, mFirmware, &mRouter);
  }
  LogInstall (Status);
  return Status;
}
