/** @file  64-bit division cores for the IA-32 image's compiler helpers, written without any
           64-bit division (which would call the helpers again). Built in every tree so the
           host tests exercise them. **/
#include "Int64Division.h"
#include "DebugLog.h"

// (High:Low) / Divisor for High < Divisor, so the quotient fits in 32 bits.
STATIC
UINT32
Divide64By32 (
  IN  UINT32  High,
  IN  UINT32  Low,
  IN  UINT32  Divisor,
  OUT UINT32  *Remainder
  )
{
#if defined (__i386__)
  UINT32  Quotient;
  UINT32  Rest;

  __asm__ ("divl %4" : "=a" (Quotient), "=d" (Rest) : "a" (Low), "d" (High), "rm" (Divisor) : "cc");
  *Remainder = Rest;
  return Quotient;
#else
  unsigned long long  Value;

  Value      = ((unsigned long long)High << 32) | Low;
  *Remainder = (UINT32)(Value % Divisor);
  return (UINT32)(Value / Divisor);
#endif
}

// Divisor of 2^32 or more: the quotient fits in 32 bits, found one bit at a time.
STATIC
unsigned long long
DivideByWide (
  IN  unsigned long long  Dividend,
  IN  unsigned long long  Divisor,
  OUT unsigned long long  *Remainder
  )
{
  unsigned long long  Rest;
  UINT32              Quotient;
  UINT32              Carry;
  INT32               Bit;

  Rest     = Dividend >> 32;   // below 2^32, so below Divisor
  Quotient = 0;
  for (Bit = 31; Bit >= 0; Bit--) {
    Carry = (UINT32)(Rest >> 63);
    Rest  = (Rest << 1) | ((Dividend >> Bit) & 1);
    if ((Carry != 0) || (Rest >= Divisor)) {
      Rest     -= Divisor;
      Quotient |= 1U << Bit;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

extern "C" unsigned long long
QzDivRemU64 (
  unsigned long long  Dividend,
  unsigned long long  Divisor,
  unsigned long long  *Remainder
  )
{
  unsigned long long  Quotient;
  unsigned long long  Rest;
  UINT32              High;
  UINT32              Low;
  UINT32              Rest32;

  if (Divisor == 0) {
    ASSERT (Divisor != 0);
    Quotient = 0;
    Rest     = Dividend;
  } else if ((Divisor >> 32) == 0) {
    High     = Divide64By32 (0, (UINT32)(Dividend >> 32), (UINT32)Divisor, &Rest32);
    Low      = Divide64By32 (Rest32, (UINT32)Dividend, (UINT32)Divisor, &Rest32);
    Quotient = ((unsigned long long)High << 32) | Low;
    Rest     = Rest32;
  } else {
    Quotient = DivideByWide (Dividend, Divisor, &Rest);
  }
  if (Remainder != NULL) {
    *Remainder = Rest;
  }
  return Quotient;
}

extern "C" long long
QzDivRemS64 (
  long long  Dividend,
  long long  Divisor,
  long long  *Remainder
  )
{
  unsigned long long  Quotient;
  unsigned long long  Rest;

  Quotient = QzDivRemU64 ((Dividend < 0) ? 0 - (unsigned long long)Dividend : (unsigned long long)Dividend,
                          (Divisor < 0) ? 0 - (unsigned long long)Divisor : (unsigned long long)Divisor,
                          &Rest);
  if ((Dividend < 0) != (Divisor < 0)) {
    Quotient = 0 - Quotient;
  }
  if (Dividend < 0) {
    Rest = 0 - Rest;
  }
  if (Remainder != NULL) {
    *Remainder = (long long)Rest;
  }
  return (long long)Quotient;
}
