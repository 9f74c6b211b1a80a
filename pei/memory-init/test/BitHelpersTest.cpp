/** @file  The bit, shift and sort helpers as value tables. **/
#include "MemoryInitInternal.h"

#include <gtest/gtest.h>

namespace {

// Checks the pure helpers against tables of inputs and expected results, so a new edge case is one
// more row. Each loop streams the row's input into the failure message, which tells the rows
// apart. The helpers take plain values and need no simulated board, so this suite uses no fixture.
TEST (BitHelpers, ValueTables)
{
  struct { UINT32 Value; INT8 Count; UINT32 Expected; } Shifts[] = {
    { 1, 1, 2 }, { 1, 31, 0x80000000 }, { 0x80000000, -31, 1 }, { 0xF0, 0, 0xF0 }, { 0xF0, -4, 0xF }, { 1, 32, 0 },
    { 0x80000000, -32, 0 }, { 5, 127, 0 },
  };
  for (auto &Row : Shifts) {
    EXPECT_EQ (ShiftBySigned (Row.Value, Row.Count), Row.Expected) << Row.Value << " by " << (int)Row.Count;
  }
  struct { UINT32 Value; UINT32 Expected; } Highest[] = { { 0, 0 }, { 1, 1 }, { 0x80000000, 32 }, { 0xFFFFFFFF, 0 }, { 0x7FFFFFFF, 31 } };
  for (auto &Row : Highest) {
    EXPECT_EQ (HighestSetBit (Row.Value), Row.Expected) << Row.Value;
  }
  struct { UINT32 Value; UINT8 Expected; } Logs[] = { { 0, 0 }, { 8, 10 }, { 9, 11 }, { 64, 20 }, { 1000, 32 } };
  for (auto &Row : Logs) {
    EXPECT_EQ (ApproxLog (Row.Value), Row.Expected) << Row.Value;
  }
  // Bits gives the source width and Width the result's: 0x10 has its sign in bit 4, so widening 5
  // to 6 bits sets bit 5 and gives 0x30. 0xF7 has bit 3 clear and comes back whole, not cut to
  // 0x07.
  struct { UINT8 Value, Bits, Width, Expected; } Extends[] = {
    { 0x08, 4, 8, 0xF8 }, { 0x07, 4, 8, 0x07 }, { 0xF7, 4, 8, 0xF7 }, { 0x10, 5, 6, 0x30 }, { 0x1F, 5, 5, 0x1F },
  };
  for (auto &Row : Extends) {
    EXPECT_EQ (SignExtendBits (Row.Value, Row.Bits, Row.Width), Row.Expected) << (int)Row.Value;
  }
  EXPECT_EQ (CountSetBits (0), 0u);
  EXPECT_EQ (CountSetBits (0xF0F0000F), 12u);
  CONST UINT8  Array[] = { 4, 7, 7, 9 };
  EXPECT_EQ (FindByteIndex (7, Array, 4), 2);
  // The count of 3 leaves the 9 at index 3 outside the search, and a miss yields 0.
  EXPECT_EQ (FindByteIndex (9, Array, 3), 0);
  UINT32  Values[] = { 3, 9, 1, 9, 5 };
  SortDescending (Values, 5);
  EXPECT_EQ (std::vector<UINT32> (Values, Values + 5), (std::vector<UINT32> { 9, 9, 5, 3, 1 }));
}

TEST (DataRegisterAddresses, PerByteAndBroadcast)
{
  EXPECT_EQ (GetDataTrainFeedbackAddress (1, 3), 3 * 0x200u + 0x100 + 0x60);
  // Byte 8 still has its own block; from byte 9 up, the address moves to the shared block at
  // 0x3000.
  EXPECT_EQ (GetDataOffsetCompAddress (0, 8), 8 * 0x200u + 0x68);
  EXPECT_EQ (GetDataControl1Address (1, 9), 0x3000u + 0x100 + 0x6C);
  EXPECT_EQ (GetDataControl2Address (0, 0xFF), 0x3070u);
  EXPECT_EQ (GetDataControl3Address (1, 2), 2 * 0x200u + 0x100 + 0x7C);
  EXPECT_EQ (GetDataControl0Address (0, 9), 0x3080u);
}

}  // namespace
