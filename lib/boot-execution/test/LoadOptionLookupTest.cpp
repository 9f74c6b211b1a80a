/** @file  Load options of the boot-execution build on RecoveryAgentDxe's link: reading BootOrder,
           free numbers beside BootNext, the refusals of LoadOptionToVariable, the order-variable
           removal with its QZ_UefiBootOrder edit, the trailer rule, the exact-size reader and
           the load-option reader on it, and the lookup of an option's own Boot#### number. **/
#include "BootExecutionFixture.h"

using namespace BootExecTest;

namespace {

// The two paths differ in both the SATA port and the file name, so an option on one can never be
// taken for an option on the other.
const Bytes  kDiskA = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), FileNode (u"\\EFI\\a.efi") });
const Bytes  kDiskB = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1), FileNode (u"\\EFI\\b.efi") });
// kDiskA cut short: the same first bytes, a smaller path.
const Bytes  kShortA = Path ({ PciRootNode (), PciNode (0x17, 0) });

// Fixture for the tests that set up their own variables. StartPost runs before each of them, so a
// test states the whole variable content it depends on.
class LoadOptionLookupTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }

  // Stores an active Boot#### variable and nothing else. BootOrder is not touched, so a test that
  // wants the option listed must also call PutOrder with the same number.
  static void PutOption (UINT16 Number, const std::u16string &Description, const Bytes &FilePath, const Bytes &Data = {})
  {
    PutVar (BootName (Number), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, Description, FilePath, Data));
  }
};

TEST_F (LoadOptionLookupTest, UnreadableEntriesLeaveBootOrderAndTheRecord)
{
  PutOption (3, u"Disk A", kDiskA);
  // Boot0001 is listed but never stored. Reading the order has to drop it from three places: the
  // returned array, BootOrder itself and the vendor record.
  PutOrder (u"BootOrder", { 3, 1 });
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 3, 1 });
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Record, (uint8_t *)&Record + sizeof (Record)));

  // Count starts at a wrong value so that the check for 1 proves the function wrote it.
  UINTN               Count   = 9;
  LOAD_OPTION_RECORD  *Options = GetBootOrderOptions (&Count);
  ASSERT_NE (Options, nullptr);
  ASSERT_EQ (Count, 1U);
  EXPECT_EQ (Options[0].OptionNumber, 3U);
  EXPECT_FALSE (Options[0].BootNext);
  FreeLoadOptions (Options, Count);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16>{ 3 }));

  Bytes  Stored = GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  // The size is checked before the copy, because memcpy would read past the end of a shorter
  // variable.
  ASSERT_EQ (Stored.size (), sizeof (BOOT_ORDER_RECORD));
  std::memcpy (&Record, Stored.data (), sizeof (Record));
  EXPECT_EQ (Record.Count, 1);
  EXPECT_EQ (BootOrderRecordNumber (&Record, 0), 3);
}

TEST_F (LoadOptionLookupTest, RemovingADriverNumberKeepsTheBootRecord)
{
  // Number 3 is in both orders on purpose. The numbers alone cannot tell the two apart, so the
  // removal must look at the variable's name before it edits the boot record.
  PutOrder (u"DriverOrder", { 3 });
  PutOrder (u"BootOrder", { 3 });
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 3 });
  Bytes              Raw ((uint8_t *)&Record, (uint8_t *)&Record + sizeof (Record));
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Raw);

  ASSERT_EQ (RemoveFromOrderVariable (u"DriverOrder", 3), EFI_SUCCESS);
  EXPECT_TRUE (GetOrder (u"DriverOrder").empty ());
  EXPECT_EQ (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid), Raw) << "Driver0003 is not Boot0003";

  // The same number taken out of BootOrder does change the record. A second removal no longer
  // finds it and says so.
  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", 3), EFI_SUCCESS);
  EXPECT_NE (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid), Raw);
  EXPECT_EQ (RemoveFromOrderVariable (u"BootOrder", 3), EFI_NOT_FOUND);
}

TEST_F (LoadOptionLookupTest, FreeNumberSkipsBootOrderAndBootNext)
{
  UINT16  Number = 0xFFFF;
  // No Boot#### variable exists here, so a number counts as taken merely by being listed. 0 and 1
  // are held by BootOrder and 2 by BootNext alone, which leaves 3 as the first free one.
  PutOrder (u"BootOrder", { 0, 1 });
  PutVar (u"BootNext", gEfiGlobalVariableGuid, U16 ({ 2 }));
  ASSERT_EQ (GetFreeOptionNumber (&Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 3);
}

TEST_F (LoadOptionLookupTest, NumbersWithoutAFourDigitNameAreRefusedAndNothingIsWritten)
{
  // 0x1FFFF needs five hex digits. Cut to 16 bits it would become 0xFFFF and silently address
  // BootFFFF, so the range check has to come before any narrowing.
  for (UINTN Number : { (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED, (UINTN)0x1FFFF }) {
    OptionHolder  Option;
    ASSERT_EQ (MakeOption (&Option.Record, Number, u"Disk A", kDiskA), EFI_SUCCESS);
    // The log is cleared after the option is built, so an entry in it can only come from
    // LoadOptionToVariable.
    Store ().ClearWriteLog ();
    EXPECT_EQ (LoadOptionToVariable (&Option.Record), EFI_INVALID_PARAMETER) << Number;
    EXPECT_TRUE (Store ().Writes ().empty ()) << Number;
  }
}

TEST_F (LoadOptionLookupTest, WrittenOptionCarriesTheTrailerAndAnEmptyDescriptionForNull)
{
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 0x1A, u"Disk A", kDiskA, { 0x0F, 0x12 }, EXT_ATTR_MANAGED), EFI_SUCCESS);
  // A NULL description must be written as an empty string, which still puts its terminator between
  // the fixed fields and the path.
  FreePoolAndNull ((VOID **)&Option->Description);
  // The signature is wiped to show that the writer sets it in the caller's record as well as in
  // the variable.
  Option->Signature = 0;
  ASSERT_EQ (LoadOptionToVariable (&Option.Record), EFI_SUCCESS);
  EXPECT_EQ (Option->Signature, LOAD_OPTION_TRAILER_SIGNATURE);
  // Number 0x1A gives the name Boot001A: four digits, padded with zeros, in upper case.
  EXPECT_EQ (GetVar (u"Boot001A", gEfiGlobalVariableGuid),
             OptionVariable (LOAD_OPTION_ACTIVE, u"", kDiskA, { 0x0F, 0x12 }, true, EXT_ATTR_MANAGED));
  EXPECT_EQ (Store ().Find (u"Boot001A", gEfiGlobalVariableGuid)->Attributes, kNvBsRt);
}

TEST_F (LoadOptionLookupTest, TrailingBytesWithoutTheSignatureStayOptionalData)
{
  Bytes  Tail = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
  // The last argument leaves the trailer out. All nine bytes must then come back as optional data,
  // and the extended attributes stay 0 instead of being read from the tail.
  PutVar (u"Boot0007", gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"OS", kDiskA, Tail, false));
  OptionHolder  Option;
  ASSERT_EQ (VariableToLoadOption (u"Boot0007", &Option.Record), EFI_SUCCESS);
  EXPECT_EQ (Option->OptionNumber, 7U);
  EXPECT_EQ (Bytes (Option->OptionalData, Option->OptionalData + Option->OptionalDataSize), Tail);
  EXPECT_EQ (Option->ExtAttributes, 0U);
}

TEST_F (LoadOptionLookupTest, ExactSizeReaderOfGlobalVariables)
{
  PutVar (u"Probe", gEfiGlobalVariableGuid, { 1, 2, 3 });
  UINTN  Size = 99;
  // 0x1234 is no usable address, so this call also shows that the second argument is not
  // dereferenced.
  VOID   *Data = GetEfiGlobalVariableAlloc (u"Probe", (VOID *)0x1234, &Size);
  ASSERT_NE (Data, nullptr);
  EXPECT_EQ (Size, 3U);
  bool   Exact = false;
  // The allocation is looked up by address and size while it is still live, so this has to happen
  // before FreePool.
  for (const auto &Allocation : Core ().LiveAllocations ()) {
    Exact = Exact || ((Allocation.Address == Data) && (Allocation.Size == 3));
  }
  EXPECT_TRUE (Exact);
  FreePool (Data);

  Size = 99;
  EXPECT_EQ (GetEfiGlobalVariableAlloc (u"Missing", nullptr, &Size), nullptr);
  EXPECT_EQ (Size, 0U);
}

TEST_F (LoadOptionLookupTest, BootExecutionReaderTakesTheVariableAtItsExactSize)
{
  const Bytes  Variable = OptionVariable (LOAD_OPTION_ACTIVE, u"Disk A", kDiskA, { 0xAA, 0xBB });
  PutVar (u"Boot000B", gEfiGlobalVariableGuid, Variable);
  // Remembering the count limits the later scan to buffers freed from here on.
  size_t  FreedBefore = Core ().FreedBuffers ().size ();
  {
    // The inner block ends the lifetime of Option before the freed buffers are scanned.
    OptionHolder  Option;
    ASSERT_EQ (VariableToLoadOption (u"Boot000B", &Option.Record), EFI_SUCCESS);
    EXPECT_EQ (Option->OptionNumber, 0xBU);
    EXPECT_EQ (Bytes (Option->OptionalData, Option->OptionalData + Option->OptionalDataSize), Bytes ({ 0xAA, 0xBB }));
  }
  // The variable's buffer was exactly its size: no slack for the parser to read into.
  bool  Exact = false;
  // The reader hands out a parsed record and not the raw variable, so its buffer can only be
  // recognised among the freed ones, by size.
  for (size_t Index = FreedBefore; Index < Core ().FreedBuffers ().size (); Index++) {
    Exact = Exact || (Core ().FreedBuffers ()[Index].Size == Variable.size ());
  }
  EXPECT_TRUE (Exact);

  OptionHolder  Missing;
  EXPECT_EQ (VariableToLoadOption (u"Boot000C", &Missing.Record), EFI_NOT_FOUND);
  EXPECT_EQ (VariableToLoadOption (nullptr, &Missing.Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ (VariableToLoadOption (u"Boot000B", nullptr), EFI_INVALID_PARAMETER);
  // Six bytes hold just the attributes, here 1, and a path list length of 0xFFFF. That length
  // reaches far beyond the end of the variable, so the parser must refuse it.
  PutVar (u"Boot000C", gEfiGlobalVariableGuid, { 1, 0, 0, 0, 0xFF, 0xFF });
  EXPECT_EQ (VariableToLoadOption (u"Boot000C", &Missing.Record), EFI_INVALID_PARAMETER) << "fails the load-option check";
}

struct NUMBER_CASE {
  const char      *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (NUMBER_CASE)
  UINTN           OptionNumber;     // of the in-memory option
  // Used only when StoredOwnPath is not empty.
  std::u16string  StoredOwnDescription;
  Bytes           StoredOwnPath;    // empty: no Boot#### under OptionNumber
  // Number of the variable that really holds the option, which may differ from OptionNumber.
  UINTN           Expected;
};

class FindBootOptionNumberTest : public ::testing::TestWithParam<NUMBER_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (FindBootOptionNumberTest, FindsWhereTheOptionIsStored)
{
  const NUMBER_CASE  &Case = GetParam ();
  // BootOrder: 0002 is the option itself, 0009 another.
  PutVar (BootName (2), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Disk A", kDiskA, { 0xAA }));
  PutVar (BootName (9), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Disk B", kDiskB));
  // The option that does not match comes first, so the search has to go past it to reach 2.
  PutOrder (u"BootOrder", { 9, 2 });
  if (!Case.StoredOwnPath.empty ()) {
    // The cast to UINT16 is harmless because the cases that store a path all use number 5. The
    // unassigned number has an empty path and skips this block.
    PutVar (BootName ((UINT16)Case.OptionNumber), gEfiGlobalVariableGuid,
            OptionVariable (LOAD_OPTION_ACTIVE, Case.StoredOwnDescription, Case.StoredOwnPath, { 0xAA }));
  }

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, Case.OptionNumber, u"Disk A", kDiskA, { 0xAA }), EFI_SUCCESS);
  EXPECT_EQ (FindBootOptionNumber (&Option.Record), Case.Expected);
}

// In the first case Boot0005 and Boot0002 both match and the option's own number wins. kShortA is
// a prefix of kDiskA, so a comparison over the shorter length would wrongly answer 5 in the third
// case.
const NUMBER_CASE  mNumberCases[] = {
  { "OwnNumberMatches", 5, u"Disk A", kDiskA, 5 },
  { "OwnDescriptionDiffersOtherMatches", 5, u"Renamed", kDiskA, 2 },
  { "OwnPathShorterIsNoMatch", 5, u"Disk A", kShortA, 2 },
  { "UnassignedFoundInBootOrder", LOAD_OPTION_NUMBER_UNASSIGNED, u"", {}, 2 },
  { "OwnNumberMissing", 6, u"", {}, 2 },
};
INSTANTIATE_TEST_SUITE_P (Cases, FindBootOptionNumberTest, ::testing::ValuesIn (mNumberCases), CaseName<NUMBER_CASE>);

TEST_F (LoadOptionLookupTest, NoStoredOptionMatchesWhenPathSizesOrDataDiffer)
{
  // Each stored option misses by one property: 0002 has the right data but a shorter path, 0003
  // the right path but 0xBB in place of 0xAA. The option's own number 2 is no help, since its
  // content is compared too.
  PutVar (BootName (2), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Disk A", kShortA, { 0xAA }));
  PutVar (BootName (3), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Disk A", kDiskA, { 0xBB }));
  PutOrder (u"BootOrder", { 2, 3 });
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 2, u"Disk A", kDiskA, { 0xAA }), EFI_SUCCESS);
  EXPECT_EQ (FindBootOptionNumber (&Option.Record), (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED);
  EXPECT_EQ (FindBootOptionNumber (nullptr), (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED);
}

}  // namespace
