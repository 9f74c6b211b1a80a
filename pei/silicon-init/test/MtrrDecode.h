/** @file  Variable-MTRR pairs decoded as the processor decodes them (39-bit physical addresses),
           each checked to be a legal write-back pair: valid, a power-of-two size, its base aligned
           to it. Shared by the cover's tests and the launch tests. **/
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

struct MtrrRange { uint64_t Base, Size; };

inline std::vector<MtrrRange>
DecodeMtrrPairs (const std::vector<std::pair<uint64_t, uint64_t>> &Pairs)
{
  std::vector<MtrrRange>  Ranges;
  const uint64_t          AddressMask = (1ull << 39) - 1;
  for (size_t Index = 0; Index < Pairs.size (); Index++) {
    EXPECT_EQ (Pairs[Index].first & 0xFFF, 6u) << "pair " << Index << " type";
    EXPECT_NE (Pairs[Index].second & 0x800, 0u) << "pair " << Index << " valid";
    uint64_t  Mask = Pairs[Index].second & AddressMask & ~0xFFFull;
    uint64_t  Size = (~Mask & AddressMask) + 1;
    uint64_t  Base = Pairs[Index].first & AddressMask & ~0xFFFull;
    EXPECT_EQ (Size & (Size - 1), 0u) << "pair " << Index << " size is a power of two";
    EXPECT_EQ (Base & (Size - 1), 0u) << "pair " << Index << " base aligned to its size";
    Ranges.push_back ({ Base, Size });
  }
  return Ranges;
}
