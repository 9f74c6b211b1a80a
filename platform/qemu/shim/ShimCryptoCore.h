/** @file  The shim's own SHA-256 and RSA signature check (PKCS#1 v1.5 with SHA-256, public
           exponent 65537), freestanding so the same code runs in the shim image and in the host
           tests that hold it against libcrypto. Pure: no firmware services. **/
#pragma once
#include <Uefi.h>

#define SHIM_SHA256_SIZE       32
#define SHIM_RSA_MAX_BYTES     512   // moduli up to 4096 bits

typedef struct {
  UINT32  State[8];
  UINT64  Length;       // bytes hashed so far
  UINT8   Block[64];
  UINTN   Used;         // bytes waiting in Block
} SHIM_SHA256;

VOID ShimSha256Init (OUT SHIM_SHA256 *Context);
VOID ShimSha256Update (IN OUT SHIM_SHA256 *Context, IN CONST VOID *Data, IN UINTN Size);
VOID ShimSha256Final (IN OUT SHIM_SHA256 *Context, OUT UINT8 Digest[SHIM_SHA256_SIZE]);

/**
  Checks Signature against Digest under the big-endian Modulus (exponent 65537).

  @retval TRUE   Signature ^ 65537 mod Modulus is the PKCS#1 v1.5 block of a SHA-256 DigestInfo
                 holding Digest.
  @retval FALSE  it is not, or the sizes differ, the modulus is even, below 512 bits, above
                 SHIM_RSA_MAX_BYTES, or the signature is not below it.
**/
BOOLEAN
ShimRsaVerifySha256 (
  IN CONST UINT8  *Modulus,
  IN UINTN        ModulusSize,
  IN CONST UINT8  *Signature,
  IN UINTN        SignatureSize,
  IN CONST UINT8  Digest[SHIM_SHA256_SIZE]
  );
