/** @file  Order variables: free numbers, insertion, adding an option, removal with the edit of
           QZ_UefiBootOrder, and finding an option in an array. **/
#include "BootOptionsFixture.h"

using namespace BootOptionsTest;

namespace {

// SetUp runs before each test of this suite, and KeptNumberTest inherits it, so a test's own
// PutOrder and PutVar calls come after StartPost.
class OrderVariableTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

// Shared disk path without a partition node. FindLoadOptionIndexComparesWholeContent extends the
// same nodes with a partition to get a path that merely starts like this one.
const Bytes  kDiskPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });

// The two-argument form takes the order variable's name and returns a UINTN; the one-argument form
// works on BootOrder and returns a UINT16. Both have to agree on the same store.
TEST_F (OrderVariableTest, GetFreeOptionNumberSkipsListedNumbersAndBootNext)
{
  UINTN   Number = 0xBAD;
  UINT16  Short  = 0xBAD;

  // 0, 1 and 3 are listed and 2 is held by BootNext alone, so the first number free for a boot
  // option is 4. A search that ignored BootNext would return 2.
  PutOrder (u"BootOrder", { 0, 1, 3 });
  PutVar (u"BootNext", gEfiGlobalVariableGuid, U16 ({ 2 }));
  ASSERT_EQ (GetFreeOptionNumber (u"BootOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 4u);
  ASSERT_EQ (GetFreeOptionNumber (u"DriverOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 0u) << "a missing order variable is empty and BootNext is not consulted";
  ASSERT_EQ (GetFreeOptionNumber (&Short), EFI_SUCCESS) << "boot-execution form: BootOrder";
  EXPECT_EQ (Short, 4u);

  // The list is deliberately unsorted: 0, 1 and 2 are taken wherever they stand, which leaves 3. A
  // search that took the last entry plus one would return 2.
  PutOrder (u"DriverOrder", { 2, 0, 1 });
  ASSERT_EQ (GetFreeOptionNumber (u"DriverOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 3u);
}

// A number whose option variable (or, for boot options, its backup) still exists is not free,
// whether or not the order variable lists it.
struct KEPT_NUMBER_CASE {
  const char      *Label;
  // GoogleTest finds this friend through argument-dependent lookup and prints the label in its
  // messages instead of dumping the bytes of the struct.
  friend void PrintTo (const KEPT_NUMBER_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  // The order variable whose numbering is searched. The test does not store it, so no number is
  // taken by being listed.
  std::u16string  Order;
  std::u16string  Name;
  bool            Vendor;       // the name lives under gQzVendorVariableGuid
  // The one stored variable concerns number 0, so the answer is 1 when it blocks that number and 0
  // when it does not.
  UINTN           Expected;
};

// The first four rows block number 0, the last three do not. Both name and namespace count:
// Boot0000 blocks a boot number under the global GUID but not under the vendor GUID, while
// Boot00000000 is a backup under the vendor GUID and blocks boot numbers but not driver numbers.
const KEPT_NUMBER_CASE  kKeptNumbers[] = {
  { "BootVariableOutsideTheOrder", u"BootOrder", u"Boot0000", false, 1 },
  { "BackupOfAnUnlistedNumber", u"BootOrder", u"Boot00000000", true, 1 },
  { "DriverVariable", u"DriverOrder", u"Driver0000", false, 1 },
  { "SysPrepVariable", u"SysPrepOrder", u"SysPrep0000", false, 1 },
  { "BootVariableIsNoDriver", u"DriverOrder", u"Boot0000", false, 0 },
  { "DriverBackupNamesNothing", u"DriverOrder", u"Boot00000000", true, 0 },
  { "VendorBoot0000IsNoOption", u"BootOrder", u"Boot0000", true, 0 },
};

// WithParamInterface adds the parameter without a second ::testing::Test base. TestWithParam would
// bring its own and make the Test members ambiguous beside those from OrderVariableTest.
class KeptNumberTest : public OrderVariableTest, public ::testing::WithParamInterface<KEPT_NUMBER_CASE> {};

TEST_P (KeptNumberTest, IsNotFree)
{
  const KEPT_NUMBER_CASE  &Case = GetParam ();
  UINTN                   Number = 0xBAD;

  // Each row stores the same four bytes, so the differing results come from the name, the
  // namespace and the order variable asked for, not from the content.
  PutVar (Case.Name, Case.Vendor ? gQzVendorVariableGuid : gEfiGlobalVariableGuid, { 1, 0, 0, 0 });
  ASSERT_EQ (GetFreeOptionNumber (Case.Order.c_str (), &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, Case.Expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, KeptNumberTest, ::testing::ValuesIn (kKeptNumbers), CaseName<KEPT_NUMBER_CASE>);

TEST_F (OrderVariableTest, FreeNumberSearchStopsAtAStoreThatCannotTell)
{
  UINTN  Number = 0xBAD;

  // No BootOrder is stored, so 0 is the first candidate and looking for Boot0000 meets the error.
  // Taking that error for "absent" would hand out 0 although the number may be in use; the
  // caller's Number must also keep its 0xBAD.
  Store ().FailNextGet (EFI_DEVICE_ERROR, u"Boot0000");
  EXPECT_EQ (GetFreeOptionNumber (u"BootOrder", &Number), EFI_DEVICE_ERROR);
  EXPECT_EQ (Number, 0xBADu);
}

TEST_F (OrderVariableTest, GetFreeOptionNumberWhenEveryNumberIsTaken)
{
  Bytes  All;
  UINTN  Number;

  // The counter is wider than the 16-bit numbers it produces. A UINT16 would wrap from 0xFFFF to 0
  // and the loop would not end.
  for (UINT32 Value = 0; Value <= 0xFFFF; Value++) {
    // Low byte first, as the variable stores it: 0x1234 becomes 0x34, 0x12. The full list is 65536
    // numbers in 131072 bytes.
    All.push_back ((uint8_t)Value);
    All.push_back ((uint8_t)(Value >> 8));
  }
  PutVar (u"BootOrder", gEfiGlobalVariableGuid, All);
  // With no gap up to 0xFFFF the search has to report failure, not wrap round to 0 or go on to
  // 0x10000, which no four-digit option name can hold.
  EXPECT_EQ (GetFreeOptionNumber (u"BootOrder", &Number), EFI_OUT_OF_RESOURCES);

  All.resize (All.size () - 2);     // 0xFFFF is free
  PutVar (u"BootOrder", gEfiGlobalVariableGuid, All);
  ASSERT_EQ (GetFreeOptionNumber (u"BootOrder", &Number), EFI_SUCCESS);
  // The upper bound is inclusive: 0xFFFF is a usable number and is found as the last candidate.
  EXPECT_EQ (Number, 0xFFFFu);
}

TEST_F (OrderVariableTest, UnreadableOrderVariableIsNotTakenForEmpty)
{
  UINTN  Number;

  PutOrder (u"BootOrder", { 0, 1 });
  Store ().FailNextGet (EFI_DEVICE_ERROR, u"BootOrder");
  EXPECT_EQ (GetFreeOptionNumber (u"BootOrder", &Number), EFI_DEVICE_ERROR);
  // The failure is armed again for the insertion; the GetOrder that follows must read the stored
  // list normally.
  Store ().FailNextGet (EFI_DEVICE_ERROR, u"BootOrder");
  // If the read error passed for an empty list, inserting 7 would write { 7 } and lose entries 0
  // and 1.
  EXPECT_EQ (InsertIntoOrderVariable (u"BootOrder", 7, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 0, 1 })) << "the stored list is not overwritten";
}

struct INSERT_CASE {
  const char           *Label;
  friend void PrintTo (const INSERT_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  // Separates a missing variable from a stored one. When it is false, Before is not written to the
  // store.
  bool                 Exists;
  std::vector<UINT16>  Before;
  UINT16               Number;
  // Zero-based index the new number should have in the resulting list; an index past the end means
  // append.
  UINTN                Position;
  EFI_STATUS           Status;
  // The expected list, also checked when the insertion is refused, where it equals Before.
  std::vector<UINT16>  After;
};

class InsertIntoOrderVariableCases : public ::testing::TestWithParam<INSERT_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (InsertIntoOrderVariableCases, InsertsAtPosition)
{
  const INSERT_CASE  &Case = GetParam ();
  Bytes              Before;

  // The list is joined number by number, two bytes each, so an empty Before gives an empty byte
  // string.
  for (UINT16 Value : Case.Before) {
    Before = Concat ({ Before, U16 ({ Value }) });
  }
  if (Case.Exists) {
    PutVar (u"BootOrder", gEfiGlobalVariableGuid, Before);
  }
  // Drops the write made just above from the log. Without this the SetCount check would count the
  // set-up write and fail for AlreadyListed.
  Store ().ClearWriteLog ();

  EXPECT_EQ (InsertIntoOrderVariable (u"BootOrder", Case.Number, Case.Position), Case.Status);
  EXPECT_EQ (GetOrder (u"BootOrder"), Case.After);
  // A duplicate is neither moved nor rewritten: asking for number 2 at position 0 leaves { 1, 2, 3
  // } as it is. Each other row must leave a stored variable with the kNvBsRt attributes, including
  // the one that creates it.
  if (Case.Status == EFI_ALREADY_STARTED) {
    EXPECT_EQ (Store ().SetCount (u"BootOrder"), 0u) << "nothing is written";
  } else {
    EXPECT_EQ (Store ().Find (u"BootOrder", gEfiGlobalVariableGuid)->Attributes, kNvBsRt);
  }
}

// PositionInside puts 9 at index 2, in front of the 3 that stood there. MissingVariable starts
// from an empty list, so position 3 lies past the end and the result is just { 5 }.
INSTANTIATE_TEST_SUITE_P (Cases, InsertIntoOrderVariableCases, ::testing::Values (
  INSERT_CASE { "PositionPastEndAppends", true,  { 1, 2, 3 }, 9, 100, EFI_SUCCESS, { 1, 2, 3, 9 } },
  INSERT_CASE { "PositionZeroPrepends",   true,  { 1, 2, 3 }, 9, 0,   EFI_SUCCESS, { 9, 1, 2, 3 } },
  INSERT_CASE { "PositionInside",         true,  { 1, 2, 3 }, 9, 2,   EFI_SUCCESS, { 1, 2, 9, 3 } },
  INSERT_CASE { "AlreadyListed",          true,  { 1, 2, 3 }, 2, 0,   EFI_ALREADY_STARTED, { 1, 2, 3 } },
  INSERT_CASE { "MissingVariable",        false, {},          5, 3,   EFI_SUCCESS, { 5 } }), CaseName<INSERT_CASE>);

TEST_F (OrderVariableTest, InsertWithoutPositionAppends)
{
  PutOrder (u"BootOrder", { 4, 2 });
  // The form without a position puts 7 behind the last entry and keeps the unsorted 4, 2 as they
  // are. It refuses a listed number just like the longer form.
  EXPECT_EQ (InsertIntoOrderVariable (u"BootOrder", 7), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 4, 2, 7 }));
  EXPECT_EQ (InsertIntoOrderVariable (u"BootOrder", 4), EFI_ALREADY_STARTED);
}

TEST_F (OrderVariableTest, AddLoadOptionVariableBindsListsAndWrites)
{
  OptionHolder  Option;

  // The gap at 1 makes 1 the free number. The position passed below is also 1, so the new entry
  // lands between 0 and 2.
  PutOrder (u"BootOrder", { 0, 2 });
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"New", kDiskPath), EFI_SUCCESS);
  ASSERT_EQ (AddLoadOptionVariable (&Option.Record, 1), EFI_SUCCESS);
  // The number chosen during the call is written back to the record; the later call with the same
  // record relies on it to find the option already listed.
  EXPECT_EQ (Option->OptionNumber, 1u);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 0, 1, 2 }));
  EXPECT_TRUE (HasVar (u"Boot0001", gEfiGlobalVariableGuid));

  EXPECT_EQ (AddLoadOptionVariable (&Option.Record, 0), EFI_ALREADY_STARTED) << "a listed option is not rewritten";
  EXPECT_EQ (AddLoadOptionVariable (nullptr, 0), EFI_INVALID_PARAMETER);
  // Cut to 16 bits, 0x10001 would be 1, which is listed, and the result would be
  // EFI_ALREADY_STARTED. EFI_INVALID_PARAMETER shows that the range is checked on the full value.
  Option->OptionNumber = 0x10001;
  EXPECT_EQ (AddLoadOptionVariable (&Option.Record, 0), EFI_INVALID_PARAMETER);
}

TEST_F (OrderVariableTest, AddLoadOptionVariableUndoesTheListingWhenTheWriteFails)
{
  OptionHolder  Option;

  PutOrder (u"DriverOrder", { 0 });
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"Drv", kDiskPath), EFI_SUCCESS);
  // The type selects both the order variable and the name prefix, so it has to be set before the
  // call.
  Option->OptionType = LOAD_OPTION_TYPE_DRIVER;
  // DriverOrder holds 0, so the option gets number 1 and its write goes to Driver0001. The list
  // has gained a 1 by then, and that entry must be gone again when the error is returned.
  Store ().FailNextSet (EFI_OUT_OF_RESOURCES, u"Driver0001");
  EXPECT_EQ (AddLoadOptionVariable (&Option.Record, 5), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (GetOrder (u"DriverOrder"), (std::vector<UINT16> { 0 }));
  EXPECT_FALSE (HasVar (u"Driver0001", gEfiGlobalVariableGuid));
  EXPECT_FALSE (HasVar (u"BootOrder", gEfiGlobalVariableGuid)) << "a driver option never touches BootOrder";
}

// Whatever fails, AddLoadOptionVariable leaves both order variables and the record as they were:
// a listing is undone in the variable it went into, and a type without an order variable of its
// own is refused before any of them is touched.
struct ADD_FAIL_CASE {
  const char      *Label;
  friend void PrintTo (const ADD_FAIL_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  UINT32          OptionType;
  // Either LOAD_OPTION_NUMBER_UNASSIGNED, which lets the call choose, or a number the record
  // already carries.
  UINTN           Number;
  std::u16string  FailingWrite;     // empty: no write is made to fail
  EFI_STATUS      Status;
};

class AddLoadOptionVariableFailures : public ::testing::TestWithParam<ADD_FAIL_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (AddLoadOptionVariableFailures, LeavesBothOrderVariablesAsTheyWere)
{
  const ADD_FAIL_CASE  &Case = GetParam ();
  OptionHolder         Option;

  // The two lists have different gaps: a new boot option gets 1, a new driver option gets 0. As 0
  // is listed in BootOrder and in the record, undoing a failed driver listing in the wrong
  // variable would remove a real boot entry and show up below.
  PutOrder (u"BootOrder", { 0, 2 });
  PutOrder (u"DriverOrder", { 1, 3 });
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 0, 2 }));
  // Raw bytes are captured before the call and compared afterwards, so a reordered, shortened or
  // rewritten list with different content is noticed, not just a missing number.
  const Bytes  BootOrder   = GetVar (u"BootOrder", gEfiGlobalVariableGuid);
  const Bytes  DriverOrder = GetVar (u"DriverOrder", gEfiGlobalVariableGuid);
  const Bytes  Record      = GetVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid);

  ASSERT_EQ (MakeOption (&Option.Record, Case.Number, u"Opt", kDiskPath), EFI_SUCCESS);
  Option->OptionType = Case.OptionType;
  if (!Case.FailingWrite.empty ()) {
    Store ().FailNextSet (EFI_OUT_OF_RESOURCES, Case.FailingWrite);
  }
  // From here the log holds only what AddLoadOptionVariable writes, which the check for refused
  // types depends on.
  Store ().ClearWriteLog ();

  EXPECT_EQ (AddLoadOptionVariable (&Option.Record, 1), Case.Status);
  EXPECT_EQ (GetVar (u"BootOrder", gEfiGlobalVariableGuid), BootOrder);
  EXPECT_EQ (GetVar (u"DriverOrder", gEfiGlobalVariableGuid), DriverOrder) << "a listed Driver#### keeps its entry";
  EXPECT_EQ (GetVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid), Record);
  // Holds for types 2 and 0xFFFFFFFF. They must be turned down before a number is chosen or a
  // variable written; writing and then undoing would restore the lists but still leave entries in
  // the log.
  if (Case.OptionType > LOAD_OPTION_TYPE_DRIVER) {
    EXPECT_TRUE (Store ().Writes ().empty ()) << "a refused type writes nothing";
    EXPECT_EQ (Option->OptionNumber, Case.Number) << "no number is bound to a refused type";
  }
}

// The type 2 rows cover an unassigned number, one listed in DriverOrder (3) and one listed in
// BootOrder (2), so the refusal does not depend on the number. In the last two rows the failing
// names follow from the first gap in each list, 1 for boot and 0 for driver.
INSTANTIATE_TEST_SUITE_P (Cases, AddLoadOptionVariableFailures, ::testing::Values (
  ADD_FAIL_CASE { "Type2Unassigned",  2, LOAD_OPTION_NUMBER_UNASSIGNED, u"",           EFI_INVALID_PARAMETER },
  ADD_FAIL_CASE { "Type2Numbered",    2, 3,                             u"",           EFI_INVALID_PARAMETER },
  ADD_FAIL_CASE { "Type2ListedBoot",  2, 2,                             u"",           EFI_INVALID_PARAMETER },
  ADD_FAIL_CASE { "TypeMax",          0xFFFFFFFF, 1,                    u"",           EFI_INVALID_PARAMETER },
  ADD_FAIL_CASE { "BootWriteFails",   0, LOAD_OPTION_NUMBER_UNASSIGNED, u"Boot0001",   EFI_OUT_OF_RESOURCES },
  ADD_FAIL_CASE { "DriverWriteFails", 1, LOAD_OPTION_NUMBER_UNASSIGNED, u"Driver0000", EFI_OUT_OF_RESOURCES }),
  CaseName<ADD_FAIL_CASE>);

//
// Removal and the record edit
//
TEST_F (OrderVariableTest, RemovalDropsTheRecordEntryAndRenumbersOrder)
{
  PutOrder (u"BootOrder", { 5, 7, 9 });
  // Order holds 1-based positions of entries. 7 is entry 2, so the 2 is dropped from { 2, 3, 1 }
  // and the higher 3 becomes 2, which gives { 2, 1 }.
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 5, 7, 9 }, { 2, 3, 1 }, { 1, 0, 1 }));

  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", 7), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 5, 9 }));
  BOOT_ORDER_RECORD  Record = GetRecord (u"QZ_UefiBootOrder");
  EXPECT_EQ (Record.Count, 2);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16> { 5, 9 }));
  // The bytes behind the new Count must be zero. A leftover there would make the record count as
  // damaged at the next removal.
  EXPECT_EQ (Bytes (Record.Order, Record.Order + 25), Concat ({ { 2, 1 }, Bytes (23, 0) }));
  EXPECT_EQ (Record.EntryEnabled[0], 1);
  EXPECT_EQ (Record.EntryEnabled[1], 1) << "entry 9's flag moved down with it";
  // The slot that 9 moved out of is cleared, not left as a second copy of 9.
  EXPECT_EQ (BootOrderRecordNumber (&Record, 2), 0);
  // The record keeps its full size of 104 bytes whatever its Count is.
  EXPECT_EQ (GetVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid).size (), 104u);
}

// The record edit of a removal from BootOrder, byte for byte. A record whose Order is no
// permutation of 1..Count (or has bytes beyond Count) is damaged: it is left as stored, and
// BootOrder still loses the number.
struct RECORD_EDIT_CASE {
  const char           *Label;
  friend void PrintTo (const RECORD_EDIT_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  BOOT_ORDER_RECORD    Before;
  UINT16               Number;
  // Selects what the stored record is compared with: Before when true, After when false.
  bool                 Damaged;
  BOOT_ORDER_RECORD    After;      // when not damaged
};

// Record is passed by value, so the caller's record stays as it was and the changed copy is
// returned. It can set a byte beyond Count.
BOOT_ORDER_RECORD WithOrderByteAt (BOOT_ORDER_RECORD Record, size_t Index, UINT8 Value)
{
  Record.Order[Index] = Value;
  return Record;
}

class RecordEditCases : public ::testing::TestWithParam<RECORD_EDIT_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (RecordEditCases, RemovalEditsTheRecord)
{
  const RECORD_EDIT_CASE  &Case  = GetParam ();
  std::vector<UINT16>     Listed = RecordNumbers (Case.Before);
  std::vector<UINT16>     Left;
  Bytes                   Order;

  // One pass builds both the stored BootOrder and the list expected after the removal. BootOrder
  // thus starts with the same numbers as the record.
  for (UINT16 Number : Listed) {
    Order = Concat ({ Order, U16 ({ Number }) });
    if (Number != Case.Number) {
      Left.push_back (Number);
    }
  }
  PutVar (u"BootOrder", gEfiGlobalVariableGuid, Order);
  PutRecord (u"QZ_UefiBootOrder", Case.Before);

  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", Case.Number), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), Left);
  // The whole variable is compared, so stale numbers, flags or Order bytes behind the shortened
  // part are found as well.
  EXPECT_EQ (GetVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid), RecordBytes (Case.Damaged ? Case.Before : Case.After));
}

// FirstIndex removes entry 1: { 2, 3, 1 } loses the 1 and both others drop by one to { 1, 2 }.
// LastIndex removes entry 3, so 2 and 1 stay as they are. OnlyEntry leaves an empty record stored,
// not a deleted one. In AbsentIndex no Order byte names entry 2, the one that holds 7.
INSTANTIATE_TEST_SUITE_P (Cases, RecordEditCases, ::testing::Values (
  RECORD_EDIT_CASE { "MiddleIndex",  MakeRecord ({ 5, 7, 9 }, { 2, 3, 1 }, { 1, 0, 1 }), 7, false,
                     MakeRecord ({ 5, 9 }, { 2, 1 }, { 1, 1 }) },
  RECORD_EDIT_CASE { "FirstIndex",   MakeRecord ({ 5, 7, 9 }, { 2, 3, 1 }, { 0, 1, 1 }), 5, false,
                     MakeRecord ({ 7, 9 }, { 1, 2 }, { 1, 1 }) },
  RECORD_EDIT_CASE { "LastIndex",    MakeRecord ({ 5, 7, 9 }, { 2, 3, 1 }, { 1, 0, 1 }), 9, false,
                     MakeRecord ({ 5, 7 }, { 2, 1 }, { 1, 0 }) },
  RECORD_EDIT_CASE { "OnlyEntry",    MakeRecord ({ 4 }, { 1 }, { 0 }), 4, false, MakeRecord ({}) },
  RECORD_EDIT_CASE { "DuplicateOrder", MakeRecord ({ 5, 7, 9 }, { 1, 1, 1 }), 7, true, {} },
  RECORD_EDIT_CASE { "AbsentIndex",  MakeRecord ({ 5, 7, 9 }, { 1, 3, 3 }), 7, true, {} },
  RECORD_EDIT_CASE { "OrderBeyondCount", WithOrderByteAt (MakeRecord ({ 5, 7 }), 2, 3), 5, true, {} }),
  CaseName<RECORD_EDIT_CASE>);

struct REMOVE_CASE {
  const char           *Label;
  friend void PrintTo (const REMOVE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  std::u16string       OrderName;
  UINT16               Number;
  EFI_STATUS           Status;
  // Tells whether the stored record must differ afterwards; its exact new content is checked by
  // RecordEditCases.
  bool                 RecordChanged;
};

class RemoveFromOrderVariableCases : public ::testing::TestWithParam<REMOVE_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (RemoveFromOrderVariableCases, EditsTheRecordOnlyForBootOrder)
{
  const REMOVE_CASE  &Case = GetParam ();
  Bytes              RecordBefore = RecordBytes (MakeRecord ({ 3, 4 }));

  // Number 3 is in both order variables and in the record, so a driver removal that also edited
  // the record would be visible.
  PutOrder (u"BootOrder", { 3, 4 });
  PutOrder (u"DriverOrder", { 3, 6 });
  PutVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid, RecordBefore);

  EXPECT_EQ (RemoveFromOrderVariable (Case.OrderName.c_str (), Case.Number), Case.Status);
  EXPECT_EQ (GetVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid) != RecordBefore, Case.RecordChanged);
}

// KeyOrder is not stored by the test; a missing variable gives the same EFI_NOT_FOUND as a list
// without the number.
INSTANTIATE_TEST_SUITE_P (Cases, RemoveFromOrderVariableCases, ::testing::Values (
  REMOVE_CASE { "BootOrderEntry",      u"BootOrder",   3, EFI_SUCCESS,   true },
  REMOVE_CASE { "DriverSameNumber",    u"DriverOrder", 3, EFI_SUCCESS,   false },
  REMOVE_CASE { "NotListed",           u"BootOrder",   8, EFI_NOT_FOUND, false },
  REMOVE_CASE { "MissingOrderVariable", u"KeyOrder",   3, EFI_NOT_FOUND, false }), CaseName<REMOVE_CASE>);

TEST_F (OrderVariableTest, RemovalWithoutRecordOrWithOtherNumbers)
{
  PutOrder (u"BootOrder", { 1, 2, 1 });
  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", 1), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 2, 1 })) << "only the first occurrence goes";
  EXPECT_FALSE (HasVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid)) << "no record is created";

  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 8 }));
  // Removes PutRecord's own write from the log, so a count of 0 means that the removal did not
  // write the record.
  Store ().ClearWriteLog ();
  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", 2), EFI_SUCCESS);
  EXPECT_EQ (Store ().SetCount (u"QZ_UefiBootOrder"), 0u) << "a record that does not list the number is left alone";

  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", 1), EFI_SUCCESS);
  EXPECT_FALSE (HasVar (u"BootOrder", gEfiGlobalVariableGuid)) << "the last entry leaves an empty (deleted) list";
  // 0x10000 does not fit a 16-bit list entry and has to be refused, not cut down to 0.
  EXPECT_EQ (RemoveOptionFromOrder (0x10000, 0), EFI_INVALID_PARAMETER);
}

TEST_F (OrderVariableTest, RemoveOptionFromOrderPicksTheOrderVariable)
{
  PutOrder (u"BootOrder", { 1, 2 });
  PutOrder (u"DriverOrder", { 1, 2 });
  // Both lists start as { 1, 2 }, so a removal from the wrong one would change a list that is
  // checked below.
  ASSERT_EQ (RemoveOptionFromOrder (2, LOAD_OPTION_TYPE_DRIVER), EFI_SUCCESS);
  ASSERT_EQ (RemoveOptionFromOrder (1, 7), EFI_SUCCESS) << "any type but boot is DriverOrder";
  EXPECT_EQ (GetOrder (u"DriverOrder"), std::vector<UINT16> ());
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 1, 2 }));
  ASSERT_EQ (RemoveOptionFromOrder (1, LOAD_OPTION_TYPE_BOOT), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 2 }));
}

//
// FindLoadOptionIndex
//
TEST_F (OrderVariableTest, FindLoadOptionIndexComparesWholeContent)
{
  // Begins with the nodes of kDiskPath and goes on with a partition, so a comparison limited to
  // the shorter path would wrongly call the two equal.
  const Bytes   Longer = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x40) });
  LOAD_OPTION_RECORD  Array[4];
  OptionHolder  Key;

  std::memset (Array, 0, sizeof (Array));
  ASSERT_EQ (MakeOption (&Array[0], 1, u"Disk", Longer), EFI_SUCCESS);          // path longer than the key's
  ASSERT_EQ (MakeOption (&Array[1], 2, u"Disk", kDiskPath, { 1 }), EFI_SUCCESS); // other optional data
  ASSERT_EQ (MakeOption (&Array[2], 3, u"Disk", kDiskPath, {}, 0x7), EFI_SUCCESS);
  ASSERT_EQ (MakeOption (&Array[3], 4, u"Disk", kDiskPath), EFI_SUCCESS);
  // Element 2 now differs from the key in Attributes and ExtAttributes but not in type,
  // description, path or optional data. Element 3 matches in Attributes too, so the result tells
  // which comparison was made.
  Array[2].Attributes = 0;

  ASSERT_EQ (MakeOption (&Key.Record, 9, u"Disk", kDiskPath), EFI_SUCCESS);
  EXPECT_EQ (FindLoadOptionIndex (&Key.Record, Array, 4, FALSE), 2) << "ExtAttributes and numbers do not count";
  EXPECT_EQ (FindLoadOptionIndex (&Key.Record, Array, 4, TRUE), 3) << "with attributes, the inactive one differs";
  EXPECT_EQ (FindLoadOptionIndex (&Key.Record, Array, 4), 2) << "boot-execution form: no attribute comparison";
  // The count of 1 limits the search to element 0, whose only relevant difference is the longer
  // path.
  EXPECT_EQ (FindLoadOptionIndex (&Key.Record, Array, 1, FALSE), -1) << "a longer path with the key's nodes is not equal";
  // A key longer than the element's path: compared by size first, never read past the element.
  OptionHolder  LongKey;
  ASSERT_EQ (MakeOption (&LongKey.Record, 9, u"Disk", Longer), EFI_SUCCESS);
  EXPECT_EQ (FindLoadOptionIndex (&LongKey.Record, &Array[3], 1, FALSE), -1);
  EXPECT_EQ (FindLoadOptionIndex (&LongKey.Record, Array, 4, FALSE), 0);
  // The type is part of the comparison: the path, description and data still match elements 2 and
  // 3, yet nothing is found.
  Key->OptionType = LOAD_OPTION_TYPE_DRIVER;
  EXPECT_EQ (FindLoadOptionIndex (&Key.Record, Array, 4, FALSE), -1);
  EXPECT_EQ (FindLoadOptionIndex (nullptr, Array, 4, FALSE), -1);

  // The elements are bare records, not OptionHolder objects, so the test releases what they hold
  // itself.
  for (auto &Element : Array) {
    FreeLoadOption (&Element);
  }
}

}  // namespace
