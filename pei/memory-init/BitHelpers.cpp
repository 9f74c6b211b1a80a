/** @file  Bit, shift and sort helpers of the memory code. Pure functions; no state. **/
#include "MemoryInitInternal.h"

/** Value << Count for 1..31, Value >> -Count for -31..0, 0 for any other count. **/
UINT32
ShiftBySigned (
  IN UINT32  Value,
  IN INT8    Count
  )
{
  if ((Count >= 1) && (Count <= 31)) {
    return Value << Count;
  }
  if ((Count <= 0) && (Count >= -31)) {
    return Value >> (-Count);
  }
  return 0;
}

/** Sets bits Bits..Width-1 when Value >> (Bits - 1) is non-zero, clears them otherwise. **/
UINT8
SignExtendBits (
  IN UINT8  Value,
  IN UINT8  Bits,
  IN UINT8  Width
  )
{
  UINT32  Mask = 0;
  UINT32  Bit;

  if ((Bits == 0) || (Bits > 8)) {
    return Value;
  }
  for (Bit = Bits; (Bit < Width) && (Bit < 8); Bit++) {
    Mask |= 1u << Bit;
  }
  if ((Value >> (Bits - 1)) != 0) {
    return (UINT8)(Value | Mask);
  }
  return (UINT8)(Value & ~Mask);
}

/** 1-based position of the highest set bit; 0 for 0 and for 0xFFFFFFFF. **/
UINT32
HighestSetBit (
  IN UINT32  Value
  )
{
  UINT32  Position = 0;

  if (Value == 0xFFFFFFFF) {
    return 0;
  }
  while (Value != 0) {
    Position++;
    Value >>= 1;
  }
  return Position;
}

/** 1-based index of the first element equal to Value, 0 when there is none. **/
UINT8
FindByteIndex (
  IN UINT8        Value,
  IN CONST UINT8  *Array,
  IN UINT8        Length
  )
{
  UINT8  Index;

  for (Index = 0; Index < Length; Index++) {
    if (Array[Index] == Value) {
      return (UINT8)(Index + 1);
    }
  }
  return 0;
}

/** About ten times the base-8 logarithm of Value. **/
UINT8
ApproxLog (
  IN UINT32  Value
  )
{
  STATIC CONST UINT8  Table[18] = { 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10 };
  UINT32              Result  = 0;
  UINT32              Index   = 0;
  BOOLEAN             Looped  = FALSE;

  while (Value > 8) {
    Result += 10;
    Index   = Value >> 2;
    Value >>= 3;
    Looped  = TRUE;
  }
  if (!Looped) {
    Index = 2 * Value;
  }
  return (UINT8)(Result + Table[Index]);
}

/** Bubble sort, largest first, in place. **/
VOID
SortDescending (
  IN OUT UINT32  *Values,
  IN     UINT8   Count
  )
{
  UINT32  Pass;
  UINT32  Index;
  UINT32  Swap;

  for (Pass = 1; Pass < Count; Pass++) {
    for (Index = 0; Index + Pass < Count; Index++) {
      if (Values[Index] < Values[Index + 1]) {
        Swap              = Values[Index];
        Values[Index]     = Values[Index + 1];
        Values[Index + 1] = Swap;
      }
    }
  }
}

UINT32
CountSetBits (
  IN UINT32  Value
  )
{
  UINT32  Count = 0;

  while (Value != 0) {
    Count += Value & 1;
    Value >>= 1;
  }
  return Count;
}
