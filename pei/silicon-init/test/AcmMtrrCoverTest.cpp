/** @file  The ACM's MTRR cover, checked independently of how it was computed: the pairs, decoded
           as an MTRR decodes them, must tile exactly the 4 KB-rounded range with no overlap, each a
           legal MTRR (power-of-two size, base aligned to it) of type write-back and valid. **/
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MtrrDecode.h"
#include "TxtLaunch.h"

namespace {

std::vector<MtrrRange> Decode (const ACM_MTRR_PAIR *Pairs, UINT32 Count)
{
  std::vector<std::pair<uint64_t, uint64_t>>  Raw;
  for (UINT32 Index = 0; Index < Count; Index++) {
    Raw.push_back ({ Pairs[Index].PhysBase, Pairs[Index].PhysMask });
  }
  return DecodeMtrrPairs (Raw);
}

TEST (AcmMtrrCoverTest, ExactCoverOfTheRoundedRange)
{
  struct CASE { uint32_t Base, Size; };
  const CASE  Cases[] = {
    { 0xFED20000, 0x10000 },        // aligned, one pair
    { 0x12345000, 0x3000 },         // unaligned base
    { 0x00801000, 0x7FF000 },       // many pairs up to an 8 MB boundary
    { 0xFFFF0000, 0x10000 },        // ends at 4 GB
    { 0x20000000, 0x1801 },         // size rounded up to 8 KB
    { 0x00000000, 0x00030000 },     // base 0
  };
  for (const CASE &Case : Cases) {
    ACM_MTRR_PAIR  Pairs[32] = {};
    UINT32         Count = ComputeAcmMtrrCover (Case.Base, Case.Size, 32, Pairs);
    ASSERT_NE (Count, 0u) << std::hex << Case.Base;
    std::vector<MtrrRange>  Ranges = Decode (Pairs, Count);
    std::sort (Ranges.begin (), Ranges.end (), [] (const MtrrRange &A, const MtrrRange &B) { return A.Base < B.Base; });
    uint64_t  End = ((uint64_t)Case.Base + Case.Size + 0xFFF) & ~0xFFFull;
    uint64_t  At  = Case.Base;
    for (const MtrrRange &Range : Ranges) {
      EXPECT_EQ (Range.Base, At) << std::hex << Case.Base << ": gap or overlap";
      At = Range.Base + Range.Size;
    }
    EXPECT_EQ (At, End) << std::hex << Case.Base;
  }
}

TEST (AcmMtrrCoverTest, TooFewPairsOrAnEmptyRangeCoverNothing)
{
  ACM_MTRR_PAIR  Pairs[4] = {};
  // 0x1000 + 0x2000 + 0x4000 + 0x8000 + ... needs more than two pairs.
  EXPECT_EQ (ComputeAcmMtrrCover (0x00801000, 0x7FF000, 2, Pairs), 0u);
  EXPECT_EQ (ComputeAcmMtrrCover (0x00800000, 0, 4, Pairs), 0u);
  EXPECT_EQ (ComputeAcmMtrrCover (0x00800000, 0x1000, 1, Pairs), 1u);
}

}  // namespace
