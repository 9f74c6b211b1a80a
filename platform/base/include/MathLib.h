/** @file  64-bit arithmetic helpers. Shift counts of 64 or more, and division by zero, are
           programmer errors: they ASSERT and give 0. **/
#pragma once
#include <UefiBaseType.h>

UINT64  LShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64  RShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64  MultU64x32 (IN UINT64 Multiplicand, IN UINT32 Multiplier);
UINT64  DivU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT64  DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL);
UINT32  ModU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
