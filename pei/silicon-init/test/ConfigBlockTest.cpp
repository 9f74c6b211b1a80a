/** @file  FindConfigBlock over hand-built tables, including the malformed ones a platform could
           hand over. **/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <SiliconPolicy.h>

namespace {

constexpr EFI_GUID  kGuidA = { 0x11111111, 0x2222, 0x3333, { 1, 2, 3, 4, 5, 6, 7, 8 } };
constexpr EFI_GUID  kGuidB = { 0x44444444, 0x5555, 0x6666, { 8, 7, 6, 5, 4, 3, 2, 1 } };
constexpr EFI_GUID  kGuidC = { 0x77777777, 0x8888, 0x9999, { 9, 9, 9, 9, 9, 9, 9, 9 } };

struct BLOCK { EFI_GUID Guid; uint16_t Length; };

// A table of the given blocks with their headers, a used length and a count that may lie, and a
// sentinel-filled tail so a block header read past the used length would see garbage.
struct TestTable {
  std::vector<uint8_t>  Bytes;
  std::vector<size_t>   Offsets;

  TestTable (std::initializer_list<BLOCK> Blocks, int UsedLength = -1, int Count = -1)
  {
    Bytes.assign (36, 0);
    for (const BLOCK &Block : Blocks) {
      size_t  Offset = Bytes.size ();
      Offsets.push_back (Offset);
      Bytes.resize (Offset + std::max<size_t> (Block.Length, 28), 0xA5);
      CONFIG_BLOCK_ENTRY_HEADER  Header = {};
      Header.BlockLength = Block.Length;
      Header.Guid        = Block.Guid;
      memcpy (&Bytes[Offset], &Header, sizeof (Header));
    }
    uint16_t  Used  = (uint16_t)((UsedLength < 0) ? Bytes.size () : UsedLength);
    uint16_t  Total = (uint16_t)((Count < 0) ? Blocks.size () : Count);
    memcpy (&Bytes[2], &Used, 2);
    memcpy (&Bytes[30], &Total, 2);
    Bytes.resize (Bytes.size () + 64, 0xEE);
  }
  CONST CONFIG_BLOCK_TABLE *Table () const { return (CONST CONFIG_BLOCK_TABLE *)Bytes.data (); }
  VOID *Block (size_t Index) { return &Bytes[Offsets[Index]]; }
};

VOID *const  kUntouched = (VOID *)0x5A5A5A5A;

TEST (FindConfigBlockTest, FindsEachBlockByGuid)
{
  TestTable  T ({ { kGuidA, 40 }, { kGuidB, 100 }, { kGuidC, 28 } });
  VOID       *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidA, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (0));
  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidB, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (1));
  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidC, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (2));
}

TEST (FindConfigBlockTest, DuplicateGuidGivesTheFirstInTableOrder)
{
  TestTable  T ({ { kGuidA, 32 }, { kGuidB, 48 }, { kGuidB, 48 } });
  VOID       *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidB, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (1));
}

TEST (FindConfigBlockTest, BlockEndingExactlyAtTheUsedLengthIsFound)
{
  TestTable  T ({ { kGuidA, 32 }, { kGuidB, 60 } });
  ASSERT_EQ (T.Offsets[1] + 60, 36u + 32 + 60);
  VOID       *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidB, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (1));
}

struct MISS_CASE {
  const char   *Label;
  TestTable    (*Make) ();
  const EFI_GUID *Guid;
};

const MISS_CASE  kMisses[] = {
  { "GuidAbsent", [] { return TestTable ({ { kGuidA, 40 }, { kGuidB, 40 } }); }, &kGuidC },
  { "CountZero", [] { return TestTable ({ { kGuidA, 40 } }, -1, 0); }, &kGuidA },
  { "CountStopsBeforeBlock", [] { return TestTable ({ { kGuidA, 40 }, { kGuidB, 40 } }, -1, 1); }, &kGuidB },
  { "ZeroLengthBlockBefore", [] { return TestTable ({ { kGuidA, 0 }, { kGuidB, 40 } }); }, &kGuidB },
  { "ZeroLengthBlockItself", [] { return TestTable ({ { kGuidA, 0 } }, 36 + 28); }, &kGuidA },
  { "LengthBelowHeader", [] { return TestTable ({ { kGuidA, 27 }, { kGuidB, 40 } }); }, &kGuidA },
  { "BlockRunsPastUsedLength", [] { return TestTable ({ { kGuidA, 40 }, { kGuidB, 60 } }, 36 + 40 + 59); }, &kGuidB },
  { "HeaderPastUsedLength", [] { return TestTable ({ { kGuidA, 40 }, { kGuidB, 40 } }, 36 + 40 + 27); }, &kGuidB },
  { "UsedLengthInsideTableHeader", [] { return TestTable ({ { kGuidA, 40 } }, 20); }, &kGuidA },
  { "CountBeyondBlocks", [] { return TestTable ({ { kGuidA, 40 } }, -1, 1000); }, &kGuidC },
};

class FindConfigBlockMissTest : public ::testing::TestWithParam<MISS_CASE> {};

TEST_P (FindConfigBlockMissTest, ReturnsNotFoundAndLeavesThePointer)
{
  TestTable  T     = GetParam ().Make ();
  VOID       *Block = kUntouched;

  EXPECT_EQ (FindConfigBlock (T.Table (), GetParam ().Guid, &Block), EFI_NOT_FOUND);
  EXPECT_EQ (Block, kUntouched);
}

INSTANTIATE_TEST_SUITE_P (Tables, FindConfigBlockMissTest, ::testing::ValuesIn (kMisses),
                          [] (const ::testing::TestParamInfo<MISS_CASE> &Info) { return std::string (Info.param.Label); });

TEST (FindConfigBlockTest, NullArgumentsAreRejected)
{
  TestTable  T ({ { kGuidA, 40 } });
  VOID       *Block = kUntouched;

  EXPECT_EQ (FindConfigBlock (NULL, &kGuidA, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FindConfigBlock (T.Table (), NULL, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FindConfigBlock (T.Table (), &kGuidA, NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Block, kUntouched);
}

TEST (ConfigBlockAccessorTest, ReadAndWriteFieldsAtAnyOffsetLittleEndian)
{
  uint8_t  Block[64] = {};
  for (size_t Index = 0; Index < sizeof (Block); Index++) {
    Block[Index] = (uint8_t)Index;
  }

  EXPECT_EQ (ConfigBlockRead8 (Block, 35), 35);
  EXPECT_EQ (ConfigBlockRead16 (Block, 29), 0x1E1D);
  EXPECT_EQ (ConfigBlockRead32 (Block, 33), 0x24232221u);
  EXPECT_EQ (ConfigBlockRead64 (Block, 41), 0x302F2E2D2C2B2A29ull);

  ConfigBlockWrite32 (Block, 45, 0xAABBCCDD);
  ConfigBlockWrite16 (Block, 51, 0x1122);
  ConfigBlockWrite8 (Block, 53, 0x77);
  EXPECT_EQ (Block[44], 44);
  EXPECT_EQ (Block[45], 0xDD);
  EXPECT_EQ (Block[48], 0xAA);
  EXPECT_EQ (Block[49], 49);
  EXPECT_EQ (Block[51], 0x22);
  EXPECT_EQ (Block[52], 0x11);
  EXPECT_EQ (Block[53], 0x77);
  EXPECT_EQ (Block[54], 54);
}

}  // namespace
