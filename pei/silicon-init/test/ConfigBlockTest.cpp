/** @file  FindConfigBlock over hand-built tables, including the malformed ones a platform could
           hand over. **/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <Board.h>
#include <PolicyBuilder.h>
#include <ResetPpis.h>
#include <SiliconPolicy.h>
#include <WatchdogControlPpi.h>

namespace {

// Lays out small config block tables byte by byte and checks which address or status
// FindConfigBlock returns, then checks the field accessors on raw buffers. TestTable turns a list
// of block descriptions into the table's bytes, and its Block method gives the address a
// successful lookup must return. The malformed tables share one parameterized test, in which a
// marker pointer shows that a failed lookup writes nothing. A second group parses registry text
// into GUIDs, compares them with the module's constants, and looks up the policy blocks among them
// in the simulated board's policy.
constexpr EFI_GUID  kGuidA = { 0x11111111, 0x2222, 0x3333, { 1, 2, 3, 4, 5, 6, 7, 8 } };
constexpr EFI_GUID  kGuidB = { 0x44444444, 0x5555, 0x6666, { 8, 7, 6, 5, 4, 3, 2, 1 } };
constexpr EFI_GUID  kGuidC = { 0x77777777, 0x8888, 0x9999, { 9, 9, 9, 9, 9, 9, 9, 9 } };

// One block to lay out. Length goes into the header as it stands, so 0 or 27 makes a malformed
// header on purpose.
struct BLOCK { EFI_GUID Guid; uint16_t Length; };

// A table of the given blocks with their headers, a used length and a count that may lie, and a
// sentinel-filled tail so a block header read past the used length would see garbage.
struct TestTable {
  // The raw table: the 36-byte table header, the blocks, then 64 tail bytes outside the default
  // used length.
  std::vector<uint8_t>  Bytes;
  // Where each block really starts. Offsets rather than pointers, because Bytes may reallocate
  // while it grows.
  std::vector<size_t>   Offsets;

  // A negative UsedLength or Count asks for the true value; any other is stored as given, so a
  // case can contradict the layout. The used length is a 16-bit field at offset 2, the count one
  // at offset 30.
  TestTable (std::initializer_list<BLOCK> Blocks, int UsedLength = -1, int Count = -1)
  {
    Bytes.assign (36, 0);
    for (const BLOCK &Block : Blocks) {
      size_t  Offset = Bytes.size ();
      Offsets.push_back (Offset);
      // A block takes at least the 28 bytes of its header, whatever length it claims. With length
      // 27 at offset 36 the next block is laid at 64, while the header points to 63.
      Bytes.resize (Offset + std::max<size_t> (Block.Length, 28), 0xA5);
      CONFIG_BLOCK_ENTRY_HEADER  Header = {};
      Header.BlockLength = Block.Length;
      Header.Guid        = Block.Guid;
      memcpy (&Bytes[Offset], &Header, sizeof (Header));
    }
    // Taken before the tail is added, so the default ends right behind the last block: a single
    // block of 40 gives 36 + 40 = 76.
    uint16_t  Used  = (uint16_t)((UsedLength < 0) ? Bytes.size () : UsedLength);
    uint16_t  Total = (uint16_t)((Count < 0) ? Blocks.size () : Count);
    memcpy (&Bytes[2], &Used, 2);
    memcpy (&Bytes[30], &Total, 2);
    // The tail keeps a short overrun inside the vector, where it meets 0xEE bytes instead of a
    // plausible header.
    Bytes.resize (Bytes.size () + 64, 0xEE);
  }
  CONST CONFIG_BLOCK_TABLE *Table () const { return (CONST CONFIG_BLOCK_TABLE *)Bytes.data (); }
  VOID *Block (size_t Index) { return &Bytes[Offsets[Index]]; }
};

// Start value of the output pointer, compared afterwards to tell an untouched pointer from one set
// to NULL or to a block.
VOID *const  kUntouched = (VOID *)0x5A5A5A5A;

TEST (FindConfigBlockTest, FindsEachBlockByGuid)
{
  // The blocks start at 36, 76 and 176. The last has length 28, a bare header without fields,
  // which still counts as a valid block.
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
  // The two equal blocks start at 68 and 116, and the lookup has to return the one at 68.
  TestTable  T ({ { kGuidA, 32 }, { kGuidB, 48 }, { kGuidB, 48 } });
  VOID       *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidB, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (1));
}

TEST (FindConfigBlockTest, BlockEndingExactlyAtTheUsedLengthIsFound)
{
  // The used length is 36 + 32 + 60 = 128 and the second block covers 68 to 127, so an end check
  // that refused equality would lose it.
  TestTable  T ({ { kGuidA, 32 }, { kGuidB, 60 } });
  ASSERT_EQ (T.Offsets[1] + 60, 36u + 32 + 60);
  VOID       *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidB, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (1));
}

struct MISS_CASE {
  const char   *Label;
  // A plain function pointer, so the table is built when the case runs and not when the array is
  // initialized.
  TestTable    (*Make) ();
  const EFI_GUID *Guid;
};

// Most rows break one length by the smallest step. In BlockRunsPastUsedLength the second block
// covers 76 to 135 but the used length is 135, one byte short; in HeaderPastUsedLength it is 103,
// while the header at 76 needs 104. A zero length has to end the walk, since it would never
// advance, so even a valid block behind it is not found. CountBeyondBlocks claims 1000 blocks, and
// the used length must stop the walk before the tail.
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

// The label becomes the test-name suffix, so it must be unique in the table and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P (Tables, FindConfigBlockMissTest, ::testing::ValuesIn (kMisses),
                          [] (const ::testing::TestParamInfo<MISS_CASE> &Info) { return std::string (Info.param.Label); });

TEST (FindConfigBlockTest, NullArgumentsAreRejected)
{
  TestTable  T ({ { kGuidA, 40 } });
  VOID       *Block = kUntouched;

  EXPECT_EQ (FindConfigBlock (NULL, &kGuidA, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FindConfigBlock (T.Table (), NULL, &Block), EFI_INVALID_PARAMETER);
  // With no place for the result the call still has to return a status instead of writing through
  // NULL.
  EXPECT_EQ (FindConfigBlock (T.Table (), &kGuidA, NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Block, kUntouched);
}

// A table of exactly the 36-byte header: a walk that reads any block header reads past the
// allocation (caught by the sanitizer build).
TEST (FindConfigBlockTest, CountZeroReadsNoBlockWhateverTheUsedLength)
{
  // On the heap at its exact size, without the tail TestTable adds, so a read at offset 36 already
  // leaves the allocation.
  std::unique_ptr<uint8_t[]>  Bytes (new uint8_t[sizeof (CONFIG_BLOCK_TABLE)]);
  memset (Bytes.get (), 0, sizeof (CONFIG_BLOCK_TABLE));
  // The used length alone would allow a walk up to 65535; the count of 0 has to stop it before the
  // first header.
  uint16_t  Used = 0xFFFF;
  memcpy (&Bytes[2], &Used, 2);
  VOID      *Block = kUntouched;

  EXPECT_EQ (FindConfigBlock ((CONST CONFIG_BLOCK_TABLE *)Bytes.get (), &kGuidA, &Block), EFI_NOT_FOUND);
  EXPECT_EQ (Block, kUntouched);

  // A count that claims a block the used length does not hold reads nothing either.
  uint16_t  Count = 1;
  // A used length of 36 leaves no room for a header at offset 36, so a count of 1 must not be
  // enough to read one.
  Used            = sizeof (CONFIG_BLOCK_TABLE);
  memcpy (&Bytes[2], &Used, 2);
  memcpy (&Bytes[30], &Count, 2);
  EXPECT_EQ (FindConfigBlock ((CONST CONFIG_BLOCK_TABLE *)Bytes.get (), &kGuidA, &Block), EFI_NOT_FOUND);
  EXPECT_EQ (Block, kUntouched);
}

//
// The GUIDs of the policy, its blocks and the module's PPIs, against their registry form.
//
bool ParseGuid (const char *Text, EFI_GUID *Guid)
{
  unsigned int  Part[11];
  // The field widths cut the digit runs into bytes: a group 8B3C gives Part[3] = 0x8B and Part[4]
  // = 0x3C. Fewer than 11 converted fields means malformed text.
  if (sscanf (Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &Part[0], &Part[1], &Part[2], &Part[3], &Part[4], &Part[5],
              &Part[6], &Part[7], &Part[8], &Part[9], &Part[10]) != 11) {
    return false;
  }
  // The first three parts are stored as integers, in the machine's byte order, and the last eight
  // as bytes in text order. The widths above keep each part within its field, so the casts drop
  // nothing.
  Guid->Data1 = Part[0];
  Guid->Data2 = (UINT16)Part[1];
  Guid->Data3 = (UINT16)Part[2];
  for (int Index = 0; Index < 8; Index++) {
    Guid->Data4[Index] = (UINT8)Part[3 + Index];
  }
  return true;
}

// PolicyBlock selects the rows that are also looked up in the simulated board's policy.
struct GUID_CASE { const char *Label; const EFI_GUID *Guid; const char *Text; bool PolicyBlock; };

// A row with PolicyBlock true also enters the lookup test, which fails unless the board's policy
// holds a block under that GUID.
const GUID_CASE  kGuids[] = {
  { "PreMemSiliconPolicyPpi",    &gPreMemSiliconPolicyPpiGuid,   "C133FE57-17C7-4B09-8B3C-97C189D0AB8D", false },
  { "PreMemInitBypassPpi",       &gPreMemInitBypassPpiGuid,      "AEBFFA01-7EDC-49FF-8D88-CB848C5E8670", false },
  { "ResetNotifyPpi",            &gResetNotifyPpiGuid,           "17865DC0-0B8B-4DA8-8B42-7C46B85CCA4D", false },
  { "ChipsetResetPpi",           &gChipsetResetPpiGuid,          "433E0F9F-05AE-410A-A0C3-BF298ECB25AC", false },
  { "ChipsetGlobalReset",        &gChipsetGlobalResetGuid,       "9DB31B4C-F5EF-48BB-942B-181F7E3A3E40", false },
  { "WatchdogControlPpi",        &gWatchdogControlPpiGuid,       "F38D1338-AF7A-4FB6-91DB-1A9C2183570D", false },
  { "CpuPreMemConfig",           &gCpuPreMemConfigGuid,          "A6FBF224-1BF6-4B24-8379-CC4E406F2246", true },
  { "CpuSecurityPreMemConfig",   &gCpuSecurityPreMemConfigGuid,  "371D96B3-4B33-4E6D-AC1E-F2BF6584F1FE", true },
  { "TxtPreMemConfig",           &gTxtPreMemConfigGuid,          "4DEBE24D-53C9-4777-AF28-0F21D92835E5", true },
  { "OverclockingPreMemConfig",  &gOverclockingPreMemConfigGuid, "09ECC29D-DBBE-49FB-A649-4BF640E2EBD6", true },
  { "MePreMemConfig",            &gMePreMemConfigGuid,           "67ED113B-D4AB-43F5-9C3C-354415AA475C", true },
  { "PchGeneralPreMemConfig",    &gPchGeneralPreMemConfigGuid,   "C65F62FA-52B9-4837-86EB-1AFBD4ADBB3E", true },
  { "PchAuxPreMemConfig",        &gPchAuxPreMemConfigGuid,       "C26AC3F6-DAD0-4E91-B6D6-D8516F8F9B7B", true },
  { "WatchdogPreMemConfig",      &gWatchdogPreMemConfigGuid,     "FBCE08CC-60F2-4BDF-B788-09BB8165522B", true },
  { "PcieRootPortPreMemConfig",  &gPcieRootPortPreMemConfigGuid, "8377AB38-F8B0-476A-9CA1-68EA7857D82A", true },
  { "HsioPreMemConfig",          &gHsioPreMemConfigGuid,         "BC9E5787-3DDB-4916-8CCC-82B80943E2F0", true },
  { "PcieLanePreMemConfig",      &gPcieLanePreMemConfigGuid,     "E8FB0C12-0DA1-4A20-B336-FB75938CE014", true },
  { "SataLanePreMemConfig",      &gSataLanePreMemConfigGuid,     "732260D0-A5C1-4119-AA0C-93DCAC670A31", true },
  { "PchDebugPreMemConfig",      &gPchDebugPreMemConfigGuid,     "AB4AF366-2250-40C3-92DB-3661C6713C5A", true },
  { "HpetPreMemConfig",          &gHpetPreMemConfigGuid,         "7C75C0F1-A20F-42EB-83DE-E858AB81C5DC", true },
  { "LpcDecodePreMemConfig",     &gLpcDecodePreMemConfigGuid,    "A6E6032F-1E58-407E-9AB8-C630C6C4118E", true },
  { "SmbusPreMemConfig",         &gSmbusPreMemConfigGuid,        "77A6E62C-716B-4386-9E9C-23A02E137B3A", true },
  { "SaPlatformPreMemConfig",    &gSaPlatformPreMemConfigGuid,   "4A525577-3469-4F11-99CF-FBCD5EF184E4", true },
  { "SaAuxPreMemConfig",         &gSaAuxPreMemConfigGuid,        "C7956998-C065-46C4-8E2F-582B67EBBE2F", true },
  { "PciePreMemConfig",          &gPciePreMemConfigGuid,         "81BAF3C9-F295-4572-8B21-793FA31BA5DB", true },
  { "GraphicsPreMemConfig",      &gGraphicsPreMemConfigGuid,     "0319C56B-C43A-42F1-80BE-CA5BD1D5C928", true },
  { "MemoryInitConfig",          &gMemoryInitConfigGuid,         "26CF084C-C9DB-41BB-92C6-D197B8A1E4BF", true },
  { "MemoryPlatformConfig",      &gMemoryPlatformConfigGuid,     "C56C73D0-1CDB-4C0C-A957-EA62A9E6F50C", true },
};

class InterfaceGuidTest : public ::testing::TestWithParam<GUID_CASE> {};

TEST_P (InterfaceGuidTest, MatchesItsRegistryForm)
{
  // Filled only when the parse succeeds, hence the ASSERT: a bad text must end the test before the
  // comparison.
  EFI_GUID  Expected;
  ASSERT_TRUE (ParseGuid (GetParam ().Text, &Expected));
  EXPECT_EQ (memcmp (GetParam ().Guid, &Expected, sizeof (EFI_GUID)), 0);
}

INSTANTIATE_TEST_SUITE_P (Guids, InterfaceGuidTest, ::testing::ValuesIn (kGuids),
                          [] (const ::testing::TestParamInfo<GUID_CASE> &Info) { return std::string (Info.param.Label); });

// The copied rows keep pointing at string literals and global GUIDs, so they stay valid after the
// local vector is gone.
std::vector<GUID_CASE> PolicyBlockGuids ()
{
  std::vector<GUID_CASE>  Blocks;
  for (const GUID_CASE &Case : kGuids) {
    if (Case.PolicyBlock) {
      Blocks.push_back (Case);
    }
  }
  return Blocks;
}

class PolicyBlockGuidTest : public ::testing::TestWithParam<GUID_CASE> {};

// The simulated platform builds its policy with its own copy of the block GUIDs; each block
// the module names is found there, at the block the platform put under that GUID.
TEST_P (PolicyBlockGuidTest, IsFoundInTheBoardPolicy)
{
  QzHost::PolicyBuilder  Policy;
  QzHost::BuildBoardPolicy (QzHost::DefaultBoard (), Policy);
  auto  *Table = (CONST CONFIG_BLOCK_TABLE *)Policy.Build ();
  VOID  *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (Table, GetParam ().Guid, &Block), EFI_SUCCESS);
  // Comparing addresses proves that the very block stored under this GUID was returned, not merely
  // that the lookup succeeded.
  EXPECT_EQ (Block, (VOID *)Policy.BlockAddress (Policy.Find (*GetParam ().Guid)));
}

INSTANTIATE_TEST_SUITE_P (Blocks, PolicyBlockGuidTest, ::testing::ValuesIn (PolicyBlockGuids ()),
                          [] (const ::testing::TestParamInfo<GUID_CASE> &Info) { return std::string (Info.param.Label); });

TEST (ConfigBlockAccessorTest, ReadAndWriteFieldsAtAnyOffsetLittleEndian)
{
  uint8_t  Block[64] = {};
  for (size_t Index = 0; Index < sizeof (Block); Index++) {
    // Each byte equals its offset, so expected values can be read off: bytes 0x1D and 0x1E at 29
    // give 0x1E1D. It also makes the length field in bytes 2 and 3 0x0302 = 770, beyond every
    // offset used here, so the length check does not interfere.
    Block[Index] = (uint8_t)Index;
  }

  EXPECT_EQ (ConfigBlockRead8 (Block, 35), 35);
  EXPECT_EQ (ConfigBlockRead16 (Block, 29), 0x1E1D);
  EXPECT_EQ (ConfigBlockRead32 (Block, 33), 0x24232221u);
  EXPECT_EQ (ConfigBlockRead64 (Block, 41), 0x302F2E2D2C2B2A29ull);

  // The writes cover 45 to 48, 51 to 52 and 53. Bytes 44, 49 and 54 must keep their values, which
  // shows that no write is wider than its type.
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

// A field must lie inside the block's own length: one past it reads as 0 and is not written,
// whatever the bytes behind the block hold; a failed lookup (NULL) reads as 0 too.
TEST (ConfigBlockAccessorTest, FieldsBeyondTheBlockLengthReadZeroAndAreNotWritten)
{
  uint8_t  Bytes[48];
  memset (Bytes, 0xA5, sizeof (Bytes));
  Bytes[2] = 40;                                       // block length 40: fields at 28..39
  Bytes[3] = 0;

  // A field is read when offset + size is at most 40: four bytes at 36 end at 40 and are read, at
  // 37 they end at 41 and give 0.
  EXPECT_EQ (ConfigBlockRead32 (Bytes, 36), 0xA5A5A5A5u);
  EXPECT_EQ (ConfigBlockRead32 (Bytes, 37), 0u);
  EXPECT_EQ (ConfigBlockRead16 (Bytes, 39), 0u);
  EXPECT_EQ (ConfigBlockRead8 (Bytes, 39), 0xA5);
  EXPECT_EQ (ConfigBlockRead8 (Bytes, 40), 0);
  EXPECT_EQ (ConfigBlockRead64 (Bytes, 32), 0xA5A5A5A5A5A5A5A5ull);
  EXPECT_EQ (ConfigBlockRead64 (Bytes, 33), 0u);
  // Added plainly, -2 + 4 wraps to 2 and would pass as inside the block, so the check has to hold
  // against the wrap.
  EXPECT_EQ (ConfigBlockRead32 (Bytes, (UINTN)-2), 0u) << "an offset that wraps";

  // Bytes 38 and 39 lie inside the block, 40 and 41 do not: the whole write is dropped, not cut
  // short.
  ConfigBlockWrite32 (Bytes, 38, 0);
  ConfigBlockWrite16 (Bytes, 40, 0);
  ConfigBlockWrite8 (Bytes, 45, 0);
  // Starts behind the length field and runs over 38 and 39, so a partial write would show.
  for (size_t Index = 4; Index < sizeof (Bytes); Index++) {
    EXPECT_EQ (Bytes[Index], 0xA5) << Index;
  }
  // Ends exactly at 40, the last place where a 16-bit write is accepted.
  ConfigBlockWrite16 (Bytes, 38, 0x1234);
  EXPECT_EQ (ConfigBlockRead16 (Bytes, 38), 0x1234);

  EXPECT_EQ (ConfigBlockRead32 (NULL, 28), 0u);
  ConfigBlockWrite32 (NULL, 28, 1);                   // no block: nothing to write
}

// Blocks of odd length put the next header at an odd address; the walk reads it byte-wise.
TEST (FindConfigBlockTest, FindsABlockAfterAnOddLengthBlock)
{
  TestTable  T ({ { kGuidA, 29 }, { kGuidB, 31 }, { kGuidC, 28 } });
  VOID       *Block = kUntouched;

  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidC, &Block), EFI_SUCCESS);
  EXPECT_EQ (Block, T.Block (2));
  // The blocks start at 36, 65 and 96. An address has the parity of its offset because the
  // vector's buffer itself starts at an even address.
  EXPECT_EQ ((uintptr_t)Block & 1, 0u);               // 36 + 29 + 31: the middle one was odd
  ASSERT_EQ (FindConfigBlock (T.Table (), &kGuidB, &Block), EFI_SUCCESS);
  EXPECT_EQ ((uintptr_t)Block - (uintptr_t)T.Table (), 65u);
}

}  // namespace
