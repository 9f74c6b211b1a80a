/** @file  RemoveDuplicateUefiOptions (white-box) over a partition that expands hard-drive short
           forms: two short forms of one disk merge under the later number at the earlier one's
           position, the later option's backup gone; options that differ in description or
           optional data stay apart. **/
#include "BootSequenceFixture.h"
#include "BootDeviceDoubles.h"

using namespace BootSequenceTest;

namespace {

// Both paths hold the same HdNode (1, 0x40). The short form has no root, PCI or SATA node, so this
// shared node is what ties it to the partition.
const Bytes  kPartition = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x40) });
const Bytes  kShortForm = Path ({ HdNode (1, 0x40), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });

void PutShortForm (UINT16 Number, const std::u16string &Description, const Bytes &OptionalData = {})
{
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, Description, kShortForm, OptionalData), Trailer (0) }));
}

struct MERGE_CASE {
  const char  *Label;
  friend void PrintTo (const MERGE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  std::u16string       LaterDescription;
  Bytes                LaterData;
  bool                 Merged;
};

class DuplicateMerge : public ::testing::TestWithParam<MERGE_CASE> {
 protected:
  void SetUp () override
  {
    StartPost ();
    // The merge runs with empty class state and one block device on the bench, the partition that
    // the short forms can expand to.
    ZeroMem (mClassState, sizeof (mClassState));
    Bench ().Reset ();
    Bench ().AddBlockIo (Bench ().AddHandle (kPartition), false, true);
  }
};

TEST_P (DuplicateMerge, OnePairUnderTheLaterNumber)
{
  const MERGE_CASE  &Case = GetParam ();

  // Option 2 stands between the pair so that the position shows: { 1, 2, 5 } must become { 5, 2 },
  // while dropping number 1 alone would give { 2, 5 }.
  PutShortForm (1, u"Windows");
  PutBootOption (2);
  PutShortForm (5, Case.LaterDescription, Case.LaterData);
  PutVar (u"Boot00000005", gQzVendorVariableGuid, Bytes (8, 0));    // the later option's backup
  PutOrder (BOOT_ORDER_VARIABLE, { 1, 2, 5 });

  RemoveDuplicateUefiOptions ();

  if (Case.Merged) {
    EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ 5, 2 })) << "the later number at the earlier position";
    EXPECT_FALSE (HasVar (u"Boot00000005", gQzVendorVariableGuid));
    OptionHolder  Merged;
    // The surviving number must still load as an option, with the pair's description and the
    // stored path still in its short form, not the expanded one.
    ASSERT_EQ (ReadBootOption (5, &Merged.Record), EFI_SUCCESS);
    EXPECT_EQ (std::u16string ((const char16_t *)Merged->Description), u"Windows");
    EXPECT_EQ (QzHost::DevicePathCopy (Merged->FilePath), kShortForm);
  } else {
    EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ 1, 2, 5 }));
    EXPECT_TRUE (HasVar (BootName (1), gEfiGlobalVariableGuid));
    EXPECT_TRUE (HasVar (u"Boot00000005", gQzVendorVariableGuid));
  }
}

// The two unmerged cases each differ from option 1 in a single respect, the description or two
// bytes of optional data, so either difference alone must keep the pair apart.
INSTANTIATE_TEST_SUITE_P (Merge, DuplicateMerge, ::testing::Values (
  MERGE_CASE { "SameTarget", u"Windows", {}, true },
  MERGE_CASE { "OtherDescription", u"Linux", {}, false },
  MERGE_CASE { "OtherOptionalData", u"Windows", { 1, 2 }, false }), CaseName<MERGE_CASE>);

// As a plain TEST this runs without the fixture's SetUp and adds no partition handle. The two
// options have equal descriptions and paths, yet both numbers stay: a match of the stored short
// forms is not enough to merge.
TEST (DuplicateMergeAlone, ShortFormsOfNoPresentDiskStayApart)
{
  StartPost ();
  PutShortForm (1, u"Windows");
  PutShortForm (5, u"Windows");
  PutOrder (BOOT_ORDER_VARIABLE, { 1, 5 });
  RemoveDuplicateUefiOptions ();
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ 1, 5 })) << "a short form that expands to nothing is no duplicate";
}

}  // namespace
