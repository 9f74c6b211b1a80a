/** @file  64-bit shift, multiply and divide helpers. Out-of-range counts and division by zero
           ASSERT and give 0 rather than reaching undefined behaviour. **/
#include "MathLib.h"
#include "DebugLog.h"

// Tests each shift count and divisor in ordinary code as well as by ASSERT, so the result stays
// defined even if ASSERT lets execution continue. DivU64x32 and ModU64x32 both go through
// DivU64x32Remainder and share its zero check.
UINT64
LShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  ASSERT (Count < 64);
  return (Count < 64) ? (Operand << Count) : 0;
}

UINT64
RShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  ASSERT (Count < 64);
  return (Count < 64) ? (Operand >> Count) : 0;
}

UINT64
MultU64x32 (
  IN UINT64  Multiplicand,
  IN UINT32  Multiplier
  )
{
  // Multiplier is widened to 64 bits first; a product of 2^64 or more wraps, losing the high bits.
  return Multiplicand * Multiplier;
}

UINT64
DivU64x32Remainder (
  IN  UINT64  Dividend,
  IN  UINT32  Divisor,
  OUT UINT32  *Remainder OPTIONAL
  )
{
  ASSERT (Divisor != 0);
  if (Divisor == 0) {
    // Written on this path too, so ModU64x32 never returns an uninitialised local.
    if (Remainder != NULL) {
      *Remainder = 0;
    }
    return 0;
  }
  if (Remainder != NULL) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }
  return Dividend / Divisor;
}

UINT64
DivU64x32 (
  IN UINT64  Dividend,
  IN UINT32  Divisor
  )
{
  return DivU64x32Remainder (Dividend, Divisor, NULL);
}

UINT32
ModU64x32 (
  IN UINT64  Dividend,
  IN UINT32  Divisor
  )
{
  UINT32  Remainder;

  DivU64x32Remainder (Dividend, Divisor, &Remainder);
  return Remainder;
}
