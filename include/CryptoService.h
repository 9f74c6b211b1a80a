/** @file  CRYPTO_SERVICE_PROTOCOL: the platform's signature verification, hashing and random
           bytes. One definition for every driver; members are added here as drivers need them.
           Every member may be NULL and is tested before use. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gCryptoServiceProtocolGuid = { 0xEBE5F44E, 0xBE74, 0x4A52, { 0x96, 0xBE, 0xA0, 0xB9, 0xDF, 0x0A, 0xD0, 0x50 } };

// Fills Size bytes of Buffer with random bytes; called without an interface pointer. Context is
// the caller's (the service may mix it in); NULL when the caller has none.
typedef EFI_STATUS (EFIAPI *CRYPTO_GET_RANDOM_BYTES) (OUT VOID *Buffer, IN UINTN Size, IN VOID *Context OPTIONAL);

typedef struct {
  VOID                     *Slot0;
  VOID                     *VerifySignature;      // slot 1 (+0x08), typed by its first user
  VOID                     *HashData;             // slot 2 (+0x10), typed by its first user
  VOID                     *Slots3To49[47];
  CRYPTO_GET_RANDOM_BYTES  GetRandomBytes;        // slot 50 (+0x190 in x64 images)
} CRYPTO_SERVICE_PROTOCOL;

static_assert (OFFSET_OF (CRYPTO_SERVICE_PROTOCOL, VerifySignature) == 1 * sizeof (VOID *), "crypto slot 1");
static_assert (OFFSET_OF (CRYPTO_SERVICE_PROTOCOL, HashData) == 2 * sizeof (VOID *), "crypto slot 2");
static_assert (OFFSET_OF (CRYPTO_SERVICE_PROTOCOL, GetRandomBytes) == 50 * sizeof (VOID *), "crypto slot 50");
