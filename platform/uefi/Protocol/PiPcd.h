/** @file  The PI PCD protocol: every access names the token space GUID and the token number. Member
           order is the interface: SetSku, 7 Get, 6 Set, then the callback and enumeration services. **/
#pragma once
#include "../UefiBaseType.h"

// Declares the function table through which modules read, change and watch platform configuration
// values. A caller locates the table by its GUID, then identifies a value by token space and token
// number and picks the accessor that matches the value's type. Getters hand back the bare value
// while setters return a status, and a registered callback ties the two sides together by running
// when a token is set. The members take no This pointer, so one table serves its callers as a set
// of plain functions.
inline constexpr EFI_GUID gEfiPcdProtocolGuid = {
  0x13a3f0f6, 0x264a, 0x3ef0, { 0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34 }
};

// Zero names no token, which lets GetNextToken use it as the starting value of an enumeration and
// as the mark that the last token has been passed.
#define EFI_PCD_INVALID_TOKEN_NUMBER  ((UINTN)0)

typedef VOID (EFIAPI *EFI_PCD_PROTOCOL_SET_SKU) (IN UINTN SkuId);

// There is no status in the getters' results, so a caller cannot detect a wrong token or a
// mismatched size from the return value; the token must exist and have the type asked for.
typedef UINT8 (EFIAPI *EFI_PCD_PROTOCOL_GET_8) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16 (EFIAPI *EFI_PCD_PROTOCOL_GET_16) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32 (EFIAPI *EFI_PCD_PROTOCOL_GET_32) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64 (EFIAPI *EFI_PCD_PROTOCOL_GET_64) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
// Returns the address of the data, not a copy for the caller to free. Its length is not part of
// the result and comes from GetSize with the same GUID and token.
typedef VOID *(EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN (EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);

typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_8) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_16) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_32) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_64) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
// *SizeOfValue: bytes to set; on EFI_INVALID_PARAMETER it returns the PCD's maximum size.
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                           IN OUT UINTN *SizeOfValue, IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN) (IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                           IN BOOLEAN Value);

// TokenData and TokenDataSize describe the value being set. A handler registered for several
// tokens tells them apart by Guid and CallBackToken.
typedef VOID (EFIAPI *EFI_PCD_PROTOCOL_CALLBACK) (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                  IN OUT VOID *TokenData, IN UINTN TokenDataSize);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET) (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                               IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// Takes the same GUID, token and function as the registration, since no separate registration
// handle is ever issued.
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK) (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                               IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN) (IN CONST EFI_GUID *Guid, IN OUT UINTN *TokenNumber);
// Start with *Guid NULL to get the first token space and feed each result back in. Use *Guid only
// after a successful return, as an error ends the walk.
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE) (IN OUT CONST EFI_GUID **Guid);

typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU               SetSku;
  EFI_PCD_PROTOCOL_GET_8                 Get8;
  EFI_PCD_PROTOCOL_GET_16                Get16;
  EFI_PCD_PROTOCOL_GET_32                Get32;
  EFI_PCD_PROTOCOL_GET_64                Get64;
  EFI_PCD_PROTOCOL_GET_POINTER           GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN           GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE              GetSize;
  EFI_PCD_PROTOCOL_SET_8                 Set8;
  EFI_PCD_PROTOCOL_SET_16                Set16;
  EFI_PCD_PROTOCOL_SET_32                Set32;
  EFI_PCD_PROTOCOL_SET_64                Set64;
  EFI_PCD_PROTOCOL_SET_POINTER           SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN           SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET       CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK       CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN        GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE  GetNextTokenSpace;
} EFI_PCD_PROTOCOL;

// Each member is one function pointer, so slot N lies at N pointer sizes: Set8 follows SetSku and
// seven getters, giving slot 8, or offset 64 with 8-byte pointers.
#define QZ_PIPCD_SLOT(Index)  ((Index) * sizeof (VOID *))
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, Get8) == QZ_PIPCD_SLOT (1), "pi pcd Get8");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, GetBool) == QZ_PIPCD_SLOT (6), "pi pcd GetBool");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, GetSize) == QZ_PIPCD_SLOT (7), "pi pcd GetSize");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, Set8) == QZ_PIPCD_SLOT (8), "pi pcd Set8");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, Set32) == QZ_PIPCD_SLOT (10), "pi pcd Set32");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, SetPtr) == QZ_PIPCD_SLOT (12), "pi pcd SetPtr");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, SetBool) == QZ_PIPCD_SLOT (13), "pi pcd SetBool");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, CallbackOnSet) == QZ_PIPCD_SLOT (14), "pi pcd CallbackOnSet");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, GetNextTokenSpace) == QZ_PIPCD_SLOT (17), "pi pcd GetNextTokenSpace");
// Eighteen pointers make 144 bytes with 8-byte pointers; a member added or dropped anywhere fails
// here even if the spot checks above still hold.
static_assert (sizeof (EFI_PCD_PROTOCOL) == QZ_PIPCD_SLOT (18), "pi pcd size");
