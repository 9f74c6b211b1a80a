/** @file  SHA-256 (FIPS 180-4) and the RSA PKCS#1 v1.5 check over Montgomery arithmetic on
           32-bit limbs. Verification only: nothing here is secret, so nothing runs in constant
           time. **/
#include "ShimCryptoCore.h"

namespace {

// Hashes data and decides whether a signature matches a digest. The hash side runs Init, then
// Update as often as needed, then Final; the context holds the chaining state and a partly filled
// block, and Compress folds in each full block. The signature side turns big-endian bytes into
// limbs, raises the signature to 65537 with MontMul, and compares the resulting bytes with the
// expected padding, prefix and digest. The two sides share no state, so the caller hashes first
// and passes the digest in.
constexpr UINT32  kRound[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// N must stay within 1 to 31: a count of 0 would shift by 32, which is undefined for a 32-bit
// value.
inline UINT32 Rotr (UINT32 X, UINT32 N) { return (X >> N) | (X << (32 - N)); }

VOID
Compress (UINT32 State[8], CONST UINT8 *Block)
{
  UINT32  W[64];
  UINT32  S[8];

  for (UINTN I = 0; I < 16; I++) {
    // The casts come before the shifts because a UINT8 promotes to signed int, where a top byte of
    // 0x80 or more shifted by 24 would overflow.
    W[I] = ((UINT32)Block[4 * I] << 24) | ((UINT32)Block[4 * I + 1] << 16) | ((UINT32)Block[4 * I + 2] << 8) | Block[4 * I + 3];
  }
  for (UINTN I = 16; I < 64; I++) {
    UINT32  S0 = Rotr (W[I - 15], 7) ^ Rotr (W[I - 15], 18) ^ (W[I - 15] >> 3);
    UINT32  S1 = Rotr (W[I - 2], 17) ^ Rotr (W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  for (UINTN I = 0; I < 8; I++) {
    S[I] = State[I];
  }
  // S[0] to S[7] are the working variables a to h. T1 and T2 must be taken before the shift, and
  // the shift runs from S[7] down so that no value is overwritten before it is copied.
  for (UINTN I = 0; I < 64; I++) {
    UINT32  T1 = S[7] + (Rotr (S[4], 6) ^ Rotr (S[4], 11) ^ Rotr (S[4], 25)) + ((S[4] & S[5]) ^ (~S[4] & S[6])) + kRound[I] + W[I];
    UINT32  T2 = (Rotr (S[0], 2) ^ Rotr (S[0], 13) ^ Rotr (S[0], 22)) + ((S[0] & S[1]) ^ (S[0] & S[2]) ^ (S[1] & S[2]));
    S[7] = S[6];
    S[6] = S[5];
    S[5] = S[4];
    S[4] = S[3] + T1;
    S[3] = S[2];
    S[2] = S[1];
    S[1] = S[0];
    S[0] = T1 + T2;
  }
  for (UINTN I = 0; I < 8; I++) {
    State[I] += S[I];
  }
}

constexpr UINTN  kMaxLimbs = SHIM_RSA_MAX_BYTES / 4;

// Size big-endian bytes as Count little-endian 32-bit limbs.
VOID
FromBytes (OUT UINT32 *Limb, IN UINTN Count, IN CONST UINT8 *Bytes, IN UINTN Size)
{
  // Clearing first matters because the bytes are ORed in, and limbs above a short input must read
  // as zero. Size may not exceed 4 * Count. With Size 5, byte 0 has Bit 32 and lands in the low
  // byte of limb 1.
  for (UINTN I = 0; I < Count; I++) {
    Limb[I] = 0;
  }
  for (UINTN I = 0; I < Size; I++) {
    UINTN  Bit = (Size - 1 - I) * 8;
    Limb[Bit / 32] |= (UINT32)Bytes[I] << (Bit % 32);
  }
}

// -1 / 0 / 1 as A is below, equal to or above B.
INTN
Compare (IN CONST UINT32 *A, IN CONST UINT32 *B, IN UINTN Count)
{
  // The most significant limb that differs decides, so the scan starts at the top; testing before
  // the decrement lets the unsigned index stop after 0.
  for (UINTN I = Count; I-- > 0;) {
    if (A[I] != B[I]) {
      return (A[I] < B[I]) ? -1 : 1;
    }
  }
  return 0;
}

// A -= B; returns the borrow.
UINT32
Subtract (IN OUT UINT32 *A, IN CONST UINT32 *B, IN UINTN Count)
{
  UINT64  Borrow = 0;

  for (UINTN I = 0; I < Count; I++) {
    UINT64  D = (UINT64)A[I] - B[I] - Borrow;
    A[I]   = (UINT32)D;
    // A negative difference wraps in 64 bits and sets bit 32. For 0 - 1 the limb becomes
    // 0xFFFFFFFF and the borrow 1.
    Borrow = (D >> 32) & 1;
  }
  return (UINT32)Borrow;
}

// Out = A * B / 2^(32 Count) mod N (CIOS); A and B below N, Out may alias neither.
VOID
MontMul (OUT UINT32 *Out, IN CONST UINT32 *A, IN CONST UINT32 *B, IN CONST UINT32 *N, IN UINTN Count, IN UINT32 NInv)
{
  UINT32  T[kMaxLimbs + 2];

  for (UINTN I = 0; I < Count + 2; I++) {
    T[I] = 0;
  }
  for (UINTN I = 0; I < Count; I++) {
    UINT64  Carry = 0;
    for (UINTN J = 0; J < Count; J++) {
      // The sum cannot overflow: the largest product plus two largest limbs is exactly 2^64 - 1.
      UINT64  V = (UINT64)T[J] + (UINT64)A[J] * B[I] + Carry;
      T[J]  = (UINT32)V;
      Carry = V >> 32;
    }
    UINT64  V = (UINT64)T[Count] + Carry;
    T[Count]     = (UINT32)V;
    T[Count + 1] = (UINT32)(V >> 32);

    // M makes the lowest limb of T + M * N zero, so only its carry is kept and the loop below
    // stores each limb one place lower, dividing by 2^32. This relies on NInv being -N^-1 mod
    // 2^32.
    UINT32  M = T[0] * NInv;
    Carry = ((UINT64)T[0] + (UINT64)M * N[0]) >> 32;
    for (UINTN J = 1; J < Count; J++) {
      V        = (UINT64)T[J] + (UINT64)M * N[J] + Carry;
      T[J - 1] = (UINT32)V;
      Carry    = V >> 32;
    }
    V            = (UINT64)T[Count] + Carry;
    T[Count - 1] = (UINT32)V;
    T[Count]     = T[Count + 1] + (UINT32)(V >> 32);
  }
  // With both inputs below N the total is below 2N, so one subtraction is enough. When T[Count] is
  // set, the borrow dropped here cancels that extra limb.
  if ((T[Count] != 0) || (Compare (T, N, Count) >= 0)) {
    Subtract (T, N, Count);
  }
  for (UINTN I = 0; I < Count; I++) {
    Out[I] = T[I];
  }
}

// The DER prefix of a SHA-256 DigestInfo.
constexpr UINT8  kSha256Info[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };

}  // namespace

VOID
ShimSha256Init (OUT SHIM_SHA256 *Context)
{
  constexpr UINT32  Initial[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
  for (UINTN I = 0; I < 8; I++) {
    Context->State[I] = Initial[I];
  }
  Context->Length = 0;
  Context->Used   = 0;
}

VOID
ShimSha256Update (IN OUT SHIM_SHA256 *Context, IN CONST VOID *Data, IN UINTN Size)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Data;

  Context->Length += Size;
  for (UINTN I = 0; I < Size; I++) {
    // Used stays below 64 between calls, so there is always room for the next byte, and input may
    // be split at any point without changing the digest.
    Context->Block[Context->Used++] = Bytes[I];
    if (Context->Used == sizeof (Context->Block)) {
      Compress (Context->State, Context->Block);
      Context->Used = 0;
    }
  }
}

VOID
ShimSha256Final (IN OUT SHIM_SHA256 *Context, OUT UINT8 Digest[SHIM_SHA256_SIZE])
{
  // The bit length is taken before padding, since the padding goes through ShimSha256Update and
  // raises Length too.
  UINT64  Bits = Context->Length * 8;
  UINT8   Pad  = 0x80;
  UINT8   Zero = 0;
  UINT8   Tail[8];

  ShimSha256Update (Context, &Pad, 1);
  // Leaves exactly eight bytes for the length. A 3-byte message gets 52 zeros; a 60-byte one gets
  // three to complete its block and 56 more in the next.
  while (Context->Used != 56) {
    ShimSha256Update (Context, &Zero, 1);
  }
  for (UINTN I = 0; I < 8; I++) {
    Tail[I] = (UINT8)(Bits >> (56 - 8 * I));
  }
  ShimSha256Update (Context, Tail, sizeof (Tail));
  for (UINTN I = 0; I < 8; I++) {
    for (UINTN J = 0; J < 4; J++) {
      Digest[4 * I + J] = (UINT8)(Context->State[I] >> (24 - 8 * J));
    }
  }
}

BOOLEAN
ShimRsaVerifySha256 (
  IN CONST UINT8  *Modulus,
  IN UINTN        ModulusSize,
  IN CONST UINT8  *Signature,
  IN UINTN        SignatureSize,
  IN CONST UINT8  Digest[SHIM_SHA256_SIZE]
  )
{
  UINT32  N[kMaxLimbs], S[kMaxLimbs], R2[kMaxLimbs], X[kMaxLimbs], Y[kMaxLimbs], One[kMaxLimbs];
  UINT8   Block[SHIM_RSA_MAX_BYTES];
  UINTN   Count;
  UINT32  NInv;

  // The order matters: pointers and sizes are checked before Modulus is indexed. An odd modulus is
  // needed for the inverse mod 2^32 to exist, and the size limit keeps Count within the fixed
  // arrays.
  if ((Modulus == NULL) || (Signature == NULL) || (Digest == NULL) || (SignatureSize != ModulusSize) ||
      (ModulusSize < 64) || (ModulusSize > SHIM_RSA_MAX_BYTES) || (Modulus[0] == 0) || ((Modulus[ModulusSize - 1] & 1) == 0))
  {
    return FALSE;
  }
  Count = (ModulusSize + 3) / 4;
  FromBytes (N, Count, Modulus, ModulusSize);
  FromBytes (S, Count, Signature, SignatureSize);
  // MontMul needs operands below N, and this also refuses S + N as a second form of the same
  // signature.
  if (Compare (S, N, Count) >= 0) {
    return FALSE;
  }
  // -N^-1 mod 2^32 by Newton's iteration (each step doubles the correct low bits).
  NInv = 1;
  // For odd N[0] the start value 1 is right in one bit, so five steps give 2, 4, 8, 16 and finally
  // 32 bits.
  for (UINTN I = 0; I < 5; I++) {
    NInv *= 2 - N[0] * NInv;
  }
  NInv = 0 - NInv;
  // R^2 mod N with R = 2^(32 Count): 1 doubled 64 Count times, reduced at every step.
  for (UINTN I = 0; I < Count; I++) {
    R2[I]  = 0;
    One[I] = 0;
  }
  R2[0]  = 1;
  One[0] = 1;
  // A 256-byte modulus has 64 limbs, so 4096 doublings give 2^4096, the square of R = 2^2048. Top
  // keeps the bit shifted out of the highest limb, which also means the value exceeds N.
  for (UINTN Step = 0; Step < 64 * Count; Step++) {
    UINT32  Top = R2[Count - 1] >> 31;
    for (UINTN I = Count; I-- > 1;) {
      R2[I] = (R2[I] << 1) | (R2[I - 1] >> 31);
    }
    R2[0] <<= 1;
    if ((Top != 0) || (Compare (R2, N, Count) >= 0)) {
      Subtract (R2, N, Count);
    }
  }
  // S^65537: into Montgomery form, sixteen squarings, one multiplication, back out.
  MontMul (X, S, R2, N, Count, NInv);
  for (UINTN I = 0; I < Count; I++) {
    Y[I] = X[I];
  }
  for (UINTN I = 0; I < 16; I++) {
    UINT32  T[kMaxLimbs];
    MontMul (T, Y, Y, N, Count, NInv);
    for (UINTN J = 0; J < Count; J++) {
      Y[J] = T[J];
    }
  }
  MontMul (S, Y, X, N, Count, NInv);
  // Multiplying by plain 1 divides by R once more, which leaves the ordinary, fully reduced value
  // in X.
  MontMul (X, S, One, N, Count, NInv);

  for (UINTN I = 0; I < ModulusSize; I++) {
    UINTN  Bit = (ModulusSize - 1 - I) * 8;
    Block[I] = (UINT8)(X[Bit / 32] >> (Bit % 32));
  }
  // 00 01 FF..FF 00 DigestInfo Digest, at least eight bytes of FF.
  UINTN  InfoAt = ModulusSize - SHIM_SHA256_SIZE - sizeof (kSha256Info);
  // For 256 bytes InfoAt is 205, so the zero separator sits at 204 and FF must fill 2 to 203.
  if ((Block[0] != 0x00) || (Block[1] != 0x01) || (InfoAt < 11) || (Block[InfoAt - 1] != 0x00)) {
    return FALSE;
  }
  for (UINTN I = 2; I < InfoAt - 1; I++) {
    if (Block[I] != 0xFF) {
      return FALSE;
    }
  }
  // The prefix is matched byte for byte rather than parsed, and its position is fixed by the
  // modulus size, so just one encoding is accepted.
  UINT8  Differ = 0;
  for (UINTN I = 0; I < sizeof (kSha256Info); I++) {
    Differ |= Block[InfoAt + I] ^ kSha256Info[I];
  }
  for (UINTN I = 0; I < SHIM_SHA256_SIZE; I++) {
    Differ |= Block[InfoAt + sizeof (kSha256Info) + I] ^ Digest[I];
  }
  return (Differ == 0) ? TRUE : FALSE;
}
