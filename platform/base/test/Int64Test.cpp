/** @file  64-bit arithmetic: the division cores behind the IA-32 image's compiler helpers
           against native division, the helpers' own assembly run on a 32-bit host, and the
           MathLib functions. **/
#include <MathLib.h>
#include "Int64Division.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

// Values sit on both sides of the 32-bit and 64-bit limits and sign bits, where division built
// from 32-bit steps has to carry between halves or change path.
const std::vector<unsigned long long>  mEdgeValues = {
  0, 1, 2, 3, 7, 10, 0x7FFFFFFFULL, 0x80000000ULL, 0xFFFFFFFEULL, 0xFFFFFFFFULL, 0x100000000ULL, 0x100000001ULL,
  0x1FFFFFFFFULL, 0x123456789ULL, 0xFFFFFFFF00000000ULL, 0xFFFFFFFF00000001ULL, 0x123456789ABCDEF0ULL,
  0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 0x8000000000000001ULL, 0xFFFFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL,
};

// Edge values crossed with themselves, then pseudo-random operands of every magnitude.
std::vector<std::pair<unsigned long long, unsigned long long>> Operands ()
{
  std::vector<std::pair<unsigned long long, unsigned long long>>  Pairs;
  for (unsigned long long A : mEdgeValues) {
    for (unsigned long long B : mEdgeValues) {
      // Zero stays in as a dividend but not as a divisor, for which native division is undefined.
      // The 22 values thus give 22 * 21 = 462 pairs.
      if (B != 0) {
        Pairs.emplace_back (A, B);
      }
    }
  }
  // A fixed seed gives the same operands on each run, so a failure can be repeated. It must not be
  // zero, because the xorshift steps below would then yield zero forever.
  unsigned long long  State = 0x9E3779B97F4A7C15ULL;
  for (int Index = 0; Index < 4096; Index++) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    // The two shifts run through all 64 * 64 combinations in 4096 rounds, pairing long and short
    // operands. Index 200, for example, shifts A by 200 % 64 = 8 and B by 200 / 64 = 3.
    unsigned long long  A = State >> (Index % 64);
    unsigned long long  B = (State * 0x2545F4914F6CDD1DULL) >> ((Index / 64) % 64);
    // A large shift can leave B at zero, so 1 takes its place to keep the divisor valid.
    Pairs.emplace_back (A, (B == 0) ? 1 : B);
  }
  return Pairs;
}

TEST (Int64Division, UnsignedCoreMatchesNative)
{
  for (auto &Pair : Operands ()) {
    unsigned long long  Remainder = 0;
    ASSERT_EQ (QzDivRemU64 (Pair.first, Pair.second, &Remainder), Pair.first / Pair.second) << Pair.first << " / " << Pair.second;
    ASSERT_EQ (Remainder, Pair.first % Pair.second) << Pair.first << " % " << Pair.second;
  }
}

// Reuses the unsigned pairs with their bits read as signed, so values from 0x8000000000000000 up
// become negative. The remainder takes the dividend's sign: 0xFFFFFFFFFFFFFFFE by 3 is -2 / 3,
// quotient 0 and remainder -2.
TEST (Int64Division, SignedCoreTruncatesTowardZero)
{
  for (auto &Pair : Operands ()) {
    long long  A         = (long long)Pair.first;
    long long  B         = (long long)Pair.second;
    long long  Remainder = 0;
    if ((A == LLONG_MIN) && (B == -1)) {
      continue;   // overflows in C as on the CPU
    }
    ASSERT_EQ (QzDivRemS64 (A, B, &Remainder), A / B) << A << " / " << B;
    ASSERT_EQ (Remainder, A % B) << A << " % " << B;
  }
}

#if defined (__i386__)
//
// The image's helpers, assembled here from the same bodies. File-scope assembly, because GCC
// puts a PIC register set-up (which clobbers EAX) even into naked functions. The division
// helpers pop their operands, which the stdcall declarations tell the compiler.
//
#define QZ_TEST_HELPER(Name, Body) \
  ".text\n\t.globl " Name "\n\t.type " Name ", @function\n" Name ":\n\t" Body ".size " Name ", . - " Name "\n"

// The division bodies take the name of the core they call, so the same assembly serves signed and
// unsigned. Each name here must match an extern "C" declaration below.
__asm__ (QZ_TEST_HELPER ("TestAulldiv", QZ_ASM_DIV_QUOTIENT ("QzDivRemU64"))
         QZ_TEST_HELPER ("TestAullrem", QZ_ASM_DIV_REMAINDER ("QzDivRemU64"))
         QZ_TEST_HELPER ("TestAlldiv", QZ_ASM_DIV_QUOTIENT ("QzDivRemS64"))
         QZ_TEST_HELPER ("TestAllrem", QZ_ASM_DIV_REMAINDER ("QzDivRemS64"))
         QZ_TEST_HELPER ("TestAllshl", QZ_ASM_SHIFT_LEFT)
         QZ_TEST_HELPER ("TestAullshr", QZ_ASM_SHIFT_RIGHT_LOGICAL)
         QZ_TEST_HELPER ("TestAllshr", QZ_ASM_SHIFT_RIGHT_ARITHMETIC));

// The helper removes its two 8-byte operands, 16 bytes, from the stack. Without stdcall the caller
// would remove them a second time.
extern "C" __attribute__ ((stdcall)) unsigned long long TestAulldiv (unsigned long long, unsigned long long);
extern "C" __attribute__ ((stdcall)) unsigned long long TestAullrem (unsigned long long, unsigned long long);
extern "C" __attribute__ ((stdcall)) long long TestAlldiv (long long, long long);
extern "C" __attribute__ ((stdcall)) long long TestAllrem (long long, long long);
// Declared without parameters because C cannot express their register operands; CallShift just
// needs their addresses.
extern "C" void TestAllshl ();
extern "C" void TestAullshr ();
extern "C" void TestAllshr ();

// The shift helpers take EDX:EAX and CL and return EDX:EAX.
unsigned long long CallShift (void (*Helper) (), unsigned long long Value, unsigned Count)
{
  // On IA-32 the A constraint is the EDX:EAX pair, so Value goes in and comes back there. Count is
  // marked read-write because the helper may change ECX. A helper that altered some other register
  // would have to be given a matching clobber here.
  __asm__ __volatile__ ("call *%2" : "+A" (Value), "+c" (Count) : "r" (Helper) : "memory", "cc");
  return Value;
}

TEST (Ia32Helpers, DivisionHelpersMatchNative)
{
  for (auto &Pair : Operands ()) {
    unsigned long long  A = Pair.first;
    unsigned long long  B = Pair.second;
    ASSERT_EQ (TestAulldiv (A, B), A / B) << A << " / " << B;
    ASSERT_EQ (TestAullrem (A, B), A % B) << A << " % " << B;
    // Skips just the signed checks; the same bits have already been divided as unsigned.
    if (((long long)A == LLONG_MIN) && ((long long)B == -1)) {
      continue;
    }
    ASSERT_EQ (TestAlldiv ((long long)A, (long long)B), (long long)A / (long long)B) << (long long)A << " / " << (long long)B;
    ASSERT_EQ (TestAllrem ((long long)A, (long long)B), (long long)A % (long long)B) << (long long)A << " % " << (long long)B;
  }
}

TEST (Ia32Helpers, ShiftHelpersEveryCount)
{
  for (unsigned long long Value : mEdgeValues) {
    // Counts run past 32 and 64 because the processor's 32-bit shifts use only the low five bits
    // of the count, so the helpers must treat larger counts separately.
    for (unsigned Count = 0; Count < 70; Count++) {
      unsigned long long  Left   = (Count < 64) ? Value << Count : 0;
      unsigned long long  Right  = (Count < 64) ? Value >> Count : 0;
      // C++ leaves shifts by 64 or more undefined, so the expected result is spelled out: sign
      // bits fill the value. 0x8000000000000000 shifted by 65 gives -1 here and 0 in the logical
      // case.
      long long           Signed = (Count < 64) ? (long long)Value >> Count : (((long long)Value < 0) ? -1 : 0);
      ASSERT_EQ (CallShift (TestAllshl, Value, Count), Left) << Value << " << " << Count;
      ASSERT_EQ (CallShift (TestAullshr, Value, Count), Right) << Value << " >> " << Count;
      ASSERT_EQ ((long long)CallShift (TestAllshr, Value, Count), Signed) << (long long)Value << " >> " << Count;
    }
  }
}
#endif

TEST (MathLib, ShiftMultiplyDivide)
{
  UINT32  Remainder = 0;

  EXPECT_EQ (LShiftU64 (1, 63), 0x8000000000000000ULL);
  EXPECT_EQ (LShiftU64 (0xFFFFFFFFULL, 16), 0xFFFFFFFF0000ULL);
  EXPECT_EQ (RShiftU64 (0x8000000000000000ULL, 63), 1ULL);
  // The product 2^32 * (2^32 - 1) lies entirely in the upper half, so losing the high part of the
  // operand would give 0.
  EXPECT_EQ (MultU64x32 (0x100000000ULL, 0xFFFFFFFFU), 0xFFFFFFFF00000000ULL);
  EXPECT_EQ (DivU64x32 (0x123456789ABCDEF0ULL, 10), 0x123456789ABCDEF0ULL / 10);
  EXPECT_EQ (DivU64x32Remainder (0x123456789ABCDEF0ULL, 1000, &Remainder), 0x123456789ABCDEF0ULL / 1000);
  EXPECT_EQ (Remainder, (UINT32)(0x123456789ABCDEF0ULL % 1000));
  // The remainder pointer is optional.
  EXPECT_EQ (DivU64x32Remainder (7, 7, NULL), 1ULL);
  EXPECT_EQ (ModU64x32 (0xFFFFFFFFFFFFFFFFULL, 0x10000), 0xFFFFU);
}

}  // namespace
