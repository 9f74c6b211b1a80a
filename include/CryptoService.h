/** @file  CRYPTO_SERVICE_PROTOCOL: the platform's signature verification, hashing and random
           bytes. One definition for every driver; members are added here as drivers need them.
           Every member may be NULL and is tested before use. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gCryptoServiceProtocolGuid = { 0xEBE5F44E, 0xBE74, 0x4A52, { 0x96, 0xBE, 0xA0, 0xB9, 0xDF, 0x0A, 0xD0, 0x50 } };

// Fills Size bytes of Buffer with random bytes; called without an interface pointer. Context is
// the caller's (the service may mix it in); NULL when the caller has none.
typedef EFI_STATUS (EFIAPI *CRYPTO_GET_RANDOM_BYTES) (OUT VOID *Buffer, IN UINTN Size, IN VOID *Context OPTIONAL);

// Hash algorithms of VerifySignature and HashData.
#define CRYPTO_HASH_SHA256  2

/**
  RSA PKCS#1 v1.5 verification of Signature over the PieceCount pieces of Data (hashed in order
  with HashAlgorithm). Key is the big-endian modulus of KeySize bytes; the public exponent is
  65537. Called without an interface pointer.
  @retval EFI_SUCCESS             the signature is valid.
  @retval EFI_SECURITY_VIOLATION  it is not.
  @retval EFI_INVALID_PARAMETER, EFI_UNSUPPORTED  a missing argument or an unknown algorithm.
**/
typedef EFI_STATUS (EFIAPI *CRYPTO_VERIFY_SIGNATURE) (IN CONST VOID *CONST *Data, IN CONST UINTN *DataSizes,
                                                      IN UINTN PieceCount, IN CONST UINT8 *Key, IN UINTN KeySize,
                                                      IN CONST UINT8 *Signature, IN UINTN SignatureSize,
                                                      IN UINTN HashAlgorithm);
// The digest of Size bytes of Data (Data may be NULL when Size is 0) into Digest (32 bytes for
// SHA-256). Called without an interface pointer.
typedef EFI_STATUS (EFIAPI *CRYPTO_HASH_DATA) (IN UINTN HashAlgorithm, IN CONST VOID *Data OPTIONAL, IN UINTN Size,
                                               OUT UINT8 *Digest);

typedef struct {
  VOID                     *Slot0;
  CRYPTO_VERIFY_SIGNATURE  VerifySignature;       // slot 1 (+0x08)
  CRYPTO_HASH_DATA         HashData;              // slot 2 (+0x10)
  VOID                     *Slots3To49[47];
  CRYPTO_GET_RANDOM_BYTES  GetRandomBytes;        // slot 50 (+0x190 in x64 images)
} CRYPTO_SERVICE_PROTOCOL;

static_assert (OFFSET_OF (CRYPTO_SERVICE_PROTOCOL, VerifySignature) == 1 * sizeof (VOID *), "crypto slot 1");
static_assert (OFFSET_OF (CRYPTO_SERVICE_PROTOCOL, HashData) == 2 * sizeof (VOID *), "crypto slot 2");
static_assert (OFFSET_OF (CRYPTO_SERVICE_PROTOCOL, GetRandomBytes) == 50 * sizeof (VOID *), "crypto slot 50");
