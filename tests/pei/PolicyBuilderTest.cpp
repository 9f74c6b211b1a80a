/** @file  The policy builder's CONFIG_BLOCK_TABLE, read back by an independent walker that knows
           only the header layout: 36-byte table header (used length +2, count +30), 28-byte
           block headers (length +2, GUID +8). **/
#include <gtest/gtest.h>

#include <Board.h>
#include <PolicyBuilder.h>

#include <cstring>

using namespace QzHost;

namespace {

// Walk compares all 16 bytes, so the tests need these two only to differ. Blocks that share mFirst
// serve as the duplicates.
constexpr EFI_GUID  mFirst  = { 0x01020304, 0x0506, 0x0708, { 1, 2, 3, 4, 5, 6, 7, 8 } };
constexpr EFI_GUID  mSecond = { 0xA0A0A0A0, 0xB0B0, 0xC0C0, { 9, 9, 9, 9, 9, 9, 9, 9 } };

uint16_t Read16 (const uint8_t *At)
{
  // The copy keeps the read valid at an odd address, which a cast to uint16_t would not.
  uint16_t  Value;
  memcpy (&Value, At, 2);
  return Value;
}

// Offsets of the blocks carrying Guid, in table order.
std::vector<size_t> Walk (const uint8_t *Table, const EFI_GUID &Guid)
{
  std::vector<size_t>  Found;
  size_t  Used   = Read16 (Table + 2);
  size_t  Count  = Read16 (Table + 30);
  size_t  Offset = 36;
  // Both limits matter. The count ends the walk over a well-formed table, and a block is looked at
  // only if its whole header lies below the used length. With 50 bytes used, 36 + 28 = 64 is
  // already too far and nothing is read.
  for (size_t Index = 0; Index < Count && Offset + 28 <= Used; Index++) {
    if (memcmp (Table + Offset + 8, &Guid, sizeof (EFI_GUID)) == 0) {
      Found.push_back (Offset);
    }
    // A block's length includes its own header, so this lands on the next header. A length of 0
    // would stay on the same block, and the count still ends the loop.
    Offset += Read16 (Table + Offset + 2);
  }
  return Found;
}

TEST (PolicyBuilderTest, HeadersAndFieldsLandAtTheirOffsets)
{
  PolicyBuilder  Policy;
  size_t  A = Policy.AddBlock (mFirst, 40, 3);
  size_t  B = Policy.AddBlock (mSecond, 64);
  size_t  C = Policy.AddBlock (mFirst, 32);
  // Field offsets count from the start of the block, header included, so 28 is the first data
  // byte. The 2-byte field at 62 below just fits the 64-byte block.
  Policy.Set<uint32_t> (A, 28, 0xDEADBEEF);
  Policy.Set<uint16_t> (mSecond, 62, 0x1234);
  Policy.Set<uint8_t> (C, 31, 0x77);
  auto  *Table = (const uint8_t *)Policy.Build ();
  ASSERT_EQ ((uintptr_t)Table % 8, 0u);

  EXPECT_EQ (Read16 (Table + 2), 36 + 40 + 64 + 32);
  EXPECT_EQ (Read16 (Table + 30), 3);
  auto  Firsts = Walk (Table, mFirst);
  ASSERT_EQ (Firsts.size (), 2u);                     // duplicates are kept in order
  EXPECT_EQ (Firsts[0], 36u);
  EXPECT_EQ (Firsts[1], 36u + 40 + 64);
  EXPECT_EQ (Read16 (Table + 36 + 2), 40);
  uint32_t  Revision;
  // The revision follows the GUID: 8 + 16 = 24.
  memcpy (&Revision, Table + 36 + 24, 4);
  EXPECT_EQ (Revision, 3u);
  uint32_t  Field;
  memcpy (&Field, Table + 36 + 28, 4);
  EXPECT_EQ (Field, 0xDEADBEEFu);
  EXPECT_EQ (Read16 (Table + Walk (Table, mSecond)[0] + 62), 0x1234);
  EXPECT_EQ (Table[Firsts[1] + 31], 0x77);
  EXPECT_EQ (Policy.BlockAddress (B), Table + 36 + 40);
}

TEST (PolicyBuilderTest, FieldsOutsideTheDataAreRefused)
{
  PolicyBuilder  Policy;
  size_t  A = Policy.AddBlock (mFirst, 32);
  // Four bytes from 29 end at 33, one past the 32-byte block. The third case names a GUID that was
  // never added, and the last asks for a block smaller than its 28-byte header.
  EXPECT_THROW (Policy.Set<uint32_t> (A, 29, 1), std::out_of_range);   // runs past the end
  EXPECT_THROW (Policy.Set<uint8_t> (A, 27, 1), std::out_of_range);    // inside the header
  EXPECT_THROW (Policy.Set<uint8_t> (mSecond, 28, 1), std::out_of_range);
  EXPECT_THROW (Policy.AddBlock (mSecond, 27), std::invalid_argument);
}

TEST (PolicyBuilderTest, HeaderOverridesMakeMalformedTables)
{
  PolicyBuilder  Policy;
  size_t  A = Policy.AddBlock (mFirst, 32);
  Policy.AddBlock (mSecond, 32);
  Policy.OverrideBlockCount (0);
  Policy.OverrideBlockLength (A, 0);
  Policy.OverrideUsedLength (50);
  // Both blocks really take 64 bytes whatever the overrides say, so the spare area starts at 36 +
  // 64 = 100 and the byte checked below is its eleventh.
  auto  *Table = (const uint8_t *)Policy.Build (64, 0xCC);
  EXPECT_EQ (Read16 (Table + 30), 0);
  EXPECT_EQ (Read16 (Table + 36 + 2), 0);
  EXPECT_EQ (Read16 (Table + 2), 50);
  EXPECT_EQ (Table[36 + 64 + 10], 0xCC);              // spare bytes after the blocks
  EXPECT_TRUE (Walk (Table, mFirst).empty ());
}

TEST (PolicyBuilderTest, BoardPolicyCarriesTheDimmAddressesAndBases)
{
  PolicyBuilder  Policy;
  BuildBoardPolicy (DefaultBoard (), Policy);
  EXPECT_EQ (Policy.BlockCount (), 22u);
  auto  *Table = (const uint8_t *)Policy.Build ();
  auto  Sa     = Walk (Table, BoardGuids::SaPlatformPreMemConfig);
  ASSERT_EQ (Sa.size (), 1u);
  // These bytes are in the 8-bit form with the read/write bit clear. The 0x00 between the two
  // addresses marks a slot with no DIMM.
  EXPECT_EQ (Table[Sa[0] + 28], 0xA0);
  EXPECT_EQ (Table[Sa[0] + 29], 0x00);
  EXPECT_EQ (Table[Sa[0] + 30], 0xA4);
  uint32_t  MchBar;
  memcpy (&MchBar, Table + Sa[0] + 36, 4);
  EXPECT_EQ (MchBar, 0xFED10000u);
  auto  Smbus = Walk (Table, BoardGuids::SmbusPreMemConfig);
  ASSERT_EQ (Smbus.size (), 1u);
  EXPECT_EQ (Read16 (Table + Smbus[0] + 32), 0xEFA0);
  auto  Memory = Walk (Table, BoardGuids::MemoryInitConfig);
  ASSERT_EQ (Memory.size (), 1u);
  EXPECT_EQ (Read16 (Table + Memory[0] + 2), 260);
}

}  // namespace
