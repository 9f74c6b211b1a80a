/** @file  Byte-buffer primitives against the C library as reference, over every alignment
           and length that reaches the word-wise paths; GUID helpers. **/
#include <BaseMemoryLib.h>
#include <GuidLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Successive bytes differ by 7, which is odd, so none repeats within 256. In the 64-byte buffers
// used here a byte copied from the wrong place is therefore noticed.
std::vector<UINT8> Pattern (size_t Size)
{
  std::vector<UINT8>  Bytes (Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = (UINT8)(Index * 7 + 1);
  }
  return Bytes;
}

// Every destination/source offset pair and length in a 64-byte window, overlapping both ways.
TEST (CopyMem, MatchesMemmoveForEveryOffsetAndLength)
{
  for (size_t From = 0; From < 24; From++) {
    for (size_t To = 0; To < 24; To++) {
      // The furthest access ends at 23 + 40 = 63, inside the 64-byte buffers.
      for (size_t Length = 0; Length <= 40; Length++) {
        std::vector<UINT8>  Actual   = Pattern (64);
        std::vector<UINT8>  Expected = Actual;
        std::memmove (Expected.data () + To, Expected.data () + From, Length);
        ASSERT_EQ (CopyMem (Actual.data () + To, Actual.data () + From, Length), Actual.data () + To);
        // Compares the complete buffers, so a stray write before or after the target range fails
        // too.
        ASSERT_EQ (Actual, Expected) << "from " << From << " to " << To << " length " << Length;
      }
    }
  }
}

TEST (SetMem, MatchesMemsetForEveryOffsetAndLength)
{
  for (size_t Offset = 0; Offset < 16; Offset++) {
    for (size_t Length = 0; Length <= 40; Length++) {
      std::vector<UINT8>  Actual   = Pattern (64);
      std::vector<UINT8>  Expected = Actual;
      std::memset (Expected.data () + Offset, 0xC3, Length);
      ASSERT_EQ (SetMem (Actual.data () + Offset, Length, 0xC3), Actual.data () + Offset);
      ASSERT_EQ (Actual, Expected) << "offset " << Offset << " length " << Length;
      // Runs on the buffers just filled with 0xC3, so a byte that ZeroMem leaves out stays
      // visible.
      std::memset (Expected.data () + Offset, 0, Length);
      ASSERT_EQ (ZeroMem (Actual.data () + Offset, Length), Actual.data () + Offset);
      ASSERT_EQ (Actual, Expected) << "zero, offset " << Offset << " length " << Length;
    }
  }
}

TEST (SetMem, WidePatternsFillWholeElementsOnly)
{
  UINT16  Halves[6];
  UINT32  Words[4];

  std::memset (Halves, 0, sizeof (Halves));
  // The length counts bytes, not elements: 8 bytes fill Halves[0] to Halves[3], and Halves[4] must
  // keep its zero.
  SetMem16 (Halves, 4 * sizeof (UINT16), 0xBEEF);
  EXPECT_EQ (Halves[0], 0xBEEF);
  EXPECT_EQ (Halves[3], 0xBEEF);
  EXPECT_EQ (Halves[4], 0);
  std::memset (Words, 0, sizeof (Words));
  SetMem32 (Words, 3 * sizeof (UINT32), 0xDEADBEEF);
  EXPECT_EQ (Words[0], 0xDEADBEEFU);
  EXPECT_EQ (Words[2], 0xDEADBEEFU);
  EXPECT_EQ (Words[3], 0U);
}

TEST (CompareMem, SignOfFirstDifferenceUnsigned)
{
  const UINT8  A[] = { 1, 2, 3, 0x80 };
  const UINT8  B[] = { 1, 2, 4, 0x01 };
  const UINT8  C[] = { 1, 2, 3, 0x01 };

  EXPECT_EQ (CompareMem (A, A, sizeof (A)), 0);
  // The third byte decides, 3 against 4, although the last byte of A is the larger one.
  EXPECT_LT (CompareMem (A, B, sizeof (A)), 0);
  EXPECT_GT (CompareMem (B, A, sizeof (A)), 0);
  EXPECT_GT (CompareMem (A, C, sizeof (A)), 0);   // 0x80 above 0x01: bytes compare unsigned
  // The buffers differ only at index 3, just beyond the compared length.
  EXPECT_EQ (CompareMem (A, C, 3), 0);
  EXPECT_EQ (CompareMem (NULL, NULL, 0), 0);
}

TEST (ScanMem, FindsFirstOrNothing)
{
  const UINT8  Bytes[] = { 5, 0, 7, 7, 9 };

  EXPECT_EQ (ScanMem8 (Bytes, sizeof (Bytes), 7), &Bytes[2]);
  EXPECT_EQ (ScanMem8 (Bytes, sizeof (Bytes), 0), &Bytes[1]);
  // The first 7 is at index 2, directly behind the two bytes searched, so this catches a scan that
  // runs one too far.
  EXPECT_EQ (ScanMem8 (Bytes, 2, 7), nullptr);
  EXPECT_EQ (ScanMem8 (Bytes, 0, 5), nullptr);
  EXPECT_TRUE (IsZeroBuffer (Bytes + 1, 1));
  EXPECT_FALSE (IsZeroBuffer (Bytes, 2));
  // An empty range counts as zero even though the byte at its address is 5.
  EXPECT_TRUE (IsZeroBuffer (Bytes, 0));
}

TEST (Guid, CompareCopyZero)
{
  const EFI_GUID  Guid = { 0x12345678, 0x9ABC, 0xDEF0, { 1, 2, 3, 4, 5, 6, 7, 8 } };
  EFI_GUID        Other;
  UINT8           Unaligned[sizeof (EFI_GUID) + 1];

  EXPECT_EQ (CopyGuid (&Other, &Guid), &Other);
  EXPECT_TRUE (CompareGuid (&Other, &Guid));
  // Changes one bit in the final byte, so the comparison has to cover the GUID to its end.
  Other.Data4[7] ^= 1;
  EXPECT_FALSE (CompareGuid (&Other, &Guid));
  // At byte offset 1 the copy need not meet EFI_GUID's alignment, which CompareGuid has to cope
  // with.
  std::memcpy (Unaligned + 1, &Guid, sizeof (Guid));
  EXPECT_TRUE (CompareGuid ((const EFI_GUID *)(Unaligned + 1), &Guid));
  std::memset (&Other, 0, sizeof (Other));
  EXPECT_TRUE (IsZeroGuid (&Other));
  Other.Data3 = 1;
  EXPECT_FALSE (IsZeroGuid (&Other));
}

}  // namespace
