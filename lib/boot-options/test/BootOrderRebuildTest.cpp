/** @file  Reading the options of BootOrder, their sort keys from the two boot-order records, and
           the rebuild of BootOrder. **/
#include "BootOptionsFixture.h"

using namespace BootOptionsTest;

namespace {

// Stores Boot#### options, a BootOrder and the two vendor order records in a simulated variable
// store, then checks what the library reads, which sort key an option gets and which BootOrder a
// rebuild writes. The keys tie the tests together: a listed UEFI option gets its index in the UEFI
// record, a listed BBS option the UEFI entry count plus its index in the legacy record, and
// unlisted ones 100 and 99. StartPost runs before every test, so stored variables do not carry
// over.
class BootOrderRebuildTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }

  // Boot#### with a trailer: a UEFI disk option, or a BBS option with a BBS index (or none).
  static void PutUefiOption (UINT16 Number)
  {
    // The SATA port is the option number, so different options get different device paths.
    PutVar (BootName (Number), gEfiGlobalVariableGuid,
            Concat ({ LoadOptionImage (1, u"Uefi", Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (Number) })), Trailer (0) }));
  }
  static void PutBbsOption (UINT16 Number, bool WithIndex)
  {
    // The BBS index is two bytes of optional data ahead of the trailer. Without it the option
    // still has its BBS path, but it sorts as unlisted.
    PutVar (BootName (Number), gEfiGlobalVariableGuid,
            Concat ({ LoadOptionImage (1, u"Legacy", Path ({ BbsNode (BBS_TYPE_HARDDRIVE), PciRootNode () }),
                                       WithIndex ? U16 ({ 1 }) : Bytes ()),
                      Trailer (0) }));
  }
};

TEST_F (BootOrderRebuildTest, GetBootOrderOptionsDropsUnusableEntries)
{
  // Starts at a value that no check expects, so a count left unwritten would fail the test.
  UINTN  Count = 99;

  PutUefiOption (3);
  PutVar (u"Boot0002", gEfiGlobalVariableGuid, { 1, 0, 0, 0, 0, 0, 0 });    // fails the load-option check
  // Option 3 reads, 1 has no variable and 2 is stored but refused. Reading has a side effect:
  // BootOrder is written back as { 3 }.
  PutOrder (u"BootOrder", { 3, 1, 2 });
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 1, 3 }));

  LOAD_OPTION_RECORD  *Options = GetBootOrderOptions (&Count);
  ASSERT_NE (Options, nullptr);
  ASSERT_EQ (Count, 1u);
  EXPECT_EQ (Options[0].OptionNumber, 3u);
  EXPECT_FALSE (Options[0].BootNext) << "this build never sets BootNext";
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 3 }));
  EXPECT_EQ (RecordNumbers (GetRecord (u"QZ_UefiBootOrder")), (std::vector<UINT16> { 3 }))
    << "the missing option also leaves the UEFI record";
  // The caller owns the returned array and must release it with the count from the same call.
  EXPECT_EQ (FreeLoadOptions (Options, Count), EFI_SUCCESS);
}

TEST_F (BootOrderRebuildTest, GetBootOrderOptionsWithoutBootOrder)
{
  UINTN  Count = 99;

  EXPECT_EQ (GetBootOrderOptions (&Count), nullptr);
  EXPECT_EQ (Count, 0u);
  // Boot0004 is not stored, so the list ends up empty. The last check accepts an empty or a
  // deleted BootOrder, because GetVar returns no bytes for either.
  PutOrder (u"BootOrder", { 4 });
  EXPECT_EQ (GetBootOrderOptions (&Count), nullptr) << "nothing readable";
  EXPECT_EQ (Count, 0u);
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ());
}

// One option and the records around it: Number and Bbs shape the option, WithIndex adds optional
// data, the two record flags say which records are stored, and Key is the expected result.
struct KEY_CASE {
  const char  *Label;
  friend void PrintTo (const KEY_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  UINTN       Number;
  bool        Bbs;
  bool        WithIndex;
  bool        UefiRecord;
  bool        LegacyRecord;
  UINTN       Key;
};

class GetBootOrderSortKeyCases : public ::testing::TestWithParam<KEY_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (GetBootOrderSortKeyCases, KeyFromTheRecords)
{
  const KEY_CASE  &Case = GetParam ();
  OptionHolder    Option;
  Bytes           FilePath = Case.Bbs ? Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }) : Path ({ PciRootNode () });

  if (Case.UefiRecord) {
    // Three entries, so legacy keys start at 3 while this record exists and at 0 without it.
    PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 7, 8, 9 }));
  }
  if (Case.LegacyRecord) {
    PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 20, 21 }));
  }
  // Just the presence of the index counts: its value 2 enters no expected key, which comes from
  // the option number's place in a record.
  ASSERT_EQ (MakeOption (&Option.Record, Case.Number, u"o", FilePath, Case.WithIndex ? U16 ({ 2 }) : Bytes ()), EFI_SUCCESS);
  EXPECT_EQ (GetBootOrderSortKey (&Option.Record), Case.Key);
}

// Option 9 is at UEFI index 2, so its key is 2. Option 21 is at legacy index 1: 3 + 1 = 4 with the
// UEFI record, 0 + 1 = 1 without. Option 20 is listed at legacy index 0, yet gets 99 when its
// optional data is missing.
INSTANTIATE_TEST_SUITE_P (Cases, GetBootOrderSortKeyCases, ::testing::Values (
  KEY_CASE { "UefiListed",            9, false, false, true,  true,  2 },
  KEY_CASE { "UefiUnlisted",          5, false, false, true,  true,  100 },
  KEY_CASE { "UefiNoRecord",          7, false, false, false, true,  100 },
  KEY_CASE { "UefiUnassigned",        LOAD_OPTION_NUMBER_UNASSIGNED, false, false, true, true, 100 },
  KEY_CASE { "LegacyAfterUefiEntries", 21, true, true,  true,  true,  4 },
  KEY_CASE { "LegacyNoUefiRecord",    21, true,  true,  false, true,  1 },
  KEY_CASE { "LegacyUnlisted",        22, true,  true,  true,  true,  99 },
  KEY_CASE { "LegacyNoRecord",        20, true,  true,  true,  false, 99 },
  KEY_CASE { "LegacyNoOptionalData",  20, true,  false, true,  true,  99 }), CaseName<KEY_CASE>);

TEST_F (BootOrderRebuildTest, NullOptionKey)
{
  // A null option is accepted and shares the key of an unlisted legacy option.
  EXPECT_EQ (GetBootOrderSortKey (nullptr), 99u);
}

TEST_F (BootOrderRebuildTest, RebuildOrdersByKeyAndKeepsEqualKeysInPlace)
{
  // Keys {100, 3, 100, 1}: 10 and 12 are unlisted, 11 is at record index 3, 13 at index 1.
  for (UINT16 Number : { 10, 11, 12, 13 }) {
    PutUefiOption (Number);
  }
  PutOrder (u"BootOrder", { 10, 11, 12, 13 });
  // Options 20 and 21 do not exist but still take up indexes, so keys may have gaps.
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 20, 13, 21, 11 }));

  ASSERT_EQ (RebuildBootOrder (), EFI_SUCCESS);
  // 10 and 12 tie at 100 and stay in their old order, so the sort has to be stable.
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 13, 11, 10, 12 }));
  EXPECT_EQ (Store ().Find (u"BootOrder", gEfiGlobalVariableGuid)->Attributes, kNvBsRt);

  ASSERT_EQ (RebuildBootOrder (), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 13, 11, 10, 12 })) << "a rebuild of a settled order changes nothing";
}

TEST_F (BootOrderRebuildTest, RebuildPutsUefiThenLegacyThenUnlistedBbsThenUnlistedUefi)
{
  PutUefiOption (10);      // unlisted: 100
  PutUefiOption (11);      // UEFI index 0: 0
  PutBbsOption (30, true);   // legacy index 1: 1 + 1 = 2
  PutBbsOption (31, true);   // unlisted legacy: 99
  PutBbsOption (32, false);  // no BBS index: 99
  PutOrder (u"BootOrder", { 31, 10, 30, 32, 11 });
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 11 }));
  // Option 40 holds legacy index 0 although BootOrder does not list it, which puts 30 at index 1.
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 40, 30 }));

  ASSERT_EQ (RebuildBootOrder (), EFI_SUCCESS);
  // The keys in this order are 0, 2, 99, 99, 100; 31 stays ahead of 32 as in the old list.
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 11, 30, 31, 32, 10 }));
}

// Whichever allocation fails, BootOrder keeps every option: an option that could not be read for
// lack of pool is still listed, so the rebuild either writes the whole sorted list or nothing.
TEST_F (BootOrderRebuildTest, RebuildShortOfPoolDropsNoEntry)
{
  const std::vector<UINT16>  Listed = { 10, 11, 12 };
  // The record reverses the list, so a finished rebuild and an untouched BootOrder cannot be
  // confused.
  const std::vector<UINT16>  Sorted = { 12, 11, 10 };
  bool                       OptionReadFailed = false;

  for (uint64_t Nth = 1; Nth <= 40; Nth++) {
    // Every round needs a new POST, since a successful round leaves BootOrder already sorted.
    StartPost ();
    for (UINT16 Number : Listed) {
      PutUefiOption (Number);
    }
    PutOrder (u"BootOrder", { 10, 11, 12 });
    PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 12, 11, 10 }));
    // Drops the setup's own writes, so that the count below covers the rebuild alone.
    Store ().ClearWriteLog ();

    // Armed after the setup and cleared before the checks, so the fault is meant for the rebuild's
    // allocations. Once Nth exceeds their number, the rebuild succeeds.
    Core ().FailAllocation (Nth);
    EFI_STATUS  Status = RebuildBootOrder ();
    Core ().ClearAllocationFaults ();
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ (GetOrder (u"BootOrder"), Sorted) << "allocation " << Nth;
      continue;
    }
    EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES) << "allocation " << Nth;
    EXPECT_EQ (GetOrder (u"BootOrder"), Listed) << "allocation " << Nth << ": BootOrder is left alone";
    // Comparing the contents would miss a rewrite with the same bytes; the write count does not.
    EXPECT_EQ (Store ().SetCount (u"BootOrder"), 0u) << "allocation " << Nth;
    // Past the order variable and the array (allocations 1 and 2), the failure lies in reading an option.
    OptionReadFailed = OptionReadFailed || (Nth > 2);
  }
  // Without this the loop could pass even if no round had failed while reading an option.
  EXPECT_TRUE (OptionReadFailed) << "some run failed while an option was read";
}

TEST_F (BootOrderRebuildTest, RebuildWithoutBootOrderWritesNothing)
{
  EXPECT_EQ (RebuildBootOrder (), EFI_NOT_FOUND);
  // GetOrder cannot tell a missing variable from an empty one, so the write count shows that none
  // was created.
  EXPECT_EQ (Store ().SetCount (u"BootOrder"), 0u);
}

}  // namespace
