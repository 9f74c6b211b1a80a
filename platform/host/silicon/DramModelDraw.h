/** @file  What every part of the DRAM model shares: the one generator behind its draws (xorshift32
           from the board's seed; each part draws on a stream of its own, the seed xor a constant,
           so draws added to one part never move another's) and the DDR-IO register arithmetic.
           Conventions: DramModelConventions.h, "Draws". **/
#pragma once
#include <cstdint>

namespace QzHost {

struct DramDraw {
  uint32_t  State;
  explicit DramDraw (uint32_t Seed, uint32_t Stream = 0) : State ((Seed ^ Stream) ? (Seed ^ Stream) : 1) {}
  uint32_t Next ()
  {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
  int32_t Range (int32_t Low, int32_t High) { return Low + (int32_t)(Next () % (uint32_t)(High - Low + 1)); }
};

// A two's-complement field of a register value.
inline int32_t
DramSignedField (uint64_t Value, unsigned Shift, unsigned Width)
{
  int32_t  Field = (int32_t)((Value >> Shift) & ((1ull << Width) - 1));
  return (Field & (1 << (Width - 1))) ? Field - (1 << Width) : Field;
}

// A data byte's register: 0x200 per byte, 0x100 per channel.
inline uint32_t
DramByteRegister (uint32_t Channel, uint32_t Byte, uint32_t Register)
{
  return Byte * 0x200 + Channel * 0x100 + Register;
}

}  // namespace QzHost
