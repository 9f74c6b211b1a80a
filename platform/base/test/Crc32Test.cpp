/** @file  CRC-32 against the standard check values and a bitwise reference. **/
#include <Crc32Lib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reflected CRC-32: each byte enters at the low end of the register, which starts as all ones and
// is inverted on return. No bytes therefore give ~0xFFFFFFFF = 0, as in the Empty case below.
UINT32 BitwiseCrc32 (const std::vector<UINT8> &Bytes)
{
  UINT32  Crc = 0xFFFFFFFFU;
  for (UINT8 Byte : Bytes) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      // The bit about to be shifted out decides whether the polynomial is folded in.
      Crc = (Crc >> 1) ^ ((Crc & 1) ? 0xEDB88320U : 0);
    }
  }
  return ~Crc;
}

struct CRC_CASE {
  const char   *Label;
  std::string  Data;
  UINT32       Expected;
};

// Data is a std::string so that its size travels with it; the 32 NULs would be lost in a plain C
// string.
const std::vector<CRC_CASE>  mCrcCases = {
  { "CheckValue",     "123456789",                                    0xCBF43926U },
  { "SingleByte",     "a",                                            0xE8B7BE43U },
  { "Sentence",       "The quick brown fox jumps over the lazy dog",  0x414FA339U },
  { "ThirtyTwoZeros", std::string (32, '\0'),                         0x190A55ADU },
  { "Empty",          "",                                             0x00000000U },
};

class Crc32Test : public ::testing::TestWithParam<CRC_CASE> {};

TEST_P (Crc32Test, KnownValues)
{
  EXPECT_EQ (CalculateCrc32 (GetParam ().Data.data (), GetParam ().Data.size ()), GetParam ().Expected);
}

INSTANTIATE_TEST_SUITE_P (Values, Crc32Test, ::testing::ValuesIn (mCrcCases),
                          [](const ::testing::TestParamInfo<CRC_CASE> &Info) { return std::string (Info.param.Label); });

TEST (Crc32, MatchesBitwiseReference)
{
  std::vector<UINT8>  Bytes;
  for (unsigned Length = 1; Length <= 300; Length++) {
    // 151 is odd, so any 256 consecutive lengths append 256 different byte values, starting with
    // 168 and then 63 (319 mod 256).
    Bytes.push_back ((UINT8)(Length * 151 + 17));
    ASSERT_EQ (CalculateCrc32 (Bytes.data (), Bytes.size ()), BitwiseCrc32 (Bytes)) << "length " << Length;
  }
}

}  // namespace
