// The shim's freestanding SHA-256 and RSA check against libcrypto: digests of many lengths and
// split points, signatures of the recovery test key and of fresh keys, and hand-made blocks that
// break one rule of the PKCS#1 v1.5 layout each.
#include "ShimCryptoCore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// The reference digest, made in one call, against which the shim's piecewise digest is compared.
Bytes OpenSslSha256 (const Bytes &Data)
{
  Bytes         Out (32);
  unsigned int  Size = 0;
  EVP_Digest (Data.data (), Data.size (), Out.data (), &Size, EVP_sha256 (), nullptr);
  return Out;
}

// Feeds the data in two updates, so that bytes of an unfinished block must survive from one call
// to the next. Split must not exceed the data's size, or the second length wraps round. A split at
// 0 or at the end makes one of the updates empty, which must not change the digest.
Bytes ShimSha256 (const Bytes &Data, size_t Split)
{
  SHIM_SHA256  Context;
  Bytes        Out (32);
  ShimSha256Init (&Context);
  ShimSha256Update (&Context, Data.data (), Split);
  ShimSha256Update (&Context, Data.data () + Split, Data.size () - Split);
  ShimSha256Final (&Context, Out.data ());
  return Out;
}

// The generator is taken by reference, so successive calls continue one sequence. With the fixed
// seeds used below, each run tests the same bytes.
Bytes Random (size_t Size, std::mt19937 &Gen)
{
  Bytes  Out (Size);
  for (auto &B : Out) {
    B = (UINT8)Gen ();
  }
  return Out;
}

TEST (ShimCryptoCoreTest, Sha256MatchesLibcrypto)
{
  std::mt19937  Gen (7);
  // Around each padding boundary (55/56/64 bytes), and a large input.
  for (size_t Size : { 0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 1 << 20 }) {
    // SHA-256 appends at least nine bytes, a marker and an eight-byte length. 55 + 9 = 64 just
    // fills one block, while 56 needs a second; 119 and 120 do the same one block later.
    Bytes  Data = Random (Size, Gen);
    // A third of the size mostly falls inside a block: for 1 << 20 bytes it is 349525, which
    // leaves 21 bytes waiting after 5461 whole blocks.
    for (size_t Split : { (size_t)0, Size / 3, Size }) {
      EXPECT_EQ (ShimSha256 (Data, Split), OpenSslSha256 (Data)) << "size " << Size << " split " << Split;
    }
  }
}

// Owns the libcrypto key and frees it with the deleter. Modulus is the big-endian copy that the
// shim's check takes. The unique_ptr makes the type movable but not copyable.
struct KEY {
  std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>  Pkey { nullptr, EVP_PKEY_free };
  Bytes                                                  Modulus;
};

// Takes ownership of Pkey. N starts as null so that libcrypto allocates the number, which then has
// to be freed here. The modulus is written without leading zero bytes, so a 1024-bit key gives 128
// bytes.
KEY LoadKey (EVP_PKEY *Pkey)
{
  KEY     Key;
  BIGNUM  *N = nullptr;
  Key.Pkey.reset (Pkey);
  EXPECT_EQ (EVP_PKEY_get_bn_param (Pkey, "n", &N), 1);
  Key.Modulus.resize ((size_t)BN_num_bytes (N));
  BN_bn2bin (N, Key.Modulus.data ());
  BN_free (N);
  return Key;
}

KEY TestKey ()
{
  FILE      *File = fopen (SHIM_TEST_KEY, "r");
  EVP_PKEY  *Pkey = (File == nullptr) ? nullptr : PEM_read_PrivateKey (File, nullptr, nullptr, nullptr);
  if (File != nullptr) {
    fclose (File);
  }
  // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
  EXPECT_NE (Pkey, nullptr) << SHIM_TEST_KEY;
  return LoadKey (Pkey);
}

// Hashes Data with Md and signs the digest, with libcrypto's default PKCS#1 v1.5 padding for RSA.
// The first EVP_DigestSign call has no output buffer and just reports the size needed; the second
// writes the signature.
Bytes Sign (const KEY &Key, const Bytes &Data, const EVP_MD *Md)
{
  EVP_MD_CTX  *Ctx  = EVP_MD_CTX_new ();
  size_t      Size  = 0;
  Bytes       Out;
  EXPECT_EQ (EVP_DigestSignInit (Ctx, nullptr, Md, nullptr, Key.Pkey.get ()), 1);
  EXPECT_EQ (EVP_DigestSign (Ctx, nullptr, &Size, Data.data (), Data.size ()), 1);
  Out.resize (Size);
  EXPECT_EQ (EVP_DigestSign (Ctx, Out.data (), &Size, Data.data (), Data.size ()), 1);
  EVP_MD_CTX_free (Ctx);
  return Out;
}

// The private operation on a block of our own making (no padding added).
Bytes RawSign (const KEY &Key, const Bytes &Block)
{
  // Without padding the block must be as long as the modulus and numerically below it. The leading
  // zero byte of the blocks made below sees to the second condition.
  EVP_PKEY_CTX  *Ctx  = EVP_PKEY_CTX_new (Key.Pkey.get (), nullptr);
  size_t        Size  = Block.size ();
  Bytes         Out (Size);
  EXPECT_EQ (EVP_PKEY_sign_init (Ctx), 1);
  EXPECT_EQ (EVP_PKEY_CTX_set_rsa_padding (Ctx, RSA_NO_PADDING), 1);
  EXPECT_EQ (EVP_PKEY_sign (Ctx, Out.data (), &Size, Block.data (), Block.size ()), 1);
  EVP_PKEY_CTX_free (Ctx);
  return Out;
}

// Passes the modulus but no public exponent, so keys used here must have the exponent the shim
// works with; EVP_RSA_gen makes keys with 65537.
bool Verify (const KEY &Key, const Bytes &Signature, const Bytes &Digest)
{
  return ShimRsaVerifySha256 (Key.Modulus.data (), Key.Modulus.size (), Signature.data (), Signature.size (),
                              Digest.data ()) != FALSE;
}

TEST (ShimCryptoCoreTest, RsaAcceptsLibcryptoSignaturesAndNothingElse)
{
  std::mt19937  Gen (11);
  std::vector<KEY>  Keys;
  Keys.push_back (TestKey ());
  // Two more key sizes beside the test key, so the check is run with moduli of 128 and 384 bytes
  // as well.
  for (unsigned Bits : { 1024u, 3072u }) {
    Keys.push_back (LoadKey (EVP_RSA_gen (Bits)));
  }
  for (const KEY &Key : Keys) {
    for (size_t Size : { 0, 16, 5000 }) {
      Bytes  Data      = Random (Size, Gen);
      Bytes  Digest    = OpenSslSha256 (Data);
      Bytes  Signature = Sign (Key, Data, EVP_sha256 ());
      EXPECT_TRUE (Verify (Key, Signature, Digest)) << Key.Modulus.size () << " bytes, message " << Size;

      Bytes  OtherDigest = Digest;
      OtherDigest[31] ^= 1;
      EXPECT_FALSE (Verify (Key, Signature, OtherDigest));
      for (size_t At : { (size_t)0, Signature.size () / 2, Signature.size () - 1 }) {
        Bytes  Flipped = Signature;
        // Changes one bit at the start, middle or end. At the first byte the flip may also lift
        // the number to or above the modulus; the signature must be refused either way.
        Flipped[At] ^= 0x10;
        EXPECT_FALSE (Verify (Key, Flipped, Digest)) << "flipped byte " << At;
      }
      // Same digest bytes under SHA-512's DigestInfo is no SHA-256 signature.
      EXPECT_FALSE (Verify (Key, Sign (Key, Data, EVP_sha512 ()), Digest));
    }
  }
}

TEST (ShimCryptoCoreTest, RsaRefusesBlocksThatBreakThePadding)
{
  const KEY     Key    = TestKey ();
  const size_t  Size   = Key.Modulus.size ();
  const Bytes   Digest = OpenSslSha256 (Bytes { 'q', 'z' });
  const Bytes   Info   = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
  // Builds a correct block from its end: 32 digest bytes, the 19 bytes of Info before them, hence
  // Size - 51, and the zero separator at Size - 52. For a 256-byte modulus these start at 224, 205
  // and 204, and FF fills bytes 2 to 203.
  auto          Good   = [&] () {
    Bytes  Block (Size, 0xFF);
    Block[0] = 0x00;
    Block[1] = 0x01;
    Block[Size - 52] = 0x00;
    std::copy (Info.begin (), Info.end (), Block.begin () + (long)(Size - 51));
    std::copy (Digest.begin (), Digest.end (), Block.begin () + (long)(Size - 32));
    return Block;
  };
  // Each row overwrites one byte of a good block. The first writes the value already there, as a
  // control: it shows that the other rows are refused for their changed byte. Size - 51 + 14 is
  // entry 14 of Info, and Size - 33 is its last entry.
  struct { const char *Name; size_t At; UINT8 Value; bool Accepted; } Cases[] = {
    { "well formed", 0, 0x00, true },
    { "block type 2", 1, 0x02, false },
    { "a padding byte not FF", 10, 0xFE, false },
    { "no zero separator", Size - 52, 0xFF, false },
    { "another hash's OID", Size - 51 + 14, 0x03, false },
    { "digest length byte", Size - 33, 0x21, false },
  };
  for (const auto &Case : Cases) {
    Bytes  Block = Good ();
    Block[Case.At] = Case.Value;
    // The changed block is signed with the real private key, so the shim recovers exactly these
    // bytes and the layout check alone decides.
    EXPECT_EQ (Verify (Key, RawSign (Key, Block), Digest), Case.Accepted) << Case.Name;
  }
  // A signature of the modulus's size that is not below it, an even modulus, a size mismatch.
  Bytes  Signature = RawSign (Key, Good ());
  EXPECT_FALSE (Verify (Key, Key.Modulus, Digest));
  Bytes  Even = Key.Modulus;
  // An RSA modulus is a product of odd primes, so clearing its lowest bit does change it.
  Even.back () &= 0xFE;
  EXPECT_FALSE (ShimRsaVerifySha256 (Even.data (), Size, Signature.data (), Size, Digest.data ()));
  // The buffer is still whole; it is the stated length alone that no longer agrees with the
  // modulus.
  EXPECT_FALSE (ShimRsaVerifySha256 (Key.Modulus.data (), Size, Signature.data (), Size - 1, Digest.data ()));
}

}  // namespace
