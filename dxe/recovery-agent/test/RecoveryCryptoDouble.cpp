/** @file  The crypto-service double on libcrypto and the test key of test/data. **/
#include "RecoveryRunDoubles.h"

#include <ImageEntry.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace RecoveryTest {

namespace {

// Answers the crypto protocol's SHA-256 and RSA signature calls with libcrypto, and gives tests
// the matching signing side from one key file. TestKeySign and TestKeyModulus both draw on the
// cached TestKey; their output fits Verify, which turns the raw modulus back into a key through
// PublicKey. That key is built with exponent 65537, so the test key must use the same one.
// PublicKey returns null on failure and otherwise a key that its caller frees. InstallCryptoDouble
// has to run before code under test looks the protocol up.
EVP_PKEY *PublicKey (const UINT8 *Modulus, UINTN Size)
{
  BIGNUM          *N = BN_bin2bn (Modulus, (int)Size, nullptr);
  BIGNUM          *E = BN_new ();
  OSSL_PARAM_BLD  *Bld = OSSL_PARAM_BLD_new ();
  OSSL_PARAM      *Params = nullptr;
  EVP_PKEY_CTX    *Ctx = EVP_PKEY_CTX_new_from_name (nullptr, "RSA", nullptr);
  EVP_PKEY        *Key = nullptr;
  if ((N != nullptr) && (E != nullptr) && (Bld != nullptr) && (Ctx != nullptr) && (BN_set_word (E, 65537) == 1) &&
      (OSSL_PARAM_BLD_push_BN (Bld, OSSL_PKEY_PARAM_RSA_N, N) == 1) && (OSSL_PARAM_BLD_push_BN (Bld, OSSL_PKEY_PARAM_RSA_E, E) == 1))
  {
    Params = OSSL_PARAM_BLD_to_param (Bld);
    if ((Params == nullptr) || (EVP_PKEY_fromdata_init (Ctx) != 1) || (EVP_PKEY_fromdata (Ctx, &Key, EVP_PKEY_PUBLIC_KEY, Params) != 1)) {
      Key = nullptr;
    }
  }
  OSSL_PARAM_free (Params);
  EVP_PKEY_CTX_free (Ctx);
  OSSL_PARAM_BLD_free (Bld);
  BN_free (E);
  BN_free (N);
  return Key;
}

EFI_STATUS EFIAPI Verify (CONST VOID *CONST *Data, CONST UINTN *Sizes, UINTN Count, CONST UINT8 *Modulus, UINTN ModulusSize,
                          CONST UINT8 *Signature, UINTN SignatureSize, UINTN Hash)
{
  if (Hash != CRYPTO_HASH_SHA256) {
    return EFI_UNSUPPORTED;
  }
  if ((Data == nullptr) || (Sizes == nullptr) || (Modulus == nullptr) || (Signature == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // An unusable modulus gives a null key and ends as EFI_SECURITY_VIOLATION, just like a signature
  // that does not match. The free calls below accept null.
  EVP_PKEY    *Key = PublicKey (Modulus, ModulusSize);
  EVP_MD_CTX  *Md  = EVP_MD_CTX_new ();
  int         Ok   = 0;
  if ((Key != nullptr) && (Md != nullptr) && (EVP_DigestVerifyInit (Md, nullptr, EVP_sha256 (), nullptr, Key) == 1)) {
    Ok = 1;
    // The pieces feed one digest, so the signature covers their concatenation: "ab" and "c" verify
    // like "abc".
    for (UINTN I = 0; (I < Count) && (Ok == 1); I++) {
      Ok = EVP_DigestVerifyUpdate (Md, Data[I], Sizes[I]);
    }
    // The final call can report failure as 0 or as a negative value, so only exactly 1 counts as a
    // match.
    Ok = (Ok == 1) ? EVP_DigestVerifyFinal (Md, Signature, SignatureSize) : 0;
  }
  EVP_MD_CTX_free (Md);
  EVP_PKEY_free (Key);
  return (Ok == 1) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS EFIAPI Hash (UINTN Algorithm, CONST VOID *Data, UINTN Size, UINT8 *Digest)
{
  if (Algorithm != CRYPTO_HASH_SHA256) {
    return EFI_UNSUPPORTED;
  }
  if ((Digest == nullptr) || ((Data == nullptr) && (Size != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  unsigned int  Length = 0;
  // An empty message may come with null Data; the digest call then gets a valid address and length
  // 0. Digest needs room for 32 bytes, as no size is passed.
  static const uint8_t  Empty = 0;
  return (EVP_Digest ((Data == nullptr) ? &Empty : Data, Size, Digest, &Length, EVP_sha256 (), nullptr) == 1) ? EFI_SUCCESS
                                                                                                            : EFI_DEVICE_ERROR;
}

// CryptoDouble hands out the same table that InstallCryptoDouble installs, so a test's change to
// it is seen through the protocol.
CRYPTO_SERVICE_PROTOCOL  mCrypto = { nullptr, Verify, Hash, {}, nullptr };

// Loads the key on first use and keeps it for later calls, so callers must not free it. A failed
// load throws and leaves Key null, so the next call tries again.
EVP_PKEY *TestKey ()
{
  static EVP_PKEY  *Key = nullptr;
  if (Key == nullptr) {
    FILE  *F = std::fopen (RECOVERY_TEST_DATA "/recovery-test-key.pem", "r");
    if (F == nullptr) {
      throw std::runtime_error ("no test key in " RECOVERY_TEST_DATA);
    }
    Key = PEM_read_PrivateKey (F, nullptr, nullptr, nullptr);
    std::fclose (F);
    if (Key == nullptr) {
      throw std::runtime_error ("unreadable test key");
    }
  }
  return Key;
}

}  // namespace

CRYPTO_SERVICE_PROTOCOL *CryptoDouble () { return &mCrypto; }

void InstallCryptoDouble ()
{
  EFI_HANDLE  Handle = nullptr;
  if (EFI_ERROR (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gCryptoServiceProtocolGuid, EFI_NATIVE_INTERFACE, &mCrypto))) {
    throw std::runtime_error ("installing the crypto double failed");
  }
}

std::vector<uint8_t> TestKeyModulus ()
{
  BIGNUM                *N = nullptr;
  std::vector<uint8_t>  Out (256);
  // Pads with leading zeros to 256 big-endian bytes, the form PublicKey reads; a modulus that does
  // not fit makes this throw.
  if ((EVP_PKEY_get_bn_param (TestKey (), OSSL_PKEY_PARAM_RSA_N, &N) != 1) || (BN_bn2binpad (N, Out.data (), 256) != 256)) {
    throw std::runtime_error ("test key modulus");
  }
  BN_free (N);
  return Out;
}

std::vector<uint8_t> TestKeySign (const std::string &Data)
{
  EVP_MD_CTX            *Md = EVP_MD_CTX_new ();
  // Goes in as the buffer's capacity and comes back as the signature length. 256 bytes means a
  // 2048-bit RSA key; another length throws.
  size_t                Size = 256;
  std::vector<uint8_t>  Out (Size);
  if ((EVP_DigestSignInit (Md, nullptr, EVP_sha256 (), nullptr, TestKey ()) != 1) ||
      (EVP_DigestSign (Md, Out.data (), &Size, (const unsigned char *)Data.data (), Data.size ()) != 1) || (Size != 256))
  {
    throw std::runtime_error ("signing with the test key");
  }
  EVP_MD_CTX_free (Md);
  return Out;
}

std::vector<uint8_t> Sha256 (const std::string &Data)
{
  std::vector<uint8_t>  Out (32);
  unsigned int          Length = 0;
  EVP_Digest (Data.data (), Data.size (), Out.data (), &Length, EVP_sha256 (), nullptr);
  return Out;
}

std::string Sha256Hex (const std::string &Data)
{
  static const char  Digits[] = "0123456789abcdef";
  std::string        Out;
  for (uint8_t B : Sha256 (Data)) {
    // High half first, so byte 0xA7 becomes "a7" and a digest becomes 64 lower-case characters.
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

}  // namespace RecoveryTest
