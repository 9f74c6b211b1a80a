/** @file  The firmware core's PCD protocol (token-number access to dynamic PCDs, with the token-space
           GUID forms as *Ex). Member order is the interface: 8 Get, 7 GetEx, 6 Set, 6 SetEx, then the
           callback and enumeration services. **/
#pragma once
#include "../UefiBaseType.h"

// Gives access to platform configuration values through one table of function pointers. Unlike the
// other protocols here, its functions take no This pointer, so a caller locates the interface by
// GUID and calls its members with just a token number. The plain forms use that number alone, and
// the Ex forms add a token-space GUID. Other members watch a token for changes or walk through the
// tokens and spaces that exist. The slot asserts guard the member order, on which separately built
// callers depend.
inline constexpr EFI_GUID gPcdProtocolGuid = {
  0x11b34006, 0xd85b, 0x4d0a, { 0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7 }
};

// Zero names no token, which lets it serve as both the start and the end mark of an enumeration
// with GetNextToken.
#define PCD_INVALID_TOKEN_NUMBER  ((UINTN)0)

// Selects the SKU whose values later calls use for PCDs that differ by SKU. It returns nothing, so
// the caller gets no sign of whether the SkuId was accepted.
typedef VOID (EFIAPI *PCD_PROTOCOL_SET_SKU) (IN UINTN SkuId);

// The getters return the value itself and no status. A returned 0 therefore cannot be told apart
// from a failed lookup, and the caller must pass a valid token of the matching width.
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET8) (IN UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET16) (IN UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET32) (IN UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET64) (IN UINTN TokenNumber);
// Returns an address without a length; use the size getter with the same token to learn how many
// bytes may be read.
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER) (IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_BOOLEAN) (IN UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PROTOCOL_GET_SIZE) (IN UINTN TokenNumber);

// In the Ex forms a token number is unique only within its token space: token 5 under one GUID and
// token 5 under another are different PCDs. Guid and TokenNumber must therefore always be passed
// as a pair.
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET_EX_8) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET_EX_16) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET_EX_32) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET_EX_64) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PROTOCOL_GET_EX_SIZE) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);

// The setters, unlike the getters, return a status that should be checked. The function chosen
// must match the size the PCD was declared with, so a 32-bit PCD is written with the 32-bit setter
// even when the value would fit in a byte.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET8) (IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET16) (IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET32) (IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET64) (IN UINTN TokenNumber, IN UINT64 Value);
// *SizeOfBuffer: bytes to set; on EFI_INVALID_PARAMETER it returns the PCD's maximum size.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_POINTER) (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer,
                                                       IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_BOOLEAN) (IN UINTN TokenNumber, IN BOOLEAN Value);

typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_8) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_16) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_32) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_64) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
// SizeOfBuffer is both input and output, as in the plain form, so it must point to a writable
// variable. Set it again before a retry, because a failed call may have changed it.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_POINTER) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                          IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                          IN BOOLEAN Value);

// Type of the function a client supplies, called when the watched token is set. CallBackGuid is
// NULL for a token without a token space. TokenData points to the new data and TokenDataSize gives
// its length in bytes, so one callback can serve tokens of several sizes.
typedef VOID (EFIAPI *PCD_PROTOCOL_CALLBACK) (IN CONST EFI_GUID *CallBackGuid OPTIONAL, IN UINTN CallBackToken,
                                              IN OUT VOID *TokenData, IN UINTN TokenDataSize);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET) (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber,
                                                          IN PCD_PROTOCOL_CALLBACK CallBackFunction);
// Takes the same GUID, token and function as the registration, since together they identify it. A
// driver that unloads must cancel first, or a later set would call into freed code.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK) (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber,
                                                           IN PCD_PROTOCOL_CALLBACK CallBackFunction);
// Start with *TokenNumber 0; PCD_INVALID_TOKEN_NUMBER comes back after the last token.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN) (IN CONST EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber);
// Start with *Guid NULL; NULL comes back after the last token space.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE) (IN OUT CONST EFI_GUID **Guid);

// The order of the members is the binary interface. Inserting, removing or moving one makes
// callers jump to the wrong function, even though the source still compiles wherever no assert
// covers the slot.
typedef struct {
  // Occupies slot 0, which is why the getters start at slot 1.
  PCD_PROTOCOL_SET_SKU              SetSku;

  PCD_PROTOCOL_GET8                 Get8;
  PCD_PROTOCOL_GET16                Get16;
  PCD_PROTOCOL_GET32                Get32;
  PCD_PROTOCOL_GET64                Get64;
  PCD_PROTOCOL_GET_POINTER          GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN          GetBool;
  PCD_PROTOCOL_GET_SIZE             GetSize;

  // Slots 8 to 14, each 7 above its plain counterpart: Get8 is slot 1 and Get8Ex is slot 8.
  PCD_PROTOCOL_GET_EX_8             Get8Ex;
  PCD_PROTOCOL_GET_EX_16            Get16Ex;
  PCD_PROTOCOL_GET_EX_32            Get32Ex;
  PCD_PROTOCOL_GET_EX_64            Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER       GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN       GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE          GetSizeEx;

  PCD_PROTOCOL_SET8                 Set8;
  PCD_PROTOCOL_SET16                Set16;
  PCD_PROTOCOL_SET32                Set32;
  PCD_PROTOCOL_SET64                Set64;
  PCD_PROTOCOL_SET_POINTER          SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN          SetBool;

  // Slots 21 to 26, each 6 above its plain counterpart, as there is no setter for a size.
  PCD_PROTOCOL_SET_EX_8             Set8Ex;
  PCD_PROTOCOL_SET_EX_16            Set16Ex;
  PCD_PROTOCOL_SET_EX_32            Set32Ex;
  PCD_PROTOCOL_SET_EX_64            Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER       SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN       SetBoolEx;

  PCD_PROTOCOL_CALLBACK_ONSET       CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK      CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN       GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE  GetNextTokenSpace;
} PCD_PROTOCOL;

// Turns a member index into a byte offset, which works because the table holds nothing but
// function pointers. Slot 8 is offset 64 with 8-byte pointers and 32 with 4-byte ones.
#define QZ_PCD_SLOT(Index)  ((Index) * sizeof (VOID *))
static_assert (OFFSET_OF (PCD_PROTOCOL, Get8) == QZ_PCD_SLOT (1), "pcd Get8");
static_assert (OFFSET_OF (PCD_PROTOCOL, Get16) == QZ_PCD_SLOT (2), "pcd Get16");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetPtr) == QZ_PCD_SLOT (5), "pcd GetPtr");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetBool) == QZ_PCD_SLOT (6), "pcd GetBool");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetSize) == QZ_PCD_SLOT (7), "pcd GetSize");
static_assert (OFFSET_OF (PCD_PROTOCOL, Get8Ex) == QZ_PCD_SLOT (8), "pcd Get8Ex");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetBoolEx) == QZ_PCD_SLOT (13), "pcd GetBoolEx");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetSizeEx) == QZ_PCD_SLOT (14), "pcd GetSizeEx");
static_assert (OFFSET_OF (PCD_PROTOCOL, Set8) == QZ_PCD_SLOT (15), "pcd Set8");
static_assert (OFFSET_OF (PCD_PROTOCOL, Set16) == QZ_PCD_SLOT (16), "pcd Set16");
static_assert (OFFSET_OF (PCD_PROTOCOL, Set32) == QZ_PCD_SLOT (17), "pcd Set32");
static_assert (OFFSET_OF (PCD_PROTOCOL, SetPtr) == QZ_PCD_SLOT (19), "pcd SetPtr");
static_assert (OFFSET_OF (PCD_PROTOCOL, SetBool) == QZ_PCD_SLOT (20), "pcd SetBool");
static_assert (OFFSET_OF (PCD_PROTOCOL, Set8Ex) == QZ_PCD_SLOT (21), "pcd Set8Ex");
static_assert (OFFSET_OF (PCD_PROTOCOL, Set32Ex) == QZ_PCD_SLOT (23), "pcd Set32Ex");
static_assert (OFFSET_OF (PCD_PROTOCOL, SetBoolEx) == QZ_PCD_SLOT (26), "pcd SetBoolEx");
static_assert (OFFSET_OF (PCD_PROTOCOL, CallbackOnSet) == QZ_PCD_SLOT (27), "pcd CallbackOnSet");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetNextToken) == QZ_PCD_SLOT (29), "pcd GetNextToken");
static_assert (OFFSET_OF (PCD_PROTOCOL, GetNextTokenSpace) == QZ_PCD_SLOT (30), "pcd GetNextTokenSpace");
// The last member is slot 30, so 31 slots make the whole table: 248 bytes with 8-byte pointers,
// 124 with 4-byte ones.
static_assert (sizeof (PCD_PROTOCOL) == QZ_PCD_SLOT (31), "pcd size");
