/** @file  The start-up check of the boot lists and the user re-ordering (white-box): the nine rules
           of CheckBootListConsistency, ApplyUserOrder over valid and damaged records, and
           ApplyPendingUefiReorder with and without a working write. **/
#include "BootSequenceFixture.h"
#include <DiskMapSmm.h>

using namespace BootSequenceTest;
using QzHost::HostDouble;

namespace {

constexpr UINT16  kA = 0x0001, kB = 0x0002, kC = 0x0003;

//
// ApplyUserOrder.
//
struct REORDER_CASE {
  const char  *Label;
  // GoogleTest finds this friend through the argument type and prints the label on a failure
  // instead of a dump of the struct's bytes.
  friend void PrintTo (const REORDER_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  BOOT_ORDER_RECORD           Record;
  BOOLEAN                     Result;
  std::vector<UINT16>         Numbers;     // expected first Count numbers (empty: record unchanged)
  // Left empty, the flags are not compared. When given, it needs at least Count values, as the
  // test indexes it by position.
  std::vector<UINT8>          Enabled;
};

// Works on its own copy and changes only Count, so a count of 26 or 200 claims far more entries
// than the three that were filled in.
BOOT_ORDER_RECORD
WithCount (BOOT_ORDER_RECORD Record, UINT16 Count)
{
  Record.Count = Count;
  return Record;
}

// A record with every slot in use. Order runs from BOOT_ORDER_MAX_ENTRIES down to 1, each value
// once, so it is a valid permutation and the list must come out backwards.
BOOT_ORDER_RECORD
FullReversed ()
{
  BOOT_ORDER_RECORD  Record;
  std::memset (&Record, 0, sizeof (Record));
  Record.Count = BOOT_ORDER_MAX_ENTRIES;
  for (UINTN Index = 0; Index < BOOT_ORDER_MAX_ENTRIES; Index++) {
    SetBootOrderRecordNumber (&Record, Index, (UINT16)(0x100 + Index));
    // Order values count from 1: slot 0 names the last entry and the last slot names entry 1. A 0
    // here would make the record invalid.
    Record.Order[Index]        = (UINT8)(BOOT_ORDER_MAX_ENTRIES - Index);
    Record.EntryEnabled[Index] = 1;
  }
  return Record;
}

std::vector<UINT16>
ReversedNumbers ()
{
  std::vector<UINT16>  Out;
  // The index is a signed int because the loop ends by going below zero; with an unsigned type
  // Index >= 0 would hold for ever.
  for (int Index = BOOT_ORDER_MAX_ENTRIES - 1; Index >= 0; Index--) {
    Out.push_back ((UINT16)(0x100 + Index));
  }
  return Out;
}

class ApplyUserOrderTable : public ::testing::TestWithParam<REORDER_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (ApplyUserOrderTable, SettlesOrRefuses)
{
  const REORDER_CASE  &Case = GetParam ();
  // The sentinel bytes sit directly behind the record, so a loop that trusts a damaged Count and
  // writes past the end changes them and is noticed.
  struct { BOOT_ORDER_RECORD Record; uint8_t Sentinel[8]; } Buffer;
  // Taken before the call, so that the comparison below sees just the pool that ApplyUserOrder
  // itself left behind, on the refusing paths as well.
  size_t              Live = Core ().LiveAllocations ().size ();

  Buffer.Record = Case.Record;
  std::memset (Buffer.Sentinel, 0xA5, sizeof (Buffer.Sentinel));
  EXPECT_EQ (ApplyUserOrder (&Buffer.Record), Case.Result);
  EXPECT_EQ (Bytes (Buffer.Sentinel, Buffer.Sentinel + 8), Bytes (8, 0xA5));
  EXPECT_EQ (Core ().LiveAllocations ().size (), Live) << "the work copy is freed";

  if (Case.Numbers.empty ()) {
    EXPECT_EQ (RecordBytes (Buffer.Record), RecordBytes (Case.Record)) << "the record is left as it was";
    return;
  }
  EXPECT_EQ (RecordNumbers (Buffer.Record), Case.Numbers);
  for (UINTN Index = 0; Index < Buffer.Record.Count; Index++) {
    // Applying the order also resets it: Order reads 1, 2, 3 and so on afterwards, which is what
    // makes a second call find nothing to do.
    EXPECT_EQ (Buffer.Record.Order[Index], Index + 1) << "settled at " << Index;
    if (!Case.Enabled.empty ()) {
      EXPECT_EQ (Buffer.Record.EntryEnabled[Index], Case.Enabled[Index]) << "enable flag travels with its entry";
    }
  }
}

// Order[n] names the entry that moves to position n, counted from 1. With numbers 1, 2, 3 and
// Order 3, 1, 2, position 0 takes entry 3, then come entries 1 and 2, giving 3, 1, 2. Reading it
// as the target position of each entry would give 2, 3, 1. An order that is already settled
// returns FALSE even if an enable flag is off.
INSTANTIATE_TEST_SUITE_P (Records, ApplyUserOrderTable, ::testing::Values (
  REORDER_CASE { "Permutation312", MakeRecord ({ kA, kB, kC }, { 3, 1, 2 }), TRUE, { kC, kA, kB } },
  REORDER_CASE { "SettledEnableChangeOnly", MakeRecord ({ kA, kB, kC }, { 1, 2, 3 }, { 1, 0, 1 }), FALSE, { kA, kB, kC }, { 1, 0, 1 } },
  REORDER_CASE { "EnableFlagTravels", MakeRecord ({ kA, kB }, { 2, 1 }, { 0, 1 }), TRUE, { kB, kA }, { 1, 0 } },
  REORDER_CASE { "FullListReversed", FullReversed (), TRUE, ReversedNumbers () },
  REORDER_CASE { "EmptyRecord", MakeRecord ({}), FALSE, {} },
  REORDER_CASE { "Count26", WithCount (MakeRecord ({ kA, kB, kC }, { 3, 1, 2 }), 26), FALSE, {} },
  REORDER_CASE { "Count200", WithCount (MakeRecord ({ kA, kB, kC }, { 3, 1, 2 }), 200), FALSE, {} },
  REORDER_CASE { "OrderByteZero", MakeRecord ({ kA, kB, kC }, { 0, 1, 2 }), FALSE, {} },
  REORDER_CASE { "OrderByteAboveCount", MakeRecord ({ kA, kB, kC }, { 1, 4, 2 }), FALSE, {} },
  REORDER_CASE { "OrderByteRepeated", MakeRecord ({ kA, kB, kC }, { 2, 2, 1 }), FALSE, {} }), CaseName<REORDER_CASE>);

TEST (ApplyUserOrder, NullAndNoPool)
{
  StartPost ();
  EXPECT_FALSE (ApplyUserOrder (nullptr));

  BOOT_ORDER_RECORD  Record = MakeRecord ({ kA, kB }, { 2, 1 });
  BOOT_ORDER_RECORD  Before = Record;
  // The record is valid and would be re-ordered with pool available, so FALSE and the unchanged
  // bytes come from the failed allocation alone.
  Core ().FailAllocation (1);
  EXPECT_FALSE (ApplyUserOrder (&Record));
  EXPECT_EQ (RecordBytes (Record), RecordBytes (Before));
}

//
// CheckBootListConsistency.
//
enum class SEC { Missing, Editable, Locked };

struct CHECK_CASE {
  const char  *Label;
  friend void PrintTo (const CHECK_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       Legacy;        // empty: missing
  Bytes       Uefi;
  Bytes       BootOrder;     // empty with BootOrderExists false: missing
  bool        BootOrderExists;
  bool        BootNext;
  // Missing stores no security options at all; Locked and Editable store them with byte 7 as 0 and
  // 1.
  SEC         Security;
  bool        Full;
};

// Returns the bytes of the record rather than the struct, so that a case can cut it short, damage
// it or leave it empty. ListEnabled 0 serves the cases where an empty list is acceptable.
Bytes
Rec (std::initializer_list<UINT16> Numbers, std::initializer_list<UINT8> Order = {}, UINT8 ListEnabled = 1)
{
  BOOT_ORDER_RECORD  Record = MakeRecord (Numbers, Order);
  Record.ListEnabled = ListEnabled;
  return RecordBytes (Record);
}

// Puts kC in the slot right after the only listed entry. A search of the whole array would find it
// there, while one that stops at Count must report it as unlisted.
Bytes
RecWithHiddenNumber ()
{
  BOOT_ORDER_RECORD  Record = MakeRecord ({ kA });
  SetBootOrderRecordNumber (&Record, 1, kC);    // beyond Count: not listed
  return RecordBytes (Record);
}

// Overwrites one byte of a copy, with no range check on Offset. Offset 0 with 26 turns the count
// into 26; offset 2 with 0 clears the first order byte.
Bytes
Damaged (Bytes Record, size_t Offset, uint8_t Value)
{
  Record[Offset] = Value;
  return Record;
}

// These three agree with each other: legacy holds 1, UEFI holds 2 and 3, and BootOrder holds
// exactly 1, 2 and 3. Cases start from them and change what their rule needs.
const Bytes  kLegacyOk = Rec ({ kA });
const Bytes  kUefiOk   = Rec ({ kB, kC });
const Bytes  kOrderOk  = U16 ({ kA, kB, kC });

class CheckTable : public ::testing::TestWithParam<CHECK_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (CheckTable, MarksFullBootOrNot)
{
  const CHECK_CASE  &Case = GetParam ();

  if (!Case.Legacy.empty ()) {
    PutVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Case.Legacy);
  }
  if (!Case.Uefi.empty ()) {
    PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Case.Uefi);
  }
  if (Case.BootOrderExists) {
    PutVar (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid, Case.BootOrder);
  }
  if (Case.BootNext) {
    // BootNext points at kA, which the lists already contain. Its presence alone has to ask for a
    // full boot, whatever number it holds.
    PutVar (BOOT_NEXT_VARIABLE, gEfiGlobalVariableGuid, U16 ({ kA }), EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE);
  }
  if (Case.Security != SEC::Missing) {
    PutSecurityOptions (Case.Security == SEC::Locked ? 0 : 1);
  }
  // Empties the log after the set-up, so that a write found later can only come from the check.
  Store ().ClearWriteLog ();
  size_t  Live = Core ().LiveAllocations ().size ();

  CheckBootListConsistency ();

  // The marker count is compared exactly: when several rules apply at once, as in
  // EveryRuleOneMarker, still just one marker may be installed.
  EXPECT_EQ (FullBootMarkers (), Case.Full ? 1u : 0u);
  EXPECT_TRUE (Store ().Writes ().empty ()) << "nothing is written back";
  EXPECT_EQ (Core ().LiveAllocations ().size (), Live ) << "all five buffers are freed";
}

// Where a list is emptied or its entries move, BootOrder or the other list is adapted so that rule
// 9 stays quiet. With an empty legacy list, for example, BootOrder holds just 2 and 3. Locking the
// boot order excuses an empty legacy list but not an empty UEFI list; switching the list off
// excuses either.
INSTANTIATE_TEST_SUITE_P (Rules, CheckTable, ::testing::Values (
  CHECK_CASE { "AllClear", kLegacyOk, kUefiOk, kOrderOk, true, false, SEC::Editable, false },
  CHECK_CASE { "Rule1LegacyMissing", {}, kUefiOk, kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule1LegacyOrderByteZero", Damaged (kLegacyOk, 2, 0), kUefiOk, kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule1LegacyShort", Bytes (kLegacyOk.begin (), kLegacyOk.begin () + 50), kUefiOk, kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule2UefiMissing", kLegacyOk, {}, kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule2UefiCount26", kLegacyOk, Damaged (kUefiOk, 0, 26), kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule2UefiCount200", kLegacyOk, Damaged (kUefiOk, 0, 200), kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule3BootOrderMissing", kLegacyOk, kUefiOk, {}, false, false, SEC::Editable, true },
  CHECK_CASE { "Rule4BootNext", kLegacyOk, kUefiOk, kOrderOk, true, true, SEC::Editable, true },
  CHECK_CASE { "Rule5EmptyLegacyEditable", Rec ({}), kUefiOk, U16 ({ kB, kC }), true, false, SEC::Editable, true },
  CHECK_CASE { "Rule5EmptyLegacyNoSettings", Rec ({}), kUefiOk, U16 ({ kB, kC }), true, false, SEC::Missing, true },
  CHECK_CASE { "Rule5EmptyLegacyLocked", Rec ({}), kUefiOk, U16 ({ kB, kC }), true, false, SEC::Locked, false },
  CHECK_CASE { "Rule5EmptyLegacyListOff", Rec ({}, {}, 0), kUefiOk, U16 ({ kB, kC }), true, false, SEC::Editable, false },
  CHECK_CASE { "Rule6EmptyUefi", kLegacyOk, Rec ({}), U16 ({ kA }), true, false, SEC::Locked, true },
  CHECK_CASE { "Rule6EmptyUefiListOff", kLegacyOk, Rec ({}, {}, 0), U16 ({ kA }), true, false, SEC::Locked, false },
  CHECK_CASE { "Rule7UefiReorderPending", kLegacyOk, Rec ({ kB, kC }, { 2, 1 }), kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule8LegacyReorderPending", Rec ({ kA, kB }, { 2, 1 }), Rec ({ kC }), kOrderOk, true, false, SEC::Editable, true },
  CHECK_CASE { "Rule9NumberInNeitherRecord", kLegacyOk, kUefiOk, U16 ({ kA, kB, kC, 0x0009 }), true, false, SEC::Editable, true },
  CHECK_CASE { "Rule9NumberBeyondCount", RecWithHiddenNumber (), Rec ({ kB }), U16 ({ kA, kB, kC }), true, false, SEC::Editable, true },
  // A variable cannot hold 0 bytes; one odd byte is a BootOrder without numbers.
  CHECK_CASE { "Rule9EmptyBootOrder", kLegacyOk, kUefiOk, Bytes (1, 9), true, false, SEC::Editable, false },
  CHECK_CASE { "EveryRuleOneMarker", {}, {}, {}, false, true, SEC::Missing, true }), CaseName<CHECK_CASE>);

//
// ApplyPendingUefiReorder.
//
class PendingReorderTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ();
    PutBootOption (kA);
    PutBootOption (kB);
    PutBootOption (kC);
    // BootOrder starts as 1, 2, 3, which differs from the 3, 1, 2 a rebuild produces, so both a
    // rebuild and its absence can be seen.
    PutOrder (BOOT_ORDER_VARIABLE, { kA, kB, kC });
  }
};

TEST_F (PendingReorderTest, AppliedRecordIsWrittenAndBootOrderRebuilt)
{
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ kA, kB, kC }, { 3, 1, 2 }));

  EXPECT_TRUE (ApplyPendingUefiReorder ());

  BOOT_ORDER_RECORD  Record = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16> { kC, kA, kB }));
  EXPECT_EQ (Record.UserOrdered, 1);
  EXPECT_EQ (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid).size (), sizeof (BOOT_ORDER_RECORD));
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { kC, kA, kB }));
  // The stored record now has Order 1, 2, 3, so the same request cannot report TRUE a second time.
  EXPECT_FALSE (ApplyPendingUefiReorder ()) << "the next call finds the record settled";
}

TEST_F (PendingReorderTest, FailingWriteReturnsFalseAndRebuildsNothing)
{
  BOOT_ORDER_RECORD  Stored = MakeRecord ({ kA, kB, kC }, { 3, 1, 2 });
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, Stored);
  // Armed after the record is stored, so that the failure is left for the write made by the call
  // under test.
  Store ().FailNextSet (EFI_DEVICE_ERROR, UEFI_BOOT_ORDER_VARIABLE);

  EXPECT_FALSE (ApplyPendingUefiReorder ()) << "a reset would not bring the new order";
  EXPECT_EQ (RecordBytes (GetRecord (UEFI_BOOT_ORDER_VARIABLE)), RecordBytes (Stored));
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { kA, kB, kC }));
  // The unchanged value above would also fit a rewrite of the same order; the count shows that
  // BootOrder was not written at all.
  EXPECT_EQ (Store ().SetCount (BOOT_ORDER_VARIABLE), 0u);
}

TEST_F (PendingReorderTest, NothingToApply)
{
  struct { const char *Label; Bytes Stored; } Cases[] = {
    { "Settled", RecordBytes (MakeRecord ({ kA, kB, kC })) },
    { "Empty", RecordBytes (MakeRecord ({})) },
    { "OrderByteAboveCount", RecordBytes (MakeRecord ({ kA, kB, kC }, { 1, 4, 2 })) },
    { "Short", Bytes (50, 1) },
  };
  // Has to run before the loop, while the variable does not exist yet.
  EXPECT_FALSE (ApplyPendingUefiReorder ()) << "Missing";
  for (const auto &Case : Cases) {
    PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Case.Stored);
    // The cases share one POST, so the log is cleared in each round to keep the set-up writes out
    // of the check.
    Store ().ClearWriteLog ();
    EXPECT_FALSE (ApplyPendingUefiReorder ()) << Case.Label;
    EXPECT_TRUE (Store ().Writes ().empty ()) << Case.Label;
    EXPECT_EQ (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid), Case.Stored) << Case.Label;
  }
}

}  // namespace

//
// SendDiskMapToSmm.
//
namespace {

// Every region this driver marked is free again: no entry from 1 on keeps the handed-out mark.
bool
RegionsReleased ()
{
  // The table is read as raw bytes: the entry count is at offset 4, entries start at offset 16 and
  // are 40 bytes apart, and the 64-bit attribute is at offset 32 of an entry. For entry 1 that is
  // 16 + 40 + 32 = 88.
  const UINT8  *Table = (const UINT8 *)QzHost::HostSmmRegionTable ();
  UINT32       Entries;

  std::memcpy (&Entries, Table + 4, sizeof (Entries));
  // Entry 0 is left out of the check. A table with fewer than two entries therefore counts as
  // released.
  for (UINT32 Index = 1; Index < Entries; Index++) {
    UINT64  Attribute;
    std::memcpy (&Attribute, Table + 16 + Index * 40 + 32, sizeof (Attribute));
    if (Attribute != 0) {
      return false;
    }
  }
  return true;
}

// The library keeps the SMM communication protocol once found, and the simulation gives every
// POST a new one: the sends that reach Communicate share one POST.
TEST (DiskMapSend, HandlerSeesTheLayoutAndItsStatusIsReturned)
{
  const std::u16string  Text = u"PciRoot(0x0)/Pci(0x1F,0x2)\r\n\tPciRoot(0x0)/Pci(0x1D,0x0)";
  Bytes                 Map  = Utf16z (Text);

  StartPost ();
  // This send comes before the handler is registered. It still reaches Communicate and is logged
  // there, but no handler records it, hence three SMM messages and two disk-map messages below.
  EXPECT_EQ (SendDiskMapToSmm ((const CHAR16 *)Map.data (), Map.size (), DISK_MAP_KIND_UEFI), EFI_ACCESS_DENIED)
    << "no handler: the preset status";
  EXPECT_TRUE (RegionsReleased ());

  QzHost::RegisterDiskMapSmmHandler ();
  EXPECT_EQ (SendDiskMapToSmm ((const CHAR16 *)Map.data (), Map.size (), DISK_MAP_KIND_LEGACY), EFI_SUCCESS);
  // The scripted error is set after the successful send, so it meets the third one and shows that
  // the handler's own status gets back to the caller.
  HostDouble ("DISK_MAP_SMM_HANDLER").Script ("Receive", (uint64_t)EFI_DEVICE_ERROR);
  EXPECT_EQ (SendDiskMapToSmm ((const CHAR16 *)Map.data (), Map.size (), DISK_MAP_KIND_UEFI), EFI_DEVICE_ERROR);

  const auto  &Seen = QzHost::DiskMapMessages ();
  // An assertion rather than an expectation, because the lines below index Seen and would read
  // past its end.
  ASSERT_EQ (Seen.size (), 2u);
  EXPECT_EQ (Seen[0].LayoutFault, "");
  EXPECT_EQ (Seen[0].Kind, 1u);
  EXPECT_EQ (Seen[0].DataSize, Map.size ());
  EXPECT_EQ (Seen[0].Text, Text);
  EXPECT_EQ (Seen[1].Kind, 0u);
  ASSERT_EQ (QzHost::HostSmmMessages ().size (), 3u);
  // Index 1 is the first send that had a handler, the same one as Seen[0]; index 0 is the send
  // without a handler.
  const Bytes  &Request = QzHost::HostSmmMessages ()[1].Request;
  ASSERT_EQ (Request.size (), DISK_MAP_SMM_MESSAGE_LENGTH) << "the data after the 24-byte header";
  UINT64  Preset;
  // OFFSET_OF counts from the start of the whole message, while Request begins after the 24-byte
  // header, so the header length is taken off.
  std::memcpy (&Preset, Request.data () + OFFSET_OF (DISK_MAP_SMM_MESSAGE, Status) - 24, sizeof (Preset));
  EXPECT_EQ (Preset, (UINT64)EFI_ACCESS_DENIED) << "the status is preset before the send";
  EXPECT_TRUE (QzHost::HostSmmMessages ()[1].InRegion);
  EXPECT_TRUE (RegionsReleased ());

  EXPECT_EQ (SendDiskMapToSmm (nullptr, 4, DISK_MAP_KIND_UEFI), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SendDiskMapToSmm ((const CHAR16 *)Map.data (), 0, DISK_MAP_KIND_UEFI), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (RegionsReleased ());
  // The count is still three: a null text or a size of 0 is refused before anything is sent.
  EXPECT_EQ (QzHost::HostSmmMessages ().size (), 3u);
}

TEST (DiskMapSend, NoRegionForTheMessageReleasesTheTextRegion)
{
  Bytes  Map = Utf16z (u"HD(1)");

  // One usable region: the text takes it, the message finds none.
  StartPost ([] { QzHost::HostSmm ().SetRegions ({ 1, 1 }); QzHost::RegisterDiskMapSmmHandler (); });
  EXPECT_EQ (SendDiskMapToSmm ((const CHAR16 *)Map.data (), Map.size (), DISK_MAP_KIND_UEFI), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (RegionsReleased ()) << "the text's region is released although nothing was sent";
  // The handler is registered in this POST, so an empty list means that no message reached it, not
  // that there was no receiver.
  EXPECT_TRUE (QzHost::DiskMapMessages ().empty ());
}

}  // namespace
